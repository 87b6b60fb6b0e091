#pragma once
// Stand-in for the GL view's context: an OpenGL ES context without a window, for
// tests and tools. It uses Mesa's surfaceless EGL platform (no display server,
// no GPU needed: llvmpipe renders in software) and falls back to the default
// EGL display where that platform is missing. The context draws into a pbuffer
// (a small one where renderers draw into their own framebuffer objects),
// multisampled when asked and a config offers it.

#include <string>

namespace platform {

class HeadlessGL {
public:
    HeadlessGL() = default;
    ~HeadlessGL();
    HeadlessGL(const HeadlessGL&) = delete;
    HeadlessGL& operator=(const HeadlessGL&) = delete;

    // Makes an OpenGL ES `apiVersion` (1 or 2) context with a width x height
    // pbuffer and makes it current on this thread. Replaces a context made
    // before. False, with error() saying why, when none can be made.
    bool create(int apiVersion, int width = 1, int height = 1);
    // As above with at least `samples` samples per pixel (0: none). Where no config
    // has them the context is made without; samples() tells. Without `stencil` a
    // config with depth alone comes first.
    bool create(int apiVersion, int width, int height, int samples, bool stencil = true);
    // Makes the context current on this thread again; false without a context.
    bool makeCurrent();
    bool isCurrent() const;
    // eglSwapBuffers. A pbuffer shows nothing; like a double-buffered window's
    // swap, this one leaves the frame drawing while the CPU goes on with the next:
    // it flushes the frame behind a fence and waits only for the frame before, if
    // still unwaited. Without fences (EGL_KHR_fence_sync) it waits for the frame
    // (glFinish). Reading pixels waits for every frame drawn.
    bool swapBuffers();
    // Waits for the frame the last swap left drawing, if any: before the next
    // frame's commands, so the driver holds one frame's work at a time.
    void waitForFrameBefore();
    bool frameInFlight() const { return m_fence != nullptr; }
    // EGL_WIDTH and EGL_HEIGHT of the pbuffer.
    bool surfaceSize(int& width, int& height) const;
    // What the config has.
    int samples() const { return m_samples; }
    int depthBits() const { return m_depthBits; }
    int stencilBits() const { return m_stencilBits; }
    // Releases the context (and the EGL display once no context uses it).
    void destroy();

    bool valid() const { return m_context != nullptr; }
    int apiVersion() const { return m_apiVersion; }
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& what);

    // EGL handles (EGLDisplay, EGLSurface, EGLContext are pointers).
    void* m_display = nullptr;
    void* m_surface = nullptr;
    void* m_context = nullptr;
    // EGLSyncKHR of the frame last swapped, until waited for.
    void* m_fence = nullptr;
    bool m_fences = false;
    int m_apiVersion = 0;
    int m_samples = 0;
    int m_depthBits = 0;
    int m_stencilBits = 0;
    std::string m_error;
};

}  // namespace platform
