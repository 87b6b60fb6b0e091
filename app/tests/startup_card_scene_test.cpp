// The start-up card, kirvolt run as a process: from the fourth launch in a home,
// with the house ads, a card shows over the launch image before the game. A
// headless run counts its frames from the card's first, so --frames=N ends the
// run with the card up (its picture written), and a replayed tap on Close gives
// the screen to the game.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "framework/ads/house_ad_client.h"
#include "platform/device/linux_device_info.h"

namespace {

using namespace kirvolt_test;

constexpr const char* kCardFlags = "--headless --fixed-step=0.0166666667 --ads=house";
// The card's one button, Close, centred at its foot (a card without an action).
constexpr Point kCardClose{160, 418};
// The card comes 0.3 s after the start-up asks for it and Close answers 2 s
// later: at 60 frames a second, from frame 140 on.
constexpr int kCardCloseFrame = 160;

// A run that never ends is stopped, so that the test fails rather than hangs:
// SIGTERM ends a run after the frame in progress.
ProcessRun runUntilEnded(const ScratchDir& dir, const std::string& flags) {
    return runCommand("cd '" + dir.path +
                      "' && timeout -s TERM 600 env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir=home " +
                      flags);
}

engine::Color<float> startupCardColour(uint32_t rgb) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255, static_cast<float>((rgb >> 8) & 0xFF) / 255,
            static_cast<float>(rgb & 0xFF) / 255, 1};
}

bool startupCardShows(const Picture& shot, int x, int y, uint32_t rgb) {
    const uint8_t* p = shot.at(x, y);
    return std::abs(p[0] - static_cast<int>((rgb >> 16) & 0xFF)) <= 2 &&
           std::abs(p[1] - static_cast<int>((rgb >> 8) & 0xFF)) <= 2 &&
           std::abs(p[2] - static_cast<int>(rgb & 0xFF)) <= 2;
}

TEST(StartupCardHeadless, AFourthLaunchEndsAtItsFrameCountAndATapClosesTheCard) {
    if (!platform::networkConnected()) GTEST_SKIP() << "no network connection: the start-up asks for no card";
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    // The news banner and the menu's banner take the first two cards; the start-up card is the third.
    const uint32_t colour = cards[2].colour;
    ASSERT_EQ(cards[2].action, fw::ads::HouseCard::Action::None) << "the card's Close is no longer alone";

    ScratchDir dir;
    for (int launch = 1; launch <= 3; ++launch) {
        const ProcessRun early = runUntilEnded(dir, std::string(kCardFlags) + " --frames=1");
        ASSERT_EQ(early.status, 0) << "launch " << launch << ": " << early.output;
    }

    // The fourth launch: the card holds the game's screen, and the run still ends at frame 120.
    const ProcessRun card = runUntilEnded(dir, std::string(kCardFlags) + " --frames=120 --screenshot=card.png");
    ASSERT_EQ(card.status, 0) << card.output;
    EXPECT_EQ(card.output.find("interrupted"), std::string::npos) << card.output;
    EXPECT_NE(card.output.find("kirvolt: presented 120 frames"), std::string::npos) << card.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/card.png", shot)) << card.output;
    // The card's picture, in its colour, above the card's centre.
    expectColor(shot, 160, 160, startupCardColour(colour));

    // The fifth: Close, replayed, closes the card, and the game's screen follows,
    // paused while the card covered it.
    std::ofstream(dir.path + "/close.txt")
        << kCardCloseFrame << " begin 1 " << kCardClose.x << " " << kCardClose.y << "\n"
        << kCardCloseFrame + 1 << " end 1 " << kCardClose.x << " " << kCardClose.y << "\n";
    const ProcessRun game =
        runUntilEnded(dir, std::string(kCardFlags) +
                               " --frames=240 --input-replay=close.txt --bridge-log=bridge.log --screenshot=game.png");
    ASSERT_EQ(game.status, 0) << game.output;
    EXPECT_NE(game.output.find("kirvolt: presented 240 frames"), std::string::npos) << game.output;
    const std::string log = fileText(dir.path + "/bridge.log");
    const size_t paused = log.find(" game paused\n");
    ASSERT_NE(paused, std::string::npos) << log;
    EXPECT_NE(log.find(" game resumed\n", paused), std::string::npos) << log;
    ASSERT_TRUE(readPng(dir.path + "/game.png", shot)) << game.output;
    EXPECT_FALSE(startupCardShows(shot, 160, 160, colour)) << "the card is still up";
    // The scene's white centre sprite, undimmed.
    expectColor(shot, 160, 240, {1, 1, 1, 1});
}

}  // namespace
