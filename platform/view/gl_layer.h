#pragma once
// Stand-in for the GL layer a view's renderer draws into: one EGL surface and one
// context on it, the surface's framebuffer 0 being all the storage there is. The
// config (API, multisampling, depth and stencil) is chosen when the context is
// made, so a layer makes its surface then: a window (SDL2, whose GL attributes
// pick the EGL config) or, headless, an EGL pbuffer of the view's size in pixels.
//
// Depth and stencil: 24-bit depth with 8-bit stencil where a config has them, else
// 24-bit depth alone. Multisampling: a config with sample buffers and at least the
// samples asked for; where there is none the layer logs "no multisample config"
// once per process and goes on without. The driver resolves a multisampled surface
// when it is presented.

#include <cstdint>
#include <string>

#include "platform/device/headless_gl.h"

struct SDL_Window;

namespace platform {

struct GLContextRequest {
    // OpenGL ES 1 or 2.
    int apiVersion = 1;
    // Samples per pixel asked for; 0 for none.
    int samples = 0;
    // A stencil buffer beside the depth buffer, where a config has one.
    bool stencil = true;
};

class GLLayer {
public:
    virtual ~GLLayer() = default;

    // Makes the surface (the first time) and a context for `request`, and makes it
    // current on this thread. Replaces a context made before. False, with error()
    // saying why, when none can be made.
    virtual bool createContext(const GLContextRequest& request) = 0;
    virtual void destroyContext() = 0;
    virtual bool hasContext() const = 0;
    virtual bool makeCurrent() = 0;
    virtual bool isCurrent() const = 0;
    // Shows the back buffer (waits for the display when the swap interval asks).
    virtual bool swapBuffers() = 0;
    // Waits for the frame a swap left drawing (an offscreen surface's), if any.
    virtual void waitForFrameBefore() {}
    // Frames the display waits between two swaps: false when the surface does not take it.
    virtual bool setSwapInterval(int interval) = 0;
    // The surface's size in pixels (EGL_WIDTH and EGL_HEIGHT); false without a surface.
    virtual bool surfaceSize(int& width, int& height) const = 0;
    // What the context's config has.
    virtual int samples() const = 0;
    virtual int depthBits() const = 0;
    virtual int stencilBits() const = 0;
    // True for an offscreen surface: nothing shows it and nothing paces its swaps.
    virtual bool isHeadless() const = 0;
    // SDL's window, or null.
    virtual SDL_Window* window() const { return nullptr; }
    const std::string& error() const { return m_error; }

protected:
    std::string m_error;
};

// Logs "no multisample config" the first time a layer finds none.
void reportNoMultisampleConfig(const char* layer, int samples);

// Headless: an EGL pbuffer (HeadlessGL). A swap waits until the frame is drawn.
class PbufferGLLayer final : public GLLayer {
public:
    PbufferGLLayer(int width, int height) : m_width(width), m_height(height) {}

    bool createContext(const GLContextRequest& request) override;
    void destroyContext() override { m_gl.destroy(); }
    bool hasContext() const override { return m_gl.valid(); }
    bool makeCurrent() override { return m_gl.makeCurrent(); }
    bool isCurrent() const override { return m_gl.isCurrent(); }
    bool swapBuffers() override;
    void waitForFrameBefore() override { m_gl.waitForFrameBefore(); }
    bool setSwapInterval(int) override { return false; }
    bool surfaceSize(int& width, int& height) const override { return m_gl.surfaceSize(width, height); }
    int samples() const override { return m_gl.samples(); }
    int depthBits() const override { return m_gl.depthBits(); }
    int stencilBits() const override { return m_gl.stencilBits(); }
    bool isHeadless() const override { return true; }

private:
    int m_width;
    int m_height;
    HeadlessGL m_gl;
};

// A window of SDL2's video subsystem, which the layer starts and stops. The
// context comes from EGL (SDL is told so), where the device facts ask for its version.
class WindowGLLayer final : public GLLayer {
public:
    WindowGLLayer(int width, int height) : m_width(width), m_height(height) {}
    ~WindowGLLayer() override;

    // Starts SDL's video subsystem: false, with error(), when it offers no display
    // (or only a driver that shows nothing).
    bool openDisplay();
    bool createContext(const GLContextRequest& request) override;
    void destroyContext() override;
    bool hasContext() const override { return m_context != nullptr; }
    bool makeCurrent() override;
    bool isCurrent() const override;
    bool swapBuffers() override;
    // Swaps the frame a deferred swap left waiting, if any.
    void waitForFrameBefore() override;
    bool setSwapInterval(int interval) override;
    bool surfaceSize(int& width, int& height) const override;
    int samples() const override { return m_samples; }
    int depthBits() const override { return m_depthBits; }
    int stencilBits() const override { return m_stencilBits; }
    bool isHeadless() const override { return false; }
    SDL_Window* window() const override { return m_window; }
    // SDL's video driver ("x11", "wayland", ...).
    const std::string& videoDriver() const { return m_driver; }
    // Whether a swap only flushes and the swap itself waits for waitForFrameBefore
    // (for a software rasterizer; see swapBuffers).
    bool defersSwaps() const { return m_deferSwaps; }
    bool swapPending() const { return m_swapPending; }
    // Swaps actually made, deferred ones included.
    uint64_t swapsShown() const { return m_swapsShown; }

private:
    bool makeWindowAndContext(const GLContextRequest& request, int samples, bool stencil);
    void close();

    int m_width;
    int m_height;
    bool m_video = false;
    SDL_Window* m_window = nullptr;
    void* m_context = nullptr;
    int m_samples = 0;
    int m_depthBits = 0;
    int m_stencilBits = 0;
    std::string m_driver;
    bool m_deferSwaps = false;
    bool m_swapPending = false;
    uint64_t m_swapsShown = 0;
    void (*m_flush)() = nullptr;
};

}  // namespace platform
