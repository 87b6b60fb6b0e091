// Library functions that hostile arguments could crash or hang: each call must
// end in a Lua error (or a plain result), and the process goes on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/lua/lua_sandbox.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua::testing {
namespace {

using ::testing::HasSubstr;

using HostileCalls = LuaStateTest;

// Rows share one test body, and EXPECT rather than ASSERT lets the table run to its end after a
// failed row. Where a script could swallow the error, the row carries it out: in `f() return
// pcall(f) end` each level hands back its inner results, so `select(-1, f())` picks the innermost
// message. With `coroutine.resume` the failure is only a returned false, so `error('survived')`
// proves that the chunk went on after the overflow.
TEST_F(HostileCalls, RaiseLuaErrors) {
    // Exponential backtracking needs far more steps than any budget: a small one
    // proves the bound as well as the default's 200 million, at a fraction of the
    // time.
    struct StepBudget {
        // The setter takes no Lua state, so the small budget is not tied to this fixture's L and
        // has to be undone when the test ends.
        StepBudget() { setPatternStepLimit(2'000'000); }
        // Restoring in a destructor also covers leaving the body early, by a fatal assertion or an
        // exception. The number repeats the default, so it has to change along with it.
        ~StepBudget() { setPatternStepLimit(200'000'000); }
    } budget;
    // Several rows aim at the arithmetic of the checks. From -2^31 + 1 to 2^31 - 1 there are 2^32
    // - 1 results, a count that becomes -1 in a 32-bit int. 0/0 is NaN, for which both "too small"
    // and "too large" compare false.
    struct Case {
        const char* chunk;
        // A fragment of the message, so a position in front of it does not matter. "stack
        // overflow" also accepts "C stack overflow"; the rows that spell out the "C" insist on the
        // C-call limit.
        const char* error;
    } cases[] = {
        {"unpack({}, 1, 1e8)", "too many results to unpack"},
        {"unpack({}, -2^31 + 1, 2^31 - 1)", "too many results to unpack"},
        {"unpack({}, 1, 1e300)", "number out of range"},
        {"unpack({}, 0/0)", "number out of range"},
        {"table.insert({}, -1e8, 1)", "position out of bounds"},
        {"table.insert({}, 0, 1)", "position out of bounds"},
        {"table.insert({}, 1, 2, 3)", "wrong number of arguments to 'insert'"},
        {"string.rep('x', 2^40)", "not enough memory"},
        {"string.rep('abc', 1e300)", "not enough memory"},
        // The library matcher recursed once per item on the C stack.
        {"string.find(string.rep('a', 300000), string.rep('a?', 300000))", "pattern too complex"},
        {"string.match(string.rep('a', 1000), string.rep('(', 100))", "too many captures"},
        {"string.gsub(string.rep('a', 1000), string.rep('a-', 5000) .. 'b', '')", "pattern too complex"},
        // Exponential backtracking.
        {"string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", "pattern too complex"},
        {"for w in string.gmatch(string.rep('a', 40), string.rep('a*', 30) .. 'b') do end", "pattern too complex"},
        {"os.date('%Ez')", "invalid conversion specifier '%E'"},
        {"os.date('%Q')", "invalid conversion specifier '%Q'"},
        {"os.date('%')", "invalid conversion specifier '%'"},
        {"os.date('*t%Q')", "invalid conversion specifier '%Q'"},
        {"os.date('%Y', 1e300)", "time out of range"},
        {"os.date('%Y', 0/0)", "time out of range"},
        // Coroutines nested in coroutines share the C-call limit.
        {"local function f() coroutine.wrap(f)() end f()", "C stack overflow"},
        {"local function f() return pcall(f) end error(select(-1, f()))", "stack overflow"},
        {"local function f() coroutine.resume(coroutine.create(f)) end f() error('survived')", "survived"},
        {"local function f() assert(coroutine.resume(coroutine.create(f))) end f()", "C stack overflow"},
        {"local function f() f() end f()", "stack overflow"},
        // Proxies whose handlers lead back to themselves.
        {"local p = newproxy(true) getmetatable(p).__index = p return p.x", "stack overflow"},
        {"local p = newproxy(true) getmetatable(p).__newindex = p p.x = 1", "stack overflow"},
        {"local p = newproxy(true) getmetatable(p).__call = p p()", "stack overflow"},
        {"require 'io'", "file not found"},
        {"package.loaders[1](1 == 1)", "string expected"},
    };
    for (const auto& c : cases) {
        // The chunk is printed on failure because the message alone does not identify a row:
        // several rows expect the same text.
        EXPECT_THAT(errorOf(c.chunk), HasSubstr(c.error)) << c.chunk;
    }
    // An error with the right text could still leave the interpreter damaged; this shows that it
    // still runs code after all the rows.
    run("assert(1 + 1 == 2)");
}

TEST_F(HostileCalls, CheckedFunctionsKeepTheirOrdinaryResults) {
    // These are the near neighbours of the refused calls. Repeating an empty string 2^40 times is
    // fine, as the limit concerns the size of the result and not the count. `unpack({}, 1, 3)`
    // gives three nils, which `select("#")` counts, while the range 3 to 2 gives nothing.
    // Inserting at 10 into a list of four is allowed, unlike position 0. The "!" asks for UTC, so
    // the expected date does not depend on the machine's time zone.
    run(R"lua(
        assert(select("#", unpack({1, 2, 3})) == 3)
        local a, b = unpack({1, 2, 3}, 2)
        assert(a == 2 and b == 3)
        assert(select("#", unpack({}, 3, 2)) == 0)
        assert(select("#", unpack({}, 1, 3)) == 3)

        local t = {1, 2}
        table.insert(t, 3)
        table.insert(t, 1, 0)
        assert(table.concat(t, ",") == "0,1,2,3")
        table.insert(t, 10, "far")
        assert(t[10] == "far")

        assert(string.rep("ab", 3) == "ababab" and ("x"):rep(0) == "" and ("x"):rep(-1) == "")
        assert(string.rep("", 2^40) == "")

        assert(os.date("!%Y-%m-%d %H:%M:%S", 0) == "1970-01-01 00:00:00")
        assert(os.date("!*t", 0).year == 1970)
        assert(os.date("%%") == "%")
        assert(type(os.date()) == "string")
        assert(os.difftime(10, 4) == 6 and type(os.time()) == "number" and type(os.clock()) == "number")
    )lua");
}

// The pattern functions are a reimplementation: the language must be the library's.
TEST_F(HostileCalls, PatternFunctionsKeepTheirLanguage) {
    // `same` compares up to the longer of the two lists, so a surplus result fails as well as a
    // missing one; a search without a match gives a lone nil and is compared with an empty list.
    // An empty match ends one before its start, hence 4, 3 for a start beyond "abc". `b*` on "abc"
    // matches empty before "a", then "b", then empty before "c" and at the end: four dashes,
    // "-a--c-". The raw literal leaves `\0` for Lua to turn into the NUL byte.
    run(R"lua(
        local function same(got, ...)
            local want = {...}
            for i = 1, math.max(#got, #want) do
                assert(got[i] == want[i], ("%d: got %s, want %s"):format(i, tostring(got[i]), tostring(want[i])))
            end
        end
        same({string.find("hello world", "o w")}, 5, 7)
        same({string.find("hello", "l+")}, 3, 4)
        same({string.find("a.b", ".", 1, true)}, 2, 2)
        same({string.find("a+b", "+", 1, true)}, 2, 2)
        same({string.find("abc", "b", -1)})
        same({string.find("abc", "c", -1)}, 3, 3)
        same({string.find("", "")}, 1, 0)
        same({string.find("abc", "", 10)}, 4, 3)
        same({string.find("THE (quick) fox", "%((%a+)%)")}, 5, 11, "quick")
        same({string.find("THE (quick) fox", "%f[%a]%a+", 5)}, 6, 10)
        same({string.find("x\0y", "%z")}, 2, 2)
        same({string.match("key = value", "(%w+)%s*=%s*(%w+)")}, "key", "value")
        same({string.match("  x  ", "^%s*(.-)%s*$")}, "x")
        same({string.match("f(a(b)c)", "%b()")}, "(a(b)c)")
        same({string.match("hello", "()ll()")}, 3, 5)
        same({string.match("abcabc", "(abc)%1")}, "abc")
        same({string.match("abc", "^b")})
        same({string.match("a]b", "[]]")}, "]")
        same({string.match("a-b", "[%-]")}, "-")
        same({string.match("xyz9", "[^%a]")}, "9")
        same({string.match("Hello", "[A-Z][a-z]+$")}, "Hello")
        same({string.match("aaa", "a-b")})
        same({string.match("aaab", "a-b")}, "aaab")
        same({string.match("ab", "a?b?c?$")}, "ab")
        same({string.match("end$", "d%$")}, "d$")
        same({string.match("x$y", "$y")}, "$y")
        same({string.gsub("hello world", "o", "0")}, "hell0 w0rld", 2)
        same({string.gsub("abc", "%w", "%0%0")}, "aabbcc", 3)
        same({string.gsub("hello world", "(%w+)", "<%1>")}, "<hello> <world>", 2)
        same({string.gsub("abc", "", "-")}, "-a-b-c-", 4)
        same({string.gsub("abc", "b*", "-")}, "-a--c-", 4)
        same({string.gsub("$name is $age", "%$(%w+)", {name = "bob", age = 3})}, "bob is 3", 2)
        same({string.gsub("abc", ".", function(c) return c:upper() end)}, "ABC", 3)
        same({string.gsub("abc", ".", {a = false})}, "abc", 3)
        same({string.gsub("aaa", "a", "b", 2)}, "bba", 2)
        same({string.gsub("aaa", "^a", "b")}, "baa", 1)
        same({string.gsub("100%", "%%", " percent")}, "100 percent", 1)
        local words = {}
        for w in ("one two three"):gmatch("%a+") do words[#words + 1] = w end
        assert(table.concat(words, ",") == "one,two,three")
        local pairs_ = {}
        for k, v in ("a=1, b=2"):gmatch("(%w+)=(%w+)") do pairs_[#pairs_ + 1] = k .. v end
        assert(table.concat(pairs_, ",") == "a1,b2")
        local empties = 0
        for _ in ("ab"):gmatch("x*") do empties = empties + 1 end
        assert(empties == 3)
    )lua");
    // Faults in the pattern or the arguments, as opposed to the costly patterns of the first test.
    // The gsub rows use a subject that does match, since a replacement function is called only for
    // a match. `%2` is refused because the pattern 'a' has no second capture.
    struct Case {
        const char* chunk;
        const char* error;
    } errors[] = {
        {"string.find('a', '%')", "malformed pattern (ends with '%')"},
        {"string.find('a', '[a')", "malformed pattern (missing ']')"},
        {"string.find('a', '(a')", "unfinished capture"},
        {"string.match('a', 'a)')", "invalid pattern capture"},
        {"string.find('a', '%1')", "invalid capture index"},
        {"string.gsub('a', 'a', '%2')", "invalid capture index"},
        {"string.gsub('a', 'a', true)", "string/function/table expected"},
        {"string.gsub('a', 'a', function() return {} end)", "invalid replacement value (a table)"},
        {"string.find('a', '%b')", "missing arguments to '%b'"},
        {"string.find('a', '%f')", "missing '[' after '%f' in pattern"},
        {"string.find('a', '%f[a')", "malformed pattern (missing ']')"},
        {"string.find(nil, 'a')", "bad argument #1 to 'find'"},
    };
    for (const auto& c : errors) {
        EXPECT_THAT(errorOf(c.chunk), HasSubstr(c.error)) << c.chunk;
    }
}

}  // namespace
}  // namespace engine::lua::testing

namespace engine::lua::testing {
namespace {

// Counts instructions; past the limit every further count raises.
int s_instructions = 0;
// Runs as a count hook, so the error is raised inside whatever Lua code is executing at that
// moment, a finalizer included.
void limitHook(lua_State* L, lua_Debug*) {
    // The step has to equal the count given to `lua_sethook`, or the total no longer measures
    // instructions.
    s_instructions += 1000;
    // The comparison is strict: 1,000 calls make exactly 1,000,000 and pass, and call 1,001 is the
    // first to raise. The total is not reset here, so code that catches the error is stopped again
    // a thousand instructions later.
    if (s_instructions > 1000000) luaL_error(L, "instruction limit reached");
}

using Proxies = LuaStateTest;

TEST_F(Proxies, BehaveAsBeforeThroughTheVisibleMetatable) {
    // `q` is made from `p` and shares its metatable, which is why `__eq` applies to the pair; `r`
    // has a metatable of its own, so `p ~= r` although the handler would answer true. No `__le` is
    // set, so Lua 5.1 works out `p <= q` as `not (q < p)`, and with `__lt` answering true that is
    // false. The empty metatable of `r` must leave the ordinary error messages in place.
    run(R"lua(
        local p = newproxy(true)
        local mt = getmetatable(p)
        assert(type(mt) == "table" and next(mt) == nil)
        local store = {}
        mt.__index = function(_, k) return store[k] end
        mt.__newindex = store
        mt.__len = function() return 7 end
        mt.__call = function(self, a, b) return a + b, self == p end
        mt.__tostring = function() return "a proxy" end
        mt.__add = function(a, b) return "added" end
        mt.__concat = function(a, b) return "joined" end
        mt.__eq = function() return true end
        mt.__lt = function() return true end
        p.x = 5
        assert(store.x == 5 and p.x == 5)
        assert(#p == 7)
        local sum, same = p(2, 3)
        assert(sum == 5 and same)
        assert(tostring(p) == "a proxy")
        assert(p + 1 == "added" and 1 + p == "added" and p .. "s" == "joined")
        local q = newproxy(p)
        assert(getmetatable(q) == mt and q.x == 5)
        assert(p == q, "eq")
        assert(p < q, "lt")
        assert(not (p <= q), "le")
        local r = newproxy(true)
        assert(p ~= r)
        assert(tostring(r):find("^userdata: "))
        assert(getmetatable(newproxy()) == nil and getmetatable(newproxy(false)) == nil)
        local ok, message = pcall(newproxy, {})
        assert(not ok and message:find("boolean or proxy expected"), message)
        ok, message = pcall(newproxy, 5)
        assert(not ok)
        ok, message = pcall(function() return r.x end)
        assert(not ok and message:find("attempt to index a userdata value"), message)
        ok, message = pcall(function() return r + 1 end)
        assert(not ok and message:find("arithmetic"), message)
        ok, message = pcall(function() return r < r end)
        assert(not ok and message:find("compare"), message)
    )lua");
}

TEST_F(Proxies, FinalizersRunUnderTheHooksAndTheirErrorsAreReported) {
    // The counter is a static that outlives a test run, so a total left above the limit would stop
    // even harmless code at its first count.
    s_instructions = 0;
    lua_sethook(L, limitHook, LUA_MASKCOUNT, 1000);
#ifndef LUAJIT_VERSION
    // LuaJIT keeps every hook off while it finalizes: there a looping finalizer
    // cannot be stopped.
    run(R"lua(
        local p = newproxy(true)
        getmetatable(p).__gc = function() while true do end end
    )lua");
#endif
    // Reassigning `p` drops the failing proxy and the nil drops the last one, so both are garbage
    // when the chunk ends. `finalized` is deliberately a global: a later chunk has to read it. It
    // also records that the handler received the proxy itself and not nil.
    run(R"lua(
        local p = newproxy(true)
        getmetatable(p).__gc = function() error("finalizer failed") end
        p = newproxy(true)
        getmetatable(p).__gc = function(self) finalized = (self ~= nil) end
        p = nil
    )lua");
    // Finalizers run as part of a collection, so this has to come before the log is examined.
    // Within one cycle Lua 5.1 calls them in reverse order of creation: the one setting
    // `finalized`, then the failing one, then the looping one, which therefore also shows that an
    // error does not end the round.
    LuaState::instance().collectGarbage();
    // The hook goes before more script runs: once the looping finalizer has used up the limit, an
    // armed hook would raise at its next count.
    lua_sethook(L, nullptr, 0, 0);
#ifndef LUAJIT_VERSION
    EXPECT_TRUE(log.contains("instruction limit reached")) << log.joined();
#endif
    // No script is there to catch a finalizer's error, so the log is where it has to appear.
    EXPECT_TRUE(log.contains("finalizer failed")) << log.joined();
    run("assert(finalized)");
}

}  // namespace
}  // namespace engine::lua::testing
