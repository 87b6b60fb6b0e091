/*
 * Checks the C++ handles to Lua values: copying, comparing, iterating, looking up fields and
 * calling functions. Values are made by scripts, moved into the registry and wrapped in a handle,
 * then used from C++ and compared with what the script sees. Failures inside Lua must not escape
 * as errors: the operation answers false or an empty handle, and the report is collected in
 * s_callErrors, where the tests count it. Empty handles are tried throughout, since they have to
 * work without a state.
 */
#include "engine/lua/ref.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/lua/tests/lua_fixture.h"

namespace qvlb::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using References = LuaFixture;

// The global's value as a handle.
Ref global(lua_State* L, const char* name) {
    // luaL_ref pops the value and gives it a registry slot. Two calls for the same table therefore
    // give handles with different slots, and comparing them has to look at the values.
    lua_getglobal(L, name);
    return Ref(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

TEST(EmptyReferences, CopyCompareAndDestroyWithoutAState) {
    Ref empty;
    Ref copy(empty);
    Ref assigned;
    assigned = copy;
    EXPECT_EQ(copy.L, nullptr);
    EXPECT_EQ(copy.ref, LUA_NOREF);
    EXPECT_TRUE(copy == empty && assigned == empty);
    // A table handle without a state behaves as an empty table: iteration ends at once and lookups
    // find nothing.
    Table table(nullptr);
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(table.begin() == table.end());
    EXPECT_TRUE(table.getFunction("f").empty());
    Table out;
    EXPECT_FALSE(table.tryGetTable(out, "t"));
    EXPECT_EQ(globals(nullptr).L, nullptr);
}

TEST_F(References, CopiesTakeTheirOwnReferenceAndCompareByValue) {
    run("t = {}; u = {}; n = 1");
    Ref t = global(L, "t");
    Ref copy = t;
    // Each copy has its own registry slot, so releasing one handle cannot invalidate another.
    EXPECT_NE(copy.ref, t.ref);
    EXPECT_TRUE(copy == t);
    EXPECT_FALSE(t == global(L, "u"));
    EXPECT_FALSE(t == Ref());
    EXPECT_FALSE(Ref() == t);
    EXPECT_TRUE(global(L, "n") == global(L, "n"));

    Ref assigned;
    assigned = t;
    // Self-assignment must not release the slot before its value has been taken over.
    assigned = assigned;
    EXPECT_TRUE(assigned == t);
    t = Ref();
    EXPECT_TRUE(t.empty());
    // The copies outlive the original.
    assigned.push(L);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
    // An empty handle still pushes one value, nil, so the caller's stack count stays the same
    // either way.
    Ref().push(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_TRUE(globals(L) == global(L, "_G"));
}

TEST_F(References, AFailingEqMetamethodIsReportedNotFatal) {
    // The two tables share one metatable because Lua 5.1 consults __eq only when both operands
    // have the same metamethod.
    run(R"(
        local mt = {__eq = function() error("eq failed") end}
        a = setmetatable({}, mt)
        b = setmetatable({}, mt)
    )");
    // A comparison that raises counts as unequal, and the error is reported once instead of
    // reaching the panic function.
    EXPECT_FALSE(global(L, "a") == global(L, "b"));
    ASSERT_EQ(s_callErrors.size(), 1u);
    EXPECT_THAT(s_callErrors[0], HasSubstr("eq failed"));
}

TEST_F(References, IteratingTables) {
    Table empty(L);
    EXPECT_TRUE(empty.begin() == empty.end());

    run("small = {10, 20, x = 'y'}; other = {}");
    lua_getglobal(L, "small");
    Table small(L, luaL_ref(L, LUA_REGISTRYINDEX));
    // Lua does not specify the order in which a table is traversed, so the pairs are collected in
    // a sorted map before comparing.
    std::map<std::string, std::string> pairs;
    Table::iterator it = small.begin();
    for (; it != small.end(); ++it) {
        // Copies are pushed because luaL_checkstring turns a number into a string in its stack
        // slot. The iterator's own key stays the number 1, which finding the next pair depends on,
        // while the map gets "1".
        it.key.push(L);
        it.value.push(L);
        pairs[luaL_checkstring(L, -2)] = luaL_checkstring(L, -1);
        lua_pop(L, 2);
    }
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"1", "10"}, {"2", "20"}, {"x", "y"}}));
    // Past the end stays at the end.
    ++it;
    EXPECT_TRUE(it == small.end());
    // Ends of two different tables differ; each equals the shared end.
    lua_getglobal(L, "other");
    Table other(L, luaL_ref(L, LUA_REGISTRYINDEX));
    Table::iterator otherEnd = other.begin();
    EXPECT_TRUE(otherEnd == other.end());
    EXPECT_FALSE(otherEnd == it);
}

