// The main menu's banner with the house ads, kirvolt run as a process: a strip in
// its card's colour along the bottom of the menu, over which Play and the ticker
// stand while it shows; a tap on Play takes the strip away with the menu, and Play
// and the ticker go back to their places. No strip, and nothing moved, without ads
// or with the null client. A strip wider than the screen, or taller than its share
// of a short one, is fitted to it; on a tablet, of any shape, what it lifts stays
// clear of the list, where a tap on Play's top edge starts a game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "framework/ads/house_ad_client.h"
#include "tools/sample_pictures.h"

namespace {

using namespace kirvolt_test;

// The scene's layout is a world of 320 x 480 points stretched over the screen; the
// strip is in the screen's points, the picture in pixels, `scale` to a point.
// Probes are given in world points and land on the picture's pixels.
struct Screen {
    int width = 320, height = 480;
    int scale = 1;
    float sx() const { return width / 320.0f; }
    float sy() const { return height / 480.0f; }
    Point at(float x, float y) const {
        return {static_cast<int>(x * sx() * scale), static_cast<int>(y * sy() * scale)};
    }
    // A spot in screen points, on the picture.
    Point pixel(const Point& p) const { return {p.x * scale, p.y * scale}; }
};

// The strip's size in screen points: centred along the bottom.
struct Strip {
    int width = 0, height = 0;
};

// Spots of the strip clear of its centred title and line, on the picture.
std::vector<Point> stripSpots(const Screen& screen, const Strip& strip) {
    const int left = (screen.width - strip.width) / 2, top = screen.height - strip.height;
    return {screen.pixel({left + 4, top + 4}), screen.pixel({left + 30, top + strip.height / 2 + 1}),
            screen.pixel({left + strip.width - 30, top + strip.height / 2 + 1}),
            screen.pixel({left + strip.width - 4, screen.height - 4})};
}

// Play (120 x 40, 16 points from the bottom right corner, y 424 to 464), raised
// by `lift` world points: its centre, and a spot of its face clear of its label.
Point playCentre(const Screen& screen, float lift) { return screen.at(244, 444 - lift); }
Point playFace(const Screen& screen, float lift) { return screen.at(300, 460 - lift); }
// Two points under Play's top edge, at its face and under its label: where the list,
// whose foot is at y 380, would cover it were Play lifted 44 points or more.
Point playTopFace(const Screen& screen, float lift) { return screen.at(300, 426 - lift); }
Point playTopEdge(const Screen& screen, float lift) { return screen.at(244, 426 - lift); }

engine::Color<float> bannerColourOf(uint32_t rgb) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255, static_cast<float>((rgb >> 8) & 0xFF) / 255,
            static_cast<float>(rgb & 0xFF) / 255, 1};
}

bool bannerShows(const Picture& shot, const Point& at, uint32_t rgb) {
    const uint8_t* p = shot.at(at.x, at.y);
    const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                         static_cast<int>(rgb & 0xFF)};
    for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - want[c]) > 2) return false;
    return true;
}

// The ticker's cells, raised by `lift` world points: each digit of its last count
// in the cell's own colour, which covers at least a third of the cell's face (y 441
// to 471 unraised) around its white digit, at any scale of the screen.
void expectTicker(const Picture& shot, const std::string& output, const Screen& screen, float lift) {
    const std::string mark = "game_classes: count ";
    const size_t last = output.rfind(mark);
    ASSERT_NE(last, std::string::npos) << output;
    const std::string count = std::to_string(std::atoi(output.c_str() + last + mark.size()));
    const int n = static_cast<int>(count.size());
    for (int i = 0; i < n; ++i) {
        const sample_pictures::Rgb& cell = sample_pictures::kDigitColours[count[i] - '0'];
        SCOPED_TRACE("ticker digit " + std::to_string(i));
        const float centre = static_cast<float>(64 - 12 * n + 24 * i + 12);
        const Point from = screen.at(centre - 11, 441 - lift), to = screen.at(centre + 11, 471 - lift);
        int own = 0, all = 0;
        for (int y = from.y; y < to.y; ++y)
            for (int x = from.x; x < to.x; ++x) {
                const uint8_t* p = shot.at(x, y);
                own += std::abs(p[0] - cell.r) <= 2 && std::abs(p[1] - cell.g) <= 2 && std::abs(p[2] - cell.b) <= 2;
                ++all;
            }
        ASSERT_GT(all, 0);
        EXPECT_GE(own * 3, all) << own << " of " << all << " pixels in the cell's colour, at " << from.x << ","
                                << from.y << " to " << to.x << "," << to.y;
    }
}

struct Row {
    const char* flags;
    Screen screen;
    // None: no strip.
    Strip strip;
    // A phone's menu keeps the lift it has always had, the strip's whole 50
    // points, which takes Play's top edge under the list's foot: the probes of
    // that edge are the other rows'.
    bool phoneStrip = false;
};

