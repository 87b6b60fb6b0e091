#pragma once
// A sound pool keeps short sounds decoded in memory, keyed by URI, and plays any
// of them on a free channel of its own group (under the audio system's pool
// group). It keeps no record of its channels: a channel that ended answers the
// kit's invalid-handle code to whoever kept it.

#include <map>
#include <string>

#include "engine/audio/audio.h"
#include "engine/foundation/uri.h"

namespace engine {

class SoundPool : public AudioResource {
    ENGINE_CLASS(SoundPool)
public:
    // Made only by Audio::createSoundPool, with the system's groups.
    SoundPool();
    ~SoundPool() override;

    void update(float dt) override {}
    void releaseKitObjects() override;

    // The loaded sound, loading it on first use; null when it cannot be loaded.
    kit::Sound* precache(const URI& uri);
    // Every file the scheme lists whose whole path matches the pattern, in listed order.
    void precacheFiles(const std::string& scheme, const std::string& pathPattern);
    void unload(const URI& uri);
    void unloadMatching(const std::string& scheme, const std::string& pathPattern);
    // A channel playing the sound once; a default (invalid) handle when it fails.
    kit::Channel play(const URI& uri, bool paused);
    kit::ChannelGroup* getChannelGroup() const { return channelGroup; }
    size_t getSoundCount() const { return sounds.size(); }

protected:
    kit::SoundGroup* soundGroup = nullptr;
    kit::ChannelGroup* channelGroup = nullptr;
    std::map<URI, kit::Sound*> sounds;

private:
    kit::System* m_system = nullptr;
};

}  // namespace engine
