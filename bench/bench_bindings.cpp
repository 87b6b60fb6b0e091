// The declarative binding layer against hand-written lua_CFunction bindings of
// the same object, in the same run: a property read, a property write and a
// method call, each from a Lua loop. Two hand-written peers: one checks its
// userdata with luaL_checkudata (a string-keyed registry lookup), the other by
// metatable identity (its metatable is an upvalue, compared by pointer), as
// safe a check as the layer's and the cheapest Lua offers. Then "v2f" addition against the same sum on
// plain Lua tables, with the bytes the interpreter allocates per operation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/lua_function.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/class_info.h"
#include "engine/lua/lua_state.h"

namespace bench {

class Mover : public engine::class_base {
    ENGINE_CLASS(Mover)
public:
    float getSpeed() const { return speed; }
    void setSpeed(float v) { speed = v; }
    float add(float a, float b) {
        speed += a + b;
        return speed;
    }
    float speed = 0;
};

}  // namespace bench

ENGINE_CLASS_IMPL(bench::Mover, engine::class_base)

namespace {

using bench::Mover;

constexpr int kLoop = 1000;

// ---- Hand-written: a userdata holding the pointer; __index and __newindex C
// functions for the property, a methods table as __index for the method.

Mover* checkRaw(lua_State* L) {
    auto** slot = static_cast<Mover**>(luaL_checkudata(L, 1, "RawMover"));
    return *slot;
}

int rawIndex(lua_State* L) {
    Mover* m = checkRaw(L);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "speed") == 0) {
        lua_pushnumber(L, m->speed);
        return 1;
    }
    return luaL_error(L, "no member '%s'", key);
}

// Both hand-written peers write the property alike, each after its own check.
template <Mover* (*Check)(lua_State*)>
int newIndexAfter(lua_State* L) {
    Mover* m = Check(L);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "speed") != 0) return luaL_error(L, "no member '%s'", key);
    m->speed = static_cast<float>(luaL_checknumber(L, 3));
    return 0;
}

int rawAdd(lua_State* L) {
    auto** slot = static_cast<Mover**>(luaL_checkudata(L, 1, "RawMoverMethods"));
    const float a = static_cast<float>(luaL_checknumber(L, 2));
    const float b = static_cast<float>(luaL_checknumber(L, 3));
    lua_pushnumber(L, (*slot)->add(a, b));
    return 1;
}

// Identity-checked: every function holds the instance metatable as upvalue 1.
Mover* checkIdentity(lua_State* L) {
    void* slot = lua_touserdata(L, 1);
    if (!slot || !lua_getmetatable(L, 1) || !lua_rawequal(L, -1, lua_upvalueindex(1))) luaL_typerror(L, 1, "IdMover");
    lua_pop(L, 1);
    return *static_cast<Mover**>(slot);
}

int idIndex(lua_State* L) {
    Mover* m = checkIdentity(L);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "speed") == 0) {
        lua_pushnumber(L, m->speed);
        return 1;
    }
    // Methods sit in upvalue 2.
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (!lua_isnil(L, -1)) return 1;
    return luaL_error(L, "no member '%s'", key);
}

int idAdd(lua_State* L) {
    Mover* m = checkIdentity(L);
    const float a = static_cast<float>(luaL_checknumber(L, 2));
    const float b = static_cast<float>(luaL_checknumber(L, 3));
    lua_pushnumber(L, m->add(a, b));
    return 1;
}

void pushRaw(lua_State* L, Mover* m, const char* metatable) {
    *static_cast<Mover**>(lua_newuserdata(L, sizeof(Mover*))) = m;
    luaL_getmetatable(L, metatable);
    lua_setmetatable(L, -2);
}

// Bytes the interpreter asks for, counted in front of its allocator.
lua_Alloc s_realAlloc = nullptr;
void* s_realUserData = nullptr;
size_t s_allocated = 0;

void* countingAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
    if (newSize > (block ? oldSize : 0)) s_allocated += newSize;
    return s_realAlloc(s_realUserData, block, oldSize, newSize);
}

