// A frame of 1,000 and 10,000 sprites through a world camera against the same
// sprites as scene-graph SpriteActors under an orthographic camera, in the same run
// on the same 320 x 480 ES 1.1 pbuffer: the world side collects its renderables
// (the camera's strategy), which collects the render components' items, sorts them
// and writes the pass; the actor side's camera walks its actor tree, sorts and
// writes the pass. Both batches are executed by the fixed-function renderer and
// finished with glFinish. Same positions, sizes, colours, material, mesh, texture
// (the render components' white one) and clear.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench/headless_context.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/gl_api.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/actor_render_batch_generator.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component.h"
#include "engine/world/transform/transform_component.h"

namespace bench_world_cameras {
namespace {

using namespace engine;
using namespace engine::hydra;

constexpr int kWidth = 320, kHeight = 480;
const URI kMaterial("builtin://material/default_transparent");

struct Context {
    bench::HeadlessContext context{1, kWidth, kHeight};
    std::unique_ptr<renderer::FixedFunctionOpenGLRenderer> renderer;
    Engine engine;

    Context() {
        if (!context.ok) return;
        renderer = std::make_unique<renderer::FixedFunctionOpenGLRenderer>();
        engine.setScreenSize({kWidth, kHeight});
    }
    // Made once and kept to process end, for every benchmark of the program.
    static Context& get() {
        static Context* s_context = new Context;
        return *s_context;
    }
    void execute(RenderBatch& batch) {
        renderer->render(batch);
        ENGINE_GL(glFinish);
    }
};

// The same sprites for both sides.
struct Sprite {
    Vector3<float> at;
    float size;
    Color<float> color;
};
std::vector<Sprite> sprites(int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> x(-150, 150), y(-230, 230), z(-50, 50), size(8, 32), shade(0.3f, 1);
    std::vector<Sprite> out;
    for (int i = 0; i < count; ++i)
        out.push_back(
            {{x(random), y(random), z(random)}, size(random), {shade(random), shade(random), shade(random), 1}});
    return out;
}

void setCounters(benchmark::State& state, int count, const RenderBatch& batch) {
    state.counters["batch_bytes"] = static_cast<double>(batch.used());
    state.counters["per_sprite"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WorldCameraSprites(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.renderer) return state.SkipWithError("no ES 1.1 context");
    const int count = static_cast<int>(state.range(0));
    {
        World world;
        world.initialize();
        world.created();
        GameObject* eye = world.createGameObject().get();
        eye->getTransform()->local.position = {0, 0, 100};
        auto* camera = eye->addComponent<OrthographicCameraComponent>();
        camera->worldSize = {float(kWidth), float(kHeight)};
        camera->setScreenSize({float(kWidth), float(kHeight)});
        camera->clippingPlanes = {-1, -200};
        // The actor camera's clear: colour only.
        auto* strategy = DefaultCameraRenderStrategy::exactCast(camera->getRenderStrategy());
        strategy->setClearColor({0, 0, 0, 1});
        strategy->clearDepth = false;
        strategy->clearStencil = false;
        for (const Sprite& s : sprites(count)) {
            GameObject* object = world.createGameObject().get();
            object->setLayers(1);
            object->getTransform()->local.position = s.at;
            auto* sprite = object->addComponent<SpriteRenderComponent>();
            sprite->setMaterial(kMaterial);
            sprite->setScale({s.size, s.size, 1});
            sprite->color = s.color;
        }
        // The sprites stand still: the steps before the timing settle their boxes
        // and items.
        for (int i = 0; i < 3; ++i) world.tick(world.getDt());
        std::vector<renderer::Renderable*> list;
        RenderBatch batch;
        const auto frame = [&] {
            list.clear();
            world.collectRenderables(list);
            batch.reset();
            for (renderer::Renderable* r : list) r->render(context.engine, batch);
            context.execute(batch);
        };
        frame();
        for (auto _ : state) frame();
        if (list.size() != 1) state.SkipWithError("the world offered no camera");
        setCounters(state, count, batch);
    }
}

void BM_ActorCameraSprites(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.renderer) return state.SkipWithError("no ES 1.1 context");
    const int count = static_cast<int>(state.range(0));
    // The render components' texture.
    const auto white = TextureResource::fastCastShared(Resources::get().load(URI("builtin://white")));
    if (!white) return state.SkipWithError("no builtin white texture");
    {
        ActorBase root;
        auto* scene = new ActorBase;
        ActorBase::spawn(&root, scene);
        for (const Sprite& s : sprites(count)) {
            auto* sprite = new SpriteActor;
            ActorBase::spawn(scene, sprite);
            sprite->setMaterial(kMaterial);
            sprite->setLocation(s.at);
            sprite->setSize({s.size, s.size});
            sprite->setColor(s.color);
            sprite->setTexture(white);
        }
        auto* camera = new OrthographicCamera;
        ActorBase::spawn(&root, camera);
        camera->setScene(scene);
        camera->setWorldSize({float(kWidth), float(kHeight)});
        camera->setClippingPlanes({-100, 100});
        camera->setViewportSize({kWidth, kHeight});
        camera->setScreenSize({kWidth, kHeight});
        camera->setClearColorOn(true);
        camera->setClearColor({0, 0, 0, 1});
        ActorRenderBatchGenerator generator;
        RenderBatch batch;
        const auto frame = [&] {
            batch.reset();
            generator.generate(batch, camera);
            context.execute(batch);
        };
        frame();
        for (auto _ : state) frame();
        setCounters(state, count, batch);
    }
}

BENCHMARK(BM_WorldCameraSprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorCameraSprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_world_cameras

BENCHMARK_MAIN();
