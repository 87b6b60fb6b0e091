// The main menu's banner with the house ads, kirvolt run as a process: a strip in
// its card's colour along the bottom of the menu, over which Play and the ticker
// stand while it shows; a tap on Play takes the strip away with the menu, and Play
// and the ticker go back to their places. No strip, and nothing moved, without ads
// or with the null client.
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

// The phone's strip: 320 x 50 along the bottom, y 430 to 480.
constexpr int kStripHeight = 50;
// Spots of the strip clear of its centred title and line.
constexpr Point kStripSpots[] = {{4, 434}, {30, 456}, {290, 456}, {316, 476}};

// Play (120 x 40, 16 points from the bottom right corner, y 424 to 464), raised
// by `lift`: its centre, and a spot of its face clear of its label.
Point playCentre(int lift) { return {244, 444 - lift}; }
Point playFace(int lift) { return {300, 460 - lift}; }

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

// The ticker's cells, raised by `lift`: each digit of its last count in the cell's
// own colour, in the cell's second row of pixels (y 441 unraised).
void expectTicker(const Picture& shot, const std::string& output, int lift) {
    const std::string mark = "game_classes: count ";
    const size_t last = output.rfind(mark);
    ASSERT_NE(last, std::string::npos) << output;
    const std::string count = std::to_string(std::atoi(output.c_str() + last + mark.size()));
    const int n = static_cast<int>(count.size());
    for (int i = 0; i < n; ++i) {
        const sample_pictures::Rgb& cell = sample_pictures::kDigitColours[count[i] - '0'];
        SCOPED_TRACE("ticker digit " + std::to_string(i));
        expectColor(shot, 64 - 12 * n + 24 * i + 12, 441 - lift, {cell.r / 255.f, cell.g / 255.f, cell.b / 255.f, 1});
    }
}

TEST(MainMenuBannerLeavesPlay, PlayAndTheTickerStandAboveTheHouseStripUntilPlay) {
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_GE(cards.size(), 2u);
    // The news banner, registered first and never shown, fills with the first card;
    // the menu's banner with the second.
    const uint32_t colour = cards[1].colour;
    ScratchDir dir;
    const struct {
        const char* ads;
        bool strip;
    } rows[] = {{"--ads=house", true}, {"--ads=null", false}, {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ads);
        const int lift = row.strip ? kStripHeight : 0;
        const std::string flags = std::string("--headless --fixed-step=0.0166666667 ") + row.ads;
        ProcessRun menu = runHeadless(dir, flags + " --frames=120 --bridge-log=menu.log --screenshot=menu.png");
        ASSERT_EQ(menu.status, 0) << menu.output;
        EXPECT_NE(fileText(dir.path + "/menu.log").find("event main_menu_appeared"), std::string::npos);
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/menu.png", shot)) << menu.output;
        for (const Point& at : kStripSpots) {
            SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
            if (row.strip)
                expectColor(shot, at.x, at.y, bannerColourOf(colour));
            else
                EXPECT_FALSE(bannerShows(shot, at, colour));
        }
        // Above the strip the menu shows as before.
        EXPECT_FALSE(bannerShows(shot, {30, 426}, colour));
        // Play's white face and the ticker's cells in full, above the strip when it shows.
        {
            SCOPED_TRACE("Play");
            expectColor(shot, playFace(lift).x, playFace(lift).y, {1, 1, 1, 1});
        }
        expectTicker(shot, menu.output, lift);
        if (!row.strip) continue;

        // Play, tapped where it stands, starts a game: the menu goes, the strip with
        // it, and Play and the ticker are back in their places.
        {
            std::ofstream replay(dir.path + "/play.txt");
            const Point play = playCentre(lift);
            replay << "150 begin 1 " << play.x << " " << play.y << "\n151 end 1 " << play.x << " " << play.y << "\n";
        }
        ProcessRun game = runHeadless(
            dir, flags + " --frames=200 --input-replay=play.txt --bridge-log=game.log --screenshot=game.png");
        ASSERT_EQ(game.status, 0) << game.output;
        const std::string log = fileText(dir.path + "/game.log");
        EXPECT_NE(log.find("151 event main_menu_disappeared"), std::string::npos) << log;
        EXPECT_NE(log.find("151 event start_game theme=\"classic\""), std::string::npos) << log;
        ASSERT_TRUE(readPng(dir.path + "/game.png", shot)) << game.output;
        for (const Point& at : kStripSpots) EXPECT_FALSE(bannerShows(shot, at, colour)) << at.x << "," << at.y;
        // Play's face in its place: white, or the green the interstitial's callback gives it.
        const uint8_t* face = shot.at(playFace(0).x, playFace(0).y);
        const bool white = face[0] > 250 && face[1] > 250 && face[2] > 250;
        const bool green = std::abs(face[0] - channel(0.1f)) <= 2 && std::abs(face[1] - channel(0.75f)) <= 2 &&
                           std::abs(face[2] - channel(0.2f)) <= 2;
        EXPECT_TRUE(white || green) << int(face[0]) << "," << int(face[1]) << "," << int(face[2]);
        expectTicker(shot, game.output, 0);
    }
}

}  // namespace
