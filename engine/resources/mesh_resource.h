#pragma once
// Meshes put vertex and index data into a render batch and draw it. The GPU memory
// belongs to HardwareMeshBuffers, which a mesh holds as dependencies (so suspend and
// resume visit the mesh before or after its buffers). Three kinds: static meshes
// (loaded once), manual meshes (filled once by code through setData) and dynamic
// meshes (refilled by code every frame).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/resource.h"
#include "engine/resources/vertex_description.h"

class RenderBatch;

namespace engine {

// One GPU buffer; the renderer implements it. Every load of
// "builtin://hardware_mesh_buffer" makes a new, empty one.
class HardwareMeshBuffer : public Resource {
    ENGINE_CLASS(HardwareMeshBuffer)
public:
    enum PrimitiveType : int32_t {
        LineStrip = 0,
        LineLoop = 1,
        LineList = 2,
        TriangleStrip = 3,
        TriangleFan = 4,
        TriangleList = 5,
        PointList = 6,
    };
    enum Usage : int32_t { UsageStatic = 0, UsageDynamic = 1, UsageStream = 2 };
    enum Target : int32_t { TargetVertex = 0, TargetIndex = 1 };

    using Resource::Resource;

    static const URI& builtinUri();

    // Makes sure the buffer holds `bytes` and, when `data` is not null, writes them at
    // `offset`. Zero bytes do nothing. See storageSize for when storage is remade.
    virtual void setData(const void* data, size_t bytes, Usage usage, Target target, size_t offset, bool reallocate,
                         bool exactSize) = 0;
    virtual void bindVertexBuffer(RenderBatch& batch, const VertexDescription& description) = 0;
    virtual void bindIndexBuffer(RenderBatch& batch) = 0;
    virtual void draw(RenderBatch& batch, PrimitiveType primitive, uint32_t first, uint32_t count) = 0;
    // `indexSize` is 1, 2 or 4 bytes; `byteOffset` locates the first index.
    virtual void drawIndexed(RenderBatch& batch, PrimitiveType primitive, uint32_t indexCount, uint32_t indexSize,
                             uint32_t byteOffset) = 0;

    // The storage rule every implementation follows: storage of `current` bytes is
    // remade when it is smaller than `bytes`, when `reallocate` is set, or when
    // `exactSize` is set and the sizes differ. Answers the size to allocate, or
    // nothing when the storage stays.
    static std::optional<size_t> storageSize(size_t current, size_t bytes, bool reallocate, bool exactSize);

    // Whether the bind and draw records depend only on the arguments and on what
    // cannot change while a frame is recorded (the buffer's name).
    bool recordsRepeat() const { return m_recordsRepeat; }

protected:
    void setRecordsRepeat(bool repeat) { m_recordsRepeat = repeat; }

private:
    bool m_recordsRepeat = false;
};

class MeshResource : public Resource {
    ENGINE_CLASS(MeshResource)
public:
    using Resource::Resource;

    // Bind, then draw, with the same batch, once per drawn instance.
    virtual void bind(RenderBatch& batch) = 0;
    virtual void draw(RenderBatch& batch) = 0;
    virtual std::optional<AABB<float>> getBounds() const = 0;

    void setVertexDescription(const VertexDescription& description);
    const VertexDescription& getVertexDescription() const { return m_description; }
    // hash_value of the description, kept with it.
    uint32_t getVertexDescriptionHash() const { return m_descriptionHash; }
    // Whether bind and draw write the same records every time while a frame is
    // recorded, so that a batch may copy them instead of asking again.
    bool recordsRepeat() const { return m_recordsRepeat; }

protected:
    void setRecordsRepeat(bool repeat) { m_recordsRepeat = repeat; }
    // Loads a new buffer through the manager and holds it as a dependency; null with a
    // log line naming `caller` when the manager has none.
    std::shared_ptr<HardwareMeshBuffer> makeBuffer(const char* caller);
    // Changes with every setVertexDescription, so that what a mesh derives from the
    // description can follow it.
    uint32_t getDescriptionVersion() const { return m_descriptionVersion; }

private:
    VertexDescription m_description;
    uint32_t m_descriptionHash = 0;
    uint32_t m_descriptionVersion = 0;
    bool m_recordsRepeat = false;
};

// Loaded once from a mesh file or built in; always has bounds.
class StaticMeshResource : public MeshResource {
    ENGINE_CLASS(StaticMeshResource)
public:
    struct Contents {
        std::shared_ptr<HardwareMeshBuffer> vertexBuffer;
        std::shared_ptr<HardwareMeshBuffer> indexBuffer;
        uint32_t indexCount = 0;
        uint32_t indexSize = 2;
        uint32_t indexBytes = 0;
        uint32_t vertexBytes = 0;
        AABB<float> bounds;
    };

    using MeshResource::MeshResource;

