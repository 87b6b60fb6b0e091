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
// Depth: GL gets the depth test only where it can change a pixel. A test that
// always passes without writing depth (Test_Always, or Test_LEqual against a
// buffer cleared to the far plane that nothing wrote since) leaves GL's depth test
// off, and the depth part of a clear waits for the first depth test that needs it:
// a 2D frame whose materials ask for no depth does no depth work at all. A wait
// still open at the end of the frame is dropped for the default framebuffer (a
// present leaves its depth undefined) and made good for render targets.
//
// Draw batching (draw_batch.h): before each record the executor asks whether it
// would call GL; when it would and draws are pending, the pending draws go first.
// A draw record is offered to the renderer's batchDraw; one it does not take is
// drawn at once, after the pending draws. "opengl.draw_batching" false (or
// setDrawBatching) draws every record as it comes.
//
// Repeated items: a sprite's records are those of the sprite before but for its
// matrix. Once an item's records were all repeatable (each sets a state to a value
// and nothing more: run again in the state they left they change nothing) and its
// draw joined the pending draws, the next item's records are compared with them
// as bytes; when only its item records (the pipeline's say) differ, those and the
// draw are run and the rest is passed over. Each draw is made in the state the
// records one by one would have set, so the pixels are theirs.
//
// To add a command: one that both pipelines execute alike gets its case in
// execute(), and its answer in quiet(); one whose effect differs gets a hook here
// (or, above 25, a case in each renderer's executeExtension and pipelineQuiet).

#include <cstdint>

#include "engine/foundation/device_info.h"
#include "engine/opengl/draw_batch.h"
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

    // Whether consecutive draws may be gathered into one (on unless the device key
    // "opengl.draw_batching" is false). Pixels are the same either way.
    void setDrawBatching(bool on) { m_batching = on; }
    bool drawBatching() const { return m_batching; }
    // Items whose records were passed over as repeats, by every executor so far.
    static uint64_t repeatedItems() { return s_repeatedItems; }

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

    // ---- Draw batching
    // Whether the record would make no GL call; asked only while draws are pending.
    // Commands 7, 12, 18 and every opcode above 25 go to the pipeline's answer.
    virtual bool pipelineQuiet(const renderer::RenderRecord& record) const { return false; }
    // While draws are pending, an opcode above 25 is first offered here: a renderer
    // that finds it quiet may run it at once and answer true, in place of the quiet
    // test and the execution that would follow (one look at the record, not two).
    // False leaves it to them.
    virtual bool runQuietExtension(const renderer::RenderRecord& record) { return false; }
    // An opcode above 25 that sets a state to a value and nothing more, so that the
    // records of an item run again in the state they left change nothing, and
    // leave alone what the pipeline's item records read.
    virtual bool pipelineRepeatable(const renderer::RenderRecord& record) const { return false; }
    // A record that may differ between the records of two items that are otherwise
    // the same (a matrix of the item's own): run as usual where the rest is passed
    // over.
    virtual bool itemRecord(const renderer::RenderRecord& record) const { return false; }
    // Takes the draw record into the pending draws (drawing them first when the new
    // one does not fit); false when it is to be drawn as it stands.
    virtual bool batchDraw(const renderer::RenderRecord& record) { return false; }
    // Draws the pending draws, then puts back what they changed (buffer bindings,
    // vertex arrays, the item matrices and colour): GL is left as if every record
    // so far had run as it came.
    virtual void drawPending() {}
    // The pending draws of several items, from the streaming buffer.
    virtual void drawStream() {}
    // The bound vertex buffer's shadow copy a batched draw of `record` reads, with
    // its triangles read into `triangles`; null where GL's buffers have no copy or
    // the draw is nothing the batch takes.
    const std::vector<uint8_t>* batchSource(const renderer::RenderRecord& record, SourceTriangles& triangles) const;
    // Room for `vertexCount` more vertices of `stride` bytes: the pending draws go
    // first when they are another run's (`sameRun` false) or would overflow. True
    // when a run begins, whose layout the caller keeps.
    bool makeRoom(bool sameRun, uint32_t stride, uint32_t vertexCount);
    // The pending draws: a lone one by its own record (GL holds its item's state),
    // several through drawStream.
    void drawBatched();
    bool drawsPending() const { return m_drawBatch.pending(); }
    DrawBatch& drawBatch() { return m_drawBatch; }
    // The draw record run as it stands.
    static void drawRecord(const renderer::RenderRecord& record);

    bool transposesMatrices() const { return m_transposeMatrices; }
    // Draw commands executed since the batch began.
    int32_t drawCount() const { return m_drawCount; }
    GlStateCache& sharedState() { return m_shared; }
    const GlStateCache& sharedState() const { return m_shared; }

private:
    // One record as it comes: the pending draws first where it would call GL.
    void run(const renderer::RenderRecord& record, renderer::RenderStreamWalker& walker);
    // Follows the records of the item being walked, and keeps them for the next
    // item to repeat when they end in a draw that joined the pending draws.
    void followItem(const renderer::RenderRecord& record);
    bool repeatable(const renderer::RenderRecord& record) const;
    // The next item's records where they repeat the kept ones but for their item
    // records: runs those and the draw and passes over the rest. False, with
    // nothing run, where they do not.
    bool repeatItem(renderer::RenderStreamWalker& walker, const uint8_t* data, uint32_t used);
    void execute(const renderer::RenderRecord& record, renderer::RenderStreamWalker& walker);
    void setCapability(int32_t code, bool enabled);
    // Whether GL's depth test is needed with the records' test switched `on`.
    bool depthTestNeeded(bool on) const;
    // GL's depth test as the records' state needs it, after the waiting depth clear
    // when it is needed.
    void applyDepth();
    void clearWaitingDepth();
    void bindFramebuffer(GLuint name);
    void clear(const render_records::Clear& record);
    bool quiet(const renderer::RenderRecord& record) const;
    void draw(const renderer::RenderRecord& record);

    RendererDebugLabelAPI m_labels;
    bool m_mayModifyStateOutsideRenderLoop = false;
    GLuint m_defaultFramebuffer = 0;
    GlStateCache m_shared;
    bool m_transposeMatrices = true;
    int32_t m_drawCount = 0;
    bool m_batching = true;
    DrawBatch m_drawBatch;

    // The records of an item, from its first record to its draw's end.
    struct ItemRecords {
        static constexpr int kMaxItemRecords = 4;
        uint32_t begin = 0;
        uint32_t size = 0;
        // Of the draw and of the item records, from `begin`.
        uint32_t drawOffset = 0;
        uint32_t itemOffsets[kMaxItemRecords] = {};
        int itemCount = 0;
        bool repeatable = true;
    };
    // The item being walked, and the last whose records the next may repeat;
    // `repeatEnd` is where the next item's records start (0: none to repeat).
    ItemRecords m_walking;
    ItemRecords m_kept;
    uint32_t m_repeatEnd = 0;
    static inline uint64_t s_repeatedItems = 0;

    // The depth state the records set (code 8 and capability 0).
    bool m_depthTestKnown = false;
    bool m_depthTestOn = false;
    bool m_depthStateKnown = false;
    bool m_depthWrite = false;
    int32_t m_depthFunction = 0;
    // The bound framebuffer's depth holds m_depthClearValue everywhere (cleared,
    // or waiting to be, with no depth written since).
    bool m_depthClean = false;
    float m_depthClearValue = 1;
    bool m_depthClearWaiting = false;
    // GL's depth test is to be worked out again before the next draw.
    bool m_depthStale = true;
};

}  // namespace engine::gl
