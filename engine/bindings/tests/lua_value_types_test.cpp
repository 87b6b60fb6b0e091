// The value types, the utility globals and "AnalyticsEvent", driven by scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/foundation/analytics.h"
#include "engine/foundation/device_info.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::testing {
namespace {

using lua::testing::LuaStateTest;
using ::testing::EndsWith;

struct Row {
    const char* expression;
    const char* expected;
};

// A chunk that must fail, with the end of its error text. Matching the end leaves out whatever
// comes before the message, such as the chunk's name and line.
struct WrongCall {
    const char* chunk;
    const char* message;
};

// Several suites share this fixture through aliases, so a test's suite name tells its subject and
// not a different set-up.
class ScriptTest : public LuaStateTest {
protected:
    // Each expression, printed with tostring, reads as expected.
    void expectValues(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            // The text is placed inside a call, so it has to be one expression. Rows that need
            // statements wrap them in a function and call it on the spot.
            const std::string chunk = std::string("return tostring(") + row.expression + ")";
            // Taken before loading, so the one lua_settop below drops a result and an error
            // message alike.
            const int top = lua_gettop(L);
            // A chunk that does not compile and one that fails when run both leave their message
            // on top of the stack, so one branch reports either.
            if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
                ADD_FAILURE() << row.expression << ": " << lua_tostring(L, -1);
            } else {
                EXPECT_STREQ(lua_tostring(L, -1), row.expected) << row.expression;
            }
            lua_settop(L, top);
        }
    }
    void expectErrors(const std::vector<WrongCall>& rows) {
        for (const WrongCall& row : rows) EXPECT_THAT(errorOf(row.chunk), EndsWith(row.message)) << row.chunk;
    }
};

using LuaValueTypes = ScriptTest;
using LuaUtilities = ScriptTest;

// Integer vectors truncate towards zero: v2i(3.9, -2.9) gives (3, -2). Going from three components
// to two drops z, and the other way fills it with 0. A colorf made from an offset is clamped to
// 0..1, so (2, -1, 0.5, 1) becomes (1, 0, 0.5, 1). Its alpha is 1 when left out.
TEST_F(LuaValueTypes, Constructors) {
    expectValues({
        {"v2i()", "v2i(0, 0)"},
        {"v2i(3)", "v2i(3, 3)"},
        {"v2i(3.9, -2.9)", "v2i(3, -2)"},
        {"v2i(v2i(1, 2))", "v2i(1, 2)"},
        {"v2f()", "v2f(0, 0)"},
        {"v2f(3)", "v2f(3, 3)"},
        {"v2f(1.5, 2)", "v2f(1.5, 2)"},
        {"v2f('2', '3')", "v2f(2, 3)"},
        {"v2f(v2i(1, 2))", "v2f(1, 2)"},
        {"v2f(v2f(1, 2))", "v2f(1, 2)"},
        {"v2f(v3f(1, 2, 3))", "v2f(1, 2)"},
        {"v3f()", "v3f(0, 0, 0)"},
        {"v3f(2)", "v3f(2, 2, 2)"},
        {"v3f(1, 2)", "v3f(1, 2, 0)"},
        {"v3f(1, 2, 3)", "v3f(1, 2, 3)"},
        {"v3f(v2f(1, 2))", "v3f(1, 2, 0)"},
        {"v3f(v3f(1, 2, 3))", "v3f(1, 2, 3)"},
        {"coloroffsetf(1, -2, 3, 4)", "coloroffsetf(1, -2, 3, 4)"},
        {"coloroffsetf(coloroffsetf(1, 2, 3, 4))", "coloroffsetf(1, 2, 3, 4)"},
        {"coloroffsetf(colorf(0.5, 0.25, 0, 1))", "coloroffsetf(0.5, 0.25, 0, 1)"},
        {"colorf(1, 0, 0)", "colorf(1, 0, 0, 1)"},
        {"colorf(1, 0.5, 0, 0.25)", "colorf(1, 0.5, 0, 0.25)"},
        {"colorf(coloroffsetf(2, -1, 0.5, 1))", "colorf(1, 0, 0.5, 1)"},
        {"v2i(3, -4)", "v2i(3, -4)"},
    });
}

