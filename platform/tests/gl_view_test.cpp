// The view's frames and delegate stack (a recording renderer shows where the
// renderer's calls fall), its overlays and touches, and its screenshot on live
// headless contexts.

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/opengl/gl_api.h"
#include "platform/view/gl_view.h"

namespace {

using Trace = std::vector<std::string>;

// Each callback appends one entry to a trace it only refers to, so delegates, statistics, overlays
// and renderer given the same trace show the order of their calls across objects. The trace has to
// outlive them.
struct TracedDelegate : platform::GLViewDelegate {
    TracedDelegate(std::string name, Trace& trace) : name(std::move(name)), trace(trace) {}
    void renderFrame(platform::GLView&, double step) override {
        // to_string writes six decimals and the cut keeps three characters without rounding: 0.1
        // and 0.19 both read "0.1", and 1/60 (0.016667) reads "0.0". An expected "0.0" therefore
        // stands for any step below 0.1.
        trace.push_back(name + " render(" + std::to_string(step).substr(0, 3) + ")");
    }
    // The name in front is the delegate being told and the one in brackets is the delegate it is
    // told about, so "A active(B)" is A hearing of B. The cast holds only while the view's stack
    // has nothing but TracedDelegates on it; a test that mixes in another kind must not use this
    // type.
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

// Brackets the frame from outside: the draw pair encloses the whole frame, the render pair just
// the delegate's part of it.
struct TracedStatistics : platform::GLViewStatisticsDelegate {
    explicit TracedStatistics(Trace& trace) : trace(trace) {}
    void glViewPreDraw(platform::GLView&) override { trace.push_back("preDraw"); }
    void glViewPreDelegateRender(platform::GLView&) override { trace.push_back("preRender"); }
    void glViewPostDelegateRender(platform::GLView&) override { trace.push_back("postRender"); }
    void glViewPostDraw(platform::GLView&) override { trace.push_back("postDraw"); }
    Trace& trace;
};

// Records the view's calls; no GL.
struct TracedRenderer : platform::GLViewRenderer {
    explicit TracedRenderer(Trace& trace) : trace(trace) {}
    int type() const override { return 0; }
    void prepareRenderBuffer() override { trace.push_back("prepare"); }
    void presentRenderBuffer() override { trace.push_back("present"); }
    // Reports success without looking at the layer, so no test here can fail on a resize.
    bool resizeFromLayer(platform::GLLayer&) override { return true; }
    void killPresentThread() override {}
    // Kept in a field instead of traced, so a push or pop can be checked by the target it leaves
    // and the expected frame traces stay free of it.
    void setPresentThreadTarget(platform::GLViewDelegate* target) override { this->target = target; }
    Trace& trace;
    // Null stands for no present-thread work, which is also the state before the view has set
    // anything.
    platform::GLViewDelegate* target = nullptr;
};

struct TracedOverlay : platform::GLViewOverlay {
    TracedOverlay(std::string name, Trace& trace, bool input) : name(std::move(name)), trace(trace), input(input) {}
    void draw(platform::GLView&) override { trace.push_back(name + " draw"); }
    bool takesInput() const override { return input; }
    // The result says whether the overlay keeps the event: true ends it here, false lets the view
    // pass it on to the delegate.
    bool handleEvent(const SDL_Event&) override {
        trace.push_back(name + " event");
        return keep;
    }
    std::string name;
    Trace& trace;
    // Fixed at construction; it decides whether the view offers events to the overlay and has no
    // part in drawing.
    bool input;
    bool keep = true;
};

TEST(GLViewFrames, PushAndPopTellEveryDelegateOldestFirst) {
    Trace trace;
    platform::GLView view;
    TracedDelegate a("A", trace), b("B", trace);
    view.pushDelegate(&a);
    // Drops the calls of the first push, so the next comparison sees the second push alone.
    trace.clear();
    view.pushDelegate(&b);
    // The old top is announced inactive before B joins the stack, so B never hears of it. The news
    // of B then goes to both, A first.
    EXPECT_EQ(trace, (Trace{"A inactive(A)", "A active(B)", "B active(B)"}));
    trace.clear();
    view.popDelegate();
    // B is still on the stack while its own end is announced, so it hears that too; it is gone by
    // the time A is announced active.
    EXPECT_EQ(trace, (Trace{"A inactive(B)", "B inactive(B)", "A active(A)"}));
    EXPECT_EQ(view.currentDelegate(), &a);
    trace.clear();
    view.popDelegate();
    EXPECT_EQ(trace, Trace{"A inactive(A)"}) << "nothing becomes active on an empty stack";
    EXPECT_EQ(view.currentDelegate(), nullptr);
}

TEST(GLViewFrames, EachKindOfFrameCallsItsStepsInOrder) {
    Trace trace;
    TracedDelegate game("game", trace);
    TracedStatistics stats(trace);
    // One kind of frame: which parts the view is given, which draw call is made, and the whole
    // trace that call must leave. A step too many fails the row just as a missing one does.
    struct Row {
        const char* name;
        bool statistics;
        bool delegate;
        bool presenting;
        Trace expected;
    };
    // The last row has statistics set and still expects none of their calls: a draw without
    // presenting leaves out the statistics along with the present.
    const std::vector<Row> rows = {
        {"with statistics",
         true,
         true,
         true,
         {"preDraw", "prepare", "preRender", "game render(0.1)", "postRender", "present", "postDraw"}},
        {"without statistics", false, true, true, {"prepare", "game render(0.1)", "present"}},
        {"without a delegate",
         true,
         false,
         true,
         {"preDraw", "prepare", "preRender", "postRender", "present", "postDraw"}},
        {"without presenting", true, true, false, {"prepare", "game render(0.0)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new view for each row, as drawnFrames is compared with 1 or 0 and a count carried over
        // from the row before would break that.
        platform::GLView view;
        view.adoptRenderer(std::make_unique<TracedRenderer>(trace));
        if (row.delegate) view.pushDelegate(&game);
        view.setStatisticsDelegate(row.statistics ? &stats : nullptr);
        // Pushing the delegate has already written its active entry; clearing here leaves the
        // frame's calls alone in the trace.
        trace.clear();
        if (row.presenting)
            view.drawView();
        else
            view.drawViewWithoutPresenting();
        EXPECT_EQ(trace, row.expected);
        // The counter moves with drawView and stays at 0 for a draw without presenting, although
        // the delegate did render.
        EXPECT_EQ(view.drawnFrames(), row.presenting ? 1u : 0u);
    }
}

// The overlays draw after the delegate, before the present; the one added twice once.
TEST(GLViewFrames, OverlaysDrawOverTheFrameBeforeThePresent) {
    Trace trace;
    platform::GLView view;
    view.adoptRenderer(std::make_unique<TracedRenderer>(trace));
    TracedDelegate game("game", trace);
    TracedOverlay first("first", trace, false), second("second", trace, true);
    view.pushDelegate(&game);
    view.addOverlay(&first);
    view.addOverlay(&second);
    // Adding an overlay again neither doubles it nor moves it to the end: "first" still draws
    // ahead of "second" below.
    view.addOverlay(&first);
    trace.clear();
    view.drawView();
    EXPECT_EQ(trace, (Trace{"prepare", "game render(0.1)", "first draw", "second draw", "present"}));
    // One removal is enough after the two adds, because the second add left no entry behind.
    view.removeOverlay(&first);
    trace.clear();
    view.drawView();
    EXPECT_EQ(trace, (Trace{"prepare", "game render(0.1)", "second draw", "present"}));
}

// The present thread follows the top delegate after every push and pop: the top
// one's work when it has some, none otherwise, and none at all inline.
TEST(GLViewFrames, ThePresentThreadServesTheTopDelegateWithWorkAfterThePresent) {
    // The true result is what makes the view hand this delegate over as a present target; a plain
    // TracedDelegate on top yields null instead.
    struct Worker : TracedDelegate {
        using TracedDelegate::TracedDelegate;
        bool implementsOnPresentRenderbuffer() const override { return true; }
        void onPresentRenderbuffer() override { trace.push_back(name + " after present"); }
    };
    Trace trace;
    Worker game("game", trace);
    TracedDelegate plain("plain", trace);
    platform::GLView view;
    auto owned = std::make_unique<TracedRenderer>(trace);
    // Taken before the move, since the view owns the renderer afterwards and the test still needs
    // to read its target. The reference is good only as long as the view keeps that renderer.
    TracedRenderer& renderer = *owned;
    view.adoptRenderer(std::move(owned));
    view.pushDelegate(&game);
    EXPECT_EQ(renderer.target, &game);
    view.pushDelegate(&plain);
    EXPECT_EQ(renderer.target, nullptr);
    view.popDelegate();
    EXPECT_EQ(renderer.target, &game);
    trace.clear();
    view.drawView();
    // The recording renderer has no thread to run the target, so the absence of "game after
    // present" shows that the view does not do the work itself when it is not inline.
    EXPECT_EQ(trace, (Trace{"prepare", "game render(0.1)", "present"})) << "the present thread does that work";

    // Inline: the work follows the present on the main thread.
    platform::GLView inlineView;
    platform::LaunchOptions options;
    options.headless = true;
    platform::GLViewSetup setup;
    // Type 7 opens the view without a renderer of its own, which leaves the place free for the
    // recording one adopted below.
    setup.rendererType = 7;
    setup.inlinePresent = true;
    ASSERT_TRUE(inlineView.open(options, setup));
    auto inlineOwned = std::make_unique<TracedRenderer>(trace);
    TracedRenderer& inlineRenderer = *inlineOwned;
    inlineView.adoptRenderer(std::move(inlineOwned));
    inlineView.pushDelegate(&game);
    EXPECT_EQ(inlineRenderer.target, nullptr);
    trace.clear();
    inlineView.drawView();
    EXPECT_EQ(trace, (Trace{"prepare", "game render(0.1)", "present", "game after present"}));
}

// No renderer: nothing is drawn or presented, yet the view works as a view.
TEST(GLViewFrames, RendererTypeSevenMakesNoRendererAndTheDelegatesAreStillCalled) {
    Trace trace;
    TracedDelegate game("game", trace);
    TracedStatistics stats(trace);
    platform::GLView view;
    platform::LaunchOptions options;
    options.headless = true;
    platform::GLViewSetup setup;
    setup.rendererType = 7;
    ASSERT_TRUE(view.open(options, setup)) << view.error();
    EXPECT_EQ(view.renderer(), nullptr);
    // With no renderer the type reads 0, not the 7 that was asked for, so a 0 alone does not tell
    // that a renderer exists.
    EXPECT_EQ(view.rendererType(), 0);
    view.pushDelegate(&game);
    view.setStatisticsDelegate(&stats);
    trace.clear();
    view.drawView();
    view.clearView();
    // The same frame as with a renderer, less "prepare" and "present". The clearView before it
    // adds nothing, as there is nothing to clear.
    EXPECT_EQ(trace, (Trace{"preDraw", "preRender", "game render(0.1)", "postRender", "postDraw"}));
    EXPECT_EQ(view.presentedFrames(), 0u);
    EXPECT_TRUE(view.getScreenshot().getSize() == (engine::Vector2<int>{0, 0}));
}

TEST(GLViewFrames, AnOverlayThatTakesInputSeesPointerEventsFirstAndTouchesNeedUserInteraction) {
    Trace trace;
    platform::GLView view;
    TracedDelegate game("game", trace);
    TracedOverlay drawnOnly("drawn", trace, false), panel("panel", trace, true);
    view.pushDelegate(&game);
    view.addOverlay(&drawnOnly);
    view.addOverlay(&panel);
    // GLViewListener can be used without overriding anything; handleEvent needs one to report to,
    // and this test expects nothing from it.
    struct : platform::GLViewListener {
    } listener;
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 10;
    press.button.y = 10;
    trace.clear();
    view.handleEvent(press, listener);
    // "drawn event" is missing too: an overlay whose takesInput is false is passed over, even
    // though it was added first.
    EXPECT_EQ(trace, Trace{"panel event"}) << "the panel kept the press";
    panel.keep = false;
    trace.clear();
    view.handleEvent(press, listener);
    EXPECT_EQ(trace, (Trace{"panel event", "game touch"}));
    view.removeOverlay(&panel);
    view.setUserInteractionEnabled(false);
    trace.clear();
    // Tries both ways in, a direct touch and a mouse press. The panel is removed first, since it
    // would otherwise record the press and the trace could not be empty.
    view.touchBegan(5, 1, 1);
    view.handleEvent(press, listener);
    EXPECT_TRUE(trace.empty()) << "touches reached the game with user interaction off";
}

// Clears the top half red and the bottom half blue (with a scissor), alpha 0.
struct HalvesDelegate : platform::GLViewDelegate {
    void renderFrame(platform::GLView& view, double) override {
        const int w = view.pixelWidth(), h = view.pixelHeight();
        // glClear obeys the scissor, so it must be off for blue to reach the whole surface.
        ENGINE_GL(glDisable, GL_SCISSOR_TEST);
        ENGINE_GL(glClearColor, 0.0f, 0.0f, 1.0f, 0.0f);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        ENGINE_GL(glEnable, GL_SCISSOR_TEST);
        // GL counts rows from the bottom, so the rectangle starting at h / 2 is the upper half.
        // Taking h - h / 2 as its height covers an odd size as well: for h = 5 it starts at 2 and
        // is 3 high.
        ENGINE_GL(glScissor, 0, h / 2, w, h - h / 2);
        ENGINE_GL(glClearColor, 1.0f, 0.0f, 0.0f, 0.0f);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        // Left on, the scissor would cut later clears in this context down to the upper half.
        ENGINE_GL(glDisable, GL_SCISSOR_TEST);
    }
};

TEST(GLViewScreenshot, RowsComeTopFirstAtTheViewsPixelSizeAndOpaque) {
    struct Row {
        int rendererType;
        float scale;
    };
    for (const Row row : {Row{0, 1.0f}, Row{0, 2.0f}, Row{1, 1.0f}, Row{1, 2.0f}}) {
        SCOPED_TRACE("renderer " + std::to_string(row.rendererType) + " at scale " + std::to_string(row.scale));
        platform::GLView view;
        platform::LaunchOptions options;
        options.headless = true;
        options.displayWidth = 24;
        options.displayHeight = 30;
        options.displayScale = row.scale;
        platform::GLViewSetup setup;
        setup.rendererType = row.rendererType;
        // The skip returns from the whole test, so the rows after the first one that cannot open
        // are not run either.
        if (!view.open(options, setup)) GTEST_SKIP() << view.error();
        HalvesDelegate halves;
        view.pushDelegate(&halves);
        view.drawViewWithoutPresenting();
        const engine::Image image = view.getScreenshot();
        const int width = static_cast<int>(24 * row.scale), height = static_cast<int>(30 * row.scale);
        ASSERT_TRUE(image.getSize() == (engine::Vector2<int>{width, height}));
        ASSERT_EQ(image.getBitsPerPixel(), 32u);
        const uint8_t* pixels = image.getData();
        // Packs the bytes in R, G, B, A order whatever the machine's byte order, so opaque red is
        // 0xFF0000FF. Rows are taken as tightly packed, four bytes a pixel.
        auto word = [&](int x, int y) {
            const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        EXPECT_EQ(word(0, 0), 0xFF0000FFu) << "row 0 is the top row";
        // The seam between the halves: at scale 1 the height is 30, row 14 is the last red one and
        // row 15 the first blue one.
        EXPECT_EQ(word(width - 1, height / 2 - 1), 0xFF0000FFu);
        EXPECT_EQ(word(0, height / 2), 0x0000FFFFu);
        EXPECT_EQ(word(width - 1, height - 1), 0x0000FFFFu) << "the last row is the bottom one";
        // Byte 3 of each pixel is its alpha. The delegate clears with alpha 0, so 255 here can
        // only come from the screenshot.
        for (size_t i = 3; i < static_cast<size_t>(width * height * 4); i += 4)
            ASSERT_EQ(pixels[i], 255) << "alpha at byte " << i;
        // The delegate was declared after the view and is destroyed before it, so it leaves the
        // stack while it still exists.
        view.popDelegate();
    }
}

// A frame that stops the frames (a script that holds the game still for a purchase)
// is the last one drawn: kept for the picture as it was before its present, since a
// window's cannot be read back once shown, where the frame before it would be drawn
// again mid-frame.
TEST(InterruptPictureFrameAtStop, AFrameThatStopsTheFramesIsTheOneKept) {
    struct Stopping : platform::GLViewDelegate {
        int frames = 0;
        void renderFrame(platform::GLView& view, double) override {
            ++frames;
            ENGINE_GL(glClearColor, frames == 1 ? 1.0f : 0.0f, frames == 1 ? 0.0f : 1.0f, 0.0f, 1.0f);
            ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
            // Called from inside the render, before this frame's present, which is the moment the
            // kept picture has to be taken from.
            if (frames == 2) view.stopAnimation();
        }
    };
    for (const int rendererType : {0, 1}) {
        SCOPED_TRACE("renderer " + std::to_string(rendererType));
        platform::GLView view;
        platform::LaunchOptions options;
        options.headless = true;
        options.displayWidth = 8;
        options.displayHeight = 8;
        platform::GLViewSetup setup;
        setup.rendererType = rendererType;
        if (!view.open(options, setup)) GTEST_SKIP() << view.error();
        std::vector<uint8_t> kept;
        view.keepFrameAtStop(&kept);
        Stopping stopping;
        view.pushDelegate(&stopping);
        view.startAnimation();
        view.drawView();
        view.drawView();
        // Takes the buffer back from the view: it was declared later and is destroyed first, and
        // the view must not be left with a pointer to it.
        view.keepFrameAtStop(nullptr);
        ASSERT_EQ(kept.size(), size_t(8 * 8 * 4));
        // Ties the kept pixels to a present: both calls must name the same one, so the picture
        // belongs to the latest frame.
        EXPECT_EQ(view.frameKeptAtStopPresent(), view.lastPicturePresent());
        // The second frame's green, not the first's red.
        EXPECT_EQ(kept[0], 0);
        EXPECT_EQ(kept[1], 255);
        view.popDelegate();
    }
}

}  // namespace
