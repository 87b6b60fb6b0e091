// Zero-time tasks and timer triggers whose callbacks add more of themselves, as the
// actions of the scene do: a frame's script work is held to the deadline and to the
// memory limit as a whole, so the callback that runs past either ends with one
// report naming it, the object or timer drops what it holds, and so does the
// runaway's family of lists it gave work to. A game's own tasks and timers run as
// they did. The deadline rows count the runaway's work by a clock that only its
// callbacks move, so that which callback is stopped does not depend on the load of
// the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/lua/lua_state.h"
#include "engine/lua/testing/script_work_clock.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"

namespace engine::hydra::testing {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// The first line of a report (its traceback follows).
std::string firstLine(const std::string& report) { return report.substr(0, report.find('\n')); }

// `chunk` with each callback's count of itself also counting a millisecond of work.
std::string working(const char* chunk) {
    std::string text = chunk;
    const std::string count = "runs = runs + 1";
    for (size_t at = text.find(count); at != std::string::npos; at = text.find(count, at + count.size()))
        text.insert(at + count.size(), "; work()");
    return text;
}

class DoublingRunawayTasks : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        run("runs = 0; calls = 0; function count() calls = calls + 1 end");
    }
    void TearDown() override {
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        WorldLuaTest::TearDown();
    }
};

enum class Bound { Deadline, Memory };

TEST_F(DoublingRunawayTasks, WorkThatGrowsEveryStepEndsWithOneReportNamingTheCallback) {
    const struct {
        const char* kind;
        Bound bound;
        const char* chunk;  // one line: the report names line 1
        const char* words;
    } rows[] = {
        {"tasks each add two to their object", Bound::Deadline,
         "local h = world:createGameObject(); function f() runs = runs + 1; h.tasks:add(LuaTask(0, f)); "
         "h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))",
         "script timeout"},
        {"tasks each add two to their object", Bound::Memory,
         "local h = world:createGameObject(); function f() runs = runs + 1; h.tasks:add(LuaTask(0, f)); "
         "h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))",
         "not enough memory"},
        {"tasks each add two inside the sequence that runs them", Bound::Deadline,
         "local s = SequenceTask(); world:createGameObject().tasks:add(s); function f() runs = runs + 1; "
         "s:add(LuaTask(0, f)); s:add(LuaTask(0, f)) end; s:add(LuaTask(0, f))",
         "script timeout"},
        {"tasks each give two new objects one", Bound::Deadline,
         "function f() runs = runs + 1; for i = 1, 2 do world:createGameObject().tasks:add(LuaTask(0, f)) end "
         "end; world:createGameObject().tasks:add(LuaTask(0, f))",
         "script timeout"},
        {"tasks each give two new objects one", Bound::Memory,
         "function f() runs = runs + 1; for i = 1, 2 do world:createGameObject().tasks:add(LuaTask(0, f)) end "
         "end; world:createGameObject().tasks:add(LuaTask(0, f))",
         "not enough memory"},
        {"tasks each add themselves again and give a new object one", Bound::Deadline,
         "function make() local h = world:createGameObject(); local function f() runs = runs + 1; "
         "h.tasks:add(LuaTask(0, f)); make() end; h.tasks:add(LuaTask(0, f)) end; make()",
         "script timeout"},
        {"tasks each add themselves again and give a new object one", Bound::Memory,
         "function make() local h = world:createGameObject(); local function f() runs = runs + 1; "
         "h.tasks:add(LuaTask(0, f)); make() end; h.tasks:add(LuaTask(0, f)) end; make()",
         "not enough memory"},
        {"heartbeats each start a new one every step", Bound::Deadline,
         "function make() local b = world:createGameObject():addComponent(HeartbeatBehavior.class_info(), "
         "{heartbeat = function() runs = runs + 1; make() end}); b.frequency = 0; b:start() end; make()",
         "script timeout"},
        {"triggers each add two to their timer", Bound::Deadline,
         "local t = world:createGameObject():addComponent(TimerComponent.class_info()); function f() "
         "runs = runs + 1; t:addTrigger(0, f); t:addTrigger(0, f) end; t:addTrigger(0, f)",
         "script timeout"},
        {"triggers each add two to their timer", Bound::Memory,
         "local t = world:createGameObject():addComponent(TimerComponent.class_info()); function f() "
         "runs = runs + 1; t:addTrigger(0, f); t:addTrigger(0, f) end; t:addTrigger(0, f)",
         "not enough memory"},
        {"triggers each give two new timers one", Bound::Deadline,
         "function f() runs = runs + 1; for i = 1, 2 do world:createGameObject():addComponent("
         "TimerComponent.class_info()):addTrigger(0, f) end end; world:createGameObject():addComponent("
         "TimerComponent.class_info()):addTrigger(0, f)",
         "script timeout"},
        {"a task and a trigger hand it to each other", Bound::Deadline,
         "local h = world:createGameObject(); local t = h:addComponent(TimerComponent.class_info()); "
         "function f() runs = runs + 1; t:addTrigger(0, g); t:addTrigger(0, g) end; function g() "
         "runs = runs + 1; h.tasks:add(LuaTask(0, f)); h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))",
         "script timeout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.bound == Bound::Deadline ? ", deadline" : ", memory"));
        run("runs = 0");
        std::optional<lua::testing::ScriptWorkClock> clock;
        if (row.bound == Bound::Deadline) {
            // A second of the runaway's callbacks, a millisecond each, in a step.
            clock.emplace(L, 0.001, 0.05);
            lua::LuaState::setScriptTimeout(1);
            lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(128) << 20));
        } else {
            lua::LuaState::setScriptTimeout(0);
            lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(8) << 20));
        }
        const size_t before = callErrors().size();
        // A task that adds itself again on an object made before the runaway's, and
        // a trigger that sets itself again on one made after: neither is the
        // runaway's, so both run on once it ended.
        run(R"lua(
            loops = {0, 0}
            local h, l = world:createGameObject(), loops
            local function again() l[1] = l[1] + 1; h.tasks:add(LuaTask(0, again)) end
            h.tasks:add(LuaTask(0, again))
        )lua");
        run(row.bound == Bound::Deadline ? working(row.chunk).c_str() : row.chunk);
        run(R"lua(
            local t, l = world:createGameObject():addComponent(TimerComponent.class_info()), loops
            local function again() l[2] = l[2] + 1; t:addTrigger(0, again) end
            t:addTrigger(0, again)
        )lua");
        // A runaway left to double runs past a million callbacks within a few steps.
        for (int i = 0; i < 40 && number("runs") < 1e6; ++i) steps(1);
        const double ended = number("runs");
        run("loopsWhenEnded = {loops[1], loops[2]}");
        steps(5);
        EXPECT_EQ(number("runs"), ended) << "no callback of it runs any more";
        run("assert(loops[1] == loopsWhenEnded[1] + 5 and loops[2] == loopsWhenEnded[2] + 5, "
            "loops[1] - loopsWhenEnded[1] .. ' ' .. loops[2] - loopsWhenEnded[2])");
        ASSERT_EQ(callErrors().size(), before + 1) << [&] {
            std::string all;
            for (size_t i = before; i < callErrors().size(); ++i) all += callErrors()[i] + "\n";
            return all;
        }();
        EXPECT_THAT(callErrors().back(), StartsWith("test:1:"));
        EXPECT_THAT(firstLine(callErrors().back()), EndsWith(row.words));
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        run("collectgarbage()");
    }
}

