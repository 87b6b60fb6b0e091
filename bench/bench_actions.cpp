// Actions per frame: 1,000, 10,000 and 100,000 actors in groups of 1,000, each
// running a loop of two eased moves and a colour fade, with no script, ticked as the
// engine ticks the tree; against a plain loop over arrays doing the same arithmetic
// (the same timers, the same curve, the same differences applied), in the same run.
// A counting allocator shows whether a steady frame allocates. Beside them, actors
// whose one-frame action gives them the next when it ends (work that renews itself
// without a loop): each frame every actor runs one, lets it go and takes a new one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/quick_pass.h"
#include "engine/foundation/log.h"
#include "engine/lua/lua_state.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/interp_action.h"

namespace {

using engine::ActorBase;
using engine::actions::InterpAction;

constexpr float kStep = 1.0f / 60;
constexpr float kDuration = 0.5f;

void setUpProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    // Actors fall back to a binding that ignores constants when no material loads.
    dbg::setEchoToStderr(false);
}

struct Animated {
    explicit Animated(int count) {
        ActorBase* group = nullptr;
        for (int i = 0; i < count; ++i) {
            // Groups of a thousand: attaching checks the siblings, and one parent of
            // 100,000 would make the set-up quadratic.
            if (i % 1000 == 0) {
                group = new ActorBase;
                group->setParent(&root);
            }
            auto* actor = new ActorBase;
            actor->setParent(group);
            auto* loop = new engine::actions::LoopAction;
            // Staggered, so that the actors are not all in the same phase.
            loop->addAction(new engine::actions::SleepAction(static_cast<float>(i % 7) * kStep));
            loop->addAction(new engine::actions::MoveAction(kDuration, InterpAction::Smooth, {10, 5, 0}));
            loop->addAction(new engine::actions::MoveAction(kDuration, InterpAction::Smooth, {0, 0, 0}));
            loop->addAction(new engine::actions::ColorAction(kDuration, InterpAction::Lerp, {1, 0, 0, 0.5f}));
            actor->addAction(loop);
        }
    }
    ActorBase root;
};

void BM_TickActorsWithActions(benchmark::State& state) {
    setUpProcess();
    const int count = static_cast<int>(state.range(0));
    Animated animated(count);
    // Every loop has run a whole pass: timers, curves and restarts are all warm.
    for (int i = 0; i < 120; ++i) engine::tickTree(&animated.root, kStep);
    const long before = bench::allocationCount();
    for (auto _ : state) {
        engine::tickTree(&animated.root, kStep);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["ns_per_actor"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Gives its actor another like it when it ends.
class RenewingAction : public engine::actions::TimedAction {
public:
    RenewingAction() : TimedAction(kStep) {}
    void update(float dt) override {
        TimedAction::update(dt);
        if (target && isFinished()) target->addAction(new RenewingAction);
    }
};

void BM_TickActorsRenewingActions(benchmark::State& state) {
    setUpProcess();
    const int count = static_cast<int>(state.range(0));
    ActorBase root;
    ActorBase* group = nullptr;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            group = new ActorBase;
            group->setParent(&root);
        }
        auto* actor = new ActorBase;
        actor->setParent(group);
        actor->addAction(new RenewingAction);
    }
    for (int i = 0; i < 60; ++i) engine::tickTree(&root, kStep);
    for (auto _ : state) {
        engine::tickTree(&root, kStep);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_actor"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same per-actor work without actions: a phase index, a timer, the eased value
// and the difference applied, in flat arrays.
struct PlainAnimation {
    engine::Vector3<float> location;
    engine::Color<float> color{1, 1, 1, 1};
    engine::Vector3<float> from, to, last;
    engine::Color<float> colorFrom, colorLast;
    float sleep = 0;
    float remaining = 0;
    int phase = -1;
};

float smooth(float a, float b, float t) { return t >= 1 ? b : a + (3 - 2 * t) * t * t * (b - a); }
float lerp(float a, float b, float t) { return t >= 1 ? b : a + t * (b - a); }
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

void stepPlain(PlainAnimation& p, float dt) {
    if (p.phase < 0 || p.remaining <= 0) {
        p.phase = (p.phase + 1) % 4;
        p.remaining = p.phase == 0 ? p.sleep : kDuration;
        if (p.phase == 1 || p.phase == 2) {
            p.from = p.location;
            p.to = p.phase == 1 ? engine::Vector3<float>{10, 5, 0} : engine::Vector3<float>{};
            p.last = p.from;
        } else if (p.phase == 3) {
            p.colorFrom = p.color;
            p.colorLast = p.color;
        }
    }
    p.remaining -= dt;
    if (p.phase == 0) return;
    const float t = p.remaining <= 0 ? 1.0f : std::min(std::max(1 - p.remaining / kDuration, 0.0f), 1.0f);
    if (p.phase < 3) {
        const engine::Vector3<float> e{smooth(p.from.x, p.to.x, t), smooth(p.from.y, p.to.y, t),
                                       smooth(p.from.z, p.to.z, t)};
        p.location = p.location + e - p.last;
        p.last = e;
    } else {
        const engine::Color<float> e{clamp01(lerp(p.colorFrom.r, 1, t)), clamp01(lerp(p.colorFrom.g, 0, t)),
                                     clamp01(lerp(p.colorFrom.b, 0, t)), clamp01(lerp(p.colorFrom.a, 0.5f, t))};
        p.color = {clamp01(p.color.r + e.r - p.colorLast.r), clamp01(p.color.g + e.g - p.colorLast.g),
                   clamp01(p.color.b + e.b - p.colorLast.b), clamp01(p.color.a + e.a - p.colorLast.a)};
        p.colorLast = e;
    }
}

void BM_PlainLoopSameArithmetic(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<PlainAnimation> all(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) all[static_cast<size_t>(i)].sleep = static_cast<float>(i % 7) * kStep;
    for (int i = 0; i < 120; ++i)
        for (PlainAnimation& p : all) stepPlain(p, kStep);
    for (auto _ : state) {
        for (PlainAnimation& p : all) stepPlain(p, kStep);
        benchmark::DoNotOptimize(all.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_actor"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TickActorsWithActions)->Apply(bench::sizes<1000, 10000, 100000>);
BENCHMARK(BM_PlainLoopSameArithmetic)->Apply(bench::sizes<1000, 10000, 100000>);
// A fixed number of frames: where finished actions were kept, each frame's would pile up.
BENCHMARK(BM_TickActorsRenewingActions)->Apply(bench::sizes<1000, 10000>)->Iterations(bench::iterationsFor(600));

}  // namespace

BENCHMARK_MAIN();
