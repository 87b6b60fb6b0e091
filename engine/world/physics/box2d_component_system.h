#pragma once
// The Box2D component system owns a world's physics simulation. It makes the
// physics components in the world's pool behind a PhysicsNode, creates and
// destroys their bodies, steps the Box2D world once per fixed step (stage 75),
// keeps bodies and transforms in step, and turns Box2D's contact callbacks into
// messages to the objects involved (stage 85): CollisionStart and CollisionStay per
// manifold point, CollisionEnd, and TriggerEnter, TriggerExit and TriggerCancel for
// sensor fixtures, counted per object so that two sensors of one object over one
// other send one enter and one exit. A Box2DBehavior passes them to a script table.
//
// During the step Box2D's callbacks only append records; the messages are sent at
// stage 85, where scripts may destroy anything. A record whose component was removed
// meanwhile (its body and fixtures are gone at once) or lost its object is skipped,
// and records carry fixture tags, never fixture pointers. Bodies destroyed (or
// given a new type) outside the step end their contacts at once, but no message
// goes out while Box2D is inside that call: the ends are recorded and sent as soon
// as it returns, still inside the destroy. CollisionEnd goes to each side whose
// object is alive, so the objects a destroyed object touched hear of it; a sensor
// overlap is cancelled right away, or queued when this happens while trigger
// messages are being sent, and a cancel finds the other object by the handle taken
// when the contact ended, even once that object is gone.
//
// Native code may install a pre-solve hook: called first whenever Box2D pre-solves
// a touching contact, with the contact and its manifold of the step before, it may
// disable the contact for this step (which then sends no point messages).
//
// A script adds this system by class record after the world's render and default
// systems exist, because its initialisation looks them up: the render system gets
// the physics debug drawing, the default system the Box2DBehavior class.

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "engine/foundation/id_counter.h"
#include "engine/foundation/math.h"
#include "engine/lua/ref.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/component.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/intrusive_list.h"
#include "engine/world/core/message.h"
#include "engine/world/physics/b2compat.hpp"
#include "engine/world/physics/joints.h"
#include "engine/world/physics/physics_component.h"
#include "engine/world/transform/transform.h"

namespace engine::hydra {

class Box2DRenderComponentSubSystem;
class Box2DComponentSystem;

namespace box2d {

class RagdollComponent;

// Runs inside the step, where the Box2D world is locked: it may change the contact
// (enable, friction, restitution) but not create or destroy bodies.
class PreSolveHook {
public:
    virtual ~PreSolveHook() = default;
    virtual void preSolve(Box2DComponentSystem& system, b2Contact* contact, const b2Manifold* oldManifold) = 0;
};

// --- Messages ---------------------------------------------------------------------------

// Once per manifold point new in this step (Start) or persisting (Stay), to each of
// the two objects. The normal points from fixture A to fixture B in both messages.
class CollisionStart : public Message {
    ENGINE_CLASS(CollisionStart)
public:
    GameObjectHandle other;
    uint16_t otherFixtureTag = 0;
    Vector2<float> point;
    Vector2<float> normal;
    // False on the side of the contact's fixture A.
    bool receiverIsB = false;
    // Relative speed along the normal before the solver ran; 0 for a persisting point.
    float approachSpeed = 0;
};

class CollisionStay : public CollisionStart {
    ENGINE_CLASS(CollisionStay)
};

class CollisionEnd : public Message {
    ENGINE_CLASS(CollisionEnd)
public:
    GameObjectHandle other;
    uint16_t otherFixtureTag = 0;
};

// To the object that owns the sensor fixture.
class TriggerEnter : public Message {
    ENGINE_CLASS(TriggerEnter)
public:
    GameObjectHandle other;
};
class TriggerExit : public TriggerEnter {
    ENGINE_CLASS(TriggerExit)
};
// The overlap ended because a body went away, not because it moved out.
class TriggerCancel : public TriggerEnter {
    ENGINE_CLASS(TriggerCancel)
};

// Forwards the six contact messages to its table's "onCollisionStart", ...
// "onTriggerExit", and JointBroke to "onJointBroke", each called with (table,
// message); the message is read-only and expires when the call returns.
class Box2DBehavior : public Behavior {
    ENGINE_CLASS(Box2DBehavior)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    void attached(class_base* initialData) override;
    virtual void onCollisionStart(const CollisionStart& message);
    virtual void onCollisionStay(const CollisionStay& message);
    virtual void onCollisionEnd(const CollisionEnd& message);
    virtual void onTriggerEnter(const TriggerEnter& message);
    virtual void onTriggerCancel(const TriggerCancel& message);
    virtual void onTriggerExit(const TriggerExit& message);
    virtual void onJointBroke(const JointBroke& message);

