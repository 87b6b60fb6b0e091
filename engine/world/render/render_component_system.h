#pragma once
// The render component system makes every render component in one block of the
// world's pool behind a RenderComponentNode, and keeps, for each component that is
// registered (renderable), what drawing needs between fixed steps: the object's
// transform at the last two fixed steps (the component's scale applied), the matrix
// interpolated between them each frame (stage 240), the component's colour, and its
// world box, held in one of two AABBTrees for ray picking: the moving tree, whose
// leaves move and are refined every frame (stage 247), and the static tree for
// objects marked static, whose transform, colour and box are taken once when they
// register. A static leaf is inserted at its registration; the static tree is
// rebuilt only once the leaves inserted since the last rebuild are a sizeable share
// of it (stage 247, or first thing in a pick that comes before it), so an object
// that appears among thousands costs an insertion, not a rebuild.
//
// Render items are made by render sub-systems, each of which owns the components
// of some classes: the default one (mesh, sprite and skyplane components,
// default_render_sub_system.h) always, and later ones that other systems add at
// their initialisation (skeletons, physics debug drawing). A sub-system takes its
// items from the system's item pool when a component registers and gives them back
// when it unregisters; every camera pass asks each sub-system, in the order they
// were added, to fill its items and append them (collectRenderItems), then adds the
// debug boxes when a debug view is on.
//
// Colours: a node's previous colour takes its current one right after every fixed
// step's interpolation, so the colour drawn is the global colour of the last fixed
// step, unblended. Everything runs on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/pool/pool.hpp>

#include "engine/foundation/math.h"
#include "engine/renderer/render_queue.h"
#include "engine/world/core/component.h"
#include "engine/world/core/game_object.h"
#include "engine/world/render/aabb_tree.h"
#include "engine/world/render/camera_render_context.h"
#include "engine/world/render/render_component.h"
#include "engine/world/transform/transform.h"

namespace engine {
class DebugVarsProvider;
class DynamicMeshResource;
}  // namespace engine

namespace engine::hydra {

class RenderComponentSubSystem;

// In front of its component in one pool block, padded to a multiple of 16.
struct alignas(16) RenderComponentNode {
    enum Flags : uint32_t {
        // In movingNodes or staticNodes and known to its sub-system.
        Registered = 1,
        // Set when a moving node registers: interpolations start from the object's
        // place now until a fixed step's interpolation clears it.
        Snap = 2,
        // The world box belongs in the moving tree (a skyplane's does not).
        Bounded = 4,
        // The object was static when the node registered.
        Static = 8,
    };

    // The object's transform at the fixed step before the last one, and at the last
    // one with the component's scale applied; identity until the first stage 240.
    Transform previous;
    Transform current;
    // Interpolated between the two at stage 240 (row-major, translation in column 3).
    Matrix4 matrix = Matrix4::identity();
    Color<float> previousColor;
    Color<float> currentColor;
    AABB<float> worldBox{};
    // In movingTree or staticTree; null when in neither.
    AABBTree::Node* leaf = nullptr;
    RenderComponentSubSystem* subSystem = nullptr;
    // Position in movingNodes or staticNodes; -1 in neither.
    int32_t listIndex = -1;
    // The sub-system's own index for the node; -1 when it holds none.
    int32_t subSystemIndex = -1;
    uint32_t flags = Snap | Bounded;

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    void set(uint32_t flag, bool on) { flags = on ? flags | flag : flags & ~flag; }
};

// Render items of the components and the debug boxes: each one taken at a
// registration and given back at the unregistration, reused through a free list,
// from blocks of 32, 64, ... items that stay until the system goes.
class RenderItemAllocator {
public:
    RenderItemAllocator();
    ~RenderItemAllocator();
    RenderItemAllocator(const RenderItemAllocator&) = delete;
    RenderItemAllocator& operator=(const RenderItemAllocator&) = delete;

    // A reset item (null pointers, identity matrix, the largest distance, white, owner
    // 0, queue 0, no layers); null when no memory is left.
    RenderItem* take();
    void give(RenderItem* item);
    size_t getTakenCount() const { return m_taken; }

private:
    boost::pool<boost::default_user_allocator_malloc_free> m_pool;
    size_t m_taken = 0;
};

// Turns the components of some classes into render items.
class RenderComponentSubSystem : public class_base {
    ENGINE_CLASS(RenderComponentSubSystem)
public:
    ~RenderComponentSubSystem() override = default;

