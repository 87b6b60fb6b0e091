#pragma once
// Skeletons in the world. A SkeletonComponent gives its game object an instance of
// a skeleton resource: a kit model instance with its own clock, shown in the
// resource's shared rest pose until something (a ragdoll) asks for a pose of its
// own. Playback puts kit controls on the instance; the SkeletonComponentSystem
// advances every clock with the fixed step (stage 50), turns the controls' text
// tracks and completions into messages to the object (queued at 50, sent at 55),
// frees finished controls (150) and moves attached objects to bones (50). At
// variable stage 241 its render sub-system (skeleton_render.h) computes the poses
// drawn. A SkeletonLuaBehavior hands the three animation messages to a script table.
//
// Controls carry their bookkeeping in user-data slot 0 (an AnimationControlState
// from the world's pool) and the SkeletonAnimation they play in slot 1. A control
// is freed at the stage 150 after it completed or was stopped, or when its
// component is destroyed; a message whose component went away is never sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/lua/ref.h"
#include "engine/world/animation_kit/animation_kit.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/component.h"
#include "engine/world/core/intrusive_list.h"
#include "engine/world/core/message.h"

namespace engine {
class SkeletonResource;
struct SkeletonAnimation;
}  // namespace engine

namespace engine::hydra {

class SkeletonComponentSystem;
class SkeletonRenderComponentSubSystem;

class SkeletonResourceInstance : public class_base {
    ENGINE_CLASS(SkeletonResourceInstance)
public:
    explicit SkeletonResourceInstance(std::shared_ptr<SkeletonResource> resource);
    ~SkeletonResourceInstance() override;
    SkeletonResourceInstance(const SkeletonResourceInstance&) = delete;
    SkeletonResourceInstance& operator=(const SkeletonResourceInstance&) = delete;

    void setClock(float time);
    void advanceClock(float dt);
    float getClock() const { return clock; }

    // Frees the current pose when it is the instance's own, then shows `pose`.
    void setWorldPose(anim::kit::KitWorldPose* pose);
    // The instance's own pose, made from the current one on first request.
    anim::kit::KitWorldPose* ownWorldPose();
    void rebuildComposites();

    const std::shared_ptr<SkeletonResource>& getResource() const { return resource; }
    anim::kit::KitModelInstance* getModelInstance() const { return modelInstance; }
    anim::kit::KitWorldPose* getWorldPose() const { return worldPose; }
    // True once something (a ragdoll) asked for a pose of the instance's own.
    bool ownsWorldPose() const { return ownsPose; }
    const anim::kit::KitSkeleton* getSkeleton() const;
    int getBoneCount() const { return int(poseBytes / 64); }
    bool hasVisibilityTracks() const { return visibilityTracks; }

private:
    std::shared_ptr<SkeletonResource> resource;
    anim::kit::KitModelInstance* modelInstance = nullptr;
    float clock = 0;
    anim::kit::KitWorldPose* worldPose = nullptr;
    bool ownsPose = false;
    bool visibilityTracks = false;
    size_t poseBytes = 0;
};

// A local and a world pose sized to the largest skeleton asked for so far: they grow
// and never shrink, so steps after the first allocate nothing.
class SkeletonScratchPoses {
public:
    SkeletonScratchPoses() = default;
    ~SkeletonScratchPoses();
    SkeletonScratchPoses(const SkeletonScratchPoses&) = delete;
    SkeletonScratchPoses& operator=(const SkeletonScratchPoses&) = delete;

    // True when the poses grew.
    bool reserve(int boneCount);

    int capacity = 0;
    anim::kit::KitLocalPose* local = nullptr;
    anim::kit::KitWorldPose* world = nullptr;
};

// Slot 0 of a control's user data.
class AnimationControlState {
public:
    virtual ~AnimationControlState() = default;

    AnimationControlState* nextFree = nullptr;
    anim::kit::KitControl* control = nullptr;
    const SkeletonAnimation* animation = nullptr;
    const anim::kit::KitTextTrack* textTrack = nullptr;
    int lastTextKey = -1;
    float lastClock = 0;
    bool completed = false;
};

class SkeletonComponent : public Component {
    ENGINE_CLASS(SkeletonComponent)
public:
    ~SkeletonComponent() override;

