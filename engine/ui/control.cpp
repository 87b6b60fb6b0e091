/*
 * Keeps a control's enabled flag, its input and its script callbacks in step, and sizes a progress
 * bar's fill. setEnabled is the way in that compares with the flag and stores it; enable and
 * disable called directly leave the flag alone.
 */
#include "engine/ui/control.h"

#include <algorithm>
#include <cmath>

#include "engine/lua/binding.h"

ENGINE_CLASS_IMPL(engine::Control, engine::Window)
ENGINE_CLASS_IMPL(engine::Button, engine::Control)
ENGINE_CLASS_IMPL(engine::ProgressBar, engine::Control)

namespace engine {

Control::~Control() = default;

void Control::initialize() {
    Window::initialize();
    enabled = true;
}

void Control::enable() {
    setReceiveInput(true);
    callControlCallback(on_enable);
}

void Control::disable() {
    setReceiveInput(false);
    callControlCallback(on_disable);
}

void Control::setEnabled(bool on) {
    if (on == enabled) return;
    // Stored before the callback runs, so a script that asks for the state, or sets the same value
    // again, already meets the new one.
    enabled = on;
    if (on)
        enable();
    else
        disable();
}

void Control::callControlCallback(const qvlb::Function& function) {
    if (function.empty()) return;
    lua_State* L = function.L;
    function.push(L);
    qvlb::pushObject(L, this, false, false);
    function.pcall(1);
}

void ProgressBar::created() {
    Window::created();
    // A bar at the deepest nesting has no room for its fill.
    if (auto* fill = ActorBase::spawnOrDelete(this, new Window)) {
        progressWindow = ActorRef(fill);
        fill->setAnchor({Anchor_L, Anchor_L, {0, 0, 1}});
    }
    setProgress(1.0f);
}

Window* ProgressBar::getProgressWindow() const { return static_cast<Window*>(progressWindow.get()); }

void ProgressBar::setProgress(float value) {
    // NaN is tested first because std::clamp does not turn it into a number within the range.
    const float p = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    progress = p;
    Window* fill = getProgressWindow();
    if (!fill) return;
    fill->setHidden(p == 0);
    // A bar 200 wide at progress 0.25 gets a fill 50 wide and as high as the bar.
    fill->setSize({getSize().x * p, getSize().y});
}

}  // namespace engine
