/*
 * Drives a skeleton's world pose from Box2D bodies. Attaching looks up the composite and the
 * skeleton component on the owner and joins the physics system's ragdoll list; addBone then fills
 * the bindings that update walks in order. Each update starts again from the rest pose, so turns
 * and moves never pile up from one step to the next. Losing either partner component takes this
 * one off the object, and detaching leaves the list.
 */
#include "engine/world/physics/ragdoll_component.h"

#include <algorithm>
#include <cmath>

#include "engine/world/core/game_object.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/skeleton/skeleton_component.h"

WORLD_CLASS_IMPL(engine::hydra::box2d::RagdollComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::box2d::Box2DSkeletonRagdollComponent, engine::hydra::box2d::RagdollComponent)

namespace engine::hydra::box2d {

using namespace anim::kit;

void RagdollComponent::detached() {
    // The system was handed a bare pointer to this component, and setRegistered finds that system
    // through getSystem(), so leaving the list comes before the base class detaches.
    if (registered) setRegistered(false);
    Component::detached();
}

void RagdollComponent::setRegistered(bool on) {
    Box2DComponentSystem* system = Box2DComponentSystem::fastCast(getSystem());
    // Asking for the current state is a no-op, so repeated calls cannot list the component twice;
    // without a system the flag stays as it was.
    if (!system || on == registered) return;
    if (on)
        system->registerRagdoll(this);
    else
        system->unregisterRagdoll(this);
    registered = on;
}

void Box2DSkeletonRagdollComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&Box2DSkeletonRagdollComponent::onComponentRemoved>(records);
}

void Box2DSkeletonRagdollComponent::attached(class_base* initialData) {
    RagdollComponent::attached(initialData);
    GameObject* owner = getOwner();
    if (!owner) return;
    auto* composite = owner->getComponent<CompositePhysicsComponent>();
    auto* skeleton = owner->getComponent<SkeletonRagdollComponent>();
    // A missing skeleton component is added here, but a missing composite is not: the ragdoll then
    // stays attached and unregistered until setRegistered(true) is called.
    if (!skeleton) skeleton = owner->addComponent<SkeletonRagdollComponent>();
    if (composite && skeleton && skeleton->instance) setRegistered(true);
}

void Box2DSkeletonRagdollComponent::onComponentRemoved(const GameObject_onComponentRemoved& message) {
    const casting::class_info* removed = message.componentClass;
    // A component already on its way out must not ask its owner to remove it again.
    if (!removed || isRemoved()) return;
    if (removed->isKindOf(SkeletonRagdollComponent::s_classInfo) ||
        removed->isKindOf(CompositePhysicsComponent::s_classInfo)) {
        if (GameObject* owner = getOwner()) owner->removeComponent(this);
    }
}

int Box2DSkeletonRagdollComponent::getSkeletonBoneCount() const {
    GameObject* owner = getOwner();
    auto* skeleton = owner ? owner->getComponent<SkeletonRagdollComponent>() : nullptr;
    return skeleton && skeleton->instance ? skeleton->instance->getBoneCount() : 0;
}

bool Box2DSkeletonRagdollComponent::addBone(int boneIndex, const BodyHandle& body) {
    if (!body || boneIndex < 0 || boneIndex >= getSkeletonBoneCount()) return false;
    // Bindings are appended, not replaced. update writes them in order, so the last one whose body
    // is alive decides the bone's matrix.
    bones.push_back({boneIndex, 0, body});
    return true;
}

void Box2DSkeletonRagdollComponent::update(float) {
    GameObject* owner = getOwner();
    if (!owner) return;
    auto* skeleton = owner->getComponent<SkeletonRagdollComponent>();
    auto* composite = owner->getComponent<CompositePhysicsComponent>();
    if (!skeleton || !composite) return;
    b2Body* main = composite->body.getBody();
    KitWorldPose* pose = skeleton->worldPose();
    if (!main || !pose) return;
    KitWorldPose* rest = skeleton->restPose;
    if (rest && !bones.empty()) {
        // Root: rotate by A about z, then move by P; its inverse is the transposed
        // rotation and -R^T P.
        const b2Vec2 p = main->GetPosition();
        const float a = main->GetAngle();
        const float ca = std::cos(a), sa = std::sin(a);
        // The smaller count keeps every accepted index inside both arrays, 16 floats to a bone.
        const int count = std::min(kitGetWorldPoseBoneCount(pose), kitGetWorldPoseBoneCount(rest));
        float* out = kitGetWorldPose4x4Array(pose);
        const float* source = kitGetWorldPose4x4Array(rest);
        for (const BoneBinding& binding : bones) {
            b2Body* body = binding.body.getBody();
            // A binding past the current skeleton (replaced since) writes nothing.
            if (!body || binding.boneIndex < 0 || binding.boneIndex >= count) continue;
            const b2Vec2 q = body->GetPosition();
            // O = RootInverse x Body: a turn by (B - A) and R^T (Q - P).
            const float angle = body->GetAngle() - a;
            const float c = std::cos(angle), s = std::sin(angle);
            const float dx = q.x - p.x, dy = q.y - p.y;
            // With the main body at (1, 2) turned by 90 degrees and this body at (1, 5), (dx, dy)
            // is (0, 3) and (tx, ty) becomes (3, 0): three units along the main body's own x axis.
            const float tx = ca * dx + sa * dy;
            const float ty = -sa * dx + ca * dy;
            const float* from = source + 16 * binding.boneIndex;
            float* to = out + 16 * binding.boneIndex;
            for (int row = 0; row < 4; ++row) {
                const float x = from[4 * row], y = from[4 * row + 1], z = from[4 * row + 2], w = from[4 * row + 3];
                // Matrices hold row vectors, so a row with w = 0 is only turned, while the
                // translation row with w = 1 is also moved by (tx, ty).
                to[4 * row] = c * x - s * y + tx * w;
                to[4 * row + 1] = s * x + c * y + ty * w;
                to[4 * row + 2] = z;
                to[4 * row + 3] = w;
            }
        }
    }
    skeleton->rebuildComposites();
}

}  // namespace engine::hydra::box2d
