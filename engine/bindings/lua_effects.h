#pragma once
// "EffectActor" and "ParticleSystem": the actor family's effect classes, bound
// right after "SpriteActor" with "ActorBase" as their script base.

#include <lua.hpp>

namespace engine {

void registerEffectLuaBindings(lua_State* L);

}  // namespace engine
