// The sample scene through the game bridge, kirvolt run as a process: the
// scene's events in the bridge log against a golden, the Play button turned green
// by the interstitial's callback, the Mail button in the first slot of the service
// strip, and the ratings count kept in the home's defaults.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/bridge/game_bridge_controller.h"
#include "app/tests/kirvolt_process.h"
#include "framework/runtime/user_defaults.h"

namespace {

using namespace kirvolt_test;

// The Play button's centre, at the bottom right; the service buttons are found
// through serviceButtonCentre.
constexpr Point kPlay{244, 444};

TEST(BridgeLogTranscript, TheSampleScenesEventsMatchTheGolden) {
    const std::optional<Point> mail = serviceButtonCentre("Mail");
    ASSERT_TRUE(mail) << "the scene has no Mail button";
    EXPECT_EQ(mail->x, 60);
    EXPECT_EQ(mail->y, 136);

    ScratchDir dir;
    {
        std::ofstream replay(dir.path + "/taps.txt");
        replay << "# Play at frame 30, Mail at frame 60\n"
               << "30 begin 1 " << kPlay.x << " " << kPlay.y << "\n31 end 1 " << kPlay.x << " " << kPlay.y << "\n"
               << "60 begin 2 " << mail->x << " " << mail->y << "\n61 end 2 " << mail->x << " " << mail->y << "\n";
    }
    // Without a leaderboard player: a player's first sign-in in a home logs the
    // switch to its store, named by an identifier of the install.
    const std::string flags =
        "--headless --fixed-step=0.0166666667 --frames=120 --input-replay=taps.txt --gc-profile=none";
    ProcessRun first = runHeadless(dir, flags + " --bridge-log=first.txt --screenshot=scene.png");
    ASSERT_EQ(first.status, 0) << first.output;
    ProcessRun second = runHeadless(dir, flags + " --bridge-log=second.txt");
    ASSERT_EQ(second.status, 0) << second.output;

    const std::string log = fileText(dir.path + "/first.txt");
    EXPECT_EQ(log, fileText(ENGINE_APP_FIXTURE_DIR "/bridge_scene.txt"));
    EXPECT_EQ(fileText(dir.path + "/second.txt"), log) << "the same flags wrote another log";

    // Headless there is no mail program: the presenter shows the alert (and logs
    // it), and the factory logs the add-ons it lacks and that the store simulator is
    // off by default; none of it is in the file.
    EXPECT_NE(first.output.find("Presenter: alert 'No Mail Accounts': Please set up a Mail account to send email."),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("AddonFactory: the store simulator is off; payments are refused"), std::string::npos);
    EXPECT_EQ(log.find("Presenter"), std::string::npos);
    EXPECT_EQ(log.find("AddonFactory"), std::string::npos);
    EXPECT_NE(first.output.find("engine.lua: service button 'Mail' in slot 1 at 20,124 80x24"), std::string::npos);
    EXPECT_EQ(first.output.find("stack traceback"), std::string::npos) << first.output;

    // The interstitial's callback (at once: no ad add-on) turned Play green; the
    // tap on it dropped no sprite. The "No Mail Accounts" alert, still open at the
    // last frame, dims the scene under it to 60%.
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/scene.png", shot)) << first.output;
    const float dim = 0.6f;
    expectColor(shot, 190, 430, {0.1f * dim, 0.75f * dim, 0.2f * dim, 1});
    expectColor(shot, 300, 460, {0.1f * dim, 0.75f * dim, 0.2f * dim, 1});
    // The Mail button's teal around its label.
    expectColor(shot, 24, 127, {0.15f * dim, 0.55f * dim, 0.6f * dim, 1});
    // The alert's box, left of its title.
    expectColor(shot, 36, 200, {0.97f, 0.97f, 0.97f, 1});

    // One ratings consultation per run, in the home both runs shared.
    fw::UserDefaults defaults(dir.path + "/home/Preferences/defaults.plist");
    EXPECT_EQ(defaults.integerForKey(app::CustomRatingDialog::kRatingsCountKey), 2);
}

// The strip has nine slots; a tenth button is a script error naming its label.
TEST(BridgeLogTranscript, TheServiceStripTakesNineButtons) {
    ScratchDir dir;
    {
        std::ofstream script(dir.path + "/strip.lua");
        script << R"(
            local base = require("engine")
            local M = {}
            function M.bindEngine(engine, product)
                base.bindEngine(engine, product)
                local scene = engine.lua
                local created = scene.created
                scene.created = function(self, e)
                    created(self, e)
                    -- The sample's own nine buttons fill the strip.
                    base.addServiceButton("Extra 10", function() end)
                end
            end
            return M
        )";
    }
    ProcessRun run = runHeadless(dir, "--headless --frames=2 --script=strip.lua");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("engine.lua: service button 'More games' in slot 9 at 20,348 80x24"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("addServiceButton: no free slot for 'Extra 10' (all 9 are taken)"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("'Extra 10' in slot"), std::string::npos);
}

}  // namespace
