#pragma once
// Stand-in for the application's window and its OpenGL ES view: an SDL2 window
// with an OpenGL ES context (version 1 unless 2 is asked for), or, headless, an
// EGL pbuffer of the display size in pixels with no display at all. The view is
// headless when asked, or by itself when no display can be opened.
//
// Frames: the view keeps a stack of delegates of which the top one draws. Once
// started, every drawView makes one frame: the statistics delegate's pre-draw, the
// top delegate's renderFrame, the statistics' post-render, the overlays in the
// order they were added, the present, the top delegate's afterPresent (the
// engine's after-present step, on the main thread right after the swap), the
// statistics' post-draw. Stopped, the view draws nothing; the shell's main loop
// still runs its events and timers.
//
// Events: mouse and touch-screen input become touches in points of the view for
// the top delegate (the mouse is one touch while a button is held; the mouse
// events SDL makes from touches are dropped so that no touch counts twice),
// dropped while user interaction is off. An overlay that takes input sees
// pointer, key and text events first and may keep them. The listener hears of
// the window: focus loss (the view cancels every touch it follows) and gain,
// minimise and restore, keys and text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/headless_gl.h"
#include "platform/launch_options.h"

struct SDL_Window;
union SDL_Event;

namespace platform {

class GLView;

// The window's events; every operation is optional.
class GLViewListener {
public:
    virtual ~GLViewListener() = default;
    virtual void minimized() {}
    virtual void restored() {}
    virtual void focusLost() {}
    virtual void focusGained() {}
    // SDL key codes.
    virtual void keyDown(int32_t key) {}
    virtual void keyUp(int32_t key) {}
    // UTF-8 text typed.
    virtual void textInput(const char* text) {}
};

// Draws the view's frames and takes its touches while it is the top delegate.
class GLViewDelegate {
public:
    using TouchId = int64_t;
    virtual ~GLViewDelegate() = default;
    // One frame. The view keeps no frame clock: `timeStep` is always 0.1, and a
    // delegate measures time itself.
    virtual void renderFrame(GLView& view, double timeStep) = 0;
    // Right after each present (the engine's after-present step).
    virtual void afterPresent(GLView& view) {}
    // After a push or pop, to every delegate in the stack: `current` became the top.
    virtual void madeDelegateActive(GLView& view, GLViewDelegate* current) {}
    // Before a push or pop, to every delegate in the stack: `current` stops being the top.
    virtual void madeDelegateInactive(GLView& view, GLViewDelegate* current) {}
    virtual void startedAnimation(GLView& view) {}
    virtual void stoppedAnimation(GLView& view) {}
    // Points of the view, y down from the top edge.
    virtual void touchBegan(GLView& view, TouchId touch, float x, float y) {}
    virtual void touchMoved(GLView& view, TouchId touch, float x, float y) {}
    virtual void touchEnded(GLView& view, TouchId touch, float x, float y, int32_t taps) {}
    virtual void touchCancelled(GLView& view, TouchId touch, float x, float y) {}
};

// Hears the four points of every drawn frame.
class GLViewStatisticsDelegate {
public:
    virtual ~GLViewStatisticsDelegate() = default;
    virtual void glViewPreDraw(GLView& view) = 0;
    virtual void glViewPreDelegateRender(GLView& view) = 0;
    virtual void glViewPostDelegateRender(GLView& view) = 0;
    virtual void glViewPostDraw(GLView& view) = 0;
};

// Drawn over every frame, after the delegate and before the present.
class GLViewOverlay {
public:
    virtual ~GLViewOverlay() = default;
    virtual void draw(GLView& view) = 0;
    // Whether the overlay sees pointer, key and text events before the game.
    virtual bool takesInput() const { return false; }
    // True keeps the event from the game.
    virtual bool handleEvent(const SDL_Event& event) { return false; }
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
    // Where the GL context came from: "GLX" or "EGL".
    const std::string& contextSource() const { return m_contextSource; }
    int pixelWidth() const { return m_pixelWidth; }
    int pixelHeight() const { return m_pixelHeight; }
    const std::string& error() const { return m_error; }

