// The pre-solve hook: called first in every pre-solve with the contact and its
// manifold of the step before, able to disable the contact, absent at first, and
// replaceable from inside its own call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/world/physics/tests/physics_fixture.h"

namespace engine::hydra::testing {
namespace {

using box2d::BasicPhysicsComponent;
using ::testing::ElementsAre;

// What one call saw.
struct PreSolveCall {
    const Box2DComponentSystem* system = nullptr;
    std::string pair;  // the two objects, in fixture order
    int oldPoints = -1;
    int newPoints = -1;
    size_t pointsGatheredBefore = 0;
    std::string hook;
};

std::string labelOfFixture(const b2Fixture* fixture) {
    const box2d::BodyRecord* record = box2d::compat::recordOf(fixture->GetBody());
    return record ? ownerLabel(record->component) : "?";
}

// Notes every call; `then` runs after the note, inside the call. With `events`,
// also notes when a call returns and when the hook is deleted.
class RecordingHook : public box2d::PreSolveHook {
public:
    RecordingHook(std::string name, std::vector<PreSolveCall>& calls, std::vector<std::string>* events = nullptr)
        : name(std::move(name)), calls(calls), events(events) {}
    ~RecordingHook() override {
        if (events) events->push_back(name + " deleted");
    }
    void preSolve(Box2DComponentSystem& system, b2Contact* contact, const b2Manifold* oldManifold) override {
        calls.push_back({&system, labelOfFixture(contact->GetFixtureA()) + "-" + labelOfFixture(contact->GetFixtureB()),
                         oldManifold->pointCount, contact->GetManifold()->pointCount, system.getContactPoints().size(),
                         name});
        if (events) events->push_back(name + " called");
        if (disable) contact->SetEnabled(false);
        if (then) then(system);
        // Reads this hook after whatever `then` did to the system's hook.
        if (events) events->push_back(name + " returned");
    }

