// The start-up card, kirvolt run as a process: from the fourth launch in a home,
// with the house ads, a card shows over the launch image before the game. A
// headless run counts its frames from the card's first, so --frames=N ends the
// run with the card up (its picture written), and a replayed tap on Close gives
// the screen to the game. On a tablet the card stops the view's frames and draws
// frames of its own: the run still ends, however it is ended, with the card's
// picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "engine/foundation/testing/machine_needs.h"
#include "framework/ads/house_ad_client.h"
#include "platform/device/linux_device_info.h"

using engine::testing::Need;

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

// As runUntilEnded, SIGTERM sent once the card has paused the game (the bridge
// log's line): the run ends after the turn in progress.
ProcessRun runUntilTerminatedUnderTheCard(const ScratchDir& dir, const std::string& flags) {
    return runCommand("cd '" + dir.path +
                      "' || exit 1; timeout -s TERM 600 env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE
                      "' --home-dir=home --bridge-log=bridge.log " +
                      flags +
                      " > run.log 2>&1 & pid=$!; "
                      "for i in $(seq 1 6000); do grep -q ' game paused' bridge.log 2>/dev/null && break; "
                      "sleep 0.05; done; kill -TERM $pid; wait $pid; status=$?; cat run.log; exit $status");
}

// A home that has seen three launches: its next one asks for the start-up card.
void launchThreeTimes(const ScratchDir& dir) {
    for (int launch = 1; launch <= 3; ++launch) {
        const ProcessRun early = runUntilEnded(dir, std::string(kCardFlags) + " --frames=1");
        ASSERT_EQ(early.status, 0) << "launch " << launch << ": " << early.output;
    }
}

// `from`'s home copied into `to`, so that each run is the fourth launch.
void copyHome(const ScratchDir& from, const ScratchDir& to) {
    std::filesystem::copy(from.path + "/home", to.path + "/home", std::filesystem::copy_options::recursive);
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
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    // The news banner and the menu's banner take the first two cards; the start-up card is the third.
    const uint32_t colour = cards[2].colour;
    ASSERT_EQ(cards[2].action, fw::ads::HouseCard::Action::None) << "the card's Close is no longer alone";

    ScratchDir dir;
    launchThreeTimes(dir);
    if (HasFatalFailure()) return;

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

// However the fourth launch's run ends, on a phone or a tablet, at either size and
// with either renderer: status 0 and the card's picture. The tablet's card stops
// the view's frames and draws its own, which are the last frames drawn.
TEST(StartupCardHeadlessForms, EveryFormFactorEndsWithTheCardsPicture) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    const uint32_t colour = cards[2].colour;
    ScratchDir three;
    launchThreeTimes(three);
    if (HasFatalFailure()) return;

    enum class End { Frames, Terminate };
    const struct Row {
        const char* name;
        const char* flags;
        End end;
        // Inside the card's picture.
        Point picture;
    } rows[] = {
        {"phone, terminated", "", End::Terminate, {160, 160}},
        {"tablet", " --tablet", End::Frames, {160, 140}},
        {"tablet, ES 2.0", " --tablet --gles=2", End::Frames, {160, 140}},
        {"tablet, 768x1024", " --tablet --display-size=768x1024", End::Frames, {384, 264}},
        {"tablet, terminated", " --tablet", End::Terminate, {160, 140}},
        {"tablet, ES 2.0, 768x1024, terminated",
         " --tablet --gles=2 --display-size=768x1024",
         End::Terminate,
         {384, 264}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        copyHome(three, dir);
        const std::string flags = std::string(kCardFlags) + row.flags + " --screenshot=card.png";
        const ProcessRun run = row.end == End::Frames ? runUntilEnded(dir, flags + " --frames=60")
                                                      : runUntilTerminatedUnderTheCard(dir, flags);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("no frame to write"), std::string::npos) << run.output;
        if (row.end == End::Frames) {
            EXPECT_EQ(run.output.find("interrupted"), std::string::npos) << run.output;
        }
        Picture shot;
        if (!readPng(dir.path + "/card.png", shot)) {
            ADD_FAILURE() << "no picture: " << run.output;
            continue;
        }
        EXPECT_TRUE(startupCardShows(shot, row.picture.x, row.picture.y, colour)) << run.output;
    }
}

