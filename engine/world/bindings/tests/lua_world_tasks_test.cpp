// Tasks from scripts: trees built with the constructors and run by an object's
// task component, ownership handed over by "add" (and refused for a second owner),
// stale values of deleted tasks, the argument errors, and callbacks that destroy,
// remove, clear or add to what runs them, or raise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/renderer/renderer.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/tasks/task_component.h"
#include "engine/world/testing/render_resources.h"

namespace engine::hydra::testing {
namespace {

class LuaWorldTasks : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        installRenderResources();
        spawned = spawnWorld();
        ASSERT_NE(spawned, nullptr);
        run(R"lua(
            function near(a, b, what)
                local d = math.max(math.abs(a.x - b.x), math.abs(a.y - b.y), math.abs(a.z - b.z))
                assert(d < 1e-4, (what or "") .. ": " .. a.x .. " " .. a.y .. " " .. a.z)
            end
            h = world:createGameObject()
            h.transform.position = v3f(0, 0, 0)
            calls = 0
            function count() calls = calls + 1 end
        )lua");
    }
    World* spawned = nullptr;
};

TEST_F(LuaWorldTasks, ClassesConstantsAndConstructors) {
    run(R"lua(
        assert(InterpTask.Lerp == 0 and InterpTask.Smooth == 1 and InterpTask.Ramp == 2 and InterpTask.Fall == 3)
        -- One component per object, added on first use.
        assert(h.tasks == h.tasks and TaskComponent.exact_cast(h.tasks) == h.tasks)
        assert(world:getComponentSystem(TaskComponentSystem.class_info()) ~= nil)
        assert(GameObjectHandle().tasks == nil)

        local seq = SequenceTask()
        assert(seq:_isOwned() and seq.num_tasks == 0)
        for _, t in ipairs{LoopTask(), FiniteLoopTask(2), SplitTask(), ScaleTask(1, 0, v3f(1, 1, 1)),
                           ScaleOffsetTask(1, 0, v3f()), MoveTask(1, 0, v3f()), MoveOffsetTask(1, 0, v3f()),
                           RotateTask(1, 0, v3f()), RotateOffsetTask(1, 0, v3f()), ColorTask(1, 0, colorf(0, 0, 0, 0)),
                           ColorOffsetTask(1, 0, coloroffsetf(0, 0, 0, 0)), SleepTask(1), DestroyTask(1), LuaTask(1, count),
                           LuaAlphaTask(1, nil, count), WaitWorldFrameTask(), WaitWorldFrameTask(3)} do
            assert(t:_isOwned())
            assert(seq:add(t) == t and not t:_isOwned())
        end
        assert(seq.num_tasks == 17)
        -- Extra arguments of a single-signature constructor are ignored.
        assert(SleepTask(1, "extra") ~= nil)
        seq:clear()
        assert(seq.num_tasks == 0)
    )lua");
    expectErrors({
        {"WaitWorldFrameTask('x')", "no matching overloaded function for 'WaitWorldFrameTask(table, string)'"},
        {"WaitWorldFrameTask(1, 2)", "no matching overloaded function for 'WaitWorldFrameTask(table, number, number)'"},
        {"LuaTask(1, 'f')", "bad argument 3 to 'LuaTask' (qvlb::Function expected, got string)"},
        {"LuaAlphaTask(1, nil, 2)", "bad argument 4 to 'LuaAlphaTask' (qvlb::Function expected, got number)"},
        {"MoveTask(1, 0, v2f())", "bad argument 4 to 'MoveTask' (Vector3<float> expected, got v2f)"},
        {"ColorOffsetTask(1, 0, colorf(1, 1, 1, 1))",
         "bad argument 4 to 'ColorOffsetTask' (ColorOffset<float> expected, got colorf)"},
        {"SleepTask('x')", "bad argument 2 to 'SleepTask' (float expected, got string)"},
        {"FiniteLoopTask()", "bad argument 2 to 'FiniteLoopTask' (int expected, got no value)"},
        {"UVTask(1, 0, 5)",
         "bad argument 4 to 'UVTask' (std::shared_ptr<engine::TextureResource> expected, got number)"},
        {"h.tasks:add(5)", "bad argument 2 to 'add' (engine::hydra::Task* expected, got number)"},
        {"h.tasks:add(h)", "bad argument 2 to 'add' (engine::hydra::Task* expected, got GameObjectHandle)"},
        {"SequenceTask():add(v3f())", "bad argument 2 to 'add' (engine::hydra::Task* expected, got v3f)"},
        {"SequenceTask().num_tasks = 1", "attempted to modify non-writable property 'SequenceTask.num_tasks'"},
        {"return ContainerTask()", "attempt to call global 'ContainerTask' (a table value)"},
        {"return SleepTask(1).class_info", "attempted to access non-readable property 'SleepTask.class_info'"},
    });
}

