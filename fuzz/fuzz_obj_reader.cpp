// The OBJ reader on any text: it never reads outside the input, and what it
// accepts is consistent: whole 32-byte vertices, three 16-bit indices per
// triangle, every index inside the vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/meshes/mesh_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::meshes::MeshData mesh;
    std::string error;
    if (!engine::meshes::readObj(reinterpret_cast<const char*>(data), size, mesh, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (mesh.vertexBytes.size() % 32 != 0 || mesh.indexBytes.size() != size_t(mesh.indexCount) * 2 ||
        mesh.indexCount != mesh.triangleCount * 3)
        std::abort();
    const size_t vertices = mesh.vertexBytes.size() / 32;
    if (vertices > 65536 || (vertices == 0) != !mesh.bounds) std::abort();
    for (size_t i = 0; i < mesh.indexCount; ++i) {
        uint16_t index;
        std::memcpy(&index, mesh.indexBytes.data() + i * 2, 2);
        if (index >= vertices) std::abort();
    }
    return 0;
}
