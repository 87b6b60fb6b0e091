/*
 * Adds up the time between looks, cutting a gap longer than the bound down to a fixed amount, and
 * publishes the offset and ceiling that now() works from on other threads.
 */
#include "engine/foundation/running_clock.h"

#include <ctime>

namespace engine {

uint64_t RunningClock::monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void RunningClock::publish() {
    m_leftOut.store(m_raw - m_time, std::memory_order_release);
    m_ceiling.store(m_within != 0 && m_time <= UINT64_MAX - m_counted ? m_time + m_counted : UINT64_MAX,
                    std::memory_order_release);
}

void RunningClock::lookWithin(uint64_t nanoseconds, uint64_t counted) {
    m_within = nanoseconds;
    m_counted = counted != 0 && counted < nanoseconds ? counted : nanoseconds;
    // Until the first look the clock is the reading itself: nothing to bound yet.
    if (m_looked) publish();
}

uint64_t RunningClock::look(uint64_t raw) {
    if (!m_looked) {
        m_time = raw;
    } else if (raw > m_raw) {
        const uint64_t passed = raw - m_raw;
        // With a bound of 150 that counts 100, looks at 1000 and then 5000 move the clock from
        // 1000 to 1100; publish then stores 3900 left out and a ceiling of 1200.
        m_time += m_within != 0 && passed > m_within ? m_counted : passed;
    }
    m_raw = raw;
    m_looked = true;
    publish();
    return m_time;
}

}  // namespace engine
