/*
 * Keeps the per-frame drawing state of render components and turns it into render items and
 * ray-pick results. A component enters through registerRenderable, which puts its node in a list
 * and hands it to its sub-system. Each frame then runs interpolate, the sub-systems' update and
 * updateMovingBounds in that order, so the boxes go into the moving tree after the update that
 * refreshes them. collectRenderItems and rayPick read the outcome. Lists and tree leaves hold raw
 * node pointers, so a node must be unregistered before its block is freed.
 */
#include "engine/world/render/render_component_system.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/foundation/log.h"
#include "engine/renderer/material.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/core/stages.h"
#include "engine/world/core/world.h"
#include "engine/world/render/default_render_sub_system.h"
#include "engine/world/transform/transform_component.h"

ENGINE_CLASS_IMPL(engine::hydra::RenderComponentSubSystem, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::RenderComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra {

namespace {

// Worlds make this system third, after transforms and cameras.
const bool s_slot = (setDefaultSystemClass(DefaultSystem::Render, &RenderComponentSystem::s_classInfo), true);

constexpr uint8_t kOrder = 255;
// The pool doubles its block size as it grows, and the 0 passed beside this value leaves that
// growth without an upper limit.
constexpr size_t kFirstItemBlock = 32;
// Reserving this many entries up front keeps the class map from rehashing until more classes than
// that are mapped.
constexpr size_t kClassHint = 100;
constexpr float kDebugDepthOffset = 0.05f;
constexpr Color<float> kNodeBoxColour{1, 1, 1, 1};
constexpr Color<float> kMovingTreeColour{1, 0, 1, 1};
constexpr Color<float> kStaticTreeColour{1, 1, 0, 1};
constexpr float kInnerNodeAlpha = 0.5f;
// A static leaf goes into the tree where it is registered, placed well enough for
// picking; the whole tree is rebuilt only once the leaves added since the last
// rebuild are a quarter of it. A rebuild of 20,000 leaves takes over 100 ms, so one
// per registration would make a frame of every static object that appears.
constexpr int64_t kStaticRebuildShare = 4;
// How many moves ahead the bounds stage asks for a node's leaf field, its leaf, and
// the leaf's parent.
constexpr size_t kLeafAhead = 12;
// The distances have to fall in this order: reading a node's leaf 8 moves ahead is cheap because
// that field was requested 4 moves earlier, and reading the leaf's parent at 4 relies on the leaf
// requested at 8.
constexpr size_t kParentAhead = 8;
constexpr size_t kGrandAhead = 4;

// Column i of the scale block times s_i.
void applyScale(Transform& t, const Vector3<float>& s) {
    // The scale block is nine floats stored column by column. With s = {2, 1, 1}, elements 0, 1
    // and 2 double and the other six stay as they are.
    const float factors[3] = {s.x, s.y, s.z};
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) t.scale[3 * column + row] *= factors[column];
}

// A component without an object, or an object without a transform, gets a default Transform, so
// callers need no null check.
Transform worldTransformOf(RenderComponent& component) {
    GameObject* owner = component.getOwner();
    TransformComponent* transform = owner ? owner->getTransform() : nullptr;
    return transform ? transform->getWorldTransform() : Transform();
}

}  // namespace

// --- RenderItemAllocator -------------------------------------------------------------

RenderItemAllocator::RenderItemAllocator() : m_pool(sizeof(RenderItem), kFirstItemBlock, 0) {}

// Purging releases the blocks whole, without running item destructors, so every item pointer still
// held is invalid afterwards.
RenderItemAllocator::~RenderItemAllocator() { m_pool.purge_memory(); }

RenderItem* RenderItemAllocator::take() {
    void* chunk = m_pool.malloc();
    if (!chunk) {
        dbg::print("RenderItemAllocator::take - no memory left for a render item");
        return nullptr;
    }
    ++m_taken;
    // The chunk is raw memory, so the item is constructed in place; give() has to run the
    // destructor by hand for the same reason.
    return new (chunk) RenderItem();
}

// Null is accepted, so the result of a failed take can be handed back. Any other item must come
// from this allocator and be given once: a chunk freed twice would end up on the free list twice.
void RenderItemAllocator::give(RenderItem* item) {
    if (!item) return;
    item->~RenderItem();
    m_pool.free(item);
    --m_taken;
}

// --- RayPickResult -------------------------------------------------------------------

RenderComponent* RenderComponentSystem::RayPickResult::getComponent() const {
    // The cast holds because rayPick fills the handle from a RenderComponent.
    return static_cast<RenderComponent*>(component.get());
}

GameObjectHandle RenderComponentSystem::RayPickResult::getGameObject() const {
    const RenderComponent* hit = getComponent();
    return hit ? hit->getGameObject() : GameObjectHandle();
}

std::optional<WorldRay> RenderComponentSystem::RayPickResult::getLocalRay() const {
    const RenderComponent* hit = getComponent();
    // The node lives in the component's block, so its matrix may be read only after the handle has
    // shown that the component still exists. The node test covers a default-constructed result.
    if (!hit || !node) return std::nullopt;
    // The inverse of the drawn matrix, then the component's scale back on: the
    // object's own space.
    Matrix4 inverse = node->matrix;
    Matrix4::inverse(inverse);
    Matrix4 scale = Matrix4::identity();
    const Vector3<float> s = hit->getScale();
    scale.m[0] = s.x;
    scale.m[5] = s.y;
    scale.m[10] = s.z;
    Matrix4 m;
    // With the object at x = 1, no rotation and a component scale of 2, a world x of 3 becomes (3
    // - 1) / 2 = 1 under the inverse, and 2 once the scale is put back.
    Matrix4::multiply(m, scale, inverse);
    const auto apply = [&m](const Vector3<float>& p) {
        // w is 1 because the inputs are points and must take the translation; it cancels out again
        // when two of the results are subtracted.
        const float in[4] = {p.x, p.y, p.z, 1};
        float out[4];
        Matrix4::transform(out, m, in);
        return Vector3<float>{out[0], out[1], out[2]};
    };
    WorldRay ray;
    ray.origin = apply(point);
    ray.direction = ray.origin - apply(origin);
    ray.direction.normalize();
    return ray;
}

// --- Life ------------------------------------------------------------------------------

RenderComponentSystem::RenderComponentSystem() { subSystemsByClass.reserve(kClassHint); }

// Components are gone by now (the world destroys them before its systems); the items
// of the debug boxes go with the item pool.
RenderComponentSystem::~RenderComponentSystem() {
    defaultSubSystem = nullptr;
    // This vector owns the sub-systems, while defaultSubSystem and the class map only point at
    // them. They are destroyed here while itemPool, a member, is still alive.
    subSystems.clear();
    debugItems.clear();
}

// A stage added here also needs a case in fixedTick or variableTick, which ignore stages they do
// not know.
void RenderComponentSystem::getUpdateStages(std::vector<UpdateStage>& stages) {
    stages.push_back({stages::kStepStart, kOrder});
    stages.push_back({stages::kInterpolate, kOrder});
    stages.push_back({stages::kRenderUpdate, kOrder});
    stages.push_back({stages::kBounds, kOrder});
}

// The order is that of a hash map, so callers cannot rely on it. Classes mapped after this call
// are announced to the world by addSubSystem instead.
void RenderComponentSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    for (const auto& [cls, subSystem] : subSystemsByClass) types.push_back(cls);
}

