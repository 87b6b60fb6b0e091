#include "engine/opengl/command_executor.h"

#include "engine/opengl/opengl_private.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"

namespace engine::gl {

namespace rr = render_records;
using renderer::readRecord;
using renderer::RenderRecord;
using renderer::RenderStreamWalker;

namespace {

bool bindFramebufferEveryFrame() {
    return opengl_detail::deviceCaps().bindFramebufferEveryFrame;
}

constexpr GLenum kCullFaces[3] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};

}  // namespace

CommandExecutor::CommandExecutor() {
    const DeviceInfo& info = DeviceInfo::instance();
    m_defaultFramebuffer = static_cast<GLuint>(info.getInt("opengl.default_framebuffer_id").value_or(0));
    m_mayModifyStateOutsideRenderLoop =
        info.getBool("platform.may_modify_opengl_state_outside_renderloop").value_or(false);
    if (auto labels = info.getRendererDebugLabelAPI("opengl.debug_label_api")) m_labels = *labels;
    addStateObserver(this);
}

CommandExecutor::~CommandExecutor() {
    removeStateObserver(this);
}

void CommandExecutor::glObjectsDeleted(ObjectKind kind, GLsizei count, const GLuint* names) {
    m_shared.forgetDeleted(kind, count, names);
    forgetDeletedNames(kind, count, names);
}

void CommandExecutor::glFramebufferBound(GLuint name) {
    m_shared.assumeFramebuffer(name);
}

void CommandExecutor::invalidateStateCache() {
    m_transposeMatrices = true;
    m_shared.forgetAll();
    if (!bindFramebufferEveryFrame()) m_shared.assumeFramebuffer(m_defaultFramebuffer);
}

void CommandExecutor::resetFrameState() {
    m_transposeMatrices = true;
    m_shared.forgetBuffers();
    if (bindFramebufferEveryFrame()) m_shared.forgetFramebuffer();
}

void CommandExecutor::executeBatch(RenderBatch& batch) {
    if (m_mayModifyStateOutsideRenderLoop)
        invalidateStateCache();
    else
        resetFrameState();
    m_drawCount = 0;
    RenderStreamWalker walker(batch);
    RenderRecord record;
    while (walker.next(record)) execute(record, walker);
    // Marks the batch as run: writers' caches (texture parameters) stay good.
    batch.lastExecution = RenderBatch::Execution{m_drawCount, static_cast<int32_t>(batch.used()),
                                                 static_cast<int32_t>(batch.size())};
}

void CommandExecutor::setCapability(int32_t code, bool enabled) {
    if (m_shared.setCapability(code, enabled) && code >= renderer::CapabilityLineStipple) onCapability(code, enabled);
}

void CommandExecutor::execute(const RenderRecord& record, RenderStreamWalker& walker) {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::Matrices: onMatrices(record); break;
        case RenderCommandType::BindDefaultFramebuffer: m_shared.bindFramebuffer(m_defaultFramebuffer); break;
        case RenderCommandType::BindFramebuffer:
            m_shared.bindFramebuffer(readRecord<rr::BindFramebuffer>(record).name);
            break;
        case RenderCommandType::Clear: m_shared.clear(readRecord<rr::Clear>(record)); break;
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
            m_transposeMatrices = readRecord<rr::MatrixConvention>(record).convention == 0;
            break;
        case RenderCommandType::Color: onColor(readRecord<rr::Color>(record).color); break;
        case RenderCommandType::DepthState: {
            const auto r = readRecord<rr::DepthState>(record);
            m_shared.depthMask(r.write != 0);
            m_shared.depthFunc(r.function);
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
            const bool changed = m_shared.arrayBufferChanges(name);
            if (changed) m_shared.bindArrayBuffer(name);
            onVertexBufferBound(changed);
            break;
        }
        case RenderCommandType::DrawArrays:
            drawArrays(readRecord<rr::DrawArrays>(record));
            ++m_drawCount;
            break;
        case RenderCommandType::DrawElements:
            drawElements(readRecord<rr::DrawElements>(record));
            ++m_drawCount;
            break;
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

}  // namespace engine::gl
