/*
 * Draws skeleton instances by turning each sub-mesh of a resource into a record with a render item
 * and a matrix buffer. becameRenderable builds the records, updatePoses poses each listed node and
 * fills their buffers and the node's world box, and draw reads those buffers to emit items, so
 * updatePoses has to run before draw in a frame. One scratch pose is shared by every node and also
 * by localBounds; whatever must outlive the next sampling is copied out of it. becameUnrenderable
 * hands the items back and frees the buffers.
 */
#include "engine/world/skeleton/skeleton_render.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/world.h"
#include "engine/world/render/default_render_sub_system.h"
#include "engine/world/skeleton/skeleton_component.h"
#include "engine/world/skeleton/skeleton_resource.h"

WORLD_CLASS_IMPL(engine::hydra::SkeletonRenderComponent, engine::hydra::RenderComponent)
ENGINE_CLASS_IMPL(engine::hydra::SkeletonRenderComponentSubSystem, engine::hydra::RenderComponentSubSystem)

namespace engine::hydra {

using namespace anim::kit;

namespace {

// Below one step of an 8-bit alpha channel nothing shows.
constexpr float kVisibleAlpha = 1.0f / 255.0f;

// Four floats in one register (the compiler's portable vector type). Each lane
// does the scalar operations in the scalar order, so boxes come out to the bit.
typedef float Lane4 __attribute__((vector_size(16)));

// Goes through memcpy because the source floats, such as the rows of a kit matrix, need not be
// aligned to 16 bytes as a Lane4 load would demand.
inline Lane4 load4(const float* p) {
    Lane4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The union of boxes moved by kit matrices (p' = p·M), each per axis from the
// box's ends: the translation plus, per source axis, the smaller (larger) of the
// two products.
struct BoxUnion {
    // Both corners mean nothing until `any` is set.
    Lane4 lo{}, hi{};
    bool any = false;

    // Taking the smaller and larger product per axis keeps the box right under mirroring. If x is
    // only scaled by -2 and moved by 10, a box from 1 to 3 gives the products -2 and -6, so the
    // result runs from 10 - 6 = 4 to 10 - 2 = 8. The fourth lane is carried along and ignored by
    // box().
    void add(const AABB<float>& box, const float* m) {
        const float boxLo[3] = {box.min.x, box.min.y, box.min.z};
        const float boxHi[3] = {box.max.x, box.max.y, box.max.z};
        Lane4 outLo = load4(m + 12), outHi = outLo;
        for (int i = 0; i < 3; ++i) {
            const Lane4 row = load4(m + 4 * i);
            const Lane4 a = row * boxLo[i], b = row * boxHi[i];
            outLo += b < a ? b : a;
            outHi += a < b ? b : a;
        }
        // The first box replaces the zeroed corners; merging with them would stretch every union
        // to the origin.
        if (!any) {
            lo = outLo;
            hi = outHi;
            any = true;
            return;
        }
        lo = outLo < lo ? outLo : lo;
        hi = hi < outHi ? outHi : hi;
    }
    AABB<float> box() const { return AABB<float>::fromMinMax({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}); }
};

// Bones each vertex can name, taken from the width of the bone index element. A layout without one
// still needs a single matrix, hence 1.
int paletteSizeOf(const VertexDescription& layout) {
    if (!layout.has(VertexDescription::SlotBoneIndices)) return 1;
    return std::max<int>(1, int(layout.element(VertexDescription::SlotBoneIndices).count()));
}

// How many entries of a sub-mesh's bone list boundsFromScratch visits. The cap of 4 matches the
// limit in that loop; a mesh without weights follows one bone, and no mesh at all follows none.
int influenceCountOf(const SkeletonMeshResource* proxy) {
    if (!proxy) return 0;
    const VertexDescription& layout = proxy->getMeshSource()->getDeformable().layout;
    if (!layout.has(VertexDescription::SlotBoneWeights)) return 1;
    return std::min<int>(4, int(layout.element(VertexDescription::SlotBoneWeights).count()));
}

SkeletonRenderComponent* componentOf(RenderComponentNode* node) {
    return static_cast<SkeletonRenderComponent*>(RenderComponentSystem::componentOf(*node));
}

}  // namespace

// --- SkeletonRenderComponent ----------------------------------------------------------

void SkeletonRenderComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&SkeletonRenderComponent::onLayerChanged>(records);
}

SkeletonRenderComponent::SkeletonRenderComponent() : materials(std::make_shared<MultiMaterialBindingProxy>()) {
    materials->setMaterial(Material::fastCastShared(Resources::get().load(builtinMaterialUri(BuiltinMaterial::Opaque))),
                           false, false);
}

SkeletonRenderComponent::~SkeletonRenderComponent() = default;

// Looks the instance up once, here: the owner's SkeletonComponent must already have its instance,
// otherwise this component stays undrawable until it is attached again.
void SkeletonRenderComponent::attached(class_base* initialData) {
    RenderComponent::attached(initialData);
    GameObject* owner = getOwner();
    auto* skeleton = owner ? owner->getComponent<SkeletonComponent>() : nullptr;
    std::shared_ptr<SkeletonResourceInstance> found = skeleton ? skeleton->getInstance() : nullptr;
    if (found == instance) return;
    // Draw records point at sub-meshes inside the old instance's resource, so the component stops
    // being drawable before that instance is let go, and becomes drawable again only with the new
    // one in place.
    setDrawable(false);
    instance = std::move(found);
    setDrawable(instance != nullptr);
}

// The box is in the skeleton's model space, and stays a default box when there is no sub-system or
// no instance.
void SkeletonRenderComponent::getLocalBounds(AABB<float>& out) const {
    out = AABB<float>{};
    auto* sub = SkeletonRenderComponentSubSystem::fastCast(getSubSystem());
    if (sub && instance) sub->localBounds(*this, out);
}

// Each item received its own copy of the layer mask when it was made, so a change of layers has to
// be written into the existing items.
void SkeletonRenderComponent::onLayerChanged(const GameObject_onLayerChanged& message) {
    for (auto* list : {&rigidDraws, &deformableDraws})
        for (SkeletonDrawRecord& record : *list)
            if (record.item) record.item->layerMask = message.newLayers;
}

void SkeletonRenderComponent::setTexture(const URI& uri, const TextureOptions& options) {
    materials->setTexture(0, TextureResource::fastCastShared(Resources::get().load(uri, OptionValue(options))));
}

// --- SkeletonRenderComponentSubSystem -------------------------------------------------

SkeletonRenderComponentSubSystem::SkeletonRenderComponentSubSystem(SkeletonComponentSystem* system, World* world)
    : system(system), world(world), defaultLayout(makeDefaultLayout()) {}

SkeletonRenderComponentSubSystem::~SkeletonRenderComponentSubSystem() = default;

// Two weights and two indices a vertex, which makes paletteSizeOf give 2 for components that set
// no layout of their own.
VertexDescription SkeletonRenderComponentSubSystem::makeDefaultLayout() {
    return VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>|bone_weights<u16,2>|bone_indices<u16,2>");
}

void SkeletonRenderComponentSubSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&SkeletonRenderComponent::s_classInfo);
}