// A list a runaway gave work to whose pass comes long after the cut (a timer whose
// trigger is two seconds away) drops it when that pass comes: though an unrelated
// task gave it another trigger after the cut, and another runaway was cut in
// between. What the runaway gave it does not run.
TEST_F(DoublingRunawayTasks, WorkARunawayGaveALateListGoesWhenItsPassComes) {
    lua::testing::ScriptWorkClock clock(L, 0.001, 0.05);
    lua::LuaState::setScriptTimeout(1);
    run(R"lua(
        late = world:createGameObject():addComponent(TimerComponent.class_info())
        lateFired, gave = 0, false
        local h = world:createGameObject()
        function f()
            runs = runs + 1; work()
            if not gave then gave = true; late:addTrigger(2, function() lateFired = lateFired + 1 end) end
            h.tasks:add(LuaTask(0, f)); h.tasks:add(LuaTask(0, f))
        end
        h.tasks:add(LuaTask(0, f))
    )lua");
    const auto stepsUntilReports = [this](size_t count) {
        for (int i = 0; i < 40 && callErrors().size() < count; ++i) steps(1);
        ASSERT_EQ(callErrors().size(), count);
    };
    stepsUntilReports(1);
    run(R"lua(
        local g = world:createGameObject()
        g.tasks:add(LuaTask(0, function() late:addTrigger(1.5, function() end) end))
    )lua");
    steps(1);
    run("function g() runs = runs + 1; work(); for i = 1, 2 do world:createGameObject():addComponent("
        "TimerComponent.class_info()):addTrigger(0, g) end end; world:createGameObject():addComponent("
        "TimerComponent.class_info()):addTrigger(0, g)");
    stepsUntilReports(2);
    EXPECT_EQ(number("lateFired"), 0);
    // Past both triggers' times.
    steps(60);
    EXPECT_EQ(number("lateFired"), 0) << "the runaway's trigger ran";
    EXPECT_EQ(callErrors().size(), 2u);
}

// A game's tasks and timers run as they did: 10,000 zero-time tasks built
// beforehand run through in one step, a task that adds itself again and a trigger
// that sets itself again run once a step, and a trigger every 0.1 s keeps firing.
TEST_F(DoublingRunawayTasks, OrdinaryTasksAndTimersRunAsBefore) {
    run(R"lua(
        local seq = SequenceTask()
        for i = 1, 10000 do seq:add(LuaTask(0, count)) end
        world:createGameObject().tasks:add(seq)
        again = 0
        local h = world:createGameObject()
        local function readd() again = again + 1; h.tasks:add(LuaTask(0, readd)) end
        h.tasks:add(LuaTask(0, readd))
        local t = world:createGameObject():addComponent(TimerComponent.class_info())
        rearmed = 0
        local function rearm() rearmed = rearmed + 1; t:addTrigger(0, rearm) end
        t:addTrigger(0, rearm)
        ticks = 0
        local function every() ticks = ticks + 1; t:addTrigger(0.1, every) end
        t:addTrigger(0.1, every)
    )lua");
    steps(1);
    EXPECT_EQ(number("calls"), 10000);
    steps(59);
    EXPECT_EQ(number("again"), 60);
    EXPECT_EQ(number("rearmed"), 60);
    // Two seconds of steps: a trigger a tenth of a second (three or four steps) apart.
    EXPECT_GE(number("ticks"), 15);
    EXPECT_LE(number("ticks"), 20);
    EXPECT_TRUE(callErrors().empty()) << (callErrors().empty() ? "" : callErrors().front());
}

}  // namespace
}  // namespace engine::hydra::testing
