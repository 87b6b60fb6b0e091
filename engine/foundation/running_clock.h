#pragma once
// Time the process ran: a monotonic clock less the time the process spent stopped
// (Ctrl-Z, SIGSTOP, a debugger's pause), which no clock of the system leaves out.
//
// One thread looks at it, each look after a wait of its own: a look that comes
// later than that wait and a margin finds that the process was stopped meanwhile,
// and the time past the margin is not counted. So the clock never runs fast: a
// looker kept from running longer than the margin on a busy machine loses that time
// the same way, and whatever it measures (a deadline, a bound) comes later, never
// sooner.
//
// Any thread may read it. Until the next look it moves on by at most the wait and
// margin, so a thread that runs on after a stop before the looker has looked again
// does not count the stop either, and no reading is later than the next look's.

#include <atomic>
#include <cstdint>

namespace engine {

class RunningClock {
public:
    // Nanoseconds of the monotonic clock.
    static uint64_t monotonic();

    // The looking thread, before its wait: the next look comes within `nanoseconds`
    // of the last one while the process runs (the wait and a margin for the
    // scheduler). 0: no bound, the whole time to the next look counts.
    void lookWithin(uint64_t nanoseconds);
    // The looking thread, after its wait: `raw` is the source clock's reading now.
    // Answers the clock's time. A reading behind the last one (a source replaced)
    // counts as no time passed.
    uint64_t look(uint64_t raw);
    // Any thread: the clock's time at the source clock's reading `raw`, taken now.
    // Until the first look it is the reading itself, and the first look starts there.
    uint64_t at(uint64_t raw) const;

private:
    struct Look {
        uint64_t raw;
        uint64_t time;
        uint64_t within;
        bool looked;
    };
    static uint64_t advance(const Look& last, uint64_t raw);
    Look last() const;

    // Written by the looker only. The count is odd while a write is under way, so
    // that a reader on another thread sees the three fields of one look.
    std::atomic<uint64_t> m_writes{0};
    std::atomic<uint64_t> m_raw{0};
    std::atomic<uint64_t> m_time{0};
    std::atomic<uint64_t> m_within{0};
    std::atomic<bool> m_looked{false};
};

}  // namespace engine
