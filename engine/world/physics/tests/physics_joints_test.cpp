// Joints without GL: break thresholds met exactly and by a growing load, the break
// message per distinct component and the signal, handles through the stages, the
// second joint of a record, requested destruction, each kind in the installed
// library's terms, refusals, bodies that go with their joints, and ten thousand
// joints breaking in one step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "engine/foundation/testing/log_capture.h"
#include "engine/world/physics/tests/physics_fixture.h"

namespace engine::hydra::testing {
namespace {

// Journals "<owner> broke" for every JointBroke, then runs its action.
class BreakJournal : public Component {
    ENGINE_CLASS(BreakJournal)
public:
    static void registerMessageHandlers(MessageHandlerList& records) {
        addMessageHandler<&BreakJournal::onBroke>(records);
    }
    void onBroke(const box2d::JointBroke& m) {
        ++count;
        record(ownerLabel(this) + " broke");
        if (action) action(m);
    }
    void detached() override {
        if (onDetached) onDetached();
    }
    int count = 0;
    std::function<void(const box2d::JointBroke&)> action;
    std::function<void()> onDetached;
};

}  // namespace
}  // namespace engine::hydra::testing

WORLD_CLASS_IMPL(engine::hydra::testing::BreakJournal, engine::hydra::Component)

namespace engine::hydra::testing {
namespace {

using box2d::BasicPhysicsComponent;
using box2d::BodyDef;
using box2d::BodyHandle;
using box2d::CompositePhysicsComponent;
using box2d::Joint;
using box2d::JointDef;
using box2d::JointRecord;
using Type = box2d::JointDef::Type;

constexpr float kInf = std::numeric_limits<float>::infinity();

class PhysicsJoints : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        world->getComponentSystem<DefaultComponentSystem>()->addComponentType(BreakJournal::s_classInfo);
    }
    BasicPhysicsComponent* jointed(const std::string& label, float x, float y, const BodyDef& def) {
        BasicPhysicsComponent* c = body(label, x, y, def);
        c->getOwner()->addComponent<BreakJournal>();
        return c;
    }
    static JointDef def(Type type, const BodyHandle& a, const BodyHandle& b) {
        JointDef d;
        d.type = type;
        d.a = a;
        d.b = b;
        return d;
    }
    b2Joint* onlyB2Joint() { return physics->getBox2DWorld()->GetJointList(); }
    int b2JointCount() { return physics->getBox2DWorld()->GetJointCount(); }
    // The fixed stages of the physics system alone, so a test can look between them.
    void stage(uint32_t s) { physics->fixedTick(s, world->getDt()); }
    float k() const { return 1.0f / world->getDt(); }
};

// A plank welded at one end to a static post: its weight loads the weld with a
// steady force and torque once it settles. A threshold equal to the measured
// reaction breaks; one just above both does not.
TEST_P(PhysicsJoints, AThresholdMetExactlyBreaksAndOneJustAboveDoesNot) {
    struct Case {
        const char* name;
        bool torqueAtReaction;
        bool breaks;
    };
    for (const Case& c : {Case{"torque equal", true, true}, Case{"both just above", false, false}}) {
        SCOPED_TRACE(c.name);
        physics->setGravity({0, -10});
        auto* post = jointed("post", 0, 0, staticBox(0.1f, 0.1f));
        auto* plank = jointed("plank", 1, 0, dynamicBox(1, 0.1f));
        Joint joint = physics->createJoint(def(Type::Weld, post->body, plank->body));
        ASSERT_TRUE(joint);
        steps(30);
        b2Joint* weld = joint.getJoint(0);
        const float torque = std::fabs(weld->GetReactionTorque(k()));
        const float force2 = weld->GetReactionForce(k()).LengthSquared();
        ASSERT_GT(torque, 1.0f);
        JointRecord* record = joint.getRecord();
        record->flags |= JointRecord::kBreakable;
        record->maxTorque = c.torqueAtReaction ? torque : std::nextafter(torque, kInf);
        record->maxForceSquared = c.torqueAtReaction ? kInf : std::nextafter(force2, kInf);
        const uint32_t before = physics->getBrokenJointCount();
        physics->detectBrokenJoints();
        EXPECT_EQ(physics->getBrokenJointCount() - before, c.breaks ? 1u : 0u);
        EXPECT_EQ(static_cast<bool>(joint), !c.breaks);
        EXPECT_EQ(plank->getOwner()->getComponent<BreakJournal>()->count, c.breaks ? 1 : 0);
        post->getOwner()->destroy();
        plank->getOwner()->destroy();
        steps(1);
        EXPECT_TRUE(joint.empty());
        EXPECT_EQ(physics->getJointCount(), 0u);
    }
}

