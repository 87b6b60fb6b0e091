// Physics from scripts: the system's settings, bodies with fixtures from tables,
// a Box2DBehavior counting collisions, messages that are read-only and expire,
// refused fixtures and non-finite values, and the debug drawing's actor class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/foundation/testing/log_capture.h"
#include "engine/scene/actor.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/physics/box2d_debug_draw.h"

namespace engine::hydra::testing {
namespace {

// Runs Lua chunks against a world with physics and checks settings, bodies, collision callbacks
// and refusals, then the class record of the debug drawing's actor. The script side asserts in
// Lua, the C++ side steps the world between chunks and reads errors or logs. Asserts inside
// callbacks run during steps and not in a chunk, so the tests with callbacks end by checking that
// callErrors is empty. What a later chunk needs, such as kept or counts, is left in a Lua global.
// The debug actor tests use a bare fixture without this SetUp.
class LuaWorldPhysics : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        addPhysics();
    }
};

TEST_F(LuaWorldPhysics, TheSystemAndBodiesFromTables) {
    // The circle sits 1 above the box's centre, so with equal densities the areas 1 and 0.785 lift
    // the shared centre by about 0.44, well past the 0.1 asked for. An impulse equal to the mass
    // adds a speed of 1, taking x from 1 to 2. The refused NaN and infinite values come first, so
    // that this sum also shows they left nothing behind. The composite adds two bodies to the
    // first one, which gives a body_count of 3.
    run(R"lua(
        assert(Box2DComponentSystem.exact_cast(physics) == physics)
        local g = physics.gravity
        assert(g.x == 0 and math.abs(g.y + 9.8) < 1e-6 and g:_isConst())
        physics.gravity = v2f(0, -20)
        assert(physics.gravity.y == -20)
        physics.velocity_iterations = 6; physics.position_iterations = 3
        assert(physics.velocity_iterations == 6 and physics.position_iterations == 3)
        assert(physics.debug_draw == false)
        physics.debug_draw = false
        physics:addDebugMarker(v2f(0, 0), v2f(1, 1))
        physics:addDebugMarker(v2f(0, 0), v2f(1, 1), v2f(0.5, 0.5))

        local h, c = body(0, 3, {body_type = 2, tag = 9, fixtures = {
            {shape = "box", half_size = v2f(0.5, 0.5), tag = 4},
            {shape = "circle", radius = 0.5, center = v2f(0, 1)}}})
        assert(BasicPhysicsComponent.exact_cast(c) == c)
        assert(h:getComponent(PhysicsComponent.class_info()) == c)
        assert(physics.body_count == 1)
        assert(c.body_type == 2 and c.mass > 1)
        assert(math.abs(c.world_center.y - 3) > 0.1, "the circle moves the centre up")
        c.linear_velocity = v2f(1, 0)
        assert(c.linear_velocity.x == 1)
        c.angular_velocity = 0.5
        assert(c.angular_velocity == 0.5)
        c:setTransform(v2f(2, 5), 0)
        assert(h:getComponent(TransformComponent.class_info()).position.x == 2)
        local seen = {}
        c:forEachBody(function(b) seen[#seen + 1] = b end)
        assert(#seen == 1 and seen[1]:isValid() and seen[1].tag == 9 and seen[1].body_type == 2)
        assert(seen[1].position.x == 2 and seen[1].mass == c.mass)
        kept = seen[1]

        -- A NaN impulse leaves the body as it was.
        local before = c.linear_velocity
        c:applyLinearImpulseToCenter(v2f(0/0, 0))
        c:applyForce(v2f(1/0, 0), v2f(0, 0))
        assert(c.linear_velocity.x == before.x and c.linear_velocity.y == before.y)
        c:applyLinearImpulseToCenter(v2f(c.mass, 0))
        assert(math.abs(c.linear_velocity.x - 2) < 1e-5)

        -- A composite with a second body.
        local o = world:createGameObject()
        local comp = o:addComponent(CompositePhysicsComponent.class_info(), {body_type = 2,
            fixtures = {{shape = "box", half_size = v2f(1, 1)}},
            bodies = {{body_type = 2, offset = v2f(3, 0), fixtures = {{shape = "circle", radius = 1}}}}})
        local n = 0
        comp:forEachBody(function(b) n = n + 1 end)
        assert(n == 2 and physics.body_count == 3)
        h:destroy()
    )lua");
    // The handle is tested after a step, once the destroyed object's body is gone; its mass then
    // reads 0 instead of raising an error.
    steps(1);
    run(R"lua(
        assert(not kept:isValid() and kept.mass == 0, "the kept handle emptied with its body")
        assert(physics.body_count == 2)
    )lua");
    // body returns the object and its component, and select(2, ...) picks the component. Fixture
    // indices in the messages start at 1, as in Lua. The polygon's points all lie on y = x, so
    // they enclose no area, and 70000 is above 65535, the largest 16-bit value.
    expectErrors({
        {"physics.gravity = 1", "(Vector2<float> expected, got number)"},
        {"body(0, 0, {fixtures = {{shape = 'circle', radius = -1}}})",
         "fixtures[1]: radius must be a finite number > 0"},
        {"body(0, 0, {fixtures = {{shape = 'box'}}})", "fixtures[1].half_size: v2f expected, got nil"},
        {"body(0, 0, {fixtures = {{shape = 'polygon', points = {v2f(0, 0), v2f(1, 1), v2f(2, 2)}}}})",
         "addComponent: fixtures[1]: the polygon points are collinear (no area)"},
        {"select(2, body(0, 0, {body_type = 2})):forEachBody(3)",
         "bad argument 2 to 'forEachBody' (qvlb::Function expected, got number)"},
        {"select(2, body(0, 0, {})):forEachBody()",
         "bad argument 2 to 'forEachBody' (qvlb::Function expected, got no value)"},
        {"select(2, body(0, 0, {})):setCategoryBits(70000)",
         "bad argument 2 to 'setCategoryBits' (unsigned short expected, got number)"},
    });
}

TEST_F(LuaWorldPhysics, ABehaviourCountsCollisionsWithMessagesThatExpire) {
    // The floor's top is at 0.5 and the ball's lowest point at 1.1, so it falls 0.6 before
    // touching and arrives with a speed above 0. The normal is compared by size alone, so the test
    // does not depend on which way it points. Both messages are stored in globals to outlive their
    // callbacks.
    run(R"lua(
        body(0, 0, {fixtures = {{shape = "box", half_size = v2f(5, 0.5), tag = 2}}})
        local ball = body(0, 1.6, {body_type = 2, fixtures = {{shape = "circle", radius = 0.5, tag = 3}}})
        counts = {start = 0, stay = 0}
        ball:addComponent(Box2DBehavior.class_info(), {
            attached = function(self, behaviour) self.behaviour = behaviour end,
            onCollisionStart = function(self, m)
                counts.start = counts.start + 1
                assert(CollisionStart.exact_cast(m) == m and m:_isConst())
                assert(m.other_fixture_tag == 2 and m.approach_speed > 0)
                assert(math.abs(math.abs(m.normal.y) - 1) < 1e-4)
                assert(m.other:getComponent(PhysicsComponent.class_info()) ~= nil)
                kept = m
            end,
            onCollisionStay = function(self, m)
                counts.stay = counts.stay + 1
                assert(CollisionStay.exact_cast(m) == m and m.approach_speed == 0)
                keptStay = m
            end,
        })
    )lua");
    // A fall of 0.6 at 9.8 takes about 0.35 seconds, so the forty steps must cover that and more
    // than ten stays after it.
    steps(40);
    // Reading an expired message raises an error, hence the pcall: the test wants the call to
    // fail, not to return nil.
    run(R"lua(
        assert(counts.start == 1, "one point for a circle: " .. counts.start)
        assert(counts.stay > 10)
        assert(not pcall(function() return kept.point end), "a message expires after its callback")
        assert(not pcall(function() return keptStay.normal end))
    )lua");
    EXPECT_TRUE(callErrors().empty()) << (callErrors().empty() ? "" : callErrors().front());
}

TEST_F(LuaWorldPhysics, CallbacksThatDestroyWhatTheyTouch) {
    // Each callback destroys something different; nothing is used after it went.
    run(R"lua(
        local function scene(action)
            local ground = body(0, 0, {fixtures = {{shape = "box", half_size = v2f(5, 0.5)}}})
            local ball, c = body(0, 1.6, {body_type = 2, fixtures = {{shape = "circle", radius = 0.5}}})
            local zone = body(0, 1.0, {fixtures = {{shape = "box", half_size = v2f(2, 2), sensor = true}}})
            ball:addComponent(Box2DBehavior.class_info(), {
                onCollisionStart = function(self, m) action(ball, c, m, self) end })
            zone:addComponent(Box2DBehavior.class_info(), {
                onTriggerExit = function(self, m) zone:destroy() end })
        end
        scene(function(ball, c, m) m.other:destroy() end)
        scene(function(ball, c, m) c:destroy() end)
        scene(function(ball, c, m, self) self.behaviour = nil; ball:getComponent(Box2DBehavior.class_info()):destroy() end)
        sceneOf = scene
    )lua");
    steps(30);
    EXPECT_TRUE(callErrors().empty()) << (callErrors().empty() ? "" : callErrors().front());
    // Last, a callback that destroys the whole world.
    run("sceneOf(function() world:destroy() end)");
    steps(30);
    EXPECT_TRUE(callErrors().empty()) << (callErrors().empty() ? "" : callErrors().front());
}

// ---- The debug drawing's actor class ----

// The solver's passes multiply every step's work: a count from 1 to 100 is taken,
// anything else is refused naming the number as given (2^31 - 1 was taken and the
// next step never ended; 0 and -1 were raised to 1 without a word; NaN raised the
// bare argument error), and the old count stays. A fraction is cut with one line,
// near the bound as anywhere (100.5 is 100 passes).
using NativeWorkBounds = LuaWorldPhysics;
// The alias gives this test a suite name of its own while it keeps the LuaWorldPhysics fixture.
// The loop runs the same rows on both properties, and the final scene then steps with both at
// their limit.
TEST_F(NativeWorkBounds, SolverIterationsOutsideOneToAHundredAreRefusedAndAStepAtAHundredEnds) {
    for (const char* property : {"velocity_iterations", "position_iterations"}) {
        SCOPED_TRACE(property);
        const std::string set = std::string("physics.") + property + " = ";
        const std::string refusal = std::string(property) + ": ";
        // The first column is a Lua expression, the second the number as the refusal must print
        // it. 0.5 and 101.5 are refused with their fraction shown, while 100.5 further down is
        // accepted: what counts is the whole part, and 0 and 101 are outside the range.
        const char* const rows[][2] = {
            {"2^31 - 1", "2147483647"},
            {"1e6", "1000000"},
            {"0", "0"},
            {"-1", "-1"},
            {"0/0", "nan"},
            {"1/0", "inf"},
            {"-1/0", "-inf"},
            {"101", "101"},
            {"101.5", "101.5"},
            {"0.5", "0.5"},
        };
        for (const auto& row : rows) {
            // EndsWith leaves room for whatever Lua puts before the message, such as the position
            // in the chunk.
            EXPECT_THAT(errorOf((set + row[0]).c_str()),
                        ::testing::EndsWith(refusal + row[1] +
                                            " is refused: the number of passes is a whole number from 1 to 100"))
                << row[0];
            // Nothing has set the property before the first row, so 10 is also the count a new
            // system starts with.
            EXPECT_EQ(number((std::string("physics.") + property).c_str()), 10) << "the old count stays";
        }
        // The capture is made anew on each pass of the loop, so lines logged for the first
        // property can't add to the second one's count.
        engine::testing::LogCapture log;
        run((set + "2.5").c_str());
        EXPECT_EQ(number((std::string("physics.") + property).c_str()), 2);
        EXPECT_EQ(log.count(refusal + "2.5 passes is cut to the whole number 2"), 1u) << log.joined();
        run((set + "100.5").c_str());
        EXPECT_EQ(number((std::string("physics.") + property).c_str()), 100);
        EXPECT_EQ(log.count(refusal + "100.5 passes is cut to the whole number 100"), 1u) << log.joined();
        // Puts back the starting count, so a property leaves the loop as it came in.
        run((set + "10").c_str());
    }
    // A step at the largest count ends: twenty boxes on a floor, a hundred passes of each kind.
    run(R"lua(
        physics.velocity_iterations = 100
        physics.position_iterations = 100
        body(0, -1, {fixtures = {{shape = "box", half_size = v2f(20, 1)}}})
        boxes = {}
        for i = 1, 20 do
            local h, c = body((i % 5) * 1.1, i * 1.1, {body_type = 2, fixtures = {{shape = "box", half_size = v2f(0.5, 0.5)}}})
            boxes[i] = c
        end
    )lua");
    steps(30);
    // The floor's top is at y = 0 and a resting box has its centre at 0.5, so -0.1 allows for some
    // sinking in but not for a box that went through.
    run(R"lua(
        assert(physics.velocity_iterations == 100 and physics.position_iterations == 100)
        for i, c in ipairs(boxes) do assert(c.world_center.y > -0.1, i .. " fell through the floor") end
    )lua");
}

using ::testing::ElementsAre;

// Derives straight from WorldLuaTest, so no world or physics is set up here; the debug actors are
// spawned under the engine's root.
class DebugRenderActorClass : public WorldLuaTest {};

TEST_F(DebugRenderActorClass, ItsRecordSitsUnderActorBase) {
    using casting::class_info;
    const class_info& record = Box2DDebugRenderActor::s_classInfo;
    EXPECT_STREQ(record.name, "engine::Box2DDebugRenderActor");
    // The addresses are compared, not the names: the lookup must return this very record, since
    // class checks work on record identity.
    EXPECT_EQ(casting::class_info_metadata::instance().getByName("engine::Box2DDebugRenderActor"), &record);
    std::vector<const class_info*> chain;
    // Follows parent up to the null that ends the chain, so an extra or missing class between the
    // actor and class_base fails the match.
    for (const class_info* c = &record; c; c = c->parent) chain.push_back(c);
    EXPECT_THAT(chain, ElementsAre(&record, &ActorBase::s_classInfo, &class_base::s_classInfo));

    struct Row {
        const class_info& cls;
        const class_info& base;
        bool kind;
    };
    // A class counts as a kind of itself and of its ancestors, but a parent is no kind of its
    // child. The other rows take classes off this chain, on either side of the question.
    const Row rows[] = {
        {record, record, true},
        {record, ActorBase::s_classInfo, true},
        {record, class_base::s_classInfo, true},
        {ActorBase::s_classInfo, record, false},
        {SpriteActor::s_classInfo, record, false},
        {World::s_classInfo, record, false},
        {record, Game::s_classInfo, false},
        {record, Box2DRenderComponentSubSystem::s_classInfo, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.cls.isKindOf(row.base), row.kind) << row.cls.name << " under " << row.base.name;

    // An object answers its record, and the casts follow it.
    auto* actor = new Box2DDebugRenderActor;
    // The actor is handed to the root and not deleted here.
    ActorBase::spawn(engine.getRoot(), actor);
    ActorBase* asActor = actor;
    // The call goes through an ActorBase pointer and still answers the derived record, which is
    // what the casts below depend on.
    EXPECT_EQ(&asActor->getClassInfo(), &record);
    EXPECT_EQ(Box2DDebugRenderActor::exactCast(asActor), actor);
    // An exact cast wants the very class, so ActorBase refuses an object of a derived one.
    EXPECT_EQ(ActorBase::exactCast(asActor), nullptr);
    EXPECT_EQ(Box2DDebugRenderActor::fastCast(static_cast<ActorBase*>(engine.getRoot())), nullptr);
}

TEST_F(DebugRenderActorClass, ScriptsCastToItButCannotMakeOne) {
    auto* actor = new Box2DDebugRenderActor;
    ActorBase::spawn(engine.getRoot(), actor);
    // Pushed as an ActorBase pointer on purpose: Lua then has to find the real class from the
    // object and not from the C++ type at the call.
    qvlb::pushBound(L, static_cast<ActorBase*>(actor), false);
    lua_setglobal(L, "debugActor");
    spawnScene();
    // fast_cast accepts derived classes and exact_cast does not, so debugActor passes
    // ActorBase.fast_cast but gives nil from ActorBase.exact_cast. The plain ActorBase made in the
    // chunk is not spawned under root, and the search there must find exactly the one actor pushed
    // from C++.
    run(R"lua(
        assert(Box2DDebugRenderActor.exact_cast(debugActor) == debugActor, "pushed as an ActorBase, found as its class")
        assert(Box2DDebugRenderActor.fast_cast(debugActor) == debugActor)
        assert(ActorBase.fast_cast(debugActor) == debugActor and ActorBase.exact_cast(debugActor) == nil)
        assert(Box2DDebugRenderActor.fast_cast(scene) == nil and Box2DDebugRenderActor.exact_cast(root) == nil)
        assert(Box2DDebugRenderActor.fast_cast(ActorBase()) == nil)
        local record = Box2DDebugRenderActor.class_info()
        assert(record == Box2DDebugRenderActor.class_info() and record ~= ActorBase.class_info())
        -- What the tree hands out comes as its class too, with ActorBase's members.
        local found = 0
        for _, child in ipairs(root:getAllOwned()) do
            if Box2DDebugRenderActor.exact_cast(child) then found = found + 1 end
        end
        assert(found == 1, found)
        debugActor.label = "debug drawing"
        assert(debugActor.label == "debug drawing" and debugActor:getOwner() == root)
        -- No constructor of its own: the call is ActorBase's, and makes a plain actor.
        local made = Box2DDebugRenderActor()
        assert(ActorBase.exact_cast(made) == made and Box2DDebugRenderActor.fast_cast(made) == nil)
    )lua");
    // The label was set in Lua and is read here in C++, which shows that the script worked on the
    // same object and not on a copy.
    EXPECT_EQ(actor->getLabel(), "debug drawing");
    // An object of the wrong class gives nil, but a number or a missing argument matches no
    // overload and raises an error.
    expectErrors({
        {"Box2DDebugRenderActor.exact_cast(1)", "no matching overloaded function for 'exact_cast(number)'"},
        {"Box2DDebugRenderActor.fast_cast()", "no matching overloaded function for 'fast_cast()'"},
    });
}

}  // namespace
}  // namespace engine::hydra::testing
