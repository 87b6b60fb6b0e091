#pragma once
// Joints between physics bodies. A JointRecord groups one or two Box2D joints (so
// a pair of joints breaks and goes as one) with a breaking threshold, a signal
// called when it breaks and an optional native hook run before every step. It is
// the user data of each of its Box2D joints and lives in the world's pool until the
// system frees it, which empties every Joint handle on it.
//
// The Box2DComponentSystem makes records (createJoint), measures breakable joints
// after each step (stage 85: JointBroke to every distinct physics component the
// joint connects, and the signal) and destroys joints flagged for it at stage 150
// of the same step. Joint::requestDestroy flags a joint the same way.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/effects/callback_signal.h"
#include "engine/foundation/math.h"
#include "engine/world/core/message.h"
#include "engine/world/core/weak_handle.h"
#include "engine/world/physics/b2compat.hpp"
#include "engine/world/physics/physics_component.h"

namespace engine::hydra {
class Box2DComponentSystem;
}

namespace engine::hydra::box2d {

class Joint;
struct JointRecord;

// Run before every Box2D step while its record is not flagged for destruction;
// owned by the record.
class JointHook {
public:
    virtual ~JointHook() = default;
    virtual void beforeStep(Box2DComponentSystem& system, JointRecord& record) = 0;
};

// The record's one-callback signal, called with a handle on the record when the
// joint breaks. Scripts connect a function through the Joint class's "on_broken".
class JointBrokenSignal : public engine::detail::CallbackSignalBase<void(const Joint&)> {
public:
    void connect(std::function<void(const Joint&)> callable) { slot = std::move(callable); }
    void clear() { slot = nullptr; }
    bool connected() const { return static_cast<bool>(slot); }
    // The stored callable when it is of type T, else null.
    template <class T>
    const T* target() const {
        return slot.template target<T>();
    }
    // Runs a copy, so a callback that reconnects or clears the signal runs to its end.
    void fire(const Joint& joint) const {
        if (!slot) return;
        const auto running = slot;
        running(joint);
    }
};

struct JointRecord {
    static constexpr uint32_t kDestroyRequested = 0x10000;
    static constexpr uint32_t kBreakable = 0x20000;
    static constexpr uint32_t kQueued = 0x40000;
    static constexpr uint32_t kBrokenThisStep = 0x80000;

    b2Joint* joints[2] = {nullptr, nullptr};
    uint32_t flags = 0;
    float maxForceSquared = std::numeric_limits<float>::infinity();
    float maxTorque = std::numeric_limits<float>::infinity();
    JointBrokenSignal broken;
    // The handles that refer to this record, emptied before it is freed.
    std::vector<Joint*> handles;
    std::unique_ptr<JointHook> hook;
};

// A weak handle on a joint record: empty once the record is freed, and false as
// soon as its joint is flagged for destruction.
class Joint : public WeakHandle<JointRecord, Joint> {
public:
    Joint() = default;
    explicit Joint(JointRecord* record) : WeakHandle(record) {}

    explicit operator bool() const { return getRecord() && !(getRecord()->flags & JointRecord::kDestroyRequested); }
    bool empty() const { return getRecord() == nullptr; }
    // Destroyed at the next stage 150; nothing through an empty handle.
    void requestDestroy() const;
    // Box2D's joints of the record (either may be null); null when empty.
    b2Joint* getJoint(int index) const {
        return getRecord() && index >= 0 && index < 2 ? getRecord()->joints[index] : nullptr;
    }
};

// To the objects whose bodies a breaking joint connects, once per physics component.
class JointBroke : public Message {
    ENGINE_CLASS(JointBroke)
public:
    Joint joint;
};

// One Box2D joint described in the older library's terms: frequency and damping
// ratio for soft joints, a rope joint, a distance joint that is rigid unless it has
// a frequency. Anchors, axes and targets are world points and directions.
struct JointDef {
    enum class Type : uint8_t { Revolute, Prismatic, Distance, Weld, Wheel, Rope, Mouse };
    Type type = Type::Revolute;
    BodyHandle a;
    BodyHandle b;
    bool collideConnected = false;
    // Revolute, prismatic, weld, wheel.
    Vector2<float> anchor;
    // Distance, rope.
    Vector2<float> anchorA;
    Vector2<float> anchorB;
    // Prismatic, wheel; normalised on use.
    Vector2<float> axis{1, 0};
    // Limits: revolute in radians, prismatic in world units.
    bool enableLimit = false;
    float lower = 0;
    float upper = 0;
    bool enableMotor = false;
    float motorSpeed = 0;
    float maxMotorTorque = 0;
    // Distance: 0 keeps the anchors' distance. Rope: the largest distance.
    float length = 0;
    float maxLength = 0;
    // Distance, weld, wheel, mouse: 0 makes distance and weld rigid.
    float frequencyHz = 0;
    float dampingRatio = 0;
    // Mouse.
    Vector2<float> target;
    float maxForce = 0;
    // When either is set the record is breakable; the other stays infinite.
    float breakForce = std::numeric_limits<float>::infinity();
    float breakTorque = std::numeric_limits<float>::infinity();
};

// Why a definition cannot be made (a NaN, a negative threshold, a missing or shared
// body), or null when it can. Bodies of two worlds are the caller's check.
const char* jointProblem(const JointDef& def);

}  // namespace engine::hydra::box2d
