// Transforms from scripts: the value class with its conversions, and the component
// with its local values, world position, look-at and teleport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace {

// Runs Lua chunks against a spawned world and checks transforms from the script side, first as a
// free-standing value and then as the component a game object carries. SetUp spawns the world and
// defines the Lua helper that the chunks share for comparing vectors. The first two tests then
// work in two halves: one long chunk whose steps build on the state left by earlier ones, and a
// table of misuses paired with their expected error text. The teleport test counts callbacks
// instead, and finishes by looking at the errors collected from them.
class LuaWorldTransforms : public WorldLuaTest {
protected:
    // The base fixture is set up first because spawning the world and running chunks both rely on
    // it.
    void SetUp() override {
        WorldLuaTest::SetUp();
        spawned = spawnWorld();
        // A fatal failure here leaves SetUp and skips the test body, so no chunk runs without its
        // world.
        ASSERT_NE(spawned, nullptr);
        // The helper is a Lua global because a local would end with this chunk, and later chunks
        // call it. It takes the largest difference on one axis, so (1, 2, 3) against (1, 2, 3.1)
        // gives about 0.1 and fails. A failure prints the actual vector, not the expected one.
        run(R"lua(
            function near(a, b, what)
                local d = math.max(math.abs(a.x - b.x), math.abs(a.y - b.y), math.abs(a.z - b.z))
                assert(d < 1e-5, (what or "") .. ": " .. a.x .. " " .. a.y .. " " .. a.z)
            end
        )lua");
    }
    World* spawned = nullptr;
};

TEST_F(LuaWorldTransforms, TheValueConvertsAndCopies) {
    // Order matters: the last angles of the loop, a quarter turn about Z, are still set when
    // position and scale are checked. The point check therefore covers rotation and scale
    // together, yet only requires that point and vector differ by the position (1, 2, 3). At the
    // end, s.x ~= s.x holds only for NaN, so either NaN or an infinity is accepted.
    run(R"lua(
        local t = Transform()
        near(t.position, v3f(0, 0, 0)); near(t.euler_orientation, v3f(0, 0, 0)); near(t.scale, v3f(1, 1, 1))
        assert(t:_isOwned())

        -- Euler angles come back as set (y inside [-pi/2, pi/2]).
        for _, angles in ipairs{v3f(0.3, -0.5, 1.2), v3f(-2.5, 1.1, 0.4), v3f(0, 0, math.pi / 2)} do
            t.euler_orientation = angles
            near(t.euler_orientation, angles, "euler")
        end

        t.position = v3f(1, 2, 3)
        t.scale = v3f(2, 3, 4)
        near(t.scale, v3f(2, 3, 4))
        near(t:transformPoint(v3f(0, 0, 0)), v3f(1, 2, 3), "the origin lands on the position")
        local v = t:transformVector(v3f(1, 0, 0))
        local p = t:transformPoint(v3f(1, 0, 0))
        near(p, v3f(v.x + 1, v.y + 2, v.z + 3), "a point is a vector plus the position")

        -- A copy is independent, and so is every vector read.
        local copy = Transform(t)
        copy.position = v3f(9, 9, 9)
        near(t.position, v3f(1, 2, 3))
        local read = t.position
        read.x = 100
        near(t.position, v3f(1, 2, 3))

        -- Inverted in place: undoes the transform.
        local inverse = Transform(t)
        assert(inverse:inverse() == inverse)
        near(inverse:transformPoint(t:transformPoint(v3f(0.5, -2, 7))), v3f(0.5, -2, 7), "inverse")
        assert(t:setIdentity() == t)
        near(t.position, v3f(0, 0, 0)); near(t.scale, v3f(1, 1, 1))

        -- A singular transform inverts to non-finite values without raising.
        local flat = Transform()
        flat.scale = v3f(0, 1, 1)
        flat:inverse()
        local s = flat.scale
        assert(s.x ~= s.x or math.abs(s.x) == math.huge)
    )lua");
    // Argument numbers count the receiver: with a colon call the 1 given to transformPoint is
    // argument 2, while the dot call to inverse makes the vector argument 1. In the constructor
    // rows the leading table is the called class itself.
    expectErrors({
        {"Transform(1)", "no matching overloaded function for 'Transform(table, number)'"},
        {"Transform(Transform(), 1)", "no matching overloaded function for 'Transform(table, Transform, number)'"},
        {"Transform().position = v2f(1, 2)", "(Vector3<float> expected, got v2f)"},
        {"Transform().inverse(v3f())", "bad argument 1 to 'inverse' (engine::hydra::Transform* expected, got v3f)"},
        {"Transform():transformPoint(1)", "bad argument 2 to 'transformPoint' (Vector3<float> expected, got number)"},
        {"return Transform().class_info", "attempted to access non-readable property 'Transform.class_info'"},
    });
}

