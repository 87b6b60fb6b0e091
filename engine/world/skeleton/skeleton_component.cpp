/*
 * Plays skeletal animations on game objects, keeps attachments on bones, and tells scripts when
 * animations start, stop or pass a text key. A component adopts a resource and gets its own model
 * instance; `play` then binds a control to that instance, with a state record in the control's
 * user data. The system's fixed steps advance the clocks, queue messages and move attachments,
 * then send the queue in a separate stage. Finished states go on a free list and are released at
 * compaction, so stopping an animation doesn't free its control on the spot. Poses start out
 * shared with the resource and are copied once someone asks to write them.
 */
#include "engine/world/skeleton/skeleton_component.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/resources/resources.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/stages.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/skeleton/skeleton_render.h"
#include "engine/world/skeleton/skeleton_resource.h"
#include "engine/world/transform/transform_component.h"

ENGINE_CLASS_IMPL(engine::hydra::SkeletonResourceInstance, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::SkeletonComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::SkeletonAttachmentComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::SkeletonRagdollComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::SkeletonLuaBehavior, engine::hydra::Behavior)
WORLD_CLASS_IMPL(engine::hydra::SkeletonComponent_onAnimationStarted, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::SkeletonComponent_onAnimationStopped, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::SkeletonComponent_onAnimationEvent, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::SkeletonComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra {

using namespace anim::kit;

// --- SkeletonResourceInstance ---------------------------------------------------------

SkeletonResourceInstance::SkeletonResourceInstance(std::shared_ptr<SkeletonResource> resource)
    : resource(std::move(resource)) {
    // A null resource leaves the members at their defaults, and a resource without a model gives a
    // null `modelInstance`. The other methods therefore test `modelInstance` before they use it.
    if (!this->resource) return;
    modelInstance = this->resource->getModel() ? kitInstantiateModel(this->resource->getModel()) : nullptr;
    visibilityTracks = this->resource->hasVisibilityTracks();
    // 64 bytes is one 4x4 matrix of 4-byte floats, so 50 bones take 3200 bytes. `ownWorldPose`
    // copies this many bytes for each of its two matrix arrays.
    poseBytes = size_t(this->resource->getBoneCount()) * 64;
}

SkeletonResourceInstance::~SkeletonResourceInstance() {
    if (modelInstance) kitFreeModelInstance(modelInstance);
    // A borrowed pose, such as the resource's rest pose, belongs to someone else and must not be
    // freed here.
    if (ownsPose) kitFreeWorldPose(worldPose);
}

const KitSkeleton* SkeletonResourceInstance::getSkeleton() const {
    return modelInstance ? kitGetSourceSkeleton(modelInstance) : nullptr;
}

// Keeps the stored clock and the model's clock equal. `advanceClock` goes through here for the
// same reason, and `startControl` reads the stored value as the start time of a new animation.
void SkeletonResourceInstance::setClock(float time) {
    clock = time;
    if (modelInstance) kitSetModelClock(modelInstance, clock);
}

void SkeletonResourceInstance::advanceClock(float dt) { setClock(clock + dt); }

// Borrows `pose`: the caller keeps it alive. A private copy made earlier by `ownWorldPose` is
// freed first, unless it is the very pose being set.
void SkeletonResourceInstance::setWorldPose(KitWorldPose* pose) {
    if (ownsPose && pose != worldPose) kitFreeWorldPose(worldPose);
    ownsPose = false;
    worldPose = pose;
}

// Copy on write: the first call swaps the borrowed pose for a private one with the same matrices,
// later calls return that one. Anyone about to write matrices must go through here, or the change
// would show on every instance that borrows the same rest pose.
KitWorldPose* SkeletonResourceInstance::ownWorldPose() {
    if (ownsPose) return worldPose;
    const int bones = getBoneCount();
    KitWorldPose* pose = kitNewWorldPose(bones);
    // With no earlier pose there is nothing to copy, and the new pose's matrices are not filled in
    // here.
    if (worldPose && bones > 0) {
        std::memcpy(kitGetWorldPose4x4Array(pose), kitGetWorldPose4x4Array(worldPose), poseBytes);
        std::memcpy(kitGetWorldPoseComposite4x4Array(pose), kitGetWorldPoseComposite4x4Array(worldPose), poseBytes);
    }
    worldPose = pose;
    ownsPose = true;
    return pose;
}

// Recomputes the composite matrices from the world matrices, to be called after those were changed
// by hand. The result is written into the pose, so it takes the private copy first, even when
// there turns out to be no skeleton.
void SkeletonResourceInstance::rebuildComposites() {
    KitWorldPose* pose = ownWorldPose();
    const KitSkeleton* skeleton = getSkeleton();
    if (!skeleton) return;
    kitRebuildCompositeMatrices(skeleton, 0, getBoneCount(), pose, kitGetWorldPoseComposite4x4Array(pose));
}

// --- SkeletonScratchPoses -------------------------------------------------------------

SkeletonScratchPoses::~SkeletonScratchPoses() {
    if (local) kitFreeLocalPose(local);
    if (world) kitFreeWorldPose(world);
}

// Grows the two poses and never shrinks them; true means they were replaced. With a capacity of
// 40, a request for 60 frees both and allocates 60, and a later request for 30 returns false. Old
// contents are not carried over, so pointers and samples taken before a true result are void.
bool SkeletonScratchPoses::reserve(int boneCount) {
    if (boneCount <= capacity) return false;
    if (local) kitFreeLocalPose(local);
    if (world) kitFreeWorldPose(world);
    local = kitNewLocalPose(boneCount);
    world = kitNewWorldPose(boneCount);
    capacity = boneCount;
    return true;
}

// --- SkeletonComponent ----------------------------------------------------------------

SkeletonComponent::~SkeletonComponent() = default;

// Null when the component was made by a system of another type; the callers take that as "do
// nothing".
SkeletonComponentSystem* SkeletonComponent::skeletonSystem() const {
    return SkeletonComponentSystem::fastCast(getSystem());
}

// Order matters: the scratch pose must hold this many bones before `ensureRestPose` is handed it,
// and the rest pose must exist before the instance borrows it. Activation comes last, so the
// system's list gains the component only once its instance is ready.
void SkeletonComponent::adopt(const std::shared_ptr<SkeletonResource>& resource) {
    SkeletonComponentSystem* system = skeletonSystem();
    // A component some other system made has no links: it stays inert.
    if (!system || !resource || !resource->getModel()) return;
    instance = std::make_shared<SkeletonResourceInstance>(resource);
    system->reserveBones(resource->getBoneCount());
    resource->ensureRestPose(system->getScratchLocalPose());
    instance->setWorldPose(resource->getRestPose());
    system->activate(*this);
}

// Accepts either a loaded resource, which is adopted without playing anything, or a Lua table that
// names one and may start an animation. With other data, or none, the component has no instance
// and `play` returns false.
void SkeletonComponent::attached(class_base* initialData) {
    if (auto* resource = SkeletonResource::fastCast(initialData)) {
        adopt(SkeletonResource::fastCastShared(resource->shared_from_this()));
        return;
    }
    const auto* data = LuaTableInitialData::fastCast(initialData);
    if (!data || data->table.empty()) return;
    // {skeleton = uri, play = {name = ..., loop = ..., speed = ..., weight = ...}},
    // read raw: no metamethod of the script's may raise past this frame.
    lua_State* L = data->table.L;
    // The reads below leave their values on the stack, and the `lua_settop` that follows them
    // drops the lot. Code added in between must not return early past it.
    const int top = lua_gettop(L);
    auto field = [L](int table, const char* name) {
        lua_pushstring(L, name);
        // Pushing the key moves a table addressed from the top one slot down, hence the minus one:
        // -1 becomes -2. A positive index is not affected.
        lua_rawget(L, table < 0 ? table - 1 : table);
    };
    data->table.push(L);
    field(-1, "skeleton");
    std::string uri;
    // Only a real string counts. `lua_tostring` would also accept a number, and would convert the
    // value on the stack in place.
    if (lua_type(L, -1) == LUA_TSTRING) uri = lua_tostring(L, -1);
    lua_pop(L, 1);
    std::string name;
    double loop = 0, speed = 1, weight = 1;
    field(-1, "play");
    if (lua_istable(L, -1)) {
        field(-1, "name");
        if (lua_type(L, -1) == LUA_TSTRING) name = lua_tostring(L, -1);
        // Each value read stays on the stack above the `play` table, so its index sinks by one per
        // field: -1, -2, -3, -4. A field inserted here shifts the ones after it.
        field(-2, "loop");
        if (lua_type(L, -1) == LUA_TNUMBER) loop = lua_tonumber(L, -1);
        field(-3, "speed");
        if (lua_type(L, -1) == LUA_TNUMBER) speed = lua_tonumber(L, -1);
        field(-4, "weight");
        if (lua_type(L, -1) == LUA_TNUMBER) weight = lua_tonumber(L, -1);
    }
    lua_settop(L, top);
    if (uri.empty()) {
        dbg::print("SkeletonComponent::attached - the table names no 'skeleton'; the component stays inert");
        return;
    }
    auto resource = SkeletonResource::fastCastShared(Resources::get().load(URI(uri)));
    if (!resource) {
        dbg::print("SkeletonComponent::attached - '%s' is not a skeleton file that loads; the component stays inert",
                   uri.c_str());
        return;
    }
    // `play` needs the instance that `adopt` creates. If `adopt` backed out, for example because
    // the resource has no model, `play` returns false and the message below is printed.
    adopt(resource);
    // The loop count is clamped before the cast, as converting a double outside the range of int
    // is undefined. So 2.7 becomes 2, and -5 becomes -1, which `play` turns into 1.
    if (!name.empty() && !play(name, int(std::fmax(-1.0, std::fmin(loop, 1e9))), float(speed), float(weight)))
        dbg::print("SkeletonComponent::attached - '%s' has no animation '%s' to play", uri.c_str(), name.c_str());
}

// Taken off the active list, the component no longer has its clock advanced. Controls still
// playing are not completed here, so no stop message is queued for them; `destroyComponent` frees
// them.
void SkeletonComponent::detached() {
    if (SkeletonComponentSystem* system = skeletonSystem()) system->deactivate(*this);
    Component::detached();
}

// Starts the first animation in the resource with this name. False means no instance, a removed
// component, a bad speed or weight, an unknown name, or a control that could not be made. Playing
// the same name twice gives two independent controls.
bool SkeletonComponent::play(const std::string& name, int loopCount, float speed, float weight) {
    SkeletonComponentSystem* system = skeletonSystem();
    if (!instance || !system || isRemoved()) return false;
    // Written as a negated comparison so that a NaN speed fails along with negative ones. Zero is
    // allowed.
    if (!(speed >= 0) || std::isinf(speed) || std::isnan(weight)) return false;
    for (const SkeletonAnimation& animation : instance->getResource()->getAnimations()) {
        if (animation.name != name) continue;
        // A negative loop count means one pass; zero and up go to the control as they are.
        return system->startControl(*this, animation, loopCount < 0 ? 1 : loopCount, speed, weight) != nullptr;
    }
    return false;
}

namespace {

template <class F>
void forEachControl(const SkeletonResourceInstance& instance, F&& f) {
    KitModelInstance* model = instance.getModelInstance();
    if (!model) return;
    for (KitModelControlBinding* b = kitModelControlsBegin(model); b != kitModelControlsEnd(model);) {
        // The successor is fetched before the callback runs, because the callback may free the
        // current control and its binding with it, as `destroyComponent` does.
        KitModelControlBinding* next = kitModelControlsNext(b);
        f(kitGetControlFromBinding(b));
        b = next;
    }
}

// Slot 0 is filled by `startControl`. The callers check for null before using the state.
AnimationControlState* stateOf(KitControl* control) {
    return static_cast<AnimationControlState*>(kitGetControlUserDataArray(control)[0]);
}

}  // namespace

// Ends every control that plays this name, not just the first. The stop message is only queued
// here, so handlers run later, from `sendPending`.
void SkeletonComponent::stop(const std::string& name) {
    SkeletonComponentSystem* system = skeletonSystem();
    if (!instance || !system) return;
    forEachControl(*instance, [&](KitControl* control) {
        AnimationControlState* state = stateOf(control);
        if (state && state->animation && state->animation->name == name) system->completeControl(*this, control);
    });
}

void SkeletonComponent::stopAll() {
    SkeletonComponentSystem* system = skeletonSystem();
    if (!instance || !system) return;
    forEachControl(*instance, [&](KitControl* control) { system->completeControl(*this, control); });
}

// A completed control can stay bound to the model until compaction, so being in the list is not
// enough: the `completed` flag decides.
bool SkeletonComponent::isPlaying(const std::string& name) const {
    bool playing = false;
    if (!instance) return false;
    forEachControl(*instance, [&](KitControl* control) {
        AnimationControlState* state = stateOf(control);
        if (state && !state->completed && state->animation && state->animation->name == name) playing = true;
    });
    return playing;
}

int SkeletonComponent::getBoneIndex(const std::string& name) const {
    const KitSkeleton* skeleton = instance ? instance->getSkeleton() : nullptr;
    int bone = -1;
    if (!skeleton || !kitFindBoneByName(skeleton, name.c_str(), &bone)) return -1;
    return bone;
}

// An invalid bone or a missing instance gives the origin, which a caller cannot tell from a bone
// that really lies there. Check the index with `getBoneIndex` or `getBoneCount` first if that
// matters.
Vector3<float> SkeletonComponent::getBoneWorldPosition(int bone) const {
    SkeletonComponentSystem* system = skeletonSystem();
    if (!instance || !system || bone < 0 || bone >= instance->getBoneCount()) return {0, 0, 0};
    return system->bonePosition(*instance, bone);
}

float SkeletonComponent::getClock() const { return instance ? instance->getClock() : 0.0f; }

int SkeletonComponent::getBoneCount() const { return instance ? instance->getBoneCount() : 0; }

// --- SkeletonAttachmentComponent ------------------------------------------------------

void SkeletonAttachmentComponent::attached(class_base*) {
    if (auto* system = SkeletonComponentSystem::fastCast(getSystem())) system->linkAttachment(*this);
}

void SkeletonAttachmentComponent::detached() {
    if (auto* system = SkeletonComponentSystem::fastCast(getSystem())) system->unlinkAttachment(*this);
    Component::detached();
}

// Fails, keeping the old target and offset, when the object has no skeleton with an instance. A
// bone index out of range still succeeds but clears the bone: with 20 bones, 20 or -1 leaves the
// attachment targeted yet unmoved, since `moveAttachments` skips it.
bool SkeletonAttachmentComponent::setTarget(const GameObjectHandle& handle, int boneIndex,
                                            const Vector3<float>& newOffset) {
    GameObject* object = handle.get();
    auto* skeleton = object ? object->getComponent<SkeletonComponent>() : nullptr;
    if (!skeleton || !skeleton->getInstance()) return false;
    target = skeleton->getInstance();
    offset = newOffset;
    if (boneIndex >= 0 && boneIndex < target->getBoneCount())
        bone = boneIndex;
    else
        bone.reset();
    return true;
}

bool SkeletonAttachmentComponent::setTarget(const GameObjectHandle& handle, const std::string& boneName,
                                            const Vector3<float>& newOffset) {
    GameObject* object = handle.get();
    auto* skeleton = object ? object->getComponent<SkeletonComponent>() : nullptr;
    // An unknown bone name arrives as -1, so the call returns true with the bone cleared. A
    // missing skeleton is caught by the other overload, which returns false.
    return setTarget(handle, skeleton ? skeleton->getBoneIndex(boneName) : -1, newOffset);
}

// --- SkeletonRagdollComponent ---------------------------------------------------------

void SkeletonRagdollComponent::attached(class_base*) {
    // The instance is looked up once, here. The owner's skeleton component must already have
    // adopted its resource, or this component keeps no instance and `worldPose` returns null.
    GameObject* owner = getOwner();
    auto* skeleton = owner ? owner->getComponent<SkeletonComponent>() : nullptr;
    if (!skeleton || !skeleton->getInstance()) return;
    instance = skeleton->getInstance();
    restPose = instance->getResource()->getRestPose();
}

// Hands out the private copy, so that matrices written by the caller don't reach the shared rest
// pose. `rebuildComposites` has to follow such writes, or the composite matrices still describe
// the old pose.
KitWorldPose* SkeletonRagdollComponent::worldPose() { return instance ? instance->ownWorldPose() : nullptr; }

void SkeletonRagdollComponent::rebuildComposites() {
    if (instance) instance->rebuildComposites();
}

// --- SkeletonLuaBehavior --------------------------------------------------------------

void SkeletonLuaBehavior::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&SkeletonLuaBehavior::onAnimationStarted>(records);
    addMessageHandler<&SkeletonLuaBehavior::onAnimationStopped>(records);
    addMessageHandler<&SkeletonLuaBehavior::onAnimationEvent>(records);
}

void SkeletonLuaBehavior::attached(class_base* initialData) { adoptScriptTable(*this, script, initialData); }

namespace {

// The message read-only, and dead for the script once the call returns.
template <class M>
void callWithMessage(const qvlb::Table& script, const char* name, M& message) {
    if (script.empty()) return;
    // The table may hold the last reference to this behaviour's script.
    const qvlb::Table keep = script;
    qvlb::callMethod(keep, name, [&message](lua_State* L) {
        qvlb::pushObject(L, &message, false, true);
        return 1;
    });
    // `sendPending` builds its messages as locals. A script that kept the object would otherwise
    // reach into a stack frame that is gone.
    qvlb::expire(&message);
}

}  // namespace

void SkeletonLuaBehavior::onAnimationStarted(SkeletonComponent_onAnimationStarted& message) {
    callWithMessage(script, "onAnimationStarted", message);
}

void SkeletonLuaBehavior::onAnimationStopped(SkeletonComponent_onAnimationStopped& message) {
    callWithMessage(script, "onAnimationStopped", message);
}

void SkeletonLuaBehavior::onAnimationEvent(SkeletonComponent_onAnimationEvent& message) {
    callWithMessage(script, "onAnimationEvent", message);
}

// --- SkeletonComponentSystem ----------------------------------------------------------

SkeletonComponentSystem::~SkeletonComponentSystem() {
    // Components destroyed since the last compaction left their states on the free list; this last
    // pass returns them to the pool.
    freeFinished();
    pending.clear();
}

// `fixedTick` does the work of the animate, event and compaction stages, `variableTick` that of
// the pose stage. A stage handled there has to be listed here too.
void SkeletonComponentSystem::getUpdateStages(std::vector<UpdateStage>& stages) {
    stages.push_back({stages::kAnimate, 100});
    stages.push_back({stages::kAnimationEvents, 100});
    stages.push_back({stages::kPoses, 100});
    stages.push_back({stages::kCompaction, 100});
}

void SkeletonComponentSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&SkeletonComponent::s_classInfo);
    types.push_back(&SkeletonAttachmentComponent::s_classInfo);
    types.push_back(&SkeletonRagdollComponent::s_classInfo);
}

