/*
 * Lets tests follow mesh data from upload to draw call without a GPU. setData sizes the storage
 * through storageSize, journals the upload and copies the bytes in, while the bind and draw
 * methods push commands into the RenderBatch and journal the same call. The loader hands its
 * journal to each buffer it makes, so lines from several buffers interleave in call order.
 */
#include "engine/resources/testing/recording_mesh_buffer.h"

#include <cstring>

#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::testing::RecordingMeshBuffer, engine::HardwareMeshBuffer)
ENGINE_CLASS_IMPL(engine::testing::RecordingMeshBufferLoader, engine::ResourceLoader)

namespace engine::testing {

RecordingMeshBuffer::RecordingMeshBuffer(ResourceLoader* loader, Journal journal, std::string name, uint32_t glName)
    : HardwareMeshBuffer(loader), journal(std::move(journal)), name(std::move(name)), glName(glName) {}

void RecordingMeshBuffer::setData(const void* data, size_t bytes, Usage usage, Target target, size_t offset,
                                  bool reallocate, bool exactSize) {
    // An empty upload leaves no trace: no count, no journal line and no change of storage, even
    // with `reallocate` set.
    if (bytes == 0) return;
    std::string line = "upload " + name + " " + std::to_string(bytes) + "@" + std::to_string(offset) +
                       " usage=" + std::to_string(usage) + " target=" + std::to_string(target);
    if (auto size = storageSize(storage.size(), bytes, reallocate, exactSize)) {
        // This wipes the old contents, so a partial upload that remakes the storage leaves zeros
        // outside its own range.
        storage.assign(*size, 0);
        line += " realloc=" + std::to_string(*size);
    }
    ++uploads;
    record(line);
    // Checking the offset first keeps the unsigned subtraction from wrapping. With 64 bytes
    // stored, 32 bytes at offset 48 fail 32 <= 16: nothing is copied, though the upload is already
    // counted and journalled.
    if (data && offset <= storage.size() && bytes <= storage.size() - offset)
        std::memcpy(storage.data() + offset, data, bytes);
}

// Journal lines are built only when there is a journal, so drawing without one
// allocates nothing.
void RecordingMeshBuffer::bindVertexBuffer(RenderBatch& batch, const VertexDescription& description) {
    batch.pushVertexDescription(description);
    batch.pushBindVertexBuffer(glName);
    if (journal) record("bind_vertex " + name + " stride=" + std::to_string(description.stride));
}

void RecordingMeshBuffer::bindIndexBuffer(RenderBatch& batch) {
    batch.pushBindIndexBuffer(glName);
    if (journal) record("bind_index " + name);
}

void RecordingMeshBuffer::draw(RenderBatch& batch, PrimitiveType primitive, uint32_t first, uint32_t count) {
    batch.pushDrawArrays(primitive, static_cast<int32_t>(first), static_cast<int32_t>(count));
    if (journal)
        record("draw " + name + " prim=" + std::to_string(primitive) + " first=" + std::to_string(first) +
               " count=" + std::to_string(count));
}

void RecordingMeshBuffer::drawIndexed(RenderBatch& batch, PrimitiveType primitive, uint32_t indexCount,
                                      uint32_t indexSize, uint32_t byteOffset) {
    // pushDrawElements takes the byte offset before the index size, the reverse of this method's
    // parameters; both are integers, so a swap would still compile.
    batch.pushDrawElements(primitive, static_cast<int32_t>(indexCount), byteOffset, indexSize);
    if (journal)
        record("draw_indexed " + name + " prim=" + std::to_string(primitive) + " count=" + std::to_string(indexCount) +
               " size=" + std::to_string(indexSize) + " offset=" + std::to_string(byteOffset));
}

ResourceLoader::Result RecordingMeshBufferLoader::load(Resources& resources, const Lookup&, const URI&, const URI&,
                                                       const ResourceOptions&) {
    // Counted first, so GL names start at 1 and stay apart from the constructor's default of 0.
    ++made;
    auto buffer = std::make_shared<RecordingMeshBuffer>(this, journal, "buffer" + std::to_string(made),
                                                        static_cast<uint32_t>(made));
    buffer->onCreated("hardware_mesh_buffer");
    resources.track(buffer);
    return {buffer, true};
}

}  // namespace engine::testing
