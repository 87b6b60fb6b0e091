/*
 * Keeps each timer in two tables: m_timers, sorted by due time and id, yields the next to fire,
 * and m_dueTimes holds the due time from which cancel rebuilds the sorted key. Both change
 * together, so an id is in both or in neither.
 */
#include "framework/run_loop.h"

#include <cmath>

#include "framework/shell_clock.h"

namespace fw {

RunLoop::TimerId RunLoop::after(double seconds, std::function<void()> function) {
    // A NaN in a key would break the ordering that the map relies on.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const TimerId id = m_nextId++;
    const double due = m_clock.steady() + seconds;
    m_timers.emplace(Key{due, id}, std::move(function));
    m_dueTimes.emplace(id, due);
    return id;
}

bool RunLoop::cancel(TimerId timer) {
    auto it = m_dueTimes.find(timer);
    if (it == m_dueTimes.end()) return false;
    m_timers.erase(Key{it->second, timer});
    m_dueTimes.erase(it);
    return true;
}

size_t RunLoop::runDueTimers() {
    const double now = m_clock.steady();
    // Ids from here on belong to timers set by callbacks. Without this bound, a callback that sets
    // itself again with delay 0 could keep the loop going while the clock reads the same.
    const TimerId firstNew = m_nextId;
    size_t fired = 0;
    for (;;) {
        auto it = m_timers.begin();
        while (it != m_timers.end() && it->first.first <= now && it->first.second >= firstNew) ++it;
        if (it == m_timers.end() || it->first.first > now) break;
        // Out of the table before it runs: the callback may set or cancel timers.
        std::function<void()> function = std::move(it->second);
        m_dueTimes.erase(it->first.second);
        m_timers.erase(it);
        ++fired;
        if (function) function();
    }
    return fired;
}

std::optional<double> RunLoop::nextDueTime() const {
    if (m_timers.empty()) return std::nullopt;
    return m_timers.begin()->first.first;
}

}  // namespace fw
