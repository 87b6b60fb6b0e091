/*
 * Makes, watches, breaks and frees the records that tie one or two Box2D joints together. A record
 * starts in createJoint, which puts it in the user data of its Box2D joints, and the stages find
 * records by walking the world's joint list. Before a step the hooks run; after it
 * detectBrokenJoints compares the joints' reactions with the record's thresholds, calls the
 * listeners and sets the destroy flag, and destroyFlaggedJoints then does the destruction. Records
 * are freed through SayGoodbye, whether Box2D or a stage calls it. While callbacks run, callingOut
 * is set so that freeing a record also blanks its entries in the lists being walked.
 */
#include "engine/world/physics/joints.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/world/core/game_object.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/world.h"
#include "engine/world/physics/box2d_component_system.h"

WORLD_CLASS_IMPL(engine::hydra::box2d::JointBroke, engine::hydra::Message)

namespace engine::hydra {

using namespace box2d;

// --- Joint ------------------------------------------------------------------------------

namespace box2d {

// Sets a flag and touches no Box2D state, so it can be called while the world is locked or from
// inside a callback; destroyFlaggedJoints does the work later.
void Joint::requestDestroy() const {
    if (JointRecord* record = getRecord()) record->flags |= JointRecord::kDestroyRequested;
}

const char* jointProblem(const JointDef& def) {
    if (!def.a || !def.b) return "a body is missing (an empty or destroyed body handle)";
    if (def.a.getBody() == def.b.getBody()) return "a joint between a body and itself";
    // The numbers are tested whatever the joint type, so a NaN in a field the type does not use
    // still refuses the definition. This comes before the sign and limit tests because comparisons
    // with NaN are false and would let it through.
    if (!compat::allFinite(def.anchor.x, def.anchor.y, def.anchorA.x, def.anchorA.y, def.anchorB.x, def.anchorB.y,
                           def.axis.x, def.axis.y, def.lower, def.upper, def.motorSpeed, def.maxMotorTorque, def.length,
                           def.maxLength, def.frequencyHz, def.dampingRatio, def.target.x, def.target.y, def.maxForce))
        return "a number that is not finite";
    if (def.length < 0 || def.maxLength < 0 || def.frequencyHz < 0 || def.dampingRatio < 0 || def.maxForce < 0 ||
        def.maxMotorTorque < 0)
        return "a negative length, frequency, damping ratio, force or torque";
    // Infinity is allowed here, unlike in the fields above: it is the default and means that the
    // joint does not break.
    if (std::isnan(def.breakForce) || std::isnan(def.breakTorque) || def.breakForce < 0 || def.breakTorque < 0)
        return "a break threshold that is negative or NaN";
    // The axis is compared by squared length, so 1e-12 stands for a length of 1e-6; anything
    // shorter has no usable direction to normalise.
    if ((def.type == JointDef::Type::Prismatic || def.type == JointDef::Type::Wheel) &&
        def.axis.x * def.axis.x + def.axis.y * def.axis.y < 1e-12f)
        return "an axis of length 0";
    if (def.enableLimit && def.lower > def.upper) return "a lower limit above the upper one";
    return nullptr;
}

}  // namespace box2d

// --- Creation ---------------------------------------------------------------------------

namespace {

// A body of a component on its way out takes no new joint.
bool leaving(const BodyHandle& handle) {
    // A handle without a component counts as not leaving, so bodies that belong to no component
    // can still be joined.
    const PhysicsComponent* component = handle.getComponent();
    return component && (component->isRemoved() || !component->getOwner() || component->getOwner()->isDestroyed());
}

}  // namespace

Joint Box2DComponentSystem::createJoint(const JointDef& first, const JointDef* second) {
    if (!world || !context) return {};
    if (world->IsLocked()) {
        compat::refuse("CreateJoint", "refused while the physics world steps");
        return {};
    }
    // Both definitions are checked before either joint is made, so a bad second one leaves nothing
    // to undo.
    for (const JointDef* def : {&first, second}) {
        if (!def) continue;
        if (const char* problem = jointProblem(*def)) {
            compat::refuse("CreateJoint", problem);
            return {};
        }
        if (leaving(def->a) || leaving(def->b)) {
            compat::refuse("CreateJoint", "a body of a component being removed");
            return {};
        }
    }
    // A pair is made whole or not at all: when the second joint fails, the first is destroyed and
    // the caller gets an empty handle.
    b2Joint* made[2] = {compat::createJoint(*world, first), nullptr};
    if (made[0] && second) {
        made[1] = compat::createJoint(*world, *second);
        if (!made[1]) {
            compat::destroyJoint(*world, made[0]);
            made[0] = nullptr;
        }
    }
    if (!made[0]) return {};
    void* memory = pool_malloc(context->pool, sizeof(JointRecord));
    if (!memory) {
        for (b2Joint* j : made) compat::destroyJoint(*world, j);
        return {};
    }
    auto* record = new (memory) JointRecord();
    record->joints[0] = made[0];
    record->joints[1] = made[1];
    // One finite threshold is enough to make the record breakable; the other stays infinite and is
    // not reached by a finite load. The force is kept squared to spare a square root per check, so
    // a breakForce of 10 is stored as 100. The thresholds come from the first definition and apply
    // to both joints.
    if (std::isfinite(first.breakForce) || std::isfinite(first.breakTorque)) {
        record->flags |= JointRecord::kBreakable;
        record->maxForceSquared = first.breakForce * first.breakForce;
        record->maxTorque = first.breakTorque;
    }
    record->handles.reserve(2);
    for (b2Joint* j : made)
        if (j) compat::setRecord(j, record);
    ++jointCount;
    return Joint(record);
}

void Box2DComponentSystem::setJointHook(const Joint& joint, std::unique_ptr<JointHook> hook) {
    if (JointRecord* record = joint.getRecord()) record->hook = std::move(hook);
}

// --- Stages -----------------------------------------------------------------------------

void Box2DComponentSystem::runJointHooks() {
    // Records are collected first and called afterwards, because a hook that destroys joints would
    // break a walk of Box2D's list.
    hookedJoints.clear();
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext()) {
        JointRecord* record = compat::recordOf(j);
        if (!record) continue;
        record->flags &= ~JointRecord::kBrokenThisStep;
        if (record->hook) hookedJoints.push_back(record);
    }
    // A hook may free records (a body destroyed): freeing clears their entries.
    callingOut = true;
    // Entries are read again on each turn, since an earlier hook may have freed a record (its
    // entry is then null), removed its hook or flagged it.
    for (size_t i = 0; i < hookedJoints.size(); ++i) {
        JointRecord* record = hookedJoints[i];
        if (record && record->hook && !(record->flags & JointRecord::kDestroyRequested))
            record->hook->beforeStep(*this, *record);
    }
    callingOut = false;
}