// The visibility array follows the scratch poses and is resized only when they grow; draw still
// checks its size before using it.
void SkeletonRenderComponentSubSystem::reserveBones(int boneCount) {
    if (scratch.reserve(boneCount)) visibility.resize(size_t(boneCount));
}

// Makes one record per sub-mesh that has both a mesh and a free item. The node is listed even when
// no record came out of it, but not when the component has no instance; becameUnrenderable relies
// on the node's index to tell these cases apart.
void SkeletonRenderComponentSubSystem::becameRenderable(RenderComponent& base, RenderComponentNode& node,
                                                        RenderItemAllocator& items) {
    auto& component = static_cast<SkeletonRenderComponent&>(base);
    if (!component.instance) return;
    const std::shared_ptr<SkeletonResource>& resource = component.instance->getResource();
    const VertexDescription& layout = component.vertexLayout ? *component.vertexLayout : defaultLayout;
    std::shared_ptr<SkeletonMeshSource> source = resource->getMeshSource(layout);
    const int paletteSize = paletteSizeOf(layout);
    const uint32_t layers = component.getOwner() ? component.getOwner()->getLayers() : 0;
    for (const SkeletonSubMesh& subMesh : resource->getSubMeshes()) {
        std::shared_ptr<SkeletonMeshResource> proxy = source ? source->getMesh(subMesh.index) : nullptr;
        // An unreadable file gives no mesh: nothing to draw for that sub-mesh.
        if (!proxy) continue;
        // An item is taken only once the mesh is known to exist, so a skipped sub-mesh has none to
        // give back.
        RenderItem* item = items.take();
        if (!item) continue;
        SkeletonDrawRecord record;
        record.subMesh = &subMesh;
        // A rigid sub-mesh follows one bone with a full 4x4 matrix, which draw multiplies into the
        // model-view. A deformable one gets 3x4 matrices, 12 floats or three shader vectors a
        // bone, the size draw counts on when it uploads the palette.
        record.paletteSize = subMesh.rigid ? 1 : paletteSize;
        record.matrices = kitAllocateCompositeBuffer(
            record.paletteSize, subMesh.rigid ? KitCompositeKind::Matrix4x4 : KitCompositeKind::Matrix3x4);
        const AABB<float> bounds = proxy->getBounds().value_or(AABB<float>{});
        record.bounds = bounds;
        record.influences = subMesh.rigid ? 1 : influenceCountOf(proxy.get());
        if (!subMesh.rigid) {
            // The palette maps a mesh's local bone slots to skeleton bones. With a palette of 2
            // and a binding to bone 7 alone it becomes {7, 0}; without a binding every slot is
            // bone 0. Its length is capped to the bones whose three vectors fit in
            // kMaxPaletteVectors, the same cap draw applies.
            const KitMeshBinding* binding = subMesh.binding;
            const int bound = binding ? kitGetMeshBindingBoneCount(binding) : 0;
            const int32_t* boneList = binding ? kitGetMeshBindingToBoneIndices(binding) : nullptr;
            // A mesh bound to fewer bones than the palette holds repeats bone 0.
            for (int i = 0; i < std::min(record.paletteSize, kMaxPaletteVectors / 3); ++i)
                record.paletteBones.push_back(i < bound ? boneList[i] : 0);
        }
        // The middle of the untransformed box, the point draw measures view distance from.
        record.centre = {(bounds.min.x + bounds.max.x) * 0.5f, (bounds.min.y + bounds.max.y) * 0.5f,
                         (bounds.min.z + bounds.max.z) * 0.5f};
        item->actorId = component.getId();
        // The item keeps a bare pointer. The shared pointer moved into the record below holds the
        // mesh alive for as long as the record exists, so the pointer has to be read before that
        // move.
        item->mesh = proxy.get();
        item->layerMask = layers;
        record.item = item;
        record.proxy = std::move(proxy);
        (subMesh.rigid ? component.rigidDraws : component.deformableDraws).push_back(std::move(record));
    }
    // The node remembers its place in the list so that becameUnrenderable can take it out without
    // a search.
    node.subSystemIndex = int32_t(nodes.size());
    nodes.push_back(&node);
    reserveBones(resource->getBoneCount());
}

