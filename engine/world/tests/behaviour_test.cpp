/*
 * Checks on which fixed step timers, heartbeats, timed tasks and destruction listeners act, and
 * how often. A test sets callbacks that write to the journal or to a local list, advances the
 * world step by step, and compares the result with the expected steps. The fixtures build on each
 * other: a world and an object "o" first, then a timer on it where needed. Tests with rows make a
 * new world per row so that game frames count from the start again; the object and its components
 * belong to the old world and have to be made again with it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/bindings/lua_conventions.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/timer_component.h"
#include "engine/world/tasks/task_classes.h"
#include "engine/world/tasks/task_component.h"
#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One second is 30 of these steps, which the expected frames rest on: 0.5 s is step 15 and 0.1 s
// is step 3.
constexpr float kStep = 1.0f / 30.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// Call errors of scripts, kept while alive.
class CallErrors {
public:
    CallErrors() {
        // The lambda captures nothing, so the reports it collects have to be static. They are
        // therefore shared by all objects of this class, and a test keeps just one alive at a
        // time.
        m_old = qvlb::setCallErrorReportFunction([](const char* text) { s_reports.push_back(text); });
    }
    ~CallErrors() {
        // The earlier report function is put back before the list is emptied, so the next
        // CallErrors starts with no reports.
        qvlb::setCallErrorReportFunction(m_old);
        s_reports.clear();
    }
    const std::vector<std::string>& reports() const { return s_reports; }

private:
    static inline std::vector<std::string> s_reports;
    qvlb::ReportFunction m_old;
};

// Drives the world in whole steps and makes callbacks that note when they ran. `object` is a plain
// pointer: it dangles once the object is gone or the world is replaced, so tests ask a
// GameObjectHandle whether an object still lives.
class BehaviourTest : public WorldTest {
public:
    // One fixed step per frame.
    void steps(int count) {
        // This gives one step per tick only while the world runs at its 30 steps a second; a test
        // that sets another rate ticks by world->getDt() instead.
        for (int i = 0; i < count; ++i) world->tick(kStep);
    }
    uint32_t frame() const { return world->getGameFrame(); }
    // A native callback journalling "<game frame> <name>".
    TimerComponent::Callback note(const std::string& name) {
        TimerComponent::Callback callback;
        // The frame is read when the callback fires, not when it is made. It goes through the
        // fixture, so it reads whichever world is current then.
        callback.connect([this, name] { record(std::to_string(frame()) + " " + name); });
        return callback;
    }
    static TimerComponent::Callback call(std::function<void()> action) {
        TimerComponent::Callback callback;
        callback.connect(std::move(action));
        return callback;
    }

protected:
    void SetUp() override {
        // The base set-up provides both L and the world, which the bindings and makeObject below
        // need.
        WorldTest::SetUp();
        // The behaviours reach their callbacks as objects of their own class.
        const qvlb::Table globals = qvlb::globals(L);
        qvlb::bindReflectedClass<LuaBehavior>(globals, "LuaBehavior");
        qvlb::bindReflectedClass<HeartbeatBehavior>(globals, "HeartbeatBehavior");
        object = makeObject("o");
    }

    GameObject* object = nullptr;
};

// --- Timers --------------------------------------------------------------------------

class WorldTimers : public BehaviourTest {
protected:
    void SetUp() override {
        BehaviourTest::SetUp();
        timer = object->addComponent<TimerComponent>();
        ASSERT_NE(timer, nullptr);
    }
    TimerComponent* timer = nullptr;
};

// One case: `setup` adds the triggers before the first step, then `steps` steps run, and the whole
// journal must equal `expected`.
struct TimerRow {
    const char* name;
    std::function<void(WorldTimers&, TimerComponent&)> setup;
    int steps;
    std::vector<std::string> expected;
};

std::vector<TimerRow> timerRows() {
    return {
        {"a trigger fires once, at the first step at or past its time",
         [](WorldTimers& t, TimerComponent& timer) { timer.addTrigger(0.5f, t.note("half")); },
         40,
         {"15 half"}},
        {"due triggers fire in the order they were added, not by their times",
         [](WorldTimers& t, TimerComponent& timer) {
             // Step 1 is at 0.033 s and step 2 at 0.067 s, so 0.06 and 0.04 both fall due in step
             // 2, where A comes first because it was added first. C waits for step 3 at 0.1 s.
             timer.addTrigger(0.06f, t.note("A"));
             timer.addTrigger(0.04f, t.note("B"));
             timer.addTrigger(0.1f, t.note("C"));
         },
         10,
         {"2 A", "2 B", "3 C"}},
        {"a trigger added by a callback fires from the next step, never in the same run",
         [](WorldTimers& t, TimerComponent& timer) {
             // Each callback adds the next trigger while the timer is in the middle of a run. With
             // no delay at all, B still waits for step 2, and C, though its delay is negative, for
             // step 3. A run that also took new triggers would put them all in step 1.
             timer.addTrigger(0, t.call([&t, &timer] {
                 record("1 A");
                 timer.addTrigger(0, t.call([&t, &timer] {
                     record(std::to_string(t.frame()) + " B");
                     timer.addTrigger(-1, t.note("C"));
                 }));
             }));
         },
         10,
         {"1 A", "2 B", "3 C"}},
        {"negative and NaN delays fire at the next step; an infinite one never",
         [](WorldTimers& t, TimerComponent& timer) {
             // Apart from the positive infinity, all of these are due in step 1 and so fire in the
             // order they were added. Ten steps leave time for a wrong second firing to show.
             timer.addTrigger(kNaN, t.note("NaN"));
             timer.addTrigger(-5, t.note("negative"));
             timer.addTrigger(kInfinity, t.note("never"));
             timer.addTrigger(-kInfinity, t.note("minus infinity"));
         },
         10,
         {"1 NaN", "1 negative", "1 minus infinity"}},
    };
}

TEST_P(WorldTimers, TriggersFireOnceInOrderAtTheirSteps) {
    for (const TimerRow& row : timerRows()) {
        SCOPED_TRACE(row.name);
        // The triggers must be counted from game frame 0, so each row has its own world. The timer
        // and object of the row before went with theirs, hence the two new assignments.
        world = makeWorld();
        object = makeObject("o");
        timer = object->addComponent<TimerComponent>();
        row.setup(*this, *timer);
        // The journal outlives the world, so the lines of the row before are dropped here.
        journal().clear();
        steps(row.steps);
        EXPECT_THAT(journal(), ElementsAreArray(row.expected));
    }
}

TEST_P(WorldTimers, IdsCountPerTimerAndCancelledTriggersNeverFire) {
    // Ids start at 1, which leaves 0 as an id no trigger gets; it is tried below as one that
    // cannot be cancelled.
    EXPECT_EQ(timer->addTrigger(0.01f, note("one")), 1u);
    EXPECT_EQ(timer->addTrigger(0.02f, note("two")), 2u);
    EXPECT_EQ(timer->addTrigger(0.03f, note("three")), 3u);
    GameObject* other = makeObject("other");
    EXPECT_EQ(other->addComponent<TimerComponent>()->addTrigger(1, note("x")), 1u) << "ids are per timer";
    EXPECT_TRUE(timer->cancelTrigger(2));
    // 2 was cancelled just above, 0 is below the first id, and 99 was never given out.
    for (const uint32_t id : {2u, 0u, 99u}) EXPECT_FALSE(timer->cancelTrigger(id)) << id;
    EXPECT_EQ(timer->getPendingCount(), 2u);
    // All the delays, 0.01 to 0.03 s, are shorter than one step of 0.033 s, so what remains fires
    // in step 1.
    steps(1);
    EXPECT_THAT(journal(), ElementsAre("1 one", "1 three"));
    EXPECT_EQ(timer->getPendingCount(), 0u);
    EXPECT_FALSE(timer->cancelTrigger(1)) << "fired already";
}

TEST_P(WorldTimers, TheTimerAsksForTheQueueOnlyWhileItHasTriggers) {
    timer->addTrigger(0.5f, note("half"));
    steps(1);
    // Taken up in step 1, it waits for the rest of the half second.
    EXPECT_EQ(world->getPendingProcessingCount(), 1u);
    // 1 + 14 makes step 15, the first at or past half a second.
    steps(14);
    EXPECT_THAT(journal(), ElementsAre("15 half"));
    EXPECT_EQ(world->getPendingProcessingCount(), 0u) << "no triggers, no request";
    // The timer has left the queue by now, so this trigger fires only if adding it asks for
    // processing again.
    timer->addTrigger(0, note("again"));
    steps(1);
    EXPECT_THAT(journal(), ElementsAre("15 half", "16 again"));
}

// A trigger cancelled from another trigger's callback in the same run used to sit
// where cancelTrigger did not look, and fired all the same.
TEST_P(WorldTimers, ACancelInsideACallbackHoldsForEveryTrigger) {
    // The ids are declared ahead and captured by reference, because A's callback needs the id of
    // C, which is added later. By the time the callback runs, all of them are set.
    uint32_t a = 0, b = 0, c = 0;
    std::vector<std::string> answers;
    const auto answer = [&answers](const char* what, bool result) {
        answers.push_back(std::string(what) + (result ? " cancelled" : " not found"));
    };
    // A runs first and meets three states: C is due in this same run but has not fired, A itself
    // counts as fired already, and E has been added during the run. Only A is not found.
    a = timer->addTrigger(0, call([&] {
                              record("A");
                              answer("later due C", timer->cancelTrigger(c));
                              answer("itself", timer->cancelTrigger(a));
                              const uint32_t added = timer->addTrigger(0, note("E"));
                              answer("one added now", timer->cancelTrigger(added));
                          }));
    b = timer->addTrigger(0.5f, note("B"));
    c = timer->addTrigger(0, note("C"));
    // D looks the other way, at B, which was added before it but is not due and was kept for
    // later.
    timer->addTrigger(0, call([&] {
                          record("D");
                          answer("earlier kept B", timer->cancelTrigger(b));
                      }));
    // 30 steps are one second, well past B's 0.5 s, so a cancel of B that did not hold would show
    // in the journal.
    steps(30);
    EXPECT_THAT(journal(), ElementsAre("A", "D"));
    EXPECT_THAT(answers, ElementsAre("later due C cancelled", "itself not found", "one added now cancelled",
                                     "earlier kept B cancelled"));
    EXPECT_EQ(timer->getPendingCount(), 0u);
    EXPECT_EQ(world->getPendingProcessingCount(), 0u);
}

TEST_P(WorldTimers, ACallbackThatDestroysItsObjectEndsTheRun) {
    // A handle is taken before the destroy, since the pointer may not be used to ask about the
    // object afterwards.
    const GameObjectHandle handle(object);
    timer->addTrigger(0, call([this] { object->destroy(); }));
    // Due in the same step and added second, so it would run right after the destroy if the run
    // went on.
    timer->addTrigger(0, note("after the destroy"));
    steps(3);
    EXPECT_THAT(journal(), IsEmpty());
    EXPECT_FALSE(handle);
    EXPECT_EQ(world->getPendingProcessingCount(), 0u);
    EXPECT_EQ(world->getPendingRemovalCount(), 0u) << "the timer went with the flush";

    // A destroy trigger at game time 0 with one second: step 30 is the first at or
    // past it. The object goes with its children; the run ends with it.
    world = makeWorld();
    GameObject* doomed = makeObject("doomed");
    const GameObjectHandle doomedHandle(doomed);
    const GameObjectHandle childHandle = doomed->spawn();
    auto* t = doomed->addComponent<TimerComponent>();
    // At step 29 the time is about 0.967 s and the object must still be there; step 30 reaches the
    // full second.
    t->addDestroyTrigger(1.0f);
    // Due at the same time but added after the destroy trigger, so the empty journal shows that
    // the run stopped between the two.
    t->addTrigger(1.0f, note("beside the destroy"));
    steps(29);
    EXPECT_TRUE(doomedHandle);
    steps(1);
    EXPECT_FALSE(doomedHandle);
    EXPECT_FALSE(childHandle);
    EXPECT_THAT(journal(), IsEmpty());
}

TEST_P(WorldTimers, AScriptCallbackThatRaisesIsReportedAndTheOthersStillFire) {
    CallErrors errors;
    timer->addTrigger(0, luaFunction("function() record('before') end"));
    // The failing trigger stands between two good ones: "before" and "after" show that the run
    // went on past it. The second step would give a second report if the trigger were kept after
    // its error.
    timer->addTrigger(0, luaFunction("function() error('trigger failed') end"));
    timer->addTrigger(0, luaFunction("function() record('after') end"));
    steps(2);
    EXPECT_THAT(journal(), ElementsAre("before", "after"));
    ASSERT_EQ(errors.reports().size(), 1u);
    EXPECT_THAT(errors.reports()[0], HasSubstr("trigger failed"));
}

WORLD_INSTANTIATE_POOL_MODES(WorldTimers);

// --- Behaviours ----------------------------------------------------------------------

class WorldBehaviours : public BehaviourTest {};

TEST_P(WorldBehaviours, EveryWorldHandsTheTimerAndBehavioursToItsDefaultSystem) {
    auto* defaults = world->getComponentSystem<DefaultComponentSystem>();
    ASSERT_NE(defaults, nullptr);
    // The check makes sure begin() + 3 below is valid. The fixture maps its own classes after the
    // world is created, so the built-in ones come first and the comparison stops after three.
    ASSERT_GE(defaults->getTypes().size(), 3u);
    EXPECT_THAT(std::vector<const casting::class_info*>(defaults->getTypes().begin(), defaults->getTypes().begin() + 3),
                ElementsAre(&TimerComponent::s_classInfo, &HeartbeatBehavior::s_classInfo, &LuaBehavior::s_classInfo));
    EXPECT_EQ(object->addComponent<TimerComponent>()->getSystem(), defaults);
    EXPECT_EQ(object->addComponent<TimerComponent>(), object->getComponent<TimerComponent>()) << "one per object";
    EXPECT_NE(object->addComponent<LuaBehavior>(), object->addComponent<LuaBehavior>()) << "behaviours are not";
}

// The spacing is the interval times 30 steps a second: 1 s gives 30 and 0.1 s gives 3. Zero,
// negative and NaN intervals have a spacing of 1, a beat on each step.
struct BeatRow {
    float interval;
    // Steps between two beats (the first comes one interval after the start).
    int spacing;
};

// The next beat is asked for from the step of the last one: with an interval of a
// whole number of steps, the beats keep that spacing, step for step.
TEST_P(WorldBehaviours, HeartbeatsKeepTheirSpacingOverAThousandSteps) {
    for (const BeatRow& row : {BeatRow{1.0f, 30}, BeatRow{0.1f, 3}, BeatRow{0, 1}, BeatRow{-1, 1}, BeatRow{kNaN, 1}}) {
        SCOPED_TRACE(row.interval);
        world = makeWorld();
        object = makeObject("o");
        auto* heartbeat = object->addComponent<HeartbeatBehavior>();
        // The time crosses into the hook as text. Nine decimals are finer than the gap between
        // floats near 1/30, about 3.7e-9, so std::stof gives back the very same float and the hook
        // can compare exactly.
        heartbeat->lua = luaTable(
            "{ heartbeat = function(self, behaviour, dt)"
            "    assert(behaviour ~= nil); record(string.format('%.9f', dt)) end }");
        heartbeat->setFrequency(row.interval);
        std::vector<uint32_t> beats;
        s_onRecord = [this, &beats](const std::string& dt) {
            EXPECT_EQ(std::stof(dt), kStep) << "the fixed step, not the time since the last beat";
            beats.push_back(world->getGameFrame());
        };
        heartbeat->start();
        steps(1000);
        // The hook refers to `beats`, which ends with this pass of the loop, so it is taken away
        // first.
        s_onRecord = nullptr;
        // The division drops the remainder: with a spacing of 30, a thousand steps hold 33 beats,
        // the last at step 990.
        ASSERT_EQ(beats.size(), static_cast<size_t>(1000 / row.spacing));
        for (size_t i = 0; i < beats.size(); ++i)
            ASSERT_EQ(beats[i], static_cast<uint32_t>(row.spacing) * (i + 1)) << "beat " << i;
    }
}

TEST_P(WorldBehaviours, HeartbeatsStartStopAndToggle) {
    auto* heartbeat = object->addComponent<HeartbeatBehavior>();
    heartbeat->lua = luaTable("{ heartbeat = function(self, behaviour, dt) record('beat') end }");
    // With an interval of 0 a started heartbeat beats on each step, so below the number of beats
    // equals the number of steps it was running.
    heartbeat->setFrequency(0);
    EXPECT_FALSE(heartbeat->isStarted());
    steps(3);
    EXPECT_THAT(journal(), IsEmpty()) << "a new heartbeat waits for start";

    // Start, stop and start again within one step: one pending beat.
    heartbeat->start();
    heartbeat->stop();
    heartbeat->start();
    EXPECT_EQ(world->getPendingProcessingCount(), 1u);
    steps(1);
    EXPECT_THAT(journal(), ElementsAre("beat"));

    // Stopping from inside the beat ends it; toggling starts it again.
    s_onRecord = [heartbeat](const std::string&) { heartbeat->stop(); };
    // The first of these three steps beats and the hook stops the heartbeat from inside it, so the
    // journal grows from 1 line to 2 and not to 4.
    steps(3);
    s_onRecord = nullptr;
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_FALSE(heartbeat->isStarted());
    heartbeat->toggle();
    EXPECT_TRUE(heartbeat->isStarted());
    steps(2);
    EXPECT_EQ(journal().size(), 4u);
    heartbeat->toggle();
    steps(2);
    EXPECT_EQ(journal().size(), 4u);

    // A removed heartbeat cannot start.
    heartbeat->destroy();
    // The removed component is still read here, which must happen before the next step, as its
    // flush takes the component away.
    heartbeat->start();
    heartbeat->toggle();
    EXPECT_FALSE(heartbeat->isStarted());
    EXPECT_EQ(world->getPendingProcessingCount(), 0u);
    steps(1);
}

TEST_P(WorldBehaviours, AHeartbeatThatRaisesIsReportedAndKeepsBeating) {
    CallErrors errors;
    auto* heartbeat = object->addComponent<HeartbeatBehavior>();
    heartbeat->lua = luaTable("{ heartbeat = function() error('beat failed') end }");
    heartbeat->setFrequency(0);
    heartbeat->start();
    // This one gets no script table, to show that a beat with nothing to call neither reports an
    // error nor stops.
    auto* quiet = object->addComponent<HeartbeatBehavior>();
    quiet->setFrequency(0);
    quiet->start();
    steps(3);
    // One report per step: the error did not end the heartbeat.
    ASSERT_EQ(errors.reports().size(), 3u);
    EXPECT_THAT(errors.reports()[2], HasSubstr("beat failed"));
    EXPECT_TRUE(quiet->isStarted()) << "no table, no call, no error";
}

TEST_P(WorldBehaviours, BehavioursAdoptATableGivenAsInitialDataAndCallAttached) {
    run("attachedTo = {}");
    // Both behaviours get the same initial data, so both adopt one and the same table and its
    // function runs once for each.
    LuaTableInitialData data(
        luaTable("{ attached = function(self, behaviour)"
                 "    assert(behaviour ~= nil); record('attached'); attachedTo[#attachedTo + 1] = self end }"));
    auto* lua = object->addComponent<LuaBehavior>(&data);
    auto* heartbeat = object->addComponent<HeartbeatBehavior>(&data);
    EXPECT_THAT(journal(), ElementsAre("attached", "attached"));
    EXPECT_TRUE(lua->lua == data.table);
    EXPECT_TRUE(heartbeat->lua == data.table);
    EXPECT_FALSE(heartbeat->isStarted()) << "attaching does not start the heartbeat";

    // Without a table, or with initial data of another kind: nothing is adopted and
    // nothing is called.
    journal().clear();
    // A component serves as initial data here simply because it is a class_base that is not a
    // LuaTableInitialData.
    Probe other;
    auto* plain = object->addComponent<LuaBehavior>();
    auto* otherKind = object->addComponent<LuaBehavior>(&other);
    EXPECT_TRUE(plain->lua.empty());
    EXPECT_TRUE(otherKind->lua.empty());
    EXPECT_THAT(journal(), IsEmpty());
}

// A handler writes into the message's table, and the sender sees it.
TEST_P(WorldBehaviours, LuaBehavioursGetDynamicMessagesAsTablesAndNeverConsumeThem) {
    LuaTableInitialData doubler(
        luaTable("{ onDynamicMessage = function(self, message) message.reply = message.value * 2 end }"));
    LuaTableInitialData echo(
        luaTable("{ onDynamicMessage = function(self, message) record('echo ' .. tostring(message.reply)) end }"));
    // The order of adding matters: the doubler writes the reply first, a behaviour without a table
    // comes between, and the echo then reads what was written, 21 * 2 = 42.
    object->addComponent<LuaBehavior>(&doubler);
    object->addComponent<LuaBehavior>();
    object->addComponent<LuaBehavior>(&echo);
    run("message = { value = 21 }");
    DynamicMessage message(luaTable("message"));
    EXPECT_TRUE(object->sendMessage(&message));
    // Checks the global table itself, so the message must have handed the behaviours that table
    // and not a copy.
    run("assert(message.reply == 42, tostring(message.reply))");
    EXPECT_THAT(journal(), ElementsAre("echo 42")) << "the third behaviour still got it";

    CallErrors errors;
    LuaTableInitialData failing(luaTable("{ onDynamicMessage = function() error('handler failed') end }"));
    // The object now has an echo on each side of the failing handler. Two echo lines with one
    // report show that the error reached neither of them.
    object->addComponent<LuaBehavior>(&failing);
    object->addComponent<LuaBehavior>(&echo);
    journal().clear();
    object->sendMessage(&message);
    EXPECT_THAT(journal(), ElementsAre("echo 42", "echo 42"));
    ASSERT_EQ(errors.reports().size(), 1u);
    EXPECT_THAT(errors.reports()[0], HasSubstr("handler failed"));
}

TEST_P(WorldBehaviours, ADestructionListenerCallsItsFunctionOnceAtDetach) {
    // `end` is the way the listeners go; the expectations after it are the same for each row.
    struct Row {
        const char* name;
        std::function<void(GameObject* parent, GameObject* child, const std::vector<Component*>& listeners)> end;
    };
    const Row rows[] = {
        {"the behaviours alone are removed",
         [](GameObject*, GameObject*, const std::vector<Component*>& listeners) {
             for (Component* listener : listeners) listener->destroy();
         }},
        {"their object is destroyed", [](GameObject*, GameObject* child, const auto&) { child->destroy(); }},
        {"their object's owner is destroyed", [](GameObject* parent, GameObject*, const auto&) { parent->destroy(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world = makeWorld();
        // Not one of the classes every world registers: scripts register it.
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(DestructionListenerBehavior::s_classInfo);
        GameObject* parent = makeObject("parent");
        GameObject* child = parent->spawn().get();
        // The third row destroys the parent, so the later destroy goes through a handle and is
        // skipped there.
        const GameObjectHandle parentHandle(parent);
        int calls = 0;
        auto* native = child->addComponent<DestructionListenerBehavior>();
        native->onDestroy.connect([&calls] { ++calls; });
        auto* scripted = child->addComponent<DestructionListenerBehavior>();
        scripted->onDestroy.connect(luaFunction("function() record('gone') end"));
        // No function: nothing to call.
        auto* empty = child->addComponent<DestructionListenerBehavior>();
        steps(2);
        EXPECT_EQ(calls, 0);
        // No step runs between this call and the checks, so the functions must have run during the
        // removal itself and not at a later flush.
        row.end(parent, child, {native, scripted, empty});
        EXPECT_EQ(calls, 1);
        EXPECT_THAT(journal(), ElementsAre("gone"));
        steps(2);
        if (GameObject* p = parentHandle.get()) p->destroy();
        steps(1);
        // The world ends while `calls` and the journal can still be read, so a second call during
        // its destruction would be counted.
        world.reset();
        EXPECT_EQ(calls, 1) << "not again at the flush, a later destroy or the world's end";
        EXPECT_THAT(journal(), ElementsAre("gone"));
        journal().clear();
    }
}

WORLD_INSTANTIATE_POOL_MODES(WorldBehaviours);

// --- Detached once -------------------------------------------------------------------

// A listener's function that removes or destroys what is already going: the
// nested removal or destroy finishes the bookkeeping without detaching again.
class DetachOnce : public BehaviourTest {};

TEST_P(DetachOnce, AListenerThatRemovesOrDestroysWhatIsGoingRunsOnce) {
    // Pairs a way of starting the removal with what the listener's function does in the middle of
    // it. `childDestroyed` is the expected outcome: true as soon as either of the two destroys the
    // child or its owner.
    struct Row {
        const char* name;
        // How the listener goes.
        std::function<void(GameObject* parent, GameObject* child, Component* listener)> start;
        // What its function does.
        std::function<void(GameObject* parent, GameObject* child, Component* listener)> inside;
        bool childDestroyed;
    };
    const auto removeListener = [](GameObject*, GameObject*, Component* listener) { listener->destroy(); };
    const auto removeByClass = [](GameObject*, GameObject* child, Component*) {
        child->removeComponents(DestructionListenerBehavior::s_classInfo);
    };
    const auto destroyChild = [](GameObject*, GameObject* child, Component*) { child->destroy(); };
    const auto destroyParent = [](GameObject* parent, GameObject*, Component*) { parent->destroy(); };
    const Row rows[] = {
        {"removed alone, destroys its own object", removeListener, destroyChild, true},
        {"removed alone, destroys its object's owner", removeListener, destroyParent, true},
        {"removed alone, removes itself again", removeListener, removeListener, false},
        {"removed by class, removes its class again", removeByClass, removeByClass, false},
        {"its object destroyed, removes itself", destroyChild, removeListener, true},
        {"its object destroyed, removes its class", destroyChild, removeByClass, true},
        {"its owner destroyed, destroys its object", destroyParent, destroyChild, true},
        {"its object destroyed, destroys it again", destroyChild, destroyChild, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world = makeWorld();
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(DestructionListenerBehavior::s_classInfo);
        GameObject* parent = makeObject("parent");
        GameObject* child = parent->spawn().get();
        child->setLabel("child");
        // Journals the removal of other components from the same object, which is how a removal
        // announced twice would show.
        child->addComponent<ObjectEvents>();
        auto* listener = child->addComponent<DestructionListenerBehavior>();
        // Added after the listener, so it tells whether the rest of the object was detached too:
        // once if the object goes, not at all if only the listener does.
        auto* after = child->addComponent<Probe>();
        int calls = 0;
        listener->onDestroy.connect([&, listener] {
            // Without the guard a second detach would recurse until the stack ends.
            if (++calls > 3) return;
            row.inside(parent, child, listener);
        });
        journal().clear();
        row.start(parent, child, listener);
        EXPECT_EQ(calls, 1);
        // The pointers are read before the next step, while the removed components are still in
        // memory.
        EXPECT_TRUE(listener->isRemoved());
        EXPECT_EQ(child->isDestroyed(), row.childDestroyed);
        EXPECT_EQ(after->detachedCalls, row.childDestroyed ? 1 : 0);
        if (!row.childDestroyed) {
            // One removal, announced once.
            EXPECT_THAT(journal(), ElementsAre("child removed engine::hydra::DestructionListenerBehavior"));
        }
        steps(1);
        world.reset();
        EXPECT_EQ(calls, 1) << "not again at the flush or the world's end";
    }
}

// The same with a script function, which reaches the world through act().
TEST_P(DetachOnce, AScriptedListenerRunsItsFunctionOnce) {
    CallErrors errors;
    // lua_pushcfunction takes a plain function, which cannot capture, so the action of each pass
    // is kept in a static that the function looks up.
    static std::function<void()> s_act;
    lua_pushcfunction(L, [](lua_State*) -> int {
        if (s_act) s_act();
        return 0;
    });
    lua_setglobal(L, "act");
    world->getComponentSystem<DefaultComponentSystem>()->addComponentType(DestructionListenerBehavior::s_classInfo);
    // Both passes share one world, and the step at the end of each flushes its object before the
    // next is made.
    for (const bool removeFirst : {true, false}) {
        SCOPED_TRACE(removeFirst ? "removed alone, destroys its object" : "its object destroyed, removes itself");
        GameObject* o = makeObject("o");
        auto* listener = o->addComponent<DestructionListenerBehavior>();
        listener->onDestroy.connect(luaFunction("function() record('gone'); act() end"));
        if (removeFirst)
            s_act = [o] { o->destroy(); };
        else
            s_act = [listener] { listener->destroy(); };
        const GameObjectHandle handle(o);
        // Either order ends with both object and listener gone: one starts it and the script's
        // act() does the other. "gone" must still appear once.
        journal().clear();
        if (removeFirst)
            listener->destroy();
        else
            o->destroy();
        EXPECT_THAT(journal(), ElementsAre("gone"));
        EXPECT_FALSE(handle);
        EXPECT_TRUE(listener->isRemoved());
        EXPECT_THAT(errors.reports(), IsEmpty());
        steps(1);
    }
    // The static outlives the test and holds pointers to objects that are gone, so it is emptied.
    s_act = nullptr;
}

WORLD_INSTANTIATE_POOL_MODES(DetachOnce);

// --- Whole numbers of steps -----------------------------------------------------------

// Counts down like a sleep; notes the step it ends in.
class NoteTask : public TimedTask {
public:
    // `ends` belongs to the test and must outlive the task, which writes to it for as long as the
    // world ticks.
    NoteTask(float duration, std::vector<uint32_t>* ends) : TimedTask(duration), ends(ends) {}
    void update(GameObject* object, TaskComponent*, float dt) override {
        // The time is taken off before the check, so the step that uses up the rest is the one
        // noted: 0.1 s at 30 steps a second ends in its third update.
        remaining -= dt;
        if (isFinished()) ends->push_back(object->getWorld()->getGameFrame());
    }
    std::vector<uint32_t>* ends;
};

// A delay, an interval or a duration that is a whole number of fixed steps is
// reached on its last step at every rate, whether the single-precision step rounds
// up (1/30 s) or down (1/50 s): a trigger a callback adds again, a heartbeat and a
// timed task a loop runs again each come every `spacing` steps. Before, the rounding
// made some of them wait a step more.
class TimedActionStepsInTheWorld : public BehaviourTest {};

TEST_P(TimedActionStepsInTheWorld, WholeNumbersOfStepsAreReachedOnTheirLastStep) {
    // `spacing` is rate times delay: 30 * 0.1 = 3, 60 / 6 = 10, 1000 * 0.5 = 500. A new row has to
    // keep this product a whole number no greater than 600.
    struct Row {
        int rate;
        float delay;
        int spacing;
    };
    const Row rows[] = {{30, 0.1f, 3}, {30, 0.2f, 6},      {50, 0.1f, 5},  {60, 0.1f, 6},
                        {10, 0.3f, 3}, {60, 1.0f / 6, 10}, {24, 0.25f, 6}, {1000, 0.5f, 500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.delay << " s at " << row.rate << " steps a second");
        world = makeWorld();
        world->setUpdatesPerSecond(row.rate);
        object = makeObject("o");
        // Frames noted by the trigger, the heartbeat and the task, in this order.
        std::vector<uint32_t> fired[3];
        auto* timer = object->addComponent<TimerComponent>();
        // The callback adds itself again, so it captures itself by reference; `again`, `fired` and
        // `timer` all have to stay valid until the last tick of this row.
        std::function<void()> again = [&] {
            fired[0].push_back(world->getGameFrame());
            timer->addTrigger(row.delay, call(again));
        };
        timer->addTrigger(row.delay, call(again));
        auto* heartbeat = object->addComponent<HeartbeatBehavior>();
        heartbeat->lua = luaTable("{ heartbeat = function() record('beat') end }");
        heartbeat->setFrequency(row.delay);
        heartbeat->start();
        // The loop runs the task again each time it ends, so the task's ends should fall on the
        // same steps as the trigger and the heartbeat.
        auto* loop = new LoopTask();
        loop->add(new NoteTask(row.delay, &fired[2]));
        object->addComponent<TaskComponent>()->add(loop);
        s_onRecord = [&](const std::string&) { fired[1].push_back(world->getGameFrame()); };
        // The largest multiple of the spacing up to 600: 600 steps for a spacing of 3, but 500 for
        // a spacing of 500, which then expects exactly one firing.
        const int count = 600 / row.spacing * row.spacing;
        // Ticks by the world's own step, since the rate differs from row to row and kStep would
        // fit only the rows at 30.
        for (int i = 0; i < count; ++i) world->tick(world->getDt());
        s_onRecord = nullptr;
        for (const char* what : {"trigger", "heartbeat", "task"}) {
            // The first two letters choose the list: "tr" is the trigger, "ta" the task, and
            // anything else the heartbeat.
            const std::vector<uint32_t>& at = fired[what[0] == 't' ? (what[1] == 'r' ? 0 : 2) : 1];
            ASSERT_EQ(at.size(), static_cast<size_t>(count / row.spacing)) << what;
            for (size_t i = 0; i < at.size(); ++i) ASSERT_EQ(at[i], static_cast<uint32_t>(row.spacing) * (i + 1));
        }
        object = nullptr;
        // The timer's callback and the task refer to locals of this pass, so the world goes before
        // they do.
        world.reset();
    }
}

WORLD_INSTANTIATE_POOL_MODES(TimedActionStepsInTheWorld);

}  // namespace
}  // namespace engine::hydra::testing
