/*
 * Runs the Box2D world for the component world: it makes bodies and their records, steps the
 * simulation and turns contacts into messages. A fixed step feeds the transforms of kinematic
 * bodies in as velocities, steps, then copies poses back to the transforms. The contact listener
 * methods record and send nothing; a later stage sends collision starts and stays, then ends, then
 * triggers, while contacts ended outside a step wait in endedContacts. A physics or ragdoll
 * component has a node in the memory just before it, which links it into the lists that step
 * walks. Box2DBehavior passes the messages on to a Lua table.
 */
#include "engine/world/physics/box2d_component_system.h"

#include <cmath>
#include <new>

#include "engine/lua/binding.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/stages.h"
#include "engine/world/core/world.h"
#include "engine/world/physics/box2d_debug_draw.h"
#include "engine/world/physics/ragdoll_component.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/transform/transform_component.h"

WORLD_CLASS_IMPL(engine::hydra::Box2DComponentSystem, engine::hydra::ComponentSystem)
WORLD_CLASS_IMPL(engine::hydra::box2d::CollisionStart, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::box2d::CollisionStay, engine::hydra::box2d::CollisionStart)
WORLD_CLASS_IMPL(engine::hydra::box2d::CollisionEnd, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::box2d::TriggerEnter, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::box2d::TriggerExit, engine::hydra::box2d::TriggerEnter)
WORLD_CLASS_IMPL(engine::hydra::box2d::TriggerCancel, engine::hydra::box2d::TriggerEnter)
WORLD_CLASS_IMPL(engine::hydra::box2d::Box2DBehavior, engine::hydra::Behavior)

namespace engine::hydra {

using namespace box2d;
using V2 = Vector2<float>;

namespace {

constexpr uint8_t kOrder = 100;
constexpr size_t kRecordReserve = 64;

PhysicsComponent* componentOf(const b2Fixture* fixture) {
    BodyRecord* record = compat::recordOf(fixture->GetBody());
    return record ? record->component : nullptr;
}

// Messages go only to components still on a live object: a callback earlier in the
// same loop may have removed one (its body and fixtures are gone already).
GameObject* liveOwner(const PhysicsComponent* component) {
    if (!component || component->isRemoved()) return nullptr;
    GameObject* owner = component->getOwner();
    return owner && !owner->isDestroyed() ? owner : nullptr;
}

TransformComponent* transformOf(PhysicsComponent* component) {
    GameObject* owner = component->getOwner();
    return owner && !owner->isDestroyed() ? owner->getTransform<TransformComponent>() : nullptr;
}

// To A's object about B, then, when both are still there after that callback, to
// B's object about A; `side` sets what differs between the two.
template <class M, class Side>
void sendToBoth(PhysicsComponent* componentA, PhysicsComponent* componentB, uint16_t tagA, uint16_t tagB, M& message,
                Side&& side) {
    GameObject* a = liveOwner(componentA);
    GameObject* b = liveOwner(componentB);
    if (!a || !b) return;
    message.other = GameObjectHandle(b);
    message.otherFixtureTag = tagB;
    side(message, false);
    a->sendMessage(&message, MessageDispatcher::ObjectOnly);
    // A's handlers may have removed either component or destroyed either object, so the pointers
    // from before the send are looked up anew.
    a = liveOwner(componentA);
    b = liveOwner(componentB);
    if (!a || !b) return;
    message.other = GameObjectHandle(a);
    message.otherFixtureTag = tagA;
    side(message, true);
    b->sendMessage(&message, MessageDispatcher::ObjectOnly);
}

// Unlike liveOwner, this does not ask whether the object is alive: the handle is kept in a record
// to name the object later, when it may be gone.
GameObjectHandle ownerHandle(const PhysicsComponent* component) {
    return component ? component->getGameObject() : GameObjectHandle();
}

// The way back from nodeOf: the node occupies the kNodeSize bytes in front of its component. This
// holds only for components that createComponent allocated with that prefix.
PhysicsComponent* componentAt(PhysicsNode* node) {
    return reinterpret_cast<PhysicsComponent*>(reinterpret_cast<char*>(node) + Box2DComponentSystem::kNodeSize);
}

bool finitePosition(const TransformComponent& t) {
    return std::isfinite(t.local.position.x) && std::isfinite(t.local.position.y);
}

bool finiteRotation(const Quaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

}  // namespace

// --- Life -------------------------------------------------------------------------------

Box2DComponentSystem::Box2DComponentSystem() {
    contactPoints.reserve(kRecordReserve);
    collisionEnds.reserve(kRecordReserve);
    triggerEvents.reserve(kRecordReserve);
    brokenJoints.reserve(32);
    hookedJoints.reserve(32);
}

Box2DComponentSystem::~Box2DComponentSystem() { world.reset(); }

// These are the stages that fixedTick and variableTick act on; a stage handled there has to be
// listed here as well.
void Box2DComponentSystem::getUpdateStages(std::vector<UpdateStage>& stages) {
    for (uint8_t stage :
         {stages::kStepStart, stages::kPhysicsStep, stages::kPhysicsContacts, stages::kCompaction, stages::kLast})
        stages.push_back({stage, kOrder});
}

void Box2DComponentSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&BasicPhysicsComponent::s_classInfo);
    types.push_back(&CompositePhysicsComponent::s_classInfo);
}

