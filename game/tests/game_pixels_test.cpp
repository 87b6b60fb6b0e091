// The walls and the ticker as pixels: whole engine frames on a headless ES 1.1
// context at a fixed step of 1/60 s, through the UI pixel fixture (whose UI camera
// clears to blue). A main game's camera shows its scene one unit per pixel over a
// 200 x 240 screen: walls over the whole screen with a two-colour striped texture,
// and a ticker showing 120 from a strip of ten digits, each its own colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bindings/lua_conventions.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/scene/camera.h"
#include "engine/ui/tests/ui_pixels_fixture.h"
#include "game/main_game.h"
#include "game/ticker.h"
#include "game/walls.h"

namespace {

using engine::gl::testing::Pixels;

constexpr int kWidth = 200;
constexpr int kHeight = 240;
constexpr float kStripWidth = 16;
constexpr float kTileHeight = 64;
constexpr float kSpeed = 100;
constexpr double kStep = 1.0 / 60;

// The stripes' texture: its lower half one colour, its upper half the other.
constexpr uint32_t kLowerStripe = 0x285014ffu;
constexpr uint32_t kUpperStripe = 0xf0c850ffu;
// Digits 0 to 9 left to right, none near the stripes or the blue clear.
constexpr uint32_t kDigitColors[10] = {0xdc1414ffu, 0x14dc14ffu, 0xdc14dcffu, 0x14dcdcffu, 0xdcdc14ffu,
                                       0x804000ffu, 0x008040ffu, 0x400080ffu, 0xfa96c8ffu, 0x808080ffu};
// Where the ticker sits, and its digits' size, in units from the screen's centre.
constexpr float kTickerX = -20, kTickerY = -70;
constexpr float kDigitWidth = 24, kDigitHeight = 32;

bool sameColor(const uint8_t* p, uint32_t rgba, int tolerance = 6) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int((rgba >> (24 - 8 * c)) & 0xff)) > tolerance) return false;
    return true;
}

std::string colorText(const uint8_t* p) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", p[0], p[1], p[2]);
    return text;
}

// The heights, in pixels from the bottom of the screen, of the pixels in column x
// where the lower stripe's colour below gives way to the upper stripe's.
std::vector<int> stripeEdges(const Pixels& pixels, int x) {
    std::vector<int> edges;
    for (int y = 1; y < pixels.height; ++y) {
        const uint8_t* below = pixels.at(x, pixels.height - y);
        const uint8_t* here = pixels.at(x, pixels.height - 1 - y);
        if (sameColor(below, kLowerStripe) && sameColor(here, kUpperStripe)) edges.push_back(y);
    }
    return edges;
}

// Where the walls' texture coordinates put those edges after a scroll of
// `offset`: v = (y + H/2 - offset) / Ty at height y from the centre, the upper
// half of the texture from each v of fraction 1/2. The first pixel whose centre
// lies above, as heights from the bottom.
std::vector<double> expectedEdges(double offset) {
    std::vector<double> edges;
    for (int k = -2; k < kHeight / kTileHeight + 2; ++k) {
        const double y = offset + kTileHeight * (k + 0.5) - 0.5;
        if (y >= 0 && y < kHeight) edges.push_back(std::ceil(y));
    }
    return edges;
}

// Whether any of `values` is within a pixel of `x`.
template <class T>
bool withinAPixel(double x, const std::vector<T>& values) {
    for (T v : values)
        if (std::abs(double(v) - x) <= 1) return true;
    return false;
}

// Every edge found is within a pixel of an expected one, and every expected edge
// clear of the screen's border was found.
::testing::AssertionResult edgesMatch(const std::vector<int>& found, const std::vector<double>& expected) {
    std::string text = "found";
    for (int e : found) text += " " + std::to_string(e);
    text += ", expected";
    for (double e : expected) text += " " + std::to_string(int(e));
    for (int e : found)
        if (!withinAPixel(e, expected)) return ::testing::AssertionFailure() << "edge " << e << " unexpected; " << text;
    for (double x : expected)
        if (x >= 2 && x <= kHeight - 2 && !withinAPixel(x, found))
            return ::testing::AssertionFailure() << "edge " << x << " missing; " << text;
    return ::testing::AssertionSuccess();
}

// Each edge of `before` clear of the top reappears `distance` pixels higher.
::testing::AssertionResult movedUp(const std::vector<int>& before, const std::vector<int>& after, int distance) {
    int followed = 0;
    for (int e : before) {
        if (e + distance > kHeight - 2) continue;
        if (!withinAPixel(e + distance, after))
            return ::testing::AssertionFailure() << "the edge at " << e << " is not at " << e + distance;
        ++followed;
    }
    if (followed < 2) return ::testing::AssertionFailure() << "only " << followed << " edges to follow";
    return ::testing::AssertionSuccess();
}

