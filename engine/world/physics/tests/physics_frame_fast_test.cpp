// Contact messages with nobody, or only some, listening: the sends a world skips
// because no component handles their class must be exactly those nobody would have
// received, also when a handler adds a listener halfway through a step's messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/world/physics/tests/physics_fixture.h"
#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {

// Hears CollisionStart only; journals "<object> start-only <other>".
class StartOnly : public Component {
    ENGINE_CLASS(StartOnly)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records) {
        addMessageHandler<&StartOnly::onStart>(records);
    }
    void onStart(const box2d::CollisionStart& m) {
        record(ownerLabel(this) + " start-only " + (m.other.get() ? m.other.get()->getLabel() : "?"));
        if (action) action(*this);
    }
    std::function<void(StartOnly&)> action;
};

// Hears CollisionStay only; journals "<object> stay-only <other>".
class StayOnly : public Component {
    ENGINE_CLASS(StayOnly)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records) { addMessageHandler<&StayOnly::onStay>(records); }
    void onStay(const box2d::CollisionStay& m) {
        record(ownerLabel(this) + " stay-only " + (m.other.get() ? m.other.get()->getLabel() : "?"));
        if (action) action(*this);
    }
    std::function<void(StayOnly&)> action;
};

}  // namespace engine::hydra::testing

WORLD_CLASS_IMPL(engine::hydra::testing::StartOnly, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::StayOnly, engine::hydra::Component)

namespace engine::hydra::testing {
namespace {

using box2d::BasicPhysicsComponent;
using ::testing::ElementsAre;

class WorldFrameFastContacts : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(StartOnly::s_classInfo);
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(StayOnly::s_classInfo);
    }
    // A body with no listener of its own.
    BasicPhysicsComponent* quietBody(const std::string& label, float x, float y, const box2d::BodyDef& def) {
        GameObject* object = makeObject(label);
        object->getTransform()->local.position = {x, y, 0};
        return object->addComponent<BasicPhysicsComponent>(const_cast<box2d::BodyDef*>(&def));
    }
    // Steps until the object has a point in state 1; false after 2 s.
    bool untilStarted(const GameObject* object) {
        for (int i = 0; i < 120; ++i) {
            steps(1);
            for (const auto& p : physics->getContactPoints())
                if (p.state == 1 && (p.componentA->getOwner() == object || p.componentB->getOwner() == object))
                    return true;
        }
        return false;
    }
};

// Three boxes land side by side on a ground that listens to nothing: one with no
// listener, one that hears starts only, one that hears every class.
TEST_P(WorldFrameFastContacts, OnlyTheClassesSomeoneHandlesAreSentAndThePointsAreKeptForAll) {
    quietBody("ground", 0, 0, staticBox(10, 0.5f));
    std::vector<BasicPhysicsComponent*> boxes{quietBody("nobody", -6, 1.2f, dynamicBox(0.5f, 0.5f)),
                                              quietBody("starts", 0, 1.2f, dynamicBox(0.5f, 0.5f)),
                                              quietBody("all", 6, 1.2f, dynamicBox(0.5f, 0.5f))};
    boxes[1]->getOwner()->addComponent<StartOnly>();
    boxes[2]->getOwner()->addComponent<ContactJournal>();
    struct Phase {
        const char* name;
        std::function<void()> act;
        int state;
        std::vector<std::string> nobody, starts, all;
    };
    const std::vector<Phase> phases{
        {"landing",
         [&] { ASSERT_TRUE(untilStarted(boxes[0]->getOwner())); },
         1,
         {},
         {"starts start-only ground", "starts start-only ground"},
         {"all start ground 0", "all start ground 0"}},
        {"resting", [this] { steps(1); }, 2, {}, {}, {"all stay ground 0", "all stay ground 0"}},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        journal().clear();
        phase.act();
        EXPECT_EQ(linesOf("nobody"), phase.nobody);
        EXPECT_EQ(linesOf("starts"), phase.starts);
        EXPECT_EQ(linesOf("all"), phase.all);
        // The points are recorded whether or not anyone hears them.
        ASSERT_EQ(physics->getContactPoints().size(), 6u);
        for (const auto& p : physics->getContactPoints()) EXPECT_EQ(p.state, phase.state);
    }
    // Thrown up: only the listener of every class hears the end.
    journal().clear();
    for (BasicPhysicsComponent* box : boxes) box->setLinearVelocity({0, 20});
    steps(3);
    EXPECT_THAT(linesOf("all end"), ElementsAre("all end ground 0"));
    EXPECT_TRUE(linesOf("nobody").empty());
    EXPECT_TRUE(linesOf("starts").empty());
}

// Nobody hears starts until the resting box's stay handler, in the step the faller
// lands, gives the faller a listener; the faller's own new points of that step that
// come behind in the step's list must reach it (a skip decided once per step would
// lose them).
TEST_P(WorldFrameFastContacts, AListenerAddedDuringTheMessagesHearsTheRestOfThatStep) {
    quietBody("ground", 0, 0, staticBox(10, 0.5f));
    // Kept awake: a sleeping body's contacts are not updated, so it has no points.
    box2d::BodyDef awake = dynamicBox(0.5f, 0.5f);
    awake.autoLock = false;
    BasicPhysicsComponent* resting = quietBody("resting", -5, 1.0f, awake);
    steps(30);
    BasicPhysicsComponent* faller = quietBody("faller", 5, 3, dynamicBox(0.5f, 0.5f));
    const auto fallerStarted = [this, faller] {
        for (const auto& p : physics->getContactPoints())
            if (p.state == 1 && (p.componentA == faller || p.componentB == faller)) return true;
        return false;
    };
    StayOnly* trigger = resting->getOwner()->addComponent<StayOnly>();
    GameObject* fallerObject = faller->getOwner();
    trigger->action = [fallerObject, fallerStarted](StayOnly&) {
        if (fallerStarted() && !fallerObject->getComponent<ContactJournal>())
            fallerObject->addComponent<ContactJournal>();
    };
    journal().clear();
    ASSERT_TRUE(untilStarted(fallerObject));

    // The faller's new points behind the resting box's first persisting one.
    size_t expected = 0;
    bool armed = false;
    for (const auto& p : physics->getContactPoints()) {
        if ((p.componentA == resting || p.componentB == resting) && p.state == 2) armed = true;
        if (armed && (p.componentA == faller || p.componentB == faller) && p.state == 1) ++expected;
    }
    ASSERT_GT(expected, 0u) << "the faller's points all came before the resting box's";
    EXPECT_EQ(linesOf("faller"), std::vector<std::string>(expected, "faller start ground 0"));

    // From the next step on it hears every point of its own.
    journal().clear();
    steps(1);
    EXPECT_THAT(linesOf("faller"), ElementsAre("faller stay ground 0", "faller stay ground 0"));
}

WORLD_INSTANTIATE_POOL_MODES(WorldFrameFastContacts);

}  // namespace
}  // namespace engine::hydra::testing
