/*
 * Uploads mesh bytes to GL buffer objects at once, but only records drawing for later. setData
 * binds, sizes and fills the buffer immediately and repeats each storage change in
 * gl::BufferShadows under the same GL name, so the two must change together. The bind and draw
 * methods make no GL call and just append records to the batch. The loader generates the name
 * after construction; around a suspend that destroys the context it clears name and size, then
 * generates a name without storage, which stays empty until setData runs again.
 */
#include "engine/opengl/opengl_hardware_mesh_buffer.h"

#include <limits>

#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/opengl/draw_batch.h"
#include "engine/opengl/opengl_private.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLHardwareMeshBuffer, engine::HardwareMeshBuffer)
ENGINE_CLASS_IMPL(engine::OpenGLHardwareMeshBufferLoader, engine::ResourceLoader)

namespace engine {
namespace {

void installLoader(Resources* resources) {
    resources->registerBuiltinLoader("hardware_mesh_buffer", &OpenGLHardwareMeshBufferLoader::instance(), 50);
}

evt::Connection s_install(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoader>);

// Tells whether a suspend on this platform destroys the context, not whether the context is gone
// at this moment. A missing key reads false, and then suspend and resume leave the buffers alone.
bool contextIsLost() { return DeviceInfo::instance().getBool("platform.suspend.nukes_opengl_context").value_or(false); }

}  // namespace

// ---- OpenGLHardwareMeshBuffer ----

OpenGLHardwareMeshBuffer::OpenGLHardwareMeshBuffer(ResourceLoader* loader, UsageMapping mapping)
    : HardwareMeshBuffer(loader), usageMapping(mapping) {
    // Its records carry only its name.
    setRecordsRepeat(true);
}

OpenGLHardwareMeshBuffer::~OpenGLHardwareMeshBuffer() {
    if (glName == 0) return;
    gl::BufferShadows::instance().drop(glName);
    // The closure takes the name by value because this object may no longer exist when the
    // deferred deletion runs.
    const GLuint doomed = glName;
    Resources::get().defer([doomed] { gl::deleteObject(gl::ObjectKind::Buffer, doomed); });
}

// ES 1.1 has no GL_STREAM_DRAW, so stream data is declared dynamic here.
GLenum OpenGLHardwareMeshBuffer::usageES1(int32_t usage) {
    return usage == UsageStatic ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW;
}

GLenum OpenGLHardwareMeshBuffer::usageES2(int32_t usage) {
    if (usage == UsageStatic) return GL_STATIC_DRAW;
    return usage == UsageStream ? GL_STREAM_DRAW : GL_DYNAMIC_DRAW;
}

void OpenGLHardwareMeshBuffer::setData(const void* data, size_t bytes, Usage usage, Target target, size_t offset,
                                       bool reallocate, bool exactSize) {
    if (bytes == 0) return;
    const GLenum glTarget = target == TargetIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    // The range is checked before any GL call: `end < offset` catches size_t wrapping round, and
    // the int32_t limit exists because allocatedSize stores the size in that type. 50 bytes at
    // offset 100 give an end of 150, the figure storageSize decides on.
    const size_t end = offset + bytes;
    if (end < offset || end > size_t(std::numeric_limits<int32_t>::max())) {
        dbg::print("OpenGLHardwareMeshBuffer::setData - ERROR - %zu bytes at offset %zu do not fit a buffer", bytes,
                   offset);
        return;
    }
    ENGINE_GL(glBindBuffer, glTarget, glName);
    // The draw batching reads small meshes from a copy of what GL is given.
    gl::BufferShadows& shadows = gl::BufferShadows::instance();
    // glBufferData with a null pointer replaces the whole storage and leaves its contents
    // undefined. After a reallocation only the range written below holds data, so a mesh uploaded
    // in parts has to send its other parts again.
    if (auto storage = storageSize(static_cast<size_t>(allocatedSize), end, reallocate, exactSize)) {
        allocatedSize = static_cast<int32_t>(*storage);
        ENGINE_GL(glBufferData, glTarget, static_cast<GLsizeiptr>(*storage), nullptr, usageMapping(usage));
        shadows.allocate(glName, *storage);
    }
    // Null data reserves storage without filling it.
    if (data) {
        ENGINE_GL(glBufferSubData, glTarget, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
        shadows.write(glName, offset, data, bytes);
    }
}

void OpenGLHardwareMeshBuffer::bindVertexBuffer(RenderBatch& batch, const VertexDescription&) {
    batch.pushBindVertexBuffer(glName);
}

void OpenGLHardwareMeshBuffer::bindIndexBuffer(RenderBatch& batch) { batch.pushBindIndexBuffer(glName); }

void OpenGLHardwareMeshBuffer::draw(RenderBatch& batch, PrimitiveType primitive, uint32_t first, uint32_t count) {
    batch.pushDrawArrays(primitive, static_cast<int32_t>(first), static_cast<int32_t>(count));
}

void OpenGLHardwareMeshBuffer::drawIndexed(RenderBatch& batch, PrimitiveType primitive, uint32_t indexCount,
                                           uint32_t indexSize, uint32_t byteOffset) {
    batch.pushDrawElements(primitive, static_cast<int32_t>(indexCount), byteOffset, indexSize);
}

// ---- OpenGLHardwareMeshBufferLoader ----

OpenGLHardwareMeshBufferLoader& OpenGLHardwareMeshBufferLoader::instance() {
    static OpenGLHardwareMeshBufferLoader s_loader;
    return s_loader;
}

ResourceLoader::Result OpenGLHardwareMeshBufferLoader::load(Resources& resources, const Lookup&, const URI&, const URI&,
                                                            const ResourceOptions&) {
    const bool es1 = opengl_detail::deviceCaps().majorVersion == 1;
    auto buffer = std::make_shared<OpenGLHardwareMeshBuffer>(
        this, es1 ? &OpenGLHardwareMeshBuffer::usageES1 : &OpenGLHardwareMeshBuffer::usageES2);
    buffer->onCreated("hardware_mesh_buffer");
    ENGINE_GL(glGenBuffers, 1, &buffer->glName);
    resources.track(buffer);
    return {buffer, true};
}

void OpenGLHardwareMeshBufferLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    auto* buffer = OpenGLHardwareMeshBuffer::fastCast(resource.get());
    if (!buffer) return;
    // The copy is found by GL name, so it must be dropped before glName is zeroed below.
    if (buffer->glName != 0) gl::BufferShadows::instance().drop(buffer->glName);
    gl::deleteObject(gl::ObjectKind::Buffer, buffer->glName);
    buffer->glName = 0;
    buffer->allocatedSize = 0;
}

void OpenGLHardwareMeshBufferLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    auto* buffer = OpenGLHardwareMeshBuffer::fastCast(resource.get());
    if (!buffer) return;
    // allocatedSize is still 0 from suspend, which matches a new name that has no storage yet.
    ENGINE_GL(glGenBuffers, 1, &buffer->glName);
}

}  // namespace engine