    qvlb::Table table;
};

// --- Records ----------------------------------------------------------------------------

struct ContactPointRecord {
    PhysicsComponent* componentA = nullptr;
    PhysicsComponent* componentB = nullptr;
    uint16_t tagA = 0;
    uint16_t tagB = 0;
    Vector2<float> normal;
    Vector2<float> point;
    // 1 new in this step, 2 persisting.
    int state = 0;
    float approachSpeed = 0;
};

struct CollisionEndRecord {
    PhysicsComponent* componentA = nullptr;
    PhysicsComponent* componentB = nullptr;
    uint16_t tagA = 0;
    uint16_t tagB = 0;
    // The objects when the contact ended: the live side hears of the other even
    // once that one's object is destroyed.
    GameObjectHandle objectA;
    GameObjectHandle objectB;
};

struct TriggerRecord {
    enum Kind : int { Enter = 0, Exit = 1, Cancel = 2 };
    PhysicsComponent* sensorComponent = nullptr;
    PhysicsComponent* otherComponent = nullptr;
    int kind = Enter;
    // The other object when the record was made: a cancel still finds it in the
    // count after its object was destroyed and its component lost its owner.
    GameObjectHandle other;
};

// A contact that Box2D ended outside the step (a body destroyed or changed), held
// until Box2D has returned.
struct EndedContact {
    bool trigger = false;
    CollisionEndRecord collision;
    TriggerRecord cancel;
};

struct DebugMarker {
    Vector2<float> start;
    Vector2<float> end;
    bool hasHit = false;
    Vector2<float> hit;
};

// In front of every physics component in one pool block.
struct alignas(16) PhysicsNode {
    // Links in the system's list of components with a body.
    PhysicsNode* next = nullptr;
    PhysicsNode* previous = nullptr;
    b2Body* body = nullptr;
    // The objects inside this component's sensors and how many fixture pairs touch
    // each; made at the first trigger entry.
    std::map<GameObjectHandle, int32_t>* overlaps = nullptr;
    Vector2<float> previousPosition;
    Quaternion previousRotation{0, 0, 0, 0};
};

// In front of every ragdoll component: its links in the system's ragdoll list.
struct RagdollNode {
    RagdollNode* next = nullptr;
    RagdollNode* previous = nullptr;
};

}  // namespace box2d

class Box2DComponentSystem : public ComponentSystem, public b2ContactListener, public b2DestructionListener {
    ENGINE_CLASS(Box2DComponentSystem)
public:
    static constexpr size_t kNodeSize = (sizeof(box2d::PhysicsNode) + 15) / 16 * 16;

    Box2DComponentSystem();
    ~Box2DComponentSystem() override;

    // 1, 75, 85, 150 and 255, all of order 100.
    void getUpdateStages(std::vector<UpdateStage>& stages) override;
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    void initialize(WorldContext* context) override;
    void shutdown() override;
    void fixedTick(uint32_t stage, float dt) override;
    void variableTick(uint32_t stage, float frameDelta, float alpha) override;
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    // Body operations of the physics components. createBody answers null while the
    // world steps or for a definition with non-finite numbers (one log line).
    b2Body* createBody(box2d::PhysicsComponent* component, const b2BodyDef& def, uint16_t tag, uint16_t flags);
    void destroyBody(box2d::PhysicsComponent* component, b2Body* body);
    void registerBody(box2d::PhysicsComponent* component, b2Body* body);
    void unregisterBody(box2d::PhysicsComponent* component);

    // Box2D's callbacks.
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override {}
    // Frees the joint's record (the first joint of a record to go does).
    void SayGoodbye(b2Joint* joint) override;
    void SayGoodbye(b2Fixture* fixture) override {}

    // Joints: one Box2D joint, or two that break and go together. The thresholds of
    // `first` make the record breakable. An empty handle (and one log line) for a
    // definition jointProblem refuses, a body of a component being removed, bodies
    // of another world, or while the world steps.
    box2d::Joint createJoint(const box2d::JointDef& first, const box2d::JointDef* second = nullptr);
    // Native only; none at first. The system owns the hook. A hook may replace or
    // clear itself (or the other way round) inside its own call: the one running is
    // deleted once it has returned, and the next pre-solve calls the new one.
    void setPreSolveHook(std::unique_ptr<box2d::PreSolveHook> hook);
    box2d::PreSolveHook* getPreSolveHook() const { return preSolveHook.get(); }

    // Native only: run before every step while the joint is not flagged.
    void setJointHook(const box2d::Joint& joint, std::unique_ptr<box2d::JointHook> hook);
    uint32_t getJointCount() const { return jointCount; }
    uint32_t getBrokenJointCount() const { return brokenJointCount; }
    // The break check of stage 85, on its own: breakable joints whose reaction
    // reaches a threshold send JointBroke and are flagged for stage 150.
    void detectBrokenJoints();

    // Ragdolls, updated after each step in the order they registered.
    void registerRagdoll(box2d::RagdollComponent* ragdoll);
    void unregisterRagdoll(box2d::RagdollComponent* ragdoll);
    uint32_t getRagdollCount() const { return ragdolls.size(); }
    uint32_t getRagdollComponentCount() const { return ragdollComponentCount; }

