/*
 * Renders into a texture through a framebuffer object, with optional depth and stencil
 * renderbuffers. The loader builds three linked resources without GL framebuffer objects: the
 * target, its colour texture and a view of that texture. create then makes the GL objects for a
 * given size by way of build, and either ends with a complete framebuffer or deletes what build
 * left behind. The same code serves ES 2.0 and the OES extension, since framebuffer calls go
 * through a table of entry points picked at construction. When a suspend destroys the context, the
 * names are released and resume repeats create with the remembered size and attachments.
 */
#include "engine/opengl/opengl_render_target.h"

#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/opengl/es1_enums.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/texture_loader.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLRenderTarget, engine::RenderTarget)
ENGINE_CLASS_IMPL(engine::OpenGLRenderTargetES1, engine::OpenGLRenderTarget)
ENGINE_CLASS_IMPL(engine::OpenGLRenderTargetLoader, engine::ResourceLoader)

#ifndef GL_FRAMEBUFFER_BINDING
#define GL_FRAMEBUFFER_BINDING 0x8CA6
#endif

namespace engine {

namespace {

constexpr int32_t kLoaderPriority = 50;

// The device keys, read once per process.
struct TargetKeys {
    bool framebufferObjects = false;
    int majorVersion = 1;
    bool limitedNonPowerOfTwo = false;
    bool stencil = false;
    bool packedDepthStencil = false;
    bool contextLoss = false;
};
// Empty until keys() is first called; test builds empty it again through the hook below.
std::optional<TargetKeys> s_keys;

#if ENGINE_TESTING
struct ResetHook {
    ResetHook() {
        engine::testing::addResetHook("Render target keys", [] { s_keys.reset(); });
    }
} s_resetHook;
#endif

// Missing keys read as the least capable device: no framebuffer objects, version 1, no stencil.
// contextLoss also defaults to false, which turns suspend and resume of the loader into no-ops.
const TargetKeys& keys() {
    if (!s_keys) {
        const DeviceInfo& info = DeviceInfo::instance();
        TargetKeys k;
        k.framebufferObjects = info.getBool("opengl.framebuffer_object_supported").value_or(false);
        k.majorVersion = info.getInt("opengl.version.major").value_or(1);
        k.limitedNonPowerOfTwo = info.getBool("opengl.textures.limited_non_power_of_two_supported").value_or(false);
        k.stencil = info.getBool("opengl.stencil_buffer_supported").value_or(false);
        k.packedDepthStencil = info.getBool("opengl.packed_depth_stencil_supported").value_or(false);
        k.contextLoss = info.getBool("platform.suspend.nukes_opengl_context").value_or(false);
        s_keys = k;
    }
    return *s_keys;
}

void installLoader(Resources* resources) {
    resources->registerBuiltinLoader("render_target", &OpenGLRenderTargetLoader::instance(), kLoaderPriority);
}

evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoader>);

// Calls one entry point of the table through the checking macro's function.
#define TARGET_GL(member, ...) \
    ::engine::gl::call(::engine::gl::api().*(m_gl.member), #member, __FILE__, __LINE__, __VA_ARGS__)

// A plain copy of a target's names, so that they can be deleted after the target itself is gone.
struct Names {
    GLuint framebuffer = 0, depth = 0, stencil = 0;
};

// With a packed depth and stencil buffer the one renderbuffer is in `depth` and `stencil` is 0, so
// it is not deleted twice.
void deleteNames(const FramebufferEntryPoints& gl, const Names& names) {
    gl::deleteObject(gl.framebufferKind, names.framebuffer);
    gl::deleteObject(gl.renderbufferKind, names.depth);
    gl::deleteObject(gl.renderbufferKind, names.stencil);
}

}  // namespace

const FramebufferEntryPoints& FramebufferEntryPoints::es2() {
    using F = gl::Functions;
    // Entries are positional: their order must follow the struct's members, and the object kinds
    // at the end must belong to the same API as the functions, because deleteNames picks the
    // deletion by kind.
    static const FramebufferEntryPoints table{"ES 2.0",
                                              &F::glGenFramebuffers,
                                              &F::glBindFramebuffer,
                                              &F::glFramebufferTexture2D,
                                              &F::glGenRenderbuffers,
                                              &F::glBindRenderbuffer,
                                              &F::glRenderbufferStorage,
                                              &F::glFramebufferRenderbuffer,
                                              &F::glCheckFramebufferStatus,
                                              gl::ObjectKind::Framebuffer,
                                              gl::ObjectKind::Renderbuffer};
    return table;
}

const FramebufferEntryPoints& FramebufferEntryPoints::oes() {
    using F = gl::Functions;
    static const FramebufferEntryPoints table{"OES",
                                              &F::glGenFramebuffersOES,
                                              &F::glBindFramebufferOES,
                                              &F::glFramebufferTexture2DOES,
                                              &F::glGenRenderbuffersOES,
                                              &F::glBindRenderbufferOES,
                                              &F::glRenderbufferStorageOES,
                                              &F::glFramebufferRenderbufferOES,
                                              &F::glCheckFramebufferStatusOES,
                                              gl::ObjectKind::FramebufferOES,
                                              gl::ObjectKind::RenderbufferOES};
    return table;
}

// ---- Target ----

OpenGLRenderTarget::OpenGLRenderTarget(ResourceLoader* loader)
    : OpenGLRenderTarget(loader, FramebufferEntryPoints::es2(), false) {}

// powerOfTwoWhenLimited has no effect by itself; build also requires the device key for limited
// non-power-of-two support.
OpenGLRenderTarget::OpenGLRenderTarget(ResourceLoader* loader, const FramebufferEntryPoints& entryPoints,
                                       bool powerOfTwoWhenLimited)
    : RenderTarget(loader), m_gl(entryPoints), m_powerOfTwoWhenLimited(powerOfTwoWhenLimited) {}

OpenGLRenderTargetES1::OpenGLRenderTargetES1(ResourceLoader* loader)
    : OpenGLRenderTarget(loader, FramebufferEntryPoints::oes(), true) {}

OpenGLRenderTarget::~OpenGLRenderTarget() {
    const Names names{framebuffer, depthRenderbuffer, stencilRenderbuffer};
    if (names.framebuffer || names.depth || names.stencil) {
        const FramebufferEntryPoints* table = &m_gl;
        // The names are copied before the members are zeroed below, and the deletion itself is
        // left to the manager's queue.
        Resources::get().defer([table, names] { deleteNames(*table, names); });
    }
    framebuffer = depthRenderbuffer = stencilRenderbuffer = 0;
    texture = nullptr;
}

void OpenGLRenderTarget::bind(RenderBatch& batch) { batch.pushBindFramebuffer(framebuffer); }

std::shared_ptr<TextureResource> OpenGLRenderTarget::getTextureResource() { return textureResource; }

// Zeroing the names keeps a later create or the destructor from deleting them a second time. The
// colour texture is not touched; build replaces that one.
void OpenGLRenderTarget::deleteObjects() {
    deleteNames(m_gl, {framebuffer, depthRenderbuffer, stencilRenderbuffer});
    framebuffer = depthRenderbuffer = stencilRenderbuffer = 0;
}

// size and attachments stay as they are, which is what lets the loader's resume call create again.
void OpenGLRenderTarget::releaseGLObjects() { deleteObjects(); }

// Replaces all framebuffer objects, also when the size is unchanged. A width or height below 1
// stops after the deletion, so the target is left with framebuffer 0. newAttachments is a mask of
// bit(Depth), bit(Stencil) and bit(OpaqueColor).
void OpenGLRenderTarget::create(const Vector2<int>& newSize, uint32_t newAttachments) {
    rendered = false;
    deleteObjects();
    if (newSize.x < 1 || newSize.y < 1) return;
    size = newSize;
    allocationSize = newSize;
    attachments = newAttachments;

    // The renderer's cache believes the binding it made last: leave that one bound.
    GLint previous = 0;
    ENGINE_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &previous);
    const bool complete = build(*allocationSize);
    // Restored on failure too, and before the cleanup: deleting a framebuffer that is still bound
    // would make GL bind 0 in its place.
    TARGET_GL(bindFramebuffer, GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) deleteObjects();
}