// Looks up the other systems once, so they must be in the world before this runs. Without a render
// system no sub-system is made here, and the Lua behaviour is left to the default system because
// `createComponent` below doesn't make it.
void SkeletonComponentSystem::initialize(WorldContext* worldContext) {
    context = worldContext;
    World* world = getWorld();
    if (!world) return;
    if (auto* render = world->getComponentSystem<RenderComponentSystem>()) {
        renderSubSystem = new SkeletonRenderComponentSubSystem(this, world);
        render->addSubSystem(renderSubSystem);
    }
    if (auto* defaults = world->getComponentSystem<DefaultComponentSystem>())
        defaults->addComponentType(SkeletonLuaBehavior::s_classInfo);
}

Component* SkeletonComponentSystem::createComponent(const casting::class_info& cls) {
    memory_pool* pool = context ? context->pool : nullptr;
    if (&cls == &SkeletonComponent::s_classInfo || &cls == &SkeletonAttachmentComponent::s_classInfo) {
        // Skeletons and attachments carry their list link in extra bytes of the same allocation,
        // so linking them allocates nothing. `destroyComponent` must pass the same extra size.
        // Ragdolls are in no list and get none.
        Component* component = createPooledComponent(pool, cls, sizeof(SkeletonListLink));
        if (!component) return nullptr;
        new (SkeletonComponentList::linkOf(component)) SkeletonListLink();
        ++(&cls == &SkeletonComponent::s_classInfo ? skeletonCount : attachmentCount);
        return component;
    }
    if (&cls == &SkeletonRagdollComponent::s_classInfo) {
        Component* component = createPooledComponent(pool, cls);
        if (component) ++ragdollCount;
        return component;
    }
    return nullptr;
}

