// The world core, each figure beside its peer in the same run:
// - World::tick(1/30) with 1,000 and 10,000 objects, each with one component that a
//   system writes at fixed stage 50, against a plain vector loop doing the same
//   write; a counting allocator shows the steps allocate nothing;
// - GameObject::sendMessage (mode 0) to objects with four components, two of which
//   handle the message, against direct virtual calls on the same two components;
//   time per receiving component (the per_receiver counter, in seconds);
// - a frame's churn of 10,000 objects with three components each: the allocations
//   through the world's pool against glibc malloc/free, and the whole churn through
//   the world's API for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/world.h"

namespace bench_world {

using namespace engine::hydra;

class Touch : public Message {
    ENGINE_CLASS(Touch)
};

// What the tick writes.
class Counter : public Component {
    ENGINE_CLASS(Counter)
public:
    float value = 0;
};

// Receives Touch through a virtual member.
class Receiver : public Component {
    ENGINE_CLASS(Receiver)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records) { addMessageHandler<&Receiver::onTouch>(records); }
    virtual void onTouch(const Touch& touch) { ++touches; }
    long touches = 0;
};

// Handles nothing.
class Bystander : public Component {
    ENGINE_CLASS(Bystander)
public:
    static constexpr bool kUniqueComponent = false;
    char payload[40] = {};
};

class Marker : public Component {
    ENGINE_CLASS(Marker)
public:
    static constexpr bool kUniqueComponent = false;
    char payload[88] = {};
};

// Keeps its Counters in a list and writes each at stage 50.
class CounterSystem : public ComponentSystem {
    ENGINE_CLASS(CounterSystem)
public:
    void getUpdateStages(std::vector<UpdateStage>& stages) override { stages.push_back({50, 0}); }
    void getHandledComponentTypes(std::vector<const engine::casting::class_info*>& types) override {
        types.push_back(&Counter::s_classInfo);
    }
    void initialize(WorldContext* worldContext) override { context = worldContext; }
    void fixedTick(uint32_t stage, float dt) override {
        for (Counter* c : counters)
            if (!c->isRemoved()) c->value += dt;
    }
    Component* createComponent(const engine::casting::class_info& cls) override {
        auto* counter = static_cast<Counter*>(createPooledComponent(context->pool, cls));
        if (counter) counters.push_back(counter);
        return counter;
    }
    void destroyComponent(Component* component) override {
        std::erase(counters, component);
        destroyPooledComponent(context->pool, component);
    }

    WorldContext* context = nullptr;
    std::vector<Counter*> counters;
};

}  // namespace bench_world

WORLD_CLASS_IMPL(bench_world::Touch, engine::hydra::Message)
WORLD_CLASS_IMPL(bench_world::Counter, engine::hydra::Component)
WORLD_CLASS_IMPL(bench_world::Receiver, engine::hydra::Component)
WORLD_CLASS_IMPL(bench_world::Bystander, engine::hydra::Component)
WORLD_CLASS_IMPL(bench_world::Marker, engine::hydra::Component)
WORLD_CLASS_IMPL(bench_world::CounterSystem, engine::hydra::ComponentSystem)

