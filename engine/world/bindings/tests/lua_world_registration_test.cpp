// The world's registration: its place after the engine's, its order, the cast
// family, and how objects of classes without a binding of their own reach scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/lua/lua_state.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/timer_component.h"
#include "engine/world/core/world.h"
#include "engine/world/particles/particle_system_component.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/physics/box2d_debug_draw.h"
#include "engine/world/physics/ragdoll_component.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/tasks/task_classes.h"
#include "engine/world/tasks/task_component.h"

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAreArray;

// The observer lambda below captures nothing, so the steps it reports need a place it can name
// without a capture. Each name is copied into a std::string, so the list does not rely on how long
// the reported pointer stays valid.
std::vector<std::string> g_steps;

// Every world step comes after the engine's last one, in the groups' order; the
// slots that later world areas fill are skipped while empty.
TEST(LuaWorldRegistration, RunsRightAfterTheEngineInTheGroupsOrder) {
    // The vector lives as long as the process. When the test is repeated in one run, steps of the
    // earlier pass would still stand at the front, the search for the engine's last step would
    // stop at the old one, and the tail would hold both passes.
    g_steps.clear();
    // The observer has to be in place before initialize(), because the registration steps are
    // reported while that call runs.
    setLuaRegistrationObserver([](const char* step) { g_steps.push_back(step); });
    // This test takes the shared state directly instead of through a fixture, since it must put
    // its observer in place before the state is initialised.
    lua::LuaState& state = lua::LuaState::instance();
    ASSERT_TRUE(state.initialize(true));
    // Taking the observer away straight after initialize() limits the record to this one
    // registration, so a later initialisation in the same process adds nothing to it.
    setLuaRegistrationObserver(nullptr);
    // A fatal check, because front() on an empty vector is undefined.
    ASSERT_FALSE(g_steps.empty());
    EXPECT_EQ(g_steps.front(), "class_base");
    // The end of the engine's part is found by name, not by position, so engine steps can be added
    // before it without changing this test. The search stops at the first match, so a second step
    // of that name would show up in the tail compared below.
    const auto engineEnd = std::find(g_steps.begin(), g_steps.end(), "QVS_DEBUG");
    // Without this stop, a missing step would make engineEnd + 1 point past the end of the vector.
    ASSERT_NE(engineEnd, g_steps.end());
    // The comparison covers content, order and length: a missing, swapped or additional step fails
    // it. A new group of world bindings therefore needs its name here, at the position where it
    // registers.
    EXPECT_THAT(std::vector<std::string>(engineEnd + 1, g_steps.end()),
                ElementsAreArray({"hydra:worlds", "hydra:handles", "hydra:core", "hydra:particles", "hydra:render",
                                  "hydra:cameras", "hydra:messages", "hydra:tasks", "hydra:transforms", "hydra:physics",
                                  "hydra:skeletons"}));

    // The classes in binding order, each after its Lua base.
    const std::vector<const char*> bound = qvlb::boundClassNames(state.state);
    // Turning the C strings into std::string makes the search and the comparison below work on
    // characters. On the raw pointers, std::find with a literal would compare addresses.
    std::vector<std::string> names(bound.begin(), bound.end());
    // Checking starts at the first world class. Classes bound before it are left out, which is why
    // Game, ActorBase and class_base serve as bases in the table further down without being in
    // this list.
    const auto first = std::find(names.begin(), names.end(), "WorldGlobal");
    ASSERT_NE(first, names.end());
    // The list runs to the end of the bound classes, so a class appended later must be added here
    // too. Its order carries the rule that a base is bound before what derives from it: Component
    // comes before Behavior, and Behavior before DestructionListenerBehavior; RenderComponent
    // comes before MeshRenderComponent, and that before SpriteRenderComponent.
    EXPECT_THAT(
        std::vector<std::string>(first, names.end()),
        ElementsAreArray(
            {"WorldGlobal", "World", "BasicWorld", "GameObjectHandle", "ComponentSystem", "DefaultComponentSystem",
             "Component", "Behavior", "DestructionListenerBehavior", "TimerComponent", "HeartbeatBehavior",
             "LuaBehavior", "ComponentHandle", "ParticleSystemComponentSystem", "ParticleSystemComponent", "WorldRay",
             "RenderComponentSystemRayPickResult", "RenderComponentSystem", "Renderable", "RenderComponent",
             "MeshRenderComponent", "SpriteRenderComponent", "SkyplaneRenderComponent", "CameraRenderStrategy",
             "CameraComponentSystem", "DefaultCameraRenderStrategy", "MultipassCameraRenderStrategyRenderPass",
             "MultipassCameraRenderStrategy", "OffscreenParticlesRenderPass", "CameraComponent",
             "PerspectiveCameraComponent", "OrthographicCameraComponent", "Message", "TaskComponentSystem",
             "TaskComponent", "Task", "ContainerTask", "SequenceTask", "LoopTask", "FiniteLoopTask", "SplitTask",
             "TimedTask", "InterpTask", "ScaleTask", "ScaleOffsetTask", "MoveTask", "MoveOffsetTask", "RotateTask",
             "RotateOffsetTask", "ColorTask", "ColorOffsetTask", "SleepTask", "DestroyTask", "LuaTask", "LuaAlphaTask",
             "UVTask", "WaitWorldFrameTask", "Transform", "TransformComponent", "Box2DComponentSystem",
             "PhysicsComponent", "BasicPhysicsComponent", "CompositePhysicsComponent", "BodyHandle", "Box2DBehavior",
             "CollisionStart", "CollisionStay", "CollisionEnd", "TriggerEnter", "TriggerExit", "TriggerCancel",
             "Box2DDebugRenderActor", "Joint", "JointBroke", "RagdollComponent", "Box2DSkeletonRagdollComponent",
             // skeletons
             "SkeletonComponentSystem", "SkeletonComponent", "SkeletonAttachmentComponent", "SkeletonRagdollComponent",
             "SkeletonRenderComponent", "SkeletonLuaBehavior", "SkeletonComponent_onAnimationStarted",
             "SkeletonComponent_onAnimationStopped", "SkeletonComponent_onAnimationEvent"}));
    // A selection of classes with the direct base each one has in Lua, not the full ancestry. It
    // mixes three cases: bases that come from the engine (World on Game, Box2DDebugRenderActor on
    // ActorBase), bases bound by the world itself (MoveOffsetTask on InterpTask, CollisionStay on
    // CollisionStart), and classes with no base, such as the handles and Task. The record is
    // picked by C++ type while the base is given by its Lua name, so a row ties the two together.
    const struct {
        const qvlb::ClassRecord* record;
        const char* base;  // null: none
    } bases[] = {
        {&qvlb::classRecord<WorldGlobal>, "class_base"},
        {&qvlb::classRecord<World>, "Game"},
        {&qvlb::classRecord<BasicWorld>, "World"},
        {&qvlb::classRecord<GameObjectHandle>, nullptr},
        {&qvlb::classRecord<DefaultComponentSystem>, "ComponentSystem"},
        {&qvlb::classRecord<DestructionListenerBehavior>, "Behavior"},
        {&qvlb::classRecord<TimerComponent>, "Component"},
        {&qvlb::classRecord<ComponentHandle>, nullptr},
        {&qvlb::classRecord<RenderComponentSystem>, "ComponentSystem"},
        {&qvlb::classRecord<RenderComponentSystem::RayPickResult>, nullptr},
        {&qvlb::classRecord<renderer::Renderable>, "class_base"},
        {&qvlb::classRecord<SpriteRenderComponent>, "MeshRenderComponent"},
        {&qvlb::classRecord<SkyplaneRenderComponent>, "RenderComponent"},
        {&qvlb::classRecord<legacy::ParticleSystemComponentSystem>, "ComponentSystem"},
        {&qvlb::classRecord<legacy::ParticleSystemComponent>, "Component"},
        {&qvlb::classRecord<CameraRenderStrategy>, "Renderable"},
        {&qvlb::classRecord<OffscreenParticlesRenderPass>, "MultipassCameraRenderStrategyRenderPass"},
        {&qvlb::classRecord<OrthographicCameraComponent>, "CameraComponent"},
        {&qvlb::classRecord<Message>, "class_base"},
        {&qvlb::classRecord<TaskComponentSystem>, "ComponentSystem"},
        {&qvlb::classRecord<TaskComponent>, "Component"},
        {&qvlb::classRecord<Task>, nullptr},
        {&qvlb::classRecord<SequenceTask>, "ContainerTask"},
        {&qvlb::classRecord<InterpTask>, "TimedTask"},
        {&qvlb::classRecord<MoveOffsetTask>, "InterpTask"},
        {&qvlb::classRecord<LuaTask>, "TimedTask"},
        {&qvlb::classRecord<LuaAlphaTask>, "InterpTask"},
        {&qvlb::classRecord<WaitWorldFrameTask>, "Task"},
        {&qvlb::classRecord<Box2DComponentSystem>, "ComponentSystem"},
        {&qvlb::classRecord<box2d::CompositePhysicsComponent>, "BasicPhysicsComponent"},
        {&qvlb::classRecord<box2d::BodyHandle>, nullptr},
        {&qvlb::classRecord<box2d::Box2DBehavior>, "Behavior"},
        {&qvlb::classRecord<box2d::CollisionStay>, "CollisionStart"},
        {&qvlb::classRecord<box2d::TriggerCancel>, "TriggerEnter"},
        {&qvlb::classRecord<Box2DDebugRenderActor>, "ActorBase"},
        {&qvlb::classRecord<box2d::Joint>, nullptr},
        {&qvlb::classRecord<box2d::JointBroke>, "Message"},
        {&qvlb::classRecord<box2d::Box2DSkeletonRagdollComponent>, "RagdollComponent"},
    };
    for (const auto& row : bases) {
        // All rows share the same check lines, so the class name in the trace is what tells which
        // row failed.
        SCOPED_TRACE(row.record->name);
        if (row.base) {
            // Fatal, because the next line reads the name through this pointer.
            ASSERT_NE(row.record->base, nullptr);
            // Compares the characters of the two names; equal names need not share an address.
            EXPECT_STREQ(row.record->base->name, row.base);
        } else {
            // Having no base differs from having class_base: GameObjectHandle must have a null
            // base here, whereas Message must lead to class_base.
            EXPECT_EQ(row.record->base, nullptr);
        }
    }
    // The cast family only on the reflected classes.
    EXPECT_TRUE(state.runString(R"lua(
        for _, name in ipairs{'WorldGlobal', 'World', 'BasicWorld', 'ComponentSystem', 'Component', 'LuaBehavior',
                              'Message', 'TransformComponent', 'RenderComponentSystem', 'Renderable',
                              'RenderComponent', 'MeshRenderComponent', 'SpriteRenderComponent',
                              'SkyplaneRenderComponent', 'ParticleSystemComponent', 'CameraComponent',
                              'CameraRenderStrategy', 'TaskComponentSystem', 'TaskComponent'} do
            local class = _G[name]
            assert(type(class.exact_cast) == 'function' and type(class.fast_cast) == 'function', name)
            assert(class.class_info():_isConst(), name)
        end
        for _, name in ipairs{'GameObjectHandle', 'ComponentHandle', 'Transform', 'WorldRay', 'BodyHandle',
                              'RenderComponentSystemRayPickResult',
                              'MultipassCameraRenderStrategyRenderPass', 'OffscreenParticlesRenderPass', 'Task',
                              'SequenceTask', 'InterpTask', 'UVTask'} do
            local class = _G[name]
            assert(class.class_info == nil and class.exact_cast == nil and class.fast_cast == nil, name)
        end
    )lua"));
    // The state is a shared instance that this test initialised itself, so it also shuts it down.
    // The checks above read the live state and have to come first.
    state.shutdown();
}

// Adds nothing to the base fixture; it gives the cast tests a suite name of their own.
class LuaWorldRegistrationCasts : public WorldLuaTest {};

// exact_cast answers when the object's dynamic class is the one asked for, fast_cast also when
// that class derives from it. The world is a BasicWorld, so World.exact_cast gives nil, while
// World.fast_cast and Game.fast_cast give the same object back. Casting to a base does not narrow
// what a script sees: getWindow still works on the result of World.fast_cast. An unrelated class
// such as Component answers nil and raises no error.
TEST_F(LuaWorldRegistrationCasts, CastsAnswerByTheDynamicClassAndRefuseWhatIsNoObject) {
    // The scripts below reach this world through the Lua global world, so going on without it
    // would only produce errors that have nothing to do with casts.
    ASSERT_NE(spawnWorld(), nullptr);
    run(R"lua(
        assert(World.exact_cast(world) == nil)
        local w = World.fast_cast(world)
        assert(w == world and BasicWorld.exact_cast(w) == world)
        -- Reported as a BasicWorld: its own members are there.
        assert(w:getWindow() ~= nil)
        assert(not w:_isConst() and not w:_isOwned())
        assert(Component.fast_cast(world) == nil and Game.fast_cast(world) == world)
        -- World's "spawn" makes a game object, not a child actor.
        assert(world:spawn().valid)
    )lua");
    // A cast answers nil for an object of the wrong class but raises an error for an argument that
    // is no castable object, such as a handle or a number, and for a wrong argument count. The
    // message lists the types actually passed, so class_info() appears as a const __class_info.
    // The last row keeps scripts from replacing the cast functions of a class.
    expectErrors({
        {"Component.exact_cast(world:createGameObject())",
         "no matching overloaded function for 'exact_cast(GameObjectHandle)'"},
        {"Component.exact_cast(1)", "no matching overloaded function for 'exact_cast(number)'"},
        {"World.exact_cast(world, 1)", "no matching overloaded function for 'exact_cast(BasicWorld, number)'"},
        {"World.fast_cast()", "no matching overloaded function for 'fast_cast()'"},
        {"World.fast_cast(World.class_info())", "no matching overloaded function for 'fast_cast(const __class_info)'"},
        {"World.exact_cast = nil", "attempted to modify non-writable property 'exact_cast'"},
    });
}

// A const object casts to a const object and is refused by every mutating member.
TEST_F(LuaWorldRegistrationCasts, AConstWorldReadsButDoesNotChange) {
    World* spawned = spawnWorld();
    ASSERT_NE(spawned, nullptr);
    // The const in the pointer type is what makes the Lua value const. The same C++ world stays
    // reachable as the mutable global world, so constness belongs to the value a script holds and
    // not to the object. Although the pointer is a World, the errors below name a const
    // BasicWorld, the dynamic class.
    qvlb::pushBound(L, static_cast<const World*>(spawned), false);
    // Pops the pushed value, which leaves the Lua stack as it was before the push.
    lua_setglobal(L, "constWorld");
    run(R"lua(
        assert(constWorld:_isConst() and World.fast_cast(constWorld):_isConst())
        assert(not World.fast_cast(world):_isConst())
        assert(constWorld.dt == world.dt and constWorld.game_frame == 0)
        assert(not constWorld:findGameObjectByLabel("nothing").valid)
    )lua");
    // The object is argument 1 of a member call and is refused before the others are looked at:
    // sendMessage({}) complains about the world and not about the table. The expected type is the
    // class whose member is called, hence World in three rows and BasicWorld for setSceneCamera.
    // The last row also shows that a cast does not strip the const.
    expectErrors({
        {"constWorld:setUpdatesPerSecond(60)",
         "bad argument 1 to 'setUpdatesPerSecond' (engine::hydra::World* expected, got const BasicWorld)"},
        {"constWorld:createGameObject()",
         "bad argument 1 to 'createGameObject' (engine::hydra::World* expected, got const BasicWorld)"},
        {"constWorld:sendMessage({})",
         "bad argument 1 to 'sendMessage' (engine::hydra::World* expected, got const BasicWorld)"},
        {"BasicWorld.fast_cast(constWorld):setSceneCamera(GameObjectHandle())",
         "bad argument 1 to 'setSceneCamera' (engine::hydra::BasicWorld* expected, got const BasicWorld)"},
    });
    // Seen from C++, the refused setUpdatesPerSecond(60) left the rate at 30 steps a second.
    EXPECT_EQ(spawned->getOneOverDt(), 30.0f);
    // No slot is in use, so the refused createGameObject() made nothing before it failed.
    EXPECT_EQ(spawned->getObjectManager()->getHighestUsedSlot(), -1);
}

// Objects of classes without a binding of their own arrive as their nearest bound
// class, never as nil.
TEST_F(LuaWorldRegistrationCasts, UnboundClassesArriveAsTheirNearestBoundClass) {
    World* spawned = spawnWorld();
    ASSERT_NE(spawned, nullptr);
    spawned->addComponentSystem(new CountingSystem());
    // Classes without a binding have no Lua table to ask for class_info(), so scripts name them
    // through globals such as ScriptedProbeClass, CountingSystemClass and ScoreboardClass.
    exposeClasses();
    run(R"lua(
        local o = world:createGameObject()
        local probe = o:addComponent(ScriptedProbeClass, {tag = "mine"})
        -- A LuaBehavior by its members, not just a Component.
        assert(probe.lua.tag == "mine" and LuaBehavior.fast_cast(probe) == probe)
        assert(LuaBehavior.exact_cast(probe) == nil)
        assert(o:getComponent(Component.class_info()) == probe)
        local system = world:getComponentSystem(CountingSystemClass)
        assert(DefaultComponentSystem.fast_cast(system) == system and system.addComponentType ~= nil)
        local board = world:globals(ScoreboardClass)
        assert(board ~= nil and WorldGlobal.fast_cast(board) == board)
        assert(world:globals(WorldGlobal.class_info()) == board)
    )lua");
    // Asking by the base class must find the Scoreboard made above and not create a second global.
    // Two null answers would also compare equal, but the script has already asserted that the
    // board exists.
    EXPECT_EQ(spawned->getGlobal(Scoreboard::s_classInfo), spawned->getGlobal(WorldGlobal::s_classInfo));
    // A message of an unbound class reaches the world's script as a read-only Message.
    run(R"lua(
        world.lua = {receiveMessage = function(self, w, message)
            assert(w == world)
            received = message
            assert(message:_isConst() and Message.fast_cast(message) == message)
            assert(Message.exact_cast(message) == nil)
        end}
    )lua");
    Nudge nudge;
    // The script's receiveMessage runs inside this call, while nudge is still alive, and stores
    // the message in the global received.
    spawned->sendMessage(&nudge);
    // An assert that fails inside a callback does not reach the test as a failed run(); it is
    // collected in callErrors(), which has to be checked separately. The streamed front() is
    // evaluated only when the expectation fails, so it does not touch an empty list.
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
    // The message lived on the sender's stack: what the script kept is stale now.
    EXPECT_THAT(errorOf("return Message.fast_cast(received)"),
                ::testing::EndsWith("attempt to use a destroyed engine::hydra::testing::Nudge"));
}

}  // namespace
}  // namespace engine::hydra::testing
