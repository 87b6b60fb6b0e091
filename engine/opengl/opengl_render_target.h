#pragma once
// Render targets: a camera draws into a framebuffer object whose colour buffer is
// an OpenGLTexture, shown to materials through an OpenGLTextureInstance. One
// implementation serves ES 2.0 contexts (core entry points) and ES 1.1 contexts
// (the OES framebuffer extension) over a table of entry points. Every load of
// "builtin://render_target" gives a new target, which its owner sizes with create.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/foundation/math.h"
#include "engine/opengl/gl_api.h"
#include "engine/resources/gpu_resources.h"

namespace engine {

class OpenGLTexture;
class OpenGLTextureInstance;

// The framebuffer entry points of one API, as members of gl::Functions.
struct FramebufferEntryPoints {
    using Gen = void (GL_APIENTRY* gl::Functions::*)(GLsizei, GLuint*);
    using Bind = void (GL_APIENTRY* gl::Functions::*)(GLenum, GLuint);
    using Texture2D = void (GL_APIENTRY* gl::Functions::*)(GLenum, GLenum, GLenum, GLuint, GLint);
    using Storage = void (GL_APIENTRY* gl::Functions::*)(GLenum, GLenum, GLsizei, GLsizei);
    using AttachRenderbuffer = void (GL_APIENTRY* gl::Functions::*)(GLenum, GLenum, GLenum, GLuint);
    using Status = GLenum (GL_APIENTRY* gl::Functions::*)(GLenum);

    const char* label;
    Gen genFramebuffers;
    Bind bindFramebuffer;
    Texture2D framebufferTexture2D;
    Gen genRenderbuffers;
    Bind bindRenderbuffer;
    Storage renderbufferStorage;
    AttachRenderbuffer framebufferRenderbuffer;
    Status checkFramebufferStatus;
    // What deleteObjects deletes the names as.
    gl::ObjectKind framebufferKind;
    gl::ObjectKind renderbufferKind;

    static const FramebufferEntryPoints& es2();
    static const FramebufferEntryPoints& oes();
};

class OpenGLRenderTarget : public RenderTarget {
    ENGINE_CLASS(OpenGLRenderTarget)
public:
    // Attachment codes: bit (1 << code) of create's `attachments`.
    enum Attachment : uint32_t {
        // 16-bit RGB 5-6-5 colour without alpha (without it: RGBA 8-8-8-8).
        OpaqueColor = 0,
        Depth = 1,
        Stencil = 2,
    };
    static constexpr uint32_t bit(Attachment code) { return 1u << code; }

    explicit OpenGLRenderTarget(ResourceLoader* loader);
    // Queues the deletion of the framebuffer and its renderbuffers.
    ~OpenGLRenderTarget() override;

    void bind(RenderBatch& batch) override;
    // (Re)builds the framebuffer at `size` with the attachment codes set as bits of
    // `attachments` (code c is bit 1 << c). The previous objects are deleted first; a
    // width or height below 1 builds nothing. The framebuffer bound before the call is
    // bound again afterwards. A framebuffer GL reports incomplete, or a size past the
    // device's texture limit, is dropped with a log line; the size is kept, so a
    // resume tries again.
    void create(const Vector2<int>& size, uint32_t attachments) override;
    std::shared_ptr<TextureResource> getTextureResource() override;

    // Deletes the GL objects now (context loss).
    void releaseGLObjects();

    std::optional<Vector2<int>> size;
    std::optional<Vector2<int>> allocationSize;
    uint32_t attachments = 0;
    GLuint framebuffer = 0;
    GLuint depthRenderbuffer = 0;
    GLuint stencilRenderbuffer = 0;
    OpenGLTexture* texture = nullptr;
    std::shared_ptr<OpenGLTextureInstance> textureResource;

protected:
    OpenGLRenderTarget(ResourceLoader* loader, const FramebufferEntryPoints& entryPoints, bool powerOfTwoWhenLimited);

private:
    void deleteObjects();
    bool build(const Vector2<int>& size);

    const FramebufferEntryPoints& m_gl;
    // Whether "opengl.textures.limited_non_power_of_two_supported" forces powers of two.
    bool m_powerOfTwoWhenLimited;
};

// The same through the OES entry points, for ES 1.1 contexts.
class OpenGLRenderTargetES1 : public OpenGLRenderTarget {
    ENGINE_CLASS(OpenGLRenderTargetES1)
public:
    explicit OpenGLRenderTargetES1(ResourceLoader* loader);
};

class OpenGLRenderTargetLoader : public ResourceLoader {
    ENGINE_CLASS(OpenGLRenderTargetLoader)
public:
    static OpenGLRenderTargetLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                          const std::shared_ptr<Resource>& existing) override;
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
};

}  // namespace engine
