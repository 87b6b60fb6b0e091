// A frame's calls each have their own deadline, and share a budget as a whole,
// measured by the watchdog's clock, which this test drives: every look of the
// watchdog moves it on by its wait and takes a millisecond, so seconds of the
// deadline pass in a few hundred looks.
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

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class OnlyItselfPass : public testing::LuaStateTest {
protected:
    static inline std::atomic<uint64_t> s_nanoseconds{0};
    static inline uint64_t s_start = 0;

    static uint64_t now() { return s_nanoseconds.load(); }
    static void sleep(double seconds) {
        s_nanoseconds.fetch_add(static_cast<uint64_t>(seconds * 1e9));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // watchNow(): seconds on the watchdog's clock since the test began.
    static int watchNow(lua_State* L) {
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<double>(s_nanoseconds.load() - s_start) / 1e9));
        return 1;
    }

    void SetUp() override {
        LuaStateTest::SetUp();
        s_start = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        s_nanoseconds.store(s_start);
        detail::setWatchdogClock(&now, &sleep);
        lua_pushcfunction(L, watchNow);
        lua_setglobal(L, "watchNow");
        run(R"lua(
            ran = {}
            function spin(name, seconds)
                ran[#ran + 1] = name
                local from = watchNow()
                while watchNow() - from < seconds do end
            end
        )lua");
        old = qvlb::setCallErrorReportFunction([](const char* text) { s_reports.push_back(text); });
        s_reports.clear();
    }
    void TearDown() override {
        qvlb::setCallErrorReportFunction(old);
        detail::setWatchdogClock(nullptr, nullptr);
        LuaStateTest::TearDown();
    }
    // Calls spin(name, seconds) as a callback of the pass under way.
    void callback(const char* name, double seconds) {
        lua_getglobal(L, "spin");
        lua_pushstring(L, name);
        lua_pushnumber(L, static_cast<lua_Number>(seconds));
        qvlb::detail::protectedCall(L, 2);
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

// A call has its own ten seconds, whatever the frame's earlier passes took: one
// that would run for ever after six seconds of other work is stopped ten seconds
// after it began, its pass's owner is told at once, and the frame's later passes
// wait; the next frame has its whole budget again.
TEST_F(OnlyItselfPass, ACallHasItsOwnDeadline) {
    int stops = 0;
    const auto stop = [](void* count) { ++*static_cast<int*>(count); };
    {
        ScriptFrame frame;
        {
            ScriptPass pass(stop, &stops);
            callback("first", 6);
            EXPECT_FALSE(pass.cut());
        }
        EXPECT_FALSE(ScriptPass::frameCut());
        {
            ScriptPass pass(stop, &stops);
            callback("second", 1000);
            EXPECT_TRUE(pass.cut());
            EXPECT_EQ(stops, 1);
        }
        // Stopped at its own deadline, not at the frame's budget (10); the bound is
        // loose: the watchdog's clock moves on while a busy machine keeps the script
        // from seeing its stop.
        EXPECT_GE(seconds(), 16.0);
        EXPECT_LT(seconds(), 20.0);
        EXPECT_TRUE(ScriptPass::frameCut());
    }
    EXPECT_EQ(ran(), "first second");
    ASSERT_EQ(s_reports.size(), 1u);
    EXPECT_THAT(s_reports[0].substr(0, s_reports[0].find('\n')), EndsWith("script timeout"));
    {
        ScriptFrame frame;
        EXPECT_FALSE(ScriptPass::frameCut());
        ScriptPass pass(stop, &stops);
        callback("next frame", 9);
        EXPECT_FALSE(pass.cut());
    }
    EXPECT_EQ(ran(), "first second next frame");
    EXPECT_EQ(s_reports.size(), 1u);
    EXPECT_EQ(stops, 1);
}

// The frame's budget stops no call: the call under way when the frame's calls have
// taken ten seconds in all runs to its end, nothing is reported as failed and no
// list drops anything; the frame's later passes wait, and time spent between calls
// (the engine's own work) counts for nothing.
TEST_F(OnlyItselfPass, TheBudgetStopsNoCall) {
    int stops = 0;
    const auto stop = [](void* count) { ++*static_cast<int*>(count); };
    {
        ScriptFrame frame;
        for (const char* name : {"a", "b"}) {
            ScriptPass pass(stop, &stops);
            callback(name, 4);
            // Twenty seconds of the frame's native work between calls, looked at by
            // the watchdog all along.
            const double from = seconds();
            while (seconds() - from < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(ScriptPass::frameCut()) << name;
        }
        {
            ScriptPass pass(stop, &stops);
            callback("c", 4);
            EXPECT_FALSE(pass.cut());
        }
        EXPECT_TRUE(ScriptPass::frameCut());
    }
    EXPECT_EQ(ran(), "a b c");
    EXPECT_EQ(stops, 0);
    for (const std::string& report : s_reports) EXPECT_THAT(report, Not(HasSubstr("script timeout")));
}

// A call stopped past its deadline ends the frame's script work even where the
// frame's calls have not taken the budget: after an interrupt, every call has only
// until the run's end, and the frame's later passes wait rather than each start and
// be stopped at once.
TEST_F(OnlyItselfPass, ACallStoppedPastItsDeadlineEndsTheFramesWork) {
    int stops = 0;
    const auto stop = [](void* count) { ++*static_cast<int*>(count); };
    {
        ScriptFrame frame;
        LuaState::endScriptsWithin(1);
        {
            ScriptPass pass(stop, &stops);
            callback("first", 1000);
            EXPECT_TRUE(pass.cut());
        }
        EXPECT_LT(seconds(), 5.0);
        EXPECT_TRUE(ScriptPass::frameCut());
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(s_reports.size(), 1u);
}
}  // namespace
}  // namespace engine::lua
