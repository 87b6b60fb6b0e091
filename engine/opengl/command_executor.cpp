/*
 * Turns a batch of render records into GL calls. executeBatch resets the cached state, then walks
 * the stream; run passes a record on to execute, first drawing the pending draws if the record
 * would disturb them. Draws may be gathered in m_drawBatch, and an item whose bytes match the item
 * before it is replayed by repeatItem without walking its records. quiet, execute and the depth
 * helpers all judge by the same cached state, so a change in how execute treats a record must be
 * matched in quiet. Depth clears and GL's depth test are put off until a draw state needs them,
 * which makes the order of applyDepth, clearWaitingDepth and framebuffer binds matter.
 */
#include "engine/opengl/command_executor.h"

#include <cassert>
#include <cstring>

#include "engine/foundation/log.h"

#include "engine/opengl/opengl_private.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"

namespace engine::gl {

namespace rr = render_records;
using renderer::readRecord;
using renderer::RenderRecord;
using renderer::RenderStreamWalker;

namespace {

bool bindFramebufferEveryFrame() { return opengl_detail::deviceCaps().bindFramebufferEveryFrame; }

// Indexed by the face code of a CullFace record: 0 culls front faces, 1 back faces, 2 both.
// execute checks the range before indexing.
constexpr GLenum kCullFaces[3] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};

}  // namespace

// A device key that is absent falls back to framebuffer 0, no outside changes to GL state, and
// batching on. Registering as an observer here is paired with the removal in the destructor, so
// notifications stop before the object is gone.
CommandExecutor::CommandExecutor() {
    const DeviceInfo& info = DeviceInfo::instance();
    m_defaultFramebuffer = static_cast<GLuint>(info.getInt("opengl.default_framebuffer_id").value_or(0));
    m_mayModifyStateOutsideRenderLoop =
        info.getBool("platform.may_modify_opengl_state_outside_renderloop").value_or(false);
    if (auto labels = info.getRendererDebugLabelAPI("opengl.debug_label_api")) m_labels = *labels;
    m_batching = info.getBool("opengl.draw_batching").value_or(true);
    addStateObserver(this);
}

CommandExecutor::~CommandExecutor() { removeStateObserver(this); }

// GL may hand a deleted name out again for a new object. A cache still holding the old name would
// then take the new object for bound and skip a bind that is needed.
void CommandExecutor::glObjectsDeleted(ObjectKind kind, GLsizei count, const GLuint* names) {
    m_shared.forgetDeleted(kind, count, names);
    forgetDeletedNames(kind, count, names);
}

void CommandExecutor::glFramebufferBound(GLuint name) {
    // Bound outside the records: nothing is known of the new one's depth.
    if (!m_shared.framebufferKnown() || m_shared.framebuffer() != name) m_depthClean = false;
    // Comes after the comparison above, which needs the name that was bound before this one.
    m_shared.assumeFramebuffer(name);
}

void CommandExecutor::invalidateStateCache() {
    m_depthClean = false;
    // The test setting and depth function last given by records are kept across the reset. The
    // stale flag makes the first draw work out GL's depth test from them again, even if the new
    // frame sends no depth record of its own.
    m_depthStale = true;
    m_transposeMatrices = true;
    m_shared.forgetAll();
    if (!bindFramebufferEveryFrame()) m_shared.assumeFramebuffer(m_defaultFramebuffer);
}

void CommandExecutor::resetFrameState() {
    // What the depth buffer holds after a present is unknown.
    m_depthClean = false;
    m_depthStale = true;
    m_transposeMatrices = true;
    m_shared.forgetBuffers();
    // Elsewhere the framebuffer stays known, so a frame that starts by binding the one already
    // bound makes no GL call for it.
    if (bindFramebufferEveryFrame()) m_shared.forgetFramebuffer();
}

