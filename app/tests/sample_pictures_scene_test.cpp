// The words of the sample's pictures, kirvolt run as a process: the ticker's
// digits drawn on their coloured cells, each listed game's name and price on its
// picture in the more-games list and "NEW" on its badge, each probed at the
// centre of every font pixel against the picture files the bundle holds; and the
// service strip's labels inside their buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "app/tests/kirvolt_process.h"
#include "tools/sample_pictures.h"

namespace {

using namespace kirvolt_test;
namespace sp = sample_pictures;

bool near(const uint8_t* p, const sp::Rgb& c, int tolerance) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

std::string at(double x, double y) { return "at " + std::to_string(x) + "," + std::to_string(y); }

// Every pixel of a picture file: white on the text's font pixels, else `background(x, y)`.
template <class Background>
void expectPictureFile(const std::string& path, int width, int height, Background background,
                       const std::function<bool(int x, int y)>& onText) {
    SCOPED_TRACE(path);
    Picture picture;
    ASSERT_TRUE(readPng(path, picture));
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const sp::Rgb want = onText(x, y) ? sp::kTextColour : background(x, y);
            if (!near(picture.at(x, y), want, 0) && ++wrong <= 5) ADD_FAILURE() << at(x, y);
        }
    EXPECT_EQ(wrong, 0);
}

