// A label as pixels: whole engine frames on a headless ES 1.1 context, a UI camera
// of 64 x 32 units on a 128 x 64 pixel screen (two pixels per unit), read back;
// then a suspend that destroys the GL objects, and the resume that rebuilds them
// from the label's own picture generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/foundation/device_info.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/resources/resources.h"
#include "engine/ui/label.h"
#include "engine/ui/tests/ui_pixels_fixture.h"

namespace engine::ui_testing {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr uint32_t kClear = kBlueClear;

class LabelControlPixels : public UiPixelsTest {
protected:
    void SetUp() override {
        Es1Test::SetUp();
        if (IsSkipped()) return;
        startEngine({kWidth, kHeight}, {kWidth / 2, kHeight / 2});
    }
};

TEST_P(LabelControlPixels, TextLiesInsideTheLabelAndSurvivesALostContext) {
    auto* label = spawnWindow<Label>(scene.root, {0, 0}, {-10, 4, 1});
    ASSERT_EQ(label->getTextureScale(), 2.0f);
    label->setFormat(TextFormat::fromFont(URI("font://DejaVuSans"), 10, {1, 0, 0, 1}));
    label->setText("Hi!");
    const Vector2<float> size = label->getSize();
    ASSERT_GT(size.x, 0);

    const gl::testing::Pixels before = frame();
    // The label's rectangle in pixels, rows counted from the top.
    const float left = kWidth / 2 + 2 * (label->getLocation().x - size.x / 2);
    const float right = kWidth / 2 + 2 * (label->getLocation().x + size.x / 2);
    const float top = kHeight / 2 - 2 * (label->getLocation().y + size.y / 2);
    const float bottom = kHeight / 2 - 2 * (label->getLocation().y - size.y / 2);
    int ink = 0, outside = 0, red = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (before.word(x, y) == kClear) continue;
            ++ink;
            if (before.at(x, y)[0] > 200 && before.at(x, y)[2] < 60) ++red;
            if (x < left - 1 || x > right || y < top - 1 || y > bottom) ++outside;
        }
    }
    std::printf(
        "label %.1f x %.1f units at (%.0f, %.0f): %d ink pixels, %d red, %d outside [%.0f, %.0f] x [%.0f, %.0f]\n",
        size.x, size.y, label->getLocation().x, label->getLocation().y, ink, red, outside, left, right, top, bottom);
    EXPECT_GT(red, 20) << "the text shows in its colour";
    EXPECT_EQ(outside, 0);

    // Suspend releases every GL object; resume rebuilds the picture from its
    // generator.
    DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    TextureResource* shown = label->getMaterialBinding()->textures[0].get();
    ASSERT_TRUE(shown);
    const OpenGLTexture* texture = OpenGLTexture::fastCast(shown);
    if (!texture) texture = OpenGLTexture::fastCast(shown->getTexture());
    ASSERT_TRUE(texture);
    ASSERT_NE(texture->name, 0u);
    engine.suspend();
    EXPECT_EQ(texture->name, 0u);
    engine.resume();
    EXPECT_TRUE(gl::testing::imagesMatch(frame(), before, 0, "label_after_context_loss"));
}

ES1_INSTANTIATE(LabelControlPixels);

}  // namespace
}  // namespace engine::ui_testing
