#include "engine/world/transform/transform_component.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/foundation/log.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/stages.h"
#include "engine/world/core/world.h"

WORLD_CLASS_IMPL(engine::hydra::TransformTeleportedMessage, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::TransformComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::TransformComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra {

namespace {

// Worlds make this system first, and objects cache their transform.
const bool s_registered = [] {
    setDefaultSystemClass(DefaultSystem::Transform, &TransformComponentSystem::s_classInfo);
    cachedComponentClasses().transform = &TransformComponent::s_classInfo;
    return true;
}();

constexpr uint32_t kCachingField = 0xF0000000u;
constexpr uint8_t kVersionStage = stages::kStepStart;
constexpr uint8_t kCachingOnStage = stages::kTransformCachingOn;
constexpr uint8_t kCachingOffStage = stages::kLast;
constexpr uint8_t kOrder = 100;

bool finite(const Vector3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const Quaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The target coincides with the position to a relative precision of 1e-5.
bool coincides(const Vector3<float>& position, const Vector3<float>& target, const Vector3<float>& direction) {
    return dot(direction, direction) <= 1e-10f * std::min(dot(position, position), dot(target, target));
}

// |a - 1| within 1e-5 relative to min(1, a).
bool nearlyOne(float a) { return std::fabs(a - 1) <= 1e-5f * std::min(1.0f, a); }

}  // namespace

// --- TransformComponent ----------------------------------------------------------

void TransformComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&TransformComponent::onWillChangeHierarchy>(records);
}

void TransformComponent::attached(class_base* initialData) {
    if (transformSystem) transformSystem->attach(*this);
}

void TransformComponent::detached() {
    if (transformSystem) transformSystem->detach(*this);
}

void TransformComponent::onWillChangeHierarchy(const GameObject_onWillChangeHierarchy& message) {
    if (transformSystem) transformSystem->onWillChangeHierarchy(*this, message);
}

void TransformComponent::applyOrientation(const Quaternion& q) {
    local.orientation = q;
    eulerCache = local.getEulerOrientation();
}

void TransformComponent::setOrientation(const Quaternion& q) { applyOrientation(q); }

void TransformComponent::setEulerOrientation(const Vector3<float>& angles) {
    local.setEulerOrientation(angles);
    eulerCache = angles;
}

void TransformComponent::set2DTransform(const Vector2<float>& position, float angle) {
    local.position.x = position.x;
    local.position.y = position.y;
    applyOrientation(rotationAboutZ(angle));
}

void TransformComponent::setIdentity() {
    local.setIdentity();
    eulerCache = {};
}

void TransformComponent::teleport(const Vector3<float>& position) {
    local.position = position;
    if (GameObject* owner = getOwner()) {
        TransformTeleportedMessage teleported;
        owner->sendMessage(&teleported, MessageDispatcher::ObjectOnly);
    }
}

void TransformComponent::teleport(const Vector3<float>& position, const Vector3<float>& angles) {
    local.setEulerOrientation(angles);
    eulerCache = angles;
    teleport(position);
}

void TransformComponent::turnForwardTowards(const Vector3<float>& direction) {
    const Quaternion& q = local.orientation;
    // The local -Z axis: minus the third column of R(q).
    const Vector3<float> forward{-2 * (q.x * q.z + q.w * q.y), 2 * (q.w * q.x - q.y * q.z),
                                 2 * (q.x * q.x + q.y * q.y) - 1};
    const Quaternion turned = shortestArc(forward, direction) * q;
    if (finite(turned)) applyOrientation(turned);
}

void TransformComponent::lookAt(const Vector3<float>& target) {
    const Vector3<float> position = getWorldTransform().position;
    const Vector3<float> direction = target - position;
    if (!finite(direction) || coincides(position, target, direction)) return;
    turnForwardTowards(direction);
}

void TransformComponent::lookAt(const Vector3<float>& target, const Vector3<float>& up) {
    const Vector3<float> position = getWorldTransform().position;
    Vector3<float> d = target - position;
    if (!finite(d) || coincides(position, target, d)) return;
    d = d / std::sqrt(dot(d, d));

    Vector3<float> upward = up;
    const float along = std::fabs(dot(d, up));
    if (along > 1 || nearlyOne(along)) {
        // Up gives no sideways axis: along ±Y there is none to find, so the
        // shortest arc decides; otherwise +Y serves.
        if (nearlyOne(std::fabs(d.y))) {
            turnForwardTowards(d);
            return;
        }
        upward = {0, 1, 0};
    }
    const Vector3<float> z = -d;
    const Vector3<float> side = cross(upward, z);
    const float sideLength = std::sqrt(dot(side, side));
    // A zero (or non-finite) up vector gives no basis.
    if (!(sideLength > 0) || !std::isfinite(sideLength)) return;
    const Vector3<float> x = side / sideLength;
    const Vector3<float> y = cross(z, x);
    // The matrix with rows X, Y, Z is the transpose of the wanted rotation: its
    // quaternion with x, y and z negated is the rotation whose columns are X, Y, Z.
    const Matrix3Rows rows = {{x.x, x.y, x.z}, {y.x, y.y, y.z}, {z.x, z.y, z.z}};
    Quaternion q = quaternionFromRotationMatrix(rows);
    q = {-q.x, -q.y, -q.z, q.w};
    // In the frame of the nearest ancestor transform: its rotation undone.
    if (TransformNode* node = getNode(); node && node->parent)
        q = conjugate(transformSystem->getWorldTransform(node->parent).orientation) * q;
    if (finite(q)) applyOrientation(q);
}

// --- TransformComponentSystem ------------------------------------------------------

TransformComponentSystem::TransformComponentSystem() {
    scratch.reserve(16);
    chain.reserve(16);
}

void TransformComponentSystem::getUpdateStages(std::vector<UpdateStage>& stages) {
    stages.push_back({kVersionStage, kOrder});
    stages.push_back({kCachingOnStage, kOrder});
    stages.push_back({kCachingOffStage, kOrder});
}

void TransformComponentSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&TransformComponent::s_classInfo);
}