    // For the mesh loaders: takes the filled buffers (as dependencies) and the counts.
    void setContents(const Contents& contents, const VertexDescription& description);

    void bind(RenderBatch& batch) override;
    void draw(RenderBatch& batch) override;
    std::optional<AABB<float>> getBounds() const override { return m_bounds; }

    // The file or builtin URI the mesh was made from, to rebuild after context loss.
    std::optional<URI> source;

    HardwareMeshBuffer* getVertexBuffer() const { return m_vertexBuffer; }
    HardwareMeshBuffer* getIndexBuffer() const { return m_indexBuffer; }
    uint32_t getTriangleCount() const { return m_indexCount / 3; }
    uint32_t getIndexCount() const { return m_indexCount; }
    uint32_t getIndexSize() const { return m_indexSize; }
    uint32_t getIndexBytes() const { return m_indexBytes; }
    uint32_t getVertexBytes() const { return m_vertexBytes; }

private:
    HardwareMeshBuffer* m_vertexBuffer = nullptr;
    HardwareMeshBuffer* m_indexBuffer = nullptr;
    uint32_t m_indexCount = 0;
    uint32_t m_indexSize = 2;
    uint32_t m_indexBytes = 0;
    uint32_t m_vertexBytes = 0;
    AABB<float> m_bounds;
};

// Filled once by code; after a context loss its resume callback fills it again.
class ManualStaticMeshResource : public MeshResource {
    ENGINE_CLASS(ManualStaticMeshResource)
public:
    using ResumeCallback = std::function<void(ManualStaticMeshResource&)>;

    using MeshResource::MeshResource;

    // Once: a second call logs and keeps the first data. Zero counts return silently;
    // a description without stride or "vertex" element is refused with a log line.
    void setData(HardwareMeshBuffer::PrimitiveType primitive, const VertexDescription& description,
                 const void* vertexData, uint32_t vertexBytes, const void* indexData, uint32_t indexBytes,
                 uint32_t indexCount, uint32_t indexSize);

    // Only while hasData(); otherwise nothing is appended.
    void bind(RenderBatch& batch) override;
    void draw(RenderBatch& batch) override;
    std::optional<AABB<float>> getBounds() const override { return bounds; }

    bool hasData() const { return m_hasData; }
    // The GPU copy is gone (context lost): the next setData fills the mesh again.
    void dropData() {
        m_hasData = false;
        setRecordsRepeat(false);
    }
    HardwareMeshBuffer::PrimitiveType getPrimitiveType() const { return m_primitive; }
    HardwareMeshBuffer* getVertexBuffer() const { return m_vertexBuffer; }
    HardwareMeshBuffer* getIndexBuffer() const { return m_indexBuffer; }
    uint32_t getIndexCount() const { return m_indexCount; }
    uint32_t getIndexSize() const { return m_indexSize; }

    ResumeCallback resumeCallback;
    std::optional<AABB<float>> bounds;

private:
    HardwareMeshBuffer* m_vertexBuffer = nullptr;
    HardwareMeshBuffer* m_indexBuffer = nullptr;
    uint32_t m_indexCount = 0;
    uint32_t m_indexSize = 0;
    HardwareMeshBuffer::PrimitiveType m_primitive = HardwareMeshBuffer::LineStrip;
    bool m_hasData = false;
};

// One vertex as code hands it to a dynamic mesh.
struct DynamicMeshVertex {
    DynamicMeshVertex() = default;
    explicit DynamicMeshVertex(Vector3<float> location) : location(location) {}
    DynamicMeshVertex(Vector3<float> location, Vector3<float> normal, Color<float> color)
        : location(location), normal(normal), color(color) {}
    DynamicMeshVertex(Vector3<float> location, Vector3<float> normal, Color<float> color, Vector2<float> texCoords)
        : location(location), normal(normal), color(color), tex_coords(texCoords) {}

    Vector3<float> location;
    Vector3<float> normal;
    Color<float> color{1, 1, 1, 1};
    Vector2<float> tex_coords;
    Vector2<float> tex_coords2;
    float point_size = 0;
};

// Refilled every frame: add … add, flush, draw; the next add starts a new batch.
// The CPU bytes keep their capacity, so a steady frame allocates nothing.
class DynamicMeshResource : public MeshResource {
    ENGINE_CLASS(DynamicMeshResource)
public:
    // Holds `buffer` (the one vertex buffer) as a dependency.
    DynamicMeshResource(ResourceLoader* loader, const URI& uri, const std::shared_ptr<HardwareMeshBuffer>& buffer);

    // New layout, primitive and upload limit; empties the vertices. A layout that
    // add(vertex) cannot fill (elements not packed in slot order from a 3-float
    // "vertex", or a stride too small for them) is logged: add(vertex) then adds
    // nothing, while add(bytes) still works.
    void reset(const VertexDescription& description, HardwareMeshBuffer::PrimitiveType primitive, uint32_t maxVertices);
    // Empties the vertex bytes; what was flushed still draws.
    void clear() { m_used = 0; }

