#pragma once
// A one-slot notification: a signal holds at most one callable of a fixed
// signature and invokes it when its owner fires it. Native code connects a native
// callable; scripts connect a Lua function through the untyped base, which is
// what the script classes see.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/lua/binding.h"
#include "engine/lua/ref.h"
#include "engine/resources/resource.h"

namespace engine {

class CallbackSignal {
public:
    virtual ~CallbackSignal() = default;
    // Replaces the callable with one that calls `function` protected.
    virtual void connect(const qvlb::Function& function) = 0;
    // "TypedCallbackSignal" for every signature.
    virtual const char* typeName() const;
};

namespace detail {

template <class Sig>
class CallbackSignalBase {
public:
    virtual ~CallbackSignalBase() { slot = nullptr; }

protected:
    std::function<Sig> slot;
};

// Pushes one signal argument: engine objects by their dynamic class, not owned by
// the script; resources as shared holders, so a script may keep them.
void pushSignalArgument(lua_State* L, Resource* resource);
template <class T>
void pushSignalArgument(lua_State* L, T* object) {
    if constexpr (std::is_base_of_v<Resource, T>) {
        pushSignalArgument(L, static_cast<Resource*>(object));
    } else if (!object) {
        lua_pushnil(L);
    } else {
        qvlb::pushObject(L, object, false, false);
    }
}
inline void pushSignalArgument(lua_State* L, float value) { lua_pushnumber(L, value); }
inline void pushSignalArgument(lua_State* L, bool value) { lua_pushboolean(L, value); }

}  // namespace detail

// The callable a signal stores for a Lua function: a type of its own, so a slot
// can be asked whether it came from a script.
template <class... Args>
struct LuaSignalCallable {
    qvlb::Function function;

    void operator()(Args... args) const {
        lua_State* L = function.L;
        if (!L) return;
        function.push(L);
        (detail::pushSignalArgument(L, args), ...);
        function.pcall(static_cast<int>(sizeof...(Args)));
    }
};

template <class Sig>
class TypedCallbackSignal;

template <class... Args>
class TypedCallbackSignal<void(Args...)> : public CallbackSignal, public detail::CallbackSignalBase<void(Args...)> {
public:
    using Callable = std::function<void(Args...)>;

    TypedCallbackSignal() = default;
    TypedCallbackSignal(const TypedCallbackSignal& other) : CallbackSignal() { this->slot = other.slot; }
    TypedCallbackSignal& operator=(const TypedCallbackSignal& other) {
        if (this != &other) replace(Callable(other.slot));
        return *this;
    }
    // A move takes the callable over without copying it (a script function's copy
    // takes a registry reference); the source is left empty.
    TypedCallbackSignal(TypedCallbackSignal&& other) noexcept : CallbackSignal() {
        this->slot = std::move(other.slot);
        other.slot = nullptr;
    }
    TypedCallbackSignal& operator=(TypedCallbackSignal&& other) noexcept {
        if (this != &other) {
            replace(std::move(other.slot));
            other.slot = nullptr;
        }
        return *this;
    }
    ~TypedCallbackSignal() override { this->slot = nullptr; }

    void connect(Callable callable) { replace(std::move(callable)); }
    void connect(const qvlb::Function& function) override {
        if (function.empty()) {
            clear();
            return;
        }
        replace(Callable(LuaSignalCallable<Args...>{function}));
    }
    void clear() { this->slot = nullptr; }
    bool connected() const { return static_cast<bool>(this->slot); }

    // Runs a copy of the callable, so a callback that reconnects or clears this
    // signal keeps running to its end.
    void fire(Args... args) const {
        if (!this->slot) return;
        const Callable running = this->slot;
        running(args...);
    }

    // The stored callable when it is of type T, else null.
    template <class T>
    const T* target() const {
        return this->slot.template target<T>();
    }
    // The Lua function connected, or an empty handle.
    qvlb::Function luaFunction() const {
        const auto* lua = target<LuaSignalCallable<Args...>>();
        return lua ? lua->function : qvlb::Function();
    }

private:
    // Built first, then swapped in: the old callable dies after the new one is in.
    void replace(Callable callable) {
        Callable old = std::move(callable);
        std::swap(old, this->slot);
        old = nullptr;
    }
};

}  // namespace engine
