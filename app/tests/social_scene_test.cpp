// Sharing in the sample scene, kirvolt run as a process: "Share" with the
// simulated social network against tools/thornvex-dev-service --social (the login
// sheet, the story sheet, the story posted once, the game paused and resumed),
// the same tap with the null client, and "Tweet" headless (no browser, so the
// alert and its analytics line), with the push stand-in's one line and no key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/tests/kirvolt_process.h"

namespace {

using namespace kirvolt_test;

// The sheets' right-hand button ("Log In", "Post") on the 320 x 480 screen.
constexpr Point kSheetRightButton{234, 284};
// 300 frames at a sixtieth of a second make five seconds of scene time, which leaves 150 frames
// after the latest tap replayed here (frame 150). The log's path is relative, and the tests read
// it back from the scratch directory.
constexpr const char* kRun = "--headless --fixed-step=0.0166666667 --frames=300 --bridge-log=bridge.log";
const char* const kPushSecrets[] = {"push-dev-key-placeholder", "push-dev-secret-placeholder",
                                    "push-prod-key-placeholder", "push-prod-secret-placeholder"};

// Writes each tap as two replay lines, the touch beginning at its frame and ending at the next one
// at the same point. With {30, p} first in the list, that gives "30 begin 1" and "31 end 1", and
// the next tap takes id 2. The stream closes on return, so the file is complete before a run reads
// it.
void writeTaps(const std::string& path, const std::vector<std::pair<int, Point>>& taps) {
    std::ofstream replay(path);
    int id = 1;
    for (const auto& [frame, at] : taps) {
        replay << frame << " begin " << id << " " << at.x << " " << at.y << "\n"
               << frame + 1 << " end " << id << " " << at.x << " " << at.y << "\n";
        ++id;
    }
}

// The line must come exactly once, so both a missing and a repeated one fail. The output is passed
// in whole, and none of the four strings may occur anywhere in it.
void expectPushQuiet(const std::string& output) {
    EXPECT_EQ(occurrences(output, "Push: not available on this system"), 1u) << output;
    for (const char* secret : kPushSecrets) EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST(SocialScene, ShareLogsInPostsTheStoryOnceAndPausesTheGameAroundIt) {
    const std::optional<Point> share = serviceButtonCentre("Share");
    ASSERT_TRUE(share) << "the scene has no Share button";
    ScratchDir dir;
    // The service keeps its certificates and log under dir, so dir is declared first and is
    // destroyed after it.
    DevService service(dir.path + "/certs", dir.path + "/service.log", {"--social"});
    ASSERT_TRUE(service.running()) << fileText(dir.path + "/service.log");
    // The taps are 60 frames apart, a second of scene time for each sheet to come up. One point
    // answers both sheets: frame 90 the login's, frame 150 the story's.
    writeTaps(dir.path + "/taps.txt", {{30, *share}, {90, kSheetRightButton}, {150, kSheetRightButton}});
    const ProcessRun run = runHeadless(dir, std::string(kRun) + " --social=simulated --ws-base=" + service.baseUrl() +
                                                " --ws-ca=" + dir.path + "/certs/ca.pem --input-replay=taps.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Presenter: sheet 'Log in (simulated social network)' answered 1"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Presenter: sheet 'Share on the social network' answered 1"), std::string::npos)
        << run.output;
    // Counted rather than searched for, so that a story posted twice fails too.
    EXPECT_EQ(occurrences(service.requests(), "POST /graph/me/feed -> 200"), 1u) << service.requests();

    const std::string log = fileText(dir.path + "/bridge.log");
    const size_t event = log.find("event facebook caption=");
    const size_t paused = log.find(" game paused\n");
    const size_t resumed = log.find(" game resumed\n");
    // These three must stop the test: npos is the largest size_t, so a missing pause would
    // otherwise pass as coming after the event.
    ASSERT_NE(event, std::string::npos) << log;
    ASSERT_NE(paused, std::string::npos) << log;
    ASSERT_NE(resumed, std::string::npos) << log;
    EXPECT_LT(event, paused);
    EXPECT_LT(paused, resumed);
    // Two sheets are answered, yet one pause spans them. The searches above see only the first
    // pause, so the count is what rules out a second.
    EXPECT_EQ(occurrences(log, "game paused"), 1u) << log;

    // The token is in the keychain file, not on stderr nor in the defaults.
    const std::string keychain = fileText(dir.path + "/home/Library/Keychain/keychain.plist");
    EXPECT_NE(keychain.find("__token__s23fa3d"), std::string::npos);
    EXPECT_EQ(fileText(dir.path + "/home/Preferences/defaults.plist").find("__token__s23fa3d"), std::string::npos);
    expectPushQuiet(run.output);
}

// The run has the same Share tap but neither --social nor a service. The caption event is still
// logged, since it comes before the login's outcome, while no sheet shows and the game is never
// paused.
TEST(SocialScene, WithoutTheSimulatedNetworkTheShareEndsInTheLoginsFailure) {
    const std::optional<Point> share = serviceButtonCentre("Share");
    ASSERT_TRUE(share);
    ScratchDir dir;
    writeTaps(dir.path + "/taps.txt", {{30, *share}});
    const ProcessRun run = runHeadless(dir, std::string(kRun) + " --input-replay=taps.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("SocialAddon: the login did not happen"), std::string::npos) << run.output;
    // The prefix alone is searched for, so a sheet with any title fails this.
    EXPECT_EQ(run.output.find("Presenter: sheet"), std::string::npos) << run.output;
    const std::string log = fileText(dir.path + "/bridge.log");
    EXPECT_NE(log.find("event facebook caption="), std::string::npos) << log;
    EXPECT_EQ(log.find("game paused"), std::string::npos) << log;
}

TEST(SocialScene, TweetHeadlessShowsTheNoAccountsAlertAndOneAnalyticsLine) {
    const std::optional<Point> tweet = serviceButtonCentre("Tweet");
    ASSERT_TRUE(tweet) << "the scene has no Tweet button";
    ScratchDir dir;
    writeTaps(dir.path + "/taps.txt", {{30, *tweet}});
    const ProcessRun run = runHeadless(dir, std::string(kRun) + " --input-replay=taps.txt --screenshot=alert.png");
    ASSERT_EQ(run.status, 0) << run.output;
    // The title and the message are matched as one string, and a second alert from the one tap
    // would fail the count.
    EXPECT_EQ(occurrences(run.output,
                          "Presenter: alert 'No Twitter Accounts': Please set up a Twitter account to post a tweet."),
              1u)
        << run.output;
    EXPECT_EQ(occurrences(run.output, "Analytics: POST_TO_TWITTER_UNAVAILABLE()"), 1u) << run.output;
    EXPECT_EQ(fileText(dir.path + "/bridge.log").find("game paused"), std::string::npos);
    // The alert's white box over the scene's middle.
    Picture shot;
    // A failed read ends the test here, before a pixel is taken from the picture.
    ASSERT_TRUE(readPng(dir.path + "/alert.png", shot));
    // The point lies 40 pixels above the centre of the 320 x 480 screen. Each channel must pass
    // 220 of 255, so near-white is enough but a strong tint is not.
    const uint8_t* middle = shot.at(160, 200);
    EXPECT_GT(middle[0], 220);
    EXPECT_GT(middle[1], 220);
    EXPECT_GT(middle[2], 220);
    expectPushQuiet(run.output);
}

}  // namespace