void Box2DComponentSystem::detectBrokenJoints() {
    if (!world) return;
    brokenJoints.clear();
    // Box2D keeps joint reactions as impulses and multiplies them by the inverse time step to give
    // a force or torque, so this must match the step just taken. At 60 steps a second an impulse
    // of 0.5 reads as a force of 30.
    const float k = context ? context->oneOverDt : 60.0f;
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext()) {
        JointRecord* record = compat::recordOf(j);
        if (!record) continue;
        // Passes records that are breakable and not yet listed: 0x20000 goes on, 0xA0000 is
        // skipped. A pair whose two joints both exceed the threshold is therefore reported once.
        if ((record->flags & (JointRecord::kBreakable | JointRecord::kBrokenThisStep)) != JointRecord::kBreakable)
            continue;
        if (!compat::active(*j)) continue;
        // Reaching a threshold is enough, so a threshold of 0 breaks an active joint at its first
        // check even without load.
        if (std::fabs(j->GetReactionTorque(k)) >= record->maxTorque ||
            j->GetReactionForce(k).LengthSquared() >= record->maxForceSquared) {
            brokenJoints.push_back(record);
            record->flags |= JointRecord::kBrokenThisStep;
        }
    }
    callingOut = true;
    for (size_t i = 0; i < brokenJoints.size(); ++i) {
        JointRecord* record = brokenJoints[i];
        if (!record || (record->flags & JointRecord::kDestroyRequested)) continue;
        JointBroke message;
        message.joint = Joint(record);
        // The recipients before any callback runs: one may free the record.
        PhysicsComponent* recipients[4];
        // Two joints with two bodies each give at most four components, which is the size of the
        // array; the search drops repeats.
        int count = 0;
        for (b2Joint* j : record->joints) {
            if (!j) continue;
            for (b2Body* body : {j->GetBodyA(), j->GetBodyB()}) {
                BodyRecord* bodyRecord = compat::recordOf(body);
                PhysicsComponent* component = bodyRecord ? bodyRecord->component : nullptr;
                if (component && std::find(recipients, recipients + count, component) == recipients + count)
                    recipients[count++] = component;
            }
        }
        record->broken.fire(message.joint);
        for (int r = 0; r < count; ++r) {
            PhysicsComponent* component = recipients[r];
            if (component->isRemoved()) continue;
            GameObject* owner = component->getOwner();
            if (owner && !owner->isDestroyed()) owner->sendMessage(&message, MessageDispatcher::ObjectOnly);
        }
        // Goes through the handle and not the record pointer, because a callback may have freed
        // the record; the handle is then empty and this does nothing.
        message.joint.requestDestroy();
        ++brokenJointCount;
    }
    callingOut = false;
}

