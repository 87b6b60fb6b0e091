// The world's script bindings against hand-written lua_CFunctions doing the same
// native calls and pushes on the same state: a frame of 10,000
// `handle:getComponent(TransformComponent.class_info())` each followed by a
// position write, as a script that moves its objects through handles does. The
// hand-written pair sits on the same classes (a method of the handle, a setter of
// the component), so both sides take the same path through the interpreter and
// differ only in what the binding layer checks and converts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/lua_function.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/lua/lua_state.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/core/world.h"
#include "engine/world/transform/transform_component.h"

namespace {

using engine::hydra::Component;
using engine::hydra::GameObject;
using engine::hydra::GameObjectHandle;
using engine::hydra::TransformComponent;
using engine::hydra::World;

constexpr int kPerFrame = 10000;

// ---- Hand-written: no checks beyond what the native calls need.

template <class T>
T* objectAt(lua_State* L, int index) {
    auto* u = static_cast<qvlb::Userdata*>(lua_touserdata(L, index));
    return u ? qvlb::fromStored<T>(qvlb::storedPointer(u)) : nullptr;
}

// handle:rawGetComponent(class_info)
int rawGetComponent(lua_State* L) {
    const auto* handle = objectAt<GameObjectHandle>(L, 1);
    const auto* cls = objectAt<engine::casting::class_info>(L, 2);
    GameObject* object = handle && cls ? handle->get() : nullptr;
    engine::hydra::pushWorldObject(L, object ? object->getComponent(*cls) : nullptr);
    return 1;
}

// component.rawPosition = v3f
int rawSetPosition(lua_State* L) {
    auto* component = TransformComponent::fastCast(objectAt<engine::class_base>(L, 1));
    const auto* position = objectAt<engine::Vector3<float>>(L, 2);
    if (component && position) component->local.position = *position;
    return 0;
}

struct Fixture {
    Fixture() {
        engine::lua::LuaState& state = engine::lua::LuaState::instance();
        if (!state.initialize(true)) std::abort();
        L = state.state;
        world.initialize();
        world.created();
        GameObjectHandle handle = world.createGameObject();
        if (!handle.get() || !handle.get()->getTransform()) std::abort();
        qvlb::Result<qvlb::New<GameObjectHandle>>::push(L, engine::hydra::newHandle(handle));
        lua_setglobal(L, "h");
        const qvlb::Table globals = qvlb::globals(L);
        qvlb::bindPlainClass<GameObjectHandle>(globals, "GameObjectHandle")
            .rawMethod("rawGetComponent", &rawGetComponent);
        engine::hydra::bindReflectedClass<TransformComponent, Component>(L, "TransformComponent")
            .binder()
            .setter(&qvlb::classRecord<TransformComponent>, "rawPosition", &rawSetPosition);
        if (luaL_dostring(L, "p = v3f(1, 2, 3)") != 0) std::abort();
    }
    ~Fixture() { world.destroy(); }

    // `body` inside a loop of one frame's iterations.
    void run(benchmark::State& st, const char* body) {
        char loop[256];
        std::snprintf(loop, sizeof(loop), "for i = 1, %d do %s end", kPerFrame, body);
        const int fn = compileLuaFunction(L, loop);
        lua_gc(L, LUA_GCCOLLECT, 0);
        runLuaFunction(st, L, fn, kPerFrame);
    }

    lua_State* L = nullptr;
    World world;
};

Fixture& fixture() {
    static Fixture s_fixture;
    return s_fixture;
}

void BM_GetComponentAndMove_Bindings(benchmark::State& st) {
    fixture().run(st, "local c = h:getComponent(TransformComponent.class_info()) c.position = p");
}

void BM_GetComponentAndMove_HandWritten(benchmark::State& st) {
    fixture().run(st, "local c = h:rawGetComponent(TransformComponent.class_info()) c.rawPosition = p");
}

BENCHMARK(BM_GetComponentAndMove_Bindings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetComponentAndMove_HandWritten)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