TEST_F(References, LookingUpFunctionsAndTables) {
    // object finds greet only through the __index of its metatable, while any absent field of
    // strict raises an error.
    run(R"(
        Base = {}
        function Base.greet() end
        object = setmetatable({name = "n", sub = {}}, {__index = Base})
        strict = setmetatable({}, {__index = function(t, k) error("no field " .. k) end})
    )");
    lua_getglobal(L, "object");
    Table object(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_getglobal(L, "strict");
    Table strict(L, luaL_ref(L, LUA_REGISTRYINDEX));

    EXPECT_FALSE(object.getFunction("greet").empty());  // through the metatable
    EXPECT_TRUE(object.getFunction("name").empty());
    EXPECT_TRUE(object.getFunction("missing").empty());
    Table sub;
    EXPECT_TRUE(object.tryGetTable(sub, "sub"));
    EXPECT_FALSE(sub.empty());
    // A field that exists but is a string counts as not found. Such plain misses are not errors,
    // so nothing has been reported up to here.
    EXPECT_FALSE(object.tryGetTable(sub, "name"));
    EXPECT_TRUE(s_callErrors.empty());

    // An __index that raises is reported; the lookup finds nothing.
    EXPECT_TRUE(strict.getFunction("f").empty());
    ASSERT_EQ(s_callErrors.size(), 1u);
    EXPECT_THAT(s_callErrors[0], HasSubstr("no field f"));
}

TEST_F(References, FunctionCallsReportEachFailureOnce) {
    Function empty;
    // Calling an empty function answers false without a report, as no Lua code has failed.
    EXPECT_FALSE(empty.pcall(0));
    EXPECT_FALSE(empty());
    EXPECT_TRUE(s_callErrors.empty());

    run(R"(
        calls = 0
        function ok() calls = calls + 1 end
        function fails()
            error("boom")
        end
        function throwsTable() error({}) end
    )");
    Table g = globals(L);
    EXPECT_TRUE(g.getFunction("ok")());
    EXPECT_FALSE(g.getFunction("fails")());
    EXPECT_FALSE(g.getFunction("throwsTable")());
    ASSERT_EQ(s_callErrors.size(), 2u);
    EXPECT_THAT(s_callErrors[0], StartsWith("test:5: boom\nstack traceback:"));
    EXPECT_THAT(s_callErrors[1], StartsWith("(error object is a table value)"));
    run("assert(calls == 1)");

    // With arguments.
    g.getFunction("ok").push(L);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    EXPECT_TRUE(g.getFunction("ok").pcall(2));
}

TEST_F(References, FormatLuaError) {
    // Failed loads and failed calls both leave their message on top of the stack, which is where
    // formatLuaError finds it.
    ASSERT_NE(luaL_loadstring(L, "x = = 1"), 0);
    EXPECT_STREQ(formatLuaError(L), "[string \"x = = 1\"]:1: unexpected symbol near '='");
    const char* chunk = "\nerror('bad')";
    ASSERT_EQ(luaL_loadbuffer(L, chunk, std::strlen(chunk), "=chunk"), 0);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(formatLuaError(L), "chunk:2: bad");
    // Not a string: stays on the stack, and the text is empty.
    lua_newtable(L);
    EXPECT_STREQ(formatLuaError(L), "");
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
}

TEST_F(References, CallingAScriptMethodByName) {
    run(R"(
        object = {}
        function object:tick(self2, dt) received = {self == object, self2, dt} end
        function object:fails() error("method failed") end
        object.notAFunction = 3
    )");
    lua_getglobal(L, "object");
    Table object(L, luaL_ref(L, LUA_REGISTRYINDEX));
    auto pushArguments = [](lua_State* state) {
        lua_pushliteral(state, "self");
        lua_pushnumber(state, 0.5);
        return 2;
    };
    // Every outcome below has to bring the stack back to this height, including calls that fail
    // and methods that are absent.
    const int top = lua_gettop(L);
    EXPECT_TRUE(callMethod(object, "tick", pushArguments));
    EXPECT_EQ(lua_gettop(L), top);
    run("assert(received[1] == true and received[2] == 'self' and received[3] == 0.5)");

    for (const char* absent : {"missing", "notAFunction"}) {
        // A missing or uncallable field answers false with no report, unlike a method that runs
        // and raises.
        EXPECT_FALSE(callMethod(object, absent, pushArguments)) << absent;
        EXPECT_EQ(lua_gettop(L), top) << absent;
    }
    EXPECT_TRUE(s_callErrors.empty());

    EXPECT_FALSE(callMethod(object, "fails", pushArguments));
    EXPECT_EQ(lua_gettop(L), top);
    ASSERT_EQ(s_callErrors.size(), 1u);
    EXPECT_THAT(s_callErrors[0], HasSubstr("test:4: method failed"));
    // An empty table handle is accepted too, and answers false.
    EXPECT_FALSE(callMethod(Table(), "tick", pushArguments));
}

}  // namespace
}  // namespace qvlb::test
