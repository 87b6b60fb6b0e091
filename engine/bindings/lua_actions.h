#pragma once
// The action classes of scripts, and the refusal every "addAction" raises.

#include <lua.hpp>

namespace engine {

// Binds the 28 action classes, base classes first. Filled into the root
// registration's actions hook.
void registerActionLuaBindings(lua_State* L);

// Raises "bad argument N to 'f' (reason)" for an object the operation refuses
// (an action that already has an owner, an actor that cannot be spawned).
int refuseAction(lua_State* L, int argument, const char* reason);

}  // namespace engine
