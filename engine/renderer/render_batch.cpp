#include "engine/renderer/render_batch.h"

#include <cstdint>
#include <new>

#include "engine/foundation/log.h"
#include "engine/resources/vertex_description.h"

RenderBatch::RenderBatch() : m_buffer(kInitialSize, 0), m_size(kInitialSize) {}

// Rewinding first would change nothing a caller can see, and a shrink could allocate.
RenderBatch::~RenderBatch() = default;

void RenderBatch::grow(uint32_t bytes) {
    uint64_t size = m_size;
    while (static_cast<uint64_t>(m_used) + bytes > size) size *= 2;
    // Sizes and offsets are 32-bit in the format's read side; a frame this large is a runaway writer.
    if (size > UINT32_MAX) throw std::bad_alloc();
    // Into a new buffer first, so a failed allocation leaves the old one as it was.
    std::vector<uint8_t> bigger(static_cast<size_t>(size), 0);
    std::memcpy(bigger.data(), m_buffer.data(), m_used);
    m_buffer.swap(bigger);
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
            std::vector<uint8_t>(static_cast<size_t>(n), 0).swap(m_buffer);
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
    m_size = static_cast<uint32_t>(m_buffer.size());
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

void RenderBatch::pushVertexDescription(const engine::VertexDescription& description) {
    // Written in place: every mesh bind writes one.
    uint8_t* out = reserve(sizeof(render_records::SetVertexDescription));
    render_records::writeSetVertexDescription(out, description);
}

bool RenderBatch::pushUniformVec4Array(int32_t location, const float* vectors, int32_t count) {
    if (count < 0 || count > kMaxVec4ArrayCount || (count > 0 && !vectors)) {
        dbg::print("RenderBatch::pushUniformVec4Array - ERROR - refusing %d vectors for location %d (at most %d fit "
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