void Box2DComponentSystem::initialize(WorldContext* worldContext) {
    context = worldContext;
    // Gravity may have been set before there was a world: setGravity stores it, and it takes
    // effect here.
    world = std::make_unique<b2World>(b2Vec2(gravity.x, gravity.y));
    world->SetContactListener(this);
    world->SetDestructionListener(this);
    World* owner = getWorld();
    if (!owner) return;
    if (auto* render =
            static_cast<RenderComponentSystem*>(owner->getComponentSystem(RenderComponentSystem::s_classInfo))) {
        // addSubSystem takes ownership of made and may delete it, so afterwards its address is
        // only compared, and not followed until the list shows that it is still there.
        auto* made = new Box2DRenderComponentSubSystem(this, owner);
        debugSubSystem = made;
        render->addSubSystem(made);
        // A sub-system of the class already present was deleted.
        if (render->getSubSystems().empty() || render->getSubSystems().back().get() != made)
            debugSubSystem = nullptr;
        else
            debugSubSystem->setMarkers(&debugMarkers);
    }
    if (auto* defaults =
            static_cast<DefaultComponentSystem*>(owner->getComponentSystem(DefaultComponentSystem::s_classInfo)))
        defaults->addComponentType(Box2DBehavior::s_classInfo);
}

// The render system, added before this one, went first and took the debug
// sub-system with it.
void Box2DComponentSystem::shutdown() {
    debugSubSystem = nullptr;
    // Joints go while the world still exists, as a b2World frees its joints' memory along with
    // itself and pointers to them would dangle.
    releaseAllJoints();
    if (world) world->SetContactListener(nullptr);
    world.reset();
}

Component* Box2DComponentSystem::createComponent(const casting::class_info& cls) {
    // The class decides which node type is built in the prefix, and destroyComponent has to ask in
    // the same order so that the matching destructor runs. Without a context there is no pool, and
    // nothing is made.
    if (context && cls.isKindOf(RagdollComponent::s_classInfo)) {
        Component* component = createPooledComponent(context->pool, cls, kNodeSize);
        if (!component) return nullptr;
        new (nodeOf(component)) RagdollNode();
        ++ragdollComponentCount;
        return component;
    }
    if (!context || !cls.isKindOf(PhysicsComponent::s_classInfo)) return nullptr;
    Component* component = createPooledComponent(context->pool, cls, kNodeSize);
    if (!component) return nullptr;
    new (nodeOf(component)) PhysicsNode();
    ++physicsCount;
    return component;
}

void Box2DComponentSystem::destroyComponent(Component* component) {
    if (component && component->getClassInfo().isKindOf(RagdollComponent::s_classInfo)) {
        auto* node = reinterpret_cast<RagdollNode*>(nodeOf(component));
        node->~RagdollNode();
        destroyPooledComponent(context->pool, component, kNodeSize);
        --ragdollComponentCount;
        return;
    }
    if (!component || !component->getClassInfo().isKindOf(PhysicsComponent::s_classInfo)) return;
    PhysicsNode* node = nodeOf(component);
    // dispatchTrigger allocates this map at the first overlap and the node owns it. It is null for
    // a component that never sensed anything, which delete accepts.
    delete node->overlaps;
    node->~PhysicsNode();
    destroyPooledComponent(context->pool, component, kNodeSize);
    --physicsCount;
}

