#pragma once
// Physics components: a game object's rigid body (or, in the composite form, a
// main body and further bodies) in the Box2D world of the world's
// Box2DComponentSystem. The body is built when the component is attached, from a
// script table or a native BodyDef, at the object's 2D position and angle, with
// the fixtures the definition lists, and destroyed when it is detached. Physics is
// planar and unscaled: Box2D's x and y are the transform's local x and y and the
// body angle is the rotation about z.
//
// Other code reaches a body through a BodyHandle, a weak reference that the system
// clears when it destroys the body, so a kept handle never dangles; every
// operation through an empty handle does nothing and every getter answers 0.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/world/core/component.h"
#include "engine/world/core/weak_handle.h"
#include "engine/world/physics/b2compat.hpp"

namespace engine::hydra {
class Box2DComponentSystem;
class TransformComponent;
class TransformTeleportedMessage;
}  // namespace engine::hydra

namespace engine::hydra::box2d {

class BodyHandle;
class PhysicsComponent;

// One per body, from the world's pool; the body's user data.
struct BodyRecord {
    b2Body* body = nullptr;
    PhysicsComponent* component = nullptr;
    // The definition's tag in the low 16 bits, the creator's flags in the high ones.
    uint32_t tag = 0;
    uint32_t reserved = 0;
    int32_t id = 0;
    // The handles that refer to this record, cleared before the body goes.
    std::vector<BodyHandle*> handles;
};

class BodyHandle : public WeakHandle<BodyRecord, BodyHandle> {
public:
    BodyHandle() = default;
    explicit BodyHandle(BodyRecord* record) : WeakHandle(record) {}
    explicit BodyHandle(b2Body* body) : WeakHandle(compat::recordOf(body)) {}
    BodyHandle& operator=(b2Body* body) {
        reset(compat::recordOf(body));
        return *this;
    }

    explicit operator bool() const { return getRecord() != nullptr; }
    b2Body* getBody() const { return getRecord() ? getRecord()->body : nullptr; }
    PhysicsComponent* getComponent() const { return getRecord() ? getRecord()->component : nullptr; }
    uint16_t getTag() const { return getRecord() ? static_cast<uint16_t>(getRecord()->tag & 0xFFFF) : 0; }
    int32_t getId() const { return getRecord() ? getRecord()->id : 0; }

    // The body's state; 0, (0, 0) or static through an empty handle.
    Vector2<float> getPosition() const;
    float getAngle() const;
    float getMass() const;
    Vector2<float> getLinearVelocity() const;
    int getType() const;
};

// One shape of a body. Sizes and points are in the body's frame.
struct FixtureDef {
    enum class Shape : uint8_t { Box, Circle, Polygon, Edge, Chain };
    Shape shape = Shape::Box;
    // Box: half extents, turned by `angle` about `center`. Circle: `radius` at `center`.
    Vector2<float> halfSize{0.5f, 0.5f};
    float radius = 0.5f;
    Vector2<float> center;
    float angle = 0;
    // Polygon (3 to 8 points) and chain (2 or more; `loop` closes it).
    std::vector<Vector2<float>> points;
    bool loop = false;
    // Edge.
    Vector2<float> a;
    Vector2<float> b;
    float density = 1;
    float friction = 0.2f;
    float restitution = 0;
    bool sensor = false;
    uint16_t category = 1;
    uint16_t mask = 0xFFFF;
    int16_t group = 0;
    uint16_t tag = 0;
};

struct ExtraBodyDef;

// A native body definition: initial data of a physics component.
class BodyDef : public class_base {
    ENGINE_CLASS(BodyDef)
public:
    BodyDef();
    ~BodyDef() override;
    BodyDef(const BodyDef&);
    BodyDef& operator=(const BodyDef&);