// Records do not free what they point to, so each item and buffer is released by hand before the
// lists are cleared.
void SkeletonRenderComponentSubSystem::becameUnrenderable(RenderComponent& base, RenderComponentNode& node,
                                                          RenderItemAllocator& items) {
    auto& component = static_cast<SkeletonRenderComponent&>(base);
    for (auto* list : {&component.rigidDraws, &component.deformableDraws}) {
        for (SkeletonDrawRecord& record : *list) {
            items.give(record.item);
            kitFreeCompositeBuffer(record.matrices);
        }
        list->clear();
    }
    // A negative index marks a node that was never listed, as happens when the component had no
    // instance.
    if (node.subSystemIndex < 0) return;
    const auto index = size_t(node.subSystemIndex);
    // The last node fills the gap, so the order of nodes is not kept: removing A from A, B, C
    // leaves C, B with C's index set to 0. When the removed node is itself the last, the next line
    // writes its old index again, which is why the reset to -1 comes at the end.
    nodes[index] = nodes.back();
    nodes[index]->subSystemIndex = int32_t(index);
    nodes.pop_back();
    node.subSystemIndex = -1;
}

// Samples the controls at `time` and leaves the result in the scratch poses, valid until the next
// sampling or copy. `offset` places the skeleton in the world; null keeps it in model space.
void SkeletonRenderComponentSubSystem::samplePose(SkeletonResourceInstance& instance, float time, const float* offset) {
    reserveBones(instance.getBoneCount());
    const float clock = instance.getClock();
    // The kit samples at the instance's clock, so the clock is moved for the call and put back
    // afterwards. Leaving it moved would shift the time the fixed step advances from.
    instance.setClock(time);
    kitSampleAndBuildWorldPose(instance.getModelInstance(), instance.getBoneCount(), offset, scratch.local,
                               scratch.world);
    instance.setClock(clock);
}

