// The end-to-end physics benchmark's baseline: the bodies of world_physics.lua made
// directly in a b2World (the same container, shapes, densities and places) and
// stepped with b2World::Step(1/60, 10, 10), as kirvolt's world steps them, with no
// engine around. Each benchmark builds the world, takes one step (kirvolt's first
// frame is not counted either) and times the next 600 (the falling benchmark: the
// next 119, as the 120-frame search counts them); the time reported is the mean of
// one step. compare.sh sets it beside kirvolt's update per frame.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/quick_pass.h"

namespace {

constexpr float kHalfWidth = 22, kWallHeight = 150, kSize = 0.8f;
const int kSteps = bench::stepsFor(600);

// The places of world_physics.lua: 40 to a row, 1 m apart from (-19.5, 2), each
// moved by a jitter in [-0.1, 0.1) from the 32-bit LCG (seed 1), x's draw first.
class Places {
public:
    // In double, rounded to float once at the end, as the Lua scenes do (their
    // numbers are doubles until the body takes them): the same bits, so the same pile.
    b2Vec2 next(int i) {
        const double x = -19.5 + double(i % 40) + jitter();
        const double y = 2.0 + double(i / 40) + jitter();
        return {float(x), float(y)};
    }

private:
    double jitter() {
        state = state * 1664525u + 1013904223u;
        return (double(state) / 4294967296.0 - 0.5) * 0.2;
    }
    uint32_t state = 1;
};

std::unique_ptr<b2World> makeWorld(int count) {
    auto world = std::make_unique<b2World>(b2Vec2(0, -9.8f));
    b2BodyDef groundDef;
    b2Body* ground = world->CreateBody(&groundDef);
    const b2Vec2 wall[] = {{kHalfWidth, kWallHeight}, {kHalfWidth, 0}, {-kHalfWidth, 0}, {-kHalfWidth, kWallHeight}};
    b2ChainShape chain;
    chain.CreateChain(wall, 4, wall[0], wall[3]);
    b2FixtureDef chainFixture;
    chainFixture.shape = &chain;
    ground->CreateFixture(&chainFixture);

    b2PolygonShape box;
    box.SetAsBox(kSize / 2, kSize / 2);
    b2CircleShape circle;
    circle.m_radius = kSize / 2;
    Places places;
    for (int i = 0; i < count; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position = places.next(i);
        b2Body* body = world->CreateBody(&def);
        b2FixtureDef fixture;
        fixture.shape = i % 2 == 0 ? static_cast<const b2Shape*>(&box) : &circle;
        fixture.density = 1;
        fixture.friction = 0.2f;
        body->CreateFixture(&fixture);
    }
    return world;
}

// One world of `count` bodies a round: the first step untimed, then the mean of the
// next `steps`.
void timeSteps(benchmark::State& state, int steps) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        auto world = makeWorld(count);
        world->Step(1.0f / 60, 10, 10);
        const auto begun = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) world->Step(1.0f / 60, 10, 10);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begun;
        state.SetIterationTime(spent.count() / steps);
        benchmark::DoNotOptimize(world->GetBodyList()->GetPosition());
    }
    state.counters["bodies"] = count;
}

void BM_RawBox2DStep(benchmark::State& state) { timeSteps(state, kSteps); }
BENCHMARK(BM_RawBox2DStep)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The frames the largest-count-at-60-fps search times (compare.sh's --search-frames):
// the bodies still falling, most of them not yet in the pile. A count whose bare step
// here is above 16.67 ms cannot hold 60 fps in any engine stepping this Box2D.
void BM_RawBox2DFalling(benchmark::State& state) { timeSteps(state, bench::stepsFor(119)); }
BENCHMARK(BM_RawBox2DFalling)
    ->Apply(bench::sizes<4000, 4500, 5000, 5500, 6000>)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