// In a window too, whose back buffer a swap leaves undefined: the frames a screen
// draws on its own over a tablet's stopped view are kept as they come, and the
// last one is the picture. The start-up card on the fourth launch, and the legal
// page tapped open in a fresh home.
TEST(StartupCardHeadlessInAWindow, ATabletRunEndsWithTheCoveringScreensPicture) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    if (runCommand("command -v xvfb-run").status != 0)
        ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    const std::optional<Point> legal = serviceButtonCentre("Legal");
    ASSERT_TRUE(legal) << "the scene has no Legal button";
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    ScratchDir three;
    launchThreeTimes(three);
    if (HasFatalFailure()) return;
    for (const char* gles : {"1", "2"}) {
        SCOPED_TRACE(std::string("--gles=") + gles);
        ScratchDir card, page;
        copyHome(three, card);
        std::ofstream(page.path + "/tap.txt")
            << "29 begin 1 " << legal->x << " " << legal->y << "\n30 end 1 " << legal->x << " " << legal->y << "\n";
        const std::string window = "timeout -s TERM 600 xvfb-run -a env -u WAYLAND_DISPLAY '" KIRVOLT_EXE
                                   "' --home-dir=home --tablet --fixed-step=0.0166666667 --gles=" +
                                   std::string(gles);
        const ProcessRun underCard =
            runCommand("cd '" + card.path + "' && " + window + " --ads=house --frames=60 --screenshot=shot.png");
        const ProcessRun underPage = runCommand("cd '" + page.path + "' && " + window +
                                                " --frames=120 --input-replay=tap.txt --screenshot=shot.png");
        for (const auto& [dir, run] : {std::pair{&card, &underCard}, {&page, &underPage}}) {
            EXPECT_EQ(run->status, 0) << run->output;
            EXPECT_NE(run->output.find("video driver 'x11'"), std::string::npos) << run->output;
        }
        Picture shot;
        if (readPng(card.path + "/shot.png", shot))
            EXPECT_TRUE(startupCardShows(shot, 160, 140, cards[2].colour)) << underCard.output;
        else
            ADD_FAILURE() << "no picture under the card: " << underCard.output;
        if (readPng(page.path + "/shot.png", shot)) {
            // The page's white, where the scene has none.
            const uint8_t* p = shot.at(300, 200);
            EXPECT_GT(p[0] + p[1] + p[2], 700) << underPage.output;
        } else {
            ADD_FAILURE() << "no picture under the legal page: " << underPage.output;
        }
    }
}

// --launch-screen-frames=N counts the launch screen's frames, and under the card
// on a tablet, which stops them, each turn counts as one: the run ends at the
// 200th with the card's picture, as a phone's does.
TEST(LaunchFramesUnderCard, TheRunEndsAtTheCountWithTheCardsPicture) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    const uint32_t colour = cards[2].colour;
    ScratchDir three;
    launchThreeTimes(three);
    if (HasFatalFailure()) return;

    const struct Row {
        const char* flags;
        Point picture;
    } rows[] = {
        {"", {160, 160}},
        {" --tablet", {160, 140}},
        {" --tablet --gles=2 --display-size=768x1024", {384, 264}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        ScratchDir dir;
        copyHome(three, dir);
        const ProcessRun run = runUntilEnded(
            dir, std::string(kCardFlags) + row.flags + " --launch-screen-frames=200 --screenshot=card.png");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("interrupted"), std::string::npos) << "the run did not end by itself: " << run.output;
        Picture shot;
        if (!readPng(dir.path + "/card.png", shot)) {
            ADD_FAILURE() << "no picture: " << run.output;
            continue;
        }
        EXPECT_TRUE(startupCardShows(shot, row.picture.x, row.picture.y, colour)) << run.output;
    }
}

// A tablet's card run from the fourth launch, --frames=N and a screenshot, as a
// shell command: in a window (its own X server) or headless, with kirvolt or with
// the probe clearing the view after the card's last frame.
struct CardRun {
    bool window = true;
    bool clearAfterCard = false;
    std::string flags;
    int frames = 60;
};

// With `probe` (its settings, NAME=VALUE ...) the probe runs instead of kirvolt.
ProcessRun runCard(const ScratchDir& three, const ScratchDir& dir, const CardRun& card, const std::string& probe = "") {
    copyHome(three, dir);
    const std::string display =
        card.window ? "xvfb-run -a env -u WAYLAND_DISPLAY " : "env -u DISPLAY -u WAYLAND_DISPLAY ";
    std::string program = "'" KIRVOLT_EXE "'";
    if (card.clearAfterCard)
        program = "KIRVOLT_PROBE_CLEAR_ON_RESIGN=1 '" KIRVOLT_PROBE_EXE "'";
    else if (!probe.empty())
        program = probe + " '" KIRVOLT_PROBE_EXE "'";
    return runCommand("cd '" + dir.path + "' && timeout -s TERM 600 " + display + program +
                      " --home-dir=home --tablet --ads=house --screenshot=card.png --frames=" +
                      std::to_string(card.frames) + " " + card.flags);
}

