#pragma once
// What the tests of the ES 1.1 renderer, its materials and the render targets
// share: a mesh that writes fixed records, textures made directly, item helpers,
// the stream as short text lines, and the live-context fixture.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/opengl/es1_enums.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/mesh_resource.h"

namespace engine::es1_tests {

// Writes index buffer 2, vertex buffer 1 and a 6-index draw.
class FixedMesh : public MeshResource {
public:
    FixedMesh() : MeshResource(nullptr) { setVertexDescription(VertexDescription::VertexTexCoords); }
    void bind(RenderBatch& batch) override {
        batch.pushBindIndexBuffer(2);
        batch.pushBindVertexBuffer(1);
    }
    void draw(RenderBatch& batch) override { batch.pushDrawElements(HardwareMeshBuffer::TriangleList, 6, 0, 2); }
    std::optional<AABB<float>> getBounds() const override { return std::nullopt; }
};

// A texture uploaded by the test and its view.
struct SolidTexture {
    std::shared_ptr<OpenGLTexture> texture;
    std::shared_ptr<OpenGLTextureInstance> view;
};

// A texture of `size` texels (row 0 at t = 0) from their bytes, 32-bit RGBA or
// 8-bit alpha, and its view with nearest filtering.
inline SolidTexture makeTexelTexture(const std::vector<uint8_t>& texels, const Vector2<int>& size,
                                     bool alphaOnly = false) {
    SolidTexture out;
    out.texture = std::make_shared<OpenGLTexture>(nullptr);
    bool mipmaps = false;
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, out.texture->name);
    out.texture->uploadPixels(texels.data(), size, alphaOnly ? 8 : 32, alphaOnly ? GL_ALPHA : GL_RGBA, GL_UNSIGNED_BYTE,
                              mipmaps);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, 0);
    out.texture->size = size;
    out.view = std::make_shared<OpenGLTextureInstance>(nullptr, out.texture.get());
    out.view->filter = TextureResource::Nearest;
    out.view->refresh();
    return out;
}

// A texture of RGBA words, row by row from row 0.
inline SolidTexture makeTexelTexture(const std::vector<uint32_t>& rgba, const Vector2<int>& size) {
    std::vector<uint8_t> texels;
    for (uint32_t word : rgba)
        for (int shift : {24, 16, 8, 0}) texels.push_back(uint8_t(word >> shift));
    return makeTexelTexture(texels, size);
}

// One RGBA colour (or alpha only), `size` texels square.
inline SolidTexture makeSolidTexture(uint32_t rgba, int size = 4, bool alphaOnly = false) {
    if (!alphaOnly) return makeTexelTexture(std::vector<uint32_t>(size_t(size) * size, rgba), {size, size});
    return makeTexelTexture(std::vector<uint8_t>(size_t(size) * size, uint8_t(rgba)), {size, size}, true);
}

// One record per line; matrices shortened to their name.
inline std::string streamLines(const RenderBatch& batch) {
    std::istringstream in(renderer::formatRenderBatch(batch));
    std::string line, out;
    while (std::getline(in, line)) {
        for (const char* shortened : {"ModelViewMatrix", "Matrices", "BindTextureWithMatrix"})
            if (line.rfind(shortened, 0) == 0 && line.size() > std::strlen(shortened) &&
                line[std::strlen(shortened)] == ' ')
                line = line.substr(
                    0, line.find(" matrix=") == std::string::npos ? std::strlen(shortened) : line.find(" matrix="));
        out += line + "\n";
    }
    return out;
}

// The batch's opcode names, one per line.
inline std::string streamNames(const RenderBatch& batch) {
    std::istringstream in(renderer::formatRenderBatch(batch));
    std::string line, out;
    while (std::getline(in, line)) out += line.substr(0, line.find(' ')) + "\n";
    return out;
}

// An orthographic camera of `width` x `height` pixels, one unit per pixel, (0, 0) at the centre.
inline void setPixelCamera(renderer::CameraMatrices& camera, int width, int height, float nearPlane = -100,
                           float farPlane = 100) {
    Matrix4 projection = Matrix4::identity();
    projection.m[0] = 2.0f / float(width);
    projection.m[5] = 2.0f / float(height);
    projection.m[10] = -2.0f / (farPlane - nearPlane);
    projection.m[11] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    camera.set(projection, Matrix4::identity(), {width, height});
}

// Opens a pass of a pixel camera over a whole `width` x `height` surface: colour
// cleared to `clear`, depth cleared, the items drawn in the caller's order.
inline void openPixelCameraPass(RenderBatch& batch, renderer::CameraMatrices& camera, int width, int height,
                                const Color<float>& clear) {
    setPixelCamera(camera, width, height);
    camera.sortMode = -1;
    renderer::CameraPassSetup setup;
    setup.viewportSize = {float(width), float(height)};
    setup.clearColorOn = true;
    setup.clearColor = clear;
    setup.clearDepthOn = true;
    renderer::writeCameraPassPrologue(batch, setup);
    batch.pushMatrices(camera.block);
}

// Scale (sx, sy) then translate (x, y, z), in the engine's row order.
inline Matrix4 placed(float x, float y, float sx, float sy, float z = 0) {
    Matrix4 m = Matrix4::identity();
    m.m[0] = sx;
    m.m[5] = sy;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// Live ES 1.1 tests. Nothing of the fixed-function state is put back after a
// test: each renderer sets the units it uses, whatever an earlier one left.
class Es1Test : public gl::testing::GlTest {};

// "ES1" only: these exercise the fixed-function pipeline.
#define ES1_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(ES, Suite, ::testing::Values(1), ::engine::gl::testing::apiVersionName)

}  // namespace engine::es1_tests
