#pragma once
// The screen that shows the game. Its view is the application's one GL view,
// whose frame and touch delegate it is from construction on: each frame it runs
// one engine update, after each present the engine's after-present step (on the
// view's present thread while the main thread presents, or inline), and it
// hands every touch to the engine's touch mapper (one touch at a time). It starts
// and stops the view's frames when the application becomes active or inactive,
// suspends and resumes the engine around the background, and keeps a small lock
// that lets other flows (purchases, restores, the ad buyout) keep the frames
// stopped while they are under way: while the lock is held, startAnimating and
// stopAnimating do nothing (and startAnimating nothing while the engine is
// suspended either). A holder stops the frames, then locks; to restart it
// unlocks with the key it got, then starts them. Keys grow by one per lock, so a
// stale key never releases a later lock.
//
// It is also the view's statistics delegate while it shows: it feeds an optional
// frame counter and an optional frame-statistics object.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "app/bridge/bridge_view_controller.h"
#include "engine/scene/engine.h"
#include "framework/runtime/screen_stack.h"
#include "platform/view/gl_view.h"

namespace engine {
class TouchMapper;
}

namespace app {

class DebugVarsGestureRecognizer;
class GameViewController;
class GLView2Statistics;

// Shows the debug-variables screen over the game (none until one is installed).
class DebugVarsPresenter {
public:
    virtual ~DebugVarsPresenter() = default;
    virtual void present(GameViewController& controller) = 0;
    virtual void dismiss(GameViewController& controller) = 0;
};

class GameViewController : public fw::Screen,
                           public platform::GLViewDelegate,
                           public platform::GLViewStatisticsDelegate,
                           public BridgeViewController {
public:
    // The sort key of the controller's debug-variables provider.
    static constexpr int32_t kDebugVarsPriority = 99;
    // Durations the frame counter averages.
    static constexpr size_t kFrameTimesCapacity = 30;

    // Pushes itself onto the view's delegate stack and adds its debug-variables
    // provider to the engine. Both outlive the controller.
    GameViewController(platform::GLView& view, engine::Engine& engine);
    ~GameViewController() override;

    platform::GLView& view() const { return m_view; }
    engine::Engine& engine() const { return m_engine; }

    // fw::Screen.
    platform::GLView* glView() const override { return &m_view; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;

    // platform::GLViewDelegate: the engine's update (the view's step is ignored:
    // the engine takes its own time) and its after-present step.
    void renderFrame(platform::GLView& view, double timeStep) override;
    bool implementsOnPresentRenderbuffer() const override { return true; }
    void onPresentRenderbuffer() override;
    bool implementsRedrawLastFrame() const override { return true; }
    // The engine's before-draw step waits, after the frame's scripts and records.
    bool waitsForFrameBefore() const override { return true; }
    bool redrawLastFrame(platform::GLView& view) override;
    void touchBegan(platform::GLView& view, TouchId touch, float x, float y) override;
    void touchMoved(platform::GLView& view, TouchId touch, float x, float y) override;
    void touchEnded(platform::GLView& view, TouchId touch, float x, float y, int32_t taps) override;
    void touchCancelled(platform::GLView& view, TouchId touch, float x, float y) override;

    // platform::GLViewStatisticsDelegate: the frame counter's times, then the statistics object.
    void glViewPreDraw(platform::GLView& view) override;
    void glViewPreDelegateRender(platform::GLView& view) override;
    void glViewPostDelegateRender(platform::GLView& view) override;
    void glViewPostDraw(platform::GLView& view) override;

    // The frame-statistics object (not owned; null for none).
    void setStatistics(GLView2Statistics* statistics) { m_stats = statistics; }
    GLView2Statistics* statistics() const { return m_stats; }

    // The frame counter.
    bool showFPS() const { return m_drawFPS; }
    void setShowFPS(bool show);
    // Would show or hide the counter; there is no counter label on this platform.
    void setFPSState() {}
    // The counter's text: 1 / the mean of the buffered durations, "%.2f"; "0"
    // when the mean is not positive (an empty buffer).
    std::string updateFPS() const;
    const std::deque<double>& frameTimes() const { return m_frameTimes; }

    // The frame driver and its lock.
    void startAnimating() override;
    void stopAnimating() override;
    // False, `key` untouched, when the lock is already held.
    bool lockAnimationStateWithReturnLockKey(unsigned& key) override;
    // False when the lock is free or `key` is not the latest lock's.
    bool unlockAnimationStateWithLockKey(unsigned key) override;
    bool isAnimationStateLocked() const { return m_animationStateLocked; }

    // Background: frames stop, the engine suspends, the lock is taken (or stays
    // with its holder). Foreground: the lock is given back, the engine resumes;
    // the frames stay stopped until activate.
    void suspend();
    void resume();
    // Frames start when this screen is on top of its stack.
    void activate();
    // The statistics are saved, then the frames stop.
    void deactivate();

    // The debug-variables screen, through the presenter: shown once until closed.
    void setDebugVarsPresenter(DebugVarsPresenter* presenter) { m_presenter = presenter; }
    void triggerDebugVarsView();
    void closeDebugVarsView();
    bool isDebugVarsViewShown() const { return m_debugVarsShown; }
    const engine::DebugVarsProvider& debugVarsProvider() const { return m_debugvars; }
    // The view's keys, while this screen shows: its debug-variables gesture (when
    // the configuration has one) opens the screen and closes it again.
    void keyDown(int32_t key);
    bool hasDebugVarsGesture() const { return m_debugvarsRecognizer != nullptr; }

    // Null until the controller first appeared.
    engine::TouchMapper* touchMapper() const { return m_touchMapper.get(); }

private:
    void loadView();

    platform::GLView& m_view;
    engine::Engine& m_engine;
    std::unique_ptr<engine::TouchMapper> m_touchMapper;
    GLView2Statistics* m_stats = nullptr;
    std::unique_ptr<DebugVarsGestureRecognizer> m_debugvarsRecognizer;
    // Whether the view hands the gesture its keys (between appearing and disappearing).
    bool m_gestureInstalled = false;
    engine::DebugVarsProvider m_debugvars;
    DebugVarsPresenter* m_presenter = nullptr;
    bool m_debugVarsShown = false;
    bool m_animationStateLocked = false;
    unsigned m_animationLockKey = 0;
    bool m_drawFPS = false;
    std::deque<double> m_frameTimes;
    double m_frameStart = 0;
    unsigned m_suspendLock = 0;
};

}  // namespace app
