// The movie's sound track through the sound kit on the loopback device: the
// samples that reach the output, in order and at their pitch; the pictures on the
// clock of the samples played; pause and stop acting on both; the game's pause
// leaving the movie's sound alone; the decoded sound bounded; and the steady clock
// for a movie without sound or a machine without an output device.
//
// The sound is rendered block by block, each block only once the kit holds it, so
// what comes out never depends on how fast the worker decodes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/testing/audio_fixture.h"
#include "engine/foundation/testing/child_run.h"
#include "engine/foundation/testing/log_capture.h"
#include "framework/media/ffmpeg_playback.h"
#include "framework/media/testing/movie_fixture.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "game/tests/game_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace kit = engine::kit;
using fw::MoviePlayback;
using fw::media::FfmpegPlayback;
namespace fixture = fw::media::testing;
using engine::audio::testing::kBlock;
using engine::audio::testing::rms;

constexpr double kRate = 44100;
constexpr int kToneHz = 440;
constexpr int kToneStep = 40;

// The test movies, written once per program: 1 s of 25 pictures whose tone rises
// by kToneStep each picture; the same with the sound starting 0.3 s late; without
// sound; and 10 s of small pictures with the tone.
struct SoundMovies {
    SoundMovies() {
        fs::create_directories(dir);
        std::string error;
        fixture::MovieSpec spec;
        spec.toneHz = kToneHz;
        spec.toneStep = kToneStep;
        EXPECT_TRUE(fixture::writeTestMovie(tone, spec, error)) << error;
        spec.audioDelay = 0.3;
        EXPECT_TRUE(fixture::writeTestMovie(late, spec, error)) << error;
        spec.audioDelay = 0;
        spec.audioRate = 0;
        EXPECT_TRUE(fixture::writeTestMovie(silent, spec, error)) << error;
        fixture::MovieSpec longSpec;
        longSpec.width = 16;
        longSpec.height = 16;
        longSpec.frames = 250;
        EXPECT_TRUE(fixture::writeTestMovie(longMovie, longSpec, error)) << error;
    }
    ~SoundMovies() { fs::remove_all(dir); }
    static SoundMovies& get() {
        static SoundMovies movies;
        return movies;
    }
    fs::path dir = fs::temp_directory_path() / ("movie_sound_" + std::to_string(::getpid()));
    std::string tone = (dir / "tone.mkv").string();
    std::string late = (dir / "late.mkv").string();
    std::string silent = (dir / "silent.mkv").string();
    std::string longMovie = (dir / "long.mkv").string();
};

