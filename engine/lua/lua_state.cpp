#include "engine/lua/lua_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/foundation/strings.h"
#include "engine/foundation/test_hooks.h"
#include "engine/lua/lua_sandbox.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_bindings.h"

namespace engine::lua {
namespace {

size_t s_memoryLimit = size_t(256) << 20;
size_t s_memoryInUse = 0;

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("engine::lua::LuaState",
                                   [] {
                                       LuaState::instance().shutdown();
                                       LuaState::setMemoryLimit(size_t(256) << 20);
                                   }),
     true);
#endif

// Whether precompiled chunks may come from the "lua" scheme: only when the file
// layer checks what it serves there against the digest table.
bool luaSchemeIsVerified() {
    const Files& files = Files::instance();
    const auto& schemes = files.getSchemes();
    auto it = schemes.find("lua");
    return it != schemes.end() && it->second.verify && !it->second.writeable && files.getDigests() != nullptr;
}

enum class ModuleResult { NotFound, Loaded, LoadFailed, BinaryRefused };

// Everything with a destructor lives here, so none is alive when the loader raises.
// Leaves the loaded chunk, or Lua's message, on the stack for Loaded/LoadFailed;
// the URI tried last goes to `lastTried`.
ModuleResult findModule(lua_State* L, const char* name, char* lastTried, size_t lastTriedSize) {
    std::string path = engine::replace(name, ".", "/", -1);
    std::vector<uint8_t> bytes;
    std::string chunkName;
    std::string tried;
    for (const char* suffix : {".lua", ".luc"}) {
        URI uri("lua", path + suffix);
        tried = uri.toString();
        std::shared_ptr<File> file = Files::instance().getFile(uri, false);
        if (file) {
            file->getData(bytes);
            tried = file->getURI().toString();
            dbg::print("luaL_loadfile: %s", tried.c_str());
            break;
        }
    }
    std::snprintf(lastTried, lastTriedSize, "%s", tried.c_str());
    if (bytes.empty()) return ModuleResult::NotFound;
    if (bytes[0] == LUA_SIGNATURE[0] && !luaSchemeIsVerified()) return ModuleResult::BinaryRefused;
    chunkName = "@" + tried;
    int status =
        luaL_loadbuffer(L, reinterpret_cast<const char*>(bytes.data()), bytes.size(), chunkName.c_str());
    return status == 0 ? ModuleResult::Loaded : ModuleResult::LoadFailed;
}

// The C side of stepGarbageCollector and collectGarbage: runs inside lua_pcall.
int gcStep(lua_State* L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCSTEP, static_cast<int>(lua_tointeger(L, 1))));
    return 1;
}

int gcCollect(lua_State* L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCCOLLECT, 0));
    return 1;
}

}  // namespace

LuaState& LuaState::instance() {
    static LuaState s_instance;
    return s_instance;
}

LuaState::~LuaState() {
    shutdown();
}

evt::Event& LuaState::getOnRegisterBindingsEvent() {
    static evt::Event event("LuaState_getOnRegisterBindingsEvent",
                            "Called when all lua bindings should be registered");
    return event;
}

void* LuaState::allocate(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        if (block) {
            std::free(block);
            s_memoryInUse -= oldSize;
        }
        return nullptr;
    }
    // Lua passes 0 as the old size of a null block.
    if (!block) oldSize = 0;
    if (newSize <= oldSize) {
        s_memoryInUse -= oldSize - newSize;
        return block;
    }
    const size_t growth = newSize - oldSize;
    if (growth > s_memoryLimit || s_memoryInUse > s_memoryLimit - growth) return nullptr;
    // realloc leaves the old block intact when it fails, as Lua expects.
    void* grown = std::realloc(block, newSize);
    if (!grown) return nullptr;
    s_memoryInUse += growth;
    return grown;
}

void LuaState::setMemoryLimit(size_t bytes) {
    s_memoryLimit = bytes;
}
size_t LuaState::getMemoryLimit() {
    return s_memoryLimit;
}
size_t LuaState::getMemoryInUse() {
    return s_memoryInUse;
}

int LuaState::errorFunction(lua_State* L) {
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    dbg::print("%s", text);
    return 0;
}

int LuaState::panic(lua_State* L) {
    if (lua_type(L, -1) == LUA_TSTRING)
        dbg::print("error: lua error in unprotected environment: %s", lua_tostring(L, -1));
    else
        dbg::print("error: unknown lua error in unprotected environment");
    return 0;
}

void LuaState::reportError(const char* text) {
    dbg::print("%s", text);
}

int LuaState::moduleLoader(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    char lastTried[1024];
    lastTried[0] = '\0';
    ModuleResult result = ModuleResult::NotFound;
    bool failed = false;
    try {
        result = findModule(L, name, lastTried, sizeof(lastTried));
    } catch (const std::exception&) {
        failed = true;
    }
    // Raised outside the catch block: the exception object must be gone first.
    if (failed) return luaL_error(L, "lua: error loading module '%s':\n\tthe file could not be read", name);
    switch (result) {
        case ModuleResult::Loaded:
            return 1;
        case ModuleResult::NotFound:
            lua_pushfstring(L, "lua: file not found, last file tried: \"%s\"", lastTried);
            return 1;
        case ModuleResult::BinaryRefused:
            return luaL_error(
                L, "lua: error loading module '%s':\n\t%s: precompiled chunk from an unverified scheme", name,
                lastTried);
        case ModuleResult::LoadFailed:
            break;
    }
    return luaL_error(L, "lua: error loading module '%s':\n\t%s", name, lua_tostring(L, -1));
}