// Assigning a component follows the constructors in truncating for v2i, but it does not clamp a
// colorf as the conversion from coloroffsetf does.
TEST_F(LuaValueTypes, Properties) {
    expectValues({
        {"(function() local v = v2i() v.x = 2.9 return v.x end)()", "2"},
        {"(function() local v = v2i() v.y = -2.9 return v.y end)()", "-2"},
        {"(function() local v = v3f() v.z = 0.5 return v end)()", "v3f(0, 0, 0.5)"},
        // Read back as the float 0.1.
        {"v2f(0.1, 0).x", "0.10000000149012"},
        // Colour components are stored unchanged.
        {"(function() local c = colorf(0, 0, 0) c.r = 2 c.a = -1 return c end)()", "colorf(2, 0, 0, -1)"},
        {"(function() local c = coloroffsetf(0, 0, 0, 0) c.g = -3 return c.g end)()", "-3"},
    });
}

// The v2i rows show results cut to integers. The length of (1, 1) is 1.41, cut to 1, so
// normalizing keeps (1, 1), while (3, 4) divided by 5 becomes (0, 0). Rotating (10, 0) by 3
// radians gives (-9.9, 1.4), read as (-9, 1). For toLength(3) on (0, 5) the factor 3/5 is already
// 0. The float zero vector normalizes to itself, and its getEuler is half pi rather than the 0
// that atan2 would give.
TEST_F(LuaValueTypes, Methods) {
    expectValues({
        {"v2f(3, 4):length()", "5"},
        {"v2i(3, 4):length()", "5"},
        {"v2i(3, 4):lengthSqrd()", "25"},
        {"v3f(1, 2, 2):length()", "3"},
        {"v3f(1, 2, 2):lengthSqrd()", "9"},
        {"v2i(3, 4):normalized()", "v2i(0, 0)"},
        {"v2i(1, 1):normalized()", "v2i(1, 1)"},
        {"v2i(0, -1):normalized()", "v2i(0, -1)"},
        {"v2f(0, 0):normalized()", "v2f(0, 0)"},
        {"v2f(3, 4):normalized()", "v2f(0.6, 0.8)"},
        {"v3f(0, 0, 2):normalized()", "v3f(0, 0, 1)"},
        {"v2f(0, 0):getEuler()", "1.5707963705063"},
        {"v2f(-1, 0):getEuler()", "3.1415927410126"},
        {"v2f(0, -1):getEuler()", "-1.5707963705063"},
        {"v2i(0, -1):getEuler()", "-1"},
        {"v2i(10, 0):rotated(3)", "v2i(-9, 1)"},
        {"v2f(2, 0):rotated(0)", "v2f(2, 0)"},
        {"v2f.dot(v2f(1, 2), v2f(3, 4))", "11"},
        {"v2i.dot(v2i(1, 2), v2i(3, 4))", "11"},
        {"v3f.dot(v3f(1, 2, 3), v3f(4, 5, 6))", "32"},
        {"v3f.cross(v3f(1, 0, 0), v3f(0, 1, 0))", "v3f(0, 0, 1)"},
        {"v2f.angle(v2f(1, 0), v2f(0, 2))", "1.5707963705063"},
        {"v2i.angle(v2i(1, 0), v2i(0, 1))", "1"},
        // normalize yields self; toLength yields its argument.
        {"(function() local v = v2f(3, 4) return rawequal(v:normalize(), v) and v end)()", "v2f(0.6, 0.8)"},
        {"(function() local v = v2f(3, 4) return v:toLength(2) .. ' ' .. tostring(v) end)()", "2 v2f(1.2, 1.6)"},
        {"(function() local v = v3f(0, 3, 4) v:toLength(10) return v end)()", "v3f(0, 6, 8)"},
        {"(function() local v = v2i(0, 5) v:toLength(3) return v end)()", "v2i(0, 0)"},
    });
    // A quarter turn in float arithmetic leaves a tiny rest in x instead of an exact 0, so this is
    // compared with a tolerance and not as text.
    run(R"lua(
        local r = v2f(1, 0):rotated(math.pi / 2)
        assert(math.abs(r.x) < 1e-6 and math.abs(r.y - 1) < 1e-6)
    )lua");
}

