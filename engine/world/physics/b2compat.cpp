/*
 * Guarded forms of the Box2D calls that create, change and destroy bodies, fixtures and joints. A
 * wrapper tests what could fail first; on a non-finite number or a locked world it logs through
 * refuse and returns null, false or nothing without reaching Box2D. The two shape tests hand their
 * reason to the caller instead of logging it. createJoint also translates a JointDef into the
 * Box2D definition of its type. No state is kept here.
 */
#include "engine/world/physics/b2compat.hpp"

#include "engine/foundation/log.h"
#include "engine/world/physics/joints.h"

namespace engine::hydra::box2d::compat {

void refuse(const char* call, const char* what) { dbg::print("Box2D %s - %s", call, what); }

namespace {

bool lockedWorld(b2World& world, const char* call) {
    if (!world.IsLocked()) return false;
    refuse(call, "refused while the physics world steps");
    return true;
}

bool lockedBody(b2Body& body, const char* call) { return lockedWorld(*body.GetWorld(), call); }

bool dynamicBody(const b2Body& body) { return body.GetType() == b2_dynamicBody; }

}  // namespace

b2Body* createBody(b2World& world, const b2BodyDef& def) {
    if (lockedWorld(world, "CreateBody")) return nullptr;
    if (!allFinite(def.position, def.angle, def.linearVelocity, def.angularVelocity, def.linearDamping,
                   def.angularDamping, def.gravityScale)) {
        refuse("CreateBody", "a position, angle, velocity or damping that is not finite");
        return nullptr;
    }
    return world.CreateBody(&def);
}

bool destroyBody(b2World& world, b2Body* body) {
    // A null body is answered before the lock is asked about, so it gives false without a log
    // line.
    if (!body || lockedWorld(world, "DestroyBody")) return false;
    world.DestroyBody(body);
    return true;
}

b2Fixture* createFixture(b2Body& body, const b2FixtureDef& def) {
    if (lockedBody(body, "CreateFixture")) return nullptr;
    // Both density tests are needed: NaN < 0 is false, so the sign test alone would let NaN
    // through, and -1 is finite, so allFinite alone would let it pass.
    if (!def.shape || !allFinite(def.density, def.friction, def.restitution) || def.density < 0) {
        refuse("CreateFixture", "no shape, or a density, friction or restitution that is not finite (or density < 0)");
        return nullptr;
    }
    return body.CreateFixture(&def);
}

void setGravity(b2World& world, const b2Vec2& gravity) {
    if (!finite(gravity)) return refuse("SetGravity", "gravity is not finite");
    world.SetGravity(gravity);
}

void setTransform(b2Body& body, const b2Vec2& position, float angle) {
    if (lockedBody(body, "SetTransform")) return;
    if (!allFinite(position, angle)) return refuse("SetTransform", "position or angle is not finite");
    body.SetTransform(position, angle);
}

void setType(b2Body& body, b2BodyType type) {
    if (lockedBody(body, "SetType")) return;
    body.SetType(type);
}

void setEnabled(b2Body& body, bool enabled) {
    if (lockedBody(body, "SetEnabled")) return;
    body.SetEnabled(enabled);
}

// The velocity setters and the apply calls below have no lock test, so they also go through during
// a step, for instance from a contact callback. setTransform, setType and setEnabled are refused
// then.
void setLinearVelocity(b2Body& body, const b2Vec2& v) {
    if (!finite(v)) return refuse("SetLinearVelocity", "velocity is not finite");
    body.SetLinearVelocity(v);
}

void setAngularVelocity(b2Body& body, float w) {
    if (!finite(w)) return refuse("SetAngularVelocity", "velocity is not finite");
    body.SetAngularVelocity(w);
}

void applyForce(b2Body& body, const b2Vec2& force, const b2Vec2& point) {
    if (!allFinite(force, point)) return refuse("ApplyForce", "force or point is not finite");
    // A static or kinematic body is passed over without a log line.
    if (dynamicBody(body)) body.ApplyForce(force, point, true);
}

void applyForceToCenter(b2Body& body, const b2Vec2& force) {
    if (!finite(force)) return refuse("ApplyForceToCenter", "force is not finite");
    if (dynamicBody(body)) body.ApplyForceToCenter(force, true);
}

void applyTorque(b2Body& body, float torque) {
    if (!finite(torque)) return refuse("ApplyTorque", "torque is not finite");
    if (dynamicBody(body)) body.ApplyTorque(torque, true);
}

void applyLinearImpulse(b2Body& body, const b2Vec2& impulse, const b2Vec2& point) {
    if (!allFinite(impulse, point)) return refuse("ApplyLinearImpulse", "impulse or point is not finite");
    if (dynamicBody(body)) body.ApplyLinearImpulse(impulse, point, true);
}

void applyLinearImpulseToCenter(b2Body& body, const b2Vec2& impulse) {
    if (!finite(impulse)) return refuse("ApplyLinearImpulseToCenter", "impulse is not finite");
    if (dynamicBody(body)) body.ApplyLinearImpulseToCenter(impulse, true);
}

void applyAngularImpulse(b2Body& body, float impulse) {
    if (!finite(impulse)) return refuse("ApplyAngularImpulse", "impulse is not finite");
    if (dynamicBody(body)) body.ApplyAngularImpulse(impulse, true);
}

// `why` is written only when the answer is false, and it must not be null then. The count is
// tested first, which bounds the loops after it: 8 points make 56 triples in the area test.
bool validPolygon(const b2Vec2* points, int count, const char** why) {
    if (count < 3 || count > b2_maxPolygonVertices) {
        *why = "a polygon needs 3 to 8 points";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!finite(points[i])) {
            *why = "a polygon point is not finite";
            return false;
        }
        // Each pair is compared, not just neighbours, as Box2D's hull code merges near points
        // wherever they stand in the list. Distances are compared squared: with a slop of 0.005
        // the square has to exceed 0.000025.
        for (int j = i + 1; j < count; ++j)
            if (b2DistanceSquared(points[i], points[j]) <= b2_linearSlop * b2_linearSlop) {
                *why = "two polygon points are closer than the linear slop";
                return false;
            }
    }
    // Twice the area of the points' hull is at least the largest triangle; a
    // collinear set has none.
    float largest = 0;
    // The cross product of two edges is twice the triangle's area, and fabs makes the winding
    // irrelevant. (0,0), (1,0), (1,1) give 1; (0,0), (1,1), (2,2) give 1*2 - 1*2 = 0 and are
    // refused.
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            for (int k = j + 1; k < count; ++k)
                largest = std::max(largest, std::fabs(b2Cross(points[j] - points[i], points[k] - points[i])));
    if (largest <= 4 * b2_linearSlop * b2_linearSlop) {
        *why = "the polygon points are collinear (no area)";
        return false;
    }
    return true;
}

