// Bodies from definitions: the script table's fields and their wrong-type rule,
// fixtures with their filters and the refused shapes, teleports and setTransform,
// composite sums and shares, and many bodies made and flushed at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "engine/foundation/testing/log_capture.h"
#include "engine/world/bindings/lua_physics.h"
#include "engine/world/physics/tests/physics_fixture.h"

namespace engine::hydra::testing {
namespace {

using box2d::BasicPhysicsComponent;
using box2d::BodyDef;
using box2d::CompositePhysicsComponent;
using box2d::FixtureDef;

// Runs every test once per pool mode, on the world and physics system that PhysicsTest sets up.
class PhysicsBodies : public PhysicsTest {
protected:
    // A component made from the script table `expression` on a new object at (1, 2)
    // turned by 0.5 about z.
    template <class C = BasicPhysicsComponent>
    C* fromTable(const char* expression) {
        GameObject* object = makeObject("t");
        // The transform is set before the component is added, because attaching reads it to place
        // the body; a later change here would leave the body at the origin.
        object->getTransform()->set2DTransform({1, 2}, 0.5f);
        BodyDef def = box2d::bodyDefFromTable(luaTable(expression), std::is_base_of_v<CompositePhysicsComponent, C>);
        // The definition is a local, so it serves only as initial data during this call; the tests
        // read the finished body afterwards.
        return object->addComponent<C>(&def);
    }
};

TEST_P(PhysicsBodies, TableFieldsBecomeTheBodyDefinition) {
    struct Row {
        const char* table;
        b2BodyType type;
        bool awake, enabled, allowSleep, fixedRotation;
        uint16_t tag;
        float vx;
        const char* log;
    };
    // Columns follow Row: auto_lock shows up as allowSleep and initially_active as enabled. A
    // number in auto_lock therefore turns sleeping off although the default is on, and 'yes' in
    // initially_active disables the body.
    const Row rows[] = {
        {"{}", b2_staticBody, true, true, true, false, 0, 0, ""},
        {"{body_type = 2, tag = 7, linear_velocity = v2f(3, 0)}", b2_dynamicBody, true, true, true, false, 7, 3, ""},
        {"{body_type = 1, fixed_rotation = true, initially_awake = false}", b2_kinematicBody, false, true, true, true,
         0, 0, ""},
        // Wrong types store 0 or false, not the default.
        {"{auto_lock = 1}", b2_staticBody, true, true, false, false, 0, 0, "\"auto_lock\""},
        {"{body_type = 'dynamic'}", b2_staticBody, true, true, true, false, 0, 0, "\"body_type\""},
        {"{body_type = 2, initially_active = 'yes', linear_velocity = 5}", b2_dynamicBody, true, false, true, false, 0,
         0, "\"linear_velocity\""},
        // Unknown fields are ignored.
        {"{colour = 'red', fixtures = {}}", b2_staticBody, true, true, true, false, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table);
        // The capture opens before the component is made and is new for each row, so it holds the
        // lines of this table alone.
        engine::testing::LogCapture log;
        BasicPhysicsComponent* c = fromTable(row.table);
        ASSERT_NE(c, nullptr);
        b2Body* b = c->body.getBody();
        // The checks below dereference the body, so a missing one ends the whole test here instead
        // of crashing it; the EXPECT lines let the remaining rows run.
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetType(), row.type);
        // The library as installed never marks a static body awake.
        EXPECT_EQ(b->IsAwake(), row.awake && row.type != b2_staticBody);
        EXPECT_EQ(b->IsEnabled(), row.enabled);
        EXPECT_EQ(b->IsSleepingAllowed(), row.allowSleep);
        EXPECT_EQ(b->IsFixedRotation(), row.fixedRotation);
        EXPECT_EQ(c->body.getTag(), row.tag);
        EXPECT_FLOAT_EQ(b->GetLinearVelocity().x, row.vx);
        EXPECT_FLOAT_EQ(b->GetPosition().x, 1);
        EXPECT_FLOAT_EQ(b->GetPosition().y, 2);
        EXPECT_NEAR(b->GetAngle(), 0.5f, 1e-6);
        if (*row.log)
            EXPECT_TRUE(log.contains(row.log)) << log.joined();
        else
            EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
}

TEST_P(PhysicsBodies, FixturesCarryShapesFiltersAndTags) {
    BasicPhysicsComponent* c = fromTable(R"({body_type = 2, fixtures = {
        {shape = "box", half_size = v2f(1, 0.5), category = 2, mask = 5, group = -3, tag = 11, density = 2},
        {shape = "circle", radius = 0.25, center = v2f(1, 0), sensor = true, tag = 12},
        {shape = "polygon", points = {v2f(0, 0), v2f(1, 0), v2f(0, 1)}, friction = 0.7, restitution = 0.5},
        {shape = "edge", a = v2f(-1, 0), b = v2f(1, 0)},
        {shape = "chain", points = {v2f(0, 0), v2f(1, 0), v2f(1, 1)}, loop = true},
    }})");
    ASSERT_NE(c, nullptr);
    std::vector<b2Fixture*> fixtures;
    // Box2D puts each new fixture at the head of the body's list. Inserting at the front undoes
    // that, so index 0 is the box and index 4 the chain, as in the table.
    for (b2Fixture* f = c->body.getBody()->GetFixtureList(); f; f = f->GetNext()) fixtures.insert(fixtures.begin(), f);
    ASSERT_EQ(fixtures.size(), 5u);
    // Box2D has no box shape of its own; a box is a polygon with four corners.
    EXPECT_EQ(fixtures[0]->GetType(), b2Shape::e_polygon);
    EXPECT_EQ(fixtures[0]->GetFilterData().categoryBits, 2);
    EXPECT_EQ(fixtures[0]->GetFilterData().maskBits, 5);
    EXPECT_EQ(fixtures[0]->GetFilterData().groupIndex, -3);
    EXPECT_EQ(box2d::compat::infoOf(fixtures[0]).tag, 11);
    EXPECT_FLOAT_EQ(fixtures[0]->GetDensity(), 2);
    // The box names no friction, so it keeps the 0.2 of FixtureDef.
    EXPECT_FLOAT_EQ(fixtures[0]->GetFriction(), 0.2f);
    EXPECT_EQ(fixtures[1]->GetType(), b2Shape::e_circle);
    EXPECT_TRUE(fixtures[1]->IsSensor());
    EXPECT_EQ(box2d::compat::infoOf(fixtures[1]).tag, 12);
    EXPECT_EQ(fixtures[2]->GetType(), b2Shape::e_polygon);
    EXPECT_FLOAT_EQ(fixtures[2]->GetFriction(), 0.7f);
    EXPECT_FLOAT_EQ(fixtures[2]->GetRestitution(), 0.5f);
    // The table sets no threshold, so this is the value the fixture gets without one.
    EXPECT_FLOAT_EQ(fixtures[2]->GetRestitutionThreshold(), 1.0f);
    EXPECT_EQ(fixtures[3]->GetType(), b2Shape::e_edge);
    EXPECT_EQ(fixtures[4]->GetType(), b2Shape::e_chain);
    // The chain names no filter and shows the defaults: category 1, colliding with every category.
    EXPECT_EQ(fixtures[4]->GetFilterData().categoryBits, 1);
    EXPECT_EQ(fixtures[4]->GetFilterData().maskBits, 0xFFFF);
    // Edges and chains have no area and add no mass. The box alone gives 2 x 1 x density 2 = 4.
    EXPECT_GT(c->getMass(), 0);

