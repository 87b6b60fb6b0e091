#pragma once
// Script classes of this area: "URI", "lstring" and "DeviceInfo". Each function
// binds its class into the globals of `L` and enters the native type in the
// binding layer's type map; all three have the one shape of an area registration
// (lua_State* in, nothing out), so the engine's root registration can call them
// in its fixed order. "lstring" derives from "class_base" and its "class_info"
// returns "__class_info" objects, so the root binds those two classes first.

#include <lua.hpp>

namespace engine {

void registerURILuaBindings(lua_State* L);
void registerLocalizationLuaBindings(lua_State* L);
void registerDeviceInfoLuaBindings(lua_State* L);

}  // namespace engine
