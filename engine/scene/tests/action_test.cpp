#include "engine/scene/action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/scene/interp_action.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {

// Counts its updates; finishes after `duration` like a sleep.
class ProbeAction : public actions::TimedAction {
    ENGINE_CLASS(ProbeAction)
public:
    ProbeAction(float duration, int* updates) : TimedAction(duration), updates(updates) {}
    ~ProbeAction() override {
        if (deleted) ++*deleted;
    }
    void update(float dt) override {
        ++*updates;
        TimedAction::update(dt);
    }
    int* updates;
    int* deleted = nullptr;
};

}  // namespace engine::scene_test

ENGINE_CLASS_IMPL(engine::scene_test::ProbeAction, engine::actions::TimedAction)

namespace engine::scene_test {
namespace {

using namespace engine::actions;

class Actions : public SceneTest {
protected:
    // Drives an action the way a runner does.
    static void step(Action& action, float dt) { drive(action, dt); }
};

TEST_F(Actions, SequenceOfSleepThenLuaActionCallsTheScriptInTheUpdateTheSleepEnds) {
    run("calls = 0; seen = nil; function f(actor, t) calls = calls + 1; seen = actor end");
    ActorBase actor;
    SequenceAction sequence;
    sequence.addAction(new SleepAction(1.0f));
    lua_getglobal(L, "f");
    sequence.addAction(new LuaAction(0, qvlb::Function(L, luaL_ref(L, LUA_REGISTRYINDEX))));
    sequence.setTarget(&actor);
    setGlobal("expected", &actor);

    step(sequence, 0.6f);
    run("assert(calls == 0, calls)");
    EXPECT_FALSE(sequence.isFinished());
    step(sequence, 0.6f);
    // The sleep ends at -0.2 and the script action then gets the whole 0.6.
    run("assert(calls == 1, calls); assert(seen == expected)");
    EXPECT_TRUE(sequence.isFinished());
    step(sequence, 0.6f);
    run("assert(calls == 1, calls)");
}

TEST_F(Actions, LuaActionPassesItsArgumentTableOnlyWhenGivenOne) {
    run("got = {}; args = { 7 }; function f(actor, t) got[#got + 1] = t == nil and 'none' or t end");
    ActorBase actor;
    SplitAction split;
    lua_getglobal(L, "f");
    const qvlb::Function f(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_getglobal(L, "args");
    split.addAction(new LuaAction(0.5f, f, qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX))));
    split.addAction(new LuaAction(0.5f, f));
    split.setTarget(&actor);
    step(split, 0.25f);
    run("assert(#got == 0)");
    step(split, 0.25f);
    run("assert(#got == 2); assert(got[1] == args); assert(got[2] == 'none')");
}

TEST_F(Actions, ZeroSleepsThenZeroDestroyDestroyInTheFirstUpdate) {
    auto* actor = new ActorBase;
    SequenceAction* sequence = new SequenceAction;
    for (int i = 0; i < 3; ++i) sequence->addAction(new SleepAction(0));
    sequence->addAction(new DestroyAction(0));
    actor->addAction(sequence);
    actor->runActions(0.01f);
    EXPECT_TRUE(actor->isDestroyed());
    delete actor;
}

TEST_F(Actions, FiniteLoopRunsEachPassFromTheUpdateAfterThePreviousEnds) {
    struct Row {
        int passes;
        int finishedAfter;
        int childUpdates;
    };
    // Three passes of a 1 s sleep at dt 0.5: each pass ends in its second update.
    for (const Row row : {Row{3, 6, 6}, Row{0, 0, 0}, Row{-2, 0, 0}}) {
        int updates = 0;
        FiniteLoopAction loop(row.passes);
        loop.addAction(new ProbeAction(1.0f, &updates));
        loop.start();
        int count = 0;
        while (!loop.isFinished() && count < 20) {
            step(loop, 0.5f);
            ++count;
        }
        EXPECT_EQ(count, row.finishedAfter) << row.passes;
        EXPECT_EQ(updates, row.childUpdates) << row.passes;
    }
}

TEST_F(Actions, LoopNeverLetsItsSequenceMoveOnAndRestartsItsChildren) {
    int first = 0, after = 0;
    SequenceAction sequence;
    auto* loop = new LoopAction;
    loop->addAction(new ProbeAction(0.1f, &first));
    sequence.addAction(loop);
    sequence.addAction(new ProbeAction(0, &after));
    for (int i = 0; i < 10; ++i) step(sequence, 0.1f);
    EXPECT_FALSE(sequence.isFinished());
    EXPECT_EQ(after, 0);
    // One pass per update, the restart in the update after it.
    EXPECT_EQ(first, 10);
}

TEST_F(Actions, SplitSkipsAFinishedChildAndFinishesWithTheLongest) {
    int shortUpdates = 0, longUpdates = 0;
    SplitAction split;
    split.addAction(new ProbeAction(1.0f, &shortUpdates));
    split.addAction(new ProbeAction(2.0f, &longUpdates));
    for (int i = 0; i < 3; ++i) step(split, 0.5f);
    EXPECT_FALSE(split.isFinished());
    step(split, 0.5f);
    EXPECT_TRUE(split.isFinished());
    EXPECT_EQ(shortUpdates, 2);
    EXPECT_EQ(longUpdates, 4);
}

TEST_F(Actions, EmptyContainersAndAddingTwice) {
    SequenceAction sequence;
    EXPECT_TRUE(sequence.isFinished());
    int updates = 0;
    auto* probe = new ProbeAction(1, &updates);
    EXPECT_TRUE(sequence.addAction(probe));
    EXPECT_TRUE(sequence.addAction(probe));
    EXPECT_EQ(sequence.getNumActions(), 1u);
    SplitAction split;
    EXPECT_TRUE(split.isFinished());
}

TEST_F(Actions, AnActionHasOneOwnerAndNoContainerHoldsItsOwnAncestor) {
    SequenceAction a;
    auto* inner = new SequenceAction;
    auto* leaf = new SleepAction(1);
    ASSERT_TRUE(a.addAction(inner));
    ASSERT_TRUE(inner->addAction(leaf));
    SequenceAction other;
    EXPECT_FALSE(other.addAction(leaf));
    EXPECT_FALSE(inner->addAction(inner));
    EXPECT_FALSE(inner->addAction(&a));
    ActorBase actor;
    EXPECT_FALSE(actor.addAction(leaf));
    EXPECT_FALSE(actor.hasActions());
    EXPECT_EQ(other.getNumActions(), 0u);
    EXPECT_EQ(inner->getNumActions(), 1u);
    EXPECT_EQ(leaf->getOwner(), inner);
}

TEST_F(Actions, FrameWaitsCountEngineFrames) {
    Engine engine;
    start(engine);
    auto* actor = new ActorBase;
    ActorBase::spawn(engine.getRoot(), actor);
    for (int i = 0; i < 10; ++i) {
        clock.advance(0.02);
        engine.update();
    }
    ASSERT_EQ(engine.getFrameCount(), 10u);
    WaitFrameAction three(3);
    three.setTarget(actor);
    WaitFrameAction zero(0);
    zero.setTarget(actor);
    step(three, 0.02f);
    step(zero, 0.02f);
    EXPECT_FALSE(three.isFinished());
    EXPECT_FALSE(zero.isFinished());
    std::vector<uint32_t> finishedAt;
    for (int frame = 0; frame < 5; ++frame) {
        clock.advance(0.02);
        engine.update();
        step(three, 0.02f);
        if (three.isFinished()) finishedAt.push_back(engine.getFrameCount());
        if (frame == 0) {
            EXPECT_TRUE(zero.isFinished());
        }
    }
    EXPECT_EQ(finishedAt.front(), 13u);

    // Without an engine it counts its own updates, the starting one not included.
    WaitFrameAction detached(2);
    step(detached, 0.02f);
    step(detached, 0.02f);
    EXPECT_FALSE(detached.isFinished());
    step(detached, 0.02f);
    EXPECT_TRUE(detached.isFinished());
    engine.destroy();
}

// Each action goes as the root moves past it; the root still reports the batch
// until the tick that sees it finished restarts it.
TEST_F(Actions, ActorRunsAddedActionsInSequenceAndDeletesAFinishedBatch) {
    ActorBase actor;
    int a = 0, b = 0, deleted = 0;
    auto* first = new ProbeAction(0.5f, &a);
    first->deleted = &deleted;
    auto* second = new ProbeAction(0.5f, &b);
    second->deleted = &deleted;
    actor.addAction(first);
    actor.addAction(second);
    EXPECT_EQ(first->getTarget(), &actor);
    EXPECT_TRUE(actor.hasActions());
    actor.runActions(0.5f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(actor.hasActions());
    actor.runActions(0.5f);
    EXPECT_FALSE(actor.hasActions());
}

// Actions added to a container after it went to an actor take the container's
// target, at any depth: they move the actor instead of running without one.
TEST_F(Actions, NestedActionTargetComesFromItsContainer) {
    ActorBase actor;
    auto* sequence = new SequenceAction;
    actor.addAction(sequence);
    sequence->addAction(new MoveAction(1.0f, InterpAction::Lerp, {10, 0, 0}));
    auto* split = new SplitAction;
    sequence->addAction(split);
    auto* inner = new SequenceAction;
    split->addAction(inner);
    inner->addAction(new MoveOffsetAction(1.0f, InterpAction::Lerp, {0, 4, 0}));
    for (int i = 0; i < 4; ++i) actor.runActions(0.5f);
    EXPECT_EQ(actor.getLocation(), (Vector3<float>{10, 4, 0}));
    // Without a target the container gives none.
    SequenceAction loose;
    auto* move = new MoveAction(1.0f, InterpAction::Lerp, {1, 0, 0});
    loose.addAction(move);
    EXPECT_EQ(move->getTarget(), nullptr);
}

TEST_F(Actions, ClearActionsStopsTheOldRootsWithinTheSameFrame) {
    Engine engine;
    start(engine);
    auto* first = new JournalActor(journal, "first");
    auto* second = new ActorBase;
    ActorBase::spawn(engine.getRoot(), first);
    ActorBase::spawn(engine.getRoot(), second);
    int updates = 0, deleted = 0;
    auto* probe = new ProbeAction(10, &updates);
    probe->deleted = &deleted;
    auto* split = new SplitAction;
    split->addAction(probe);
    second->addAction(split);
    // The first actor clears the second's actions before the second ticks.
    first->onTick = [&] { second->clearActions(); };
    clock.advance(0.02);
    engine.update();
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(second->hasActions());
    EXPECT_FALSE(second->isClearActionsRequested());

    // On an actor without actions it does nothing.
    ActorBase idle;
    idle.clearActions();
    EXPECT_FALSE(idle.isClearActionsRequested());
    engine.destroy();
}

TEST_F(Actions, AScriptClearingItsOwnRunningContainerTakesEffectAfterTheUpdate) {
    // A native stand-in for a script action that clears the sequence holding it.
    struct Clearing : SleepAction {
        Clearing(ContainerAction* c) : SleepAction(0), container(c) {}
        void update(float dt) override {
            SleepAction::update(dt);
            container->clear();
            // Still alive: the clear waits for the container's update to return.
            EXPECT_EQ(getOwner(), container);
        }
        ContainerAction* container;
    };
    int after = 0;
    SequenceAction sequence;
    auto* loop = new LoopAction;
    sequence.addAction(loop);
    loop->addAction(new Clearing(loop));
    loop->addAction(new ProbeAction(0, &after));
    step(sequence, 0.1f);
    EXPECT_EQ(loop->getNumActions(), 0u);
    EXPECT_EQ(after, 0);
    step(sequence, 0.1f);
}

TEST_F(Actions, NanDurationFinishesAtOnceAndInfiniteNeverDoes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ActorBase actor;
    MoveAction nanMove(nan, InterpAction::Lerp, {10, 0, 0});
    nanMove.setTarget(&actor);
    step(nanMove, 0.1f);
    EXPECT_TRUE(nanMove.isFinished());
    EXPECT_EQ(actor.getLocation(), (Vector3<float>{10, 0, 0}));
    MoveAction forever(inf, InterpAction::Lerp, {10, 0, 0});
    forever.setTarget(&actor);
    for (int i = 0; i < 5; ++i) step(forever, 1000);
    EXPECT_FALSE(forever.isFinished());
    EXPECT_EQ(actor.getLocation(), (Vector3<float>{10, 0, 0}));
}

// A timed action runs as many steps as its duration takes: a duration that is a
// whole number of steps ends on the last of them, whatever the rounding of the
// single-precision duration and steps (a float countdown left 7e-9 s of 0.1 s after
// six steps of 1/60 s and ran a seventh); one that is not ends on the step that
// passes it, a microsecond over included. A move ends at its target there.
class TimedActionSteps : public Actions {};

TEST_F(TimedActionSteps, AWholeNumberOfStepsEndsOnTheLastOfThem) {
    struct Row {
        float duration;
        float stepsPerSecond;
        int steps;
    };
    const Row rows[] = {
        {0.1f, 60, 6},      {0.2f, 30, 6},    {0.5f, 30, 15},     {2.0f, 30, 60},  {0.3f, 10, 3},  {0.1f, 50, 5},
        {1.0f / 3, 60, 20}, {10.0f, 60, 600}, {1.0f, 1000, 1000}, {0.105f, 60, 7}, {0.09f, 60, 6}, {0.100001f, 60, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.duration << " s at " << row.stepsPerSecond << " steps a second");
        const float dt = 1.0f / row.stepsPerSecond;
        ActorBase actor;
        SleepAction sleep(row.duration);
        MoveAction move(row.duration, InterpAction::Lerp, {10, 0, 0});
        move.setTarget(&actor);
        int steps = 0;
        while (!sleep.isFinished() && steps < 2 * row.steps) {
            step(sleep, dt);
            step(move, dt);
            ++steps;
            EXPECT_EQ(move.isFinished(), sleep.isFinished());
        }
        EXPECT_EQ(steps, row.steps);
        // Each step adds its difference in single precision: a thousand of them stray.
        EXPECT_NEAR(actor.getLocation().x, 10, 1e-3);
    }
}

// What a container does with a child it ran to its end: outside loops it deletes it
// (a sequence once it moved past it, a split once it finished) and counts it still;
// a loop, and whatever a loop holds at any depth, keeps it to run it again.
class ActionsHeldOnceContainers : public SceneTest {};

TEST_F(ActionsHeldOnceContainers, OnlyContainersOutsideLoopsDeleteWhatTheyRan) {
    int updates = 0, deleted = 0;
    auto probe = [&](float duration) {
        auto* p = new ProbeAction(duration, &updates);
        p->deleted = &deleted;
        return p;
    };
    ActorBase actor;
    auto* sequence = new SequenceAction;
    sequence->addAction(probe(0.5f));
    sequence->addAction(probe(1.0f));
    auto* split = new SplitAction;
    split->addAction(probe(0.5f));
    split->addAction(probe(1.0f));
    sequence->addAction(split);
    actor.addAction(sequence);
    actor.runActions(0.5f);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(sequence->getNumActions(), 3u);
    EXPECT_EQ(sequence->getChildren().size(), 2u);
    actor.runActions(0.5f);
    // The second probe, then the split's shorter one.
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(split->getChildren().size(), 1u);
    EXPECT_EQ(split->getNumActions(), 2u);
    actor.runActions(0.5f);
    // The split finished and went with its last child; the sequence went too.
    EXPECT_EQ(deleted, 4);
    EXPECT_TRUE(actor.hasActions());
    actor.runActions(0.5f);
    EXPECT_FALSE(actor.hasActions());

    // In a loop: a sequence added before, one added inside it afterwards, and the
    // split in that: each keeps what it ran, pass after pass.
    auto* loop = new LoopAction;
    auto* inLoop = new SequenceAction;
    inLoop->addAction(probe(0.5f));
    loop->addAction(inLoop);
    actor.addAction(loop);
    auto* later = new SequenceAction;
    inLoop->addAction(later);
    auto* laterSplit = new SplitAction;
    later->addAction(laterSplit);
    laterSplit->addAction(probe(0.5f));
    for (const Action* a :
         {static_cast<Action*>(inLoop), static_cast<Action*>(later), static_cast<Action*>(laterSplit)})
        EXPECT_TRUE(a->mayRunAgain());
    const int before = updates;
    for (int i = 0; i < 6; ++i) actor.runActions(0.5f);
    // A pass an update: both probes.
    EXPECT_EQ(updates - before, 12);
    EXPECT_EQ(deleted, 4);

    // A counted loop keeps its children through its passes; once it finished, the
    // sequence that holds it moves past it and deletes it, children and all.
    ActorBase other;
    auto* counted = new FiniteLoopAction(2);
    counted->addAction(probe(0.5f));
    auto* after = probe(0.5f);
    other.addAction(counted);
    other.addAction(after);
    other.runActions(0.5f);
    EXPECT_EQ(deleted, 4);
    other.runActions(0.5f);
    // Its second pass ended it; the action after it ran in the same update.
    EXPECT_EQ(deleted, 6);
}

// A running container's height follows what it still holds: a tall child it moved
// past no longer counts.
TEST_F(ActionsHeldOnceContainers, HeightsFollowWhatARunningContainerStillHolds) {
    ActorBase actor;
    auto nest = [](int levels) {
        Action* a = new SleepAction(0);
        for (int i = 0; i < levels; ++i) {
            auto* s = new SequenceAction;
            s->addAction(a);
            a = s;
        }
        return a;
    };
    auto* sequence = new SequenceAction;
    sequence->addAction(nest(5));
    sequence->addAction(nest(2));
    sequence->addAction(new SleepAction(1));
    auto* split = new SplitAction;
    split->addAction(nest(3));
    split->addAction(new SleepAction(1));
    sequence->addAction(split);
    actor.addAction(sequence);
    EXPECT_EQ(sequence->getHeight(), 6u);
    actor.runActions(0.5f);
    // The two nests ran and went; the sleep runs.
    EXPECT_EQ(sequence->getHeight(), 5u);
    actor.runActions(0.5f);
    // The split's nest went in its first update.
    EXPECT_EQ(split->getHeight(), 1u);
    EXPECT_EQ(sequence->getHeight(), 2u);
}

TEST_F(Actions, ClassRecordsSitUnderTheirBases) {
    casting::class_info_metadata::instance();
    const auto& info = MoveAction::classInfo();
    EXPECT_STREQ(info.name, "engine::actions::MoveAction");
    EXPECT_TRUE(info.isKindOf(InterpAction::classInfo()));
    EXPECT_TRUE(ColorOffsetAction::classInfo().isKindOf(InterpAction::classInfo()));
    EXPECT_FALSE(ColorOffsetAction::classInfo().isKindOf(ColorAction::classInfo()));
    EXPECT_TRUE(WaitFrameAction::classInfo().isKindOf(Action::classInfo()));
}

}  // namespace
}  // namespace engine::scene_test