    int32_t type = 0;
    Vector2<float> linearVelocity;
    float angularVelocity = 0;
    float linearDamping = 0;
    float angularDamping = 0;
    bool autoLock = true;
    bool initiallyAwake = true;
    bool fixedRotation = false;
    bool initiallyActive = true;
    int32_t tag = 0;
    std::vector<FixtureDef> fixtures;
    // A composite component's further bodies, placed relative to the main one.
    std::vector<ExtraBodyDef> bodies;
};

struct ExtraBodyDef {
    BodyDef body;
    Vector2<float> offset;
    float angle = 0;
};

// Turns a fixture definition into Box2D's and adds it to the body; false (and one
// log line) for a shape the library would refuse, or while the world steps.
bool createFixture(b2Body& body, const FixtureDef& def);
// Why a fixture definition cannot be made, or null when it can.
const char* fixtureProblem(const FixtureDef& def);

// Calls its operation with each body handle.
class BodyVisitor {
public:
    virtual ~BodyVisitor() = default;
    virtual void visit(BodyHandle& handle) = 0;
};

class PhysicsComponent : public Component {
    ENGINE_CLASS(PhysicsComponent)
public:
    virtual void setCategoryBits(uint16_t bits) = 0;
    virtual void addCategoryBits(uint16_t bits) = 0;
    virtual void removeCategoryBits(uint16_t bits) = 0;
    virtual void addMaskBits(uint16_t bits) = 0;
    virtual void removeMaskBits(uint16_t bits) = 0;
    virtual float getMass() = 0;
    virtual Vector2<float> getWorldCenter() = 0;
    virtual void visitBodies(BodyVisitor& visitor) = 0;
    // Nothing for an empty function (the caller's mistake is not an exception here).
    virtual void forEachBody(const std::function<void(BodyHandle&)>& function) = 0;
    virtual Vector2<float> getLinearVelocity() = 0;
    virtual void setLinearVelocity(const Vector2<float>& v) = 0;
    virtual float getAngularVelocity() = 0;
    virtual void setAngularVelocity(float w) = 0;
    virtual void setTransform(const Vector2<float>& position, float angle) = 0;
    virtual void setBodyType(int type) = 0;
    virtual int getBodyType() = 0;
    virtual void applyForce(const Vector2<float>& force, const Vector2<float>& point) = 0;
    virtual void applyForceToCenter(const Vector2<float>& force) = 0;
    virtual void applyTorque(float torque) = 0;
    virtual void applyLinearImpulse(const Vector2<float>& impulse, const Vector2<float>& point) = 0;
    virtual void applyLinearImpulseToCenter(const Vector2<float>& impulse) = 0;
    virtual void applyAngularImpulse(float impulse) = 0;

    Box2DComponentSystem* getPhysicsSystem() const;
};

class BasicPhysicsComponent : public PhysicsComponent {
    ENGINE_CLASS(BasicPhysicsComponent)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    void attached(class_base* initialData) override;
    void detached() override;
    virtual void onTransformTeleported(const TransformTeleportedMessage& message);

    void setCategoryBits(uint16_t bits) override;
    void addCategoryBits(uint16_t bits) override;
    void removeCategoryBits(uint16_t bits) override;
    void addMaskBits(uint16_t bits) override;
    void removeMaskBits(uint16_t bits) override;
    float getMass() override;
    Vector2<float> getWorldCenter() override;
    void visitBodies(BodyVisitor& visitor) override;
    void forEachBody(const std::function<void(BodyHandle&)>& function) override;
    Vector2<float> getLinearVelocity() override;
    void setLinearVelocity(const Vector2<float>& v) override;
    float getAngularVelocity() override;
    void setAngularVelocity(float w) override;
    void setTransform(const Vector2<float>& position, float angle) override;
    void setBodyType(int type) override;
    int getBodyType() override;
    void applyForce(const Vector2<float>& force, const Vector2<float>& point) override;
    void applyForceToCenter(const Vector2<float>& force) override;
    void applyTorque(float torque) override;
    void applyLinearImpulse(const Vector2<float>& impulse, const Vector2<float>& point) override;
    void applyLinearImpulseToCenter(const Vector2<float>& impulse) override;
    void applyAngularImpulse(float impulse) override;

    BodyHandle body;

protected:
    // The handles in order: the main body, then a composite's extra bodies.
    virtual size_t handleCount() const { return 1; }
    virtual BodyHandle& handleAt(size_t index) { return body; }
    // Calls `f` with each handle's body that is alive.
    template <class F>
    void eachBody(F&& f) {
        for (size_t i = 0; i < handleCount(); ++i)
            if (b2Body* b = handleAt(i).getBody()) f(*b);
    }
    // Makes the body of `def` at (position, angle) with its fixtures; null when
    // the system refuses it.
    b2Body* makeBody(const BodyDef& def, const Vector2<float>& position, float angle);
    void setMainTransform(const Vector2<float>& position, float angle);

private:
    template <class F>
    void eachFilter(F&& change);
};

class CompositePhysicsComponent : public BasicPhysicsComponent {
    ENGINE_CLASS(CompositePhysicsComponent)
public:
    void attached(class_base* initialData) override;
    void detached() override;

    // Filters, velocities and the body type go to every body through the basic
    // form's handle loop; sums and shares need the extra bodies' masses.
    float getMass() override;
    Vector2<float> getWorldCenter() override;
    Vector2<float> getLinearVelocity() override;
    void setTransform(const Vector2<float>& position, float angle) override;
    void applyForce(const Vector2<float>& force, const Vector2<float>& point) override;
    void applyForceToCenter(const Vector2<float>& force) override;
    void applyTorque(float torque) override;
    void applyLinearImpulse(const Vector2<float>& impulse, const Vector2<float>& point) override;
    void applyLinearImpulseToCenter(const Vector2<float>& impulse) override;
    void applyAngularImpulse(float impulse) override;

    std::vector<BodyHandle> extraBodies;

protected:
    size_t handleCount() const override { return 1 + extraBodies.size(); }
    BodyHandle& handleAt(size_t index) override { return index == 0 ? body : extraBodies[index - 1]; }

private:
    // Each body's mass over the total; false (nothing to share) when the total is 0.
    template <class F>
    void shareByMass(F&& apply);
};

}  // namespace engine::hydra::box2d
