// The sample scene's covering pages, kirvolt run as a process: a tap on "Legal"
// shows the licences over the game (and on a tablet the game's frames stop while
// they show), a tap on "Privacy" hands the policy to the browser and, headless,
// says there is none, and --play-movie plays a movie over the game and stops it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/tests/kirvolt_process.h"
#include "framework/media/testing/movie_fixture.h"

namespace {

using namespace kirvolt_test;

constexpr const char* kFlags = "--headless --fixed-step=0.0166666667 --frames=120";

// A run with a tap at frame 30 on the service button `label`, its screenshot in dir/shot.png.
ProcessRun runWithTap(const ScratchDir& dir, const std::string& label, const std::string& flags = "") {
    const std::optional<Point> at = serviceButtonCentre(label);
    if (!at) {
        ADD_FAILURE() << "the scene has no button '" << label << "'";
        return {};
    }
    std::ofstream(dir.path + "/tap.txt") << "30 begin 1 " << at->x << " " << at->y << "\n31 end 1 " << at->x << " "
                                         << at->y << "\n";
    return runHeadless(dir, std::string(kFlags) + flags + " --input-replay=tap.txt --screenshot=shot.png");
}

// Pixels darker than the page's white in the rectangle: text.
int darkPixels(const Picture& shot, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = shot.at(x, y);
            if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++n;
        }
    return n;
}

int presentedFrames(const std::string& output) {
    const std::string mark = "kirvolt: presented ";
    const size_t at = output.find(mark);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + mark.size());
}

TEST(CoveringPagesScene, LegalShowsTheLicencesOverTheGame) {
    ScratchDir dir;
    const ProcessRun run = runWithTap(dir, "Legal");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("CoveringScreens: __quorvane_legal_opened"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("LegalPages:"), std::string::npos) << "the legal bundle is not whole: " << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    // The page's white over the whole scene, and the first product's title in its first text line.
    for (const auto& [x, y] : {std::pair{300, 200}, {160, 300}, {40, 400}}) {
        const uint8_t* p = shot.at(x, y);
        EXPECT_GT(p[0] + p[1] + p[2], 700) << "at " << x << "," << y;
    }
    EXPECT_GT(darkPixels(shot, 16, 92, 170, 106), 40) << "no title text";

    // On a tablet the game's frames stop while the page shows, which draws its own.
    ScratchDir tablet;
    const ProcessRun paused = runWithTap(tablet, "Legal", " --tablet --frame-stats");
    ASSERT_EQ(paused.status, 0) << paused.output;
    EXPECT_NE(paused.output.find("CoveringScreens: __quorvane_legal_opened"), std::string::npos);
    const int frames = gameFramesDrawn(tablet);
    EXPECT_GT(frames, 0) << paused.output;
    EXPECT_LT(frames, 40) << paused.output;
    EXPECT_GT(presentedFrames(paused.output), frames) << "the page's frames are not counted: " << paused.output;
}

TEST(CoveringPagesScene, PrivacyGoesToTheBrowserOrSaysThereIsNone) {
    ScratchDir dir;
    const ProcessRun run = runWithTap(dir, "Privacy");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("CoveringScreens: __quorvane_webview_opened"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("WebPage: no web browser is available"), std::string::npos) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    // The panel's two lines: the address, then the sentence.
    EXPECT_GT(darkPixels(shot, 26, 132, 200, 146), 40);
    EXPECT_GT(darkPixels(shot, 26, 158, 200, 172), 40);
}

TEST(CoveringPagesScene, PlayMovieShowsTheMovieThenStops) {
    ScratchDir dir;
    fw::media::testing::MovieSpec spec;
    std::string error;
    ASSERT_TRUE(fw::media::testing::writeTestMovie(dir.path + "/movie.mkv", spec, error)) << error;

    // 1.4 s in: faded in at 0.9 s, then 0.5 s of the movie (frame 12 of 25), letterboxed.
    const ProcessRun shown =
        runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=84 --play-movie=" + dir.path +
                             "/movie.mkv --screenshot=shot.png");
    ASSERT_EQ(shown.status, 0) << shown.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    EXPECT_NEAR(fw::media::testing::frameOfColour(shot.at(160, 240)), 12, 2);
    const uint8_t* bar = shot.at(160, 40);
    EXPECT_LE(bar[0] + bar[1] + bar[2], 30) << "no letterbox bar";

    // A shorter movie ends within the run: 0.9 s in, 0.8 s of pictures, 0.9 s out and the 0.25 s step.
    spec.frames = 20;
    ASSERT_TRUE(fw::media::testing::writeTestMovie(dir.path + "/short.mkv", spec, error)) << error;
    const ProcessRun run =
        runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=180 --play-movie=" + dir.path + "/short.mkv");
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t start = run.output.find("CoveringScreens: __qv_movie_play_start");
    const size_t stop = run.output.find("CoveringScreens: __qv_movie_play_stop");
    ASSERT_NE(start, std::string::npos) << run.output;
    ASSERT_NE(stop, std::string::npos) << run.output;
    EXPECT_LT(start, stop);
}

TEST(CoveringPagesScene, AMovieThatCannotPlayStopsAtOnce) {
    ScratchDir dir;
    std::ofstream(dir.path + "/broken.mkv") << "not a movie";
    const ProcessRun run =
        runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=120 --play-movie=" + dir.path +
                             "/broken.mkv --screenshot=shot.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("FfmpegPlayback: cannot play " + dir.path + "/broken.mkv"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("CoveringScreens: __qv_movie_play_stop"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("CoveringScreens: __qv_movie_play_start"), std::string::npos) << run.output;
    // Nothing of it is left on screen: the score line shows.
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    const uint8_t* corner = shot.at(2, 2);
    EXPECT_GT(corner[0] + corner[1] + corner[2], 30) << "the screen is black";
}

}  // namespace
