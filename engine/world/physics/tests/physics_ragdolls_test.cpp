// Ragdolls without GL: a skeleton ragdoll registers with its siblings and goes with
// either of them, keeps the skeleton in a pose of its own rebuilt every step, and
// writes bound bones from its bodies relative to the main body; bindings outside
// the skeleton are refused or skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/world/physics/ragdoll_component.h"
#include "engine/world/physics/tests/physics_fixture.h"
#include "engine/world/skeleton/skeleton_component.h"
#include "engine/world/skeleton/skeleton_resource.h"

namespace engine::hydra::testing {
namespace {

using namespace anim::kit;
using box2d::BodyDef;
using box2d::BodyHandle;
using box2d::Box2DSkeletonRagdollComponent;
using box2d::CompositePhysicsComponent;

class PhysicsRagdolls : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        Files::Manifest manifest;
        manifest.addScheme({"lua", scripts.path(), "rw", false, {}});
        manifest.addScheme({"skel", std::string(ENGINE_SKELETON_FIXTURES), "rw", false, {}});
        Files::instance().applyManifest(manifest);
        ASSERT_NE(world->addComponentSystem(SkeletonComponentSystem::s_classInfo), nullptr);
        world->addComponentSystemTypeMapping(physics, Box2DSkeletonRagdollComponent::s_classInfo);
        physics->setGravity({0, 0});
    }
    void TearDown() override {
        PhysicsTest::TearDown();
        Resources::shutdown();
    }

    // The arm (Root, Upper, Lower) on an object with a composite of three bodies one
    // unit apart up y, in the order given.
    GameObject* arm(bool skeletonFirst = true) {
        GameObject* object = makeObject("arm");
        object->getTransform()->local.position = {0, 0, 0};
        engine::testing::LogCapture log;
        resource = SkeletonResource::fastCastShared(Resources::get().load(URI("skel://arm.gr2"), nullptr, true));
        EXPECT_TRUE(resource) << log.joined();
        BodyDef def = dynamicBox(0.2f, 0.5f);
        def.bodies.push_back({dynamicBox(0.2f, 0.5f), {0, 1}, 0});
        def.bodies.push_back({dynamicBox(0.2f, 0.5f), {0, 2}, 0});
        if (skeletonFirst) object->addComponent<SkeletonComponent>(resource.get());
        object->addComponent<CompositePhysicsComponent>(&def);
        if (!skeletonFirst) object->addComponent<SkeletonComponent>(resource.get());
        return object;
    }
    static Box2DSkeletonRagdollComponent* ragdollOf(GameObject* object) {
        return object->addComponent<Box2DSkeletonRagdollComponent>();
    }
    static CompositePhysicsComponent* compositeOf(GameObject* object) {
        return object->getComponent<CompositePhysicsComponent>();
    }
    static SkeletonResourceInstance* instanceOf(GameObject* object) {
        return object->getComponent<SkeletonComponent>()->getInstance().get();
    }

    std::shared_ptr<SkeletonResource> resource;
};

// Either sibling going removes the ragdoll, which leaves the system's list.
TEST_P(PhysicsRagdolls, RemovingTheSkeletonRagdollOrTheCompositeRemovesTheRagdoll) {
    for (const bool removeComposite : {false, true}) {
        SCOPED_TRACE(removeComposite ? "composite" : "skeleton ragdoll");
        GameObject* object = arm();
        Box2DSkeletonRagdollComponent* ragdoll = ragdollOf(object);
        ASSERT_NE(ragdoll, nullptr);
        EXPECT_EQ(ragdoll->getSystem(), physics);
        EXPECT_TRUE(ragdoll->isRegistered());
        EXPECT_EQ(physics->getRagdollCount(), 1u);
        auto* skeletonRagdoll = object->getComponent<SkeletonRagdollComponent>();
        ASSERT_NE(skeletonRagdoll, nullptr);
        EXPECT_EQ(skeletonRagdoll->instance.get(), instanceOf(object));
        if (removeComposite)
            object->removeComponent(compositeOf(object));
        else
            object->removeComponent(skeletonRagdoll);
        EXPECT_TRUE(ragdoll->isRemoved());
        EXPECT_EQ(physics->getRagdollCount(), 0u);
        steps(1);
        EXPECT_EQ(physics->getRagdollComponentCount(), 0u);
        object->destroy();
        steps(1);
    }
    // Without a skeleton instance nothing registers.
    GameObject* bare = makeObject("bare");
    BodyDef def = dynamicBox(0.5f, 0.5f);
    bare->addComponent<CompositePhysicsComponent>(&def);
    EXPECT_FALSE(ragdollOf(bare)->isRegistered());
    EXPECT_EQ(physics->getRagdollCount(), 0u);
}

