// What a stopped call takes in a world: only its object's work. A task spawner
// beside a runaway (an object whose task, every step, makes an object whose own
// task flies it for 30 steps) runs on to the end, whether the runaway's task loops
// or doubles its object's tasks up to the heap's limit; a task that caught a
// refused block and then failed for another reason is reported as itself and loses
// nothing. The deadline rows count the runaway's work by a clock that only its
// callbacks move (work()).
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

std::string firstLine(const std::string& report) { return report.substr(0, report.find('\n')); }

enum class Bound { Deadline, Memory };

class WorldScriptWork : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        run("runs = 0");
    }
    void TearDown() override {
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        WorldLuaTest::TearDown();
    }
};

// Every step the spawner's task makes an object whose task flies it for 30 steps;
// an object that lost its task would stay in flight for good.
constexpr const char* kSpawner = R"lua(
    made, landed, flying = 0, 0, 0
    spawner = world:createGameObject()
    local function spawn()
        made = made + 1
        flying = flying + 1
        local o, left = world:createGameObject(), 30
        local function fly()
            left = left - 1
            if left > 0 then o.tasks:add(LuaTask(0, fly)) else flying, landed = flying - 1, landed + 1 end
        end
        o.tasks:add(LuaTask(0, fly))
        spawner.tasks:add(LuaTask(0, spawn))
    end
    spawner.tasks:add(LuaTask(0, spawn))
)lua";

using OnlyTheRunawayInWorlds = WorldScriptWork;

TEST_F(OnlyTheRunawayInWorlds, ATaskSpawnerBesideARunawaySpawnsOnToTheEnd) {
    const struct {
        const char* kind;
        Bound bound;
        const char* chunk;  // one line: the report names line 1
        const char* words;
    } rows[] = {
        {"a task that loops", Bound::Deadline,
         "world:createGameObject().tasks:add(LuaTask(0, function() runs = runs + 1 while true do work() end end))",
         "script timeout"},
        {"tasks each add two to their object", Bound::Memory,
         "local h = world:createGameObject(); function f() runs = runs + 1; h.tasks:add(LuaTask(0, f)); "
         "h.tasks:add(LuaTask(0, f)) end; h.tasks:add(LuaTask(0, f))",
         "not enough memory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.bound == Bound::Deadline ? ", deadline" : ", memory"));
        run("runs = 0");
        run(kSpawner);
        std::optional<lua::testing::ScriptWorkClock> clock;
        if (row.bound == Bound::Deadline) {
            clock.emplace(L, 0.001, 0.05);
            lua::LuaState::setScriptTimeout(1);
        } else {
            lua::LuaState::setScriptTimeout(0);
            lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(8) << 20));
        }
        const size_t before = callErrors().size();
        run(row.chunk);
        int ran = 0;
        while (ran < 40 && callErrors().size() == before) {
            steps(1);
            ++ran;
        }
        const double ended = number("runs");
        steps(40);
        ran += 40;
        EXPECT_EQ(number("runs"), ended) << "the runaway ran on";
        ASSERT_EQ(callErrors().size(), before + 1) << [&] {
            std::string all;
            for (size_t i = before; i < callErrors().size(); ++i) all += callErrors()[i] + "\n";
            return all;
        }();
        EXPECT_THAT(callErrors().back(), StartsWith("test:1:"));
        EXPECT_THAT(firstLine(callErrors().back()), EndsWith(row.words));
        // Once a step but the one it waited.
        EXPECT_GE(number("made"), ran - 1);
        EXPECT_LE(number("flying"), 31) << "objects lost their tasks";
        run("assert(landed + flying == made)");
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        run("spawner:destroy()");
        steps(1);
        run("collectgarbage()");
    }
}

using CaughtRefusalInTasks = WorldScriptWork;

// A task that caught its own refused block and then failed for another reason is
// reported as that failure, with its line; the task after it runs.
TEST_F(CaughtRefusalInTasks, ThenAnOrdinaryErrorIsReportedAsItself) {
    run(kSpawner);
    run(R"lua(
        followed, refused = 0, 0
        local s = SequenceTask()
        s:add(LuaTask(0, function()
            local ok = pcall(function() local t = {} for i = 1, 2^22 do t[i] = i end end)
            if not ok then refused = refused + 1 end
            local t = nil
            t.x = 1
        end))
        s:add(LuaTask(0, function() followed = followed + 1 end))
        world:createGameObject().tasks:add(s)
    )lua");
    lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(8) << 20));
    const size_t before = callErrors().size();
    steps(5);
    EXPECT_EQ(number("refused"), 1);
    EXPECT_EQ(number("followed"), 1) << "the task after the failed one did not run";
    ASSERT_EQ(callErrors().size(), before + 1);
    EXPECT_EQ(firstLine(callErrors().back()), "test:8: attempt to index local 't' (a nil value)");
    EXPECT_GE(number("made"), 5);
    run("assert(landed + flying == made)");
}

}  // namespace
}  // namespace engine::hydra::testing
