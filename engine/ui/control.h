#pragma once
// Controls are windows that can be enabled and disabled: enabling lets a control
// take input again and tells its script, disabling stops its input and tells its
// script. Every interactive widget derives from Control; a subclass (a label, a text
// control, a scroll view) overrides initialize, created, tick, setSize or
// processInputEvents as a window would, and may override enable and disable.
// Buttons have no behaviour of their own: scripts give them their look and their
// reactions through the window callbacks. A progress bar shows a child window, the
// fill, pinned to its left edge and as wide as the progress.

#include "engine/lua/ref.h"
#include "engine/ui/window.h"

namespace engine {

class Control : public Window {
    ENGINE_CLASS(Control)
public:
    Control() = default;
    ~Control() override;

    // The window's, then enabled; enable is not called.
    void initialize() override;
    // receive_input true, then on_enable.
    virtual void enable();
    // receive_input false, then on_disable.
    virtual void disable();

    // A change runs enable or disable once; the same value does nothing.
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }
    void setOnEnable(const qvlb::Function& f) { on_enable = f; }
    const qvlb::Function& getOnEnable() const { return on_enable; }
    void setOnDisable(const qvlb::Function& f) { on_disable = f; }
    const qvlb::Function& getOnDisable() const { return on_disable; }

protected:
    // Calls `function` with the control, protected; an empty function calls nothing.
    void callControlCallback(const qvlb::Function& function);

private:
    bool enabled = false;
    qvlb::Function on_enable;
    qvlb::Function on_disable;
};

class Button : public Control {
    ENGINE_CLASS(Button)
};

class ProgressBar : public Control {
    ENGINE_CLASS(ProgressBar)
public:
    // The window's, then the fill window (anchored L to L, one unit in front), then
    // progress 1.
    void created() override;

    // Clamped to [0, 1] (a value that is no number counts as 0); the fill is hidden
    // at 0 and sized to the bar's current size times the progress. Before the bar is
    // created only the value is stored.
    void setProgress(float value);
    float getProgress() const { return progress; }
    // Null until the bar is created.
    Window* getProgressWindow() const;

private:
    // A child of the bar, owned by the tree.
    ActorRef progressWindow;
    float progress = 0;
};

}  // namespace engine
