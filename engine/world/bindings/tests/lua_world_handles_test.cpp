// Worlds and game-object handles from scripts: building and finding objects,
// handles that outlive their objects and worlds, the child iterator, ownership of
// script-made worlds, and the errors of bad arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/core/timer_component.h"
#include "engine/world/core/world.h"

namespace engine::hydra::testing {
namespace {

// Runs Lua chunks against a live world and checks the outcome both in script asserts and from C++.
// Each test starts with a new world, reached as `world` in Lua and as `spawned` in C++. Chunks
// that must succeed go through run(), and those that must raise go through expectErrors() or
// errorOf(), which look at the message text. Values that a later chunk needs are left as Lua
// globals, so the chunks of a test depend on their order. Destruction shows at once on handles,
// while the deletion itself waits for steps(), so where a step stands between two checks matters.
class LuaWorldHandles : public WorldLuaTest {
protected:
    // The base fixture is set up before the world is spawned in it. A fatal failure here makes
    // gtest skip the test body, which is why the tests use `spawned` without checking it again.
    void SetUp() override {
        WorldLuaTest::SetUp();
        spawned = spawnWorld();
        ASSERT_NE(spawned, nullptr);
    }
    // Borrowed pointer to the world that scripts call `world`; the fixture doesn't delete it.
    World* spawned = nullptr;
};

// Layers are bit masks, not indices: 5 (binary 0101) plus 8 is 13, less 1 is 12, so bit 4 is still
// set and bit 1 is not. 16777217 is 2^24 + 1, the first whole number a float can't hold, and
// 4294967295 sets all 32 bits. An empty pattern and the malformed "(" both find nothing instead of
// raising. `ship` and `gun` are globals because the second chunk reads them after the flush.
TEST_F(LuaWorldHandles, BuildFindOwnAndDestroyATree) {
    run(R"lua(
        ship = world:createGameObject()
        ship.label = "ship"
        gun = ship:spawn()
        gun.label = "ship.gun"
        rock = world:createGameObject()
        rock.label = "rock"

        assert(world:findGameObjectByLabel("ship") == ship and world:findGameObjectByLabel("rock") == rock)
        assert(not world:findGameObjectByLabel("").valid and not world:findGameObjectByLabel("moon").valid)
        local found = world:findAllGameObjectsByLabelRegex("ship.*")
        assert(#found == 2 and found[1] == ship and found[2] == gun)
        assert(#world:findAllGameObjectsByLabelRegex("") == 0 and #world:findAllGameObjectsByLabelRegex("(") == 0)

        -- Each call is a new value equal to the last; two objects never compare equal.
        local owner = gun:getOwner()
        assert(owner == ship and owner == gun:getOwner() and rawequal(owner, gun:getOwner()) == false)
        assert(not ship:getOwner().valid and world:createGameObject() ~= world:createGameObject())
        assert(GameObjectHandle() == GameObjectHandle() and GameObjectHandle() ~= ship)
        assert(GameObjectHandle(ship) == ship and ship < gun and not (gun < ship))

        rock:setOwner(ship)
        assert(rock:getOwner() == ship)
        rock:setOwner(GameObjectHandle())
        assert(not rock:getOwner().valid)
        -- A cycle is refused.
        ship:setOwner(gun)
        assert(not ship:getOwner().valid)

        ship.static = true
        ship.layer = 5
        ship:addLayer(8)
        ship:removeLayer(1)
        assert(ship.static and ship.layer == 12 and ship:hasLayer(4) and not ship:hasLayer(1))
        -- Masks above 2^24 come back exact: numbers cross as doubles, not floats.
        ship.layer = 16777217
        assert(ship.layer == 16777217 and ship:hasLayer(16777216))
        ship.layer = 4294967295
        assert(ship.layer == 4294967295)
        assert(ship:getWorld() == world and ship.id > 0)

        world:setSceneCamera(gun)
        ship:destroy()
        -- At once, for the object and everything below it, before the flush.
        for _, h in ipairs{ship, gun, GameObjectHandle(gun)} do
            assert(not h.valid and h:isDestroyed() and h.id == 0 and h.label == "" and h:getWorld() == nil)
        end
        assert(rock.valid and world:findGameObjectByLabel("ship") ~= ship)
    )lua");
    // The scene camera keeps its handle, resolving or not.
    auto* basic = BasicWorld::exactCast(spawned);
    // Fatal, because the next two checks dereference the pointer.
    ASSERT_NE(basic, nullptr);
    // `gun` was the scene camera and died with its owner `ship`. The stored handle still holds its
    // own nonzero id although it resolves to nothing, whereas a script reading `id` from such a
    // handle gets 0.
    EXPECT_NE(basic->getSceneCameraHandle().getId(), 0);
    EXPECT_EQ(basic->getSceneCameraHandle().get(), nullptr);
    // The destroyed objects are still pending here; one step flushes them, which frees their slots
    // for the newcomer below.
    steps(1);
    EXPECT_EQ(spawned->getObjectManager()->getPendingDestructionCount(), 0u);
    run(R"lua(
        -- A new object may take the freed slot; the old handles never resolve again.
        local newcomer = world:createGameObject()
        assert(newcomer.valid and not ship.valid and not gun.valid and newcomer ~= ship)
    )lua");
}

// Traced: k1 and k3 are destroyed before the loop, so it starts at k2, which destroys itself. The
// iterator must still get past it and past k3 to k4, which destroys k5. k6 comes next and appends
// k7, which the same loop reaches, giving "k2,k4,k6,k7". The joined list is also the assert's
// message, so a failure shows the order actually seen. The last loop raises if a childless object
// yields anything.
TEST_F(LuaWorldHandles, ChildrenSkipDestroyedOnesAndSeeNewOnes) {
    run(R"lua(
        local parent = world:createGameObject()
        local kids = {}
        for i = 1, 6 do
            kids[i] = parent:spawn()
            kids[i].label = "k" .. i
        end
        -- Still listed until the flush, but not yielded: the first one included.
        kids[1]:destroy()
        kids[3]:destroy()
        local seen = {}
        for child in parent:children() do
            seen[#seen + 1] = child.label
            -- The child just returned, and one further on.
            if child.label == "k2" then child:destroy() end
            if child.label == "k4" then kids[5]:destroy() end
            -- Appended while the loop runs: reached.
            if child.label == "k6" then parent:spawn().label = "k7" end
        end
        assert(table.concat(seen, ",") == "k2,k4,k6,k7", table.concat(seen, ","))
        local none = world:createGameObject()
        for child in none:children() do error("no children") end
    )lua");
}

// Iterators and handles that outlive their object, or the whole world.
TEST_F(LuaWorldHandles, IteratorsAndHandlesOutlivingTheirWorldRaiseOrAnswerInvalid) {
    // Two ways for an iterator to lose its object: `parent` is destroyed itself, while `far` goes
    // down with the world that holds it. Both iterators are globals so that they can be called
    // after the step.
    run(R"lua(
        local parent = world:createGameObject()
        parent:spawn()
        parentIterator = parent:children()
        parent:destroy()

        other = root:spawn(World())
        far = other:createGameObject()
        far:spawn()
        farIterator = far:children()
        other:destroy()
    )lua");
    // Carries out the deletions. The stale-world error expected for `other` depends on its world
    // really being gone.
    steps(1);
    expectErrors({
        {"parentIterator()", "GameObjectHandle is not valid, cannot increment child iterator"},
        {"farIterator()", "GameObjectHandle is not valid, cannot increment child iterator"},
        {"far:children()", "GameObjectHandle is not valid, cannot provide child iterator"},
        {"GameObjectHandle():children()", "GameObjectHandle is not valid, cannot provide child iterator"},
        // The world itself was deleted with the frame: its script value is stale.
        {"other:createGameObject()", "attempt to use a destroyed engine::hydra::World"},
    });
    // A handle into a deleted world still answers questions, unlike the script value of the world
    // itself, which raises. Copying and comparing such a handle work too, though it resolves to
    // nothing.
    run(R"lua(
        assert(not far.valid and far:getWorld() == nil and far:isDestroyed())
        assert(GameObjectHandle(far) == far)
    )lua");
}

// Every operation on a handle that does not resolve answers its neutral value and
// changes nothing.
TEST_F(LuaWorldHandles, AnInvalidHandleAnswersNeutralValues) {
    // Two kinds of invalid handle go through the same list: one that was never given an object,
    // and one whose object was destroyed but not yet flushed, as no step runs here. Asking for
    // layer 4294967295 tests all the bits at once. The setters are followed by another read, so a
    // write that stuck would show. `live` is the bystander: it is passed as an owner and must come
    // out valid and without components.
    run(R"lua(
        local dead = world:createGameObject()
        dead:destroy()
        local live = world:createGameObject()
        for _, h in ipairs{GameObjectHandle(), dead} do
            assert(h.valid == false and h:isDestroyed() == true)
            assert(h.id == 0 and h.label == "" and h.layer == 0 and h.static == false)
            assert(h:getOwner().valid == false and h:spawn().valid == false and h:getWorld() == nil)
            assert(h:getComponent(Component.class_info()) == nil and h:getRenderComponent() == nil)
            assert(h:addComponent(LuaBehavior.class_info()) == nil and h:addComponent(LuaBehavior.class_info(), {}) == nil)
            assert(h.transform == nil and h:hasLayer(4294967295) == false)
            local all = h:getAllComponents(Component.class_info())
            assert(type(all) == "table" and #all == 0)
            h.label = "x"
            h.layer = 3
            h.static = true
            h:addLayer(1)
            h:removeLayer(1)
            h:setOwner(live)
            h:removeComponent(Component.class_info())
            h:sendMessage({})
            h:broadcastMessage({})
            h:destroy()
            assert(h.label == "" and h.layer == 0 and h.static == false)
        end
        assert(live.valid and #live:getAllComponents(Component.class_info()) == 0)
        -- Methods without a result hand back their last argument.
        assert(world:setUpdatesPerSecond(60) == 60 and live:addLayer(2) == 2 and live:destroy() == live)
    )lua");
}

// Shows both sides of the rule on one world: 60 is taken before any step, and 10 has no effect
// after three steps. That late call returns normally instead of raising, or its chunk would fail.
TEST_F(LuaWorldHandles, TheFixedStepIsSetOnlyBeforeTheFirstStep) {
    // The default is 30 steps a second. 1/30 and 1/60 have no exact binary form, hence the
    // tolerance, while the rate itself compares exactly.
    run(R"lua(
        assert(world.dt == 1 / 30 or math.abs(world.dt - 1 / 30) < 1e-7)
        world:setUpdatesPerSecond(60)
        assert(world.one_over_dt == 60 and math.abs(world.dt - 1 / 60) < 1e-7)
    )lua");
    // At 60 steps a second these three steps bring game_frame to 3 and game_time to about 0.05.
    steps(3);
    run(R"lua(
        assert(world.game_frame == 3 and math.abs(world.game_time - 3 * world.dt) < 1e-6)
        world:setUpdatesPerSecond(10)
        assert(world.one_over_dt == 60)
    )lua");
    // Writing a read-only property and reading an unknown one both raise, and the message names
    // the class as well as the property.
    expectErrors({
        {"world.game_time = 1", "attempted to modify non-writable property 'BasicWorld.game_time'"},
        {"local h = world:createGameObject(); h.id = 3",
         "attempted to modify non-writable property 'GameObjectHandle.id'"},
        {"return world.no_such_member", "attempted to access non-readable property 'BasicWorld.no_such_member'"},
    });
}

// Wrong types, NaN and out-of-range integers, surplus arguments and classes no
// factory can make: the error names the function and the argument, and nothing
// changes.
TEST_F(LuaWorldHandles, BadArgumentsRaiseTheirErrorsAndChangeNothing) {
    // Must come before the error table, which uses AbstractProbeClass.
    exposeClasses();
    // Layer 6 and the label 'kept' are marker values. They are read again at the end to show that
    // no failed call changed the object.
    run("h = world:createGameObject(); h.layer = 6; h.label = 'kept'");
    // In a colon call the object is argument 1, so the first argument written between the
    // parentheses is reported as 2. Rows that use a dot pass the wrong object as argument 1 on
    // purpose. Constructor rows list a table first because calling a class passes the class table
    // itself as the first argument.
    expectErrors({
        {"world:setUpdatesPerSecond('x')", "bad argument 2 to 'setUpdatesPerSecond' (int expected, got string)"},
        {"h.label = 12", "(char const* expected, got number)"},
        {"h.static = 1", "(bool expected, got number)"},
        {"world:findGameObjectByLabel(12)",
         "bad argument 2 to 'findGameObjectByLabel' (std::string expected, got number)"},
        {"world:globals(World)", "bad argument 2 to 'globals' (engine::casting::class_info expected, got table)"},
        {"world:getComponentSystem()",
         "bad argument 2 to 'getComponentSystem' (engine::casting::class_info expected, got no value)"},
        {"world.createGameObject(h)",
         "bad argument 1 to 'createGameObject' (engine::hydra::World* expected, got GameObjectHandle)"},
        {"h.getOwner(world)",
         "bad argument 1 to 'getOwner' (engine::hydra::GameObjectHandle* expected, got BasicWorld)"},
        {"h:setOwner(world)",
         "bad argument 2 to 'setOwner' (engine::hydra::GameObjectHandle* expected, got BasicWorld)"},
        {"world:setSceneCamera(1)",
         "bad argument 2 to 'setSceneCamera' (engine::hydra::GameObjectHandle expected, got number)"},
        {"return h.__lt(h, 1)", "bad argument 2 to '__lt' (engine::hydra::GameObjectHandle expected, got number)"},
        {"h:sendMessage({}, 1)", "no matching overloaded function for 'sendMessage(GameObjectHandle, table, number)'"},
        {"h:sendMessage('hello')", "no matching overloaded function for 'sendMessage(GameObjectHandle, string)'"},
        {"world:sendMessage(h)", "no matching overloaded function for 'sendMessage(BasicWorld, GameObjectHandle)'"},
        {"world:broadcastMessageToAllGameObjects()",
         "no matching overloaded function for 'broadcastMessageToAllGameObjects(BasicWorld)'"},
        {"h:addComponent(LuaBehavior.class_info(), {}, 1)",
         "no matching overloaded function for 'addComponent(GameObjectHandle, const __class_info, table, number)'"},
        {"h.addComponent(world, LuaBehavior.class_info())",
         "bad argument 1 to 'addComponent' (engine::hydra::GameObjectHandle* expected, got BasicWorld)"},
        {"GameObjectHandle(1)", "no matching overloaded function for 'GameObjectHandle(table, number)'"},
        {"GameObjectHandle(h, h)",
         "no matching overloaded function for 'GameObjectHandle(table, GameObjectHandle, GameObjectHandle)'"},
        // Classes nothing can make.
        {"h:addComponent(Component.class_info())", "class engine::hydra::Component has no system factory"},
        {"h:addComponent(AbstractProbeClass)", "class engine::hydra::testing::AbstractProbe is abstract"},
        {"h:addComponent(World.class_info(), {})", "class engine::hydra::World is not a component class"},
        {"world:addComponentSystem(Component.class_info())", "class engine::hydra::Component has no system factory"},
        {"world:addComponentSystem(World.class_info())", "class engine::hydra::World has no system factory"},
        {"world:globals(WorldGlobal.class_info())", "class engine::hydra::WorldGlobal has no world-global factory"},
        {"world:globals(Component.class_info())", "class engine::hydra::Component has no world-global factory"},
    });
    // Every integer parameter of these classes refuses NaN and numbers beyond its range.
    const struct {
        // Used as a printf format, so a row needs exactly one %s and no other percent sign.
        const char* call;  // %s: the number
        // Compared with the end of the message, so whatever precedes the text doesn't matter. The
        // `layer` row has no function name to report, since assigning a property goes through an
        // unnamed setter.
        const char* error;
    } integers[] = {
        {"world:setUpdatesPerSecond(%s)", "bad argument 2 to 'setUpdatesPerSecond' (int expected, got number)"},
        {"h.layer = %s", "bad argument 2 to '<unnamed function>' (unsigned int expected, got number)"},
        {"h:addLayer(%s)", "bad argument 2 to 'addLayer' (unsigned int expected, got number)"},
        {"h:removeLayer(%s)", "bad argument 2 to 'removeLayer' (unsigned int expected, got number)"},
        {"h:hasLayer(%s)", "bad argument 2 to 'hasLayer' (unsigned int expected, got number)"},
        {"timer:cancelTrigger(%s)", "bad argument 2 to 'cancelTrigger' (unsigned int expected, got number)"},
    };
    // The timer has to exist, or the cancelTrigger row would fail for indexing nil instead. Its
    // one pending trigger is there to be lost if a refused number were converted and acted on.
    run("timer = h:addComponent(TimerComponent.class_info()); timer:addTrigger(1, print)");
    for (const auto& row : integers) {
        // NaN, then a number too large and one too small for either integer type, so each row is
        // tried three times.
        for (const char* number : {"0/0", "1e300", "-1e300"}) {
            char chunk[128];
            // The longest chunk, setUpdatesPerSecond with -1e300, takes well under half the
            // buffer. snprintf would cut a longer one short, and the broken Lua would then fail
            // with a different error.
            std::snprintf(chunk, sizeof(chunk), row.call, number);
            EXPECT_THAT(errorOf(chunk), ::testing::EndsWith(row.error)) << chunk;
        }
    }
    // Relies on `h` being in slot 0: it is the first object this test makes, and none of the
    // refused calls may have made one. The count of 1 shows that the trigger survived all the
    // cancelTrigger attempts.
    EXPECT_EQ(spawned->getObjectManager()->getObjectInSlot(0)->getComponent<TimerComponent>()->getPendingCount(), 1u);
    // The timer is removed first, so that a component still found on `h` could only come from one
    // of the refused addComponent calls. A rate of 30 is the default, untouched by the refused
    // rates.
    run(R"lua(
        h:removeComponent(TimerComponent.class_info())
        assert(h.layer == 6 and h.label == "kept" and not h.static and world.one_over_dt == 30)
        assert(#h:getAllComponents(Component.class_info()) == 0)
    )lua");
    // Transforms, cameras, rendering, tasks, the default system: nothing added by the failed calls.
    EXPECT_EQ(spawned->getComponentSystems().size(), 5u);
}

// Systems and globals by class: found by class or a base, made once.
TEST_F(LuaWorldHandles, SystemsAndGlobalsAreMadeOnceAndFoundByClass) {
    // Lookup accepts a base class: once the scoreboard exists, asking for WorldGlobal returns that
    // same object. Adding works the same way, so asking for ComponentSystem adds nothing while
    // systems derived from it are present. The type mapping has to be set before the probe is
    // added, because it decides which system makes the component.
    exposeClasses();
    run(R"lua(
        local defaults = world:getComponentSystem(DefaultComponentSystem.class_info())
        assert(DefaultComponentSystem.exact_cast(defaults) == defaults and defaults:getWorld() == world)
        assert(world:getComponentSystem(CountingSystemClass) == nil)
        world:addComponentSystem(CountingSystemClass)
        local counting = world:getComponentSystem(CountingSystemClass)
        assert(counting ~= nil and counting ~= defaults)
        -- Present already (also as a base of a present class): not added again.
        world:addComponentSystem(CountingSystemClass)
        world:addComponentSystem(ComponentSystem.class_info())
        -- Mapped to the new system, a class is made by it.
        world:addComponentSystemTypeMapping(counting, ScriptedProbeClass)
        local probe = world:createGameObject():addComponent(ScriptedProbeClass)
        assert(probe ~= nil and probe:getWorld() == world)
        board = world:globals(ScoreboardClass)
        assert(world:globals(ScoreboardClass) == board and world:globals(WorldGlobal.class_info()) == board)
    )lua");
    // The five systems a world starts with plus CountingSystem. The repeated add and the add by
    // base class must not raise the number.
    ASSERT_EQ(spawned->getComponentSystems().size(), 6u);
    auto* counting = spawned->getComponentSystem<CountingSystem>();
    ASSERT_NE(counting, nullptr);
    // The one component is the probe, which shows that the mapping sent its creation to this
    // system and not to the default one.
    EXPECT_EQ(counting->getComponentCount(), 1u);
}

// A world made by a script is the script's until the scene takes it; the garbage
// collector never deletes a world twice, nor one the scene still holds.
TEST_F(LuaWorldHandles, ScriptMadeWorldsChangeOwnerWhenTheSceneTakesThem) {
    // Three fates of a script-made world. `lone` is dropped while the script still owns it, and
    // gives out only an invalid handle because it is in no scene. `kept` is handed over by spawn()
    // and `adopted` by setOwner(), after which _isOwned() is false. The last two stay in globals
    // so that the later chunks can reach them.
    run(R"lua(
        -- Arguments are ignored.
        local lone = World(1, "two")
        assert(lone:_isOwned() and not lone:createGameObject().valid)
        lone = nil
        collectgarbage()

        kept = BasicWorld()
        assert(kept:_isOwned())
        root:spawn(kept)
        assert(not kept:_isOwned())
        collectgarbage()
        local object = kept:createGameObject()
        object:addComponent(LuaBehavior.class_info(), {})
        object = nil
        collectgarbage()

        adopted = World()
        adopted:setOwner(root)
        assert(not adopted:_isOwned())
        collectgarbage()
    )lua");
    // Two steps that both worlds must count, which shows that the scene runs them and that the
    // collections above left them alive.
    steps(2);
    run(R"lua(
        assert(kept.game_frame == 2 and adopted.game_frame == 2)
        kept:destroy()
        collectgarbage()
    )lua");
    // The chunk above collects while `kept` is destroyed but still waiting for deletion; this step
    // deletes it, and the next line collects once more afterwards. Together they cover the
    // collector running on either side of the deletion.
    steps(1);
    run("collectgarbage()");
    // The script value outlives its world, and reading even a plain property through it raises.
    EXPECT_THAT(errorOf("return kept.game_frame"),
                ::testing::EndsWith("attempt to use a destroyed engine::hydra::BasicWorld"));
}

// A handler that messages its own object: the send past the nesting bound raises
// in the innermost handler and ends the whole chain of deliveries, reported once,
// by the native caller of the outermost handler (the chunk here is no entry).
class MessageDepth : public LuaWorldHandles {};

// The chunk's own send is delivery 1, and each handler counts itself before sending again. With a
// bound of 64, the handler of delivery 64 sets `sends` to 64 and its send, which would be the
// 65th, is refused. The counter therefore ends exactly at kMaxDepth, not one above it.
TEST_F(MessageDepth, AHandlerMessagingItsOwnObjectStopsAtTheBoundWithAScriptError) {
    // `send` is a Lua statement placed in the chunk twice: inside the handler and once outside to
    // start the chain.
    struct Row {
        const char* name;
        const char* send;
    };
    const Row rows[] = {
        {"sendMessage", "o:sendMessage({})"},
        {"broadcastMessage", "o:broadcastMessage({})"},
        {"broadcastMessageToAllGameObjects", "world:broadcastMessageToAllGameObjects({})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // callErrors() keeps growing from row to row, so each row compares with the size it found.
        const size_t errorsBefore = callErrors().size();
        char chunk[512];
        // `o` is destroyed at the end of each row because the last row broadcasts to all game
        // objects: a handler left over from an earlier row would receive that message too and
        // upset the count. The destroy is reached because the error ends in the native caller and
        // doesn't unwind this chunk. Another percent sign added to the Lua text would have to be
        // doubled.
        std::snprintf(chunk, sizeof(chunk), R"lua(
            sends = 0
            o = world:createGameObject()
            o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                sends = sends + 1
                %s
            end})
            %s
            o:destroy()
        )lua",
                      row.send, row.send);
        run(chunk);
        EXPECT_EQ(number("sends"), MessageDispatcher::kMaxDepth);
        // Fatal, because the next line takes the last entry of the list.
        ASSERT_EQ(callErrors().size(), errorsBefore + 1);
        // The 64 is spelled out in this text, while the count above uses kMaxDepth, so a changed
        // bound has to be changed here as well.
        EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("messages nested deeper than 64 deliveries"));
    }
}

// Rates above the limit raise, naming the call and the bounds; the rate stays.
class UpdateRateBound : public LuaWorldHandles {};

// The limit is inclusive: 1001 is refused and leaves the default 30, while 1000 is accepted. No
// step runs, so the rate is still open to change when 1000 is set.
TEST_F(UpdateRateBound, RatesAboveTheLimitRaiseNamingTheLimit) {
    expectErrors({
        {"world:setUpdatesPerSecond(300000)",
         "setUpdatesPerSecond: 300000 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(1001)",
         "setUpdatesPerSecond: 1001 is refused: the number of steps a second is a whole number from 1 to 1000"},
    });
    run("assert(world.one_over_dt == 30)");
    run("world:setUpdatesPerSecond(1000); assert(world.one_over_dt == 1000)");
}

// A rate of 0 or below raises as one above the limit does, before the first step or
// after it; a valid rate set after the first step changes nothing and says so in one
// line naming the call.
class UpdateRateRefusal : public LuaWorldHandles {};

TEST_F(UpdateRateRefusal, NonPositiveRatesRaiseAndLateRatesLogOneLine) {
    // Kept in a variable because the same rows are checked twice, before the first step and after
    // it. The last value is the lowest a 32-bit int can hold, so it passes the integer conversion
    // and is stopped by the rate check.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"world:setUpdatesPerSecond(0)",
         "setUpdatesPerSecond: 0 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(-1)",
         "setUpdatesPerSecond: -1 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(-2147483648)",
         "setUpdatesPerSecond: -2147483648 is refused: the number of steps a second is a whole number from 1 to 1000"},
    };
    expectErrors(refused);
    run("assert(world.one_over_dt == 30)");
    run("world:setUpdatesPerSecond(60)");
    // Fixes the rate at 60, the number the log line below must report as staying.
    steps(1);

    // Drops earlier output, so that the counts below cover just the late call.
    log.clear();
    run("world:setUpdatesPerSecond(10)");
    EXPECT_EQ(log.count("World::setUpdatesPerSecond - 10 updates per second ignored: the rate is fixed once the "
                        "first step has run (it stays 60)"),
              1u)
        << log.joined();
    // The first count checks the exact wording; this one, on the bare name, shows that no second
    // line mentions the call.
    EXPECT_EQ(log.count("setUpdatesPerSecond"), 1u) << log.joined();
    run("assert(world.one_over_dt == 60)");
    // An invalid rate still raises once the rate is fixed; it isn't passed over with a log line as
    // a valid late one is.
    expectErrors(refused);
    run("assert(world.one_over_dt == 60)");
}

// The rate is checked as the script gave it: a number whose whole part is below 1
// is refused naming that number (0.5 was refused as "0"), one whose whole part is
// past the limit likewise, and a fraction is cut to a whole number of steps with
// one line saying so, near either bound as anywhere (1000.5 is 1000 steps).
class RateMessages : public LuaWorldHandles {};

// The whole part decides: 1001.5 has 1001 and is refused, while 1000.5 has 1000 and is taken.
// Numeric strings are read as numbers, so '0.25' is refused as 0.25. Which error appears depends
// on whether the whole part fits an int: 2147483647.5 does and gets the range message, while 2^31
// doesn't and gets the argument error.
TEST_F(RateMessages, RatesAreCheckedAndNamedAsGiven) {
    expectErrors({
        {"world:setUpdatesPerSecond(0.5)",
         "setUpdatesPerSecond: 0.5 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(1e-308)",
         "setUpdatesPerSecond: 1e-308 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(0.999)",
         "setUpdatesPerSecond: 0.999 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond('0.25')",
         "setUpdatesPerSecond: 0.25 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(-0.5)",
         "setUpdatesPerSecond: -0.5 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(-0)",
         "setUpdatesPerSecond: -0 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(1001.5)",
         "setUpdatesPerSecond: 1001.5 is refused: the number of steps a second is a whole number from 1 to 1000"},
        {"world:setUpdatesPerSecond(2147483647.5)",
         "setUpdatesPerSecond: 2147483647.5 is refused: the number of steps a second is a whole number from 1 to 1000"},
        // Named with the digits that read back as the number given: 1001.0000000000001
        // is not "1001", nor 0.9999999999999999 "1".
        {"world:setUpdatesPerSecond(1001.0000000000001)",
         "setUpdatesPerSecond: 1001.0000000000001 is refused: the number of steps a second is a whole number from 1 to "
         "1000"},
        {"world:setUpdatesPerSecond(0.9999999999999999)",
         "setUpdatesPerSecond: 0.9999999999999999 is refused: the number of steps a second is a whole number from 1 to "
         "1000"},
        {"world:setUpdatesPerSecond(-0.99999999999999)",
         "setUpdatesPerSecond: -0.99999999999999 is refused: the number of steps a second is a whole number from 1 to "
         "1000"},
        {"world:setUpdatesPerSecond(-1e-300)",
         "setUpdatesPerSecond: -1e-300 is refused: the number of steps a second is a whole number from 1 to 1000"},
        // Numbers no int holds are refused as every integer parameter refuses them.
        {"world:setUpdatesPerSecond(0/0)", "bad argument 2 to 'setUpdatesPerSecond' (int expected, got number)"},
        {"world:setUpdatesPerSecond(1/0)", "bad argument 2 to 'setUpdatesPerSecond' (int expected, got number)"},
        {"world:setUpdatesPerSecond(-1/0)", "bad argument 2 to 'setUpdatesPerSecond' (int expected, got number)"},
        {"world:setUpdatesPerSecond(2^31)", "bad argument 2 to 'setUpdatesPerSecond' (int expected, got number)"},
    });
    run("assert(world.one_over_dt == 30)");
    // A refusal is told through the raised error alone, with no log line beside it.
    EXPECT_FALSE(log.contains("setUpdatesPerSecond")) << log.joined();

    const struct {
        // Lua source text, so the quoted rows pass a string and not a number.
        const char* rate;
        // The rate the world must hold afterwards. Fractions are dropped, not rounded: 999.999
        // gives 999.
        double taken;
        const char* line;  // null: none
    } accepted[] = {
        {"59.9", 59, "setUpdatesPerSecond: 59.9 updates per second is cut to the whole number 59"},
        {"1.5", 1, "setUpdatesPerSecond: 1.5 updates per second is cut to the whole number 1"},
        {"'2.75'", 2, "setUpdatesPerSecond: 2.75 updates per second is cut to the whole number 2"},
        {"999.999", 999, "setUpdatesPerSecond: 999.999 updates per second is cut to the whole number 999"},
        {"59.99999999999999", 59,
         "setUpdatesPerSecond: 59.99999999999999 updates per second is cut to the whole number 59"},
        {"1.00000000000001", 1,
         "setUpdatesPerSecond: 1.00000000000001 updates per second is cut to the whole number 1"},
        {"999.9999999999999", 999,
         "setUpdatesPerSecond: 999.9999999999999 updates per second is cut to the whole number 999"},
        {"1000.5", 1000, "setUpdatesPerSecond: 1000.5 updates per second is cut to the whole number 1000"},
        {"1000.0000000000001", 1000,
         "setUpdatesPerSecond: 1000.0000000000001 updates per second is cut to the whole number 1000"},
        {"60", 60, nullptr},
        {"1", 1, nullptr},
        {"1000", 1000, nullptr},
        {"'45'", 45, nullptr},
    };
    // All rows share one world, and no step runs between them, so each can still replace the rate
    // set by the one before.
    for (const auto& row : accepted) {
        SCOPED_TRACE(row.rate);
        log.clear();
        // For 59.9 this builds "assert(world:setUpdatesPerSecond(59.9) == 59.9)": the call hands
        // back its argument as given, not the cut rate. In the '45' row a string must come back,
        // because in Lua '45' and 45 are not equal.
        run((std::string("assert(world:setUpdatesPerSecond(") + row.rate + ") == " + row.rate + ")").c_str());
        EXPECT_EQ(number("world.one_over_dt"), row.taken);
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            // The line expected above must also be the only one logged.
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }

    // After the first step the cut is said, and so is the rate staying.
    run("world:setUpdatesPerSecond(30)");
    // Fixes the rate at 30, so the next call is both fractional and late.
    steps(1);
    log.clear();
    run("world:setUpdatesPerSecond(59.9)");
    EXPECT_EQ(log.count("setUpdatesPerSecond: 59.9 updates per second is cut to the whole number 59"), 1u)
        << log.joined();
    // This line says 59 and not 59.9, so the fraction is cut before the world turns the late rate
    // down.
    EXPECT_EQ(log.count("World::setUpdatesPerSecond - 59 updates per second ignored"), 1u) << log.joined();
    EXPECT_EQ(number("world.one_over_dt"), 30);
}

}  // namespace
}  // namespace engine::hydra::testing
