#pragma once
// Named events: a source file hooks a function into an extension point of another
// file from its static initializer, knowing only the event's getter. The owner
// fires the event once the extension is wanted. Events live in one process-wide
// registry keyed by name; nothing is fired during static initialization.

#include <memory>
#include <string>
#include <vector>

namespace evt {

// Describes one callback target.
class ICallbackInfo {
public:
    virtual ~ICallbackInfo() = default;
    virtual int typeId() const = 0;
    virtual const void* get() const = 0;
    virtual ICallbackInfo* clone() const = 0;
    virtual bool equals(const ICallbackInfo* other) const = 0;
};

namespace Callback {
struct PfnInfo {
    void (*fn)(void* userData, void* argument) = nullptr;
    void* userData = nullptr;
};
}  // namespace Callback

template <class Payload>
class CallbackInfo;

template <>
class CallbackInfo<Callback::PfnInfo> final : public ICallbackInfo {
public:
    explicit CallbackInfo(const Callback::PfnInfo& info) : m_info(info) {}
    static int staticTypeId();
    int typeId() const override { return staticTypeId(); }
    const void* get() const override { return &m_info; }
    ICallbackInfo* clone() const override { return new CallbackInfo(m_info); }
    bool equals(const ICallbackInfo* other) const override;

private:
    Callback::PfnInfo m_info;
};

using Thunk = void (*)(const ICallbackInfo* info, void* argument);

// A callback as handed to connect/disconnect: the entry is copied (info cloned).
struct CallbackEntry {
    const ICallbackInfo* info = nullptr;
    Thunk thunk = nullptr;
};

// The thunk that goes with PfnInfo.
void pfnThunk(const ICallbackInfo* info, void* argument);

// Adapts a typed function to the (user data, argument) form:
// evt::Connection c(&getSomeEvent, &evt::call<Resources, &installLoaders>);
template <class Argument, void (*Fn)(Argument*)>
void call(void* /*userData*/, void* argument) {
    Fn(static_cast<Argument*>(argument));
}

struct EventData {
    struct Entry {
        std::unique_ptr<ICallbackInfo> info;
        Thunk thunk = nullptr;
        bool removed = false;
    };
    std::vector<Entry> callbacks;
    bool claimed = false;
    int firing = 0;           // nesting depth of fire() on this event
    bool hasRemoved = false;  // entries disconnected while firing, compacted afterwards
};

void connect(EventData& data, const CallbackEntry& entry);
void disconnect(EventData& data, const CallbackEntry& entry);
void fire(EventData& data, void* argument);

class Event {
public:
    Event(std::string name, std::string description);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    const std::string& getName() const { return m_name; }
    const std::string& getDescription() const { return m_description; }
    EventData& getData() const { return *m_data; }

    void fire(void* argument) { evt::fire(*m_data, argument); }
    void connect(const CallbackEntry& entry) { evt::connect(*m_data, entry); }
    void disconnect(const CallbackEntry& entry) { evt::disconnect(*m_data, entry); }

    // Connect/disconnect a plain function with user data.
    void connect(void (*fn)(void*, void*), void* userData = nullptr);
    void disconnect(void (*fn)(void*, void*), void* userData = nullptr);

private:
    std::string m_name;
    std::string m_description;
    EventData* m_data;
};

// A static connection: made by a source file's static initializer, undone at exit.
class Connection {
public:
    using Getter = Event& (*)();
    Connection(Getter getter, const CallbackEntry& entry);
    Connection(Getter getter, void (*fn)(void*, void*), void* userData = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    Getter m_getter;
    std::unique_ptr<ICallbackInfo> m_info;
    Thunk m_thunk;
};

// The registry's entry for a name (created by the first Event of that name), or null.
EventData* findEventData(const std::string& name);

}  // namespace evt
