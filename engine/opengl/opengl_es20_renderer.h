#pragma once
// The renderers of OpenGL ES 2.0 contexts. OpenGLShaderRenderer executes the
// commands both pipelines share through the shared executor, keeps the camera
// block for the shaders and hands every command above 25 to its subclass.
// OpenGLES20Renderer executes the shader commands: program switches, texture
// units, standard and material uniforms (cached per location, with deferred
// uniform blocks) and vertex attribute arrays, which are applied lazily at the
// next vertex-buffer bind.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/opengl/command_executor.h"
#include "engine/opengl/draw_batch.h"
#include "engine/renderer/render_commands.h"
#include "engine/renderer/renderer.h"

namespace engine::renderer {

struct RenderRecord;
class RenderStreamWalker;

class OpenGLShaderRenderer : public Renderer, public gl::CommandExecutor {
    ENGINE_CLASS(OpenGLShaderRenderer)
public:
    // Installs the shader materials (once per process), defines the material
    // presets and reads the device keys.
    OpenGLShaderRenderer();
    ~OpenGLShaderRenderer() override;

    std::string getName() const override { return "OpenGLShaderRenderer"; }
    void setClearColor(const Color<float>& color) override { m_clearColor = color; }
    std::unique_ptr<RenderBatch> createRenderBatch() override;
    void render(RenderBatch& batch) override;
    void forgetGLState() override { invalidateStateCache(); }

    // Also drop the camera block.
    void invalidateStateCache() override;
    void resetFrameState() override;
    // Capability codes 4 and above of commands 14 and 15: nothing on this pipeline.
    void onCapability(int32_t code, bool enabled) override {}
    // After command 18 bound the array buffer; `changed` when it is a new one.
    void onVertexBufferBound(bool changed) override {}

    // The camera block of the last command 0, matrices in GL order when transposed.
    const CameraMatricesBlock& cameraMatrices() const { return m_matrices; }
    using CommandExecutor::transposesMatrices;

protected:
    void onMatrices(const RenderRecord& record) override;

private:
    Color<float> m_clearColor;
    CameraMatricesBlock m_matrices{};
};

class OpenGLES20Renderer : public OpenGLShaderRenderer {
    ENGINE_CLASS(OpenGLES20Renderer)
public:
    static constexpr int kTextureUnits = 8;

    OpenGLES20Renderer();

    std::string getName() const override { return "OpenGLES20Renderer"; }
    void invalidateStateCache() override;
    void resetFrameState() override;
    void onVertexBufferBound(bool changed) override;

    size_t uniformTableSize() const { return m_uniformTable.size(); }
    size_t attributeSlotCount() const { return m_attributes.size(); }

protected:
    void executeExtension(const RenderRecord& record, RenderStreamWalker& walker) override;
    bool pipelineQuiet(const RenderRecord& record) const override;
    bool runQuietExtension(const RenderRecord& record) override;
    bool pipelineRepeatable(const RenderRecord& record) const override;
    bool itemRecord(const RenderRecord& record) const override;
    bool batchDraw(const RenderRecord& record) override;
    void drawPending() override;
    void forgetDeletedNames(gl::ObjectKind kind, GLsizei count, const GLuint* names) override;

private:
    // The pending draws through the stream, and back to the records' arrays.
    void drawStream() override;
    struct UniformEntry {
        // Records inside the batch being executed.
        const uint8_t* pending = nullptr;
        const uint8_t* applied = nullptr;
    };
    struct Unit {
        int number = 0;
        bool textureValid = false;
        GLuint texture = 0;
    };
    // GL's own state of an array, which survives program switches.
    enum class ArrayState : uint8_t { Unknown, Enabled, Disabled };
    struct AttributeSlot {
        bool enabled = false;
        bool dirty = true;
        ArrayState gl = ArrayState::Unknown;
        GLuint index = 0;
        GLenum type = GL_FLOAT;
        int count = 0;
        int stride = 0;
        uint32_t offset = 0;
        bool normalized = false;
        // What the last bind gave GL.
        struct Applied {
            GLenum type = GL_FLOAT;
            int count = 0;
            int stride = 0;
            uint32_t offset = 0;
            bool normalized = false;
        } applied;
    };

