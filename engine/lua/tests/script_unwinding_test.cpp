// Script code that would outlive what it runs in: finalizers found when the state
// closes, finalizers of a collection on another thread, and trees of nested native
// calls into scripts once their outermost entry is past its deadline.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua::testing {
namespace {

using ::testing::HasSubstr;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Room for a loaded machine beyond a short deadline (see script_limits_test.cpp).
constexpr double kSchedulingSlack = 10.0;

// noteThread(): the thread each call came on.
std::vector<std::thread::id> s_threads;
int noteThread(lua_State*) {
    s_threads.push_back(std::this_thread::get_id());
    return 0;
}

// A finalizer that loops, found when the state closes (at the process's exit):
// the close ran outside any entry, so the watchdog never armed, and the process
// hung at full CPU for good.
class FinalizerAtExit : public LuaStateTest {
protected:
    static constexpr double kTimeout = 0.25;
    void SetUp() override {
        LuaStateTest::SetUp();
        LuaState::setScriptTimeout(kTimeout);
        lua_register(L, "noteThread", noteThread);
        s_threads.clear();
    }
};

TEST_F(FinalizerAtExit, LoopingFinalizersAreStoppedAndTheOthersRun) {
    run(R"lua(
        KEEP = newproxy(true)
        getmetatable(KEEP).__gc = function() while true do end end
        ALSO = newproxy(true)
        getmetatable(ALSO).__gc = function() local n = 0 while true do n = n + 1 end end
        PLAIN = newproxy(true)
        getmetatable(PLAIN).__gc = function() noteThread() end
    )lua");
    log.clear();
    const auto start = std::chrono::steady_clock::now();
    LuaState::instance().shutdown();
    // Both loopers share the close's one deadline.
    EXPECT_LT(secondsSince(start), kTimeout + kSchedulingSlack);
    EXPECT_FALSE(LuaState::instance());
    EXPECT_TRUE(log.contains("script timeout")) << log.joined();
    EXPECT_EQ(s_threads.size(), 1u);

    // The next state starts and runs as ever.
    ASSERT_TRUE(LuaState::instance().initialize(true));
    L = LuaState::instance().state;
    EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
}

// A collection stepped on another thread (the engine's present thread, while the
// main thread waits) ran the scripts' finalizers there: script code, and the
// engine objects it reaches, used off the thread they belong to.
class FinalizerOffThread : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        lua_register(L, "noteThread", noteThread);
        s_threads.clear();
    }
    static void collectOnAnotherThread() {
        std::thread([] { LuaState::instance().collectGarbage(); }).join();
    }
};

TEST_F(FinalizerOffThread, FinalizersWaitForTheStateThreadAndRunThereOnceInOrder) {
    run(R"lua(
        order = {}
        for i = 1, 3 do
            local p = newproxy(true)
            getmetatable(p).__gc = function() noteThread() order[#order + 1] = i end
        end
        local failing = newproxy(true)
        getmetatable(failing).__gc = function() error("finalizer failed") end
    )lua");
    log.clear();
    collectOnAnotherThread();
    EXPECT_TRUE(s_threads.empty());
    qvlb::runDeferredDestructions();
    EXPECT_THAT(s_threads, ::testing::Each(std::this_thread::get_id()));
    EXPECT_EQ(s_threads.size(), 3u);
    EXPECT_TRUE(log.contains("finalizer failed")) << log.joined();
    run("table.sort(order) assert(#order == 3 and order[1] == 1 and order[3] == 3)");
    // Run once: the proxies are ordinary garbage now.
    qvlb::runDeferredDestructions();
    LuaState::instance().collectGarbage();
    collectOnAnotherThread();
    qvlb::runDeferredDestructions();
    EXPECT_EQ(s_threads.size(), 3u);

    // On the state's thread a collection runs them at once, as before.
    run("local p = newproxy(true) getmetatable(p).__gc = function() noteThread() end");
    LuaState::instance().collectGarbage();
    EXPECT_EQ(s_threads.size(), 4u);
}

TEST_F(FinalizerOffThread, WhatWaitsRunsWhenTheStateCloses) {
    run("local p = newproxy(true) getmetatable(p).__gc = function() noteThread() end");
    collectOnAnotherThread();
    EXPECT_TRUE(s_threads.empty());
    LuaState::instance().shutdown();
    EXPECT_THAT(s_threads, ::testing::ElementsAre(std::this_thread::get_id()));
}

// fanOut(f, g, ...): calls each function in turn, as a native caller of scripts
// (a message dispatch) does: a failure is reported and the next one runs.
int fanOut(lua_State* L) {
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, i);
        qvlb::detail::protectedCall(L, 0);
    }
    return 0;
}