// The pitch of the left channel between `from` and `to` seconds, from its rising
// zero crossings placed between samples; 0 when there is no tone.
double pitch(const std::vector<float>& stereo, double from, double to) {
    const auto first = static_cast<size_t>(from * kRate), last = static_cast<size_t>(to * kRate);
    double start = -1, end = -1;
    int crossings = 0;
    for (size_t i = first; i + 1 < last && 2 * i + 2 < stereo.size(); ++i) {
        const float a = stereo[2 * i], b = stereo[2 * i + 2];
        if (a < 0 && b >= 0 && b - a > 1e-4f) {
            const double at = static_cast<double>(i) + a / (a - b);
            if (start < 0) start = at;
            end = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * kRate / (end - start);
}

std::vector<float> slice(const std::vector<float>& stereo, double from, double to) {
    const auto a = std::min(stereo.size(), 2 * static_cast<size_t>(from * kRate));
    const auto b = std::min(stereo.size(), 2 * static_cast<size_t>(to * kRate));
    return {stereo.begin() + static_cast<std::ptrdiff_t>(a), stereo.begin() + static_cast<std::ptrdiff_t>(b)};
}

// One playback over `system` with a virtual steady clock, and the rendering.
struct Movie {
    explicit Movie(kit::System* kitSystem) : system(kitSystem) {
        FfmpegPlayback::Options options;
        options.runLoop = &loop;
        options.clock = &clock;
        options.sound = system;
        playback = std::make_unique<FfmpegPlayback>(options);
        fw::MoviePlayback::Events events;
        events.stateChanged = [this] { trace.push_back("state " + std::to_string(playback->playbackState())); };
        events.finished = [this] { trace.push_back("finished"); };
        playback->setEvents(events);
    }

    // Renders `seconds` of the output in blocks, with the playback's update (which
    // also refills its stream) before each. While the movie plays with its sound,
    // a block is rendered only once the kit holds all of it; `each` runs after
    // every block.
    std::vector<float> render(double seconds, const std::function<void()>& each = {}) {
        const auto frames = static_cast<uint32_t>(std::lround(seconds * kRate));
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (uint32_t done = 0; done < frames;) {
            playback->update();
            const uint32_t count = std::min(kBlock, frames - done);
            const bool waitForSound = playback->playbackState() == MoviePlayback::kPlaying &&
                                      playback->soundIsClock() && !playback->soundExhausted() &&
                                      playback->soundFramesQueued() < count;
            if (waitForSound) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    ADD_FAILURE() << "the sound never reached the kit";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            EXPECT_EQ(system->renderSamples(out.data() + static_cast<size_t>(done) * 2, count), kit::kOk);
            done += count;
            if (each) each();
        }
        playback->update();
        return out;
    }

    int shownFrame() const {
        const auto* frame = playback->shownFrame();
        return frame ? static_cast<int>(std::lround(frame->time * 25)) : -1;
    }

    kit::System* system;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    std::vector<std::string> trace;
    std::unique_ptr<FfmpegPlayback> playback;
};

using MovieSound = engine::audio::testing::LoopbackKit;

TEST_F(MovieSound, PlaysItsToneInOrderAtItsPitchAndEndsWithIt) {
    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().tone));
    ASSERT_TRUE(m.playback->hasAudio());
    ASSERT_TRUE(m.playback->soundIsClock());
    m.playback->play();
    const std::vector<float> out = m.render(1.2);

    // Each picture's 40 ms carries its own pitch: the samples came in order, at
    // the rate the kit plays them.
    for (int frame = 0; frame < 25; ++frame) {
        const double from = frame * 0.04 + 0.006, to = frame * 0.04 + 0.034;
        EXPECT_NEAR(pitch(out, from, to), kToneHz + kToneStep * frame, 6) << "picture " << frame;
        EXPECT_GT(rms(slice(out, from, to)), 0.05) << "picture " << frame;
    }
    // The steady clock never moved: the sound carried the pictures to the end.
    EXPECT_EQ(m.clock.steady(), 0);
    EXPECT_EQ(m.trace, (std::vector<std::string>{"state 1", "state 0", "finished"}));
    EXPECT_EQ(m.playback->framesShown(), 25u);
    EXPECT_NEAR(m.playback->playbackTime(), 1.0, 0.03);
    // The movie's end let go of its channel: the rest is silence.
    EXPECT_LT(rms(slice(out, 1.08, 1.2)), 1e-4);
    EXPECT_EQ(system->getChannelsPlaying(), 0);
}

TEST_F(MovieSound, ThePictureDueByTheSamplesPlayedIsShown) {
    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().tone));
    m.playback->play();
    // The steady clock runs far ahead; only the sound counts.
    m.clock.advance(5);
    m.render(0.5);
    EXPECT_DOUBLE_EQ(m.playback->playbackTime(), 0.5);
    EXPECT_EQ(m.shownFrame(), 12);
    m.render(0.03);
    EXPECT_EQ(m.shownFrame(), 13);
    EXPECT_EQ(m.playback->playbackState(), MoviePlayback::kPlaying);
}

TEST_F(MovieSound, ALateSoundTrackStartsAtItsTimeAndTheClockRunsFromZero) {
    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().late));
    m.playback->play();
    const std::vector<float> out = m.render(0.5);
    // Silence until 0.3 s, then the tone of picture 0 where the track begins.
    EXPECT_LT(rms(slice(out, 0.0, 0.28)), 1e-4);
    EXPECT_NEAR(pitch(out, 0.306, 0.334), kToneHz, 6);
    EXPECT_NEAR(pitch(out, 0.386, 0.414), kToneHz + 2 * kToneStep, 6);
    EXPECT_EQ(m.shownFrame(), 12);
}

