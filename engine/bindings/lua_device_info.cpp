// The script class "DeviceInfo": the process-wide registry, asked by key. Getters
// stored in the registry run on every call and may throw; that work runs in a try
// block that is left before any Lua error is raised.
#include <cstdio>
#include <exception>
#include <typeinfo>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/device_info.h"
#include "engine/lua/binding.h"
#include "engine/lua/ref.h"

namespace engine {
namespace {

qvlb::ClassRecord& deviceInfoRecord = qvlb::classRecord<DeviceInfo>;

int raiseFailure(lua_State* L, const char* key) {
    char message[256];
    std::snprintf(message, sizeof(message), "could not read the device key '%s'", key);
    return qvlb::raiseFailure(L, message);
}

// The registry is a platform subclass without a script class of its own, so it is
// pushed as "DeviceInfo", mutable and not owned.
int deviceInfoGet(lua_State* L) {
    DeviceInfo* info = nullptr;
    try {
        info = &DeviceInfo::instance();
    } catch (const std::exception&) {
    }
    if (!info) return qvlb::raiseFailure(L, "the device registry could not be made");
    qvlb::pushObject(L, info, &deviceInfoRecord, false, false);
    return 1;
}

// The registry at argument 1 and the key at argument 2.
const DeviceInfo* checkArguments(lua_State* L, const char** key) {
    if (!qvlb::isObjectOf(L, 1, &deviceInfoRecord)) qvlb::argError(L, 1, qvlb::typeName(typeid(const DeviceInfo*)));
    if (lua_type(L, 2) != LUA_TSTRING) qvlb::argError(L, 2, qvlb::typeName(typeid(const char*)));
    *key = lua_tostring(L, 2);
    return static_cast<const DeviceInfo*>(qvlb::toObject(L, 1));
}

// The value pushToLua references in the registry's state, whose registry every
// thread of that state shares; nil for a missing key or a type without a Lua form.
bool pushQuery(lua_State* L, const DeviceInfo& info, const char* key) {
    try {
        const qvlb::Ref value = info.pushToLua(key);
        value.push(L);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int deviceInfoQuery(lua_State* L) {
    const char* key = nullptr;
    const DeviceInfo* info = checkArguments(L, &key);
    if (!pushQuery(L, *info, key)) return raiseFailure(L, key);
    return 1;
}

// True only for a boolean (stored or from a getter) that is true.
int deviceInfoIs(lua_State* L) {
    const char* key = nullptr;
    const DeviceInfo* info = checkArguments(L, &key);
    bool result = false;
    bool failed = false;
    try {
        result = info->getBool(key).value_or(false);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L, key);
    lua_pushboolean(L, result);
    return 1;
}

}  // namespace

void registerDeviceInfoLuaBindings(lua_State* L) {
    qvlb::typeMap()[&typeid(DeviceInfo)] = &deviceInfoRecord;
    qvlb::ClassBinder binder = qvlb::bindClass(qvlb::globals(L), "DeviceInfo", &deviceInfoRecord, nullptr);
    if (!binder.record()) return;
    binder.staticFunction("get", deviceInfoGet)
        .method("query", deviceInfoQuery, &deviceInfoRecord)
        .method("is", deviceInfoIs, &deviceInfoRecord);
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::DeviceInfo, &registerDeviceInfoLuaBindings), true);
}  // namespace

}  // namespace engine
