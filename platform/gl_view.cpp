/*
 * Owns the surface the application draws to, a window made by SDL or an offscreen one, and runs
 * input and frames through it. open tries the window first unless headless was asked for, and
 * close undoes either. pollEvents turns SDL events into touches in points for the delegate on top
 * of the stack, and into key, text and focus calls for the listener, after the overlays have had
 * their chance at input. drawView lets the same delegate render, draws the overlays over it, takes
 * a requested capture and presents. The touch map ties input together: moves and ends are passed
 * on only for a touch whose beginning was recorded.
 */
#include "platform/gl_view.h"

#include <EGL/egl.h>
#include <SDL.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine/foundation/log.h"

// SDL keeps its D-Bus connection to the end of the process, where the leak
// checker of sanitizer builds would report it. Mesa's software driver keeps some
// of its blocks referenced only from memory it maps itself, which the checker does
// not scan (valgrind finds nothing lost in the same run).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:swrast_dri.so\n"; }

namespace platform {

GLView::~GLView() { close(); }

// Can be called on an open view: the old surface is closed first. Sides are rounded to the nearest
// pixel, so 375 points at scale 1.5 are 562.5 and become 563. After a fall back to headless the
// result is true and m_error still holds the reason there is no window.
bool GLView::open(const LaunchOptions& options) {
    close();
    m_scale = options.displayScale;
    m_pixelWidth = static_cast<int>(options.displayWidth * options.displayScale + 0.5f);
    m_pixelHeight = static_cast<int>(options.displayHeight * options.displayScale + 0.5f);
    if (!options.headless && openWindow(options)) return true;
    if (!options.headless) dbg::print("GLView - no window (%s); rendering headless", m_error.c_str());
    if (!m_headlessGL.create(options.glesVersion, m_pixelWidth, m_pixelHeight)) {
        m_error = "no headless GL context: " + m_headlessGL.error();
        return false;
    }
    m_headless = true;
    m_driver = "headless";
    m_contextSource = "EGL";
    return true;
}

namespace {

bool named(const char* variable) {
    const char* value = SDL_getenv(variable);
    return value && *value;
}

// SDL's video drivers in its own order, without Wayland when no compositor is
// named: its client library would only print an error about XDG_RUNTIME_DIR. A
// driver the user chose is left alone.
void skipUnreachableWayland() {
    // Any of these names means that the user chose a driver or that a compositor can be found, and
    // SDL's own choice stands.
    if (named("SDL_VIDEODRIVER") || named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET")) return;
    std::string drivers;
    // Builds the comma-separated list the hint expects: from x11, wayland and offscreen it makes
    // "x11,offscreen". SDL tries the names in that order, and it reads the hint when video starts,
    // so this must run before SDL_InitSubSystem.
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (!driver || std::strcmp(driver, "wayland") == 0) continue;
        if (!drivers.empty()) drivers += ',';
        drivers += driver;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

}  // namespace

bool GLView::openWindow(const LaunchOptions& options) {
    // SDL picks the context's source: on X11 GLX where the server offers ES
    // profiles (its frames reach the server without the copy EGL makes each
    // present there), EGL otherwise and for ES 1, which GLX cannot make.
    skipUnreachableWayland();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        m_error = std::string("no display: ") + SDL_GetError();
        return false;
    }
    // Set only after a successful start, so that close matches it with exactly one
    // SDL_QuitSubSystem; SDL counts these calls.
    m_sdlVideo = true;
    // SDL falls back to drivers that show nothing; the headless surface serves then.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        m_error = std::string("no display (SDL offers only the '") + (driver ? driver : "") + "' video driver)";
        close();
        return false;
    }
    // The attributes have to be set before the window is created, since SDL chooses the window's
    // pixel format from them. ES 1 is requested as 1.1 and other versions with minor 0.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, options.glesVersion);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, options.glesVersion == 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    m_window = SDL_CreateWindow("kirvolt", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, m_pixelWidth,
                                m_pixelHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    // close has left m_glContext null, so the one test below catches a failed window as well as a
    // failed context.
    if (m_window) m_glContext = SDL_GL_CreateContext(m_window);
    if (!m_glContext) {
        // SDL's error text is copied before close, whose own SDL calls could replace it.
        m_error = std::string("no OpenGL ES context: ") + SDL_GetError();
        close();
        return false;
    }
    SDL_GL_MakeCurrent(m_window, m_glContext);
    // Applies to the current context, so it must follow SDL_GL_MakeCurrent. A driver that refuses
    // the interval does not stop the view from opening.
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    // The window system may grant another size than the one requested; finger positions and
    // readPixels depend on the real one.
    SDL_GL_GetDrawableSize(m_window, &m_pixelWidth, &m_pixelHeight);
    m_driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    // EGL sees a current context only if it was created through EGL.
    m_contextSource = eglGetCurrentContext() != EGL_NO_CONTEXT ? "EGL" : "GLX";
    dbg::print("GLView - window %dx%d on video driver '%s', GL context from %s", m_pixelWidth, m_pixelHeight,
               m_driver.c_str(), m_contextSource.c_str());
    return true;
}

// Releases in the reverse order of creation: the context before its window, the window before
// SDL's video. Each handle is cleared, so a repeated call finds nothing left to release. Touches
// in progress are forgotten without a cancel reaching the delegate. The pixel size stays, which
// lets open go on to the headless surface after openWindow has failed and closed.
void GLView::close() {
    m_headlessGL.destroy();
    if (m_glContext) SDL_GL_DeleteContext(m_glContext);
    m_glContext = nullptr;
    if (m_window) SDL_DestroyWindow(m_window);
    m_window = nullptr;
    if (m_sdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    m_sdlVideo = false;
    m_headless = false;
    m_animating = false;
    m_touches.clear();
}

bool GLView::pollEvents(GLViewListener& listener) {
    // Without a window no events are read, and only the quit flag decides the answer.
    if (!m_window) return !m_quit;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event, listener);
    return !m_quit;
}

void GLView::cancelTouches() {
    std::map<int64_t, Point> touches;
    // The map is emptied before any delegate is called, so a delegate that causes another cancel
    // neither disturbs this loop nor receives the same touch twice.
    touches.swap(m_touches);
    for (const auto& [id, p] : touches) touchCancelled(id, p.x, p.y);
}

void GLView::touchBegan(int64_t touch, float x, float y) {
    // Only the beginning is held back. A touch already under way when interaction is switched off
    // still gets its moves and its end, so the delegate is not left with a finger that never
    // lifts.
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
    // An overlay has to want input and also consume the event; otherwise the one below is asked.
    // The first to consume it ends the search.
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
        if ((*it)->takesInput() && (*it)->handleEvent(event)) return true;
    return false;
}

void GLView::handleEvent(const SDL_Event& event, GLViewListener& listener) {
    // Mouse positions are multiplied by this: at scale 2, x = 300 becomes 150 points. Finger
    // positions arrive as fractions from 0 to 1 and are multiplied by the width or height in
    // points instead, so 0.25 of a 640 pixel wide view is 80.
    const float points = 1.0f / m_scale;
    const float widthPoints = static_cast<float>(m_pixelWidth) * points;
    const float heightPoints = static_cast<float>(m_pixelHeight) * points;
    switch (event.type) {
    case SDL_QUIT:
        // Only noted here: pollEvents still handles the rest of the queue and then returns false.
        m_quit = true;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            // The release may go to another window once the focus is gone, so touches are
            // cancelled now, before the listener hears of it.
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
        // Overlays may use the wheel, but it has no counterpart among touches. Leaving here also
        // keeps the code below from reading a wheel event as a button event.
        if (overlayTookEvent(event) || event.type == SDL_MOUSEWHEEL) break;
        // Touches arrive as finger events too.
        const bool synthetic = event.type == SDL_MOUSEMOTION ? event.motion.which == SDL_TOUCH_MOUSEID
                                                             : event.button.which == SDL_TOUCH_MOUSEID;
        // SDL also makes mouse events out of touches; without this test one finger would be
        // followed twice, under its own id and as the mouse.
        if (synthetic) break;
        if (event.type == SDL_MOUSEMOTION) {
            auto it = m_touches.find(kMouseTouch);
            // Motion with no button held has no entry in the map and is ignored.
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
            // Reached only if the press was recorded, so a release after a cancel is not reported.
            // SDL's click count serves as the number of taps: 2 for a double click.
            touchEnded(kMouseTouch, p.x, p.y, event.button.clicks);
        }
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        if (overlayTookEvent(event)) break;
        // Negative ids become 0, so no finger is stored under a negative key.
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
            // Finger events carry no click count, so each one ends as a single tap.
            touchEnded(id, p.x, p.y, 1);
        }
        break;
    }
    default:
        break;
    }
}