// A hook adds a load that grows by the body's weight every step: the joint holds
// while the reaction is below the threshold and breaks in the step it passes it,
// with the reaction the signal sees at or over the threshold.
TEST_P(PhysicsJoints, ARevoluteJointBreaksInTheStepItsLoadPassesTheThreshold) {
    struct GrowingLoad : box2d::JointHook {
        BodyHandle body;
        float weight = 0;
        int calls = 0;
        void beforeStep(Box2DComponentSystem&, JointRecord&) override {
            ++calls;
            body.getBody()->ApplyForceToCenter({0, -weight * calls}, true);
        }
    };
    physics->setGravity({0, -10});
    auto* anchor = jointed("anchor", 0, 5, staticBox(0.2f, 0.2f));
    BodyDef heavy = dynamicBox(0.5f, 0.5f);
    heavy.fixtures[0].density = 50;
    auto* weight = jointed("weight", 0, 4, heavy);
    const float mg = weight->getMass() * 10;
    JointDef d = def(Type::Revolute, anchor->body, weight->body);
    d.anchor = {0, 5};
    d.breakForce = 10.5f * mg;
    Joint joint = physics->createJoint(d);
    ASSERT_TRUE(joint);
    auto hook = std::make_unique<GrowingLoad>();
    hook->body = weight->body;
    hook->weight = mg;
    GrowingLoad* load = hook.get();
    physics->setJointHook(joint, std::move(hook));
    float forceAtBreak = 0;
    int brokeAtCall = 0;
    int signals = 0;
    joint.getRecord()->broken.connect([&](const Joint& j) {
        ++signals;
        forceAtBreak = j.getJoint(0)->GetReactionForce(k()).Length();
        brokeAtCall = load->calls;
    });
    int guard = 0;
    while (joint && ++guard < 40) {
        steps(1);
        if (joint) {
            EXPECT_LT(joint.getJoint(0)->GetReactionForce(k()).Length(), d.breakForce);
        }
    }
    EXPECT_EQ(signals, 1);
    EXPECT_GE(forceAtBreak, d.breakForce);
    // The load passes 10.5 weights on top of gravity's one at the tenth call.
    EXPECT_NEAR(brokeAtCall, 10, 1);
    EXPECT_TRUE(joint.empty());
    EXPECT_EQ(physics->getJointCount(), 0u);
    EXPECT_EQ(b2JointCount(), 0);
}

