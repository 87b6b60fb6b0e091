/*
 * Turns registered mesh, sprite and skyplane components into render items for the camera passes.
 * Registration stores a pooled item on the component and an entry in a dense array, and the node
 * keeps that entry's index, so removal needs no search. The update step refreshes world boxes from
 * the node matrices, while draw fills the items again for a camera and appends them to the
 * caller's list. A component has one item for all passes, so a later draw call overwrites what an
 * earlier one wrote.
 */
#include "engine/world/render/default_render_sub_system.h"

#include "engine/foundation/log.h"
#include "engine/renderer/material.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::hydra::DefaultRenderComponentSubSystem, engine::hydra::RenderComponentSubSystem)

namespace engine::hydra {

namespace {

// Below one step of an 8-bit alpha channel nothing shows.
constexpr float kVisibleAlpha = 1.0f / 255.0f;

// `world` with its 3x3 block turned by `rotation` (applied after the object's own
// orientation and scale); position and last row kept.
Matrix4 turned(const Matrix4& world, const Matrix4& rotation) {
    // The copy keeps elements 3, 7, 11 and the last row. The products read `world`, not `out`, so
    // rows already written do not feed into later ones. With a quarter turn about z, an x column
    // of (2, 0, 0) becomes (0, 2, 0): the scale survives the turn.
    Matrix4 out = world;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[4 * r + c] = rotation.m[4 * r] * world.m[c] + rotation.m[4 * r + 1] * world.m[4 + c] +
                               rotation.m[4 * r + 2] * world.m[8 + c];
    return out;
}

// Returns a reference so that callers can both store and clear the pointer. The casts are
// unchecked and rely on `kind` having come from the component's class; sprites derive from the
// mesh component and use its field.
RenderItem*& itemOf(RenderComponent& component, DefaultRenderComponentSubSystem::Kind kind) {
    return kind == DefaultRenderComponentSubSystem::Mesh ? static_cast<MeshRenderComponent&>(component).item
                                                         : static_cast<SkyplaneRenderComponent&>(component).item;
}

}  // namespace

// Releases the material before the mesh; by declaration order alone the mesh would go first.
DefaultRenderComponentSubSystem::~DefaultRenderComponentSubSystem() {
    skyplaneMaterial.reset();
    skyplaneMesh.reset();
}

void DefaultRenderComponentSubSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&MeshRenderComponent::s_classInfo);
    types.push_back(&SpriteRenderComponent::s_classInfo);
    types.push_back(&SkyplaneRenderComponent::s_classInfo);
}

void DefaultRenderComponentSubSystem::becameRenderable(RenderComponent& component, RenderComponentNode& node,
                                                       RenderItemAllocator& items) {
    const casting::class_info& cls = component.getClassInfo();
    Kind kind;
    if (cls.isKindOf(MeshRenderComponent::s_classInfo)) {
        kind = Mesh;
    } else if (cls.isKindOf(SkyplaneRenderComponent::s_classInfo)) {
        kind = Skyplane;
    } else {
        dbg::print("DefaultRenderComponentSubSystem::becameRenderable - '%s' is unknown handled type", cls.name);
        return;
    }
    // The item is taken before anything is changed, so when none is to be had the component simply
    // gets no entry and its node's index stays as it was.
    RenderItem* item = items.take();
    if (!item) return;
    item->actorId = component.getId();
    // This is a snapshot of the owner's layers; later changes reach the item through the
    // component's onLayerChanged.
    item->layerMask = component.getOwner() ? component.getOwner()->getLayers() : 0;
    itemOf(component, kind) = item;
    if (kind == Skyplane) {
        // A skyplane covers the view wherever it is: no box, no leaf.
        node.set(RenderComponentNode::Bounded, false);
        static const URI s_skyplaneMesh("builtin", "skyplane_mesh");
        // Testing the pointers rather than a "loaded" flag means that a failed load is tried again
        // when the next skyplane registers.
        if (!skyplaneMaterial)
            skyplaneMaterial =
                Material::fastCastShared(Resources::get().load(builtinMaterialUri(BuiltinMaterial::SkyPlane)));
        if (!skyplaneMesh) skyplaneMesh = MeshResource::fastCastShared(Resources::get().load(s_skyplaneMesh));
    }
    node.subSystemIndex = static_cast<int32_t>(entries.size());
    entries.push_back({&node, kind});
}

void DefaultRenderComponentSubSystem::becameUnrenderable(RenderComponent& component, RenderComponentNode& node,
                                                         RenderItemAllocator& items) {
    // A node that got no entry (a class this sub-system does not draw) has nothing here.
    if (node.subSystemIndex < 0) return;
    // The last entry moves into the freed slot. Removing B from A, B, C, D puts D at index 1 and
    // writes 1 into D's node. When the removed entry is itself the last, that write hits `node`,
    // which is why its index is set to -1 only at the end.
    const auto index = static_cast<size_t>(node.subSystemIndex);
    RenderItem*& item = itemOf(component, entries[index].kind);
    items.give(item);
    item = nullptr;
    entries[index] = entries.back();
    entries[index].node->subSystemIndex = static_cast<int32_t>(index);
    entries.pop_back();
    node.subSystemIndex = -1;
}