void RenderComponentSystem::initialize(WorldContext* worldContext) {
    // createComponent returns null as long as this is not set.
    context = worldContext;
    auto* made = new DefaultRenderComponentSubSystem();
    defaultSubSystem = made;
    // The class map keeps the first claimant, so a sub-system added after this one cannot take
    // over the default one's classes; it also updates and draws later.
    addSubSystem(made);
    loadDebugResources();
}

void RenderComponentSystem::loadDebugResources() {
    const URI& linesUri = builtinMaterialUri(BuiltinMaterial::LinesSmooth);
    static const URI s_dynamicMesh("builtin", "dynamic_mesh");
    const std::shared_ptr<Material> lines = Material::fastCastShared(Resources::get().load(linesUri));
    // Cloned because the depth offset set below would otherwise be written into the loaded builtin
    // material itself.
    std::shared_ptr<Material> material = lines ? lines->clone() : nullptr;
    std::shared_ptr<DynamicMeshResource> mesh =
        DynamicMeshResource::fastCastShared(Resources::get().load(s_dynamicMesh));
    if (!material || !mesh) {
        dbg::print("RenderComponentSystem::initialize - no %s: the debug views stay off",
                   material ? "builtin dynamic mesh" : "clone of the builtin smooth lines material");
        return;
    }
    material->properties.depthOffset = kDebugDepthOffset;
    debugBinding = bindingOf(material);

    // The twelve edges of the unit cube around the origin, one line per pair.
    static constexpr float kCorners[8][3] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},   {0.5f, 0.5f, 0.5f},
                                             {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f},
                                             {0.5f, 0.5f, -0.5f},  {-0.5f, 0.5f, -0.5f}};
    // Corners 0 to 3 are the face at z = 0.5 and 4 to 7 the one at z = -0.5. The first four pairs
    // go round the front face, the next four join the faces (0-4, 3-7, 1-5, 2-6), and the last
    // four go round the back. That makes 24 vertices, the count passed to reset.
    static constexpr int kEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 0, 4, 3, 7, 1, 5, 2, 6, 4, 5, 5, 6, 6, 7, 7, 4};
    mesh->reset(VertexDescription::Vertex, HardwareMeshBuffer::LineList, 24);
    for (int corner : kEdges)
        mesh->add(DynamicMeshVertex(Vector3<float>{kCorners[corner][0], kCorners[corner][1], kCorners[corner][2]}));
    mesh->flush();
    // Stored only when both are ready, so after the early return above hasDebugResources() is
    // false and collectRenderItems skips the debug views.
    debugMaterial = std::move(material);
    debugBoxMesh = std::move(mesh);
}

