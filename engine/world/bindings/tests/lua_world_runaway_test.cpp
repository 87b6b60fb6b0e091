// A world's runaway stops only itself, and work that multiplies through tasks,
// timer triggers and heartbeats is bounded, as the scene's actions are: a call
// that runs past its deadline or fails for memory drops only what its object or
// timer holds; once a frame's calls have taken the budget the rest waits for the
// next frame, which runs it first. The scripts' work() counts a twentieth of a
// second on a clock only it moves, so that where a budget runs out does not
// depend on the load of the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/script_work_clock.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"

namespace engine::hydra::testing {
namespace {

using ::testing::EndsWith;

class WorldWork : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        workClock.emplace(L, 0.05, 0.05);
        lua::LuaState::setScriptTimeout(10);
        run(R"lua(
            step, runs, calls = 0, 0, 0
            function count() calls = calls + 1 end
            function workFor(seconds) for i = 1, math.floor(seconds / 0.05 + 0.5) do work() end end
        )lua");
    }
    void TearDown() override {
        workClock.reset();
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        WorldLuaTest::TearDown();
    }
    // One engine frame (one step of the world), numbered in "step" first; answers its
    // time on the work clock, in seconds.
    double timedStep() {
        run("step = step + 1");
        const uint64_t before = lua::detail::watchdogNanoseconds();
        steps(1);
        return static_cast<double>(lua::detail::watchdogNanoseconds() - before) / 1e9;
    }
    std::optional<lua::testing::ScriptWorkClock> workClock;
};

using MultiplyingWorkInWorlds = WorldWork;

