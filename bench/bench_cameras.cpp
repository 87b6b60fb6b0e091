// A camera pass over a scene of sprites: ActorRenderBatchGenerator::generate (the
// prologue, the walk of the actor tree into render items, the queue sort and the
// material's records) for 1,000 and 10,000 sprites, against the front end's part
// alone on the same items in the same run: the sort and the records of the items the
// walk produced, taken from an earlier pass. A counting allocator shows whether a
// steady pass allocates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_sprite_mesh.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/log.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"
#include "engine/scene/actor.h"
#include "engine/scene/actor_render_batch_generator.h"
#include "engine/scene/camera.h"

namespace {

using bench::BenchMesh;

// Per item its colour, model-view matrix and mesh; with `keep`, copies of the items
// it is handed (the baseline's input).
class BenchMaterial : public engine::Material {
public:
    BenchMaterial() : Material(&engine::NullLoader::instance()) {}
    std::shared_ptr<engine::MaterialBinding> createBinding() override {
        return std::make_shared<engine::NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch& batch, const engine::renderer::CameraMatrices&,
                const std::vector<RenderItem*>& items) override {
        engine::renderer::applyMaterialProperties(batch, properties);
        for (const RenderItem* item : items) {
            if (keep) kept.push_back(*item);
            batch.pushColor(item->color);
            batch.pushModelViewMatrix(item->modelView);
            item->mesh->bind(batch);
            item->mesh->draw(batch);
        }
    }
    std::shared_ptr<engine::Material> clone() override { return nullptr; }

    bool keep = false;
    std::vector<RenderItem> kept;
};

struct SpriteScene {
    explicit SpriteScene(int count) {
        dbg::setEchoToStderr(false);
        engine::casting::class_info_metadata::instance();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> x(-160, 160), y(-240, 240), z(-50, 50), size(8, 64);
        scene = new engine::ActorBase;
        engine::ActorBase::spawn(&root, scene);
        for (int i = 0; i < count; ++i) {
            auto* sprite = new engine::SpriteActor;
            engine::ActorBase::spawn(scene, sprite);
            sprite->setMaterial(material);
            sprite->setMesh(mesh);
            sprite->setLocation({x(random), y(random), z(random)});
            sprite->setSize({size(random), size(random)});
        }
        camera = new engine::OrthographicCamera;
        engine::ActorBase::spawn(&root, camera);
        camera->setScene(scene);
        camera->setWorldSize({320, 480});
        camera->setClippingPlanes({-100, 100});
        camera->setViewportSize({640, 960});
        camera->setScreenSize({640, 960});
        camera->setClearColorOn(true);
    }

    engine::ActorBase root;
    engine::ActorBase* scene = nullptr;
    engine::OrthographicCamera* camera = nullptr;
    std::shared_ptr<BenchMesh> mesh = std::make_shared<BenchMesh>();
    std::shared_ptr<BenchMaterial> material = std::make_shared<BenchMaterial>();
    ActorRenderBatchGenerator generator{true};
};

void setCounters(benchmark::State& state, int count, long allocations, const RenderBatch& batch) {
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["bytes_per_sprite"] = static_cast<double>(batch.used()) / count;
    state.counters["ns_per_sprite"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GenerateSprites(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SpriteScene scene(count);
    RenderBatch batch;
    for (int warm = 0; warm < 2; ++warm) {
        batch.reset();
        scene.generator.generate(batch, scene.camera);
    }
    const long before = bench::allocationCount();
    for (auto _ : state) {
        batch.reset();
        scene.generator.generate(batch, scene.camera);
        benchmark::DoNotOptimize(batch.data());
    }
    setCounters(state, count, bench::allocationCount() - before, batch);
}

// The front end's part alone: the same prologue, the items the walk produced (in
// the order it produced them), sorted and recorded.
void BM_RecordSameItems(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SpriteScene scene(count);
    RenderBatch batch;
    scene.material->keep = true;
    scene.generator.generate(batch, scene.camera);
    scene.material->keep = false;
    std::vector<RenderItem> items = scene.material->kept;
    // The walk's order: the sorter sees the items as collected, not presorted.
    std::shuffle(items.begin(), items.end(), std::mt19937(11));
    std::vector<RenderItem*> unsorted, list;
    for (RenderItem& item : items) unsorted.push_back(&item);
    list.reserve(unsorted.size());
    engine::renderer::CameraMatrices matrices;
    RenderQueueSorter sorter(true);
    engine::renderer::CameraPassSetup setup;
    setup.viewportSize = scene.camera->getViewportSize();
    setup.clearColorOn = true;
    auto frame = [&] {
        batch.reset();
        matrices.set(scene.camera->getProjectionMatrix(), scene.camera->getViewMatrix(), {640, 960});
        engine::renderer::writeCameraPassPrologue(batch, setup);
        list.assign(unsorted.begin(), unsorted.end());
        sorter.submit(batch, matrices, list);
    };
    frame();
    const long before = bench::allocationCount();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(batch.data());
    }
    setCounters(state, count, bench::allocationCount() - before, batch);
}

BENCHMARK(BM_GenerateSprites)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RecordSameItems)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