// A tree of nested native calls into scripts: once its outermost entry was past the
// deadline, each nested call raised "script timeout", its native caller reported it
// and went on to the next one, whose script raised again: one report (with its
// traceback) per call of the tree, and a tree that never ended.
class DeadlineTrees : public LuaStateTest {
protected:
    static constexpr double kTimeout = 0.25;
    void SetUp() override {
        LuaStateTest::SetUp();
        LuaState::setScriptTimeout(kTimeout);
        lua_register(L, "fanOut", fanOut);
        s_reports = &reports;
        m_previous = qvlb::setCallErrorReportFunction([](const char* text) { s_reports->push_back(text); });
    }
    void TearDown() override {
        qvlb::setCallErrorReportFunction(m_previous);
        s_reports = nullptr;
        LuaStateTest::TearDown();
    }
    size_t reportedBytes() const {
        size_t bytes = log.joined().size();
        for (const std::string& report : reports) bytes += report.size();
        return bytes;
    }
    std::vector<std::string> reports;
    static inline std::vector<std::string>* s_reports = nullptr;

private:
    qvlb::ReportFunction m_previous = nullptr;
};

TEST_F(DeadlineTrees, ATreePastItsDeadlineEndsWithOneReport) {
    // 2^12 leaves that each spin, at every level a pcall that would go on.
    run(R"lua(
        leaves = 0
        function tree(level)
            if level == 12 then
                leaves = leaves + 1
                while true do end
            end
            local branch = function() pcall(tree, level + 1) end
            fanOut(branch, branch)
        end
    )lua");
    log.clear();
    lua_getglobal(L, "tree");
    lua_pushnumber(L, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qvlb::detail::protectedCall(L, 1));
    EXPECT_LT(secondsSince(start), kTimeout + kSchedulingSlack);
    // The first leaf spins to the deadline; no other starts.
    EXPECT_EQ(lua_tonumber(L, (lua_getglobal(L, "leaves"), -1)), 1);
    lua_pop(L, 1);
    ASSERT_EQ(reports.size(), 1u) << reports.size() << " reports, the second:\n" << reports.at(1);
    EXPECT_THAT(reports[0], HasSubstr("script timeout"));
    EXPECT_LT(reportedBytes(), size_t(100) << 10);

    // The next entry has a deadline of its own.
    EXPECT_TRUE(qvlb::detail::protectedCall(L, (lua_getglobal(L, "fanOut"), 0)));
}

TEST_F(DeadlineTrees, AnOrdinaryErrorEndsItsOwnCallOnly) {
    run(R"lua(
        ran = {}
        fanOut(function() ran[#ran + 1] = 1 end,
               function() error("second fails") end,
               function() ran[#ran + 1] = 3 end)
        assert(#ran == 2 and ran[2] == 3)
    )lua");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], HasSubstr("second fails"));
}

// An entry ended early (a refused delivery) unwinds its tree the same way, with its
// own message, through the script's pcall; the next entry runs.
int endEntry(lua_State* L) {
    ScriptEntry::end("deliveries nested too deep");
    return luaL_error(L, "deliveries nested too deep");
}

TEST_F(DeadlineTrees, AnEntryEndedEarlyUnwindsItsTreeWithItsMessage) {
    lua_register(L, "endEntry", endEntry);
    run(R"lua(
        after = 0
        function tree(level)
            if level == 6 then endEntry() end
            local branch = function() pcall(tree, level + 1) after = after + 1 end
            fanOut(branch, branch)
            after = after + 1
        end
    )lua");
    lua_getglobal(L, "tree");
    lua_pushnumber(L, 0);
    EXPECT_FALSE(qvlb::detail::protectedCall(L, 1));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], HasSubstr("deliveries nested too deep"));
    EXPECT_EQ(lua_tonumber(L, (lua_getglobal(L, "after"), -1)), 0);
    lua_pop(L, 1);
    run("after = 1");
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace engine::lua::testing
