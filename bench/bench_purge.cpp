// Many siblings destroyed in one frame, at 20,000 and 200,000 of them: the purge of
// destroyed actors under one parent, the world's flush of destroyed child objects of
// one owner, and the flush of components that a system keeps in one list. Each with
// every sibling destroyed, and with every other one (the rest kept, in order). Ten
// times the siblings should cost about ten times as much (the ratio of a row at
// 200,000 to its row at 20,000); a list that closes up once per destroyed entry costs
// a hundred times as much. Only the purge or the flush is timed, not the making.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/idle_engine.h"
#include "engine/scene/actor.h"
#include "engine/world/core/iterative_collection_component_system.h"
#include "engine/world/core/world.h"

namespace bench_purge {

using namespace engine::hydra;

// A component its system updates every frame, from one list.
class Dot : public Component {
    ENGINE_CLASS(Dot)
public:
    static constexpr bool kUniqueComponent = false;
    void update(float frameDelta, float) { value += frameDelta; }
    float value = 0;
};

class DotSystem
    : public IterativeCollectionComponentSystem<DotSystem, Dot, TypeList<Dot>, _UpdatePairing<Dot, &Dot::update, 209>> {
    ENGINE_CLASS(DotSystem)
};

}  // namespace bench_purge

WORLD_CLASS_IMPL(bench_purge::Dot, engine::hydra::Component)
WORLD_CLASS_IMPL(bench_purge::DotSystem, engine::hydra::ComponentSystem)

namespace bench_purge {
namespace {

using engine::ActorBase;

void perSibling(benchmark::State& state) {
    state.counters["ns_per_sibling"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range(0) children of one actor; range(1): every child destroyed (1) or every
// other one (2).
void BM_PurgeDestroyedActors(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
    const auto count = static_cast<size_t>(state.range(0));
    const auto step = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<ActorBase>();
        std::vector<ActorBase*> children;
        children.reserve(count);
        for (size_t i = 0; i < count; ++i) children.push_back(ActorBase::spawn(root.get(), new ActorBase));
        for (size_t i = 0; i < count; i += step) children[i]->destroy();
        state.ResumeTiming();
        engine::purgeDestroyed(root.get());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    perSibling(state);
}

std::unique_ptr<World> makeWorld() {
    auto world = std::make_unique<World>();
    world->initialize();
    world->created();
    return world;
}

// range(0) child objects of one owner, destroyed as above, then the world's flush.
void BM_FlushDestroyedChildObjects(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
    const auto count = static_cast<size_t>(state.range(0));
    const auto step = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = makeWorld();
        GameObject* owner = world->createGameObject().get();
        std::vector<GameObject*> children;
        children.reserve(count);
        for (size_t i = 0; i < count; ++i) children.push_back(owner->spawn().get());
        for (size_t i = 0; i < count; i += step) children[i]->destroy();
        state.ResumeTiming();
        world->flush();
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    perSibling(state);
}

// range(0) objects with one component each in a system that lists them; the
// components removed as above, then the world's flush.
void BM_FlushRemovedListedComponents(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
    const auto count = static_cast<size_t>(state.range(0));
    const auto step = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = makeWorld();
        world->addComponentSystem(new DotSystem());
        std::vector<Dot*> dots;
        dots.reserve(count);
        for (size_t i = 0; i < count; ++i) dots.push_back(world->createGameObject().get()->addComponent<Dot>());
        for (size_t i = 0; i < count; i += step) dots[i]->destroy();
        state.ResumeTiming();
        world->flush();
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    perSibling(state);
}

void rows(benchmark::internal::Benchmark* b) {
    for (int64_t step : {1, 2})
        for (int64_t count : {20000, 200000}) b->Args({count, step});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_PurgeDestroyedActors)->Apply(rows);
BENCHMARK(BM_FlushDestroyedChildObjects)->Apply(rows);
BENCHMARK(BM_FlushRemovedListedComponents)->Apply(rows);

}  // namespace
}  // namespace bench_purge

BENCHMARK_MAIN();
