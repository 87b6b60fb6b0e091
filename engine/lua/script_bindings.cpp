#include "engine/lua/script_bindings.h"

#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "engine/foundation/analytics.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/math.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"

namespace engine::lua {
namespace {

using V2i = engine::Vector2<int>;
qvlb::ClassRecord& v2iRecord = qvlb::classRecord<V2i>;
qvlb::ClassRecord& eventRecord = qvlb::classRecord<analytics::Event>;

// A number that must fit an int component.
int checkComponent(lua_State* L, int arg) {
    if (!lua_isnumber(L, arg)) return qvlb::argError(L, arg, "number");
    const lua_Number n = lua_tonumber(L, arg);
    if (!(n >= -2147483648.0 && n <= 2147483647.0)) return luaL_argerror(L, arg, "number out of range");
    return static_cast<int>(n);
}

// False when the copy could not be made; the caller raises, once no exception is
// alive.
bool pushV2i(lua_State* L, const V2i& value) {
    try {
        qvlb::pushValue(L, value, &v2iRecord);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// v2i(x, y): argument 1 is the class table.
int v2iNew(lua_State* L) {
    V2i value;
    if (!lua_isnoneornil(L, 2)) value.x = checkComponent(L, 2);
    if (!lua_isnoneornil(L, 3)) value.y = checkComponent(L, 3);
    if (!pushV2i(L, value)) return luaL_error(L, "not enough memory");
    return 1;
}

V2i* checkV2i(lua_State* L, bool forWriting) {
    const bool ok =
        forWriting ? qvlb::isMutableObjectOf(L, 1, &v2iRecord) : qvlb::isObjectOf(L, 1, &v2iRecord);
    if (!ok) qvlb::argError(L, 1, forWriting ? "v2i" : "const v2i");
    return static_cast<V2i*>(qvlb::toObject(L, 1));
}

int v2iGetX(lua_State* L) {
    lua_pushnumber(L, checkV2i(L, false)->x);
    return 1;
}

int v2iGetY(lua_State* L) {
    lua_pushnumber(L, checkV2i(L, false)->y);
    return 1;
}

int v2iSetX(lua_State* L) {
    V2i* v = checkV2i(L, true);
    v->x = checkComponent(L, 2);
    return 0;
}

int v2iSetY(lua_State* L) {
    V2i* v = checkV2i(L, true);
    v->y = checkComponent(L, 2);
    return 0;
}

// AnalyticsEvent(name): owned by Lua; collected unsent, it is cancelled.
int eventNew(lua_State* L) {
    const char* name = luaL_checkstring(L, 2);
    analytics::Event* event = nullptr;
    bool failed = false;
    try {
        event = new analytics::Event(name);
    } catch (const std::exception&) {
        failed = true;
    }
    // Raised outside the catch block: the exception object must be gone first.
    if (failed) return luaL_error(L, "AnalyticsEvent: could not create event '%s'", name);
    qvlb::pushObject(L, event, &eventRecord, true, false);
    return 1;
}

analytics::Event* checkEvent(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &eventRecord)) qvlb::argError(L, 1, "AnalyticsEvent");
    return static_cast<analytics::Event*>(qvlb::toObject(L, 1));
}

int eventAdd(lua_State* L) {
    analytics::Event* event = checkEvent(L);
    const char* key = luaL_checkstring(L, 2);
    const char* value = luaL_checkstring(L, 3);
    bool failed = false;
    try {
        event->add(key, value);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return luaL_error(L, "AnalyticsEvent:add: could not add '%s'", key);
    return 0;
}

int eventSend(lua_State* L) {
    analytics::Event* event = checkEvent(L);
    bool failed = false;
    try {
        event->send();
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return luaL_error(L, "AnalyticsEvent:send: could not send the event");
    return 0;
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
        case DeviceValue::Boolean:
            lua_pushboolean(L, value->boolean);
            break;
        case DeviceValue::Number:
            lua_pushnumber(L, value->number);
            break;
        case DeviceValue::String:
            lua_pushlstring(L, value->text, value->length);
            break;
        case DeviceValue::Vector:
            if (!pushV2i(L, value->vector)) return luaL_error(L, "not enough memory");
            break;
    }
    value->reference = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

void registerMathBindings(lua_State* L) {
    // Each state binds anew: the record may still name a closed state's class.
    v2iRecord = qvlb::ClassRecord{};
    qvlb::bindClass(qvlb::globals(L), "v2i", &v2iRecord, nullptr)
        .constructor(&v2iRecord, v2iNew)
        .property(&v2iRecord, "x", v2iGetX, v2iSetX, qvlb::kPropertyRead | qvlb::kPropertyWrite)
        .property(&v2iRecord, "y", v2iGetY, v2iSetY, qvlb::kPropertyRead | qvlb::kPropertyWrite);
}

void registerAnalyticsBindings(lua_State* L) {
    eventRecord = qvlb::ClassRecord{};
    qvlb::bindClass(qvlb::globals(L), "AnalyticsEvent", &eventRecord, nullptr)
        .constructor(&eventRecord, eventNew)
        .method("add", eventAdd, &eventRecord)
        .method("send", eventSend, &eventRecord);
}

}  // namespace engine::lua

namespace engine {

qvlb::Ref DeviceInfo::pushToLua(const char* key) const {
    lua_State* L = lua::LuaState::instance().state;
    if (!L || !key) return qvlb::Ref();
    lua::DeviceValue value{};
    value.kind = lua::DeviceValue::Boolean;
    std::optional<std::string> text;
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
    lua_settop(L, top);
    if (!ok || value.reference == LUA_NOREF || value.reference == LUA_REFNIL) return qvlb::Ref();
    return qvlb::Ref(L, value.reference);
}

}  // namespace engine
