#pragma once
// The render sub-system of mesh, sprite and skyplane components: one render item
// per registered component, taken from the render system's item pool when the
// component registers. At stage 245 it brings the world boxes of the mesh
// components up to date (the mesh's box through the node's interpolated matrix).
// For each camera pass it writes every item's colour (the node's, with alpha from
// the previous colour), material, mesh, model-view matrix (turned to face the view
// plane or the camera for the billboard modes), sort distance and queue, and
// appends it; mesh items that are practically transparent (alpha below 1/255) are
// skipped before any matrix work. A skyplane item is drawn with the builtin
// skyplane material and mesh (loaded when the first skyplane registers), the
// identity matrix and the largest distance. A component whose binding has no
// material, or a skyplane whose material or mesh did not load, gives no item. A
// pass allocates nothing.

#include <memory>
#include <vector>

#include "engine/world/render/render_component_system.h"

namespace engine::hydra {

class DefaultRenderComponentSubSystem : public RenderComponentSubSystem {
    ENGINE_CLASS(DefaultRenderComponentSubSystem)
public:
    enum Kind : int32_t { Mesh = 0, Skyplane = 1 };
    struct Entry {
        RenderComponentNode* node;
        Kind kind;
    };

    ~DefaultRenderComponentSubSystem() override;

    // MeshRenderComponent, SpriteRenderComponent, SkyplaneRenderComponent.
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    void becameRenderable(RenderComponent& component, RenderComponentNode& node, RenderItemAllocator& items) override;
    void becameUnrenderable(RenderComponent& component, RenderComponentNode& node, RenderItemAllocator& items) override;
    void update(float frameDelta, float alpha) override;
    void draw(std::vector<RenderItem*>& out, const CameraRenderContext& context, const Matrix4& billboard,
              float alpha) override;

    const std::vector<Entry>& getEntries() const { return entries; }

    // The model-view matrix of an object drawn with world matrix `world` and billboard
    // `mode` in a pass with view matrix `view`; modes 3 to 15 leave `out` as it is.
    static void billboardMatrix(Matrix4& out, int32_t mode, const Matrix4& world, const CameraRenderContext& context,
                                const Matrix4& viewplane);

private:
    std::vector<Entry> entries;
    std::shared_ptr<Material> skyplaneMaterial;
    std::shared_ptr<MeshResource> skyplaneMesh;
};

}  // namespace engine::hydra
