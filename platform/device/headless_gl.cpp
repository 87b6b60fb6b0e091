#include "platform/device/headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <malloc.h>

#include <cstring>

#include "platform/device/gl_driver.h"

#ifdef __SANITIZE_ADDRESS__
// Every program that opens a GL context links this file. Mesa's software driver
// loads LLVM, whose thread-local block glibc allocates with malloc on first use.
// GCC 12's AddressSanitizer, when such a block starts 16 bytes into a page, takes
// the 16 bytes before it for an old glibc's TLS header; they are its own chunk
// header, so the leak checker scans a range made of a stack id and a size and
// crashes. Whether the block lands there depends on how many small allocations
// came first. Without that tracking the block is still a heap block reached from
// the thread's TLS table, and the engine's own thread-locals are static TLS,
// scanned as before.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace platform {
namespace {

// Contexts on each display: an EGL display is shared by the whole process, so
// it is terminated only when its last context goes.
struct DisplayUse {
    EGLDisplay display;
    int contexts;
};
DisplayUse s_uses[2] = {{EGL_NO_DISPLAY, 0}, {EGL_NO_DISPLAY, 0}};

void retainDisplay(EGLDisplay display) {
    for (DisplayUse& use : s_uses) {
        if (use.display == display) {
            ++use.contexts;
            return;
        }
    }
    for (DisplayUse& use : s_uses) {
        if (use.contexts == 0) {
            use = {display, 1};
            return;
        }
    }
}

// The software rasteriser allocates its per-frame command bins on the heap and
// frees them after each frame; with glibc's default trim threshold the freed top
// of the heap goes back to the kernel every frame and the next frame pays the
// page faults again (most of a frame of a few hundred textured draws). The heap
// is kept instead, up to a bound.
void keepFreedHeap() {
    static const bool s_kept = [] {
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        // Setting the trim threshold stops glibc raising the mmap threshold itself.
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        return true;
    }();
    (void)s_kept;
}

struct FenceFunctions {
    PFNEGLCREATESYNCKHRPROC create;
    PFNEGLCLIENTWAITSYNCKHRPROC wait;
    PFNEGLDESTROYSYNCKHRPROC destroy;
};

const FenceFunctions& fenceFunctions() {
    static const FenceFunctions s_functions{
        reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR")),
        reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR")),
        reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"))};
    return s_functions;
}

void releaseDisplay(EGLDisplay display) {
    for (DisplayUse& use : s_uses) {
        if (use.display == display && use.contexts > 0) {
            if (--use.contexts == 0) {
                eglTerminate(display);
                use.display = EGL_NO_DISPLAY;
            }
            return;
        }
    }
    eglTerminate(display);
}

const char* eglErrorName(EGLint error) {
    switch (error) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
        default: return "unknown EGL error";
    }
}

std::string lastEglError() { return eglErrorName(eglGetError()); }

// True when `name` is a whole element of the blank-separated `list`.
bool listed(const char* list, const char* name) {
    if (!list) return false;
    size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[length] == '\0' || p[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// The surfaceless display, or EGL_NO_DISPLAY with `why` set.
EGLDisplay surfacelessDisplay(std::string& why) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!listed(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        why = "surfaceless platform not offered";
        return EGL_NO_DISPLAY;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        why = "eglGetPlatformDisplayEXT missing";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        why = "no surfaceless display (" + lastEglError() + ")";
        return EGL_NO_DISPLAY;
    }
    if (!eglInitialize(display, nullptr, nullptr)) {
        why = "surfaceless display not initialised (" + lastEglError() + ")";
        return EGL_NO_DISPLAY;
    }
    return display;
}

EGLDisplay defaultDisplay(std::string& why) {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) {
        why = "no default display (" + lastEglError() + ")";
        return EGL_NO_DISPLAY;
    }
    if (!eglInitialize(display, nullptr, nullptr)) {
        why = "default display not initialised (" + lastEglError() + ")";
        return EGL_NO_DISPLAY;
    }
    return display;
}

}  // namespace

HeadlessGL::~HeadlessGL() { destroy(); }

bool HeadlessGL::fail(const std::string& what) {
    m_error = "HeadlessGL: cannot make an OpenGL ES " + std::to_string(m_apiVersion) + " context: " + what;
    destroy();
    return false;
}

bool HeadlessGL::create(int apiVersion, int width, int height) { return create(apiVersion, width, height, 0); }