// --- Bodies -----------------------------------------------------------------------------

b2Body* Box2DComponentSystem::createBody(PhysicsComponent* component, const b2BodyDef& def, uint16_t tag,
                                         uint16_t flags) {
    if (!world || !context) return nullptr;
    b2Body* body = compat::createBody(*world, def);
    if (!body) return nullptr;
    void* memory = pool_malloc(context->pool, sizeof(BodyRecord));
    if (!memory) {
        // A body without a record would be unknown to the contact code, so when there is no memory
        // for one the body is given back and the caller gets null.
        compat::destroyBody(*world, body);
        return nullptr;
    }
    auto* record = new (memory) BodyRecord();
    record->body = body;
    record->component = component;
    // The tag fills the low 16 bits and the flags the high 16: tag 5 with flags 2 gives
    // 0x00020005, or 131077.
    record->tag = uint32_t(tag) | (uint32_t(flags) << 16);
    record->id = bodyIds.next();
    record->handles.reserve(4);
    compat::setRecord(body, record);
    ++bodyCount;
    return body;
}

void Box2DComponentSystem::destroyBody(PhysicsComponent* component, b2Body* body) {
    if (!world || !body) return;
    BodyRecord* record = compat::recordOf(body);
    // While the world steps nothing may go; the record stays with the body.
    if (world->IsLocked()) {
        compat::refuse("DestroyBody", "refused while the physics world steps");
        return;
    }
    // This comes after the lock test, so a refused call leaves the handles as they were.
    if (record) clearHandles(*record);
    // The contacts Box2D ends in there reach the objects once it has returned: a
    // callback that destroyed another touching body would have it walk a freed
    // contact.
    changeBodies([&] {
        // The record has to outlive this call: Box2D reports the body's ended contacts from inside
        // it, and EndContact reads the component through the record. It is freed only after that.
        compat::destroyBody(*world, body);
        // Box2D said goodbye to the body's joints; a record's second joint elsewhere goes too.
        destroyOrphanJoints();
        if (record) {
            record->~BodyRecord();
            pool_free(context->pool, record);
            --bodyCount;
        }
    });
}

void Box2DComponentSystem::registerBody(PhysicsComponent* component, b2Body* body) {
    PhysicsNode* node = nodeOf(component);
    node->body = body;
    if (TransformComponent* t = transformOf(component)) {
        // Starting from the present transform makes the first step's kinematic velocity cover only
        // what moved since registration.
        node->previousPosition = {t->local.position.x, t->local.position.y};
        node->previousRotation = t->local.orientation;
    }
    registered.pushBack(node);
}

void Box2DComponentSystem::unregisterBody(PhysicsComponent* component) {
    PhysicsNode* node = nodeOf(component);
    node->body = nullptr;
    registered.remove(node);
}

void Box2DComponentSystem::registerRagdoll(RagdollComponent* ragdoll) {
    ragdolls.pushBack(reinterpret_cast<RagdollNode*>(nodeOf(ragdoll)));
}

void Box2DComponentSystem::unregisterRagdoll(RagdollComponent* ragdoll) {
    ragdolls.remove(reinterpret_cast<RagdollNode*>(nodeOf(ragdoll)));
}

void Box2DComponentSystem::setGravity(const V2& g) {
    // Tested here although the wrapper tests too, as a refused value must not stay in `gravity`,
    // which initialize gives to a new world.
    if (!std::isfinite(g.x) || !std::isfinite(g.y)) {
        compat::refuse("SetGravity", "gravity is not finite");
        return;
    }
    gravity = g;
    if (world) compat::setGravity(*world, {g.x, g.y});
}

// --- Debug drawing ----------------------------------------------------------------------

bool Box2DComponentSystem::getDebugDraw() const { return debugSubSystem && debugSubSystem->isEnabled(); }

void Box2DComponentSystem::setDebugDraw(bool on) {
    if (debugSubSystem) debugSubSystem->setEnabled(on);
}

void Box2DComponentSystem::addDebugMarker(const V2& start, const V2& end) {
    debugMarkers.push_back({start, end, false, {}});
}

void Box2DComponentSystem::addDebugMarker(const V2& start, const V2& end, const V2& hit) {
    debugMarkers.push_back({start, end, true, hit});
}

