// The audio script classes: "ChannelGroup", "Channel", "AudioResource",
// "SoundPool", "Playlist" and "Audio". A "Channel" is the kit's generation-checked
// handle, copied into the script value: once its sound ended, reads give the
// defaults, writes do nothing and "stop" answers the invalid-handle code. Channel
// groups and the audio system belong to the kit and the engine: scripts never own
// them. Strings given as URIs are parsed as they come; one without "://" names
// nothing and loads nothing.
#include <string>

#include "engine/audio/audio.h"
#include "engine/audio/playlist.h"
#include "engine/audio/sound_pool.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/uri.h"

namespace qvlb {

// A channel that is no channel (a sound that did not play) reaches scripts as nil.
template <>
struct Result<engine::kit::Channel> {
    static void push(lua_State* L, const engine::kit::Channel& channel) {
        if (channel == engine::kit::Channel())
            lua_pushnil(L);
        else
            pushValue(L, channel, &classRecord<engine::kit::Channel>);
    }
};

}  // namespace qvlb

namespace engine {
namespace {

using kit::Channel;
using kit::ChannelGroup;

// "ChannelGroup"

float groupVolume(const ChannelGroup* group) {
    float volume = 0.0f;
    group->getVolume(&volume);
    return volume;
}
void setGroupVolume(ChannelGroup* group, float volume) { checkAudioResult(group->setVolume(volume)); }

// "Channel": every member wants a writable channel. A stale handle answers 36 and
// leaves the value at its default, without a log line.

template <class T, kit::Result (Channel::*Get)(T*) const>
T channelGet(Channel* channel) {
    T value{};
    (channel->*Get)(&value);
    return value;
}
template <class T, kit::Result (Channel::*Set)(T) const>
void channelSet(Channel* channel, T value) {
    (channel->*Set)(value);
}
int32_t stopChannel(Channel* channel) { return channel->stop(); }

// "SoundPool": every member wants a writable pool.

void precacheOne(SoundPool* pool, std::string uri) { pool->precache(URI(uri)); }
void precacheMatching(SoundPool* pool, std::string scheme, std::string pattern) {
    pool->precacheFiles(scheme, pattern);
}
void unloadOne(SoundPool* pool, std::string uri) { pool->unload(URI(uri)); }
void unloadMatching(SoundPool* pool, std::string scheme, std::string pattern) { pool->unloadMatching(scheme, pattern); }
Channel playOne(SoundPool* pool, std::string uri) { return pool->play(URI(uri), false); }
Channel playPaused(SoundPool* pool, std::string uri, bool paused) { return pool->play(URI(uri), paused); }
ChannelGroup* poolGroup(SoundPool* pool) { return pool->getChannelGroup(); }

// "Playlist": every member but "current" and reading "loops" wants a writable one.

// Virtual: a subclass's override is reached.
void addTrack(Playlist* playlist, const char* uri) { playlist->add(URI(uri)); }
qvlb::New<URI> currentTrack(const Playlist* playlist) { return {new URI(playlist->current())}; }
ChannelGroup* playlistGroup(Playlist* playlist) { return playlist->getChannelGroup(); }

// "Audio"

Audio* theAudio() { return &Audio::get(); }
ChannelGroup* soundPoolGroup(Audio* audio) { return audio->getSoundPoolGroup(); }
ChannelGroup* playlistGroupOf(Audio* audio) { return audio->getPlaylistGroup(); }

}  // namespace

void registerAudioLuaBindings(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    qvlb::bindPlainClass<ChannelGroup>(g, "ChannelGroup").property<&groupVolume, &setGroupVolume>("volume");

    qvlb::bindPlainClass<Channel>(g, "Channel")
        .property<&channelGet<int, &Channel::getPriority>, &channelSet<int, &Channel::setPriority>>("priority")
        .property<&channelGet<float, &Channel::getVolume>, &channelSet<float, &Channel::setVolume>>("volume")
        .property<&channelGet<bool, &Channel::getPaused>, &channelSet<bool, &Channel::setPaused>>("paused")
        .property<&channelGet<int, &Channel::getLoopCount>, &channelSet<int, &Channel::setLoopCount>>("loop_count")
        .property<&channelGet<float, &Channel::getFrequency>, &channelSet<float, &Channel::setFrequency>>("frequency")
        .method<&stopChannel>("stop");

    // Refused (and reported by the layer) while "Resource" is unbound, and so are
    // the two classes below it. The casts keep a shared holder's sharing.
    qvlb::bindResourceClass<AudioResource, Resource, Resource, AudioResource, SoundPool, Playlist>(g, "AudioResource");
    // "precache" and "play" test their receiver like any argument (a wrong one is no
    // matching overload); "unload" raises the argument error for it.
    qvlb::bindResourceClass<SoundPool, AudioResource, Resource, AudioResource, SoundPool, Playlist>(g, "SoundPool")
        .rawMethod("precache", qvlb::function<&precacheOne, &precacheMatching>())
        .method<&unloadOne, &unloadMatching>("unload")
        .rawMethod("play", qvlb::function<&playOne, &playPaused>())
        .method<&poolGroup>("getChannelGroup");
    qvlb::bindResourceClass<Playlist, AudioResource, Resource, AudioResource, SoundPool, Playlist>(g, "Playlist")
        .property<&Playlist::getLoops, &Playlist::setLoops>("loops")
        .method<&addTrack>("add")
        .method<&Playlist::clear>("clear")
        .method<&Playlist::play>("play")
        .method<&Playlist::pause>("pause")
        .method<&Playlist::stop>("stop")
        .method<&currentTrack>("current")
        .method<&playlistGroup>("getChannelGroup");

    qvlb::bindPlainClass<Audio>(g, "Audio")
        .staticFunction<&theAudio>("get")
        .property<&Audio::isPaused, &Audio::setPaused>("paused")
        .method<&Audio::createSoundPool>("createSoundPool")
        .method<&Audio::createPlaylist>("createPlaylist")
        .method<&soundPoolGroup>("getSoundPoolGroup")
        .method<&playlistGroupOf>("getPlaylistGroup");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Audio, &registerAudioLuaBindings), true);
}  // namespace

}  // namespace engine
