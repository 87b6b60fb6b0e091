// A scroll view as pixels, through the UI pixel fixture: a UI camera of 200 x 250
// units on a 200 x 250 pixel screen; at its bottom a scroll view of 200 x 100 over
// content of 200 x 400 in four bands 100 high. Touches come through the touch
// mapper, in the view's points, as the shell feeds them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "engine/resources/gpu_resources.h"
#include "engine/scene/touch_mapper.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/tests/ui_pixels_fixture.h"

namespace engine::ui_testing {
namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 250;
// The view's centre row, counted from the top: 125 + 75.
constexpr int kCentreRow = 200;

// None of them the UI camera's blue.
const Color<float> kBands[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}};

class ScrollViewPixels : public UiPixelsTest {
protected:
    void SetUp() override {
        UiPixelsTest::SetUp();
        if (IsSkipped()) return;
        startEngine({kWidth, kHeight}, {kWidth, kHeight});
    }
    void TearDown() override {
        mapper.reset();
        UiPixelsTest::TearDown();
        DeviceInfo::instance().set("display.scale", 1.0f);
    }

    ScrollView* buildView() {
        auto* view = spawnWindow<ScrollView>(scene.root, {200, 100}, {0, -75, 1});
        view->setContentSize({200, 400});
        for (int i = 0; i < 4; ++i) {
            auto* band = spawnWindow<Window>(view->getContentView(), {200, 100});
            band->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {0, -100.0f * i, 1}});
            band->setColor(kBands[i]);
        }
        mapper = std::make_unique<TouchMapper>(engine, Vector2<float>{kWidth, kHeight});
        return view;
    }

    // The band a pixel shows (0 to 3), or -1.
    static int bandAt(const gl::testing::Pixels& pixels, int x, int row) {
        const uint8_t* p = pixels.at(x, row);
        for (int i = 0; i < 4; ++i) {
            const Color<float>& c = kBands[i];
            if (std::abs(p[0] - c.r * 255) < 40 && std::abs(p[1] - c.g * 255) < 40 && std::abs(p[2] - c.b * 255) < 40)
                return i;
        }
        return -1;
    }

    std::unique_ptr<TouchMapper> mapper;
};

TEST_P(ScrollViewPixels, TheBandsScrollUnderTheView) {
    ScrollView* view = buildView();
    gl::testing::Pixels pixels = frame();
    EXPECT_EQ(bandAt(pixels, kWidth / 2, kCentreRow), 0) << "the first band";
    EXPECT_EQ(bandAt(pixels, kWidth / 2, 10), -1) << "above the view: the UI camera's clear colour";

    view->setVerticalScrollPercent(1);
    pixels = frame();
    EXPECT_EQ(bandAt(pixels, kWidth / 2, kCentreRow), 3) << "the fourth band";

    // Back to the top, then a drag 150 points up from near the view's bottom edge, in
    // steps of 15 (each beyond the 0.05-screen threshold, so no step is lost), held
    // still for 10 frames and released without speed.
    view->setVerticalScrollPercent(0);
    frame();
    const float startY = 245;
    mapper->begin(1, {100, startY});
    frame();
    for (int i = 1; i <= 10; ++i) {
        mapper->move(1, {100, startY - 15.0f * i});
        frame();
    }
    for (int i = 0; i < 10; ++i) frame();
    mapper->end(1, {100, startY - 150}, 0);
    frame();
    for (int i = 0; i < 5; ++i) frame();
    pixels = frame();
    EXPECT_NEAR(view->getScrollOffset().y, 150, 1e-2);
    EXPECT_FALSE(view->getContentView()->hasActions()) << "no momentum";

    // Rows from the top: the boundary between the second and the third band.
    int boundary = -1;
    for (int row = kCentreRow - 40; row < kCentreRow + 40; ++row) {
        if (bandAt(pixels, kWidth / 2, row) == 1 && bandAt(pixels, kWidth / 2, row + 1) == 2) boundary = row;
    }
    std::printf("second to third band between rows %d and %d; the view's centre row %d\n", boundary, boundary + 1,
                kCentreRow);
    ASSERT_GE(boundary, 0) << "the second band above the third";
    EXPECT_LE(std::abs(boundary + 0.5f - kCentreRow), 2.0f);
}

TEST_P(ScrollViewPixels, AtScaleTwoTheContentRendersAtTwicePixelDensity) {
    // A screen of 200 x 250 points at two pixels a point.
    DeviceInfo::instance().set("display.scale", 2.0f);
    scene.camera->setScreenSize({400, 500});
    scene.camera->setViewportSize({400, 500});
    ScrollView* view = buildView();
    EXPECT_EQ(view->getViewportScale(), (Vector2<float>{2, 2}));
    frame();
    const std::shared_ptr<TextureResource> texture = view->getContentCamera()->getRenderToTextureInstance();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->getSize(), (Vector2<int>{400, 200}));
    EXPECT_EQ(view->getMaterialBinding()->textures[0], texture);

    // The UI draws at 400 x 500 pixels from the surface's bottom-left corner; the
    // view's centre is at (200, 100) there.
    EXPECT_EQ(bandAt(readPixels(200, 100, 1, 1), 0, 0), 0);
    view->setVerticalScrollPercent(1);
    frame();
    EXPECT_EQ(bandAt(readPixels(200, 100, 1, 1), 0, 0), 3);
}

ES1_INSTANTIATE(ScrollViewPixels);

}  // namespace
}  // namespace engine::ui_testing
