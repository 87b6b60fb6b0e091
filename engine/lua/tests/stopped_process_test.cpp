// Time the process spends stopped (Ctrl-Z, SIGSTOP, a debugger's pause) is no
// script's. To the watchdog a stop is a look that comes late by as long as it
// lasted; to the scripting thread, a clock that jumped on by as much, which it may
// read before the watchdog has looked again. Here the watchdog's clock is the work
// clock: a script's spin counts a twentieth of a second per step and waits for the
// watchdog to look at it, and stopFor(seconds) moves the clock on at once, as a
// stop does, so that what is stopped follows from the scripts alone, whatever a
// loaded machine's scheduler does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_pass.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/lua/testing/script_work_clock.h"

namespace engine::lua {
namespace {

using ::testing::StartsWith;

// A step of a script's work and of native work: as long as the watchdog's wait.
constexpr double kStoppedStep = 0.05;

class OnlyTheRunawayStoppedOnTheWatchdogsClock : public testing::LuaStateTest {
protected:
    // slow([seconds]): a native call that takes that long (5 s without an
    // argument; a picture decode), while the watchdog looks as ever.
    static int slow(lua_State* L) {
        const double seconds = luaL_optnumber(L, 1, 5);
        for (double done = 0; done < seconds; done += kStoppedStep) testing::ScriptWorkClock::workFor(kStoppedStep);
        return 0;
    }
    // slowThenLater(): slow(), then a call of the global function "later", as an
    // engine object calls back into the script once its native work is done.
    static int slowThenLater(lua_State* L) {
        lua_settop(L, 0);
        slow(L);
        lua_getglobal(L, "later");
        qvlb::detail::protectedCall(L, 0);
        return 0;
    }
    // stopFor(seconds): the process was stopped that long.
    static int stopFor(lua_State* L) {
        testing::ScriptWorkClock::jump(luaL_checknumber(L, 1));
        return 0;
    }

    void SetUp() override {
        LuaStateTest::SetUp();
        clock.emplace(L, kStoppedStep, kStoppedStep);
        lua_register(L, "stopFor", stopFor);
        lua_register(L, "slow", slow);
        lua_register(L, "slowThenLater", slowThenLater);
        // spin(seconds): works that long; `worked` counts every step of work.
        run(R"lua(
            ran = {}
            worked = 0
            function step() work() worked = worked + 0.05 end
            function spin(seconds)
                local from = worked
                while worked - from < seconds do step() end
            end
        )lua");
        old = qvlb::setCallErrorReportFunction([](const char* text) { s_reports.push_back(text); });
        s_reports.clear();
    }
    void TearDown() override {
        qvlb::endReportRepeats();
        qvlb::setCallErrorReportFunction(old);
        clock.reset();
        LuaStateTest::TearDown();
    }
    // Calls the global function `name` as the engine calls a callback.
    void callback(const char* name) {
        lua_getglobal(L, name);
        qvlb::detail::protectedCall(L, 0);
    }
    double worked() {
        lua_getglobal(L, "worked");
        const double seconds = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return seconds;
    }
    std::string ran() {
        run("names = table.concat(ran, ' ')");
        lua_getglobal(L, "names");
        std::string names = lua_tostring(L, -1);
        lua_pop(L, 1);
        return names;
    }

    std::optional<testing::ScriptWorkClock> clock;
    static inline std::vector<std::string> s_reports;
    qvlb::ReportFunction old = nullptr;
};

// Stopped 12 s in the middle of a callback, with 10 s of deadline: once continued
// it goes on as if nothing happened, whether it is a callback of a frame's pass
// (whose callbacks share the deadline), a call of its own (a tick), or a call after
// an interrupt, which has 6 s from it.
TEST_F(OnlyTheRunawayStoppedOnTheWatchdogsClock, ACallStoppedPastItsDeadlineGoesOnOnceContinued) {
    run(R"lua(
        function stopped() spin(1) stopFor(12) spin(1) ran[#ran + 1] = 'stopped' end
        function after() spin(1) ran[#ran + 1] = 'after' end
    )lua");
    {
        SCOPED_TRACE("a callback of a frame's pass");
        {
            ScriptFrame frame;
            {
                ScriptPass pass;
                callback("stopped");
                callback("after");
                EXPECT_FALSE(pass.cut());
            }
            EXPECT_FALSE(ScriptPass::frameCut());
        }
        EXPECT_EQ(ran(), "stopped after");
    }
    {
        SCOPED_TRACE("a call of its own");
        run("ran = {}");
        callback("stopped");
        callback("after");
        EXPECT_EQ(ran(), "stopped after");
    }
    {
        SCOPED_TRACE("a call after an interrupt");
        run("ran = {}");
        LuaState::endScriptsWithin(6);
        callback("stopped");
        callback("after");
        EXPECT_EQ(ran(), "stopped after");
    }
    EXPECT_TRUE(s_reports.empty()) << s_reports[0];
}

// A script that really runs past its deadline is stopped there, stopped or not in
// between: once it has run its 10 s, not counting the 12 it was stopped, and the
// stop is said nowhere in its one report.
TEST_F(OnlyTheRunawayStoppedOnTheWatchdogsClock, ARunawayStoppedInBetweenIsStoppedAtItsDeadline) {
    run(R"lua(
        function runaway()
            spin(2)
            stopFor(12)
            while true do work() worked = worked + 0.05 end
        end
    )lua");
    callback("runaway");
    // The stop counts no more than the watchdog's wait and margin (a third of a
    // second): never stopped before it ran 10 s of its own.
    EXPECT_GE(worked(), 10 - 0.5);
    EXPECT_LE(worked(), 10 + 0.2);
    ASSERT_EQ(s_reports.size(), 1u);
    EXPECT_THAT(s_reports[0], StartsWith("test:5: script timeout"));
}

// After an interrupt every call has until its end: one under way then is stopped at
// its next instruction, named by its line, and so is each that begins later (up to
// a look of the watchdog after it began). A call whose script had nothing left to
// run when the end passed (a native function the engine called, or a script
// function past its last instruction) did all its work: nothing of it is stopped,
// and nothing reported, where a bare "script timeout" without a place used to be;
// one whose callback into the script was refused names the function refused. Calls
// stopped at one line make one report and a count.
using OnlyTheRunawayReportsAfterAnInterrupt = OnlyTheRunawayStoppedOnTheWatchdogsClock;
TEST_F(OnlyTheRunawayReportsAfterAnInterrupt, ACallStoppedAtTheEndIsNamedAndOneThatHadEndedIsNotReported) {
    run(R"lua(
        calls, statements = 0, 0
        function goesOnAfterIt()
            calls = calls + 1
            slow(5)
            statements = statements + 1
        end
        function looping() calls = calls + 1 while true do work() end end
        function later() calls = calls + 1 end
    )lua");
    LuaState::endScriptsWithin(2);
    callback("slow");
    EXPECT_TRUE(s_reports.empty()) << s_reports[0];
    callback("goesOnAfterIt");
    for (int i = 0; i < 13; ++i) callback("looping");
    callback("slowThenLater");
    qvlb::endReportRepeats();
    run("assert(calls == 14 and statements == 0, calls .. ' ' .. statements)");
    ASSERT_EQ(s_reports.size(), 4u);
    EXPECT_THAT(s_reports[0], StartsWith("test:6: script timeout"));
    EXPECT_THAT(s_reports[1], StartsWith("test:8: script timeout"));
    EXPECT_EQ(s_reports[2], "test:9: script timeout");
    EXPECT_EQ(s_reports[3], "test:8: script timeout (12 more times)");
}

}  // namespace
}  // namespace engine::lua
