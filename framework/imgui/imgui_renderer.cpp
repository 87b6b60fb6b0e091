/*
 * Draws ImGui's finished draw data with OpenGL ES and puts the GL state it recorded back
 * afterwards. The base class owns the font atlas texture and runs the frame in a fixed order:
 * record the state, set up, walk the command lists, restore. Four hooks (saveState, setUpPipeline,
 * bindList, drawElements) and restoreState let one subclass draw through the fixed-function
 * pipeline from client memory, the other through a shader program and buffer objects. The saved
 * values live in members between the start and end of one render call, so a nested call on the
 * same object would overwrite them.
 */
#include "framework/imgui/imgui_renderer.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "engine/opengl/es1_enums.h"
#include "engine/opengl/simple_program.h"

namespace fw::ui {

// Both drawElements methods pass GL_UNSIGNED_SHORT and step by ImDrawIdx, so a build of ImGui with
// 32-bit indices would read wrong vertices.
static_assert(sizeof(ImDrawIdx) == 2, "the renderers draw 16-bit indices");

namespace {

// ES 1.1 state the ES 2.0 header does not name.
constexpr GLenum kBlendSrc = 0x0BE1;
constexpr GLenum kBlendDst = 0x0BE0;
constexpr GLenum kClientActiveTexture = 0x84E1;
constexpr GLenum kMaxTextureUnits = 0x84E2;
constexpr GLenum kAlphaTest = 0x0BC0;
constexpr GLenum kLighting = 0x0B50;
constexpr GLenum kTexture2D = GL_TEXTURE_2D;
// ES 2.0 separate blend factors.
constexpr GLenum kBlendSrcRgb = 0x80C9;
constexpr GLenum kBlendDstRgb = 0x80C8;
constexpr GLenum kBlendSrcAlpha = 0x80CB;
constexpr GLenum kBlendDstAlpha = 0x80CA;

// The position in this table is also the index into m_enabled: render saves and restores by it,
// with the count 5 written in both loops. A capability added here needs both loops and that member
// to grow too.
constexpr GLenum kCommonCapabilities[5] = {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST};

void setCapability(GLenum capability, bool enabled) {
    if (enabled)
        ENGINE_GL(glEnable, capability);
    else
        ENGINE_GL(glDisable, capability);
}

// For GL_TEXTURE_COORD_ARRAY this acts on the client active texture unit, so callers select the
// unit with glClientActiveTexture first.
void setClientState(GLenum array, bool enabled) {
    if (enabled)
        ENGINE_GL(glEnableClientState, array);
    else
        ENGINE_GL(glDisableClientState, array);
}

// a_color arrives as 0 to 1 because bindList asks for normalised bytes. The attributes are fed by
// number there (0, 1, 2), so their order in the constructor's name list matters.
const char* kVertexShader = R"(
uniform mat4 u_projection;
attribute vec2 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
varying vec2 v_texCoord;
varying vec4 v_color;
void main() {
    v_texCoord = a_texCoord;
    v_color = a_color;
    gl_Position = u_projection * vec4(a_position, 0.0, 1.0);
}
)";
// Text and solid shapes share this one shader: ImGui points the texture coordinates of solid
// shapes at a white texel of the atlas, which leaves the vertex colour unchanged.
const char* kFragmentShader = R"(
uniform sampler2D u_texture;
varying vec2 v_texCoord;
varying vec4 v_color;
void main() {
    gl_FragColor = v_color * texture2D(u_texture, v_texCoord);
}
)";

}  // namespace

// ---- ImGuiRenderer ----

ImGuiRenderer::ImGuiRenderer(ImFontAtlas& fonts) : m_fonts(fonts) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The atlas builds itself here if it was not built yet, and it keeps ownership of the pixels;
    // nothing is freed here.
    fonts.GetTexDataAsRGBA32(&pixels, &width, &height);
    // The upload has to bind the new texture, so the binding found here is remembered and put back
    // below; an engine texture bound on the active unit stays bound.
    GLint bound = 0;
    ENGINE_GL(glGetIntegerv, GL_TEXTURE_BINDING_2D, &bound);
    ENGINE_GL(glGenTextures, 1, &m_fontTexture);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, m_fontTexture);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Each row is width * 4 bytes, so an alignment of 4 adds no padding between rows.
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 4);
    ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // The GL name travels inside ImGui's pointer-sized texture id, and render casts it back.
    // Pictures handed to ImGui must use the same form.
    fonts.SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m_fontTexture)));
}