    // Writes the vertex's fields one after the other as the layout lists them. Inline:
    // particle systems call it for every vertex of every frame.
    [[gnu::always_inline]] void add(const DynamicMeshVertex& vertex) {
        // The description was set anew since the layout was derived.
        if (m_layoutVersion != getDescriptionVersion()) [[unlikely]]
            deriveLayout();
        // Members go to locals first: the byte stores below may alias anything, and
        // reloading them after each store costs more than the stores.
        const uint32_t stride = m_stride;
        if (stride == 0) return;  // also the refused layouts
        size_t used = m_flushed ? 0 : m_used;
        m_flushed = false;
        if (m_bytes.size() - used < stride) {
            m_used = used;
            grow(stride);
        }
        const uint32_t fields = m_fields;
        uint8_t* out = m_bytes.data() + used;
        m_used = used + stride;
        std::memcpy(out, &vertex.location, 12);
        size_t at = 12;
        if (fields & FieldNormal) {
            std::memcpy(out + at, &vertex.normal, 12);
            at += 12;
        }
        if (fields & FieldColorFloats) {
            std::memcpy(out + at, &vertex.color, 16);
            at += 16;
        } else if (fields & FieldColorBytes) {
            writeColorBytes(out + at, vertex.color);
            at += 4;
        }
        if (fields & FieldTexCoord) {
            std::memcpy(out + at, &vertex.tex_coords, 8);
            at += 8;
        }
        if (fields & FieldTexCoord2) {
            std::memcpy(out + at, &vertex.tex_coords2, 8);
            at += 8;
        }
        if (fields & FieldPointSize) {
            std::memcpy(out + at, &vertex.point_size, 4);
            at += 4;
        }
        // Bytes the fields do not cover (bone elements, padding) are zero.
        if (at < stride) std::memset(out + at, 0, stride - at);
    }
    // Appends raw bytes as they are; a null pointer or zero count changes nothing.
    void add(const void* bytes, size_t count);
    // Uploads at most max vertices; returns how many.
    uint32_t flush();

    void bind(RenderBatch& batch) override;
    void draw(RenderBatch& batch) override;
    std::optional<AABB<float>> getBounds() const override { return bounds; }

    // What getBounds reports: none unless the writer, which knows what it added,
    // sets a box (reading the vertices back would cost a pass over them).
    std::optional<AABB<float>> bounds;

    HardwareMeshBuffer::PrimitiveType getPrimitiveType() const { return m_primitive; }
    uint32_t getMaxVertices() const { return m_maxVertices; }
    uint32_t getVertexCount() const { return m_vertexCount; }
    HardwareMeshBuffer* getBuffer() const { return m_buffer; }
    // The CPU copy of the vertices (kept after a flush, for re-upload after a context loss).
    const uint8_t* getVertexBytes() const { return m_bytes.data(); }
    size_t getVertexByteCount() const { return m_used; }
    bool isFlushed() const { return m_flushed; }

private:
    // What add(vertex) writes after the location, decided once per layout.
    enum Field : uint32_t {
        FieldNormal = 1,
        FieldColorFloats = 2,
        FieldColorBytes = 4,
        FieldTexCoord = 8,
        FieldTexCoord2 = 16,
        FieldPointSize = 32,
    };

    void grow(size_t extra);
    // Decides m_stride and m_fields from the current description.
    void deriveLayout();
    // Each component times 255, truncated, low 8 bits: r, g, b, a.
    static void writeColorBytes(uint8_t* out, const Color<float>& color) {
        out[0] = colorByte(color.r);
        out[1] = colorByte(color.g);
        out[2] = colorByte(color.b);
        out[3] = colorByte(color.a);
    }
    // Through int64 so that no finite colour converts with undefined behaviour.
    static uint8_t colorByte(float c) {
        const float scaled = c * 255.0f;
        return scaled > -9.2e18f && scaled < 9.2e18f ? static_cast<uint8_t>(static_cast<int64_t>(scaled)) : 0;
    }

    // m_bytes.size() is the capacity in use; m_used the bytes written. Emptying only
    // resets m_used, so the storage is reused frame after frame.
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
    HardwareMeshBuffer* m_buffer = nullptr;
    uint32_t m_maxVertices = 0;
    uint32_t m_vertexCount = 0;
    HardwareMeshBuffer::PrimitiveType m_primitive = HardwareMeshBuffer::LineStrip;
    // The stride add(vertex) writes, 0 when the layout is refused; and its fields.
    uint32_t m_stride = 0;
    uint32_t m_fields = 0;
    // The description version the two were derived from.
    uint32_t m_layoutVersion = 0;
    bool m_flushed = false;
};

}  // namespace engine
