#pragma once
// Named notifications between components that do not know each other: a
// component posts a name (with itself as the object), and every observer of that
// name is called, in the order they were added. Observers may add and remove
// observers while a notification is delivered: one removed is not called again,
// not even by the delivery under way; one added is called from the next post on.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct Notification {
    std::string name;
    // The poster; any sender is accepted, so it is only information.
    const void* object = nullptr;
};

class NotificationCenter {
public:
    using ObserverId = uint64_t;
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `owner` groups an object's observers so that it can remove them together.
    ObserverId addObserver(std::string name, Handler handler, const void* owner = nullptr);
    void removeObserver(ObserverId observer);
    // Every observer of `owner` for `name`.
    void removeObserver(const void* owner, std::string_view name);
    // Every observer of `owner`.
    void removeObservers(const void* owner);

    void post(std::string_view name, const void* object = nullptr);

    size_t observerCount(std::string_view name) const;

private:
    struct Observer {
        ObserverId id;
        std::string name;
        const void* owner;
        // Shared so that a handler that removes itself stays alive while it runs.
        std::shared_ptr<Handler> handler;
    };

    std::vector<Observer> m_observers;
    ObserverId m_nextId = 1;
};

}  // namespace fw
