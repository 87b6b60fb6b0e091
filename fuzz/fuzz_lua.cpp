// Arbitrary chunks in the sandboxed script state, under the script deadline and a
// memory limit. The first byte picks how the rest is loaded:
//   0: as the text of a chunk, through the sandbox's loadstring;
//   1: as a precompiled chunk (the Lua signature is put in front when missing),
//      through loadstring, which must refuse it;
//   2: as a module file of an unverified "lua" scheme, through require, which must
//      refuse bytecode.
// Whatever loads is run. Then the collector runs, by steps and in full, and the
// state closes. Nothing may crash or hang (a script caught by its own pcall
// included); bytecode must never load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <lua.hpp>
#include <string>

#include "engine/files/files.h"
#include "engine/lua/lua_sandbox.h"
#include "engine/lua/lua_state.h"

namespace {

// Each native entry's deadline: short, so that runaway inputs cost little.
constexpr double kScriptTimeout = 0.1;

void check(bool condition) {
    if (!condition) std::abort();
}

// lua_pcall as the engine's native entries make it: under the deadline.
int enterScript(lua_State* L, int argumentCount, int resultCount) {
    engine::lua::ScriptEntry entry;
    return lua_pcall(L, argumentCount, resultCount, 0);
}

std::string& moduleDirectory() {
    static std::string s_directory;
    return s_directory;
}

void setUpFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_lua_XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    moduleDirectory() = pattern + "/";
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(moduleDirectory(), ec);
    });
    engine::Files::Manifest manifest;
    engine::Files::SchemeInfo lua;
    lua.scheme = "lua";
    lua.mode = "rw";
    lua.path = moduleDirectory();
    manifest.addScheme(lua);
    engine::Files::instance().applyManifest(manifest);
}

// Calls the global `function` with one string argument; answers whether the
// first result is a function (left on the stack) or false (nothing left).
bool loadThrough(lua_State* L, const char* function, const char* argument, size_t length) {
    lua_getglobal(L, function);
    lua_pushlstring(L, argument, length);
    if (enterScript(L, 1, 1) != 0 || !lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUpFiles();
    engine::lua::LuaState::setMemoryLimit(size_t(32) << 20);
    engine::lua::LuaState::setScriptTimeout(kScriptTimeout);
    engine::lua::setPatternStepLimit(100000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    if (moduleDirectory().empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    const int mode = data[0] % 3;
    std::string chunk(reinterpret_cast<const char*>(data) + 1, size - 1);

    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    check(state.initialize(true));
    lua_State* L = state.state;

    bool loaded = false;
    switch (mode) {
        case 0: loaded = loadThrough(L, "loadstring", chunk.data(), chunk.size()); break;
        case 1:
            if (chunk.empty() || chunk[0] != LUA_SIGNATURE[0]) chunk.insert(0, LUA_SIGNATURE);
            check(!loadThrough(L, "loadstring", chunk.data(), chunk.size()));
            break;
        case 2: {
            std::ofstream(moduleDirectory() + "fuzzed.luc", std::ios::binary | std::ios::trunc) << chunk;
            // require runs the module itself.
            lua_getglobal(L, "require");
            lua_pushliteral(L, "fuzzed");
            const bool ran = enterScript(L, 1, 0) == 0;
            check(!(ran && !chunk.empty() && chunk[0] == LUA_SIGNATURE[0]));
            if (!ran) lua_pop(L, 1);
            break;
        }
    }
    if (loaded) {
        if (enterScript(L, 0, 0) != 0) lua_pop(L, 1);
    }
    check(lua_gettop(L) == 0);
    for (int i = 0; i < 4; ++i) state.stepGarbageCollector(10);
    state.collectGarbage();
    state.shutdown();
    return 0;
}
