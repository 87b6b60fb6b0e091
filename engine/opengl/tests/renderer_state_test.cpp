// What a renderer may and may not assume of the GL state it finds, on both
// pipelines: a renderer made anew on a context that an earlier renderer used (the
// engine makes one on every resume, and on Linux the context survives), and one
// that forgets everything each frame because another party may change GL state
// between its frames. Both draw a frame, the state is disturbed the way the case
// allows, and the same frame must come back pixel for pixel.
#include <gtest/gtest.h>

#include "engine/foundation/device_info.h"
#include "engine/opengl/es1_enums.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/opengl_es20_renderer.h"
#include "engine/opengl/tests/pipeline_pixels_fixture.h"

namespace engine {
namespace {

using es1_tests::SolidTexture;
using namespace pixel_scene;

// A texture whose left half is red and right half green: a stale texture matrix
// shows up as the wrong half.
SolidTexture twoColourTexture() {
    SolidTexture out;
    out.texture = std::make_shared<OpenGLTexture>(nullptr);
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    bool mipmaps = false;
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, out.texture->name);
    out.texture->uploadPixels(texels, {2, 1}, 32, GL_RGBA, GL_UNSIGNED_BYTE, mipmaps);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, 0);
    out.texture->size = {2, 1};
    out.view = std::make_shared<OpenGLTextureInstance>(nullptr, out.texture.get());
    out.view->filter = TextureResource::Nearest;
    out.view->refresh();
    return out;
}

class RendererStateFixture : public pixel_scene::PipelinePixelsFixture {
protected:
    void SetUp() override {
        PipelinePixelsFixture::SetUp();
        if (IsSkipped()) return;
        halfAlpha = es1_tests::makeSolidTexture(0x80, 4, true);
        halves = twoColourTexture();
        matrixView = std::make_shared<OpenGLTextureInstance>(nullptr, halves.texture.get());
        matrixView->filter = TextureResource::Nearest;
        matrixView->refresh();
        // Only the left (red) half of the texture.
        Matrix4 left = Matrix4::identity();
        left.m[0] = 0.5f;
        matrixView->setTextureMatrix(left);
    }
    // The frame: an opaque textured quad and an untextured white one, then (the
    // last draw, leaving its state behind) a split-alpha quad whose colour texture
    // carries a texture matrix.
    Pixels drawFrame() {
        scene.clear();
        scene.add("default_opaque", -64, 64, 64, 64, {1, 1, 1, 1}).binding->setTexture(0, halves.view);
        scene.add("default_opaque", 64, 64, 64, 64, {1, 1, 1, 1});
        RenderItem& splitItem = scene.add("default_transparent_splitalphachannel", 0, -64, 64, 64, {1, 1, 1, 1});
        splitItem.binding->setTexture(0, matrixView);
        splitItem.binding->setTexture(1, halfAlpha.view);
        return draw({0, 0, 1, 1});
    }

    void expectTheFrame(const Pixels& pixels) {
        EXPECT_TRUE(near(pixels, px(-64 - 16), py(64), 255, 0, 0));
        EXPECT_TRUE(near(pixels, px(-64 + 16), py(64), 0, 255, 0));
        EXPECT_TRUE(near(pixels, px(64), py(64), 255, 255, 255));
        // Red at alpha one half added over half the blue clear colour.
        EXPECT_TRUE(near(pixels, px(0), py(-64), 255, 0, 127));
    }

    SolidTexture halfAlpha, halves;
    std::shared_ptr<OpenGLTextureInstance> matrixView;
};

class RendererResume : public RendererStateFixture {};
ENGINE_GL_INSTANTIATE(RendererResume);

// The engine's suspend and resume without a lost context: the renderer goes,
// resources suspend and resume in place, and a new renderer draws on the same
// context.
TEST_P(RendererResume, ANewRendererOnTheSameContextDrawsTheSameFrame) {
    const Pixels before = drawFrame();
    expectTheFrame(before);
    renderer.reset();
    Resources::get().suspendAll();
    Resources::get().runDeferred();
    Resources::get().resumeAll();
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const Pixels after = drawFrame();
        EXPECT_TRUE(gl::testing::imagesMatch(after, before, 0, "renderer_resume_" + std::to_string(apiVersion())));
    }
}

class RendererFullForget : public RendererStateFixture {
protected:
    void SetUp() override {
        RendererStateFixture::SetUp();
        if (IsSkipped()) return;
        DeviceInfo::instance().set("platform.may_modify_opengl_state_outside_renderloop", true);
    }

    // What another party might leave behind between two frames.
    void disturb() {
        ENGINE_GL(glViewport, 0, 0, 10, 10);
        ENGINE_GL(glDepthMask, GL_FALSE);
        ENGINE_GL(glDepthFunc, GL_NEVER);
        ENGINE_GL(glBlendFunc, GL_ONE, GL_ONE);
        ENGINE_GL(glDisable, GL_BLEND);
        ENGINE_GL(glEnable, GL_CULL_FACE);
        ENGINE_GL(glCullFace, GL_FRONT_AND_BACK);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
        ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
        if (apiVersion() == 1) {
            for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE0 + 1}) {
                ENGINE_GL(glActiveTexture, unit);
                ENGINE_GL(glClientActiveTexture, unit);
                ENGINE_GL(glEnable, GL_TEXTURE_2D);
                ENGINE_GL(glBindTexture, GL_TEXTURE_2D, halfAlpha.texture->name);
                ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, ES1_GL_REPLACE);
                ENGINE_GL(glMatrixMode, ES1_GL_TEXTURE_MATRIX_MODE);
                const GLfloat shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
                ENGINE_GL(glLoadMatrixf, shifted);
                ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
            }
            ENGINE_GL(glMatrixMode, GL_PROJECTION);
            ENGINE_GL(glLoadIdentity);
            ENGINE_GL(glColor4f, 0, 0, 0, 0);
            ENGINE_GL(glDisableClientState, GL_VERTEX_ARRAY);
            ENGINE_GL(glEnable, ES1_GL_FOG);
        } else {
            ENGINE_GL(glUseProgram, 0);
            ENGINE_GL(glActiveTexture, GL_TEXTURE0 + 3);
            for (GLuint index = 0; index < 4; ++index) ENGINE_GL(glDisableVertexAttribArray, index);
        }
        EXPECT_EQ(takeGLErrors(), "");
    }
};
ENGINE_GL_INSTANTIATE(RendererFullForget);

TEST_P(RendererFullForget, AFrameAfterAnotherPartyChangedTheStateDrawsTheSame) {
    const Pixels before = drawFrame();
    expectTheFrame(before);
    disturb();
    const Pixels after = drawFrame();
    EXPECT_TRUE(gl::testing::imagesMatch(after, before, 0, "renderer_full_forget_" + std::to_string(apiVersion())));
}

}  // namespace
}  // namespace engine
