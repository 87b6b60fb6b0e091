// The binding layer against hand-written Lua C API code doing the same work, in
// the same run: method calls, property reads and writes, native calls into
// scripts by name, and pushing userdata. The hand-written bindings check their
// object as such code does (luaL_checkudata). Also the cost of the script
// deadline's count hook, on the sandboxed state with and without it, and how late a
// runaway chunk stops past its deadline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/quick_pass.h"
#include "engine/foundation/class_info.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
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
    if (!qvlb::isMutableObjectOf(L, 1, &counterRecord)) return qvlb::argError(L, 1, qvlb::typeName(typeid(Counter*)));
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

int boundSetTotal(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &counterRecord)) return qvlb::argError(L, 1, qvlb::typeName(typeid(Counter*)));
    if (!lua_isnumber(L, 2)) return qvlb::argError(L, 2, "number");
    static_cast<Counter*>(qvlb::toObject(L, 1))->total = lua_tonumber(L, 2);
    return 0;
}

int bareGc(lua_State*) { return 0; }

// Hand-written bindings of the same object: a userdata holding the pointer, with
// __index/__newindex C functions for the property, or a methods table as __index.
// Checked: the object is tested as such code does (luaL_checkudata); unchecked:
// any userdata is taken for one, for reference.
template <bool Checked>
Counter* checkHand(lua_State* L) {
    if constexpr (Checked) return *static_cast<Counter**>(luaL_checkudata(L, 1, "HandCounter"));
    auto** slot = static_cast<Counter**>(lua_touserdata(L, 1));
    if (!slot) luaL_argerror(L, 1, "counter expected");
    return *slot;
}

template <bool Checked>
int handAdd(lua_State* L) {
    Counter* counter = checkHand<Checked>(L);
    lua_Number a = luaL_checknumber(L, 2);
    lua_Number b = luaL_checknumber(L, 3);
    counter->total += a + b;
    lua_pushnumber(L, counter->total);
    return 1;
}

template <bool Checked>
int handIndex(lua_State* L) {
    Counter* counter = checkHand<Checked>(L);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "total") == 0) {
        lua_pushnumber(L, counter->total);
        return 1;
    }
    return luaL_error(L, "no member '%s'", key);
}

template <bool Checked>
int handNewIndex(lua_State* L) {
    Counter* counter = checkHand<Checked>(L);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "total") == 0) {
        counter->total = luaL_checknumber(L, 3);
        return 0;
    }
    return luaL_error(L, "no member '%s'", key);
}

// A methods table as __index when `methodsTable`, else the two C functions.
template <bool Checked>
void pushHandCounter(lua_State* L, Counter* counter, bool methodsTable) {
    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = counter;
    // One metatable per kind; the checked ones share the name luaL_checkudata tests.
    char name[32];
    std::snprintf(name, sizeof(name), "HandCounter%s%s", Checked ? "" : "Unchecked", methodsTable ? "M" : "");
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 2);
        if (methodsTable) {
            lua_createtable(L, 0, 1);
            lua_pushcfunction(L, handAdd<Checked>);
            lua_setfield(L, -2, "add");
            lua_setfield(L, -2, "__index");
        } else {
            lua_pushcfunction(L, handIndex<Checked>);
            lua_setfield(L, -2, "__index");
            lua_pushcfunction(L, handNewIndex<Checked>);
            lua_setfield(L, -2, "__newindex");
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, name);
    }
    if (Checked) {
        // luaL_checkudata compares with registry["HandCounter"]: the kind in use.
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, "HandCounter");
    }
    lua_setmetatable(L, -2);
}

struct Fixture {
    lua_State* L;
    Counter counter;

