// The GL view's frame drivers on the shell's run loop and a test clock, and the
// forced redraw on a screen change. The views make no renderer (type 7): only
// when and where frames are drawn is looked at.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/device_information_addon.h"
#include "framework/gl_view_force_render_addon.h"
#include "framework/gl_view_support.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/screen_stack.h"
#include "framework/runtime/shell_clock.h"
#include "platform/view/gl_view.h"

namespace {

using platform::GLView;

// Records the clock's reading and the thread of every frame, and the notices.
struct Recorder : platform::GLViewDelegate {
    explicit Recorder(const fw::ShellClock& clock, double wish = 0) : clock(clock), wish(wish) {}
    void renderFrame(GLView&, double) override {
        // Uses the steady reading, the one that the loop's timers fall due by, so frame times can
        // be set against timer periods.
        frames.push_back(clock.steady());
        threads.push_back(std::this_thread::get_id());
    }
    // A wish of 0, the default, makes the recorder a delegate that states no frame rate at all.
    bool implementsMaxFramesPerSecond() const override { return wish > 0; }
    double maxFramesPerSecond(GLView&) override { return wish; }
    void startedAnimation(GLView&) override { ++started; }
    void stoppedAnimation(GLView&) override { ++stopped; }
    const fw::ShellClock& clock;
    double wish;
    std::vector<double> frames;
    std::vector<std::thread::id> threads;
    int started = 0;
    int stopped = 0;
};

// A view on the loop's clock with driver `timerType` at system version `version`.
struct DriverFixture {
    explicit DriverFixture(int timerType, const char* version = "7.0") {
        platform::LaunchOptions options;
        options.headless = true;
        platform::GLViewSetup setup;
        setup.rendererType = 7;
        setup.timerType = timerType;
        const auto parsed = fw::DeviceInformationAddon::parseSystemVersion(version);
        setup.systemMajorVersion = parsed.major;
        setup.systemMinorVersion = parsed.minor;
        // Attached before the view opens, so that whichever driver is started runs on this loop
        // and its test clock.
        view.setScheduler(&scheduler);
        // Kept as a flag because a fatal gtest assertion cannot be used in a constructor; the
        // tests assert on it instead.
        opened = view.open(options, setup);
    }
    ~DriverFixture() {
        // Shutting down the loop releases a drawing thread that waits for a hand-over, and
        // detaching the scheduler then joins that thread. In the other order the join could wait
        // for a hand-over that nobody performs.
        loop.shutdown();
        view.setScheduler(nullptr);
    }
    // Moves the clock on by `seconds` (and a hair, so that sums of steps reach the
    // products they stand for), then runs the timers due.
    size_t advance(double seconds) {
        clock.advance(seconds + 1e-9);
        return loop.runDueTimers();
    }

