/*
 * Loads the built-in dynamic mesh and lays it out for textured triangles, ready for callers to add
 * vertices and flush.
 */
#include "game/textured_mesh.h"

#include "engine/resources/resources.h"
#include "engine/resources/vertex_description.h"

namespace kt {

std::shared_ptr<engine::DynamicMeshResource> loadTexturedMesh(uint32_t maxVertices) {
    static const engine::VertexDescription s_layout =
        engine::VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>");
    auto mesh = engine::DynamicMeshResource::fastCastShared(
        engine::Resources::get().load(engine::URI("builtin", "dynamic_mesh")));
    // A failed load or cast skips the reset and returns an empty pointer.
    if (mesh) mesh->reset(s_layout, engine::HardwareMeshBuffer::TriangleList, maxVertices);
    return mesh;
}

}  // namespace kt