    b2World* getBox2DWorld() const { return world.get(); }
    Vector2<float> getGravity() const { return gravity; }
    // Non-finite gravity is refused (one log line).
    void setGravity(const Vector2<float>& g);
    // The solver's passes a step: each pass goes over every contact and joint, so
    // the count multiplies the step's work. Held from 1 to kMaxSolverIterations
    // (scripts setting a number outside are refused by the binding).
    static constexpr int kMaxSolverIterations = 100;
    int getVelocityIterations() const { return velocityIterations; }
    void setVelocityIterations(int n) { velocityIterations = std::clamp(n, 1, kMaxSolverIterations); }
    int getPositionIterations() const { return positionIterations; }
    void setPositionIterations(int n) { positionIterations = std::clamp(n, 1, kMaxSolverIterations); }
    bool isInStep() const { return inStep; }
    // True while Box2D destroys or changes a body outside the step: the contacts it
    // ends are only recorded then.
    bool isInBodyChange() const { return bodyChanges > 0; }
    // Sends what Box2D ended since the list held `first` records: CollisionEnd to
    // each side whose object is alive, TriggerCancel to the sensor's object (queued
    // behind the records being sent while trigger messages are sent).
    void deliverEndedContacts(size_t first = 0);
    // Runs a Box2D call that may end contacts, then delivers them.
    template <class F>
    void changeBodies(F&& call) {
        const size_t first = endedContacts.size();
        ++bodyChanges;
        call();
        --bodyChanges;
        deliverEndedContacts(first);
    }

    // Draws the Box2D world's shapes and joints through the debug sub-system (made
    // with the first use); false without a render system.
    bool getDebugDraw() const;
    void setDebugDraw(bool on);
    Box2DRenderComponentSubSystem* getDebugSubSystem() const { return debugSubSystem; }
    // A segment drawn until the first fixed step after a frame drew it.
    void addDebugMarker(const Vector2<float>& start, const Vector2<float>& end);
    void addDebugMarker(const Vector2<float>& start, const Vector2<float>& end, const Vector2<float>& hit);
    const std::vector<box2d::DebugMarker>& getDebugMarkers() const { return debugMarkers; }

    uint32_t getBodyCount() const { return bodyCount; }
    uint32_t getComponentCount() const { return physicsCount; }
    uint32_t getRegisteredCount() const { return registered.size(); }
    const std::vector<box2d::ContactPointRecord>& getContactPoints() const { return contactPoints; }
    const std::vector<box2d::CollisionEndRecord>& getCollisionEnds() const { return collisionEnds; }
    const std::vector<box2d::TriggerRecord>& getTriggerEvents() const { return triggerEvents; }

    static box2d::PhysicsNode* nodeOf(const Component* component) {
        auto* address = reinterpret_cast<char*>(const_cast<Component*>(component));
        return reinterpret_cast<box2d::PhysicsNode*>(address - kNodeSize);
    }

private:
    void step(float dt);
    void runJointHooks();
    void destroyFlaggedJoints();
    void freeJointRecord(box2d::JointRecord* record);
    // Joints left without a record by a body's destruction.
    void destroyOrphanJoints();
    void releaseAllJoints();
    void sendContactMessages();
    void sendCollisionEnd(const box2d::CollisionEndRecord& record);
    // Whether a component of the world handles the message class (true outside a world).
    bool isHeard(const casting::class_info& messageClass) const;
    void dispatchTrigger(const box2d::TriggerRecord& record);

    WorldContext* context = nullptr;
    uint32_t physicsCount = 0;
    uint32_t bodyCount = 0;
    std::unique_ptr<box2d::PreSolveHook> preSolveHook;
    // Hooks replaced while the hook was running, deleted when it returns.
    std::vector<std::unique_ptr<box2d::PreSolveHook>> retiredPreSolveHooks;
    bool callingPreSolveHook = false;
    std::unique_ptr<b2World> world;
    Vector2<float> gravity{0, -9.8f};
    bool inStep = false;
    bool dispatchingTriggers = false;
    int velocityIterations = 10;
    int positionIterations = 10;
    IdCounter bodyIds;
    IntrusiveList<box2d::PhysicsNode> registered;
    std::vector<box2d::ContactPointRecord> contactPoints;
    std::vector<box2d::CollisionEndRecord> collisionEnds;
    std::vector<box2d::TriggerRecord> triggerEvents;
    // Ends of contacts outside the step, waiting for Box2D to return; a delivery
    // nested in another appends behind it and takes its own records off again.
    std::vector<box2d::EndedContact> endedContacts;
    int bodyChanges = 0;
    Box2DRenderComponentSubSystem* debugSubSystem = nullptr;
    std::vector<box2d::DebugMarker> debugMarkers;
    bool markersDrawn = false;

    uint32_t jointCount = 0;
    uint32_t brokenJointCount = 0;
    // Set while scripts or hooks may run inside a joint pass: a record freed then
    // is cleared from the lists being walked.
    bool callingOut = false;
    std::vector<box2d::JointRecord*> brokenJoints;
    std::vector<box2d::JointRecord*> hookedJoints;
    b2Joint* jointScratch[2] = {nullptr, nullptr};
    std::vector<b2Joint*> orphanJoints;

    uint32_t ragdollComponentCount = 0;
    IntrusiveList<box2d::RagdollNode> ragdolls;
};

}  // namespace engine::hydra
