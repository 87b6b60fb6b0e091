// A frame's calls each have their own deadline, and share a budget as a whole,
// measured on the work clock: a script's spin counts a twentieth of a second per
// step and waits for the watchdog to look at it, so which call a deadline stops
// follows from the scripts alone, whatever a loaded machine's scheduler does.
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

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// One step of a script's work, and of the native work between calls: as long as
// the watchdog's wait, so that it looks at every step.
constexpr double kPassStep = 0.05;

class OnlyItselfPass : public testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        clock.emplace(L, kPassStep, kPassStep);
        run(R"lua(
            ran = {}
            worked = 0
            function spin(name, seconds)
                ran[#ran + 1] = name
                local from = worked
                while worked - from < seconds do
                    work()
                    worked = worked + 0.05
                end
            end
        )lua");
        old = qvlb::setCallErrorReportFunction([](const char* text) { s_reports.push_back(text); });
        s_reports.clear();
    }
    void TearDown() override {
        qvlb::setCallErrorReportFunction(old);
        clock.reset();
        LuaStateTest::TearDown();
    }
    // Calls spin(name, seconds) as a callback of the pass under way.
    void callback(const char* name, double seconds) {
        lua_getglobal(L, "spin");
        lua_pushstring(L, name);
        lua_pushnumber(L, static_cast<lua_Number>(seconds));
        qvlb::detail::protectedCall(L, 2);
    }
    // The frame's native work between two calls, looked at by the watchdog all along.
    static void nativeWork(double seconds) {
        for (double done = 0; done < seconds; done += kPassStep) testing::ScriptWorkClock::workFor(kPassStep);
    }
    // Seconds the scripts' spins have worked.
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
        // Stopped at its own deadline, not at the frame's budget (10).
        EXPECT_GE(worked(), 15.9);
        EXPECT_LE(worked(), 16.2);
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
            // Twenty seconds of the frame's native work between calls.
            nativeWork(20);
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
        EXPECT_LT(worked(), 1.2);
        EXPECT_TRUE(ScriptPass::frameCut());
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(s_reports.size(), 1u);
}
}  // namespace
}  // namespace engine::lua