void CommandExecutor::executeBatch(RenderBatch& batch) {
    // Both calls are virtual, so a renderer's override clears its own caches here too, before the
    // first record runs.
    if (m_mayModifyStateOutsideRenderLoop)
        invalidateStateCache();
    else
        resetFrameState();
    m_drawCount = 0;
    // Item offsets count from the start of one batch's data. Leftovers from the batch before would
    // point into other bytes, so both the walk and the repeat position start afresh.
    m_walking = {};
    m_repeatEnd = 0;
    const uint8_t* const data = batch.data();
    const uint32_t used = static_cast<uint32_t>(batch.used());
    RenderStreamWalker walker(data, used);
    RenderRecord record;
    for (;;) {
        // A success goes straight back to this test, so a row of equal items is consumed one after
        // another without walking their records. After a failure nothing has moved: the walker
        // reads the same item record by record, and followItem sets a new repeat position at its
        // draw.
        if (m_repeatEnd != 0 && walker.offset() == m_repeatEnd && repeatItem(walker, data, used)) continue;
        if (!walker.next(record)) break;
        run(record, walker);
        // With batching off no item is followed, m_repeatEnd stays 0 and repeatItem is not tried.
        if (m_batching) followItem(record);
    }
    // Goes before the waiting depth clear, because that clear changes the depth mask and the depth
    // buffer, while the pending draws belong to the state before it.
    if (m_drawBatch.pending()) drawPending();
    if (m_depthClearWaiting) {
        // A present leaves the default framebuffer's depth undefined: a clear
        // nothing needed is dropped there. A render target keeps its depth.
        if (!m_shared.framebufferKnown() || m_shared.framebuffer() != m_defaultFramebuffer) clearWaitingDepth();
        m_depthClearWaiting = false;
    }
    // Marks the batch as run: writers' caches (texture parameters) stay good.
    batch.lastExecution =
        RenderBatch::Execution{m_drawCount, static_cast<int32_t>(batch.used()), static_cast<int32_t>(batch.size())};
}

// Settles the order between pending draws and this record. A record that would change GL must not
// overtake draws gathered under the old state, so those are drawn first; a quiet one runs while
// they go on waiting.
void CommandExecutor::run(const RenderRecord& record, RenderStreamWalker& walker) {
    if (m_drawBatch.pending()) {
        if (record.opcode > uint16_t(RenderCommandType::InsertDebugMarker)) {
#ifndef NDEBUG
            const uint64_t before = detail::callCount();
#endif
            // Must not call GL even when it answers false, since the draws are still pending at
            // this point. Debug builds compare the GL call count before and after to hold a
            // renderer to that.
            const bool ran = runQuietExtension(record);
#ifndef NDEBUG
            if (detail::callCount() != before) {
                dbg::print("CommandExecutor - ERROR - record %u run as quiet called GL while draws were pending",
                           record.opcode);
                assert(false && "CommandExecutor - a quiet record called GL");
            }
#endif
            if (ran) return;
        }
        if (!quiet(record)) drawPending();
    }
#ifndef NDEBUG
    // A record taken for quiet must indeed leave GL alone, or the pending
    // draws would see a state they were not made in.
    const bool mustBeQuiet = m_drawBatch.pending() && record.opcode != uint16_t(RenderCommandType::DrawArrays) &&
                             record.opcode != uint16_t(RenderCommandType::DrawElements);
    // Draw records are left out of this check, as they may rightly call GL: a draw the batch does
    // not take flushes the pending ones and is then issued itself.
    const uint64_t calls = detail::callCount();
#endif
    execute(record, walker);
#ifndef NDEBUG
    if (mustBeQuiet && detail::callCount() != calls) {
        dbg::print("CommandExecutor - ERROR - record %u taken for quiet called GL while draws were pending",
                   record.opcode);
        assert(false && "CommandExecutor - a quiet record called GL");
    }
#endif
}

// Of the shared commands, just colour and the two buffer binds may be part of a repeated item.
// Another one, such as a viewport or a blend function, makes the item unrepeatable even if it
// happened to change nothing.
bool CommandExecutor::repeatable(const RenderRecord& record) const {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::Color:
        case RenderCommandType::BindIndexBuffer:
        case RenderCommandType::BindVertexBuffer: return true;
        default: return record.opcode > uint16_t(RenderCommandType::InsertDebugMarker) && pipelineRepeatable(record);
    }
}

