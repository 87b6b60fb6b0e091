/*
 * Builds one small, repeatable frame for tests to record. The constructor installs the buffer
 * loader, uploads one quad and fixes the camera and the pass setup; writeFrame then fills the
 * caller's batch from the same pool and item list each time. Items hold plain pointers into the
 * scene, so the scene must outlive their use.
 */
#pragma once
// The hand-built pass several tests share: a prologue into a render target, then a
// run of three sprite items through the test sprite material, whose meshes draw on
// the recording mesh buffer.

#include <memory>
#include <vector>

#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace engine::renderer {

class SpriteScene {
public:
    SpriteScene() {
        // Must come before setData, which loads its two buffers through the resource manager.
        bufferLoader.install(Resources::get());
        const float quad[4 * 5] = {-0.5f, -0.5f, 0, 0, 0, 0.5f,  -0.5f, 0, 1, 0,
                                   0.5f,  0.5f,  0, 1, 1, -0.5f, 0.5f,  0, 0, 1};
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        // The 80 vertex bytes are four vertices of five floats; the 12 index bytes are six 2-byte
        // indices, two triangles.
        mesh->setData(HardwareMeshBuffer::TriangleList, VertexDescription::VertexTexCoords, quad, sizeof quad, indices,
                      sizeof indices, 6, 2);
        Matrix4 projection = Matrix4::identity();
        // Maps x from -160 to 160 onto -1 to 1, and y from -240 to 240 likewise.
        projection.m[0] = 2.0f / 320;
        projection.m[5] = 2.0f / 480;
        projection.m[10] = -1;
        matrices.set(projection, Matrix4::identity(), {320, 480});
        items.reserve(8);
        setup.target = &target;
        setup.viewportSize = {320, 480};
        setup.clearColorOn = true;
        setup.clearColor = {0, 0, 0, 1};
    }
    ~SpriteScene() {
        // Members are destroyed after this body, so without the reset the scene would still hold
        // the mesh and its buffers during shutdown.
        mesh.reset();
        Resources::shutdown();
    }

    // One frame: reset, prologue, three sprites at view distances 1, 3, 2.
    void writeFrame(RenderBatch& batch) {
        batch.reset();
        writeCameraPassPrologue(batch, setup);
        pool.recycle();
        items.clear();
        // Neither rising nor falling, so a sort by distance in either direction changes the order.
        const float distances[3] = {1, 3, 2};
        for (int i = 0; i < 3; ++i) {
            RenderItem* item = pool.allocate();
            item->material = material.get();
            item->mesh = mesh.get();
            item->queue = static_cast<uint8_t>(material->properties.renderQueue);
            item->actorId = i + 1;
            item->viewDistance = distances[i];
            // Alpha comes out as 0.25, 0.5 and 0.75, which tells the sprites apart.
            item->color = {1, 1, 1, 0.5f * static_cast<float>(i + 1) / 2};
            // A 32 x 16 sprite at (10 i, 5, 0).
            item->modelView.m[0] = 32;
            item->modelView.m[5] = 16;
            item->modelView.m[3] = 10.0f * static_cast<float>(i);
            item->modelView.m[7] = 5;
            items.push_back(item);
        }
        sorter.submit(batch, matrices, items);
    }

    engine::testing::RecordingMeshBufferLoader bufferLoader;
    std::shared_ptr<ManualStaticMeshResource> mesh =
        std::make_shared<ManualStaticMeshResource>(&NullLoader::instance(), URI("builtin://sprite"));
    std::shared_ptr<testing::TestSpriteMaterial> material = std::make_shared<testing::TestSpriteMaterial>();
    testing::TestRenderTarget target{7};
    CameraPassSetup setup;
    CameraMatrices matrices;
    RenderItemPool pool;
    RenderQueueSorter sorter{true};
    std::vector<RenderItem*> items;
};

}  // namespace engine::renderer
