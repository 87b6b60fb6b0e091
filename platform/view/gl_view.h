#pragma once
// Stand-in for the application's OpenGL ES view: the view in which the game is
// drawn, over a GL layer (an SDL2 window, or headless an EGL pbuffer of the
// display size in pixels) and a renderer that owns the layer's context
// (gl_view_context.h): type 0 the OpenGL ES 1.1 one, 1 the OpenGL ES 2.0 one, 2 the
// ES 2.0 one falling back to ES 1.1, any other none. The view is headless when
// asked, or by itself when no window can be opened. Without a renderer the view
// still works as a view: delegates are called, renderer calls are skipped.
//
// Frames: the view keeps a stack of delegates of which the top one draws. Every
// drawView makes one frame: the statistics delegate's pre-draw, the renderer's
// prepare, pre-render, the top delegate's renderFrame(0.1), post-render, the
// overlays in the order they were added, the renderer's present, post-draw. The
// top delegate's after-present work (onPresentRenderbuffer) runs on the
// renderer's present thread while the main thread presents, or, with
// inlinePresent, on the main thread right after the present.
//
// Frame drivers, between startAnimation and stopAnimation: 0, a thread that hands
// each frame to the main thread and waits for it, then sleeps 1 ms; 1, a repeating
// timer of the main loop at the frame period (1 / the top delegate's maximum
// frames per second, 1/60 without one); 2, the display link: the main loop draws
// one frame per pass (displayRefresh) and the swap waits for the display, at swap
// interval 2 for a delegate that wanted fewer than 60 frames a second when the link
// was made (where the driver takes it; else every other pass is skipped). Headless
// there is no display: the link then paces by the shell clock, one frame per 1/60 s
// or per fixed step. Below system version 3.1 driver 2 runs as driver 1. Drivers 0
// and 1 need the main loop's scheduler (setScheduler).
//
// Events: mouse and touch-screen input become touches in points of the view for
// the top delegate (the mouse is one touch while a button is held; the mouse
// events SDL makes from touches are dropped so that no touch counts twice),
// dropped while user interaction is off. An overlay that takes input sees
// pointer, key and text events first and may keep them. The listener hears of
// the window: focus loss (the view cancels every touch it follows) and gain,
// minimise and restore, keys and text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/images/image.h"
#include "platform/device/launch_options.h"
#include "platform/view/gl_layer.h"
#include "platform/view/gl_view_context.h"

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
    // One frame. The view keeps no frame clock: `timeStep` is always 0.1 (0.0 from
    // drawViewWithoutPresenting), and a delegate measures time itself.
    virtual void renderFrame(GLView& view, double timeStep) = 0;
    // After-present work (the engine's after-present step), on the renderer's
    // present thread during every present while the main thread waits, or on the
    // main thread right after it. Runs only for a delegate that implements it.
    virtual bool implementsOnPresentRenderbuffer() const { return false; }
    virtual void onPresentRenderbuffer() {}
    // The most frames a second the delegate wants; asked when it becomes the top
    // and when a display link is made, and only when implemented.
    virtual bool implementsMaxFramesPerSecond() const { return false; }
    // True for a delegate that asks the view's waitForFrameBefore itself before its
    // frame's first GL command: the frame before stays in flight until then. The
    // view asks it for any other delegate before its frame.
    virtual bool waitsForFrameBefore() const { return false; }
    // Draws the last frame again into the bound framebuffer without advancing
    // anything (no step, no present), for an overlay that draws frames of its own
    // over it while the view's frames are stopped; false when it cannot now. Called
    // only when implemented.
    virtual bool implementsRedrawLastFrame() const { return false; }
    virtual bool redrawLastFrame(GLView& view) { return false; }
    virtual double maxFramesPerSecond(GLView& view) { return 60.0; }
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

// What the frame drivers need of the shell's main loop.
class GLViewScheduler {
public:
    using TimerId = uint64_t;
    virtual ~GLViewScheduler() = default;
    // Main thread: calls `function` every `period` seconds of the shell clock, on
    // the main thread, until cancelled. Zero is never an id.
    virtual TimerId scheduleRepeating(double period, std::function<void()> function) = 0;
    virtual void cancelRepeating(TimerId timer) = 0;
    // Any thread: runs `function` on the main thread and waits until it returned;
    // false, without running it, once the main loop has shut down.
    virtual bool runOnMainAndWait(std::function<void()> function) = 0;
    // Main thread: runs what other threads handed over.
    virtual void performHandoffs() = 0;
    // The shell clock's steady reading, in seconds.
    virtual double now() const = 0;
};

