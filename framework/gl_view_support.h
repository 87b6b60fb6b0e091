#pragma once
// What ties the platform's GL view to the framework: the shell's run loop as the
// view's frame scheduler (its repeating timer, the hand-over to the main thread
// that the drawing thread waits on). The forced-redraw add-on is
// gl_view_force_render_addon.h.

#include "framework/runtime/run_loop.h"
#include "platform/view/gl_view.h"

namespace fw {

class RunLoopGLViewScheduler final : public platform::GLViewScheduler {
public:
    // `loop` must outlive the scheduler's use.
    explicit RunLoopGLViewScheduler(RunLoop& loop) : m_loop(loop) {}

    TimerId scheduleRepeating(double period, std::function<void()> function) override {
        return m_loop.every(period, std::move(function));
    }
    void cancelRepeating(TimerId timer) override { m_loop.cancel(timer); }
    bool runOnMainAndWait(std::function<void()> function) override {
        return m_loop.runOnMainAndWait(std::move(function));
    }
    void performHandoffs() override { m_loop.performHandoffs(); }
    double now() const override;

private:
    RunLoop& m_loop;
};

}  // namespace fw
