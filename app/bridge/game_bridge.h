#pragma once
// The one channel between the Lua game and the platform shell. Scripts ask named
// queries and dispatch named game events with a table of parameters; the bridge
// knows no names and hands everything to the delegate the shell installs. Without
// a delegate, queries answer nothing and events are dropped.

#include <any>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/small_blocks.h"

namespace engine {

// Whether a parameter's key is `length` bytes at `text`. An event's few keys mostly
// differ in length or first byte, told apart here before any call.
inline bool sameParameterKey(const std::string& key, const char* text, size_t length) {
    return key.size() == length && (length == 0 || key[0] == text[0]) && std::memcmp(key.data(), text, length) == 0;
}

// A game event: its name and named parameters. A parameter holds one of six
// kinds: qvlb::Table and qvlb::Function (references to the script's own values,
// which they keep alive), std::string, localization::lstring (a copy), float and
// bool.
class GameEventContext {
public:
    GameEventContext() = default;
    explicit GameEventContext(std::string eventName) : name(std::move(eventName)) {}

    // Scripts make one per event: from the small-block pool too.
    static void* operator new(size_t bytes) { return SmallBlockAllocator<std::byte>().allocate(bytes); }
    static void operator delete(void* block, size_t bytes) noexcept {
        SmallBlockAllocator<std::byte>().deallocate(static_cast<std::byte*>(block), bytes);
    }

    // The parameter `key` as T: nothing when it is missing, and nothing with a log
    // line naming both kinds when it holds another kind, so a script that passes
    // a number where a handler reads a string does the handler no harm. Defined
    // for the six kinds.
    template <class T>
    std::optional<T> getParameter(const std::string& key) const;

    // While the bridge hands the context to the handlers, which hold references into
    // its parameters and may call the script back: writes are then refused.
    bool isDispatching() const { return m_dispatching.count > 0; }

    // Events are made per frame: the map's nodes come from the small-block pool.
    using Parameters =
        std::map<std::string, std::any, std::less<>, SmallBlockAllocator<std::pair<const std::string, std::any>>>;

    std::string name;
    Parameters parameters;

private:
    friend class GameBridge;
    // A copy of a context is not being dispatched.
    struct Dispatches {
        int count = 0;
        Dispatches() = default;
        Dispatches(const Dispatches&) {}
        Dispatches& operator=(const Dispatches&) { return *this; }
    };
    mutable Dispatches m_dispatching;
};

// A query's answer as a script receives it: a bool; an int or a float, both as a
// number; a string; or nothing.
struct QueryAnswer {
    enum class Kind : unsigned char { None, Boolean, Number, String };
    Kind kind = Kind::None;
    bool flag = false;
    double number = 0;
    std::string text;

    // Of the types above; any other answer is none.
    static QueryAnswer from(const std::optional<std::any>& answer);
};

class GameBridgeDelegate {
public:
    virtual ~GameBridgeDelegate() = default;
    // An empty answer means there is none.
    virtual std::optional<std::any> query(const std::string& name) = 0;
    // Handles the event before returning.
    virtual void onGameEvent(const GameEventContext& event) = 0;
    // query's answer as scripts see it. Scripts ask every frame: a delegate may
    // answer here without making a string and an any, as long as both agree.
    virtual QueryAnswer answer(std::string_view name) { return QueryAnswer::from(query(std::string(name))); }
};

class GameBridge {
public:
    static GameBridge& instance();

    void setDelegate(std::shared_ptr<GameBridgeDelegate> delegate);
    const std::shared_ptr<GameBridgeDelegate>& getDelegate() const { return m_delegate; }

    std::optional<std::any> query(const std::string& name);
    // The delegate's answer as scripts see it; none when no delegate is set.
    // Inline: scripts ask every frame.
    QueryAnswer answer(std::string_view name) {
        GameBridgeDelegate* delegate = m_delegate.get();
        if (!delegate) return {};
        Call call(*this);
        return delegate->answer(name);
    }
    // The event is marked as being dispatched until the delegate returns.
    void dispatchGameEvent(const GameEventContext& event);

private:
    // Marks a call into the delegate. A delegate replaced during a call (a handler
    // may install another) is kept until the outermost call returns, so the one
    // running is never deleted under itself; the calls themselves take no share,
    // which would cost two atomic operations per query.
    class Call {
    public:
        explicit Call(GameBridge& bridge) : m_bridge(bridge) { ++m_bridge.m_calls; }
        ~Call() {
            if (--m_bridge.m_calls == 0 && !m_bridge.m_retired.empty()) m_bridge.releaseRetired();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        GameBridge& m_bridge;
    };
    void releaseRetired();

    std::shared_ptr<GameBridgeDelegate> m_delegate;
    int m_calls = 0;
    std::vector<std::shared_ptr<GameBridgeDelegate>> m_retired;
};

}  // namespace engine
