// What the script deadline costs each native entry into Lua: an outermost entry
// around an empty function with the deadline on (the default) and off, and the
// entry's bookkeeping alone. A frame makes one entry per scripted actor, so this
// is paid thousands of times a frame; the watchdog's own work is not on this path.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/lua/lua_state.h"

namespace {

void runEntries(benchmark::State& state, double timeout, bool call) {
    engine::lua::LuaState& lua = engine::lua::LuaState::instance();
    engine::lua::LuaState::setScriptTimeout(timeout);
    lua.initialize(false);
    lua_State* L = lua.state;
    if (luaL_loadstring(L, "return") != 0) std::abort();
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        if (!call) {
            engine::lua::ScriptEntry entry;
            benchmark::ClobberMemory();
            continue;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        engine::lua::ScriptEntry entry;
        if (lua_pcall(L, 0, 0, 0) != 0) {
            state.SkipWithError("the empty function failed");
            break;
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua.shutdown();
    engine::lua::LuaState::setScriptTimeout(10.0);
}

void BM_ScriptEntry_EmptyFunction_DeadlineOn(benchmark::State& state) { runEntries(state, 10.0, true); }
BENCHMARK(BM_ScriptEntry_EmptyFunction_DeadlineOn);
void BM_ScriptEntry_EmptyFunction_DeadlineOff(benchmark::State& state) { runEntries(state, 0.0, true); }
BENCHMARK(BM_ScriptEntry_EmptyFunction_DeadlineOff);
void BM_ScriptEntry_BookkeepingAlone(benchmark::State& state) { runEntries(state, 10.0, false); }
BENCHMARK(BM_ScriptEntry_BookkeepingAlone);

}  // namespace

BENCHMARK_MAIN();
