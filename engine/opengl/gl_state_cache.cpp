/*
 * Turns the small integer codes of render records into OpenGL enums and calls, and drops a state
 * call when the remembered value already matches. A caching setter compares, calls GL, then
 * stores, so its memory is right only while other code that touches the same state reports it
 * through the forget and assume methods. Scissor, colour mask and the clear values bypass that
 * memory. The free functions at the end keep no state: they act on whatever buffers and texture
 * are bound, so binding has to come first.
 */
#include "engine/opengl/gl_state_cache.h"

#include <cassert>

#include "engine/foundation/log.h"
#include "engine/renderer/render_commands.h"

namespace engine::gl {

namespace {

// Indexed by the stream's code, whose order differs from the numeric order of the GL enums: code 2
// is GL_GREATER and code 5 is GL_EQUAL. Reordering entries changes the meaning of recorded
// commands.
constexpr GLenum kTestFunctions[8] = {GL_NEVER,  GL_LESS,  GL_GREATER,  GL_LEQUAL,
                                      GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
constexpr GLenum kBlendFactors[10] = {GL_ZERO,      GL_ONE,
                                      GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                      GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                      GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                      GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
// Shorter than the range of capability codes, so setCapability indexes it only after testing that
// the code is below 4.
constexpr GLenum kCapabilities[4] = {GL_DEPTH_TEST, GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE};

}  // namespace

GlStateCache::GlStateCache() = default;

// Assigning a fresh object resets each entry through its member initializer, so a newly added
// field is covered without a change here.
void GlStateCache::forgetAll() { *this = GlStateCache(); }

void GlStateCache::forgetBuffers() {
    m_arrayBufferValid = false;
    m_elementBufferValid = false;
}

void GlStateCache::forgetCapabilities() { m_capabilities.fill({}); }

// GL may hand a deleted name out again. If the old name stayed remembered, binding the new object
// would look redundant and be skipped. The entry stays valid with 0, so a later bind of 0 still
// costs no call. An invalid entry stays invalid, since its binding is unknown.
void GlStateCache::forgetDeleted(ObjectKind kind, GLsizei count, const GLuint* names) {
    auto unbind = [&](bool valid, GLuint& bound) {
        if (!valid) return;
        for (GLsizei i = 0; i < count; ++i)
            if (names[i] == bound) bound = 0;
    };
    switch (kind) {
        case ObjectKind::Buffer:
            unbind(m_arrayBufferValid, m_arrayBuffer);
            unbind(m_elementBufferValid, m_elementBuffer);
            break;
        case ObjectKind::Framebuffer:
        case ObjectKind::FramebufferOES: unbind(m_framebufferValid, m_framebuffer); break;
        default: break;
    }
}

void GlStateCache::bindFramebuffer(GLuint name) {
    if (m_framebufferValid && m_framebuffer == name) return;
    if (api().apiVersion == 1)
        ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, name);
    else
        ENGINE_GL(glBindFramebuffer, GL_FRAMEBUFFER, name);
    assumeFramebuffer(name);
}

// Clear values are sent each time their flag is set, and a record with no flag set makes no
// glClear call. Depth writes stay on afterwards; going through depthMask keeps the cache aware of
// that, so a later depthMask(false) does reach GL.
void GlStateCache::clear(const render_records::Clear& r) {
    GLbitfield mask = 0;
    if (r.clearColor) {
        ENGINE_GL(glClearColor, r.color[0], r.color[1], r.color[2], r.color[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (r.clearDepth) {
        ENGINE_GL(glClearDepthf, r.depth);
        // A masked depth buffer would not clear.
        depthMask(true);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (r.clearStencil) {
        ENGINE_GL(glClearStencil, r.stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask != 0) ENGINE_GL(glClear, mask);
}

void GlStateCache::viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    if (m_viewportValid && m_viewport[0] == x && m_viewport[1] == y && m_viewport[2] == width &&
        m_viewport[3] == height)
        return;
    ENGINE_GL(glViewport, x, y, width, height);
    m_viewportValid = true;
    m_viewport[0] = x, m_viewport[1] = y, m_viewport[2] = width, m_viewport[3] = height;
}

void GlStateCache::scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    ENGINE_GL(glScissor, x, y, width, height);
}

void GlStateCache::colorMask(bool red, bool green, bool blue, bool alpha) {
    ENGINE_GL(glColorMask, GLboolean(red), GLboolean(green), GLboolean(blue), GLboolean(alpha));
}

void GlStateCache::depthMask(bool write) {
    if (m_depthMask.valid && m_depthMask.value == write) return;
    ENGINE_GL(glDepthMask, GLboolean(write));
    m_depthMask = {true, write};
}

void GlStateCache::depthFunc(int32_t code) {
    if (m_depthFuncValid && m_depthFunc == code) return;
    ENGINE_GL(glDepthFunc, testFunction(code));
    m_depthFuncValid = true;
    m_depthFunc = code;
}

// One GL call sets both factors, so a change in either resends the pair and both entries become
// valid together.
void GlStateCache::blendFunc(int32_t source, int32_t destination) {
    if (m_blendSourceValid && m_blendDestinationValid && m_blendSource == source && m_blendDestination == destination)
        return;
    ENGINE_GL(glBlendFunc, blendFactor(source), blendFactor(destination));
    m_blendSourceValid = m_blendDestinationValid = true;
    m_blendSource = source;
    m_blendDestination = destination;
}

void GlStateCache::lineWidth(float width) {
    if (m_lineWidthValid && m_lineWidth == width) return;
    ENGINE_GL(glLineWidth, width);
    m_lineWidthValid = true;
    m_lineWidth = width;
}

void GlStateCache::bindArrayBuffer(GLuint name) {
    if (!arrayBufferChanges(name)) return;
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, name);
    m_arrayBufferValid = true;
    m_arrayBuffer = name;
}

void GlStateCache::bindElementBuffer(GLuint name) {
    if (m_elementBufferValid && m_elementBuffer == name) return;
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, name);
    m_elementBufferValid = true;
    m_elementBuffer = name;
}

bool GlStateCache::setCapability(int32_t code, bool enabled) {
    if (code < 0 || code >= kCapabilityCount) {
        dbg::print("GlStateCache - ERROR - capability code %d out of range", code);
        assert(false && "GlStateCache::setCapability - capability code out of range");
        return false;
    }
    // The answer tells the caller whether to act. Setting code 5 to true on an invalid entry
    // stores it and returns true with no GL call here; repeating it returns false.
    Flag& flag = m_capabilities[static_cast<size_t>(code)];
    if (flag.valid && flag.value == enabled) return false;
    if (code < 4) {
        if (enabled)
            ENGINE_GL(glEnable, kCapabilities[code]);
        else
            ENGINE_GL(glDisable, kCapabilities[code]);
    }
    flag = {true, enabled};
    return true;
}

// False covers both disabled and unknown, so it does not prove that GL has the capability off.
bool GlStateCache::capabilityEnabled(int32_t code) const {
    if (code < 0 || code >= kCapabilityCount) return false;
    const Flag& flag = m_capabilities[static_cast<size_t>(code)];
    return flag.valid && flag.value;
}

GLenum GlStateCache::testFunction(int32_t code) { return code >= 0 && code < 8 ? kTestFunctions[code] : 0; }

GLenum GlStateCache::blendFactor(int32_t code) { return code >= 0 && code < 10 ? kBlendFactors[code] : 0; }

namespace {
constexpr GLenum kComponentTypes[7] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT,
                                       GL_INT,  GL_UNSIGNED_INT,  GL_FLOAT};
constexpr GLenum kPrimitives[7] = {GL_LINE_STRIP,   GL_LINE_LOOP, GL_LINES, GL_TRIANGLE_STRIP,
                                   GL_TRIANGLE_FAN, GL_TRIANGLES, GL_POINTS};
}  // namespace

GLenum componentType(uint32_t code) { return code < 7 ? kComponentTypes[code] : GL_FLOAT; }

void drawArrays(const render_records::DrawArrays& r) {
    if (r.primitive >= 0 && r.primitive <= 6) ENGINE_GL(glDrawArrays, kPrimitives[r.primitive], r.first, r.count);
}

void drawElements(const render_records::DrawElements& r) {
    // The low four bits hold the primitive and the bits above them the index size in bytes. For
    // 37, 37 & 15 is 5, GL_TRIANGLES, and 37 >> 4 is 2, GL_UNSIGNED_SHORT.
    const int primitive = r.primitiveAndWidth & 15;
    const int width = r.primitiveAndWidth >> 4;
    const GLenum type = width == 1   ? GL_UNSIGNED_BYTE
                        : width == 2 ? GL_UNSIGNED_SHORT
                        : width == 4 ? GL_UNSIGNED_INT
                                     : 0;
    // With an element buffer bound, GL reads the pointer argument as a byte offset into that
    // buffer, while the count is in indices.
    if (primitive <= 6) ENGINE_GL(glDrawElements, kPrimitives[primitive], r.count, type, byteOffset(r.offset));
}

void setTextureWrap(int32_t mode) {
    // An unknown mode leaves the bound texture's wrapping as it was.
    if (mode != 0 && mode != 1) return;
    const GLint wrap = mode == 0 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

void setTextureFilter(int32_t filter) {
    static constexpr GLenum kMin[6] = {GL_NEAREST,
                                       GL_LINEAR,
                                       GL_NEAREST_MIPMAP_NEAREST,
                                       GL_LINEAR_MIPMAP_NEAREST,
                                       GL_NEAREST_MIPMAP_LINEAR,
                                       GL_LINEAR_MIPMAP_LINEAR};
    if (filter < 0 || filter > 5) return;
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(kMin[filter]));
    // Magnification has no mipmap variants, so only the texel part of the code carries over: odd
    // codes are linear, even ones nearest. Code 4 minifies with GL_NEAREST_MIPMAP_LINEAR and
    // magnifies with GL_NEAREST.
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter % 2 ? GL_LINEAR : GL_NEAREST));
}

}  // namespace engine::gl