void TransformComponentSystem::fixedTick(uint32_t stage, float dt) {
    if (stage != kVersionStage) return;
    // The version wraps within its 24 bits; the marker is set, the caching flag kept.
    stamp = ((stamp + 1) & transform_stamp::kVersionMask) | transform_stamp::kMarker | (stamp & kCachingField);
}

void TransformComponentSystem::variableTick(uint32_t stage, float frameDelta, float alpha) {
    if (stage == kCachingOnStage)
        stamp = (stamp & ~kCachingField) | transform_stamp::kCaching;
    else if (stage == kCachingOffStage)
        stamp &= ~kCachingField;
}

Component* TransformComponentSystem::createComponent(const casting::class_info& cls) {
    if (!context || !cls.isKindOf(TransformComponent::s_classInfo)) return nullptr;
    auto* component = static_cast<TransformComponent*>(createPooledComponent(context->pool, cls, kNodeSize));
    if (!component) return nullptr;
    new (nodeOf(*component)) TransformNode();
    component->transformSystem = this;
    ++componentCount;
    return component;
}

void TransformComponentSystem::destroyComponent(Component* component) {
    nodeOf(*static_cast<TransformComponent*>(component))->~TransformNode();
    destroyPooledComponent(context->pool, component, kNodeSize);
    --componentCount;
}

const Transform& TransformComponentSystem::computeWorldTransform(TransformNode* node) {
    // A node without a parent never comes here: getWorldTransform copies its local inline.
    const bool caching = isCaching();
    // The stale part of the chain, up to the first current ancestor (or the root);
    // computed root first. A loop, not recursion: a script may nest objects deeply.
    chain.clear();
    TransformNode* current = node;
    do {
        chain.push_back(current);
        current = current->parent;
    } while (current && current->stamp != stamp);
    const Transform* above = current ? &current->world : nullptr;
    for (size_t i = chain.size(); i-- > 0;) {
        TransformNode* n = chain[i];
        const Transform& local = componentOf(*n)->local;
        if (above)
            Transform::multiply(n->world, local, *above);
        else
            n->world = local;
        if (caching) n->stamp = stamp;
        above = &n->world;
    }
    return node->world;
}

TransformNode* TransformComponentSystem::ownNodeOf(const GameObject* object) {
    // The stand-in of a destroyed object has no node and does not count.
    const auto* transform = static_cast<const TransformComponent*>(object->getCachedTransformComponent());
    return transform ? transform->getNode() : nullptr;
}

TransformNode* TransformComponentSystem::nearestNodeFrom(const GameObject* object) {
    for (const GameObject* o = object; o; o = o->getOwnerObject())
        if (TransformNode* node = ownNodeOf(o)) return node;
    return nullptr;
}

void TransformComponentSystem::relinkDescendants(GameObject* object, TransformNode* from, TransformNode* to) {
    // Below a descendant that has a transform every link points at that one or
    // lower, so its subtree is left out. An explicit stack: no recursion depth.
    scratch.clear();
    const auto push = [this](GameObject* child) { scratch.push_back(child); };
    object->forEachChild(push);
    while (!scratch.empty()) {
        GameObject* o = scratch.back();
        scratch.pop_back();
        if (TransformNode* node = ownNodeOf(o)) {
            if (node->parent == from) node->parent = to;
            continue;
        }
        o->forEachChild(push);
    }
}

void TransformComponentSystem::attach(TransformComponent& component) {
    GameObject* object = component.getOwner();
    if (!object) return;
    TransformNode* node = nodeOf(component);
    TransformNode* above = nearestNodeFrom(object->getOwnerObject());
    node->parent = above;
    relinkDescendants(object, above, node);
}

void TransformComponentSystem::detach(TransformComponent& component) {
    GameObject* object = component.getOwner();
    // A destroyed object takes its whole subtree with it: the links may stay.
    if (!object || object->isDestroyed()) return;
    TransformNode* node = nodeOf(component);
    relinkDescendants(object, node, node->parent);
}

void TransformComponentSystem::onWillChangeHierarchy(TransformComponent& component,
                                                     const GameObject_onWillChangeHierarchy& message) {
    // Below a moved object that has a transform, the links inside the subtree hold.
    const GameObject* moved = message.object;
    if (moved && moved != component.getOwner() && ownNodeOf(moved)) return;
    TransformNode* node = nodeOf(component);
    if (node->parent != nearestNodeFrom(message.oldOwner)) return;
    node->parent = nearestNodeFrom(message.newOwner);
}

}  // namespace engine::hydra