    // Filter operations reach every fixture.
    c->setCategoryBits(8);
    c->addMaskBits(0x100);
    c->removeMaskBits(1);
    // The box's mask goes from 5 to 0x105 and then 0x104; a default mask goes from 0xFFFF to
    // 0xFFFE. Both leave 0x100 under the 0x101 test. The category is replaced, not merged, so the
    // box's 2 is gone.
    for (b2Fixture* f : fixtures) {
        EXPECT_EQ(f->GetFilterData().categoryBits, 8);
        EXPECT_EQ(f->GetFilterData().maskBits & 0x101, 0x100);
    }
}

TEST_P(PhysicsBodies, BadFixturesAreRefusedNamingTheField) {
    struct Row {
        const char* table;
        const char* error;
    };
    // Positions in the messages count from 1, as Lua does: points[2] is the 'x' in the second
    // place. A radius of 0/0 is NaN and gets a different message from 0 or -1, which are finite
    // but not positive. The tag 70000 is over the 65535 that 16 bits hold, and the long polygon
    // has nine points, one more than Box2D's limit here.
    const Row rows[] = {
        {"{fixtures = 3}", "fixtures: list of tables expected"},
        {"{fixtures = {1}}", "fixtures[1]: table expected"},
        {"{fixtures = {{shape = 'blob'}}}", "fixtures[1].shape"},
        {"{fixtures = {{shape = 'circle', radius = 0}}}", "radius must be a finite number > 0"},
        {"{fixtures = {{shape = 'circle', radius = -1}}}", "radius must be a finite number > 0"},
        {"{fixtures = {{shape = 'circle', radius = 0/0}}}", "fixtures[1].radius: finite number expected"},
        {"{fixtures = {{shape = 'box', half_size = 2}}}", "fixtures[1].half_size: finite v2f expected"},
        {"{fixtures = {{shape = 'box', half_size = v2f(1, 1), tag = 70000}}}", "fixtures[1].tag"},
        {"{fixtures = {{shape = 'box', half_size = v2f(1, 1), sensor = 1}}}", "fixtures[1].sensor: boolean expected"},
        {"{fixtures = {{shape = 'polygon', points = {v2f(0,0), v2f(1,0), v2f(2,0)}}}}", "collinear"},
        {"{fixtures = {{shape = 'polygon', points = {v2f(0,0), v2f(1,0), v2f(1,0), v2f(0,1)}}}}", "closer than"},
        {"{fixtures = {{shape = 'polygon', points = {v2f(0,0), v2f(1,0), v2f(2,1), v2f(2,2), v2f(1,3), v2f(0,3),"
         " v2f(-1,2), v2f(-1,1), v2f(-0.5,0.2)}}}}",
         "3 to 8 points"},
        {"{fixtures = {{shape = 'polygon', points = {v2f(0,0), 'x', v2f(0,1)}}}}", "points[2]: finite v2f expected"},
        {"{fixtures = {{shape = 'chain', points = {v2f(0,0)}}}}", "a chain needs 2 points"},
        {"{fixtures = {{shape = 'edge', a = v2f(0, 0)}}}", "fixtures[1].b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table);
        GameObject* object = makeObject("bad");
        // Reading the table and adding the component share one try block, since a bad fixture may
        // be refused at either step; the row only fixes the text of the error.
        try {
            BodyDef def = box2d::bodyDefFromTable(luaTable(row.table), false);
            object->addComponent<BasicPhysicsComponent>(&def);
            // Reached only when neither step threw. It records a failure without leaving the loop,
            // so the other rows still run.
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(row.error));
        }
        // Nothing half-built: the component went, and no body stayed.
        EXPECT_EQ(object->getComponent<BasicPhysicsComponent>(), nullptr);
        // The world is shared by all rows, so a body left by one row would also fail the rows
        // after it.
        EXPECT_EQ(physics->getBodyCount(), 0u);
        EXPECT_EQ(physics->getRegisteredCount(), 0u);
    }
}

