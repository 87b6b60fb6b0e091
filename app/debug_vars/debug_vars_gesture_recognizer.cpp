/*
 * Compares key codes with F12 and runs the stored callback; the launch option is read at creation,
 * so callers must expect a null pointer.
 */
#include "app/debug_vars/debug_vars_gesture_recognizer.h"

#include <SDL_keycode.h>

#include "platform/device/launch_options.h"

namespace app {

const int32_t DebugVarsGestureRecognizer::kKey = SDLK_F12;

std::unique_ptr<DebugVarsGestureRecognizer> DebugVarsGestureRecognizer::createWithTarget(std::function<void()> action) {
    if (!platform::launchOptions().debugVars) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<DebugVarsGestureRecognizer>(new DebugVarsGestureRecognizer(std::move(action)));
}

bool DebugVarsGestureRecognizer::keyDown(int32_t key) {
    if (key != kKey) return false;
    if (m_action) m_action();
    return true;
}

}  // namespace app
