/*
 * Changes a list of borrowed screen pointers, the last being the top, and tells the screens and
 * the delegate when the top changes. setScreens, push and pop each build a new list and give it to
 * replace, which compares the old and new top. A listed screen points back at its stack, so
 * whichever of the two is destroyed first clears the link held by the other.
 */
#include "framework/runtime/screen_stack.h"

#include <algorithm>

namespace fw {

Screen::~Screen() {
    if (m_stack) m_stack->forget(*this);
}

ScreenStack::~ScreenStack() {
    for (Screen* s : m_screens) s->m_stack = nullptr;
}

void ScreenStack::setScreens(const std::vector<Screen*>& screens) {
    std::vector<Screen*> kept;
    for (Screen* s : screens)
        if (s) kept.push_back(s);
    replace(std::move(kept));
}

void ScreenStack::push(Screen& screen) {
    std::vector<Screen*> screens = m_screens;
    screens.push_back(&screen);
    replace(std::move(screens));
}

void ScreenStack::pop() {
    if (m_screens.empty()) return;
    std::vector<Screen*> screens = m_screens;
    screens.pop_back();
    replace(std::move(screens));
}

void ScreenStack::setVisible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    Screen* shown = top();
    if (!visible || !shown) return;
    if (m_delegate) m_delegate->screenWillShow(*this, *shown);
    shown->viewWillAppear();
    shown->viewDidAppear();
    if (m_delegate) m_delegate->screenDidShow(*this, *shown);
}

void ScreenStack::replace(std::vector<Screen*> screens) {
    Screen* oldTop = top();
    // Clears the old back pointers first: screens that stay get theirs again below, and those that
    // left end with null.
    for (Screen* s : m_screens) s->m_stack = nullptr;
    m_screens = std::move(screens);
    for (Screen* s : m_screens) {
        // A screen lives in one stack at a time.
        if (s->m_stack && s->m_stack != this) s->m_stack->forget(*s);
        s->m_stack = this;
    }
    Screen* newTop = top();
    // Tops are compared by address: going from [A, B] to [C, B] sends no events.
    if (!m_visible || oldTop == newTop) return;
    if (oldTop) oldTop->viewWillDisappear();
    if (newTop && m_delegate) m_delegate->screenWillShow(*this, *newTop);
    if (newTop) newTop->viewWillAppear();
    if (oldTop) oldTop->viewDidDisappear();
    if (newTop) newTop->viewDidAppear();
    if (newTop && m_delegate) m_delegate->screenDidShow(*this, *newTop);
}

// Takes out all entries of the screen, since push may have added it twice.
void ScreenStack::forget(Screen& screen) {
    std::erase(m_screens, &screen);
    screen.m_stack = nullptr;
}

}  // namespace fw
