// The ffmpeg playback over test movies written by the fixture: the states and the
// end, the frame due at a time on the playback clock drawn letterboxed on an ES 2.0
// context, and the files it must refuse or end early without harm.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/opengl/gl_api.h"
#include "engine/opengl/testing/gl_harness.h"
#include "framework/media/ffmpeg_playback.h"
#include "framework/media/testing/movie_fixture.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "game/tests/game_test_support.h"

namespace {

namespace fs = std::filesystem;
using fw::media::FfmpegPlayback;
namespace fixture = fw::media::testing;

// The two test movies, written once per program.
struct Movies {
    // The path members carry their own initialisers, so they are set before this body runs. The
    // checks are EXPECT because a constructor cannot hold ASSERT, which returns; a failure is
    // reported in whichever test first calls get().
    Movies() {
        fs::create_directories(dir);
        std::string error;
        fixture::MovieSpec spec;
        EXPECT_TRUE(fixture::writeTestMovie(withAudio, spec, error)) << error;
        // The same spec is written again with only the sound track dropped, so the two movies
        // differ in nothing else.
        spec.audioRate = 0;
        EXPECT_TRUE(fixture::writeTestMovie(silent, spec, error)) << error;
    }
    ~Movies() { fs::remove_all(dir); }
    // Built by the first test that asks and destroyed at normal program exit, which is when the
    // directory goes.
    static Movies& get() {
        static Movies movies;
        return movies;
    }
    // The process id keeps test programs running at the same time out of each other's files. This
    // member must stay above the two paths: members are initialised in declaration order, and both
    // are made from it.
    fs::path dir = fs::temp_directory_path() / ("ffmpeg_playback_" + std::to_string(::getpid()));
    std::string withAudio = (dir / "colours.mkv").string();
    std::string silent = (dir / "colours_silent.mkv").string();
};

// A playback on a virtual clock, with its events written to a trace. No sound system is set in the
// options, so time comes from the steady clock even for a movie with a sound track. The callbacks
// capture this, so a Player must stay where it was built.
struct Player {
    explicit Player(int width = 0, int height = 0) {
        FfmpegPlayback::Options options;
        options.runLoop = &loop;
        options.clock = &clock;
        options.outputWidth = width;
        options.outputHeight = height;
        playback = std::make_unique<FfmpegPlayback>(options);
        fw::MoviePlayback::Events events;
        // The state is read inside the callback, so the trace holds the value the playback reports
        // at that moment.
        events.stateChanged = [this] { trace.push_back("state " + std::to_string(playback->playbackState())); };
        events.finished = [this] { trace.push_back("finished"); };
        playback->setEvents(events);
    }
    // Turns the run loop with the clock moved on by `step`, until the movie
    // finished; the worker is waited for when the clock runs ahead of it.
    void runToTheEnd(double step = 1.0 / 60) {
        // Real time, because the virtual clock moves on even when the worker is stuck. Running out
        // of time is not reported here: the caller has to check the trace or hasFinished().
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!playback->hasFinished() && std::chrono::steady_clock::now() < giveUp) {
            clock.advance(step);
            loop.runDueTimers();
            // The fixture movies last 25 / 25 = 1 s, so past 2 s of virtual time only the worker
            // can be holding up the end. At the default step that is after about 120 turns; the
            // sleep gives the worker time instead of spinning.
            if (clock.steady() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The order matters: the loop is built from the clock, and the playback, declared last, is
    // destroyed first, while the loop, the clock and the trace its callbacks write to still exist.
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    std::vector<std::string> trace;
    std::unique_ptr<FfmpegPlayback> playback;
};

TEST(FfmpegPlayback, PlaysEveryFrameThenFinishesOnTheSteadyClock) {
    for (const std::string& path : {Movies::get().withAudio, Movies::get().silent}) {
        SCOPED_TRACE(path);
        Player p;
        // Opened as a file URL here and by plain path in the other tests, so both forms are
        // covered.
        ASSERT_TRUE(p.playback->open("file://" + path));
        EXPECT_EQ(p.playback->hasAudio(), path == Movies::get().withAudio);
        p.playback->play();
        EXPECT_EQ(p.playback->playbackState(), fw::MoviePlayback::kPlaying);
        p.runToTheEnd();
        EXPECT_EQ(p.trace, (std::vector<std::string>{"state 1", "state 0", "finished"}));
        EXPECT_EQ(p.playback->framesShown(), 25u);
        // The last frame stays its own 1/25 s: the end comes at 1 s of the playback clock.
        EXPECT_GE(p.playback->playbackTime(), 1.0 - 1e-9);
    }
}

TEST(FfmpegPlayback, PausedPlaybackStopsItsClock) {
    Player p;
    ASSERT_TRUE(p.playback->open(Movies::get().silent));
    p.playback->play();
    // The loop is not turned in this test, so the times read below follow the clock alone: 0.3 s
    // before the pause, nothing for the 5 s during it, then 0.2 s more makes 0.5.
    p.clock.advance(0.3);
    p.playback->pause();
    p.clock.advance(5);
    EXPECT_DOUBLE_EQ(p.playback->playbackTime(), 0.3);
    p.playback->play();
    p.clock.advance(0.2);
    EXPECT_DOUBLE_EQ(p.playback->playbackTime(), 0.5);
    EXPECT_EQ(p.trace, (std::vector<std::string>{"state 1", "state 2", "state 1"}));
}

TEST(FfmpegPlayback, ScalingModesPlaceTheFrame) {
    // A 64 x 48 frame in a 320 x 480 view: x, y, width, height.
    struct Row {
        int mode;
        float rect[4];
    };
    // Unscaled, the frame is centred: (320 - 64) / 2 = 128 and (480 - 48) / 2 = 216. The axes
    // allow scales of 320 / 64 = 5 and 480 / 48 = 10. Fit takes 5, giving 320 x 240 with 120
    // above; aspect fill takes 10, giving 640 x 480 with x at (320 - 640) / 2 = -160, cut off at
    // both sides.
    const Row rows[] = {
        {fw::MoviePlayback::kScaleNone, {128, 216, 64, 48}},
        {fw::MoviePlayback::kScaleAspectFit, {0, 120, 320, 240}},
        {fw::MoviePlayback::kScaleAspectFill, {-160, 0, 640, 480}},
        {fw::MoviePlayback::kScaleFill, {0, 0, 320, 480}},
    };
    for (const Row& row : rows) {
        float rect[4];
        FfmpegPlayback::frameRect(row.mode, 64, 48, 320, 480, rect);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(rect[i], row.rect[i]) << "mode " << row.mode << " index " << i;
    }
}

TEST(FfmpegPlayback, BadFilesEndInFinishedWithALogLine) {
    const fs::path dir = Movies::get().dir / "bad";
    fs::create_directories(dir);
    std::ifstream in(Movies::get().withAudio, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string movie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Row {
        std::string name;
        std::string url;
        // The open itself refuses it (else the movie ends early, or at its end).
        bool refused;
    };
    std::vector<Row> rows;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream((dir / name).string(), std::ios::binary) << bytes;
        return (dir / name).string();
    };
    // Cuts from 1/11 to 10/11 of the file, so none is empty or whole. They are marked as not
    // refused, which leaves the result of open unchecked: a short cut may fail there or later.
    for (int cut = 1; cut <= 10; ++cut) {
        const size_t length = movie.size() * cut / 11;
        rows.push_back({"cut at " + std::to_string(length),
                        write("cut" + std::to_string(cut) + ".mkv", movie.substr(0, length)), false});
    }
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(53);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    rows.push_back({"random bytes", write("noise.mkv", noise), true});
    rows.push_back({"text renamed", write("text.mkv", "This is not a movie at all.\n"), true});
    rows.push_back({"zero length", write("empty.mkv", ""), true});
    rows.push_back({"missing", (dir / "absent.mkv").string(), true});
    rows.push_back({"a web address", "http://127.0.0.1:9/movie.mkv", true});
    rows.push_back({"another scheme", "ftp://example.com/movie.mkv", true});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game_test::SystemLogCapture log;
        Player p;
        const bool opened = p.playback->open(row.url);
        if (row.refused) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(log.contains("FfmpegPlayback: cannot play")) << log.joined();
            EXPECT_TRUE(log.contains(row.url)) << log.joined();
        }
        // Play follows a refused open too: such a playback must still reach its end and say so.
        p.playback->play();
        p.runToTheEnd();
        EXPECT_TRUE(p.playback->hasFinished());
        EXPECT_EQ(p.trace.back(), "finished");
        // Together with the check above, finished comes last and exactly once.
        EXPECT_EQ(std::count(p.trace.begin(), p.trace.end(), "finished"), 1);
        // A cut file may lose pictures but must not show more than the whole movie has.
        EXPECT_LE(p.playback->framesShown(), 25u);
        EXPECT_TRUE(log.contains("FfmpegPlayback: ")) << log.joined();
    }
}

// Draws into a framebuffer object of the view's size, on both pipelines.
class FfmpegPlaybackDrawing : public engine::gl::testing::GlTest {};

TEST_P(FfmpegPlaybackDrawing, FrameDueAtHalfASecondIsDrawnLetterboxed) {
    constexpr int kWidth = 320, kHeight = 480;
    Player p;
    ASSERT_TRUE(p.playback->open(Movies::get().silent));
    p.playback->setViewShown(true);
    p.playback->play();
    p.clock.advance(0.5);
    // The worker may be behind the clock: take frames until the one due at 0.5 s came.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Frame n is due at n / 25 s, so at 0.5 s it is frame 12, from 0.48 until 0.52; the margin
    // absorbs rounding of the time. The virtual clock stands still here, so waiting for the worker
    // does not change which frame is due.
    while ((!p.playback->shownFrame() || p.playback->shownFrame()->time < 0.48 - 1e-6) &&
           std::chrono::steady_clock::now() < giveUp) {
        p.playback->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(p.playback->shownFrame(), nullptr);

    GLuint texture = 0, framebuffer = 0;
    ENGINE_GL(glGenTextures, 1, &texture);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture);
    ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // ES 1 has framebuffer objects only through the OES extension, hence the separate entry points
    // here and in the clean-up.
    const bool es1 = apiVersion() == 1;
    if (es1) {
        ENGINE_GL(glGenFramebuffersOES, 1, &framebuffer);
        ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, framebuffer);
        ENGINE_GL(glFramebufferTexture2DOES, GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    } else {
        ENGINE_GL(glGenFramebuffers, 1, &framebuffer);
        ENGINE_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebuffer);
        ENGINE_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    // White, so that the black bars have to come from draw itself: an untouched pixel would add up
    // to 765 against the limit of 6 below.
    ENGINE_GL(glClearColor, 1.0f, 1.0f, 1.0f, 1.0f);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    p.playback->draw(kWidth, kHeight);
    // A row is 320 * 4 = 1280 bytes, a multiple of the default pack alignment of 4, so the rows
    // are read without padding between them.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    ENGINE_GL(glReadPixels, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Rows from the bottom; y counted from the top.
    const auto at = [&](int x, int y) { return pixels.data() + (size_t(kHeight - 1 - y) * kWidth + x) * 4; };
    const int frame = fixture::frameOfColour(at(160, 240));
    // One frame of tolerance, since MJPEG is lossy and neighbouring frames differ by a single step
    // of colour.
    EXPECT_NEAR(frame, 12, 1);
    // The picture covers y from 120 to 360 over the full width. These points lie in the middle of
    // the two bars and near opposite corners of the view.
    for (const auto& [x, y] : {std::pair{160, 60}, {160, 420}, {5, 5}, {315, 475}}) {
        const uint8_t* bar = at(x, y);
        EXPECT_LE(bar[0] + bar[1] + bar[2], 6) << "bar at " << x << "," << y;
    }
    // Five pixels inside two opposite corners of the picture: one drawn too small or out of place
    // would leave the bar's black at one of them.
    EXPECT_EQ(fixture::frameOfColour(at(5, 125)), frame);
    EXPECT_EQ(fixture::frameOfColour(at(315, 355)), frame);

    // Done while the context is still current, as GL names can be deleted only there.
    p.playback->releaseGL();
    if (es1) {
        ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, 0);
        ENGINE_GL(glDeleteFramebuffersOES, 1, &framebuffer);
    } else {
        ENGINE_GL(glBindFramebuffer, GL_FRAMEBUFFER, 0);
        ENGINE_GL(glDeleteFramebuffers, 1, &framebuffer);
    }
    ENGINE_GL(glDeleteTextures, 1, &texture);
}

// The values are the API versions that the es1 branches above tell apart.
INSTANTIATE_TEST_SUITE_P(FfmpegPlayback, FfmpegPlaybackDrawing, ::testing::Values(1, 2),
                         engine::gl::testing::apiVersionName);

}  // namespace
