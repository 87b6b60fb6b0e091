// The sample scene's leaderboard on the local leaderboard service, kirvolt run as
// a process: two profiles play in one home, the service file keeps each one's
// best, the shell switches the game's user data to the player who signed in, and
// the leaderboard panel shows both rows with the player's own highlighted. Without
// a profile the sign-in alert comes instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "app/tests/kirvolt_process.h"
#include "engine/plist/plist.h"

namespace {

using namespace kirvolt_test;
using engine::plist::Value;

constexpr const char* kBoard = "com.example.arcadewalls.classic";
const std::string kFlags = "--headless --fixed-step=0.0166666667 --frames=300";

// A tap released at `frame`: a button acts on its release.
void writeTap(const std::string& path, const Point& at, int frame) {
    std::ofstream replay(path);
    replay << frame - 1 << " begin 1 " << at.x << " " << at.y << "\n"
           << frame << " end 1 " << at.x << " " << at.y << "\n";
}

// The best scores by profile in the service file.
std::map<std::string, int64_t> serviceScores(const std::string& home) {
    const std::string bytes = fileText(home + "/Library/LocalGameCenter/service.plist");
    Value root;
    std::string error;
    EXPECT_TRUE(engine::plist::parse(bytes.data(), bytes.size(), root, error)) << error;
    std::map<std::string, int64_t> scores;
    if (!root.is(engine::plist::Kind::Dictionary)) return scores;
    for (const auto& [name, profile] : root.asDictionary().at("data").asDictionary().at("profiles").asDictionary()) {
        const auto& board = profile.asDictionary().at("scores").asDictionary();
        if (auto found = board.find(kBoard); found != board.end()) scores[name] = found->second.asInteger();
    }
    return scores;
}

// The panel's highlight colour, (255, 214, 90).
bool highlighted(const uint8_t* p) { return p[0] > 240 && p[1] > 195 && p[1] < 230 && p[2] > 60 && p[2] < 120; }

// The rows of the picture more than half of whose pixels are highlighted: the
// player's own row of the panel.
struct Band {
    int top = -1;
    int rows = 0;
};
Band highlightedBand(const Picture& shot) {
    Band band;
    for (int y = 0; y < shot.height; ++y) {
        int n = 0;
        for (int x = 0; x < shot.width; ++x) n += highlighted(shot.at(x, y));
        if (n > shot.width / 2) {
            if (band.top < 0) band.top = y;
            ++band.rows;
        }
    }
    return band;
}

// Dark pixels (text) in rows top to bottom, columns left to right.
int darkPixels(const Picture& shot, int top, int bottom, int left, int right) {
    int n = 0;
    for (int y = std::max(top, 0); y < bottom && y < shot.height; ++y)
        for (int x = std::max(left, 0); x < right && x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            n += p[0] < 80 && p[1] < 80 && p[2] < 80;
        }
    return n;
}

TEST(LeaderboardScene, TwoProfilesInOneHomeAndTheirLeaderboard) {
    const std::optional<Point> scores = serviceButtonCentre("Scores");
    ASSERT_TRUE(scores) << "the scene has no Scores button";
    ScratchDir dir;
    const std::string home = dir.path + "/home";
    struct Run {
        const char* profile;
        int frame;
    };
    ProcessRun last;
    for (const Run& run : {Run{"alice", 120}, Run{"bob", 90}, Run{"alice", 60}}) {
        SCOPED_TRACE(run.profile);
        writeTap(dir.path + "/tap.txt", *scores, run.frame);
        last = runHeadless(dir, kFlags + " --gc-profile=" + run.profile +
                                    " --bridge-log=bridge.log --input-replay=tap.txt --screenshot=shot.png");
        ASSERT_EQ(last.status, 0) << last.output;
    }
    EXPECT_EQ(serviceScores(home), (std::map<std::string, int64_t>{{"alice", 120}, {"bob", 90}}));

    // The third run: alice's store was switched to, and her best stays 120.
    const std::string log = fileText(dir.path + "/bridge.log");
    EXPECT_NE(log.find(" user \"L:"), std::string::npos) << log;
    EXPECT_NE(log.find(" event post_score name=\"classic\" score=\"60\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" score \"" + std::string(kBoard) + "\" 60 best 120\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" event leaderboard_ui name=\"classic\"\n"), std::string::npos) << log;

    // The panel over the scene: the first of two rows highlighted.
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    const Band band = highlightedBand(shot);
    ASSERT_GE(band.top, 0) << "no highlighted row";
    EXPECT_GT(band.rows, 12);
    EXPECT_LT(band.rows, 40) << "one row highlighted, not two";
    // Text in the row under the band (bob's), none in the one after.
    auto rowText = [&shot](int top, int bottom) {
        return darkPixels(shot, top, bottom, shot.width / 8, shot.width * 7 / 8);
    };
    EXPECT_GT(rowText(band.top, band.top + band.rows), 20) << "alice's row has no text";
    EXPECT_GT(rowText(band.top + band.rows, band.top + 2 * band.rows), 20) << "no second row";
    EXPECT_EQ(rowText(band.top + 2 * band.rows + 2, band.top + 3 * band.rows), 0) << "a third row";
}

TEST(LeaderboardScene, WithoutAProfileTheTapShowsTheSignInAlert) {
    const std::optional<Point> scores = serviceButtonCentre("Scores");
    ASSERT_TRUE(scores);
    ScratchDir dir;
    writeTap(dir.path + "/tap.txt", *scores, 60);
    const ProcessRun run = runHeadless(dir, kFlags + " --frames=90 --gc-profile=none --input-replay=tap.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Presenter: alert 'Game Center': Sign in with the Game Center application to view "
                              "leaderboards"),
              std::string::npos)
        << run.output;
}

