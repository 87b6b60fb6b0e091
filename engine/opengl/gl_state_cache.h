#pragma once
// The GL state both executors set through the commands they share: framebuffer,
// viewport, scissor, clear, the capabilities, depth and blend, colour mask, line
// width and the two buffer bindings. Each setter compares with the value it last
// sent and skips the call when GL already holds it; an invalid entry always calls.
// The fixed-function executor owns one; the ES 2.0 executor is meant to own one too.

#include <array>
#include <cstdint>

#include "engine/opengl/gl_api.h"

namespace render_records {
struct Clear;
struct DrawArrays;
struct DrawElements;
}  // namespace render_records

namespace engine::gl {

class GlStateCache {
public:
    // Capability codes of the command stream: 0 to 3 are GL capabilities, 4 to 6 are
    // remembered without a GL call, 7 and 8 belong to the fixed-function pipeline.
    static constexpr int kCapabilityCount = 9;

    // Every entry invalid.
    GlStateCache();

    // Everything invalid: the next setter of each kind calls GL.
    void forgetAll();
    // The bindings that may change behind the executor between frames.
    void forgetBuffers();
    void forgetFramebuffer() { m_framebufferValid = false; }
    // Takes `name` as bound without a call.
    void assumeFramebuffer(GLuint name) {
        m_framebufferValid = true;
        m_framebuffer = name;
    }
    void forgetCapabilities();
    // GL unbinds a name it deletes: a binding to one of `names` becomes a binding to 0.
    void forgetDeleted(ObjectKind kind, GLsizei count, const GLuint* names);

    // glBindFramebuffer on ES 2.0 contexts, glBindFramebufferOES on ES 1.1.
    void bindFramebuffer(GLuint name);
    // Command 3: the flagged buffers in one glClear; clearing depth turns depth writes on.
    void clear(const render_records::Clear& record);
    void viewport(GLint x, GLint y, GLsizei width, GLsizei height);
    // Not cached: every call reaches GL.
    void scissor(GLint x, GLint y, GLsizei width, GLsizei height);
    void colorMask(bool red, bool green, bool blue, bool alpha);
    void depthMask(bool write);
    // Test function code 0 to 7.
    void depthFunc(int32_t code);
    // Blend factor codes 0 to 9.
    void blendFunc(int32_t source, int32_t destination);
    void lineWidth(float width);
    void bindArrayBuffer(GLuint name);
    void bindElementBuffer(GLuint name);
    // True when the array buffer binding changed (so vertex pointers must be set again).
    bool arrayBufferChanges(GLuint name) const { return !m_arrayBufferValid || m_arrayBuffer != name; }

    // Whether the setter of the same name would call GL: the draw batching asks
    // before a record runs whether it leaves GL as the batched draws found it.
    bool viewportChanges(GLint x, GLint y, GLsizei width, GLsizei height) const {
        return !m_viewportValid || m_viewport[0] != x || m_viewport[1] != y || m_viewport[2] != width ||
               m_viewport[3] != height;
    }
    bool depthMaskChanges(bool write) const { return !m_depthMask.valid || m_depthMask.value != write; }
    bool depthFuncChanges(int32_t code) const { return !m_depthFuncValid || m_depthFunc != code; }
    bool blendFuncChanges(int32_t source, int32_t destination) const {
        return !m_blendSourceValid || !m_blendDestinationValid || m_blendSource != source ||
               m_blendDestination != destination;
    }
    bool lineWidthChanges(float width) const { return !m_lineWidthValid || m_lineWidth != width; }
    bool elementBufferChanges(GLuint name) const { return !m_elementBufferValid || m_elementBuffer != name; }
    bool capabilityChanges(int32_t code, bool enabled) const {
        if (code < 0 || code >= kCapabilityCount) return true;
        const Flag& flag = m_capabilities[static_cast<size_t>(code)];
        return !flag.valid || flag.value != enabled;
    }
    // Whether GL writes depth now, as far as known.
    bool depthWritesOn() const { return !m_depthMask.valid || m_depthMask.value; }
    bool framebufferKnown() const { return m_framebufferValid; }
    GLuint framebuffer() const { return m_framebuffer; }
    // The bound buffers, when known.
    bool arrayBufferKnown() const { return m_arrayBufferValid; }
    GLuint arrayBuffer() const { return m_arrayBuffer; }
    bool elementBufferKnown() const { return m_elementBufferValid; }
    GLuint elementBuffer() const { return m_elementBuffer; }

    // Records the capability; answers whether it changed. Codes 0 to 3 are sent to
    // GL here; for the others the caller makes its own calls when the answer is true.
    // A code outside 0 to 8 is a writer's fault: ignored (asserting in debug builds).
    bool setCapability(int32_t code, bool enabled);
    // The cached state of a capability, false when unknown.
    bool capabilityEnabled(int32_t code) const;

    // GL values of the stream's codes; 0 for codes outside the tables.
    static GLenum testFunction(int32_t code);
    static GLenum blendFactor(int32_t code);

private:
    struct Flag {
        bool valid = false;
        bool value = false;
    };

    bool m_framebufferValid = false;
    GLuint m_framebuffer = 0;
    bool m_viewportValid = false;
    GLint m_viewport[4] = {};
    Flag m_depthMask;
    bool m_depthFuncValid = false;
    int32_t m_depthFunc = 0;
    bool m_blendSourceValid = false;
    bool m_blendDestinationValid = false;
    int32_t m_blendSource = 0;
    int32_t m_blendDestination = 0;
    bool m_lineWidthValid = false;
    float m_lineWidth = 0;
    bool m_arrayBufferValid = false;
    GLuint m_arrayBuffer = 0;
    bool m_elementBufferValid = false;
    GLuint m_elementBuffer = 0;
    std::array<Flag, kCapabilityCount> m_capabilities{};
};

// The GL type of a vertex element's component code (GL_FLOAT past the table).
GLenum componentType(uint32_t code);
// A buffer offset in the pointer argument GL takes for it.
inline const void* byteOffset(uint32_t offset) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)); }
// Row-major to column-major (and back) for a 4x4 matrix. Inline: the executors
// turn an item matrix or two per draw, and a call costs more than the moves.
inline void transpose(const float in[16], float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
}

// Commands both executors run alike. Out-of-range codes are passed over.
void drawArrays(const render_records::DrawArrays& record);
void drawElements(const render_records::DrawElements& record);
void setTextureWrap(int32_t mode);
void setTextureFilter(int32_t filter);

}  // namespace engine::gl
