// The services' presenter over the sample scene, kirvolt run as a process: the
// alert of --debug-alert= against a golden picture and answered by a recorded
// tap, and the scene's ratings question shown over the scene and counted in the
// home's defaults.
//
// To regenerate the picture after an intended change:
//   ENGINE_PRESENTER_UPDATE_GOLDEN=1 build/asan/app/app_shell_tests --gtest_filter='PresenterScene.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/bridge/game_bridge_controller.h"
#include "app/tests/kirvolt_process.h"
#include "framework/runtime/user_defaults.h"
#include "framework/screens/ratings_dialog.h"

namespace {

using namespace kirvolt_test;

const std::string kFlags = "--headless --fixed-step=0.0166666667 --debug-alert='Title|Message|OK|Other'";
// Where the alert's "Other" button lies on the 320 x 480 screen: the right half
// of the two buttons side by side along the alert's bottom.
constexpr Point kOther{240, 276};

// Same size; at most 8 levels apart per channel on at least 99.5% of the pixels.
void expectMatchesGolden(const std::string& path, const std::string& name) {
    const std::string golden = std::string(ENGINE_APP_FIXTURE_DIR) + "/presenter/" + name + ".png";
    if (std::getenv("ENGINE_PRESENTER_UPDATE_GOLDEN"))
        std::filesystem::copy_file(path, golden, std::filesystem::copy_options::overwrite_existing);
    Picture actual, expected;
    ASSERT_TRUE(readPng(path, actual)) << path;
    ASSERT_TRUE(readPng(golden, expected)) << golden;
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    int differing = 0;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(actual.at(x, y)[c] - expected.at(x, y)[c]) > 8) {
                    ++differing;
                    break;
                }
    EXPECT_LE(differing, actual.width * actual.height / 200) << name << ": " << differing << " pixels differ";
}

TEST(PresenterScene, TheDebugAlertShowsOverTheSceneAndATapAnswersIt) {
    ScratchDir dir;
    {
        std::ofstream replay(dir.path + "/taps.txt");
        replay << "# Other at frame 60\n"
               << "60 begin 1 " << kOther.x << " " << kOther.y << "\n61 end 1 " << kOther.x << " " << kOther.y << "\n";
    }
    const ProcessRun shown = runHeadless(dir, kFlags + " --frames=30 --input-replay=taps.txt --screenshot=alert.png");
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("Presenter: alert 'Title': Message"), std::string::npos) << shown.output;
    expectMatchesGolden(dir.path + "/alert.png", "debug_alert");

    const ProcessRun answered =
        runHeadless(dir, kFlags + " --frames=240 --input-replay=taps.txt --screenshot=scene.png");
    ASSERT_EQ(answered.status, 0) << answered.output;
    EXPECT_NE(answered.output.find("Presenter: alert 'Title' answered 1"), std::string::npos) << answered.output;
    Picture scene;
    ASSERT_TRUE(readPng(dir.path + "/scene.png", scene));
    // The Mail button's teal undimmed, and the scene where the alert's box was.
    expectColor(scene, 24, 127, {0.15f, 0.55f, 0.6f, 1});
    EXPECT_LT(scene.at(36, 200)[0], 200) << "the alert's box is still there";
}

// A home whose ratings count makes the game's rule true (the 20th consultation)
// and the sample settings' "ratings_url": the question shows over the scene and
// is counted.
TEST(PresenterScene, TheScenesRatingsQuestionShowsOverTheScene) {
    ScratchDir dir;
    const std::string defaultsPath = dir.path + "/home/Preferences/defaults.plist";
    std::filesystem::create_directories(dir.path + "/home/Preferences");
    {
        fw::UserDefaults defaults(defaultsPath);
        defaults.setInteger(app::CustomRatingDialog::kRatingsCountKey, 20);
        ASSERT_TRUE(defaults.synchronize());
    }
    const ProcessRun run =
        runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=30 --screenshot=ratings.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Presenter: alert 'Having fun?': Please leave a rating!"), std::string::npos)
        << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/ratings.png", shot));
    const float dim = 0.6f;
    expectColor(shot, 24, 127, {0.15f * dim, 0.55f * dim, 0.6f * dim, 1});
    expectColor(shot, 36, 200, {0.97f, 0.97f, 0.97f, 1});

    fw::UserDefaults after(defaultsPath);
    EXPECT_EQ(after.integerForKey(fw::RatingsDialog::kShownCountKey), 1);
    EXPECT_EQ(after.integerForKey(app::CustomRatingDialog::kRatingsCountKey), 21);
}

}  // namespace
