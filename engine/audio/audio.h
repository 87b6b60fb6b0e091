#pragma once
// The process-wide audio system. It starts the sound kit when the engine installs
// its addons, builds a fixed tree of four channel groups (master over sound pools
// and music, music over playlists), updates the kit once per frame and then every
// live audio resource (newest first), pauses the music branch while another
// application plays audio, and offers the master pause the application uses when
// it loses the focus. It only observes the pools and playlists it made: scripts
// and game code own them, and a dead entry is dropped at the next update.
// `shutdown` releases everything in a fixed order; nothing runs at process exit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/kit/kit.h"
#include "engine/resources/resource.h"

namespace engine {

class Audio;
class Engine;
class SoundPool;
class Playlist;

// Every kit result passes here: true for kOk, else logs "sound kit: %s" with the code's text.
bool checkAudioResult(int32_t result);

// What the audio system updates once per frame.
class AudioResource : public Resource {
    ENGINE_CLASS(AudioResource)
public:
    using Resource::Resource;
    virtual void update(float dt) = 0;

    // The audio system is going away: stop, release and forget every kit object.
    virtual void releaseKitObjects() = 0;

protected:
    // A pool's or playlist's own groups, the channel group under `parent`; answers
    // the system they belong to (null before start-up, and then no groups).
    static kit::System* createGroups(kit::ChannelGroup* (Audio::*parent)() const, kit::SoundGroup** soundGroup,
                                     kit::ChannelGroup** channelGroup);
};

// A sound file on the local file system; pools and playlists open it with the kit.
class AudioFileResource : public Resource {
    ENGINE_CLASS(AudioFileResource)
public:
    using Resource::Resource;
    ~AudioFileResource() override = default;

    std::string path;
};

// Makes AudioFileResources for "wav", "mp3", "m4a" and "ogg" files.
class AudioFileLoader : public ResourceLoader {
    ENGINE_CLASS(AudioFileLoader)
public:
    static AudioFileLoader& instance();
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

// Recorded as the loader of pools and playlists, which are made, never loaded.
class DefaultAudioResourceLoader : public ResourceLoader {
    ENGINE_CLASS(DefaultAudioResourceLoader)
public:
    static DefaultAudioResourceLoader& instance();
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

class Audio {
public:
    // The instance, made on first use with no system and no groups.
    static Audio& get();
    // Releases resources' kit objects, the groups and the system, then the instance.
    // Called by the engine's destroy (and by tests); a later get() starts afresh.
    static void shutdown();

    // Which output start-up opens. Default unless the environment variable
    // ENGINE_AUDIO_OUTPUT is "loopback" (set for every test run by ctest).
    static void setOutput(kit::Output output);
    static kit::Output getOutput();

    // The instance when one exists; the engine's callbacks use it, so an engine
    // that outlives a shutdown calls nothing stale.
    static Audio* getIfAny();

    // Creates and initialises the kit's system and the group tree. A second call
    // does nothing. Every kit call is checked; a failing step is logged and the
    // start-up carries on.
    void startup();
    // What "Engine_onInstallAddons" does: start-up, then the phase-4 update (and
    // the resume step, when start-up asked for it) added to `engine`, priority 500.
    void attach(Engine& engine);
    // The phase-4 frame step.
    void update(float dt);
    // Whether start-up asked for the output restart on resume ("platform.version.major" 3 or lower).
    bool wantsRestartOnResume() const { return m_restartOnResume; }
    // The resume step: restarts the kit's output.
    void onResume();
    int getOutputRestarts() const { return m_outputRestarts; }

    void setPaused(bool paused);
    bool isPaused() const;

    kit::System* getSystem() const { return m_system; }
    kit::ChannelGroup* getMasterGroup() const { return m_masterGroup; }
    kit::ChannelGroup* getSoundPoolGroup() const { return m_soundPoolGroup; }
    kit::ChannelGroup* getMusicGroup() const { return m_musicGroup; }
    kit::ChannelGroup* getPlaylistGroup() const { return m_playlistGroup; }

    std::shared_ptr<SoundPool> createSoundPool();
    std::shared_ptr<Playlist> createPlaylist();
    // The bookkeeping of every made audio resource: the created hook with `kind`,
    // tracking for suspend and resume, and the per-frame update list.
    void adopt(const std::shared_ptr<AudioResource>& resource, const char* kind);

    size_t getResourceCount() const { return m_resources.size(); }

    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

private:
    Audio() = default;
    ~Audio();

    kit::System* m_system = nullptr;
    std::vector<std::weak_ptr<AudioResource>> m_resources;
    kit::ChannelGroup* m_masterGroup = nullptr;
    kit::ChannelGroup* m_soundPoolGroup = nullptr;
    kit::ChannelGroup* m_musicGroup = nullptr;
    kit::ChannelGroup* m_playlistGroup = nullptr;
    bool m_restartOnResume = false;
    int m_outputRestarts = 0;
};

}  // namespace engine
