/*
 * Keeps a list of callbacks per event name and calls them in the order they were connected. Event
 * and Connection hand a target to connect, which stores a clone in that name's EventData; fire
 * walks the list and calls each target through its thunk. Disconnecting finds the entry again by
 * value, not by address. The firing depth and removal marks let callbacks change the list during
 * the walk.
 */
#include "engine/foundation/events.h"

#include <algorithm>
#include <map>

#include "engine/foundation/log.h"

namespace evt {
namespace {

// Built on first use, so static initializers in other files can reach it in any order. A std::map
// never moves its values, which keeps each Event's m_data pointer valid as names are added.
std::map<std::string, EventData>& registry() {
    static std::map<std::string, EventData> s_registry;
    return s_registry;
}

// A marked entry matches nothing, so a target disconnected and reconnected during one fire gets a
// fresh entry.
bool sameTarget(const EventData::Entry& stored, const CallbackEntry& entry) {
    if (stored.removed || stored.thunk != entry.thunk) return false;
    if (!stored.info || !entry.info) return !stored.info && !entry.info;
    return stored.info->equals(entry.info);
}

void compact(EventData& data) {
    std::erase_if(data.callbacks, [](const EventData::Entry& e) { return e.removed; });
    data.hasRemoved = false;
}

}  // namespace

int CallbackInfo<Callback::PfnInfo>::staticTypeId() {
    static int s_counter = 0;
    static const int s_id = ++s_counter;
    return s_id;
}

bool CallbackInfo<Callback::PfnInfo>::equals(const ICallbackInfo* other) const {
    if (!other || other->typeId() != typeId()) return false;
    auto* payload = static_cast<const Callback::PfnInfo*>(other->get());
    return payload->fn == m_info.fn && payload->userData == m_info.userData;
}

void pfnThunk(const ICallbackInfo* info, void* argument) {
    auto* payload = static_cast<const Callback::PfnInfo*>(info->get());
    if (payload->fn) payload->fn(payload->userData, argument);
}

void connect(EventData& data, const CallbackEntry& entry) {
    for (const auto& stored : data.callbacks)
        if (sameTarget(stored, entry)) return;
    EventData::Entry added;
    added.info.reset(entry.info ? entry.info->clone() : nullptr);
    added.thunk = entry.thunk;
    data.callbacks.push_back(std::move(added));
}

void disconnect(EventData& data, const CallbackEntry& entry) {
    auto it = std::find_if(data.callbacks.begin(), data.callbacks.end(),
                           [&](const EventData::Entry& stored) { return sameTarget(stored, entry); });
    if (it == data.callbacks.end()) return;
    if (data.firing > 0) {
        // The running fire loop indexes this list: mark now, erase when it ends, so
        // no callback is skipped and the removed one is not called.
        it->removed = true;
        // Only the thunk is cleared; info stays, since the callback now running may have been
        // handed it.
        it->thunk = nullptr;
        data.hasRemoved = true;
    } else {
        data.callbacks.erase(it);
    }
}

void fire(EventData& data, void* argument) {
    // Callbacks connected during this fire are not called by it.
    const size_t count = data.callbacks.size();
    ++data.firing;
    for (size_t i = 0; i < count && i < data.callbacks.size(); ++i) {
        // Looked up anew each time, because a callback that connects may reallocate the vector.
        const EventData::Entry& entry = data.callbacks[i];
        if (entry.thunk) entry.thunk(entry.info.get(), argument);
    }
    // Only the outermost fire compacts: a nested one ending takes the depth from 2 to 1, and the
    // outer loop's indexes must still hold.
    if (--data.firing == 0 && data.hasRemoved) compact(data);
}

Event::Event(std::string name, std::string description)
    : m_name(std::move(name)), m_description(std::move(description)) {
    EventData& data = registry()[m_name];
    if (data.claimed) dbg::print("WARNING: Multiple event objects have been created for the same event!");
    data.claimed = true;
    m_data = &data;
}

void Event::connect(void (*fn)(void*, void*), void* userData) {
    CallbackInfo<Callback::PfnInfo> info(Callback::PfnInfo{fn, userData});
    evt::connect(*m_data, CallbackEntry{&info, &pfnThunk});
}

void Event::disconnect(void (*fn)(void*, void*), void* userData) {
    CallbackInfo<Callback::PfnInfo> info(Callback::PfnInfo{fn, userData});
    evt::disconnect(*m_data, CallbackEntry{&info, &pfnThunk});
}

Connection::Connection(Getter getter, const CallbackEntry& entry)
    : m_getter(getter), m_info(entry.info ? entry.info->clone() : nullptr), m_thunk(entry.thunk) {
    // A getter that keeps its Event in a local static builds it here at the latest, before this
    // Connection is complete, so at exit a static Connection is destroyed first and can still
    // disconnect.
    m_getter().connect(CallbackEntry{m_info.get(), m_thunk});
}

Connection::Connection(Getter getter, void (*fn)(void*, void*), void* userData)
    : m_getter(getter),
      m_info(new CallbackInfo<Callback::PfnInfo>(Callback::PfnInfo{fn, userData})),
      m_thunk(&pfnThunk) {
    m_getter().connect(CallbackEntry{m_info.get(), m_thunk});
}

Connection::~Connection() { m_getter().disconnect(CallbackEntry{m_info.get(), m_thunk}); }

EventData* findEventData(const std::string& name) {
    auto& reg = registry();
    auto it = reg.find(name);
    return it == reg.end() ? nullptr : &it->second;
}

}  // namespace evt
