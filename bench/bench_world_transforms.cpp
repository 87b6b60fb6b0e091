// World transforms of a forest of 10,000 objects (binary trees 1, 4 and 8 levels
// deep, every object with a transform and a random local transform), each figure
// beside its peer in the same run:
// - every object's world transform requested once per frame with memoisation off
//   (the fixed-step rule: each request recomputes its chain from the root);
// - the same with memoisation on (variable stages 239 to 255, after a fixed step
//   advanced the version): each node computed once;
// - a flat array sorted parents-first computing world[i] = world[parent[i]] ×
//   local[i] in one pass, with the same Transform::multiply.
// items_per_second counts world transforms; stride_bytes is how far apart in the
// world's pool consecutive objects' transforms lie (each object's block comes first).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "engine/world/core/world.h"
#include "engine/world/transform/transform_component.h"

namespace bench_world_transforms {
namespace {

using namespace engine::hydra;

constexpr int kObjects = 10000;
constexpr float kStep = 1.0f / 30.0f;

// The forest as a flat description: locals and the index of each parent (-1 for a
// root), parents before their children.
struct Forest {
    std::vector<Transform> locals;
    std::vector<int> parents;
};

Forest makeForest(int levels) {
    std::mt19937 random(42);
    std::uniform_real_distribution<float> uniform(-1, 1);
    Forest forest;
    const int treeSize = (1 << levels) - 1;
    while (static_cast<int>(forest.locals.size()) < kObjects) {
        const int root = static_cast<int>(forest.locals.size());
        // Level by level: node k of a tree has parent (k - 1) / 2.
        for (int k = 0; k < treeSize && static_cast<int>(forest.locals.size()) < kObjects; ++k) {
            Transform t;
            t.position = {uniform(random) * 4, uniform(random) * 4, uniform(random) * 4};
            t.setEulerOrientation({uniform(random) * 3, uniform(random) * 1.5f, uniform(random) * 3});
            t.setScale({1 + uniform(random) * 0.2f, 1 + uniform(random) * 0.2f, 1 + uniform(random) * 0.2f});
            forest.locals.push_back(t);
            forest.parents.push_back(k == 0 ? -1 : root + (k - 1) / 2);
        }
    }
    return forest;
}

// The forest as game objects with transforms, in a world.
struct WorldForest {
    explicit WorldForest(const Forest& forest) : world(std::make_unique<World>()) {
        world->initialize();
        world->created();
        system = world->getComponentSystem<TransformComponentSystem>();
        std::vector<GameObject*> objects;
        for (size_t i = 0; i < forest.locals.size(); ++i) {
            const int parent = forest.parents[i];
            GameObject* o =
                parent < 0 ? world->createGameObject().get() : objects[static_cast<size_t>(parent)]->spawn().get();
            TransformComponent* t = o->getTransform();
            t->local = forest.locals[i];
            objects.push_back(o);
            transforms.push_back(t);
        }
    }
    // The usual distance in memory from one object's transform to the next one's (the
    // median: the pool's segments put a few far apart): the stride of the pool blocks a
    // pass over them walks, against the flat pass's arrays.
    double strideBytes() const {
        std::vector<intptr_t> strides;
        for (size_t i = 1; i < transforms.size(); ++i)
            strides.push_back(
                std::abs(reinterpret_cast<intptr_t>(transforms[i]) - reinterpret_cast<intptr_t>(transforms[i - 1])));
        if (strides.empty()) return 0;
        std::nth_element(strides.begin(), strides.begin() + strides.size() / 2, strides.end());
        return double(strides[strides.size() / 2]);
    }
    void requestAll() {
        for (TransformComponent* t : transforms) benchmark::DoNotOptimize(&t->getWorldTransform());
    }

    std::unique_ptr<World> world;
    TransformComponentSystem* system = nullptr;
    std::vector<TransformComponent*> transforms;
};

void BM_WorldTransformsUnmemoised(benchmark::State& state) {
    WorldForest forest(makeForest(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        forest.system->fixedTick(1, kStep);
        forest.requestAll();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_WorldTransformsUnmemoised)->ArgName("levels")->Arg(1)->Arg(4)->Arg(8);

void BM_WorldTransformsMemoised(benchmark::State& state) {
    WorldForest forest(makeForest(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // A fixed step makes every node stale; the drawing stages memoise.
        forest.system->fixedTick(1, kStep);
        forest.system->variableTick(239, kStep, 0);
        forest.requestAll();
        forest.system->variableTick(255, kStep, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["stride_bytes"] = forest.strideBytes();
}
BENCHMARK(BM_WorldTransformsMemoised)->ArgName("levels")->Arg(1)->Arg(4)->Arg(8);

void BM_FlatParentsFirst(benchmark::State& state) {
    const Forest forest = makeForest(static_cast<int>(state.range(0)));
    std::vector<Transform> world(forest.locals.size());
    for (auto _ : state) {
        for (size_t i = 0; i < world.size(); ++i) {
            const int parent = forest.parents[i];
            if (parent < 0)
                world[i] = forest.locals[i];
            else
                Transform::multiply(world[i], forest.locals[i], world[static_cast<size_t>(parent)]);
        }
        benchmark::DoNotOptimize(world.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_FlatParentsFirst)->ArgName("levels")->Arg(1)->Arg(4)->Arg(8);

}  // namespace
}  // namespace bench_world_transforms

BENCHMARK_MAIN();