// How many fixed steps a wait lasts is checked as the script gave it: a negative
// count is refused naming it (-1 was taken as 4294967295 steps, a wait that never
// ends), and a fraction is cut with one line (2.5 waited 2 steps without a word).
class TaskRateMessages : public LuaWorldTasks {};

TEST_F(TaskRateMessages, FrameCountsAreCheckedAndNamedAsGiven) {
    log.clear();
    expectErrors({
        {"WaitWorldFrameTask(-1)", "WaitWorldFrameTask: -1 is refused: the frame count must not be negative"},
        {"WaitWorldFrameTask(-0.5)", "WaitWorldFrameTask: -0.5 is refused: the frame count must not be negative"},
        {"WaitWorldFrameTask(-2147483648)",
         "WaitWorldFrameTask: -2147483648 is refused: the frame count must not be negative"},
        {"WaitWorldFrameTask(0/0)", "no matching overloaded function for 'WaitWorldFrameTask(table, number)'"},
        {"WaitWorldFrameTask(2^31)", "no matching overloaded function for 'WaitWorldFrameTask(table, number)'"},
    });
    EXPECT_TRUE(log.lines().empty()) << log.joined();

    // Each wait ends in the step its whole part says, beside a wait of that many.
    run(R"lua(
        ended, wholeEnded = {}, {}
        function waiter(given, whole)
            local key = #ended + 1
            ended[key], wholeEnded[key] = false, false
            local seq = SequenceTask()
            seq:add(WaitWorldFrameTask(given))
            seq:add(LuaTask(0, function() ended[key] = world.game_frame end))
            world:createGameObject().tasks:add(seq)
            seq = SequenceTask()
            seq:add(WaitWorldFrameTask(whole))
            seq:add(LuaTask(0, function() wholeEnded[key] = world.game_frame end))
            world:createGameObject().tasks:add(seq)
        end
    )lua");
    const struct {
        const char* given;
        const char* whole;
        const char* line;  // null: none
    } rows[] = {
        {"2.5", "2", "WaitWorldFrameTask: 2.5 frames is cut to the whole number 2"},
        {"'3.75'", "3", "WaitWorldFrameTask: 3.75 frames is cut to the whole number 3"},
        {"0.5", "0", "WaitWorldFrameTask: 0.5 frames is cut to the whole number 0"},
        {"-0", "0", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        log.clear();
        run((std::string("waiter(") + row.given + ", " + row.whole + ")").c_str());
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    steps(6);
    run(R"lua(
        assert(#ended == 4)
        for key, frame in ipairs(ended) do
            assert(frame and frame == wholeEnded[key], key .. ": " .. tostring(frame) .. " " .. tostring(wholeEnded[key]))
        end
    )lua");
}

// The script's tree runs to its end: the object reaches the target, the colour
// its tint, and the callback runs once with the object's handle.
TEST_F(LuaWorldTasks, AScriptBuiltSequenceRuns) {
    run(R"lua(
        h:addComponent(SpriteRenderComponent.class_info()).color = colorf(1, 1, 1, 1)
        local seq = SequenceTask()
        seq:add(MoveTask(0.5, InterpTask.Smooth, v3f(10, 5, 0)))
        seq:add(SleepTask(0.25))
        seq:add(ColorTask(0.25, InterpTask.Lerp, colorf(1, 0, 0, 1)))
        seq:add(RotateTask(0.1, InterpTask.Lerp, v3f(0, 0, 90)))
        seq:add(LuaTask(0, function(o) calls = calls + 1; reported = o end))
        h.tasks:add(seq)
        seq = nil
        collectgarbage()
    )lua");
    steps(20);
    EXPECT_EQ(number("calls"), 0);
    steps(20);
    run(R"lua(
        assert(calls == 1, calls)
        assert(reported == h and reported ~= nil)
        near(h.transform.position, v3f(10, 5, 0), "the move's target")
        near(h.transform.euler_orientation, v3f(0, 0, math.pi / 2), "degrees became radians")
        local c = h:getRenderComponent().color
        assert(math.abs(c.r - 1) < 1e-5 and math.abs(c.g) < 1e-5 and math.abs(c.b) < 1e-5, "the tint")
    )lua");
    steps(10);
    EXPECT_EQ(number("calls"), 1);
}

// LuaTask calls once per run, even in a split; LuaAlphaTask calls its start
// function once, then passes the fraction, 1 on the last step; a loop reruns both.
TEST_F(LuaWorldTasks, ScriptCallbacks) {
    run(R"lua(
        alphas, starts = {}, 0
        local split = SplitTask()
        split:add(LuaTask(0, count))
        split:add(LuaAlphaTask(0.1, function(o) assert(o == h); starts = starts + 1 end,
                               function(o, a) assert(o == h); alphas[#alphas + 1] = a end))
        local loop = FiniteLoopTask(2)
        loop:add(split)
        h.tasks:add(loop)
    )lua");
    steps(12);
    run(R"lua(
        assert(calls == 2, calls)
        assert(starts == 2, starts)
        -- Two passes of rising fractions, each ending on 1.
        local ones = 0
        for i, a in ipairs(alphas) do
            if a == 1 then ones = ones + 1 else assert(a > 0 and a < 1 and (i == 1 or alphas[i - 1] == 1 or a > alphas[i - 1])) end
        end
        assert(ones == 2 and alphas[#alphas] == 1, #alphas)
        assert(math.abs(alphas[1] - 1 / 3) < 1e-4)
        -- The start value may be anything, nil included.
        h.tasks:add(LuaAlphaTask(0, 5, count))
        h.tasks:add(LuaAlphaTask(0, nil, count))
    )lua");
    steps(2);
    EXPECT_EQ(number("calls"), 4);
    EXPECT_TRUE(callErrors().empty());
}

// A callback that raises is reported once and its task counts as finished.
TEST_F(LuaWorldTasks, ACallbackThatRaisesIsReportedOnce) {
    run(R"lua(
        h.tasks:add(LuaTask(0, function() error("lua task failed") end))
        h.tasks:add(LuaAlphaTask(1, nil, function(o, a) error("alpha failed") end))
        h.tasks:add(LuaAlphaTask(1, function() error("start failed") end, count))
        h.tasks:add(LuaTask(0, count))
    )lua");
    steps(10);
    ASSERT_EQ(callErrors().size(), 3u);
    EXPECT_THAT(callErrors()[0], ::testing::HasSubstr("lua task failed"));
    EXPECT_THAT(callErrors()[1], ::testing::HasSubstr("alpha failed"));
    EXPECT_THAT(callErrors()[2], ::testing::HasSubstr("start failed"));
    EXPECT_EQ(number("calls"), 1);
}

// A task has one owner: a second "add" raises and changes nothing; adding to the
// list that holds it already is no error and no change; a container cannot go
// inside itself. "add" gives up the script's ownership only when it succeeds.
TEST_F(LuaWorldTasks, ASecondOwnerRaises) {
    run(R"lua(
        a, b, m = SequenceTask(), SequenceTask(), MoveTask(1, 0, v3f(1, 0, 0))
        a:add(m)
        assert(a:add(m) == m and a.num_tasks == 1)
    )lua");
    expectErrors({
        {"b:add(m)", "bad argument 2 to 'add' (the task belongs to another container already)"},
        {"h.tasks:add(m)", "bad argument 2 to 'add' (the task belongs to another container already)"},
        {"a:add(a)", "bad argument 2 to 'add' (a container cannot hold itself or a container it is in)"},
        {"local inner = SequenceTask(); a:add(inner); inner:add(a)",
         "bad argument 2 to 'add' (a container cannot hold itself or a container it is in)"},
    });
    run(R"lua(
        assert(a.num_tasks == 2 and b.num_tasks == 0)
        assert(a:_isOwned() and b:_isOwned())
        h.tasks:add(a)
        assert(not a:_isOwned())
        h.tasks:add(a)
    )lua");
    expectErrors({{"b:add(a)", "bad argument 2 to 'add' (the task belongs to another container already)"}});
    run("a, b, m = nil, nil, nil; collectgarbage()");
    steps(40);
    run(R"lua(near(h.transform.position, v3f(1, 0, 0), "the move ran from the component"))lua");
}

// The script's value of a task its owner deleted raises instead of reaching freed
// memory.
TEST_F(LuaWorldTasks, AValueOfADeletedTaskGoesStale) {
    run(R"lua(
        kept = SequenceTask()
        kept:add(SleepTask(0))
        h.tasks:add(kept)
    )lua");
    steps(3);
    EXPECT_THAT(errorOf("return kept.num_tasks"), ::testing::HasSubstr("attempt to use a destroyed"));
    EXPECT_THAT(errorOf("kept:add(SleepTask(1))"), ::testing::HasSubstr("attempt to use a destroyed"));
}

// Callbacks that pull the ground from under the running walk: the walk stops
// before the next task, and nothing freed is touched (pools in passthrough mode).
TEST_F(LuaWorldTasks, ACallbackDestroysItsOwnObject) {
    run(R"lua(
        h.tasks:add(LuaTask(0, function(o) o:destroy() end))
        h.tasks:add(LuaTask(0, count))
    )lua");
    steps(3);
    EXPECT_EQ(number("calls"), 0);
    run("assert(h:isDestroyed() and h.tasks == nil)");
}

TEST_F(LuaWorldTasks, ACallbackRemovesTheTaskComponent) {
    run(R"lua(
        h.tasks:add(LuaTask(0, function(o) o:removeComponent(TaskComponent.class_info()) end))
        h.tasks:add(LuaTask(0, count))
    )lua");
    steps(3);
    EXPECT_EQ(number("calls"), 0);
    run("assert(not h:isDestroyed())");
}

TEST_F(LuaWorldTasks, ACallbackClearsTheComponent) {
    run(R"lua(
        local tasks = h.tasks
        tasks:add(LuaTask(0, function(o)
            tasks:clear()
            tasks:add(LuaTask(0, function() after = world.game_frame end))
            clearedAt = world.game_frame
        end))
        tasks:add(LuaTask(0, count))
    )lua");
    steps(3);
    EXPECT_EQ(number("calls"), 0);
    EXPECT_EQ(number("after"), number("clearedAt") + 1) << "the task added after the clear runs at the next step";
}

TEST_F(LuaWorldTasks, ACallbackAddsTasks) {
    run(R"lua(
        local tasks = h.tasks
        tasks:add(LuaTask(0, function(o)
            addedAt = world.game_frame
            tasks:add(LuaTask(0, function() after = world.game_frame end))
        end))
        tasks:add(LuaTask(0, count))
    )lua");
    steps(2);
    EXPECT_EQ(number("calls"), 1);
    EXPECT_EQ(number("after"), number("addedAt") + 1)
        << "appended to the running sequence, after the pending task, and run at the next step";
}

// UVTask takes a texture, and a resource that is not one is refused.
TEST_F(LuaWorldTasks, UVTaskTakesOnlyTextures) {
    run(R"lua(
        local tex = TextureResource.fast_cast(Resources.get():load('builtin://test/a'))
        local uv = UVTask(0.5, InterpTask.Lerp, tex)
        assert(uv:setRotation(0, 180) == 180)
        uv:setScale(v2f(1, 1), v2f(2, 2))
        uv:setLocation(v2f(0, 0), v2f(1, 1))
        h.tasks:add(uv)
        material = Resources.get():load('builtin://material/default_opaque')
        assert(material ~= nil)
    )lua");
    steps(20);
    EXPECT_THAT(errorOf("UVTask(1, 0, material)"),
                ::testing::EndsWith("bad argument 4 to 'UVTask' (std::shared_ptr<engine::TextureResource> expected, "
                                    "got Resource)"));
}

// A zero-time task whose function adds another runs once a step: what is added to
// a container while it runs waits for its next step, in the component's sequence
// as inside a sequence, a loop, a counted loop or a split, and an object made by a
// task during the walk first runs its tasks at the next step. Each chain would
// stop by itself after 100000 links; before, all of them ran inside the first step.
// A tree built before the step still runs through in it.
class ZeroTimeRunawayTasks : public LuaWorldTasks {};

TEST_F(ZeroTimeRunawayTasks, TasksAddedWhileAWalkRunsWaitForTheNextStep) {
    run(R"lua(
        runs = {}
        local function chain(key, add)
            runs[key] = 0
            local function f()
                runs[key] = runs[key] + 1
                if runs[key] < 100000 then add(LuaTask(0, f)) end
            end
            return f
        end
        h.tasks:add(LuaTask(0, chain('component', function(t) h.tasks:add(t) end)))
        for key, c in pairs{seq = SequenceTask(), loop = LoopTask(), finite = FiniteLoopTask(3), split = SplitTask()} do
            c:add(LuaTask(0, chain(key, function(t) c:add(t) end)))
            world:createGameObject().tasks:add(c)
        end
        -- Each link on an object of its own, made by the link before.
        world:createGameObject().tasks:add(LuaTask(0, chain('objects', function(t)
            world:createGameObject().tasks:add(t)
        end)))
        -- A tree built before the step still runs through in it.
        local seq = SequenceTask()
        for i = 1, 1000 do seq:add(LuaTask(0, count)) end
        world:createGameObject().tasks:add(seq)
        local other = world:createGameObject()
        for i = 1, 1000 do other.tasks:add(SleepTask(0)); other.tasks:add(LuaTask(0, count)) end
    )lua");
    steps(1);
    run(R"lua(
        for key, n in pairs(runs) do assert(n == 1, key .. " ran " .. n .. " times in the first step") end
    )lua");
    EXPECT_EQ(number("calls"), 2000);
    steps(3);
    run(R"lua(
        for key, n in pairs(runs) do assert(n == 4, key .. " ran " .. n .. " times in four steps") end
    )lua");
    EXPECT_TRUE(callErrors().empty());
}

// Task containers nested 50,000 deep by a script: the add past 256 levels below the
// tree's root raises with the bound named, the levels below it stay, the object runs
// three steps and goes with its tasks. `made` counts the adds that went through.
class DeepNestingTasks : public LuaWorldTasks {};

TEST_F(DeepNestingTasks, FiftyThousandLevelsStopAtTheBoundWithItsName) {
    defineNest();
    struct Row {
        const char* tree;
        const char* build;
        int made;
        int ran;
    };
    const Row rows[] = {
        {"sequences",
         "local c = LuaTask(0, count); made, err = nest(50000, function() local s = SequenceTask(); "
         "s:add(c); c = s end); loose = c",
         256, 0},
        {"splits",
         "local c = LuaTask(0, count); made, err = nest(50000, function() local s = SplitTask(); "
         "s:add(c); c = s end); loose = c",
         256, 0},
        {"loops",
         "local c = LuaTask(0, count); made, err = nest(50000, function() local s = LoopTask(); "
         "s:add(c); c = s end); loose = c",
         256, 0},
        {"counted loops",
         "local c = LuaTask(0, count); made, err = nest(50000, function() local s = "
         "FiniteLoopTask(2); s:add(c); c = s end); loose = c",
         256, 0},
        // Down from the component's own sequence, the tree's root; each level runs a
        // zero-time task before it goes down to the next.
        {"tasks of an object",
         "local c = SequenceTask(); o.tasks:add(c); made, err = nest(50000, function() local s = "
         "SequenceTask(); c:add(LuaTask(0, count)); c:add(s); c = s end)",
         255, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        run("calls = 0; o = world:createGameObject()");
        run(row.build);
        EXPECT_EQ(number("made"), row.made);
        run("assert(err:find(\"bad argument 2 to 'add' %(tasks nest at most 256 levels deep%)$\"), err)");
        steps(3);
        EXPECT_EQ(number("calls"), row.ran);
        run("loose = nil; o:destroy(); o = nil; collectgarbage()");
        steps(2);
    }
    EXPECT_TRUE(callErrors().empty());
}

}  // namespace
}  // namespace engine::hydra::testing