void DefaultRenderComponentSubSystem::update(float frameDelta, float alpha) {
    for (const Entry& entry : entries) {
        if (entry.kind != Mesh) continue;
        // getLocalBounds would not do here: it already applies the scale, so a factor of 2 would
        // count twice and give a box 4 times the size.
        RenderComponentNode& node = *entry.node;
        // The mesh's own box: the node's matrix carries the scale.
        node.worldBox =
            static_cast<const MeshRenderComponent*>(RenderComponentSystem::componentOf(node))->getMeshBounds();
        node.worldBox.transformed(node.matrix);
    }
}

void DefaultRenderComponentSubSystem::billboardMatrix(Matrix4& out, int32_t mode, const Matrix4& world,
                                                      const CameraRenderContext& context, const Matrix4& viewplane) {
    const Matrix4& view = context.block.view;
    switch (mode) {
        case BillboardMode_None: Matrix4::multiply(out, view, world); break;
        case BillboardMode_ViewplaneAligned: Matrix4::multiply(out, view, turned(world, viewplane)); break;
        case BillboardMode_ViewpointAligned: {
            // z towards the camera, x across the camera's up vector (not normalized).
            Vector3<float> d = context.block.position - Vector3<float>{world.m[3], world.m[7], world.m[11]};
            d.normalize();
            const Vector3<float> r = cross(context.block.up, d);
            const Vector3<float> columns[3] = {r, cross(d, r), d};
            Matrix4 rotation = Matrix4::identity();
            // The three vectors go in as columns, since a column is where the matrix sends the
            // matching local axis.
            for (int c = 0; c < 3; ++c) {
                rotation.m[c] = columns[c].x;
                rotation.m[4 + c] = columns[c].y;
                rotation.m[8 + c] = columns[c].z;
            }
            Matrix4::multiply(out, view, turned(world, rotation));
            break;
        }
        default:
            // Modes without a meaning keep the matrix the item had (identity at first).
            break;
    }
}

void DefaultRenderComponentSubSystem::draw(std::vector<RenderItem*>& out, const CameraRenderContext& context,
                                           const Matrix4& billboard, float alpha) {
    for (const Entry& entry : entries) {
        const RenderComponentNode& node = *entry.node;
        RenderComponent& component = *RenderComponentSystem::componentOf(node);
        const Color<float>& a = node.previousColor;
        const Color<float>& b = node.currentColor;
        // Here `alpha` is the interpolation fraction, not opacity: red going from 0.2 to 0.6 at
        // 0.25 gives 0.3.
        const Color<float> colour{a.r + (b.r - a.r) * alpha, a.g + (b.g - a.g) * alpha, a.b + (b.b - a.b) * alpha, a.a};
        if (entry.kind == Skyplane) {
            auto& sky = static_cast<SkyplaneRenderComponent&>(component);
            // The binding is null until the skyplane is given its first texture. The matrix and
            // sort distance are not written in this branch, so the item keeps the ones it has.
            if (!skyplaneMaterial || !skyplaneMesh || !sky.getBinding()) continue;
            RenderItem* item = sky.item;
            item->color = colour;
            item->binding = sky.getBinding().get();
            item->material = skyplaneMaterial.get();
            item->mesh = skyplaneMesh.get();
            item->queue = static_cast<uint8_t>(skyplaneMaterial->properties.renderQueue);
            out.push_back(item);
            continue;
        }
        // The skyplane branch has already continued, so this test applies to mesh items alone.
        if (colour.a < kVisibleAlpha) continue;
        auto& mesh = static_cast<MeshRenderComponent&>(component);
        Material* material = mesh.getBinding()->material.get();
        if (!material) continue;
        RenderItem* item = mesh.item;
        // The item gets raw pointers and owns nothing; the component's binding and mesh must
        // outlive its use. They are read again in each pass, so a changed mesh or material needs
        // no new registration.
        item->color = colour;
        item->binding = mesh.getBinding().get();
        item->material = material;
        item->mesh = mesh.getMesh().get();
        billboardMatrix(item->modelView, component.getBillboardMode(), node.matrix, context, billboard);
        // Must follow billboardMatrix, as it measures the matrix just written. The zero point
        // makes the object's origin, not its nearest surface, decide the sort order.
        item->viewDistance = context.viewDistance(item->modelView, Vector3<float>{});
        item->queue = static_cast<uint8_t>(material->properties.renderQueue);
        out.push_back(item);
    }
}

}  // namespace engine::hydra