// Unlinks first, then frees the controls while the instance still exists, then drops queued
// messages, and only then gives up the memory. The lists and the queue hold raw pointers, so each
// must let go of the component before that last step.
void SkeletonComponentSystem::destroyComponent(Component* component) {
    memory_pool* pool = context ? context->pool : nullptr;
    if (auto* skeleton = SkeletonComponent::fastCast(component)) {
        activeSkeletons.remove(skeleton);
        if (skeleton->instance) {
            forEachControl(*skeleton->instance, [&](KitControl* control) {
                AnimationControlState* state = stateOf(control);
                kitFreeControl(control);
                if (!state) return;
                // The control is gone already; the null tells `freeFinished` not to free it a
                // second time. The state itself is released there.
                state->control = nullptr;
                // A completed state waits on the free list already.
                if (!state->completed) {
                    // Pushing a state twice would make the free list loop back on itself, so the
                    // flag is set together with the push, here and in `completeControl`.
                    state->completed = true;
                    pushFree(state);
                }
            });
        }
        // Its messages are never sent: the component's memory goes now.
        for (PendingAnimationMessage& entry : pending) {
            if (entry.component != component) continue;
            entry.kind = PendingAnimationMessage::Void;
            entry.component = nullptr;
        }
        destroyPooledComponent(pool, component, sizeof(SkeletonListLink));
        --skeletonCount;
    } else if (auto* attachment = SkeletonAttachmentComponent::fastCast(component)) {
        attachments.remove(attachment);
        destroyPooledComponent(pool, component, sizeof(SkeletonListLink));
        --attachmentCount;
    } else {
        destroyPooledComponent(pool, component);
        --ragdollCount;
    }
}

