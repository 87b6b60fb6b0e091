#include "engine/foundation/running_clock.h"

#include <algorithm>
#include <ctime>

namespace engine {

uint64_t RunningClock::monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t RunningClock::advance(const Look& last, uint64_t raw) {
    // Not looked at yet: the reading itself.
    if (!last.looked) return raw;
    if (raw <= last.raw) return last.time;
    const uint64_t passed = raw - last.raw;
    return last.time + (last.within == 0 ? passed : std::min(passed, last.within));
}

RunningClock::Look RunningClock::last() const {
    for (;;) {
        const uint64_t before = m_writes.load(std::memory_order_acquire);
        const Look look{m_raw.load(std::memory_order_relaxed), m_time.load(std::memory_order_relaxed),
                        m_within.load(std::memory_order_relaxed), m_looked.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && m_writes.load(std::memory_order_relaxed) == before) return look;
    }
}

void RunningClock::lookWithin(uint64_t nanoseconds) {
    const uint64_t writes = m_writes.load(std::memory_order_relaxed);
    m_writes.store(writes + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_within.store(nanoseconds, std::memory_order_relaxed);
    m_writes.store(writes + 2, std::memory_order_release);
}

uint64_t RunningClock::look(uint64_t raw) {
    const Look before = last();
    const uint64_t time = advance(before, raw);
    const uint64_t writes = m_writes.load(std::memory_order_relaxed);
    m_writes.store(writes + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_raw.store(raw, std::memory_order_relaxed);
    m_time.store(time, std::memory_order_relaxed);
    m_looked.store(true, std::memory_order_relaxed);
    m_writes.store(writes + 2, std::memory_order_release);
    return time;
}

uint64_t RunningClock::at(uint64_t raw) const { return advance(last(), raw); }

}  // namespace engine