// A record of two joints: one inside a composite (its two bodies count once), one
// from the composite to another object. One message each, one signal; the handle
// from the message is true while handled, false after, empty after stage 150; both
// Box2D joints go in the same pass.
TEST_P(PhysicsJoints, ABreakTellsEachComponentOnceAndBothJointsGoAtStage150) {
    physics->setGravity({0, 0});
    BodyDef twoBodies = dynamicBox(0.5f, 0.5f);
    twoBodies.bodies.push_back({dynamicBox(0.5f, 0.5f), {2, 0}, 0});
    GameObject* pair = makeObject("pair");
    pair->getTransform()->local.position = {0, 0, 0};
    pair->addComponent<BreakJournal>();
    auto* composite = pair->addComponent<CompositePhysicsComponent>(&twoBodies);
    ASSERT_EQ(composite->extraBodies.size(), 1u);
    auto* other = jointed("other", 4, 0, dynamicBox(0.5f, 0.5f));

    JointDef inside = def(Type::Distance, composite->body, composite->extraBodies[0]);
    inside.anchorA = {0, 0};
    inside.anchorB = {2, 0};
    inside.breakForce = 0;  // any reaction at all breaks it
    JointDef across = def(Type::Revolute, composite->extraBodies[0], other->body);
    across.anchor = {3, 0};
    Joint joint = physics->createJoint(inside, &across);
    ASSERT_TRUE(joint);
    EXPECT_EQ(b2JointCount(), 2);
    EXPECT_EQ(physics->getJointCount(), 1u);

    int signals = 0;
    joint.getRecord()->broken.connect([&](const Joint& j) {
        ++signals;
        EXPECT_TRUE(j);
    });
    Joint kept;
    bool trueWhileHandled = false;
    pair->getComponent<BreakJournal>()->action = [&](const box2d::JointBroke& m) {
        kept = m.joint;
        trueWhileHandled = static_cast<bool>(m.joint);
    };
    journal().clear();
    stage(75);
    stage(85);
    EXPECT_THAT(journal(), ::testing::ElementsAre("pair broke", "other broke"));
    EXPECT_EQ(signals, 1);
    EXPECT_TRUE(trueWhileHandled);
    EXPECT_FALSE(kept);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(b2JointCount(), 2);
    stage(150);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(joint.empty());
    EXPECT_EQ(b2JointCount(), 0);
    EXPECT_EQ(physics->getJointCount(), 0u);
    EXPECT_EQ(physics->getBrokenJointCount(), 1u);
    // Nothing breaks twice.
    stage(75);
    stage(85);
    EXPECT_EQ(signals, 1);
}

TEST_P(PhysicsJoints, RequestDestroyTakesTheJointAtTheNextStage150) {
    auto* a = jointed("a", 0, 0, staticBox(0.5f, 0.5f));
    auto* b = jointed("b", 2, 0, dynamicBox(0.5f, 0.5f));
    JointDef d = def(Type::Rope, a->body, b->body);
    d.anchorA = {0, 0};
    d.anchorB = {2, 0};
    d.maxLength = 3;
    Joint joint = physics->createJoint(d);
    Joint copy = joint;
    ASSERT_TRUE(copy);
    EXPECT_EQ(joint.getRecord()->handles.size(), 2u);
    copy.requestDestroy();
    EXPECT_FALSE(joint);
    stage(75);
    stage(85);
    EXPECT_EQ(b2JointCount(), 1);
    EXPECT_EQ(physics->getBrokenJointCount(), 0u);
    stage(150);
    EXPECT_EQ(b2JointCount(), 0);
    EXPECT_TRUE(joint.empty() && copy.empty());
    // Through an emptied handle it does nothing.
    copy.requestDestroy();
}

