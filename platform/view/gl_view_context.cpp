#include "platform/view/gl_view_context.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/foundation/log.h"
#include "platform/device/opengl_info.h"
#include "platform/view/gl_layer.h"
#include "platform/view/gl_view.h"

#ifndef GL_DEPTH_EXT
#define GL_DEPTH_EXT 0x1801
#define GL_STENCIL_EXT 0x1802
#endif
#ifndef GL_FRAMEBUFFER_COMPLETE_OES
#define GL_FRAMEBUFFER_COMPLETE_OES 0x8CD5
#endif

namespace platform {
namespace {

std::atomic<int> s_presentThreads{0};
std::atomic<bool> s_es2Unavailable{false};
std::atomic<PresentThreadPriorityRaiser> s_priorityRaiser{&raiseThreadPriority};
// The view restarts its present thread with every delegate change: one line is enough.
std::atomic<bool> s_priorityRefusalLogged{false};

constexpr int kHighestNice = -20;

}  // namespace

int raiseThreadPriority(bool softwareRaster) {
    if (softwareRaster) return 0;
    // Linux keeps a nice value per thread, addressed by its thread id.
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return errno;
    if (current <= kHighestNice) return 0;
    if (setpriority(PRIO_PROCESS, tid, kHighestNice) == 0) return 0;
    const int refusal = errno;
    // Without the privilege RLIMIT_NICE r lets a thread go down to 20 - r.
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        if (lowest < current && setpriority(PRIO_PROCESS, tid, lowest) == 0) return 0;
    }
    return refusal;
}

// ---- GLThreadLock ----

void GLThreadLock::signal() {
    {
        std::lock_guard lock(m_mutex);
        m_predicate = true;
    }
    m_condition.notify_one();
}

void GLThreadLock::wait() {
    std::unique_lock lock(m_mutex);
    m_condition.wait(lock, [this] { return m_predicate; });
    m_predicate = false;
}

// ---- EGLViewRenderer ----

int EGLViewRenderer::presentThreadsRunning() { return s_presentThreads.load(); }

void EGLViewRenderer::setPriorityRaiserForTesting(PresentThreadPriorityRaiser raiser) {
    s_priorityRaiser = raiser ? raiser : &raiseThreadPriority;
    s_priorityRefusalLogged = false;
}

// Shared with the thread, so that neither outlives what the other still touches.
struct EGLViewRenderer::PriorityAttempt {
    GLThreadLock made;
    int error = 0;
};

bool EGLViewRenderer::initialize(int multiSamplingLevel, unsigned systemMajorVersion) {
    // Multisampling, like discarding, came with system version 4.
    m_msaaLevel =
        systemMajorVersion >= 4 && (multiSamplingLevel == 2 || multiSamplingLevel == 4) ? multiSamplingLevel : 0;
    GLContextRequest request{m_apiVersion, m_msaaLevel, true};
    if (!m_layer.createContext(request) || !m_layer.makeCurrent()) return false;
    if (!engine::gl::loadFunctions(m_functions)) {
        m_layer.destroyContext();
        return false;
    }
    // The packed format needs the extension as well as a config with stencil;
    // without the extension the surface keeps depth alone.
    const bool packedListed = hasGLExtension(m_functions.extensions, "GL_OES_packed_depth_stencil");
    if (!packedListed && m_layer.stencilBits() > 0) {
        request.stencil = false;
        if (!m_layer.createContext(request) || !m_layer.makeCurrent() || !engine::gl::loadFunctions(m_functions)) {
            m_layer.destroyContext();
            return false;
        }
    }
    m_packedDepthStencil = packedListed && m_layer.stencilBits() > 0;
    m_discardSupported = systemMajorVersion > 3 && m_functions.glDiscardFramebufferEXT &&
                         hasGLExtension(m_functions.extensions, "GL_EXT_discard_framebuffer");
    m_rastersInSoftware = rastersInSoftware(queryOpenGLFacts().renderer);
    engine::gl::setFunctions(&m_functions);
    engine::gl::markContextThread(true);
    return true;
}

EGLViewRenderer::~EGLViewRenderer() {
    killPresentThread();
    if (&engine::gl::api() == &m_functions) engine::gl::setFunctions(nullptr);
    if (m_layer.isCurrent()) engine::gl::markContextThread(false);
    m_layer.destroyContext();
}

void EGLViewRenderer::prepareRenderBuffer() {
    if (!m_layer.isCurrent()) {
        m_layer.makeCurrent();
        engine::gl::setFunctions(&m_functions);
    }
    engine::gl::markContextThread(true);
    // What the present thread released meanwhile.
    engine::gl::runDeferredDeletions();
    engine::gl::bindFramebuffer(0);
}

