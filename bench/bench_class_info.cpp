// Casts through class records against dynamic_cast on the same hierarchy; each
// timed loop reports the allocations it made (none).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/foundation/class_info.h"

namespace bench {

// Times three ways of testing the type of 1,024 mixed objects reached through base pointers.
// Circle sits on one branch under Shape, Polygon and then Quad on the other, so a cast can meet
// its target class, a class derived from it or an unrelated one. Each benchmark builds its own set
// with makeObjects, reads the allocation counter, then casts the whole set once per iteration.
class Shape : public engine::class_base {
    ENGINE_CLASS(Shape)
};
class Polygon : public Shape {
    ENGINE_CLASS(Polygon)
};
class Quad : public Polygon {
    ENGINE_CLASS(Quad)
};
class Circle : public Shape {
    ENGINE_CLASS(Circle)
};

}  // namespace bench

ENGINE_CLASS_IMPL(bench::Shape, engine::class_base)
ENGINE_CLASS_IMPL(bench::Polygon, bench::Shape)
ENGINE_CLASS_IMPL(bench::Quad, bench::Polygon)
ENGINE_CLASS_IMPL(bench::Circle, bench::Shape)

namespace {

std::vector<std::unique_ptr<engine::class_base>> makeObjects() {
    engine::casting::class_info_metadata::instance();
    std::vector<std::unique_ptr<engine::class_base>> objects;
    for (int i = 0; i < 1024; ++i) {
        // The cycle gives 342 Quads, 341 Circles and 341 Polygons, in the same order for each
        // benchmark.
        switch (i % 3) {
            case 0: objects.push_back(std::make_unique<bench::Quad>()); break;
            case 1: objects.push_back(std::make_unique<bench::Circle>()); break;
            default: objects.push_back(std::make_unique<bench::Polygon>()); break;
        }
    }
    return objects;
}

void BM_FastCast(benchmark::State& state) {
    auto objects = makeObjects();
    // Read after makeObjects, so building the objects stays out of the count.
    const long before = bench::allocationCount();
    for (auto _ : state) {
        int hits = 0;
        for (auto& o : objects) hits += bench::Polygon::fastCast(o.get()) != nullptr;
        // Using the sum keeps the compiler from dropping the casts as dead code.
        benchmark::DoNotOptimize(hits);
    }
    state.counters["allocations"] = static_cast<double>(bench::allocationCount() - before);
    state.SetItemsProcessed(state.iterations() * objects.size());
}
BENCHMARK(BM_FastCast);

void BM_ExactCast(benchmark::State& state) {
    auto objects = makeObjects();
    const long before = bench::allocationCount();
    for (auto _ : state) {
        int hits = 0;
        for (auto& o : objects) hits += bench::Quad::exactCast(o.get()) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["allocations"] = static_cast<double>(bench::allocationCount() - before);
    // An item is one cast, 1,024 per iteration.
    state.SetItemsProcessed(state.iterations() * objects.size());
}
BENCHMARK(BM_ExactCast);

void BM_DynamicCast(benchmark::State& state) {
    auto objects = makeObjects();
    const long before = bench::allocationCount();
    for (auto _ : state) {
        int hits = 0;
        // Non-null for a Polygon or the derived Quad, null for a Circle: 341 + 342 = 683 hits per
        // pass.
        for (auto& o : objects) hits += dynamic_cast<bench::Polygon*>(o.get()) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["allocations"] = static_cast<double>(bench::allocationCount() - before);
    state.SetItemsProcessed(state.iterations() * objects.size());
}
BENCHMARK(BM_DynamicCast);

}  // namespace

BENCHMARK_MAIN();
