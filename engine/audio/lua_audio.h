#pragma once
// The audio script classes, bound into the globals of `L` in this order:
// "ChannelGroup", "Channel", "AudioResource", "SoundPool", "Playlist", "Audio".
// The shape of an area registration (lua_State* in, nothing out), so the engine's
// root registration calls it at its place: after "DeviceInfo", before "Engine".
// "AudioResource" derives from "Resource", which must be bound first; "current"
// of a playlist answers "URI" objects, so "URI" is bound before too.

#include <lua.hpp>

namespace engine {

void registerAudioLuaBindings(lua_State* L);

}  // namespace engine
