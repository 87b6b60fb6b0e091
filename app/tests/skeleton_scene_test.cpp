// The sample world's arm, kirvolt run as a process on ES 2.0: at frame 30 (half a
// second of scene time) the swing has turned the forearm 60 degrees towards the
// centre, so the hand sits up and to the left of the elbow and its rest place
// shows the sky; the "peak" flash is showing and the marker rides on the elbow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/tests/kirvolt_process.h"

namespace {

using namespace kirvolt_test;

// The arm's foot at world (120, −150), one arm unit 20 points; the elbow 2 units up,
// the hand's centre 1.15 units past it. Screen y runs down from the top, the world
// origin at screen (160, 240).
constexpr float kUnit = 20, kFootX = 120, kFootY = -150;

Point screen(float worldX, float worldY) { return {int(std::lround(160 + worldX)), int(std::lround(240 - worldY))}; }

Point handAt(float degrees) {
    const float a = degrees * 3.14159265f / 180;
    return screen(kFootX - 1.15f * kUnit * std::sin(a), kFootY + 2 * kUnit + 1.15f * kUnit * std::cos(a));
}

TEST(SkeletonScene, TheArmBendsAndThePeakFlashShowsAtHalfASecond) {
    ScratchDir dir;
    ProcessRun run = runHeadless(dir,
                                 "--module=world_sample --headless --frames=30 --fixed-step=0.0166666667 "
                                 "--seed=1 --gles=2 --screenshot=arm.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot skin"), std::string::npos) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/arm.png", shot));

    const engine::Color<float> arm{0.85f, 0.35f, 0.1f, 1}, sky{0.53f, 0.81f, 0.92f, 1};
    const Point bent = handAt(60), rest = handAt(0);
    expectColor(shot, bent.x, bent.y, arm);
    expectColor(shot, rest.x, rest.y, sky);
    // The upper arm stands where it was.
    const Point upper = screen(kFootX, kFootY + kUnit);
    expectColor(shot, upper.x, upper.y, arm);
    // The flash above the arm, and the marker on the elbow.
    const Point flash = screen(120, -40);
    expectColor(shot, flash.x, flash.y, {1, 1, 1, 1});
    const Point elbow = screen(kFootX, kFootY + 2 * kUnit);
    expectColor(shot, elbow.x, elbow.y, {0.1f, 0.1f, 0.1f, 1});
}

}  // namespace