// --- Sub-systems -----------------------------------------------------------------------

void RenderComponentSystem::addSubSystem(RenderComponentSubSystem* subSystem) {
    // Owned before any check, so the early return for a duplicate class deletes the newcomer.
    std::unique_ptr<RenderComponentSubSystem> owned(subSystem);
    if (!subSystem) return;
    for (const auto& present : subSystems)
        if (present->getClassInfo().id == subSystem->getClassInfo().id) return;
    // The sub-system joins the list even if all its classes turn out to be taken: it is still
    // updated and drawn, but createComponent assigns it no components. The raw pointer stays valid
    // after the move.
    subSystems.push_back(std::move(owned));
    std::vector<const casting::class_info*> types;
    subSystem->getHandledComponentTypes(types);
    for (const casting::class_info* cls : types) {
        if (!cls) continue;
        const auto [it, added] = subSystemsByClass.emplace(cls, subSystem);
        if (!added) {
            dbg::print(
                "RenderComponentSystem::addSubSystem - '%s' is already managed by '%s', but '%s' is also "
                "trying to provide it",
                cls->name, it->second->getClassInfo().name, subSystem->getClassInfo().name);
            continue;
        }
        if (World* world = getWorld()) world->addComponentSystemTypeMapping(this, *cls);
    }
}

// Matches the exact class_info address, so a subclass of a handled class gets null unless it was
// mapped itself.
RenderComponentSubSystem* RenderComponentSystem::getSubSystemFor(const casting::class_info& cls) const {
    const auto it = subSystemsByClass.find(&cls);
    return it == subSystemsByClass.end() ? nullptr : it->second;
}

// --- Components ------------------------------------------------------------------------

Component* RenderComponentSystem::createComponent(const casting::class_info& cls) {
    RenderComponentSubSystem* subSystem = getSubSystemFor(cls);
    if (!context || !subSystem || !cls.isKindOf(RenderComponent::s_classInfo)) return nullptr;
    auto* component = static_cast<RenderComponent*>(createPooledComponent(context->pool, cls, kNodeSize));
    // Must come before nodeOf, which would otherwise compute an address kNodeSize bytes below
    // null.
    if (!component) return nullptr;
    // The bytes in front of the component are not a node until this construction; destroyComponent
    // ends the node's life by hand to match.
    new (nodeOf(*component)) RenderComponentNode();
    nodeOf(*component)->subSystem = subSystem;
    component->renderSystem = this;
    ++componentCount;
    return component;
}

void RenderComponentSystem::destroyComponent(Component* component) {
    RenderComponentNode* node = nodeOf(*static_cast<RenderComponent*>(component));
    // Comes first, while the node is intact: the list, the sub-system and the tree leaf may still
    // refer to it. It does nothing for a component that is not registered.
    unregisterRenderable(*node);
    node->~RenderComponentNode();
    destroyPooledComponent(context->pool, component, kNodeSize);
    --componentCount;
}

