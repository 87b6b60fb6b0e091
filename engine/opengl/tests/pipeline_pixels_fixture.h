#pragma once
// A pixel scene on the pipeline of the test's context: ES 1.1 contexts draw it
// with the fixed-function built-ins and renderer, ES 2.0 contexts with the shader
// ones; the renderer is the one the engine would make for the context.
#include <memory>
#include <string>

#include "engine/opengl/tests/es20_builtins_fixture.h"
#include "engine/opengl/tests/pixel_scene.h"
#include "engine/renderer/renderer.h"

namespace engine::pixel_scene {

class PipelinePixelsFixture : public engine::testing::Es20BuiltinsFixture {
protected:
    void SetUp() override {
        Es20BuiltinsFixture::SetUp();
        if (IsSkipped()) return;
        if (apiVersion() == 1) OpenGLFixedFunctionMaterialLoader::instance().install();
    }
    void TearDown() override {
        scene.clear();
        renderer.reset();
        Es20BuiltinsFixture::TearDown();
    }
    // One frame of the scene over `clear`, read back.
    Pixels draw(const Color<float>& clear) {
        if (!renderer) renderer = renderer::createRenderer();
        EXPECT_TRUE(renderer);
        RenderBatch batch;
        scene.write(batch, clear);
        renderer->render(batch);
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSize, kSize);
    }

    Scene scene{[this](const std::string& name) { return apiVersion() == 1 ? es11Builtin(name) : es20Builtin(name); }};
    std::unique_ptr<renderer::Renderer> renderer;
};

}  // namespace engine::pixel_scene
