#pragma once
// The script classes "GameEventContext" and "GameBridge". Called by the engine's
// root registration as its last area registration; neither class has a base.

#include <lua.hpp>

namespace engine {

void registerGameBridgeLuaBindings(lua_State* L);

}  // namespace engine
