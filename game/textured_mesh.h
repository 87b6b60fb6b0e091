#pragma once
// The dynamic mesh the walls and the ticker rebuild: positions and texture
// coordinates (stride 20), triangle lists.

#include <cstdint>
#include <memory>

#include "engine/resources/mesh_resource.h"

namespace kt {

// A new mesh from "builtin://dynamic_mesh", reset to that layout for at most
// `maxVertices` vertices; empty when no loader makes one.
std::shared_ptr<engine::DynamicMeshResource> loadTexturedMesh(uint32_t maxVertices);

// A vertex of that layout.
inline engine::DynamicMeshVertex texturedVertex(float x, float y, float u, float v) {
    engine::DynamicMeshVertex vertex;
    vertex.location = {x, y, 0};
    vertex.tex_coords = {u, v};
    return vertex;
}

}  // namespace kt
