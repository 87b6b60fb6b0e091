#pragma once
// The world's one door to Box2D: the only file that includes it. The physics code
// was shaped by an older Box2D, which answered a call made while the world steps
// by doing nothing, took any polygon it was given and kept a raw pointer as user
// data; the library as installed asserts (and aborts) on all of these. Every call
// the world makes goes through the wrappers below, which check what would abort
// first and do nothing (or answer null) instead, with one log line naming the
// call. Non-finite numbers are refused the same way: a NaN that reaches a body
// spreads through the whole island at the next step.

#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>

namespace engine::hydra::box2d {

struct BodyRecord;
struct JointDef;
struct JointRecord;

// What a fixture carries for us, packed into its user data word (nothing to free).
struct FixtureInfo {
    uint16_t tag = 0;
};

namespace compat {

// --- User data --------------------------------------------------------------------------

inline BodyRecord* recordOf(const b2Body* body) {
    return body ? reinterpret_cast<BodyRecord*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}
inline void setRecord(b2Body* body, BodyRecord* record) {
    body->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
}
inline FixtureInfo infoOf(const b2Fixture* fixture) {
    FixtureInfo info;
    if (fixture) info.tag = static_cast<uint16_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
    return info;
}
inline void setInfo(b2Fixture* fixture, FixtureInfo info) { fixture->GetUserData().pointer = info.tag; }
inline JointRecord* recordOf(const b2Joint* joint) {
    return joint ? reinterpret_cast<JointRecord*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}
inline void setRecord(b2Joint* joint, JointRecord* record) {
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
}

// --- Numbers ----------------------------------------------------------------------------

inline bool finite(float v) { return std::isfinite(v); }
inline bool finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
template <class... T>
bool allFinite(const T&... values) {
    return (finite(values) && ...);
}

// One line: "<call> - <what>".
void refuse(const char* call, const char* what);

// --- World ------------------------------------------------------------------------------

// Null while the world steps, or for a definition with a non-finite number.
b2Body* createBody(b2World& world, const b2BodyDef& def);
// Nothing while the world steps.
bool destroyBody(b2World& world, b2Body* body);
b2Fixture* createFixture(b2Body& body, const b2FixtureDef& def);
void setGravity(b2World& world, const b2Vec2& gravity);
inline bool locked(const b2Body& body) { return const_cast<b2Body&>(body).GetWorld()->IsLocked(); }

// --- Joints -----------------------------------------------------------------------------

// The installed library's joint for a definition in the older terms: frequency and
// damping ratio become stiffness and damping (b2LinearStiffness, or
// b2AngularStiffness for a weld); a rigid distance joint has its minimum and
// maximum at its length, a soft one no limits; a rope is a distance joint from 0 to
// its maximum length without stiffness. Null while the world steps, for two equal
// or missing bodies, or for a definition jointProblem refuses.
b2Joint* createJoint(b2World& world, const JointDef& def);
// Nothing while the world steps.
bool destroyJoint(b2World& world, b2Joint* joint);
// Both bodies are enabled (the older library's "active").
inline bool active(const b2Joint& joint) { return joint.IsEnabled(); }

// --- Bodies -----------------------------------------------------------------------------

void setTransform(b2Body& body, const b2Vec2& position, float angle);
void setType(b2Body& body, b2BodyType type);
void setEnabled(b2Body& body, bool enabled);
void setLinearVelocity(b2Body& body, const b2Vec2& v);
void setAngularVelocity(b2Body& body, float w);
// Dynamic bodies only; each wakes the body.
void applyForce(b2Body& body, const b2Vec2& force, const b2Vec2& point);
void applyForceToCenter(b2Body& body, const b2Vec2& force);
void applyTorque(b2Body& body, float torque);
void applyLinearImpulse(b2Body& body, const b2Vec2& impulse, const b2Vec2& point);
// v += impulse / mass, no angular change.
void applyLinearImpulseToCenter(b2Body& body, const b2Vec2& impulse);
void applyAngularImpulse(b2Body& body, float impulse);

// --- Shapes -----------------------------------------------------------------------------

// Null when the points would make the library assert: fewer than 3 or more than
// b2_maxPolygonVertices, a non-finite one, two closer than b2_linearSlop, or an
// area that is (almost) zero, which collinear points give. `why` says which.
bool validPolygon(const b2Vec2* points, int count, const char** why);
// A chain: at least 2 points (3 for a loop), finite, neighbours farther apart than
// b2_linearSlop.
bool validChain(const b2Vec2* points, int count, bool loop, const char** why);

// Through the installed library's debug draw entry.
inline void drawDebugData(b2World& world) { world.DebugDraw(); }

}  // namespace compat
}  // namespace engine::hydra::box2d
