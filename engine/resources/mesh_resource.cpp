/*
 * Turns vertex and index bytes into buffer uploads, then into bind and draw records. Each mesh
 * keeps raw buffer pointers for quick use, while the dependency list holds the owning references,
 * so the two must change together. Static and manual meshes need their contents set before bind
 * and draw append anything. A dynamic mesh gathers bytes on the CPU and draws only what the last
 * flush counted; a change of vertex description reaches its cached layout through a version
 * number.
 */
#include "engine/resources/mesh_resource.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::HardwareMeshBuffer, engine::Resource)
ENGINE_CLASS_IMPL(engine::MeshResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::StaticMeshResource, engine::MeshResource)
ENGINE_CLASS_IMPL(engine::ManualStaticMeshResource, engine::MeshResource)
ENGINE_CLASS_IMPL(engine::DynamicMeshResource, engine::MeshResource)

namespace engine {

// ---- HardwareMeshBuffer ----

const URI& HardwareMeshBuffer::builtinUri() {
    static const URI s_uri("builtin", "hardware_mesh_buffer");
    return s_uri;
}

// With 100 bytes in place and 60 wanted, no flag keeps the storage, reallocate alone remakes it at
// 100, and exactSize remakes it at 60. Wanting 150 gives 150 whatever the flags.
std::optional<size_t> HardwareMeshBuffer::storageSize(size_t current, size_t bytes, bool reallocate, bool exactSize) {
    const bool tooSmall = current < bytes;
    if (!tooSmall && !reallocate && !(exactSize && current != bytes)) return std::nullopt;
    return exactSize || tooSmall ? bytes : current;
}

// ---- MeshResource ----

void MeshResource::setVertexDescription(const VertexDescription& description) {
    m_description = description;
    m_descriptionHash = hash_value(description);
    // Counts up even when an equal description is set, so a dynamic mesh derives its layout again
    // at the next add(vertex).
    ++m_descriptionVersion;
}

std::shared_ptr<HardwareMeshBuffer> MeshResource::makeBuffer(const char* caller) {
    auto buffer = HardwareMeshBuffer::fastCastShared(Resources::get().load(HardwareMeshBuffer::builtinUri()));
    if (!buffer) {
        dbg::print("%s - ERROR - no hardware mesh buffer available", caller);
        return nullptr;
    }
    // Callers keep only the raw pointer, so this dependency is what keeps the buffer alive for
    // them.
    addDependency(buffer);
    return buffer;
}

// ---- StaticMeshResource ----

void StaticMeshResource::setContents(const Contents& contents, const VertexDescription& description) {
    // The old buffers go before the new ones are added, so passing a current buffer again does not
    // drop its new dependency; contents keeps it alive in between.
    if (m_vertexBuffer) removeDependency(m_vertexBuffer->shared_from_this());
    if (m_indexBuffer) removeDependency(m_indexBuffer->shared_from_this());
    addDependency(contents.vertexBuffer);
    addDependency(contents.indexBuffer);
    m_vertexBuffer = contents.vertexBuffer.get();
    m_indexBuffer = contents.indexBuffer.get();
    m_indexCount = contents.indexCount;
    m_indexSize = contents.indexSize;
    m_indexBytes = contents.indexBytes;
    m_vertexBytes = contents.vertexBytes;
    m_bounds = contents.bounds;
    setVertexDescription(description);
    setRecordsRepeat(m_vertexBuffer && m_indexBuffer && m_vertexBuffer->recordsRepeat() &&
                     m_indexBuffer->recordsRepeat());
}

void StaticMeshResource::bind(RenderBatch& batch) {
    if (!m_vertexBuffer || !m_indexBuffer) return;
    m_indexBuffer->bindIndexBuffer(batch);
    m_vertexBuffer->bindVertexBuffer(batch, getVertexDescription());
}

void StaticMeshResource::draw(RenderBatch& batch) {
    if (!m_indexBuffer) return;
    // No primitive type is stored, so the indices must form a triangle list: 36 indices draw 12
    // triangles.
    m_indexBuffer->drawIndexed(batch, HardwareMeshBuffer::TriangleList, m_indexCount, m_indexSize, 0);
}

// ---- ManualStaticMeshResource ----

void ManualStaticMeshResource::setData(HardwareMeshBuffer::PrimitiveType primitive,
                                       const VertexDescription& description, const void* vertexData,
                                       uint32_t vertexBytes, const void* indexData, uint32_t indexBytes,
                                       uint32_t indexCount, uint32_t indexSize) {
    // Tested before m_hasData, so an empty call on a filled mesh is silent too.
    if (indexCount == 0 || vertexBytes == 0 || indexBytes == 0) return;
    if (m_hasData) {
        dbg::print("ManualStaticMeshResource::setData - ERROR - trying to set data more than once");
        return;
    }
    if (description.stride == 0 || !description.has(VertexDescription::SlotVertex)) {
        dbg::print(
            "ManualStaticMeshResource::setData - ERROR - trying to set data with an invalid vertex "
            "description");
        return;
    }
    // Buffers survive dropData and are reused by the next fill. If the index buffer cannot be
    // made, the vertex buffer stays for a later attempt.
    if (!m_vertexBuffer) {
        auto buffer = makeBuffer("ManualStaticMeshResource::setData");
        if (!buffer) return;
        m_vertexBuffer = buffer.get();
    }
    if (!m_indexBuffer) {
        auto buffer = makeBuffer("ManualStaticMeshResource::setData");
        if (!buffer) return;
        m_indexBuffer = buffer.get();
    }
    m_vertexBuffer->setData(vertexData, vertexBytes, HardwareMeshBuffer::UsageStatic, HardwareMeshBuffer::TargetVertex,
                            0, false, false);
    m_indexBuffer->setData(indexData, indexBytes, HardwareMeshBuffer::UsageStatic, HardwareMeshBuffer::TargetIndex, 0,
                           false, false);
    m_indexCount = indexCount;
    m_indexSize = indexSize;
    m_primitive = primitive;
    setVertexDescription(description);
    // Set only after both buffers exist and setData has been called on them, which is why bind and
    // draw can test this flag alone before using the pointers.
    m_hasData = true;
    setRecordsRepeat(m_vertexBuffer->recordsRepeat() && m_indexBuffer->recordsRepeat());
}

void ManualStaticMeshResource::bind(RenderBatch& batch) {
    if (!m_hasData) return;
    m_indexBuffer->bindIndexBuffer(batch);
    m_vertexBuffer->bindVertexBuffer(batch, getVertexDescription());
}

void ManualStaticMeshResource::draw(RenderBatch& batch) {
    if (!m_hasData) return;
    m_indexBuffer->drawIndexed(batch, m_primitive, m_indexCount, m_indexSize, 0);
}

// ---- DynamicMeshResource ----

DynamicMeshResource::DynamicMeshResource(ResourceLoader* loader, const URI& uri,
                                         const std::shared_ptr<HardwareMeshBuffer>& buffer)
    : MeshResource(loader, uri), m_buffer(buffer.get()) {
    addDependency(buffer);
}

void DynamicMeshResource::reset(const VertexDescription& description, HardwareMeshBuffer::PrimitiveType primitive,
                                uint32_t maxVertices) {
    // Must precede deriveLayout, which reads the stored description and its version.
    setVertexDescription(description);
    m_primitive = primitive;
    m_maxVertices = maxVertices;
    m_vertexCount = 0;
    m_used = 0;
    m_flushed = false;
    deriveLayout();
}

void DynamicMeshResource::deriveLayout() {
    const VertexDescription& description = getVertexDescription();
    // Recorded for refused layouts too; otherwise every add(vertex) would derive again and repeat
    // the log line.
    m_layoutVersion = getDescriptionVersion();
    // add(vertex) writes the fields back to back in slot order, whatever the element
    // offsets say: accept only layouts where that is what the offsets say, so that no
    // field lands in another's place or past the vertex.
    using VD = VertexDescription;
    uint32_t offset = 0;
    uint32_t fields = 0;
    // An absent slot passes and takes no space; a present one must start exactly where the
    // previous field ended.
    auto take = [&](uint32_t slot, uint32_t size, uint32_t field) {
        if (!description.has(slot)) return true;
        VD::Element e = description.element(slot);
        if (e.offset() != offset || e.size() != size) return false;
        offset += size;
        fields |= field;
        return true;
    };
    const bool floatColor = description.has(VD::SlotColor) && description.element(VD::SlotColor).size() == 16;
    // The order must match the writes in add(vertex). Location, byte colour and texture
    // coordinates sit at 0, 12 and 16 and end at 24: a stride of 24 fits, 28 leaves four bytes
    // that add zeroes, and 20 is refused.
    const bool ok = description.has(VD::SlotVertex) && take(VD::SlotVertex, 12, 0) &&
                    take(VD::SlotNormal, 12, FieldNormal) &&
                    take(VD::SlotColor, floatColor ? 16 : 4, floatColor ? FieldColorFloats : FieldColorBytes) &&
                    take(VD::SlotTexCoord, 8, FieldTexCoord) && take(VD::SlotTexCoord2, 8, FieldTexCoord2) &&
                    take(VD::SlotPointSize, 4, FieldPointSize) && offset <= description.stride;
    // A refused layout has stride 0 here, which is all add(vertex) looks at.
    m_fields = fields;
    m_stride = ok ? description.stride : 0;
    if (!ok) {
        dbg::print(
            "DynamicMeshResource::reset - ERROR - vertex description with stride %u cannot be filled by "
            "add: vertices will only be taken as bytes",
            description.stride);
    }
}

// With 64 bytes held, 60 used and 24 more wanted, the size becomes 128, the larger of 84 and 128.
// m_used must be current on entry, and pointers into m_bytes must be taken afterwards because the
// storage may move.
void DynamicMeshResource::grow(size_t extra) { m_bytes.resize(std::max(m_used + extra, m_bytes.size() * 2)); }

void DynamicMeshResource::add(const void* bytes, size_t count) {
    if (!bytes || count == 0) return;
    // The first add after a flush overwrites the flushed bytes, which were kept until now for
    // another upload.
    if (m_flushed) {
        m_used = 0;
        m_flushed = false;
    }
    if (m_bytes.size() - m_used < count) grow(count);
    std::memcpy(m_bytes.data() + m_used, bytes, count);
    m_used += count;
}

uint32_t DynamicMeshResource::flush() {
    const uint64_t stride = getVertexDescription().stride;
    // The product is 64-bit so that it cannot wrap. With stride 24, a limit of 100 and 2500 bytes
    // used, 2400 bytes go up as 100 vertices; the excess is never uploaded once the next add
    // starts over.
    const uint64_t n = std::min<uint64_t>(m_used, stride * m_maxVertices);
    if (m_buffer) {
        m_buffer->setData(m_bytes.data(), n, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex, 0,
                          true, false);
    }
    // Rounds down, so a trailing partial vertex is not drawn: 50 bytes at stride 24 count as 2. A
    // zero stride gives no vertices.
    m_vertexCount = stride ? static_cast<uint32_t>(n / stride) : 0;
    m_flushed = true;
    return m_vertexCount;
}

void DynamicMeshResource::bind(RenderBatch& batch) {
    // Tests the flushed count, not m_used, so the last flushed vertices can still be drawn while
    // new ones are being added.
    if (m_vertexCount == 0 || !m_buffer) return;
    m_buffer->bindVertexBuffer(batch, getVertexDescription());
}

void DynamicMeshResource::draw(RenderBatch& batch) {
    if (m_vertexCount == 0 || !m_buffer) return;
    m_buffer->draw(batch, m_primitive, 0, m_vertexCount);
}

}  // namespace engine