// Posts an event with no content, which handleEvent ignores; its arrival alone ends the wait in
// waitForEvents. The headless wait is a plain sleep that an event could not end, so nothing is
// posted there.
void GLView::wakeUp() {
    if (m_headless) return;
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

void GLView::waitForEvents(double seconds) {
    if (m_window) {
        // A negative time waits without limit, and a wait that rounds to 0 ms returns at once:
        // 0.0167 s gives 17 ms, 0.0004 s gives none. The cap keeps the conversion within an int.
        // The null passed to SDL below leaves the event in the queue for pollEvents.
        const int ms = seconds < 0 ? -1 : static_cast<int>(std::min(seconds * 1000.0 + 0.5, 1e9));
        if (ms < 0)
            SDL_WaitEvent(nullptr);
        else if (ms > 0)
            SDL_WaitEventTimeout(nullptr, ms);
        return;
    }
    // Nothing arrives headless: a wait for an event alone would never end.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 3600.0)));
}

// The change is announced to the whole stack and not only to the two delegates concerned. With A
// on the stack and B pushed, A hears that A is inactive, then A and B both hear that B is active.
// The first push has no current delegate and so sends no inactive call.
void GLView::pushDelegate(GLViewDelegate* delegate) {
    if (!delegate) return;
    const std::vector<GLViewDelegate*> stack = m_delegates;
    if (GLViewDelegate* current = currentDelegate())
        for (GLViewDelegate* d : stack) d->madeDelegateInactive(*this, current);
    m_delegates.push_back(delegate);
    for (GLViewDelegate* d : m_delegates) d->madeDelegateActive(*this, delegate);
}

void GLView::popDelegate() {
    if (m_delegates.empty()) return;
    GLViewDelegate* leaving = m_delegates.back();
    // The leaving delegate is still on the stack here and so hears of its own deactivation.
    // Popping B from A and B tells both that B is inactive, then tells A that A is active;
    // emptying the stack sends no active call.
    for (GLViewDelegate* d : std::vector<GLViewDelegate*>(m_delegates)) d->madeDelegateInactive(*this, leaving);
    m_delegates.pop_back();
    if (GLViewDelegate* current = currentDelegate())
        for (GLViewDelegate* d : std::vector<GLViewDelegate*>(m_delegates)) d->madeDelegateActive(*this, current);
}

void GLView::addOverlay(GLViewOverlay* overlay) {
    // Null is ignored, and so is an overlay already in the list, which would otherwise be drawn
    // twice in each frame.
    if (overlay && std::find(m_overlays.begin(), m_overlays.end(), overlay) == m_overlays.end())
        m_overlays.push_back(overlay);
}

void GLView::removeOverlay(GLViewOverlay* overlay) {
    std::erase(m_overlays, overlay);
}

bool GLView::overlayTakesInput() const {
    return std::any_of(m_overlays.begin(), m_overlays.end(), [](const GLViewOverlay* o) { return o->takesInput(); });
}

// Sets a flag and tells the current delegate; nothing is drawn here. drawViewIfAnimating obeys the
// flag, while drawView draws whatever its value.
void GLView::startAnimation() {
    m_animating = true;
    if (GLViewDelegate* d = currentDelegate()) d->startedAnimation(*this);
}

void GLView::stopAnimation() {
    m_animating = false;
    if (GLViewDelegate* d = currentDelegate()) d->stoppedAnimation(*this);
}

bool GLView::drawViewIfAnimating() {
    if (!m_animating) return false;
    drawView();
    return true;
}

void GLView::drawView() {
    if (m_statistics) m_statistics->glViewPreDraw(*this);
    if (m_statistics) m_statistics->glViewPreDelegateRender(*this);
    // Remembered for the step after the present. It is looked up in the stack again before that
    // call, because it may have been popped while the frame was drawn and must then not be used.
    GLViewDelegate* delegate = currentDelegate();
    if (delegate) delegate->renderFrame(*this, 0.1);
    if (m_statistics) m_statistics->glViewPostDelegateRender(*this);
    // Drawn in the order added, so the last one ends on top, matching the order in which input is
    // offered. The loop runs over a copy, so an overlay may change the list while drawing.
    for (GLViewOverlay* overlay : std::vector<GLViewOverlay*>(m_overlays)) overlay->draw(*this);
    // Read after the overlays, so that they are in the picture, and before the present, since a
    // swap leaves the back buffer's contents undefined. The request serves one frame: the pointer
    // is cleared whether or not the read worked.
    if (m_capture) {
        m_captureFailed = !readPixels(*m_capture);
        m_capture = nullptr;
    }
    present();
    ++m_drawn;
    // The delegate that drew is the one whose after-present step runs, even if the
    // frame changed the stack.
    if (delegate && std::find(m_delegates.begin(), m_delegates.end(), delegate) != m_delegates.end())
        delegate->afterPresent(*this);
    // Comes after the delegate's after-present step, so a measurement ending here includes that
    // step.
    if (m_statistics) m_statistics->glViewPostDraw(*this);
}

void GLView::present() {
    if (m_window) {
        SDL_GL_SwapWindow(m_window);
    } else if (m_headless) {
        // There is no swap to push the work along, so glFinish waits until the frame has really
        // been drawn.
        glFinish();
    }
    ++m_presented;
}

// Needs the view's context to be current. The pixels go to a buffer of its own first, so `rgba` is
// unchanged whenever the result is false.
bool GLView::readPixels(std::vector<uint8_t>& rgba) const {
    if (m_pixelWidth <= 0 || m_pixelHeight <= 0 || (!m_window && !m_headless)) return false;
    const size_t row = static_cast<size_t>(m_pixelWidth) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(m_pixelHeight));
    // Rows must be packed without padding to match the buffer. Under an alignment of 8, a row of 3
    // pixels would take 16 bytes instead of 12 and the read would run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_pixelWidth, m_pixelHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    // An error left over from an earlier GL call is reported here too and makes the read count as
    // failed.
    if (glGetError() != GL_NO_ERROR) return false;
    rgba.resize(bottomUp.size());
    // GL delivers the bottom row first, while the result starts at the top: with a height of 480,
    // row 0 is copied from row 479.
    for (int y = 0; y < m_pixelHeight; ++y)
        std::memcpy(rgba.data() + row * y, bottomUp.data() + row * (m_pixelHeight - 1 - y), row);
    // The alpha left by blending is not meant as transparency, so each pixel is made opaque.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return true;
}

}  // namespace platform