// Each kind in the older terms becomes the installed library's joint with the
// stiffness and damping its own helpers give for the same frequency and ratio.
TEST_P(PhysicsJoints, EachKindMakesTheMatchingJointWithConvertedStiffness) {
    auto* ground = jointed("ground", 0, 0, staticBox(0.5f, 0.5f));
    BodyDef heavy = dynamicBox(0.5f, 0.5f);
    heavy.fixtures[0].density = 3;
    auto* mover = jointed("mover", 2, 1, heavy);
    b2Body* a = ground->body.getBody();
    b2Body* b = mover->body.getBody();
    struct Case {
        Type type;
        b2JointType expected;
    };
    for (const Case& c :
         {Case{Type::Revolute, e_revoluteJoint}, Case{Type::Prismatic, e_prismaticJoint},
          Case{Type::Distance, e_distanceJoint}, Case{Type::Weld, e_weldJoint}, Case{Type::Wheel, e_wheelJoint},
          Case{Type::Rope, e_distanceJoint}, Case{Type::Mouse, e_mouseJoint}}) {
        SCOPED_TRACE(int(c.type));
        JointDef d = def(c.type, ground->body, mover->body);
        d.anchor = {1, 1};
        d.anchorA = {0, 0};
        d.anchorB = {2, 1};
        d.axis = {0, 2};
        d.enableLimit = true;
        d.lower = -0.5f;
        d.upper = 0.75f;
        d.enableMotor = true;
        d.motorSpeed = 1.5f;
        d.maxMotorTorque = 20;
        d.frequencyHz = 4;
        d.dampingRatio = 0.5f;
        d.maxLength = 2.5f;
        d.target = {2, 1};
        d.maxForce = 100;
        d.collideConnected = true;
        Joint joint = physics->createJoint(d);
        ASSERT_TRUE(joint);
        b2Joint* j = joint.getJoint(0);
        EXPECT_EQ(j->GetType(), c.expected);
        EXPECT_TRUE(j->GetCollideConnected());
        float stiffness = 0, damping = 0;
        if (c.type == Type::Weld)
            b2AngularStiffness(stiffness, damping, 4, 0.5f, a, b);
        else
            b2LinearStiffness(stiffness, damping, 4, 0.5f, a, b);
        ASSERT_GT(stiffness, 0);
        switch (c.type) {
            case Type::Revolute: {
                auto* r = static_cast<b2RevoluteJoint*>(j);
                EXPECT_TRUE(r->IsLimitEnabled() && r->IsMotorEnabled());
                EXPECT_EQ(r->GetLowerLimit(), -0.5f);
                EXPECT_EQ(r->GetUpperLimit(), 0.75f);
                EXPECT_EQ(r->GetMotorSpeed(), 1.5f);
                EXPECT_EQ(r->GetMaxMotorTorque(), 20);
                break;
            }
            case Type::Prismatic: {
                auto* p = static_cast<b2PrismaticJoint*>(j);
                EXPECT_TRUE(p->IsLimitEnabled());
                EXPECT_EQ(p->GetLowerLimit(), -0.5f);
                EXPECT_NEAR(p->GetLocalAxisA().y, 1, 1e-6);
                break;
            }
            case Type::Distance: {
                auto* s = static_cast<b2DistanceJoint*>(j);
                EXPECT_FLOAT_EQ(s->GetStiffness(), stiffness);
                EXPECT_FLOAT_EQ(s->GetDamping(), damping);
                EXPECT_NEAR(s->GetLength(), std::sqrt(5.0f), 1e-5);
                break;
            }
            case Type::Weld:
                EXPECT_FLOAT_EQ(static_cast<b2WeldJoint*>(j)->GetStiffness(), stiffness);
                EXPECT_FLOAT_EQ(static_cast<b2WeldJoint*>(j)->GetDamping(), damping);
                break;
            case Type::Wheel:
                EXPECT_FLOAT_EQ(static_cast<b2WheelJoint*>(j)->GetStiffness(), stiffness);
                EXPECT_FLOAT_EQ(static_cast<b2WheelJoint*>(j)->GetDamping(), damping);
                break;
            case Type::Rope: {
                auto* s = static_cast<b2DistanceJoint*>(j);
                EXPECT_EQ(s->GetStiffness(), 0);
                EXPECT_EQ(s->GetMaxLength(), 2.5f);
                EXPECT_LE(s->GetMinLength(), b2_linearSlop);
                break;
            }
            case Type::Mouse: {
                auto* m = static_cast<b2MouseJoint*>(j);
                EXPECT_FLOAT_EQ(m->GetStiffness(), stiffness);
                EXPECT_FLOAT_EQ(m->GetDamping(), damping);
                EXPECT_EQ(m->GetMaxForce(), 100);
                break;
            }
        }
        joint.requestDestroy();
        stage(150);
    }
    // A distance joint without a frequency is rigid at its length.
    JointDef rigid = def(Type::Distance, ground->body, mover->body);
    rigid.anchorB = {2, 1};
    rigid.length = 1.5f;
    auto* s = static_cast<b2DistanceJoint*>(physics->createJoint(rigid).getJoint(0));
    EXPECT_EQ(s->GetMinLength(), 1.5f);
    EXPECT_EQ(s->GetMaxLength(), 1.5f);
}

