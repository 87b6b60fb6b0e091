// A label as pixels: whole engine frames on a headless ES 1.1 context, a UI camera
// of 64 x 32 units on a 128 x 64 pixel screen (two pixels per unit), read back;
// then a suspend that destroys the GL objects, and the resume that rebuilds them
// from the label's own picture generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/renderer/material.h"
#include "engine/resources/resources.h"
#include "engine/scene/engine.h"
#include "engine/ui/label.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr uint32_t kClear = 0x0000ffffu;

// The script state the engine's actors and windows call into.
struct ScriptState : lua::testing::LuaStateTest {
    void TestBody() override {}
    using LuaStateTest::SetUp;
    using LuaStateTest::TearDown;
};

class LabelControlPixels : public es1_tests::Es1Test {
protected:
    void SetUp() override {
        Es1Test::SetUp();
        if (IsSkipped()) return;
        DeviceInfo::instance().set("display.scale", 1.0f);
        script.SetUp();
        renderer::defineMaterialPresets();
        OpenGLFixedFunctionMaterialLoader::instance().install();
        engine.initialize();
        engine.setScreenSize({kWidth, kHeight});
        engine.created();
        ASSERT_TRUE(engine.getRenderer());
        scene = buildUiScene(engine, {kWidth / 2, kHeight / 2});
        scene.camera->setClearColorOn(true);
        scene.camera->setClearColor({0, 0, 1, 1});
    }
    void TearDown() override {
        if (!IsSkipped()) {
            DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", false);
            engine.destroy();
            script.TearDown();
        }
        Es1Test::TearDown();
    }
    gl::testing::Pixels frame() {
        clock.advance(1.0 / 60);
        engine.update();
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kWidth, kHeight);
    }

    ScriptState script;
    engine::testing::ManualClock clock{100.0};
    Engine engine;
    UiScene scene;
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
    std::printf("label %.1f x %.1f units at (%.0f, %.0f): %d ink pixels, %d red, %d outside [%.0f, %.0f] x [%.0f, %.0f]\n",
                size.x, size.y, label->getLocation().x, label->getLocation().y, ink, red, outside, left, right, top,
                bottom);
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