    // The order of these members matters: the loop refers to the clock and the scheduler to the
    // loop, and destruction runs in reverse, so the view goes first.
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::RunLoopGLViewScheduler scheduler{loop};
    GLView view;
    bool opened = false;
};

TEST(GLViewDrivers, TheTimerFollowsTheTopDelegatesFramePeriod) {
    DriverFixture f(1);
    ASSERT_TRUE(f.opened);
    Recorder thirty(f.clock, 30), twenty(f.clock, 20);
    f.view.pushDelegate(&thirty);
    // Despite its name the value is a period in seconds, not a rate.
    EXPECT_DOUBLE_EQ(f.view.maxFramerate(), 1.0 / 30);
    f.view.startAnimation();
    // Six steps of 1/60 s make 0.1 s, which holds three periods of 1/30 s; the half-way steps must
    // not add frames.
    for (int i = 0; i < 3; ++i) {
        f.advance(1.0 / 60);
        f.advance(1.0 / 60);
    }
    EXPECT_EQ(thirty.frames.size(), 3u) << "one frame every 1/30 s";

    // A new wish while animating reschedules the timer at the new period.
    f.view.pushDelegate(&twenty);
    EXPECT_DOUBLE_EQ(f.view.maxFramerate(), 0.05);
    const double pushed = f.clock.steady();
    f.advance(1.0 / 30);
    EXPECT_TRUE(twenty.frames.empty()) << "the 1/30 s timer survived the push";
    // Completes the first 0.05 s since the push: 0.0333 s have passed and 0.0167 s are added. The
    // next step reaches 0.10 s.
    f.advance(0.05 - 1.0 / 30);
    f.advance(0.05);
    ASSERT_EQ(twenty.frames.size(), 2u);
    // The tolerance covers the 1e-9 s that each advance adds on top of its step.
    EXPECT_NEAR(twenty.frames[0] - pushed, 0.05, 1e-6);
    EXPECT_NEAR(twenty.frames[1] - pushed, 0.10, 1e-6);
    // The recorders are declared after the fixture and so are destroyed before it; popping them
    // keeps the view from holding pointers to dead delegates.
    f.view.popDelegate();
    f.view.popDelegate();
}

TEST(GLViewDrivers, StartingTwiceTellsOncePerThreadOrTimerAndEveryTimeForTheLink) {
    struct Row {
        int timerType;
        int started;
        bool animating;
    };
    // With the link, isAnimating stays false even after a start, and both calls reach the
    // delegate. With the thread or the timer the second call changes nothing.
    for (const Row row : {Row{0, 1, true}, Row{1, 1, true}, Row{2, 2, false}}) {
        SCOPED_TRACE("driver " + std::to_string(row.timerType));
        DriverFixture f(row.timerType);
        ASSERT_TRUE(f.opened);
        Recorder recorder(f.clock);
        f.view.pushDelegate(&recorder);
        f.view.startAnimation();
        f.view.startAnimation();
        EXPECT_EQ(recorder.started, row.started);
        EXPECT_EQ(f.view.isAnimating(), row.animating);
        EXPECT_TRUE(f.view.isAnimationStarted());
        f.view.stopAnimation();
        f.view.stopAnimation();
        // The notices for stopping mirror those for starting: one for drivers 0 and 1, two for the
        // link.
        EXPECT_EQ(recorder.stopped, row.started);
        EXPECT_FALSE(f.view.isAnimating());
        f.view.popDelegate();
    }
}

TEST(GLViewDrivers, BelowSystemVersionThreePointOneTheLinkIsATimer) {
    // The rows stand on both sides of the limit: 3.0 still falls back to the timer, 3.1 keeps the
    // link.
    const std::pair<const char*, int> rows[] = {{"3.0", 1}, {"2.2", 1}, {"3.1", 2}, {"4.0", 2}, {"7.0", 2}};
    for (const auto& [version, driver] : rows) {
        SCOPED_TRACE(version);
        DriverFixture f(2, version);
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.view.timerType(), driver);
        Recorder recorder(f.clock);
        f.view.pushDelegate(&recorder);
        f.view.startAnimation();
        EXPECT_EQ(f.view.isAnimating(), driver == 1);
        // The clock step would fire a timer and the refresh would drive a link. Both are tried in
        // every row, so a second driver left running would show up as a second frame.
        f.advance(1.0 / 60);
        f.view.displayRefresh();
        EXPECT_EQ(recorder.frames.size(), 1u) << "one frame from the timer or from the link";
        f.view.popDelegate();
    }
}

TEST(GLViewDrivers, TheLinksIntervalIsFixedWhenTheLinkIsMade) {
    DriverFixture f(2);
    ASSERT_TRUE(f.opened);
    Recorder thirty(f.clock, 30), plain(f.clock);
    // Headless, the link paces by the clock: every other 1/60 s at interval 2.
    f.view.pushDelegate(&thirty);
    f.view.startAnimation();
    EXPECT_EQ(f.view.displayLinkFrameInterval(), 2);
    // Six refreshes 1/60 s apart at interval 2 give three frames.
    for (int pass = 0; pass < 6; ++pass) {
        f.view.displayRefresh();
        f.advance(1.0 / 60);
    }
    EXPECT_EQ(thirty.frames.size(), 3u);
    f.view.popDelegate();

    DriverFixture g(2);
    // The first delegate has no wish, so this view's link is made with interval 1.
    g.view.pushDelegate(&plain);
    g.view.startAnimation();
    EXPECT_EQ(g.view.displayLinkFrameInterval(), 1);
    Recorder late(g.clock, 30);
    g.view.pushDelegate(&late);
    // Stopping and starting again does not make a new link, so the wish of 30 that arrived since
    // has no effect on the interval.
    g.view.stopAnimation();
    g.view.startAnimation();
    EXPECT_EQ(g.view.displayLinkFrameInterval(), 1) << "a later wish changed the link";
    for (int pass = 0; pass < 4; ++pass) {
        g.view.displayRefresh();
        g.advance(1.0 / 60);
    }
    // Four refreshes draw four frames; an interval of 2 would have given two.
    EXPECT_EQ(late.frames.size(), 4u);
    g.view.popDelegate();
    g.view.popDelegate();
}