// Refused definitions make nothing and say why in one line.
TEST_P(PhysicsJoints, RefusedJointsMakeNothing) {
    auto* a = jointed("a", 0, 0, staticBox(0.5f, 0.5f));
    auto* b = jointed("b", 3, 0, dynamicBox(0.5f, 0.5f));
    struct Case {
        const char* name;
        std::function<void(JointDef&)> change;
        const char* logged;
    };
    const Case cases[] = {
        {"itself", [](JointDef& d) { d.b = d.a; }, "itself"},
        {"empty", [](JointDef& d) { d.b = BodyHandle(); }, "missing"},
        {"nan anchor", [](JointDef& d) { d.anchor.x = std::nanf(""); }, "not finite"},
        {"nan length", [](JointDef& d) { d.length = std::nanf(""); }, "not finite"},
        {"negative force", [](JointDef& d) { d.breakForce = -1; }, "break threshold"},
        {"nan torque", [](JointDef& d) { d.breakTorque = std::nanf(""); }, "break threshold"},
        {"zero axis",
         [](JointDef& d) {
             d.type = Type::Prismatic, d.axis = {0, 0};
         },
         "axis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointDef d = def(Type::Revolute, a->body, b->body);
        c.change(d);
        engine::testing::LogCapture log;
        EXPECT_FALSE(physics->createJoint(d));
        EXPECT_THAT(log.joined(), ::testing::HasSubstr(c.logged));
        // A bad second joint refuses the pair.
        EXPECT_FALSE(physics->createJoint(def(Type::Revolute, a->body, b->body), &d));
    }
    EXPECT_EQ(b2JointCount(), 0);
    EXPECT_EQ(physics->getJointCount(), 0u);
}

// An object being destroyed: a component detached before its physics component
// asks to joint the body that is about to go.
TEST_P(PhysicsJoints, ABodyOfAComponentBeingRemovedTakesNoJoint) {
    auto* a = jointed("a", 0, 0, staticBox(0.5f, 0.5f));
    GameObject* object = makeObject("leaving");
    auto* watcher = object->addComponent<BreakJournal>();
    BodyDef box = dynamicBox(0.5f, 0.5f);
    auto* leaving = object->addComponent<BasicPhysicsComponent>(&box);
    bool asked = false;
    watcher->onDetached = [&] {
        engine::testing::LogCapture log;
        EXPECT_FALSE(physics->createJoint(def(Type::Weld, a->body, leaving->body)));
        EXPECT_THAT(log.joined(), ::testing::HasSubstr("being removed"));
        asked = true;
    };
    object->destroy();
    EXPECT_TRUE(asked);
    steps(1);
    EXPECT_EQ(b2JointCount(), 0);
}

// From inside the step (a contact callback of the library) nothing is made.
TEST_P(PhysicsJoints, AJointAskedForWhileTheWorldStepsIsRefused) {
    struct Listener : b2ContactListener {
        Box2DComponentSystem* system = nullptr;
        JointDef def;
        int refused = 0;
        void BeginContact(b2Contact* contact) override {
            system->BeginContact(contact);
            if (!system->createJoint(def)) ++refused;
        }
        void EndContact(b2Contact* contact) override { system->EndContact(contact); }
        void PreSolve(b2Contact* contact, const b2Manifold* old) override { system->PreSolve(contact, old); }
    } listener;
    auto* ground = jointed("ground", 0, 0, staticBox(5, 0.5f));
    auto* box = jointed("box", 0, 1.2f, dynamicBox(0.5f, 0.5f));
    listener.system = physics;
    listener.def = def(Type::Weld, ground->body, box->body);
    physics->getBox2DWorld()->SetContactListener(&listener);
    engine::testing::LogCapture log;
    steps(30);
    physics->getBox2DWorld()->SetContactListener(physics);
    EXPECT_GE(listener.refused, 1);
    EXPECT_THAT(log.joined(), ::testing::HasSubstr("CreateJoint - refused while the physics world steps"));
    EXPECT_EQ(b2JointCount(), 0);
}

// Destroying a jointed object, removing its physics component, or joints made and
// destroyed inside break handlers: every record is freed once, handles empty, and
// a record's second joint elsewhere goes with the first.
TEST_P(PhysicsJoints, BodiesThatGoTakeTheirJointsOnce) {
    auto* a = jointed("a", 0, 0, staticBox(0.5f, 0.5f));
    auto* b = jointed("b", 2, 0, dynamicBox(0.5f, 0.5f));
    auto* c = jointed("c", 4, 0, dynamicBox(0.5f, 0.5f));
    JointDef ab = def(Type::Revolute, a->body, b->body);
    JointDef bc = def(Type::Revolute, b->body, c->body);
    JointDef ac = def(Type::Distance, a->body, c->body);
    ac.anchorB = {4, 0};
    // The record's second joint does not touch b.
    Joint first = physics->createJoint(ab, &ac);
    Joint second = physics->createJoint(bc);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(b2JointCount(), 3);
    b->getOwner()->removeComponent(b);
    EXPECT_TRUE(first.empty() && second.empty());
    EXPECT_EQ(b2JointCount(), 0);
    EXPECT_EQ(physics->getJointCount(), 0u);

    // Joints made and destroyed inside a break handler, and the object destroyed.
    auto* d = jointed("d", 6, 0, dynamicBox(0.5f, 0.5f));
    JointDef ad = def(Type::Weld, a->body, d->body);
    ad.breakForce = 0;
    Joint breaking = physics->createJoint(ad);
    Joint madeInHandler;
    d->getOwner()->getComponent<BreakJournal>()->action = [&](const box2d::JointBroke&) {
        madeInHandler = physics->createJoint(def(Type::Weld, a->body, c->body));
        EXPECT_TRUE(madeInHandler);
        madeInHandler.requestDestroy();
        d->getOwner()->destroy();
    };
    steps(1);
    EXPECT_TRUE(breaking.empty() && madeInHandler.empty());
    EXPECT_EQ(b2JointCount(), 0);
    EXPECT_EQ(physics->getJointCount(), 0u);
    EXPECT_EQ(physics->getBrokenJointCount(), 1u);
}

// Ten thousand breakable joints overloaded in one step: one message each to each of
// their two components, all gone at that step's stage 150.
TEST_P(PhysicsJoints, TenThousandJointsBreakInOneStep) {
    auto* anchor = jointed("anchor", 0, 0, staticBox(0.5f, 0.5f));
    std::vector<BasicPhysicsComponent*> hanging;
    for (int i = 0; i < 100; ++i) hanging.push_back(jointed("h", float(i), -2, dynamicBox(0.2f, 0.2f)));
    for (int n = 0; n < 10000; ++n) {
        JointDef d = def(Type::Revolute, anchor->body, hanging[n % 100]->body);
        d.anchor = {float(n % 100), -2};
        d.breakForce = 0;
        ASSERT_TRUE(physics->createJoint(d));
    }
    EXPECT_EQ(physics->getJointCount(), 10000u);
    steps(1);
    EXPECT_EQ(physics->getBrokenJointCount(), 10000u);
    EXPECT_EQ(physics->getJointCount(), 0u);
    EXPECT_EQ(b2JointCount(), 0);
    EXPECT_EQ(anchor->getOwner()->getComponent<BreakJournal>()->count, 10000);
    for (auto* h : hanging) EXPECT_EQ(h->getOwner()->getComponent<BreakJournal>()->count, 100);
}

WORLD_INSTANTIATE_POOL_MODES(PhysicsJoints);

}  // namespace
}  // namespace engine::hydra::testing
