// The binding layer against hand-written Lua C API code doing the same work, in
// the same run: method calls, property reads, native calls into scripts by name,
// and pushing value userdata.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/class_info.h"
#include "engine/lua/binding.h"
#include "engine/lua/ref.h"

namespace bench {

class Counter : public engine::class_base {
    ENGINE_CLASS(Counter)
public:
    lua_Number total = 0;
};

struct V2f {
    float x, y;
};

}  // namespace bench

ENGINE_CLASS_IMPL(bench::Counter, engine::class_base)

namespace {

using bench::Counter;
using bench::V2f;

constexpr int kLoop = 1000;

qvlb::ClassRecord& counterRecord = qvlb::classRecord<Counter>;
qvlb::ClassRecord& v2fRecord = qvlb::classRecord<V2f>;

// obj:add(a, b) as a generated thunk does it.
int boundAdd(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &counterRecord))
        return qvlb::argError(L, 1, qvlb::typeName(typeid(Counter*)));
    if (!lua_isnumber(L, 2)) return qvlb::argError(L, 2, "number");
    if (!lua_isnumber(L, 3)) return qvlb::argError(L, 3, "number");
    auto* counter = static_cast<Counter*>(qvlb::toObject(L, 1));
    counter->total += lua_tonumber(L, 2) + lua_tonumber(L, 3);
    lua_pushnumber(L, counter->total);
    return 1;
}

// The same work on a bare userdata that holds the object pointer.
int rawAdd(lua_State* L) {
    auto** slot = static_cast<Counter**>(lua_touserdata(L, 1));
    if (!slot) return luaL_argerror(L, 1, "counter expected");
    lua_Number a = luaL_checknumber(L, 2);
    lua_Number b = luaL_checknumber(L, 3);
    (*slot)->total += a + b;
    lua_pushnumber(L, (*slot)->total);
    return 1;
}

int boundTotal(lua_State* L) {
    if (!qvlb::isObjectOf(L, 1, &counterRecord)) return qvlb::argError(L, 1, qvlb::typeName(typeid(Counter*)));
    lua_pushnumber(L, static_cast<Counter*>(qvlb::toObject(L, 1))->total);
    return 1;
}

int bareGc(lua_State*) { return 0; }

struct Fixture {
    lua_State* L;
    Counter counter;

    Fixture() : L(luaL_newstate()) {
        luaL_openlibs(L);
        counterRecord = qvlb::ClassRecord{};
        v2fRecord = qvlb::ClassRecord{};
        qvlb::bindClass(qvlb::globals(L), "Counter", &counterRecord, nullptr)
            .method("add", boundAdd, &counterRecord)
            .getter(&counterRecord, "total", boundTotal);
        qvlb::bindClass(qvlb::globals(L), "v2f", &v2fRecord, nullptr);
        qvlb::pushObject(L, &counter, &counterRecord, false, false);
        lua_setglobal(L, "obj");
        *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = &counter;
        lua_setglobal(L, "raw");
        lua_register(L, "rawadd", rawAdd);
        run("plain = {total = 0}");
    }
    ~Fixture() { lua_close(L); }

    void run(const char* chunk) {
        if (luaL_dostring(L, chunk)) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
    }

    // A function running `body` kLoop times after `prologue`, referenced in the registry.
    int loop(const char* prologue, const char* body) {
        char text[512];
        std::snprintf(text, sizeof(text),
                      "return function() local s = 0 %s for i = 1, %d do %s end return s end", prologue, kLoop,
                      body);
        if (luaL_loadstring(L, text) || lua_pcall(L, 0, 1, 0)) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    void call(int ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
};

void runLoop(benchmark::State& state, const char* body, const char* prologue = "") {
    Fixture f;
    int ref = f.loop(prologue, body);
    for (auto _ : state) f.call(ref);
    state.SetItemsProcessed(state.iterations() * kLoop);
}

void BM_MethodCall_Bound(benchmark::State& state) { runLoop(state, "s = obj:add(i, 2)"); }
BENCHMARK(BM_MethodCall_Bound);

void BM_MethodCall_RawGlobal(benchmark::State& state) { runLoop(state, "s = rawadd(raw, i, 2)"); }
BENCHMARK(BM_MethodCall_RawGlobal);

// For reference: the thunk alone, method looked up once.
void BM_MethodCall_BoundCached(benchmark::State& state) { runLoop(state, "s = add(obj, i, 2)", "local add = obj.add"); }
BENCHMARK(BM_MethodCall_BoundCached);

void BM_PropertyRead_Bound(benchmark::State& state) { runLoop(state, "s = s + obj.total"); }
BENCHMARK(BM_PropertyRead_Bound);

void BM_PropertyRead_TableField(benchmark::State& state) { runLoop(state, "s = s + plain.total"); }
BENCHMARK(BM_PropertyRead_TableField);

constexpr const char* kScript = "actor = {} function actor:tick(object, dt) self.t = dt end";

void BM_CallByName_Binding(benchmark::State& state) {
    Fixture f;
    f.run(kScript);
    lua_getglobal(f.L, "actor");
    qvlb::Table table(f.L, luaL_ref(f.L, LUA_REGISTRYINDEX));
    Counter* counter = &f.counter;
    for (auto _ : state) {
        for (int i = 0; i < kLoop; ++i) {
            bool ok = qvlb::callMethod(table, "tick", [counter](lua_State* L) {
                qvlb::pushObject(L, counter, false, false);
                lua_pushnumber(L, 0.016);
                return 2;
            });
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK(BM_CallByName_Binding);

void BM_CallByName_Raw(benchmark::State& state) {
    Fixture f;
    f.run(kScript);
    lua_State* L = f.L;
    lua_getglobal(L, "actor");
    int table = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "obj");
    int object = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        for (int i = 0; i < kLoop; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, table);
            lua_getfield(L, -1, "tick");
            lua_insert(L, -2);
            lua_rawgeti(L, LUA_REGISTRYINDEX, object);
            lua_pushnumber(L, 0.016);
            bool ok = lua_pcall(L, 3, 0, 0) == 0;
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK(BM_CallByName_Raw);

constexpr int kValues = 1000000;

void BM_PushAndCollectValues_Binding(benchmark::State& state) {
    Fixture f;
    V2f v{1.f, 2.f};
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            qvlb::pushValue(f.L, v, &v2fRecord);
            lua_pop(f.L, 1);
        }
        lua_gc(f.L, LUA_GCCOLLECT, 0);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_PushAndCollectValues_Binding)->Unit(benchmark::kMillisecond);

void BM_PushAndCollectValues_BareUserdata(benchmark::State& state) {
    Fixture f;
    lua_State* L = f.L;
    lua_newtable(L);
    lua_pushcfunction(L, bareGc);
    lua_setfield(L, -2, "__gc");
    int metatable = luaL_ref(L, LUA_REGISTRYINDEX);
    V2f v{1.f, 2.f};
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            std::memcpy(lua_newuserdata(L, sizeof(V2f)), &v, sizeof(V2f));
            lua_rawgeti(L, LUA_REGISTRYINDEX, metatable);
            lua_setmetatable(L, -2);
            lua_pop(L, 1);
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_PushAndCollectValues_BareUserdata)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
