#pragma once
// Drawing skeletons. A SkeletonRenderComponent draws the instance of the
// SkeletonComponent on its object (attach the skeleton first: one attached before it
// stays undrawable). Its sub-system turns every sub-mesh of the resource into one
// render item: rigid sub-meshes are placed at their first bone's composite matrix
// through the material's main binding; deformable ones are skinned on the GPU, each
// through an extra binding of its own that carries its bone palette as
// "bone_matrices" (three rows of four floats per bone). Poses are sampled once a
// frame (updatePoses, the skeleton system's stage 241) at the interpolated time,
// clock − (1 − alpha) × step, with the render system's interpolated matrix as offset.
//
// The ES 1.1 pipeline has no matrix palette: there deformable sub-meshes are not
// drawn (one log line per component) and rigid ones draw as on ES 2.0.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/renderer/material.h"
#include "engine/resources/vertex_description.h"
#include "engine/world/animation_kit/animation_kit.h"
#include "engine/world/render/render_component.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/skeleton/skeleton_component.h"

namespace engine {
class SkeletonMeshResource;
struct SkeletonSubMesh;
}  // namespace engine

namespace engine::hydra {

struct SkeletonDrawRecord {
    std::shared_ptr<SkeletonMeshResource> proxy;
    RenderItem* item = nullptr;
    const SkeletonSubMesh* subMesh = nullptr;
    Vector3<float> centre;
    // The proxy's box, and how many of the sub-mesh's bones move it (1 for rigid).
    AABB<float> bounds{};
    int influences = 1;
    // One 4×4 (rigid) or paletteSize 3×4 matrices (deformable), from the kit.
    float* matrices = nullptr;
    int paletteSize = 0;
    // The skeleton bones of the palette (deformable; at most the shader's palette),
    // looked up once when the record is made.
    std::vector<int32_t> paletteBones;
};

class SkeletonRenderComponent : public RenderComponent {
    ENGINE_CLASS(SkeletonRenderComponent)
public:
    static void registerMessageHandlers(MessageHandlerList& records);

    SkeletonRenderComponent();
    ~SkeletonRenderComponent() override;

    void attached(class_base* initialData) override;
    void getLocalBounds(AABB<float>& out) const override;
    void onLayerChanged(const GameObject_onLayerChanged& message);
    // Unit 0 of every binding (the sub-meshes' own texture names are not applied);
    // emptied when the load fails.
    void setTexture(const URI& uri, const TextureOptions& options = kRenderTextureOptions);

    const std::shared_ptr<SkeletonResourceInstance>& getInstance() const { return instance; }
    MultiMaterialBindingProxy& getMaterials() { return *materials; }
    const std::shared_ptr<MultiMaterialBindingProxy>& getMaterialProxy() const { return materials; }
    // Owned; null for the sub-system's default layout.
    std::unique_ptr<VertexDescription> vertexLayout;

    std::vector<SkeletonDrawRecord> rigidDraws;
    std::vector<SkeletonDrawRecord> deformableDraws;

private:
    friend class SkeletonRenderComponentSubSystem;
    std::shared_ptr<SkeletonResourceInstance> instance;
    std::shared_ptr<MultiMaterialBindingProxy> materials;
    // ES 1.1 said once that it cannot skin this component.
    bool toldUnskinned = false;
};

class SkeletonRenderComponentSubSystem : public RenderComponentSubSystem {
    ENGINE_CLASS(SkeletonRenderComponentSubSystem)
public:
    // The shader's "bone_matrices" holds 114 vectors: 38 bones of three rows.
    static constexpr int kMaxPaletteVectors = 114;

    SkeletonRenderComponentSubSystem(SkeletonComponentSystem* system, World* world);
    ~SkeletonRenderComponentSubSystem() override;

    // Stride 28: vertex f32×3, tex_coord f32×2, bone_weights u16×2, bone_indices u16×2.
    static VertexDescription makeDefaultLayout();

    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    void becameRenderable(RenderComponent& component, RenderComponentNode& node, RenderItemAllocator& items) override;
    void becameUnrenderable(RenderComponent& component, RenderComponentNode& node, RenderItemAllocator& items) override;
    void update(float frameDelta, float alpha) override {}
    void draw(std::vector<RenderItem*>& out, const CameraRenderContext& context, const Matrix4& billboard,
              float alpha) override;

    // Every registered component's pose, boxes and matrices at the interpolated time.
    void updatePoses(float alpha);
    // The component's box at its instance's current clock, without an offset.
    void localBounds(const SkeletonRenderComponent& component, AABB<float>& out);

    const std::vector<RenderComponentNode*>& getNodes() const { return nodes; }
    const VertexDescription& getDefaultLayout() const { return defaultLayout; }
    int getScratchCapacity() const { return scratch.capacity; }

private:
    void reserveBones(int boneCount);
    // Samples the instance at `time` into the scratch poses with `offset` (or none).
    void samplePose(SkeletonResourceInstance& instance, float time, const float* offset);
    // The instance's own pose (written by a ragdoll, not by its controls) into the
    // scratch poses with `offset`.
    void copyOwnPose(SkeletonResourceInstance& instance, const float* offset);
    // The union of the sub-meshes' boxes under the scratch composites.
    bool boundsFromScratch(const SkeletonRenderComponent& component, AABB<float>& out) const;

    SkeletonComponentSystem* system;
    World* world;
    std::vector<RenderComponentNode*> nodes;
    SkeletonScratchPoses scratch;
    VertexDescription defaultLayout;
    std::vector<float> visibility;
};

}  // namespace engine::hydra