bool HeadlessGL::create(int apiVersion, int width, int height, int samples, bool stencil) {
    destroy();
    m_error.clear();
    m_apiVersion = apiVersion;
    if (apiVersion != 1 && apiVersion != 2) return fail("only versions 1 and 2 are made");
    if (width < 1 || height < 1) return fail("the pbuffer needs a positive size");

    std::string surfacelessWhy;
    std::string defaultWhy;
    EGLDisplay display = surfacelessDisplay(surfacelessWhy);
    if (display == EGL_NO_DISPLAY) display = defaultDisplay(defaultWhy);
    if (display == EGL_NO_DISPLAY) return fail(surfacelessWhy + "; " + defaultWhy);
    m_display = display;
    retainDisplay(display);
    // The display loaded the driver: from here on it stays, whatever ends later.
    keepGLDriverLoaded();

    if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail("OpenGL ES not supported (" + lastEglError() + ")");

    const EGLint renderable = apiVersion == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT;
    // Colour with depth and stencil, then depth alone, multisampled first when asked;
    // any pbuffer config of the version will do otherwise.
    auto choose = [&](int wantSamples, int stencil) -> EGLConfig {
        // clang-format off
        const EGLint attributes[] = {
            EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
            EGL_RENDERABLE_TYPE, renderable,
            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
            EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, stencil,
            EGL_SAMPLE_BUFFERS, wantSamples > 0 ? 1 : 0, EGL_SAMPLES, wantSamples,
            EGL_NONE};
        // clang-format on
        EGLConfig found = nullptr;
        EGLint count = 0;
        return eglChooseConfig(display, attributes, &found, 1, &count) && count > 0 ? found : nullptr;
    };
    EGLConfig config = nullptr;
    if (samples > 0 && stencil) config = choose(samples, 8);
    if (!config && samples > 0) config = choose(samples, 0);
    if (!config && stencil) config = choose(0, 8);
    if (!config) config = choose(0, 0);
    if (!config) {
        const EGLint minimalAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable,
                                            EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, minimalAttributes, &config, 1, &count) || count < 1)
            return fail("no pbuffer config for this version (" + lastEglError() + ")");
    }
    EGLint value = 0;
    m_samples = eglGetConfigAttrib(display, config, EGL_SAMPLES, &value) ? value : 0;
    m_depthBits = eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &value) ? value : 0;
    m_stencilBits = eglGetConfigAttrib(display, config, EGL_STENCIL_SIZE, &value) ? value : 0;

    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    m_surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    if (m_surface == EGL_NO_SURFACE) return fail("no pbuffer surface (" + lastEglError() + ")");

    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, apiVersion, EGL_NONE};
    m_context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (m_context == EGL_NO_CONTEXT) return fail("no context (" + lastEglError() + ")");

    if (!makeCurrent()) return fail("context not made current (" + lastEglError() + ")");
    keepFreedHeap();
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    m_fences = extensions && std::strstr(extensions, "EGL_KHR_fence_sync") && fenceFunctions().create &&
               fenceFunctions().wait && fenceFunctions().destroy;
    return true;
}

bool HeadlessGL::makeCurrent() {
    if (!m_context) return false;
    return eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
}

bool HeadlessGL::isCurrent() const { return m_context && eglGetCurrentContext() == m_context; }

bool HeadlessGL::swapBuffers() {
    if (!m_context) return false;
    const bool swapped = eglSwapBuffers(m_display, m_surface) == EGL_TRUE;
    // One frame in flight at most: a swap the frames' own wait did not precede
    // (frames drawn without the engine) waits here.
    waitForFrameBefore();
    const FenceFunctions& fences = fenceFunctions();
    if (m_fences) {
        m_fence = fences.create(m_display, EGL_SYNC_FENCE_KHR, nullptr);
        // Flushed, so that the frame is drawn while nothing waits for it.
        if (m_fence && fences.wait(m_display, m_fence, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, 0) != EGL_FALSE) return swapped;
        if (m_fence) fences.destroy(m_display, m_fence);
        m_fence = nullptr;
    }
    // Through EGL: this library calls no GL entry point directly.
    static const auto finish = reinterpret_cast<void (*)()>(eglGetProcAddress("glFinish"));
    if (finish) finish();
    return swapped;
}

void HeadlessGL::waitForFrameBefore() {
    if (!m_fence) return;
    const FenceFunctions& fences = fenceFunctions();
    fences.wait(m_display, m_fence, 0, EGL_FOREVER_KHR);
    fences.destroy(m_display, m_fence);
    m_fence = nullptr;
}

bool HeadlessGL::surfaceSize(int& width, int& height) const {
    EGLint w = 0, h = 0;
    if (!m_surface || !eglQuerySurface(m_display, m_surface, EGL_WIDTH, &w) ||
        !eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &h))
        return false;
    width = w;
    height = h;
    return true;
}

void HeadlessGL::destroy() {
    if (!m_display) return;
    if (m_fence) fenceFunctions().destroy(m_display, m_fence);
    m_fence = nullptr;
    if (m_context && eglGetCurrentContext() == m_context)
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context) eglDestroyContext(m_display, m_context);
    if (m_surface) eglDestroySurface(m_display, m_surface);
    releaseDisplay(m_display);
    m_display = nullptr;
    m_surface = nullptr;
    m_context = nullptr;
    m_samples = m_depthBits = m_stencilBits = 0;
}

}  // namespace platform
