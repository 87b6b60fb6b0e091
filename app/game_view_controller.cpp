/*
 * Sits between the GL view and the engine: the view calls in for frames, presents and touches, and
 * the calls go on to the engine or its touch mapper. Whether frames run is settled in
 * startAnimating and stopAnimating, which the appearance, lifecycle and lock-holding paths share;
 * both do nothing under the lock, so whoever takes it has to stop the frames first. After a
 * suspend, resume has to come before activate. The draw callbacks also time frames into a short
 * buffer that updateFPS averages.
 */
#include "app/game_view_controller.h"

#include <cstdio>

#include "app/debug_vars/debug_vars_gesture_recognizer.h"
#include "app/frame_statistics.h"
#include "engine/foundation/clock.h"
#include "engine/scene/touch_mapper.h"

namespace app {

GameViewController::GameViewController(platform::GLView& view, engine::Engine& engine)
    : m_view(view), m_engine(engine) {
    // From here on the view can call in, before viewWillAppear has made the touch mapper, which is
    // why the touch methods test it for null.
    m_view.pushDelegate(this);
    // The frame before draws while this one ticks and records.
    m_engine.setBeforeDraw(this, [this] { m_view.waitForFrameBefore(); });
    m_debugvarsRecognizer = DebugVarsGestureRecognizer::createWithTarget([this] {
        if (m_debugVarsShown)
            closeDebugVarsView();
        else
            triggerDebugVarsView();
    });
    m_debugvars.sortKey = kDebugVarsPriority;
    m_engine.addDebugVarsProvider(&m_debugvars);
}

GameViewController::~GameViewController() {
    // The screen's close would otherwise reach this controller after it is gone.
    closeDebugVarsView();
    // The engine outlives this controller and holds a pointer to its member and a callback that
    // captures `this`, so both have to be taken back here.
    m_engine.removeDebugVarsProvider(&m_debugvars);
    m_engine.removeBeforeDraw(this);
    // Pops itself only from the top: a delegate pushed later pops itself first.
    if (m_view.currentDelegate() == this) m_view.popDelegate();
    if (m_view.statisticsDelegate() == this) m_view.setStatisticsDelegate(nullptr);
}

void GameViewController::loadView() {
    m_touchMapper = std::make_unique<engine::TouchMapper>(
        m_engine, engine::Vector2<float>{m_view.pointWidth(), m_view.pointHeight()});
    m_touchMapper->setMaxTouches(1);
}

void GameViewController::viewWillAppear() {
    if (!m_touchMapper) loadView();
    // Stays false when there is no recognizer, so keyDown can test this flag alone before it
    // dereferences the pointer.
    m_gestureInstalled = m_debugvarsRecognizer != nullptr;
    m_view.setStatisticsDelegate(this);
}

void GameViewController::viewDidAppear() {
    if (m_stats) m_stats->start();
    startAnimating();
    setFPSState();
}

void GameViewController::viewWillDisappear() {
    stopAnimating();
    m_gestureInstalled = false;
    // Cleared only while it is still this controller, so a delegate that another object has set
    // since then keeps its place.
    if (m_view.statisticsDelegate() == this) m_view.setStatisticsDelegate(nullptr);
}

void GameViewController::viewDidDisappear() { setFPSState(); }

void GameViewController::renderFrame(platform::GLView&, double) { m_engine.update(); }

bool GameViewController::redrawLastFrame(platform::GLView&) {
    // A suspended engine has no renderer.
    if (m_engine.isSuspended()) return false;
    // The scene as the last frame left it: a render with no step.
    m_engine.render();
    return true;
}

void GameViewController::onPresentRenderbuffer() { m_engine.idleStep(); }

void GameViewController::touchBegan(platform::GLView&, TouchId touch, float x, float y) {
    if (m_touchMapper) m_touchMapper->begin(touch, {x, y});
}

void GameViewController::touchMoved(platform::GLView&, TouchId touch, float x, float y) {
    if (m_touchMapper) m_touchMapper->move(touch, {x, y});
}

void GameViewController::touchEnded(platform::GLView&, TouchId touch, float x, float y, int32_t taps) {
    if (m_touchMapper) m_touchMapper->end(touch, {x, y}, taps);
}

void GameViewController::touchCancelled(platform::GLView&, TouchId touch, float x, float y) {
    if (m_touchMapper) m_touchMapper->cancel(touch, {x, y});
}

void GameViewController::glViewPreDraw(platform::GLView& view) {
    if (m_drawFPS) m_frameStart = engine::now();
    if (m_stats) m_stats->glViewPreDraw(view);
}

void GameViewController::glViewPreDelegateRender(platform::GLView& view) {
    if (m_stats) m_stats->glViewPreDelegateRender(view);
}

void GameViewController::glViewPostDelegateRender(platform::GLView& view) {
    if (m_stats) m_stats->glViewPostDelegateRender(view);
}

void GameViewController::glViewPostDraw(platform::GLView& view) {
    if (m_drawFPS) {
        // The oldest duration leaves before the new one enters, so the buffer stays within its
        // capacity and the mean follows recent frames.
        if (m_frameTimes.size() == kFrameTimesCapacity) m_frameTimes.pop_front();
        m_frameTimes.push_back(engine::now() - m_frameStart);
    }
    if (m_stats) m_stats->glViewPostDraw(view);
}

void GameViewController::setShowFPS(bool show) {
    if (show == m_drawFPS) return;
    m_drawFPS = show;
    setFPSState();
}

// Averages durations, not rates: 0.01 and 0.03 have the mean 0.02 and give "50.00", where
// averaging the two rates would give 66.67.
std::string GameViewController::updateFPS() const {
    double sum = 0;
    for (double t : m_frameTimes) sum += t;
    const double mean = m_frameTimes.empty() ? 0 : sum / static_cast<double>(m_frameTimes.size());
    if (!(mean > 0)) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1.0 / mean);
    return text;
}

