// Contacts without GL: the message sequence of a box landing, sensors counted per
// object, ends and cancels outside the step and during trigger dispatch, kinematic
// velocities, and scripts' destruction inside callbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/foundation/testing/log_capture.h"
#include "engine/world/physics/tests/physics_fixture.h"

namespace engine::hydra::testing {
namespace {

using box2d::BasicPhysicsComponent;
using box2d::BodyDef;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PhysicsContacts : public PhysicsTest {
protected:
    static BodyDef sensorBox(float hx, float hy) {
        BodyDef def = staticBox(hx, hy);
        def.fixtures[0].sensor = true;
        return def;
    }
    // A box resting on "ground" inside the sensor "zone", three steps on.
    BasicPhysicsComponent* boxOnGroundInZone() {
        body("zone", 0, 0, sensorBox(2, 2));
        body("ground", 0, -1, staticBox(5, 0.5f));
        BasicPhysicsComponent* box = body("box", 0, 0.01f, dynamicBox(0.5f, 0.5f));
        steps(3);
        return box;
    }
};

TEST_P(PhysicsContacts, ABoxLandingStartsStaysAndEnds) {
    body("ground", 0, 0, staticBox(5, 0.5f, 2));
    BasicPhysicsComponent* box = body("box", 0, 1.2f, dynamicBox(0.5f, 0.5f, 3));
    // Fall until the first contact: two new manifold points, each sent to both.
    int guard = 0;
    while (linesOf("box start").empty() && ++guard < 60) steps(1);
    ASSERT_LT(guard, 60);
    // Which body is the contact's A is Box2D's choice; each side hears of both points.
    EXPECT_THAT(journal(), ::testing::UnorderedElementsAre("box start ground 2", "ground start box 3",
                                                           "box start ground 2", "ground start box 3"));
    const auto& points = physics->getContactPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_GT(points[0].approachSpeed, 0.1f);
    EXPECT_NEAR(std::fabs(points[0].normal.y), 1, 1e-4);

    // Then persisting points: Stay with approach speed 0, nothing else.
    journal().clear();
    steps(1);
    EXPECT_THAT(journal(), ::testing::UnorderedElementsAre("box stay ground 2", "ground stay box 3",
                                                           "box stay ground 2", "ground stay box 3"));
    for (const auto& p : physics->getContactPoints()) EXPECT_EQ(p.approachSpeed, 0);
    // The record lists are emptied each step, not freed.
    const auto* storage = physics->getContactPoints().data();
    const size_t capacity = physics->getContactPoints().capacity();
    steps(1);
    EXPECT_EQ(physics->getContactPoints().data(), storage);
    EXPECT_EQ(physics->getContactPoints().capacity(), capacity);
    EXPECT_GE(physics->getTriggerEvents().capacity(), 64u);

    // It comes to rest on the ground within 0.05 of its height.
    steps(89);
    EXPECT_NEAR(box->getOwner()->getTransform()->local.position.y, 1.0f, 0.05f);

    // Thrown up: the contact ends once, on both sides.
    journal().clear();
    box->setLinearVelocity({0, 20});
    steps(3);
    EXPECT_THAT(linesOf("box end"), ElementsAre("box end ground 2"));
    EXPECT_THAT(linesOf("ground end"), ElementsAre("ground end box 3"));
    EXPECT_TRUE(linesOf("box start").empty());
}

TEST_P(PhysicsContacts, TwoSensorsOfOneObjectEnterAndExitOnce) {
    physics->setGravity({0, 0});
    BodyDef zone = staticBox(1, 1);
    zone.fixtures.push_back(box(0.8f, 0.8f));
    for (auto& f : zone.fixtures) f.sensor = true;
    body("zone", 0, 0, zone);
    BodyDef mover = dynamicBox(0.3f, 0.3f);
    BasicPhysicsComponent* m = body("mover", -3, 0, mover);
    m->setLinearVelocity({3, 0});
    steps(60);
    EXPECT_THAT(linesOf("zone"), ElementsAre("zone enter mover", "zone exit mover"));
    EXPECT_TRUE(linesOf("mover").empty()) << "trigger messages go to the sensor's object only";
}

// A sensor of several fixtures tells its exit when the other object has left the
// last of them, not the first: here it leaves the inner fixture, stays inside the
// outer one for a while, comes back, and only then goes out of both.
class SensorExitTiming : public PhysicsContacts {};

TEST_P(SensorExitTiming, TheExitComesWhenTheLastFixtureIsLeft) {
    physics->setGravity({0, 0});
    BodyDef zone = staticBox(2, 2);
    zone.fixtures.push_back(box(0.5f, 0.5f));
    for (auto& f : zone.fixtures) f.sensor = true;
    body("zone", 0, 0, zone);
    // Awake throughout: a sleeping body's contacts are not updated.
    BodyDef mover = dynamicBox(0.3f, 0.3f);
    mover.autoLock = false;
    BasicPhysicsComponent* m = body("mover", 0, 0, mover);
    const struct {
        float x;
        const char* where;
        std::vector<std::string> lines;  // what the zone says in the steps after the move
    } moves[] = {
        {0, "inside both", {"zone enter mover"}},  {1.5f, "inside the outer only", {}},
        {0.2f, "inside both again", {}},           {-1.5f, "inside the outer only, the other side", {}},
        {6, "outside both", {"zone exit mover"}},  {1.5f, "inside the outer only, from outside", {"zone enter mover"}},
        {6, "outside again", {"zone exit mover"}},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.where);
        journal().clear();
        m->setTransform({move.x, 0}, 0);
        m->setLinearVelocity({0, 0});
        steps(3);
        EXPECT_THAT(linesOf("zone"), ElementsAreArray(move.lines));
    }
}

WORLD_INSTANTIATE_POOL_MODES(SensorExitTiming);

TEST_P(PhysicsContacts, TwoSensorsThatSeparateEndOnBothSides) {
    body("a", 0, 0, sensorBox(1, 1));
    BodyDef other = sensorBox(1, 1);
    other.type = 2;
    BasicPhysicsComponent* b = body("b", 0.5f, 0, other);
    steps(1);
    EXPECT_TRUE(journal().empty()) << "two sensors never start a collision or a trigger";
    b->setTransform({10, 0}, 0);
    steps(1);
    EXPECT_THAT(journal(), ElementsAre("a end b 0", "b end a 0"));
}

TEST_P(PhysicsContacts, DestroyingABodyOutsideTheStepEndsAtOnce) {
    BasicPhysicsComponent* box = boxOnGroundInZone();
    ASSERT_FALSE(linesOf("zone enter box").empty());
    journal().clear();
    box->getOwner()->removeComponent(box);
    // At once, before any step.
    EXPECT_THAT(journal(), ::testing::UnorderedElementsAre("ground end box 0", "box end ground 0", "zone cancel box"));
    EXPECT_EQ(physics->getBodyCount(), 2u);
}

TEST_P(PhysicsContacts, DestroyingDuringTriggerDispatchQueuesTheCancel) {
    ContactJournal* zoneJournal = body("zone", 0, 0, sensorBox(2, 2))->getOwner()->getComponent<ContactJournal>();
    physics->setGravity({0, 0});
    const BodyDef d = dynamicBox(0.3f, 0.3f);
    BasicPhysicsComponent* a = body("a", 0, 0, d);
    BasicPhysicsComponent* b = body("b", 0, 1, d);
    // The first enter destroys the other object, whose enter record is later in the
    // same loop: the cancel is queued behind it, so it is counted in and out again
    // without a message.
    zoneJournal->action = [&](ContactJournal&, const std::string& line) {
        if (line == "zone enter a") b->getOwner()->destroy();
        if (line == "zone enter b") a->getOwner()->destroy();
    };
    steps(1);
    ASSERT_EQ(linesOf("zone").size(), 1u);
    EXPECT_EQ(physics->getTriggerEvents().size(), 3u) << "enter a, enter b, then the queued cancel of b";
    EXPECT_EQ(physics->getTriggerEvents().back().kind, box2d::TriggerRecord::Cancel);
    steps(1);
    EXPECT_EQ(linesOf("zone").size(), 1u) << "nothing left inside to exit";
}

TEST_P(PhysicsContacts, KinematicBodiesFollowTheirTransforms) {
    BodyDef d = dynamicBox(0.5f, 0.5f);
    d.type = 1;
    BasicPhysicsComponent* k = body("k", 0, 0, d);
    TransformComponent* t = k->getOwner()->getTransform();
    t->local.position.x += 0.1f;
    t->set2DTransform({t->local.position.x, 0}, 0.2f);
    steps(1);
    EXPECT_NEAR(k->getLinearVelocity().x, 0.1f * 30, 1e-3);
    EXPECT_NEAR(k->getAngularVelocity(), 2 * std::sin(0.1f) * 30, 1e-3);
    EXPECT_NEAR(k->body.getBody()->GetPosition().x, 0.1f, 1e-5);
    EXPECT_NEAR(t->local.position.x, 0.1f, 1e-5);
    // A transform moved to NaN does not reach the body.
    t->local.position.x = NAN;
    steps(1);
    EXPECT_TRUE(std::isfinite(k->body.getBody()->GetPosition().x));
}

TEST_P(PhysicsContacts, RemovalInsideACallbackSkipsTheRestOfItsRecords) {
    body("ground", 0, 0, staticBox(5, 0.5f));
    BasicPhysicsComponent* box = body("box", 0, 1.2f, dynamicBox(0.5f, 0.5f));
    ContactJournal* boxJournal = box->getOwner()->getComponent<ContactJournal>();
    // The first start removes the box's own physics component: its body and
    // fixtures go at once, and the second point's record must not be sent.
    boxJournal->action = [&](ContactJournal&, const std::string& line) {
        if (line.rfind("box start", 0) == 0) box->getOwner()->removeComponent(box);
    };
    int guard = 0;
    while (linesOf("box start").empty() && ++guard < 60) steps(1);
    // The second point's record is not sent to either side.
    EXPECT_THAT(linesOf("box start"), ElementsAre("box start ground 0"));
    EXPECT_LE(linesOf("ground start").size(), 1u);
    EXPECT_EQ(physics->getBodyCount(), 1u);
    steps(2);
    EXPECT_EQ(physics->getComponentCount(), 1u);
}

TEST_P(PhysicsContacts, CallbacksThatDestroyTheOtherObjectOrThemselves) {
    body("ground", 0, 0, staticBox(5, 0.5f));
    BasicPhysicsComponent* box = body("box", 0, 1.2f, dynamicBox(0.5f, 0.5f));
    box->getOwner()->getComponent<ContactJournal>()->action = [&](ContactJournal& j, const std::string& line) {
        if (line == "box start ground 0") {
            // Destroy the other object and the journal itself.
            GameObjectHandle other = world->findGameObjectByLabel("ground");
            if (other) other.get()->destroy();
            j.destroy();
        }
    };
    int guard = 0;
    while (linesOf("box start").empty() && ++guard < 60) steps(1);
    EXPECT_THAT(linesOf("box start"), ElementsAre("box start ground 0"));
    EXPECT_LE(linesOf("ground start").size(), 1u);
    steps(2);
    EXPECT_EQ(physics->getBodyCount(), 1u);
    EXPECT_EQ(box->getOwner()->getComponent<ContactJournal>(), nullptr);
}

// Contact callbacks inside the step that create and move bodies: refused (null,
// one log line), where the library as installed would abort.
class MeddlingSystem : public Box2DComponentSystem {
public:
    void BeginContact(b2Contact* contact) override {
        Box2DComponentSystem::BeginContact(contact);
        auto* component = box2d::compat::recordOf(contact->GetFixtureB()->GetBody())->component;
        component->setTransform({5, 5}, 0);
        b2BodyDef def;
        made = createBody(component, def, 0, 0);
        ++calls;
    }
    b2Body* made = reinterpret_cast<b2Body*>(1);
    int calls = 0;
};

TEST_P(PhysicsContacts, LockedWorldCallsAreRefused) {
    auto meddling = std::make_unique<World>();
    meddling->initialize();
    meddling->created();
    auto* system = new MeddlingSystem();
    meddling->addComponentSystem(system);
    GameObject* ground = meddling->createGameObject().get();
    const BodyDef g = staticBox(5, 0.5f);
    ground->addComponent<BasicPhysicsComponent>(const_cast<BodyDef*>(&g));
    GameObject* falling = meddling->createGameObject().get();
    falling->getTransform()->local.position = {0, 1.2f, 0};
    const BodyDef f = dynamicBox(0.5f, 0.5f);
    falling->addComponent<BasicPhysicsComponent>(const_cast<BodyDef*>(&f));
    engine::testing::LogCapture log;
    for (int i = 0; i < 60 && system->calls == 0; ++i) meddling->tick(meddling->getDt());
    ASSERT_GT(system->calls, 0);
    EXPECT_EQ(system->made, nullptr);
    EXPECT_TRUE(log.contains("refused while the physics world steps")) << log.joined();
    EXPECT_EQ(system->getBodyCount(), 2u);
    EXPECT_LT(falling->getTransform()->local.position.y, 1.2f);
}

WORLD_INSTANTIATE_POOL_MODES(PhysicsContacts);

// Contacts that end while a body is destroyed outside the step: recorded while Box2D
// is inside the destruction and sent once it has returned, to each side whose
// object is alive.
class ContactsDuringDestroy : public PhysicsContacts {
protected:
    ContactJournal* journalOf(const std::string& label) {
        GameObject* object = world->findGameObjectByLabel(label).get();
        return object ? object->getComponent<ContactJournal>() : nullptr;
    }
};

TEST_P(ContactsDuringDestroy, AnEndHandlerThatDestroysAnotherTouchingBodyRunsAfterBox2D) {
    struct Row {
        const char* name;
        bool wholeObject;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        // Box2D ends a-c first: c hears of it and destroys b, which then hears of
        // nothing; a, still alive when only its component goes, hears of both, the
        // second about an object gone by then.
        {"the middle object destroyed", true, {"c end a 0"}},
        {"the middle body's component removed", false, {"a end c 0", "c end a 0", "a end ? 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world = makeWorld();
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(ContactJournal::s_classInfo);
        physics = static_cast<Box2DComponentSystem*>(world->addComponentSystem(Box2DComponentSystem::s_classInfo));
        physics->setGravity({0, 0});
        // a between b and c, touching both.
        BasicPhysicsComponent* a = body("a", 0, 0, dynamicBox(0.5f, 0.5f));
        body("b", 0.9f, 0, staticBox(0.5f, 0.5f));
        body("c", -0.9f, 0, staticBox(0.5f, 0.5f));
        steps(1);
        ASSERT_EQ(linesOf("b start a").size() + linesOf("c start a").size(), 4u);
        // Whichever hears of the end first destroys the other.
        bool insideBox2D = false;
        for (const char* label : {"a", "b", "c"}) {
            journalOf(label)->action = [this, &insideBox2D](ContactJournal&, const std::string& line) {
                insideBox2D = insideBox2D || physics->isInBodyChange() || physics->getBox2DWorld()->IsLocked();
                if (line == "b end a 0") world->findGameObjectByLabel("c").get()->destroy();
                if (line == "c end a 0") world->findGameObjectByLabel("b").get()->destroy();
            };
        }
        journal().clear();
        if (row.wholeObject)
            a->getOwner()->destroy();
        else
            a->getOwner()->removeComponent(a);
        EXPECT_FALSE(insideBox2D) << "no callback while Box2D destroys the body";
        EXPECT_THAT(journal(), ElementsAreArray(row.expected));
        EXPECT_EQ(physics->getBodyCount(), 1u);
        steps(2);
        EXPECT_THAT(journal(), ElementsAreArray(row.expected)) << "nothing later";
    }
}

TEST_P(ContactsDuringDestroy, DestroyingAnObjectEndsItsContactsForTheObjectsItTouched) {
    BasicPhysicsComponent* box = boxOnGroundInZone();
    ASSERT_FALSE(linesOf("zone enter box").empty());
    journal().clear();
    box->getOwner()->destroy();
    // At once, to the live sides only, naming the object that went.
    EXPECT_THAT(journal(), ElementsAre("zone cancel box", "ground end box 0"));
    EXPECT_EQ(physics->getBodyCount(), 2u);
    steps(2);
    EXPECT_EQ(journal().size(), 2u);
}

TEST_P(ContactsDuringDestroy, AnObjectDestroyedDuringTriggerDispatchIsCancelledNotKeptInside) {
    physics->setGravity({0, 0});
    BasicPhysicsComponent* zone = body("zone", 0, 0, sensorBox(2, 2));
    const BodyDef d = dynamicBox(0.3f, 0.3f);
    BasicPhysicsComponent* a = body("a", -1, 0, d);
    body("b", 1, 0, d);
    steps(2);
    ASSERT_THAT(linesOf("zone"), ::testing::UnorderedElementsAre("zone enter a", "zone enter b"));
    const GameObjectHandle aHandle(a->getOwner());
    journalOf("zone")->action = [&](ContactJournal&, const std::string& line) {
        if (line == "zone enter c") aHandle.get()->destroy();
    };
    journal().clear();
    body("c", 0, 1, d);
    steps(1);
    // The cancel is queued behind the records being sent; a's object is gone by
    // then, so the message's handle no longer resolves.
    EXPECT_THAT(journal(), ElementsAre("zone enter c", "zone cancel ?"));
    const auto* overlaps = Box2DComponentSystem::nodeOf(zone)->overlaps;
    ASSERT_NE(overlaps, nullptr);
    EXPECT_EQ(overlaps->size(), 2u) << "b and c inside, a taken out";
    EXPECT_EQ(overlaps->count(aHandle), 0u);
    steps(2);
    EXPECT_EQ(journal().size(), 2u);
}

WORLD_INSTANTIATE_POOL_MODES(ContactsDuringDestroy);

}  // namespace
}  // namespace engine::hydra::testing