// --- Stages -----------------------------------------------------------------------------

void Box2DComponentSystem::fixedTick(uint32_t stage, float dt) {
    switch (stage) {
        case stages::kStepStart:
            // Markers are dropped only at the first fixed step after a finished frame. With three
            // fixed steps in one frame, the first clears the old markers and the next two keep
            // adding; a frame without a fixed step keeps what it has.
            if (markersDrawn) {
                debugMarkers.clear();
                markersDrawn = false;
            }
            break;
        case stages::kPhysicsStep: step(dt); break;
        // Messages have a stage of their own, apart from the step, so handlers run when the world
        // is unlocked and may create or destroy bodies.
        case stages::kPhysicsContacts:
            sendContactMessages();
            detectBrokenJoints();
            break;
        case stages::kCompaction: destroyFlaggedJoints(); break;
        default: break;
    }
}

void Box2DComponentSystem::variableTick(uint32_t stage, float, float) {
    if (stage == stages::kLast) markersDrawn = true;
}

void Box2DComponentSystem::step(float dt) {
    if (!world) return;
    // Ends left by a Box2D call that delivered nothing go before the step's own.
    if (bodyChanges == 0) deliverEndedContacts();
    // The lists are emptied here and not after sending, so one step's records must be sent before
    // the next step begins or they are lost.
    contactPoints.clear();
    collisionEnds.clear();
    triggerEvents.clear();

    // Kinematic bodies follow their transforms: the velocity that covers the move
    // since the last step in one step.
    const float k = context ? context->oneOverDt : 1.0f / dt;
    // With oneOverDt = 60, a transform moved by 0.5 gives a velocity of 30, and a step of 1/60
    // carries the body those 0.5. Moving by velocity lets Box2D push the bodies in the way, which
    // setting the position would not.
    for (PhysicsNode* node = registered.front(); node; node = node->next) {
        b2Body* body = node->body;
        if (!body || body->GetType() != b2_kinematicBody) continue;
        TransformComponent* t = transformOf(componentAt(node));
        if (!t) continue;
        const Quaternion& q = t->local.orientation;
        const Quaternion& r = node->previousRotation;
        // A transform moved to a non-finite place does not reach Box2D.
        if (!finitePosition(*t) || !finiteRotation(q)) continue;
        body->SetLinearVelocity({k * (t->local.position.x - node->previousPosition.x),
                                 k * (t->local.position.y - node->previousPosition.y)});
        // The bracket is the z part of q times the inverse of r: for a turn about z, the sine of
        // half the angle turned since the last step. Doubled, it is close to that angle: a turn of
        // 0.1 gives 2 * sin(0.05) = 0.09996, so about 6 radians per second at k = 60.
        body->SetAngularVelocity(k * 2 * (r.w * q.z - r.z * q.w + r.x * q.y - r.y * q.x));
    }

    runJointHooks();

    // EndContact reads inStep to tell contacts that end while bodies move from those that end
    // because a body was destroyed or changed outside the step.
    inStep = true;
    world->Step(dt, velocityIterations, positionIterations);
    // Forces applied before this step have had their effect and must not count again in the next.
    world->ClearForces();
    inStep = false;

    for (PhysicsNode* node = registered.front(); node; node = node->next) {
        b2Body* body = node->body;
        if (!body) continue;
        const b2BodyType type = body->GetType();
        if (type == b2_staticBody) continue;
        TransformComponent* t = transformOf(componentAt(node));
        if (!t) continue;
        const b2Vec2& p = body->GetPosition();
        t->set2DTransform({p.x, p.y}, body->GetAngle());
        // The pose just reached becomes the base for the next difference. Without this, a platform
        // moved from 1 to 1.5 would show the same 0.5 at the next step and keep travelling with
        // nobody moving it.
        if (type == b2_kinematicBody) {
            node->previousPosition = {t->local.position.x, t->local.position.y};
            node->previousRotation = t->local.orientation;
        }
    }

    // Ragdolls update last, when the transforms already hold this step's poses. The cast skips the
    // node to reach the component behind it.
    ragdolls.forEach([dt](RagdollNode* node) {
        reinterpret_cast<RagdollComponent*>(reinterpret_cast<char*>(node) + kNodeSize)->update(dt);
    });
}

