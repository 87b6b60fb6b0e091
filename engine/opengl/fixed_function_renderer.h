#pragma once
// The OpenGL ES 1.1 renderer: executes a render batch on the fixed-function
// pipeline. The commands both pipelines share run in the shared executor; the
// fixed-function state (matrices, current colour, fog, points, client arrays, the
// eight texture units and their combiner environments) is cached here. A stream
// that repeats its state for every draw therefore costs only the calls that change
// something.
//
// The renderer assumes nothing of the units it finds: a context that another
// renderer drew on (the engine makes a new one on every resume, and the context
// survives) may have any unit enabled, with any environment and texture matrix.
// Each unit's state is unknown until this renderer has set it.

#include <array>
#include <cstdint>
#include <optional>

#include "engine/foundation/device_info.h"
#include "engine/opengl/command_executor.h"
#include "engine/opengl/draw_batch.h"
#include "engine/renderer/render_commands.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/vertex_description.h"

namespace engine::renderer {

struct RenderRecord;
class RenderStreamWalker;

class FixedFunctionOpenGLRenderer : public Renderer, private gl::CommandExecutor {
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
    void forgetGLState() override { invalidateStateCache(); }

    // "opengl.textures.num_units" clamped to 1..8; 2 when the key is absent.
    static int textureUnitsFromDevice();
    int numTextureUnits() const { return m_numTextureUnits; }

private:
    struct Flag {
        bool valid = false;
        bool value = false;
        bool is(bool v) const { return valid && value == v; }
    };
    struct Unit {
        int index = 0;
        // GL_TEXTURE_2D on the unit.
        Flag enabled;
        // Its GL_TEXTURE_COORD_ARRAY, and the packed element word last given to
        // glTexCoordPointer.
        Flag coordArray;
        bool pointerValid = false;
        uint32_t pointerWord = 0;
        enum class Matrix : uint8_t { Unknown, Identity, Loaded } matrix = Matrix::Unknown;
        bool textureValid = false;
        GLuint texture = 0;
        // The default environment, the one in `environment`, or unknown.
        enum class Environment : uint8_t { Unknown, Default, Custom } state = Environment::Unknown;
        TextureEnvironment environment;
        // The texture matrix the records set last (GL order): what a batched draw
        // maps the coordinates with. While draws are pending GL keeps theirs.
        bool itemMatrixKnown = false;
        bool itemMatrixIdentity = true;
        float itemMatrix[16] = {};
    };
    enum ClientArray { ArrayPosition = 0, ArrayNormal, ArrayColor, ArrayPointSize, ArrayCount };

    void invalidateStateCache() override;
    void resetFrameState() override;
    void onMatrices(const RenderRecord& record) override;
    void onColor(const float rgba[4]) override;
    void onPointParameters(const render_records::PointParameters& record) override;
    void onCapability(int32_t code, bool enabled) override;
    void onVertexBufferBound(bool changed) override;
    void executeExtension(const RenderRecord& record, RenderStreamWalker& walker) override;
    bool pipelineQuiet(const RenderRecord& record) const override;
    bool pipelineRepeatable(const RenderRecord& record) const override;
    bool itemRecord(const RenderRecord& record) const override;
    bool batchDraw(const RenderRecord& record) override;
    void drawPending() override;
    // The pending draws through the stream, and back to the records' arrays.
    void drawStream() override;

    // A batched vertex: the eye-space position (4 floats), the colour (4 floats),
    // then the mapped coordinates (2 floats) of each unit that has some.
    struct StreamLayout {
        uint32_t sourceStride = 0;
        uint32_t positionOffset = 0;
        uint32_t positionCount = 0;
        // Source colours, or the item's when the layout has none.
        bool sourceColor = false;
        bool colorBytes = false;
        uint32_t colorOffset = 0;
        int coordUnits = 0;
        uint32_t coordOffset[2] = {};
        uint32_t stride = 0;
        friend bool operator==(const StreamLayout&, const StreamLayout&) = default;
    };
    bool streamLayout(StreamLayout& layout) const;
    // Whether applying `layout` at a vertex-buffer bind would call nothing.
    bool layoutSettled(const VertexDescription& layout) const;
    bool unitQuiet(const RenderRecord& record) const;
    void forgetDeletedNames(gl::ObjectKind kind, GLsizei count, const GLuint* names) override;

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
    void applyLayout(const VertexDescription& layout);
    void fog(const render_records::Fog& record);
    void modelView(const Matrix4& matrix);
    void depthBias(bool on, float bias);
    // The unit of a record, or null (with a log line) for one past the arrays.
    Unit* unitAt(int32_t index);

    int m_numTextureUnits = 2;
    Color<float> m_clearColor;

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

    float m_projection[16] = {};
    bool m_depthBiasOn = false;
    float m_depthBias = 0;

    // Draw batching: the model-view matrix (GL order) and colour the records set
    // last; while draws are pending GL keeps theirs.
    bool m_itemModelViewKnown = false;
    float m_itemModelView[16] = {};
    bool m_itemColorKnown = false;
    float m_itemColor[4] = {};
    StreamLayout m_pendingStream;
    gl::SourceTriangles m_triangles;
};

}  // namespace engine::renderer
