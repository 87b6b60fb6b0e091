#include "framework/ws/http_transport.h"

namespace fw::ws {

void ExchangeCancellation::cancel() {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) return;
    m_cancelled = true;
    // Under the lock: a transport removes its waker before it frees what the waker wakes.
    for (const auto& [id, wake] : m_wakers) wake();
}

bool ExchangeCancellation::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

uint64_t ExchangeCancellation::addWaker(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) wake();
    const uint64_t id = m_nextWaker++;
    m_wakers.emplace(id, std::move(wake));
    return id;
}

void ExchangeCancellation::removeWaker(uint64_t waker) {
    std::lock_guard lock(m_mutex);
    m_wakers.erase(waker);
}

}  // namespace fw::ws