TEST_P(PhysicsBodies, ManyFixturesOnOneBody) {
    BodyDef def;
    def.type = 2;
    // The index stays below 10000 and so fits uint16_t; the cast loses nothing.
    for (int i = 0; i < 10000; ++i) def.fixtures.push_back(box(0.1f, 0.1f, static_cast<uint16_t>(i)));
    BasicPhysicsComponent* c = body("many", 0, 0, def);
    int count = 0;
    // Box2D offers no fixture count on a body, so the list is walked.
    for (b2Fixture* f = c->body.getBody()->GetFixtureList(); f; f = f->GetNext()) ++count;
    EXPECT_EQ(count, 10000);
}

TEST_P(PhysicsBodies, TeleportAndSetTransform) {
    BasicPhysicsComponent* c = body("a", 0, 0, dynamicBox(0.5f, 0.5f));
    TransformComponent* t = c->getOwner()->getTransform();
    // A teleport with a tilt about x: the body takes x, y and the z angle, and the
    // transform's rotation becomes a pure z rotation.
    t->teleport({3, 4, 5}, {0.4f, 0, 0.7f});
    EXPECT_FLOAT_EQ(c->body.getBody()->GetPosition().x, 3);
    EXPECT_FLOAT_EQ(c->body.getBody()->GetPosition().y, 4);
    EXPECT_NEAR(c->body.getBody()->GetAngle(), 0.7f, 1e-5);
    EXPECT_NEAR(t->local.orientation.x, 0, 1e-6);
    EXPECT_NEAR(t->local.orientation.y, 0, 1e-6);
    // A turn by 0.7 about z is a quaternion with z = sin(0.7 / 2), hence sin(0.35).
    EXPECT_NEAR(t->local.orientation.z, std::sin(0.35f), 1e-5);

    // Here the change starts at the physics side and has to reach the transform as well. The z of
    // 5 is left from the teleport above.
    c->setTransform({-1, 2}, 0.25f);
    EXPECT_FLOAT_EQ(t->local.position.x, -1);
    EXPECT_FLOAT_EQ(t->local.position.y, 2);
    EXPECT_FLOAT_EQ(t->local.position.z, 5) << "z is no part of physics";
    EXPECT_NEAR(c->body.getBody()->GetAngle(), 0.25f, 1e-6);

    // Non-finite values never reach Box2D; the body keeps its state.
    engine::testing::LogCapture log;
    c->setTransform({NAN, 0}, 0);
    c->applyLinearImpulseToCenter({INFINITY, 0});
    c->setLinearVelocity({NAN, NAN});
    // The refused position had a finite y, yet the body stays where setTransform last put it. The
    // velocity is still 0 because no step has run.
    EXPECT_FLOAT_EQ(c->body.getBody()->GetPosition().x, -1);
    EXPECT_FLOAT_EQ(c->body.getBody()->GetLinearVelocity().x, 0);
    // One line for each of the three refused calls; this is counted before the gravity call below.
    EXPECT_EQ(log.lines().size(), 3u) << log.joined();
    // Gravity too.
    physics->setGravity({NAN, 0});
    // The request's y was a valid 0, so finding -9.8 shows that the whole vector was refused, not
    // just its NaN part.
    EXPECT_FLOAT_EQ(physics->getGravity().y, -9.8f);
}