// Brings an instance's own pose into the same form samplePose leaves, world matrices and
// composites in the scratch pose, so the caller can go on without caring which of the two ran. The
// own pose is only read.
void SkeletonRenderComponentSubSystem::copyOwnPose(SkeletonResourceInstance& instance, const float* offset) {
    const int bones = instance.getBoneCount();
    reserveBones(bones);
    const float* own = kitGetWorldPose4x4Array(instance.getWorldPose());
    float* out = kitGetWorldPose4x4Array(scratch.world);
    // Row vectors: the bone's matrix first, then the offset.
    for (int b = 0; b < bones; ++b) {
        // Row 3 of a matrix holds the translation. A bone at (1, 2, 0) under an offset that only
        // moves by 5 in x gets o[12] = 1 * 1 + 1 * 5 = 6 and o[13] = 2.
        const float* m = own + 16 * b;
        float* o = out + 16 * b;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                o[4 * r + c] = m[4 * r] * offset[c] + m[4 * r + 1] * offset[4 + c] + m[4 * r + 2] * offset[8 + c] +
                               m[4 * r + 3] * offset[12 + c];
    }
    // Composites are derived from the world matrices just written. Without this step the bounds
    // and the rigid matrices would come from whatever node used the scratch pose before.
    kitRebuildCompositeMatrices(instance.getSkeleton(), 0, bones, scratch.world,
                                kitGetWorldPoseComposite4x4Array(scratch.world));
}

// Expects the scratch pose to hold this component's pose already. A rigid box moves with its one
// bone; a deformable mesh has its whole box moved by each bone visited, and the union is taken.
// When no box was added it returns false and leaves `out` alone.
bool SkeletonRenderComponentSubSystem::boundsFromScratch(const SkeletonRenderComponent& component,
                                                         AABB<float>& out) const {
    const float* composites = kitGetWorldPoseComposite4x4Array(scratch.world);
    const int bones = component.instance->getBoneCount();
    BoxUnion boxes;
    for (const SkeletonDrawRecord& record : component.rigidDraws)
        boxes.add(record.bounds, composites + 16 * record.subMesh->firstBone());
    for (const SkeletonDrawRecord& record : component.deformableDraws) {
        for (int i = 0; i < record.influences && i < 4; ++i) {
            const int b = record.subMesh->bones[i];
            // Bone lists can have unused entries, and an index past the skeleton would read beyond
            // the composites.
            if (b == SkeletonSubMesh::kNoBone || b >= bones) continue;
            boxes.add(record.bounds, composites + 16 * b);
        }
    }
    if (boxes.any) out = boxes.box();
    return boxes.any;
}

// Overwrites the shared scratch pose, so a caller must not expect an earlier sampled pose to
// survive it.
void SkeletonRenderComponentSubSystem::localBounds(const SkeletonRenderComponent& component, AABB<float>& out) {
    out = AABB<float>{};
    if (!component.instance || !component.instance->getModelInstance()) return;
    samplePose(*component.instance, component.instance->getClock(), nullptr);
    AABB<float> box{};
    if (boundsFromScratch(component, box)) out = box;
}

