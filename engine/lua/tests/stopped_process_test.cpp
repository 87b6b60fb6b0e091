// Time the process spends stopped (Ctrl-Z, SIGSTOP, a debugger's pause) is no
// script's. To the watchdog a stop is a look that comes late by as long as it
// lasted; to the scripting thread, a clock that jumped on by as much, which it may
// read before the watchdog has looked again. Here the watchdog's clock is the
// test's: every look moves it on by its wait and takes a millisecond, and
// stopFor(seconds) moves it on at once, as a stop does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_pass.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua {
namespace {

using ::testing::StartsWith;

class OnlyTheRunawayStoppedOnTheWatchdogsClock : public testing::LuaStateTest {
protected:
    static inline std::atomic<uint64_t> s_nanoseconds{0};
    static inline uint64_t s_start = 0;

    static uint64_t now() { return s_nanoseconds.load(); }
    static void sleep(double seconds) {
        s_nanoseconds.fetch_add(static_cast<uint64_t>(seconds * 1e9));
        s_looks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static inline std::atomic<int> s_looks{0};
    // Returns once the watchdog has looked twice since the call: a look after the
    // entry under way began has seen where the clock is now.
    static void waitForLooks() {
        const int seen = s_looks.load();
        while (s_looks.load() < seen + 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // slow([seconds]): a native call that takes that long on the watchdog's clock
    // (5 s without an argument; a picture decode), while the watchdog looks as ever.
    static int slow(lua_State* L) {
        const uint64_t until = s_nanoseconds.load() + static_cast<uint64_t>(luaL_optnumber(L, 1, 5) * 1e9);
        while (s_nanoseconds.load() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        waitForLooks();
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
    // watchNow(): seconds on the watchdog's clock since the test began.
    static int watchNow(lua_State* L) {
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<double>(s_nanoseconds.load() - s_start) / 1e9));
        return 1;
    }
    // stopFor(seconds): the process was stopped that long.
    static int stopFor(lua_State* L) {
        s_nanoseconds.fetch_add(static_cast<uint64_t>(luaL_checknumber(L, 1) * 1e9));
        return 0;
    }

    void SetUp() override {
        LuaStateTest::SetUp();
        s_start = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        s_nanoseconds.store(s_start);
        detail::setWatchdogClock(&now, &sleep);
        lua_register(L, "watchNow", watchNow);
        lua_register(L, "stopFor", stopFor);
        lua_register(L, "slow", slow);
        lua_register(L, "slowThenLater", slowThenLater);
        // spin(seconds): runs that long on the watchdog's clock.
        run(R"lua(
            ran = {}
            function spin(seconds)
                local from = watchNow()
                while watchNow() - from < seconds do end
            end
        )lua");
        old = qvlb::setCallErrorReportFunction([](const char* text) { s_reports.push_back(text); });
        s_reports.clear();
    }
    void TearDown() override {
        qvlb::endReportRepeats();
        qvlb::setCallErrorReportFunction(old);
        detail::setWatchdogClock(nullptr, nullptr);
        LuaStateTest::TearDown();
    }
    // Calls the global function `name` as the engine calls a callback.
    void callback(const char* name) {
        lua_getglobal(L, name);
        qvlb::detail::protectedCall(L, 0);
    }
    double seconds() const { return static_cast<double>(s_nanoseconds.load() - s_start) / 1e9; }
    std::string ran() {
        run("names = table.concat(ran, ' ')");
        lua_getglobal(L, "names");
        std::string names = lua_tostring(L, -1);
        lua_pop(L, 1);
        return names;
    }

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
            while true do end
        end
    )lua");
    callback("runaway");
    // The stop counts no more than the watchdog's wait and margin (a third of a
    // second): never stopped before it ran 10 s of its own.
    EXPECT_GE(seconds(), 12 + 10 - 0.5);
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
        function looping() calls = calls + 1 while true do end end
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
