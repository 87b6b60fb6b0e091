#pragma once
// The main loop's timers: "do this in so many seconds", on the shell clock. The
// main loop asks for the timers that are due once per turn and, when it has
// nothing to draw, sleeps until the next one is due. Timers are main-thread only.
//
// Work of other threads (web requests, operation queues) hands its results to the
// main thread with runOnMainAndWait, which blocks the calling thread until the
// main loop has run the function (performHandoffs, once per turn). Shutting the
// loop down answers false to every thread still waiting and to every later call,
// so that a worker blocked at exit ends instead of hanging the process. The loop
// is "main" for the thread that made it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace fw {

class ShellClock;

class RunLoop {
public:
    // Zero is never a timer's id.
    using TimerId = uint64_t;

    explicit RunLoop(const ShellClock& clock);
    // Shuts the loop down.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Calls `function` once, `seconds` from now (a negative or non-finite delay
    // counts as 0).
    TimerId after(double seconds, std::function<void()> function);
    // Calls `function` every `period` seconds, first `period` from now, until
    // cancelled (its own call may cancel it). A call that comes late does not make
    // up for the ones missed: the next is the first tick after the clock's reading.
    // A period that is not positive and finite makes no timer (answers 0).
    TimerId every(double period, std::function<void()> function);
    // False when the timer already fired (a one-shot one) or was cancelled.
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

    // Any thread: runs `function` on the main thread and waits until it has
    // returned. True when it ran (on the main thread itself it runs at once);
    // false when the loop was shut down before it could run, in which case it
    // never runs. An exception `function` throws goes to the main loop.
    bool runOnMainAndWait(std::function<void()> function);
    // Main thread: runs the functions handed over so far, in the order they came.
    // Answers how many ran.
    size_t performHandoffs();
    // Whether functions are waiting for performHandoffs.
    bool hasHandoffs() const;
    // Main thread, for a loop without other events to wait for: sleeps until a
    // function is handed over or `seconds` have passed (the real time, whatever the
    // shell clock). True when one is waiting.
    bool waitForHandoffs(double seconds);
    // Called on the handing thread after each hand-over, so that a main loop asleep
    // on other events (the window's) can wake up. Set it before other threads run.
    void setWakeHandler(std::function<void()> wake) { m_wake = std::move(wake); }
    // Any thread: the waiting functions are dropped and their threads answered
    // false, as is every later runOnMainAndWait. Timers are untouched.
    void shutdown();
    bool isShutDown() const;
    bool isMainThread() const { return std::this_thread::get_id() == m_mainThread; }

private:
    struct Handoff;

    // Ordered by due time, then by id (the order of setting).
    using Key = std::pair<double, TimerId>;

    const ShellClock& m_clock;
    std::map<Key, std::function<void()>> m_timers;
    std::unordered_map<TimerId, double> m_dueTimes;
    // The periods of the repeating timers.
    std::unordered_map<TimerId, double> m_periods;
    TimerId m_nextId = 1;

    const std::thread::id m_mainThread;
    std::function<void()> m_wake;
    mutable std::mutex m_handoffMutex;
    std::condition_variable m_handoffArrived;
    std::deque<std::shared_ptr<Handoff>> m_handoffs;
    bool m_shutDown = false;
};

}  // namespace fw
