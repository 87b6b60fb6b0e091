// Tasks an object runs for as long as a game goes on. A task container that no loop
// holds deletes each task it ran to its end, so a task whose function adds the next
// costs the same memory at step 600 as at step 60, as a loop or a timer does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lua/lua_state.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/tasks/task.h"
#include "engine/world/tasks/task_component.h"

namespace engine::hydra::testing {
namespace {

class ActionsHeldOnceTasks : public WorldLuaTest {
protected:
    static constexpr size_t kTableSlack = size_t(8) << 10;

    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        run("runs = 0; function count() runs = runs + 1 end");
    }
    static size_t tasksBelow(const Task* task) {
        size_t n = 1;
        if (const auto* container = dynamic_cast<const ContainerTask*>(task))
            for (uint32_t i = 0; i < container->getHeldCount(); ++i) n += tasksBelow(container->getTask(i));
        return n;
    }
    // The tasks the task components of the objects in the script's `objs` hold.
    size_t heldTasks() {
        run("components = {} for i, h in ipairs(objs) do components[i] = h.tasks end");
        size_t n = 0;
        lua_getglobal(L, "components");
        const int count = static_cast<int>(lua_objlen(L, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            const auto* tasks = static_cast<const TaskComponent*>(qvlb::toObject(L, -1));
            lua_pop(L, 1);
            for (const SequenceTask* sequence : tasks->getSequences()) n += tasksBelow(sequence);
        }
        lua_pop(L, 1);
        run("components = nil");
        return n;
    }
    // The script heap after full collections: a cycle finalizes the blocks of engine
    // objects, the next frees them; then until it settles.
    static size_t heap() {
        lua::LuaState& state = lua::LuaState::instance();
        size_t before = 0;
        for (int i = 0; i < 16 && (i < 2 || before != lua::LuaState::getMemoryInUse()); ++i) {
            before = lua::LuaState::getMemoryInUse();
            state.collectGarbage();
        }
        return lua::LuaState::getMemoryInUse();
    }
};

// Twenty objects each renew their work every step; what they hold at step 600 is
// what they held at step 60, and the work ran on every step between.
TEST_F(ActionsHeldOnceTasks, WorkThatRenewsItselfCostsTheSameAtStep600AsAtStep60) {
    const struct {
        const char* kind;
        const char* chunk;  // each of 20 objects in `objs` runs `count` once a step
    } rows[] = {
        {"a LuaTask of one step whose function adds another",
         "local function f(h) count(); h.tasks:add(LuaTask(1/30, f)) end "
         "for i = 1, 20 do objs[i] = world:createGameObject(); objs[i].tasks:add(LuaTask(1/30, f)) end"},
        {"a zero-time LuaTask whose function adds another",
         "local function f(h) count(); h.tasks:add(LuaTask(0, f)) end "
         "for i = 1, 20 do objs[i] = world:createGameObject(); objs[i].tasks:add(LuaTask(0, f)) end"},
        {"a function that adds to the sequence that runs it",
         "for i = 1, 20 do objs[i] = world:createGameObject(); local s = SequenceTask(); objs[i].tasks:add(s) "
         "local function f() count(); s:add(LuaTask(1/30, f)) end; s:add(LuaTask(1/30, f)) end"},
        {"a function that adds to the split that runs it",
         "for i = 1, 20 do objs[i] = world:createGameObject(); local s = SplitTask(); objs[i].tasks:add(s) "
         "local function f() count(); s:add(LuaTask(1/30, f)) end; s:add(LuaTask(1/30, f)) end"},
        {"a loop of one LuaTask, as always",
         "for i = 1, 20 do objs[i] = world:createGameObject(); local l = LoopTask(); l:add(LuaTask(1/30, count)); "
         "objs[i].tasks:add(l) end"},
        {"a timer trigger whose function adds another, as always",
         "for i = 1, 20 do objs[i] = world:createGameObject(); "
         "local t = objs[i]:addComponent(TimerComponent.class_info()); "
         "local function f() count(); t:addTrigger(1/30, f) end; t:addTrigger(1/30, f) end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run("runs = 0; objs = {}");
        run(row.chunk);
        steps(60);
        const double runsAt60 = number("runs");
        const size_t tasksAt60 = heldTasks();
        const size_t heapAt60 = heap();
        steps(540);
        EXPECT_EQ(number("runs") - runsAt60, 20 * 540);
        EXPECT_EQ(heldTasks(), tasksAt60);
        // Within what Lua's own tables may keep after a rehash (kept work would cost
        // some 2 MB by step 600).
        EXPECT_LE(heap(), heapAt60 + kTableSlack);
        run("for _, h in ipairs(objs) do h:destroy() end; objs = nil");
        steps(1);
    }
    EXPECT_TRUE(callErrors().empty());
}

// What keeps working: a loop runs what it holds again, at any depth and whenever it
// was added, and a counted loop runs its passes before its sequence moves on. Each
// row counts the calls over five steps.
TEST_F(ActionsHeldOnceTasks, LoopsRunWhatTheyHoldAgain) {
    const struct {
        const char* kind;
        const char* chunk;  // on the object `h`
        double runs;
    } rows[] = {
        {"a sequence of two in a loop",
         "local l, s = LoopTask(), SequenceTask(); s:add(LuaTask(0, count)); s:add(LuaTask(0, count)); "
         "l:add(s); h.tasks:add(l)",
         10},
        {"a sequence added to a running loop, then given its task",
         "local l, s = LoopTask(), SequenceTask(); h.tasks:add(l); l:add(s); s:add(LuaTask(0, count))", 5},
        {"a sequence given to a sequence a running loop holds",
         "local l, s, q = LoopTask(), SequenceTask(), SequenceTask(); h.tasks:add(l); l:add(s); "
         "q:add(LuaTask(0, count)); s:add(q)",
         5},
        {"a split of two in a sequence in a loop",
         "local l, q, s = LoopTask(), SequenceTask(), SplitTask(); s:add(LuaTask(0, count)); "
         "s:add(LuaTask(0, count)); q:add(s); l:add(q); h.tasks:add(l)",
         10},
        {"three passes of a sequence, then the next task",
         "local f, s = FiniteLoopTask(3), SequenceTask(); s:add(LuaTask(0, count)); s:add(LuaTask(0, count)); "
         "f:add(s); h.tasks:add(f); h.tasks:add(LuaTask(0, function() runs = runs + 100 end))",
         106},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run("runs = 0; h = world:createGameObject()");
        run(row.chunk);
        steps(5);
        EXPECT_EQ(number("runs"), row.runs);
        run("h:destroy(); h = nil");
        steps(1);
    }
    EXPECT_TRUE(callErrors().empty());
}

// Callbacks that pull the ground from under a walk that has let go of what it
// passed: they clear the container running them and add to it, clear their object's
// tasks, destroy their object, or re-add a task the walk has passed. Nothing freed is
// touched (pools in passthrough mode, the sanitizers watch) and each walk goes on as
// it did.
TEST_F(ActionsHeldOnceTasks, CallbacksThatClearDestroyOrReAddWhileTheWalkLetsGo) {
    const struct {
        const char* kind;
        const char* chunk;  // on the object `h`
        double runs;
        const char* error;  // what the steps report, or null
    } rows[] = {
        {"clears its own sequence after one passed, then adds to it",
         "local s = SequenceTask(); s:add(LuaTask(0, count)); "
         "s:add(LuaTask(0, function() count(); s:clear(); s:add(LuaTask(0, count)) end)); "
         "s:add(LuaTask(0, function() runs = runs + 100 end)); h.tasks:add(s)",
         3, nullptr},
        {"clears its own split after one finished, then adds to it",
         "local s = SplitTask(); s:add(LuaTask(0, count)); "
         "s:add(LuaTask(0, function() count(); s:clear(); s:add(LuaTask(0, count)) end)); "
         "s:add(LuaTask(0, function() runs = runs + 100 end)); h.tasks:add(s)",
         3, nullptr},
        {"clears its object's tasks after one passed",
         "h.tasks:add(LuaTask(0, count)); h.tasks:add(LuaTask(0, function(o) count(); o.tasks:clear(); "
         "o.tasks:add(LuaTask(0, count)) end)); h.tasks:add(LuaTask(0, function() runs = runs + 100 end))",
         3, nullptr},
        {"destroys its object after one passed",
         "local s = SequenceTask(); s:add(LuaTask(0, count)); "
         "s:add(LuaTask(0, function(o) count(); o:destroy() end)); s:add(LuaTask(0, count)); h.tasks:add(s)",
         2, nullptr},
        {"re-adds one the walk has passed",
         "local first = LuaTask(0, count); h.tasks:add(first); "
         "h.tasks:add(LuaTask(0, function(o) count(); o.tasks:add(first) end)); h.tasks:add(LuaTask(0, count))",
         3, "attempt to use a destroyed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const size_t errorsBefore = callErrors().size();
        run("runs = 0; h = world:createGameObject()");
        run(row.chunk);
        steps(4);
        EXPECT_EQ(number("runs"), row.runs);
        const std::vector<std::string>& errors = callErrors();
        if (row.error) {
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_THAT(errors.back(), ::testing::HasSubstr(row.error));
        } else {
            EXPECT_EQ(errors.size(), errorsBefore);
        }
        // One row's object is gone already.
        run("pcall(function() h:destroy() end); h = nil");
        steps(1);
    }
}

}  // namespace
}  // namespace engine::hydra::testing
