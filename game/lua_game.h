#pragma once
// The game's script registration: the engine's root registration, the world's,
// then the game classes and three global functions. It is the game registration
// of the register-bindings event (engine::setGameLuaRegistration), filled from
// this library's static initialisation, so every program that links the game
// registers it.

#include <lua.hpp>

namespace kt {

void registerGameLuaBindings(lua_State* L);

}  // namespace kt