// How the view makes its renderer and drives its frames.
struct GLViewSetup {
    // 0 drawing thread, 1 repeating timer, 2 display link.
    int timerType = 2;
    // 0 ES 1.1, 1 ES 2.0 only, 2 ES 2.0 else ES 1.1; any other value: no renderer.
    int rendererType = 0;
    // 2 or 4 samples per pixel; any other value: none.
    int multiSamplingLevel = 0;
    // The system version the version rules compare with.
    unsigned systemMajorVersion = 7;
    unsigned systemMinorVersion = 0;
    // The after-present work on the main thread right after each present.
    bool inlinePresent = false;

    // The display link and the launch options' renderer (--gles), level (--msaa)
    // and present (--inline-present).
    static GLViewSetup fromOptions(const LaunchOptions& options);
};

class GLView {
public:
    // The mouse's touch identity; fingers use SDL's finger ids, which are never negative.
    static constexpr int64_t kMouseTouch = -1;

    GLView() = default;
    ~GLView();
    GLView(const GLView&) = delete;
    GLView& operator=(const GLView&) = delete;

    // Opens the view for `options`: the layer, the renderer of `setup` with its
    // context current, the frame driver. False, with error() saying why, when the
    // renderer asked for can be made neither in a window nor headless (the view then
    // works on without one). Renderer type 7 and the like make none and succeed.
    bool open(const LaunchOptions& options);
    bool open(const LaunchOptions& options, const GLViewSetup& setup);
    void close();

    // The main loop's scheduler for drivers 0 and 1 (not owned; null for none). Set
    // it before the frames start; changing it ends the drawing threads (running the
    // main loop's hand-overs meanwhile) and the timer, and the frames stop until the
    // next startAnimation.
    void setScheduler(GLViewScheduler* scheduler);

    // The renderer's type (0 without a renderer), the renderer and the layer.
    int rendererType() const { return m_renderer ? m_renderer->type() : 0; }
    // Takes `renderer` in place of the view's own (tests' recording renderers).
    void adoptRenderer(std::unique_ptr<GLViewRenderer> renderer);
    GLViewRenderer* renderer() const { return m_renderer.get(); }
    GLLayer* layer() const { return m_layer.get(); }
    // The frame driver in use (after the version rule).
    int timerType() const { return m_timerType; }
    // Asks the renderer to size itself from the layer, then drawViewIfAnimating.
    void layoutSubviews();

    bool isHeadless() const { return m_headless; }
    // SDL's video driver ("x11", "wayland", ...), or "headless".
    const std::string& videoDriver() const { return m_driver; }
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
    // The renderer's present (with the present thread's exchange); waits for the
    // display's refresh when vsync is on.
    void present();
    // The renderer's present without the top delegate's after-present work: for
    // frames an overlay draws on its own while the view's frames are stopped.
    void presentWithoutAfterPresentWork();
    // Waits for the frame the last present left drawing (an offscreen surface's),
    // or makes the swap a window left waiting (a software rasterizer's), if any:
    // whatever draws into the framebuffer asks first.
    void waitForFrameBefore() {
        if (m_renderer) m_renderer->waitForFrameBefore();
    }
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
    // drawViewIfAnimating draws a frame. Each tells the top delegate when it started
    // or stopped a driver: starting a running thread or timer again, or stopping
    // one that is not there, tells nothing; the display link tells every time.
    void startAnimation();
    void stopAnimation();
    // True while a drawing thread or a repeating timer runs and the frames are on;
    // always false with the display link (so a new frame period restarts no link).
    bool isAnimating() const;
    // Between startAnimation and stopAnimation, whatever the driver.
    bool isAnimationStarted() const { return m_animating; }
    // The frame period in seconds.
    double maxFramerate() const { return m_currentFramerate; }
    // One frame (see above), whether animating or not.
    void drawView();
    // Answers whether a frame was drawn.
    bool drawViewIfAnimating();
    // A pass of the main loop is a display refresh: while the display link runs it
    // draws one frame, as its frame interval and the headless pacing allow.
    // Answers whether a frame was drawn.
    bool displayRefresh();
    // When the display link draws next on the shell clock: now while every pass
    // draws, the next tick when it paces headless; none while it does not run.
    std::optional<double> nextRefreshTime() const;
    // False only while the display link runs, paces headless, and its next tick
    // has not come: the main loop's pass is then no frame.
    bool displayRefreshDue() const;
    // The display link's frame interval (1 or 2) and whether the swap waits that
    // many refreshes (else every other pass is skipped); 0 before the link is made.
    int displayLinkFrameInterval() const { return m_link.created ? m_link.frameInterval : 0; }
    bool displayLinkSwapsAtInterval() const { return m_link.swapAtInterval; }
    // The renderer's prepare, then the top delegate's renderFrame with 0.0: no
    // statistics, no overlays, no present.
    void drawViewWithoutPresenting();
    // The renderer's prepare, a clear to opaque black, its present.
    void clearView();
    // The bound framebuffer at the view's size in pixels, RGBA, rows top first (as
    // a picture file stores them, not as a decoded texture), opaque. Empty without
    // a renderer. Read before the frame's present: a swap leaves the back buffer undefined.
    engine::Image getScreenshot() const;
    // The frames drawView made.
    uint64_t drawnFrames() const { return m_drawn; }
    // The next drawn frame's pixels go to `rgba` (read before its present); null cancels.
    void captureNextFrame(std::vector<uint8_t>* rgba) { m_capture = rgba; }
    // The pixels of the last frame drawn, drawn again without advancing anything
    // (the top delegate's redrawLastFrame, then the overlays) and not presented:
    // the picture of a run that ends with no frame after it. False when the top
    // delegate cannot draw it again now.
    bool readLastFrameAgain(std::vector<uint8_t>& rgba);
    bool captureFailed() const { return m_captureFailed; }
    // While set, the pixels of each frame presented without the delegate's
    // after-present work (an overlay's own, while the view's frames are stopped)
    // go to `rgba`, read before its present; null keeps none.
    void keepOwnFrames(std::vector<uint8_t>* rgba) { m_keepOwnFrames = rgba; }
    // The present (counted as presentedFrames counts) whose pixels were kept last; 0: none.
    uint64_t keptOwnFramePresent() const { return m_keptOwnFramePresent; }
    // While set, the pixels of the last frame drawn go to `rgba` when the frames
    // stop (a window's cannot be read back once shown): read from the frame in
    // progress before its present when a frame stops them, else that frame drawn
    // again (readLastFrameAgain), once a stop. Null keeps none.
    void keepFrameAtStop(std::vector<uint8_t>* rgba) { m_keepFrameAtStop = rgba; }
    // The present whose frame the last stop kept, as presentedFrames counts; 0: none.
    uint64_t frameKeptAtStopPresent() const { return m_frameKeptAtStopPresent; }
    // The present that showed a picture last (a frame drawn, the view's or a
    // screen's own), as presentedFrames counts: a clear shows none. 0: none yet.
    uint64_t lastPicturePresent() const { return m_lastPicturePresent; }
    // The frames presented without the delegate's after-present work.
    uint64_t ownFramesPresented() const { return m_ownPresented; }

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
    // Readies the framebuffer for a frame of `delegate`, waiting for the frame
    // before unless the delegate waits for it itself.
    void prepareFrame(GLViewDelegate* delegate);
    struct DrawingThread;
    // The display link of driver 2: made at the first start, paused while stopped.
    struct DisplayLink {
        bool created = false;
        bool paused = true;
        int frameInterval = 1;
        // The swap waits frameInterval refreshes; else passes are skipped instead.
        bool swapAtInterval = true;
        uint64_t passes = 0;
        // Headless pacing on the shell clock.
        bool paced = false;
        double period = 1.0 / 60.0;
        std::optional<double> next;
    };