bool EGLViewRenderer::resizeFromLayer(GLLayer& layer) {
    int width = 0, height = 0;
    if (!layer.surfaceSize(width, height)) return false;
    m_backingWidth = width;
    m_backingHeight = height;
    if (!m_layer.isCurrent()) return false;
    engine::gl::bindFramebuffer(0);
    if (m_apiVersion == 1) {
        // Without framebuffer objects framebuffer 0 is all there is.
        if (!m_functions.glCheckFramebufferStatusOES) return true;
        return ENGINE_GL(glCheckFramebufferStatusOES, GL_FRAMEBUFFER_OES) == GL_FRAMEBUFFER_COMPLETE_OES;
    }
    return ENGINE_GL(glCheckFramebufferStatus, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void EGLViewRenderer::presentRenderBuffer() {
    discardAncillaryBuffers();
    if (m_presentThreadStart) m_presentThreadStart->signal();
    m_layer.swapBuffers();
    if (m_presentThreadStop) m_presentThreadStop->wait();
}

void EGLViewRenderer::waitForFrameBefore() { m_layer.waitForFrameBefore(); }

void EGLViewRenderer::presentWithoutAfterPresentWork() {
    discardAncillaryBuffers();
    m_layer.swapBuffers();
}

void EGLViewRenderer::discardAncillaryBuffers() {
    if (!m_discardSupported) return;
    // Framebuffer 0 names its buffers GL_DEPTH_EXT and GL_STENCIL_EXT (its
    // attachment names are invalid there). Its colour is what the swap shows:
    // a multisampled surface is resolved by the driver at the swap.
    static const GLenum kAttachments[] = {GL_DEPTH_EXT, GL_STENCIL_EXT};
    ENGINE_GL(glDiscardFramebufferEXT, GL_FRAMEBUFFER, 2, kAttachments);
}

void EGLViewRenderer::killPresentThread() {
    if (!m_presentThread) return;
    m_presentThreadCancelled = true;
    m_presentThreadStart->signal();
    m_presentThread->join();
    // The events go only once nothing waits on them.
    m_presentThread.reset();
    m_presentThreadStart.reset();
    m_presentThreadStop.reset();
    m_target = nullptr;
    --s_presentThreads;
}

void EGLViewRenderer::setPresentThreadTarget(GLViewDelegate* target) {
    if (target != m_target) killPresentThread();
    if (!target || m_presentThread) return;
    m_target = target;
    m_presentThreadCancelled = false;
    m_presentThreadStart = std::make_unique<GLThreadLock>();
    m_presentThreadStop = std::make_unique<GLThreadLock>();
    ++s_presentThreads;
    auto attempt = std::make_shared<PriorityAttempt>();
    m_presentThread = std::make_unique<std::thread>([this, attempt] { presentThreadBody(*attempt); });
    // The answer is logged here, on the thread that logs; it takes one system call.
    attempt->made.wait();
    if (attempt->error != 0 && !s_priorityRefusalLogged.exchange(true))
        dbg::print(
            "EGLViewRenderer - the present thread's priority could not be raised (%s): it runs at the "
            "normal priority",
            std::strerror(attempt->error));
}

void EGLViewRenderer::presentThreadBody(PriorityAttempt& attempt) {
    pthread_setname_np(pthread_self(), "present");
    // The after-present work holds up the main thread's next frame.
    attempt.error = s_priorityRaiser.load()(m_rastersInSoftware);
    attempt.made.signal();
    m_presentThreadStart->wait();
    while (!m_presentThreadCancelled) {
        m_target->onPresentRenderbuffer();
        m_presentThreadStop->signal();
        m_presentThreadStart->wait();
    }
}

// ---- The two renderers ----

std::unique_ptr<ES1Renderer> ES1Renderer::create(GLLayer& layer, int multiSamplingLevel, unsigned systemMajorVersion) {
    std::unique_ptr<ES1Renderer> renderer(new ES1Renderer(layer));
    if (!renderer->initialize(multiSamplingLevel, systemMajorVersion)) return nullptr;
    return renderer;
}

std::unique_ptr<ES2Renderer> ES2Renderer::create(GLLayer& layer, int multiSamplingLevel, unsigned systemMajorVersion) {
    if (s_es2Unavailable) return nullptr;
    std::unique_ptr<ES2Renderer> renderer(new ES2Renderer(layer));
    if (!renderer->initialize(multiSamplingLevel, systemMajorVersion)) return nullptr;
    return renderer;
}

void ES2Renderer::setUnavailableForTesting(bool unavailable) { s_es2Unavailable = unavailable; }

}  // namespace platform
