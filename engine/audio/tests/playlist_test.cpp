// Playlists and the game's playlist: tracks streamed one after another.
#include "engine/audio/kirvolt_playlist.h"
#include "engine/audio/playlist.h"
#include "engine/audio/tests/audio_fixture.h"

namespace engine::audio::testing {
namespace {

class PlaylistTest : public AudioSystemTest {
public:
    void SetUp() override {
        AudioSystemTest::SetUp();
        playlist = Audio::get().createPlaylist();
    }

    // Runs `seconds` and answers the distinct track indices heard, in order (-1: idle).
    std::vector<int> indices(Playlist& list, double seconds) {
        std::vector<int> seen;
        for (double t = 0; t < seconds; t += 0.01) {
            run(0.01);
            const int index = list.getChannel() == kit::Channel() ? -1 : list.getCurrentIndex();
            if (seen.empty() || seen.back() != index) seen.push_back(index);
        }
        return seen;
    }
    static int loopCount(const Playlist& list) {
        int count = -2;
        list.getChannel().getLoopCount(&count);
        return count;
    }
    static uint32_t position(const Playlist& list) {
        uint32_t frames = 0;
        list.getChannel().getPosition(&frames);
        return frames;
    }

    std::shared_ptr<Playlist> playlist;
};

using Playlist = PlaylistTest;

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
    EXPECT_EQ(loopCount(*playlist), 0);
    EXPECT_EQ(indices(*playlist, 0.15), (std::vector<int>{0, 1}));
}

TEST_F(Playlist, PauseResumesWhereItStoppedAndStopRestarts) {
    playlist->add(sound("long.ogg"));
    playlist->play();
    run(0.3);
    playlist->pause();
    const uint32_t paused = position(*playlist);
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
    EXPECT_LT(position(*playlist), 0.1 * 44100);
}

TEST_F(Playlist, TheMasterPauseDoesNotAdvanceTheList) {
    playlist->setLoops(false);
    for (const char* name : {"track0.wav", "track1.wav"}) playlist->add(sound(name));
    playlist->play();
    run(0.03);
    Audio::get().setPaused(true);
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
    const kit::Channel channel = playlist->getChannel();
    playlist.reset();
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    run(0.02);
    EXPECT_EQ(peak(run(0.1)), 0.0);
}

class KirvoltPlaylist : public PlaylistTest {
public:
    void SetUp() override {
        AudioSystemTest::SetUp();
        game = kt::createKirvoltPlaylist(Audio::get());
    }
    std::shared_ptr<kt::KirvoltPlaylist> game;
};

TEST_F(KirvoltPlaylist, LoopCountsOfTheTracksItStarts) {
    // One track with loops: for ever, with or without the flag.
    for (bool flag : {false, true}) {
        game->clear();
        game->loop_last_track = flag;
        game->add(sound("track0.wav"));
        game->play();
        EXPECT_EQ(loopCount(*game), -1) << flag;
    }

    // Three tracks, the flag set, loops unset: 0, 0, then the third for ever.
    game->clear();
    game->setLoops(false);
    game->loop_last_track = true;
    for (const char* name : {"track0.wav", "track1.wav", "track2.wav"}) game->add(sound(name));
    game->play();
    std::vector<int> counts;
    for (int step = 0; step < 100; ++step) {
        run(0.01);
        const int count = loopCount(*game);
        if (counts.empty() || counts.back() != count || game->getCurrentIndex() != int(counts.size()) - 1)
            if (int(counts.size()) == game->getCurrentIndex()) counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 0, -1}));
    EXPECT_EQ(indices(*game, 1.0), (std::vector<int>{2}));
    EXPECT_EQ(game->getClassInfo().parent, &engine::Playlist::classInfo());
}

TEST_F(KirvoltPlaylist, TheFlagTakesEffectAtTheNextStart) {
    game->setLoops(true);
    for (const char* name : {"track0.wav", "track1.wav"}) game->add(sound(name));
    game->play();
    EXPECT_EQ(indices(*game, 0.15), (std::vector<int>{0, 1}));
    game->loop_last_track = true;
    EXPECT_EQ(loopCount(*game), 0);
    // Track 1 ends once more, the list wraps, and its next start loops.
    EXPECT_EQ(indices(*game, 0.25), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(loopCount(*game), -1);
    EXPECT_EQ(indices(*game, 0.5), (std::vector<int>{1}));

    game->clear();
    log.clear();
    game->play();
    EXPECT_TRUE(log.contains("audio: playlist is empty!"));
}

}  // namespace
}  // namespace engine::audio::testing
