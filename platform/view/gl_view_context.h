#pragma once
// The view's renderers: the object that owns the GL context a GLView draws with,
// readies the framebuffer before each frame and presents it after, and runs the
// present thread. ES1Renderer makes an OpenGL ES 1.1 context, ES2Renderer an
// OpenGL ES 2.0 one; they differ only there and in the entry points they bind with.
//
// Stand-ins: the layer's storage is its EGL surface's framebuffer 0, so a renderer
// makes no framebuffer or renderbuffer of its own; depth and stencil come with the
// config, multisampling too (the driver resolves at the swap); a present is the
// layer's swap.
//
// The present thread runs the top delegate's after-present work
// (GLViewDelegate::onPresentRenderbuffer) while the main thread presents: each
// present signals the start event, swaps, then waits for the stop event, so the
// work never overlaps the delegate's frame. The thread has no GL context: a GL
// object it releases is deleted at the next prepareRenderBuffer (gl_api.h).
// It asks for the highest priority the system grants as it starts; a refusal is
// logged once per process and changes nothing else.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/opengl/gl_api.h"

namespace platform {

class GLLayer;
class GLViewDelegate;

// An auto-reset event: a signal releases one wait, a signal given before the
// wait is kept, and several signals before one wait count as one.
class GLThreadLock {
public:
    void signal();
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_predicate = false;
};

// How a present thread raises its own priority as it starts, told whether the
// context rasters in software: 0 when raised or left as it is, else the errno of
// the refusal.
using PresentThreadPriorityRaiser = int (*)(bool softwareRaster);

// The system's: the calling thread's nice value to -20, or, without the privilege,
// as far down as RLIMIT_NICE allows when that is below where it is. With a software
// rasteriser the thread keeps the main thread's value: the threads a raised one
// would put off are the rasteriser's workers, drawing the frame the main thread
// waits for (on two CPUs that cost a fifth of a small frame).
int raiseThreadPriority(bool softwareRaster);

// What the view asks of its renderer.
class GLViewRenderer {
public:
    virtual ~GLViewRenderer() = default;
    // 0 for the OpenGL ES 1.1 renderer, 1 for the OpenGL ES 2.0 one.
    virtual int type() const = 0;
    // Makes the context current if it is not, carries out the GL deletions queued
    // meanwhile, and binds the framebuffer to draw into.
    virtual void prepareRenderBuffer() = 0;
    // Discards what the next frame does not need, then presents: with a present
    // thread, signal its start, swap, wait for its stop.
    virtual void presentRenderBuffer() = 0;
    // The same present without the after-present work: the present thread is not
    // woken (frames an overlay draws while the view's frames are stopped).
    virtual void presentWithoutAfterPresentWork() { presentRenderBuffer(); }
    // Reads the layer's size into the backing size; answers whether the framebuffer
    // drawn into is complete.
    virtual bool resizeFromLayer(GLLayer& layer) = 0;
    // Waits for the frame the last present left drawing, if any: the delegate asks
    // before its frame's GL commands, so the one before draws while it works.
    virtual void waitForFrameBefore() {}
    // Ends the present thread, if any.
    virtual void killPresentThread() = 0;
    // Starts, keeps or ends the present thread: `target`'s onPresentRenderbuffer runs
    // on it. Null ends it; the target already running keeps its thread.
    virtual void setPresentThreadTarget(GLViewDelegate* target) = 0;
};

class EGLViewRenderer : public GLViewRenderer {
public:
    ~EGLViewRenderer() override;
    EGLViewRenderer(const EGLViewRenderer&) = delete;
    EGLViewRenderer& operator=(const EGLViewRenderer&) = delete;

    void prepareRenderBuffer() override;
    void presentRenderBuffer() override;
    void presentWithoutAfterPresentWork() override;
    void waitForFrameBefore() override;
    bool resizeFromLayer(GLLayer& layer) override;
    void killPresentThread() override;
    void setPresentThreadTarget(GLViewDelegate* target) override;

    int backingWidth() const { return m_backingWidth; }
    int backingHeight() const { return m_backingHeight; }
    // Samples per pixel asked for and kept: 0, 2 or 4.
    int multiSamplingLevel() const { return m_msaaLevel; }
    bool discardSupported() const { return m_discardSupported; }
    // Whether framebuffer 0 has depth with stencil (24/8) and the packed extension is listed.
    bool packedDepthStencil() const { return m_packedDepthStencil; }
    bool hasPresentThread() const { return m_presentThread != nullptr; }
    GLViewDelegate* presentThreadTarget() const { return m_target; }
    // Present threads running in the process, for tests.
    static int presentThreadsRunning();
    // Tests: the raiser later present threads call (null: raiseThreadPriority);
    // the next refusal is logged again.
    static void setPriorityRaiserForTesting(PresentThreadPriorityRaiser raiser);
    // The context's GL entry points.
    const engine::gl::Functions& functions() const { return m_functions; }

protected:
    EGLViewRenderer(GLLayer& layer, int apiVersion) : m_layer(layer), m_apiVersion(apiVersion) {}
    // Creation: the context, made current, its table installed; the level kept
    // from system version 4 on when it is 2 or 4. False when the context cannot be
    // made or made current.
    bool initialize(int multiSamplingLevel, unsigned systemMajorVersion);

private:
    struct PriorityAttempt;
    void presentThreadBody(PriorityAttempt& attempt);
    // Depth and stencil need not survive the swap.
    void discardAncillaryBuffers();

    GLLayer& m_layer;
    const int m_apiVersion;
    engine::gl::Functions m_functions;
    int m_backingWidth = 0;
    int m_backingHeight = 0;
    bool m_discardSupported = false;
    bool m_rastersInSoftware = false;
    bool m_packedDepthStencil = false;
    int m_msaaLevel = 0;

    GLViewDelegate* m_target = nullptr;
    std::unique_ptr<std::thread> m_presentThread;
    std::unique_ptr<GLThreadLock> m_presentThreadStart;
    std::unique_ptr<GLThreadLock> m_presentThreadStop;
    // Set by the main thread before it wakes the thread to end.
    std::atomic<bool> m_presentThreadCancelled{false};
};

class ES1Renderer final : public EGLViewRenderer {
public:
    // Null when the layer cannot make an OpenGL ES 1.1 context current.
    static std::unique_ptr<ES1Renderer> create(GLLayer& layer, int multiSamplingLevel, unsigned systemMajorVersion);
    int type() const override { return 0; }

private:
    explicit ES1Renderer(GLLayer& layer) : EGLViewRenderer(layer, 1) {}
};

class ES2Renderer final : public EGLViewRenderer {
public:
    // Null when the layer cannot make an OpenGL ES 2.0 context current (or a test
    // said there is none).
    static std::unique_ptr<ES2Renderer> create(GLLayer& layer, int multiSamplingLevel, unsigned systemMajorVersion);
    int type() const override { return 1; }

    // Tests: the display offers no OpenGL ES 2.0 while this is set.
    static void setUnavailableForTesting(bool unavailable);

private:
    explicit ES2Renderer(GLLayer& layer) : EGLViewRenderer(layer, 2) {}
};

}  // namespace platform
