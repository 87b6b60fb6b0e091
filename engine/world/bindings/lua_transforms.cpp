// "Transform" and "TransformComponent". A Transform made by a script is a value the
// script owns; vectors read from either class are new copies, so a script never
// holds a reference into a component's transform.
#include "engine/world/bindings/lua_world.h"
#include "engine/world/transform/transform.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra {
namespace {

using V3 = Vector3<float>;
using V2 = Vector2<float>;

qvlb::New<Transform> makeIdentity() { return {new Transform()}; }
qvlb::New<Transform> makeCopy(qvlb::ConstRef<Transform> other) { return {new Transform(*other)}; }

// Returns a copy, so changing one coordinate of the vector read leaves the transform as it was; a
// script has to assign the whole vector back.
V3 position(const Transform* t) { return t->position; }
void setPosition(Transform* t, V3 v) { t->position = v; }
V3 euler(const Transform* t) { return t->getEulerOrientation(); }
void setEuler(Transform* t, V3 angles) { t->setEulerOrientation(angles); }
V3 scale(const Transform* t) { return t->getScale(); }
void setScale(Transform* t, V3 s) { t->setScale(s); }

// The component's "position" is that of its local transform; the world position is read through
// getWorldPosition.
V3 localPosition(const TransformComponent* c) { return c->local.position; }
void setLocalPosition(TransformComponent* c, V3 v) { c->local.position = v; }
// Angles pass through the component both ways, unlike position and scale, which go straight to
// local. What a script reads back is the component's own cache, so a write made on local would go
// round the method that belongs to it.
V3 eulerCache(const TransformComponent* c) { return c->getEulerCache(); }
void setEulerOrientation(TransformComponent* c, V3 angles) { c->setEulerOrientation(angles); }
V3 localScale(const TransformComponent* c) { return c->local.getScale(); }
void setLocalScale(TransformComponent* c, V3 s) { c->local.setScale(s); }

// Two wrappers share the name "lookAt"; without an up vector, the component's own lookAt settles
// it.
void lookAt(TransformComponent* c, V3 target) { c->lookAt(target); }
void lookAtWithUp(TransformComponent* c, V3 target, V3 up) { c->lookAt(target, up); }
// Moves through the component's teleport, where the "position" property just writes the local
// field.
void teleport(TransformComponent* c, V3 position) { c->teleport(position); }
void teleportAndTurn(TransformComponent* c, V3 position, V3 angles) { c->teleport(position, angles); }

void registerTransforms(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    // A plain class made by scripts: Transform() starts from the default and Transform(other) from
    // a copy, so the two values change independently.
    qvlb::bindPlainClass<Transform>(g, "Transform")
        .constructor<&makeIdentity, &makeCopy>()
        .property<&position, &setPosition>("position")
        .property<&euler, &setEuler>("euler_orientation")
        .property<&scale, &setScale>("scale")
        .method<&Transform::setIdentity>("setIdentity")
        .method<&Transform::inverse>("inverse")
        .method<&Transform::transformVector>("transformVector")
        .method<&Transform::transformPoint>("transformPoint");
    // Bound without a constructor, so scripts can't make one by calling the class. The three
    // property names match those of Transform, which lets the same script code read or set either.
    bindReflectedClass<TransformComponent, Component>(L, "TransformComponent")
        .property<&localPosition, &setLocalPosition>("position")
        .property<&eulerCache, &setEulerOrientation>("euler_orientation")
        .property<&localScale, &setLocalScale>("scale")
        .method<&TransformComponent::getWorldPosition>("getWorldPosition")
        .method<&lookAt, &lookAtWithUp>("lookAt")
        .method<&teleport, &teleportAndTurn>("teleport")
        .method<&TransformComponent::setIdentity>("setIdentity")
        .method<&TransformComponent::set2DTransform>("set2DTransform");
}

// Fills the Transforms slot before any state is bound; the slot comes after Core, where the base
// Component is bound.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Transforms, &registerTransforms), true);

}  // namespace
}  // namespace engine::hydra