// A scalar is truncated before it multiplies a v2i: (2, 3) * 2.9 is (4, 6), where truncating
// afterwards would give (5, 8). A v2f used with a v3f counts as having z = 0, hence the 0 and the
// inf in the last component. Colour results are clamped: 0.8 + 0.5 ends as 1 and 0.8 - 1 as 0. Two
// coloroffsetf objects with the same components are not equal; one compared with itself is.
TEST_F(LuaValueTypes, Metamethods) {
    expectValues({
        {"-v2f(1, 2)", "v2f(-1, -2)"},
        {"-v2i(1, -2)", "v2i(-1, 2)"},
        {"-v3f(1, 2, 3)", "v3f(-1, -2, -3)"},
        {"v2i(1, 2) + v2i(3, 4)", "v2i(4, 6)"},
        {"v2i(5, 7) - v2i(1, 2)", "v2i(4, 5)"},
        {"v2i(2, 3) * v2i(4, 5)", "v2i(8, 15)"},
        {"v2i(2, 3) * 2.9", "v2i(4, 6)"},
        {"v2i(7, -7) / 2", "v2i(3, -3)"},
        {"v2i(7, 8) / v2i(2, 3)", "v2i(3, 2)"},
        {"v2f(1, 2) + v2f(1, 1)", "v2f(2, 3)"},
        {"v2f(1, 2) + v3f(1, 1, 1)", "v2f(2, 3)"},
        {"v2f(1, 2) - v3f(1, 1, 9)", "v2f(0, 1)"},
        {"v2f(1, 2) * 2", "v2f(2, 4)"},
        {"v2f(1, 2) * v3f(2, 3, 4)", "v2f(2, 6)"},
        {"v2f(1, 2) / v2f(2, 4)", "v2f(0.5, 0.5)"},
        {"v2f(1, 2) / 0", "v2f(inf, inf)"},
        {"v3f(1, 2, 3) + v2f(1, 1)", "v3f(2, 3, 3)"},
        {"v3f(1, 2, 3) - v3f(1, 1, 1)", "v3f(0, 1, 2)"},
        {"v3f(1, 2, 3) * v2f(2, 2)", "v3f(2, 4, 0)"},
        {"v3f(1, 2, 3) / v2f(1, 1)", "v3f(1, 2, inf)"},
        {"v3f(2, 4, 6) / 2", "v3f(1, 2, 3)"},
        {"coloroffsetf(1, 2, 3, 4) + 1", "coloroffsetf(2, 3, 4, 5)"},
        {"coloroffsetf(1, 2, 3, 4) - coloroffsetf(1, 1, 1, 1)", "coloroffsetf(0, 1, 2, 3)"},
        {"coloroffsetf(1, 2, 3, 4) * coloroffsetf(2, 2, 2, 2)", "coloroffsetf(2, 4, 6, 8)"},
        {"coloroffsetf(2, 4, 6, 8) / 2", "coloroffsetf(1, 2, 3, 4)"},
        {"colorf(0.8, 0.8, 0.8, 1) + coloroffsetf(0.5, 0, -1, 0)", "colorf(1, 0.8, 0, 1)"},
        {"colorf(0.5, 0.5, 0.5, 0.5) * coloroffsetf(4, 1, 0, -1)", "colorf(1, 0.5, 0, 0)"},
        {"colorf(0.5, 0.5, 0.5, 0.5) - coloroffsetf(1, 0, 0, 0)", "colorf(0, 0.5, 0.5, 0.5)"},
        {"colorf(0.5, 0.5, 0.5, 0.5) / coloroffsetf(0.25, 1, 2, 1)", "colorf(1, 0.5, 0.25, 0.5)"},
        {"v2f(1, 2) == v2f(1, 2)", "true"},
        {"v2i(1, 2) == v2i(1, 3)", "false"},
        {"v3f(1, 2, 3) == v3f(1, 2, 3)", "true"},
        {"colorf(1, 0, 0) == colorf(1, 0, 0, 1)", "true"},
        {"coloroffsetf(1, 1, 1, 1) == coloroffsetf(1, 1, 1, 1)", "false"},
        {"(function() local c = coloroffsetf(1, 1, 1, 1) return c == c end)()", "true"},
        // Results are new objects, owned by Lua.
        {"(function() local a = v2f(1, 1) local b = a + v2f() return rawequal(a, b) or b:_isOwned() end)()", "true"},
    });
}