// Work that multiplies through tasks, triggers and heartbeats: each step ends within
// about one deadline past the budget, the heap never passes its limit, each
// distinct report comes at most once a step (its repeats counted), and the steps
// run to their count.
TEST_F(MultiplyingWorkInWorlds, IsBoundedInEveryStepAndByTheHeap) {
    const struct {
        const char* kind;
        bool memory;  // bounded by a heap a little larger than what the state holds
        const char* chunk;
    } rows[] = {
        {"tasks each add two to their object", false,
         "local h = world:createGameObject(); function f() work(); h.tasks:add(LuaTask(0, f)); "
         "h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))"},
        {"tasks each add two to their object", true,
         "local h = world:createGameObject(); function f() h.tasks:add(LuaTask(0, f)); "
         "h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))"},
        {"tasks each add two inside the sequence that runs them", false,
         "local s = SequenceTask(); world:createGameObject().tasks:add(s); function f() work(); "
         "s:add(LuaTask(0, f)); s:add(LuaTask(0, f)) end; s:add(LuaTask(0, f))"},
        {"tasks each give two new objects one", false,
         "function f() work(); for i = 1, 2 do world:createGameObject().tasks:add(LuaTask(0, f)) end "
         "end; world:createGameObject().tasks:add(LuaTask(0, f))"},
        {"tasks each give two new objects one", true,
         "function f() for i = 1, 2 do world:createGameObject().tasks:add(LuaTask(0, f)) end "
         "end; world:createGameObject().tasks:add(LuaTask(0, f))"},
        {"heartbeats each start a new one every step", false,
         "function make() local b = world:createGameObject():addComponent(HeartbeatBehavior.class_info(), "
         "{heartbeat = function() work(); make() end}); b.frequency = 0; b:start() end; make()"},
        {"heartbeats each start a new one every step", true,
         "function make() local b = world:createGameObject():addComponent(HeartbeatBehavior.class_info(), "
         "{heartbeat = function() make() end}); b.frequency = 0; b:start() end; make()"},
        {"heartbeats each start two new ones every step", true,
         "function make() local b = world:createGameObject():addComponent(HeartbeatBehavior.class_info(), "
         "{heartbeat = function() make(); make() end}); b.frequency = 0; b:start() end; make()"},
        {"triggers each add two to their timer", false,
         "local t = world:createGameObject():addComponent(TimerComponent.class_info()); function f() "
         "work(); t:addTrigger(0, f); t:addTrigger(0, f) end; t:addTrigger(0, f)"},
        {"triggers each add two to their timer", true,
         "local t = world:createGameObject():addComponent(TimerComponent.class_info()); function f() "
         "t:addTrigger(0, f); t:addTrigger(0, f) end; t:addTrigger(0, f)"},
        {"triggers each give two new timers one", true,
         "function f() for i = 1, 2 do world:createGameObject():addComponent("
         "TimerComponent.class_info()):addTrigger(0, f) end end; world:createGameObject():addComponent("
         "TimerComponent.class_info()):addTrigger(0, f)"},
        {"a task and a trigger hand it to each other", false,
         "local h = world:createGameObject(); local t = h:addComponent(TimerComponent.class_info()); "
         "function f() work(); t:addTrigger(0, g); t:addTrigger(0, g) end; function g() "
         "work(); h.tasks:add(LuaTask(0, f)); h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.memory ? ", memory" : ", budget"));
        size_t limit = lua::LuaState::getMemoryLimit();
        if (row.memory) {
            limit = lua::LuaState::getMemoryInUse() + (size_t(8) << 20);
            lua::LuaState::setMemoryLimit(limit);
        }
        const size_t before = callErrors().size();
        run(row.chunk);
        // The budget is met from the eighth step on; the heap by the twentieth, after
        // which five steps show what a full heap does.
        int stepCount = row.memory ? 30 : 14;
        for (int i = 0; i < stepCount; ++i) {
            if (row.memory && stepCount == 30 && callErrors().size() > before) stepCount = i + 5;
            const size_t reported = callErrors().size();
            // Asserted: a step past the bound may never end.
            ASSERT_LE(timedStep(), 2 * 10 + 1) << "step " << i;
            EXPECT_LE(lua::LuaState::getMemoryInUse(), limit + (size_t(1) << 20)) << "step " << i;
            // Whole reports: one failing function reached from two places makes two.
            std::vector<std::string> lines(callErrors().begin() + ptrdiff_t(reported), callErrors().end());
            std::sort(lines.begin(), lines.end());
            const auto twice = std::adjacent_find(lines.begin(), lines.end());
            EXPECT_EQ(twice, lines.end())
                << "a report came twice in step " << i << ": " << *twice << " of " << lines.size();
        }
        EXPECT_GT(callErrors().size(), before) << "the work never met a bound";
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        // What it made goes with the world.
        ASSERT_NE(spawnWorld("world:destroy(); world = root:spawn(BasicWorld())"), nullptr);
        steps(1);
        run("collectgarbage(); step = 0");
    }
}

using OnlyItselfInWorlds = WorldWork;

// A director object whose own task, every step, gives each of 20 enemy objects a
// task of one step, the steps now and then making a bullet whose loop runs on; from
// step 20 on each row's trouble: one enemy's step that loops for ever, a step
// whose budget runs out inside the director's task, an object whose own renewing
// task and timer a runaway once fed. From the step after it on, the director's task
// runs in every step, every enemy but the runaway steps on, no object is destroyed
// and every loop runs on.
TEST_F(OnlyItselfInWorlds, AfterTheTroubleEveryOtherObjectWorksOn) {
    constexpr const char* kEnemies = R"lua(
        from, runaway = 20, 0
        bullets, bulletLoops, firedAt, fired = {}, {}, {}, 0
        function fire()
            fired = fired + 1
            local n = fired
            local o = world:createGameObject()
            bullets[n], firedAt[n] = o, step
            local l = LoopTask()
            l:add(LuaTask(0, function() bulletLoops[n] = step end))
            l:add(WaitWorldFrameTask(1))
            o.tasks:add(l)
        end
        enemies, stepped = {}, {}
        for i = 1, 20 do enemies[i] = world:createGameObject(); stepped[i] = {} end
        function step_(i)
            return function()
                stepped[i][step] = true
                if i == runaway and step >= from then while true do work() end end
                if (step + i) % 10 == 0 then fire() end
            end
        end
        directed = {}
        director = world:createGameObject()
        function direct()
            directed[step] = true
            if heavy and step == from then workFor(1.0) end
            for i, e in ipairs(enemies) do e.tasks:add(LuaTask(0, step_(i))) end
            director.tasks:add(LuaTask(0, direct))
        end
        director.tasks:add(LuaTask(0, direct))
        function check(last)
            for f = from + 1, last do assert(directed[f], 'the director did not run in step ' .. f) end
            for i = 1, 20 do
                local count = 0
                for f = from + 1, last do if stepped[i][f] then count = count + 1 end end
                assert(i == runaway or count >= last - from - 2, 'enemy ' .. i .. ' stepped in ' .. count .. ' steps')
            end
            for n, o in ipairs(bullets) do
                assert(not o:isDestroyed(), 'bullet ' .. n .. ' was destroyed')
                assert(firedAt[n] > last - 3 or bulletLoops[n] >= last - 2, 'the loop of bullet ' .. n .. ' stopped')
            end
            for i, e in ipairs(enemies) do assert(not e:isDestroyed(), 'enemy ' .. i .. ' was destroyed') end
        end
    )lua";
    const struct {
        const char* kind;
        const char* chunk;  // before the enemies and the director
        const char* report;
    } rows[] = {
        {"one enemy's step loops for ever", "runaway_ = 7", "script timeout"},
        {"no runaway: 27 workers' tasks of 0.35 s, then 1 s of the director's own",
         R"lua(
            heavy = true
            for w = 1, 27 do
                local o = world:createGameObject()
                local function work_() if step == from then workFor(0.35) end; o.tasks:add(LuaTask(0, work_)) end
                o.tasks:add(LuaTask(0, work_))
            end
         )lua",
         "the frame's script work took its 10 s budget: the ticks and passes left wait for the next frame"},
        {"a runaway once gave an object a task and a trigger beside its own",
         R"lua(
            local innocent = world:createGameObject()
            local timer = innocent:addComponent(TimerComponent.class_info())
            ownTask, ownTrigger = {}, {}
            local function renew() ownTask[step] = true; innocent.tasks:add(LuaTask(0, renew)) end
            innocent.tasks:add(LuaTask(0, renew))
            local function rearm() ownTrigger[step] = true; timer:addTrigger(0, rearm) end
            timer:addTrigger(0, rearm)
            local r = world:createGameObject()
            local function run_()
                if step == 2 then
                    innocent.tasks:add(LuaTask(0, function() end))
                    timer:addTrigger(0, function() end)
                end
                if step >= from then while true do work() end end
                r.tasks:add(LuaTask(0, run_))
            end
            r.tasks:add(LuaTask(0, run_))
            checkInnocent = true
         )lua",
         "script timeout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run("heavy, runaway_, checkInnocent = false, 0, false");
        run(row.chunk);
        run(kEnemies);
        run("runaway = runaway_");
        const size_t before = callErrors().size();
        double longest = 0;
        for (int i = 0; i < 60; ++i) longest = std::max(longest, timedStep());
        run("check(60)");
        run("if checkInnocent then for f = from + 1, 60 do assert(ownTask[f] and ownTrigger[f], 'the innocent lost its "
            "own work in step ' .. f) end end");
        EXPECT_LE(longest, 2 * 10 + 1);
        for (size_t i = before; i < callErrors().size(); ++i)
            EXPECT_THAT(callErrors()[i].substr(0, callErrors()[i].find('\n')), EndsWith(row.report));
        ASSERT_NE(spawnWorld("world:destroy(); world = root:spawn(BasicWorld())"), nullptr);
        run("step = 0");
    }
}

