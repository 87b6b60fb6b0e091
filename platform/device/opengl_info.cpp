/*
 * Reads the properties of the current GL context and translates them into registry keys.
 * queryOpenGLFacts first finds the client version, through EGL or from the version string when EGL
 * has no current context, then collects texts, limits and the debug-marker functions into one
 * record. setOpenGLKeys makes no GL call: it decides by that record alone, mostly by looking up
 * extension names and by whether the context is ES 1. The query has to run on the thread where the
 * context is current.
 */
#include "platform/device/opengl_info.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cstdio>

#include "engine/opengl/gl_api.h"

// The ES 1 query of the fixed-function texture units; ES 2 headers lack it.
#ifndef GL_MAX_TEXTURE_UNITS
#define GL_MAX_TEXTURE_UNITS 0x84E2
#endif

namespace platform {
namespace {

// glGetString returns null on an error or without a context, and a std::string must not be built
// from null.
std::string glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// A GL integer, or 0 when the query sets nothing (an enum the context does not know).
int glInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

bool hasDebugMarker(const std::string& extensions) {
    return hasGLExtension(extensions, "APPLE_debug_marker") || hasGLExtension(extensions, "GL_EXT_debug_marker");
}

}  // namespace

// The renderer text carries more than the driver's name, so the names are searched for anywhere in
// it.
bool rastersInSoftware(const std::string& renderer) {
    return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos;
}

// Compares whole elements, because one extension's name can be the beginning of another's and a
// plain substring search would report the shorter one as present.
bool hasGLExtension(const std::string& extensions, const char* name) {
    if (!name || !*name) return false;
    const std::string wanted(name);
    size_t start = 0;
    // For "GL_A GL_B" the elements start at 0 and 5; the last one has no blank after it, so its
    // end becomes the size, 9, and the next start, 10, ends the loop. After a trailing blank
    // `start` equals the size, which compare still accepts and sees as an empty element.
    while (start <= extensions.size()) {
        size_t end = extensions.find(' ', start);
        if (end == std::string::npos) end = extensions.size();
        if (extensions.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

OpenGLFacts queryOpenGLFacts() {
    OpenGLFacts facts;
    EGLint version = 0;
    EGLContext context = eglGetCurrentContext();
    if (context != EGL_NO_CONTEXT) {
        eglQueryContext(eglGetCurrentDisplay(), context, EGL_CONTEXT_CLIENT_VERSION, &version);
    } else {
        // A window's context may come from GLX, which EGL knows nothing about; the version string
        // then tells the major version. A result of 0 means no usable context, and the untouched
        // defaults are returned.
        version = engine::gl::glesVersionOf(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        if (version == 0) return facts;
    }
    facts.api = version;
    facts.renderer = glText(GL_RENDERER);
    facts.extensions = glText(GL_EXTENSIONS);
    facts.framebufferBinding = glInteger(GL_FRAMEBUFFER_BINDING);
    // ES 2 has no fixed-function units; its count of units a fragment shader can
    // sample is the nearest answer.
    facts.textureUnits = glInteger(version == 1 ? GL_MAX_TEXTURE_UNITS : GL_MAX_TEXTURE_IMAGE_UNITS);
    facts.maxTextureSize = glInteger(GL_MAX_TEXTURE_SIZE);
    // Queries the context does not know leave errors behind; the renderer's
    // error checks must not see them.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }

    // The extension list is asked first because eglGetProcAddress may return a non-null address
    // for a function the context does not support.
    if (hasDebugMarker(facts.extensions)) {
        engine::RendererDebugLabelAPI api;
        api.pushGroupMarker = reinterpret_cast<void (*)(int, const char*)>(eglGetProcAddress("glPushGroupMarkerEXT"));
        api.popGroupMarker = reinterpret_cast<void (*)()>(eglGetProcAddress("glPopGroupMarkerEXT"));
        api.insertEventMarker =
            reinterpret_cast<void (*)(int, const char*)>(eglGetProcAddress("glInsertEventMarkerEXT"));
        // Stored only as a complete set, so whoever finds `debugLabel` filled can call all three
        // without testing each.
        if (api.pushGroupMarker && api.popGroupMarker && api.insertEventMarker) facts.debugLabel = api;
    }
    return facts;
}

void setOpenGLKeys(engine::DeviceInfoStore& store, const OpenGLFacts& facts) {
    // Whatever is not ES 1 is written as "es2.0", an ES 3 context included.
    const bool es1 = facts.api == 1;
    const std::string& ext = facts.extensions;
    const int major = es1 ? 1 : 2;
    const int minor = es1 ? 1 : 0;
    char version[32];
    std::snprintf(version, sizeof(version), "es%d.%d", major, minor);

    store.set("opengl.version", version);
    store.set("opengl.version.major", major);
    store.set("opengl.version.minor", minor);
    store.set("opengl.gpu.name", facts.renderer);
    // Tests the reported version itself and not `major`, so facts gathered without a context (api
    // 0) say that shaders are not supported.
    store.set("opengl.shaders.supported", facts.api >= 2);
    store.set("opengl.default_framebuffer_id", facts.framebufferBinding);
    store.set("opengl.textures.non_power_of_two_supported", hasGLExtension(ext, "GL_ARB_texture_non_power_of_two"));
    // ES 1 needs the extension; ES 2 has non-power-of-two textures in its core, limited to clamped
    // edges and no mipmaps.
    store.set("opengl.textures.limited_non_power_of_two_supported",
              es1 ? hasGLExtension(ext, "GL_APPLE_texture_2D_limited_npot") : true);
    store.set("opengl.textures.num_units", facts.textureUnits);
    // GL reports one limit that holds for both sides.
    engine::Vector2<int> maxSize;
    maxSize.x = facts.maxTextureSize;
    maxSize.y = facts.maxTextureSize;
    store.set("opengl.textures.max_size", maxSize);
    store.set("opengl.vertex_array_object_supported", hasGLExtension(ext, "GL_OES_vertex_array_object"));
    // Every device the engine was designed for had these; a desktop driver has to
    // list them, or the texture loader would hand it PVRTC data it cannot decode.
    store.set("opengl.pvrtc_supported", hasGLExtension(ext, "GL_IMG_texture_compression_pvrtc"));
    store.set("opengl.discard_framebuffer_supported", hasGLExtension(ext, "GL_EXT_discard_framebuffer"));
    store.set("opengl.solids_renderable_without_sorting", true);
    store.set("opengl.stencil_buffer_supported", hasGLExtension(ext, "GL_OES_packed_depth_stencil"));
    store.set("opengl.packed_depth_stencil_supported", hasGLExtension(ext, "GL_OES_packed_depth_stencil"));
    store.set("opengl.requires_framebuffer_bind_every_frame", false);
    // The matrix palette belongs to the fixed-function pipeline of ES 1, so ES 2 gets false
    // whatever it lists. Point sprites and framebuffer objects go the other way: they are part of
    // ES 2's core and extensions in ES 1.
    store.set("opengl.matrix_palette_supported", es1 ? hasGLExtension(ext, "GL_OES_matrix_palette") : false);
    store.set("opengl.point_sprites_supported", es1 ? hasGLExtension(ext, "GL_OES_point_sprite") : true);
    store.set("opengl.framebuffer_object_supported", es1 ? hasGLExtension(ext, "GL_OES_framebuffer_object") : true);
    // The key is left unset when there are no functions. The extension is tested again because the
    // facts may have been filled in by hand.
    if (facts.debugLabel && hasDebugMarker(ext)) store.set("opengl.debug_label_api", *facts.debugLabel);
}

}  // namespace platform