void Box2DComponentSystem::destroyFlaggedJoints() {
    if (!world) return;
    brokenJoints.clear();
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext()) {
        JointRecord* record = compat::recordOf(j);
        if (!record) continue;
        // kQueued keeps a record with two joints from being listed twice, which would free it
        // twice below.
        if ((record->flags & (JointRecord::kDestroyRequested | JointRecord::kQueued)) != JointRecord::kDestroyRequested)
            continue;
        brokenJoints.push_back(record);
        record->flags |= JointRecord::kQueued;
    }
    for (JointRecord* record : brokenJoints) {
        // The joints are copied out because the first SayGoodbye frees the record. It also puts
        // the second joint among the orphans, and the second call takes it out again just before
        // it is destroyed.
        jointScratch[0] = record->joints[0];
        jointScratch[1] = record->joints[1];
        for (b2Joint* j : jointScratch) {
            if (!j) continue;
            // Box2D does not call the listener for a joint destroyed directly, so the record has
            // to be released here.
            SayGoodbye(j);
            compat::destroyJoint(*world, j);
        }
    }
    brokenJoints.clear();
}

// --- Release ----------------------------------------------------------------------------

// Box2D calls this for each joint of a body it destroys, and the stages above for
// each joint they destroy. The first joint of a record frees it; the record's other
// joint, when it does not share the body, is left without a record and goes once
// the body's destruction is over.
void Box2DComponentSystem::SayGoodbye(b2Joint* joint) {
    JointRecord* record = compat::recordOf(joint);
    if (!record) {
        // A joint without a record may be waiting in the orphan list; it is dropped from there so
        // that destroyOrphanJoints does not destroy it again.
        orphanJoints.erase(std::remove(orphanJoints.begin(), orphanJoints.end(), joint), orphanJoints.end());
        return;
    }
    for (b2Joint* j : record->joints) {
        if (!j) continue;
        compat::setRecord(j, nullptr);
        if (j != joint) orphanJoints.push_back(j);
    }
    freeJointRecord(record);
}

// The handles are emptied first, so that code run by destroying the hook or the callback finds no
// handle to a half-freed record. The destructor is called by hand because the record was built in
// place in pool memory.
void Box2DComponentSystem::freeJointRecord(JointRecord* record) {
    clearHandles(*record);
    record->hook.reset();
    record->broken.clear();
    if (callingOut) {
        std::replace(brokenJoints.begin(), brokenJoints.end(), record, static_cast<JointRecord*>(nullptr));
        std::replace(hookedJoints.begin(), hookedJoints.end(), record, static_cast<JointRecord*>(nullptr));
    }
    record->~JointRecord();
    pool_free(context->pool, record);
    --jointCount;
}

// Leaves the list untouched while the world is locked, so the joints wait for a later call.
void Box2DComponentSystem::destroyOrphanJoints() {
    if (!world || world->IsLocked()) return;
    while (!orphanJoints.empty()) {
        b2Joint* j = orphanJoints.back();
        orphanJoints.pop_back();
        compat::destroyJoint(*world, j);
    }
}

// Frees the records but leaves the Box2D joints in the world, so the list stays intact during the
// walk. The second joint of a pair has lost its record by the time it is reached and is skipped.
void Box2DComponentSystem::releaseAllJoints() {
    if (!world) return;
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext())
        if (compat::recordOf(j)) SayGoodbye(j);
    orphanJoints.clear();
}

}  // namespace engine::hydra