// The atlas is written to here, so it must outlive the renderer. Clearing its id keeps later draw
// data from naming the deleted texture.
ImGuiRenderer::~ImGuiRenderer() {
    engine::gl::deleteObject(engine::gl::ObjectKind::Texture, m_fontTexture);
    m_fonts.SetTexID(nullptr);
}

// Version 1 gets the fixed-function renderer, every other version the shader one. The API must be
// known and its context current, since the constructors make GL calls.
std::unique_ptr<ImGuiRenderer> ImGuiRenderer::create(ImFontAtlas& fonts) {
    if (engine::gl::api().apiVersion == 1) return std::make_unique<ImGuiRendererES1>(fonts);
    return std::make_unique<ImGuiRendererES2>(fonts);
}

// Also runs in the middle of a frame when a draw list asks for a state reset, so it sets every
// value it needs instead of relying on the first call. The colour mask is opened because the game
// may have left channels masked.
void ImGuiRenderer::setUp(const ImDrawData& data, int width, int height) {
    ENGINE_GL(glViewport, 0, 0, width, height);
    ENGINE_GL(glEnable, GL_BLEND);
    ENGINE_GL(glDisable, GL_CULL_FACE);
    ENGINE_GL(glDisable, GL_DEPTH_TEST);
    ENGINE_GL(glDisable, GL_STENCIL_TEST);
    ENGINE_GL(glEnable, GL_SCISSOR_TEST);
    ENGINE_GL(glColorMask, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    ENGINE_GL(glActiveTexture, GL_TEXTURE0);
    const float left = data.DisplayPos.x;
    const float top = data.DisplayPos.y;
    // Bottom is passed as the larger y, which turns ImGui's downward y into GL's upward one: a 320
    // x 480 display at the origin gives left 0, right 320, bottom 480, top 0.
    setUpPipeline(left, left + data.DisplaySize.x, top + data.DisplaySize.y, top);
}

void ImGuiRenderer::render(const ImDrawData& data) {
    const int width = static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x);
    const int height = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
    // Leaves before any GL call, so an empty frame or a zero-sized window changes no state.
    if (width <= 0 || height <= 0 || data.CmdListsCount == 0) return;

    for (size_t i = 0; i < 5; ++i) m_enabled[i] = ENGINE_GL(glIsEnabled, kCommonCapabilities[i]);
    ENGINE_GL(glGetIntegerv, GL_VIEWPORT, m_viewport);
    ENGINE_GL(glGetIntegerv, GL_SCISSOR_BOX, m_scissorBox);
    ENGINE_GL(glGetIntegerv, GL_COLOR_WRITEMASK, m_colorMask);
    // Must be read before saveState, because the ES 1.1 version switches the active unit while it
    // looks at each one.
    ENGINE_GL(glGetIntegerv, GL_ACTIVE_TEXTURE, &m_activeTexture);
    ENGINE_GL(glGetIntegerv, GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
    ENGINE_GL(glGetIntegerv, GL_ELEMENT_ARRAY_BUFFER_BINDING, &m_elementBuffer);
    saveState();

    setUp(data, width, height);
    const ImVec2 origin = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    GLuint boundTexture = 0;
    // What is bound at this point is unknown, so the first command binds its texture whatever its
    // name; later commands bind only on a change.
    bool textureKnown = false;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // Command index offsets count from the start of their own list, so the list's vertices and
        // indices must be in place before its commands are drawn.
        bindList(list);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    // The set-up alone is not enough: the ES 1.1 one unbinds the buffers and
                    // neither points at the list's data, so the list is bound again and the
                    // remembered texture is dropped.
                    setUp(data, width, height);
                    bindList(list);
                    textureKnown = false;
                } else {
                    cmd.UserCallback(&list, &cmd);
                }
                continue;
            }
            // The clip rectangle in framebuffer pixels, GL's y up.
            const float x0 = (cmd.ClipRect.x - origin.x) * scale.x;
            const float y0 = (cmd.ClipRect.y - origin.y) * scale.y;
            const float x1 = (cmd.ClipRect.z - origin.x) * scale.x;
            const float y1 = (cmd.ClipRect.w - origin.y) * scale.y;
            // A rectangle without area shows nothing, and GL rejects a negative scissor size.
            if (x1 <= x0 || y1 <= y0) continue;
            // At scale 2 in a 960 pixel high framebuffer, a clip rectangle from (10, 20) to (110,
            // 70) becomes x 20 to 220 and y 40 to 140 from the top. Its lower edge is then 960 -
            // 140 = 820 from the bottom, giving glScissor(20, 820, 200, 100).
            ENGINE_GL(glScissor, static_cast<GLint>(x0), static_cast<GLint>(static_cast<float>(height) - y1),
                      static_cast<GLsizei>(x1 - x0), static_cast<GLsizei>(y1 - y0));
            const auto texture = static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd.GetTexID()));
            if (!textureKnown || texture != boundTexture) {
                ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture);
                boundTexture = texture;
                textureKnown = true;
            }
            drawElements(cmd.ElemCount, cmd.IdxOffset);
        }
    }

    // Comes before the common values because the ES 1.1 version walks the texture units again and
    // would otherwise undo the active unit restored below.
    restoreState();
    for (size_t i = 0; i < 5; ++i) setCapability(kCommonCapabilities[i], m_enabled[i]);
    ENGINE_GL(glViewport, m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    ENGINE_GL(glScissor, m_scissorBox[0], m_scissorBox[1], m_scissorBox[2], m_scissorBox[3]);
    ENGINE_GL(glColorMask, GLboolean(m_colorMask[0] != 0), GLboolean(m_colorMask[1] != 0),
              GLboolean(m_colorMask[2] != 0), GLboolean(m_colorMask[3] != 0));
    ENGINE_GL(glActiveTexture, static_cast<GLenum>(m_activeTexture));
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, static_cast<GLuint>(m_arrayBuffer));
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(m_elementBuffer));
}