// Runs after the record was executed, so the pending state it reads already includes a draw just
// made. For example, an item beginning at 1000 with an item record at 1016 and a 20-byte draw at
// 1100 is kept with item offset 16, draw offset 100 and size 120, and m_repeatEnd becomes 1120.
void CommandExecutor::followItem(const RenderRecord& record) {
    const bool isDraw = record.opcode == uint16_t(RenderCommandType::DrawArrays) ||
                        record.opcode == uint16_t(RenderCommandType::DrawElements);
    if (!isDraw) {
        if (!m_walking.repeatable) return;
        if (itemRecord(record)) {
            // The offset table holds four entries; a fifth item record makes the item unrepeatable
            // instead of writing past the end.
            if (m_walking.itemCount == ItemRecords::kMaxItemRecords)
                m_walking.repeatable = false;
            else
                m_walking.itemOffsets[m_walking.itemCount++] = record.offset - m_walking.begin;
        } else if (!repeatable(record)) {
            m_walking.repeatable = false;
        }
        return;
    }
    const uint32_t end = record.offset + record.size;
    // Only a draw that waits with the others leaves GL as its records set it.
    m_repeatEnd = 0;
    if (m_walking.repeatable && m_drawBatch.pending()) {
        m_kept = m_walking;
        m_kept.size = end - m_walking.begin;
        m_kept.drawOffset = record.offset - m_walking.begin;
        m_repeatEnd = end;
    }
    // The next item starts right behind this draw and is taken for repeatable until one of its
    // records says otherwise.
    m_walking = {};
    m_walking.begin = end;
}

// Compares first and runs second, so a mismatch found late leaves no record half applied. With one
// 68-byte item record at offset 16 in an item of 120 bytes, bytes 0 to 19 and 84 to 119 must match
// and the payload at 20 to 83 may differ. The draw record lies in the compared part, so it must be
// identical too.
bool CommandExecutor::repeatItem(RenderStreamWalker& walker, const uint8_t* data, uint32_t used) {
    const uint32_t start = walker.offset();
    const uint32_t size = m_kept.size;
    // Keeps the comparisons inside the batch: near its end fewer bytes may be left than the kept
    // item is long. Without pending draws, GL may no longer be in the state the kept records left.
    if (!m_drawBatch.pending() || size > used - start) return false;
    const uint8_t* kept = data + m_kept.begin;
    const uint8_t* next = data + start;
    // The next item's record at `offset`, whose header equals the kept one's.
    auto recordAt = [&](uint32_t offset) {
        RenderRecord record;
        // A record opens with a 2-byte opcode and a 2-byte size that counts the header as well.
        // The data pointer is set to the header, so the payload begins 4 bytes further on.
        std::memcpy(&record.opcode, next + offset, 2);
        std::memcpy(&record.size, next + offset + 2, 2);
        record.offset = start + offset;
        record.data = next + offset;
        return record;
    };
    RenderRecord items[ItemRecords::kMaxItemRecords];
    uint32_t at = 0;
    for (int i = 0; i < m_kept.itemCount; ++i) {
        const uint32_t offset = m_kept.itemOffsets[i];
        // The same opcode and size (the walk checked the kept one's).
        if (std::memcmp(kept + at, next + at, offset + 4 - at) != 0) return false;
        items[i] = recordAt(offset);
        // The payload was not compared, so the pipeline is asked about the new record itself and
        // not just about the kept one.
        if (!itemRecord(items[i])) return false;
        at = offset + items[i].size;
    }
    if (std::memcmp(kept + at, next + at, size - at) != 0) return false;
    // The same records but the item's own: only those change anything.
    for (int i = 0; i < m_kept.itemCount; ++i) run(items[i], walker);
    // Comes after the item records, so that the draw sees this item's own values, as it would in
    // stream order.
    run(recordAt(m_kept.drawOffset), walker);
    walker.skip(size);
    ++s_repeatedItems;
    // followItem does not see replayed records, so the walk is moved on here. m_kept is left as it
    // is: later items are compared with the same original bytes. If the draw did not stay pending,
    // 0 ends the run of repeats.
    m_walking = {};
    m_walking.begin = start + size;
    m_repeatEnd = m_drawBatch.pending() ? start + size : 0;
    return true;
}

// For the depth test the record's wish is stored and applyDepth decides what GL gets, so GL's
// switch may be off while the records' is on. The other codes go straight to the cache, and those
// from line stipple on also reach the renderer's hook when the cache reports a change.
void CommandExecutor::setCapability(int32_t code, bool enabled) {
    if (code == renderer::CapabilityDepthTest) {
        m_depthTestKnown = true;
        m_depthTestOn = enabled;
        applyDepth();
        return;
    }
    if (m_shared.setCapability(code, enabled) && code >= renderer::CapabilityLineStipple) onCapability(code, enabled);
}

