#pragma once
// The way into the debug-variables screen. A configuration without debug views
// gets no recognizer at all, as the shipped one did; `kirvolt --debug-vars` gets
// one that answers the F12 key. The game's screen owns it and hands it the view's
// keys while it shows.

#include <cstdint>
#include <functional>
#include <memory>

namespace app {

class DebugVarsGestureRecognizer {
public:
    // F12, as SDL names it.
    static const int32_t kKey;

    // None unless the launch options ask for the debug views.
    static std::unique_ptr<DebugVarsGestureRecognizer> createWithTarget(std::function<void()> action);

    // Runs the action for the gesture's key; answers whether it did.
    bool keyDown(int32_t key);

private:
    explicit DebugVarsGestureRecognizer(std::function<void()> action) : m_action(std::move(action)) {}

    std::function<void()> m_action;
};

}  // namespace app
