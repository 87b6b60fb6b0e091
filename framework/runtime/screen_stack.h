#pragma once
// What stands in for the navigation controller: a stack of full-window screens of
// which the top one shows. The shell keeps one for the window: the launch screen
// first, then the game's screen alone. Screens are not owned; one that goes away
// while in a stack leaves it without transition events.
//
// A transition from one top screen to another, while the stack is visible, runs in
// this order: the old top's viewWillDisappear, the delegate's screenWillShow, the
// new top's viewWillAppear, the old top's viewDidDisappear, the new top's
// viewDidAppear, the delegate's screenDidShow. Before the window is visible
// nothing appears; making it visible shows the top screen. Main thread only.

#include <vector>

namespace platform {
class GLView;
}

namespace fw {

class ScreenStack;

class Screen {
public:
    Screen() = default;
    virtual ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

    // The GL view, when the screen shows the application's GL view; else null.
    virtual platform::GLView* glView() const { return nullptr; }

    // The stack the screen is in, or null.
    ScreenStack* screenStack() const { return m_stack; }

private:
    friend class ScreenStack;
    ScreenStack* m_stack = nullptr;
};

class ScreenStackDelegate {
public:
    virtual ~ScreenStackDelegate() = default;
    virtual void screenWillShow(ScreenStack& stack, Screen& screen) = 0;
    virtual void screenDidShow(ScreenStack& stack, Screen& screen) = 0;
};

class ScreenStack {
public:
    ScreenStack() = default;
    ~ScreenStack();
    ScreenStack(const ScreenStack&) = delete;
    ScreenStack& operator=(const ScreenStack&) = delete;

    void setDelegate(ScreenStackDelegate* delegate) { m_delegate = delegate; }

    // Replaces the whole stack (null entries are dropped).
    void setScreens(const std::vector<Screen*>& screens);
    void push(Screen& screen);
    // The top screen leaves; nothing on an empty stack.
    void pop();

    Screen* top() const { return m_screens.empty() ? nullptr : m_screens.back(); }
    const std::vector<Screen*>& screens() const { return m_screens; }

    // Making the stack visible shows its top screen; hiding it changes nothing shown.
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }

private:
    friend class Screen;
    void replace(std::vector<Screen*> screens);
    void forget(Screen& screen);

    std::vector<Screen*> m_screens;
    ScreenStackDelegate* m_delegate = nullptr;
    bool m_visible = false;
};

}  // namespace fw