// With writes off, less-or-equal against a buffer cleared to 1.0 gives false, since no fragment
// could fail. Cleared to 0.5 it gives true, because a fragment at 0.7 must be rejected. Until a
// depth state record has come the answer is true, the choice that cannot lose a test.
bool CommandExecutor::depthTestNeeded(bool on) const {
    if (!on) return false;
    // Writing depth needs the test on; GL's test off writes nothing.
    if (!m_depthStateKnown || m_depthWrite) return true;
    if (m_depthFunction == renderer::TestAlways) return false;
    // Fragments lie between the near and far planes: none is farther than a
    // buffer cleared to the far plane.
    return !(m_depthFunction == renderer::TestLessEqual && m_depthClean && m_depthClearValue >= 1.0f);
}

void CommandExecutor::applyDepth() {
    m_depthStale = false;
    // With no test setting from the records yet, GL's switch is left alone and a waiting clear
    // goes on waiting.
    if (!m_depthTestKnown) return;
    const bool needed = depthTestNeeded(m_depthTestOn);
    // The clear must reach GL before the first draw that tests depth, or that draw would be
    // compared with old contents.
    if (needed && m_depthClearWaiting) clearWaitingDepth();
    m_shared.setCapability(renderer::CapabilityDepthTest, needed);
}

void CommandExecutor::clearWaitingDepth() {
    rr::Clear depth;
    depth.clearDepth = 1;
    depth.depth = m_depthClearValue;
    // The clear turns depth writes on; the records' mask goes back after it.
    m_shared.clear(depth);
    // Without a depth state record there is no mask to go back to. m_depthClean is not touched, as
    // the buffer now really holds the value it was already counted as holding.
    if (m_depthStateKnown) m_shared.depthMask(m_depthWrite);
    m_depthClearWaiting = false;
}

// Splits the record: what it clears besides depth is cleared now, while depth is just noted. A
// second depth clear before the first was needed replaces its value, so GL does one clear for
// both.
void CommandExecutor::clear(const rr::Clear& record) {
    rr::Clear now = record;
    if (record.clearDepth) {
        now.clearDepth = 0;
        m_depthClearWaiting = true;
        // Set before GL has cleared anything. This holds because applyDepth makes the clear before
        // it turns on a test that would read the buffer.
        m_depthClean = true;
        m_depthClearValue = record.depth;
    }
    m_shared.clear(now);
    // If the records' test is on and writes depth, the clear is made at once here. If the fresh
    // clear makes the test pointless, the test is switched off instead.
    if (record.clearDepth) applyDepth();
}

// Rebinding the current framebuffer returns early, so its waiting clear and its clean mark
// survive. On a real change the new buffer's depth is unknown, and applyDepth may have to turn on
// a test that was left off for the old one.
void CommandExecutor::bindFramebuffer(GLuint name) {
    if (m_shared.framebufferKnown() && m_shared.framebuffer() == name) return;
    // The clear belongs to the framebuffer bound now.
    if (m_depthClearWaiting) clearWaitingDepth();
    m_shared.bindFramebuffer(name);
    m_depthClean = false;
    applyDepth();
}

