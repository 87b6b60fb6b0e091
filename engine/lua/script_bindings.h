#pragma once
// The registrations that LuaState::initialize makes itself, before the bindings
// event fires: the math value types and utilities, then "AnalyticsEvent".

#include <lua.hpp>

namespace engine::lua {

void registerMathBindings(lua_State* L);
void registerAnalyticsBindings(lua_State* L);

}  // namespace engine::lua
