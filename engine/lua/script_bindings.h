#pragma once
// The registrations that LuaState::initialize makes itself, before the bindings
// event fires: the math value types and utilities, then "AnalyticsEvent". The
// bindings area installs them from static initialisation (this layer cannot name
// it); a program without that area registers nothing here.

#include <lua.hpp>

namespace engine::lua {

using RegisterFunction = void (*)(lua_State* L);
void installMathBindings(RegisterFunction registration);
void installAnalyticsBindings(RegisterFunction registration);

void registerMathBindings(lua_State* L);
void registerAnalyticsBindings(lua_State* L);

}  // namespace engine::lua