// Returns false at the first problem and leaves the objects made so far in the members, where
// create finds and deletes them. It also leaves its own framebuffer bound, so it must only run
// between create's saving and restoring of the binding.
bool OpenGLRenderTarget::build(const Vector2<int>& requested) {
    if (!texture) {
        dbg::print("OpenGLRenderTarget::create - ERROR - the target has no colour texture");
        return false;
    }
    TARGET_GL(genFramebuffers, 1, &framebuffer);
    TARGET_GL(bindFramebuffer, GL_FRAMEBUFFER, framebuffer);

    // A fresh texture object: its parameters are GL's defaults again.
    gl::deleteObject(gl::ObjectKind::Texture, texture->name);
    ENGINE_GL(glGenTextures, 1, &texture->name);
    // Both caches described the deleted object and would misstate the new one's parameters.
    texture->cachedFilter.reset();
    texture->cachedWrap.reset();
    // Opaque targets give up alpha for smaller pixels: 16 bits instead of 32, so 256x256 is
    // nominally 128 KiB instead of 256 KiB.
    const bool opaque = (attachments & bit(OpaqueColor)) != 0;
    const GLenum format = opaque ? GL_RGB : GL_RGBA;
    const GLenum type = opaque ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE;
    texture->options.format = opaque ? 1 : 0;
    const bool powerOfTwo = m_powerOfTwoWhenLimited && keys().limitedNonPowerOfTwo;
    if (!texture->allocate(static_cast<GLint>(format), format, requested, powerOfTwo, type)) {
        dbg::print("OpenGLRenderTarget::create - ERROR - %dx%d is larger than the device's textures", requested.x,
                   requested.y);
        // The texture's name has changed even though the allocation failed, so the view is
        // refreshed on this path as well.
        if (textureResource) textureResource->refresh();
        return false;
    }
    TARGET_GL(framebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name, 0);
    if (textureResource) textureResource->refresh();

    // Renderbuffers take the texture's allocated size, not the requested one, because ES 2.0 and
    // the OES extension want all attachments equally large. If a 100x60 request got 128x64
    // storage, a 100x60 depth buffer would leave the framebuffer incomplete.
    const Vector2<int> storage = texture->allocatedSize;
    const bool wantDepth = (attachments & bit(Depth)) != 0;
    const bool wantStencil = (attachments & bit(Stencil)) != 0;
    // One renderbuffer is attached at both points and kept in depthRenderbuffer, while
    // stencilRenderbuffer stays 0. A target that asked for stencil alone gets depth as well.
    if (wantStencil && keys().packedDepthStencil) {
        TARGET_GL(genRenderbuffers, 1, &depthRenderbuffer);
        TARGET_GL(bindRenderbuffer, GL_RENDERBUFFER, depthRenderbuffer);
        TARGET_GL(renderbufferStorage, GL_RENDERBUFFER, ES1_GL_DEPTH24_STENCIL8_OES, storage.x, storage.y);
        TARGET_GL(framebufferRenderbuffer, GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRenderbuffer);
        TARGET_GL(framebufferRenderbuffer, GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthRenderbuffer);
    } else {
        if (wantDepth) {
            TARGET_GL(genRenderbuffers, 1, &depthRenderbuffer);
            TARGET_GL(bindRenderbuffer, GL_RENDERBUFFER, depthRenderbuffer);
            // Clears an older error flag, so that the one read after the 24-bit request concerns
            // that request. If 24 bits are refused, the same renderbuffer gets 16-bit storage,
            // which needs no extension.
            ENGINE_GL(glGetError);
            TARGET_GL(renderbufferStorage, GL_RENDERBUFFER, ES1_GL_DEPTH_COMPONENT24_OES, storage.x, storage.y);
            if (ENGINE_GL(glGetError) != GL_NO_ERROR)
                TARGET_GL(renderbufferStorage, GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, storage.x, storage.y);
            TARGET_GL(framebufferRenderbuffer, GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRenderbuffer);
        }
        // Without either stencil key the request is passed over with no message, and the target
        // can still be complete without a stencil buffer.
        if (wantStencil && keys().stencil) {
            TARGET_GL(genRenderbuffers, 1, &stencilRenderbuffer);
            TARGET_GL(bindRenderbuffer, GL_RENDERBUFFER, stencilRenderbuffer);
            TARGET_GL(renderbufferStorage, GL_RENDERBUFFER, GL_STENCIL_INDEX8, storage.x, storage.y);
            TARGET_GL(framebufferRenderbuffer, GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                      stencilRenderbuffer);
        }
    }
    // Drivers may refuse a combination even when each attachment is valid alone, so completeness
    // is asked for once everything is attached.
    const GLenum status = TARGET_GL(checkFramebufferStatus, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        dbg::print(
            "OpenGLRenderTarget::create - ERROR - %dx%d framebuffer (attachments 0x%x) is incomplete: "
            "status 0x%04x",
            requested.x, requested.y, attachments, status);
        return false;
    }
    return true;
}

