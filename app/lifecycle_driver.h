#pragma once
// Turns the window's events into the application's lifecycle, in the one order
// the application knows whatever order the window manager reports them in:
//   focus lost  -> resign active
//   minimised   -> resign active (when still active), enter background
//   restored    -> enter foreground
//   focus gained-> enter foreground (when still in the background), become active,
//                  then the platform's became-active notification
//   quit        -> resign active (when active), terminate
// Recorded lifecycle lines take the same road. An event that does not move the
// state (a second minimise) does nothing. Keys go on to the game's screen (its
// debug-variables gesture).

#include "platform/view/gl_view.h"

namespace app {

class GameApplicationController;

class LifecycleDriver : public platform::GLViewListener {
public:
    enum class State { NotRunning, Active, Inactive, Background, Terminated };

    explicit LifecycleDriver(GameApplicationController& controller) : m_controller(controller) {}

    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();
    void terminate();
    State state() const { return m_state; }

    // platform::GLViewListener.
    void focusLost() override { resignActive(); }
    void minimized() override { enterBackground(); }
    void restored() override { enterForeground(); }
    void focusGained() override { becomeActive(); }
    void keyDown(int32_t key) override;

private:
    GameApplicationController& m_controller;
    State m_state = State::NotRunning;
};

}  // namespace app
