// The scene layer's frame: the fixed cost of an empty frame (update, then the
// after-present step, with a renderer that executes nothing and the script state up),
// and the tick of actor trees of 1,000, 10,000 and 100,000 actors without scripts,
// against a plain loop over the same transforms in the same run. A counting allocator
// shows whether a steady frame allocates.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/foundation/log.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/lua_state.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"

namespace {

using engine::ActorBase;

// Executes nothing: what is measured is the engine's own part of the frame.
class IdleRenderer : public engine::renderer::Renderer {
public:
    std::string getName() const override { return "IdleRenderer"; }
    void setClearColor(const engine::Color<float>&) override {}
    std::unique_ptr<RenderBatch> createRenderBatch() override { return std::make_unique<RenderBatch>(); }
    void render(RenderBatch& batch) override { benchmark::DoNotOptimize(batch.data()); }
};

class BenchMaterial : public engine::Material {
public:
    BenchMaterial() : Material(&engine::NullLoader::instance()) {}
    std::shared_ptr<engine::MaterialBinding> createBinding() override {
        return std::make_shared<engine::NullMaterialBinding>(
            std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch&, const engine::renderer::CameraMatrices&, const std::vector<RenderItem*>&) override {}
    std::shared_ptr<Material> clone() override { return std::make_shared<BenchMaterial>(); }
};

// Serves every actor's default material.
class MaterialLoader : public engine::ResourceLoader {
public:
    Result load(engine::Resources&, const Lookup&, const engine::URI&, const engine::URI&,
                const engine::ResourceOptions&) override {
        if (!material) material = std::make_shared<BenchMaterial>();
        return {material, true};
    }
    std::shared_ptr<BenchMaterial> material;
};

MaterialLoader s_materialLoader;

void setUpProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    dbg::setEchoToStderr(false);
    engine::renderer::registerRenderer(1, [] { return std::unique_ptr<engine::renderer::Renderer>(new IdleRenderer); });
    engine::renderer::registerRenderer(2, [] { return std::unique_ptr<engine::renderer::Renderer>(new IdleRenderer); });
    engine::Resources::get().registerBuiltinLoader("material/default_transparent", &s_materialLoader, 50);
    engine::lua::LuaState::instance().initialize(false);
}

void BM_EmptyFrame(benchmark::State& state) {
    setUpProcess();
    engine::testing::ManualClock clock;
    engine::Engine engine;
    engine.initialize();
    engine.setScreenSize({320, 480});
    engine.created();
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0 / 60);
        engine.update();
        engine.idleStep();
    }
    const long before = bench::allocationCount();
    for (auto _ : state) {
        clock.advance(1.0 / 60);
        engine.update();
        engine.idleStep();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(engine.getFrameCount());
}

// A tree with eight children per actor, breadth first, `count` actors in all.
struct Tree {
    explicit Tree(int count) {
        std::vector<ActorBase*> all{&root};
        for (int i = 1; i < count; ++i) {
            auto* actor = new ActorBase;
            actor->setLocation({static_cast<float>(i), 0, 0});
            actor->setParent(all[static_cast<size_t>((i - 1) / 8)]);
            all.push_back(actor);
        }
    }
    ActorBase root;
};

void BM_TickActorTree(benchmark::State& state) {
    setUpProcess();
    const int count = static_cast<int>(state.range(0));
    Tree tree(count);
    engine::tickTree(&tree.root, 0.016f);
    const long before = bench::allocationCount();
    for (auto _ : state) {
        engine::tickTree(&tree.root, 0.016f);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_tick"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["ns_per_actor"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same transforms in one array: the step scaled by each factor and handed to a
// per-element update, with no tree, no virtual call and no script check.
struct PlainTransform {
    engine::Vector3<float> location;
    engine::Vector3<float> scale{1, 1, 1};
    float deltaTimeFactor = 1.0f;
    float lastStep = 0;
};

void BM_PlainLoopSameTransforms(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<PlainTransform> transforms(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) transforms[static_cast<size_t>(i)].location.x = static_cast<float>(i);
    for (auto _ : state) {
        for (PlainTransform& t : transforms) t.lastStep = 0.016f * t.deltaTimeFactor;
        benchmark::DoNotOptimize(transforms.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_actor"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_EmptyFrame);
BENCHMARK(BM_TickActorTree)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_PlainLoopSameTransforms)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