void SkeletonComponentSystem::activate(SkeletonComponent& component) {
    // The link sits inside the component, so it can be in the list only once.
    if (!activeSkeletons.contains(&component)) activeSkeletons.pushBack(&component);
}

void SkeletonComponentSystem::deactivate(SkeletonComponent& component) { activeSkeletons.remove(&component); }

void SkeletonComponentSystem::linkAttachment(SkeletonAttachmentComponent& component) {
    if (!attachments.contains(&component)) attachments.pushBack(&component);
}

void SkeletonComponentSystem::unlinkAttachment(SkeletonAttachmentComponent& component) {
    attachments.remove(&component);
}

// Binds a new control at the instance's current clock and ties a state to it. The state's memory
// is taken before the control is made, so either failure can back out with nothing left playing.
// The state keeps a pointer to `animation`, which must therefore outlive it; `play` passes an
// element of the resource's own list.
KitControl* SkeletonComponentSystem::startControl(SkeletonComponent& component, const SkeletonAnimation& animation,
                                                  int loopCount, float speed, float weight) {
    SkeletonResourceInstance* instance = component.instance.get();
    if (!instance || !instance->getModelInstance() || !animation.animation) return nullptr;
    void* block = pool_malloc(context ? context->pool : nullptr, sizeof(AnimationControlState));
    if (!block) return nullptr;
    KitControl* control =
        kitPlayControlledAnimation(instance->getClock(), animation.animation, instance->getModelInstance());
    if (!control) {
        pool_free(context ? context->pool : nullptr, block);
        return nullptr;
    }
    kitSetControlLoopCount(control, loopCount);
    kitSetControlSpeed(control, speed);
    kitSetControlWeight(control, weight);
    auto* state = new (block) AnimationControlState();
    state->control = control;
    state->animation = &animation;
    // Only one text track is followed: the first of the first group that has any. With groups
    // holding 0, 2 and 1 text tracks, it is the first of the second group.
    for (const KitTrackGroup& group : animation.animation->trackGroups) {
        if (group.textTracks.empty()) continue;
        state->textTrack = &group.textTracks.front();
        break;
    }
    void** slots = kitGetControlUserDataArray(control);
    slots[0] = state;
    slots[1] = const_cast<SkeletonAnimation*>(&animation);
    queue(PendingAnimationMessage::Started, &animation, &component);
    return control;
}