    // A SkeletonResource, or a script table {skeleton = uri, play = {name, loop,
    // speed, weight}}: the resource loaded and played at once.
    void attached(class_base* initialData) override;
    void detached() override;

    // A new control of the named animation at the instance's clock; loopCount 0
    // loops for ever, below 0 plays once. False for an unknown name, a speed that is
    // negative or not a number, a weight that is not a number, or no instance.
    bool play(const std::string& name, int loopCount = 0, float speed = 1, float weight = 1);
    // Completes every control of that animation (one stopped message each).
    void stop(const std::string& name);
    void stopAll();
    bool isPlaying(const std::string& name) const;

    // -1 for a name the skeleton lacks (or without an instance).
    int getBoneIndex(const std::string& name) const;
    // The bone's position in the skeleton's model space at the current clock;
    // zero for a bone outside the skeleton.
    Vector3<float> getBoneWorldPosition(int bone) const;
    float getClock() const;
    int getBoneCount() const;

    const std::shared_ptr<SkeletonResourceInstance>& getInstance() const { return instance; }

private:
    friend class SkeletonComponentSystem;
    SkeletonComponentSystem* skeletonSystem() const;
    void adopt(const std::shared_ptr<SkeletonResource>& resource);

    std::shared_ptr<SkeletonResourceInstance> instance;
};

class SkeletonAttachmentComponent : public Component {
    ENGINE_CLASS(SkeletonAttachmentComponent)
public:
    void attached(class_base* initialData) override;
    void detached() override;

    // The target object's skeleton instance and the bone by name or index; the bone
    // stays unset for one the skeleton lacks. False when the object has no skeleton
    // component with an instance (nothing changes then).
    bool setTarget(const GameObjectHandle& target, const std::string& bone, const Vector3<float>& offset);
    bool setTarget(const GameObjectHandle& target, int bone, const Vector3<float>& offset);

    Vector3<float> offset{0, 0, 0};
    std::shared_ptr<SkeletonResourceInstance> target;
    std::optional<int> bone;
};

class SkeletonRagdollComponent : public Component {
    ENGINE_CLASS(SkeletonRagdollComponent)
public:
    void attached(class_base* initialData) override;

    // Null without a skeleton instance.
    anim::kit::KitWorldPose* worldPose();
    void rebuildComposites();

    std::shared_ptr<SkeletonResourceInstance> instance;
    anim::kit::KitWorldPose* restPose = nullptr;
};

class SkeletonComponent_onAnimationStarted : public Message {
    ENGINE_CLASS(SkeletonComponent_onAnimationStarted)
public:
    std::string animationName;
};

class SkeletonComponent_onAnimationStopped : public Message {
    ENGINE_CLASS(SkeletonComponent_onAnimationStopped)
public:
    std::string animationName;
};

class SkeletonComponent_onAnimationEvent : public Message {
    ENGINE_CLASS(SkeletonComponent_onAnimationEvent)
public:
    std::string animationName;
    std::string text;
};

// Calls its table's "onAnimationStarted", "onAnimationStopped" and
// "onAnimationEvent" with the message, read-only and valid only during the call.
class SkeletonLuaBehavior : public Behavior {
    ENGINE_CLASS(SkeletonLuaBehavior)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    void attached(class_base* initialData) override;
    virtual void onAnimationStarted(SkeletonComponent_onAnimationStarted& message);
    virtual void onAnimationStopped(SkeletonComponent_onAnimationStopped& message);
    virtual void onAnimationEvent(SkeletonComponent_onAnimationEvent& message);

    qvlb::Table script;
};

// The links in front of a skeleton or attachment component in its pool block.
struct alignas(16) SkeletonListLink {
    SkeletonListLink* previous = nullptr;
    SkeletonListLink* next = nullptr;
};

// A doubly linked list of components behind their links.
class SkeletonComponentList {
public:
    void pushBack(Component* component) { links.pushBack(linkOf(component)); }
    // Nothing for a component not in the list.
    void remove(Component* component) { links.remove(linkOf(component)); }
    bool contains(const Component* component) const { return links.contains(linkOf(component)); }
    uint32_t size() const { return links.size(); }

