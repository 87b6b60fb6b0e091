/*
 * Keeps all observers in one vector, in the order of adding, and finds them by a linear search on
 * id, name or owner. Posting first collects the ids that match the name, then looks each one up
 * again, so handlers may change the vector between calls.
 */
#include "framework/runtime/notification_center.h"

#include <algorithm>

namespace fw {

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, Handler handler, const void* owner) {
    // Ids count up and are not reused, so an id collected by post can't come to mean a later
    // observer.
    const ObserverId id = m_nextId++;
    m_observers.push_back({id, std::move(name), owner, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId observer) {
    std::erase_if(m_observers, [&](const Observer& o) { return o.id == observer; });
}

void NotificationCenter::removeObserver(const void* owner, std::string_view name) {
    std::erase_if(m_observers, [&](const Observer& o) { return o.owner == owner && o.name == name; });
}

void NotificationCenter::removeObservers(const void* owner) {
    // A null owner matches every observer that was added without one.
    std::erase_if(m_observers, [&](const Observer& o) { return o.owner == owner; });
}

void NotificationCenter::post(std::string_view name, const void* object) {
    // The observers at the time of posting; each is looked up again before its
    // call, so that one removed meanwhile is skipped.
    std::vector<ObserverId> targets;
    for (const Observer& o : m_observers)
        if (o.name == name) targets.push_back(o.id);
    if (targets.empty()) return;
    const Notification notification{std::string(name), object};
    for (ObserverId id : targets) {
        auto it = std::find_if(m_observers.begin(), m_observers.end(), [&](const Observer& o) { return o.id == id; });
        if (it == m_observers.end()) continue;
        // Holds the handler itself, because `it` may dangle as soon as the handler adds or removes
        // an observer.
        std::shared_ptr<Handler> handler = it->handler;
        if (*handler) (*handler)(notification);
    }
}

size_t NotificationCenter::observerCount(std::string_view name) const {
    return static_cast<size_t>(
        std::count_if(m_observers.begin(), m_observers.end(), [&](const Observer& o) { return o.name == name; }));
}

}  // namespace fw
