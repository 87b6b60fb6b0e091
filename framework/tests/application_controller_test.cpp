// The application-controller base: launch statistics, the launch sequence, the
// add-ons and the game pause for covering screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/application_controller.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/tests/game_test_support.h"

namespace {

// Bundles what a controller needs to run under a hand-moved clock. The members are built in
// declaration order and destroyed in reverse: loop takes clock, and runtime takes the other four
// by name, so runtime has to stay last.
struct RuntimeFixture {
    explicit RuntimeFixture(const std::string& defaultsPath = "") : defaults(defaultsPath) {}
    // Starts 1000 seconds after the reference date, so times stored relative to that date come out
    // as small round numbers, such as 1100 after an advance of 100.
    fw::TestShellClock clock{fw::ApplicationController::kReferenceDate + 1000};
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults;
    fw::Runtime runtime{clock, loop, notifications, defaults};
};

// Turns each callback into a line of text made of the add-on's name and the event. It overrides
// neither of the implements... queries nor the launch calls; the derived add-ons do that to select
// a launch call.
struct TracedAddon : fw::ApplicationControllerAddon {
    TracedAddon(std::string name, std::vector<std::string>& trace) : name(std::move(name)), trace(trace) {}
    void applicationDidBecomeActive() override { trace.push_back(name + " active"); }
    void applicationWillResignActive() override { trace.push_back(name + " resign"); }
    void applicationWillTerminate() override { trace.push_back(name + " terminate"); }
    void applicationWillEnterForeground() override { trace.push_back(name + " foreground"); }
    void applicationDidEnterBackground() override { trace.push_back(name + " background"); }
    void heavyInitialization() override { trace.push_back(name + " heavy"); }
    void screenWillShow(fw::ScreenStack&, fw::Screen&) override { trace.push_back(name + " willShow"); }
    void screenDidShow(fw::ScreenStack&, fw::Screen&) override { trace.push_back(name + " didShow"); }
    std::string name;
    // A reference to the vector that the controller also writes to, so hooks and add-on events
    // land in one sequence and their relative order can be compared. The vector must outlive the
    // add-on.
    std::vector<std::string>& trace;
};

// Implements both launch calls: only the plain one is called.
struct PlainLaunchAddon : TracedAddon {
    using TracedAddon::TracedAddon;
    // With both queries answering true the controller has to choose. The expected trace holds "A
    // launch" and no "A launch with options", so the plain call wins.
    bool implementsDidFinishLaunching() const override { return true; }
    bool implementsDidFinishLaunchingWithOptions() const override { return true; }
    void applicationDidFinishLaunching() override { trace.push_back(name + " launch"); }
    void applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions&) override {
        trace.push_back(name + " launch with options");
    }
};
// Answers true to the options query alone, which makes the controller fall back to the call that
// carries the launch options.
struct OptionsLaunchAddon : TracedAddon {
    using TracedAddon::TracedAddon;
    bool implementsDidFinishLaunchingWithOptions() const override { return true; }
    void applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions&) override {
        trace.push_back(name + " launch with options");
    }
};

// Records the launch hooks and pause hooks that the base class calls. The hooks stay protected, so
// the tests reach them through the public entry points: applicationDidFinishLaunching for the
// launch sequence and posted notifications for the pauses.
class TracedController : public fw::BaseApplicationController {
public:
    TracedController(fw::Runtime& runtime, std::vector<std::string>& trace)
        : BaseApplicationController(runtime), trace(trace) {}

