#pragma once
// The script environment every binding builds on. The Lua state registers the
// value types and utilities (registerMathLuaBindings), then "AnalyticsEvent"
// (registerAnalyticsLuaBindings), before its register-bindings event; that event
// runs registerEngineLuaBindings, which binds the root classes, "random", and
// calls every area's registration in one fixed order. The area registrations sit
// in a table of hooks that each area fills from its own file, so an area plugs in
// without editing the root. Binding order matters: a class is bound only after
// its Lua base.
//
// Where bindings live: every script class of an engine class (anything under
// engine/) is bound here, in engine/bindings/lua_<area>.cpp (or lua_<class>.cpp
// where an area's classes are bound apart), declared with this layer's
// conventions (lua_conventions.h), and that file fills its area's hook. The game's
// classes (game/) and the shell's (app/) are bound beside them, since nothing in
// engine/ may name those directories; they fill their hooks the same way.

#include <lua.hpp>

#include "engine/resources/option_value.h"

namespace qvlb {
class Table;
}

namespace engine {

void registerMathLuaBindings(lua_State* L);
void registerAnalyticsLuaBindings(lua_State* L);
void registerEngineLuaBindings(lua_State* L);
// "random", step 4 of the root registration.
void registerRandomLuaBindings(lua_State* L);
// The text hook: "TextFormat" first.
void registerTextLuaBindings(lua_State* L);
// "URI"; "lstring" (it derives from "class_base", whose "class_info" answers
// "__class_info" objects: the root binds those two first); "DeviceInfo" (its display
// sizes are "v2i" values).
void registerURILuaBindings(lua_State* L);
void registerLocalizationLuaBindings(lua_State* L);
void registerDeviceInfoLuaBindings(lua_State* L);
// "ChannelGroup", "Channel", "AudioResource", "SoundPool", "Playlist", "Audio", in
// this order: after "DeviceInfo", before "Engine". "AudioResource" derives from
// "Resource" and a playlist's "current" answers a "URI": both bound before.
void registerAudioLuaBindings(lua_State* L);

// The hooks of the root registration, in the order it calls them.
enum class LuaArea {
    URI,
    Resources,
    Meshes,
    Textures,
    Input,
    Localization,
    DeviceInfo,
    Audio,
    Engine,
    DebugVarsProvider,
    Actions,
    Actors,
    Cameras,
    Windows,
    Text,
    GameBridge,
    Count
};

using LuaRegistration = void (*)(lua_State* L);
// Fills a hook; call from static initialisation.
void setLuaAreaRegistration(LuaArea area, LuaRegistration registration);
const char* luaAreaName(LuaArea area);

// The world's registration, which runs right after the root registration; empty
// until the world fills it (from static initialisation).
void setWorldLuaRegistration(LuaRegistration registration);
// Runs the world's registration when one is set.
void registerWorldLuaBindings(lua_State* L);
// The game's registration. The register-bindings event runs it, when set, instead
// of the root registration and the world's, which it runs first itself; programs
// of the engine alone set none. Call from static initialisation.
void setGameLuaRegistration(LuaRegistration registration);

// Told the name of every step of registerEngineLuaBindings as it runs ("class_base",
// an area's name, "QVS_DEBUG"), whether or not its hook is filled. Null stops it.
using LuaRegistrationObserver = void (*)(const char* step);
void setLuaRegistrationObserver(LuaRegistrationObserver observer);
// Tells the observer one step of a registration that runs after the root one (the
// world's groups, "hydra:worlds" and on), so one observer sees the whole order.
void reportLuaRegistrationStep(const char* step);

// A texture unit argument of a material binding, which has units 0 and 1: whether
// argument `index` is an integer (truncated, as every integer parameter), then the
// error that names a unit outside them, "bad argument N to 'f' (texture unit 0 or 1
// expected, got U)", raised where an unchecked unit would write past the binding.
bool readTextureUnit(lua_State* L, int index, int& unit);
int textureUnitError(lua_State* L, int index, int unit);

// Appends one option per string key of a script table: booleans stay booleans,
// numbers and numeric strings become floats, other strings stay strings, any
// other value becomes the integer 0. Non-string keys are skipped. The only place
// where script data becomes resource options.
void resourceOptionsFromTable(const qvlb::Table& table, ResourceOptions& options);

}  // namespace engine
