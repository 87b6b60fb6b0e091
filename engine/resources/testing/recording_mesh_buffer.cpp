#include "engine/resources/testing/recording_mesh_buffer.h"

#include <cstring>

#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::testing::RecordingMeshBuffer, engine::HardwareMeshBuffer)
ENGINE_CLASS_IMPL(engine::testing::RecordingMeshBufferLoader, engine::ResourceLoader)

namespace engine::testing {

RecordingMeshBuffer::RecordingMeshBuffer(ResourceLoader* loader, Journal journal, std::string name)
    : HardwareMeshBuffer(loader), journal(std::move(journal)), name(std::move(name)) {}

void RecordingMeshBuffer::setData(const void* data, size_t bytes, Usage usage, Target target, size_t offset,
                                  bool reallocate, bool exactSize) {
    if (bytes == 0) return;
    std::string line = "upload " + name + " " + std::to_string(bytes) + "@" + std::to_string(offset) +
                       " usage=" + std::to_string(usage) + " target=" + std::to_string(target);
    if (auto size = storageSize(storage.size(), bytes, reallocate, exactSize)) {
        storage.assign(*size, 0);
        line += " realloc=" + std::to_string(*size);
    }
    ++uploads;
    record(line);
    if (data && offset <= storage.size() && bytes <= storage.size() - offset)
        std::memcpy(storage.data() + offset, data, bytes);
}

void RecordingMeshBuffer::bindVertexBuffer(RenderBatch&, const VertexDescription& description) {
    record("bind_vertex " + name + " stride=" + std::to_string(description.stride));
}

void RecordingMeshBuffer::bindIndexBuffer(RenderBatch&) {
    record("bind_index " + name);
}

void RecordingMeshBuffer::draw(RenderBatch&, PrimitiveType primitive, uint32_t first, uint32_t count) {
    record("draw " + name + " prim=" + std::to_string(primitive) + " first=" + std::to_string(first) +
           " count=" + std::to_string(count));
}

void RecordingMeshBuffer::drawIndexed(RenderBatch&, PrimitiveType primitive, uint32_t indexCount,
                                      uint32_t indexSize, uint32_t byteOffset) {
    record("draw_indexed " + name + " prim=" + std::to_string(primitive) + " count=" + std::to_string(indexCount) +
           " size=" + std::to_string(indexSize) + " offset=" + std::to_string(byteOffset));
}

ResourceLoader::Result RecordingMeshBufferLoader::load(Resources& resources, const Lookup&, const URI&,
                                                       const URI&, const ResourceOptions&) {
    auto buffer = std::make_shared<RecordingMeshBuffer>(this, journal, "buffer" + std::to_string(++made));
    buffer->onCreated("hardware_mesh_buffer");
    resources.track(buffer);
    return {buffer, true};
}

}  // namespace engine::testing
