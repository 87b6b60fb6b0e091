/*
 * Prepares a script test: it makes a throwaway directory, installs it as the writeable "lua"
 * scheme, initialises the process-wide LuaState over it, and undoes this afterwards. The free
 * functions take a lua_State and turn unexpected results into test failures at the caller's file
 * and line; the fixture's run and errorOf forward to them. Stack height ties the parts together:
 * the helpers settle it before they return, so the check in TearDown concerns what the test itself
 * left.
 */
#include "engine/lua/testing/lua_state_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files/files.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"

namespace engine::lua::testing {

namespace fs = std::filesystem;

// A null L is allowed: the height reads as 0 and the destructor skips its comparison.
StackCheck::StackCheck(lua_State* L, const char* file, int line)
    : m_state(L), m_top(L ? lua_gettop(L) : 0), m_file(file), m_line(line) {}

StackCheck::~StackCheck() {
    if (m_state && lua_gettop(m_state) != m_top) {
        ADD_FAILURE_AT(m_file, m_line) << "the Lua stack is not balanced: " << m_top << " before, "
                                       << lua_gettop(m_state) << " after";
    }
}

TempDirectory::TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "lua_tests_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) std::abort();
    m_path = std::string(buffer.data()) + "/";
}

TempDirectory::~TempDirectory() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    fs::remove_all(m_path, ec);
}

std::string TempDirectory::write(const std::string& relative, const std::string& bytes) const {
    fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

void useWriteableLuaScheme(const std::string& directory) {
    Files::Manifest manifest;
    Files::SchemeInfo lua;
    lua.scheme = "lua";
    lua.mode = "rw";
    lua.path = directory;
    manifest.addScheme(lua);
    Files::instance().applyManifest(manifest);
}

void LuaStateTest::SetUp() {
    useWriteableLuaScheme(scripts.path());
    LuaState& state = LuaState::instance();
    ASSERT_TRUE(state.initialize(registerBindings()));
    L = state.state;
    m_top = lua_gettop(L);
}

void LuaStateTest::TearDown() {
    LuaState& state = LuaState::instance();
    // L is null when SetUp stopped at its assertion, and differs from the current state when a
    // test has shut that down itself; either way there is no height to compare.
    if (L && state.state == L) {
        EXPECT_EQ(lua_gettop(L), m_top) << "the Lua stack is not balanced";
    }
    // Closed here, while the scheme directory still exists: finalizers may use it.
    state.shutdown();
    L = nullptr;
}

void LuaStateTest::writeScript(const std::string& path, const std::string& text) const { scripts.write(path, text); }

void runChunk(lua_State* L, const char* chunk, const char* file, int line) {
    const int top = lua_gettop(L);
    qvlb::detail::pushSharedFunction(L, qvlb::detail::traceback);
    // The traceback handler sits at top + 1, under the loaded chunk, and stays there during the
    // call. A chunk that does not compile is not called, so its message carries no traceback.
    if (luaL_loadbuffer(L, chunk, std::strlen(chunk), "=test") != 0 || lua_pcall(L, 0, 0, top + 1) != 0) {
        const char* message = lua_tostring(L, -1);
        ADD_FAILURE_AT(file, line) << (message ? message : "(error object is not a string)");
    }
    lua_settop(L, top);
}

int callsSucceedingAtMemoryLimit(lua_State* L, const char* call, const char* file, int line) {
    // With call "f, 1" the loop body becomes pcall(f, 1), so a failing call is counted in script
    // and does not end the loop.
    const std::string chunk = std::string("attempt = function() local ok = 0 for i = 1, 100 do if pcall(") + call +
                              ") then ok = ok + 1 end end return ok end";
    runChunk(L, chunk.c_str(), file, line);
    LuaState& state = LuaState::instance();
    // Once in the open, so that the stack and the call records have grown.
    lua_getglobal(L, "attempt");
    EXPECT_EQ(qvlb::callScript(L, 0, 1, 0), 0) << file << ":" << line;
    lua_pop(L, 1);
    state.stopGarbageCollector();
    lua_getglobal(L, "attempt");
    // The function is already pushed, and the limit is set to the bytes now in use, which leaves
    // no headroom.
    LuaState::setMemoryLimit(LuaState::getMemoryInUse());
    // As full as live data would keep it: no collection inside the call makes room.
    detail::holdCollectionsInCalls(true);
    const int status = qvlb::callScript(L, 0, 1, 0);
    detail::holdCollectionsInCalls(false);
    LuaState::setMemoryLimit(size_t(256) << 20);
    // -1 tells a loop that failed itself from one in which none of the 100 calls succeeded, which
    // answers 0.
    const int succeeded = status == 0 ? static_cast<int>(lua_tonumber(L, -1)) : -1;
    lua_pop(L, 1);
    state.restartGarbageCollector();
    state.collectGarbage();
    return succeeded;
}

std::string chunkError(lua_State* L, const char* chunk, const char* file, int line) {
    const int top = lua_gettop(L);
    std::string message;
    if (luaL_loadbuffer(L, chunk, std::strlen(chunk), "=test") != 0) {
        ADD_FAILURE_AT(file, line) << "does not compile: " << lua_tostring(L, -1);
    } else if (lua_pcall(L, 0, 0, 0) == 0) {
        ADD_FAILURE_AT(file, line) << "ran without error: " << chunk;
    } else {
        const char* text = lua_tostring(L, -1);
        message = text ? text : "(not a string)";
    }
    lua_settop(L, top);
    return message;
}

void LuaStateTest::run(const char* chunk, const char* file, int line) { runChunk(L, chunk, file, line); }

std::string LuaStateTest::errorOf(const char* chunk, const char* file, int line) {
    return chunkError(L, chunk, file, line);
}

}  // namespace engine::lua::testing