    bool makeRenderer(const GLViewSetup& setup);
    void updateFramerate();
    void updatePresentThread();
    void startDisplayLink();
    void endDrivers();
    // Joins the drawing threads that ended; with `wait`, all of them, running the
    // main loop's hand-overs meanwhile.
    void reapDrawingThreads(bool wait);
    SDL_Window* window() const { return m_layer ? m_layer->window() : nullptr; }
    void cancelTouches();
    // Whether an overlay that takes input kept the event.
    bool overlayTookEvent(const SDL_Event& event);

    std::unique_ptr<GLLayer> m_layer;
    std::unique_ptr<GLViewRenderer> m_renderer;
    GLViewScheduler* m_scheduler = nullptr;
    int m_timerType = 2;
    double m_currentFramerate = 1.0 / 60.0;
    bool m_inlinePresent = false;
    bool m_vsync = true;
    double m_headlessPeriod = 1.0 / 60.0;
    // Driver 0: the running thread and those stopped but not yet joined.
    std::shared_ptr<DrawingThread> m_drawingThread;
    std::vector<std::shared_ptr<DrawingThread>> m_endingThreads;
    // Driver 1.
    GLViewScheduler::TimerId m_timer = 0;
    DisplayLink m_link;
    bool m_headless = false;
    bool m_quit = false;
    std::string m_driver;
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
    std::vector<uint8_t>* m_keepOwnFrames = nullptr;
    uint64_t m_keptOwnFramePresent = 0;
    std::vector<uint8_t>* m_keepFrameAtStop = nullptr;
    uint64_t m_frameKeptAtStopPresent = 0;
    // drawView is under way, and a stop inside it keeps its frame.
    bool m_drawing = false;
    bool m_keepDrawnFrame = false;
    // The present of the last frame drawView made.
    uint64_t m_lastDrawnPresent = 0;
    uint64_t m_lastPicturePresent = 0;
    uint64_t m_ownPresented = 0;
    bool m_animating = false;
    bool m_userInteraction = true;
    // Touches begun and not yet ended, with their last point.
    struct Point {
        float x = 0, y = 0;
    };
    std::map<int64_t, Point> m_touches;
};

}  // namespace platform
