// The Label control: its texture scale from the screen, the display scale and the
// UI camera, the picture it shows and the size it takes from it, and the cases in
// which it renders nothing. Pictures are made by the real rasteriser in DejaVu Sans
// and kept on the CPU by the image loader stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/material.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/ui/label.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

// Follows a label from its texture scale to the picture it makes and the size it takes from that
// picture. The scale is worked out when the label is spawned, from the screen size, the display
// scale and the root window's camera, so the tests arrange those first and spawn afterwards.
// Setting a format or a text then may render, and the image loader stub records the textures made.
// Render counts and weak pointers to those textures show when a picture is made, kept or let go.
class LabelControl : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        images = &engine::testing::ImageLoaderStub::install();
    }
    void TearDown() override {
        // The device info is shared by the whole process, so a display scale set by one test would
        // otherwise reach the next.
        DeviceInfo::instance().set("display.scale", 1.0f);
        UiTest::TearDown();
    }

    static TextFormat dejaVu(float size = 20) {
        return TextFormat::fromFont(URI("font://DejaVuSans"), size, {0, 0, 0, 1});
    }
    // Null when the label shows no picture. It returns a reference, so storing the result in a
    // weak_ptr adds no owner and the expiry checks below stay meaningful.
    static const std::shared_ptr<TextureResource>& shown(const Label* label) {
        return label->getMaterialBinding()->textures[0];
    }
    // The CPU picture of the last texture made.
    Vector2<int> lastPicture() const {
        // The stub's list does not keep textures alive. A texture already released gives (-1, -1),
        // a size no picture has, so comparisons fail instead of reading through null. At least one
        // texture must have been made before this is called.
        auto texture = images->made.back().lock();
        return texture ? texture->image.getSize() : Vector2<int>{-1, -1};
    }

    engine::testing::ImageLoaderStub* images = nullptr;
};

TEST_F(LabelControl, ScaleFromScreenDisplayAndCameraSizesTheLabel) {
    // The scale is the display scale times the mean of the two screen to world ratios. In the last
    // row these are 768 / 320 = 2.4 and 1024 / 480 = 2.1333, with a mean of 2.2667.
    const struct {
        Vector2<int> screen;
        float displayScale;
        Vector2<float> world;
        float scale;
    } rows[] = {
        {{320, 480}, 2.0f, {320, 480}, 2.0f},
        {{160, 240}, 1.0f, {320, 480}, 0.5f},
        {{768, 1024}, 1.0f, {320, 480}, 2.2667f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "screen " << row.screen.x << " x " << row.screen.y << ", scale " << row.displayScale);
        // Screen size, display scale and camera must all be in place before the spawn, because the
        // label's scale is checked right after it, with no frame between.
        engine.setScreenSize(row.screen);
        DeviceInfo::instance().set("display.scale", row.displayScale);
        const UiScene scene = buildUiScene(engine, row.world);
        auto* label = spawnWindow<Label>(scene.root, {0, 0});
        EXPECT_NEAR(label->getTextureScale(), row.scale, 1e-4);
        EXPECT_NEAR(label->getInverseTextureScale(), 1 / row.scale, 1e-4);

        label->setFormat(dejaVu());
        label->setText("Hello");
        ASSERT_TRUE(shown(label));
        EXPECT_EQ(images->keys.back(), "image");
        const Vector2<int> pixels = lastPicture();
        EXPECT_GT(pixels.x, 0);
        std::printf("scale %.4f: picture %d x %d, label %.2f x %.2f\n", label->getTextureScale(), pixels.x, pixels.y,
                    label->getSize().x, label->getSize().y);
        // The picture is made in pixels and the label measured in units: at scale 2, a picture 48
        // pixels high would make a label 24 units high.
        EXPECT_TRUE(near(label->getSize(), Vector2<float>{pixels.x / row.scale, pixels.y / row.scale}, 1e-2f))
            << pixels.x << " x " << pixels.y;
        // The same text in UI units whatever the density: about 20 units high.
        EXPECT_NEAR(label->getSize().y, 24, 4);
        // Takes this row's scene down and runs a frame, so that the next row starts without it.
        scene.game->destroy();
        frame();
    }
}

