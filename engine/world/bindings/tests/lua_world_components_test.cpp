// Components, behaviours, timers and messages from scripts: triggers and
// heartbeats on the world's fixed step, tables as messages that handlers change,
// component handles, values that go stale with what they refer to, and scripts
// that destroy what is being walked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/resources/resource.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/core/timer_component.h"
#include "engine/world/core/world.h"

namespace engine::hydra::testing {

// Keeps what it was added with, and whether it was a table's wrapper.
class InitialDataProbe : public Component {
    ENGINE_CLASS(InitialDataProbe)
public:
    // The initial-data test adds three probes to one object and expects three separate components.
    // A class kept unique would give back the first one instead, as a second TimerComponent add
    // does in ComponentMembersAndHandles.
    static constexpr bool kUniqueComponent = false;
    // Runs during the add and records what arrived, so the test can read it afterwards from C++.
    // It takes no share in the data, which lets the test check that nothing else kept one either.
    void attached(class_base* initialData) override {
        received = initialData;
        withTable = LuaTableInitialData::fastCast(initialData) != nullptr;
    }
    // A plain pointer that is only compared, not followed: it keeps nothing alive and may outlast
    // what it points to.
    class_base* received = nullptr;
    bool withTable = false;
};

}  // namespace engine::hydra::testing

// Stands at global scope with fully qualified names, which is why the namespace is closed just
// above and opened again below.
WORLD_CLASS_IMPL(engine::hydra::testing::InitialDataProbe, engine::hydra::Component)

namespace engine::hydra::testing {
namespace {

using ::testing::EndsWith;

// Gives each test a spawned world and one object, the Lua global "o". The tests pass values
// between chunks as Lua globals, because a local ends with the chunk that declared it.
class LuaWorldComponents : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        spawned = spawnWorld();
        ASSERT_NE(spawned, nullptr);
        // This is the first object made in the world, so C++ code below reaches it as slot 0 of
        // the object manager. Creating another object before it would break those lookups.
        run("o = world:createGameObject(); o.label = 'o'");
    }
    World* spawned = nullptr;
};