// --- Contacts ---------------------------------------------------------------------------

void Box2DComponentSystem::BeginContact(b2Contact* contact) {
    if (!contact->IsTouching()) return;
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    // Only a sensor paired with a solid fixture makes a trigger. Two solid fixtures are recorded
    // point by point in PreSolve.
    if (a->IsSensor() == b->IsSensor()) return;
    b2Fixture* sensor = a->IsSensor() ? a : b;
    PhysicsComponent* other = componentOf(sensor == a ? b : a);
    triggerEvents.push_back({componentOf(sensor), other, TriggerRecord::Enter, ownerHandle(other)});
}

// Box2D calls this inside its own calls (the step, a body's destruction or change):
// it only records, and the messages go out once Box2D has returned.
void Box2DComponentSystem::EndContact(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    if (a->IsSensor() == b->IsSensor()) {
        PhysicsComponent* componentA = componentOf(a);
        PhysicsComponent* componentB = componentOf(b);
        const CollisionEndRecord record{componentA,
                                        componentB,
                                        compat::infoOf(a).tag,
                                        compat::infoOf(b).tag,
                                        ownerHandle(componentA),
                                        ownerHandle(componentB)};
        // An end inside the step waits for the contacts stage. One outside it goes to
        // endedContacts, since step clears collisionEnds and would lose it.
        if (inStep)
            collisionEnds.push_back(record);
        else
            endedContacts.push_back({false, record, {}});
        return;
    }
    b2Fixture* sensor = a->IsSensor() ? a : b;
    PhysicsComponent* other = componentOf(sensor == a ? b : a);
    TriggerRecord record{componentOf(sensor), other, TriggerRecord::Cancel, ownerHandle(other)};
    // Leaving during a step is an Exit. Any other end, such as the one that comes with a body's
    // destruction, stays a Cancel, and so does one caused by a handler while triggers are being
    // sent.
    if (inStep && !dispatchingTriggers) {
        record.kind = TriggerRecord::Exit;
        triggerEvents.push_back(record);
    } else {
        endedContacts.push_back({true, {}, record});
    }
}

void Box2DComponentSystem::deliverEndedContacts(size_t first) {
    // By index: a callback may end more contacts, which a nested delivery sends and
    // takes off again before this one goes on.
    for (size_t i = first; i < endedContacts.size(); ++i) {
        // Copied, since a handler may append to the vector and move its elements.
        const EndedContact ended = endedContacts[i];
        if (!ended.trigger) sendCollisionEnd(ended.collision);
        // While trigger messages are sent the cancel joins them, behind the rest.
        else if (dispatchingTriggers)
            triggerEvents.push_back(ended.cancel);
        else
            dispatchTrigger(ended.cancel);
    }
    // Cuts back to where this delivery began, so the entries of an outer delivery stay for it to
    // finish.
    endedContacts.resize(first);
}

void Box2DComponentSystem::setPreSolveHook(std::unique_ptr<PreSolveHook> hook) {
    // A hook may replace itself from inside preSolve. Destroying it there would free the object
    // whose method is running, so it is parked until that call has returned.
    if (callingPreSolveHook && preSolveHook) retiredPreSolveHooks.push_back(std::move(preSolveHook));
    preSolveHook = std::move(hook);
}

