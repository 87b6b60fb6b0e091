#pragma once
// Transforms of game objects. A TransformComponent holds the object's local
// transform, relative to the nearest ancestor object that also has one. The
// TransformComponentSystem makes each component in the world's pool with a
// TransformNode in front of it in the same 16-aligned block, so each finds the
// other at a fixed distance; a node links to the node of the nearest ancestor
// transform (objects without one in between are skipped), and those links are
// repaired when a transform is added or removed and when an object changes owner.
//
// World transforms are computed on demand along the requested chain, root first.
// A version stamp decides whether a node's cached world transform is current: the
// version advances at fixed stage 1 (O(1) invalidation, no walk), and nodes are
// stamped only between variable stages 239 and 255, where the camera and render
// systems read. So during fixed steps and the variable stages before 239 every
// request recomputes from the local transforms and sees every change at once, while
// from 239 to 254 each node is computed at most once per version and a change made
// to a local transform there is not seen until the next fixed step. In frames
// without a fixed step the values memoised for the previous drawing are reused.
//
// Everything runs on the main thread; a request writes to the nodes even through a
// const path.

#include <cstdint>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/world/core/component.h"
#include "engine/world/core/message.h"
#include "engine/world/transform/transform.h"

namespace engine::hydra {

class TransformComponentSystem;

// Sent to an object (the object only) when its transform was moved discontinuously,
// so that components that interpolate or simulate it can jump instead of sliding.
class TransformTeleportedMessage : public Message {
    ENGINE_CLASS(TransformTeleportedMessage)
};

// Stamp word: version in bits 0-23, marker in 24-27 (1 in every stamp the system
// makes, 0 in a fresh node), caching flag in 28-31. A node's world transform is
// current exactly when its stamp equals the system's.
namespace transform_stamp {
constexpr uint32_t kVersionMask = 0x00FFFFFFu;
constexpr uint32_t kMarker = 1u << 24;
constexpr uint32_t kCaching = 1u << 28;
}  // namespace transform_stamp

// In front of its component in one pool block, padded to a multiple of 16. The
// stamp sits beside the link, so a current node is answered from one cache line.
struct alignas(16) TransformNode {
    // The node of the nearest ancestor object with a transform; null for none.
    TransformNode* parent = nullptr;
    // Fresh: version 0, marker 0, caching flag 1; never equal to a system stamp.
    uint32_t stamp = transform_stamp::kCaching;
    // As last computed.
    Transform world;
};

static_assert(sizeof(TransformNode) % 16 == 0, "the component after the node stays 16-aligned");

class TransformComponent : public Component {
    ENGINE_CLASS(TransformComponent)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    TransformComponent() = default;
    ~TransformComponent() override = default;

    // Links the node under the nearest ancestor transform and takes over the
    // descendants that linked past this object.
    void attached(class_base* initialData) override;
    // Hands the descendants that linked here to this node's parent.
    void detached() override;
    // Re-links when an owner change moves this node under another ancestor.
    virtual void onWillChangeHierarchy(const GameObject_onWillChangeHierarchy& message);

    // The world transform, brought up to date. The reference stays valid while the
    // component lives; its contents change on later calls. A component that no
    // transform system made (the stand-in of a destroyed object) answers its local
    // transform.
    const Transform& getWorldTransform() const;
    Vector3<float> getWorldPosition() const { return getWorldTransform().position; }

    // The Euler angles of the local orientation as last set or derived by the
    // operations below; a direct write of local.orientation leaves them stale.
    const Vector3<float>& getEulerCache() const { return eulerCache; }

    // Each of these also refreshes the Euler cache.
    void setOrientation(const Quaternion& q);
    // The cache keeps the angles given, not re-derived ones.
    void setEulerOrientation(const Vector3<float>& angles);
    // x and y of the position (z kept) and the rotation about Z.
    void set2DTransform(const Vector2<float>& position, float angle);
    void setIdentity();

    // A discontinuous move: the position (and the angles), then one
    // TransformTeleportedMessage to the owner.
    void teleport(const Vector3<float>& position);
    void teleport(const Vector3<float>& position, const Vector3<float>& angles);

    // Turns the local -Z axis towards a world point by the shortest arc, applied to
    // the local orientation (a parent's rotation is not compensated).
    void lookAt(const Vector3<float>& target);
    // Orients the object so that in world space -Z points at the target and +Y
    // leans towards `up` (expected of unit length; one parallel to the direction is
    // replaced by +Y, and a direction along ±Y falls back to the one-point form).
    // The nearest ancestor's world rotation is compensated, its scale is not.
    // Both forms leave the rotation unchanged for a target at the object's own
    // position, a zero `up`, or a direction that is not finite.
    void lookAt(const Vector3<float>& target, const Vector3<float>& up);

