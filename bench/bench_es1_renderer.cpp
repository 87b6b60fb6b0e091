// A frame of sprites on the ES 1.1 renderer: recording 1,000 and 10,000 textured
// sprite items (queue sort, the builtin transparent material), executing the batch
// and glFinish; against the raw-GL loop that draws the same sprites one by one
// (a viewport per sprite, the harness's textured quad) and glFinish, on the same
// 256 x 256 pbuffer in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/raw_quad.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "bench/headless_context.h"

namespace {

constexpr int kSurface = 256;
constexpr int kSpriteSide = 4;

struct Context {
    bench::HeadlessContext context{1, kSurface, kSurface};
    bool ok = false;
    std::unique_ptr<engine::renderer::FixedFunctionOpenGLRenderer> renderer;
    std::unique_ptr<engine::gl::RawQuad> quad;
    std::shared_ptr<engine::OpenGLTexture> texture;
    std::shared_ptr<engine::OpenGLTextureInstance> view;
    std::shared_ptr<engine::Material> material;
    std::shared_ptr<engine::MaterialBinding> binding;
    std::shared_ptr<engine::MeshResource> mesh;

    Context() {
        ok = context.ok;
        if (!ok) return;
        renderer = std::make_unique<engine::renderer::FixedFunctionOpenGLRenderer>();
        quad = std::make_unique<engine::gl::RawQuad>();

        texture = std::make_shared<engine::OpenGLTexture>(nullptr);
        std::vector<uint8_t> texels(16 * 16 * 4, 200);
        bool mipmaps = false;
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture->name);
        texture->uploadPixels(texels.data(), {16, 16}, 32, GL_RGBA, GL_UNSIGNED_BYTE, mipmaps);
        view = std::make_shared<engine::OpenGLTextureInstance>(nullptr, texture.get());
        view->filter = engine::TextureResource::Nearest;
        view->refresh();

        auto& resources = engine::Resources::get();
        material = engine::Material::fastCastShared(resources.load(engine::URI("builtin://material/default_transparent")));
        mesh = engine::MeshResource::fastCastShared(resources.load(engine::URI("builtin://sprite")));
        ok = material && mesh;
        if (!ok) return;
        binding = material->createBinding();
        binding->setTexture(0, view);
    }
    // Kept to process end: tearing the display down unloads Mesa's driver, whose
    // draw-time allocations would then read as leaks.
    static Context& get() {
        static Context* s_context = new Context;
        return *s_context;
    }

    // Sprite i's corner in pixels, spread over the surface.
    static void corner(int i, int& x, int& y) {
        const int perRow = kSurface / kSpriteSide;
        x = (i % perRow) * kSpriteSide;
        y = (i / perRow) % perRow * kSpriteSide;
    }
};

void BM_Es1RendererSprites(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.ok) return state.SkipWithError("no ES 1.1 context");
    const int count = int(state.range(0));
    std::vector<RenderItem> storage(static_cast<size_t>(count));
    std::vector<RenderItem*> collected;
    for (int i = 0; i < count; ++i) {
        RenderItem& item = storage[size_t(i)];
        item.binding = context.binding.get();
        item.material = context.material.get();
        item.mesh = context.mesh.get();
        item.queue = uint8_t(context.material->properties.renderQueue);
        item.viewDistance = float(i % 97);
        int x, y;
        Context::corner(i, x, y);
        item.modelView = engine::Matrix4::identity();
        item.modelView.m[0] = item.modelView.m[5] = kSpriteSide;
        item.modelView.m[3] = float(x - kSurface / 2 + kSpriteSide / 2);
        item.modelView.m[7] = float(y - kSurface / 2 + kSpriteSide / 2);
        collected.push_back(&item);
    }
    engine::renderer::CameraMatrices camera;
    engine::Matrix4 projection = engine::Matrix4::identity();
    projection.m[0] = projection.m[5] = 2.0f / kSurface;
    projection.m[10] = -0.01f;
    camera.set(projection, engine::Matrix4::identity(), {kSurface, kSurface});
    engine::renderer::CameraPassSetup setup;
    setup.viewportSize = {kSurface, kSurface};
    setup.clearColorOn = true;
    RenderBatch batch;
    RenderQueueSorter sorter(true);
    std::vector<RenderItem*> items;
    items.reserve(collected.size());
    for (auto _ : state) {
        batch.reset();
        engine::renderer::writeCameraPassPrologue(batch, setup);
        items.assign(collected.begin(), collected.end());
        sorter.submit(batch, camera, items);
        context.renderer->render(batch);
        ENGINE_GL(glFinish);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void BM_RawGlSprites(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.ok) return state.SkipWithError("no ES 1.1 context");
    const int count = int(state.range(0));
    for (auto _ : state) {
        ENGINE_GL(glViewport, 0, 0, kSurface, kSurface);
        ENGINE_GL(glClearColor, 0, 0, 0, 1);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < count; ++i) {
            int x, y;
            Context::corner(i, x, y);
            ENGINE_GL(glViewport, x, y, kSpriteSide, kSpriteSide);
            context.quad->drawTexture(context.texture->name);
        }
        ENGINE_GL(glFinish);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

BENCHMARK(BM_Es1RendererSprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawGlSprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