// For "2 * v2f(1, 2)" Lua finds no handler on the number and uses the vector's, keeping the
// operands in written order, so the number is reported as argument 1. Constructors are called
// through the class table, which is why the listed types begin with "table". Integer division
// raises an error if either component of the divisor is 0, unlike the float vectors, which yield
// inf. 2^40 does not fit an int, so no v2i constructor matches it.
TEST_F(LuaValueTypes, WrongOperandsAndArguments) {
    expectErrors({
        {"local x = 2 * v2f(1, 2)",
         "bad argument 1 to '<unnamed function>' (Vector2<float> const* expected, got number)"},
        {"local x = v2f(1, 2) + 'a'", "no matching overloaded function for '<unnamed function>(v2f, string)'"},
        {"local x = v3f(1, 2, 3) * v2i()", "no matching overloaded function for '<unnamed function>(v3f, v2i)'"},
        {"local x = coloroffsetf(1, 1, 1, 1) + v2f()",
         "no matching overloaded function for '<unnamed function>(coloroffsetf, v2f)'"},
        {"local x = v2i(1, 2) + 1", "bad argument 2 to '<unnamed function>' (Vector2<int> expected, got number)"},
        {"local x = colorf(1, 1, 1) + colorf(1, 1, 1)",
         "bad argument 2 to '<unnamed function>' (ColorOffset<float> expected, got colorf)"},
        {"local x = v2i(1, 2) / 0", "v2i division by zero"},
        {"local x = v2i(1, 2) / v2i(0, 1)", "v2i division by zero"},
        {"local x = v2f('a')", "no matching overloaded function for 'v2f(table, string)'"},
        {"local x = v3f(1, 2, 3, 4)",
         "no matching overloaded function for 'v3f(table, number, number, number, number)'"},
        {"local x = colorf(colorf(1, 1, 1))", "no matching overloaded function for 'colorf(table, colorf)'"},
        {"local x = coloroffsetf(1, 2, 3)",
         "no matching overloaded function for 'coloroffsetf(table, number, number, number)'"},
        {"local x = v2i(2^40)", "no matching overloaded function for 'v2i(table, number)'"},
        {"local x = v2f.dot(v2f(), v2i())", "bad argument 2 to 'dot' (Vector2<float> expected, got v2i)"},
        {"local x = v3f.cross(v3f(), 1)", "bad argument 2 to 'cross' (Vector3<float> expected, got number)"},
        {"local v = v2f() v.x = 'a'", "bad argument 2 to '<unnamed function>' (float expected, got string)"},
        {"local x = v2f():rotated()", "bad argument 2 to 'rotated' (float expected, got no value)"},
        {"local x = v2f().w", "attempted to access non-readable property 'v2f.w'"},
    });
}

TEST_F(LuaUtilities, NumericGlobals) {
    expectValues({
        {"reprojectf(5, 0, 10, 100, 200)", "150"},
        {"reprojectf(15, 0, 10, 100, 200)", "250"},
        {"reprojectf(1, 2, 2, 0, 1)", "-inf"},
        {"lerpf(0.25, 0, 8)", "2"},
        {"lerpf(2, 0, 1)", "2"},
        {"lerpf('0.5', 0, 2)", "1"},
        {"lerpf(0.1, 0, 1)", "0.10000000149012"},
        {"smoothf(0.5, 0, 1)", "0.5"},
        {"smoothf(0, 2, 4)", "2"},
        {"smoothf(1, 2, 4)", "4"},
        {"clampf(5, 0, 1)", "1"},
        {"clampf(-1, 0, 1)", "0"},
        {"clampf(0.5, 1, 0)", "1"},
        {"clampi(2.7, 0, 10)", "2"},
        {"clampi(-3.9, -2, 5)", "-2"},
        {"clampi(7, 10, 0)", "10"},
        {"dbg.print('hello')", "hello"},
    });
    // NaN and 2^31, one more than the largest int, are refused rather than wrapped. A missing
    // argument has no default.
    expectErrors({
        {"dbg.print(12)", "bad argument 1 to 'print' (char const* expected, got number)"},
        {"local x = clampi(0/0, 0, 1)", "bad argument 1 to 'clampi' (int expected, got number)"},
        {"local x = clampi(1, 0, 2^31)", "bad argument 3 to 'clampi' (int expected, got number)"},
        {"local x = lerpf(1, 2)", "bad argument 3 to 'lerpf' (float expected, got no value)"},
        {"local x = clampf('a', 0, 1)", "bad argument 1 to 'clampf' (float expected, got string)"},
        {"local x = smoothf(true, 0, 1)", "bad argument 1 to 'smoothf' (float expected, got boolean)"},
    });
    // dbg.print goes to the engine's log call (silent in the shipped build).
    EXPECT_TRUE(log.contains("hello")) << log.joined();
    // Equal readings are allowed, since two calls can fall within the same tick of the clock.
    run(R"lua(
        local last = timer.getTime()
        for i = 1, 1000 do
            local now = timer.getTime()
            assert(now >= last)
            last = now
        end
    )lua");
}