TEST_F(MovieSound, PauseHoldsThePicturesAndTheSoundAndStopEndsBoth) {
    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().tone));
    m.playback->play();
    m.render(0.3);
    m.playback->pause();
    const double pausedAt = m.playback->playbackTime();
    const int frame = m.shownFrame();
    EXPECT_DOUBLE_EQ(pausedAt, 0.3);
    uint32_t position = 0;
    ASSERT_EQ(m.playback->soundChannel().getPosition(&position), kit::kOk);

    m.clock.advance(5);
    const std::vector<float> paused = m.render(0.5);
    EXPECT_LT(rms(paused), 1e-4);
    EXPECT_DOUBLE_EQ(m.playback->playbackTime(), pausedAt);
    EXPECT_EQ(m.shownFrame(), frame);
    uint32_t still = 0;
    ASSERT_EQ(m.playback->soundChannel().getPosition(&still), kit::kOk);
    EXPECT_EQ(still, position);

    // Play goes on from the same sample: the pitch of picture 8 after 0.02 s more.
    m.playback->play();
    const std::vector<float> resumed = m.render(0.2);
    EXPECT_NEAR(pitch(resumed, 0.026, 0.054), kToneHz + 8 * kToneStep, 6);
    EXPECT_DOUBLE_EQ(m.playback->playbackTime(), 0.5);
    EXPECT_EQ(m.shownFrame(), 12);

    const kit::Channel channel = m.playback->soundChannel();
    m.playback->stop();
    bool playing = true;
    EXPECT_EQ(channel.isPlaying(&playing), kit::kErrInvalidHandle);
    EXPECT_LT(rms(m.render(0.1)), 1e-4);
    EXPECT_EQ(system->getChannelsPlaying(), 0);
    EXPECT_EQ(m.trace, (std::vector<std::string>{"state 1", "state 2", "state 1", "state 0"}));
}

TEST_F(MovieSound, AMovieWithoutSoundKeepsTheSteadyClock) {
    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().silent));
    EXPECT_FALSE(m.playback->hasAudio());
    EXPECT_FALSE(m.playback->soundIsClock());
    EXPECT_EQ(system->getChannelsPlaying(), 0);
    m.playback->play();
    m.clock.advance(0.5);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m.shownFrame() < 12 && std::chrono::steady_clock::now() < giveUp) {
        m.playback->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m.shownFrame(), 12);
    EXPECT_DOUBLE_EQ(m.playback->playbackTime(), 0.5);
}

TEST_F(MovieSound, TheDecodedSoundAndPicturesStayBoundedOverALongMovie) {
    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().longMovie));
    // Not yet playing: the worker fills what it may and waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!m.playback->decoderWaiting() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(m.playback->decoderWaiting());
    // One chunk (a picture's 40 ms) may pass the limit.
    const auto mostSound = static_cast<uint64_t>((FfmpegPlayback::kSoundMostSeconds + 0.04) * kRate);
    EXPECT_LE(m.playback->soundFramesDecoded(), mostSound);
    EXPECT_LE(m.playback->framesQueued(), FfmpegPlayback::kMaxQueuedFramesWithSound);

    m.playback->play();
    uint64_t sound = 0;
    size_t pictures = 0;
    const std::vector<float> out = m.render(10.1, [&] {
        sound = std::max(sound, m.playback->soundFramesDecoded());
        pictures = std::max(pictures, m.playback->framesQueued());
    });
    EXPECT_LE(sound, mostSound);
    EXPECT_LE(pictures, FfmpegPlayback::kMaxQueuedFramesWithSound);
    EXPECT_TRUE(m.playback->hasFinished());
    EXPECT_EQ(m.playback->framesShown(), 250u);
    // Heard to the end: the tone of the last second, at its pitch.
    EXPECT_NEAR(pitch(out, 9.5, 9.9), kToneHz, 6);
}

