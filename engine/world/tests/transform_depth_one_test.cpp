// Objects whose transform has no ancestor transform take a short path to their
// world transform. These tests hold every object's answer against a product of
// locals computed here, root first, while hierarchies change under it, in the
// fixed steps (no memo) and in the drawing stages (memo).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/world/testing/world_test_kit.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace depth_one {
namespace {

constexpr float kStep = 1.0f / 30.0f;

bool sameBits(const Transform& a, const Transform& b) { return std::memcmp(&a, &b, sizeof(Transform)) == 0; }

std::string describe(const Transform& t) {
    std::string text;
    for (size_t i = 0; i < 16; ++i) text += std::to_string(reinterpret_cast<const float*>(&t)[i]) + " ";
    return text;
}

class TransformDepthOne : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        system = world->getComponentSystem<TransformComponentSystem>();
        ASSERT_NE(system, nullptr);
    }

    // An object with a transform (and a local that turns, scales and moves),
    // under `owner` or at the top.
    GameObject* placed(GameObject* owner, const std::string& label, float seed) {
        GameObject* o = owner ? owner->spawn().get() : makeObject(label);
        o->setLabel(label);
        TransformComponent* t = o->getTransform();
        t->local.position = {seed, 2 * seed - 1, 0.5f - seed};
        t->setEulerOrientation({0.3f * seed, -0.2f * seed, 0.7f + seed});
        t->local.setScale({1 + 0.1f * seed, 1 - 0.05f * seed, 1.5f});
        return o;
    }
    GameObject* bare(GameObject* owner, const std::string& label) {
        GameObject* o = owner ? owner->spawn().get() : makeObject(label);
        o->setLabel(label);
        return o;
    }

    // The world transform from the locals: the transforms met walking up the
    // owners, multiplied root first, as the general chain does.
    static Transform expectedWorld(GameObject* o) {
        std::vector<const Transform*> locals;
        for (GameObject* p = o; p; p = p->getOwnerObject())
            if (auto* t = p->getComponent<TransformComponent>()) locals.push_back(&t->local);
        Transform world = *locals.back();
        for (size_t i = locals.size() - 1; i-- > 0;) Transform::multiply(world, *locals[i], world);
        return world;
    }

    // Every live object with a transform (none added by asking).
    std::vector<GameObject*> transformed() {
        std::vector<GameObject*> out;
        GameObjectManager* objects = world->getObjectManager();
        for (size_t slot = 0; slot < objects->getSlotCount(); ++slot) {
            GameObject* o = objects->getObjectInSlot(static_cast<uint32_t>(slot));
            if (o && !o->isDestroyed() && o->getComponent<TransformComponent>()) out.push_back(o);
        }
        return out;
    }

    void expectAllAsComputed(const char* when) {
        for (GameObject* o : transformed()) {
            TransformComponent* t = o->getTransform();
            const Transform expected = expectedWorld(o);
            const Transform& actual = t->getWorldTransform();
            EXPECT_TRUE(sameBits(actual, expected))
                << when << ": " << o->getLabel() << "\n got " << describe(actual) << "\nwant " << describe(expected);
            EXPECT_EQ(&actual, &t->getNode()->world) << o->getLabel() << ": the node's transform, not the local";
            EXPECT_EQ(t->getNode()->parent == nullptr, expectedWorldDepth(o) == 1) << o->getLabel();
        }
    }
    static int expectedWorldDepth(GameObject* o) {
        int depth = 0;
        for (GameObject* p = o; p; p = p->getOwnerObject())
            if (p->getComponent<TransformComponent>()) ++depth;
        return depth;
    }

    // A fixed step, its flush and a whole drawing; then the drawing stages again
    // when memoising.
    void nextFrame(bool drawing) {
        world->tick(kStep);
        if (drawing) system->variableTick(239, kStep, 0);
    }

    TransformComponentSystem* system = nullptr;
};

struct Change {
    const char* name;
    std::function<void()> edit;
};