    // Null for a component that no transform system made.
    TransformNode* getNode() const;
    TransformComponentSystem* getTransformSystem() const { return transformSystem; }

private:
    friend class TransformComponentSystem;

    void applyOrientation(const Quaternion& q);
    // Turns the local forward axis onto a world direction by the shortest arc.
    void turnForwardTowards(const Vector3<float>& direction);

    // Declared ahead of `local`, right after the Component fields: the component
    // stays small and a request reads few cache lines.
    // Set by the system that made the node in front of this component.
    TransformComponentSystem* transformSystem = nullptr;
    Vector3<float> eulerCache;

public:
    // What scripts, tasks and physics read and write directly.
    alignas(16) Transform local;
};

class TransformComponentSystem : public ComponentSystem {
    ENGINE_CLASS(TransformComponentSystem)
public:
    // The node's size rounded up to 16: where the component starts in its block.
    static constexpr size_t kNodeSize = (sizeof(TransformNode) + 15) / 16 * 16;

    TransformComponentSystem();
    ~TransformComponentSystem() override = default;

    // Fixed 1 (version), variable 239 (caching on) and 255 (caching off).
    void getUpdateStages(std::vector<UpdateStage>& stages) override;
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    void initialize(WorldContext* worldContext) override { context = worldContext; }
    void fixedTick(uint32_t stage, float dt) override;
    void variableTick(uint32_t stage, float frameDelta, float alpha) override;
    // The node and the component in one block of the world's pool.
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    // The node's world transform, recomputing the stale part of its chain (and
    // stamping it while caching is on).
    const Transform& getWorldTransform(TransformNode* node) {
        if (node->stamp == stamp) return node->world;
        // Inline for a node without a parent: most objects of a flat scene are
        // roots, and their whole work is one copy.
        if (!node->parent) {
            // The world's last 16 bytes may sit on a line of their own that only this
            // write touches: its fetch starts now, beside the local's.
            __builtin_prefetch(reinterpret_cast<const char*>(&node->world) + 48, 1);
            node->world = componentOf(*node)->local;
            if (isCaching()) node->stamp = stamp;
            return node->world;
        }
        return computeWorldTransform(node);
    }
    void attach(TransformComponent& component);
    void detach(TransformComponent& component);
    void onWillChangeHierarchy(TransformComponent& component, const GameObject_onWillChangeHierarchy& message);

    uint32_t getStamp() const { return stamp; }
    bool isCaching() const { return (stamp & transform_stamp::kCaching) != 0; }
    uint32_t getComponentCount() const { return componentCount; }

    // The other half of a block this system made, at the fixed distance.
    static TransformNode* nodeOf(const TransformComponent& component) {
        auto* address = reinterpret_cast<char*>(const_cast<TransformComponent*>(&component));
        return reinterpret_cast<TransformNode*>(address - kNodeSize);
    }
    static TransformComponent* componentOf(const TransformNode& node) {
        auto* address = reinterpret_cast<char*>(const_cast<TransformNode*>(&node));
        return reinterpret_cast<TransformComponent*>(address + kNodeSize);
    }

private:
    const Transform& computeWorldTransform(TransformNode* node);
    // The node of the object's own transform; null when it has none.
    static TransformNode* ownNodeOf(const GameObject* object);
    // The node of the nearest transform at or above `object` (null for none).
    static TransformNode* nearestNodeFrom(const GameObject* object);
    // Below `object`, the nearest transforms that link to `from` link to `to`.
    void relinkDescendants(GameObject* object, TransformNode* from, TransformNode* to);

    WorldContext* context = nullptr;
    uint32_t stamp = 1 | transform_stamp::kMarker;
    uint32_t componentCount = 0;
    // Objects to visit when links are repaired, kept between calls.
    std::vector<GameObject*> scratch;
    // The stale part of a requested chain, kept between calls.
    std::vector<TransformNode*> chain;
};

inline TransformNode* TransformComponent::getNode() const {
    return transformSystem ? TransformComponentSystem::nodeOf(*this) : nullptr;
}

inline const Transform& TransformComponent::getWorldTransform() const {
    return transformSystem ? transformSystem->getWorldTransform(TransformComponentSystem::nodeOf(*this)) : local;
}

}  // namespace engine::hydra
