#pragma once
// Readers of the two mesh file formats, apart from the loaders so that tests,
// fuzzers and benchmarks reach them without a resource manager. Both read
// untrusted bytes: each refuses a bad file with a message saying what is wrong and
// never reads outside what it was given.
//
// OBJ: a Wavefront subset, one statement a line: "v x y z", "vt u v [w]",
// "vn x y z" and triangles "f p/t/n p/t/n p/t/n" (1-based; a face with more
// corners gives its first three). Every other line is ignored. Numbers parse the
// same in every locale. Corners become 32-byte vertices (position, normal,
// texture coordinate), equal vertices are shared, and indices are 16-bit.
//
// "imesh": one IndexedMesh message, checked whole before anything is uploaded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/vertex_description.h"

namespace engine::meshes {

struct MeshData {
    std::vector<uint8_t> vertexBytes;
    std::vector<uint8_t> indexBytes;
    uint32_t indexCount = 0;
    // 1, 2 or 4 bytes.
    uint32_t indexSize = 2;
    uint32_t triangleCount = 0;
    VertexDescription description;
    // Set when the file gives them (OBJ: when it has at least one vertex).
    std::optional<AABB<float>> bounds;
};

// The layout of OBJ vertices: "vertex" f32×3 at 0, "normal" f32×3 at 12,
// "tex_coord" f32×2 at 24, stride 32.
const VertexDescription& staticMeshLayout();

// The OBJ subset. False, with `error` saying why, when a face refers outside the
// file's data or the vertices do not fit 16-bit indices.
bool readObj(const char* text, size_t length, MeshData& out, std::string& error);

// An IndexedMesh message. False, with `error`, when it does not parse, lacks its
// vertex description or index count, or its data is inconsistent: an index size
// other than 1, 2 or 4, index bytes other than count × size, vertex bytes not a
// whole number of vertices, an index at or past the vertex count.
bool readImesh(const uint8_t* bytes, size_t length, MeshData& out, std::string& error);

}  // namespace engine::meshes