// ---- ImGuiRendererES1 ----

ImGuiRendererES1::ImGuiRendererES1(ImFontAtlas& fonts) : ImGuiRenderer(fonts) {
    GLint units = 1;
    ENGINE_GL(glGetIntegerv, kMaxTextureUnits, &units);
    // The unit count bounds the loops over m_unitTexture and m_unitCoordArray, so it is held
    // between 1 and kMaxUnits.
    m_units = units < 1 ? 1 : (units > kMaxUnits ? kMaxUnits : units);
    // Without the extension the point size enum is invalid, and asking for it would raise a GL
    // error.
    m_pointSizeArray = engine::gl::api().extensions.find("GL_OES_point_size_array") != std::string::npos;
}

void ImGuiRendererES1::saveState() {
    ENGINE_GL(glGetIntegerv, kBlendSrc, &m_blend[0]);
    ENGINE_GL(glGetIntegerv, kBlendDst, &m_blend[1]);
    ENGINE_GL(glGetIntegerv, GL_MATRIX_MODE, &m_matrixMode);
    // Read before the loop below moves the client unit.
    ENGINE_GL(glGetIntegerv, kClientActiveTexture, &m_clientActiveTexture);
    const GLenum fixed[3] = {kAlphaTest, ES1_GL_FOG, kLighting};
    for (size_t i = 0; i < 3; ++i) m_fixedEnabled[i] = ENGINE_GL(glIsEnabled, fixed[i]);
    const GLenum arrays[4] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY, ES1_GL_POINT_SIZE_ARRAY_OES};
    // The point size array stands last in the table, so a count of 3 leaves it out.
    for (size_t i = 0; i < (m_pointSizeArray ? 4u : 3u); ++i) m_arrays[i] = ENGINE_GL(glIsEnabled, arrays[i]);
    for (int unit = 0; unit < m_units; ++unit) {
        ENGINE_GL(glActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(unit));
        ENGINE_GL(glClientActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(unit));
        // The texture switch and the coordinate array exist once per unit, hence the selection of
        // both the server and the client unit before each pair of reads.
        m_unitTexture[unit] = ENGINE_GL(glIsEnabled, kTexture2D);
        m_unitCoordArray[unit] = ENGINE_GL(glIsEnabled, GL_TEXTURE_COORD_ARRAY);
    }
}