    // The view's size in points.
    float pointWidth() const { return static_cast<float>(m_pixelWidth) / m_scale; }
    float pointHeight() const { return static_cast<float>(m_pixelHeight) / m_scale; }

    // Hands every pending event on; false once the window was closed.
    bool pollEvents(GLViewListener& listener);
    // Sleeps until an event arrives or `seconds` have passed (a headless view has
    // no events and sleeps the whole time). Negative: until an event arrives.
    void waitForEvents(double seconds);
    // Any thread: ends a window's waitForEvents early (an event of its own, which
    // pollEvents drops). A headless view has nothing to wake.
    void wakeUp();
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

    // The delegate stack; delegates are not owned and pop themselves before they go.
    void pushDelegate(GLViewDelegate* delegate);
    void popDelegate();
    GLViewDelegate* currentDelegate() const { return m_delegates.empty() ? nullptr : m_delegates.back(); }
    size_t delegateCount() const { return m_delegates.size(); }

    // Not owned; null for none.
    void setStatisticsDelegate(GLViewStatisticsDelegate* delegate) { m_statistics = delegate; }
    GLViewStatisticsDelegate* statisticsDelegate() const { return m_statistics; }

    // Overlays are not owned; each is drawn once per frame in the order added.
    void addOverlay(GLViewOverlay* overlay);
    void removeOverlay(GLViewOverlay* overlay);
    // Whether an overlay takes input now (recorded input then goes to it as the
    // window's events would).
    bool overlayTakesInput() const;

    // The frame driver: between startAnimation and stopAnimation every
    // drawViewIfAnimating draws a frame. Both tell the top delegate.
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_animating; }
    // One frame (see above), whether animating or not.
    void drawView();
    // Answers whether a frame was drawn.
    bool drawViewIfAnimating();
    // The frames drawView made.
    uint64_t drawnFrames() const { return m_drawn; }
    // The next drawn frame's pixels go to `rgba` (read before its present); null cancels.
    void captureNextFrame(std::vector<uint8_t>* rgba) { m_capture = rgba; }
    bool captureFailed() const { return m_captureFailed; }

    // Touches for the top delegate, in points of the view; the window's input and
    // recorded input take this road. A new touch is dropped while user
    // interaction is off.
    void touchBegan(int64_t touch, float x, float y);
    void touchMoved(int64_t touch, float x, float y);
    void touchEnded(int64_t touch, float x, float y, int32_t taps);
    void touchCancelled(int64_t touch, float x, float y);

    // Touches reach the delegate only while this is on.
    void setUserInteractionEnabled(bool enabled) { m_userInteraction = enabled; }
    bool isUserInteractionEnabled() const { return m_userInteraction; }

private:
    bool openWindow(const LaunchOptions& options);
    void cancelTouches();
    // Whether an overlay that takes input kept the event.
    bool overlayTookEvent(const SDL_Event& event);

    HeadlessGL m_headlessGL;
    SDL_Window* m_window = nullptr;
    void* m_glContext = nullptr;
    bool m_sdlVideo = false;
    bool m_headless = false;
    bool m_quit = false;
    std::string m_driver;
    std::string m_contextSource;
    std::string m_error;
    int m_pixelWidth = 0;
    int m_pixelHeight = 0;
    float m_scale = 1.0f;
    uint64_t m_presented = 0;
    uint64_t m_drawn = 0;
    std::vector<GLViewDelegate*> m_delegates;
    GLViewStatisticsDelegate* m_statistics = nullptr;
    std::vector<GLViewOverlay*> m_overlays;
    std::vector<uint8_t>* m_capture = nullptr;
    bool m_captureFailed = false;
    bool m_animating = false;
    bool m_userInteraction = true;
    // Touches begun and not yet ended, with their last point.
    struct Point {
        float x = 0, y = 0;
    };
    std::map<int64_t, Point> m_touches;
};

}  // namespace platform
