// Recording sprite items into a render batch: the queue sort, the material's state
// (applyMaterialProperties) and, per item, its model-view matrix, colour and mesh
// bind and draw records, for 100, 1,000 and 10,000 items; against a memcpy of the
// same bytes in the same run; and the material's part alone, on items already in
// order. A counting allocator checks that a steady frame allocates nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_sprite_mesh.h"
#include "engine/foundation/log.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"

namespace {

using bench::BenchMesh;

class BenchMaterial : public engine::Material {
public:
    BenchMaterial() : Material(nullptr) {}
    std::shared_ptr<engine::MaterialBinding> createBinding() override { return nullptr; }
    void render(RenderBatch& batch, const engine::renderer::CameraMatrices&,
                const std::vector<RenderItem*>& items) override {
        engine::renderer::applyMaterialProperties(batch, properties);
        for (const RenderItem* item : items) {
            batch.pushModelViewMatrixAndColor(item->modelView, item->color);
            batch.pushMesh(*item->mesh, false);
        }
    }
    std::shared_ptr<engine::Material> clone() override { return nullptr; }
};

struct Scene {
    explicit Scene(int count) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> distance(1, 1000);
        pool = std::make_unique<RenderItemPool>();
        for (int i = 0; i < count; ++i) {
            RenderItem* item = pool->allocate();
            item->material = &material;
            item->mesh = &mesh;
            item->queue = 200;
            item->viewDistance = distance(random);
            item->modelView.m[3] = static_cast<float>(i);
            unsorted.push_back(item);
        }
        list.reserve(unsorted.size());
    }
    // One frame: the items in their collected (unsorted) order, sorted and recorded.
    void frame(RenderBatch& batch) {
        batch.reset();
        list.assign(unsorted.begin(), unsorted.end());
        sorter.submit(batch, matrices, list);
    }

    BenchMesh mesh;
    BenchMaterial material;
    std::unique_ptr<RenderItemPool> pool;
    std::vector<RenderItem*> unsorted;
    std::vector<RenderItem*> list;
    engine::renderer::CameraMatrices matrices;
    RenderQueueSorter sorter{true};
};

void BM_RecordSpriteItems(benchmark::State& state) {
    dbg::setEchoToStderr(false);
    const int count = static_cast<int>(state.range(0));
    Scene scene(count);
    RenderBatch batch;
    scene.frame(batch);
    scene.frame(batch);
    const long before = bench::allocationCount();
    for (auto _ : state) {
        scene.frame(batch);
        benchmark::DoNotOptimize(batch.data());
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["bytes_per_item"] = static_cast<double>(batch.used()) / count;
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The material's part alone: the items already in drawing order, no sort.
void BM_RecordPresortedSpriteItems(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Scene scene(count);
    RenderBatch batch;
    scene.frame(batch);
    for (auto _ : state) {
        batch.reset();
        scene.material.render(batch, scene.matrices, scene.list);
        benchmark::DoNotOptimize(batch.data());
    }
    state.counters["bytes_per_item"] = static_cast<double>(batch.used()) / count;
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same bytes copied in one go: the floor for writing them.
void BM_MemcpySameBytes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Scene scene(count);
    RenderBatch batch;
    scene.frame(batch);
    std::vector<uint8_t> source(batch.data(), batch.data() + batch.used());
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_item"] = static_cast<double>(source.size()) / count;
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RecordSpriteItems)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RecordPresortedSpriteItems)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_MemcpySameBytes)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