    // A matrix uniform of the batchable program in use that the batching runs on
    // the CPU: what the records set last, in GL column order. While draws are
    // pending GL keeps the one they were made with.
    struct ItemMatrix {
        bool known = false;
        bool identity = false;
        // GL holds it.
        bool uploaded = false;
        float m[16] = {};
    };
    // An attribute of the pending draws' vertices: where it is read in a source
    // vertex and written in a batched one.
    struct StreamAttribute {
        enum Role : uint8_t { Position, TexCoord, Copy };
        GLuint index = 0;
        Role role = Copy;
        GLenum type = GL_FLOAT;
        GLint count = 0;
        bool normalized = false;
        uint32_t sourceOffset = 0;
        uint32_t bytes = 0;
        uint32_t offset = 0;
        friend bool operator==(const StreamAttribute&, const StreamAttribute&) = default;
    };
    static constexpr size_t kMaxStreamAttributes = 16;
    struct StreamLayout {
        StreamAttribute attributes[kMaxStreamAttributes];
        size_t count = 0;
        uint32_t stride = 0;
        uint32_t sourceStride = 0;
        bool operator==(const StreamLayout& other) const;
    };

    void forgetShaderState();
    // The arrays changed: the next batched draw works the stream layout out again.
    void forgetStreamLayout();
    void emptyUniformTable();
    void uniform(const uint8_t* record);
    static void upload(const uint8_t* record, bool transpose);
    void standardUniform(int32_t location, int32_t code);
    AttributeSlot* slotAt(int32_t index);
    // Commands 54 and 55 on a slot: only the cache changes, GL at the next bind.
    void pointAttribute(AttributeSlot& slot, uint32_t packedWord);
    void disableAttribute(AttributeSlot& slot);
    // The item matrix the uniform at `location` is, for the batchable program in use.
    ItemMatrix* itemMatrixAt(int32_t location);
    bool itemMatrixLocation(int32_t location) const {
        return m_batchProgram && location >= 0 &&
               (location == m_batchProgram->modelViewProjection || location == m_batchProgram->textureMatrix);
    }
    // Takes a matrix record (44 or 45) of an item matrix; false when it must run as usual.
    bool takeItemMatrix(ItemMatrix& matrix, const uint8_t* record);
    bool streamLayout(StreamLayout& layout, const std::vector<uint8_t>& vertices) const;

    bool m_programValid = false;
    GLuint m_program = 0;
    std::vector<UniformEntry> m_uniformTable;
    size_t m_uniformTableUsed = 0;
    // Block records of locations past the table: uploaded when applied, never cached.
    std::unordered_map<int32_t, const uint8_t*> m_overflowPending;
    std::array<Unit, kTextureUnits> m_units{};
    bool m_activeUnitValid = false;
    int m_activeUnit = 0;
    std::vector<AttributeSlot> m_attributes;
    bool m_attributesDirty = true;

    // Draw batching.
    const gl::BatchableProgram* m_batchProgram = nullptr;
    ItemMatrix m_itemModelViewProjection;
    ItemMatrix m_itemTextureMatrix;
    StreamLayout m_pendingLayout;
    // The layout of the arrays as they are now, while m_layoutKnown; each change of
    // the arrays starts a new generation, and the pending draws' generation says
    // whether their layout is this one without comparing the two.
    StreamLayout m_layout;
    bool m_layoutKnown = false;
    bool m_layoutUsable = false;
    uint64_t m_layoutGeneration = 1;
    uint64_t m_pendingGeneration = 0;
    gl::SourceTriangles m_triangles;
};

}  // namespace engine::renderer