TEST(GLViewDrivers, ATickAfterTheStopDrawsNothing) {
    for (int driver : {0, 1, 2}) {
        SCOPED_TRACE("driver " + std::to_string(driver));
        DriverFixture f(driver);
        ASSERT_TRUE(f.opened);
        Recorder recorder(f.clock);
        f.view.pushDelegate(&recorder);
        f.view.startAnimation();
        // A frame on its way: the drawing thread's hand-over waits for the main loop.
        for (int i = 0; driver == 0 && !f.loop.hasHandoffs() && i < 600000; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        f.view.stopAnimation();
        // Runs the hand-over queued before the stop, which must now draw nothing.
        f.loop.performHandoffs();
        // A whole second is far beyond the frame period, so a timer still scheduled would fire
        // here.
        f.advance(1.0);
        f.view.displayRefresh();
        f.view.drawViewIfAnimating();
        EXPECT_TRUE(recorder.frames.empty());
        f.view.popDelegate();
    }
}

TEST(GLViewDrivers, TheDrawingThreadDrawsOnTheMainThreadAndEndsWhenTheLoopShutsDown) {
    DriverFixture f(0);
    ASSERT_TRUE(f.opened);
    Recorder recorder(f.clock);
    f.view.pushDelegate(&recorder);
    f.view.startAnimation();
    // The drawing thread only hands frames over; they are drawn when this thread performs the
    // hand-overs. The limit of 600 turns of up to 0.1 s keeps a dead driver from hanging the test.
    for (int turn = 0; recorder.frames.size() < 3 && turn < 600; ++turn) {
        f.loop.waitForHandoffs(0.1);
        f.loop.performHandoffs();
    }
    ASSERT_GE(recorder.frames.size(), 3u);
    for (const std::thread::id& id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Still animating: the thread is waiting for its next hand-over when the loop
    // goes. Detaching the scheduler joins it, which returns only once it ended.
    f.loop.shutdown();
    f.view.setScheduler(nullptr);
    EXPECT_FALSE(f.view.isAnimating());
    f.view.popDelegate();
}

// ---- The forced redraw ----

struct GameScreen : fw::Screen {
    explicit GameScreen(GLView& view) : view(view) {}
    // Returning a view is what sets this screen apart from the plain fw::Screen used for the other
    // screens.
    platform::GLView* glView() const override { return &view; }
    GLView& view;
};

TEST(ForceRenderAddon, ShowingTheGameScreenDrawsOneFrameAnimatingOrNot) {
    struct Row {
        const char* name;
        bool gameScreen;
        bool animating;
        size_t frames;
    };
    const Row rows[] = {
        {"the game screen, frames stopped", true, false, 1},
        {"the game screen, frames running", true, true, 1},
        {"another screen", false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The link draws only on displayRefresh, which this test does not call, so a frame counted
        // below comes from the forced redraw.
        DriverFixture f(2);
        ASSERT_TRUE(f.opened);
        Recorder recorder(f.clock);
        f.view.pushDelegate(&recorder);
        if (row.animating) f.view.startAnimation();
        fw::GLViewForceRenderAddon addon;
        // Passes the stack's two notices on to the add-on, which is not the stack's delegate
        // itself.
        struct Forward : fw::ScreenStackDelegate {
            explicit Forward(fw::ApplicationControllerAddon& addon) : addon(addon) {}
            void screenWillShow(fw::ScreenStack& stack, fw::Screen& screen) override {
                addon.screenWillShow(stack, screen);
            }
            void screenDidShow(fw::ScreenStack& stack, fw::Screen& screen) override {
                addon.screenDidShow(stack, screen);
            }
            fw::ApplicationControllerAddon& addon;
        } forward(addon);
        fw::Screen launch;
        GameScreen game(f.view);
        fw::Screen other;
        fw::ScreenStack stack;
        stack.setDelegate(&forward);
        stack.setScreens({&launch});
        stack.setVisible(true);
        // Drops anything drawn while the launch screen was shown, so only the next change is
        // counted.
        recorder.frames.clear();
        // The stack is already visible, so replacing its screen sends the notices at once and the
        // frame is drawn before this call returns.
        stack.setScreens({row.gameScreen ? static_cast<fw::Screen*>(&game) : &other});
        EXPECT_EQ(recorder.frames.size(), row.frames);
        stack.setScreens({});
        f.view.popDelegate();
    }
}

}  // namespace