// Records every event operation the scripts cause.
std::vector<std::string> g_events;

// The allocated int serves as a distinct non-null handle. Ending or cancelling the event frees it,
// so an event must go through one of the two exactly once.
void* beginEvent(const char* name) {
    g_events.push_back(std::string("begin ") + name);
    return new int(0);
}
// A null handle is recorded and not dereferenced, so the test can see a parameter added after the
// event was sent.
void setEventParam(void* handle, const char* key, const char* value) {
    g_events.push_back(std::string(handle ? "set " : "set null ") + key + "=" + value);
}
// Reached with null on a second send; deleting a null pointer does nothing.
void endEvent(void* handle) {
    g_events.push_back(handle ? "end" : "end null");
    delete static_cast<int*>(handle);
}
void cancelEvent(void* handle) {
    g_events.push_back("cancel");
    delete static_cast<int*>(handle);
}

// A report comes before the lines the call logs after it (its own prints, a chunk's
// failure), and the count of its repeats in the frame (see qvlb::reportCallError)
// after them, as the frame ends.
using LibraryMemoryReportsBeforePrints = ScriptTest;
// The first of two equal errors is logged at once and the second is merely counted. The test fixes
// where that count lands: behind what the same call logged in between, once the frame ends.
TEST_F(LibraryMemoryReportsBeforePrints, WhatACallLogsAfterAReportComesAfterIt) {
    // Keeps just the function on the stack and calls it without arguments. Its error is reported
    // there and does not reach the script, so the loop in "tick" goes on to its second round.
    lua_register(L, "callBack", [](lua_State* L) {
        lua_settop(L, 1);
        qvlb::detail::protectedCall(L, 0);
        return 0;
    });
    // Runs a chunk from inside a running call, so its failure is logged while "tick" is still
    // active.
    lua_register(L, "nest", [](lua_State* L) {
        lua::LuaState::instance().runString(luaL_checkstring(L, 1));
        return 0;
    });
    struct Row {
        const char* after;
        const char* line;
    };
    const Row rows[] = {
        {"dbg.print('printed after')", "printed after"},
        {"nest(\"error('failed after', 0)\")", "failed after"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.after);
        // The whole function is on one line, so both errors carry the same text, "test:1:
        // reported", and count as repeats of each other.
        run(("function tick() for i = 1, 2 do callBack(function() error('reported') end) end " +
             std::string(row.after) + " end")
                .c_str());
        // Drops what the previous row logged, so the positions below belong to this row alone.
        log.clear();
        lua_getglobal(L, "tick");
        EXPECT_TRUE(qvlb::detail::protectedCall(L, 0));
        // Ends the frame as far as reports are concerned. Without it the "(1 more time)" line
        // would not be there to find.
        qvlb::endReportRepeats();
        const std::vector<std::string>& lines = log.lines();
        // Gives the index of the first line holding the text, or lines.size() if there is none.
        // The last comparison below therefore proves that the count was logged, and the chain
        // before it that the other two lines were.
        const auto at = [&](const char* text) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos) return i;
            return lines.size();
        };
        // The line break in the text picks the first report: in the repeat line " (1 more time)"
        // follows "reported" instead.
        EXPECT_LT(at("test:1: reported\n"), at(row.line)) << log.joined();
        EXPECT_LT(at(row.line), at("test:1: reported (1 more time)")) << log.joined();
        EXPECT_LT(at("test:1: reported (1 more time)"), lines.size()) << log.joined();
    }
}

