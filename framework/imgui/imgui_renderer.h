#pragma once
// Draws ImGui's draw lists with OpenGL ES into the framebuffer bound now, over
// whatever the frame already holds. Debian's ImGui build carries no backend that
// fits an ES context made through EGL (nor a headless one), so these are our own:
// ImGuiRendererES1 on the fixed-function pipeline (client vertex, texture
// coordinate and colour arrays), ImGuiRendererES2 with one small shader pair; both
// draw 16-bit indices with a scissor rectangle per command and keep ImGui's font
// atlas as an RGBA texture. Calls go through the engine's GL table (ENGINE_GL).
//
// GL state: what a renderer of the engine may take as given between its frames
// (the capabilities, blending, viewport and scissor box, colour mask, the
// fixed-function matrices, client arrays and texture units, the ES 2.0 program,
// buffers and attribute arrays) is read before drawing and put back after. The
// texture binding and the parameters of the atlas are not: the owner tells the
// engine's renderer to forget what it cached (ImGuiLayer does).
//
// Made for the GL context and the ImGui context current at construction; both must
// be current again when it draws and when it is destroyed.

#include <memory>

#include "engine/opengl/gl_api.h"

struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;
struct ImFontAtlas;

namespace fw::ui {

class ImGuiRenderer {
public:
    // Uploads the atlas of `fonts` (built here if it is not yet) and gives it the
    // texture's name as its texture id.
    explicit ImGuiRenderer(ImFontAtlas& fonts);
    virtual ~ImGuiRenderer();
    ImGuiRenderer(const ImGuiRenderer&) = delete;
    ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;

    // The renderer for the API of the GL table installed now (1: ES 1.1, else ES 2.0).
    static std::unique_ptr<ImGuiRenderer> create(ImFontAtlas& fonts);

    // Draws one frame's lists; nothing for an empty frame or a zero-sized display.
    void render(const ImDrawData& data);

    GLuint fontTexture() const { return m_fontTexture; }

protected:
    // Reads what this pipeline changes beyond the common state.
    virtual void saveState() = 0;
    virtual void restoreState() = 0;
    // The pipeline's part of the set-up: the projection of ImGui's display
    // rectangle (left, right, bottom, top in points).
    virtual void setUpPipeline(float left, float right, float bottom, float top) = 0;
    // Points the vertex arrays at one list's vertices and indices.
    virtual void bindList(const ImDrawList& list) = 0;
    // Draws `count` indices of the bound list from index `first`.
    virtual void drawElements(unsigned count, unsigned first) = 0;

private:
    void setUp(const ImDrawData& data, int width, int height);

    ImFontAtlas& m_fonts;
    GLuint m_fontTexture = 0;
    // The common state, read before each frame.
    GLboolean m_enabled[5] = {};
    GLint m_viewport[4] = {};
    GLint m_scissorBox[4] = {};
    GLint m_colorMask[4] = {};
    GLint m_activeTexture = 0;
    GLint m_arrayBuffer = 0;
    GLint m_elementBuffer = 0;
};

class ImGuiRendererES1 : public ImGuiRenderer {
public:
    explicit ImGuiRendererES1(ImFontAtlas& fonts);

protected:
    void saveState() override;
    void restoreState() override;
    void setUpPipeline(float left, float right, float bottom, float top) override;
    void bindList(const ImDrawList& list) override;
    void drawElements(unsigned count, unsigned first) override;

private:
    static constexpr int kMaxUnits = 8;
    int m_units = 1;
    bool m_pointSizeArray = false;
    const void* m_indices = nullptr;
    GLint m_blend[2] = {};
    GLint m_matrixMode = 0;
    GLint m_clientActiveTexture = 0;
    GLboolean m_fixedEnabled[3] = {};
    GLboolean m_arrays[4] = {};
    GLboolean m_unitTexture[kMaxUnits] = {};
    GLboolean m_unitCoordArray[kMaxUnits] = {};
};

class ImGuiRendererES2 : public ImGuiRenderer {
public:
    explicit ImGuiRendererES2(ImFontAtlas& fonts);
    ~ImGuiRendererES2() override;

protected:
    void saveState() override;
    void restoreState() override;
    void setUpPipeline(float left, float right, float bottom, float top) override;
    void bindList(const ImDrawList& list) override;
    void drawElements(unsigned count, unsigned first) override;

private:
    static constexpr GLuint kAttributes = 3;
    GLuint m_program = 0;
    GLint m_projectionLocation = -1;
    GLint m_textureLocation = -1;
    GLuint m_buffers[2] = {};
    GLint m_blend[4] = {};
    GLint m_currentProgram = 0;
    GLint m_attributeEnabled[kAttributes] = {};
};

}  // namespace fw::ui