    std::vector<std::string>& trace;
    fw::Screen screen;

protected:
    void appStartupInitPre(const platform::LaunchOptions&) override {
        // Writes the count as seen from inside the first hook. The expected "Pre lc=1" proves that
        // the base raises the count before it calls this hook.
        trace.push_back("Pre lc=" + std::to_string(launchCount()));
    }
    void createWindow() override { trace.push_back("window"); }
    void appStartupInitMid(const platform::LaunchOptions&) override {
        trace.push_back("Mid");
        // Gives the stack a screen before makeWindowVisible runs. No add-on is registered at that
        // point, so no willShow or didShow entry appears in the launch trace.
        screens().setScreens({&screen});
    }
    void makeWindowVisible() override {
        trace.push_back("visible");
        // The base version must still run, since this override adds a trace entry and does not
        // replace the step.
        BaseApplicationController::makeWindowVisible();
    }
    void registerApplicationAddons() override {
        trace.push_back("register");
        registerAddon(std::make_shared<PlainLaunchAddon>("A", trace));
        // A null add-on between two real ones must be dropped: the launch goes on to B and the
        // trace shows nothing for the gap.
        registerAddon(nullptr);
        registerAddon(std::make_shared<OptionsLaunchAddon>("B", trace));
    }
    void appStartupInitPost(const platform::LaunchOptions&) override { trace.push_back("Post"); }
    // Vetoes a single name, so a test can post a registered notification that still must not pause
    // the game.
    bool shouldPauseGameForNotification(const std::string& name) override { return name != "ignored"; }
    void pauseGameForNotification(const std::string& name) override { trace.push_back("pause " + name); }
    void resumeGameForNotification(const std::string& name) override { trace.push_back("resume " + name); }
};

TEST(ShellRuntimeAddons, TheLaunchSequenceRunsItsHooksInOrder) {
    RuntimeFixture rt;
    std::vector<std::string> trace;
    TracedController controller(rt.runtime, trace);
    ASSERT_TRUE(controller.applicationDidFinishLaunching({}));
    // The add-ons exist only from registration on, so the window's first screen
    // shows before any add-on hears of it.
    EXPECT_EQ(trace, (std::vector<std::string>{"Pre lc=1", "window", "Mid", "visible", "register", "A launch",
                                               "B launch with options", "Post"}));
}

TEST(ShellRuntimeAddons, EventsReachTheAddonsInRegistrationOrderAndAddonByClassTakesTheFirst) {
    RuntimeFixture rt;
    std::vector<std::string> trace;
    TracedController controller(rt.runtime, trace);
    auto a = std::make_shared<PlainLaunchAddon>("A", trace);
    auto b = std::make_shared<OptionsLaunchAddon>("B", trace);
    // Registered directly and without a launch, so registerApplicationAddons never runs and the
    // trace starts empty. B goes in twice, around A, to show that duplicates are kept: every event
    // below is heard as B, A, B.
    controller.registerAddon(b);
    controller.registerAddon(a);
    controller.registerAddon(b);
    // The lookup matches base classes too, so the first registered add-on, B, answers for
    // TracedAddon and for the common base, while PlainLaunchAddon skips B and finds A. A class
    // with no registered instance gives null.
    EXPECT_EQ(controller.addonByClass<TracedAddon>(), b.get());
    EXPECT_EQ(controller.addonByClass<PlainLaunchAddon>(), a.get());
    EXPECT_EQ(controller.addonByClass<fw::ApplicationControllerAddon>(), b.get());
    struct Unrelated : fw::ApplicationControllerAddon {};
    EXPECT_EQ(controller.addonByClass<Unrelated>(), nullptr);

    controller.applicationWillResignActive();
    controller.applicationDidEnterBackground();
    controller.applicationWillEnterForeground();
    controller.applicationDidBecomeActive();
    controller.doHeavyInitialization();
    controller.applicationWillTerminate();
    EXPECT_EQ(trace, (std::vector<std::string>{"B resign", "A resign", "B resign", "B background", "A background",
                                               "B background", "B foreground", "A foreground", "B foreground",
                                               "B active", "A active", "B active", "B heavy", "A heavy", "B heavy",
                                               "B terminate", "A terminate", "B terminate"}));
    trace.clear();
    fw::Screen other;
    // The stack is made visible first, while it has no screens, and that adds nothing to the
    // trace. Setting the screen then sends willShow to the whole list before the first didShow.
    controller.screens().setVisible(true);
    controller.screens().setScreens({&other});
    EXPECT_EQ(trace, (std::vector<std::string>{"B willShow", "A willShow", "B willShow", "B didShow", "A didShow",
                                               "B didShow"}));
}

