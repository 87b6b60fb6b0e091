// The audio classes ("ChannelGroup", "Channel", "AudioResource", "SoundPool",
// "Playlist", "Audio") at their place in the root registration.
#include "engine/audio/lua_audio.h"
#include "engine/bindings/lua_bindings.h"

namespace engine {
namespace {

const bool s_hook = (setLuaAreaRegistration(LuaArea::Audio, &registerAudioLuaBindings), true);

}  // namespace
}  // namespace engine