TEST_P(TransformDepthOne, WorldTransformsMatchTheLocalsThroughHierarchyChanges) {
    for (const bool drawing : {false, true}) {
        SCOPED_TRACE(drawing ? "memoising" : "not memoising");
        world = makeWorld();
        system = world->getComponentSystem<TransformComponentSystem>();
        ASSERT_NE(system, nullptr);
        // r1 - c - g;  r2;  r3;  holder (no transform) - h;  lone (no transform)
        GameObject* r1 = placed(nullptr, "r1", 0.1f);
        GameObject* c = placed(r1, "c", 0.2f);
        GameObject* g = placed(c, "g", 0.3f);
        GameObject* r2 = placed(nullptr, "r2", 0.4f);
        GameObject* r3 = placed(nullptr, "r3", 0.5f);
        GameObject* holder = bare(nullptr, "holder");
        GameObject* h = placed(holder, "h", 0.6f);
        GameObject* lone = bare(nullptr, "lone");

        const Change changes[] = {
            {"roots moved, turned and scaled unevenly",
             [&] {
                 r2->getTransform()->local.position = {-3, 4, 5};
                 r3->getTransform()->setEulerOrientation({1.0f, -0.5f, 2.5f});
                 r3->getTransform()->local.setScale({2, 0.5f, 3});
             }},
            {"a root put under another root", [&] { r2->setOwner(GameObjectHandle(r1)); }},
            {"a child taken out to the top", [&] { c->setOwner(GameObjectHandle()); }},
            {"a transform added above a root",
             [&] {
                 holder->getTransform()->local.position = {0, 0, 9};
             }},
            {"a parent's transform removed", [&] { holder->removeComponents(TransformComponent::s_classInfo); }},
            {"a root moved under an object without a transform", [&] { r3->setOwner(GameObjectHandle(lone)); }},
            {"a child moved out of a parent that is destroyed",
             [&] {
                 g->setOwner(GameObjectHandle(r3));
                 c->destroy();
             }},
            {"its new parent destroyed after the child left",
             [&] {
                 g->setOwner(GameObjectHandle(lone));
                 r3->destroy();
             }},
            {"a new root and a new child", [&] { placed(placed(nullptr, "n", 0.7f), "m", 0.8f); }},
            {"a root's local set to the identity", [&] { h->getTransform()->setIdentity(); }},
        };

        nextFrame(drawing);
        expectAllAsComputed("at the start");
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            // What was memoised stays until the next fixed step.
            std::vector<std::pair<GameObject*, Transform>> before;
            for (GameObject* o : transformed()) before.emplace_back(o, o->getTransform()->getWorldTransform());
            change.edit();
            if (drawing) {
                for (const auto& [o, memo] : before) {
                    if (o->isDestroyed() || !o->getComponent<TransformComponent>()) continue;
                    EXPECT_TRUE(sameBits(o->getTransform()->getWorldTransform(), memo))
                        << o->getLabel() << " keeps its memo";
                }
            } else {
                expectAllAsComputed("right after the change");
            }
            nextFrame(drawing);
            expectAllAsComputed("a frame later");
            // A second request answers the same (from the memo or recomputed).
            expectAllAsComputed("asked again");
        }
    }
}

TEST_P(TransformDepthOne, ARootIsMemoisedOnlyInTheDrawingStages) {
    GameObject* root = placed(nullptr, "root", 0.25f);
    TransformComponent* t = root->getTransform();
    ASSERT_EQ(t->getNode()->parent, nullptr);

    // Outside the drawing stages each request sees the local as it is.
    world->tick(kStep);
    ASSERT_FALSE(system->isCaching());
    t->local.position.x = 1;
    EXPECT_EQ(t->getWorldPosition().x, 1);
    t->local.position.x = 2;
    EXPECT_EQ(t->getWorldPosition().x, 2);
    EXPECT_NE(t->getNode()->stamp, system->getStamp()) << "not stamped while not memoising";

    // Inside, the first request is kept, whatever the local does after it.
    system->fixedTick(1, kStep);
    system->variableTick(239, kStep, 0);
    EXPECT_EQ(t->getWorldPosition().x, 2);
    EXPECT_EQ(t->getNode()->stamp, system->getStamp());
    t->local.position.x = 3;
    t->setEulerOrientation({0, 0, 1});
    EXPECT_EQ(t->getWorldPosition().x, 2);
    EXPECT_FALSE(sameBits(t->getWorldTransform(), t->local));

    // A drawing without a fixed step before it reuses the memo; a fixed step ends it.
    system->variableTick(255, kStep, 0);
    system->variableTick(239, kStep, 0);
    EXPECT_EQ(t->getWorldPosition().x, 2);
    system->variableTick(255, kStep, 0);
    system->fixedTick(1, kStep);
    system->variableTick(239, kStep, 0);
    EXPECT_TRUE(sameBits(t->getWorldTransform(), t->local));

    // A child's chain starts from the root's memo, as it did before.
    GameObject* leaf = placed(root, "leaf", 0.5f);
    t->local.position.x = 7;
    Transform expected;
    Transform::multiply(expected, leaf->getTransform()->local, t->getNode()->world);
    EXPECT_TRUE(sameBits(leaf->getTransform()->getWorldTransform(), expected));
    EXPECT_EQ(t->getWorldPosition().x, 3);
}

WORLD_INSTANTIATE_POOL_MODES(TransformDepthOne);

}  // namespace
}  // namespace depth_one
}  // namespace engine::hydra::testing
