#pragma once
// Benchmarks of script code: a chunk compiled once as the body of a function and
// called once per benchmark iteration.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The function, referenced in the registry; aborts when the body does not compile.
inline int compileLuaFunction(lua_State* L, const char* body) {
    char chunk[512];
    std::snprintf(chunk, sizeof(chunk), "return function() %s end", body);
    if (luaL_loadstring(L, chunk) != 0 || lua_pcall(L, 0, 1, 0) != 0) std::abort();
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Calls it once per iteration, each call `items` items, then drops the reference.
// A call that raises aborts with its message: a benchmark of an error is no figure.
inline void runLuaFunction(benchmark::State& st, lua_State* L, int function, int64_t items) {
    for (auto _ : st) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        if (lua_pcall(L, 0, 0, 0) != 0) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
    }
    st.SetItemsProcessed(st.iterations() * items);
    luaL_unref(L, LUA_REGISTRYINDEX, function);
}
