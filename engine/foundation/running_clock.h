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
// Any thread may read it. Until the next look it moves on by at most what a late
// look counts (the wait and margin, or the wait alone where the looker says so), so
// a thread that runs on after a stop before the looker has looked again does not
// count the stop either, and no reading is later than the next look's.
// Where nothing bounds it (before the first look, or a look with no bound) a reading
// is answered only if no look came while it was taken, so that none goes back from
// the start either.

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
    // A look later than that counts `counted` (the wait itself: the rest was a
    // stop), or `nanoseconds` when 0.
    void lookWithin(uint64_t nanoseconds, uint64_t counted = 0);
    // The looking thread, after its wait: `raw` is the source clock's reading now.
    // Answers the clock's time; the first look starts it at that reading. A reading
    // behind the last one (a source replaced) counts as no time passed.
    uint64_t look(uint64_t raw);
    // Any thread: the clock's time now, `source` being the source clock the looker
    // reads, read here after what the last look left (so that it is never older
    // than that look). Until the first look it is the source's reading itself.
    // Inline and lock-free; a bounded clock takes two loads and the source.
    uint64_t now(uint64_t (*source)()) const {
        uint64_t ceiling = m_ceiling.load(std::memory_order_acquire);
        for (;;) {
            // The source after the loads: a reading taken before a look that came after
            // a stop, less that look's time left out, would be the stop's length behind.
            const uint64_t leftOut = m_leftOut.load(std::memory_order_acquire);
            const uint64_t time = source() - leftOut;
            if (ceiling != kUnbounded) return time < ceiling ? time : ceiling;
            // Nothing holds this reading back: a reader kept from running between the
            // loads and the source would count what the looks meanwhile left out. Read
            // again after the source (sequentially consistent, so that an atomic
            // source's load is not moved after it); the reading stands if no look came.
            const uint64_t again = m_ceiling.load(std::memory_order_seq_cst);
            if (again == kUnbounded && m_leftOut.load(std::memory_order_seq_cst) == leftOut) return time;
            ceiling = again;
        }
    }

private:
    static constexpr uint64_t kUnbounded = UINT64_MAX;

    void publish();

    // What readers use: the time left out so far (the source's reading less the
    // clock's, at the last look), and the most the clock may read until the next
    // look, what that look would answer if late. Published left-out first: a reader that sees a look's ceiling sees its
    // time left out too.
    std::atomic<uint64_t> m_leftOut{0};
    std::atomic<uint64_t> m_ceiling{kUnbounded};
    // The looker's own.
    bool m_looked = false;
    uint64_t m_raw = 0;
    uint64_t m_time = 0;
    uint64_t m_within = 0;
    uint64_t m_counted = 0;
};

}  // namespace engine
