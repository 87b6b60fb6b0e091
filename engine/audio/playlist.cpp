/*
 * Streams a list of tracks one at a time through a single channel. play looks for a track that
 * starts, startCurrent opens it, and update notices its end and calls play again for the next.
 * They share currentIndex, stream and channel: a non-null stream means a track is started or
 * paused, so stop has to clear both handles before another can begin.
 */
#include "engine/audio/playlist.h"

#include "engine/foundation/log.h"
#include "engine/resources/resources.h"

namespace engine {

Playlist::Playlist() : AudioResource(&DefaultAudioResourceLoader::instance()) {
    m_system = createGroups(&Audio::getPlaylistGroup, &soundGroup, &channelGroup);
}

// Inside a destructor the call reaches this class's own releaseKitObjects, not an override. A
// second release is harmless, because the first one nulls the pointers.
Playlist::~Playlist() { releaseKitObjects(); }

// The stream goes before the sound group it was put into. With m_system null, startCurrent no
// longer asks for the resource.
void Playlist::releaseKitObjects() {
    stop();
    if (channelGroup) checkAudioResult(channelGroup->release());
    if (soundGroup) checkAudioResult(soundGroup->release());
    channelGroup = nullptr;
    soundGroup = nullptr;
    m_system = nullptr;
}

bool Playlist::hasChannel() const { return channel != kit::Channel(); }

void Playlist::add(const URI& uri) {
    tracks.push_back(uri);
    // A single track looping for ever finishes its pass, so the list moves on.
    bool playing = false;
    if (hasChannel() && channel.isPlaying(&playing) == kit::kOk) checkAudioResult(channel.setLoopCount(0));
}

void Playlist::clear() {
    stop();
    tracks.clear();
    currentIndex = 0;
}

// -1 repeats without end, 0 plays one pass. Only a lone track in a looping list gets -1; with two
// or more, each must end so that update can advance.
int Playlist::trackLoopCount() const { return tracks.size() == 1 && loops ? -1 : 0; }

// Needs currentIndex within tracks, which play ensures.
bool Playlist::startCurrent() {
    const URI& uri = tracks[static_cast<size_t>(currentIndex)];
    std::shared_ptr<Resource> loaded = m_system ? Resources::get().load(uri) : nullptr;
    auto* file = AudioFileResource::fastCast(loaded.get());
    if (!file ||
        !checkAudioResult(m_system->createStream(file->path.c_str(), kit::kModeLoopNormal, nullptr, &stream))) {
        stream = nullptr;
        dbg::print("audio: cannot play track '%s', skipping it", uri.toString().c_str());
        return false;
    }
    if (soundGroup) checkAudioResult(stream->setSoundGroup(soundGroup));
    dbg::print("audio: streaming '%s'", uri.toString().c_str());
    // Started paused so that the group and loop count are in place before anything is heard; the
    // unpause therefore comes last.
    if (!checkAudioResult(m_system->playSound(-1, stream, true, &channel))) {
        stop();
        return false;
    }
    checkAudioResult(channel.setChannelGroup(channelGroup));
    checkAudioResult(channel.setLoopCount(trackLoopCount()));
    checkAudioResult(channel.setPaused(false));
    return true;
}

void Playlist::play() {
    if (tracks.empty()) {
        dbg::print("audio: playlist is empty!");
        return;
    }
    if (stream) {
        // Resume after pause.
        if (hasChannel()) checkAudioResult(channel.setPaused(false));
        return;
    }
    if (hasChannel()) return;
    // Each track at most once per call: from the current one to the last, and
    // round to the first only when the list loops.
    const auto count = static_cast<int32_t>(tracks.size());
    if (currentIndex < 0 || currentIndex >= count) currentIndex = 0;
    const int32_t first = currentIndex;
    int32_t index = first;
    // With three tracks, looping and starting at 2, the tries are 2, 0, 1, and then the index
    // rests at 2 again. Without looping, starting at 1, they are 1, 2, and the index goes to 0.
    for (int32_t tried = 0; tried < count; ++tried) {
        currentIndex = index;
        if (startCurrent()) return;
        stop();
        if (index + 1 < count) {
            ++index;
        } else if (loops) {
            index = 0;
        } else {
            // Past the last track: rest at the first, as the list does after its end.
            currentIndex = 0;
            return;
        }
        if (index == first) break;
    }
    currentIndex = first;
}

void Playlist::update(float /*dt*/) {
    if (!hasChannel()) return;
    bool playing = false;
    if (channel.isPlaying(&playing) == kit::kOk && playing) return;
    // Without this, play would find the old stream and only unpause it. With three tracks, index 2
    // becomes 3 and wraps to 0, where play runs only if the list loops.
    stop();
    currentIndex += 1;
    if (currentIndex >= static_cast<int32_t>(tracks.size())) {
        currentIndex = 0;
        if (!loops) return;
    }
    play();
}

void Playlist::stop() {
    channel = kit::Channel();
    if (stream) checkAudioResult(stream->release());
    stream = nullptr;
}

void Playlist::pause() {
    if (hasChannel()) checkAudioResult(channel.setPaused(true));
}

URI Playlist::current() const {
    if (tracks.empty() || currentIndex < 0 || static_cast<size_t>(currentIndex) >= tracks.size()) return URI();
    return tracks[static_cast<size_t>(currentIndex)];
}

}  // namespace engine