    // Appends the component classes it draws.
    virtual void getHandledComponentTypes(std::vector<const casting::class_info*>& types) = 0;
    // The component registered: take it on (usually an item from `items`) and record
    // the sub-system's own index in the node's subSystemIndex.
    virtual void becameRenderable(RenderComponent& component, RenderComponentNode& node,
                                  RenderItemAllocator& items) = 0;
    // The component is unregistering: give back what was taken, set subSystemIndex to
    // -1. Called only for nodes that becameRenderable saw.
    virtual void becameUnrenderable(RenderComponent& component, RenderComponentNode& node,
                                    RenderItemAllocator& items) = 0;
    // Once per frame at stage 245: bring the nodes' world boxes up to date.
    virtual void update(float frameDelta, float alpha) = 0;
    // One camera pass: fill the items and append those to draw. `billboard` is the
    // rotation that turns an object to face the view plane.
    virtual void draw(std::vector<RenderItem*>& out, const CameraRenderContext& context, const Matrix4& billboard,
                      float alpha) = 0;
};

class RenderComponentSystem : public ComponentSystem {
    ENGINE_CLASS(RenderComponentSystem)
public:
    // The node's size rounded up to 16: where the component starts in its block.
    static constexpr size_t kNodeSize = (sizeof(RenderComponentNode) + 15) / 16 * 16;

    // One hit of a ray pick: the node, the distance from the ray's start to where the
    // ray enters the node's world box (0 from inside), that point and the ray's start.
    struct RayPickResult {
        RenderComponentNode* node = nullptr;
        float distance = 0;
        Vector3<float> point;
        Vector3<float> origin;
        // The hit component, so a result kept past the component's removal answers
        // nothing instead of reading a freed node.
        ComponentHandle component;

        // The hit component, or null once it was removed.
        RenderComponent* getComponent() const;
        // The component's object; the invalid handle once the component was removed.
        GameObjectHandle getGameObject() const;
        // The pick ray in the object's own space (the inverse of its world transform,
        // without the component's scale): from the hit point's image, along the
        // normalized image of the ray's direction. Nothing once the component was
        // removed.
        std::optional<WorldRay> getLocalRay() const;
    };

    RenderComponentSystem();
    ~RenderComponentSystem() override;

    // Fixed 1, variable 240, 245 and 247, all of order 255.
    void getUpdateStages(std::vector<UpdateStage>& stages) override;
    // The classes the sub-systems map, as they stand.
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    // The default sub-system, then the debug material and box mesh (the debug views
    // stay off when either does not load).
    void initialize(WorldContext* worldContext) override;
    void fixedTick(uint32_t stage, float dt) override;
    void variableTick(uint32_t stage, float frameDelta, float alpha) override;
    // Node and component in one block of the world's pool; null for a class no
    // sub-system handles.
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    // Takes ownership. A sub-system of a class already present is deleted; each of
    // its classes that another sub-system handles already stays with that one (a
    // logged conflict); the others are mapped to it and to this system in the world.
    void addSubSystem(RenderComponentSubSystem* subSystem);
    RenderComponentSubSystem* getSubSystemFor(const casting::class_info& cls) const;
    const std::vector<std::unique_ptr<RenderComponentSubSystem>>& getSubSystems() const { return subSystems; }
    RenderComponentSubSystem* getDefaultSubSystem() const { return defaultSubSystem; }

    // From RenderComponent::updateRenderable.
    void onRenderableChanged(RenderComponent& component, bool renderable);
    // Into the moving or the static set (by the object's static flag) and to the
    // sub-system; nothing when registered already or when the component is removed
    // or has no live object.
    void registerRenderable(RenderComponentNode& node);
    // Out of its set, its sub-system and its tree; nothing when not registered.
    void unregisterRenderable(RenderComponentNode& node);
    // Re-registers a registered node, so it changes sets.
    void onStaticChanged(RenderComponentNode& node);
    // The object's world transform (no scale) into both transforms.
    void onTeleported(RenderComponentNode& node);

