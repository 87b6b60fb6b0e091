#pragma once
// Draw batching, the part both executors share. A stream of sprites is one draw
// record per item, each with its own model-view matrix, colour and texture matrix.
// The executors keep drawing exactly what the records say, with fewer GL calls:
// consecutive draws that leave GL's state as the first one found it (same
// program or fixed-function state, textures, blend, depth and vertex layout) are
// gathered here, their vertices transformed on the CPU by the item's matrices and
// their texture rectangles baked into the coordinates, and drawn as one indexed
// triangle list from a streaming vertex buffer once a record would change the
// state, the stream is full, or the batch ends.
//
// The executor asks before each record whether it would call GL (a "quiet"
// record); only a record that does ends the pending draws first. The item
// matrices a quiet record sets while draws are pending wait for the next draw
// that is not batched (or for none, when it is).
//
// What is read from the CPU is kept by the hardware mesh buffers in BufferShadows:
// a copy of every small buffer's bytes, by GL name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/opengl/gl_api.h"
#include "engine/renderer/render_stream.h"

namespace engine::gl {

class GlStateCache;

// CPU copies of the small GL buffers the hardware mesh buffers fill, by GL name.
class BufferShadows {
public:
    // Larger buffers (long texts, big meshes) keep no copy: their draws are not batched.
    static constexpr size_t kMaxBytes = size_t(16) << 10;

    static BufferShadows& instance();

    // The copy of `name`; null when none is kept.
    const std::vector<uint8_t>* find(GLuint name) const {
        const auto found = m_buffers.find(name);
        return found == m_buffers.end() ? nullptr : &found->second;
    }
    // The buffer's storage was (re)made with `bytes`, its contents not yet given.
    void allocate(GLuint name, size_t bytes);
    // Bytes written at `offset`; a write past the storage (a writer's fault that GL
    // refuses too) drops the copy.
    void write(GLuint name, size_t offset, const void* data, size_t bytes);
    void drop(GLuint name);
    void clear() {
        m_buffers.clear();
        ++m_generation;
    }
    // Changes with every change: an executor's last lookup stays good while it does not.
    uint64_t generation() const { return m_generation; }

private:
    std::unordered_map<GLuint, std::vector<uint8_t>> m_buffers;
    uint64_t m_generation = 1;
};

// Programs whose vertex stage the batching may do on the CPU: the position is
// model_view_projection_mx times v_position and the texture coordinate (when
// there is one) a texture matrix times v_tex_coord_0, every other attribute passed
// on as it is. The built-in materials vouch for their standard stages.
struct BatchableProgram {
    // Uniform locations, -1 when absent: the two the batching uploads as identity.
    GLint modelViewProjection = -1;
    GLint textureMatrix = -1;
    // Attribute indices.
    GLint position = -1;
    GLint texCoord = -1;
};

class BatchablePrograms {
public:
    static BatchablePrograms& instance();
    const BatchableProgram* find(GLuint program) const {
        const auto found = m_programs.find(program);
        return found == m_programs.end() ? nullptr : &found->second;
    }
    void add(GLuint program, const BatchableProgram& traits) { m_programs[program] = traits; }
    void remove(GLuint program) { m_programs.erase(program); }
    void clear() { m_programs.clear(); }

private:
    std::unordered_map<GLuint, BatchableProgram> m_programs;
};

// The vertices of one draw record, read from the buffers' copies: the range of
// source vertices it uses and its triangles as indices into that range.
struct SourceTriangles {
    // A draw of a larger range is a mesh drawn well on its own.
    static constexpr size_t kMaxVerticesPerDraw = 4096;

    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    // Three per triangle, in GL's winding for the primitive.
    std::vector<uint16_t> indices;

    // False for what the batch does not take: other primitives than triangles,
    // strips and fans, a missing copy, indices past the copies, more vertices than
    // a batch holds. `elements` is the index buffer's copy for DrawElements.
    bool read(const renderer::RenderRecord& draw, const std::vector<uint8_t>* elements);

