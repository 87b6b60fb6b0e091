#pragma once
// The OpenGL ES hardware mesh buffer: one GL buffer object holding a mesh's vertex
// or index data. Meshes never draw with GL themselves: the buffer uploads what
// they give it and appends bind and draw records to the render batch, which the
// renderer executes later. Every load of "builtin://hardware_mesh_buffer" makes a
// new buffer, tracked by the manager so that a lost GL context drops and remakes
// its GL object (the owning mesh then uploads its data again).

#include <cstdint>

#include "engine/opengl/gl_api.h"
#include "engine/resources/mesh_resource.h"

namespace engine {

class OpenGLHardwareMeshBuffer : public HardwareMeshBuffer {
    ENGINE_CLASS(OpenGLHardwareMeshBuffer)
public:
    using UsageMapping = GLenum (*)(int32_t usage);

    OpenGLHardwareMeshBuffer(ResourceLoader* loader, UsageMapping usageMapping);
    // Queues the deletion of the GL name (nothing for name 0).
    ~OpenGLHardwareMeshBuffer() override;

    // Binds the buffer straight through GL; storage is remade by storageSize's rule
    // for `offset` + `bytes`, so data written past the old end is never dropped.
    void setData(const void* data, size_t bytes, Usage usage, Target target, size_t offset, bool reallocate,
                 bool exactSize) override;
    // Command 18 with the GL name; the description is the renderer's concern.
    void bindVertexBuffer(RenderBatch& batch, const VertexDescription& description) override;
    // Command 17.
    void bindIndexBuffer(RenderBatch& batch) override;
    // Command 19.
    void draw(RenderBatch& batch, PrimitiveType primitive, uint32_t first, uint32_t count) override;
    // Command 20, the index size in the high four bits of the packed byte.
    void drawIndexed(RenderBatch& batch, PrimitiveType primitive, uint32_t indexCount, uint32_t indexSize,
                     uint32_t byteOffset) override;

    // The ES 1.1 and ES 2.0 mappings of usage codes 0 static, 1 dynamic, 2 stream.
    static GLenum usageES1(int32_t usage);
    static GLenum usageES2(int32_t usage);

    GLuint glName = 0;
    // Bytes of storage last allocated; 0 when none.
    int32_t allocatedSize = 0;
    UsageMapping usageMapping;
};

// Serves "builtin://hardware_mesh_buffer"; drops and remakes GL names across a
// suspend that destroys the GL context.
class OpenGLHardwareMeshBufferLoader : public ResourceLoader {
    ENGINE_CLASS(OpenGLHardwareMeshBufferLoader)
public:
    static OpenGLHardwareMeshBufferLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
};

}  // namespace engine