TEST_F(LuaWorldTransforms, TheComponentHoldsLocalValuesAndAnswersWorldOnes) {
    // The parent's quarter turn takes the child's (1, 0, 0) to (0, 1, 0), and adding the parent's
    // (10, 0, 0) gives (10, 1, 0). After the child's reset only the parent's part remains, (10, 0,
    // 0). The eye starts at the origin, so facing +x from -Z takes a turn of -pi/2 about Y.
    run(R"lua(
        local parent = world:createGameObject()
        local child = parent:spawn()
        local p = parent.transform
        assert(p ~= nil and parent.transform == p and TransformComponent.exact_cast(p) == p)
        assert(parent:getComponent(TransformComponent.class_info()) == p and p:getGameObject() == parent)
        p.position = v3f(10, 0, 0)
        p.euler_orientation = v3f(0, 0, math.pi / 2)
        near(p.euler_orientation, v3f(0, 0, math.pi / 2))
        local c = child.transform
        c.position = v3f(1, 0, 0)
        -- A quarter turn about Z takes the child's x onto the parent's y.
        near(c:getWorldPosition(), v3f(10, 1, 0), "child world position")
        near(c.position, v3f(1, 0, 0), "child local position")

        c.scale = v3f(2, 3, 4)
        near(c.scale, v3f(2, 3, 4))
        local read = c.position
        read.x = 50
        near(c.position, v3f(1, 0, 0))

        -- The 2D form keeps z and turns about Z.
        c.position = v3f(0, 0, 5)
        c:set2DTransform(v2f(3, 4), math.pi / 2)
        near(c.position, v3f(3, 4, 5)); near(c.euler_orientation, v3f(0, 0, math.pi / 2))
        assert(c:setIdentity() == c)
        near(c.position, v3f(0, 0, 0)); near(c:getWorldPosition(), v3f(10, 0, 0))

        -- -Z turns towards the target.
        local eye = world:createGameObject().transform
        eye:lookAt(v3f(5, 0, 0))
        near(eye.euler_orientation, v3f(0, -math.pi / 2, 0), "look at +x")
        eye:lookAt(v3f(0, 0, -5), v3f(0, 1, 0))
        near(eye.euler_orientation, v3f(0, 0, 0), "look at -z")
    )lua");
    // A wrong argument count is reported as no matching overload, whereas a wrong type names the
    // argument at fault. The expression 0/0 == 0 compares NaN with zero and yields false, so a
    // boolean arrives where a float is expected.
    expectErrors({
        {"local c = world:createGameObject().transform; c:lookAt(v3f(1, 0, 0), v3f(0, 1, 0), 1)",
         "no matching overloaded function for 'lookAt(TransformComponent, v3f, v3f, number)'"},
        {"local c = world:createGameObject().transform; c.lookAt(nil, v3f(1, 0, 0))",
         "bad argument 1 to 'lookAt' (engine::hydra::TransformComponent* expected, got nil)"},
        {"local c = world:createGameObject().transform; c:teleport()",
         "no matching overloaded function for 'teleport(TransformComponent)'"},
        {"local c = world:createGameObject().transform; c.teleport(world, v3f())",
         "bad argument 1 to 'teleport' (engine::hydra::TransformComponent* expected, got BasicWorld)"},
        {"local c = world:createGameObject().transform; c:set2DTransform(v3f(), 1)",
         "bad argument 2 to 'set2DTransform' (Vector2<float> expected, got v3f)"},
        {"local c = world:createGameObject().transform; c:set2DTransform(v2f(), 0/0 == 0)",
         "bad argument 3 to 'set2DTransform' (float expected, got boolean)"},
        {"local c = world:createGameObject().transform; c.scale = 2", "(Vector3<float> expected, got number)"},
    });
}

// A teleport moves the object and tells its components, scripted ones included.
TEST_F(LuaWorldTransforms, TeleportMovesAndSendsItsMessage) {
    exposeClasses();
    // The count is checked straight after each call with no step between, so the message must
    // arrive before teleport returns. Both forms are covered, position alone and position with
    // angles, taking the count from 0 to 1 to 2; the final position write must leave it at 2.
    run(R"lua(
        local o = world:createGameObject()
        teleports = 0
        o:addComponent(ScriptedProbeClass, {onTeleported = function(self, behaviour) teleports = teleports + 1 end})
        local c = o.transform
        local p = v3f(1, 2, 3)
        assert(c:teleport(p) == p)
        near(c.position, p)
        assert(teleports == 1)
        c:teleport(v3f(4, 5, 6), v3f(0, 0, math.pi / 2))
        near(c.position, v3f(4, 5, 6)); near(c.euler_orientation, v3f(0, 0, math.pi / 2))
        assert(teleports == 2)
        -- A plain write is no teleport.
        c.position = v3f(0, 0, 0)
        assert(teleports == 2)
    )lua");
    // An error inside a component callback is collected rather than raised in the calling chunk,
    // so the asserts above could pass despite one.
    EXPECT_TRUE(callErrors().empty());
}

}  // namespace
}  // namespace engine::hydra::testing
