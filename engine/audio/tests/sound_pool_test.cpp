// Sound pools: sounds decoded once and played on channels of the pool's group.
#include "engine/audio/sound_pool.h"
#include "engine/audio/testing/audio_fixture.h"

namespace engine::audio::testing {
namespace {

// Each test gets a fresh pool from the Audio singleton, made after the base fixture's own set-up.
// Tests play or precache sounds by URI, let audio time pass with run, and check the returned
// channel handles, the number of sounds held and the log.
class SoundPoolTest : public AudioSystemTest {
public:
    void SetUp() override {
        AudioSystemTest::SetUp();
        pool = Audio::get().createSoundPool();
    }
    std::shared_ptr<SoundPool> pool;
};

using SoundPool = SoundPoolTest;

// A sound that has ended makes its handle invalid, so an error result counts as not playing, just
// like a false flag.
bool isPlaying(const kit::Channel& channel) {
    bool playing = false;
    return channel.isPlaying(&playing) == kit::kOk && playing;
}

// The first channel runs from 0 to 0.5 s and the second from 0.1 to 0.6 s. The checks fall at
// about 0.55 s, when only the second is left, and at 0.65 s, when both are over.
TEST_F(SoundPool, OneSoundPlayedTwiceGivesTwoChannelsAndOneDecode) {
    kit::Channel first = pool->play(sound("sine440.wav"), false);
    run(0.1);
    kit::Channel second = pool->play(sound("sine440.wav"), false);
    EXPECT_NE(first, kit::Channel());
    EXPECT_NE(second, kit::Channel());
    EXPECT_NE(first, second);
    EXPECT_EQ(pool->getSoundCount(), 1u);
    EXPECT_EQ(pool->precache(sound("sine440.wav")), pool->precache(sound("sine440.wav")));
    kit::ChannelGroup* group = nullptr;
    second.getChannelGroup(&group);
    EXPECT_EQ(group, pool->getChannelGroup());
    // Once each, although the sound is made in loop mode: 0.5 s, then both end.
    int loops = -2;
    // The start value -2 is neither 0 nor the endless -1, so a call that wrote nothing could not
    // pass.
    second.getLoopCount(&loops);
    EXPECT_EQ(loops, 0);
    run(0.45);
    EXPECT_FALSE(isPlaying(first));
    EXPECT_TRUE(isPlaying(second));
    run(0.1);
    EXPECT_FALSE(isPlaying(second));
}

TEST_F(SoundPool, PlayPausedIsSilentUntilUnpaused) {
    kit::Channel channel = pool->play(sound("sine440.wav"), true);
    bool paused = false;
    channel.getPaused(&paused);
    EXPECT_TRUE(paused);
    EXPECT_EQ(peak(run(0.3)), 0.0);
    EXPECT_TRUE(isPlaying(channel));
    channel.setPaused(false);
    EXPECT_GT(rms(run(0.1)), 0.2);
}

// A failed play answers a default channel and a failed precache null. Neither leaves an entry in
// the pool, so the count stays 0.
TEST_F(SoundPool, UnknownOrBrokenSoundsGiveNoChannel) {
    EXPECT_EQ(pool->play(sound("missing.wav"), false), kit::Channel());
    EXPECT_EQ(pool->play(URI("not a uri"), false), kit::Channel());
    EXPECT_EQ(pool->precache(sound("random.ogg")), nullptr);
    EXPECT_TRUE(log.contains("sound kit: cannot open '" + fixture("random.ogg") + "'")) << log.joined();
    EXPECT_EQ(pool->getSoundCount(), 0u);
}

TEST_F(SoundPool, PrecacheFilesAndUnloadMatchingKeepToTheirScheme) {
    pool->precacheFiles("sound", "track[0-9]\\.wav");
    EXPECT_EQ(pool->getSoundCount(), 3u);
    // The pool tells sounds apart by the whole URI: the same file name under another scheme is a
    // fourth entry.
    pool->precache(URI("other", "track0.wav"));
    EXPECT_EQ(pool->getSoundCount(), 4u);

    log.clear();
    pool->unloadMatching("sound", "track[01]\\.wav");
    EXPECT_EQ(pool->getSoundCount(), 2u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"audio: unloaded 'sound://track0.wav'",
                                                     "audio: unloaded 'sound://track1.wav'"}));
    log.clear();
    // The unclosed parenthesis makes the pattern invalid: the error is logged, nothing is unloaded
    // and no exception reaches the caller.
    pool->unloadMatching("sound", "track(");
    EXPECT_EQ(pool->getSoundCount(), 2u);
    // This must be an ASSERT, since the next check reads the first line and an empty log has none.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("audio: regex error - '", 0), 0u) << log.lines()[0];

    // Unloading stops the sound's channels; an unknown URI changes nothing.
    kit::Channel channel = pool->play(URI("other", "track0.wav"), false);
    pool->unload(URI("other", "track0.wav"));
    // The second call is the unknown URI case: the entry went with the first, and only track2.wav
    // remains.
    pool->unload(URI("other", "track0.wav"));
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    EXPECT_EQ(pool->getSoundCount(), 1u);
}

TEST_F(SoundPool, DestroyingThePoolStopsItsChannels) {
    kit::Channel channel = pool->play(sound("sine440.wav"), false);
    run(0.05);
    pool.reset();
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    run(0.02);
    EXPECT_EQ(peak(run(0.1)), 0.0);
}

}  // namespace
}  // namespace engine::audio::testing