TEST(ShellRuntimeAddons, LaunchStatisticsCountLaunchesAndTheTimeBetween) {
    game_test::TempHome home;
    const std::string path = fw::UserDefaults::standardPath();
    // Each pass builds a new fixture and controller on the same path, as a new process would, so
    // the count and launch time can carry over only through the stored defaults.
    for (int launch = 1; launch <= 3; ++launch) {
        RuntimeFixture rt(path);
        // Every fixture's clock restarts at 1000, so the three launches happen at 1100, 1200 and
        // 1300. The elapsed times are then 1100 for the first and 100 for the other two.
        rt.clock.advance(100.0 * launch);
        std::vector<std::string> trace;
        TracedController controller(rt.runtime, trace);
        // Before the launch call the controller reports what the previous pass stored; launching
        // adds one.
        EXPECT_EQ(controller.launchCount(), launch - 1);
        ASSERT_TRUE(controller.applicationDidFinishLaunching({}));
        EXPECT_EQ(controller.launchCount(), launch);
        const double now = 1000 + 100.0 * launch;
        EXPECT_DOUBLE_EQ(rt.defaults.doubleForKey(fw::ApplicationController::kLaunchTimeKey), now);
        // The first launch counts from the reference date.
        const double previous = launch == 1 ? 0 : 1000 + 100.0 * (launch - 1);
        EXPECT_DOUBLE_EQ(controller.elapsedTimeSinceLastLaunch(), now - previous);
        EXPECT_DOUBLE_EQ(rt.defaults.doubleForKey(fw::ApplicationController::kElapsedTimeSinceLastLaunchKey),
                         now - previous);
    }
    // A count of another kind reads as 0 and the next launch is the first again.
    {
        // The inner scope ends this object before the next fixture opens the same path, so two
        // stores are not open on it at once.
        fw::UserDefaults defaults(path);
        defaults.setString(fw::ApplicationController::kLaunchCountKey, "three");
    }
    // Capturing starts before the fixture and controller exist, so a message logged at any point
    // from opening the defaults to the launch is caught.
    game_test::SystemLogCapture log;
    RuntimeFixture rt(path);
    std::vector<std::string> trace;
    TracedController controller(rt.runtime, trace);
    EXPECT_EQ(controller.launchCount(), 0);
    controller.applicationDidFinishLaunching({});
    EXPECT_EQ(controller.launchCount(), 1);
    EXPECT_TRUE(log.contains("'___QAC_lc' holds a string")) << log.joined();
}