// The audio system as the game runs it: the game's pause (its master group, as
// when a movie starts) silences the game's sounds and leaves the movie's playing.
class MovieSoundUnderTheGame : public ::testing::Test {
public:
    void SetUp() override {
        engine::Audio::setOutput(kit::Output::Loopback);
        engine::Audio::get().startup();
        system = engine::Audio::get().getSystem();
        ASSERT_TRUE(system);
    }
    void TearDown() override { engine::Audio::shutdown(); }
    kit::System* system = nullptr;
};

TEST_F(MovieSoundUnderTheGame, TheGamesPauseLeavesTheMovieSoundPlaying) {
    kit::Sound* gameSound = nullptr;
    ASSERT_EQ(system->createSound(engine::audio::testing::fixture("sine440.wav").c_str(), kit::kModeLoopNormal, nullptr,
                                  &gameSound),
              kit::kOk);
    kit::Channel game;
    ASSERT_EQ(system->playSound(-1, gameSound, true, &game), kit::kOk);
    ASSERT_EQ(game.setChannelGroup(engine::Audio::get().getSoundPoolGroup()), kit::kOk);
    ASSERT_EQ(game.setPaused(false), kit::kOk);

    Movie m(system);
    ASSERT_TRUE(m.playback->open(SoundMovies::get().tone));
    engine::Audio::get().setPaused(true);
    m.playback->play();
    uint32_t gameBefore = 0, gameAfter = 0;
    game.getPosition(&gameBefore);
    m.render(0.5);
    game.getPosition(&gameAfter);
    EXPECT_EQ(gameAfter, gameBefore);
    EXPECT_DOUBLE_EQ(m.playback->playbackTime(), 0.5);
    EXPECT_EQ(m.shownFrame(), 12);

    // The game back: both play.
    engine::Audio::get().setPaused(false);
    m.render(0.1);
    game.getPosition(&gameAfter);
    EXPECT_NE(gameAfter, gameBefore);
    EXPECT_DOUBLE_EQ(m.playback->playbackTime(), 0.6);

    // The audio system gone under the movie: the steady clock carries on from where the sound stood.
    engine::Audio::shutdown();
    m.playback->update();
    EXPECT_FALSE(m.playback->soundIsClock());
    m.clock.advance(0.1);
    EXPECT_NEAR(m.playback->playbackTime(), 0.7, 1e-9);
}

// OpenAL Soft reads its backend list once per process: the check runs in a child
// where no backend exists, as on a machine without a sound card.
TEST(MovieSoundWithoutADevice, PlaysThePicturesOnTheSteadyClockWithTheKitsOneLine) {
    if (!std::getenv("MOVIE_SOUND_NO_DEVICE_CHILD")) {
        const engine::testing::ChildRun child =
            engine::testing::runThisTestInAChild({"ALSOFT_DRIVERS=none", "MOVIE_SOUND_NO_DEVICE_CHILD=1"});
        EXPECT_TRUE(child.passed()) << "child status " << child.status << "\n" << child.output;
        return;
    }
    engine::testing::LogCapture log;
    game_test::SystemLogCapture systemLog;
    kit::System* system = nullptr;
    ASSERT_EQ(kit::System::create(&system), kit::kOk);
    ASSERT_EQ(system->init(256, 0, nullptr), kit::kOk);
    ASSERT_TRUE(system->isFallback());
    {
        Movie m(system);
        ASSERT_TRUE(m.playback->open(SoundMovies::get().tone));
        EXPECT_TRUE(m.playback->hasAudio());
        EXPECT_FALSE(m.playback->soundIsClock());
        EXPECT_EQ(system->getChannelsPlaying(), 0);
        m.playback->play();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m.playback->hasFinished() && std::chrono::steady_clock::now() < giveUp) {
            m.clock.advance(1.0 / 60);
            m.loop.runDueTimers();
            if (m.clock.steady() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(m.trace, (std::vector<std::string>{"state 1", "state 0", "finished"}));
        EXPECT_EQ(m.playback->framesShown(), 25u);
    }
    EXPECT_EQ(log.count("no output device"), 1u) << log.joined();
    EXPECT_EQ(systemLog.count("FfmpegPlayback"), 0u) << systemLog.joined();
    system->release();
}

}  // namespace
