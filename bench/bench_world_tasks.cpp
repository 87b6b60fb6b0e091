// Eased moves per step: 10,000 world objects, each with a task component running a
// loop of two MoveTasks with Smooth easing, one fixed step of the world per
// iteration (and the task stage alone); against 10,000 scene-graph SpriteActors,
// each running a loop of two MoveActions with the same easing and durations,
// ticked by tickTree; in the same run. ns_per_object divides an iteration by the
// object count.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/scene/action.h"
#include "engine/scene/actor.h"
#include "engine/scene/interp_action.h"
#include "engine/world/core/world.h"
#include "engine/world/tasks/task_classes.h"
#include "engine/world/tasks/task_component.h"

namespace bench_world_tasks {
namespace {

using namespace engine::hydra;
using engine::actions::InterpAction;

constexpr int kObjects = 10000;
constexpr float kDuration = 0.5f;
const engine::Vector3<float> kThere{10, 5, 0};
const engine::Vector3<float> kBack{0, 0, 0};

void setCounters(benchmark::State& state, int count) {
    state.counters["ns_per_object"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct TaskWorld {
    explicit TaskWorld(int count) : world((dbg::setEchoToStderr(false), std::make_unique<World>())) {
        world->initialize();
        world->created();
        system = world->getComponentSystem<TaskComponentSystem>();
        for (int i = 0; i < count; ++i) {
            GameObject* object = world->createGameObject().get();
            auto* loop = new LoopTask();
            loop->add(new MoveTask(kDuration, InterpTask::Smooth, kThere));
            loop->add(new MoveTask(kDuration, InterpTask::Smooth, kBack));
            object->addComponent<TaskComponent>()->add(loop);
        }
        // Every loop has run a whole pass: transforms made, timers and restarts warm.
        for (int i = 0; i < 40; ++i) step();
    }
    void step() { world->tick(world->getDt()); }

    std::unique_ptr<World> world;
    TaskComponentSystem* system = nullptr;
};

void BM_WorldMoveTasks_FixedStep(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TaskWorld tasks(count);
    if (!tasks.system) return state.SkipWithError("no task system");
    for (auto _ : state) {
        tasks.step();
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

// Stage 50 alone: the task walk without the world's other stages.
void BM_WorldMoveTasks_TaskStage(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TaskWorld tasks(count);
    if (!tasks.system) return state.SkipWithError("no task system");
    const float dt = tasks.world->getDt();
    for (auto _ : state) {
        tasks.system->updateAll(dt);
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

struct ActorTree {
    explicit ActorTree(int count) {
        engine::ActorBase* group = nullptr;
        for (int i = 0; i < count; ++i) {
            // Groups of a thousand: attaching checks the siblings.
            if (i % 1000 == 0) {
                group = new engine::ActorBase;
                group->setParent(&root);
            }
            auto* sprite = new engine::SpriteActor;
            sprite->setParent(group);
            auto* loop = new engine::actions::LoopAction;
            loop->addAction(new engine::actions::MoveAction(kDuration, InterpAction::Smooth, kThere));
            loop->addAction(new engine::actions::MoveAction(kDuration, InterpAction::Smooth, kBack));
            sprite->addAction(loop);
        }
    }
    engine::ActorBase root;
};

void BM_SpriteActorMoveActions_TickTree(benchmark::State& state) {
    dbg::setEchoToStderr(false);
    const int count = static_cast<int>(state.range(0));
    ActorTree actors(count);
    const float dt = 1.0f / 30;
    for (int i = 0; i < 40; ++i) engine::tickTree(&actors.root, dt);
    for (auto _ : state) {
        engine::tickTree(&actors.root, dt);
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

BENCHMARK(BM_WorldMoveTasks_FixedStep)->Arg(kObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldMoveTasks_TaskStage)->Arg(kObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpriteActorMoveActions_TickTree)->Arg(kObjects)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench_world_tasks

BENCHMARK_MAIN();
