// Physics through the world against Box2D alone, in the same run: N = 100 and 1,000
// dynamic boxes and circles (half each) dropped in a grid into a static
// chain container, 600 steps of 1/30 s. The world side runs whole fixed steps of a
// World with the Box2D component system (contact records, transform write-back,
// message dispatch, the flush), with 0%, 10% or 100% of the objects carrying a
// Box2DBehavior whose Lua callbacks are empty. The raw side creates the same bodies
// and fixtures and calls b2World::Step(1/30, 10, 10) with an empty contact
// listener, and again with a PreSolve that computes the world manifold, which
// isolates the cost of the contact records. Scene set-up is not timed. With 5,000
// bodies piled in one container Box2D's solver alone takes many minutes over the
// 600 steps, so the counts stop at 1,000. For figures, run with
// --benchmark_repetitions=3; one iteration is enough to keep the program working.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/quick_pass.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/world.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/transform/transform_component.h"

namespace {

using namespace engine;
using namespace engine::hydra;

const int kSteps = bench::stepsFor(600);
constexpr float kDt = 1.0f / 30.0f;
constexpr int kColumns = 50;
constexpr float kSpacing = 0.6f;
constexpr float kHalf = 0.25f;

// The same scene for both sides.
struct Layout {
    explicit Layout(int n) : count(n), rows((n + kColumns - 1) / kColumns) {}
    int count;
    int rows;
    b2Vec2 at(int i) const { return {0.3f + kSpacing * (i % kColumns), 1.0f + kSpacing * (i / kColumns)}; }
    bool circle(int i) const { return i % 2 == 1; }
    std::vector<b2Vec2> container() const {
        const float right = kSpacing * kColumns;
        const float top = 2.0f + kSpacing * rows;
        // Inward-facing: a chain is solid on the right of the way its points run.
        return {{right, top}, {right, 0}, {0, 0}, {0, top}};
    }
};

box2d::BodyDef crateDef(bool circle) {
    box2d::BodyDef def;
    def.type = 2;
    box2d::FixtureDef f;
    f.shape = circle ? box2d::FixtureDef::Shape::Circle : box2d::FixtureDef::Shape::Box;
    f.halfSize = {kHalf, kHalf};
    f.radius = kHalf;
    def.fixtures.push_back(f);
    return def;
}

// --- World ------------------------------------------------------------------------------

qvlb::Table emptyCallbacks() {
    lua_State* L = lua::LuaState::instance().state;
    if (luaL_dostring(L,
                      "return { onCollisionStart = function() end, onCollisionStay = function() end, "
                      "onCollisionEnd = function() end, onTriggerEnter = function() end, "
                      "onTriggerExit = function() end, onTriggerCancel = function() end }") != 0)
        std::abort();
    return qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

void BM_World(benchmark::State& state) {
    const Layout layout(static_cast<int>(state.range(0)));
    const int percent = static_cast<int>(state.range(1));
    if (!lua::LuaState::instance() && !lua::LuaState::instance().initialize(true)) std::abort();
    const qvlb::Table callbacks = emptyCallbacks();
    const box2d::BodyDef crate = crateDef(false), ball = crateDef(true);
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>();
        world->initialize();
        world->created();
        auto* physics =
            static_cast<Box2DComponentSystem*>(world->addComponentSystem(Box2DComponentSystem::s_classInfo));
        box2d::BodyDef container;
        box2d::FixtureDef chain;
        chain.shape = box2d::FixtureDef::Shape::Chain;
        for (const b2Vec2& p : layout.container()) chain.points.push_back({p.x, p.y});
        container.fixtures.push_back(chain);
        world->createGameObject().get()->addComponent<box2d::BasicPhysicsComponent>(&container);
        for (int i = 0; i < layout.count; ++i) {
            GameObject* object = world->createGameObject().get();
            const b2Vec2 p = layout.at(i);
            object->getTransform()->local.position = {p.x, p.y, 0};
            object->addComponent<box2d::BasicPhysicsComponent>(
                const_cast<box2d::BodyDef*>(layout.circle(i) ? &ball : &crate));
            if (percent > 0 && (i * percent) / 100 != ((i + 1) * percent) / 100) {
                LuaTableInitialData data(callbacks);
                object->addComponent<box2d::Box2DBehavior>(&data);
            }
        }
        world->tick(kDt);
        state.ResumeTiming();
        for (int step = 1; step < kSteps; ++step) world->tick(kDt);
        state.PauseTiming();
        benchmark::DoNotOptimize(physics->getContactPoints().size());
        world.reset();
        state.ResumeTiming();
    }
}

// --- Box2D alone ------------------------------------------------------------------------

class EmptyListener : public b2ContactListener {};

class ManifoldListener : public b2ContactListener {
public:
    void PreSolve(b2Contact* contact, const b2Manifold*) override {
        if (contact->GetManifold()->pointCount == 0) return;
        b2WorldManifold m;
        contact->GetWorldManifold(&m);
        sum += m.normal.x;
    }
    float sum = 0;
};

template <class Listener>
void BM_Raw(benchmark::State& state) {
    const Layout layout(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0, -9.8f));
        Listener listener;
        world->SetContactListener(&listener);
        b2BodyDef staticDef;
        b2Body* ground = world->CreateBody(&staticDef);
        const std::vector<b2Vec2> points = layout.container();
        b2ChainShape chain;
        chain.CreateChain(points.data(), static_cast<int32>(points.size()), points.front(), points.back());
        ground->CreateFixture(&chain, 0);
        b2PolygonShape box;
        box.SetAsBox(kHalf, kHalf);
        b2CircleShape circle;
        circle.m_radius = kHalf;
        for (int i = 0; i < layout.count; ++i) {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position = layout.at(i);
            b2Body* body = world->CreateBody(&def);
            b2FixtureDef fd;
            fd.shape = layout.circle(i) ? static_cast<b2Shape*>(&circle) : &box;
            fd.density = 1;
            fd.friction = 0.2f;
            fd.restitutionThreshold = 1.0f;
            body->CreateFixture(&fd);
        }
        world->Step(kDt, 10, 10);
        state.ResumeTiming();
        for (int step = 1; step < kSteps; ++step) {
            world->Step(kDt, 10, 10);
            world->ClearForces();
        }
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

void counts(benchmark::internal::Benchmark* b) {
    for (int n : {100, 1000}) b->Args({n});
}

void worldCounts(benchmark::internal::Benchmark* b) {
    for (int n : {100, 1000})
        for (int percent : {0, 10, 100}) b->Args({n, percent});
}

BENCHMARK(BM_World)->Apply(worldCounts)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Raw, EmptyListener)->Apply(counts)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Raw, ManifoldListener)->Apply(counts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