TEST_P(PhysicsBodies, CompositeSumsSharesAndMovesTogether) {
    CompositePhysicsComponent* c = fromTable<CompositePhysicsComponent>(R"({body_type = 2,
        fixtures = {{shape = "box", half_size = v2f(0.5, 0.5)}},
        bodies = {{body_type = 2, offset = v2f(2, 0), fixtures = {{shape = "box", half_size = v2f(0.5, 0.5), density = 3}}}}})");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->extraBodies.size(), 1u);
    b2Body* main = c->body.getBody();
    b2Body* extra = c->extraBodies[0].getBody();
    // The offset turns with the object's angle (0.5).
    EXPECT_NEAR(extra->GetPosition().x, 1 + 2 * std::cos(0.5f), 1e-5);
    EXPECT_NEAR(extra->GetPosition().y, 2 + 2 * std::sin(0.5f), 1e-5);
    EXPECT_FLOAT_EQ(c->getMass(), main->GetMass() + extra->GetMass());
    // Both boxes have area 1, so their masses are 1 and 3. That gives the weights 0.25 and 0.75
    // used for the centre below.
    EXPECT_FLOAT_EQ(extra->GetMass(), 3 * main->GetMass());
    const Vector2<float> centre = c->getWorldCenter();
    EXPECT_NEAR(centre.x, 0.25f * main->GetWorldCenter().x + 0.75f * extra->GetWorldCenter().x, 1e-5);

    // An impulse at the centre is shared by mass: both bodies gain the same speed.
    c->applyLinearImpulseToCenter({c->getMass() * 2, 0});
    // The total mass is 4, so the impulse is 8: the main body takes 2 and the extra one 6, and
    // each divided by its own mass gives a speed of 2.
    EXPECT_NEAR(main->GetLinearVelocity().x, 2, 1e-5);
    EXPECT_NEAR(extra->GetLinearVelocity().x, 2, 1e-5);
    // The composite answers with one common velocity; adding the two bodies' speeds would give 4.
    EXPECT_NEAR(c->getLinearVelocity().x, 2, 1e-5);

    // setTransform keeps the extra body's placement relative to the main one.
    const b2Vec2 before = extra->GetPosition() - main->GetPosition();
    c->setTransform({10, 10}, 0.5f + b2_pi / 2);
    const b2Vec2 after = extra->GetPosition() - main->GetPosition();
    // A quarter turn maps (x, y) to (-y, x): the separation of about (1.76, 0.96) becomes (-0.96,
    // 1.76). Taking the difference of positions removes the move to (10, 10) from the comparison.
    EXPECT_NEAR(after.x, -before.y, 1e-4);
    EXPECT_NEAR(after.y, before.x, 1e-4);
    EXPECT_NEAR(extra->GetAngle(), main->GetAngle(), 1e-5);

    // All static: forces do nothing.
    c->setBodyType(0);
    // Box2D gives static bodies a mass of 0, so there is no total to divide by when the force is
    // shared; the call must come through that case.
    c->applyForceToCenter({100, 0});
    EXPECT_FLOAT_EQ(c->getMass(), 0);

    // Removal destroys both bodies and clears both handles.
    box2d::BodyHandle kept(extra);
    c->getOwner()->removeComponent(c);
    // The body behind extra no longer exists at this point, so the checks go through the kept
    // handle and the system and leave the raw pointers alone.
    EXPECT_FALSE(kept);
    EXPECT_EQ(physics->getBodyCount(), 0u);
}

