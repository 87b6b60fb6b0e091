/*
 * Reads and writes single fields of a script table from C++, leaving the Lua stack as it was
 * found. Each read goes through pushField, which leaves exactly one value, tests that value's
 * type, copies it out and pops it. A missing field and a value that is not a table both arrive as
 * nil and fail the type test, so callers can preload defaults and ignore the answer. Writes go
 * through setField, which does nothing without a state or a table.
 */
#include "engine/bindings/lua_table_fields.h"

#include <cmath>

#include "engine/bindings/lua_conventions.h"
#include "engine/scene/actor.h"

namespace qvlb {
namespace {

// Pushes table[field] (raw) and answers the state; null (nothing pushed) without one.
lua_State* pushField(const Table& table, const char* field) {
    lua_State* L = table.L;
    if (!L) return nullptr;
    table.push(L);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        // Stands in for the field, so the readers can pop one value on this path too.
        lua_pushnil(L);
        return L;
    }
    lua_pushstring(L, field);
    lua_rawget(L, -2);
    // Drops the table from under the value, leaving the single slot the callers pop.
    lua_remove(L, -2);
    return L;
}

template <class V>
bool tryGetValue(const Table& table, const char* field, V& out) {
    lua_State* L = pushField(table, field);
    if (!L) return false;
    // The exact class test is what makes the static_cast below valid; on a mismatch the output
    // keeps its earlier value.
    const bool ok = isExactly(L, -1, &classRecord<V>);
    if (ok) out = *static_cast<V*>(toObject(L, -1));
    lua_pop(L, 1);
    return ok;
}

}  // namespace

bool has(const Table& table, const char* field) {
    lua_State* L = pushField(table, field);
    if (!L) return false;
    const bool ok = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return ok;
}

bool tryGetString(const Table& table, const char* field, std::string& out) {
    lua_State* L = pushField(table, field);
    if (!L) return false;
    // lua_isstring would accept numbers as well, and lua_tolstring would then turn the number into
    // a string in place.
    const bool ok = lua_type(L, -1) == LUA_TSTRING;
    if (ok) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // Copied by length, so embedded zero bytes survive, and before the pop, since Lua
        // guarantees the pointer only while the string is on the stack.
        out.assign(text, length);
    }
    lua_pop(L, 1);
    return ok;
}

bool tryGetBool(const Table& table, const char* field, bool& out) {
    lua_State* L = pushField(table, field);
    if (!L) return false;
    // lua_toboolean alone would read 0 or any string as true.
    const bool ok = lua_type(L, -1) == LUA_TBOOLEAN;
    if (ok) out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return ok;
}

bool tryGetFloat(const Table& table, const char* field, float& out) {
    lua_State* L = pushField(table, field);
    if (!L) return false;
    const bool ok = toFloat(L, -1, out);
    lua_pop(L, 1);
    return ok;
}

bool tryGetInt(const Table& table, const char* field, int& out) {
    lua_State* L = pushField(table, field);
    if (!L) return false;
    int64_t v = 0;
    // The limits are applied before the cast to int: 7.9 stores 7, while 3000000000 is refused and
    // leaves the output alone.
    const bool ok = toInteger(L, -1, IntegerRange<int>::low, IntegerRange<int>::high, v);
    if (ok) out = static_cast<int>(v);
    lua_pop(L, 1);
    return ok;
}

bool tryGetVector3(const Table& table, const char* field, engine::Vector3<float>& out) {
    return tryGetValue(table, field, out);
}

bool tryGetColor(const Table& table, const char* field, engine::Color<float>& out) {
    return tryGetValue(table, field, out);
}

bool tryGetVector2(const Table& table, const char* field, engine::Vector2<float>& out) {
    return tryGetValue(table, field, out);
}

bool tryGetVector2i(const Table& table, const char* field, engine::Vector2<int>& out) {
    return tryGetValue(table, field, out);
}

namespace {

// Sets table[key] (raw) to the value `pushValue` pushes.
template <class Push>
void setField(const Table& table, Push&& pushKeyAndValue) {
    lua_State* L = table.L;
    if (!L) return;
    table.push(L);
    if (lua_istable(L, -1)) {
        pushKeyAndValue(L);
        // Expects the key at -2 and the value at -1 and pops both, so the callback must push
        // exactly those two, in that order.
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

}  // namespace

void setBool(const Table& table, const char* field, bool value) {
    setField(table, [&](lua_State* L) {
        lua_pushstring(L, field);
        lua_pushboolean(L, value);
    });
}

void setVector3(const Table& table, const char* field, const engine::Vector3<float>& value) {
    setField(table, [&](lua_State* L) {
        lua_pushstring(L, field);
        pushValueType(L, value);
    });
}

void setIndexedActor(const Table& table, int key, engine::ActorBase* actor) {
    setField(table, [&](lua_State* L) {
        lua_pushnumber(L, key);
        // Storing nil removes the entry, so a null actor clears that index.
        if (actor)
            pushBound(L, actor, false);
        else
            lua_pushnil(L);
    });
}

}  // namespace qvlb