void Box2DComponentSystem::PreSolve(b2Contact* contact, const b2Manifold* oldManifold) {
    if (preSolveHook) {
        callingPreSolveHook = true;
        preSolveHook->preSolve(*this, contact, oldManifold);
        callingPreSolveHook = false;
        retiredPreSolveHooks.clear();
    }
    const b2Manifold* manifold = contact->GetManifold();
    // The hook may have disabled the contact; the bodies then pass through each other in this
    // step, and no collision is recorded.
    if (!contact->IsEnabled() || manifold->pointCount <= 0) return;
    b2PointState before[b2_maxManifoldPoints];
    b2PointState now[b2_maxManifoldPoints];
    // States come from comparing the point ids of both manifolds: an id found in both persists,
    // one found only in the new manifold was added.
    b2GetPointStates(before, now, oldManifold, manifold);
    b2WorldManifold worldManifold;
    contact->GetWorldManifold(&worldManifold);
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2Body* bodyA = a->GetBody();
    b2Body* bodyB = b->GetBody();
    const b2Vec2& n = worldManifold.normal;
    // What the contact's points share is looked up once.
    ContactPointRecord record;
    record.componentA = componentOf(a);
    record.componentB = componentOf(b);
    record.tagA = compat::infoOf(a).tag;
    record.tagB = compat::infoOf(b).tag;
    record.normal = {n.x, n.y};
    for (int i = 0; i < manifold->pointCount; ++i) {
        const b2Vec2& p = worldManifold.points[i];
        record.point = {p.x, p.y};
        // 1 leads to CollisionStart and 2 to CollisionStay; sendContactMessages skips other
        // values.
        record.state = now[i] == b2_addState ? 1 : now[i] == b2_persistState ? 2 : 0;
        record.approachSpeed = 0;
        if (record.state == 1) {
            // The solver has not changed the velocities yet, so this is the speed of the impact.
            // With normal (0, 1) and a relative velocity of (2, -3) the result is |-3| = 3; the
            // sliding part drops out.
            const b2Vec2 relative =
                bodyB->GetLinearVelocityFromWorldPoint(p) - bodyA->GetLinearVelocityFromWorldPoint(p);
            record.approachSpeed = std::fabs(b2Dot(n, relative));
        }
        contactPoints.push_back(record);
    }
}

bool Box2DComponentSystem::isHeard(const casting::class_info& messageClass) const {
    World* owner = getWorld();
    // Without an owning World the answer is yes, so messages are not held back.
    return !owner || owner->getDispatcher().isHeard(messageClass);
}

void Box2DComponentSystem::sendContactMessages() {
    // A crowd of resting bodies makes tens of thousands of points a step; when no
    // component in the world handles the class, its sends would reach no one. Asked
    // again per point: a handler may add one that does.
    const bool pointsHeard = isHeard(CollisionStart::s_classInfo) || isHeard(CollisionStay::s_classInfo);
    // By index: a callback may end contacts, which appends to these lists.
    for (size_t i = 0; pointsHeard && i < contactPoints.size(); ++i) {
        const ContactPointRecord record = contactPoints[i];
        if (record.state != 1 && record.state != 2) continue;
        if (!isHeard(record.state == 1 ? CollisionStart::s_classInfo : CollisionStay::s_classInfo)) continue;
        CollisionStart start;
        CollisionStay stay;
        CollisionStart& sent = record.state == 1 ? start : stay;
        sent.point = record.point;
        sent.normal = record.normal;
        sent.approachSpeed = record.approachSpeed;
        // The normal points from A to B and is the same for both receivers; receiverIsB tells a
        // handler whether it points toward its own object or away from it.
        sendToBoth(record.componentA, record.componentB, record.tagA, record.tagB, sent,
                   [](CollisionStart& m, bool isB) { m.receiverIsB = isB; });
    }
    // The record is copied because sendCollisionEnd still reads it after A's handlers ran, and
    // they may have made the vector move.
    for (size_t i = 0; i < collisionEnds.size(); ++i) sendCollisionEnd(CollisionEndRecord(collisionEnds[i]));

    // While the flag is set, EndContact records cancels instead of exits, and deliverEndedContacts
    // appends them to triggerEvents. The loop reads the size anew each time and so reaches them.
    dispatchingTriggers = true;
    for (size_t i = 0; i < triggerEvents.size(); ++i) dispatchTrigger(TriggerRecord(triggerEvents[i]));
    dispatchingTriggers = false;
}

// To each side whose object is alive, about the other as it was when the contact
// ended; A first, B checked again after A's handlers ran.
void Box2DComponentSystem::sendCollisionEnd(const CollisionEndRecord& record) {
    if (!isHeard(CollisionEnd::s_classInfo)) return;
    CollisionEnd message;
    // Unlike in sendToBoth, one dead side does not silence the other: the survivor still hears of
    // the end, with the handle kept in the record.
    if (GameObject* a = liveOwner(record.componentA)) {
        message.other = record.objectB;
        message.otherFixtureTag = record.tagB;
        a->sendMessage(&message, MessageDispatcher::ObjectOnly);
    }
    if (GameObject* b = liveOwner(record.componentB)) {
        message.other = record.objectA;
        message.otherFixtureTag = record.tagA;
        b->sendMessage(&message, MessageDispatcher::ObjectOnly);
    }
}