TEST_P(PhysicsBodies, TwentyThousandBodiesComeAndGo) {
    const BodyDef def = dynamicBox(0.1f, 0.1f);
    std::vector<GameObject*> objects;
    for (int i = 0; i < 20000; ++i) {
        GameObject* object = makeObject("b");
        // Lays the bodies on a grid of 200 columns and 100 rows, one unit apart: the first at (0,
        // 0), the last at (199, 99). The position is written before the component exists, so the
        // body is built there.
        object->getTransform()->local.position = {float(i % 200), float(i / 200), 0};
        // addComponent takes a non-const pointer, but all 20000 components share this one const
        // definition, so attaching must not write to it.
        object->addComponent<BasicPhysicsComponent>(const_cast<BodyDef*>(&def));
        objects.push_back(object);
    }
    EXPECT_EQ(physics->getBodyCount(), 20000u);
    EXPECT_EQ(physics->getRegisteredCount(), 20000u);
    steps(1);
    // The first object starts at y = 0, so any fall at all in the single step puts it below zero.
    EXPECT_LT(objects[0]->getTransform()->local.position.y, 0) << "the bodies fall";
    for (GameObject* object : objects) object->destroy();
    // Destroyed objects are only certain to be gone after the flush, so the counts are read after
    // it.
    world->flush();
    EXPECT_EQ(physics->getBodyCount(), 0u);
    EXPECT_EQ(physics->getRegisteredCount(), 0u);
    EXPECT_EQ(physics->getComponentCount(), 0u);
    // Box2D's own count is checked too: it would show a body that the system had dropped from its
    // books but not destroyed.
    EXPECT_EQ(physics->getBox2DWorld()->GetBodyCount(), 0);
}

// A TEST_P suite runs only where it is instantiated, so each suite in need of the pool modes has
// its own line like this.
WORLD_INSTANTIATE_POOL_MODES(PhysicsBodies);

// A composite's further bodies sit at their offsets turned by the object's angle, in
// both components: an offset along y, on a turned object, lands across the x axis.
class CompositeOffsets : public PhysicsTest {};

TEST_P(CompositeOffsets, ExtraBodiesSitAtTheirOffsetsTurnedWithTheObject) {
    constexpr float kPi = b2_pi;
    // Each expected place is (1, 2) plus the offset turned by the object's angle. For a quarter
    // turn, (0, 2) becomes (-2, 0) and lands at (-1, 2); for 30 degrees, (0, 4) becomes (-2, 2 *
    // sqrt(3)). The extra angle turns only the body itself and never shifts its place.
    const struct {
        float angle;
        Vector2<float> offset;
        float extraAngle;
        Vector2<float> at;  // worked out by hand, from the object at (1, 2)
    } rows[] = {
        {0, {0, 2}, 0, {1, 4}},
        {kPi / 2, {0, 2}, 0, {-1, 2}},
        {kPi / 2, {3, 0}, 0.25f, {1, 5}},
        {kPi, {1, 1}, 0, {0, 1}},
        {-kPi / 2, {2, -1}, -0.5f, {0, 0}},
        {kPi / 6, {0, 4}, 0, {-1, 2 + 2 * std::sqrt(3.0f)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "angle " << row.angle << ", offset (" << row.offset.x << ", " << row.offset.y << ")");
        GameObject* object = makeObject("composite");
        object->getTransform()->set2DTransform({1, 2}, row.angle);
        BodyDef def = dynamicBox(0.5f, 0.5f);
        box2d::ExtraBodyDef extra;
        extra.body = dynamicBox(0.25f, 0.25f);
        extra.offset = row.offset;
        extra.angle = row.extraAngle;
        // The vector stores a copy, so extra has to be complete before it is pushed.
        def.bodies.push_back(extra);
        auto* c = object->addComponent<CompositePhysicsComponent>(&def);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->extraBodies.size(), 1u);
        const b2Body* made = c->extraBodies[0].getBody();
        ASSERT_NE(made, nullptr);
        // No step runs between building and checking, so gravity and contacts between overlapping
        // bodies cannot have moved anything.
        EXPECT_NEAR(made->GetPosition().x, row.at.x, 1e-5);
        EXPECT_NEAR(made->GetPosition().y, row.at.y, 1e-5);
        // Box2D keeps the angle within one turn.
        EXPECT_NEAR(std::remainder(made->GetAngle() - (row.angle + row.extraAngle), 2 * kPi), 0, 1e-5);
        object->destroy();
    }
}

WORLD_INSTANTIATE_POOL_MODES(CompositeOffsets);

}  // namespace
}  // namespace engine::hydra::testing
