// Typed callback signals with native and Lua callables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/effects/callback_signal.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine {
namespace {

using Signal = TypedCallbackSignal<void(float)>;

// The helpers carry functions and results between C++ and the Lua state `L`, and both leave the
// Lua stack as they found it, so tests can mix them with their own stack calls.
class CallbackSignalTest : public lua::testing::LuaStateTest {
protected:
    // The global function `name` as a handle.
    qvlb::Function global(const char* name) {
        // The push here is balanced by luaL_ref, which pops the value into the registry. Each call
        // makes its own reference, even for a function fetched before.
        lua_getglobal(L, name);
        return qvlb::Function(L, luaL_ref(L, LUA_REGISTRYINDEX));
    }
    double number(const char* name) {
        lua_getglobal(L, name);
        // A global that is nil or not a number reads as 0.
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
};

TEST_F(CallbackSignalTest, OnlyTheLastConnectionFires) {
    run("calls = '' function a(x) calls = calls .. 'a' .. x end function b(x) calls = calls .. 'b' .. x end");
    Signal signal;
    signal.connect(global("a"));
    signal.connect(global("b"));
    // The expected text needs a float 2 to join the string as `2`, not `2.0`.
    signal.fire(2);
    signal.fire(3);
    lua_getglobal(L, "calls");
    EXPECT_STREQ(lua_tostring(L, -1), "b2b3");
    lua_pop(L, 1);
    std::vector<float> native;
    signal.connect([&](float v) { native.push_back(v); });
    signal.fire(4);
    EXPECT_EQ(native, std::vector<float>{4});
    EXPECT_STREQ(signal.typeName(), "TypedCallbackSignal");
}

TEST_F(CallbackSignalTest, CopyIsIndependent) {
    run("n = 0 function a() n = n + 1 end function b() n = n + 100 end");
    TypedCallbackSignal<void()> first;
    first.connect(global("a"));
    TypedCallbackSignal<void()> copy(first);
    // Had the copy shared its callable with `first`, this connect would make first.fire() add 100
    // instead of 1.
    copy.connect(global("b"));
    first.fire();
    EXPECT_EQ(number("n"), 1);
    // Self-assignment must keep the callable: an assignment that cleared its target before copying
    // would lose `b` and leave n at 1 instead of 101.
    copy = copy;
    copy.fire();
    EXPECT_EQ(number("n"), 101);
    TypedCallbackSignal<void()> assigned;
    assigned = first;
    assigned.fire();
    EXPECT_EQ(number("n"), 102);
}

// A move hands the same Lua reference over: the registry gains no entry.
TEST_F(CallbackSignalTest, MoveTakesTheCallableOverAndEmptiesTheSource) {
    run("n = 0 function a() n = n + 1 end");
    TypedCallbackSignal<void()> first;
    first.connect(global("a"));
    // Read before the move, because afterwards `first` has no target to ask.
    const int reference = first.target<LuaSignalCallable<>>()->function.ref;
    TypedCallbackSignal<void()> moved(std::move(first));
    EXPECT_FALSE(first.connected());
    EXPECT_EQ(moved.target<LuaSignalCallable<>>()->function.ref, reference);
    TypedCallbackSignal<void()> assigned;
    // Gives the target a callable of another type, so the move assignment has to replace
    // something.
    assigned.connect([] {});
    assigned = std::move(moved);
    EXPECT_FALSE(moved.connected());
    EXPECT_EQ(assigned.target<LuaSignalCallable<>>()->function.ref, reference);
    // Firing all three adds 1 in total; a source that kept its callable would push n to 2 or 3.
    first.fire();
    moved.fire();
    assigned.fire();
    EXPECT_EQ(number("n"), 1);
}

TEST_F(CallbackSignalTest, EmptyFireDoesNothingAndErrorsAreReported) {
    Signal empty;
    empty.fire(1);
    EXPECT_FALSE(empty.connected());
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer. It outlives the test, hence the clear.
    static std::vector<std::string> reports;
    reports.clear();
    auto previous = qvlb::setCallErrorReportFunction([](const char* text) { reports.push_back(text); });
    run("function bad(x) error('broken ' .. x) end");
    Signal signal;
    signal.connect(global("bad"));
    signal.fire(7);
    // Put back before the ASSERT, which leaves the test at once when it fails.
    qvlb::setCallErrorReportFunction(previous);
    ASSERT_EQ(reports.size(), 1u);
    // A search, since Lua's error() puts the source position in front of the message.
    EXPECT_NE(reports[0].find("broken 7"), std::string::npos) << reports[0];
}

// A callback that replaces or clears its own signal runs to its end.
TEST_F(CallbackSignalTest, CallbackMayReconnectOrClearItsSignal) {
    Signal signal;
    std::vector<std::string> trail;
    // Each callback owns a copy, and 1000 characters need heap memory. Reading its size after the
    // reconnect or clear shows that the running callable was kept alive.
    std::string big(1000, 'x');
    signal.connect([&, big](float) {
        signal.connect([&](float) { trail.push_back("second"); });
        trail.push_back("first " + std::to_string(big.size()));
    });
    signal.fire(0);
    signal.fire(0);
    EXPECT_EQ(trail, (std::vector<std::string>{"first 1000", "second"}));
    signal.connect([&, big](float) {
        signal.clear();
        trail.push_back("cleared " + std::to_string(big.size()));
    });
    signal.fire(0);
    signal.fire(0);
    EXPECT_EQ(trail.back(), "cleared 1000");
    EXPECT_EQ(trail.size(), 3u);
    run("count = 0");
    run("function selfish() count = count + 1 end");
    signal.connect(global("selfish"));
    // This replaces `selfish` before it has fired. The callback then connects it again and fires
    // from within the outer fire, so only the nested call counts: 1.
    signal.connect([&](float) {
        signal.connect(global("selfish"));
        signal.fire(1);
    });
    signal.fire(0);
    EXPECT_EQ(number("count"), 1);
}

TEST_F(CallbackSignalTest, ClearingReleasesTheFunction) {
    // Weak keys don't keep the function alive, so the entry vanishes at a collection once nothing
    // else refers to it.
    run("sentinel = setmetatable({}, {__mode = 'k'}) "
        "do local f = function() end sentinel[f] = true held = f end");
    Signal signal;
    signal.connect(global("held"));
    // With the global gone, the signal's reference is the one thing left holding the function.
    run("held = nil collectgarbage('collect') alive = next(sentinel) ~= nil");
    lua_getglobal(L, "alive");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    signal.clear();
    run("collectgarbage('collect') alive = next(sentinel) ~= nil");
    lua_getglobal(L, "alive");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    // Destruction releases it as well.
    run("do local f = function() end sentinel[f] = true held = f end");
    {
        Signal scoped;
        scoped.connect(global("held"));
    }
    run("held = nil collectgarbage('collect') alive = next(sentinel) ~= nil");
    lua_getglobal(L, "alive");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

TEST_F(CallbackSignalTest, StoredCallableTypeCanBeAsked) {
    run("function f() end");
    Signal signal;
    signal.connect(global("f"));
    // The target is found only under the type that was stored: a Lua callable carrying the
    // signal's own argument list.
    EXPECT_TRUE(signal.target<LuaSignalCallable<float>>());
    EXPECT_FALSE(signal.luaFunction().empty());
    signal.connect([](float) {});
    EXPECT_FALSE(signal.target<LuaSignalCallable<float>>());
    EXPECT_TRUE(signal.luaFunction().empty());
}

}  // namespace
}  // namespace engine