// Scores tapped before the quiet sign-in (0.5 s after the game's screen, frame 30
// at 60 frames a second) has answered: the request waits for it and opens the
// panel, never the sign-in alert, and the panel lists the score the tap posted,
// in the player's own row; without a profile the alert still comes. The second
// launch of a home refreshed lately too: its early score reaches the service
// before the panel opens, though no refresh runs to send it.
TEST(EarlyScoresTap, AScoresTapBeforeTheQuietSignInOpensThePanelWithItsScore) {
    const std::optional<Point> scores = serviceButtonCentre("Scores");
    ASSERT_TRUE(scores);
    ScratchDir again;
    struct Case {
        const char* profile;
        int frame;
        bool panel;
        // The home kept across runs (`again`), or a fresh one.
        bool sameHome;
        // The profile's best in the service file afterwards.
        int best;
    };
    for (const Case& c : {Case{"alice", 30, true, false, 30}, Case{"alice", 2, true, true, 2},
                          Case{"alice", 20, true, true, 20}, Case{"none", 2, false, false, 0}}) {
        SCOPED_TRACE(std::string(c.profile) + " at frame " + std::to_string(c.frame) +
                     (c.sameHome ? " in the home kept across runs" : ""));
        ScratchDir fresh;
        const ScratchDir& dir = c.sameHome ? again : fresh;
        writeTap(dir.path + "/tap.txt", *scores, c.frame);
        const ProcessRun run =
            runHeadless(dir, kFlags + " --frames=90 --gc-profile=" + c.profile +
                                 " --bridge-log=bridge.log --input-replay=tap.txt --screenshot=shot.png");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(occurrences(run.output, "CoveringScreens: __qv_gc_leaderboard_opened"), c.panel ? 1u : 0u)
            << run.output;
        EXPECT_EQ(occurrences(run.output, "Presenter: alert 'Game Center': Sign in with the Game Center application"),
                  c.panel ? 0u : 1u)
            << run.output;
        if (!c.panel) continue;
        EXPECT_NE(fileText(dir.path + "/bridge.log")
                      .find(" event post_score name=\"classic\" score=\"" + std::to_string(c.frame) + "\"\n"),
                  std::string::npos);
        EXPECT_EQ(serviceScores(dir.path + "/home"), (std::map<std::string, int64_t>{{"alice", c.best}}));
        // The player's row, highlighted, with text in its score column: alice's
        // one score, the tap's, not "No scores yet.".
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
        const Band band = highlightedBand(shot);
        ASSERT_GE(band.top, 0) << "no row of the player's in the panel";
        EXPECT_LT(band.rows, 40) << "more than one row highlighted";
        EXPECT_GT(darkPixels(shot, band.top, band.top + band.rows, shot.width * 5 / 8, shot.width * 15 / 16), 5)
            << "no score in the player's row";
    }
}

// The home's last player was another profile: Scores tapped before the quiet
// sign-in posts for the player who signs in, whose row the panel shows with the
// tap's score, and nothing of it stays with the previous player, whose next launch
// sends the service nothing new.
TEST(EarlyScoresTap, AnEarlyTapAfterAnotherProfileIsThePlayersWhoSignsIn) {
    const std::optional<Point> scores = serviceButtonCentre("Scores");
    ASSERT_TRUE(scores);
    ScratchDir dir;
    const std::string home = dir.path + "/home";
    struct Run {
        const char* profile;
        // The frame the tap is released at; 0: no tap.
        int frame;
        std::map<std::string, int64_t> service;
    };
    for (const Run& run : {Run{"alice", 10, {{"alice", 10}}}, Run{"bob", 25, {{"alice", 10}, {"bob", 25}}},
                           Run{"alice", 0, {{"alice", 10}, {"bob", 25}}}}) {
        SCOPED_TRACE(std::string(run.profile) + " at frame " + std::to_string(run.frame));
        std::string flags =
            kFlags + " --frames=90 --gc-profile=" + run.profile + " --bridge-log=bridge.log --screenshot=shot.png";
        if (run.frame > 0) {
            writeTap(dir.path + "/tap.txt", *scores, run.frame);
            flags += " --input-replay=tap.txt";
        }
        const ProcessRun result = runHeadless(dir, flags);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(serviceScores(home), run.service) << fileText(dir.path + "/bridge.log");
        if (run.frame == 0) continue;
        EXPECT_EQ(occurrences(result.output, "CoveringScreens: __qv_gc_leaderboard_opened"), 1u) << result.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
        const Band band = highlightedBand(shot);
        if (band.top < 0) {
            ADD_FAILURE() << "no row of the player's in the panel";
            continue;
        }
        EXPECT_LT(band.rows, 40) << "more than one row highlighted";
        EXPECT_GT(darkPixels(shot, band.top, band.top + band.rows, shot.width * 5 / 8, shot.width * 15 / 16), 5)
            << "no score in the player's row";
    }
}

}  // namespace
