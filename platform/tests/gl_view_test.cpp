// The view's frames, delegate stack, overlays and touches, on a view that was
// never opened (no GL is needed for the order of the calls).

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gl_view.h"

namespace {

using Trace = std::vector<std::string>;

struct TracedDelegate : platform::GLViewDelegate {
    TracedDelegate(std::string name, Trace& trace) : name(std::move(name)), trace(trace) {}
    void renderFrame(platform::GLView&, double step) override {
        trace.push_back(name + " render " + std::to_string(static_cast<int>(step * 10)));
    }
    void afterPresent(platform::GLView&) override { trace.push_back(name + " afterPresent"); }
    void madeDelegateActive(platform::GLView&, platform::GLViewDelegate* d) override {
        trace.push_back(name + " active(" + static_cast<TracedDelegate*>(d)->name + ")");
    }
    void madeDelegateInactive(platform::GLView&, platform::GLViewDelegate* d) override {
        trace.push_back(name + " inactive(" + static_cast<TracedDelegate*>(d)->name + ")");
    }
    void startedAnimation(platform::GLView&) override { trace.push_back(name + " started"); }
    void stoppedAnimation(platform::GLView&) override { trace.push_back(name + " stopped"); }
    void touchBegan(platform::GLView&, TouchId, float, float) override { trace.push_back(name + " touch"); }
    std::string name;
    Trace& trace;
};

struct TracedStatistics : platform::GLViewStatisticsDelegate {
    explicit TracedStatistics(Trace& trace) : trace(trace) {}
    void glViewPreDraw(platform::GLView&) override { trace.push_back("preDraw"); }
    void glViewPreDelegateRender(platform::GLView&) override { trace.push_back("preRender"); }
    void glViewPostDelegateRender(platform::GLView&) override { trace.push_back("postRender"); }
    void glViewPostDraw(platform::GLView&) override { trace.push_back("postDraw"); }
    Trace& trace;
};

struct TracedOverlay : platform::GLViewOverlay {
    TracedOverlay(std::string name, Trace& trace, bool input) : name(std::move(name)), trace(trace), input(input) {}
    void draw(platform::GLView&) override { trace.push_back(name + " draw"); }
    bool takesInput() const override { return input; }
    bool handleEvent(const SDL_Event&) override {
        trace.push_back(name + " event");
        return keep;
    }
    std::string name;
    Trace& trace;
    bool input;
    bool keep = true;
};

TEST(ShellRuntimeGLView, PushAndPopTellTheStackAndTheTopDelegateDraws) {
    Trace trace;
    platform::GLView view;
    TracedDelegate a("A", trace), b("B", trace);
    view.pushDelegate(&a);
    view.pushDelegate(&b);
    EXPECT_EQ(trace, (Trace{"A active(A)", "A inactive(A)", "A active(B)", "B active(B)"}));
    trace.clear();
    EXPECT_FALSE(view.drawViewIfAnimating()) << "a stopped view draws nothing";
    view.startAnimation();
    EXPECT_TRUE(view.drawViewIfAnimating());
    view.popDelegate();
    view.stopAnimation();
    EXPECT_EQ(trace, (Trace{"B started", "B render 1", "B afterPresent", "A inactive(B)", "B inactive(B)",
                            "A active(A)", "A stopped"}));
    view.popDelegate();
    EXPECT_EQ(view.currentDelegate(), nullptr);
}

TEST(ShellRuntimeGLView, AFrameRunsTheStatisticsAroundTheDelegateAndOverlaysBeforeThePresent) {
    Trace trace;
    platform::GLView view;
    TracedDelegate game("game", trace);
    TracedStatistics stats(trace);
    TracedOverlay first("first", trace, false), second("second", trace, true);
    view.pushDelegate(&game);
    view.setStatisticsDelegate(&stats);
    view.addOverlay(&first);
    view.addOverlay(&second);
    view.addOverlay(&first);
    trace.clear();
    view.drawView();
    EXPECT_EQ(trace, (Trace{"preDraw", "preRender", "game render 1", "postRender", "first draw", "second draw",
                            "game afterPresent", "postDraw"}));
    EXPECT_EQ(view.drawnFrames(), 1u);
    view.removeOverlay(&first);
    view.setStatisticsDelegate(nullptr);
    trace.clear();
    view.drawView();
    EXPECT_EQ(trace, (Trace{"game render 1", "second draw", "game afterPresent"}));
}

TEST(ShellRuntimeGLView, AnOverlayThatTakesInputSeesPointerEventsFirstAndTouchesNeedUserInteraction) {
    Trace trace;
    platform::GLView view;
    TracedDelegate game("game", trace);
    TracedOverlay drawnOnly("drawn", trace, false), panel("panel", trace, true);
    view.pushDelegate(&game);
    view.addOverlay(&drawnOnly);
    view.addOverlay(&panel);
    struct : platform::GLViewListener {
    } listener;
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 10;
    press.button.y = 10;
    trace.clear();
    view.handleEvent(press, listener);
    EXPECT_EQ(trace, Trace{"panel event"}) << "the panel kept the press";
    panel.keep = false;
    trace.clear();
    view.handleEvent(press, listener);
    EXPECT_EQ(trace, (Trace{"panel event", "game touch"}));
    view.removeOverlay(&panel);
    view.setUserInteractionEnabled(false);
    trace.clear();
    view.touchBegan(5, 1, 1);
    view.handleEvent(press, listener);
    EXPECT_TRUE(trace.empty()) << "touches reached the game with user interaction off";
}

}  // namespace