void Box2DComponentSystem::dispatchTrigger(const TriggerRecord& record) {
    GameObject* sensor = liveOwner(record.sensorComponent);
    if (!sensor) return;
    PhysicsNode* node = nodeOf(record.sensorComponent);
    if (record.kind == TriggerRecord::Enter) {
        GameObject* other = liveOwner(record.otherComponent);
        if (!other) return;
        const GameObjectHandle otherHandle(other);
        if (!node->overlaps) node->overlaps = new std::map<GameObjectHandle, int32_t>();
        // Overlaps are counted per object, not per fixture. An object with two fixtures entering
        // the sensor raises the count to 1, which sends TriggerEnter, then to 2, which sends
        // nothing; on leaving, 1 is silent and 0 sends the exit.
        if (++(*node->overlaps)[otherHandle] != 1) return;
        TriggerEnter message;
        message.other = otherHandle;
        sensor->sendMessage(&message, MessageDispatcher::ObjectOnly);
        return;
    }
    // An exit needs the other object alive; a cancel comes from a body that went
    // away, often with its object, and finds it by the handle taken when it ended.
    if (record.kind == TriggerRecord::Exit && !liveOwner(record.otherComponent)) return;
    if (!node->overlaps) return;
    const auto it = node->overlaps->find(record.other);
    // No entry means that no Enter was counted for this object, so there is nothing to end.
    if (it == node->overlaps->end()) return;
    if (--it->second > 0) return;
    // The handle is copied and the entry erased before the send: erase invalidates the iterator,
    // and a handler then finds the map up to date.
    const GameObjectHandle otherHandle = it->first;
    node->overlaps->erase(it);
    if (record.kind == TriggerRecord::Exit) {
        TriggerExit message;
        message.other = otherHandle;
        sensor->sendMessage(&message, MessageDispatcher::ObjectOnly);
    } else {
        TriggerCancel message;
        message.other = otherHandle;
        sensor->sendMessage(&message, MessageDispatcher::ObjectOnly);
    }
}

// --- Box2DBehavior ----------------------------------------------------------------------

namespace box2d {

// A new message class needs both a handler method and a line here before it can reach the script
// table.
void Box2DBehavior::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&Box2DBehavior::onCollisionStart>(records);
    addMessageHandler<&Box2DBehavior::onCollisionStay>(records);
    addMessageHandler<&Box2DBehavior::onCollisionEnd>(records);
    addMessageHandler<&Box2DBehavior::onTriggerEnter>(records);
    addMessageHandler<&Box2DBehavior::onTriggerCancel>(records);
    addMessageHandler<&Box2DBehavior::onTriggerExit>(records);
    addMessageHandler<&Box2DBehavior::onJointBroke>(records);
}

void Box2DBehavior::attached(class_base* initialData) { adoptScriptTable(*this, table, initialData); }

namespace {

// The table's method with the message, lent read-only for the call.
template <class M>
void forward(const qvlb::Table& table, const char* name, const M& message) {
    if (table.empty()) return;
    qvlb::callMethod(table, name, [&message](lua_State* L) {
        qvlb::pushObject(L, static_cast<const Message*>(&message), false, true);
        return 1;
    });
    // The message belongs to the C++ sender and may be gone soon after, so a script that kept it
    // must lose its hold on it here.
    qvlb::expire(&message);
}

}  // namespace

// The strings are the method names that scripts define, so changing one cuts off the scripts that
// use it.
void Box2DBehavior::onCollisionStart(const CollisionStart& m) { forward(table, "onCollisionStart", m); }
void Box2DBehavior::onCollisionStay(const CollisionStay& m) { forward(table, "onCollisionStay", m); }
void Box2DBehavior::onCollisionEnd(const CollisionEnd& m) { forward(table, "onCollisionEnd", m); }
void Box2DBehavior::onTriggerEnter(const TriggerEnter& m) { forward(table, "onTriggerEnter", m); }
void Box2DBehavior::onTriggerCancel(const TriggerCancel& m) { forward(table, "onTriggerCancel", m); }
void Box2DBehavior::onTriggerExit(const TriggerExit& m) { forward(table, "onTriggerExit", m); }
void Box2DBehavior::onJointBroke(const JointBroke& m) { forward(table, "onJointBroke", m); }

}  // namespace box2d
}  // namespace engine::hydra
