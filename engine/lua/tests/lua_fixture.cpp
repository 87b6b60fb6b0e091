#include "engine/lua/tests/lua_fixture.h"

#include <cstring>

#include "engine/lua/lua_private.h"
#include "engine/lua/ref.h"

namespace qvlb::test {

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
    m_top = lua_gettop(L);
}

void LuaFixture::TearDown() {
    if (L) {
        EXPECT_EQ(lua_gettop(L), m_top) << "the Lua stack is not balanced";
        closeState();
    }
    setCallErrorReportFunction(nullptr);
    setBindErrorReportFunction(nullptr);
}

void LuaFixture::closeState() {
    lua_close(L);
    L = nullptr;
}

void LuaFixture::run(const char* chunk, const char* file, int line) {
    const int top = lua_gettop(L);
    detail::pushSharedFunction(L, detail::traceback);
    if (luaL_loadbuffer(L, chunk, std::strlen(chunk), "=test") != 0 || lua_pcall(L, 0, 0, top + 1) != 0)
        ADD_FAILURE_AT(file, line) << lua_tostring(L, -1);
    lua_settop(L, top);
}

std::string LuaFixture::errorOf(const char* chunk, const char* file, int line) {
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

}  // namespace qvlb::test
