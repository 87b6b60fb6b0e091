#pragma once
// The actor family of scripts: "ActorBase" and "SpriteActor" here; the classes
// that derive from them plug into the slots that follow, so the family binds in
// one order, bases first.

#include <lua.hpp>

#include "engine/bindings/lua_bindings.h"

namespace engine {

// Binds "ActorBase" and "SpriteActor", then calls the filled slots in order.
// Filled into the root registration's actors hook.
void registerActorLuaBindings(lua_State* L);

enum class ActorFamilySlot {
    // "EffectActor" and "ParticleSystem".
    Effects,
    // "Game", "WindowGame", "SingleTouchWindowGame", "BasicGame", "RootGame".
    Games,
    Count
};

// Call from static initialisation.
void setActorFamilyRegistration(ActorFamilySlot slot, LuaRegistration registration);

}  // namespace engine