    Fixture() : L(luaL_newstate()) {
        luaL_openlibs(L);
        counterRecord = qvlb::ClassRecord{};
        v2fRecord = qvlb::ClassRecord{};
        qvlb::bindClass(qvlb::globals(L), "Counter", &counterRecord, nullptr)
            .method("add", boundAdd, &counterRecord)
            .property(&counterRecord, "total", boundTotal, boundSetTotal, qvlb::kPropertyRead | qvlb::kPropertyWrite);
        qvlb::bindClass(qvlb::globals(L), "v2f", &v2fRecord, nullptr);
        qvlb::pushObject(L, &counter, &counterRecord, false, false);
        lua_setglobal(L, "obj");
        *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = &counter;
        lua_setglobal(L, "raw");
        lua_register(L, "rawadd", rawAdd);
        pushHandCounter<true>(L, &counter, false);
        lua_setglobal(L, "hand");
        pushHandCounter<false>(L, &counter, false);
        lua_setglobal(L, "unchecked");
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
        std::snprintf(text, sizeof(text), "return function() local s = 0 %s for i = 1, %d do %s end return s end",
                      prologue, kLoop, body);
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

void BM_PropertyRead_HandIndex(benchmark::State& state) { runLoop(state, "s = s + hand.total"); }
BENCHMARK(BM_PropertyRead_HandIndex);

void BM_PropertyWrite_Bound(benchmark::State& state) { runLoop(state, "obj.total = i"); }
BENCHMARK(BM_PropertyWrite_Bound);

void BM_PropertyWrite_HandNewIndex(benchmark::State& state) { runLoop(state, "hand.total = i"); }
BENCHMARK(BM_PropertyWrite_HandNewIndex);

void BM_PropertyRead_HandUnchecked(benchmark::State& state) { runLoop(state, "s = s + unchecked.total"); }
BENCHMARK(BM_PropertyRead_HandUnchecked);

void BM_PropertyWrite_HandUnchecked(benchmark::State& state) { runLoop(state, "unchecked.total = i"); }
BENCHMARK(BM_PropertyWrite_HandUnchecked);

// The methods table as __index: the lookup never leaves the interpreter.
template <bool Checked>
void methodsTableLoop(benchmark::State& state) {
    Fixture f;
    pushHandCounter<Checked>(f.L, &f.counter, true);
    lua_setglobal(f.L, "hand");
    int ref = f.loop("", "s = hand:add(i, 2)");
    for (auto _ : state) f.call(ref);
    state.SetItemsProcessed(state.iterations() * kLoop);
}
void BM_MethodCall_HandMethodsTable(benchmark::State& state) { methodsTableLoop<true>(state); }
BENCHMARK(BM_MethodCall_HandMethodsTable);
void BM_MethodCall_HandMethodsTableUnchecked(benchmark::State& state) { methodsTableLoop<false>(state); }
BENCHMARK(BM_MethodCall_HandMethodsTableUnchecked);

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

// Pushing an engine object the engine keeps (not owned), each time a new one (the
// last userdata collected), as callbacks do with objects scripts never kept.
void pushEngineObjects(benchmark::State& state, void (*push)(lua_State*, Counter*)) {
    Fixture f;
    std::vector<Counter> counters(1000);
    for (auto _ : state) {
        for (Counter& c : counters) {
            push(f.L, &c);
            lua_pop(f.L, 1);
        }
        lua_gc(f.L, LUA_GCCOLLECT, 0);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(counters.size()));
}

void BM_PushEngineObjects_Binding(benchmark::State& state) {
    pushEngineObjects(state, [](lua_State* L, Counter* c) { qvlb::pushObject(L, c, false, false); });
}
BENCHMARK(BM_PushEngineObjects_Binding);

void BM_PushEngineObjects_Hand(benchmark::State& state) {
    pushEngineObjects(state, [](lua_State* L, Counter* c) { pushHandCounter<true>(L, c, false); });
}
BENCHMARK(BM_PushEngineObjects_Hand);

// The script deadline's cost: the sandboxed state runs the same loop with the
// deadline (as shipped: the count hook is armed only when an entry overruns), with
// no deadline, and, for reference, with a count hook of the same interval set for
// the whole run (what every instruction would pay if it were always on).
constexpr const char* kTightLoop = "local s = 0 for i = 1, 100000 do s = s + i % 7 end return s";
constexpr const char* kBindingLoop =
    "local v = v2i(1, 2) local s = 0 for i = 1, 20000 do v.x = i s = s + v.x + v.y end return s";

enum class Deadline { On, Off, HookAlwaysSet };

void clockHook(lua_State*, lua_Debug*) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
}

void runSandboxed(benchmark::State& state, const char* chunk, Deadline deadline) {
    engine::lua::LuaState& lua = engine::lua::LuaState::instance();
    engine::lua::LuaState::setScriptTimeout(deadline == Deadline::Off ? 0.0 : 10.0);
    lua.initialize(true);
    lua_State* L = lua.state;
    if (deadline == Deadline::HookAlwaysSet) lua_sethook(L, clockHook, LUA_MASKCOUNT, 1000);
    if (luaL_loadstring(L, chunk) != 0) std::abort();
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        engine::lua::ScriptEntry entry;
        if (lua_pcall(L, 0, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua.shutdown();
    engine::lua::LuaState::setScriptTimeout(10.0);
}

void BM_Deadline_TightLoop_On(benchmark::State& state) { runSandboxed(state, kTightLoop, Deadline::On); }
BENCHMARK(BM_Deadline_TightLoop_On)->Unit(benchmark::kMicrosecond);
void BM_Deadline_TightLoop_Off(benchmark::State& state) { runSandboxed(state, kTightLoop, Deadline::Off); }
BENCHMARK(BM_Deadline_TightLoop_Off)->Unit(benchmark::kMicrosecond);
void BM_Deadline_TightLoop_HookAlwaysSet(benchmark::State& state) {
    runSandboxed(state, kTightLoop, Deadline::HookAlwaysSet);
}
BENCHMARK(BM_Deadline_TightLoop_HookAlwaysSet)->Unit(benchmark::kMicrosecond);
void BM_Deadline_BindingLoop_On(benchmark::State& state) { runSandboxed(state, kBindingLoop, Deadline::On); }
BENCHMARK(BM_Deadline_BindingLoop_On)->Unit(benchmark::kMicrosecond);
void BM_Deadline_BindingLoop_Off(benchmark::State& state) { runSandboxed(state, kBindingLoop, Deadline::Off); }
BENCHMARK(BM_Deadline_BindingLoop_Off)->Unit(benchmark::kMicrosecond);
void BM_Deadline_BindingLoop_HookAlwaysSet(benchmark::State& state) {
    runSandboxed(state, kBindingLoop, Deadline::HookAlwaysSet);
}
BENCHMARK(BM_Deadline_BindingLoop_HookAlwaysSet)->Unit(benchmark::kMicrosecond);

// How late a runaway chunk stops past a deadline of 0.25 seconds: the watchdog's
// look (an eighth of the deadline) and the hook's interval. The tests only ask that
// it stops; this is the figure.
void BM_Deadline_RunawayStop(benchmark::State& state) {
    constexpr double kTimeout = 0.25;
    engine::lua::LuaState& lua = engine::lua::LuaState::instance();
    lua.initialize(false);
    engine::lua::LuaState::setScriptTimeout(kTimeout);
    lua_State* L = lua.state;
    if (luaL_loadstring(L, "while true do end") != 0) std::abort();
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    double late = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        const auto start = std::chrono::steady_clock::now();
        {
            engine::lua::ScriptEntry entry;
            if (lua_pcall(L, 0, 0, 0) == 0) state.SkipWithError("the runaway chunk returned");
        }
        late =
            std::max(late, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - kTimeout);
        lua_pop(L, 1);
    }
    state.counters["most_late_ms"] = late * 1000;
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua.shutdown();
    engine::lua::LuaState::setScriptTimeout(10.0);
}
BENCHMARK(BM_Deadline_RunawayStop)->Unit(benchmark::kMillisecond)->Iterations(bench::iterationsFor(8));

}  // namespace

BENCHMARK_MAIN();
