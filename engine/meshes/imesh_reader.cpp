/*
 * Decodes a serialized IndexedMesh protobuf message into a MeshData and refuses input whose parts
 * do not agree with each other. The checks build on one another: size, parse, vertex layout, index
 * width, whole vertices, and last each index against the vertex count. Each failure puts its
 * reason in error and returns false before out is touched, so the caller's MeshData changes only
 * on success.
 */
#include <cstring>
#include <limits>

#include "engine/meshes/mesh_readers.h"
#include "proto/engine.pb.h"

namespace engine::meshes {

bool readImesh(const uint8_t* bytes, size_t length, MeshData& out, std::string& error) {
    if (!bytes || length == 0) {
        error = "the file is empty";
        return false;
    }
    // The parse call below takes its size as an int, so a greater length would not survive the
    // cast.
    if (length > size_t(std::numeric_limits<int>::max())) {
        error = "the file is too large";
        return false;
    }
    serialization::protobuf::IndexedMesh message;
    // Parsed partially and checked after, so that a bad file is reported once, here,
    // and not also by the protobuf library on stderr.
    if (!message.ParsePartialFromArray(bytes, static_cast<int>(length)) || !message.IsInitialized()) {
        error = "not an IndexedMesh message";
        return false;
    }
    if (!message.has_vertex_description()) {
        error = "no vertex_description";
        return false;
    }
    // Must come before the cast to uint64_t and the division by count: 0 would divide by zero, and
    // -1 would become a huge count.
    if (message.index_count() <= 0) {
        error = "index_count " + std::to_string(message.index_count()) + " (must be above 0)";
        return false;
    }
    const VertexDescription description = VertexDescription::fromString(message.vertex_description());
    if (description.stride == 0) {
        error = "vertex_description '" + message.vertex_description() + "' is not a vertex layout";
        return false;
    }
    const std::string& indexData = message.index_data();
    const std::string& vertexData = message.vertex_data();
    const uint64_t count = uint64_t(message.index_count());
    // The message states no index width, so it is derived: 12 bytes for 6 indices give 2. The
    // division rounds down, so 13 bytes for 6 also give 2, and the exact comparison further down
    // refuses them.
    const uint64_t indexSize = indexData.size() / count;
    if (indexSize != 1 && indexSize != 2 && indexSize != 4) {
        error = std::to_string(indexData.size()) + " bytes of index_data for " + std::to_string(count) +
                " indices give no index size of 1, 2 or 4";
        return false;
    }
    if (indexData.size() != count * indexSize) {
        error = "index_data is " + std::to_string(indexData.size()) + " bytes, not " + std::to_string(count) +
                " indices of " + std::to_string(indexSize);
        return false;
    }
    if (vertexData.size() % description.stride != 0) {
        error = "vertex_data is " + std::to_string(vertexData.size()) + " bytes, not a whole number of " +
                std::to_string(description.stride) + "-byte vertices";
        return false;
    }
    // Empty vertex_data passes the whole-vertices check and gives 0 here; the loop then refuses
    // the first index, since count is at least 1.
    const uint64_t vertexCount = vertexData.size() / description.stride;
    const auto* indices = reinterpret_cast<const uint8_t*>(indexData.data());
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        if (indexSize == 1) {
            index = indices[i];
        } else if (indexSize == 2) {
            uint16_t v;
            // Copied, not read through a cast pointer, because the string's bytes need not be
            // aligned for a wider integer.
            std::memcpy(&v, indices + i * 2, 2);
            index = v;
        } else {
            std::memcpy(&index, indices + i * 4, 4);
        }
        if (index >= vertexCount) {
            error = "index " + std::to_string(i) + " is " + std::to_string(index) + ", past the " +
                    std::to_string(vertexCount) + " vertices";
            return false;
        }
    }

    // Clears whatever the caller's object held, so that old bounds do not outlive a message that
    // has none.
    out = MeshData();
    out.description = description;
    out.vertexBytes.assign(vertexData.begin(), vertexData.end());
    out.indexBytes.assign(indexData.begin(), indexData.end());
    out.indexCount = static_cast<uint32_t>(count);
    out.indexSize = static_cast<uint32_t>(indexSize);
    // Rounds down: 7 indices count as 2 triangles, and 1 or 2 indices as none, which
    // StaticMeshLoader::fillFromFile refuses.
    out.triangleCount = static_cast<uint32_t>(count / 3);
    if (message.has_bounds_min() && message.has_bounds_max()) {
        const auto& lo = message.bounds_min();
        const auto& hi = message.bounds_max();
        out.bounds = AABB<float>{{lo.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), hi.z()}};
    }
    return true;
}

}  // namespace engine::meshes
