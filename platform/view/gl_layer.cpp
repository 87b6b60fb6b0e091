#include "platform/view/gl_layer.h"

#include <EGL/egl.h>
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "engine/foundation/log.h"
#include "platform/device/gl_driver.h"
#include "platform/device/opengl_info.h"

namespace platform {

void reportNoMultisampleConfig(const char* layer, int samples) {
    static std::atomic<bool> s_reported{false};
    if (s_reported.exchange(true)) return;
    dbg::print("%s - no multisample config with %d samples: drawing without multisampling", layer, samples);
}

// ---- Pbuffer ----

bool PbufferGLLayer::createContext(const GLContextRequest& request) {
    if (!m_gl.create(request.apiVersion, m_width, m_height, request.samples, request.stencil)) {
        m_error = m_gl.error();
        return false;
    }
    if (request.samples > 0 && m_gl.samples() == 0) reportNoMultisampleConfig("PbufferGLLayer", request.samples);
    m_error.clear();
    return true;
}

bool PbufferGLLayer::swapBuffers() { return m_gl.swapBuffers(); }

// ---- Window ----

namespace {

bool named(const char* variable) {
    const char* value = SDL_getenv(variable);
    return value && *value;
}

// SDL's video drivers in its own order, without Wayland when no compositor is
// named: its client library would only print an error about XDG_RUNTIME_DIR. A
// driver the user chose is left alone.
void skipUnreachableWayland() {
    if (named("SDL_VIDEODRIVER") || named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET")) return;
    std::string drivers;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (!driver || std::strcmp(driver, "wayland") == 0) continue;
        if (!drivers.empty()) drivers += ',';
        drivers += driver;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// Whether the current context rasters in software (Mesa's llvmpipe or softpipe),
// where a swap waits until the whole frame is drawn.
bool softwareRasterizer() { return rastersInSoftware(queryOpenGLFacts().renderer); }

int attribute(SDL_GLattr which) {
    int value = 0;
    return SDL_GL_GetAttribute(which, &value) == 0 ? value : 0;
}

}  // namespace

WindowGLLayer::~WindowGLLayer() { close(); }

bool WindowGLLayer::openDisplay() {
    // SDL picks the context's source: on X11 GLX where the server offers ES
    // profiles (its frames reach the server without the copy EGL makes each
    // present there), EGL otherwise and for ES 1, which GLX cannot make.
    skipUnreachableWayland();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        m_error = std::string("no display: ") + SDL_GetError();
        return false;
    }
    m_video = true;
    // SDL falls back to drivers that show nothing; the headless surface serves then.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        m_error = std::string("no display (SDL offers only the '") + (driver ? driver : "") + "' video driver)";
        close();
        return false;
    }
    m_driver = driver;
    return true;
}

bool WindowGLLayer::makeWindowAndContext(const GLContextRequest& request, int samples, bool stencil) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.apiVersion);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.apiVersion == 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil ? 8 : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    // The window's visual follows the config: a new config needs a new window.
    if (m_window) SDL_DestroyWindow(m_window);
    m_window = SDL_CreateWindow("kirvolt", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, m_width, m_height,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (m_window) m_context = SDL_GL_CreateContext(m_window);
    // The window's GL library and driver are loaded now, made or not: they stay
    // when SDL's video ends.
    keepGLDriverLoaded();
    if (!m_context) {
        m_error = std::string("no OpenGL ES context: ") + SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(m_window, m_context);
    m_samples = attribute(SDL_GL_MULTISAMPLESAMPLES);
    if (attribute(SDL_GL_MULTISAMPLEBUFFERS) == 0) m_samples = 0;
    m_depthBits = attribute(SDL_GL_DEPTH_SIZE);
    m_stencilBits = attribute(SDL_GL_STENCIL_SIZE);
    return true;
}

bool WindowGLLayer::createContext(const GLContextRequest& request) {
    if (!m_video) {
        m_error = "no display";
        return false;
    }
    destroyContext();
    // Multisampled first when asked, then depth with stencil before depth alone.
    bool made = false;
    if (request.samples > 0) {
        made = (request.stencil && makeWindowAndContext(request, request.samples, true)) ||
               makeWindowAndContext(request, request.samples, false);
        if (!made) reportNoMultisampleConfig("WindowGLLayer", request.samples);
    }
    if (!made)
        made = (request.stencil && makeWindowAndContext(request, 0, true)) || makeWindowAndContext(request, 0, false);
    if (!made) return false;
    int width = 0, height = 0;
    surfaceSize(width, height);
    m_flush = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFlush"));
    m_deferSwaps = m_flush && softwareRasterizer();
    dbg::print("GLView - window %dx%d on video driver '%s', GL context from %s%s", width, height, m_driver.c_str(),
               eglGetCurrentContext() != EGL_NO_CONTEXT ? "EGL" : "GLX",
               m_deferSwaps ? "; software rasterizer: each frame is swapped as the next one starts drawing" : "");
    m_error.clear();
    return true;
}

void WindowGLLayer::destroyContext() {
    // The last frame is shown before its context goes.
    if (m_context && isCurrent()) waitForFrameBefore();
    m_swapPending = false;
    if (m_context) SDL_GL_DeleteContext(m_context);
    m_context = nullptr;
    m_samples = m_depthBits = m_stencilBits = 0;
}

bool WindowGLLayer::makeCurrent() { return m_context && SDL_GL_MakeCurrent(m_window, m_context) == 0; }

bool WindowGLLayer::isCurrent() const { return m_context && SDL_GL_GetCurrentContext() == m_context; }

// A software rasterizer's swap waits until its threads have drawn the whole frame,
// then copies it to the display: the main thread would idle through the raster.
// Deferred, a swap only flushes, so the frame rasters while the next one runs its
// scripts and writes its records; the swap comes when that frame is about to call
// GL (waitForFrameBefore), or at the next swap at the latest.
bool WindowGLLayer::swapBuffers() {
    if (!m_window) return false;
    waitForFrameBefore();
    if (m_deferSwaps) {
        m_flush();
        m_swapPending = true;
        return true;
    }
    SDL_GL_SwapWindow(m_window);
    ++m_swapsShown;
    return true;
}

void WindowGLLayer::waitForFrameBefore() {
    if (!m_swapPending) return;
    m_swapPending = false;
    SDL_GL_SwapWindow(m_window);
    ++m_swapsShown;
}

bool WindowGLLayer::setSwapInterval(int interval) { return m_context && SDL_GL_SetSwapInterval(interval) == 0; }

bool WindowGLLayer::surfaceSize(int& width, int& height) const {
    if (!m_window) return false;
    // The EGL surface's own size where the context is EGL's, else what SDL says.
    EGLSurface surface = isCurrent() ? eglGetCurrentSurface(EGL_DRAW) : EGL_NO_SURFACE;
    EGLint w = 0, h = 0;
    if (surface != EGL_NO_SURFACE && eglQuerySurface(eglGetCurrentDisplay(), surface, EGL_WIDTH, &w) &&
        eglQuerySurface(eglGetCurrentDisplay(), surface, EGL_HEIGHT, &h)) {
        width = w;
        height = h;
        return true;
    }
    SDL_GL_GetDrawableSize(m_window, &width, &height);
    return width > 0 && height > 0;
}

void WindowGLLayer::close() {
    destroyContext();
    if (m_window) SDL_DestroyWindow(m_window);
    m_window = nullptr;
    if (m_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    m_video = false;
}

}  // namespace platform