// Switches the control off but leaves it and its state in place until `freeFinished`, as callers
// are usually walking the control list. A second call does nothing, so an animation that is
// stopped twice sends one stop message.
void SkeletonComponentSystem::completeControl(SkeletonComponent& component, KitControl* control) {
    AnimationControlState* state = stateOf(control);
    if (!state || state->completed) return;
    kitSetControlActive(control, false);
    state->completed = true;
    pushFree(state);
    queue(PendingAnimationMessage::Stopped, state->animation, &component);
}

void SkeletonComponentSystem::queue(PendingAnimationMessage::Kind kind, const SkeletonAnimation* animation,
                                    Component* component, const KitTextEntry* entry) {
    pending.push_back({kind, animation, component, entry});
}

void SkeletonComponentSystem::pushFree(AnimationControlState* state) {
    state->nextFree = freeList;
    freeList = state;
    ++freeCount;
}

// Queues each text key passed since the last step. `lastTextKey` is the index of the last key
// sent, so none goes out twice in one pass. Take keys at 0.2 and 0.9, with the first sent at clock
// 0.8: if the clock wraps to 0.3, the key at 0.9 goes out, the index returns to -1, and the key at
// 0.2 fires again.
void SkeletonComponentSystem::fireTextEvents(SkeletonComponent& component, AnimationControlState& state, float t) {
    const auto& entries = state.textTrack->entries;
    const int count = int(entries.size());
    if (state.lastClock > t) {
        // Went back (a loop): the rest of the track first.
        for (int i = state.lastTextKey + 1; i < count; ++i)
            queue(PendingAnimationMessage::Event, state.animation, &component, &entries[size_t(i)]);
        state.lastTextKey = -1;
    }
    // Stops at the first key still ahead of the clock, which relies on the entries being sorted by
    // time.
    for (int i = state.lastTextKey + 1; i < count && entries[size_t(i)].timeStamp <= t; ++i) {
        queue(PendingAnimationMessage::Event, state.animation, &component, &entries[size_t(i)]);
        state.lastTextKey = i;
    }
}

