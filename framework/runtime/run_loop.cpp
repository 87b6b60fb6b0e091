#include "framework/runtime/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "framework/runtime/shell_clock.h"

namespace fw {

struct RunLoop::Handoff {
    enum class State { Waiting, Ran, Dropped };

    void finish(State how) {
        {
            std::lock_guard lock(mutex);
            state = how;
        }
        done.notify_all();
    }

    std::function<void()> function;
    std::mutex mutex;
    std::condition_variable done;
    State state = State::Waiting;
};

RunLoop::RunLoop(const ShellClock& clock) : m_clock(clock), m_mainThread(std::this_thread::get_id()) {}

RunLoop::~RunLoop() { shutdown(); }

RunLoop::TimerId RunLoop::after(double seconds, std::function<void()> function) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const TimerId id = m_nextId++;
    const double due = m_clock.steady() + seconds;
    m_timers.emplace(Key{due, id}, std::move(function));
    m_dueTimes.emplace(id, due);
    return id;
}

RunLoop::TimerId RunLoop::every(double period, std::function<void()> function) {
    if (!std::isfinite(period) || period <= 0) return 0;
    const TimerId id = after(period, std::move(function));
    m_periods.emplace(id, period);
    return id;
}

bool RunLoop::cancel(TimerId timer) {
    // A repeating timer cancelled by its own call is out of the table meanwhile.
    const bool repeating = m_periods.erase(timer) > 0;
    auto it = m_dueTimes.find(timer);
    if (it == m_dueTimes.end()) return repeating;
    m_timers.erase(Key{it->second, timer});
    m_dueTimes.erase(it);
    return true;
}

size_t RunLoop::runDueTimers() {
    const double now = m_clock.steady();
    const TimerId firstNew = m_nextId;
    size_t fired = 0;
    for (;;) {
        auto it = m_timers.begin();
        while (it != m_timers.end() && it->first.first <= now && it->first.second >= firstNew) ++it;
        if (it == m_timers.end() || it->first.first > now) break;
        // Out of the table before it runs: the callback may set or cancel timers.
        std::function<void()> function = std::move(it->second);
        const auto [due, id] = it->first;
        m_dueTimes.erase(id);
        m_timers.erase(it);
        ++fired;
        if (function) function();
        if (auto period = m_periods.find(id); period != m_periods.end()) {
            // The first tick after this call's reading, on the timer's own grid.
            const double step = period->second;
            const double next = due + step * (std::floor((now - due) / step) + 1);
            m_timers.emplace(Key{next, id}, std::move(function));
            m_dueTimes.emplace(id, next);
        }
    }
    return fired;
}

std::optional<double> RunLoop::nextDueTime() const {
    if (m_timers.empty()) return std::nullopt;
    return m_timers.begin()->first.first;
}

}  // namespace fw

namespace fw {

bool RunLoop::runOnMainAndWait(std::function<void()> function) {
    if (isMainThread()) {
        if (isShutDown()) return false;
        if (function) function();
        return true;
    }
    auto handoff = std::make_shared<Handoff>();
    handoff->function = std::move(function);
    {
        // The wake handler runs under the lock, so that the loop cannot be
        // destroyed under it; past the lock only the hand-over itself is touched.
        std::lock_guard lock(m_handoffMutex);
        if (m_shutDown) return false;
        m_handoffs.push_back(handoff);
        m_handoffArrived.notify_all();
        if (m_wake) m_wake();
    }
    std::unique_lock lock(handoff->mutex);
    handoff->done.wait(lock, [&] { return handoff->state != Handoff::State::Waiting; });
    return handoff->state == Handoff::State::Ran;
}

size_t RunLoop::performHandoffs() {
    size_t waiting = 0;
    {
        std::lock_guard lock(m_handoffMutex);
        waiting = m_handoffs.size();
    }
    // Those that came before the call: a thread handing over again and again
    // cannot keep the loop here. One at a time, so that the ones after a function
    // that throws stay queued for the next call.
    size_t ran = 0;
    for (; ran < waiting; ++ran) {
        std::shared_ptr<Handoff> handoff;
        {
            std::lock_guard lock(m_handoffMutex);
            if (m_handoffs.empty()) break;
            handoff = std::move(m_handoffs.front());
            m_handoffs.pop_front();
        }
        struct Finish {
            ~Finish() { handoff.finish(Handoff::State::Ran); }
            Handoff& handoff;
        } finish{*handoff};
        if (handoff->function) handoff->function();
    }
    return ran;
}

bool RunLoop::hasHandoffs() const {
    std::lock_guard lock(m_handoffMutex);
    return !m_handoffs.empty();
}

bool RunLoop::waitForHandoffs(double seconds) {
    std::unique_lock lock(m_handoffMutex);
    auto ready = [this] { return !m_handoffs.empty() || m_shutDown; };
    if (std::isfinite(seconds) && seconds > 0)
        m_handoffArrived.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 3600.0)), ready);
    return !m_handoffs.empty();
}

void RunLoop::shutdown() {
    std::deque<std::shared_ptr<Handoff>> dropped;
    {
        std::lock_guard lock(m_handoffMutex);
        m_shutDown = true;
        dropped.swap(m_handoffs);
        m_handoffArrived.notify_all();
    }
    for (const auto& handoff : dropped) handoff->finish(Handoff::State::Dropped);
}

bool RunLoop::isShutDown() const {
    std::lock_guard lock(m_handoffMutex);
    return m_shutDown;
}

}  // namespace fw