// Poses are drawn between fixed steps, up to one step behind the clock. With a clock of 2.00, a
// step of 0.02 and alpha 0.25 the pose is taken at 2.00 - 0.75 * 0.02 = 1.985; alpha 1 gives the
// clock itself. Without a world the step is 0 and the clock is used as it is.
void SkeletonRenderComponentSubSystem::updatePoses(float alpha) {
    const float step = world ? world->getContext().dt : 0.0f;
    for (RenderComponentNode* node : nodes) {
        SkeletonRenderComponent& component = *componentOf(node);
        SkeletonResourceInstance* instance = component.instance.get();
        if (!instance || !instance->getModelInstance()) continue;
        float offset[16];
        kitMatrixFromEngine(node->matrix, offset);
        // A ragdoll's pose comes from physics, not from the controls.
        if (instance->ownsWorldPose())
            copyOwnPose(*instance, offset);
        else
            samplePose(*instance, instance->getClock() - (1.0f - alpha) * step, offset);
        // Fetched after the pose was made, because sampling or copying may first grow the scratch
        // poses and replace their storage.
        const float* composites = kitGetWorldPoseComposite4x4Array(scratch.world);
        AABB<float> box{};
        // A component with no boxes shrinks to a point at the node's position, which the engine
        // matrix keeps in elements 3, 7 and 11.
        if (boundsFromScratch(component, box))
            node->worldBox = box;
        else
            node->worldBox = AABB<float>::fromMinMax({node->matrix.m[3], node->matrix.m[7], node->matrix.m[11]},
                                                     {node->matrix.m[3], node->matrix.m[7], node->matrix.m[11]});
        // The next node reuses the scratch pose, so what draw needs is copied out now: 64 bytes
        // are the 16 floats of one matrix.
        for (SkeletonDrawRecord& record : component.rigidDraws)
            std::memcpy(record.matrices, composites + 16 * record.subMesh->firstBone(), 64);
        const KitSkeleton* skeleton = instance->getSkeleton();
        for (SkeletonDrawRecord& record : component.deformableDraws)
            kitBuildIndexedCompositeBuffer(skeleton, scratch.world, record.paletteBones.data(),
                                           int(record.paletteBones.size()), record.matrices);
    }
}

