#pragma once
// Test support for everything that runs scripts (test builds only). LuaStateTest
// gives each test the process-wide LuaState, initialised, with a temporary
// writeable "lua" scheme, so a test writes scripts and requires them; it captures
// the log, and checks that the test leaves the Lua stack as it found it.

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "engine/foundation/testing/log_capture.h"

namespace engine::lua::testing {

// Fails the current test when the Lua stack's height differs at destruction.
class StackCheck {
public:
    explicit StackCheck(lua_State* L, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    ~StackCheck();
    StackCheck(const StackCheck&) = delete;
    StackCheck& operator=(const StackCheck&) = delete;

private:
    lua_State* m_state;
    int m_top;
    const char* m_file;
    int m_line;
};

// A directory under the system's temporary directory, removed with everything in it.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Ends in "/".
    const std::string& path() const { return m_path; }
    // Writes `bytes` at `relative`, creating directories; answers the full path.
    std::string write(const std::string& relative, const std::string& bytes) const;

private:
    std::string m_path;
};

// Runs `chunk` (chunk name "test") on L; a Lua error fails the current test at
// file:line with the message and a traceback. The stack is left as found.
void runChunk(lua_State* L, const char* chunk, const char* file, int line);
// Runs `chunk`, which must fail; answers the error message.
std::string chunkError(lua_State* L, const char* chunk, const char* file, int line);

// Calls `call` (a function and its arguments, as pcall takes them) 100 times in
// one script loop with the script heap at its limit and the collector stopped;
// answers how many calls succeeded, or -1 when the loop itself failed. What a
// failed call made and lost is left for LeakSanitizer to find at exit.
int callsSucceedingAtMemoryLimit(lua_State* L, const char* call, const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE());

// Makes a "lua" scheme over `directory` the file layer's only scheme besides "engine".
void useWriteableLuaScheme(const std::string& directory);

class LuaStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Whether SetUp initialises the state with its bindings.
    virtual bool registerBindings() const { return true; }

    // Writes a script into the "lua" scheme: writeScript("a/b.lua", ...) is
    // require "a.b".
    void writeScript(const std::string& path, const std::string& text) const;

    // Runs `chunk` (chunk name "test"); a Lua error fails the test at the caller's
    // line with the message and a traceback.
    void run(const char* chunk, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Runs `chunk`, which must fail; answers the error message.
    std::string errorOf(const char* chunk, const char* file = __builtin_FILE(), int line = __builtin_LINE());

    lua_State* L = nullptr;
    TempDirectory scripts;
    engine::testing::LogCapture log;

private:
    int m_top = 0;
};

// LuaStateTest's state for a fixture that derives from another test class (the
// pixel tests): its owner calls SetUp and TearDown around its own.
struct LuaStateScope : LuaStateTest {
    void TestBody() override {}
    using LuaStateTest::L;
    using LuaStateTest::log;
    using LuaStateTest::run;
    using LuaStateTest::scripts;
    using LuaStateTest::SetUp;
    using LuaStateTest::TearDown;
};

}  // namespace engine::lua::testing
