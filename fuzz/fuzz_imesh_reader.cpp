// The IndexedMesh reader on any bytes: what it accepts can be drawn without
// reading past the vertex data (index sizes, lengths and every index checked).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/log.h"
#include "engine/meshes/mesh_readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::meshes::MeshData mesh;
    std::string error;
    if (!engine::meshes::readImesh(data, size, mesh, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const uint32_t indexSize = mesh.indexSize;
    const uint32_t stride = mesh.description.stride;
    if ((indexSize != 1 && indexSize != 2 && indexSize != 4) || stride == 0 || mesh.indexCount == 0 ||
        mesh.indexBytes.size() != size_t(mesh.indexCount) * indexSize || mesh.vertexBytes.size() % stride != 0)
        std::abort();
    const size_t vertices = mesh.vertexBytes.size() / stride;
    for (size_t i = 0; i < mesh.indexCount; ++i) {
        uint32_t index = 0;
        std::memcpy(&index, mesh.indexBytes.data() + i * indexSize, indexSize);
        if (index >= vertices) std::abort();
    }
    return 0;
}