// No bindings: the instance leaves the shared rest pose for one of its own, whose
// skinning matrices are rebuilt from its world matrices every step.
TEST_P(PhysicsRagdolls, WithoutBindingsTheSkeletonGetsItsOwnPoseRebuiltEveryStep) {
    GameObject* object = arm();
    ragdollOf(object);
    SkeletonResourceInstance* instance = instanceOf(object);
    EXPECT_EQ(instance->getWorldPose(), resource->getRestPose());
    steps(1);
    KitWorldPose* own = instance->getWorldPose();
    ASSERT_NE(own, resource->getRestPose());
    const int bones = instance->getBoneCount();
    ASSERT_EQ(bones, 3);
    std::vector<float> composites(kitGetWorldPoseComposite4x4Array(own),
                                  kitGetWorldPoseComposite4x4Array(own) + 16 * bones);
    // Spoil them: the next step makes them again.
    std::memset(kitGetWorldPoseComposite4x4Array(own), 0x7f, 64 * bones);
    steps(1);
    EXPECT_EQ(instance->getWorldPose(), own);
    for (int i = 0; i < 16 * bones; ++i) EXPECT_FLOAT_EQ(kitGetWorldPoseComposite4x4Array(own)[i], composites[i]) << i;
}

// Bound bones follow their bodies relative to the main body; the same bone bound
// twice takes the later binding, and bindings past the skeleton are refused by
// addBone and skipped by the update.
TEST_P(PhysicsRagdolls, BoundBonesFollowTheirBodiesRelativeToTheMainBody) {
    GameObject* object = arm(false);
    Box2DSkeletonRagdollComponent* ragdoll = ragdollOf(object);
    CompositePhysicsComponent* composite = compositeOf(object);
    ASSERT_EQ(composite->extraBodies.size(), 2u);
    const BodyHandle& main = composite->body;
    const BodyHandle& upper = composite->extraBodies[0];
    const BodyHandle& lower = composite->extraBodies[1];
    // Spin and push them apart so every relative place and angle differs.
    main.getBody()->SetAngularVelocity(0.7f);
    upper.getBody()->SetAngularVelocity(-1.3f);
    upper.getBody()->SetLinearVelocity({0.5f, 0.25f});
    lower.getBody()->SetAngularVelocity(2.1f);
    EXPECT_TRUE(ragdoll->addBone(0, main));
    EXPECT_TRUE(ragdoll->addBone(2, upper));
    EXPECT_TRUE(ragdoll->addBone(2, lower));
    // Refused: outside the skeleton, or an empty handle.
    EXPECT_FALSE(ragdoll->addBone(3, upper));
    EXPECT_FALSE(ragdoll->addBone(-1, upper));
    EXPECT_FALSE(ragdoll->addBone(1, BodyHandle()));
    // One past the pose anyway (as a replaced skeleton would leave it): skipped.
    ragdoll->bones.push_back({1000, 0, upper});
    EXPECT_EQ(ragdoll->bones.size(), 4u);
    steps(20);

    const float* rest = kitGetWorldPose4x4Array(resource->getRestPose());
    const float* pose = kitGetWorldPose4x4Array(instanceOf(object)->getWorldPose());
    const float a = main.getAngle();
    const auto p = main.getPosition();
    struct Expect {
        int bone;
        const BodyHandle* body;
    };
    for (const Expect& e : {Expect{0, &main}, Expect{2, &lower}}) {
        SCOPED_TRACE(e.bone);
        const auto q = e.body->getPosition();
        const float turn = e.body->getAngle() - a;
        // Q - P in the main body's frame.
        const float dx = q.x - p.x, dy = q.y - p.y;
        const float tx = std::cos(a) * dx + std::sin(a) * dy;
        const float ty = -std::sin(a) * dx + std::cos(a) * dy;
        for (int row = 0; row < 4; ++row) {
            const float* r = rest + 16 * e.bone + 4 * row;
            const float* out = pose + 16 * e.bone + 4 * row;
            EXPECT_NEAR(out[0], std::cos(turn) * r[0] - std::sin(turn) * r[1] + tx * r[3], 1e-4) << row;
            EXPECT_NEAR(out[1], std::sin(turn) * r[0] + std::cos(turn) * r[1] + ty * r[3], 1e-4) << row;
            EXPECT_EQ(out[2], r[2]);
            EXPECT_EQ(out[3], r[3]);
        }
    }
    // The main body's own bone is only turned back onto itself: the rest matrix.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pose[i], rest[i], 1e-4) << i;
    // The unbound bone keeps the pose it was copied with.
    for (int i = 16; i < 32; ++i) EXPECT_EQ(pose[i], rest[i]) << i;
}

TEST_P(PhysicsRagdolls, AThousandBindingsOnOneComponent) {
    GameObject* object = arm();
    Box2DSkeletonRagdollComponent* ragdoll = ragdollOf(object);
    CompositePhysicsComponent* composite = compositeOf(object);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ragdoll->addBone(i % 3, composite->extraBodies[i % 2]));
    steps(2);
    // Its removal takes it off the list; the bindings release their handles.
    object->removeComponent(ragdoll);
    EXPECT_EQ(physics->getRagdollCount(), 0u);
    steps(1);
}

WORLD_INSTANTIATE_POOL_MODES(PhysicsRagdolls);

}  // namespace
}  // namespace engine::hydra::testing