    std::string name;
    std::vector<PreSolveCall>& calls;
    std::vector<std::string>* events;
    bool disable = false;
    std::function<void(Box2DComponentSystem&)> then;
};

class PreSolveHook : public PhysicsTest {
protected:
    // A fresh world and system, as SetUp makes them.
    void freshWorld() {
        world = makeWorld();
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(ContactJournal::s_classInfo);
        physics = static_cast<Box2DComponentSystem*>(world->addComponentSystem(Box2DComponentSystem::s_classInfo));
        journal().clear();
    }
    // Steps until "box" first hears of "ground", at most 60.
    bool untilTheBoxLands() {
        for (int i = 0; i < 60; ++i) {
            if (!linesOf("box start").empty()) return true;
            steps(1);
        }
        return !linesOf("box start").empty();
    }
};

TEST_P(PreSolveHook, IsCalledFirstWithTheContactAndItsManifoldOfTheStepBefore) {
    std::vector<PreSolveCall> calls;
    physics->setPreSolveHook(std::make_unique<RecordingHook>("h", calls));
    body("ground", 0, 0, staticBox(5, 0.5f));
    body("box", 0, 1.2f, dynamicBox(0.5f, 0.5f));
    ASSERT_TRUE(untilTheBoxLands());
    // The step that sent the starts: a new contact, nothing in its old manifold.
    ASSERT_EQ(calls.size(), 1u);
    const PreSolveCall first = calls[0];
    EXPECT_EQ(first.system, physics);
    EXPECT_TRUE(first.pair == "ground-box" || first.pair == "box-ground") << first.pair;
    EXPECT_EQ(first.oldPoints, 0);
    EXPECT_EQ(first.newPoints, 2);
    EXPECT_EQ(first.pointsGatheredBefore, 0u) << "the points were gathered before the hook ran";
    EXPECT_EQ(physics->getContactPoints().size(), 2u);

    // The next step: the same two points in the old manifold; they persist.
    journal().clear();
    steps(1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].pair, first.pair);
    EXPECT_EQ(calls[1].oldPoints, 2);
    EXPECT_EQ(calls[1].pointsGatheredBefore, 0u);
    EXPECT_THAT(linesOf("box"), ElementsAre("box stay ground 0", "box stay ground 0"));
}

TEST_P(PreSolveHook, ADisabledContactSendsNoPointsAndLetsTheBodyThrough) {
    std::vector<PreSolveCall> calls;
    auto hook = std::make_unique<RecordingHook>("h", calls);
    hook->disable = true;
    physics->setPreSolveHook(std::move(hook));
    body("ground", 0, 0, staticBox(5, 0.5f));
    BasicPhysicsComponent* box = body("box", 0, 1.2f, dynamicBox(0.5f, 0.5f));
    steps(60);
    EXPECT_GT(calls.size(), 1u) << "asked again in every step of the overlap";
    EXPECT_TRUE(linesOf("box start").empty() && linesOf("box stay").empty()) << ::testing::PrintToString(journal());
    EXPECT_LT(box->getOwner()->getTransform()->local.position.y, -1.0f) << "held up by a disabled contact";
}

TEST_P(PreSolveHook, NoneAtFirstAndAHookThatDoesNothingChangesNothing) {
    EXPECT_EQ(physics->getPreSolveHook(), nullptr);
    struct Outcome {
        std::vector<std::string> journal;
        float x = 0, y = 0, angle = 0;
    };
    // Two boxes landing, one on a corner, on the ground until they rest.
    const auto run = [this](bool withHook) {
        freshWorld();
        std::vector<PreSolveCall> calls;
        if (withHook) physics->setPreSolveHook(std::make_unique<RecordingHook>("h", calls));
        body("ground", 0, 0, staticBox(5, 0.5f));
        body("box", 0, 1.2f, dynamicBox(0.5f, 0.5f));
        BasicPhysicsComponent* tilted = body("tilted", 2, 2, dynamicBox(0.5f, 0.5f));
        tilted->setTransform({2, 2}, 0.6f);
        steps(90);
        EXPECT_EQ(calls.empty(), !withHook);
        const TransformComponent& t = *tilted->getOwner()->getTransform();
        return Outcome{journal(), t.local.position.x, t.local.position.y, tilted->body.getBody()->GetAngle()};
    };
    const Outcome without = run(false);
    const Outcome with = run(true);
    EXPECT_EQ(with.journal, without.journal);
    EXPECT_EQ(with.x, without.x);
    EXPECT_EQ(with.y, without.y);
    EXPECT_EQ(with.angle, without.angle);
    EXPECT_FALSE(without.journal.empty());
}

TEST_P(PreSolveHook, AHookReplacedOrClearedInsideItsOwnCallLivesUntilItReturns) {
    struct Row {
        const char* name;
        bool replace;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        // The second pre-solve of the same step already goes to the new hook, which
        // clears itself in turn.
        {"replaced",
         true,
         {"first called", "first returned", "first deleted", "second called", "second returned", "second deleted"}},
        {"cleared", false, {"first called", "first returned", "first deleted"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshWorld();
        std::vector<PreSolveCall> calls;
        std::vector<std::string> events;
        auto first = std::make_unique<RecordingHook>("first", calls, &events);
        first->then = [&](Box2DComponentSystem& system) {
            if (!row.replace) {
                system.setPreSolveHook(nullptr);
                return;
            }
            auto second = std::make_unique<RecordingHook>("second", calls, &events);
            second->then = [](Box2DComponentSystem& s) { s.setPreSolveHook(nullptr); };
            system.setPreSolveHook(std::move(second));
        };
        physics->setPreSolveHook(std::move(first));
        // Two boxes land in the same step: two pre-solves in it.
        body("ground", 0, 0, staticBox(5, 0.5f));
        body("box", -2, 1.2f, dynamicBox(0.5f, 0.5f));
        body("other", 2, 1.2f, dynamicBox(0.5f, 0.5f));
        ASSERT_TRUE(untilTheBoxLands());
        ASSERT_EQ(linesOf("other start").size(), 2u) << "the boxes did not land in one step";
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(physics->getPreSolveHook(), nullptr);
        // Without a hook the contacts go on as before.
        journal().clear();
        steps(2);
        EXPECT_EQ(linesOf("box stay").size(), 4u);
        EXPECT_EQ(linesOf("other stay").size(), 4u);
        EXPECT_EQ(events, row.events);
    }
}

TEST_P(PreSolveHook, TheSystemDeletesItsHook) {
    std::vector<PreSolveCall> calls;
    std::vector<std::string> events;
    physics->setPreSolveHook(std::make_unique<RecordingHook>("first", calls, &events));
    // Replaced outside a call: the old one goes at once.
    physics->setPreSolveHook(std::make_unique<RecordingHook>("second", calls, &events));
    EXPECT_THAT(events, ElementsAre("first deleted"));
    world.reset();
    EXPECT_THAT(events, ElementsAre("first deleted", "second deleted"));
    EXPECT_TRUE(calls.empty());
}

WORLD_INSTANTIATE_POOL_MODES(PreSolveHook);

}  // namespace
}  // namespace engine::hydra::testing
