// The action classes driven from scripts: constructors, overloads, ownership and
// the conventions' error texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/bindings/lua_conventions.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/scene/action.h"
#include "engine/scene/actor.h"
#include "engine/scene/camera.h"
#include "engine/scene/interp_action.h"

namespace engine::testing {
namespace {

using lua::testing::LuaStateTest;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Runs short Lua chunks that build actions and hand them to containers or actors, then checks the
// outcome through Lua asserts, C++ getters or error texts. SetUp puts one heap actor under `root`
// and gives scripts the globals `actor`, `calls` and `count()`; a test adds actions and `tick`
// advances the tree. Adding an action moves ownership from the script to the container or actor,
// and a finished one is deleted there, so a reference the script kept must turn stale rather than
// dangle. The second fixture adds more actors so that independent chains can run side by side.
class LuaActions : public LuaStateTest {
protected:
    // The base set-up goes first because the calls below already need the Lua state `L`.
    void SetUp() override {
        LuaStateTest::SetUp();
        actor = new ActorBase;
        // From here the actor belongs to the tree, so the fixture never deletes it itself. Being
        // under `root` is also what makes `tick` reach it.
        actor->setParent(&root);
        qvlb::pushBound(L, actor, false);
        lua_setglobal(L, "actor");
        run("calls = 0; function count() calls = calls + 1 end");
    }
    // A full collection frees what the script can no longer reach. Objects still held by globals
    // such as `held` or `uv` stay until the state itself goes.
    void TearDown() override {
        // The script's own objects go before the tree they may point into.
        lua_gc(L, LUA_GCCOLLECT, 0);
        // The base tear-down must stay last, since the collection above needs `L`.
        LuaStateTest::TearDown();
    }
    // Simulated time is frames times dt: `tick(10)` is about one second at the default step. Sums
    // of 0.1f are not exact, so tests that need an action finished tick a little past its
    // duration.
    void tick(int frames, float dt = 0.1f) {
        for (int i = 0; i < frames; ++i) tickTree(&root, dt);
    }
    // Each row is a chunk and the end its error message must have; matching the end leaves room
    // for a position prefix. The rows share one Lua state, so globals carry over from row to row
    // while locals do not. A failing row prints its chunk and the rest still run.
    void expectErrors(const std::vector<std::pair<const char*, const char*>>& rows) {
        for (const auto& [chunk, message] : rows) EXPECT_THAT(errorOf(chunk), EndsWith(message)) << chunk;
    }

