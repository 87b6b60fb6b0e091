// The physics group: "Box2DComponentSystem", "PhysicsComponent",
// "BasicPhysicsComponent", "CompositePhysicsComponent", "BodyHandle",
// "Box2DBehavior" and the six contact messages, "Box2DDebugRenderActor" (the cast
// family only: scripts never make one), then the joints and ragdolls of
// lua_physics_joints.cpp. Scripts add physics components by class with a body table (fields, "fixtures", and a composite's "bodies"); a bad
// fixture raises naming the field. Vectors read are read-only copies; a body handle
// handed to a script is its own copy, which empties when the body goes. Messages
// arrive read-only and expire when the callback returns.
#include "engine/world/bindings/lua_world.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/physics/box2d_debug_draw.h"
#include "engine/world/physics/physics_component.h"

namespace engine::hydra {

// Joints and ragdolls (lua_physics_joints.cpp), bound after the classes here.
void registerPhysicsJoints(lua_State* L);

namespace {

using namespace box2d;
using V2 = Vector2<float>;

// --- Box2DComponentSystem ---------------------------------------------------------------

qvlb::ConstCopy<V2> gravity(const Box2DComponentSystem* s) { return {s->getGravity()}; }
void setGravity(Box2DComponentSystem* s, V2 g) { s->setGravity(g); }
int velocityIterations(const Box2DComponentSystem* s) { return s->getVelocityIterations(); }
void setVelocityIterations(Box2DComponentSystem* s, int n) { s->setVelocityIterations(n); }
int positionIterations(const Box2DComponentSystem* s) { return s->getPositionIterations(); }
void setPositionIterations(Box2DComponentSystem* s, int n) { s->setPositionIterations(n); }
bool debugDraw(const Box2DComponentSystem* s) { return s->getDebugDraw(); }
void setDebugDraw(Box2DComponentSystem* s, bool on) { s->setDebugDraw(on); }
uint32_t bodyCount(const Box2DComponentSystem* s) { return s->getBodyCount(); }
void addMarker(Box2DComponentSystem* s, V2 start, V2 end) { s->addDebugMarker(start, end); }
void addMarkerWithHit(Box2DComponentSystem* s, V2 start, V2 end, V2 hit) { s->addDebugMarker(start, end, hit); }

// --- PhysicsComponent -------------------------------------------------------------------

qvlb::ConstCopy<V2> linearVelocity(PhysicsComponent* c) { return {c->getLinearVelocity()}; }
void setLinearVelocity(PhysicsComponent* c, V2 v) { c->setLinearVelocity(v); }
float angularVelocity(PhysicsComponent* c) { return c->getAngularVelocity(); }
void setAngularVelocity(PhysicsComponent* c, float w) { c->setAngularVelocity(w); }
int bodyType(PhysicsComponent* c) { return c->getBodyType(); }
void setBodyType(PhysicsComponent* c, int type) { c->setBodyType(type); }
float mass(PhysicsComponent* c) { return c->getMass(); }
qvlb::ConstCopy<V2> worldCenter(PhysicsComponent* c) { return {c->getWorldCenter()}; }
void setTransform(PhysicsComponent* c, V2 position, float angle) { c->setTransform(position, angle); }
void applyForce(PhysicsComponent* c, V2 force, V2 point) { c->applyForce(force, point); }
void applyForceToCenter(PhysicsComponent* c, V2 force) { c->applyForceToCenter(force); }
void applyTorque(PhysicsComponent* c, float torque) { c->applyTorque(torque); }
void applyLinearImpulse(PhysicsComponent* c, V2 impulse, V2 point) { c->applyLinearImpulse(impulse, point); }
void applyLinearImpulseToCenter(PhysicsComponent* c, V2 impulse) { c->applyLinearImpulseToCenter(impulse); }
void applyAngularImpulse(PhysicsComponent* c, float impulse) { c->applyAngularImpulse(impulse); }
void setCategoryBits(PhysicsComponent* c, uint16_t bits) { c->setCategoryBits(bits); }
void addCategoryBits(PhysicsComponent* c, uint16_t bits) { c->addCategoryBits(bits); }
void removeCategoryBits(PhysicsComponent* c, uint16_t bits) { c->removeCategoryBits(bits); }
void addMaskBits(PhysicsComponent* c, uint16_t bits) { c->addMaskBits(bits); }
void removeMaskBits(PhysicsComponent* c, uint16_t bits) { c->removeMaskBits(bits); }

// The function gets each body as a handle of its own; a failing call is reported
// and the rest go on.
void forEachBody(PhysicsComponent* c, qvlb::Function function) {
    lua_State* L = function.L;
    c->forEachBody([L, &function](BodyHandle& handle) {
        function.push(L);
        qvlb::Result<qvlb::New<BodyHandle>>::push(L, {new BodyHandle(handle)});
        function.pcall(1);
    });
}

// --- BodyHandle -------------------------------------------------------------------------

bool handleValid(const BodyHandle* h) { return static_cast<bool>(*h); }
int32_t handleId(const BodyHandle* h) { return h->getId(); }
uint16_t handleTag(const BodyHandle* h) { return h->getTag(); }
qvlb::ConstCopy<V2> handlePosition(const BodyHandle* h) { return {h->getPosition()}; }
float handleAngle(const BodyHandle* h) { return h->getAngle(); }
float handleMass(const BodyHandle* h) { return h->getMass(); }
qvlb::ConstCopy<V2> handleVelocity(const BodyHandle* h) { return {h->getLinearVelocity()}; }
int handleType(const BodyHandle* h) { return h->getType(); }

// --- Box2DBehavior and the messages -----------------------------------------------------

qvlb::Table behaviorTable(const Box2DBehavior* b) { return b->table; }
void setBehaviorTable(Box2DBehavior* b, qvlb::Table table) { b->table = std::move(table); }

template <class M>
qvlb::New<GameObjectHandle> other(const M* m) {
    return newHandle(m->other);
}
template <class M>
uint16_t otherFixtureTag(const M* m) {
    return m->otherFixtureTag;
}
qvlb::ConstCopy<V2> point(const CollisionStart* m) { return {m->point}; }
qvlb::ConstCopy<V2> normal(const CollisionStart* m) { return {m->normal}; }
bool receiverIsB(const CollisionStart* m) { return m->receiverIsB; }
float approachSpeed(const CollisionStart* m) { return m->approachSpeed; }

void registerPhysics(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindReflectedClass<Box2DComponentSystem, ComponentSystem>(L, "Box2DComponentSystem")
        .property<&gravity, &setGravity>("gravity", "in world units per second squared; (0, -9.8) at first")
        .property<&velocityIterations, &setVelocityIterations>("velocity_iterations")
        .property<&positionIterations, &setPositionIterations>("position_iterations")
        .property<&debugDraw, &setDebugDraw>("debug_draw", "draws the shapes and joints; needs a render system")
        .property<&bodyCount>("body_count")
        .method<&addMarker, &addMarkerWithHit>("addDebugMarker",
                                               "a segment, red after the hit point, until the next frame drew it");
    bindReflectedClass<PhysicsComponent, Component>(L, "PhysicsComponent")
        .property<&linearVelocity, &setLinearVelocity>("linear_velocity")
        .property<&angularVelocity, &setAngularVelocity>("angular_velocity", "radians per second")
        .property<&bodyType, &setBodyType>("body_type", "0 static, 1 kinematic, 2 dynamic")
        .property<&mass>("mass")
        .property<&worldCenter>("world_center")
        .method<&setTransform>("setTransform", "moves the body and the transform (z is kept)")
        .method<&applyForce>("applyForce")
        .method<&applyForceToCenter>("applyForceToCenter")
        .method<&applyTorque>("applyTorque")
        .method<&applyLinearImpulse>("applyLinearImpulse")
        .method<&applyLinearImpulseToCenter>("applyLinearImpulseToCenter")
        .method<&applyAngularImpulse>("applyAngularImpulse")
        .method<&setCategoryBits>("setCategoryBits")
        .method<&addCategoryBits>("addCategoryBits")
        .method<&removeCategoryBits>("removeCategoryBits")
        .method<&addMaskBits>("addMaskBits")
        .method<&removeMaskBits>("removeMaskBits")
        .method<&forEachBody>("forEachBody", "calls the function with a BodyHandle of each body");
    bindReflectedClass<BasicPhysicsComponent, PhysicsComponent>(L, "BasicPhysicsComponent");
    bindReflectedClass<CompositePhysicsComponent, BasicPhysicsComponent>(L, "CompositePhysicsComponent");
    qvlb::bindPlainClass<BodyHandle>(g, "BodyHandle")
        .method<&handleValid>("isValid", "false once the body was destroyed")
        .property<&handleId>("id")
        .property<&handleTag>("tag")
        .property<&handlePosition>("position")
        .property<&handleAngle>("angle")
        .property<&handleMass>("mass")
        .property<&handleVelocity>("linear_velocity")
        .property<&handleType>("body_type");
    bindReflectedClass<Box2DBehavior, Behavior>(L, "Box2DBehavior")
        .property<&behaviorTable, &setBehaviorTable>("lua");
    bindReflectedClass<CollisionStart, Message>(L, "CollisionStart")
        .property<&other<CollisionStart>>("other")
        .property<&otherFixtureTag<CollisionStart>>("other_fixture_tag")
        .property<&point>("point")
        .property<&normal>("normal", "from the contact's fixture A to its fixture B")
        .property<&receiverIsB>("receiver_is_b")
        .property<&approachSpeed>("approach_speed", "0 for a persisting point");
    bindReflectedClass<CollisionStay, CollisionStart>(L, "CollisionStay");
    bindReflectedClass<CollisionEnd, Message>(L, "CollisionEnd")
        .property<&other<CollisionEnd>>("other")
        .property<&otherFixtureTag<CollisionEnd>>("other_fixture_tag");
    bindReflectedClass<TriggerEnter, Message>(L, "TriggerEnter").property<&other<TriggerEnter>>("other");
    bindReflectedClass<TriggerExit, TriggerEnter>(L, "TriggerExit");
    bindReflectedClass<TriggerCancel, TriggerEnter>(L, "TriggerCancel");
    // An actor, not a world object: cast and pushed as the engine's actors are.
    auto debugActor = qvlb::bindReflectedClass<Box2DDebugRenderActor, ActorBase>(g, "Box2DDebugRenderActor");
    if (debugActor.bound())
        debugActor.binder().describe("The physics debug drawing's actor class; nothing makes one, scripts can cast to it.");
    registerPhysicsJoints(L);
}

const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Physics, &registerPhysics), true);

}  // namespace
}  // namespace engine::hydra