// --- Registration ----------------------------------------------------------------------

void RenderComponentSystem::onRenderableChanged(RenderComponent& component, bool renderable) {
    RenderComponentNode* node = component.getNode();
    if (!node) return;
    if (renderable)
        registerRenderable(*node);
    else
        unregisterRenderable(*node);
}

void RenderComponentSystem::registerRenderable(RenderComponentNode& node) {
    if (node.has(RenderComponentNode::Registered)) return;
    RenderComponent& component = *componentOf(node);
    const GameObject* owner = component.getOwner();
    // A removed component (a script may still hold it until the flush) stays out.
    if (component.isRemoved() || !owner || owner->isDestroyed()) return;
    // Copied into the node because unregisterRenderable must find the list and tree chosen now,
    // even if the object's own flag has changed by then.
    const bool isStatic = owner->getStatic();
    node.set(RenderComponentNode::Static, isStatic);
    std::vector<RenderComponentNode*>& list = isStatic ? staticNodes : movingNodes;
    // The index is taken before the push, so it is the node's own position; it lets the node be
    // removed later without a search.
    node.listIndex = static_cast<int32_t>(list.size());
    list.push_back(&node);
    // Shown again after a while hidden, it starts from where it is now, not from
    // where it was last drawn.
    if (!isStatic) node.set(RenderComponentNode::Snap, true);
    if (isStatic) {
        // Taken once: a static node is neither interpolated nor moved.
        node.current = worldTransformOf(component);
        node.previous = node.current;
        node.current.getMatrix(node.matrix);
        node.previousColor = node.currentColor = component.color;
        // The box goes through the matrix before the component's scale is put on it below, so the
        // order of these two steps decides the size of the box.
        component.getLocalBounds(node.worldBox);
        node.worldBox.transformed(node.matrix);
        if (const std::optional<Vector3<float>>& s = component.getOptionalScale()) {
            applyScale(node.current, *s);
            node.previous = node.current;
            node.current.getMatrix(node.matrix);
        }
        node.leaf = staticTree.addLeaf(node.worldBox, &node);
        // Counts only leaves that were really inserted, since the count drives the rebuild test.
        if (node.leaf) ++staticLeavesAdded;
    }
    // A static node's matrix, colour and box are already filled at this point. A moving node still
    // has the matrix of its last interpolation, or identity if it had none.
    node.subSystem->becameRenderable(component, node, itemPool);
    node.set(RenderComponentNode::Registered, true);
}

void RenderComponentSystem::unregisterRenderable(RenderComponentNode& node) {
    if (!node.has(RenderComponentNode::Registered)) return;
    const bool isStatic = node.has(RenderComponentNode::Static);
    std::vector<RenderComponentNode*>& list = isStatic ? staticNodes : movingNodes;
    const auto index = static_cast<size_t>(node.listIndex);
    // The last node fills the gap and its index follows: removing b from {a, b, c} leaves {a, c}
    // with c at 1. If the node is itself the last, it is assigned to itself and -1 is written
    // afterwards. This reorders the list, so nothing may unregister during a walk over it.
    list[index] = list.back();
    list[index]->listIndex = static_cast<int32_t>(index);
    list.pop_back();
    node.listIndex = -1;
    node.subSystem->becameUnrenderable(*componentOf(node), node, itemPool);
    node.set(RenderComponentNode::Registered, false);
    // A moving node has no leaf before its first bounds stage, or when it is not Bounded. A leaf
    // left behind would lead rayPick to a node that is no longer registered.
    if (node.leaf) {
        (isStatic ? staticTree : movingTree).eraseLeaf(node.leaf);
        node.leaf = nullptr;
    }
}

void RenderComponentSystem::onStaticChanged(RenderComponentNode& node) {
    if (!node.has(RenderComponentNode::Registered)) return;
    // The order matters: unregistering uses the old static flag kept in the node, and registering
    // then reads the object's present one. The sub-system sees a full release and a new start.
    unregisterRenderable(node);
    registerRenderable(node);
}

void RenderComponentSystem::onTeleported(RenderComponentNode& node) {
    node.current = worldTransformOf(*componentOf(node));
    node.previous = node.current;
}

// --- Stages ----------------------------------------------------------------------------