    // Held by value, so it is destroyed with the fixture object, after TearDown has run.
    // Script-side cleanup therefore happens while the tree still exists.
    ActorBase root;
    ActorBase* actor = nullptr;
};

// Covers construction and container bookkeeping without ticking, so nothing here runs or finishes.
TEST_F(LuaActions, ConstructorsConstantsAndContainers) {
    // The extra arguments 1, 2, 3 do not become children: the count starts at 0. Adding `b` twice
    // counts it once, so `a` plus `b` gives 2, not 3. clearActions returns the same object, which
    // allows chaining. The 23 entries of `all` then bring the emptied container from 0 to 23.
    run(R"lua(
        local s = SequenceAction(1, 2, 3)
        assert(s.num_actions == 0)
        assert(InterpAction.Lerp == 0 and InterpAction.Smooth == 1 and InterpAction.Ramp == 2 and InterpAction.Fall == 3)
        assert(WaitFrameAction.Smooth == 1)
        local a = SleepAction(1)
        s:addAction(a)
        -- The script's last reference goes; the container keeps the action.
        a = nil
        collectgarbage()
        assert(s.num_actions == 1)
        local b = MoveAction(1, InterpAction.Smooth, v3f(1, 2, 3))
        s:addAction(b)
        s:addAction(b)
        assert(s.num_actions == 2)
        assert(rawequal(s:clearActions(), s))
        assert(s.num_actions == 0)
        -- Every class constructs with the arguments of its table.
        local all = {
            LoopAction(), SplitAction(), ScaleAction(1, 0, v3f(1, 1, 1)), ScaleOffsetAction(1, 1, v3f(1, 1, 1)),
            MoveOffsetAction(1, 2, v3f()), RotateAction(1, 3, v3f()), RotateOffsetAction(1, 4, v3f()),
            ColorAction(1, 0, colorf(1, 0, 0, 1)), ColorOffsetAction(1, 0, coloroffsetf(0.1, 0, 0, 0)),
            AlphaAction(1, 0, 0.5), AlphaOffsetAction(1, 0, -0.5), DeltaTimeAction(1, 0, 2),
            WorldSizeAction(1, 0, 100), ZoomFactorAction(1, 0, 2), ZoomFactorOffsetAction(1, 0, 1),
            LuaAlphaAction(1, nil, count), UVAction(1, 0), DestroyAction(2), LuaAction(1, count),
            LuaAction(1, count, {}), WaitFrameAction(), WaitFrameAction(0), WaitFrameAction(-3),
        }
        for _, x in ipairs(all) do s:addAction(x) end
        assert(s.num_actions == #all)
    )lua");
}

// A fractional loop count is cut, not rounded: 2.9 gives 2 rounds, where rounding would give 3.
TEST_F(LuaActions, CountedLoopTruncatesAndWaitsOfNoFramesWaitOne) {
    run(R"lua(
        local loop = FiniteLoopAction(2.9)
        loop:addAction(LuaAction(0, count))
        actor:addAction(loop)
    )lua");
    // Five frames are more than two rounds need, so a loop that failed to stop would push `calls`
    // past 2.
    tick(5);
    run("assert(calls == 2, calls)");
    // Without an engine a frame wait counts its own updates: a wait of -3 is a wait
    // of one frame.
    run(R"lua(
        calls = 0
        local s = SequenceAction()
        s:addAction(WaitFrameAction(-3))
        s:addAction(LuaAction(0, count))
        actor:addAction(s)
    )lua");
    // The first update is used up by the wait, so the function behind it in the sequence has not
    // run yet. It runs in the second update.
    tick(1);
    run("assert(calls == 0, calls)");
    tick(1);
    run("assert(calls == 1, calls)");
}

// An actor works through its own actions one after another. The first takes 0.5 seconds and the
// second none, yet the first must land in `seen[1]`; run side by side, the zero-time one would get
// there first.
TEST_F(LuaActions, LuaActionGetsTheActorAndItsArguments) {
    run(R"lua(
        args = { 'x' }
        seen = {}
        actor:addAction(LuaAction(0.5, function(a, t) seen[#seen + 1] = { a, t } end, args))
        actor:addAction(LuaAction(0, function(a, t) seen[#seen + 1] = { a, t } end))
    )lua");
    tick(10);
    // Lua compares tables by identity, so the test on `args` shows that the very same table
    // arrives, not a copy. Without a third constructor argument the function gets nil.
    run(R"lua(
        assert(#seen == 2)
        assert(seen[1][1] == actor and seen[1][2] == args)
        assert(seen[2][1] == actor and seen[2][2] == nil)
    )lua");
}

// A class is called through its table, which counts as argument 1. Script arguments are therefore
// numbered from 2: the 'soon' of `SleepAction('soon')` is reported as argument 2, and overload
// messages list `table` first.
TEST_F(LuaActions, OverloadsAndErrorTexts) {
    // The valid forms run first, so the failures below come from the arguments and not from a
    // missing constructor.
    run("local ok = LuaAction(1, count, {}); local ok2 = LuaAction(1, count); local w = WaitFrameAction()");
    // Classes with several constructors list the types they were given, while single signatures
    // name the first bad argument. nil passes as the start function of LuaAlphaAction, so its
    // error points at argument 4. Calls with a dot, such as `u.setScale(SleepAction(1), ...)`, put
    // a wrong object in the self position, argument 1.
    expectErrors({
        {"LuaAction(1, count, {}, 5)",
         "no matching overloaded function for 'LuaAction(table, number, function, table, "
         "number)'"},
        {"LuaAction(1, {})", "no matching overloaded function for 'LuaAction(table, number, table)'"},
        {"LuaAction('x', count)", "no matching overloaded function for 'LuaAction(table, string, function)'"},
        {"WaitFrameAction(2, 3)", "no matching overloaded function for 'WaitFrameAction(table, number, number)'"},
        {"SleepAction('soon')", "bad argument 2 to 'SleepAction' (float expected, got string)"},
        {"FiniteLoopAction({})", "bad argument 2 to 'FiniteLoopAction' (int expected, got table)"},
        {"MoveAction(1, 'smooth', v3f())",
         "bad argument 3 to 'MoveAction' (engine::actions::InterpAction::InterpType expected, got string)"},
        {"MoveAction(1, 0, v2f())", "bad argument 4 to 'MoveAction' (Vector3<float> expected, got v2f)"},
        {"ColorAction(1, 0, v3f())", "bad argument 4 to 'ColorAction' (Color<float> expected, got v3f)"},
        {"ColorOffsetAction(1, 0, colorf(1, 1, 1, 1))",
         "bad argument 4 to 'ColorOffsetAction' (ColorOffset<float> expected, got colorf)"},
        {"LuaAlphaAction(1, nil, 5)", "bad argument 4 to 'LuaAlphaAction' (qvlb::Function expected, got number)"},
        {"local u = UVAction(1, 0); u.setScale(SleepAction(1), v2f(), v2f())",
         "bad argument 1 to 'setScale' (engine::actions::UVAction* expected, got SleepAction)"},
        {"local s = SequenceAction(); s:addAction(5)",
         "bad argument 2 to 'addAction' (engine::actions::Action* expected, got number)"},
        {"local s = SequenceAction(); s.clearActions(SleepAction(1))",
         "bad argument 1 to 'clearActions' (engine::actions::ContainerAction* expected, got SleepAction)"},
        {"local s = SequenceAction(); s.num_actions = 3",
         "attempted to modify non-writable property 'SequenceAction.num_actions'"},
    });
}

// Two owners would each delete the action, and a container inside itself would have no outermost
// owner to delete it. Both are refused when the action is added, before any state changes hands.
TEST_F(LuaActions, AnActionHasOneOwnerFromScriptsToo) {
    expectErrors({
        {"local a = SleepAction(1); SequenceAction():addAction(a); SequenceAction():addAction(a)",
         "bad argument 2 to 'addAction' (the action already belongs to another container or actor)"},
        {"local a = SleepAction(1); SequenceAction():addAction(a); actor:addAction(a)",
         "bad argument 2 to 'addAction' (the action already belongs to another container or actor)"},
        {"local a = SleepAction(1); actor:addAction(a); SplitAction():addAction(a)",
         "bad argument 2 to 'addAction' (the action already belongs to another container or actor)"},
        {"local s = SequenceAction(); s:addAction(s)",
         "bad argument 2 to 'addAction' (a container cannot be added to itself or to a container inside it)"},
        {"local outer = SequenceAction(); local inner = LoopAction(); outer:addAction(inner); "
         "inner:addAction(outer)",
         "bad argument 2 to 'addAction' (a container cannot be added to itself or to a container inside it)"},
    });
    // Whatever was refused stayed with its owner or the script, and every object goes
    // exactly once (ASan watches).
    lua_gc(L, LUA_GCCOLLECT, 0);
    // The third row left a one-second sleep with `actor`. Twenty steps of 0.1 are two seconds, so
    // it finishes and the tree deletes it after the script's collection has already run.
    tick(20);
}

TEST_F(LuaActions, AReferenceToAFinishedAndDeletedActionIsStale) {
    // `done` is global so that the handle outlives this chunk. Ownership has passed to the actor
    // as soon as addAction returns, before any frame.
    run("done = SleepAction(0.1); actor:addAction(done); assert(not done:_isOwned())");
    // Three steps make 0.3 seconds, well past the 0.1 second sleep. The check below confirms that
    // the actor has dropped it before the stale handle is used.
    tick(3);
    EXPECT_FALSE(actor->hasActions());
    // Both uses must raise: reading a property of the deleted action, and passing it as an
    // argument to another object's method.
    EXPECT_THAT(errorOf("local n = done.num_actions"),
                HasSubstr("attempt to use a destroyed engine::actions::SleepAction"));
    EXPECT_THAT(errorOf("SequenceAction():addAction(done)"),
                HasSubstr("attempt to use a destroyed engine::actions::SleepAction"));
}

// The first function empties the sequence that is calling it. It must still be able to go on, call
// `count()` and read `num_actions` as 0, so the sequence has to stay alive until the update is
// over.
TEST_F(LuaActions, AScriptClearingItsOwnRunningSequenceStopsItAfterTheUpdate) {
    run(R"lua(
        local s = SequenceAction()
        s:addAction(LuaAction(0, function() s:clearActions(); count(); emptied = s.num_actions == 0 end))
        s:addAction(LuaAction(0, function() error('never runs') end))
        actor:addAction(s)
        held = s
    )lua");
    // One frame is enough to run the function, finish the emptied sequence and delete it. `held`
    // keeps the handle, so the check below meets a destroyed object and not nil.
    tick(1);
    // Emptied, it finished, and the root moved past it and deleted it.
    run("assert(calls == 1); assert(emptied)");
    EXPECT_THAT(errorOf("local n = held.num_actions"),
                HasSubstr("attempt to use a destroyed engine::actions::SequenceAction"));
    // Further frames must not bring the cleared actions back. The actor must also still accept and
    // run a new action, which takes `calls` from 1 to 2.
    tick(2);
    run("assert(calls == 1, calls); actor:addAction(LuaAction(0, count))");
    tick(1);
    run("assert(calls == 2, calls)");
    // The second function would raise if it were called, so the log is searched for its text.
    EXPECT_FALSE(log.contains("never runs")) << log.joined();
}

TEST_F(LuaActions, WorldSizeAndUVActionsFromScripts) {
    auto* camera = new OrthographicCamera;
    camera->setParent(&root);
    camera->setWorldSize({10, 10});
    // The pointer is converted to ActorBase* because it has to match the class record passed
    // beside it. The script thus handles the camera through the ActorBase methods.
    qvlb::pushObject(L, static_cast<ActorBase*>(camera), &qvlb::classRecord<ActorBase>, false, false);
    lua_setglobal(L, "camera");
    run("camera:addAction(WorldSizeAction(1, 0, 100)); uv = UVAction(1, 0); uv:setRotation(0, 90)");
    // Eleven steps of 0.1 are 1.1 seconds, so rounding cannot leave the one-second action short of
    // its target. One number sets both sides: 10 by 10 becomes 100 by 100.
    tick(11);
    EXPECT_NEAR(camera->getWorldSize().x, 100, 1e-4f);
    EXPECT_NEAR(camera->getWorldSize().y, 100, 1e-4f);
    lua_getglobal(L, "uv");
    // static_cast makes no check at run time, so the global must really hold a UVAction. After the
    // pop the global still refers to the object, which keeps the pointer valid.
    auto* uv = static_cast<actions::UVAction*>(static_cast<class_base*>(qvlb::toObject(L, -1)));
    lua_pop(L, 1);
    EXPECT_EQ(uv->getRotation().from.value(), 0.0f);
    // Scripts give degrees and the action stores radians: 90 becomes 1.5707964, half of pi.
    EXPECT_EQ(uv->getRotation().to.value(), 1.5707964f);
}

TEST_F(LuaActions, LuaAlphaActionWithoutAStartFunctionCallsOnlyItsUpdate) {
    run("values = {}; actor:addAction(LuaAlphaAction(1, nil, function(a, v) values[#values + 1] = v end))");
    // A step of 0.25 is exact in binary, so the fourth update lands on the full second and the
    // last value can be compared with 1 exactly. A nil start function is skipped and adds no call.
    tick(4, 0.25f);
    run("assert(#values == 4 and values[4] == 1, #values)");
}

// A zero-time action whose function adds another runs once a frame: what is added
// to a container while it runs waits for that container's next update, at an
// actor's root as inside a sequence, a loop, a counted loop or a split. Each chain
// below would stop by itself after 100000 links; before, all of them ran inside
// the first frame. A tree built before the frame still runs through in it.
class ZeroTimeRunaway : public LuaActions {
protected:
    void SetUp() override {
        LuaActions::SetUp();
        // Separate actors keep the cases apart, since the actions of one actor wait for each
        // other. They are parented in list order, which puts `k` after `f` and `g`.
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "k"}) {
            auto* other = new ActorBase;
            other->setParent(&root);
            qvlb::pushBound(L, other, false);
            lua_setglobal(L, name);
        }
    }
};

TEST_F(ZeroTimeRunaway, ActionsAddedWhileAContainerRunsWaitForTheNextFrame) {
    // Inside `chain`, the local function `f` hides the global actor `f`, and the loop variable `c`
    // hides the actor `c`. After the loop, `c:addAction(finite)` means the actor again.
    run(R"lua(
        runs = {}
        -- f runs, then adds a fresh zero-time action calling f again through `add`.
        local function chain(key, add)
            runs[key] = 0
            local function f()
                runs[key] = runs[key] + 1
                if runs[key] < 100000 then add(LuaAction(0, f)) end
            end
            return f
        end
        actor:addAction(LuaAction(0, chain('root', function(x) actor:addAction(x) end)))
        local seq, loop, finite, split = SequenceAction(), LoopAction(), FiniteLoopAction(3), SplitAction()
        for key, c in pairs{seq = seq, loop = loop, finite = finite, split = split} do
            c:addAction(LuaAction(0, chain(key, function(x) c:addAction(x) end)))
        end
        a:addAction(seq); b:addAction(loop); c:addAction(finite); d:addAction(split)
        -- A sleep that adds itself again once it is over, and the next chain link
        -- given as a whole sequence.
        e:addAction(LuaAction(0, chain('nested', function(x)
            local s = SequenceAction(); s:addAction(SleepAction(0)); s:addAction(x); e:addAction(s)
        end)))
    )lua");
    // What a script builds before the frame still runs through in one update: a
    // thousand zero-time actions in a sequence, a thousand added to an actor, and
    // sequences nested in a split.
    run(R"lua(
        local s = SequenceAction()
        for i = 1, 1000 do s:addAction(LuaAction(0, count)) end
        f:addAction(s)
        for i = 1, 1000 do g:addAction(LuaAction(0, count)) end
        local split = SplitAction()
        for i = 1, 10 do
            local inner = SequenceAction()
            for j = 1, 10 do inner:addAction(SleepAction(0)); inner:addAction(LuaAction(0, count)) end
            split:addAction(inner)
        end
        k:addAction(split)
        k:addAction(LuaAction(0, function() after = calls end))
    )lua");
    // Everything below must happen in this one frame: 1000 calls from `f`, 1000 from `g` and 10
    // times 10 from `k` make 2100. `after` reads the same total because `k` ticks last and its
    // second action waits for the split.
    tick(1);
    run(R"lua(
        for key, n in pairs(runs) do assert(n == 1, key .. " ran " .. n .. " times in the first frame") end
        assert(calls == 2100, calls); assert(after == 2100, tostring(after))
    )lua");
    // One link in the first frame and one in each of these three gives exactly 4 runs per chain. A
    // lower number would mean that an added action was lost.
    tick(3);
    run(R"lua(
        for key, n in pairs(runs) do assert(n == 4, key .. " ran " .. n .. " times in four frames") end
    )lua");
}

}  // namespace
}  // namespace engine::testing