// The model clock moves first, so the local clocks read below belong to this step. Text events are
// queued before completion is tested: keys reached in the final step still go out, and ahead of
// the stop message.
void SkeletonComponentSystem::stepClocks(float dt) {
    activeSkeletons.forEach([&](Component* c) {
        auto& component = static_cast<SkeletonComponent&>(*c);
        if (!component.instance) return;
        component.instance->advanceClock(dt);
        forEachControl(*component.instance, [&](KitControl* control) {
            AnimationControlState* state = stateOf(control);
            if (!state) return;
            const float t = kitGetControlClampedLocalClock(control);
            if (state->textTrack && !state->completed) fireTextEvents(component, *state, t);
            state->lastClock = t;
            if (kitControlIsComplete(control)) completeControl(component, control);
        });
    });
}

// Samples just the bones on the chain to `bone`, which costs less than a full pose. The result
// comes from the playing animations and not from the instance's world pose, so matrices written
// through the ragdoll component don't affect it. The scratch pose and `chain` are shared and
// overwritten by the next call.
Vector3<float> SkeletonComponentSystem::bonePosition(SkeletonResourceInstance& instance, int bone) {
    const KitSkeleton* skeleton = instance.getSkeleton();
    if (!skeleton || bone < 0 || bone >= instance.getBoneCount()) return {0, 0, 0};
    reserveBones(instance.getBoneCount());
    const int length = kitBuildSingleBoneChain(skeleton, bone, chain);
    kitSampleModelAnimationsSparse(instance.getModelInstance(), chain, length, scratch.local);
    float m[16];
    kitGetWorldMatrixFromLocalPose(skeleton, bone, scratch.local, nullptr, m, chain, length);
    // Elements 12 to 14 of the 16 floats hold the translation.
    return {m[12], m[13], m[14]};
}