// Each row's menu, and where it has a strip, the game its Play starts: the strip
// along the bottom, fitted to the screen, Play and the ticker in full above it,
// clear of the list and of the service strip, until Play.
void expectPlayAndTheTickerAboveTheStrip(const std::vector<Row>& rows) {
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_GE(cards.size(), 2u);
    // The news banner, registered first and never shown, fills with the first card;
    // the menu's banner with the second.
    const uint32_t colour = cards[1].colour;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        // A home of its own: from a home's fourth launch the start-up card comes first.
        ScratchDir dir;
        const bool strip = row.strip.height > 0;
        const Screen& screen = row.screen;
        const std::string flags = std::string("--headless --fixed-step=0.0166666667 ") + row.flags;
        ProcessRun menu = runHeadless(dir, flags + " --frames=120 --bridge-log=menu.log --screenshot=menu.png");
        ASSERT_EQ(menu.status, 0) << menu.output;
        const std::string menuLog = fileText(dir.path + "/menu.log");
        EXPECT_NE(menuLog.find("event main_menu_appeared"), std::string::npos);
        // The scene lifts Play and the ticker by the height it was told, whatever
        // the strip: the probes follow it.
        const std::string told = "query ads.main_menu_banner_height -> ";
        const size_t at = menuLog.find(told);
        ASSERT_NE(at, std::string::npos) << menuLog;
        const int height = std::atoi(menuLog.c_str() + at + told.size());
        EXPECT_EQ(height, row.strip.height) << menuLog;
        const float lift = static_cast<float>(height) * 480 / static_cast<float>(screen.height);
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/menu.png", shot)) << menu.output;
        const Strip spotted = strip ? row.strip : Strip{320, 50};
        for (const Point& at : stripSpots(screen, spotted)) {
            SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
            if (strip)
                expectColor(shot, at.x, at.y, bannerColourOf(colour));
            else
                EXPECT_FALSE(bannerShows(shot, at, colour));
        }
        // Above the strip the menu shows as before.
        EXPECT_FALSE(bannerShows(shot, screen.pixel({30, screen.height - spotted.height - 4}), colour));
        // Play's white face and the ticker's cells in full, above the strip when it shows.
        {
            SCOPED_TRACE("Play");
            const Point face = playFace(screen, lift);
            expectColor(shot, face.x, face.y, {1, 1, 1, 1});
            if (!row.phoneStrip) {
                SCOPED_TRACE("Play's top edge, clear of the list");
                const Point top = playTopFace(screen, lift);
                expectColor(shot, top.x, top.y, {1, 1, 1, 1});
            }
        }
        expectTicker(shot, menu.output, screen, lift);
        if (!strip) continue;

        // Play, tapped where it stands (on a tablet at its top edge, under the list's
        // foot), starts a game: the menu goes, the strip with it, and Play and the
        // ticker are back in their places.
        {
            std::ofstream replay(dir.path + "/play.txt");
            const Point pixel = row.phoneStrip ? playCentre(screen, lift) : playTopEdge(screen, lift);
            // Touches are in screen points.
            const Point play{pixel.x / screen.scale, pixel.y / screen.scale};
            replay << "150 begin 1 " << play.x << " " << play.y << "\n151 end 1 " << play.x << " " << play.y << "\n";
        }
        ProcessRun game = runHeadless(
            dir, flags + " --frames=200 --input-replay=play.txt --bridge-log=game.log --screenshot=game.png");
        ASSERT_EQ(game.status, 0) << game.output;
        const std::string log = fileText(dir.path + "/game.log");
        EXPECT_NE(log.find("151 event main_menu_disappeared"), std::string::npos) << log;
        EXPECT_NE(log.find("151 event start_game theme=\"classic\""), std::string::npos) << log;
        ASSERT_TRUE(readPng(dir.path + "/game.png", shot)) << game.output;
        for (const Point& at : stripSpots(screen, row.strip))
            EXPECT_FALSE(bannerShows(shot, at, colour)) << at.x << "," << at.y;
        // Play's face in its place: white, or the green the interstitial's callback gives it.
        const Point home = playFace(screen, 0);
        const uint8_t* face = shot.at(home.x, home.y);
        const bool white = face[0] > 250 && face[1] > 250 && face[2] > 250;
        const bool green = std::abs(face[0] - channel(0.1f)) <= 2 && std::abs(face[1] - channel(0.75f)) <= 2 &&
                           std::abs(face[2] - channel(0.2f)) <= 2;
        EXPECT_TRUE(white || green) << int(face[0]) << "," << int(face[1]) << "," << int(face[2]);
        expectTicker(shot, game.output, screen, 0);
    }
}

// The rows run as three suites, side by side: each row is two kirvolt runs, and a
// large screen's take longest.
TEST(MainMenuBannerLeavesPlay, PlayAndTheTickerStandAboveTheHouseStripUntilPlay) {
    expectPlayAndTheTickerAboveTheStrip({
        {"--ads=house", {}, {320, 50}, true},
        {"--ads=null", {}, {}},
        {"", {}, {}},
        // The tablet's strip scaled down to the screen's width.
        {"--ads=house --tablet", {}, {320, 40}},
        // Two pixels to a point: the strip is in points, the camera's screen in pixels.
        {"--ads=house --tablet --display-scale=2", {320, 480, 2}, {320, 40}},
    });
}

// A tablet's at its own size, where its 728 x 90 fits; and on small screens, fitted
// to 43 of 480 of their height, rounded down.
TEST(MainMenuBannerLeavesPlayOnATablet, PlayAndTheTickerStandAboveTheStripFittedToTheScreen) {
    expectPlayAndTheTickerAboveTheStrip({
        {"--ads=house --tablet --display-size=768x1024", {768, 1024}, {728, 90}},
        {"--ads=house --tablet --display-size=480x320", {480, 320}, {226, 28}},
        {"--ads=house --tablet --display-size=320x240", {320, 240}, {170, 21}},
    });
}

// And on a short or wide one.
TEST(MainMenuBannerLeavesPlayOnAWideTablet, PlayAndTheTickerStandAboveTheStripFittedToTheScreen) {
    expectPlayAndTheTickerAboveTheStrip({
        {"--ads=house --tablet --display-size=768x480", {768, 480}, {348, 43}},
        {"--ads=house --tablet --display-size=1024x768", {1024, 768}, {550, 68}},
    });
}

}  // namespace