// Adds an item for each record that can be seen, using the matrices updatePoses stored. Bone
// visibility scales an item's alpha, and items left below kVisibleAlpha are not added.
void SkeletonRenderComponentSubSystem::draw(std::vector<RenderItem*>& out, const CameraRenderContext& context,
                                            const Matrix4& billboard, float alpha) {
    const float step = world ? world->getContext().dt : 0.0f;
    for (RenderComponentNode* node : nodes) {
        SkeletonRenderComponent& component = *componentOf(node);
        SkeletonResourceInstance* instance = component.instance.get();
        if (!instance) continue;
        const int bones = instance->getBoneCount();
        if (int(visibility.size()) < bones) visibility.resize(size_t(bones));
        // Bones start fully visible, so an instance without visibility tracks draws at the node's
        // own alpha. The array is shared by the nodes and must be refilled for each.
        std::fill(visibility.begin(), visibility.begin() + bones, 1.0f);
        const auto& subMeshes = instance->getResource()->getSubMeshes();
        if (instance->hasVisibilityTracks() && instance->getModelInstance()) {
            const float clock = instance->getClock();
            // The same time updatePoses samples at, so that visibility and pose agree. The clock
            // is put back after the loop.
            instance->setClock(clock - (1.0f - alpha) * step);
            KitModelInstance* model = instance->getModelInstance();
            for (KitModelControlBinding* b = kitModelControlsBegin(model); b != kitModelControlsEnd(model);
                 b = kitModelControlsNext(b)) {
                KitControl* control = kitGetControlFromBinding(b);
                auto* animation = static_cast<const SkeletonAnimation*>(kitGetControlUserDataArray(control)[1]);
                // Slot 1 of the user data names the animation a control plays; a control without
                // one has no visibility to offer.
                if (!animation) continue;
                const float w = kitGetControlEffectiveWeight(control);
                const float t = kitGetControlClampedLocalClock(control);
                float r = 1;
                if (animation->rootVisibility) kitEvaluateCurve(1, animation->rootVisibility, t, &r);
                for (const SkeletonSubMesh& subMesh : subMeshes) {
                    const int bone = subMesh.firstBone();
                    if (bone >= bones) continue;
                    if (animation->boneVisibility.empty()) {
                        visibility[size_t(bone)] = w * r;
                    } else if (size_t(bone) < animation->boneVisibility.size() &&
                               animation->boneVisibility[size_t(bone)]) {
                        float v = 1;
                        kitEvaluateCurve(1, animation->boneVisibility[size_t(bone)], t, &v);
                        // Each control moves the value away from 1 by its weight. Two controls of
                        // weight 0.5 with curve values 0 and 1, and a root value of 1, give 1 -
                        // 0.5 + 0 = 0.5. Weight missing from a total of 1 counts as visible.
                        visibility[size_t(bone)] += w * (r * v - 1);
                    }
                }
            }
            instance->setClock(clock);
        }

        const Color<float>& a = node->previousColor;
        const Color<float>& c = node->currentColor;
        const Color<float> colour{a.r + (c.r - a.r) * alpha, a.g + (c.g - a.g) * alpha, a.b + (c.b - a.b) * alpha, a.a};
        // B = V × W × N⁻¹: the render system's billboard matrix with the node's own
        // matrix taken out again (the composites carry it).
        Matrix4 base;
        // Without a billboard W equals the node's matrix and cancels against its inverse, leaving
        // the view matrix alone.
        if (component.getBillboardMode() == BillboardMode_None) {
            base = context.block.view;
        } else {
            Matrix4 viewWorld;
            DefaultRenderComponentSubSystem::billboardMatrix(viewWorld, component.getBillboardMode(), node->matrix,
                                                             context, billboard);
            Matrix4 inverse = node->matrix;
            Matrix4::inverse(inverse);
            Matrix4::multiply(base, viewWorld, inverse);
        }
        MultiMaterialBindingProxy& materials = *component.materials;
        MaterialBinding* main = materials.getPrimary().get();
        Material* material = main ? main->material.get() : nullptr;
        // Nothing of this component can be drawn without a primary material.
        if (!material) continue;
        const auto queue = static_cast<uint8_t>(material->properties.renderQueue);
        for (SkeletonDrawRecord& record : component.rigidDraws) {
            RenderItem* item = record.item;
            item->color = colour;
            item->color.a = colour.a * visibility[size_t(record.subMesh->firstBone())];
            if (item->color.a < kVisibleAlpha) continue;
            float kit[16];
            std::memcpy(kit, record.matrices, sizeof kit);
            Matrix4 bone;
            engineMatrixFromKit(kit, bone);
            // The stored matrix already carries the node's placement, so the base must not contain
            // it a second time. Rigid items need no constants of their own and share the primary
            // binding.
            Matrix4::multiply(item->modelView, base, bone);
            item->viewDistance = context.viewDistance(item->modelView, record.centre);
            item->binding = main;
            item->material = material;
            item->queue = queue;
            out.push_back(item);
        }
        if (component.deformableDraws.empty()) continue;
        // Deformable sub-meshes need a material that skins. The flag keeps the message to one per
        // component instead of one per frame.
        if (!material->skinsVertices()) {
            if (!component.toldUnskinned) {
                dbg::print(
                    "SkeletonRenderComponentSubSystem::draw - this renderer cannot skin; %zu deformable "
                    "sub-meshes of component %d are not drawn",
                    component.deformableDraws.size(), component.getId());
                component.toldUnskinned = true;
            }
            continue;
        }
        // Each deformable item needs its own binding, because the bone matrices are a constant of
        // the binding; with a shared one, later sub-meshes would overwrite the matrices of earlier
        // ones. The count is changed only when it differs.
        if (materials.getMirrors().size() != component.deformableDraws.size())
            materials.setMirrorCount(component.deformableDraws.size());
        const auto& mirrors = materials.getMirrors();
        for (size_t i = 0; i < component.deformableDraws.size() && i < mirrors.size(); ++i) {
            SkeletonDrawRecord& record = component.deformableDraws[i];
            RenderItem* item = record.item;
            item->color = colour;
            item->color.a = colour.a * visibility[size_t(record.subMesh->firstBone())];
            if (item->color.a < kVisibleAlpha) continue;
            // The bone matrices applied to the vertices already include the node's placement, so
            // only the base goes here.
            item->modelView = base;
            item->viewDistance = context.viewDistance(item->modelView, record.centre);
            MaterialBinding* binding = mirrors[i].get();
            // Three vectors a bone: six for the default two-bone palette.
            const int vectors = std::min(3 * record.paletteSize, kMaxPaletteVectors);
            binding->setNamedConstant("bone_matrices", record.matrices, vectors);
            item->binding = binding;
            item->material = binding->material.get();
            item->queue = queue;
            out.push_back(item);
        }
    }
}

}  // namespace engine::hydra