void RenderComponentSystem::fixedTick(uint32_t stage, float dt) {
    // Only records that a step ran; the transforms are sampled later, in interpolate, which clears
    // the flag.
    if (stage == stages::kStepStart) fixedStepped = true;
}

void RenderComponentSystem::variableTick(uint32_t stage, float frameDelta, float alpha) {
    switch (stage) {
        case stages::kInterpolate: interpolate(alpha); break;
        case stages::kRenderUpdate:
            for (const auto& subSystem : subSystems) subSystem->update(frameDelta, alpha);
            break;
        case stages::kBounds:
            updateMovingBounds();
            if (staticTreeWantsRebuild()) rebuildStaticTree();
            break;
        default: break;
    }
}

Transform RenderComponentSystem::scaledWorldTransform(RenderComponent& component) {
    Transform t = worldTransformOf(component);
    if (const std::optional<Vector3<float>>& s = component.getOptionalScale()) applyScale(t, *s);
    return t;
}

// The first call has one sample, so it uses it for both ends and ignores alpha. After a fixed step
// the old current becomes previous and a new current is read: an object at x = 2 and then at 4
// ends with previous 2 and current 4. Frames without a step blend the same pair again at the new
// alpha.
void RenderComponentSystem::interpolate(float alpha) {
    Transform blended;
    if (!initialized) {
        for (RenderComponentNode* node : movingNodes) {
            RenderComponent& component = *componentOf(*node);
            node->current = scaledWorldTransform(component);
            node->previous = node->current;
            node->current.getMatrix(node->matrix);
            node->currentColor = node->previousColor = component.getGlobalColor();
            node->set(RenderComponentNode::Snap, false);
        }
        initialized = true;
    } else if (fixedStepped) {
        for (RenderComponentNode* node : movingNodes) {
            RenderComponent& component = *componentOf(*node);
            node->currentColor = component.getGlobalColor();
            // Must precede the new sample, which overwrites the only copy of the old one.
            node->previous = node->current;
            node->current = scaledWorldTransform(component);
            // The flag is cleared here and on the first call, but not on frames without a step, so
            // a node registered between steps is sampled afresh each frame until a step comes.
            if (node->has(RenderComponentNode::Snap)) {
                node->previous = node->current;
                node->previousColor = node->currentColor;
                node->set(RenderComponentNode::Snap, false);
            }
            Transform::interpolate(node->previous, blended, node->current, alpha);
            blended.getMatrix(node->matrix);
            node->previousColor = node->currentColor;
        }
    } else {
        for (RenderComponentNode* node : movingNodes) {
            // Registered since the last fixed step: drawn where it is, not where it
            // was when it was last registered (its colours wait for the step).
            if (node->has(RenderComponentNode::Snap))
                node->previous = node->current = scaledWorldTransform(*componentOf(*node));
            Transform::interpolate(node->previous, blended, node->current, alpha);
            blended.getMatrix(node->matrix);
        }
    }
    // Cleared on all three paths, so a step that has been taken into account does not shift the
    // pair again next frame.
    fixedStepped = false;
}

void RenderComponentSystem::updateMovingBounds() {
    // Every move starts with a chain of dependent loads (node, its leaf, the leaf's
    // parent) that misses the cache once the objects outgrow it; asking for the
    // nodes a few moves ahead lets those waits overlap the current move.
    const size_t count = movingNodes.size();
    for (size_t i = 0; i < count; ++i) {
        // The bounds tests keep the look-ahead inside the list; the last moves simply go without
        // these requests.
        if (i + kLeafAhead < count) __builtin_prefetch(&movingNodes[i + kLeafAhead]->leaf);
        if (i + kParentAhead < count)
            if (const AABBTree::Node* ahead = movingNodes[i + kParentAhead]->leaf) __builtin_prefetch(ahead);
        // The parent may be null, as for a root. That is harmless, because a prefetch of an
        // invalid address does not fault.
        if (i + kGrandAhead < count)
            if (const AABBTree::Node* ahead = movingNodes[i + kGrandAhead]->leaf) __builtin_prefetch(ahead->parent);
        RenderComponentNode* node = movingNodes[i];
        // An unbounded moving node gets no leaf here, so ray picks do not find it.
        if (!node->has(RenderComponentNode::Bounded)) continue;
        if (componentOf(*node)->getBillboardMode() != BillboardMode_None) {
            // A billboard turns to the camera: the cube around the box's centre whose
            // edge is its longest extent holds it in every orientation about the centre.
            AABB<float>& box = node->worldBox;
            // A box from (0, 0, 0) to (4, 2, 1) has half = 2 and centre (2, 1, 0.5), so it becomes
            // (0, -1, -1.5) to (4, 3, 2.5). Applied to that cube again, the step returns the same
            // cube, so a box that is not refreshed does not grow from frame to frame.
            const Vector3<float> extent = box.max - box.min;
            const float half = std::max(std::max(extent.x, extent.y), extent.z) * 0.5f;
            const Vector3<float> centre = (box.min + box.max) * 0.5f;
            box.min = centre - Vector3<float>{half, half, half};
            box.max = centre + Vector3<float>{half, half, half};
        }
        // The leaf is made here and not at registration, because a moving node's box is brought up
        // to date only by the sub-system's update.
        if (!node->leaf)
            node->leaf = movingTree.addLeaf(node->worldBox, node);
        else
            movingTree.moveLeaf(node->leaf, node->worldBox);
    }
    movingTree.refine(1);
}