void CommandExecutor::execute(const RenderRecord& record, RenderStreamWalker& walker) {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::Matrices: onMatrices(record); break;
        case RenderCommandType::BindDefaultFramebuffer: bindFramebuffer(m_defaultFramebuffer); break;
        case RenderCommandType::BindFramebuffer: bindFramebuffer(readRecord<rr::BindFramebuffer>(record).name); break;
        case RenderCommandType::Clear: clear(readRecord<rr::Clear>(record)); break;
        case RenderCommandType::Viewport: {
            const auto r = readRecord<rr::Viewport>(record);
            m_shared.viewport(r.x, r.y, r.width, r.height);
            break;
        }
        case RenderCommandType::Scissor: {
            const auto r = readRecord<rr::Scissor>(record);
            m_shared.scissor(r.x, r.y, r.width, r.height);
            break;
        }
        case RenderCommandType::MatrixConvention:
            // Convention 0 means the matrices are to be transposed; any other value means they are
            // used as they come.
            m_transposeMatrices = readRecord<rr::MatrixConvention>(record).convention == 0;
            break;
        case RenderCommandType::Color: onColor(readRecord<rr::Color>(record).color); break;
        case RenderCommandType::DepthState: {
            const auto r = readRecord<rr::DepthState>(record);
            m_shared.depthMask(r.write != 0);
            m_shared.depthFunc(r.function);
            m_depthStateKnown = true;
            m_depthWrite = r.write != 0;
            m_depthFunction = r.function;
            // Runs after the three fields are stored, since depthTestNeeded reads them. Turning
            // writes on here can be what finally brings out a waiting clear.
            applyDepth();
            break;
        }
        case RenderCommandType::BlendFunc: {
            const auto r = readRecord<rr::BlendFunc>(record);
            m_shared.blendFunc(r.source, r.destination);
            break;
        }
        case RenderCommandType::LineWidth: m_shared.lineWidth(readRecord<rr::LineWidth>(record).width); break;
        case RenderCommandType::LineStipple: break;
        case RenderCommandType::PointParameters: onPointParameters(readRecord<rr::PointParameters>(record)); break;
        case RenderCommandType::ColorMask: {
            const auto r = readRecord<rr::ColorMask>(record);
            m_shared.colorMask(r.red, r.green, r.blue, r.alpha);
            break;
        }
        case RenderCommandType::Enable: setCapability(readRecord<rr::Enable>(record).capability, true); break;
        case RenderCommandType::Disable: setCapability(readRecord<rr::Disable>(record).capability, false); break;
        case RenderCommandType::CullFace: {
            const int32_t face = readRecord<rr::CullFace>(record).face;
            // A cull face record also switches culling on, without an Enable record before it.
            // quiet has no case for this command, so pending draws are drawn first.
            setCapability(renderer::CapabilityCullFace, true);
            // A code outside the table is a writer's fault: culling stays as it was.
            if (face >= 0 && face < 3) ENGINE_GL(glCullFace, kCullFaces[face]);
            break;
        }
        case RenderCommandType::BindIndexBuffer:
            m_shared.bindElementBuffer(readRecord<rr::BindIndexBuffer>(record).name);
            break;
        case RenderCommandType::BindVertexBuffer: {
            const GLuint name = readRecord<rr::BindVertexBuffer>(record).name;
            // Asked before the bind, which makes the cache hold the new name and would hide the
            // change from the hook.
            const bool changed = m_shared.arrayBufferChanges(name);
            if (changed) m_shared.bindArrayBuffer(name);
            onVertexBufferBound(changed);
            break;
        }
        case RenderCommandType::DrawArrays:
        case RenderCommandType::DrawElements: draw(record); break;
        case RenderCommandType::TextureWrap: setTextureWrap(readRecord<rr::TextureWrap>(record).mode); break;
        case RenderCommandType::TextureFilter: setTextureFilter(readRecord<rr::TextureFilter>(record).filter); break;
        case RenderCommandType::PushDebugGroup:
            m_labels.pushGroupMarker(0, reinterpret_cast<const char*>(record.data + 4));
            break;
        case RenderCommandType::PopDebugGroup: m_labels.popGroupMarker(); break;
        case RenderCommandType::InsertDebugMarker:
            m_labels.insertEventMarker(0, reinterpret_cast<const char*>(record.data + 4));
            break;
        default:
            if (record.opcode > uint16_t(RenderCommandType::InsertDebugMarker)) executeExtension(record, walker);
            break;
    }
}

// Counts draw records, not GL calls: ten draws gathered into one still add ten.
void CommandExecutor::draw(const RenderRecord& record) {
    ++m_drawCount;
    if (m_depthStale) {
        // Only at a frame's start, before any draw is pending.
        if (m_drawBatch.pending()) drawPending();
        applyDepth();
    }
    // Depth written: the buffer is no longer all clear.
    if (m_shared.capabilityEnabled(renderer::CapabilityDepthTest) && m_shared.depthWritesOn()) m_depthClean = false;
    if (m_batching && batchDraw(record)) return;
    if (m_drawBatch.pending()) drawPending();
    drawRecord(record);
}

// Needs known buffer bindings, as the copies are looked up by name. When the shadows' generation,
// the buffers and the record match the last successful read, the triangles already held are used
// again.
const std::vector<uint8_t>* CommandExecutor::batchSource(const RenderRecord& record, SourceTriangles& triangles) const {
    if (!m_shared.arrayBufferKnown()) return nullptr;
    const bool indexed = record.opcode == uint16_t(RenderCommandType::DrawElements);
    if (indexed && !m_shared.elementBufferKnown()) return nullptr;
    BufferShadows& shadows = BufferShadows::instance();
    const GLuint arrayBuffer = m_shared.arrayBuffer();
    // A draw without indices uses 0, so a change of index buffer does not spoil its match with the
    // remembered source.
    const GLuint elementBuffer = indexed ? m_shared.elementBuffer() : 0;
    if (triangles.sameSource(shadows.generation(), arrayBuffer, elementBuffer, record))
        return triangles.source.vertices;
    // Emptied first, so that a null return below does not leave the vertices of an earlier draw in
    // the caller's triangles.
    triangles.source.vertices = nullptr;
    const std::vector<uint8_t>* vertices = shadows.find(arrayBuffer);
    if (!vertices) return nullptr;
    const std::vector<uint8_t>* elements = nullptr;
    if (indexed && !(elements = shadows.find(elementBuffer))) return nullptr;
    if (!triangles.read(record, elements)) return nullptr;
    triangles.rememberSource(shadows.generation(), arrayBuffer, elementBuffer, record, vertices);
    return vertices;
}

