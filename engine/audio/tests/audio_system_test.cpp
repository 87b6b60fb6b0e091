// The audio system: its group tree, start-up branches, the per-frame update of
// the resources it observes, the master pause and the result check.
#include <algorithm>

#include "engine/audio/audio.h"
#include "engine/audio/playlist.h"
#include "engine/audio/sound_pool.h"
#include "engine/audio/testing/audio_fixture.h"
#include "engine/foundation/device_info.h"
#include "engine/resources/resources.h"

namespace engine::audio::testing {
namespace {

using AudioSystem = AudioSystemTest;

// Gives null for a group without a parent, which is how the tree test recognises the master group.
kit::ChannelGroup* parentOf(kit::ChannelGroup* group) {
    kit::ChannelGroup* parent = nullptr;
    EXPECT_EQ(group->getParent(&parent), kit::kOk);
    return parent;
}

// Checks the links from the leaves up: pools hang under the sound pool group, while playlists have
// the music group between their own group and the master.
TEST_F(AudioSystem, TheGroupTreeIsLinked) {
    Audio& audio = Audio::get();
    EXPECT_EQ(parentOf(audio.getMasterGroup()), nullptr);
    EXPECT_EQ(parentOf(audio.getSoundPoolGroup()), audio.getMasterGroup());
    EXPECT_EQ(parentOf(audio.getMusicGroup()), audio.getMasterGroup());
    EXPECT_EQ(parentOf(audio.getPlaylistGroup()), audio.getMusicGroup());
    std::shared_ptr<SoundPool> pool = audio.createSoundPool();
    std::shared_ptr<Playlist> playlist = audio.createPlaylist();
    EXPECT_EQ(parentOf(pool->getChannelGroup()), audio.getSoundPoolGroup());
    EXPECT_EQ(parentOf(playlist->getChannelGroup()), audio.getPlaylistGroup());
    EXPECT_EQ(pool->getLoader(), &DefaultAudioResourceLoader::instance());
    // The pool and the playlist are the two tracked resources, so creating them through the audio
    // system also registers them with Resources.
    EXPECT_EQ(Resources::get().getTrackedCount(), 2u);
    // A second start-up changes nothing.
    kit::System* system = audio.getSystem();
    // The system pointer must stay the same, because groups and sounds already made belong to it.
    // The log check afterwards also covers the fixture's first start.
    audio.startup();
    EXPECT_EQ(audio.getSystem(), system);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(AudioSystem, DeviceInformationBranches) {
    struct Row {
        const char* key;
        int value;
        uint32_t period;
        bool restart;
    };
    // The rows sit on both sides of each limit: performance 2 keeps the default period and 3 asks
    // for 256, while platform version 3 wants the restart and 4 does not.
    const Row rows[] = {{nullptr, 0, 0, false},
                        {"hw.performance", 2, 0, false},
                        {"hw.performance", 3, 256, false},
                        {"platform.version.major", 3, 0, true},
                        {"platform.version.major", 4, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.key ? row.key : "none") << " " << row.value);
        // The order matters. Dropping the device information clears the previous row's key, and
        // the new key has to be there before startup. Otherwise the version 3 row would still
        // carry performance 3 and see a period of 256.
        Audio::shutdown();
        DeviceInfo::destroyInstance();
        if (row.key) DeviceInfo::instance().set(row.key, row.value);
        Audio::get().startup();
        // Starts at 1, which no row expects, so a call that leaves the value unwritten fails the
        // check.
        uint32_t period = 1;
        Audio::get().getSystem()->getDSPBufferSize(&period, nullptr);
        EXPECT_EQ(period, row.period);
        EXPECT_EQ(Audio::get().wantsRestartOnResume(), row.restart);
    }
}

// Records its updates in a shared list.
class RecordingResource : public AudioResource {
public:
    RecordingResource(std::vector<int>& updates, int id)
        : AudioResource(&DefaultAudioResourceLoader::instance()), m_updates(updates), m_id(id) {}
    void update(float) override { m_updates.push_back(m_id); }
    void releaseKitObjects() override {}

private:
    // A reference to the test's own list, so that list must outlive the resource. The test
    // declares it before the holders, which are therefore destroyed first.
    std::vector<int>& m_updates;
    int m_id;
};

TEST_F(AudioSystem, ResourcesUpdateNewestFirstAndDeadOnesAreDropped) {
    std::vector<int> updates;
    std::vector<std::shared_ptr<AudioResource>> held;
    for (int id = 1; id <= 4; ++id) {
        held.push_back(std::make_shared<RecordingResource>(updates, id));
        // The vector keeps the resource alive. Adopting it does not, as the erase further down
        // shows.
        Audio::get().adopt(held.back(), "recording");
    }
    Audio::get().update(0.016f);
    EXPECT_EQ(updates, (std::vector<int>{4, 3, 2, 1}));
    // Released by every holder: gone at the next update, never updated again.
    held.erase(held.begin() + 2);
    // The erased holder was the third, id 3, so the next round is expected to skip just that
    // number.
    updates.clear();
    Audio::get().update(0.016f);
    EXPECT_EQ(updates, (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(Audio::get().getResourceCount(), 3u);

    // A pool released by its only holder goes the same way.
    std::weak_ptr<SoundPool> pool = Audio::get().createSoundPool();
    // The returned pointer was a temporary and died with its statement, yet the entry still
    // counts. Dead entries are swept out during update, not at release.
    EXPECT_EQ(Audio::get().getResourceCount(), 4u);
    Audio::get().update(0.016f);
    EXPECT_TRUE(pool.expired());
    EXPECT_EQ(Audio::get().getResourceCount(), 3u);
}

// Runs a pool sound and a playlist together, so that exact silence under the pause has to hold for
// both branches of the group tree.
TEST_F(AudioSystem, TheMasterPauseSilencesPoolsAndPlaylists) {
    Audio& audio = Audio::get();
    std::shared_ptr<SoundPool> pool = audio.createSoundPool();
    std::shared_ptr<Playlist> playlist = audio.createPlaylist();
    playlist->add(sound("stream.ogg"));
    playlist->play();
    kit::Channel effect = pool->play(sound("sine440.wav"), false);
    // This short run is thrown away, here and after each pause change, so the measured stretch
    // does not include the transition.
    run(0.05);
    EXPECT_GT(rms(run(0.1)), 0.2);

    audio.setPaused(true);
    EXPECT_TRUE(audio.isPaused());
    run(0.05);
    EXPECT_EQ(peak(run(0.2)), 0.0);
    // A paused channel must still report that it is playing; a pause is not a stop. The flag
    // starts false so that an unwritten result fails.
    bool playing = false;
    EXPECT_EQ(effect.isPlaying(&playing), kit::kOk);
    EXPECT_TRUE(playing);
    audio.setPaused(false);
    EXPECT_FALSE(audio.isPaused());
    run(0.05);
    EXPECT_GT(rms(run(0.1)), 0.2);

    // The music group's own pause is not the master's.
    audio.getMusicGroup()->setPaused(true);
    // isPaused reports on the master group alone, even while a group below it is paused.
    EXPECT_FALSE(audio.isPaused());
}

TEST_F(AudioSystem, TheResultCheckLogsTheCodesText) {
    // Zero is the success code and must leave the log untouched.
    EXPECT_TRUE(checkAudioResult(0));
    EXPECT_TRUE(log.lines().empty());
    struct Row {
        int32_t code;
        const char* line;
    };
    // Codes 96 and 1000 have no text of their own and share the fallback. The comparison is exact,
    // so the space at the end of the last two lines is part of the expected text.
    const Row rows[] = {{96, "sound kit: Unknown error."},
                        {1000, "sound kit: Unknown error."},
                        {36, "sound kit: An invalid object handle was used. "},
                        {23, "sound kit: File not found. "}};
    for (const Row& row : rows) {
        // Cleared for each row, so the count of one line belongs to this code alone. The ASSERT on
        // that count also protects the index into the list.
        log.clear();
        EXPECT_FALSE(checkAudioResult(row.code));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], row.line);
    }
}

TEST_F(AudioSystem, TheLoaderMakesAudioFileResourcesForFourExtensions) {
    for (const char* extension : {"wav", "mp3", "m4a", "ogg"}) {
        const Resources::LoaderList& loaders = Resources::get().getExtensionLoaders(extension);
        ASSERT_EQ(loaders.size(), 1u) << extension;
        EXPECT_EQ(loaders[0].loader, &AudioFileLoader::instance());
        EXPECT_EQ(loaders[0].priority, 50);
    }
    std::shared_ptr<Resource> loaded = Resources::get().load(sound("sine440.ogg"));
    // The cast pointer does not own anything; the shared pointer loaded keeps the resource alive
    // for the checks below.
    auto* file = AudioFileResource::fastCast(loaded.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, fixture("sine440.ogg"));
    EXPECT_EQ(file->getLoader(), &AudioFileLoader::instance());
    // A missing file yields no audio file resource, and the log line names it by its URI, not by a
    // path on disk.
    EXPECT_FALSE(AudioFileResource::fastCast(Resources::get().load(sound("missing.wav"), nullptr, true).get()));
    EXPECT_TRUE(log.contains("AudioFileLoader::load - no such file 'sound://missing.wav'")) << log.joined();
}

// Shuts the audio system down while the test still holds a pool, a playlist and a channel, then
// uses all three.
TEST_F(AudioSystem, ShutdownLeavesPoolsHarmlessAndAStartAgainWorks) {
    std::shared_ptr<SoundPool> pool = Audio::get().createSoundPool();
    std::shared_ptr<Playlist> playlist = Audio::get().createPlaylist();
    playlist->add(sound("stream.ogg"));
    playlist->play();
    kit::Channel channel = pool->play(sound("sine440.wav"), false);
    // Proves the channel was real; otherwise the invalid handle expected after the shutdown would
    // show nothing.
    ASSERT_NE(channel, kit::Channel());
    Audio::shutdown();
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    EXPECT_EQ(pool->getSoundCount(), 0u);
    EXPECT_EQ(pool->play(sound("sine440.wav"), false), kit::Channel());
    // There is no result to compare here. The point is that both calls return normally without a
    // running system.
    playlist->play();
    playlist->update(0.1f);

    Audio::get().startup();
    // The new system gets a new pool; the old one stays around unused.
    std::shared_ptr<SoundPool> fresh = Audio::get().createSoundPool();
    EXPECT_NE(fresh->play(sound("sine440.wav"), false), kit::Channel());
    EXPECT_GT(rms(run(0.1)), 0.1);
    // The old pool and playlist are released only now, so their destructors run while a different
    // system from the one they were made under is active.
    pool.reset();
    playlist.reset();
}

}  // namespace
}  // namespace engine::audio::testing