bool RenderComponentSystem::staticTreeWantsRebuild() const {
    // The leaf count includes the new leaves: with 100 leaves, 25 new ones trigger a rebuild (25 *
    // 4 = 100) and 24 do not (96). The first test matters for an empty tree, where 0 >= 0 would
    // ask for a rebuild every frame.
    return staticLeavesAdded > 0 && staticLeavesAdded * kStaticRebuildShare >= staticTree.getLeafCount();
}

void RenderComponentSystem::rebuildStaticTree() {
    staticTree.rebuild(AABBTree::kDefaultRebuildThreshold);
    // Without this reset the rebuild test could stay true and the tree would be rebuilt every
    // frame.
    staticLeavesAdded = 0;
    ++staticRebuilds;
}

const AABBTree& RenderComponentSystem::getStaticTree() {
    if (staticTreeWantsRebuild()) rebuildStaticTree();
    return staticTree;
}

// --- Drawing ---------------------------------------------------------------------------

void RenderComponentSystem::collectRenderItems(std::vector<RenderItem*>& out, const CameraRenderContext& context,
                                               float alpha) {
    // Columns f × u, u, -f: turns an object's z axis against the camera's forward
    // vector and its y axis along the camera's up vector.
    const Vector3<float>& f = context.block.forward;
    const Vector3<float>& u = context.block.up;
    const Vector3<float> side = cross(f, u);
    Matrix4 billboard = Matrix4::identity();
    const Vector3<float> columns[3] = {side, u, -f};
    // The matrix is row-major, so each vector is written down a column, at c, 4 + c and 8 + c. For
    // forward (0, 0, -1) and up (0, 1, 0) the side is (1, 0, 0) and the result is the identity.
    for (int c = 0; c < 3; ++c) {
        billboard.m[c] = columns[c].x;
        billboard.m[4 + c] = columns[c].y;
        billboard.m[8 + c] = columns[c].z;
    }
    // `context` is the camera pass given as parameter here; it hides the member of the same name.
    for (const auto& subSystem : subSystems) subSystem->draw(out, context, billboard, alpha);

    if (!(renderAabbs || renderAabbTree) || !hasDebugResources()) return;
    // Runs on through both views, so no two boxes of one pass share a debug item.
    size_t number = 0;
    if (renderAabbs) {
        for (const auto* list : {&movingNodes, &staticNodes})
            for (const RenderComponentNode* node : *list)
                emitDebugBox(number++, node->worldBox, kNodeBoxColour, componentOf(*node)->getId(), context, out);
    }
    if (renderAabbTree) {
        emitTreeBoxes(movingTree, kMovingTreeColour, number, context, out);
        emitTreeBoxes(staticTree, kStaticTreeColour, number, context, out);
    }
}