// Ids start at 1 and are shared by callback and destroy triggers. Cancelling 0 or 99 matches
// nothing and does no harm, and the id of the cancelled first trigger is not handed out again: the
// destroy trigger gets 5, not 1.
TEST_F(LuaWorldComponents, TriggersCountFromOneAndCancelledOnesNeverFire) {
    run(R"lua(
        timer = o:addComponent(TimerComponent.class_info())
        fired = {}
        local function note(name) return function() fired[#fired + 1] = name .. "@" .. world.game_frame end end
        assert(timer:addTrigger(0, note("a")) == 1)
        assert(timer:addTrigger(0, note("b")) == 2)
        assert(timer:addTrigger(0.1, note("c")) == 3)
        assert(timer:addTrigger(0.1, note("d")) == 4)
        timer:cancelTrigger(1)
        timer:cancelTrigger(0)
        timer:cancelTrigger(99)
        assert(timer:addDestroyTrigger(0.2) == 5)
        -- A callback that fails is reported; the others still fire.
        timer:addTrigger(0, function() error("trigger failed") end)
    )lua");
    // A delay of 0 is due on the very next step, so "b" fires on frame 1, while "a", cancelled
    // before any step, stays silent.
    steps(1);
    // Trigger 4 ("d") is cancelled here after the timer has already run a step, which covers
    // cancelling one that is waiting as well as one that was just added.
    run(R"lua(
        assert(table.concat(fired, " ") == "b@1", table.concat(fired, " "))
        timer:cancelTrigger(4)
    )lua");
    ASSERT_EQ(callErrors().size(), 1u);
    EXPECT_THAT(callErrors()[0], ::testing::HasSubstr("trigger failed"));
    // Brings the world to frame 4. "c" came due on frame 3; "d" had the same delay, so it would be
    // in the list as well if the cancel had failed. The 0.2 second destroy trigger is not due yet,
    // hence the check that the object is still valid.
    steps(3);
    run(R"lua(
        assert(table.concat(fired, " ") == "b@1 c@3", table.concat(fired, " "))
        assert(o.valid)
    )lua");
    // Three steps make up 0.1 seconds here, so 0.2 falls around frame 6; running to frame 8 leaves
    // room for the destruction and the flush after it.
    steps(4);
    // The destroy trigger took the object; its components went with the flush.
    run("assert(not o.valid)");
    // The global still holds the timer whose object is gone. Only the end of the text is compared,
    // because the message begins with the chunk's position.
    EXPECT_THAT(errorOf("timer:addTrigger(0, print)"),
                EndsWith("attempt to use a destroyed engine::hydra::TimerComponent"));
    // Each row makes a new timer, since the old one is destroyed. NaN and 1e300 fit no unsigned
    // int and are refused rather than converted to some id. The numbering counts the object before
    // the colon as argument 1, so the first written argument is 2.
    expectErrors({
        {"local t = world:createGameObject():addComponent(TimerComponent.class_info()); t:cancelTrigger(0/0)",
         "bad argument 2 to 'cancelTrigger' (unsigned int expected, got number)"},
        {"local t = world:createGameObject():addComponent(TimerComponent.class_info()); t:cancelTrigger(1e300)",
         "bad argument 2 to 'cancelTrigger' (unsigned int expected, got number)"},
        {"local t = world:createGameObject():addComponent(TimerComponent.class_info()); t:addTrigger(1, {})",
         "bad argument 3 to 'addTrigger' (qvlb::Function expected, got table)"},
        {"local t = world:createGameObject():addComponent(TimerComponent.class_info()); t:addTrigger('soon', print)",
         "bad argument 2 to 'addTrigger' (float expected, got string)"},
    });
}

// The property called frequency is an interval in seconds: 0.1 gives a beat every third frame, and
// a larger value means fewer beats. It starts at 1 and a negative value becomes 0. The dt given to
// the handler is that of one world step, not the time since the last beat.
TEST_F(LuaWorldComponents, AHeartbeatBeatsEveryIntervalOfGameTime) {
    run(R"lua(
        beats = {}
        heart = o:addComponent(HeartbeatBehavior.class_info(), {
            attached = function(self, behaviour) self.me = behaviour end,
            heartbeat = function(self, behaviour, dt)
                assert(behaviour == self.me and math.abs(dt - world.dt) < 1e-7)
                beats[#beats + 1] = world.game_frame
            end,
        })
        assert(heart.lua.me == heart and not heart:isStarted() and heart.frequency == 1)
        heart.frequency = -1
        assert(heart.frequency == 0)
        heart.frequency = 0.1
        heart:start()
        assert(heart:isStarted())
    )lua");
    steps(10);
    run(R"lua(
        assert(table.concat(beats, ",") == "3,6,9", table.concat(beats, ","))
        heart:toggle()
        assert(not heart:isStarted())
    )lua");
    // Frames 11 to 16 pass with the heartbeat toggled off, and the count must stay at three.
    steps(6);
    // Stopping and starting again begins a new interval instead of keeping the old rhythm. From
    // frame 16 the next beat is due three steps later, on 19; the old rhythm of 3, 6, 9 would have
    // put it on 18.
    run(R"lua(
        assert(#beats == 3)
        heart:toggle()
        heart:stop()
        heart:start()
    )lua");
    steps(3);
    // With an interval of 10 seconds the next regular beat is far off, so a beat on frame 20 can
    // only come from the request with delay 0.
    run(R"lua(
        assert(#beats == 4 and beats[4] == 19, table.concat(beats, ','))
        -- A request of its own brings the next beat forward.
        heart.frequency = 10
        heart:requestProcessing(0)
    )lua");
    steps(1);
    run("assert(#beats == 5 and beats[5] == 20, table.concat(beats, ','))");
}

// A table is the message: what handlers write into it the sender reads after the
// send returns, whichever way it was sent.
TEST_F(LuaWorldComponents, AHandlerChangesTheTableTheSenderReads) {
    // The handlers append to "seen", so it shows who was reached and in what order, and it is
    // cleared between sends. Sending to the object reaches "o" alone; both broadcasts reach the
    // parent before the child, each once, and the world's own receiveMessage is not called by
    // them. Sending to the world reaches only that function, which gives "w".
    run(R"lua(
        local child = o:spawn()
        local function doubler(tag)
            return {onDynamicMessage = function(self, message)
                message.seen = (message.seen or "") .. tag
                message.answer = message.question * 2
            end}
        end
        o:addComponent(LuaBehavior.class_info(), doubler("o"))
        child:addComponent(LuaBehavior.class_info(), doubler("c"))
        world.lua = {receiveMessage = function(self, w, message) message.seen = (message.seen or "") .. "w" end}

        local m = {question = 21}
        o:sendMessage(m)
        assert(m.answer == 42 and m.seen == "o")
        m.seen = nil
        o:broadcastMessage(m)
        assert(m.seen == "oc", m.seen)
        m.seen = nil
        world:broadcastMessageToAllGameObjects(m)
        assert(m.seen == "oc", m.seen)
        m.seen = nil
        world:sendMessage(m)
        assert(m.seen == "w")
    )lua");
    EXPECT_TRUE(callErrors().empty());
}

TEST_F(LuaWorldComponents, InitialDataIsNothingAResourceOrATableForTheAdd) {
    // The default system has to know the class before a script can add it; the worlds do not map
    // this test class by themselves.
    spawned->getComponentSystem<DefaultComponentSystem>()->addComponentType(InitialDataProbe::s_classInfo);
    // The probe has no Lua class table to call class_info() on, so its class info is put into a
    // global directly. lua_setglobal pops the pushed value, which leaves the stack balanced.
    qvlb::detail::pushClassInfo(L, InitialDataProbe::s_classInfo);
    lua_setglobal(L, "InitialDataProbeClass");
    const auto resource = std::make_shared<Resource>(nullptr);
    // Lua gets a share in the resource next to the one held by the local pointer; the count at the
    // end of the test depends on both.
    qvlb::pushShared(L, resource, qvlb::classRecordOf(resource.get()), false);
    lua_setglobal(L, "resource");
    run(R"lua(
        plain = o:addComponent(InitialDataProbeClass)
        withResource = o:addComponent(InitialDataProbeClass, resource)
        withTable = o:addComponent(InitialDataProbeClass, {})
        -- A behaviour keeps a table only when it is given one.
        local bare = o:addComponent(LuaBehavior.class_info(), resource)
        assert(bare.lua == nil)
    )lua");
    std::vector<Component*> probes;
    // The probes are expected in the order they were added: without data, with the resource, with
    // the table.
    spawned->getObjectManager()->getObjectInSlot(0)->getAllComponents(InitialDataProbe::s_classInfo, probes);
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(static_cast<InitialDataProbe*>(probes[0])->received, nullptr);
    EXPECT_EQ(static_cast<InitialDataProbe*>(probes[1])->received, resource.get());
    // Only the kind is checked for the table, as the test has no pointer of its own to compare the
    // wrapper with.
    EXPECT_TRUE(static_cast<InitialDataProbe*>(probes[2])->withTable);
    // Drops the script's share and forces a full collection. A count of 1 afterwards means that
    // neither the probe nor the behaviour that was given the resource still holds one.
    run("resource = nil; collectgarbage()");
    EXPECT_EQ(resource.use_count(), 1);
}

// Components, worlds and messages kept by a script past their lives raise the
// layer's error instead of reaching freed memory.
TEST_F(LuaWorldComponents, ValuesKeptPastTheirObjectsLivesAreStale) {
    run(R"lua(
        behaviour = o:addComponent(LuaBehavior.class_info(), {})
        behaviour:destroy()
        -- Removed now, freed at the flush.
        assert(behaviour:isDestroyed() and o:getComponent(LuaBehavior.class_info()) == nil)

        other = root:spawn(World())
        other:destroy()

        world.lua = {receiveMessage = function(self, w, message)
            if type(message) ~= "table" then kept = message end
        end}
    )lua");
    // Lives until the end of the test, so it still exists when the error for "kept" is checked
    // below. The script's value therefore goes stale without the message itself being destroyed.
    Nudge nudge;
    spawned->sendMessage(&nudge);
    // The step runs the flush that frees the destroyed behaviour, so the checks below meet a freed
    // component and not just one marked as destroyed.
    steps(1);
    // Whether it is destroyed is the one question it still answers.
    run("assert(behaviour:isDestroyed() == true)");
    expectErrors({
        {"return behaviour.lua", "attempt to use a destroyed engine::hydra::LuaBehavior"},
        {"other:createGameObject()", "attempt to use a destroyed engine::hydra::World"},
        {"Message.fast_cast(kept)", "attempt to use a destroyed engine::hydra::testing::Nudge"},
    });
}

using OnlyItselfAnswersDestroyed = LuaWorldComponents;

// What a script kept of a component or a world answers isDestroyed whenever it asks:
// false while it lives, true once destroyed and still true once the engine freed
// it; a handle of an object answers through the handle, as always.
TEST_F(OnlyItselfAnswersDestroyed, IsDestroyedAnswersTrueOfComponentsAndWorldsTheEngineFreed) {
    run(R"lua(
        timer = o:addComponent(TimerComponent.class_info())
        behaviour = o:addComponent(LuaBehavior.class_info(), {})
        other = root:spawn(World())
        assert(not timer:isDestroyed() and not behaviour:isDestroyed() and not other:isDestroyed())
        behaviour:destroy()
        other:destroy()
    )lua");
    // Frees the behaviour and the world destroyed above, while the timer lives on with its object
    // and must still answer false.
    steps(1);
    run(R"lua(
        assert(behaviour:isDestroyed() == true and other:isDestroyed() == true)
        assert(timer:isDestroyed() == false)
        o:destroy()
    )lua");
    // The timer was not destroyed by name: it goes with its object, and must answer true all the
    // same.
    steps(1);
    run("assert(timer:isDestroyed() == true and o:isDestroyed() == true and not o.valid)");
    expectErrors({
        {"timer:cancelTrigger(1)", "attempt to use a destroyed engine::hydra::TimerComponent"},
        {"other:createGameObject()", "attempt to use a destroyed engine::hydra::World"},
    });
}

TEST_F(LuaWorldComponents, ComponentMembersAndHandles) {
    // A second add of TimerComponent returns the existing one. Handles compare by the component
    // they refer to, and two empty ones are equal. After o:destroy() the listener has already been
    // called and the handle already gives nil, without waiting for the flush, while the timer can
    // still be asked and returns an object handle that is no longer valid.
    run(R"lua(
        -- Not one of the classes every world maps.
        local defaults = world:getComponentSystem(DefaultComponentSystem.class_info())
        assert(defaults:addComponentType(DestructionListenerBehavior.class_info()) == DestructionListenerBehavior.class_info())
        local timer = o:addComponent(TimerComponent.class_info())
        local listener = o:addComponent(DestructionListenerBehavior.class_info())
        assert(timer:getWorld() == world and timer:getGameObject() == o and timer.id >= 0)
        assert(o:addComponent(TimerComponent.class_info()) == timer)
        assert(listener.on_destroy == nil)
        calls = 0
        local function onDestroy() calls = calls + 1 end
        listener.on_destroy = onDestroy
        assert(listener.on_destroy == onDestroy)

        local h = ComponentHandle(timer)
        assert(h:get() == timer and h == ComponentHandle(timer) and not (h < ComponentHandle(timer)))
        assert(ComponentHandle() ~= h and ComponentHandle() == ComponentHandle() and ComponentHandle():get() == nil)
        assert(ComponentHandle(listener) ~= h)
        -- Other components coming and going do not disturb it.
        local extra = o:addComponent(LuaBehavior.class_info())
        o:removeComponent(LuaBehavior.class_info())
        assert(h:get() == timer and extra:isDestroyed())

        local all = o:getAllComponents(Component.class_info())
        assert(#all == 2 and all[1] == timer and all[2] == listener)
        assert(#o:getAllComponents(Behavior.class_info()) == 1)

        o:destroy()
        -- Before the flush frees them: the component answers, its object does not.
        assert(calls == 1 and timer:isDestroyed() and not timer:getGameObject().valid)
        assert(h:get() == nil)
        componentHandle = h
    )lua");
    // The flush must not call the listener a second time.
    steps(1);
    run("assert(componentHandle:get() == nil and calls == 1)");
    // In the first row the called class table counts as an argument, hence "(table, number)". In
    // the last, b.lua is nil because the behaviour was added without a table, and the dot call
    // passes that nil as the object itself.
    expectErrors({
        {"ComponentHandle(1)", "no matching overloaded function for 'ComponentHandle(table, number)'"},
        {"local d = world:createGameObject():addComponent(DestructionListenerBehavior.class_info()); d.on_destroy = {}",
         "(qvlb::Function expected, got table)"},
        {"local b = world:createGameObject():addComponent(LuaBehavior.class_info()); b.lua = 1",
         "(qvlb::Table expected, got number)"},
        {"local b = world:createGameObject():addComponent(HeartbeatBehavior.class_info()); b.frequency = 'x'",
         "(float expected, got string)"},
        {"local b = world:createGameObject():addComponent(HeartbeatBehavior.class_info()); b.start(b.lua)",
         "bad argument 1 to 'start' (engine::hydra::HeartbeatBehavior* expected, got nil)"},
    });
}

// A callback that raises is reported with its place; the rest of the step runs.
TEST_F(LuaWorldComponents, AFailingCallbackIsReportedAndTheStepGoesOn) {
    run(R"lua(
        world.lua = {
            tick = function(self, w, dt)
                error("tick failed at " .. w.game_frame)
            end,
            variable_tick = function(self, w) lastVariableFrame = w.game_frame end,
        }
        beats = 0
        local heart = o:addComponent(HeartbeatBehavior.class_info(), {heartbeat = function() beats = beats + 1 end})
        heart.frequency = 0
        heart:start()
    )lua");
    steps(2);
    ASSERT_EQ(callErrors().size(), 2u);
    EXPECT_THAT(callErrors()[0], ::testing::HasSubstr("test:4: tick failed at 1"));
    EXPECT_THAT(callErrors()[1], ::testing::HasSubstr("test:4: tick failed at 2"));
    // One heartbeat and one variable tick per step show that the failing tick cut off neither of
    // them.
    run("assert(world.game_frame == 2 and lastVariableFrame == 2 and beats == 2, beats)");
}

// Scripts that destroy an object, or remove a component, from inside the walks of
// the world's step: the world stays consistent and goes on.
TEST_F(LuaWorldComponents, ScriptsDestroyingWhatIsBeingWalked) {
    const struct {
        const char* name;
        // Runs once "victim" exists with a child and a behaviour, and must lead to its
        // destruction, either at once or within the three steps that follow.
        const char* setup;
    } scenarios[] = {
        {"tick", R"lua(
            world.lua = {tick = function(self, w, dt)
                if victim.valid then
                    victim:removeComponent(LuaBehavior.class_info())
                    victim:destroy()
                end
            end})lua"},
        {"receiveMessage", R"lua(
            world.lua = {receiveMessage = function(self, w, message) victim:destroy() end}
            world:sendMessage({}))lua"},
        {"onDynamicMessage", R"lua(
            -- The first handler removes the second and destroys the object and its child.
            victim:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                victim:removeComponent(LuaBehavior.class_info())
                victim:destroy()
                message.handled = (message.handled or 0) + 1
            end})
            victim:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                message.handled = (message.handled or 0) + 100
            end})
            local m = {}
            victim:broadcastMessage(m)
            assert(m.handled == 1, m.handled))lua"},
        {"trigger", R"lua(
            local timer = victim:addComponent(TimerComponent.class_info())
            timer:addTrigger(0, function() victim:destroy() end)
            timer:addTrigger(0, function() error("fired after its object was destroyed") end))lua"},
        {"heartbeat", R"lua(
            local heart = victim:addComponent(HeartbeatBehavior.class_info(), {heartbeat = function(self, b)
                b:destroy()
                victim:destroy()
            end})
            heart.frequency = 0
            heart:start())lua"},
    };
    // All scenarios share one world, so damage left by one can also surface in the next.
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Replacing world.lua first removes the hooks of the previous scenario, which would
        // otherwise act on the new victim.
        run(R"lua(
            world.lua = {}
            victim = world:createGameObject()
            victim:spawn():addComponent(LuaBehavior.class_info(), {})
            victim:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function() end})
        )lua");
        run(scenario.setup);
        // The tick scenario needs its "valid" guard because the hook runs on each of these steps
        // and the victim is gone after the first. In the trigger scenario both triggers are due on
        // the same step, and the second must not fire once the first has destroyed the object.
        steps(3);
        run(R"lua(
            assert(not victim.valid)
            assert(o.valid and #o:getAllComponents(Component.class_info()) == 0)
            world.lua = {}
        )lua");
        // The streamed front() is evaluated only when the check fails, that is, when the list has
        // at least one entry.
        EXPECT_TRUE(callErrors().empty()) << callErrors().front();
        // Both queues must be empty: a removal or destruction asked for during a walk is put off,
        // but has to be finished by the following steps.
        EXPECT_EQ(spawned->getPendingRemovalCount(), 0u);
        EXPECT_EQ(spawned->getObjectManager()->getPendingDestructionCount(), 0u);
    }
    steps(1);
    // Five scenarios of three steps and the last single step make 5 * 3 + 1 = 16, so no step was
    // lost on the way. A new scenario changes this number.
    EXPECT_EQ(spawned->getGameFrame(), 16u);
}

}  // namespace
}  // namespace engine::hydra::testing