void SkeletonComponentSystem::moveAttachments() {
    attachments.forEach([&](Component* c) {
        auto& attachment = static_cast<SkeletonAttachmentComponent&>(*c);
        if (!attachment.bone || !attachment.target || attachment.isRemoved()) return;
        GameObject* owner = attachment.getOwner();
        auto* transform = owner ? owner->getTransform<TransformComponent>() : nullptr;
        // An owner without a transform is given one, since there would be nowhere to store the
        // position.
        if (!transform && owner) transform = owner->addComponent<TransformComponent>();
        if (!transform) return;
        const Vector3<float> p = bonePosition(*attachment.target, *attachment.bone);
        // Only the local position is set; the rotation is left alone. A bone at (1, 2, 0) with
        // offset (0, 0.5, 0) gives (1, 2.5, 0). The offset is added as it is, not turned with the
        // bone.
        transform->local.position = p + attachment.offset;
    });
}

void SkeletonComponentSystem::sendPending() {
    // A handler may play or stop animations: what it queues waits for the next step.
    std::vector<PendingAnimationMessage> sending;
    // Handlers that queue messages append to `pending`, which could reallocate a vector being
    // walked; the loop runs over its own.
    sending.swap(pending);
    // No flush runs inside a fixed step, so a component a handler removed is still
    // there to ask.
    for (const PendingAnimationMessage& entry : sending) {
        if (entry.kind == PendingAnimationMessage::Void || !entry.component || entry.component->isRemoved()) continue;
        GameObject* owner = entry.component->getOwner();
        if (!owner) continue;
        switch (entry.kind) {
            case PendingAnimationMessage::Started: {
                SkeletonComponent_onAnimationStarted message;
                message.animationName = entry.animation->name;
                owner->sendMessage(&message);
                break;
            }
            case PendingAnimationMessage::Stopped: {
                SkeletonComponent_onAnimationStopped message;
                message.animationName = entry.animation->name;
                owner->sendMessage(&message);
                break;
            }
            case PendingAnimationMessage::Event: {
                SkeletonComponent_onAnimationEvent message;
                message.animationName = entry.animation->name;
                message.text = entry.entry ? entry.entry->text : std::string();
                owner->sendMessage(&message);
                break;
            }
            default: break;
        }
    }
    // What handlers queued meanwhile goes out at the next step.
    sending.clear();
    // If no handler queued anything, the emptied vector goes back, so its storage is reused and
    // not allocated anew each step.
    if (pending.empty()) pending.swap(sending);
}

