#pragma once
// The one executor of the render commands both GL pipelines share: opcodes 0 to 25
// of the stream (camera block, framebuffers, clears, viewport and scissor, the
// matrix convention, current colour, depth, blend, line width, point parameters,
// colour mask, capabilities, culling, buffers, draws, texture parameters, debug
// labels). Each renderer derives from it and supplies only what its pipeline does
// differently, through the hooks below; every opcode above 25 goes to the
// renderer's executeExtension.
//
// Caching: the shared state goes through a GlStateCache, which skips a call when GL
// already holds the value. resetFrameState forgets what may change between two
// frames of the renderer itself (buffer bindings, and the framebuffer where the
// device asks for a bind every frame); invalidateStateCache forgets everything, for
// devices where another party may change GL state between frames
// ("platform.may_modify_opengl_state_outside_renderloop"). A renderer overrides
// both to forget its own caches too, calling these first.
//
// To add a command: one that both pipelines execute alike gets its case in
// execute(); one whose effect differs gets a hook here (or, above 25, a case in
// each renderer's executeExtension).

#include <cstdint>

#include "engine/foundation/device_info.h"
#include "engine/opengl/gl_state_cache.h"
#include "engine/renderer/render_commands.h"

class RenderBatch;

namespace engine::renderer {
struct RenderRecord;
class RenderStreamWalker;
}  // namespace engine::renderer

namespace engine::gl {

class CommandExecutor : public StateObserver {
public:
    ~CommandExecutor() override;

    // Everything cached is unknown: the next command of each kind calls GL. The
    // framebuffer is taken to be the default one, unless the device rebinds it
    // every frame.
    virtual void invalidateStateCache();
    // What a frame starts from: buffer bindings unknown, matrices transposed, the
    // framebuffer unknown where the device rebinds it every frame.
    virtual void resetFrameState();

    // StateObserver: bindings of deleted names become bindings to 0, and a
    // framebuffer bound outside is taken as bound.
    void glObjectsDeleted(ObjectKind kind, GLsizei count, const GLuint* names) override;
    void glFramebufferBound(GLuint name) override;

protected:
    // Reads "opengl.default_framebuffer_id", "opengl.debug_label_api" and
    // "platform.may_modify_opengl_state_outside_renderloop".
    CommandExecutor();

    // Starts a frame (invalidateStateCache or resetFrameState, as the device says),
    // executes every record of the batch in order, and stores its lastExecution.
    void executeBatch(RenderBatch& batch);

    // Command 0: the record's payload is the pass's 392-byte camera block, in the
    // engine's row order (transposesMatrices() says whether to transpose).
    virtual void onMatrices(const renderer::RenderRecord& record) = 0;
    // Command 7, the current colour.
    virtual void onColor(const float rgba[4]) {}
    // Command 12.
    virtual void onPointParameters(const render_records::PointParameters& record) {}
    // Commands 14 and 15 for capability codes 4 to 8, when the cached state changed.
    virtual void onCapability(int32_t code, bool enabled) {}
    // Command 18, after the array buffer is bound; `changed` when it is another
    // buffer than the one bound before.
    virtual void onVertexBufferBound(bool changed) {}
    // Every opcode above 25. May walk on over the records it consumes.
    virtual void executeExtension(const renderer::RenderRecord& record, renderer::RenderStreamWalker& walker) {}
    // After the shared state forgot deleted names: the renderer's own caches of
    // names (texture units, the program in use) do the same.
    virtual void forgetDeletedNames(ObjectKind kind, GLsizei count, const GLuint* names) {}

    bool transposesMatrices() const { return m_transposeMatrices; }
    // Draw commands executed since the batch began.
    int32_t drawCount() const { return m_drawCount; }
    GlStateCache& sharedState() { return m_shared; }

private:
    void execute(const renderer::RenderRecord& record, renderer::RenderStreamWalker& walker);
    void setCapability(int32_t code, bool enabled);

    RendererDebugLabelAPI m_labels;
    bool m_mayModifyStateOutsideRenderLoop = false;
    GLuint m_defaultFramebuffer = 0;
    GlStateCache m_shared;
    bool m_transposeMatrices = true;
    int32_t m_drawCount = 0;
};

}  // namespace engine::gl
