#pragma once
// The sprite mesh of the render benchmarks: it writes the bind and draw records a
// GL static mesh writes, and nothing else.

#include <cstdint>
#include <optional>

#include "engine/renderer/render_batch.h"
#include "engine/resources/mesh_resource.h"

namespace bench {

using engine::HardwareMeshBuffer;
using engine::VertexDescription;

// Writes the records a GL buffer writes.
class BenchBuffer : public HardwareMeshBuffer {
public:
    explicit BenchBuffer(uint32_t name) : HardwareMeshBuffer(nullptr), m_name(name) { setRecordsRepeat(true); }
    void setData(const void*, size_t, Usage, Target, size_t, bool, bool) override {}
    void bindVertexBuffer(RenderBatch& batch, const VertexDescription& description) override {
        batch.pushVertexDescription(description);
        batch.pushBindVertexBuffer(m_name);
    }
    void bindIndexBuffer(RenderBatch& batch) override { batch.pushBindIndexBuffer(m_name); }
    void draw(RenderBatch& batch, PrimitiveType primitive, uint32_t first, uint32_t count) override {
        batch.pushDrawArrays(primitive, static_cast<int32_t>(first), static_cast<int32_t>(count));
    }
    void drawIndexed(RenderBatch& batch, PrimitiveType primitive, uint32_t count, uint32_t size,
                     uint32_t offset) override {
        batch.pushDrawElements(primitive, static_cast<int32_t>(count), offset, size);
    }

private:
    uint32_t m_name;
};

// A sprite mesh over two buffers, as the static meshes are.
class BenchMesh : public engine::MeshResource {
public:
    BenchMesh() : MeshResource(nullptr), m_vertices(1), m_indices(2) {
        setVertexDescription(VertexDescription::VertexTexCoords);
        setRecordsRepeat(true);
    }
    void bind(RenderBatch& batch) override {
        m_indices.bindIndexBuffer(batch);
        m_vertices.bindVertexBuffer(batch, getVertexDescription());
    }
    void draw(RenderBatch& batch) override { m_indices.drawIndexed(batch, HardwareMeshBuffer::TriangleList, 6, 2, 0); }
    std::optional<engine::AABB<float>> getBounds() const override { return std::nullopt; }

private:
    BenchBuffer m_vertices;
    BenchBuffer m_indices;
};

}  // namespace bench
