// Joints and ragdolls from scripts: every kind from a table, a broken joint's
// callback and message once each (with joints made and objects destroyed inside
// them), bones bound by name, and bad tables refused naming the field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/physics/box2d_component_system.h"

namespace engine::hydra::testing {
namespace {

// Checks how scripts make, break and drop physics joints by running Lua chunks against a Box2D
// world and comparing the two sides. SetUp leaves Lua globals that the tests build on: box, which
// makes a body table, the type 0 ground at the origin and the type 2 mover at x = 2. The tests
// drive joints or bones through Lua, advance the world with steps, then read the result from Lua
// counters and handles or from Box2D's own joint list. The step between a request and its check
// matters, since a dropped joint leaves Box2D only then.
class LuaWorldJoints : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        mountSkeletonFiles();
        // A failed ASSERT_NE returns from SetUp, and gtest then skips the test body, so nothing
        // goes on without a world.
        ASSERT_NE(spawnWorld(), nullptr);
        addPhysics();
        // These names are globals on purpose: a local would end with this chunk and the tests' own
        // chunks could not see it. Without a second argument to box, density is nil, so the
        // fixture table has no such key.
        run(R"lua(
            function box(kind, density)
                return {body_type = kind, fixtures = {{shape = "box", half_size = v2f(0.5, 0.5), density = density}}}
            end
            ground = body(0, 0, box(0))
            mover = body(2, 0, box(2))
        )lua");
    }
    Box2DComponentSystem* physics() { return world()->getComponentSystem<Box2DComponentSystem>(); }
};

TEST_F(LuaWorldJoints, EveryKindFromATable) {
    // The loop fills in a and b, so each table holds just what is special to its kind. Handles
    // stay in made because the last line drops these seven and leaves pair alone.
    run(R"lua(
        local made = {}
        for _, t in ipairs({
            {type = "revolute", anchor = v2f(1, 0), lower_angle = -1, upper_angle = 1, motor_speed = 2, max_motor_torque = 5},
            {type = "prismatic", anchor = v2f(1, 0), axis = v2f(1, 0), lower = -1, upper = 1},
            {type = "distance", anchor_a = v2f(0, 0), anchor_b = v2f(2, 0), length = 2, frequency_hz = 3, damping_ratio = 0.5},
            {type = "weld", anchor = v2f(1, 0), frequency_hz = 2},
            {type = "wheel", anchor = v2f(2, 0), axis = v2f(0, 1)},
            {type = "rope", anchor_a = v2f(0, 0), anchor_b = v2f(2, 0), max_length = 3},
            {type = "mouse", target = v2f(2, 1), max_force = 100},
        }) do
            t.a = ground; t.b = mover
            local j = physics:createJoint(t)
            assert(j.valid, t.type)
            made[#made + 1] = j
        end
        assert(physics.joint_count == 7)
        -- A body handle for b and a second joint in the same record.
        local handle
        mover:getComponent(PhysicsComponent.class_info()):forEachBody(function(b) handle = b end)
        pair = physics:createJoint{type = "weld", a = ground, b = handle, anchor = v2f(1, 0), collide_connected = true,
                                   second = {type = "rope", a = ground, b = mover, max_length = 4}}
        assert(pair.valid and physics.joint_count == 8)
        for _, j in ipairs(made) do j:requestDestroy(); assert(not j.valid) end
    )lua");
    // Box2D counts single joints while joint_count counts records: seven plus the weld and its
    // second rope make 9 here, against 8 in the script. The handles already test false, yet the
    // joints are still in Box2D, as requestDestroy waits for a step.
    EXPECT_EQ(physics()->getBox2DWorld()->GetJointCount(), 9);
    steps(1);
    // 9 - 7 = 2: both joints of pair outlive the others.
    EXPECT_EQ(physics()->getBox2DWorld()->GetJointCount(), 2);
    // The rope shows up as e_distanceJoint, so a check on Box2D's type can't tell a rope from a
    // distance joint. The match ignores order, since the list order is not part of what is tested.
    b2Joint* j = physics()->getBox2DWorld()->GetJointList();
    std::vector<int> kinds;
    for (; j; j = j->GetNext()) kinds.push_back(j->GetType());
    EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(e_weldJoint, e_distanceJoint));
    run("assert(physics.joint_count == 1 and pair.valid)");
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
}

// A weight on a weak joint: "on_broken" and the behaviour's "onJointBroke" run
// once; the first makes and drops a joint, the second destroys the weight. The
// kept handles test false, and the world's joints are gone.
TEST_F(LuaWorldJoints, ABrokenJointCallsBackOnce) {
    // The box is 1 by 1 with density 40, so its mass is 40 and gravity of 10 pulls with 400, eight
    // times the break_force of 50. The anchor is midway between the two bodies and straight above
    // the weight, so the pull runs along one line.
    run(R"lua(
        physics.gravity = v2f(0, -10)
        weight = body(0, -2, box(2, 40))
        calls, messages = 0, 0
        weak = physics:createJoint{type = "revolute", a = ground, b = weight, anchor = v2f(0, -1), break_force = 50}
        weak.on_broken = function(j)
            calls = calls + 1
            assert(j.valid)
            local extra = physics:createJoint{type = "weld", a = ground, b = mover, anchor = v2f(1, 0)}
            extra:requestDestroy()
        end
        assert(type(weak.on_broken) == "function")
        weight:addComponent(Box2DBehavior.class_info(), {
            onJointBroke = function(self, m)
                messages = messages + 1
                kept = m.joint
                weight:destroy()
            end,
        })
    )lua");
    steps(5);
    // The joint made inside the callback was dropped, not broken, so broken_joint_count is 1 and
    // not 2. The last two lines use the dead handle once more: both calls must pass without
    // raising an error.
    run(R"lua(
        assert(calls == 1, calls)
        assert(messages == 1, messages)
        assert(not weak.valid and not kept.valid)
        assert(physics.joint_count == 0 and physics.broken_joint_count == 1)
        weak:requestDestroy()
        weak.on_broken = function() end
    )lua");
    EXPECT_EQ(physics()->getBox2DWorld()->GetJointCount(), 0);
    // gtest evaluates the streamed text only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
}

