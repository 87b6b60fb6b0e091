// The main menu's banner with the house ads, kirvolt run as a process: a strip in
// its card's colour along the bottom of the menu, which a tap on Play (through
// the strip) takes away with the menu; no strip without ads or with the null
// client.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "framework/ads/house_ad_client.h"

namespace {

using namespace kirvolt_test;

// Play, under the strip.
constexpr Point kPlay{244, 444};
// Spots of the 320 x 50 strip (y 430 to 480) clear of its centred title and line.
constexpr Point kStripSpots[] = {{4, 434}, {30, 456}, {290, 456}, {316, 476}};

engine::Color<float> colourOf(uint32_t rgb) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255, static_cast<float>((rgb >> 8) & 0xFF) / 255,
            static_cast<float>(rgb & 0xFF) / 255, 1};
}

bool showsColour(const Picture& shot, const Point& at, uint32_t rgb) {
    const uint8_t* p = shot.at(at.x, at.y);
    const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                         static_cast<int>(rgb & 0xFF)};
    for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - want[c]) > 2) return false;
    return true;
}

TEST(MainMenuBanner, TheHouseStripSitsAtTheBottomOfTheMenuUntilPlay) {
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_GE(cards.size(), 2u);
    // The news banner, registered first and never shown, fills with the first card;
    // the menu's banner with the second.
    const uint32_t colour = cards[1].colour;
    ScratchDir dir;
    {
        std::ofstream replay(dir.path + "/play.txt");
        replay << "150 begin 1 " << kPlay.x << " " << kPlay.y << "\n151 end 1 " << kPlay.x << " " << kPlay.y << "\n";
    }
    const struct {
        const char* ads;
        bool strip;
    } rows[] = {{"--ads=house", true}, {"--ads=null", false}, {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ads);
        const std::string flags = std::string("--headless --fixed-step=0.0166666667 ") + row.ads;
        ProcessRun menu = runHeadless(dir, flags + " --frames=120 --bridge-log=menu.log --screenshot=menu.png");
        ASSERT_EQ(menu.status, 0) << menu.output;
        EXPECT_NE(fileText(dir.path + "/menu.log").find("event main_menu_appeared"), std::string::npos);
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/menu.png", shot)) << menu.output;
        for (const Point& at : kStripSpots) {
            SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
            if (row.strip)
                expectColor(shot, at.x, at.y, colourOf(colour));
            else
                EXPECT_FALSE(showsColour(shot, at, colour));
        }
        // Above the strip the menu shows as before.
        EXPECT_FALSE(showsColour(shot, {30, 426}, colour));
        if (!row.strip) continue;

        // Play, tapped through the strip, starts a game: the menu goes, the strip with it.
        ProcessRun game = runHeadless(
            dir, flags + " --frames=200 --input-replay=play.txt --bridge-log=game.log --screenshot=game.png");
        ASSERT_EQ(game.status, 0) << game.output;
        const std::string log = fileText(dir.path + "/game.log");
        EXPECT_NE(log.find("151 event main_menu_disappeared"), std::string::npos) << log;
        EXPECT_NE(log.find("151 event start_game theme=\"classic\""), std::string::npos) << log;
        ASSERT_TRUE(readPng(dir.path + "/game.png", shot)) << game.output;
        for (const Point& at : kStripSpots) EXPECT_FALSE(showsColour(shot, at, colour)) << at.x << "," << at.y;
    }
}

}  // namespace