void GameViewController::startAnimating() {
    // A holder that lets go while the game is in the background (a late store
    // answer) restarts nothing: the engine is suspended, and activation restarts.
    if (m_animationStateLocked || m_engine.isSuspended()) return;
    m_view.setUserInteractionEnabled(true);
    m_view.startAnimation();
}

void GameViewController::stopAnimating() {
    if (m_animationStateLocked) return;
    m_view.stopAnimation();
    m_view.setUserInteractionEnabled(false);
}

bool GameViewController::lockAnimationStateWithReturnLockKey(unsigned& key) {
    if (m_animationStateLocked) return false;
    m_animationStateLocked = true;
    // The first key is 1, so the initial 0 in m_suspendLock does not match it: a resume with no
    // suspend before it leaves another holder's lock in place.
    key = ++m_animationLockKey;
    return true;
}

bool GameViewController::unlockAnimationStateWithLockKey(unsigned key) {
    if (!m_animationStateLocked || key != m_animationLockKey) return false;
    m_animationStateLocked = false;
    return true;
}

void GameViewController::suspend() {
    // Has to come before the lock, under which it would do nothing. If another flow already holds
    // the lock, taking it fails and m_suspendLock keeps its older key: with a purchase holding key
    // 3 and m_suspendLock at 2, the unlock in resume is refused and the purchase can still release
    // with 3.
    stopAnimating();
    m_engine.suspend();
    lockAnimationStateWithReturnLockKey(m_suspendLock);
}

void GameViewController::resume() {
    unlockAnimationStateWithLockKey(m_suspendLock);
    m_engine.resume();
}

void GameViewController::activate() {
    if (screenStack() && screenStack()->top() == this) startAnimating();
}

void GameViewController::deactivate() {
    if (m_stats) m_stats->saveCSV("stats_%d.csv");
    stopAnimating();
}

void GameViewController::triggerDebugVarsView() {
    if (!m_presenter || m_debugVarsShown) return;
    // Set before the presenter is called, so a second trigger from inside present returns at once;
    // closeDebugVarsView clears it before dismiss for the same reason.
    m_debugVarsShown = true;
    m_presenter->present(*this);
}

void GameViewController::closeDebugVarsView() {
    if (!m_presenter || !m_debugVarsShown) return;
    m_debugVarsShown = false;
    m_presenter->dismiss(*this);
}

void GameViewController::keyDown(int32_t key) {
    if (m_gestureInstalled) m_debugvarsRecognizer->keyDown(key);
}

}  // namespace app
