#pragma once
// A plain Lua state per test (standard libraries open), with the layer's reports
// captured and a check that every test leaves the Lua stack as it found it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>

namespace qvlb::test {

class LuaFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `chunk` as chunk "test"; a Lua error fails the test at the caller's
    // line, with the message (which names the chunk line) and a traceback.
    void run(const char* chunk, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Runs `chunk`, which must fail, and answers the error message.
    std::string errorOf(const char* chunk, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Closes the state early (collects everything); TearDown then skips it.
    void closeState();

    lua_State* L = nullptr;
    // Texts passed to the call-error and bind-error report functions.
    static std::vector<std::string> s_callErrors;
    static std::vector<std::string> s_bindErrors;

private:
    int m_top = 0;
};

}  // namespace qvlb::test