TEST_F(LuaWorldJoints, AddBoneByNameOrIndex) {
    // The skeleton system and the mapping of the ragdoll component to physics come before the
    // arm's components. The arm gets two bodies, one from the outer table and one from the bodies
    // list, and each is bound to a bone: one by name, one by index.
    run(R"lua(
        world:addComponentSystem(SkeletonComponentSystem.class_info())
        world:addComponentSystemTypeMapping(physics, Box2DSkeletonRagdollComponent.class_info())
        arm = world:createGameObject()
        arm:addComponent(TransformComponent.class_info())
        arm:addComponent(SkeletonComponent.class_info(), {skeleton = "skel://arm.gr2"})
        composite = arm:addComponent(CompositePhysicsComponent.class_info(), {body_type = 2,
            fixtures = {{shape = "box", half_size = v2f(0.2, 0.5)}},
            bodies = {{offset = v2f(0, 1), body_type = 2, fixtures = {{shape = "box", half_size = v2f(0.2, 0.5)}}}}})
        ragdoll = arm:addComponent(Box2DSkeletonRagdollComponent.class_info())
        assert(Box2DSkeletonRagdollComponent.exact_cast(ragdoll) == ragdoll and ragdoll.registered)
        bodies = {}
        composite:forEachBody(function(b) bodies[#bodies + 1] = b end)
        ragdoll:addBone("Lower", bodies[2])
        ragdoll:addBone(0, bodies[1])
        assert(ragdoll.bone_count == 2)
    )lua");
    steps(2);
    // The skeleton has 3 bones and indices start at 0, so 3 is the first index out of range. The
    // argument numbers count self, which makes the bone argument 2. A number in place of the body
    // fails earlier, at overload matching, and so reads differently.
    expectErrors({
        {"ragdoll:addBone('Hand', bodies[1])",
         "bad argument 2 to 'addBone' (a bone of the skeleton (3 bones) expected, got \"Hand\")"},
        {"ragdoll:addBone(3, bodies[1])",
         "bad argument 2 to 'addBone' (a bone of the skeleton (3 bones) expected, got 3)"},
        {"ragdoll:addBone(0, 5)",
         "no matching overloaded function for 'addBone(Box2DSkeletonRagdollComponent, number, number)'"},
    });
    // The count is still 2, so the refused calls bound nothing. Removing the composite takes the
    // ragdoll's bodies away, and the ragdoll must then report itself unregistered and let the next
    // step pass.
    run(R"lua(
        assert(ragdoll.bone_count == 2)
        arm:removeComponent(CompositePhysicsComponent.class_info())
        assert(not ragdoll.registered)
    )lua");
    steps(1);
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
}

TEST_F(LuaWorldJoints, BadTablesNameTheFieldAndMakeNothing) {
    // joint starts from a table that would be accepted and lays extra over it, so a row breaks one
    // thing at a time. The step after this chunk lets the destruction of gone finish before it is
    // used.
    run(R"lua(
        gone = body(5, 0, box(2))
        gone:destroy()
        function joint(extra)
            local t = {type = "revolute", a = ground, b = mover, anchor = v2f(1, 0)}
            for k, v in pairs(extra) do t[k] = v end
            return physics:createJoint(t)
        end
    )lua");
    steps(1);
    // A field inside second is named by its path, as in second.b. In that row the outer joint is
    // fine and only the nested one is bad, yet neither may be made.
    expectErrors({
        {"joint{type = 'spring'}",
         "bad argument 2 to 'createJoint' (type: \"revolute\", \"prismatic\", \"distance\", \"weld\", \"wheel\", "
         "\"rope\" or \"mouse\" expected, got \"spring\")"},
        {"joint{anchor = v2f(0/0, 0)}", "(anchor: finite v2f expected)"},
        {"joint{type = 'distance', length = 0/0}", "(length: finite number expected)"},
        {"joint{break_force = -1}", "(break_force: a number >= 0 expected)"},
        {"joint{break_torque = 0/0}", "(break_torque: finite number expected)"},
        {"joint{b = gone}", "(b: a destroyed game object)"},
        {"joint{b = ground}", "(b: a body other than a's expected)"},
        {"joint{a = 3}", "(a: GameObjectHandle or BodyHandle expected, got number)"},
        {"joint{second = {type = 'rope', a = ground}}", "(second.b: GameObjectHandle or BodyHandle expected, got nil)"},
    });
    // Bodies of another world.
    run(R"lua(
        other = root:spawn(BasicWorld())
        other:addComponentSystem(Box2DComponentSystem.class_info())
        local h = other:createGameObject()
        h:addComponent(TransformComponent.class_info())
        h:addComponent(BasicPhysicsComponent.class_info(), box(2))
        stranger = h
    )lua");
    expectErrors({{"joint{b = stranger}", "(b: a body of this physics world expected)"}});
    // Checked on both sides, so a refusal that left a Box2D joint without a record would show as
    // well.
    run("assert(physics.joint_count == 0)");
    EXPECT_EQ(physics()->getBox2DWorld()->GetJointCount(), 0);
}

}  // namespace
}  // namespace engine::hydra::testing