class GameClassPixels : public engine::ui_testing::UiPixelsTest {
protected:
    void SetUp() override {
        UiPixelsTest::SetUp();
        if (IsSkipped()) return;
        startEngine({kWidth, kHeight}, {kWidth, kHeight});
        // Two texels across, eight up: one tile, repeated.
        std::vector<uint32_t> stripes(16, kLowerStripe);
        for (size_t i = 8; i < 16; ++i) stripes[i] = kUpperStripe;
        stripeTexture = engine::es1_tests::makeTexelTexture(stripes, {2, 8});
        stripeTexture.view->setWrap(engine::TextureResource::Repeat);
        digitTexture = engine::es1_tests::makeTexelTexture(
            std::vector<uint32_t>(std::begin(kDigitColors), std::end(kDigitColors)), {10, 1});

        game = new kt::MainGame;
        engine::ActorBase::spawn(engine.getRoot(), game);
        // After the UI camera, which clears the screen.
        auto* camera = new engine::OrthographicCamera;
        engine::ActorBase::spawn(game, camera);
        camera->setScene(game->getScene());
        camera->setWorldSize({kWidth, kHeight});
        camera->setClippingPlanes({-100, 100});
        camera->setRenderPriority(scene.camera->getRenderPriority() - 1);
        camera->setClearDepthOn(true);

        const engine::URI material("builtin://material/default_transparent");
        walls = new kt::Walls;
        engine::ActorBase::spawn(game->getScene(), walls);
        walls->setMaterial(material);
        walls->setTexture(0, stripeTexture.view);
        walls->world_size = {kWidth, kHeight};
        walls->tile_size = {kStripWidth, kTileHeight};
        walls->speed = kSpeed;

        ticker = new kt::Ticker;
        engine::ActorBase::spawn(game->getScene(), ticker);
        ticker->setMaterial(material);
        ticker->setTexture(0, digitTexture.view);
        ticker->setLocation({kTickerX, kTickerY, 1});
        ticker->setDigitSize({kDigitWidth, kDigitHeight});
        ticker->setMaxDigits(kt::Ticker::kMaxDrawnDigits);
        ticker->setValue(120);

        qvlb::pushBound(script.L, game, false);
        lua_setglobal(script.L, "game");
    }
    void TearDown() override {
        if (!IsSkipped()) {
            lua_pushnil(script.L);
            lua_setglobal(script.L, "game");
        }
        UiPixelsTest::TearDown();
    }

    // `count` frames of the fixed step; the last one's pixels.
    Pixels frames(int count) {
        Pixels last;
        for (int i = 0; i < count; ++i) last = frame();
        return last;
    }

    engine::es1_tests::SolidTexture stripeTexture, digitTexture;
    kt::MainGame* game = nullptr;
    kt::Walls* walls = nullptr;
    kt::Ticker* ticker = nullptr;
};

// The scroll after `steps` frames of the fixed step, computed apart from the walls.
double scrollAfter(int steps) { return std::fmod(kSpeed * kStep * steps, double(kTileHeight)); }

TEST_P(GameClassPixels, StripesScrollWhereTheWallsPutThemAndDigitsShowTheValue) {
    // Columns inside the left and the right strip; just inside the screen past
    // each strip only the clear colour shows.
    const int columns[] = {int(kStripWidth) / 2, kWidth - 1 - int(kStripWidth) / 2};
    const Pixels first = frames(1);
    for (int x : {int(kStripWidth) + 1, kWidth - 2 - int(kStripWidth)})
        for (int row : {10, kHeight / 2, kHeight - 10})
            EXPECT_TRUE(sameColor(first.at(x, row), engine::ui_testing::kBlueClear))
                << "beside a strip at (" << x << ", " << row << "): " << colorText(first.at(x, row));

    // 0.1 s later: 10 pixels higher.
    const Pixels later = frames(6);
    EXPECT_NEAR(walls->getOffset(), scrollAfter(7), 1e-3);
    for (int x : columns) {
        SCOPED_TRACE(::testing::Message() << "column " << x);
        const std::vector<int> before = stripeEdges(first, x), after = stripeEdges(later, x);
        EXPECT_TRUE(edgesMatch(before, expectedEdges(scrollAfter(1))));
        EXPECT_TRUE(edgesMatch(after, expectedEdges(scrollAfter(7))));
        EXPECT_TRUE(movedUp(before, after, 10));
        std::printf("column %d: first edge at %d, %d after 0.1 s\n", x, before.empty() ? -1 : before[0],
                    after.empty() ? -1 : after[0]);
    }

    // "120" centred on the ticker; no digit beyond either end of the row.
    const int row = kHeight / 2 - int(kTickerY);
    const int digits[] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        const int x = kWidth / 2 + int(kTickerX + kDigitWidth * (i - 1));
        EXPECT_TRUE(sameColor(later.at(x, row), kDigitColors[digits[i]]))
            << "digit " << i << " at (" << x << ", " << row << "): " << colorText(later.at(x, row));
    }
    for (int x : {kWidth / 2 + int(kTickerX - 2 * kDigitWidth), kWidth / 2 + int(kTickerX + 2 * kDigitWidth)})
        EXPECT_TRUE(sameColor(later.at(x, row), engine::ui_testing::kBlueClear))
            << "beside the row at " << x << ": " << colorText(later.at(x, row));
}

TEST_P(GameClassPixels, PausingTheMainGameFreezesThePixelsAndResumingScrollsOn) {
    const Pixels running = frames(7);
    script.run("game.paused = true; assert(game.paused == true)");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(::testing::Message() << "paused frame " << i + 1);
        ASSERT_TRUE(frame().rgba == running.rgba) << "the scene moved while paused";
    }
    EXPECT_NEAR(walls->getOffset(), scrollAfter(7), 1e-3);

    script.run("game.paused = false");
    const Pixels resumed = frames(6);
    for (int x : {int(kStripWidth) / 2, kWidth - 1 - int(kStripWidth) / 2}) {
        SCOPED_TRACE(::testing::Message() << "column " << x);
        EXPECT_TRUE(movedUp(stripeEdges(running, x), stripeEdges(resumed, x), 10));
    }
}

ES1_INSTANTIATE(GameClassPixels);

}  // namespace
