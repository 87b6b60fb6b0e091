#pragma once
// The main loop's timers: "do this in so many seconds", on the shell clock. The
// main loop asks for the timers that are due once per turn and, when it has
// nothing to draw, sleeps until the next one is due. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace fw {

class ShellClock;

class RunLoop {
public:
    // Zero is never a timer's id.
    using TimerId = uint64_t;

    explicit RunLoop(const ShellClock& clock) : m_clock(clock) {}
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Calls `function` once, `seconds` from now (a negative or non-finite delay
    // counts as 0).
    TimerId after(double seconds, std::function<void()> function);
    // False when the timer already fired or was cancelled.
    bool cancel(TimerId timer);

    // Fires every timer due by the clock's reading at the call, earliest first and,
    // at equal times, in the order they were set. A timer set or cancelled by a
    // callback takes effect at once, except that one set during this call waits
    // for the next. Answers how many fired.
    size_t runDueTimers();

    // The steady time at which the next timer is due; none without timers.
    std::optional<double> nextDueTime() const;
    size_t pendingTimers() const { return m_timers.size(); }
    const ShellClock& clock() const { return m_clock; }

private:
    // Ordered by due time, then by id (the order of setting).
    using Key = std::pair<double, TimerId>;

    const ShellClock& m_clock;
    std::map<Key, std::function<void()>> m_timers;
    std::unordered_map<TimerId, double> m_dueTimes;
    TimerId m_nextId = 1;
};

}  // namespace fw
