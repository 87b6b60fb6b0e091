#include "engine/lua/lua_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_sandbox.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_bindings.h"

namespace engine::lua {
namespace {

size_t s_memoryLimit = size_t(256) << 20;
size_t s_memoryInUse = 0;

constexpr double kDefaultScriptTimeout = 10.0;
// Instructions between two looks at the clock: rare enough to cost little on a
// tight loop, often enough that a runaway loop is seen within microseconds.
constexpr int kHookInterval = 1000;
double s_scriptTimeout = kDefaultScriptTimeout;
int s_entryDepth = 0;
uint64_t s_deadline = UINT64_MAX;
bool s_expired = false;

uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int raiseTimeoutAt(lua_State* L, int level) {
    luaL_where(L, level);
    lua_pushliteral(L, "script timeout");
    lua_concat(L, 2);
    return lua_error(L);
}

// Past the deadline every further count raises again, so a script that catches
// the error by other means is stopped again soon after.
void deadlineHook(lua_State* L, lua_Debug*) {
    // In a hook, level 0 is the function that was running.
    if (ScriptEntry::pastDeadline()) raiseTimeoutAt(L, 0);
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("engine::lua::LuaState",
                                   [] {
                                       LuaState::instance().shutdown();
                                       LuaState::setMemoryLimit(size_t(256) << 20);
                                       LuaState::setScriptTimeout(kDefaultScriptTimeout);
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
    const size_t limit = ScriptEntry::active() || s_memoryLimit > SIZE_MAX - kEngineReserve
                             ? s_memoryLimit
                             : s_memoryLimit + kEngineReserve;
    if (growth > limit || s_memoryInUse > limit - growth) return nullptr;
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

void LuaState::setScriptTimeout(double seconds) {
    s_scriptTimeout = seconds;
    instance().installDeadlineHook();
}

double LuaState::getScriptTimeout() {
    return s_scriptTimeout;
}

void LuaState::installDeadlineHook() {
    if (!state) return;
    if (s_scriptTimeout > 0)
        lua_sethook(state, deadlineHook, LUA_MASKCOUNT, kHookInterval);
    else
        lua_sethook(state, nullptr, 0, 0);
}

ScriptEntry::ScriptEntry() {
    if (s_entryDepth++ > 0) return;
    s_expired = false;
    s_deadline = s_scriptTimeout > 0 ? monotonicNanoseconds() + static_cast<uint64_t>(s_scriptTimeout * 1e9)
                                     : UINT64_MAX;
}

ScriptEntry::~ScriptEntry() {
    --s_entryDepth;
}

bool ScriptEntry::pastDeadline() {
    if (s_expired) return true;
    if (s_entryDepth == 0 || s_deadline == UINT64_MAX) return false;
    s_expired = monotonicNanoseconds() >= s_deadline;
    return s_expired;
}

bool ScriptEntry::active() {
    return s_entryDepth > 0;
}

int ScriptEntry::raiseTimeout(lua_State* L) {
    return raiseTimeoutAt(L, 1);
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
    const int status = qvlb::detail::scriptCall(state, 0, 0, errorFunctionIndex);
    if (status == 0) return true;
    // The handler runs only for errors raised by code; out of memory, or an error
    // in the handler itself, reach here without it.
    if (errorFunctionIndex != 0 && status == LUA_ERRRUN) {
        // The handler wrote the log; the error value is left for the caller's pop.
        lua_pop(state, 1);
        return false;
    }
    // Lua 5.1 keeps no stack level to name once the call has returned, and a
    // runtime error's message already starts with its position: the message alone.
    const char* report = "";
    if (lua_type(state, -1) == LUA_TSTRING) report = lua_tostring(state, -1);
    dbg::print("%s", report);
    lua_pop(state, 1);
    return false;
}

bool LuaState::runString(const char* text) {
    if (!state || !text) return false;
    // Kept in the registry: nothing here may allocate outside a protected call.
    qvlb::detail::pushSharedFunction(state, errorFunction);
    const int handler = lua_gettop(state);
    bool ok = false;
    ScriptEntry entry;
    if (luaL_loadstring(state, text) == 0) {
        ok = pcallReporting(handler);
    } else {
        // A load error is not seen by the handler: write it here.
        errorFunction(state);
    }
    lua_settop(state, handler - 1);
    return ok;
}

// Runs `fn` with one integer argument and one result under the error function;
// answers the result, 0 on failure.
int LuaState::callCollector(lua_CFunction fn, int argument) {
    if (!state) return 0;
    qvlb::detail::pushSharedFunction(state, errorFunction);
    const int handler = lua_gettop(state);
    qvlb::detail::pushSharedFunction(state, fn);
    lua_pushinteger(state, argument);
    int result = 0;
    {
        ScriptEntry entry;
        const int status = lua_pcall(state, 1, 1, handler);
        if (status == 0)
            result = static_cast<int>(lua_tointeger(state, -1));
        else if (status != LUA_ERRRUN)
            errorFunction(state);
    }
    lua_settop(state, handler - 1);
    return result;
}

int LuaState::collectGarbage() {
    return callCollector(gcCollect, 0);
}

void LuaState::stopGarbageCollector() {
    if (state) lua_gc(state, LUA_GCSTOP, 0);
}

void LuaState::restartGarbageCollector() {
    if (state) lua_gc(state, LUA_GCRESTART, 0);
}

void LuaState::stepGarbageCollector(int stepSize) {
    // A finalizer that fails would otherwise end the process: Lua runs __gc
    // unprotected.
    callCollector(gcStep, stepSize);
}

bool LuaState::initialize(bool registerBindings) {
    if (initialized) return true;
    state = lua_newstate(&allocate, nullptr);
    if (!state) {
        dbg::print("LuaState::initialize - Unable to create new Lua state");
        return false;
    }
    // Coroutines copy the hook of the thread that makes them: set before any.
    installDeadlineHook();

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
    if (ok) {
        // Made now, while memory is plentiful: later pushes only look them up.
        for (lua_CFunction fn : {errorFunction, gcStep, gcCollect, qvlb::detail::traceback}) {
            qvlb::detail::pushSharedFunction(state, fn);
            lua_pop(state, 1);
        }
    }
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
