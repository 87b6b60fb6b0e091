#include "engine/renderer/render_batch.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "engine/foundation/log.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/vertex_description.h"

namespace {

uint8_t* zeroedBlock(size_t bytes) {
    void* block = std::calloc(bytes, 1);
    if (!block) throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

}  // namespace

RenderBatch::RenderBatch() : m_buffer(zeroedBlock(kInitialSize)), m_size(kInitialSize) {}

// Rewinding first would change nothing a caller can see, and a shrink could allocate.
RenderBatch::~RenderBatch() { std::free(m_buffer); }

void RenderBatch::grow(uint32_t bytes) {
    uint64_t size = m_size;
    while (static_cast<uint64_t>(m_used) + bytes > size) size *= 2;
    // Sizes and offsets are 32-bit in the format's read side; a frame this large is a runaway writer.
    if (size > UINT32_MAX) throw std::bad_alloc();
    // realloc, not a zero-filled copy: a large block moves by remapping its pages,
    // so growing never holds the old and the new buffer at once, and the part no
    // record reached yet stays unmapped. Every record writes its own padding. A
    // failed realloc leaves the old block as it was.
    void* bigger = std::realloc(m_buffer, static_cast<size_t>(size));
    if (!bigger) throw std::bad_alloc();
    m_buffer = static_cast<uint8_t*>(bigger);
    m_size = static_cast<uint32_t>(size);
}

uint32_t RenderBatch::s_discardedBatches = 0;

void RenderBatch::reset() {
    const uint64_t s = m_size;
    const uint64_t u = m_used;
    // S / U > 2 compared as S > 2U: no division, and a frame that used nothing counts.
    if (s > kShrinkFloor && s - u >= 16384 && s > 2 * u) {
        if (++m_wasteFrames >= kWasteFramesToShrink) {
            uint64_t n = kShrinkFloor;
            if (u > n) n += (u - n + kShrinkStep - 1) / kShrinkStep * kShrinkStep;
            uint8_t* smaller = zeroedBlock(static_cast<size_t>(n));
            std::free(m_buffer);
            m_buffer = smaller;
            m_size = static_cast<uint32_t>(n);
            m_wasteFrames = 0;
            dbg::print("RenderBatch::reset() - Reclaiming wasted space, capacity before: %d, capacity now: %d",
                       static_cast<int>(s), static_cast<int>(n));
        }
    } else {
        m_wasteFrames = 0;
    }
    // Writers may have cached what they wrote (texture parameters): a batch thrown
    // away unexecuted makes those caches wrong.
    if (m_used > 0 && !lastExecution) ++s_discardedBatches;
    m_used = 0;
    m_repeatMesh = nullptr;
    lastExecution.reset();
}

void RenderBatch::pushText(RenderCommandType type, const char* text) {
    if (!text) text = "";
    // Header, text and its terminator, rounded up to 4; the size field is 16 bits.
    constexpr size_t kMaxText = 0xFFFC - 4 - 1;
    const size_t length = strnlen(text, kMaxText);
    const uint32_t size = static_cast<uint32_t>((4 + length + 1 + 3) & ~size_t{3});
    uint8_t* out = reserve(size);
    const render_records::Header header{type, size};
    std::memcpy(out, &header, 4);
    std::memcpy(out + 4, text, length);
    std::memset(out + 4 + length, 0, size - 4 - length);
}

void RenderBatch::pushMeshRecords(engine::MeshResource& mesh, bool withDescription) {
    const uint32_t start = m_used;
    if (withDescription) pushVertexDescription(mesh.getVertexDescription());
    mesh.bind(*this);
    mesh.draw(*this);
    m_repeatMesh = mesh.recordsRepeat() ? &mesh : nullptr;
    m_repeatWithDescription = withDescription;
    m_repeatOffset = start;
    m_repeatBytes = m_used - start;
}

void RenderBatch::rememberDescription(const engine::VertexDescription& description) {
    std::memcpy(m_description, &description, sizeof description);
    render_records::writeSetVertexDescription(m_descriptionRecord, description);
    m_descriptionKnown = true;
}

bool RenderBatch::pushUniformVec4Array(int32_t location, const float* vectors, int32_t count) {
    if (count < 0 || count > kMaxVec4ArrayCount || (count > 0 && !vectors)) {
        dbg::print(
            "RenderBatch::pushUniformVec4Array - ERROR - refusing %d vectors for location %d (at most %d fit "
            "a record)",
            count, location, kMaxVec4ArrayCount);
        return false;
    }
    const uint32_t size = 16 + 16 * static_cast<uint32_t>(count);
    render_records::UniformVec4Array head;
    head.header.size = static_cast<uint16_t>(size);
    head.location = location;
    head.count = count;
    uint8_t* out = reserve(size);
    std::memcpy(out, &head, sizeof head);
    if (count > 0) std::memcpy(out + 16, vectors, 16 * static_cast<size_t>(count));
    return true;
}