bool validChain(const b2Vec2* points, int count, bool loop, const char** why) {
    if (count < (loop ? 3 : 2)) {
        *why = loop ? "a chain loop needs 3 points or more" : "a chain needs 2 points or more";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!finite(points[i])) {
            *why = "a chain point is not finite";
            return false;
        }
        // The last point of an open chain has no successor. In a loop it is compared with the
        // first: with 4 points, (3 + 1) % 4 = 0.
        const bool hasNext = i + 1 < count || loop;
        if (hasNext && b2DistanceSquared(points[i], points[(i + 1) % count]) <= b2_linearSlop * b2_linearSlop) {
            *why = "two neighbouring chain points are closer than the linear slop";
            return false;
        }
    }
    return true;
}

// --- Joints -----------------------------------------------------------------------------

namespace {

b2Vec2 b2(const Vector2<float>& v) { return {v.x, v.y}; }

b2Vec2 unitAxis(const Vector2<float>& axis) {
    b2Vec2 a = b2(axis);
    a.Normalize();
    return a;
}

template <class D>
b2Joint* create(b2World& world, D& def, const JointDef& source) {
    def.collideConnected = source.collideConnected;
    return world.CreateJoint(&def);
}

}  // namespace

b2Joint* createJoint(b2World& world, const JointDef& def) {
    if (lockedWorld(world, "CreateJoint")) return nullptr;
    // This has to come before the bodies are fetched, since a and b are used below without a null
    // test.
    if (const char* problem = jointProblem(def)) {
        refuse("CreateJoint", problem);
        return nullptr;
    }
    b2Body* a = def.a.getBody();
    b2Body* b = def.b.getBody();
    if (a->GetWorld() != &world || b->GetWorld() != &world) {
        refuse("CreateJoint", "a body of another physics world");
        return nullptr;
    }
    switch (def.type) {
        case JointDef::Type::Revolute: {
            b2RevoluteJointDef d;
            // Initialize takes the anchor in world coordinates and derives the local anchors and
            // the reference angle from where the bodies are now, so they must be in place before
            // the joint is made.
            d.Initialize(a, b, b2(def.anchor));
            d.enableLimit = def.enableLimit;
            d.lowerAngle = def.lower;
            d.upperAngle = def.upper;
            d.enableMotor = def.enableMotor;
            d.motorSpeed = def.motorSpeed;
            d.maxMotorTorque = def.maxMotorTorque;
            return create(world, d, def);
        }
        case JointDef::Type::Prismatic: {
            b2PrismaticJointDef d;
            d.Initialize(a, b, b2(def.anchor), unitAxis(def.axis));
            d.enableLimit = def.enableLimit;
            d.lowerTranslation = def.lower;
            d.upperTranslation = def.upper;
            return create(world, d, def);
        }
        case JointDef::Type::Distance: {
            b2DistanceJointDef d;
            d.Initialize(a, b, b2(def.anchorA), b2(def.anchorB));
            // Initialize has set all three lengths to the present distance between the anchors, so
            // a length of 0 or less keeps that distance.
            if (def.length > 0) d.length = d.minLength = d.maxLength = def.length;
            if (def.frequencyHz > 0) {
                // A spring: the older library's soft joint had no limits.
                d.minLength = 0;
                d.maxLength = FLT_MAX;
                // The conversion uses the masses of both bodies as they are now, so a mass changed
                // later leaves the spring as it was. For a reduced mass of 1 at 2 Hz, stiffness is
                // (2 * pi * 2)^2, about 158.
                b2LinearStiffness(d.stiffness, d.damping, def.frequencyHz, def.dampingRatio, a, b);
            }
            return create(world, d, def);
        }
        case JointDef::Type::Weld: {
            b2WeldJointDef d;
            d.Initialize(a, b, b2(def.anchor));
            if (def.frequencyHz > 0)
                b2AngularStiffness(d.stiffness, d.damping, def.frequencyHz, def.dampingRatio, a, b);
            return create(world, d, def);
        }
        case JointDef::Type::Wheel: {
            b2WheelJointDef d;
            d.Initialize(a, b, b2(def.anchor), unitAxis(def.axis));
            b2LinearStiffness(d.stiffness, d.damping, def.frequencyHz, def.dampingRatio, a, b);
            return create(world, d, def);
        }
        case JointDef::Type::Rope: {
            b2DistanceJointDef d;
            d.Initialize(a, b, b2(def.anchorA), b2(def.anchorB));
            // A rope with maxLength 3 does nothing while the anchors are 2 apart and stops them at
            // 3; with zero stiffness no spring draws them toward d.length.
            d.minLength = 0;
            d.maxLength = def.maxLength;
            d.length = def.maxLength;
            d.stiffness = 0;
            d.damping = 0;
            return create(world, d, def);
        }
        case JointDef::Type::Mouse: {
            b2MouseJointDef d;
            // This definition has no Initialize, so the bodies are set by hand. Box2D pulls body
            // b: the point of b that lies under the target at creation is drawn to it.
            d.bodyA = a;
            d.bodyB = b;
            d.target = b2(def.target);
            d.maxForce = def.maxForce;
            b2LinearStiffness(d.stiffness, d.damping, def.frequencyHz, def.dampingRatio, a, b);
            return create(world, d, def);
        }
    }
    return nullptr;
}

bool destroyJoint(b2World& world, b2Joint* joint) {
    if (!joint || lockedWorld(world, "DestroyJoint")) return false;
    world.DestroyJoint(joint);
    return true;
}

}  // namespace engine::hydra::box2d::compat
