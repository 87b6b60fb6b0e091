// The scene layer's frame: the fixed cost of an empty frame (update, then the
// after-present step, with a renderer that executes nothing and the script state up),
// and the tick of actor trees of 1,000, 10,000 and 100,000 actors without scripts,
// against a plain loop over the same transforms in the same run. Plain actors have
// nothing to tick, so once the tree is quiet the walk passes them by. A counting
// allocator shows whether a steady frame allocates. Then a subtree's move, per actor
// moved, to set beside the tick's cost per actor.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/idle_engine.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"

namespace {

using engine::ActorBase;

void BM_EmptyFrame(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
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
    bench::setUpIdleEngineProcess();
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

// A subtree of `count` actors (a list of actors under one, each with one child of its
// own) moved between two parents, as a script's setOwner moves it: the move renumbers
// the subtree's depths, checking on that walk that nothing goes past the bound on
// nesting, and tells its games of their new nearest game. With the second argument
// 1 the second parent stands one level deeper, so every other move goes deeper.
void BM_MoveSubtree(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ActorBase root;
    auto* first = new ActorBase;
    first->setParent(&root);
    auto* second = new ActorBase;
    second->setParent(state.range(1) ? first : &root);
    auto* moved = new ActorBase;
    moved->setParent(first);
    for (int i = 1; i + 1 < count; i += 2) {
        auto* child = new ActorBase;
        child->setParent(moved);
        (new ActorBase)->setParent(child);
    }
    bool there = false;
    for (auto _ : state) {
        moved->setParent(there ? first : second);
        there = !there;
        // The null entries moves leave behind go as a frame's purge takes them.
        state.PauseTiming();
        engine::purgeDestroyed(first);
        engine::purgeDestroyed(second);
        state.ResumeTiming();
    }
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
BENCHMARK(BM_MoveSubtree)->Args({1000, 0})->Args({1000, 1})->Args({20000, 0})->Args({20000, 1});

}  // namespace

BENCHMARK_MAIN();
