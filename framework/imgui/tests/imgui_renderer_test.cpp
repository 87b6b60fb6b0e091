// The ImGui layer's frames on headless ES 1.1 and ES 2.0 contexts: a window is
// drawn where ImGui placed it, the GL state a renderer of the engine takes as
// given is as it was before the overlay, and the engine's renderer is told to
// forget what it cached once per drawn frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/opengl/es1_enums.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/renderer.h"
#include "framework/imgui/imgui_context_scope.h"
#include "framework/imgui/imgui_layer.h"

namespace fw::ui {
namespace {

using engine::gl::testing::GlTest;
using engine::gl::testing::Pixels;

// A window of 100 x 60 points at (20, 30), its background opaque.
struct PlainWindow : ImGuiLayer::Client {
    void drawImGui(ImGuiLayer&) override {
        ImGui::SetNextWindowPos(ImVec2(20, 30));
        ImGui::SetNextWindowSize(ImVec2(100, 60));
        ImGui::SetNextWindowBgAlpha(1.0f);
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("Hello");
        ImGui::End();
    }
    void frameDrawn(ImGuiLayer&) override { ++drawn; }
    int drawn = 0;
};

// Counts what the layer asks of the engine's renderer.
struct ForgetfulRenderer : engine::renderer::Renderer {
    std::string getName() const override { return "ForgetfulRenderer"; }
    void setClearColor(const engine::Color<float>&) override {}
    std::unique_ptr<RenderBatch> createRenderBatch() override { return nullptr; }
    void render(RenderBatch&) override {}
    void forgetGLState() override { ++forgets; }
    int forgets = 0;
};

// The state the overlay must give back, read from GL.
struct State {
    // Every field four bytes: compared as bytes, with no padding between them.
    GLint enabled[6] = {};
    GLint viewport[4] = {}, scissor[4] = {}, colorMask[4] = {}, blend[2] = {}, activeTexture = 0, buffer = 0;
    GLint matrixMode = 0, program = 0, attribute1 = 0;
    GLfloat projection[16] = {};
    GLint arrays[2] = {};