void ImGuiRendererES1::setUpPipeline(float left, float right, float bottom, float top) {
    ENGINE_GL(glBlendFunc, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (GLenum capability : {kAlphaTest, static_cast<GLenum>(ES1_GL_FOG), kLighting}) ENGINE_GL(glDisable, capability);
    // Only unit 0 samples, modulating the vertex colour.
    for (int unit = m_units - 1; unit >= 0; --unit) {
        // Counting down ends on unit 0, which the texture environment, the texture matrix and
        // bindList's coordinate pointer below then apply to.
        ENGINE_GL(glActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(unit));
        ENGINE_GL(glClientActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(unit));
        setCapability(kTexture2D, unit == 0);
        setClientState(GL_TEXTURE_COORD_ARRAY, unit == 0);
    }
    ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    setClientState(GL_VERTEX_ARRAY, true);
    setClientState(GL_COLOR_ARRAY, true);
    setClientState(GL_NORMAL_ARRAY, false);
    if (m_pointSizeArray) setClientState(ES1_GL_POINT_SIZE_ARRAY_OES, false);
    // Client arrays: no buffer may be bound.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    // With a buffer bound, GL would take the addresses given by bindList and drawElements as
    // offsets into it.
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    ENGINE_GL(glMatrixMode, ES1_GL_TEXTURE_MATRIX_MODE);
    ENGINE_GL(glPushMatrix);
    ENGINE_GL(glLoadIdentity);
    ENGINE_GL(glMatrixMode, GL_PROJECTION);
    ENGINE_GL(glPushMatrix);
    ENGINE_GL(glLoadIdentity);
    ENGINE_GL(glOrthof, left, right, bottom, top, -1.0f, 1.0f);
    ENGINE_GL(glMatrixMode, GL_MODELVIEW);
    ENGINE_GL(glPushMatrix);
    ENGINE_GL(glLoadIdentity);
}

// GL reads the vertices from the list's own memory at draw time, so the list must stay unchanged
// until its commands are drawn. The indices are only remembered, as glDrawElements takes their
// address directly.
void ImGuiRendererES1::bindList(const ImDrawList& list) {
    const auto* vertices = reinterpret_cast<const char*>(list.VtxBuffer.Data);
    const GLsizei stride = sizeof(ImDrawVert);
    ENGINE_GL(glVertexPointer, 2, GL_FLOAT, stride, vertices + offsetof(ImDrawVert, pos));
    ENGINE_GL(glTexCoordPointer, 2, GL_FLOAT, stride, vertices + offsetof(ImDrawVert, uv));
    ENGINE_GL(glColorPointer, 4, GL_UNSIGNED_BYTE, stride, vertices + offsetof(ImDrawVert, col));
    m_indices = list.IdxBuffer.Data;
}

void ImGuiRendererES1::drawElements(unsigned count, unsigned first) {
    ENGINE_GL(glDrawElements, GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
              static_cast<const ImDrawIdx*>(m_indices) + first);
}

void ImGuiRendererES1::restoreState() {
    // The set-up pushed one matrix on each stack, the texture one on unit 0.
    ENGINE_GL(glMatrixMode, GL_MODELVIEW);
    ENGINE_GL(glPopMatrix);
    ENGINE_GL(glMatrixMode, GL_PROJECTION);
    ENGINE_GL(glPopMatrix);
    ENGINE_GL(glActiveTexture, GL_TEXTURE0);
    ENGINE_GL(glMatrixMode, ES1_GL_TEXTURE_MATRIX_MODE);
    ENGINE_GL(glPopMatrix);
    // The pops above needed their own matrix modes, so the saved mode can return only after them.
    ENGINE_GL(glMatrixMode, static_cast<GLenum>(m_matrixMode));
    ENGINE_GL(glBlendFunc, static_cast<GLenum>(m_blend[0]), static_cast<GLenum>(m_blend[1]));
    const GLenum fixed[3] = {kAlphaTest, ES1_GL_FOG, kLighting};
    for (size_t i = 0; i < 3; ++i) setCapability(fixed[i], m_fixedEnabled[i]);
    const GLenum arrays[4] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY, ES1_GL_POINT_SIZE_ARRAY_OES};
    for (size_t i = 0; i < (m_pointSizeArray ? 4u : 3u); ++i) setClientState(arrays[i], m_arrays[i]);
    for (int unit = 0; unit < m_units; ++unit) {
        ENGINE_GL(glActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(unit));
        ENGINE_GL(glClientActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(unit));
        setCapability(kTexture2D, m_unitTexture[unit]);
        setClientState(GL_TEXTURE_COORD_ARRAY, m_unitCoordArray[unit]);
    }
    // The loop leaves the last unit selected on both sides; the client one is put back here, the
    // server one by render.
    ENGINE_GL(glClientActiveTexture, static_cast<GLenum>(m_clientActiveTexture));
}

// ---- ImGuiRendererES2 ----

ImGuiRendererES2::ImGuiRendererES2(ImFontAtlas& fonts) : ImGuiRenderer(fonts) {
    // The names are listed in the order of the attribute numbers that bindList uses.
    m_program = engine::gl::linkSimpleProgram(kVertexShader, kFragmentShader, {"a_position", "a_texCoord", "a_color"},
                                              "ImGuiRendererES2");
    if (m_program) {
        m_projectionLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_projection");
        m_textureLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_texture");
    }
    // The first buffer holds vertices, the second indices; both are refilled for each list.
    ENGINE_GL(glGenBuffers, 2, m_buffers);
}

