// The game's playlist: the last track loops for ever once reached when
// `loop_last_track` is set, whether the track was started by play or by update.
#include "game/kirvolt_playlist.h"
#include "engine/audio/testing/audio_fixture.h"

namespace kt {
namespace {

using engine::audio::testing::rms;
namespace kit = engine::kit;

class KirvoltPlaylistTest : public engine::audio::testing::AudioSystemTest {
public:
    void SetUp() override {
        AudioSystemTest::SetUp();
        game = createKirvoltPlaylist(engine::Audio::get());
    }
    std::shared_ptr<KirvoltPlaylist> game;
};

TEST_F(KirvoltPlaylistTest, LoopCountsOfTheTracksItStarts) {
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

TEST_F(KirvoltPlaylistTest, TheFlagTakesEffectAtTheNextStart) {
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
}  // namespace kt
