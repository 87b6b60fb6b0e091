// The debug-variables screen drawn over a frame of the engine's renderer, on
// headless ES 1.1 and ES 2.0 contexts: the window is where it should be, and the
// frame drawn after the screen closed is the frame of a scene never overlaid, so
// no GL state or texture parameter the renderer cached went stale under the overlay.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>

#include "app/debug_vars/debug_vars.h"
#include "app/debug_vars/debug_vars_screen.h"
#include "engine/foundation/device_info.h"
#include "engine/opengl/tests/pipeline_pixels_fixture.h"
#include "engine/scene/engine.h"
#include "framework/imgui/imgui_context_scope.h"
#include "framework/imgui/imgui_layer.h"

namespace app {
namespace {

using namespace engine::pixel_scene;
using engine::gl::testing::Pixels;

class DebugVarsPixels : public PipelinePixelsFixture {
protected:
    void SetUp() override {
        PipelinePixelsFixture::SetUp();
        if (IsSkipped()) return;
        // A short footer, clear of the probes.
        engine::DeviceInfo::instance().set("application.full_version", "1.0");
        engine::DeviceInfo::instance().set("application.detailed_version_info", "test");
        // Half transparent: drawn opaque, they show blending left on as a darker colour.
        stripes = engine::es1_tests::makeTexelTexture(std::vector<uint32_t>{0xff000080, 0x00ff0080}, {2, 1});
        // Only the left (red) half of the stripes.
        engine::Matrix4 left = engine::Matrix4::identity();
        left.m[0] = 0.5f;
        stripes.view->setTextureMatrix(left);
        engine.addDebugVarsProvider(&first);
        engine.addDebugVarsProvider(&second);
        layer = std::make_unique<fw::ui::ImGuiLayer>([this] { return renderer.get(); });
        controller = std::make_unique<DebugVarsViewController>(engine, [] {});
        screen = std::make_unique<DebugVarsScreen>(*controller);
    }
    void TearDown() override {
        if (layer) layer->removeClient(screen.get());
        screen.reset();
        controller.reset();
        layer.reset();
        stripes = {};
        PipelinePixelsFixture::TearDown();
    }

    // The scene through the engine's renderer, then the layer: an opaque quad whose
    // half-transparent texture has a matrix, and a white quad. Both opaque, so the
    // renderer's cache holds from one frame to the next what it set for them.
    Pixels drawFrame() {
        scene.clear();
        scene.add("default_opaque", -64, 64, 64, 64, {1, 1, 1, 1}).binding->setTexture(0, stripes.view);
        scene.add("default_opaque", 64, 64, 64, 64, {1, 1, 1, 1});
        if (!renderer) renderer = engine::renderer::createRenderer();
        RenderBatch batch;
        scene.write(batch, {0, 0, 1, 1});
        renderer->render(batch);
        layer->drawFrame(kSize, kSize, 1.0f);
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSize, kSize);
    }

    ImVec4 styleColor(ImGuiCol which) {
        fw::ui::ImGuiContextScope scope(layer->context());
        return ImGui::GetStyle().Colors[which];
    }
    static bool isColor(const Pixels& pixels, int x, int y, const ImVec4& c, int tolerance = 2) {
        const uint8_t* p = pixels.at(x, y);
        return std::abs(p[0] - channel(c.x)) <= tolerance && std::abs(p[1] - channel(c.y)) <= tolerance &&
               std::abs(p[2] - channel(c.z)) <= tolerance;
    }

    engine::es1_tests::SolidTexture stripes;
    engine::Engine engine;
    engine::DebugVarsProvider first, second;
    std::unique_ptr<fw::ui::ImGuiLayer> layer;
    std::unique_ptr<DebugVarsViewController> controller;
    std::unique_ptr<DebugVarsScreen> screen;
};
ENGINE_GL_INSTANTIATE(DebugVarsPixels);

TEST_P(DebugVarsPixels, TheWindowCoversTheSceneAndTheNextFrameAfterClosingIsTheScene) {
    const Pixels plain = drawFrame();
    // The scene itself: the red half of the stripes, the white quad.
    ASSERT_TRUE(near(plain, px(-64 - 16), py(64), 255, 0, 0));
    ASSERT_TRUE(near(plain, px(64), py(64), 255, 255, 255));

    controller->viewWillAppear();
    layer->addClient(screen.get());
    Pixels shown;
    for (int frame = 0; frame < 2; ++frame) shown = drawFrame();
    // The window's background where no widget is, over the scene's quads.
    const ImVec4 background = styleColor(ImGuiCol_WindowBg);
    for (auto [x, y] : {std::pair{px(-64), py(-40)}, {px(64), py(-64)}, {px(0), py(-20)}, {8, kSize / 2}})
        EXPECT_TRUE(isColor(shown, x, y, background)) << "no window background at " << x << "," << y;
    // The title line holds the title's text: pixels of neither title background.
    const ImVec4 title = styleColor(ImGuiCol_TitleBg), titleActive = styleColor(ImGuiCol_TitleBgActive);
    int text = 0;
    for (int y = 2; y < 17; ++y)
        for (int x = 2; x < kSize / 2; ++x)
            if (!isColor(shown, x, y, title, 24) && !isColor(shown, x, y, titleActive, 24)) ++text;
    EXPECT_GT(text, 30) << "no title text";

    layer->removeClient(screen.get());
    controller->viewWillDisappear();
    const Pixels after = drawFrame();
    EXPECT_TRUE(
        engine::gl::testing::imagesMatch(after, plain, 0, "debug_vars_after_close_" + std::to_string(apiVersion())));
    // The layer without a client draws nothing and leaves the caches be.
    EXPECT_EQ(layer->framesDrawn(), 2u);
}

}  // namespace
}  // namespace app