// ---- Loader ----

OpenGLRenderTargetLoader& OpenGLRenderTargetLoader::instance() {
    static OpenGLRenderTargetLoader loader;
    return loader;
}

ResourceLoader::Result OpenGLRenderTargetLoader::load(Resources& resources, const Lookup&, const URI&, const URI&,
                                                      const ResourceOptions&) {
    // Without framebuffer objects the load gives an empty result and creates nothing.
    if (!keys().framebufferObjects) return {};
    std::shared_ptr<OpenGLRenderTarget> target;
    if (keys().majorVersion == 1)
        target = std::make_shared<OpenGLRenderTargetES1>(this);
    else
        target = std::make_shared<OpenGLRenderTarget>(this);
    target->onCreated("render_target");
    resources.track(target);

    // The texture has no storage yet, because the size is only known when create is called.
    auto texture = std::make_shared<OpenGLTexture>(this);
    texture->onCreated("render_target_texture");
    target->addDependency(texture);
    resources.track(texture);
    // A bare pointer for build's use; it owns nothing, and the texture is registered as a
    // dependency above.
    target->texture = texture.get();

    // The view is what getTextureResource hands out. It survives every create, which swaps the GL
    // texture underneath and refreshes the view.
    auto view = std::make_shared<OpenGLTextureInstance>(this, texture.get());
    view->onCreated("render_target_texture_instance");
    view->addDependency(texture);
    view->refresh();
    resources.track(view);
    target->textureResource = view;
    return {target, true};
}

