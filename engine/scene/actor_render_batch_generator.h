#pragma once
// The actor collector: writes one camera pass into the render batch. The pass
// starts with the front end's prologue (target or screen, viewport, scissor,
// clear); then the camera's scene is walked depth first into render items (children
// before their parent), which the queue sorter orders and hands to the materials.
// The engine makes one generator in `created`; every camera draws through it.
//
// Items come from a pool that keeps every item it ever made and the lists keep
// their capacity, so a steady scene allocates nothing per frame. An item is valid
// only during the generate call that took it: nothing keeps one after the pass.

#include <cstdint>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_queue.h"

class RenderBatch;

namespace engine {
class ActorBase;
class Camera;
}  // namespace engine

class ActorRenderBatchGenerator {
public:
    // Solid queues are sorted front to back unless the device key
    // "opengl.solids_renderable_without_sorting" is true.
    ActorRenderBatchGenerator();
    explicit ActorRenderBatchGenerator(bool sortSolids);
    ActorRenderBatchGenerator(const ActorRenderBatchGenerator&) = delete;
    ActorRenderBatchGenerator& operator=(const ActorRenderBatchGenerator&) = delete;

    // One complete pass of `camera`; a null camera writes nothing.
    void generate(RenderBatch& batch, engine::Camera* camera);

    // A fresh item: set-aside items first, then the pool's, then a new block of 32.
    RenderItem* allocateRenderItem() { return itemPool.allocate(); }

    bool getSortSolids() const { return sortSolids; }
    const RenderItemPool& getItemPool() const { return itemPool; }

private:
    struct Pass {
        engine::Camera* camera;
        engine::ActorBase* scene;
        bool orthographic;
        // Some ancestor of the scene hides its subtree: every actor counts as hidden.
        bool sceneHidden;
    };

    void collect(const Pass& pass, engine::ActorBase* actor, const engine::Matrix4& parentMatrix,
                 const engine::Color<float>& parentColor);

    bool sortSolids;
    std::vector<RenderItem*> renderList;
    std::vector<RenderItem*> sortedList;
    RenderQueueSorter sorter;
    RenderItemPool itemPool;
    engine::renderer::CameraMatrices matrices;
};