TEST_F(LabelControl, SameTextRendersOnceAndEmptyTextDropsTheTexture) {
    const UiScene scene = buildUiScene(engine, {320, 480});
    auto* label = spawnWindow<Label>(scene.root, {0, 0});
    EXPECT_FALSE(shown(label)) << "the first render let the window's white texture go";
    EXPECT_EQ(label->getRenderCount(), 0) << "an empty label makes no picture";

    label->setFormat(dejaVu());
    label->setText("Same");
    label->setText("Same");
    // Neither the format set on an empty text nor the repeated text counts as a render.
    EXPECT_EQ(label->getRenderCount(), 1);
    EXPECT_EQ(images->made.size(), 1u);
    // Held weakly, so that the test itself does not keep the old picture alive when the format
    // changes.
    const std::weak_ptr<TextureResource> first = shown(label);
    EXPECT_EQ(first.lock(), images->made.back().lock());

    label->setFormat(dejaVu(30));
    EXPECT_EQ(label->getRenderCount(), 2) << "a format always renders";
    EXPECT_TRUE(first.expired()) << "the old picture is let go";

    const std::weak_ptr<TextureResource> second = shown(label);
    label->setText("");
    EXPECT_FALSE(shown(label));
    EXPECT_EQ(label->getSize(), (Vector2<float>{0, 0}));
    EXPECT_TRUE(second.expired());

    // A font that cannot be had: the label keeps size (0, 0).
    label->setFormat(TextFormat::fromFont(URI("font://NoSuchFont"), 20, {}));
    // A failed render must also leave no stale size behind.
    label->setText("x");
    EXPECT_EQ(label->getSize(), (Vector2<float>{0, 0}));

    // Destroying lets the picture go at once.
    label->setFormat(dejaVu());
    // The text is still "x", so going back to a font that exists is enough to make a picture
    // without setting the text again.
    const std::weak_ptr<TextureResource> last = shown(label);
    ASSERT_FALSE(last.expired());
    label->destroy();
    // No frame has run since destroy, so the release cannot be waiting for the next update.
    EXPECT_TRUE(last.expired());
}

TEST_F(LabelControl, WithoutScaleItLogsKeepsScaleOneAndWaitsForAChange) {
    // Each row takes away one thing the scale depends on and returns the actor to spawn the label
    // under. The first fails in created, the others in initialize, as their messages tell.
    const struct {
        const char* name;
        std::function<ActorBase*(Engine&)> parent;
        const char* message;
    } rows[] = {
        {"no root window",
         [](Engine& e) {
             // The label goes under the game itself, beside the root window and not below it, so
             // it finds no root window among its parents.
             return buildUiScene(e, {320, 480}).game;
         },
         "Error! Label::created - Trying to create a Label without having a root window"},
        {"no screen size",
         [](Engine& e) {
             e.setScreenSize({0, 0});
             return buildUiScene(e, {320, 480}).root;
         },
         "Error! Label::initialize - Trying to create a Label without the framebuffer size set on the engine"},
        {"no camera",
         [](Engine& e) {
             const UiScene s = buildUiScene(e, {320, 480});
             s.root->setCamera(nullptr);
             return s.root;
         },
         "Error! Label::initialize - Trying to create a Label without a window camera"},
        {"zero world size",
         [](Engine& e) {
             // A world width of 0 would be a divisor in the scale, so it is reported in the same
             // way as a missing camera.
             return buildUiScene(e, {0, 480}).root;
         },
         "Error! Label::initialize - Trying to create a Label without a window camera"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Repeated for every row, since the "no screen size" row leaves the engine at 0 x 0. With
        // these values a complete scene would give 2 x 2 = 4, so a scale of 1 can only be the
        // fallback.
        engine.setScreenSize({640, 960});
        DeviceInfo::instance().set("display.scale", 2.0f);
        ActorBase* parent = row.parent(engine);
        // Starts after the scene is built, so it captures what spawning the label logs and not
        // what the set-up may log.
        engine::testing::LogCapture log;
        auto* label = spawnWindow<Label>(parent, {0, 0});
        EXPECT_TRUE(log.contains(row.message)) << log.joined();
        EXPECT_EQ(label->getTextureScale(), 1.0f);
        EXPECT_EQ(label->getRenderCount(), 0);
        EXPECT_TRUE(shown(label)) << "nothing rendered: the window's texture stays";

        label->setFormat(dejaVu());
        label->setText("Hi");
        // The label is still usable after the error: the first text renders, at scale 1, so its
        // size in units equals the picture's size in pixels.
        EXPECT_EQ(label->getRenderCount(), 1);
        const Vector2<int> pixels = lastPicture();
        EXPECT_EQ(label->getSize(), (Vector2<float>{float(pixels.x), float(pixels.y)}));
        parent->destroy();
        frame();
    }
}

TEST_F(LabelControl, SpawningClearsTextKeepsFormatAndInputStaysOff) {
    const UiScene scene = buildUiScene(engine, {320, 480});
    auto* label = new Label;
    // Format and text are both set before the spawn to show that they fare differently: the format
    // is kept, the text is cleared, and so no picture appears.
    label->setFormat(dejaVu(30));
    label->setText("lost");
    ActorBase::spawn(scene.root, label);
    EXPECT_EQ(label->getText(), "");
    EXPECT_EQ(label->getFormat().text_size, 30);
    EXPECT_FALSE(shown(label));
    EXPECT_EQ(label->getSize(), (Vector2<float>{0, 0}));
    EXPECT_FALSE(label->getReceiveInput());
    EXPECT_TRUE(label->isEnabled());

    recorder.watch(label, "label");
    label->setEnabled(false);
    label->setEnabled(true);
    // A button gets its input back on this same off and on cycle. A label does not, though its
    // callbacks still run.
    EXPECT_FALSE(label->getReceiveInput()) << "enabling a label gives it no input";
    EXPECT_THAT(recorder.lines(), ::testing::ElementsAre("frame 1: label on_disable", "frame 1: label on_enable"));
}

}  // namespace
}  // namespace engine::ui_testing
