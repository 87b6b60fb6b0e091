/*
 * Keeps the authentication observers in a list and calls them in the order they were added, under
 * ids that count up and are not reused.
 */
#include "framework/gc/gc_client.h"

#include <algorithm>

namespace fw::gc {

GameKitClient::ObserverId GameKitClient::addAuthenticationObserver(std::function<void()> observer) {
    const ObserverId id = m_nextObserver++;
    m_observers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(observer)));
    return id;
}

void GameKitClient::removeAuthenticationObserver(ObserverId id) {
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void GameKitClient::raiseAuthenticationChanged() {
    // A copy: an observer may remove itself or others while it runs.
    const auto observers = m_observers;
    // The copied shared pointer keeps an observer alive while it removes itself; one added during
    // the round waits for the next.
    for (const auto& [id, observer] : observers)
        if (std::any_of(m_observers.begin(), m_observers.end(), [id = id](const auto& e) { return e.first == id; }))
            (*observer)();
}

}  // namespace fw::gc
