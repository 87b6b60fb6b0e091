// A frame of sprites on the ES 1.1 renderer: recording 1,000 and 10,000 textured
// sprite items (queue sort, the builtin transparent material), executing the batch
// and glFinish; against the loop a hand-written fixed-function program would use
// for the same frame (the material's state and the quad's buffers set once, then
// per sprite its model-view matrix and a draw) and glFinish, on the same 256 x 256
// pbuffer in the same run. Both draw the same sprites with the same blending.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "bench/headless_context.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

namespace {

// Draws the same grid of small translucent sprites in two ways and times whole frames, from
// clearing to glFinish. Context owns the GL surface and the resources, is made on first use and is
// shared by both benchmarks, which check its ok flag before touching anything else in it. The
// renderer path records a batch from prepared render items, sorts it and executes it in each
// iteration. The raw path reuses Context's texture and sprite positions but brings its own quad
// buffers and matrices. Both prepare their per-sprite data before timing begins.
constexpr int kSurface = 256;
constexpr int kSpriteSide = 4;

struct Context {
    // Declared first, so it is constructed before the body below issues any GL call and, as
    // members are destroyed in reverse order, would outlive the GL objects that follow.
    bench::HeadlessContext context{1, kSurface, kSurface};
    bool ok = false;
    std::unique_ptr<engine::renderer::FixedFunctionOpenGLRenderer> renderer;
    std::shared_ptr<engine::OpenGLTexture> texture;
    std::shared_ptr<engine::OpenGLTextureInstance> view;
    std::shared_ptr<engine::Material> material;
    std::shared_ptr<engine::MaterialBinding> binding;
    std::shared_ptr<engine::MeshResource> mesh;

    Context() {
        ok = context.ok;
        // An early return leaves the remaining pointers null, which is why callers must test ok
        // first.
        if (!ok) return;
        renderer = std::make_unique<engine::renderer::FixedFunctionOpenGLRenderer>();

        texture = std::make_shared<engine::OpenGLTexture>(nullptr);
        // A 16 x 16 RGBA image with every byte 200: alpha is about 0.78, so blending really mixes
        // each sprite with what lies beneath it.
        std::vector<uint8_t> texels(16 * 16 * 4, 200);
        bool mipmaps = false;
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture->name);
        texture->uploadPixels(texels.data(), {16, 16}, 32, GL_RGBA, GL_UNSIGNED_BYTE, mipmaps);
        // The view is given a raw pointer; the texture member beside it keeps the texture alive.
        view = std::make_shared<engine::OpenGLTextureInstance>(nullptr, texture.get());
        view->filter = engine::TextureResource::Nearest;
        view->refresh();

        auto& resources = engine::Resources::get();
        material =
            engine::Material::fastCastShared(resources.load(engine::URI("builtin://material/default_transparent")));
        mesh = engine::MeshResource::fastCastShared(resources.load(engine::URI("builtin://sprite")));
        // ok now also means that both built-in resources were found and cast to the expected
        // types; the binding is made only after that check, since it is created through material.
        ok = material && mesh;
        if (!ok) return;
        binding = material->createBinding();
        binding->setTexture(0, view);
    }
    // Made once and kept to process end, for every benchmark of the program.
    static Context& get() {
        static Context* s_context = new Context;
        return *s_context;
    }

    // Sprite i's corner in pixels, spread over the surface.
    static void corner(int i, int& x, int& y) {
        // 64 sprites fit in a row and 64 rows in the surface. Sprite 70 sits at (24, 4). From
        // 4,096 on the rows wrap, so sprite 4,096 is back at (0, 0) and a frame of 10,000 covers
        // the surface more than twice.
        const int perRow = kSurface / kSpriteSide;
        x = (i % perRow) * kSpriteSide;
        y = (i / perRow) % perRow * kSpriteSide;
    }
};

