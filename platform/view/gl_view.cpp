/*
 * Puts a view on screen or in a headless buffer, draws its frames and turns SDL events into
 * touches and listener calls. Opening picks the layer first and then the renderer made on it,
 * falling back from window to headless. Frames come from a drawing thread or a scheduler's timer,
 * both of which need a scheduler set beforehand, or from display link passes; each goes through
 * drawViewIfAnimating to drawView. There the top delegate renders, the overlays draw over it,
 * pixels are read if asked for, and the buffer is presented. The top delegate also receives
 * touches and settles the frame period and who does the after-present work.
 */
#include "platform/view/gl_view.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "engine/foundation/log.h"
#include "engine/opengl/gl_api.h"

// SDL keeps its D-Bus connection to the end of the process, where the leak
// checker of sanitizer builds would report it. Mesa's software driver keeps some
// of its blocks referenced only from memory it maps itself, which the checker does
// not scan (valgrind finds nothing lost in the same run); the driver stays loaded
// to the end (gl_driver.h), so that the checker can name its module.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:swrast_dri.so\n"; }

namespace platform {

// Driver 0's thread. Its frames are handed to the main thread, which alone reads
// `cancelled` when it draws: a frame handed over before a stop draws nothing.
struct GLView::DrawingThread {
    // The thread tests this between hand-overs and the handed-over frame tests it again, so a stop
    // that falls between the two still takes effect.
    std::atomic<bool> cancelled{false};
    // Set as the thread's last act: once it is true a join returns promptly, and the main thread
    // cannot block on a thread that is itself waiting for the main thread.
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Type 0 is ES 1 and type 1 is ES 2, so a glesVersion of 2 gives 1 and any other value gives 0.
// Type 2, which tries both, is not chosen here.
GLViewSetup GLViewSetup::fromOptions(const LaunchOptions& options) {
    GLViewSetup setup;
    setup.rendererType = options.glesVersion == 2 ? 1 : 0;
    setup.multiSamplingLevel = options.msaa;
    setup.inlinePresent = options.inlinePresent;
    return setup;
}

// Drawing threads and the timer's callback hold a pointer to this view, so they must end before
// its members go.
GLView::~GLView() { close(); }

bool GLView::open(const LaunchOptions& options) { return open(options, GLViewSetup::fromOptions(options)); }

// Closes what was open first, so it may be called again. It fails only when a renderer of type 0
// to 2 was asked for and even the headless layer gave none. After a fallback to headless m_error
// still tells why the window failed, so judge success by the result.
bool GLView::open(const LaunchOptions& options, const GLViewSetup& setup) {
    close();
    m_error.clear();
    m_scale = options.displayScale;
    m_pixelWidth = surfacePixels(options.displayWidth, options.displayScale);
    m_pixelHeight = surfacePixels(options.displayHeight, options.displayScale);
    m_vsync = options.vsync;
    m_headlessPeriod = options.fixedStep > 0 ? options.fixedStep : 1.0 / 60.0;
    m_inlinePresent = setup.inlinePresent;
    // close has cleared m_animating, so this only works out the period and restarts no driver.
    updateFramerate();
    m_timerType = setup.timerType;
    m_animating = false;
    // The display link came with system version 3.1; before it a timer drives.
    const bool beforeLink =
        setup.systemMajorVersion < 3 || (setup.systemMajorVersion == 3 && setup.systemMinorVersion < 1);
    // Version 3.0 turns type 2 into type 1, the timer; 3.1 and 4.0 keep the link.
    if (m_timerType == 2 && beforeLink) m_timerType = 1;

    // For a type outside 0 to 2 a missing renderer is no failure: the view opens and draws
    // nothing.
    const bool wanted = setup.rendererType >= 0 && setup.rendererType <= 2;
    if (!options.headless) {
        auto window = std::make_unique<WindowGLLayer>(m_pixelWidth, m_pixelHeight);
        if (window->openDisplay()) {
            m_driver = window->videoDriver();
            m_layer = std::move(window);
            makeRenderer(setup);
            if (wanted && !m_renderer) {
                // Copied before the layer that owns the text is dropped. Without a layer, control
                // goes on to the headless branch below.
                m_error = m_layer->error();
                m_layer.reset();
            }
        } else {
            m_error = window->error();
        }
        if (!m_layer) dbg::print("GLView - no window (%s); rendering headless", m_error.c_str());
    }
    if (!m_layer) {
        m_layer = std::make_unique<PbufferGLLayer>(m_pixelWidth, m_pixelHeight);
        m_driver = "headless";
        makeRenderer(setup);
    }
    m_headless = m_layer->isHeadless();
    if (wanted && !m_renderer) {
        m_error = "no headless GL context for renderer type " + std::to_string(setup.rendererType);
        if (!m_layer->error().empty()) m_error += ": " + m_layer->error();
        dbg::print("GLView - no renderer of type %d could be made (%s): nothing is drawn", setup.rendererType,
                   m_error.c_str());
        return false;
    }
    // The cast holds because makeRenderer makes only the ES 1 and ES 2 renderers, and close has
    // dropped one set through adoptRenderer.
    if (auto* renderer = static_cast<EGLViewRenderer*>(m_renderer.get())) {
        if (!renderer->resizeFromLayer(*m_layer)) dbg::print("GLView - the layer's framebuffer is incomplete");
        // The surface may differ from the size asked for. Touch scaling and pixel reads use the
        // real size from here on; a size of zero keeps the requested one.
        if (renderer->backingWidth() > 0 && renderer->backingHeight() > 0) {
            m_pixelWidth = renderer->backingWidth();
            m_pixelHeight = renderer->backingHeight();
        }
        // This is the interval for frames not driven by the display link; startDisplayLink may set
        // another one later.
        if (!m_headless) m_layer->setSwapInterval(m_vsync ? 1 : 0);
    }
    updatePresentThread();
    return true;
}

// The layer must exist already, since the renderer is made on it. Type 2 tries ES 2 and settles
// for ES 1.
bool GLView::makeRenderer(const GLViewSetup& setup) {
    const int level = setup.multiSamplingLevel;
    const unsigned version = setup.systemMajorVersion;
    switch (setup.rendererType) {
        case 0: m_renderer = ES1Renderer::create(*m_layer, level, version); break;
        case 1: m_renderer = ES2Renderer::create(*m_layer, level, version); break;
        case 2:
            m_renderer = ES2Renderer::create(*m_layer, level, version);
            if (!m_renderer) m_renderer = ES1Renderer::create(*m_layer, level, version);
            break;
        default: m_renderer.reset(); break;
    }
    return m_renderer != nullptr;
}

// The order matters: the drivers draw through the renderer, and the renderer was made on the
// layer, so each goes before what it uses. Delegates, overlays and the scheduler stay for the next
// open.
void GLView::close() {
    endDrivers();
    m_link = DisplayLink();
    m_renderer.reset();
    m_layer.reset();
    m_headless = false;
    m_animating = false;
    m_touches.clear();
}

// The drivers end while the old scheduler is still set, because the timer's handle and any waiting
// hand-over belong to it. A thread or timer is not started again here; that takes another
// startAnimation.
void GLView::setScheduler(GLViewScheduler* scheduler) {
    if (scheduler == m_scheduler) return;
    endDrivers();
    m_scheduler = scheduler;
    // The headless display link paces by this scheduler's clock, or not at all.
    if (m_link.created) {
        m_link.paced = m_scheduler && m_vsync && (m_headless || !m_layer);
        // The due time was read from the old scheduler's clock and means nothing on the new one.
        m_link.next.reset();
    }
}

// The present thread's target is held by the renderer, so a new renderer has to be told it again.
void GLView::adoptRenderer(std::unique_ptr<GLViewRenderer> renderer) {
    m_renderer = std::move(renderer);
    updatePresentThread();
}

void GLView::layoutSubviews() {
    if (m_renderer && m_layer) m_renderer->resizeFromLayer(*m_layer);
    drawViewIfAnimating();
}

bool GLView::pollEvents(GLViewListener& listener) {
    // Without a window SDL's queue is not read, so no event can set m_quit.
    if (!window()) return !m_quit;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event, listener);
    return !m_quit;
}

void GLView::cancelTouches() {
    std::map<int64_t, Point> touches;
    // Emptied before the delegate is called, so each touch is cancelled once even if the delegate
    // cancels again, and a later release finds nothing to end.
    touches.swap(m_touches);
    for (const auto& [id, p] : touches) touchCancelled(id, p.x, p.y);
}

void GLView::touchBegan(int64_t touch, float x, float y) {
    // Only the start of a touch is held back: one already begun still moves and ends after
    // interaction is switched off.
    if (!m_userInteraction) return;
    if (GLViewDelegate* d = currentDelegate()) d->touchBegan(*this, touch, x, y);
}

void GLView::touchMoved(int64_t touch, float x, float y) {
    if (GLViewDelegate* d = currentDelegate()) d->touchMoved(*this, touch, x, y);
}

void GLView::touchEnded(int64_t touch, float x, float y, int32_t taps) {
    if (GLViewDelegate* d = currentDelegate()) d->touchEnded(*this, touch, x, y, taps);
}

void GLView::touchCancelled(int64_t touch, float x, float y) {
    if (GLViewDelegate* d = currentDelegate()) d->touchCancelled(*this, touch, x, y);
}

bool GLView::overlayTookEvent(const SDL_Event& event) {
    // The last added is on top and asked first; the list may change while asked.
    const std::vector<GLViewOverlay*> overlays = m_overlays;
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
        if ((*it)->takesInput() && (*it)->handleEvent(event)) return true;
    return false;
}

void GLView::handleEvent(const SDL_Event& event, GLViewListener& listener) {
    const float points = 1.0f / m_scale;
    // Mouse positions are in pixels and finger positions are fractions of the window. At scale 2
    // and 960 pixels the width is 480 points: a mouse at 100 becomes 50, a finger at 0.5 becomes
    // 240.
    const float widthPoints = static_cast<float>(m_pixelWidth) * points;
    const float heightPoints = static_cast<float>(m_pixelHeight) * points;
    switch (event.type) {
        case SDL_QUIT: m_quit = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // The touches are cancelled before the listener hears of the loss, while the
                // delegate still counts them as running.
                cancelTouches();
                listener.focusLost();
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                listener.focusGained();
            } else if (event.window.event == SDL_WINDOWEVENT_MINIMIZED) {
                cancelTouches();
                listener.minimized();
            } else if (event.window.event == SDL_WINDOWEVENT_RESTORED) {
                listener.restored();
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (overlayTookEvent(event)) break;
            if (event.type == SDL_KEYDOWN)
                listener.keyDown(event.key.keysym.sym);
            else
                listener.keyUp(event.key.keysym.sym);
            break;
        case SDL_TEXTINPUT:
            if (!overlayTookEvent(event)) listener.textInput(event.text.text);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEWHEEL: {
            // The wheel is offered to the overlays only; no touch is made of it.
            if (overlayTookEvent(event) || event.type == SDL_MOUSEWHEEL) break;
            // Touches arrive as finger events too.
            const bool synthetic = event.type == SDL_MOUSEMOTION ? event.motion.which == SDL_TOUCH_MOUSEID
                                                                 : event.button.which == SDL_TOUCH_MOUSEID;
            if (synthetic) break;
            if (event.type == SDL_MOUSEMOTION) {
                auto it = m_touches.find(kMouseTouch);
                // Motion without a press the view follows is no touch: no button is down, or an
                // overlay took the press.
                if (it == m_touches.end()) break;
                it->second = {event.motion.x * points, event.motion.y * points};
                touchMoved(kMouseTouch, it->second.x, it->second.y);
                break;
            }
            if (event.button.button != SDL_BUTTON_LEFT) break;
            const Point p{event.button.x * points, event.button.y * points};
            if (event.type == SDL_MOUSEBUTTONDOWN) {
                if (!m_userInteraction) break;  // not followed, so its end is dropped too
                m_touches[kMouseTouch] = p;
                touchBegan(kMouseTouch, p.x, p.y);
            } else if (m_touches.erase(kMouseTouch)) {
                // Reached only for a press that was followed and not cancelled since. SDL's click
                // count serves as the tap count, so a double click gives 2.
                touchEnded(kMouseTouch, p.x, p.y, event.button.clicks);
            }
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            if (overlayTookEvent(event)) break;
            const int64_t id = event.tfinger.fingerId < 0 ? 0 : event.tfinger.fingerId;
            const Point p{event.tfinger.x * widthPoints, event.tfinger.y * heightPoints};
            if (event.type == SDL_FINGERDOWN) {
                if (!m_userInteraction) break;
                m_touches[id] = p;
                touchBegan(id, p.x, p.y);
            } else if (event.type == SDL_FINGERMOTION) {
                auto it = m_touches.find(id);
                if (it == m_touches.end()) break;
                it->second = p;
                touchMoved(id, p.x, p.y);
            } else if (m_touches.erase(id)) {
                // SDL's finger events carry no click count, so each counts as a single tap.
                touchEnded(id, p.x, p.y, 1);
            }
            break;
        }
        default: break;
    }
}

// Ends a wait in waitForEvents by queueing an event that handleEvent ignores. A headless wait is a
// plain sleep, which this cannot cut short.
void GLView::wakeUp() {
    if (m_headless) return;
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

void GLView::waitForEvents(double seconds) {
    if (window()) {
        // Rounds to the nearest millisecond: 0.0166 s gives 17, and 0.0004 s gives 0, which does
        // not wait. Negative means until an event comes. The cap keeps the value within an int.
        const int ms = seconds < 0 ? -1 : static_cast<int>(std::min(seconds * 1000.0 + 0.5, 1e9));
        // A frame whose swap waits for the next one is shown before the view idles.
        if (ms != 0) waitForFrameBefore();
        if (ms < 0)
            SDL_WaitEvent(nullptr);
        else if (ms > 0)
            SDL_WaitEventTimeout(nullptr, ms);
        return;
    }
    // Nothing arrives headless: a wait for an event alone would never end.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 3600.0)));
}

// The old stack hears that its top goes inactive before the push; afterwards everyone, the
// newcomer included, hears of the new top. The loops run over copies because a callback may change
// the stack.
void GLView::pushDelegate(GLViewDelegate* delegate) {
    if (!delegate) return;
    const std::vector<GLViewDelegate*> stack = m_delegates;
    if (GLViewDelegate* current = currentDelegate())
        for (GLViewDelegate* d : stack) d->madeDelegateInactive(*this, current);
    m_delegates.push_back(delegate);
    for (GLViewDelegate* d : std::vector<GLViewDelegate*>(m_delegates)) d->madeDelegateActive(*this, delegate);
    updatePresentThread();
    updateFramerate();
}

// The leaving delegate is still on the stack when its end is announced, so it hears of it too. The
// one below is then announced to those that remain.
void GLView::popDelegate() {
    if (m_delegates.empty()) return;
    GLViewDelegate* leaving = m_delegates.back();
    for (GLViewDelegate* d : std::vector<GLViewDelegate*>(m_delegates)) d->madeDelegateInactive(*this, leaving);
    m_delegates.pop_back();
    if (GLViewDelegate* current = currentDelegate())
        for (GLViewDelegate* d : std::vector<GLViewDelegate*>(m_delegates)) d->madeDelegateActive(*this, current);
    updatePresentThread();
    updateFramerate();
}

// The after-present work has one doer. With inlinePresent drawView calls it, so the renderer gets
// a null target; otherwise it would be done twice.
void GLView::updatePresentThread() {
    if (!m_renderer) return;
    GLViewDelegate* current = currentDelegate();
    const bool threaded = !m_inlinePresent && current && current->implementsOnPresentRenderbuffer();
    m_renderer->setPresentThreadTarget(threaded ? current : nullptr);
}

void GLView::updateFramerate() {
    double period = 1.0 / 60.0;
    if (GLViewDelegate* current = currentDelegate(); current && current->implementsMaxFramesPerSecond()) {
        // A wish of no frames, or of none that can be counted, is no wish.
        const double fps = current->maxFramesPerSecond(*this);
        // A wish of 30 gives 1/30 s; 0, a negative number, infinity or NaN leaves 1/60 s.
        if (std::isfinite(fps) && fps > 0) period = 1.0 / fps;
    }
    if (period == m_currentFramerate) return;
    // Despite its name this holds seconds per frame, which is what scheduleRepeating is given.
    m_currentFramerate = period;
    // A timer is rescheduled at the new period; a display link keeps its interval.
    if (isAnimating()) {
        // The frames go on at the new pace: nothing is kept as if they stopped.
        std::vector<uint8_t>* keep = std::exchange(m_keepFrameAtStop, nullptr);
        // The driver is replaced, not adjusted, so the delegate hears a stop and a start. The
        // display link never gets here, as isAnimating does not count it.
        stopAnimation();
        startAnimation();
        m_keepFrameAtStop = keep;
    }
}

// Null is ignored, and adding an overlay again does not move it to the top.
void GLView::addOverlay(GLViewOverlay* overlay) {
    if (overlay && std::find(m_overlays.begin(), m_overlays.end(), overlay) == m_overlays.end())
        m_overlays.push_back(overlay);
}

void GLView::removeOverlay(GLViewOverlay* overlay) { std::erase(m_overlays, overlay); }

bool GLView::overlayTakesInput() const {
    return std::any_of(m_overlays.begin(), m_overlays.end(), [](const GLViewOverlay* o) { return o->takesInput(); });
}

// For the thread and the timer, startedAnimation is sent only when a driver really starts: one
// already running, or a missing scheduler, returns early. The display link sends it on every call.
void GLView::startAnimation() {
    m_animating = true;
    switch (m_timerType) {
        case 0: {
            reapDrawingThreads(false);
            if (m_drawingThread || !m_scheduler) return;
            auto drawing = std::make_shared<DrawingThread>();
            // Copied so that the thread never reads m_scheduler, which the main thread may change.
            GLViewScheduler* scheduler = m_scheduler;
            drawing->thread = std::thread([this, drawing, scheduler] {
                while (!drawing->cancelled) {
                    // The main thread draws; when its loop has shut down the wait
                    // answers false and the thread ends.
                    const bool ran = scheduler->runOnMainAndWait([this, drawing] {
                        if (!drawing->cancelled) drawViewIfAnimating();
                    });
                    if (!ran) break;
                    // Leaves the main thread a millisecond between frames. This driver ignores
                    // m_currentFramerate and draws as often as the hand-overs allow.
                    usleep(1000);
                }
                drawing->finished = true;
            });
            m_drawingThread = std::move(drawing);
            break;
        }
        case 1:
            if (m_timer != 0 || !m_scheduler) return;
            m_timer = m_scheduler->scheduleRepeating(m_currentFramerate, [this] { drawViewIfAnimating(); });
            break;
        case 2:
            // The link is made once and then only paused and resumed, so its interval survives a
            // stop.
            if (!m_link.created) startDisplayLink();
            m_link.paused = false;
            break;
        default: return;
    }
    if (GLViewDelegate* d = currentDelegate()) d->startedAnimation(*this);
}

// Any wish below 60 frames per second, 30 and 20 alike, gives an interval of two refreshes. How
// that interval is kept depends on the surface: by the clock, by the swap, or by skipping passes.
void GLView::startDisplayLink() {
    m_link = DisplayLink();
    m_link.created = true;
    GLViewDelegate* current = currentDelegate();
    // Fixed here: later delegates and wishes do not change it.
    if (current && current->implementsMaxFramesPerSecond() && current->maxFramesPerSecond(*this) < 60.0)
        m_link.frameInterval = 2;
    m_link.swapAtInterval = true;
    if (m_headless || !m_layer) {
        // Nothing to wait for: the shell clock paces, unless the frames are unpaced.
        m_link.paced = m_vsync && m_scheduler;
        // With a headless period of 1/60 s and an interval of 2, a frame is due every 1/30 s.
        m_link.period = m_headlessPeriod * m_link.frameInterval;
    } else if (m_vsync) {
        // Where the surface refuses the interval, swaps wait for one refresh and displayRefresh
        // skips passes to make up the rest.
        if (!m_layer->setSwapInterval(m_link.frameInterval)) {
            m_layer->setSwapInterval(1);
            m_link.swapAtInterval = m_link.frameInterval == 1;
        }
    } else {
        // Swaps do not wait here, so an interval of 2 can only be kept by skipping passes.
        m_link.swapAtInterval = m_link.frameInterval == 1;
    }
}

void GLView::stopAnimation() {
    // Stores the last picture in m_keepFrameAtStop. Outside a draw it has to be drawn again, which
    // is done only if the last presented picture came from drawView and is not stored yet. If
    // drawView presented 7 and presentWithoutAfterPresentWork then 8, the two marks differ and
    // nothing is redrawn.
    if (m_keepFrameAtStop && m_animating) {
        if (m_drawing) {
            // Stopped from within renderFrame, the picture is unfinished: drawView reads it once
            // the overlays are on it.
            m_keepDrawnFrame = true;
        } else if (m_lastDrawnPresent != 0 && m_lastDrawnPresent == m_lastPicturePresent &&
                   m_frameKeptAtStopPresent != m_lastDrawnPresent && readLastFrameAgain(*m_keepFrameAtStop)) {
            m_frameKeptAtStopPresent = m_lastDrawnPresent;
        }
    }
    m_animating = false;
    // A thread or timer that is not running returns without telling the delegate; the display link
    // tells it each time.
    switch (m_timerType) {
        case 0:
            if (!m_drawingThread) return;
            // It may be waiting for the main thread, which is here: it is joined later.
            m_drawingThread->cancelled = true;
            m_endingThreads.push_back(std::move(m_drawingThread));
            m_drawingThread.reset();
            break;
        case 1:
            if (m_timer == 0) return;
            if (m_scheduler) m_scheduler->cancelRepeating(m_timer);
            m_timer = 0;
            break;
        case 2: m_link.paused = true; break;
        default: return;
    }
    if (GLViewDelegate* d = currentDelegate()) d->stoppedAnimation(*this);
}

// The display link never counts here, even while it runs. updateFramerate relies on that to leave
// the link's interval alone.
bool GLView::isAnimating() const {
    return m_animating && ((m_timerType == 0 && m_drawingThread) || (m_timerType == 1 && m_timer != 0));
}

// Unlike stopAnimation this blocks until every drawing thread is joined, and it neither clears
// m_animating nor tells the delegate. It must run on the main thread, which serves the hand-overs
// meanwhile.
void GLView::endDrivers() {
    if (m_drawingThread) {
        m_drawingThread->cancelled = true;
        m_endingThreads.push_back(std::move(m_drawingThread));
        m_drawingThread.reset();
    }
    reapDrawingThreads(true);
    if (m_timer != 0 && m_scheduler) m_scheduler->cancelRepeating(m_timer);
    m_timer = 0;
}

void GLView::reapDrawingThreads(bool wait) {
    for (auto it = m_endingThreads.begin(); it != m_endingThreads.end();) {
        DrawingThread& drawing = **it;
        if (wait) {
            // A thread waiting for a hand-over needs the main thread, which is this one.
            while (!drawing.finished) {
                // Frames handed over now find cancelled set and draw nothing; serving them only
                // lets their threads go on and finish.
                if (m_scheduler) m_scheduler->performHandoffs();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        if (!drawing.finished) {
            ++it;
            continue;
        }
        drawing.thread.join();
        it = m_endingThreads.erase(it);
    }
}

bool GLView::drawViewIfAnimating() {
    if (!m_animating) return false;
    drawView();
    return true;
}

bool GLView::displayRefresh() {
    if (m_timerType != 2 || !m_link.created || m_link.paused) return false;
    // Counted before the test below, so with an interval of 2 kept by skipping, passes 1 and 3 are
    // skipped and 2 and 4 draw.
    ++m_link.passes;
    if (m_link.paced) {
        if (!displayRefreshDue()) return false;
        // With a period of 0.02 and a frame due at 1.00, a pass at 1.01 sets the next to 1.02,
        // keeping the rhythm. A pass at 1.05 is over a period late and sets it to 1.07, counted
        // from now.
        const double now = m_scheduler->now();
        // Steps of a fixed-step clock are products, the ticks sums: a hair's tolerance.
        const double slack = m_link.period * 1e-6;
        // Late by a whole period or more: the ticks missed are dropped, not caught up.
        m_link.next = m_link.next && now < *m_link.next + m_link.period - slack ? *m_link.next + m_link.period
                                                                                : now + m_link.period;
    } else if (!m_link.swapAtInterval && m_link.passes % static_cast<uint64_t>(m_link.frameInterval) != 0) {
        return false;
    }
    return drawViewIfAnimating();
}

// True also when nothing paces the link or no frame has set a due time yet, so a caller is held
// back only by a real due time.
bool GLView::displayRefreshDue() const {
    if (m_timerType != 2 || !m_link.created || m_link.paused || !m_link.paced || !m_link.next) return true;
    return m_scheduler->now() + m_link.period * 1e-6 >= *m_link.next;
}

// Empty when no display link frame is to come, which includes the thread and timer drivers. An
// unpaced link, or one before its first frame, answers with the present time.
std::optional<double> GLView::nextRefreshTime() const {
    if (m_timerType != 2 || !m_link.created || m_link.paused || !m_animating) return std::nullopt;
    if (m_link.paced && m_link.next) return *m_link.next;
    return m_scheduler ? m_scheduler->now() : 0.0;
}

void GLView::drawView() {
    if (m_statistics) m_statistics->glViewPreDraw(*this);
    GLViewDelegate* delegate = currentDelegate();
    prepareFrame(delegate);
    if (m_statistics) m_statistics->glViewPreDelegateRender(*this);
    m_drawing = true;
    // Cleared before rendering, so only a stop made during this frame asks for it to be kept.
    m_keepDrawnFrame = false;
    if (delegate) delegate->renderFrame(*this, 0.1);
    m_drawing = false;
    // A frame that called no GL still leaves the one before shown before the overlays draw.
    waitForFrameBefore();
    if (m_statistics) m_statistics->glViewPostDelegateRender(*this);
    for (GLViewOverlay* overlay : std::vector<GLViewOverlay*>(m_overlays)) overlay->draw(*this);
    if (m_capture) {
        // Read before present, after which a window's back buffer is undefined. The request serves
        // one frame, and its vector must live until then.
        m_captureFailed = !readPixels(*m_capture);
        m_capture = nullptr;
    }
    // The frame stopped the frames: it is the last one drawn.
    if (m_keepDrawnFrame && m_keepFrameAtStop && readPixels(*m_keepFrameAtStop))
        m_frameKeptAtStopPresent = m_presented + 1;
    m_keepDrawnFrame = false;
    // Raises m_presented, which is why the kept frame was numbered one ahead: after 7 presented
    // frames, this one is 8.
    present();
    // Equal marks tell stopAnimation that the delegate's own picture is the one last shown and may
    // be drawn again.
    if (m_renderer) m_lastPicturePresent = m_lastDrawnPresent = m_presented;
    ++m_drawn;
    // Inline, the delegate that drew does its after-present work, even if the frame
    // changed the stack (as long as it is still in it).
    if (m_inlinePresent && delegate && delegate->implementsOnPresentRenderbuffer() &&
        std::find(m_delegates.begin(), m_delegates.end(), delegate) != m_delegates.end())
        delegate->onPresentRenderbuffer();
    if (m_statistics) m_statistics->glViewPostDraw(*this);
}

// Leaves the picture in the back buffer. Overlays, statistics and the frame counters are left out,
// and the delegate gets a time step of 0.
void GLView::drawViewWithoutPresenting() {
    GLViewDelegate* delegate = currentDelegate();
    prepareFrame(delegate);
    if (delegate) delegate->renderFrame(*this, 0.0);
    waitForFrameBefore();
}

void GLView::prepareFrame(GLViewDelegate* delegate) {
    if (!m_renderer) return;
    m_renderer->prepareRenderBuffer();
    // A delegate that waits by itself can work while the frame before is still being drawn, but
    // must then wait before its first GL call. For the others the wait happens here.
    if (!delegate || !delegate->waitsForFrameBefore()) m_renderer->waitForFrameBefore();
}

void GLView::clearView() {
    if (!m_renderer) return;
    // With no delegate to wait by itself, the frame before is waited for here, ahead of the GL
    // calls below.
    prepareFrame(nullptr);
    ENGINE_GL(glClearColor, 0.0f, 0.0f, 0.0f, 1.0f);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    present();
}

void GLView::present() {
    if (!m_renderer) return;
    m_renderer->presentRenderBuffer();
    ++m_presented;
}

void GLView::presentWithoutAfterPresentWork() {
    if (!m_renderer) return;
    // Read before the swap, which leaves a window's back buffer undefined.
    if (m_keepOwnFrames && readPixels(*m_keepOwnFrames)) m_keptOwnFramePresent = m_presented + 1;
    m_renderer->presentWithoutAfterPresentWork();
    // Only the picture mark moves, not m_lastDrawnPresent, so a later stop does not take the
    // delegate's older frame for the one shown.
    m_lastPicturePresent = ++m_presented;
    ++m_ownPresented;
}

namespace {

// Reads framebuffer 0 through a copy into a texture, which resolves a
// multisampled surface: Mesa's software driver reads one sample of each pixel
// when asked for the surface's own pixels. False when the copy could not be made.
bool readResolved(int width, int height, uint8_t* bottomUp) {
    using engine::gl::ObjectKind;
    const bool oes = engine::gl::api().apiVersion == 1;
    GLint bound = 0;
    ENGINE_GL(glGetIntegerv, GL_TEXTURE_BINDING_2D, &bound);
    GLuint texture = 0, framebuffer = 0;
    ENGINE_GL(glGenTextures, 1, &texture);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture);
    ENGINE_GL(glCopyTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
    GLenum status = 0;
    if (oes) {
        ENGINE_GL(glGenFramebuffersOES, 1, &framebuffer);
        ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, framebuffer);
        ENGINE_GL(glFramebufferTexture2DOES, GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        status = ENGINE_GL(glCheckFramebufferStatusOES, GL_FRAMEBUFFER_OES);
    } else {
        ENGINE_GL(glGenFramebuffers, 1, &framebuffer);
        ENGINE_GL(glBindFramebuffer, GL_FRAMEBUFFER, framebuffer);
        ENGINE_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        status = ENGINE_GL(glCheckFramebufferStatus, GL_FRAMEBUFFER);
    }
    // An incomplete framebuffer reads nothing, yet the binding is restored and both objects are
    // deleted; the caller then reads the surface directly.
    const bool complete = status == GL_FRAMEBUFFER_COMPLETE;
    if (complete) ENGINE_GL(glReadPixels, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp);
    // The unit's binding as the renderer's cache knows it.
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // The caller bound framebuffer 0 and reads from it if this copy fails.
    engine::gl::bindFramebuffer(0);
    engine::gl::deleteObject(oes ? ObjectKind::FramebufferOES : ObjectKind::Framebuffer, framebuffer);
    engine::gl::deleteObject(ObjectKind::Texture, texture);
    return complete;
}

}  // namespace

// Gives the back buffer as opaque RGBA, top row first, so it has to run before the frame is
// presented. On failure rgba is left as it was. Framebuffer 0 stays bound afterwards.
bool GLView::readPixels(std::vector<uint8_t>& rgba) const {
    if (m_pixelWidth <= 0 || m_pixelHeight <= 0 || !m_renderer) return false;
    const size_t row = static_cast<size_t>(m_pixelWidth) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(m_pixelHeight));
    // Rows of RGBA bytes are whole words: alignment 4 leaves no padding.
    ENGINE_GL(glPixelStorei, GL_PACK_ALIGNMENT, 4);
    // The view's own storage, whatever the frame left bound.
    engine::gl::bindFramebuffer(0);
    if (!m_layer || m_layer->samples() == 0 || !readResolved(m_pixelWidth, m_pixelHeight, bottomUp.data()))
        ENGINE_GL(glReadPixels, 0, 0, m_pixelWidth, m_pixelHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (engine::gl::api().needsContext && ENGINE_GL(glGetError) != GL_NO_ERROR) return false;
    rgba.resize(bottomUp.size());
    // GL returns the bottom row first: at a height of 3, rows 0, 1 and 2 come from 2, 1 and 0.
    for (int y = 0; y < m_pixelHeight; ++y)
        std::memcpy(rgba.data() + row * y, bottomUp.data() + row * (m_pixelHeight - 1 - y), row);
    // Whatever alpha the drawing left in the surface would otherwise show as transparency in the
    // picture.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return true;
}

// Draws the last frame again because its pixels cannot be relied on after the swap. It needs a
// delegate that can redraw, adds the overlays as drawView does, and presents nothing.
bool GLView::readLastFrameAgain(std::vector<uint8_t>& rgba) {
    GLViewDelegate* delegate = currentDelegate();
    if (!m_renderer || !delegate || !delegate->implementsRedrawLastFrame()) return false;
    m_renderer->prepareRenderBuffer();
    waitForFrameBefore();
    if (!delegate->redrawLastFrame(*this)) return false;
    for (GLViewOverlay* overlay : std::vector<GLViewOverlay*>(m_overlays)) overlay->draw(*this);
    return readPixels(rgba);
}

engine::Image GLView::getScreenshot() const {
    engine::Image image;
    std::vector<uint8_t> rgba;
    if (!readPixels(rgba)) return image;
    // At 32 bits a pixel takes 4 bytes, the same as in rgba, so the copy below fits. When the read
    // fails the image is returned empty.
    image.resize({m_pixelWidth, m_pixelHeight}, 32);
    if (uint8_t* data = image.getData()) std::memcpy(data, rgba.data(), rgba.size());
    return image;
}

}  // namespace platform