namespace bench_world {
namespace {

constexpr float kStep = 1.0f / 30.0f;

std::unique_ptr<World> makeWorld() {
    auto world = std::make_unique<World>();
    world->initialize();
    world->created();
    auto* defaults = world->getComponentSystem<DefaultComponentSystem>();
    for (const engine::casting::class_info* cls :
         {&Receiver::s_classInfo, &Bystander::s_classInfo, &Marker::s_classInfo})
        defaults->addComponentType(*cls);
    return world;
}

void BM_WorldTick(benchmark::State& state) {
    auto world = makeWorld();
    world->addComponentSystem(new CounterSystem());
    for (int64_t i = 0; i < state.range(0); ++i) world->createGameObject().get()->addComponent<Counter>();
    world->tick(kStep);
    const long before = bench::allocationCount();
    for (auto _ : state) world->tick(kStep);
    state.counters["allocs_per_step"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["steps"] = static_cast<double>(world->getGameFrame());
}
BENCHMARK(BM_WorldTick)->Arg(1000)->Arg(10000);

struct PlainCounter {
    float value = 0;
    bool removed = false;
};

void BM_PlainVectorLoop(benchmark::State& state) {
    std::vector<PlainCounter> counters(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (PlainCounter& c : counters)
            if (!c.removed) c.value += kStep;
        benchmark::DoNotOptimize(counters.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainVectorLoop)->Arg(1000)->Arg(10000);

// 1,000 objects with a Receiver, a Bystander, a Receiver and a Bystander.
struct MessageScene {
    MessageScene() : world(makeWorld()) {
        for (int i = 0; i < 1000; ++i) {
            GameObject* o = world->createGameObject().get();
            Receiver* first = o->addComponent<Receiver>();
            o->addComponent<Bystander>();
            Receiver* second = o->addComponent<Receiver>();
            o->addComponent<Bystander>();
            objects.push_back(o);
            receivers.push_back(first);
            receivers.push_back(second);
        }
    }
    std::unique_ptr<World> world;
    std::vector<GameObject*> objects;
    std::vector<Receiver*> receivers;
};

void reportPerReceiver(benchmark::State& state) {
    // Two receiving components per send: seconds per receiving component.
    state.counters["per_receiver"] =
        benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SendMessage(benchmark::State& state) {
    MessageScene scene;
    Touch touch;
    size_t i = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.objects[i]->sendMessage(&touch));
        i = i + 1 == scene.objects.size() ? 0 : i + 1;
    }
    state.counters["allocs_per_send"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    reportPerReceiver(state);
}
BENCHMARK(BM_SendMessage);

void BM_DirectVirtualCall(benchmark::State& state) {
    MessageScene scene;
    Touch touch;
    size_t i = 0;
    for (auto _ : state) {
        Receiver* first = scene.receivers[i];
        Receiver* second = scene.receivers[i + 1];
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
        first->onTouch(touch);
        second->onTouch(touch);
        i = i + 2 == scene.receivers.size() ? 0 : i + 2;
    }
    reportPerReceiver(state);
}
BENCHMARK(BM_DirectVirtualCall);

// One frame's allocations of 10,000 objects with three components: an object block
// and three component blocks each, all freed again, as the world asks its pool.
constexpr int kChurnObjects = 10000;

size_t objectBlockSize() {
    static const size_t size = [] {
        auto world = makeWorld();
        const size_t before = pool_stats(world->getPool()).usedBytes;
        world->createGameObject();
        return pool_stats(world->getPool()).usedBytes - before;
    }();
    return size;
}

template <class Allocate, class Release>
void churn(benchmark::State& state, Allocate allocate, Release release) {
    const size_t sizes[] = {objectBlockSize(), sizeof(Receiver), sizeof(Bystander), sizeof(Marker)};
    std::vector<void*> blocks(kChurnObjects * 4);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = allocate(sizes[i % 4]);
        benchmark::DoNotOptimize(blocks.data());
        for (void* block : blocks) release(block);
    }
    state.counters["blocks_per_frame"] = static_cast<double>(blocks.size());
}

void BM_ChurnPool(benchmark::State& state) {
    memory_pool* pool = pool_create(512000, 1);
    churn(
        state, [pool](size_t size) { return pool_malloc(pool, size); },
        [pool](void* block) { pool_free(pool, block); });
    pool_destroy(pool);
}
BENCHMARK(BM_ChurnPool)->Unit(benchmark::kMicrosecond);

void BM_ChurnMalloc(benchmark::State& state) {
    churn(
        state, [](size_t size) { return std::malloc(size); }, [](void* block) { std::free(block); });
}
BENCHMARK(BM_ChurnMalloc)->Unit(benchmark::kMicrosecond);

// The same churn through the world: create, three adds, destroy, and the flush.
void BM_ChurnWorld(benchmark::State& state) {
    auto world = makeWorld();
    std::vector<GameObject*> objects(kChurnObjects);
    for (auto _ : state) {
        for (GameObject*& o : objects) {
            o = world->createGameObject().get();
            o->addComponent<Receiver>();
            o->addComponent<Bystander>();
            o->addComponent<Marker>();
        }
        for (GameObject* o : objects) o->destroy();
        world->flush();
    }
}
BENCHMARK(BM_ChurnWorld)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench_world

BENCHMARK_MAIN();
