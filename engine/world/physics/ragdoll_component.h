#pragma once
// Ragdolls: components the Box2DComponentSystem updates right after each physics
// step, in the order they registered. A Box2DSkeletonRagdollComponent drives bones
// of its object's skeleton from the bodies of its CompositePhysicsComponent: each
// binding writes the bone's world matrix from its body's place relative to the
// composite's main body into the skeleton instance's own pose, and the skinning
// matrices are rebuilt. Removing the skeleton ragdoll component or the composite
// removes the ragdoll with them.
//
// The ragdoll classes are not among the physics system's handled classes: a world
// maps them to it (World::addComponentSystemTypeMapping) before adding them.

#include <cstdint>
#include <vector>

#include "engine/world/core/component.h"
#include "engine/world/core/message.h"
#include "engine/world/physics/physics_component.h"

namespace engine::hydra::box2d {

class RagdollComponent : public Component {
    ENGINE_CLASS(RagdollComponent)
public:
    void detached() override;
    virtual void update(float dt) = 0;

    // Joins or leaves its physics system's ragdoll list; nothing without one.
    void setRegistered(bool on);
    bool isRegistered() const { return registered; }

private:
    bool registered = false;
};

class Box2DSkeletonRagdollComponent : public RagdollComponent {
    ENGINE_CLASS(Box2DSkeletonRagdollComponent)
public:
    struct BoneBinding {
        int32_t boneIndex = 0;
        int32_t reserved = 0;
        BodyHandle body;
    };

    static void registerMessageHandlers(MessageHandlerList& records);

    void attached(class_base* initialData) override;
    void update(float dt) override;
    virtual void onComponentRemoved(const GameObject_onComponentRemoved& message);

    // Binds a bone to a body; a later binding of the same bone wins. False (nothing
    // bound) for an index outside the skeleton, without one, or for an empty handle.
    bool addBone(int boneIndex, const BodyHandle& body);
    // The skeleton's bone count; 0 without a skeleton instance.
    int getSkeletonBoneCount() const;

    std::vector<BoneBinding> bones;
};

}  // namespace engine::hydra::box2d
