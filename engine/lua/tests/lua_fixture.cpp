/*
 * Gives each test a fresh Lua state and closes it afterwards, gathering reported errors in static
 * vectors meanwhile.
 */
#include "engine/lua/tests/lua_fixture.h"

#include <cstring>

#include "engine/lua/lua_private.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace qvlb::test {

// Static so the captureless lambdas in SetUp can reach them; they outlive a test, hence the
// clearing there.
std::vector<std::string> LuaFixture::s_callErrors;
std::vector<std::string> LuaFixture::s_bindErrors;

void LuaFixture::SetUp() {
    s_callErrors.clear();
    s_bindErrors.clear();
    setCallErrorReportFunction([](const char* text) { s_callErrors.emplace_back(text); });
    setBindErrorReportFunction([](const char* text) { s_bindErrors.emplace_back(text); });
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // Baseline taken after the libraries open, so TearDown measures only what the test left.
    m_top = lua_gettop(L);
}

void LuaFixture::TearDown() {
    if (L) {
        EXPECT_EQ(lua_gettop(L), m_top) << "the Lua stack is not balanced";
        closeState();
    }
    // Reset after closing, so reports from finalizers that lua_close runs are still captured.
    setCallErrorReportFunction(nullptr);
    setBindErrorReportFunction(nullptr);
}

void LuaFixture::closeState() {
    lua_close(L);
    // A null L also makes TearDown skip the stack balance check.
    L = nullptr;
}

void LuaFixture::run(const char* chunk, const char* file, int line) {
    engine::lua::testing::runChunk(L, chunk, file, line);
}

std::string LuaFixture::errorOf(const char* chunk, const char* file, int line) {
    return engine::lua::testing::chunkError(L, chunk, file, line);
}

}  // namespace qvlb::test