bool LuaState::openLibrary(lua_CFunction open) {
    lua_pushcfunction(state, errorFunction);
    const int handler = lua_gettop(state);
    lua_pushcfunction(state, open);
    const bool ok = lua_pcall(state, 0, 0, handler) == 0;
    lua_settop(state, handler - 1);
    return ok;
}

bool LuaState::pcallReporting(int errorFunctionIndex) {
    if (lua_pcall(state, 0, 0, errorFunctionIndex) == 0) return true;
    if (errorFunctionIndex != 0) {
        // The handler wrote the log; the error value is left for the caller's pop.
        lua_pop(state, 1);
        return false;
    }
    char report[1024];
    report[0] = '\0';
    lua_Debug ar;
    std::memset(&ar, 0, sizeof(ar));
    if (lua_getstack(state, -1, &ar)) lua_getinfo(state, "Sln", &ar);
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::snprintf(report, sizeof(report), "%s:%i: %s", ar.short_src, ar.currentline,
                      lua_tostring(state, -1));
        lua_pop(state, 1);
    }
    dbg::print("%s", report);
    return false;
}

bool LuaState::runString(const char* text) {
    if (!state || !text) return false;
    lua_pushcfunction(state, errorFunction);
    const int handler = lua_gettop(state);
    bool ok = false;
    if (luaL_loadstring(state, text) == 0) {
        ok = pcallReporting(handler);
    } else {
        // A load error is not seen by the handler: write it here.
        errorFunction(state);
    }
    lua_settop(state, handler - 1);
    return ok;
}

int LuaState::collectGarbage() {
    if (!state) return 0;
    lua_pushcfunction(state, errorFunction);
    const int handler = lua_gettop(state);
    lua_pushcfunction(state, gcCollect);
    int result = 0;
    if (lua_pcall(state, 0, 1, handler) == 0) result = static_cast<int>(lua_tointeger(state, -1));
    lua_settop(state, handler - 1);
    return result;
}

void LuaState::stopGarbageCollector() {
    if (state) lua_gc(state, LUA_GCSTOP, 0);
}

void LuaState::restartGarbageCollector() {
    if (state) lua_gc(state, LUA_GCRESTART, 0);
}

void LuaState::stepGarbageCollector(int stepSize) {
    if (!state) return;
    // A finalizer that fails would otherwise end the process: Lua runs __gc
    // unprotected.
    lua_pushcfunction(state, errorFunction);
    const int handler = lua_gettop(state);
    lua_pushcfunction(state, gcStep);
    lua_pushinteger(state, stepSize);
    lua_pcall(state, 1, 0, handler);
    lua_settop(state, handler - 1);
}

bool LuaState::initialize(bool registerBindings) {
    if (initialized) return true;
    state = lua_newstate(&allocate, nullptr);
    if (!state) {
        dbg::print("LuaState::initialize - Unable to create new Lua state");
        return false;
    }

    const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_string,
                                       luaopen_math, luaopen_os,    luaopen_package};
    bool ok = true;
    for (lua_CFunction open : libraries) {
        if (!(ok = openLibrary(open))) break;
    }
    if (ok) {
        lua_atpanic(state, panic);
        qvlb::setCallErrorReportFunction(&reportError);
        qvlb::setBindErrorReportFunction(&reportError);

        ok = runString(
                 "dofile = nil\nloadfile = nil\nload = nil\nos.execute = nil\nos.exit = nil\n"
                 "os.getenv = nil\nos.remove = nil\nos.rename = nil\nos.setlocale = nil\n"
                 "os.tmpname = nil\n") &&
             runString("package.path = [[?.lua;?.luc]]") && runString("package.loaders = {}");
    }
    if (ok) {
        lua_pushcfunction(state, errorFunction);
        const int handler = lua_gettop(state);
        ok = luaL_loadstring(state, "table.insert(package.loaders, 1, ...)") == 0;
        if (ok) {
            lua_pushcfunction(state, moduleLoader);
            ok = lua_pcall(state, 1, 0, handler) == 0;
        }
        lua_settop(state, handler - 1);
    }
    ok = ok && runString("function print(...)\nend") && installSandbox(state);
    if (!ok) {
        dbg::print("LuaState::initialize - Unable to open the Lua libraries");
        lua_close(state);
        state = nullptr;
        initialized = false;
        return false;
    }
    initialized = true;
    if (!registerBindings) return true;

    registerMathBindings(state);
    registerAnalyticsBindings(state);
    getOnRegisterBindingsEvent().fire(this);
    return true;
}

void LuaState::shutdown() {
    if (state) lua_close(state);
    state = nullptr;
    initialized = false;
}

}  // namespace engine::lua
