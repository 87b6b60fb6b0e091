/*
 * Gathers consecutive draws into one indexed triangle list and keeps the CPU copies of buffers
 * that this needs. Buffer writes are mirrored in BufferShadows; SourceTriangles::read turns a draw
 * record, with the index copy for indexed draws, into a vertex range and 16-bit triangles relative
 * to it. DrawBatch::addDraw then reserves vertex room and rebases those triangles onto the batch.
 * The order is begin(), fits() and addDraw() for each draw, upload(), the caller's vertex
 * pointers, then draw(), which empties the batch for the next round.
 */
#include "engine/opengl/draw_batch.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/test_hooks.h"
#include "engine/opengl/gl_state_cache.h"
#include "engine/renderer/render_commands.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/resources.h"

namespace engine::gl {

#if ENGINE_TESTING
namespace {
// Names are handed out again by every new context: a copy left by an earlier
// test must not stand for a buffer of a later one.
const bool s_resetHookAdded = (engine::testing::addResetHook("gl buffer shadows and batchable programs",
                                                             [] {
                                                                 BufferShadows::instance().clear();
                                                                 BatchablePrograms::instance().clear();
                                                             }),
                               true);
}  // namespace
#endif

// ---- BufferShadows ----

BufferShadows& BufferShadows::instance() {
    // Never destroyed: buffers are deleted during the process's exit.
    static BufferShadows& s_shadows = *new BufferShadows;
    return s_shadows;
}

// A buffer of exactly 16384 bytes gets a zero-filled copy; one byte more removes any older copy
// under the name, so find() returns null and stale bytes are not read. The generation moves in
// both cases, because a pointer from an earlier find() may no longer hold.
void BufferShadows::allocate(GLuint name, size_t bytes) {
    ++m_generation;
    if (bytes > kMaxBytes) {
        m_buffers.erase(name);
        return;
    }
    m_buffers[name].assign(bytes, 0);
}

void BufferShadows::write(GLuint name, size_t offset, const void* data, size_t bytes) {
    auto found = m_buffers.find(name);
    if (found == m_buffers.end()) return;
    ++m_generation;
    std::vector<uint8_t>& copy = found->second;
    // The offset is tested first so that the subtraction cannot wrap. In a copy of 100 bytes, 20
    // bytes at offset 90 exceed the 10 left and the copy is dropped.
    if (offset > copy.size() || bytes > copy.size() - offset) {
        m_buffers.erase(found);
        return;
    }
    std::memcpy(copy.data() + offset, data, bytes);
}

void BufferShadows::drop(GLuint name) {
    // A name without a copy leaves the generation alone, so cached lookups stay valid.
    if (m_buffers.erase(name)) ++m_generation;
}

BatchablePrograms& BatchablePrograms::instance() {
    // Left allocated for the life of the process, like the shadows, so a late remove() still has a
    // map to work on.
    static BatchablePrograms& s_programs = *new BatchablePrograms;
    return s_programs;
}

// ---- SourceTriangles ----

namespace {

// The records' own numbering, not GL's: GL_TRIANGLES is 4, while 4 here is a fan.
constexpr int kTriangleStrip = 3;
constexpr int kTriangleFan = 4;
constexpr int kTriangles = 5;

// The primitive's triangles over `sequence`, as GL forms them (every other strip
// triangle has its first two vertices swapped, keeping the winding).
void triangulate(int primitive, const std::vector<uint32_t>& sequence, std::vector<uint16_t>& out, uint32_t base) {
    const size_t n = sequence.size();
    auto put = [&](size_t a, size_t b, size_t c) {
        // The difference fits 16 bits because read() limits a draw to 4096 vertices from its base.
        out.push_back(uint16_t(sequence[a] - base));
        out.push_back(uint16_t(sequence[b] - base));
        out.push_back(uint16_t(sequence[c] - base));
    };
    if (primitive == kTriangles) {
        // One or two vertices left over at the end form no triangle: 7 give two triangles.
        for (size_t i = 0; i + 3 <= n; i += 3) put(i, i + 1, i + 2);
    } else if (primitive == kTriangleStrip) {
        for (size_t i = 0; i + 3 <= n; ++i) {
            // Vertices 0 1 2 3 give (0, 1, 2) and (2, 1, 3).
            if (i % 2 == 0)
                put(i, i + 1, i + 2);
            else
                put(i + 1, i, i + 2);
        }
    } else {
        // Five vertices give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
        for (size_t i = 1; i + 2 <= n; ++i) put(0, i, i + 1);
    }
}

}  // namespace

bool SourceTriangles::read(const renderer::RenderRecord& draw, const std::vector<uint8_t>* elements) {
    namespace rr = render_records;
    // Kept per thread so that its capacity is reused from one draw to the next.
    static thread_local std::vector<uint32_t> t_sequence;
    std::vector<uint32_t>& sequence = t_sequence;
    sequence.clear();
    // Cleared before any check, so a false return leaves no triangles; the vertex range may
    // already have been overwritten by then.
    indices.clear();
    int primitive;
    if (draw.opcode == uint16_t(RenderCommandType::DrawArrays)) {
        const auto r = renderer::readRecord<rr::DrawArrays>(draw);
        primitive = r.primitive;
        if (r.first < 0 || r.count < 3 || size_t(r.count) > kMaxVerticesPerDraw) return false;
        for (int32_t i = 0; i < r.count; ++i) sequence.push_back(uint32_t(r.first) + uint32_t(i));
        firstVertex = uint32_t(r.first);
        vertexCount = uint32_t(r.count);
    } else {
        const auto r = renderer::readRecord<rr::DrawElements>(draw);
        // The low four bits are the primitive and the rest is the index size in bytes: 0x25 is
        // primitive 5 with 2-byte indices.
        primitive = r.primitiveAndWidth & 15;
        const int width = r.primitiveAndWidth >> 4;
        if (!elements || (width != 1 && width != 2 && width != 4) || r.count < 3 ||
            size_t(r.count) > kMaxVerticesPerDraw * 6)
            return false;
        const size_t bytes = size_t(r.count) * size_t(width);
        // Offset first, so the subtraction cannot wrap. Six 2-byte indices at offset 90 of a
        // 100-byte copy need 12 bytes where 10 remain, and are refused.
        if (r.offset > elements->size() || bytes > elements->size() - r.offset || r.offset % size_t(width) != 0)
            return false;
        const uint8_t* at = elements->data() + r.offset;
        uint32_t low = UINT32_MAX, high = 0;
        for (int32_t i = 0; i < r.count; ++i) {
            uint32_t index;
            if (width == 1) {
                index = at[i];
            } else if (width == 2) {
                uint16_t v;
                std::memcpy(&v, at + 2 * i, 2);
                index = v;
            } else {
                std::memcpy(&index, at + 4 * i, 4);
            }
            low = std::min(low, index);
            high = std::max(high, index);
            sequence.push_back(index);
        }
        // Indices 100 to 4195 span 4096 vertices and pass; 100 to 4196 do not.
        if (high - low >= kMaxVerticesPerDraw) return false;
        firstVertex = low;
        vertexCount = high - low + 1;
    }
    if (primitive != kTriangles && primitive != kTriangleStrip && primitive != kTriangleFan) return false;
    triangulate(primitive, sequence, indices, firstVertex);
    return !indices.empty();
}

// ---- DrawBatch ----

DrawBatch::~DrawBatch() {
    if (!m_vertexBuffer && !m_indexBuffer) return;
    // The names are copied into the deferred call, since this object is gone when it runs.
    const GLuint doomed[2] = {m_vertexBuffer, m_indexBuffer};
    Resources::get().defer([doomed] { deleteObjects(ObjectKind::Buffer, 2, doomed); });
}

void DrawBatch::begin(uint32_t stride) {
    clear();
    m_stride = stride;
}

uint8_t* DrawBatch::addDraw(const renderer::RenderRecord& record, size_t count,
                            const std::vector<uint16_t>& triangles) {
    if (m_draws++ == 0) m_first = record;
    // Taken before the count grows: with 4 vertices of 20 bytes gathered, the new draw starts at
    // byte 80 and its index 2 becomes 6. The caller must fill count * stride bytes from the
    // returned pointer.
    const size_t offset = size_t(m_vertexCount) * m_stride;
    // Callers ask fits() first, so the block always holds the draw.
    if (!m_vertices) m_vertices.reset(new uint8_t[kStreamBytes]);
    for (uint16_t index : triangles) m_indices.push_back(uint16_t(m_vertexCount + index));
    m_vertexCount += uint32_t(count);
    return m_vertices.get() + offset;
}

void DrawBatch::upload(GlStateCache& cache) {
    if (!m_vertexBuffer) {
        GLuint names[2] = {};
        ENGINE_GL(glGenBuffers, 2, names);
        m_vertexBuffer = names[0];
        m_indexBuffer = names[1];
    }
    // New storage for every batch rather than the old overwritten: a driver still
    // drawing the previous batch from it need not be waited for. ES 1.1 has no
    // stream usage.
    const GLenum usage = api().apiVersion == 1 ? GL_DYNAMIC_DRAW : GL_STREAM_DRAW;
    cache.bindArrayBuffer(m_vertexBuffer);
    ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, GLsizeiptr(size_t(m_vertexCount) * m_stride), m_vertices.get(), usage);
    cache.bindElementBuffer(m_indexBuffer);
    ENGINE_GL(glBufferData, GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_indices.size() * sizeof(uint16_t)), m_indices.data(),
              usage);
    s_streamUploads += 2;
}

void DrawBatch::draw() {
    // The null pointer is offset 0 in the bound element buffer, so upload() has to come first and
    // its binding must still be in place.
    ENGINE_GL(glDrawElements, GL_TRIANGLES, GLsizei(m_indices.size()), GL_UNSIGNED_SHORT, nullptr);
    clear();
}

// The staging block, the stride and the GL buffer names survive for the next batch.
void DrawBatch::clear() {
    m_vertexCount = 0;
    m_draws = 0;
    m_indices.clear();
}

}  // namespace engine::gl