    static State read(int api) {
        State s;
        const GLenum caps[6] = {GL_BLEND,        GL_CULL_FACE,    GL_DEPTH_TEST,
                                GL_SCISSOR_TEST, GL_STENCIL_TEST, api == 1 ? GLenum(ES1_GL_FOG) : GLenum(GL_DITHER)};
        for (int i = 0; i < 6; ++i) s.enabled[i] = ENGINE_GL(glIsEnabled, caps[i]);
        ENGINE_GL(glGetIntegerv, GL_VIEWPORT, s.viewport);
        ENGINE_GL(glGetIntegerv, GL_SCISSOR_BOX, s.scissor);
        ENGINE_GL(glGetIntegerv, GL_COLOR_WRITEMASK, s.colorMask);
        ENGINE_GL(glGetIntegerv, api == 1 ? 0x0BE1 : 0x80C9, &s.blend[0]);
        ENGINE_GL(glGetIntegerv, api == 1 ? 0x0BE0 : 0x80C8, &s.blend[1]);
        ENGINE_GL(glGetIntegerv, GL_ACTIVE_TEXTURE, &s.activeTexture);
        ENGINE_GL(glGetIntegerv, GL_ARRAY_BUFFER_BINDING, &s.buffer);
        if (api == 1) {
            ENGINE_GL(glGetIntegerv, GL_MATRIX_MODE, &s.matrixMode);
            ENGINE_GL(glGetFloatv, 0x0BA7 /* GL_PROJECTION_MATRIX */, s.projection);
            s.arrays[0] = ENGINE_GL(glIsEnabled, GL_VERTEX_ARRAY);
            s.arrays[1] = ENGINE_GL(glIsEnabled, GL_COLOR_ARRAY);
        } else {
            ENGINE_GL(glGetIntegerv, GL_CURRENT_PROGRAM, &s.program);
            ENGINE_GL(glGetVertexAttribiv, 1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &s.attribute1);
        }
        return s;
    }
    bool operator==(const State& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

class ImGuiRendererTest : public GlTest {};
ENGINE_GL_INSTANTIATE(ImGuiRendererTest);

TEST_P(ImGuiRendererTest, AFrameDrawsTheWindowAndGivesTheStateBack) {
    beginTarget(kSurfaceWidth, kSurfaceHeight);
    // A state no overlay would choose.
    ENGINE_GL(glEnable, GL_DEPTH_TEST);
    ENGINE_GL(glEnable, GL_CULL_FACE);
    ENGINE_GL(glBlendFunc, GL_ONE, GL_ONE);
    ENGINE_GL(glScissor, 3, 4, 50, 60);
    ENGINE_GL(glColorMask, GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    ENGINE_GL(glActiveTexture, GL_TEXTURE0 + 1);
    if (apiVersion() == 1) {
        ENGINE_GL(glEnable, ES1_GL_FOG);
        ENGINE_GL(glMatrixMode, GL_PROJECTION);
        ENGINE_GL(glLoadIdentity);
        ENGINE_GL(glOrthof, -2.0f, 2.0f, -3.0f, 3.0f, -1.0f, 1.0f);
        ENGINE_GL(glMatrixMode, ES1_GL_TEXTURE_MATRIX_MODE);
        ENGINE_GL(glEnableClientState, GL_VERTEX_ARRAY);
    } else {
        ENGINE_GL(glEnableVertexAttribArray, 1);
    }
    const State before = State::read(apiVersion());

    ForgetfulRenderer engineRenderer;
    double time = 0;
    ImGuiLayer layer([&engineRenderer] { return &engineRenderer; }, [&time] { return time += 0.02; });
    PlainWindow panel;
    // Nothing without a client: no GL, no forgetting.
    layer.drawFrame(kSurfaceWidth, kSurfaceHeight, 1);
    EXPECT_EQ(engineRenderer.forgets, 0);
    layer.addClient(&panel);
    const uint32_t generation = engine::OpenGLTexture::parameterCacheGeneration();
    layer.drawFrame(kSurfaceWidth, kSurfaceHeight, 1);
    layer.drawFrame(kSurfaceWidth, kSurfaceHeight, 1);
    EXPECT_EQ(takeGLErrors(), "");
    EXPECT_EQ(engineRenderer.forgets, 2);
    EXPECT_EQ(panel.drawn, 2);
    EXPECT_NE(engine::OpenGLTexture::parameterCacheGeneration(), generation);
    EXPECT_TRUE(State::read(apiVersion()) == before) << "the overlay left GL's state changed";

    // The window's background, read back with the mask on alpha off.
    ImVec4 background;
    {
        ImGuiContextScope scope(layer.context());
        background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    }
    const Pixels pixels = readPixels(0, 0, kSurfaceWidth, kSurfaceHeight);
    auto is = [&](int x, int y, float r, float g, float b) {
        const uint8_t* p = pixels.at(x, y);
        return std::abs(p[0] - std::lround(r * 255)) <= 2 && std::abs(p[1] - std::lround(g * 255)) <= 2 &&
               std::abs(p[2] - std::lround(b * 255)) <= 2;
    };
    EXPECT_TRUE(is(100, 80, background.x, background.y, background.z)) << "inside the window";
    EXPECT_FALSE(is(150, 150, background.x, background.y, background.z)) << "outside the window";
    layer.removeClient(&panel);
}

// At two pixels a point the window covers twice the pixels, and the font atlas is
// rasterised anew for that scale.
TEST_P(ImGuiRendererTest, PointsScaleToPixels) {
    beginTarget(kSurfaceWidth, kSurfaceHeight);
    ImGuiLayer layer;
    PlainWindow panel;
    layer.addClient(&panel);
    layer.drawFrame(kSurfaceWidth, kSurfaceHeight, 2);
    EXPECT_EQ(takeGLErrors(), "");
    ImVec4 background;
    float fontSize = 0;
    {
        ImGuiContextScope scope(layer.context());
        background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        fontSize = ImGui::GetIO().Fonts->Fonts[0]->FontSize;
    }
    EXPECT_EQ(fontSize, 26);
    const Pixels pixels = readPixels(0, 0, kSurfaceWidth, kSurfaceHeight);
    const uint8_t* inside = pixels.at(230, 170);  // point (115, 85): inside at scale 2
    EXPECT_NEAR(inside[0], std::lround(background.x * 255), 2);
    layer.removeClient(&panel);
}

}  // namespace
}  // namespace fw::ui