// "add" yields another Lua object for the same event, so rawequal is false while == holds; "send"
// yields the very object it was called on. Sending empties the handle, which is why the second
// send and the late "add" arrive with null. An event that is dropped unsent is cancelled when Lua
// collects it.
TEST_F(LuaUtilities, AnalyticsEventsChainAndSendOnce) {
    g_events.clear();
    // Passed by address, so the table has to stay in scope until setOps(nullptr) below takes its
    // place.
    const analytics::Ops ops{&beginEvent, &setEventParam, &endEvent, &cancelEvent};
    analytics::setOps(&ops);
    run(R"lua(
        local e = AnalyticsEvent("level_end")
        assert(rawequal(e:add("score", "10"):add("level", "3"), e) == false)
        assert(e:add("mode", "hard") == e)
        assert(rawequal(e:send(), e))
        e:send()
        e:add("late", "x")
        AnalyticsEvent("dropped")
        collectgarbage()
    )lua");
    analytics::setOps(nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"begin level_end", "set score=10", "set level=3", "set mode=hard",
                                                  "end", "end null", "set null late=x", "begin dropped", "cancel"}));
    // Argument numbers include the receiver for "add" and the class table for the constructor, so
    // the missing name is argument 2.
    expectErrors({
        {"AnalyticsEvent('x'):add('k', 3)", "bad argument 3 to 'add' (char const* expected, got number)"},
        {"local x = AnalyticsEvent()", "bad argument 2 to 'AnalyticsEvent' (char const* expected, got no value)"},
    });
}

TEST_F(LuaUtilities, PlatformSinkReportsScriptEvents) {
    // The writer is a plain function pointer, so its lambda cannot capture and needs a static to
    // write to. Being static it outlives the test, hence the clear.
    static std::vector<std::string> lines;
    lines.clear();
    const analytics::SystemLogWriter old =
        analytics::setSystemLogWriter([](const char* line) { lines.emplace_back(line); });
    analytics::setOps(analytics::getDefaultOps());
    // A sent event is written as one line with its parameters in the order they were added. The
    // unsent one must leave no line, even when it is collected.
    run(R"lua(
        AnalyticsEvent("level_end"):add("score", "10"):add("level", "3"):send()
        AnalyticsEvent("never_sent"):add("k", "v")
        collectgarbage()
    )lua");
    // Collects once more while the test's writer is still installed, so a line written for the
    // dropped event would be caught by the comparison.
    lua::LuaState::instance().collectGarbage();
    analytics::setOps(nullptr);
    analytics::setSystemLogWriter(old);
    EXPECT_EQ(lines, std::vector<std::string>{"Analytics: level_end(score=10, level=3)"});
}

// Device values reach scripts as script values; a size is a "v2i".
TEST_F(LuaValueTypes, DeviceKeysArriveAsValues) {
    DeviceInfo::instance().set("display.size", Vector2<int>{320, 568});
    DeviceInfo::instance().set("platform.type", "linux");
    DeviceInfo::instance().setIntGetter("test.count", [] { return 5; });
    lua::testing::StackCheck check(L);
    // Despite its name, pushToLua returns a reference; the value reaches the stack through
    // ref->push further down.
    qvlb::Ref size = DeviceInfo::instance().pushToLua("display.size");
    qvlb::Ref type = DeviceInfo::instance().pushToLua("platform.type");
    qvlb::Ref count = DeviceInfo::instance().pushToLua("test.count");
    // An unknown key gives an empty reference, not an error.
    EXPECT_TRUE(DeviceInfo::instance().pushToLua("no.such.key").empty());
    for (auto [name, ref] : {std::pair{"size", &size}, {"type", &type}, {"count", &count}}) {
        ASSERT_FALSE(ref->empty()) << name;
        ref->push(L);
        // Takes the pushed value off the stack again. The name "type" replaces Lua's own function
        // of that name, so later chunks of this test cannot call it.
        lua_setglobal(L, name);
    }
    // The exact length is about 651.9; a v2i cuts it to 651.
    run("assert(size == v2i(320, 568) and size:_isOwned() and size:length() == 651)");
    run("assert(type == 'linux' and count == 5)");
}

}  // namespace
}  // namespace engine::testing