void RenderComponentSystem::emitTreeBoxes(const AABBTree& tree, const Color<float>& colour, size_t& number,
                                          const CameraRenderContext& context, std::vector<RenderItem*>& out) {
    treeWalk.clear();
    if (const AABBTree::Node* root = tree.getRoot()) treeWalk.push_back(root);
    while (!treeWalk.empty()) {
        const AABBTree::Node* node = treeWalk.back();
        treeWalk.pop_back();
        Color<float> shade = colour;
        if (!node->isLeaf()) {
            shade.a = kInnerNodeAlpha;
            // The second child is pushed first, so the first one is popped next and the walk goes
            // depth first, parents before children.
            treeWalk.push_back(node->children[1]);
            treeWalk.push_back(node->children[0]);
        }
        // Keeps only the low 32 bits of the address on a 64-bit build, so the tag can label a box
        // but cannot be turned back into a pointer.
        const auto tag = static_cast<int32_t>(reinterpret_cast<uintptr_t>(node));
        emitDebugBox(number++, node->box, shade, tag, context, out);
    }
}

void RenderComponentSystem::emitDebugBox(size_t number, const AABB<float>& box, const Color<float>& colour, int32_t tag,
                                         const CameraRenderContext& context, std::vector<RenderItem*>& out) {
    // The item list grows by one when a pass needs more boxes than any pass before it; otherwise
    // existing items are reused.
    if (number == debugItems.size()) {
        RenderItem* item = itemPool.take();
        if (!item) return;
        // The items hold raw pointers; the system's shared pointers keep the binding, material and
        // mesh alive.
        item->binding = debugBinding.get();
        item->material = debugMaterial.get();
        item->mesh = debugBoxMesh.get();
        item->queue = static_cast<uint8_t>(debugMaterial->properties.renderQueue);
        debugItems.push_back(item);
    }
    // After a failed take the numbers run ahead of the list: with 10 items and no memory for box
    // 10, box 11 ends here and is left out of the pass.
    if (number >= debugItems.size()) return;
    // The same item is overwritten by the next pass, so the items appended for one camera must be
    // used before the next collection.
    RenderItem* item = debugItems[number];
    item->color = colour;
    // The unit cube scaled to the box and moved to its centre.
    Matrix4 placed = Matrix4::identity();
    // For a box from x = 1 to 3 the scale is 2 and the offset 2, so the cube's -0.5 lands on 1 and
    // its 0.5 on 3.
    placed.m[0] = box.max.x - box.min.x;
    placed.m[5] = box.max.y - box.min.y;
    placed.m[10] = box.max.z - box.min.z;
    placed.m[3] = (box.min.x + box.max.x) * 0.5f;
    placed.m[7] = (box.min.y + box.max.y) * 0.5f;
    placed.m[11] = (box.min.z + box.max.z) * 0.5f;
    Matrix4::multiply(item->modelView, context.block.view, placed);
    // The cube's origin maps to the centre of the box, so this is the distance of the centre.
    item->viewDistance = context.viewDistance(item->modelView, Vector3<float>{});
    item->actorId = tag;
    out.push_back(item);
}

// --- Picking ---------------------------------------------------------------------------

void RenderComponentSystem::rayPick(const Vector3<float>& start, const Vector3<float>& end,
                                    std::vector<RayPickResult>& out, uint32_t mask) {
    out.clear();
    // A member so that its capacity is reused; it must be emptied because both trees add their
    // hits to it.
    pickHits.clear();
    if (staticTreeWantsRebuild()) rebuildStaticTree();
    movingTree.castRay(start, end, pickHits);
    staticTree.castRay(start, end, pickHits);
    if (pickHits.empty()) return;
    Ray ray{start, end - start};
    // With a unit direction the hit distances are lengths in world units, comparable between
    // nodes.
    ray.direction.normalize();
    for (const AABBTree::Node* leaf : pickHits) {
        auto* node = static_cast<RenderComponentNode*>(leaf->userData());
        RenderComponent* component = componentOf(*node);
        const GameObject* owner = component->getOwner();
        if (!owner || (owner->getLayers() & mask) == 0) continue;
        RayPickResult hit;
        // The trees only supply candidates; the node's own box decides. A NaN distance has to be
        // dropped because it would break the strict ordering std::sort requires.
        if (!intersectRayAABB(node->worldBox, ray, &hit.point, &hit.distance) || std::isnan(hit.distance)) continue;
        hit.node = node;
        hit.origin = start;
        hit.component = ComponentHandle(component);
        out.push_back(std::move(hit));
    }
    std::sort(out.begin(), out.end(), [](const RayPickResult& a, const RayPickResult& b) {
        // std::sort does not keep the order of equal elements, so the component id makes ties come
        // out the same whatever order the trees report.
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.component.getComponentId() < b.component.getComponentId();
    });
}

}  // namespace engine::hydra
