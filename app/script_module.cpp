#include "app/script_module.h"

#include <lua.hpp>

#include "engine/files/whole_file.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"

namespace app {
namespace {

std::string s_path;
std::string s_bindError;

// The module's "bindEngine" (upvalue 1) with the arguments given; its error is
// noted, then raised on.
int noteBindFailure(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, 0, 0);
    if (status == 0) return 0;
    s_bindError = s_path + ": bindEngine failed: " + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
    return lua_error(L);
}

enum ModuleCheck { ModuleOk, NotATable, NoBindEngine };

// The chunk's first result as the module: (chunk, args...) → check code. Run
// protected, as the chunk and the module's metatables are the script's.
int runModule(lua_State* L) {
    const int args = lua_gettop(L) - 1;
    lua_call(L, args, 1);
    if (!lua_istable(L, -1)) {
        lua_pushinteger(L, NotATable);
        return 1;
    }
    const int module = lua_gettop(L);
    lua_getfield(L, module, "bindEngine");
    if (!lua_isfunction(L, -1)) {
        lua_pushinteger(L, NoBindEngine);
        return 1;
    }
    // The global "engine" is a stand-in whose "bindEngine" notes what the script's
    // raises; everything else reads through to the module.
    lua_createtable(L, 0, 1);
    const int standIn = lua_gettop(L);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, &noteBindFailure, 1);
    lua_setfield(L, standIn, "bindEngine");
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, module);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, standIn);
    lua_setglobal(L, "engine");

    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    lua_pushvalue(L, module);
    lua_setfield(L, -2, "engine");
    lua_pushinteger(L, ModuleOk);
    return 1;
}

// The checks of the module's run; true when it can stand in for "engine".
bool moduleReady(lua_State* L, int status, const std::string& name, std::string& error) {
    if (status != 0) {
        error = lua_isstring(L, -1) ? lua_tostring(L, -1) : name + ": the chunk failed";
    } else if (lua_tointeger(L, -1) == NotATable) {
        error = name + ": the chunk must return a table with \"bindEngine\"";
    } else if (lua_tointeger(L, -1) == NoBindEngine) {
        error = name + ": the module has no \"bindEngine\"";
    }
    return status == 0 && error.empty();
}

// The started script state, with `name` noted as the module's; null, with the
// error, when the state did not start.
lua_State* moduleState(const std::string& name, std::string& error) {
    s_path = name;
    s_bindError.clear();
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    if (!state) error = name + ": the script state did not start";
    return state ? state.state : nullptr;
}

}  // namespace

bool installScriptModule(const platform::LaunchOptions& options, std::string& error) {
    const std::string& path = options.scriptPath;
    lua_State* L = moduleState(path, error);
    if (!L) return false;
    std::string text;
    if (!engine::readWholeFile(path, engine::lua::LuaState::kMaxSourceFileBytes, text, error)) return false;
    // Only source: a precompiled chunk bypasses the loader's checks.
    if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
        error = path + ": a precompiled chunk; give the script's source";
        return false;
    }
    const int top = lua_gettop(L);
    qvlb::pushErrorHandler(L);
    lua_pushcfunction(L, &runModule);
    const std::string chunkName = "@" + path;
    if (luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str()) != 0) {
        error = lua_isstring(L, -1) ? lua_tostring(L, -1) : path + ": the chunk does not load";
        lua_settop(L, top);
        return false;
    }
    for (const std::string& arg : options.scriptArgs) lua_pushlstring(L, arg.data(), arg.size());
    const int status = qvlb::callScript(L, static_cast<int>(options.scriptArgs.size()) + 1, 1, top + 1);
    // A runtime error's message starts with the file and line already.
    const bool ready = moduleReady(L, status, path, error);
    lua_settop(L, top);
    return ready;
}

bool installBundleModule(const platform::LaunchOptions& options, std::string& error) {
    const std::string& name = options.moduleName;
    lua_State* L = moduleState(name, error);
    if (!L) return false;
    const int top = lua_gettop(L);
    // require(NAME), checked and installed as a script file's chunk is.
    qvlb::pushErrorHandler(L);
    lua_pushcfunction(L, &runModule);
    lua_getglobal(L, "require");
    lua_pushlstring(L, name.data(), name.size());
    const int status = qvlb::callScript(L, 2, 1, top + 1);
    if (status != 0) {
        error = name + ": the module cannot be loaded: " + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
    }
    const bool ready = status == 0 && moduleReady(L, status, name, error);
    lua_settop(L, top);
    return ready;
}

bool requireBundleModule(std::string& error) {
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    if (!state) {
        error = "the script state did not start";
        return false;
    }
    lua_State* L = state.state;
    const int top = lua_gettop(L);
    qvlb::pushErrorHandler(L);
    lua_getglobal(L, "require");
    lua_pushliteral(L, "engine");
    if (qvlb::callScript(L, 1, 0, top + 1) != 0) {
        const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        error = std::string("the bundle's script module \"engine\" cannot be loaded: ") + message;
    }
    lua_settop(L, top);
    return error.empty();
}

const std::string& scriptModuleError() { return s_bindError; }

}  // namespace app