// Both counters stay at INT32_MAX once there, as their sum does.
TEST(LaunchCounterBound, CountersAtTheirMaximumStayThere) {
    // The values are 64-bit so that the expected results can be computed past the 32-bit limit.
    // The second row checks that one counter at its maximum does not hold back the other: launches
    // still go from 5 to 6.
    const struct {
        const char* name;
        int64_t launches, backgrounds;
    } rows[] = {{"launches at the maximum", INT32_MAX, 0},
                {"returns at the maximum", 5, INT32_MAX},
                {"both at the maximum", INT32_MAX, INT32_MAX},
                {"one below", INT32_MAX - 1, INT32_MAX - 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RuntimeFixture rt;
        rt.defaults.setInteger(fw::ApplicationController::kLaunchCountKey, row.launches);
        rt.defaults.setInteger(fw::ApplicationController::kBackgroundLaunchCountKey, row.backgrounds);
        std::vector<std::string> trace;
        TracedController controller(rt.runtime, trace);
        ASSERT_TRUE(controller.applicationDidFinishLaunching({}));
        controller.applicationDidEnterBackground();
        // Time has to pass between entering the background and returning. Advancing by exactly the
        // threshold is enough for the return to count, so the limit is inclusive.
        rt.clock.advance(controller.backgroundTimeForLaunchEquivalent());
        controller.applicationWillEnterForeground();
        // The addition happens in 64 bits before the clamp: 2147483647 + 1 gives 2147483648, which
        // min brings back to 2147483647. In the last row, 2147483646 + 1 reaches the maximum
        // without clamping.
        const int64_t launches = std::min<int64_t>(row.launches + 1, INT32_MAX);
        const int64_t backgrounds = std::min<int64_t>(row.backgrounds + 1, INT32_MAX);
        EXPECT_EQ(rt.defaults.integerForKey(fw::ApplicationController::kLaunchCountKey), launches);
        EXPECT_EQ(rt.defaults.integerForKey(fw::ApplicationController::kBackgroundLaunchCountKey), backgrounds);
        EXPECT_EQ(controller.launchCount(), launches);
        // Each row has at least one counter at the maximum by now, so the sum is clamped in all of
        // them; in the first row it would otherwise be 2147483647 + 1.
        EXPECT_EQ(controller.launchCountIncludingBackgrounds(), INT32_MAX);
    }
}

TEST(ShellRuntimeAddons, GamePausesDoNotNestAndPostTheirNotifications) {
    RuntimeFixture rt;
    std::vector<std::string> trace;
    TracedController controller(rt.runtime, trace);
    controller.registerNotificationForGamePause("web_opened");
    controller.registerNotificationForGamePause("movie_opened");
    controller.registerNotificationForGamePause("ignored");
    controller.registerNotificationForGameResume("web_closed");
    controller.registerNotificationForGameResume("movie_closed");
    rt.notifications.addObserver(
        fw::BaseApplicationController::kGamePausedNotification,
        [&](const fw::Notification& n) { trace.push_back(n.object == &controller ? "posted paused" : "?"); });
    rt.notifications.addObserver(fw::BaseApplicationController::kGameResumedNotification,
                                 [&](const fw::Notification&) { trace.push_back("posted resumed"); });

    // A resume while nothing is paused does nothing, and a vetoed name neither pauses nor posts.
    // Neither leaves a trace entry.
    rt.notifications.post("web_closed");
    rt.notifications.post("ignored");
    EXPECT_FALSE(controller.isGamePaused());
    rt.notifications.post("web_opened");
    // The game is already paused, so this second opening is not counted. The first close,
    // movie_closed, therefore resumes at once although web_closed has not come, and web_closed
    // then finds nothing to resume.
    rt.notifications.post("movie_opened");
    EXPECT_TRUE(controller.isGamePaused());
    rt.notifications.post("movie_closed");
    rt.notifications.post("web_closed");
    EXPECT_FALSE(controller.isGamePaused());
    // The order also shows that the controller's own hook runs before the matching notification is
    // posted, for pausing and for resuming.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"pause web_opened", "posted paused", "resume movie_closed", "posted resumed"}));

    trace.clear();
    // One registration, one removal. The game is running here, so a name still observed would
    // pause it and show up in the trace.
    controller.unregisterNotificationForGamePause("web_opened");
    rt.notifications.post("web_opened");
    EXPECT_TRUE(trace.empty());
}

// Each covering page registers its names for its life: registrations are counted
// per name, and a name stays observed until its last registration goes.
TEST(PauseBalance, RegistrationsAreCountedPerName) {
    RuntimeFixture rt;
    std::vector<std::string> trace;
    TracedController controller(rt.runtime, trace);
    // Removing a name that was never registered must leave its count at 0. If it fell to -1, the
    // two registrations below would reach 1, the single removal would give 0, and the post would
    // no longer pause.
    controller.unregisterNotificationForGamePause("page_opened");
    controller.unregisterNotificationForGameResume("page_closed");
    for (int i = 0; i < 2; ++i) {
        controller.registerNotificationForGamePause("page_opened");
        controller.registerNotificationForGameResume("page_closed");
    }
    // Takes the count from 2 to 1, so both names are still observed.
    controller.unregisterNotificationForGamePause("page_opened");
    controller.unregisterNotificationForGameResume("page_closed");
    rt.notifications.post("page_opened");
    EXPECT_TRUE(controller.isGamePaused()) << "one page's end unregistered the other's pause";
    rt.notifications.post("page_closed");
    EXPECT_FALSE(controller.isGamePaused());
    // Two registrations must share one observer: each post runs its hook once, however high the
    // count is.
    EXPECT_EQ(trace, (std::vector<std::string>{"pause page_opened", "resume page_closed"})) << "observed twice";

    // The last removal takes the count from 1 to 0 and ends the observation, so the next post
    // leaves the game running.
    controller.unregisterNotificationForGamePause("page_opened");
    controller.unregisterNotificationForGameResume("page_closed");
    rt.notifications.post("page_opened");
    EXPECT_FALSE(controller.isGamePaused()) << "still observed after the last registration went";
}

}  // namespace
