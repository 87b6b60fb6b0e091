/*
 * Turns contact and trigger messages into text lines that tests compare, and builds the bodies
 * that cause them. SetUp readies the world and the physics system. After that, body() makes an
 * object carrying a journal and a physics component, and each message the journal handles becomes
 * one line in the list that linesOf() filters.
 */
#include "engine/world/physics/tests/physics_fixture.h"

#include "engine/world/testing/world_test_kit.h"

WORLD_CLASS_IMPL(engine::hydra::testing::ContactJournal, engine::hydra::Component)

namespace engine::hydra::testing {

void ContactJournal::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&ContactJournal::onStart>(records);
    addMessageHandler<&ContactJournal::onStay>(records);
    addMessageHandler<&ContactJournal::onEnd>(records);
    addMessageHandler<&ContactJournal::onEnter>(records);
    addMessageHandler<&ContactJournal::onExit>(records);
    addMessageHandler<&ContactJournal::onCancel>(records);
}

namespace {
// A handle whose object is gone gives "?", so a late end reads "a end ? 0".
std::string labelOf(const GameObjectHandle& h) { return h.get() ? h.get()->getLabel() : "?"; }
}  // namespace

// The line is recorded before the action runs, because an action may destroy this journal or its
// object; nothing here uses a member once the action returns.
#define JOURNAL(kind, extra)                                                                 \
    {                                                                                        \
        const std::string line = ownerLabel(this) + " " kind " " + labelOf(m.other) + extra; \
        record(line);                                                                        \
        if (action) action(*this, line);                                                     \
    }

// Collision lines end with the other fixture's tag, as in "box start ground 2"; trigger lines
// carry none, as in "zone enter box".
void ContactJournal::onStart(const box2d::CollisionStart& m)
    JOURNAL("start", " " + std::to_string(m.otherFixtureTag)) void ContactJournal::onStay(const box2d::CollisionStay& m)
        JOURNAL("stay",
                " " + std::to_string(m.otherFixtureTag)) void ContactJournal::onEnd(const box2d::CollisionEnd& m)
            JOURNAL("end",
                    " " + std::to_string(m.otherFixtureTag)) void ContactJournal::onEnter(const box2d::TriggerEnter& m)
                JOURNAL("enter", "") void ContactJournal::onExit(const box2d::TriggerExit& m)
                    JOURNAL("exit", "") void ContactJournal::onCancel(const box2d::TriggerCancel& m)
                        JOURNAL("cancel", "")

                            void PhysicsTest::SetUp() {
    RenderWorldTest::SetUp();
    world->getComponentSystem<DefaultComponentSystem>()->addComponentType(ContactJournal::s_classInfo);
    physics = static_cast<Box2DComponentSystem*>(world->addComponentSystem(Box2DComponentSystem::s_classInfo));
    ASSERT_NE(physics, nullptr);
}

box2d::BasicPhysicsComponent* PhysicsTest::body(const std::string& label, float x, float y, const box2d::BodyDef& def) {
    GameObject* object = makeObject(label);
    object->getTransform()->local.position = {x, y, 0};
    object->addComponent<ContactJournal>();
    // The pointer may refer to a caller's temporary, which dies at the end of the calling
    // expression.
    return object->addComponent<box2d::BasicPhysicsComponent>(const_cast<box2d::BodyDef*>(&def));
}

box2d::FixtureDef PhysicsTest::box(float hx, float hy, uint16_t tag) {
    box2d::FixtureDef f;
    f.shape = box2d::FixtureDef::Shape::Box;
    // Half extents: 0.5 by 0.5 makes a unit box, which rests at y = 1 on a ground box of half
    // height 0.5 centred at 0.
    f.halfSize = {hx, hy};
    f.tag = tag;
    return f;
}

box2d::BodyDef PhysicsTest::dynamicBox(float hx, float hy, uint16_t tag) {
    box2d::BodyDef def;
    // 2 is Box2D's dynamic body type; staticBox() keeps the default type.
    def.type = 2;
    def.fixtures.push_back(box(hx, hy, tag));
    return def;
}

box2d::BodyDef PhysicsTest::staticBox(float hx, float hy, uint16_t tag) {
    box2d::BodyDef def;
    def.fixtures.push_back(box(hx, hy, tag));
    return def;
}

}  // namespace engine::hydra::testing