std::shared_ptr<Resource> OpenGLRenderTargetLoader::getExisting(Resources& resources, const Lookup& lookup,
                                                                const std::shared_ptr<Resource>& existing) {
    // A texture is answered the way the texture loader answers: with a view of it.
    if (existing && OpenGLTexture::fastCast(existing.get()))
        return OpenGLTextureLoader::instance().getExisting(resources, lookup, existing);
    return existing;
}

// load tracks targets, textures and views with this loader, so any of the three can arrive here.
// Views match neither cast and are left alone.
void OpenGLRenderTargetLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!keys().contextLoss || !resource) return;
    if (auto* target = OpenGLRenderTarget::fastCast(resource.get()))
        target->releaseGLObjects();
    else if (auto* texture = OpenGLTexture::fastCast(resource.get()))
        texture->releaseGLObject();
}

void OpenGLRenderTargetLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!keys().contextLoss || !resource) return;
    if (auto* target = OpenGLRenderTarget::fastCast(resource.get())) {
        // A target that was never given a size has nothing to rebuild. Otherwise create makes a
        // new texture too, which is why textures have no branch of their own here; the pixels
        // drawn before the suspend do not come back.
        if (target->size) target->create(*target->size, target->attachments);
    } else if (auto* view = OpenGLTextureInstance::fastCast(resource.get())) {
        // Resources may be resumed in either order: a view that comes before its target is
        // refreshed again by build.
        view->refresh();
    }
}

}  // namespace engine
