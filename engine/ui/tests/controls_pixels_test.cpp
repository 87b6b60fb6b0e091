// A button and a progress bar as pixels: whole engine frames of a basic game on a
// headless ES 1.1 context, a UI camera of 320 x 480 units on a 640 x 960 pixel
// screen (two pixels per unit). The screen is a framebuffer object of that size,
// made the renderer's default framebuffer, since the context's own surface is
// smaller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "engine/ui/control.h"
#include "ui_pixels_fixture.h"

namespace engine::ui_testing {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 960;
constexpr GLenum kRgba8 = 0x8058;  // GL_RGBA8_OES
constexpr uint32_t kClear = kBlueClear;
constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kRed = 0xff0000ffu;

// A rectangle of the screen in pixels, rows counted from the top; right and bottom
// are exclusive.
struct PixelRect {
    float left, top, right, bottom;

    // Where a UI rectangle (centre and size in units) lands, two pixels per unit.
    static PixelRect ofUi(float x, float y, float w, float h) {
        return {kWidth / 2 + 2 * (x - w / 2), kHeight / 2 - 2 * (y + h / 2), kWidth / 2 + 2 * (x + w / 2),
                kHeight / 2 - 2 * (y - h / 2)};
    }
    // More than a pixel inside; more than a pixel outside.
    bool inside(int x, int y) const { return x >= left + 1 && x < right - 1 && y >= top + 1 && y < bottom - 1; }
    bool outside(int x, int y) const { return x < left - 1 || x >= right + 1 || y < top - 1 || y >= bottom + 1; }
};

class UiControlsPixels : public UiPixelsTest {
protected:
    void SetUp() override {
        Es1Test::SetUp();
        if (IsSkipped()) return;
        // The screen: colour and depth at the full size.
        ENGINE_GL(glGenFramebuffersOES, 1, &framebuffer);
        ENGINE_GL(glGenRenderbuffersOES, 2, renderbuffers);
        ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, framebuffer);
        ENGINE_GL(glBindRenderbufferOES, GL_RENDERBUFFER, renderbuffers[0]);
        ENGINE_GL(glRenderbufferStorageOES, GL_RENDERBUFFER, kRgba8, kWidth, kHeight);
        ENGINE_GL(glFramebufferRenderbufferOES, GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                  renderbuffers[0]);
        ENGINE_GL(glBindRenderbufferOES, GL_RENDERBUFFER, renderbuffers[1]);
        ENGINE_GL(glRenderbufferStorageOES, GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, kWidth, kHeight);
        ENGINE_GL(glFramebufferRenderbufferOES, GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                  renderbuffers[1]);
        ENGINE_GL(glBindRenderbufferOES, GL_RENDERBUFFER, 0);
        ASSERT_EQ(gl::api().glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // Fresh storage holds anything; the camera clears colour only.
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DeviceInfo::instance().set("opengl.default_framebuffer_id", int32_t(framebuffer));
        startEngine({kWidth, kHeight}, {kWidth / 2, kHeight / 2});
    }
    void TearDown() override {
        if (!IsSkipped()) {
            DeviceInfo::instance().set("opengl.default_framebuffer_id", 0);
            ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, 0);
            ENGINE_GL(glDeleteRenderbuffersOES, 2, renderbuffers);
            ENGINE_GL(glDeleteFramebuffersOES, 1, &framebuffer);
        }
        UiPixelsTest::TearDown();
    }
    // One engine frame, read back from the screen's framebuffer.
    gl::testing::Pixels frame() {
        clock.advance(1.0 / 60);
        engine.update();
        EXPECT_EQ(takeGLErrors(), "");
        ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, framebuffer);
        return readPixels(0, 0, kWidth, kHeight);
    }

    GLuint framebuffer = 0;
    GLuint renderbuffers[2] = {};
};

TEST_P(UiControlsPixels, AButtonIsWhiteInItsRectangleAndTheBarFillsItsLeftQuarter) {
    auto* button = spawnWindow<Button>(scene.root, {100, 50});
    button->setAnchor({Window::Anchor_C, Window::Anchor_C, {0, 0, 1}});
    auto* bar = spawnWindow<ProgressBar>(scene.root, {200, 20}, {0, -150, 1});
    bar->setProgress(0.25f);
    bar->getProgressWindow()->setColor({1, 0, 0, 1});

    const gl::testing::Pixels pixels = frame();
    ASSERT_TRUE(near(button->getLocation(), {0, 0, 1}));
    const PixelRect buttonRect = PixelRect::ofUi(0, 0, 100, 50);
    const PixelRect barRect = PixelRect::ofUi(0, -150, 200, 20);
    // The bar's left quarter, 50 units from its left edge.
    const PixelRect fillRect = PixelRect::ofUi(-75, -150, 50, 20);

    int wrong = 0, white = 0, red = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t word = pixels.word(x, y);
            white += word == kWhite;
            red += word == kRed;
            uint32_t expected = kClear;
            if (buttonRect.inside(x, y) || (barRect.inside(x, y) && fillRect.outside(x, y))) {
                expected = kWhite;
            } else if (fillRect.inside(x, y)) {
                expected = kRed;
            } else if (!(buttonRect.outside(x, y) && barRect.outside(x, y))) {
                continue;  // an edge pixel
            }
            if (word != expected && ++wrong <= 5)
                std::printf("(%d, %d) is %08x, expected %08x\n", x, y, word, expected);
        }
    }
    EXPECT_EQ(wrong, 0) << script.log.joined();
    // Button and the bar's unfilled three quarters; the fill.
    EXPECT_NEAR(white, 200 * 100 + 300 * 40, 2 * (600 + 400));
    EXPECT_NEAR(red, 100 * 40, 2 * 280);
    if (wrong) {
        // Writes the frame out to look at.
        EXPECT_FALSE(gl::testing::imagesMatch(pixels, gl::testing::Pixels::filled(kWidth, kHeight, kClear), 0,
                                              "controls_pixels"));
    }
}

ES1_INSTANTIATE(UiControlsPixels);

}  // namespace
}  // namespace engine::ui_testing