void BM_Es1RendererSprites(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.ok) return state.SkipWithError("no ES 1.1 context");
    const int count = int(state.range(0));
    // Sized up front because collected keeps addresses into it; growing the vector later would
    // leave those pointers dangling.
    std::vector<RenderItem> storage(static_cast<size_t>(count));
    std::vector<RenderItem*> collected;
    for (int i = 0; i < count; ++i) {
        RenderItem& item = storage[size_t(i)];
        item.binding = context.binding.get();
        item.material = context.material.get();
        item.mesh = context.mesh.get();
        item.queue = uint8_t(context.material->properties.renderQueue);
        // 97 distinct distances in a repeating pattern give the sorter items out of order and many
        // ties, where a constant would leave it nothing to arrange.
        item.viewDistance = float(i % 97);
        int x, y;
        Context::corner(i, x, y);
        item.modelView = engine::Matrix4::identity();
        // These matrices are row-major: scale on the diagonal, translation in elements 3 and 7.
        // The unit quad grows to 4 pixels.
        item.modelView.m[0] = item.modelView.m[5] = kSpriteSide;
        // Moves the origin to the middle of the surface and steps from corner to centre: corner 0
        // gives 0 - 128 + 2 = -126, so the sprite spans -128 to -124.
        item.modelView.m[3] = float(x - kSurface / 2 + kSpriteSide / 2);
        item.modelView.m[7] = float(y - kSurface / 2 + kSpriteSide / 2);
        collected.push_back(&item);
    }
    engine::renderer::CameraMatrices camera;
    engine::Matrix4 projection = engine::Matrix4::identity();
    // Maps pixels -128 to 128 onto -1 to 1, so one unit in a model-view matrix is one pixel.
    projection.m[0] = projection.m[5] = 2.0f / kSurface;
    projection.m[10] = -0.01f;
    camera.set(projection, engine::Matrix4::identity(), {kSurface, kSurface});
    engine::renderer::CameraPassSetup setup;
    setup.viewportSize = {kSurface, kSurface};
    setup.clearColorOn = true;
    RenderBatch batch;
    RenderQueueSorter sorter(true);
    std::vector<RenderItem*> items;
    // Reserved here so that refilling the list in the timed loop does not allocate.
    items.reserve(collected.size());
    for (auto _ : state) {
        // Emptied and recorded anew in each iteration, so recording counts towards the frame as
        // well as execution.
        batch.reset();
        engine::renderer::writeCameraPassPrologue(batch, setup);
        // Hands the sorter the list in its original order, whatever submit did to it in the
        // previous frame.
        items.assign(collected.begin(), collected.end());
        sorter.submit(batch, camera, items);
        context.renderer->render(batch);
        // Waits until GL has completed the frame; without it the clock could stop while the driver
        // still had queued work.
        ENGINE_GL(glFinish);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The unit quad of the sprite mesh: positions (x, y, z) and texture coordinates.
constexpr float kQuad[] = {-0.5f, 0.5f, 0, 0, 1, -0.5f, -0.5f, 0, 0, 0, 0.5f, -0.5f, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1};
// Both triangles share the diagonal from corner 0, top left, to corner 2, bottom right.
constexpr uint16_t kQuadIndices[] = {0, 1, 2, 0, 2, 3};

// Sets the shared state once a frame, then issues two GL calls a sprite. Sprites go out in index
// order with no sorting, so the gap to the renderer includes the cost of its queue.
void BM_RawGlSprites(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.ok) return state.SkipWithError("no ES 1.1 context");
    const int count = int(state.range(0));
    // Each sprite's model-view matrix, in GL's column order, made before the clock runs.
    std::vector<std::array<float, 16>> matrices(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int x, y;
        Context::corner(i, x, y);
        std::array<float, 16>& m = matrices[size_t(i)];
        // The same transform as the renderer's items, but column by column: the translation sits
        // in elements 12 and 13 here, not 3 and 7.
        m = {kSpriteSide,
             0,
             0,
             0,
             0,
             kSpriteSide,
             0,
             0,
             0,
             0,
             1,
             0,
             float(x - kSurface / 2 + kSpriteSide / 2),
             float(y - kSurface / 2 + kSpriteSide / 2),
             0,
             1};
    }
    // Purely diagonal, so it reads the same in row and column order and needs no transposing to
    // match the renderer's projection.
    const float projection[16] = {2.0f / kSurface, 0, 0, 0, 0, 2.0f / kSurface, 0, 0, 0, 0, -0.01f, 0, 0, 0, 0, 1};
    GLuint buffers[2] = {};
    ENGINE_GL(glGenBuffers, 2, buffers);
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, buffers[0]);
    ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    ENGINE_GL(glBufferData, GL_ELEMENT_ARRAY_BUFFER, sizeof kQuadIndices, kQuadIndices, GL_STATIC_DRAW);
    // 20 bytes a vertex: position at offset 0, texture coordinates at offset 12.
    constexpr GLsizei kStride = 5 * sizeof(float);
    for (auto _ : state) {
        ENGINE_GL(glViewport, 0, 0, kSurface, kSurface);
        ENGINE_GL(glClearColor, 0, 0, 0, 1);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        // The transparent material's state: depth test without writes, alpha blending.
        ENGINE_GL(glEnable, GL_DEPTH_TEST);
        ENGINE_GL(glDepthFunc, GL_LEQUAL);
        ENGINE_GL(glDepthMask, GL_FALSE);
        ENGINE_GL(glEnable, GL_BLEND);
        ENGINE_GL(glBlendFunc, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        ENGINE_GL(glMatrixMode, GL_PROJECTION);
        ENGINE_GL(glLoadMatrixf, projection);
        // Stays selected for the rest of the frame, because the glLoadMatrixf in the sprite loop
        // writes to whichever matrix mode is current.
        ENGINE_GL(glMatrixMode, GL_MODELVIEW);
        ENGINE_GL(glActiveTexture, GL_TEXTURE0);
        ENGINE_GL(glClientActiveTexture, GL_TEXTURE0);
        ENGINE_GL(glEnable, GL_TEXTURE_2D);
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, context.texture->name);
        ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // White leaves the texels unchanged under GL_MODULATE.
        ENGINE_GL(glColor4f, 1, 1, 1, 1);
        // Must precede the pointer calls: they capture the buffer bound at that moment and read
        // their last argument as an offset into it.
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, buffers[0]);
        ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        ENGINE_GL(glEnableClientState, GL_VERTEX_ARRAY);
        ENGINE_GL(glVertexPointer, 3, GL_FLOAT, kStride, nullptr);
        ENGINE_GL(glEnableClientState, GL_TEXTURE_COORD_ARRAY);
        ENGINE_GL(glTexCoordPointer, 2, GL_FLOAT, kStride, reinterpret_cast<const void*>(3 * sizeof(float)));
        for (const std::array<float, 16>& m : matrices) {
            ENGINE_GL(glLoadMatrixf, m.data());
            // The null pointer is offset 0 in the bound index buffer.
            ENGINE_GL(glDrawElements, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        ENGINE_GL(glFinish);
    }
    // The context outlives this function and serves later runs, so the arrays are switched off and
    // the buffers unbound before they are deleted.
    ENGINE_GL(glDisableClientState, GL_VERTEX_ARRAY);
    ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
    ENGINE_GL(glDisable, GL_TEXTURE_2D);
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    ENGINE_GL(glDeleteBuffers, 2, buffers);
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

BENCHMARK(BM_Es1RendererSprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawGlSprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