ImGuiRendererES2::~ImGuiRendererES2() {
    engine::gl::deleteObjects(engine::gl::ObjectKind::Buffer, 2, m_buffers);
    engine::gl::deleteObject(engine::gl::ObjectKind::Program, m_program);
}

void ImGuiRendererES2::saveState() {
    ENGINE_GL(glGetIntegerv, kBlendSrcRgb, &m_blend[0]);
    ENGINE_GL(glGetIntegerv, kBlendDstRgb, &m_blend[1]);
    ENGINE_GL(glGetIntegerv, kBlendSrcAlpha, &m_blend[2]);
    ENGINE_GL(glGetIntegerv, kBlendDstAlpha, &m_blend[3]);
    ENGINE_GL(glGetIntegerv, GL_CURRENT_PROGRAM, &m_currentProgram);
    for (GLuint i = 0; i < kAttributes; ++i)
        ENGINE_GL(glGetVertexAttribiv, i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &m_attributeEnabled[i]);
}

void ImGuiRendererES2::setUpPipeline(float left, float right, float bottom, float top) {
    // Alpha has its own source factor so that drawing over an opaque frame keeps it opaque: source
    // alpha 0.5 over 1 gives 0.5 + 0.5 = 1, where GL_SRC_ALPHA would give 0.25 + 0.5 = 0.75.
    ENGINE_GL(glBlendFuncSeparate, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Column by column, as GL expects. For 320 x 480 at the origin, x becomes 2x / 320 - 1 and y
    // becomes 1 - 2y / 480, so (80, 0) lands at (-0.5, 1), on the top edge.
    const GLfloat projection[16] = {
        2.0f / (right - left),
        0,
        0,
        0,
        0,
        2.0f / (top - bottom),
        0,
        0,
        0,
        0,
        -1.0f,
        0,
        (right + left) / (left - right),
        (top + bottom) / (bottom - top),
        0,
        1.0f,
    };
    ENGINE_GL(glUseProgram, m_program);
    ENGINE_GL(glUniformMatrix4fv, m_projectionLocation, 1, GL_FALSE, projection);
    ENGINE_GL(glUniform1i, m_textureLocation, 0);
    for (GLuint i = 0; i < kAttributes; ++i) ENGINE_GL(glEnableVertexAttribArray, i);
}

void ImGuiRendererES2::bindList(const ImDrawList& list) {
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, m_buffers[0]);
    // Copies the list into the buffer, so draws no longer depend on its memory. Sizes are in
    // bytes: 600 indices take 1200.
    ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.VtxBuffer.Size) * sizeof(ImDrawVert),
              list.VtxBuffer.Data, GL_STREAM_DRAW);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
    ENGINE_GL(glBufferData, GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.IdxBuffer.Size) * sizeof(ImDrawIdx),
              list.IdxBuffer.Data, GL_STREAM_DRAW);
    const GLsizei stride = sizeof(ImDrawVert);
    // While a vertex buffer is bound, the pointer argument means a byte offset into it.
    auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
    ENGINE_GL(glVertexAttribPointer, 0, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, pos)));
    ENGINE_GL(glVertexAttribPointer, 1, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, uv)));
    // GL_TRUE scales the colour bytes to 0 to 1, so 255 reaches the shader as 1.0.
    ENGINE_GL(glVertexAttribPointer, 2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offsetof(ImDrawVert, col)));
}

// The first index is turned into a byte offset in the bound index buffer: index 6 starts at byte
// 12.
void ImGuiRendererES2::drawElements(unsigned count, unsigned first) {
    ENGINE_GL(glDrawElements, GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
              reinterpret_cast<const void*>(static_cast<size_t>(first) * sizeof(ImDrawIdx)));
}

void ImGuiRendererES2::restoreState() {
    // The set-up enabled all these arrays, so only the ones that were off before need a call.
    for (GLuint i = 0; i < kAttributes; ++i)
        if (!m_attributeEnabled[i]) ENGINE_GL(glDisableVertexAttribArray, i);
    ENGINE_GL(glUseProgram, static_cast<GLuint>(m_currentProgram));
    ENGINE_GL(glBlendFuncSeparate, static_cast<GLenum>(m_blend[0]), static_cast<GLenum>(m_blend[1]),
              static_cast<GLenum>(m_blend[2]), static_cast<GLenum>(m_blend[3]));
}

}  // namespace fw::ui