// With nothing pending a run begins whatever sameRun says. A draw of the same run that fits
// returns false and joins it; one that does not fit flushes, begins again and returns true, so the
// caller has to set the layout anew even though it is unchanged.
bool CommandExecutor::makeRoom(bool sameRun, uint32_t stride, uint32_t vertexCount) {
    if (m_drawBatch.pending() && (!sameRun || !m_drawBatch.fits(vertexCount))) {
        drawPending();
        // A run longer than the stream: the GPU gets each full stream as it goes
        // and draws it while the CPU sends the rest.
        if (sameRun) ENGINE_GL(glFlush);
    }
    if (m_drawBatch.pending()) return false;
    m_drawBatch.begin(stride);
    return true;
}

void CommandExecutor::drawBatched() {
    if (m_drawBatch.drawCount() == 1) {
        drawRecord(m_drawBatch.firstDraw());
        m_drawBatch.clear();
    } else {
        drawStream();
    }
}

void CommandExecutor::drawRecord(const RenderRecord& record) {
    if (record.opcode == uint16_t(RenderCommandType::DrawArrays))
        drawArrays(readRecord<rr::DrawArrays>(record));
    else
        drawElements(readRecord<rr::DrawElements>(record));
}

// Mirrors execute: it compares the same values with the cache, without changing anything. Both
// must convert a record alike, such as the write flag to a bool, or a record judged quiet could
// still call GL.
bool CommandExecutor::quiet(const RenderRecord& record) const {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::Viewport: {
            const auto r = readRecord<rr::Viewport>(record);
            return !m_shared.viewportChanges(r.x, r.y, r.width, r.height);
        }
        case RenderCommandType::DepthState: {
            const auto r = readRecord<rr::DepthState>(record);
            return !m_shared.depthMaskChanges(r.write != 0) && !m_shared.depthFuncChanges(r.function);
        }
        case RenderCommandType::BlendFunc: {
            const auto r = readRecord<rr::BlendFunc>(record);
            return !m_shared.blendFuncChanges(r.source, r.destination);
        }
        case RenderCommandType::LineWidth: return !m_shared.lineWidthChanges(readRecord<rr::LineWidth>(record).width);
        case RenderCommandType::LineStipple: return true;
        case RenderCommandType::Enable:
        case RenderCommandType::Disable: {
            const bool enable = record.opcode == uint16_t(RenderCommandType::Enable);
            // Enable and Disable are both read through the Enable layout; the opcode tells which
            // one it is.
            const int32_t code = readRecord<rr::Enable>(record).capability;
            if (code != renderer::CapabilityDepthTest) return !m_shared.capabilityChanges(code, enable);
            // Follows applyDepth: what counts is whether GL's own switch would change. Enabling a
            // test that cannot reject a pixel is therefore quiet, while one that would bring out
            // the waiting clear is not.
            const bool needed = depthTestNeeded(enable);
            return !(needed && m_depthClearWaiting) && !m_shared.capabilityChanges(code, needed);
        }
        case RenderCommandType::BindIndexBuffer:
            return !m_shared.elementBufferChanges(readRecord<rr::BindIndexBuffer>(record).name);
        // A draw decides for itself: taken into the batch, or the batch drawn first.
        case RenderCommandType::DrawArrays:
        case RenderCommandType::DrawElements: return true;
        case RenderCommandType::Color:
        case RenderCommandType::PointParameters:
        case RenderCommandType::BindVertexBuffer: return pipelineQuiet(record);
        // Shared commands without a case, such as clears, scissor and framebuffer binds, answer
        // false. That is the cautious answer: it may end a batch early, but the pending draws keep
        // their place before the record.
        default: return record.opcode > uint16_t(RenderCommandType::InsertDebugMarker) && pipelineQuiet(record);
    }
}

}  // namespace engine::gl