// Where the list picture of `colour` lies on the screen: the bounds of its own
// colour (its text, badge and lighter band inside them).
struct Bounds {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    bool found() const { return right >= left; }
};
Bounds boundsOf(const Picture& shot, const sp::Rgb& colour) {
    Bounds b;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (near(shot.at(x, y), colour, 4)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// Probes `text` as drawn from (left, top) at `scale` in a picture shown from
// screen (x0, y0) at `s` screen pixels per picture pixel: white at each set font
// pixel's centre, `background` at each clear one's.
void expectTextOnScreen(const Picture& shot, const char* text, const sp::TextAt& place, double x0, double y0, double s,
                        const sp::Rgb& background) {
    SCOPED_TRACE(text);
    int probed = 0, wrong = 0;
    for (int i = 0; text[i]; ++i)
        for (int row = 0; row < sp::kGlyphHeight; ++row)
            for (int column = 0; column < sp::kGlyphWidth; ++column) {
                const double px = place.left + (i * (sp::kGlyphWidth + 1) + column + 0.5) * place.scale;
                const double py = place.top + (row + 0.5) * place.scale;
                const int x = static_cast<int>(std::floor(x0 + px * s)), y = static_cast<int>(std::floor(y0 + py * s));
                const bool set = sp::glyphPixel(text[i], column, row);
                const uint8_t* p = shot.at(x, y);
                ++probed;
                if (!near(p, set ? sp::kTextColour : background, 24) && ++wrong <= 5)
                    ADD_FAILURE() << "'" << text[i] << "' font pixel " << column << "," << row << " " << at(x, y)
                                  << (set ? " not white" : " not the background") << ": " << int(p[0]) << ","
                                  << int(p[1]) << "," << int(p[2]);
            }
    EXPECT_EQ(wrong, 0) << "of " << probed;
}

TEST(SamplePictures, TheTickerShowsItsCountInWhiteDigitsOnTheirCells) {
    const sp::Rgb* cellOf = sp::kDigitColours;
    expectPictureFile(
        ENGINE_SAMPLE_DIGITS_PICTURE, sp::kDigitsWidth, sp::kDigitsHeight,
        [cellOf](int x, int) { return cellOf[std::min(9, static_cast<int>((x + 0.5f) / sp::kDigitCell))]; },
        [](int x, int y) {
            const int digit = std::min(9, static_cast<int>((x + 0.5f) / sp::kDigitCell));
            const float local = x + 0.5f - sp::kDigitCell * digit - sp::kDigitLeft;
            return local >= 0 && y >= sp::kDigitTop &&
                   sp::glyphPixel(static_cast<char>('0' + digit), static_cast<int>(local / sp::kDigitScale),
                                  (y - sp::kDigitTop) / sp::kDigitScale);
        });

    ScratchDir dir;
    ProcessRun run = runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=120 --screenshot=ticker.png");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string mark = "game_classes: count ";
    const size_t last = run.output.rfind(mark);
    ASSERT_NE(last, std::string::npos) << run.output;
    const std::string count = std::to_string(std::atoi(run.output.c_str() + last + mark.size()));
    ASSERT_GE(count.size(), 2u) << "two seconds count past 9";
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/ticker.png", shot)) << run.output;
    // The digits' quads: 24 x 32 points, in a row centred on (64, 456), each showing
    // its 25.6 x 32 pixel cell of the strip.
    const int n = static_cast<int>(count.size());
    for (int i = 0; i < n; ++i) {
        const int digit = count[i] - '0';
        SCOPED_TRACE("digit " + std::to_string(i) + " '" + count[i] + "'");
        const char glyph[2] = {count[i], 0};
        const sp::TextAt place{0, sp::kDigitTop, sp::kDigitScale};
        const double left = 64 - 12.0 * n + 24.0 * i + sp::kDigitLeft * (24 / sp::kDigitCell);
        // The glyph's columns squeezed by 24 / 25.6, its rows as they are: probed column by column.
        for (int column = 0; column < sp::kGlyphWidth; ++column)
            for (int row = 0; row < sp::kGlyphHeight; ++row) {
                const int x =
                    static_cast<int>(std::floor(left + (column + 0.5) * sp::kDigitScale * (24 / sp::kDigitCell)));
                const int y = static_cast<int>(std::floor(440 + place.top + (row + 0.5) * place.scale));
                const bool set = sp::glyphPixel(glyph[0], column, row);
                EXPECT_TRUE(near(shot.at(x, y), set ? sp::kTextColour : sp::kDigitColours[digit], 24))
                    << "font pixel " << column << "," << row << " " << at(x, y)
                    << (set ? " not white" : " not the cell") << ": " << int(shot.at(x, y)[0]) << ","
                    << int(shot.at(x, y)[1]) << "," << int(shot.at(x, y)[2]);
            }
    }
}

TEST(SamplePictures, TheMoreGamesListShowsEachGamesNameAndPriceAndTheBadgeSaysNew) {
    const std::string bundle = ENGINE_SAMPLE_BUNDLE_DIR;
    for (const sp::CataloguePicture& game : sp::kCataloguePictures) {
        const sp::Rgb band{static_cast<unsigned char>((game.colour.r + 255) / 2),
                           static_cast<unsigned char>((game.colour.g + 255) / 2),
                           static_cast<unsigned char>((game.colour.b + 255) / 2)};
        expectPictureFile(
            bundle + "/QVQuorvaneLibrary_optional.bundle/games/" + game.name + ".png", sp::kListPictureWidth,
            sp::kListPictureHeight,
            [&](int, int y) { return y >= sp::kListPictureHeight * 3 / 4 ? band : game.colour; },
            [&](int x, int y) {
                return sp::onText(game.title, sp::kTitleAt.left, sp::kTitleAt.top, sp::kTitleAt.scale, x, y) ||
                       sp::onText(game.price, sp::kPriceAt.left, sp::kPriceAt.top, sp::kPriceAt.scale, x, y);
            });
    }
    expectPictureFile(
        bundle + "/QVQuorvaneLibrary_required.bundle/img/new_plaque.png", 60, 24,
        [](int, int) { return sp::kCataloguePlaque; },
        [](int x, int y) {
            return sp::onText(sp::kPlaqueWord, sp::kPlaqueText.left, sp::kPlaqueText.top, sp::kPlaqueText.scale, x, y);
        });

    const std::optional<Point> button = serviceButtonCentre("More games");
    ASSERT_TRUE(button);
    ScratchDir dir;
    {
        std::ofstream replay(dir.path + "/taps.txt");
        replay << "120 begin 1 " << button->x << " " << button->y << "\n121 end 1 " << button->x << " " << button->y
               << "\n";
    }
    ProcessRun run = runHeadless(
        dir, "--headless --fixed-step=0.0166666667 --frames=240 --input-replay=taps.txt --screenshot=list.png");
    ASSERT_EQ(run.status, 0) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/list.png", shot)) << run.output;
    // The phone's list: the two games besides the running one and the tablet-only one;
    // the first is new.
    for (const char* name : {"skyline_hopper", "tidal_tiles"}) {
        SCOPED_TRACE(name);
        const sp::CataloguePicture* game = nullptr;
        for (const sp::CataloguePicture& picture : sp::kCataloguePictures)
            if (std::string(picture.name) == name) game = &picture;
        ASSERT_NE(game, nullptr);
        const Bounds b = boundsOf(shot, game->colour);
        ASSERT_TRUE(b.found()) << "no list picture";
        const double s = (b.right - b.left + 1) / static_cast<double>(sp::kListPictureWidth);
        EXPECT_NEAR(s, 1.0, 0.05);
        expectTextOnScreen(shot, game->title, sp::kTitleAt, b.left, b.top, s, game->colour);
        const sp::Rgb band{static_cast<unsigned char>((game->colour.r + 255) / 2),
                           static_cast<unsigned char>((game->colour.g + 255) / 2),
                           static_cast<unsigned char>((game->colour.b + 255) / 2)};
        expectTextOnScreen(shot, game->price, sp::kPriceAt, b.left, b.top, s, band);
        if (std::string(name) == "skyline_hopper") {
            // The badge at the picture's top right, at its own size.
            expectTextOnScreen(shot, sp::kPlaqueWord, sp::kPlaqueText, b.right + 1 - 60, b.top, 1.0,
                               sp::kCataloguePlaque);
        }
    }
}

// Each label of the strip lies inside its button: no white of a label in the
// columns just left or right of the slots, along every slot's rows.
TEST(ServiceStripLabels, EveryLabelFitsInsideItsButton) {
    ScratchDir dir;
    ProcessRun run = runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=120 --screenshot=strip.png");
    ASSERT_EQ(run.status, 0) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/strip.png", shot)) << run.output;
    const std::string mark = "engine.lua: service button '";
    int buttons = 0;
    for (size_t found = run.output.find(mark); found != std::string::npos; found = run.output.find(mark, found + 1)) {
        const size_t end = run.output.find('\'', found + mark.size());
        const std::string label = run.output.substr(found + mark.size(), end - found - mark.size());
        int slot = 0, x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(std::sscanf(run.output.c_str() + end, "' in slot %d at %d,%d %dx%d", &slot, &x, &y, &width, &height),
                  5)
            << label;
        SCOPED_TRACE(label);
        ++buttons;
        int inside = 0, outside = 0;
        for (int row = y; row < y + height; ++row) {
            for (int column = x; column < x + width; ++column)
                inside += near(shot.at(column, row), sp::kTextColour, 40);
            for (int column = x - 6; column < x; ++column) outside += near(shot.at(column, row), sp::kTextColour, 40);
            for (int column = x + width; column < x + width + 6; ++column)
                outside += near(shot.at(column, row), sp::kTextColour, 40);
        }
        EXPECT_GT(inside, 10) << "no label on the button";
        EXPECT_EQ(outside, 0) << "the label runs out of its button";
    }
    EXPECT_EQ(buttons, 9);
}

}  // namespace