    // What the last successful read was made from: the same draw record over the
    // same buffers, their copies unchanged since (the shadows' generation), reads
    // the same triangles again. Sprites draw one mesh over and over.
    struct Source {
        uint64_t generation = 0;
        GLuint arrayBuffer = 0;
        GLuint elementBuffer = 0;
        uint16_t size = 0;
        uint8_t draw[32] = {};
        const std::vector<uint8_t>* vertices = nullptr;
    } source;
    bool sameSource(uint64_t generation, GLuint arrayBuffer, GLuint elementBuffer,
                    const renderer::RenderRecord& draw) const {
        return source.vertices && source.generation == generation && source.arrayBuffer == arrayBuffer &&
               source.elementBuffer == elementBuffer && source.size == draw.size &&
               std::memcmp(source.draw, draw.data, draw.size) == 0;
    }
    void rememberSource(uint64_t generation, GLuint arrayBuffer, GLuint elementBuffer,
                        const renderer::RenderRecord& draw, const std::vector<uint8_t>* vertices) {
        source.vertices = draw.size <= sizeof source.draw ? vertices : nullptr;
        if (!source.vertices) return;
        source.generation = generation;
        source.arrayBuffer = arrayBuffer;
        source.elementBuffer = elementBuffer;
        source.size = draw.size;
        std::memcpy(source.draw, draw.data, draw.size);
    }
};

// The CPU side of the pending draws and the two streaming buffers they go through.
class DrawBatch {
public:
    // Vertex bytes one batch holds; more start another. A quarter of a megabyte is
    // a few thousand sprites, so a frame of many still takes few draws, while the
    // staging block and the driver's copy of it stay small.
    static constexpr size_t kStreamBytes = size_t(256) << 10;
    // 16-bit indices.
    static constexpr size_t kMaxVertices = 65536;

    DrawBatch() = default;
    // Queues the deletion of the streaming buffers.
    ~DrawBatch();
    DrawBatch(const DrawBatch&) = delete;
    DrawBatch& operator=(const DrawBatch&) = delete;

    bool pending() const { return !m_indices.empty(); }
    uint32_t stride() const { return m_stride; }
    // The next vertices have `stride` bytes; drops what was gathered.
    void begin(uint32_t stride);
    // Whether `vertices` more fit this batch.
    bool fits(size_t vertices) const {
        return (m_vertexCount + vertices) * m_stride <= kStreamBytes && m_vertexCount + vertices <= kMaxVertices;
    }
    // Room for the vertices of the draw `record`; the triangles' indices are
    // relative to it.
    uint8_t* addDraw(const renderer::RenderRecord& record, size_t count, const std::vector<uint16_t>& triangles);
    // A batch of one draw is drawn as its record says: GL already holds that
    // item's state.
    size_t drawCount() const { return m_draws; }
    const renderer::RenderRecord& firstDraw() const { return m_first; }

    // Binds the streaming buffers through `cache` and uploads the gathered
    // vertices and indices; then the caller points its arrays at the vertex
    // buffer and calls draw().
    void upload(GlStateCache& cache);
    void draw();
    // The gathered draws are gone (after draw(), or abandoned).
    void clear();

    uint32_t vertexCount() const { return m_vertexCount; }
    // glBufferData calls of every batch so far: a frame streams its batched
    // vertices, which tests of what a steady frame uploads leave out.
    static uint64_t streamUploads() { return s_streamUploads; }

private:
    uint32_t m_stride = 0;
    uint32_t m_vertexCount = 0;
    size_t m_draws = 0;
    renderer::RenderRecord m_first;
    // kStreamBytes, made on the first draw and never cleared: only what draws write
    // is touched.
    std::unique_ptr<uint8_t[]> m_vertices;
    std::vector<uint16_t> m_indices;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    static inline uint64_t s_streamUploads = 0;
};

// Row-major engine matrices are transposed for GL; these act on column-major ones
// (element [column * 4 + row]), as GL does.
inline void transformPoint(const float m[16], const float in[4], float out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}
// Whether the last row is (0, 0, 0, 1): w of a point stays 1.
inline bool isAffine(const float m[16]) { return m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1; }

}  // namespace engine::gl
