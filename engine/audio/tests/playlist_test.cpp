// Playlists and the game's playlist: tracks streamed one after another.
#include "engine/audio/playlist.h"
#include "engine/audio/testing/audio_fixture.h"

namespace engine::audio::testing {
namespace {

// Each test gets a fresh playlist from the Audio singleton, made after the base fixture's own
// set-up. Tests add tracks, start the list and then let audio time pass through run or indices,
// whose argument is in seconds. What happened is read back from the track indices, the kit
// channel, the rendered samples and the log.
class PlaylistTest : public AudioSystemTest {
public:
    void SetUp() override {
        AudioSystemTest::SetUp();
        playlist = Audio::get().createPlaylist();
    }

    std::shared_ptr<Playlist> playlist;
};

using Playlist = PlaylistTest;

// Three tracks of 0.1 s need 0.3 s, so the 0.6 s window also covers the idle state, reported as
// -1. The current index is back at 0 by then, which is why a second play starts with the first
// track.
TEST_F(Playlist, ThreeTracksPlayOnceEachAndRestAtTheFirst) {
    playlist->setLoops(false);
    for (const char* name : {"track0.wav", "track1.wav", "track2.wav"}) playlist->add(sound(name));
    playlist->play();
    EXPECT_EQ(indices(*playlist, 0.6), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(playlist->getCurrentIndex(), 0);
    EXPECT_FALSE(playlist->hasStream());
    EXPECT_TRUE(log.contains("audio: streaming 'sound://track2.wav'"));
    playlist->play();
    EXPECT_EQ(indices(*playlist, 0.05), (std::vector<int>{0}));
}

// The list loops without a setLoops call. With one entry the channel itself loops endlessly (-1),
// so after 1.0 s, about ten passes, the handle is still the same one.
TEST_F(Playlist, OneLoopingTrackNeverAdvancesUntilAnotherIsAdded) {
    playlist->add(sound("track0.wav"));
    playlist->play();
    const kit::Channel channel = playlist->getChannel();
    EXPECT_EQ(loopCount(*playlist), -1);
    EXPECT_EQ(indices(*playlist, 1.0), (std::vector<int>{0}));
    EXPECT_EQ(playlist->getChannel(), channel);
    EXPECT_GT(rms(run(0.1)), 0.2);
    // The first track finishes its pass, then the second plays.
    playlist->add(sound("track1.wav"));
    // Adding a track must change the channel that is already playing: with its count left at -1
    // the first track would never end and the second never start.
    EXPECT_EQ(loopCount(*playlist), 0);
    EXPECT_EQ(indices(*playlist, 0.15), (std::vector<int>{0, 1}));
}

TEST_F(Playlist, PauseResumesWhereItStoppedAndStopRestarts) {
    playlist->add(sound("long.ogg"));
    playlist->play();
    run(0.3);
    playlist->pause();
    const uint32_t paused = position(*playlist);
    // 0.3 s is 13230 frames; the position may be off by up to two render blocks.
    EXPECT_NEAR(double(paused), 0.3 * 44100, 2 * kBlock);
    EXPECT_EQ(peak(run(0.5)), 0.0);
    EXPECT_NEAR(double(position(*playlist)), double(paused), kBlock);
    playlist->play();
    EXPECT_NEAR(double(position(*playlist)), double(paused), kBlock);
    run(0.1);
    EXPECT_GT(position(*playlist), paused + 2000);

    playlist->stop();
    EXPECT_EQ(playlist->getChannel(), kit::Channel());
    EXPECT_EQ(playlist->getCurrentIndex(), 0);
    playlist->play();
    run(0.05);
    // 0.05 s is about 2205 frames, under the bound of 4410. Resuming at the old position, past
    // 13230, would fail here.
    EXPECT_LT(position(*playlist), 0.1 * 44100);
}

TEST_F(Playlist, TheMasterPauseDoesNotAdvanceTheList) {
    playlist->setLoops(false);
    for (const char* name : {"track0.wav", "track1.wav"}) playlist->add(sound(name));
    playlist->play();
    run(0.03);
    Audio::get().setPaused(true);
    // The pause lasts ten times the track's length, so a list that advanced by elapsed time would
    // show another index.
    EXPECT_EQ(indices(*playlist, 1.0), (std::vector<int>{0}));
    Audio::get().setPaused(false);
    EXPECT_EQ(indices(*playlist, 0.3), (std::vector<int>{0, 1, -1}));
}

TEST_F(Playlist, ABrokenTrackIsLoggedAndSkipped) {
    playlist->setLoops(false);
    for (const char* name : {"track0.wav", "missing.wav", "random.ogg", "track2.wav"}) playlist->add(sound(name));
    playlist->play();
    EXPECT_EQ(indices(*playlist, 0.4), (std::vector<int>{0, 3, -1}));
    EXPECT_EQ(log.count("audio: cannot play track 'sound://missing.wav', skipping it"), 1u) << log.joined();
    EXPECT_EQ(log.count("audio: cannot play track 'sound://random.ogg', skipping it"), 1u);

    // Nothing playable: one try per track, then idle, with no retry every frame.
    playlist->clear();
    playlist->setLoops(true);
    playlist->add(sound("missing.wav"));
    playlist->add(sound("empty.ogg"));
    // The first half already logged two skipped tracks; without clearing, the count below would be
    // 4.
    log.clear();
    playlist->play();
    EXPECT_EQ(indices(*playlist, 0.2), (std::vector<int>{-1}));
    EXPECT_EQ(log.count("audio: cannot play track"), 2u) << log.joined();
    EXPECT_EQ(playlist->getCurrentIndex(), 0);
}

TEST_F(Playlist, EmptyListsLogAndHaveNoCurrentTrack) {
    playlist->play();
    EXPECT_TRUE(log.contains("audio: playlist is empty!"));
    EXPECT_EQ(playlist->current(), URI());
    playlist->add(sound("track1.wav"));
    EXPECT_EQ(playlist->current(), sound("track1.wav"));
}

TEST_F(Playlist, DestroyingAPlayingListStopsItsChannel) {
    playlist->add(sound("stream.ogg"));
    playlist->play();
    run(0.1);
    // The handle is copied first because the list is gone after the reset, and the copy must then
    // answer as invalid.
    const kit::Channel channel = playlist->getChannel();
    playlist.reset();
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    run(0.02);
    EXPECT_EQ(peak(run(0.1)), 0.0);
}

}  // namespace
}  // namespace engine::audio::testing