// Releases the finished states along with their controls. It runs in its own stage, outside any
// walk over a model's controls. The next pointer is read before the state that holds it is
// destroyed.
void SkeletonComponentSystem::freeFinished() {
    memory_pool* pool = context ? context->pool : nullptr;
    while (freeList) {
        AnimationControlState* state = freeList;
        freeList = state->nextFree;
        if (state->control) kitFreeControl(state->control);
        state->~AnimationControlState();
        pool_free(pool, state);
    }
    freeCount = 0;
    // Removed components get no messages, so their entries are voided now and the raw pointers are
    // not read again.
    for (PendingAnimationMessage& entry : pending) {
        if (entry.component && entry.component->isRemoved()) {
            entry.kind = PendingAnimationMessage::Void;
            entry.component = nullptr;
        }
    }
}

void SkeletonComponentSystem::fixedTick(uint32_t stage, float dt) {
    switch (stage) {
        case stages::kAnimate:
            // Clocks go first, so attachments are placed from this step's animation and don't
            // trail by one step.
            stepClocks(dt);
            moveAttachments();
            break;
        case stages::kAnimationEvents: sendPending(); break;
        case stages::kCompaction: freeFinished(); break;
        default: break;
    }
}

void SkeletonComponentSystem::variableTick(uint32_t stage, float, float alpha) {
    // Without a render system there is no sub-system, and poses are not updated here.
    if (stage == stages::kPoses && renderSubSystem) renderSubSystem->updatePoses(alpha);
}

}  // namespace engine::hydra
