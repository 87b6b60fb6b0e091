/*
 * Loads sounds on first use, keeps them in a map by URI and plays them on channels of the pool's
 * group. play goes through precache, so a sound need not be loaded beforehand. The map and the
 * kit's sound group both refer to the loaded sounds, and releaseKitObjects empties both before it
 * drops the system pointer.
 */
#include "engine/audio/sound_pool.h"

#include <memory>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/log.h"
#include "engine/foundation/regex.h"
#include "engine/resources/resources.h"

namespace engine {

SoundPool::SoundPool() : AudioResource(&DefaultAudioResourceLoader::instance()) {
    m_system = createGroups(&Audio::getSoundPoolGroup, &soundGroup, &channelGroup);
}

SoundPool::~SoundPool() { releaseKitObjects(); }

void SoundPool::releaseKitObjects() {
    // Channels first: nothing may play a sound once it is released.
    if (soundGroup) {
        checkAudioResult(soundGroup->stop());
        int count = 0;
        // Takes the sound at index 0 each time, since a released sound leaves the group and the
        // next moves up; the loop ends when the count reaches 0. The map is not walked here, as
        // its pointers refer to these same sounds and would be released twice.
        while (soundGroup->getNumSounds(&count) == kit::kOk && count > 0) {
            kit::Sound* sound = nullptr;
            soundGroup->getSound(0, &sound);
            checkAudioResult(sound->release());
        }
    } else {
        for (auto& [uri, sound] : sounds) checkAudioResult(sound->release());
    }
    if (channelGroup) checkAudioResult(channelGroup->release());
    if (soundGroup) checkAudioResult(soundGroup->release());
    channelGroup = nullptr;
    soundGroup = nullptr;
    sounds.clear();
    m_system = nullptr;
}

// The pool keeps ownership: the pointer is good until the URI is unloaded or the pool lets go of
// its kit objects. A failure is not stored, so the next call for that URI tries again.
kit::Sound* SoundPool::precache(const URI& uri) {
    if (auto found = sounds.find(uri); found != sounds.end()) return found->second;
    if (!m_system) return nullptr;
    std::shared_ptr<Resource> loaded = Resources::get().load(uri);
    auto* file = AudioFileResource::fastCast(loaded.get());
    if (!file) return nullptr;
    kit::Sound* sound = nullptr;
    if (!checkAudioResult(m_system->createSound(file->path.c_str(), kit::kModeLoopNormal, nullptr, &sound)))
        return nullptr;
    if (soundGroup) checkAudioResult(sound->setSoundGroup(soundGroup));
    sounds[uri] = sound;
    return sound;
}

void SoundPool::precacheFiles(const std::string& scheme, const std::string& pathPattern) {
    std::vector<std::shared_ptr<File>> files;
    Files::instance().getFiles(files, scheme, pathPattern);
    // Results are ignored, so a file that fails does not keep the later ones from loading; one
    // already in the map costs a lookup.
    for (const std::shared_ptr<File>& file : files) precache(file->getURI());
}

void SoundPool::unload(const URI& uri) {
    auto found = sounds.find(uri);
    if (found == sounds.end()) return;
    dbg::print("audio: unloaded '%s'", uri.toString().c_str());
    checkAudioResult(found->second->release());
    sounds.erase(found);
}

void SoundPool::unloadMatching(const std::string& scheme, const std::string& pathPattern) {
    Regex pattern;
    // A pattern that does not compile unloads nothing.
    if (!pattern.compile(pathPattern)) {
        dbg::print("audio: regex error - '%s'", pattern.error());
        return;
    }
    for (auto it = sounds.begin(); it != sounds.end();) {
        if (it->first.scheme != scheme || !pattern.match(it->first.path)) {
            ++it;
            continue;
        }
        dbg::print("audio: unloaded '%s'", it->first.toString().c_str());
        checkAudioResult(it->second->release());
        // erase returns the following entry, so only the skipping branch advances the iterator.
        // The key is logged earlier because it dies with its entry.
        it = sounds.erase(it);
    }
}

kit::Channel SoundPool::play(const URI& uri, bool paused) {
    kit::Sound* sound = precache(uri);
    if (!sound) return {};
    kit::Channel channel;
    // m_system needs no check: it is nulled only after the map is cleared, and precache then
    // returns null. The channel starts paused so that its group and loop count are set before it
    // sounds.
    if (!checkAudioResult(m_system->playSound(-1, sound, true, &channel))) return {};
    checkAudioResult(channel.setChannelGroup(channelGroup));
    // Once, although the sound was made in loop mode.
    checkAudioResult(channel.setLoopCount(0));
    // With `paused` true the channel stays silent until the caller unpauses it.
    checkAudioResult(channel.setPaused(paused));
    dbg::print("audio: playing '%s'", uri.toString().c_str());
    return channel;
}

}  // namespace engine
