/*
 * Forwards script queries and game events to whichever delegate is installed, and checks the type
 * of loosely held values on the way. A Call object around the delegate's work counts how deep the
 * bridge is, so setDelegate can park a replaced delegate until the outermost call has returned. An
 * event is also counted as dispatching while its handler runs. Typed parameter reads and
 * QueryAnswer::from yield nothing on a type they do not handle, where a plain cast would throw.
 */
#include "app/bridge/game_bridge.h"

#include <typeinfo>

#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/localization/lstring.h"
#include "engine/lua/ref.h"

namespace engine {
namespace {

// The kind names of the log line.
template <class T>
const char* kindName();
template <>
const char* kindName<qvlb::Table>() {
    return "table";
}
template <>
const char* kindName<qvlb::Function>() {
    return "function";
}
template <>
const char* kindName<std::string>() {
    return "string";
}
template <>
const char* kindName<localization::lstring>() {
    return "lstring";
}
template <>
const char* kindName<float>() {
    return "float";
}
template <>
const char* kindName<bool>() {
    return "bool";
}

// Serves the mismatch log line alone. An int, for instance, is "an unknown kind", while an any
// that holds no value matches none of the types and comes out as "nothing".
const char* heldKind(const std::any& value) {
    const std::type_info& type = value.type();
    if (type == typeid(qvlb::Table)) return kindName<qvlb::Table>();
    if (type == typeid(qvlb::Function)) return kindName<qvlb::Function>();
    if (type == typeid(std::string)) return kindName<std::string>();
    if (type == typeid(localization::lstring)) return kindName<localization::lstring>();
    if (type == typeid(float)) return kindName<float>();
    if (type == typeid(bool)) return kindName<bool>();
    return value.has_value() ? "an unknown kind" : "nothing";
}

#if ENGINE_TESTING
// Delegates of one test must not reach the next (nor outlive its Lua state).
const bool s_resetHook = [] {
    testing::addResetHook("engine::GameBridge", [] { GameBridge::instance().setDelegate(nullptr); });
    return true;
}();
#endif

}  // namespace

namespace {

// Events carry a handful of parameters: a walk that tells keys apart by length
// before it compares bytes beats the tree's byte-wise compares, each a call.
GameEventContext::Parameters::const_iterator findParameter(const GameEventContext::Parameters& parameters,
                                                           const std::string& key) {
    // Up to 8 parameters are walked, from 9 on the tree is searched. Map keys are unique, so both
    // ways find the same entry.
    if (parameters.size() > 8) return parameters.find(key);
    for (auto at = parameters.begin(); at != parameters.end(); ++at)
        if (sameParameterKey(at->first, key.data(), key.size())) return at;
    return parameters.end();
}

}  // namespace

template <class T>
std::optional<T> GameEventContext::getParameter(const std::string& key) const {
    auto found = findParameter(parameters, key);
    if (found == parameters.end()) return std::nullopt;
    // The pointer form of any_cast gives null on another type and converts nothing: an int stored
    // under a key that is asked for as a float counts as a mismatch.
    if (const T* held = std::any_cast<T>(&found->second)) return *held;
    dbg::print("GameEventContext::getParameter - '%s' of event '%s' holds %s, not %s", key.c_str(), name.c_str(),
               heldKind(found->second), kindName<T>());
    return std::nullopt;
}

// The template's body is in this source file, so a kind read elsewhere links only if it is
// instantiated here. A further kind needs a kindName and a test in heldKind as well.
template std::optional<qvlb::Table> GameEventContext::getParameter<qvlb::Table>(const std::string&) const;
template std::optional<qvlb::Function> GameEventContext::getParameter<qvlb::Function>(const std::string&) const;
template std::optional<std::string> GameEventContext::getParameter<std::string>(const std::string&) const;
template std::optional<localization::lstring> GameEventContext::getParameter<localization::lstring>(
    const std::string&) const;
template std::optional<float> GameEventContext::getParameter<float>(const std::string&) const;
template std::optional<bool> GameEventContext::getParameter<bool>(const std::string&) const;

QueryAnswer QueryAnswer::from(const std::optional<std::any>& answer) {
    QueryAnswer out;
    if (!answer) return out;
    const std::any& held = *answer;
    // Types must match exactly: a double or a const char* passes all the branches and stays None.
    if (const bool* b = std::any_cast<bool>(&held)) {
        out.kind = Kind::Boolean;
        out.flag = *b;
    } else if (const int* i = std::any_cast<int>(&held)) {
        out.kind = Kind::Number;
        out.number = *i;
    } else if (const float* f = std::any_cast<float>(&held)) {
        out.kind = Kind::Number;
        out.number = *f;
    } else if (const std::string* s = std::any_cast<std::string>(&held)) {
        out.kind = Kind::String;
        out.text = *s;
    }
    return out;
}

GameBridge& GameBridge::instance() {
    static GameBridge bridge;
    return bridge;
}

void GameBridge::releaseRetired() {
    // Their destructors may reach the bridge again: the list is emptied first.
    std::vector<std::shared_ptr<GameBridgeDelegate>> retired = std::move(m_retired);
    m_retired.clear();
}

// Outside a call the old delegate loses the bridge's share at once. If a handler of A installs B,
// A goes to m_retired, nested queries reach B, and A is let go when m_calls is back at 0.
void GameBridge::setDelegate(std::shared_ptr<GameBridgeDelegate> delegate) {
    if (m_calls > 0 && m_delegate) m_retired.push_back(std::move(m_delegate));
    m_delegate = std::move(delegate);
}

std::optional<std::any> GameBridge::query(const std::string& name) {
    GameBridgeDelegate* delegate = m_delegate.get();
    if (!delegate) return std::nullopt;
    Call call(*this);
    return delegate->query(name);
}

void GameBridge::dispatchGameEvent(const GameEventContext& event) {
    GameBridgeDelegate* delegate = m_delegate.get();
    if (!delegate) return;
    Call call(*this);
    // A count, because the same event may be dispatched again from its own handler and must stay
    // marked until the outer dispatch ends. The destructor lowers it even when the handler throws.
    struct Dispatching {
        const GameEventContext& event;
        explicit Dispatching(const GameEventContext& e) : event(e) { ++event.m_dispatching.count; }
        ~Dispatching() { --event.m_dispatching.count; }
    } dispatching(event);
    delegate->onGameEvent(event);
}

}  // namespace engine
