/*
 * Converts one device value into a registry reference, and holds the two registration functions
 * that another area installs. pushToLua asks the typed getters for the key and records the answer
 * as plain data. It then has pushDeviceValue build the Lua value under lua_pcall, so that a memory
 * error there ends the conversion and not the caller. The reference comes back through the same
 * struct, as the call returns no results.
 */
#include "engine/lua/script_bindings.h"

#include <new>
#include <optional>
#include <string>

#include "engine/foundation/device_info.h"
#include "engine/foundation/math.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"

namespace engine::lua {
namespace {

using V2i = engine::Vector2<int>;

// Constant initialisation makes both null before any static constructor runs, so an install made
// from one is not overwritten later.
RegisterFunction s_math = nullptr;
RegisterFunction s_analytics = nullptr;

// False when the copy could not be made; the caller raises, once no exception is
// alive.
bool pushV2i(lua_State* L, const V2i& value) {
    try {
        qvlb::pushValue(L, value, &qvlb::classRecord<V2i>);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A device value as pushToLua converts it; only plain data, since it is pushed
// inside a protected call.
struct DeviceValue {
    enum Kind { Boolean, Number, String, Vector } kind;
    bool boolean = false;
    lua_Number number = 0;
    const char* text = nullptr;
    size_t length = 0;
    V2i vector;
    int reference = LUA_NOREF;
};

int pushDeviceValue(lua_State* L) {
    auto* value = static_cast<DeviceValue*>(lua_touserdata(L, 1));
    switch (value->kind) {
        case DeviceValue::Boolean: lua_pushboolean(L, value->boolean); break;
        case DeviceValue::Number: lua_pushnumber(L, value->number); break;
        case DeviceValue::String: lua_pushlstring(L, value->text, value->length); break;
        case DeviceValue::Vector:
            if (!pushV2i(L, value->vector)) return luaL_error(L, "not enough memory");
            break;
    }
    // Pops the value and is the last step that can raise: after an error the field still holds
    // LUA_NOREF.
    value->reference = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

void installMathBindings(RegisterFunction registration) { s_math = registration; }
void installAnalyticsBindings(RegisterFunction registration) { s_analytics = registration; }

void registerMathBindings(lua_State* L) {
    if (s_math) s_math(L);
}

void registerAnalyticsBindings(lua_State* L) {
    if (s_analytics) s_analytics(L);
}

}  // namespace engine::lua

namespace engine {

qvlb::Ref DeviceInfo::pushToLua(const char* key) const {
    lua_State* L = lua::LuaState::instance().state;
    if (!L || !key) return qvlb::Ref();
    lua::DeviceValue value{};
    value.kind = lua::DeviceValue::Boolean;
    // Declared outside the chain because value.text points into it until the protected call has
    // copied the bytes.
    std::optional<std::string> text;
    // Tests whether there is an answer, not what it is: a stored false is pushed as false. The
    // first getter to answer settles the Lua type.
    if (auto b = getBool(key)) {
        value.boolean = *b;
    } else if (auto i = getInt(key)) {
        value.kind = lua::DeviceValue::Number;
        value.number = static_cast<lua_Number>(*i);
    } else if (auto f = getFloat(key)) {
        value.kind = lua::DeviceValue::Number;
        value.number = static_cast<lua_Number>(*f);
    } else if ((text = getString(key))) {
        value.kind = lua::DeviceValue::String;
        value.text = text->data();
        value.length = text->size();
    } else if (auto v = getVector2i(key)) {
        value.kind = lua::DeviceValue::Vector;
        value.vector = *v;
    } else {
        return qvlb::Ref();
    }
    const int top = lua_gettop(L);
    lua_pushcfunction(L, lua::pushDeviceValue);
    lua_pushlightuserdata(L, &value);
    const bool ok = lua_pcall(L, 1, 0, 0) == 0;
    // Drops the error message of a failed call, which goes unreported: the caller gets an empty
    // handle, as for an unknown key.
    lua_settop(L, top);
    if (!ok || value.reference == LUA_NOREF || value.reference == LUA_REFNIL) return qvlb::Ref();
    return qvlb::Ref(L, value.reference);
}

}  // namespace engine
