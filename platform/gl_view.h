#pragma once
// Stand-in for the application's window and its OpenGL ES view: an SDL2 window
// with an OpenGL ES context (version 1 unless 2 is asked for), or, headless, an
// EGL pbuffer of the display size in pixels with no display at all. The view is
// headless when asked, or by itself when no display can be opened.
//
// Events reach a listener: mouse and touch-screen input as touches in points of
// the view (the mouse is one touch while a button is held; the mouse events SDL
// makes from touches are dropped so that no touch counts twice), focus loss (the
// view cancels every touch it follows), minimise and restore, and quit.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/headless_gl.h"
#include "platform/launch_options.h"

struct SDL_Window;
union SDL_Event;

namespace platform {

class GLViewListener {
public:
    using TouchId = int64_t;
    virtual ~GLViewListener() = default;
    virtual void touchBegan(TouchId touch, float x, float y) = 0;
    virtual void touchMoved(TouchId touch, float x, float y) = 0;
    virtual void touchEnded(TouchId touch, float x, float y, int32_t taps) = 0;
    virtual void touchCancelled(TouchId touch, float x, float y) = 0;
    virtual void minimized() = 0;
    virtual void restored() = 0;
};

class GLView {
public:
    // The mouse's touch identity; fingers use SDL's finger ids, which are never negative.
    static constexpr int64_t kMouseTouch = -1;

    GLView() = default;
    ~GLView();
    GLView(const GLView&) = delete;
    GLView& operator=(const GLView&) = delete;

    // Opens the view for `options` and makes its context current. False, with
    // error() saying why, when neither a window nor a headless surface can be made.
    bool open(const LaunchOptions& options);
    void close();

    bool isHeadless() const { return m_headless; }
    // SDL's video driver ("x11", "wayland", ...), or "headless".
    const std::string& videoDriver() const { return m_driver; }
    int pixelWidth() const { return m_pixelWidth; }
    int pixelHeight() const { return m_pixelHeight; }
    const std::string& error() const { return m_error; }

    // Hands every pending event to `listener`; false once the window was closed.
    bool pollEvents(GLViewListener& listener);
    // Shows the frame drawn; waits for the display's refresh when vsync is on.
    void present();
    uint64_t presentedFrames() const { return m_presented; }
    // The pixels of the frame drawn, RGBA rows from the top, opaque: a screen shows
    // no alpha, while blending leaves partial alpha in the surface (a headless
    // surface keeps it). Read just before that frame is presented: a swap leaves
    // the back buffer undefined.
    bool readPixels(std::vector<uint8_t>& rgba) const;

    // Dispatches one SDL event as pollEvents does (tests push their own).
    void handleEvent(const SDL_Event& event, GLViewListener& listener);

private:
    bool openWindow(const LaunchOptions& options);
    void cancelTouches(GLViewListener& listener);

    HeadlessGL m_headlessGL;
    SDL_Window* m_window = nullptr;
    void* m_glContext = nullptr;
    bool m_sdlVideo = false;
    bool m_headless = false;
    bool m_quit = false;
    std::string m_driver;
    std::string m_error;
    int m_pixelWidth = 0;
    int m_pixelHeight = 0;
    float m_scale = 1.0f;
    uint64_t m_presented = 0;
    // Touches begun and not yet ended, with their last point.
    struct Point {
        float x = 0, y = 0;
    };
    std::map<int64_t, Point> m_touches;
};

}  // namespace platform