// Twelve objects whose beat, trigger or task works 1.1 s in every step: no bug,
// only more work than a budget holds, so each step runs about ten of them and the
// rest wait. Those that waited run first in the next step, so none waits two
// steps running, whichever kind of list holds the work.
TEST_F(OnlyItselfInWorlds, WhatWaitedForABudgetRunsFirstInTheNextStep) {
    const struct {
        const char* kind;
        const char* chunk;  // gives each of the twelve its own renewing work()
    } rows[] = {
        {"heartbeats",
         "local b = o:addComponent(HeartbeatBehavior.class_info(), {heartbeat = own}); b.frequency = 0; b:start()"},
        {"timer triggers",
         "local t = o:addComponent(TimerComponent.class_info()); local function again() own(); "
         "t:addTrigger(0, again) end; t:addTrigger(0, again)"},
        {"tasks", "local function again() own(); o.tasks:add(LuaTask(0, again)) end; o.tasks:add(LuaTask(0, again))"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run("ran = {}");
        const std::string twelve = std::string(
                                       "for k = 1, 12 do local o = world:createGameObject(); ran[k] = {}; "
                                       "local function own() ran[k][step] = true; if step > 1 then "
                                       "workFor(1.1) end end; ") +
                                   row.chunk + " end";
        run(twelve.c_str());
        const size_t before = callErrors().size();
        for (int i = 0; i < 12; ++i) timedStep();
        run(R"lua(
            for k = 1, 12 do
                for s = 3, step - 1 do
                    assert(ran[k][s] or ran[k][s + 1], 'object ' .. k .. ' waited in steps ' .. s .. ' and ' .. s + 1)
                end
            end
        )lua");
        for (size_t i = before; i < callErrors().size(); ++i)
            EXPECT_THAT(callErrors()[i].substr(0, callErrors()[i].find('\n')),
                        EndsWith("the frame's script work took its 10 s budget: the ticks and passes left wait for "
                                 "the next frame"));
        ASSERT_NE(spawnWorld("world:destroy(); world = root:spawn(BasicWorld())"), nullptr);
        steps(1);
        run("step = 0; collectgarbage()");
    }
}

// A game's tasks and timers run as they did: 10,000 zero-time tasks built
// beforehand run through in one step, a task that adds itself again and a trigger
// that sets itself again run once a step, and a trigger every 0.1 s keeps firing.
using OrdinaryWorldWork = WorldWork;

TEST_F(OrdinaryWorldWork, TasksAndTimersRunAsBefore) {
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
