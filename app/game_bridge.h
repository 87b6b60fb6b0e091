#pragma once
// The one channel between the Lua game and the platform shell. Scripts ask named
// queries and dispatch named game events with a table of parameters; the bridge
// knows no names and hands everything to the delegate the shell installs. Without
// a delegate, queries answer nothing and events are dropped.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace engine {

// A game event: its name and named parameters. A parameter holds one of six
// kinds: qvlb::Table and qvlb::Function (references to the script's own values,
// which they keep alive), std::string, localization::lstring (a copy), float and
// bool.
class GameEventContext {
public:
    GameEventContext() = default;
    explicit GameEventContext(std::string eventName) : name(std::move(eventName)) {}

    // The parameter `key` as T: nothing when it is missing, and nothing with a log
    // line naming both kinds when it holds another kind, so a script that passes
    // a number where a handler reads a string does the handler no harm. Defined
    // for the six kinds.
    template <class T>
    std::optional<T> getParameter(const std::string& key) const;

    std::string name;
    std::map<std::string, std::any> parameters;
};

class GameBridgeDelegate {
public:
    virtual ~GameBridgeDelegate() = default;
    // An empty answer means there is none.
    virtual std::optional<std::any> query(const std::string& name) = 0;
    // Handles the event before returning.
    virtual void onGameEvent(const GameEventContext& event) = 0;
};

class GameBridge {
public:
    static GameBridge& instance();

    void setDelegate(std::shared_ptr<GameBridgeDelegate> delegate);
    const std::shared_ptr<GameBridgeDelegate>& getDelegate() const { return m_delegate; }

    std::optional<std::any> query(const std::string& name);
    void dispatchGameEvent(const GameEventContext& event);

private:
    std::shared_ptr<GameBridgeDelegate> m_delegate;
};

}  // namespace engine