    static SkeletonListLink* linkOf(const Component* component) {
        return reinterpret_cast<SkeletonListLink*>(reinterpret_cast<char*>(const_cast<Component*>(component)) -
                                                   sizeof(SkeletonListLink));
    }
    static Component* componentOf(SkeletonListLink* link) {
        return reinterpret_cast<Component*>(reinterpret_cast<char*>(link) + sizeof(SkeletonListLink));
    }

    template <class F>
    void forEach(F&& f) const {
        links.forEach([&f](SkeletonListLink* link) { f(componentOf(link)); });
    }

private:
    IntrusiveList<SkeletonListLink> links;
};

class SkeletonComponentSystem : public ComponentSystem {
    ENGINE_CLASS(SkeletonComponentSystem)
public:
    struct PendingAnimationMessage {
        enum Kind : uint8_t { Started = 0, Stopped = 1, Event = 2, Void = 3 };
        Kind kind = Void;
        const SkeletonAnimation* animation = nullptr;
        Component* component = nullptr;
        const anim::kit::KitTextEntry* entry = nullptr;
    };

    ~SkeletonComponentSystem() override;

    void getUpdateStages(std::vector<UpdateStage>& stages) override;
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    // Installs the render sub-system with the world's render system (when there is
    // one) and registers SkeletonLuaBehavior with the default system.
    void initialize(WorldContext* context) override;
    void fixedTick(uint32_t stage, float dt) override;
    void variableTick(uint32_t stage, float frameDelta, float alpha) override;
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    // Grows the scratch poses to `boneCount` bones; they never shrink.
    void reserveBones(int boneCount) { scratch.reserve(boneCount); }
    int getScratchCapacity() const { return scratch.capacity; }
    anim::kit::KitLocalPose* getScratchLocalPose() const { return scratch.local; }

    // A control of `animation` on the component's instance, its state in slot 0.
    anim::kit::KitControl* startControl(SkeletonComponent& component, const SkeletonAnimation& animation, int loopCount,
                                        float speed, float weight);
    // The completion rule: inactive, completed, on the free list, one stopped message.
    void completeControl(SkeletonComponent& component, anim::kit::KitControl* control);

    void activate(SkeletonComponent& component);
    void deactivate(SkeletonComponent& component);
    void linkAttachment(SkeletonAttachmentComponent& component);
    void unlinkAttachment(SkeletonAttachmentComponent& component);

    // The bone's model-space position in the instance's current pose, sampled into
    // the scratch poses.
    Vector3<float> bonePosition(SkeletonResourceInstance& instance, int bone);

    WorldContext* getContext() const { return context; }
    SkeletonRenderComponentSubSystem* getRenderSubSystem() const { return renderSubSystem; }
    const SkeletonComponentList& getActiveSkeletons() const { return activeSkeletons; }
    const SkeletonComponentList& getAttachments() const { return attachments; }
    const std::vector<PendingAnimationMessage>& getPending() const { return pending; }
    uint32_t getFreeCount() const { return freeCount; }
    uint32_t getSkeletonCount() const { return skeletonCount; }
    uint32_t getAttachmentCount() const { return attachmentCount; }
    uint32_t getRagdollCount() const { return ragdollCount; }

private:
    void queue(PendingAnimationMessage::Kind kind, const SkeletonAnimation* animation, Component* component,
               const anim::kit::KitTextEntry* entry = nullptr);
    void pushFree(AnimationControlState* state);
    void fireTextEvents(SkeletonComponent& component, AnimationControlState& state, float t);
    void stepClocks(float dt);
    void moveAttachments();
    void sendPending();
    void freeFinished();

    WorldContext* context = nullptr;
    uint32_t skeletonCount = 0;
    uint32_t attachmentCount = 0;
    uint32_t ragdollCount = 0;
    SkeletonScratchPoses scratch;
    SkeletonRenderComponentSubSystem* renderSubSystem = nullptr;
    SkeletonComponentList activeSkeletons;
    AnimationControlState* freeList = nullptr;
    uint32_t freeCount = 0;
    SkeletonComponentList attachments;
    std::vector<PendingAnimationMessage> pending;
    int32_t chain[anim::kit::kKitMaxBones] = {};
};

}  // namespace engine::hydra