struct Fixture {
    Fixture() {
        engine::lua::LuaState& state = engine::lua::LuaState::instance();
        if (!state.initialize(true)) std::abort();
        L = state.state;
        s_realAlloc = lua_getallocf(L, &s_realUserData);
        lua_setallocf(L, countingAlloc, nullptr);

        qvlb::bindReflectedClass<Mover, engine::class_base>(qvlb::globals(L), "Mover")
            .property<&Mover::getSpeed, &Mover::setSpeed>("speed")
            .method<&Mover::add>("add");
        qvlb::pushBound(L, &bound, false);
        lua_setglobal(L, "bound");

        luaL_newmetatable(L, "RawMover");
        lua_pushcfunction(L, rawIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, newIndexAfter<checkRaw>);
        lua_setfield(L, -2, "__newindex");
        lua_pop(L, 1);
        luaL_newmetatable(L, "RawMoverMethods");
        lua_newtable(L);
        lua_pushcfunction(L, rawAdd);
        lua_setfield(L, -2, "add");
        lua_setfield(L, -2, "__index");
        lua_pop(L, 1);
        pushRaw(L, &raw, "RawMover");
        lua_setglobal(L, "raw");

        luaL_newmetatable(L, "IdMover");
        const int mt = lua_gettop(L);
        lua_pushvalue(L, mt);
        lua_pushcclosure(L, idAdd, 1);
        lua_createtable(L, 0, 1);
        lua_insert(L, -2);
        lua_setfield(L, -2, "add");
        lua_pushvalue(L, mt);
        lua_insert(L, -2);
        lua_pushcclosure(L, idIndex, 2);
        lua_setfield(L, mt, "__index");
        lua_pushvalue(L, mt);
        lua_pushcclosure(L, newIndexAfter<checkIdentity>, 1);
        lua_setfield(L, mt, "__newindex");
        lua_pop(L, 1);
        pushRaw(L, &raw, "IdMover");
        lua_setglobal(L, "id");
        pushRaw(L, &raw, "RawMoverMethods");
        lua_setglobal(L, "rawMethods");
    }

    // `body` inside a loop of kLoop iterations.
    void run(benchmark::State& st, const char* body) {
        char loop[256];
        std::snprintf(loop, sizeof(loop), "for i = 1, %d do %s end", kLoop, body);
        const int fn = compileLuaFunction(L, loop);
        lua_gc(L, LUA_GCCOLLECT, 0);
        s_allocated = 0;
        runLuaFunction(st, L, fn, kLoop);
        st.counters["bytes_per_op"] = static_cast<double>(s_allocated) / static_cast<double>(st.iterations() * kLoop);
    }

    lua_State* L = nullptr;
    Mover bound;
    Mover raw;
};

Fixture& fixture() {
    static Fixture s_fixture;
    return s_fixture;
}

void BM_PropertyGet_Layer(benchmark::State& st) { fixture().run(st, "local v = bound.speed"); }
void BM_PropertyGet_HandWritten(benchmark::State& st) { fixture().run(st, "local v = raw.speed"); }
void BM_PropertyGet_Identity(benchmark::State& st) { fixture().run(st, "local v = id.speed"); }
void BM_PropertySet_Layer(benchmark::State& st) { fixture().run(st, "bound.speed = i"); }
void BM_PropertySet_HandWritten(benchmark::State& st) { fixture().run(st, "raw.speed = i"); }
void BM_PropertySet_Identity(benchmark::State& st) { fixture().run(st, "id.speed = i"); }
void BM_MethodCall_Layer(benchmark::State& st) { fixture().run(st, "bound:add(1, 2)"); }
void BM_MethodCall_HandWritten(benchmark::State& st) { fixture().run(st, "rawMethods:add(1, 2)"); }
void BM_MethodCall_Identity(benchmark::State& st) { fixture().run(st, "id:add(1, 2)"); }

void BM_V2fAdd(benchmark::State& st) {
    lua_State* L = fixture().L;
    luaL_dostring(L, "a = v2f(1, 2) b = v2f(3, 4)");
    fixture().run(st, "local c = a + b");
}
void BM_TableAdd(benchmark::State& st) {
    lua_State* L = fixture().L;
    luaL_dostring(L, "ta = {x = 1, y = 2} tb = {x = 3, y = 4}");
    fixture().run(st, "local c = {x = ta.x + tb.x, y = ta.y + tb.y}");
}

BENCHMARK(BM_PropertyGet_Layer);
BENCHMARK(BM_PropertyGet_HandWritten);
BENCHMARK(BM_PropertyGet_Identity);
BENCHMARK(BM_PropertySet_Layer);
BENCHMARK(BM_PropertySet_HandWritten);
BENCHMARK(BM_PropertySet_Identity);
BENCHMARK(BM_MethodCall_Layer);
BENCHMARK(BM_MethodCall_HandWritten);
BENCHMARK(BM_MethodCall_Identity);
BENCHMARK(BM_V2fAdd);
BENCHMARK(BM_TableAdd);

}  // namespace

BENCHMARK_MAIN();