// Status 0, the card's picture, and the frames the card drew counted.
void expectCardsPicture(const ScratchDir& dir, const ProcessRun& run, bool window) {
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("no frame to write"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("interrupted"), std::string::npos) << run.output;
    if (window) {
        EXPECT_NE(run.output.find("video driver 'x11'"), std::string::npos) << run.output;
    }
    EXPECT_NE(run.output.find("kirvolt: first frame presented "), std::string::npos) << run.output;
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    Picture shot;
    if (!readPng(dir.path + "/card.png", shot)) {
        ADD_FAILURE() << "no picture: " << run.output;
        return;
    }
    EXPECT_TRUE(startupCardShows(shot, 160, 140, cards[2].colour)) << run.output;
}

// In a window in real time, run after run: the turns under the stopped view keep
// the display's pace, so that the card has drawn its picture a few turns after it
// stopped the view's frames, however fast the main loop's passes come (a burst of
// them, woken by hand-overs and the window's events, once ended the run first).
TEST(WindowedCardPicture, ATabletsRunInRealTimeEndsWithTheCardsPictureEachTime) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    if (runCommand("command -v xvfb-run").status != 0)
        ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    ScratchDir three;
    launchThreeTimes(three);
    if (HasFatalFailure()) return;
    const CardRun runs[] = {
        {true, false, "", 8}, {true, false, "", 12}, {true, false, "", 60}, {true, false, "--gles=2", 60}};
    for (const CardRun& card : runs) {
        SCOPED_TRACE(card.flags + " --frames=" + std::to_string(card.frames));
        ScratchDir dir;
        expectCardsPicture(dir, runCard(three, dir, card), true);
    }
}

// A clear of the stopped view after the card's last frame shows no picture of its
// own: the card's frame is still the picture, in a window as headless (whose
// surface then holds the clear). The probe clears as the quit resigns the application.
TEST(WindowedCardPictureAfterAClear, TheCardsLastFrameIsThePicture) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    if (runCommand("command -v xvfb-run").status != 0)
        ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    ScratchDir three;
    launchThreeTimes(three);
    if (HasFatalFailure()) return;
    const struct Row {
        const char* name;
        CardRun card;
    } rows[] = {
        {"window, real time", {true, true, ""}},
        {"window, fixed step", {true, true, "--fixed-step=0.0166666667"}},
        {"window, fixed step, ES 2.0", {true, true, "--fixed-step=0.0166666667 --gles=2"}},
        {"headless, fixed step", {false, true, "--fixed-step=0.0166666667"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const ProcessRun run = runCard(three, dir, row.card);
        EXPECT_NE(run.output.find("probe: cleared the stopped view"), std::string::npos)
            << "nothing was presented after the card: " << run.output;
        expectCardsPicture(dir, run, row.card.window);
    }
}

// The frames the card draws over the stopped view are the run's frames: with a
// fixed step its first is frame 3 and one comes every other frame, 29 by frame 60,
// with the times after them.
TEST(WindowedCardPictureFrameLines, ARunEndingUnderTheCardCountsTheCardsFrames) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    ScratchDir three;
    launchThreeTimes(three);
    if (HasFatalFailure()) return;
    ScratchDir dir;
    const ProcessRun run = runCard(three, dir, {false, false, "--fixed-step=0.0166666667"});
    expectCardsPicture(dir, run, false);
    EXPECT_NE(run.output.find("kirvolt: presented 29 frames, "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kirvolt: per frame over 28 frames: "), std::string::npos) << run.output;
}

// A timer that wakes the main loop every millisecond (the probe's), far more often
// than the display refreshes, while a tablet's card stops the view's frames: a pass
// that wakes before the next refresh is no turn, so that the run's last turn comes
// after the card's first picture, run after run. Were every pass a turn, eight or
// thirty turns would go by in a few milliseconds, before the card had drawn.
void expectTurnsAtTheDisplaysPace(bool window) {
    ScratchDir three;
    launchThreeTimes(three);
    if (::testing::Test::HasFatalFailure()) return;
    for (const int frames : {8, 30}) {
        SCOPED_TRACE("--frames=" + std::to_string(frames));
        ScratchDir dir;
        expectCardsPicture(dir, runCard(three, dir, {window, false, "", frames}, "KIRVOLT_PROBE_WAKE_EVERY_MS=1"),
                           window);
    }
}

TEST(StoppedTurnPacing, HeadlessAPassEveryMillisecondIsNoTurn) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    expectTurnsAtTheDisplaysPace(false);
}

TEST(StoppedTurnPacing, InAWindowAPassEveryMillisecondIsNoTurn) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the start-up asks for no card";
    if (runCommand("command -v xvfb-run").status != 0)
        ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    expectTurnsAtTheDisplaysPace(true);
}

}  // namespace
