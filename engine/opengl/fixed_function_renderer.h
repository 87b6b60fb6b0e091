#pragma once
// The OpenGL ES 1.1 renderer: executes a render batch on the fixed-function
// pipeline. The shared GL state (framebuffer, viewport, capabilities, depth,
// blend, buffers) goes through a GlStateCache; the fixed-function state (matrices,
// current colour, fog, points, client arrays, the eight texture units and their
// combiner environments) is cached here. A stream that repeats its state for every
// draw therefore costs only the calls that change something.

#include <array>
#include <cstdint>
#include <optional>

#include "engine/foundation/device_info.h"
#include "engine/opengl/gl_state_cache.h"
#include "engine/renderer/render_commands.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/vertex_description.h"

namespace engine::renderer {

class FixedFunctionOpenGLRenderer : public Renderer {
    ENGINE_CLASS(FixedFunctionOpenGLRenderer)
public:
    static constexpr int kMaxTextureUnits = 8;

    // Installs the fixed-function materials (once per process), defines the material
    // presets, reads the device keys and puts the client arrays in a known state.
    FixedFunctionOpenGLRenderer();
    ~FixedFunctionOpenGLRenderer() override;

    std::string getName() const override { return "FixedFunctionOpenGLRenderer"; }
    void setClearColor(const Color<float>& color) override { m_clearColor = color; }
    std::unique_ptr<RenderBatch> createRenderBatch() override;
    void render(RenderBatch& batch) override;

    // "opengl.textures.num_units" clamped to 1..8; 2 when the key is absent.
    static int textureUnitsFromDevice();
    int numTextureUnits() const { return m_numTextureUnits; }

private:
    struct Unit {
        int index = 0;
        bool enabled = false;
        bool arrayEnabled = false;
        bool pointerValid = false;
        uint32_t pointerWord = 0;
        bool hasTextureMatrix = false;
        bool textureValid = false;
        GLuint texture = 0;
        bool environmentValid = false;
        TextureEnvironment environment;
    };
    struct Flag {
        bool valid = false;
        bool value = false;
    };
    enum ClientArray { ArrayPosition = 0, ArrayNormal, ArrayColor, ArrayPointSize, ArrayCount };

    void frameReset();
    void forgetAll();
    void execute(const struct RenderRecord& record);

    void setCapability(int32_t code, bool enabled);
    void matrixMode(int mode);
    void loadMatrix(const Matrix4& m, float out[16]) const;
    void activateUnit(int index);
    void enableUnit(Unit& unit);
    void disableUnit(Unit& unit);
    void restoreDefaultEnvironment(Unit& unit);
    void applyEnvironment(Unit& unit, const TextureEnvironment& environment);
    void bindTexture(GLuint name);
    void clientArray(ClientArray array, bool enabled);
    void applyPendingLayout();
    void color(const float c[4]);
    void fog(const render_records::Fog& record);
    void modelView(const Matrix4& matrix);
    void depthBias(bool on, float bias);
    // The unit of a record, or null (with a log line) for one past the arrays.
    Unit* unitAt(int32_t index);

    RendererDebugLabelAPI m_labels;
    bool m_mayModifyStateOutsideRenderLoop = false;
    GLuint m_defaultFramebuffer = 0;
    int m_numTextureUnits = 2;
    Color<float> m_clearColor;

    gl::GlStateCache m_shared;
    std::optional<VertexDescription> m_appliedLayout;
    std::optional<VertexDescription> m_pendingLayout;
    std::array<Flag, ArrayCount> m_clientArrays{};

    bool m_colorValid = false;
    float m_color[4] = {};
    bool m_matrixModeValid = false;
    int m_matrixMode = 0;
    bool m_fogModeValid = false;
    int32_t m_fogMode = 0;
    bool m_fogDensityValid = false;
    float m_fogDensity = 0;
    bool m_fogRangeValid = false;
    float m_fogRange[2] = {};
    bool m_fogColorValid = false;
    float m_fogColor[4] = {};
    bool m_pointSizeValid = false;
    float m_pointSize = 0;

    std::array<Unit, kMaxTextureUnits> m_units{};
    bool m_activeUnitValid = false;
    int m_activeUnit = 0;

    bool m_transposeMatrices = true;
    float m_projection[16] = {};
    bool m_depthBiasOn = false;
    float m_depthBias = 0;
    int32_t m_drawCount = 0;
};

}  // namespace engine::renderer