    // Appends the items of one camera pass: every sub-system's, then the debug boxes.
    void collectRenderItems(std::vector<RenderItem*>& out, const CameraRenderContext& context, float alpha);
    // Empties `out`, then the nodes whose world box the ray from `start` towards `end`
    // enters (the segment bounds the tree search, not the box test) and whose object
    // has a layer of `mask`; nearest first, equal distances by component id.
    void rayPick(const Vector3<float>& start, const Vector3<float>& end, std::vector<RayPickResult>& out,
                 uint32_t mask = 0xFFFFFFFFu);

    // Debug views: every registered node's world box, and every node of both trees.
    bool renderAabbs = false;
    bool renderAabbTree = false;
    // Accepted and ignored.
    void addDebugVars(DebugVarsProvider* provider) {}

    int32_t getComponentCount() const { return componentCount; }
    const std::vector<RenderComponentNode*>& getMovingNodes() const { return movingNodes; }
    const std::vector<RenderComponentNode*>& getStaticNodes() const { return staticNodes; }
    const AABBTree& getMovingTree() const { return movingTree; }
    // Rebuilt first when enough registrations wait for it.
    const AABBTree& getStaticTree();
    // Rebuilds of the static tree so far.
    uint32_t getStaticRebuildCount() const { return staticRebuilds; }
    const RenderItemAllocator& getItemAllocator() const { return itemPool; }
    size_t getDebugItemCount() const { return debugItems.size(); }
    bool hasDebugResources() const { return debugMaterial && debugBoxMesh; }

    // The other half of a block this system made, at the fixed distance.
    static RenderComponentNode* nodeOf(const RenderComponent& component) {
        auto* address = reinterpret_cast<char*>(const_cast<RenderComponent*>(&component));
        return reinterpret_cast<RenderComponentNode*>(address - kNodeSize);
    }
    static RenderComponent* componentOf(const RenderComponentNode& node) {
        auto* address = reinterpret_cast<char*>(const_cast<RenderComponentNode*>(&node));
        return reinterpret_cast<RenderComponent*>(address + kNodeSize);
    }

private:
    // The object's world transform with the component's scale on the scale block.
    static Transform scaledWorldTransform(RenderComponent& component);
    void interpolate(float alpha);
    void updateMovingBounds();
    bool staticTreeWantsRebuild() const;
    void rebuildStaticTree();
    void loadDebugResources();
    void emitDebugBox(size_t number, const AABB<float>& box, const Color<float>& colour, int32_t tag,
                      const CameraRenderContext& context, std::vector<RenderItem*>& out);
    void emitTreeBoxes(const AABBTree& tree, const Color<float>& colour, size_t& number,
                       const CameraRenderContext& context, std::vector<RenderItem*>& out);

    WorldContext* context = nullptr;
    int32_t componentCount = 0;
    RenderItemAllocator itemPool;
    std::unordered_map<const casting::class_info*, RenderComponentSubSystem*> subSystemsByClass;
    std::vector<std::unique_ptr<RenderComponentSubSystem>> subSystems;
    RenderComponentSubSystem* defaultSubSystem = nullptr;
    std::vector<RenderComponentNode*> movingNodes;
    std::vector<RenderComponentNode*> staticNodes;
    bool initialized = false;
    bool fixedStepped = false;
    // Leaves inserted into the static tree since its last rebuild, and the rebuilds.
    int64_t staticLeavesAdded = 0;
    uint32_t staticRebuilds = 0;
    std::shared_ptr<Material> debugMaterial;
    std::shared_ptr<MaterialBinding> debugBinding;
    std::shared_ptr<DynamicMeshResource> debugBoxMesh;
    std::vector<RenderItem*> debugItems;
    AABBTree movingTree;
    AABBTree staticTree;
    std::vector<AABBTree::Node*> pickHits;
    // The tree walk of the debug view, kept between passes.
    std::vector<const AABBTree::Node*> treeWalk;
};

static_assert(RenderComponentSystem::kNodeSize % 16 == 0, "the component after the node stays 16-aligned");

}  // namespace engine::hydra
