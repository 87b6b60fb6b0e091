// The game bridge from a script against the bare Lua C API doing the least of the
// same work, in the same run: a query against a C function returning a boolean,
// and an event (context made, a 4-entry parameters table assigned, dispatched to a
// delegate that reads one string) against a C function that walks the table with
// lua_next. Allocations are counted per call: C++ heap (operator new) and Lua's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/bridge/bridge_delegate.h"
#include "app/bridge/game_bridge.h"
#include "app/bridge/lua_game_bridge.h"
#include "bench/allocation_counter.h"
#include "engine/foundation/class_info.h"
#include "engine/lua/binding.h"

namespace {

constexpr int kLoop = 1000;

long g_luaAllocations = 0;

void* countingAlloc(void*, void* block, size_t, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    if (!block) ++g_luaAllocations;
    return std::realloc(block, size);
}

struct Facts : engine::ApplicationFacts {
    bool adsAreDisabled() const override { return false; }
    bool hasAdNetworkAddon() const override { return true; }
    bool isLeaderboardServiceSupported() const override { return true; }
};

// What a handler does with "start_game": one string read.
struct Controller : engine::GameEventController {
    void onGameEvent(const engine::GameEventContext& event) override {
        std::optional<std::string> theme = event.getParameter<std::string>("theme");
        benchmark::DoNotOptimize(theme);
    }
};

int plainBoolean(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

// The baseline walk: every pair, the key's type read before it is touched, a
// string value's bytes read.
int walkTable(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    size_t total = 0;
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        size_t length = 0;
        if (lua_type(L, -2) == LUA_TSTRING) total += std::strlen(lua_tolstring(L, -2, &length));
        if (lua_type(L, -1) == LUA_TSTRING) total += length + std::strlen(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pushnumber(L, static_cast<lua_Number>(total));
    return 1;
}

struct Fixture {
    lua_State* L;
    Facts facts;
    Controller controller;

    Fixture() : L(lua_newstate(countingAlloc, nullptr)) {
        luaL_openlibs(L);
        engine::casting::class_info_metadata::instance();
        engine::registerGameBridgeLuaBindings(L);
        engine::GameBridge::instance().setDelegate(std::make_shared<engine::BridgeDelegate>(&controller, &facts));
        lua_register(L, "plainBoolean", plainBoolean);
        lua_register(L, "walkTable", walkTable);
    }
    ~Fixture() {
        engine::GameBridge::instance().setDelegate(nullptr);
        lua_close(L);
    }

    // A function running `body` kLoop times after `prologue`, referenced in the registry.
    int loop(const char* prologue, const char* body) {
        char text[768];
        std::snprintf(text, sizeof(text), "return function() local s = 0 %s for i = 1, %d do %s end return s end",
                      prologue, kLoop, body);
        if (luaL_loadstring(L, text) || lua_pcall(L, 0, 1, 0)) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }
};

void runLoop(benchmark::State& state, const char* body, const char* prologue = "") {
    Fixture f;
    const int ref = f.loop(prologue, body);
    // One pass outside the clock, so the counts are of steady state.
    lua_rawgeti(f.L, LUA_REGISTRYINDEX, ref);
    lua_call(f.L, 0, 1);
    lua_pop(f.L, 1);
    const long newsBefore = bench::allocationCount();
    const long luaBefore = g_luaAllocations;
    for (auto _ : state) {
        lua_rawgeti(f.L, LUA_REGISTRYINDEX, ref);
        lua_call(f.L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(f.L, -1));
        lua_pop(f.L, 1);
    }
    const double calls = static_cast<double>(state.iterations()) * kLoop;
    state.SetItemsProcessed(state.iterations() * kLoop);
    state.counters["new/call"] = static_cast<double>(bench::allocationCount() - newsBefore) / calls;
    state.counters["lua_alloc/call"] = static_cast<double>(g_luaAllocations - luaBefore) / calls;
}

void BM_Query_Bridge(benchmark::State& state) {
    runLoop(state, R"(if GameBridge.instance():query("ads.disabled") then s = s + 1 end)");
}
BENCHMARK(BM_Query_Bridge);

void BM_Query_PlainCFunction(benchmark::State& state) { runLoop(state, "if plainBoolean() then s = s + 1 end"); }
BENCHMARK(BM_Query_PlainCFunction);

constexpr const char* kParameters =
    R"(local parameters = {theme = "jungle", score = 5, tutorial = true, callback = function() end})";

void BM_Dispatch_Bridge(benchmark::State& state) {
    runLoop(state,
            R"(local context = GameEventContext("start_game")
               context.parameters = parameters
               GameBridge.instance():dispatchGameEvent(context))",
            kParameters);
}
BENCHMARK(BM_Dispatch_Bridge);

void BM_Dispatch_WalkTable(benchmark::State& state) { runLoop(state, "s = s + walkTable(parameters)", kParameters); }
BENCHMARK(BM_Dispatch_WalkTable);

}  // namespace

BENCHMARK_MAIN();
