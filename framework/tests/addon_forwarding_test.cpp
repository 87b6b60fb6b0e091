// The application-controller base completed: the add-on events and their rules,
// the launch statistics across relaunches, the background work and the
// uncaught-exception report.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/push_addon.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/tests/game_test_support.h"

namespace {

using Trace = std::vector<std::string>;

// One simulated process: a test clock, a run loop driven by it, notifications and defaults, tied
// into the runtime a controller takes. Members are built in declaration order, so the clock must
// stay ahead of the loop and the runtime must stay last. Building a second fixture on the same
// defaults path with another wallStart plays a relaunch.
struct RuntimeFixture {
    explicit RuntimeFixture(const std::string& defaultsPath = "",
                            double wallStart = fw::ApplicationController::kReferenceDate + 1000)
        : clock(wallStart), defaults(defaultsPath) {}
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults;
    fw::Runtime runtime{clock, loop, notifications, defaults};
};

// An add-on whose launch calls and answers are set per instance; every call it
// hears goes into the trace with its arguments.
class RecordingAddon : public fw::ApplicationControllerAddon {
public:
    // The trace is kept by reference and must outlive the add-on, which the controller may hold
    // until its own end.
    RecordingAddon(std::string name, Trace& trace) : name(std::move(name)), trace(trace) {}

    // The two flags tell the controller which launch call this add-on takes. With both set, the
    // first test expects the plain call alone, and with neither set the add-on hears nothing at
    // launch.
    bool implementsDidFinishLaunching() const override { return plainLaunch; }
    bool implementsDidFinishLaunchingWithOptions() const override { return optionsLaunch; }
    void applicationDidFinishLaunching() override { trace.push_back(name + " launch"); }
    void applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions& options) override {
        trace.push_back(name + " launch frames=" + std::to_string(options.frames));
    }
    void applicationDidEnterBackground() override { trace.push_back(name + " background"); }
    void applicationWillEnterForeground() override { trace.push_back(name + " foreground"); }
    // The line is written before the hook runs, so whatever onTerminate adds to the trace stands
    // between this add-on's own line and that of the next one told.
    void applicationWillTerminate() override {
        trace.push_back(name + " terminate");
        if (onTerminate) onTerminate();
    }
    bool handleOpenURL(const std::string& url) override {
        trace.push_back(name + " open " + url);
        return opens;
    }
    // The notification's userInfo has to be a dictionary with a string under "id"; the remote
    // variant below needs the same under "aps".
    void didReceiveLocalNotification(const fw::LocalNotification& n) override {
        trace.push_back(name + " local " + n.alertBody + " " + n.userInfo.asDictionary().at("id").asString());
    }
    void didReceiveRemoteNotification(const engine::plist::Value& payload) override {
        trace.push_back(name + " remote " + payload.asDictionary().at("aps").asString());
    }
    // Each byte becomes its decimal number and a dot, so the token {1, 2, 255} reads "1.2.255."
    // and a lost, reordered or sign-extended byte would show.
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token) override {
        std::string bytes;
        for (uint8_t b : token) bytes += std::to_string(b) + ".";
        trace.push_back(name + " token " + bytes);
    }
    void didFailToRegisterForRemoteNotificationsWithError(const fw::Error& e) override {
        trace.push_back(name + " failed " + e.domain + " " + std::to_string(e.code) + " " + e.message);
    }

    std::string name;
    Trace& trace;
    bool plainLaunch = false;
    bool optionsLaunch = false;
    bool opens = false;
    std::function<void()> onTerminate;
};

// It behaves as its base does and exists to be a distinct class: a lookup by class name must find
// this one among plain RecordingAddon neighbours, even when one of those was registered first.
struct OtherAddon : RecordingAddon {
    using RecordingAddon::RecordingAddon;
};

// Writes each startup hook into the same trace as the add-ons, so one list shows how the hooks and
// the add-ons' launch calls interleave. Fill toRegister before launching, since it is read when
// the launch reaches registerApplicationAddons; tests that never launch call registerAddon
// themselves.
class TracedController : public fw::BaseApplicationController {
public:
    TracedController(fw::Runtime& runtime, Trace& trace) : BaseApplicationController(runtime), trace(trace) {}
    std::vector<std::shared_ptr<fw::ApplicationControllerAddon>> toRegister;
    Trace& trace;

protected:
    void appStartupInitPre(const platform::LaunchOptions&) override { trace.push_back("Pre"); }
    void appStartupInitMid(const platform::LaunchOptions&) override { trace.push_back("Mid"); }
    void registerApplicationAddons() override {
        trace.push_back("register");
        for (auto& addon : toRegister) registerAddon(addon);
    }
    void appStartupInitPost(const platform::LaunchOptions&) override { trace.push_back("Post"); }
};

}  // namespace

// The registrations stand outside the unnamed namespace, though OtherAddon lives in it and is
// still visible here. Lookups below use the names exactly as spelled in these lines. fw::PushAddon
// is registered without any test adding one, which separates a known name with no instance from an
// unknown name.
FW_REGISTER_ADDON_CLASS(OtherAddon);
FW_REGISTER_ADDON_CLASS(fw::PushAddon);

namespace {

// Follows one controller from launch through events and lookups to termination, with three add-ons
// that differ in the launch calls they claim. They are registered in the order both, options,
// neither, and every expected trace below relies on that order.
TEST(AddonForwarding, OneLaunchAndLifecycleFollowsEachAddonsSubsetOfCalls) {
    RuntimeFixture rt;
    Trace trace;
    TracedController controller(rt.runtime, trace);
    auto both = std::make_shared<RecordingAddon>("both", trace);
    both->plainLaunch = both->optionsLaunch = true;
    auto options = std::make_shared<OtherAddon>("options", trace);
    options->optionsLaunch = true;
    options->opens = true;
    auto neither = std::make_shared<RecordingAddon>("neither", trace);
    controller.toRegister = {both, options, neither};

    platform::LaunchOptions launch;
    launch.frames = 7;
    ASSERT_TRUE(controller.applicationDidFinishLaunching(launch));
    EXPECT_TRUE(controller.isLaunched());
    // The add-ons launch after all are registered and before Post. "both" claims the two launch
    // calls yet appears once, with the plain one, and "neither" is passed over without a line.
    EXPECT_EQ(trace, (Trace{"Pre", "Mid", "register", "both launch", "options launch frames=7", "Post"}));

    // Every add-on is asked, in order, after one has answered YES.
    trace.clear();
    EXPECT_TRUE(controller.handleOpenURL("kirvolt://test"));
    EXPECT_EQ(trace, (Trace{"both open kirvolt://test", "options open kirvolt://test", "neither open kirvolt://test"}));

    trace.clear();
    engine::plist::Value::Dictionary info{{"id", engine::plist::Value::string("n1")}};
    controller.didReceiveLocalNotification({"Wake up", engine::plist::Value::dictionary(info)});
    controller.didReceiveRemoteNotification(
        engine::plist::Value::dictionary({{"aps", engine::plist::Value::string("hello")}}));
    controller.didRegisterForRemoteNotificationsWithDeviceToken({1, 2, 255});
    controller.didFailToRegisterForRemoteNotificationsWithError({"NSCocoaErrorDomain", 3010, "no push here"});
    // The outer loop runs over events and the inner over add-ons, giving 4 times 3, or 12 lines:
    // all three add-ons hear one event before the next event starts.
    Trace expected;
    for (const char* event :
         {" local Wake up n1", " remote hello", " token 1.2.255.", " failed NSCocoaErrorDomain 3010 no push here"})
        for (const char* name : {"both", "options", "neither"}) expected.push_back(name + std::string(event));
    EXPECT_EQ(trace, expected);

    EXPECT_EQ(controller.addonByClassName("OtherAddon"), options.get());
    EXPECT_EQ(controller.addonByClassName("fw::PushAddon"), nullptr) << "registered name, no such add-on";
    EXPECT_EQ(controller.addonByClassName("NoSuchAddon"), nullptr);
    EXPECT_EQ(controller.addonByClassName(""), nullptr);

    // Termination: the operation queue is cancelled before any add-on hears of it.
    controller.operationQueue().setMaxConcurrentOperationCount(1);
    // These locals are captured by reference in the operations below, so the test must not leave
    // their scope while an operation may still run.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::atomic<bool> pendingRan{false};
    // Occupies the queue's single slot until it is cancelled, which keeps the second operation
    // waiting behind it. It spins on its own cancelled state, so termination has to cancel it or
    // the wait further down would never end.
    auto running = controller.operationQueue().addOperation([&](const fw::Operation& self) {
        {
            std::lock_guard lock(mutex);
            started = true;
        }
        changed.notify_all();
        while (!self.isCancelled()) std::this_thread::yield();
    });
    controller.operationQueue().addOperation([&](const fw::Operation&) { pendingRan = true; });
    {
        // Termination must find the first operation already running; otherwise it could be
        // cancelled before it started, and the case of a running operation would go untested. The
        // predicate also covers a notification sent before this wait began.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    // "both" is the first add-on to be told, so its hook captures the queue's state at the
    // earliest moment any add-on could see it.
    both->onTerminate = [&] {
        trace.push_back(std::string("running op told: ") + (running->isCancelled() ? "yes" : "no"));
        trace.push_back("operations left: " + std::to_string(controller.operationQueue().operationCount()));
    };
    trace.clear();
    controller.applicationWillTerminate();
    // After this wait a false pendingRan is final: the second operation was dropped, not merely
    // late.
    controller.operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(pendingRan);
    // The running one may still be on its way out, never the pending one.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "both terminate");
    EXPECT_EQ(trace[1], "running op told: yes");
    EXPECT_TRUE(trace[2] == "operations left: 1" || trace[2] == "operations left: 0") << trace[2];
    EXPECT_EQ(Trace(trace.end() - 2, trace.end()), (Trace{"options terminate", "neither terminate"}));
}

// Covers the two ways to a NO: nobody to ask, and everybody asked and declining. In the second
// case the trace also shows that a NO from "a" does not stop "b" from being asked.
TEST(AddonForwarding, OpenUrlWithoutAddonsOrWithOnlyNoAnswersIsNo) {
    RuntimeFixture rt;
    Trace trace;
    TracedController empty(rt.runtime, trace);
    EXPECT_FALSE(empty.handleOpenURL("kirvolt://test"));

    TracedController controller(rt.runtime, trace);
    for (const char* name : {"a", "b"}) controller.registerAddon(std::make_shared<RecordingAddon>(name, trace));
    EXPECT_FALSE(controller.handleOpenURL("x:y"));
    EXPECT_EQ(trace, (Trace{"a open x:y", "b open x:y"}));
}

// The statistics as relaunches see them: defaults read back from the file each
// time, the calendar and the steady clock moved between steps.
TEST(AppControllerBase, LaunchStatisticsAcrossRelaunchesAndStaysInTheBackground) {
    game_test::TempHome home;
    const std::string path = fw::UserDefaults::standardPath();
    constexpr double kStart = fw::ApplicationController::kReferenceDate + 5000;
    using C = fw::ApplicationController;
    // The rows are successive steps of one history, not independent cases: each expects the
    // counters left by the rows before it, so reordering or removing one changes the numbers after
    // it.
    struct Row {
        const char* step;
        // Calendar time of a relaunch (a new process); none for a stay in the background.
        std::optional<double> launchAt;
        // Steady seconds before the entry into the background, and the stay's length.
        double before;
        double stay;
        int launchCount;
        // This count is saved with the defaults, so it survives a relaunch: the stay of 120.0 s
        // raises it to 1 and the last row, a new launch, still reads 1.
        int backgroundCount;
        // The stored value is the raw difference between launches and may be negative, while the
        // derived one stops at 0. The last row launches 3600 s before the previous launch, so it
        // stores -3600 and derives 0. The first row has no earlier launch and counts from the
        // reference date, hence 5000.
        double storedElapsed;
        double derivedElapsed;
        // Belongs to the running controller and is not carried over: it is 120.0 after the fourth
        // row and 0 again after the relaunch in the fifth.
        double timeInBackground;
    } rows[] = {
        {"first launch", kStart, 0, 0, 1, 0, 5000, 5000, 0},
        {"second launch 10 s later", kStart + 10, 0, 0, 2, 0, 10, 10, 0},
        {"a stay of 119.9 s", std::nullopt, 0, 119.9, 2, 0, 10, 10, 119.9},
        // From steady 120 exactly, so that the stay is 120 exactly.
        {"a stay of 120.0 s", std::nullopt, 0.1, 120.0, 2, 1, 10, 10, 120.0},
        {"the calendar set back an hour", kStart + 10 - 3600, 0, 0, 3, 1, -3600, 0, 0},
    };
    // Declared before the controller so that it is destroyed after it, because the controller
    // works on this fixture's runtime.
    std::unique_ptr<RuntimeFixture> rt;
    std::unique_ptr<TracedController> controller;
    Trace trace;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        if (row.launchAt) {
            // The old controller has to go before its fixture is replaced on the next line, or it
            // would be left with references into a destroyed runtime.
            controller.reset();
            rt = std::make_unique<RuntimeFixture>(path, *row.launchAt);
            controller = std::make_unique<TracedController>(rt->runtime, trace);
            ASSERT_TRUE(controller->applicationDidFinishLaunching({}));
        } else {
            rt->clock.advance(row.before);
            controller->applicationDidEnterBackground();
            rt->clock.advance(row.stay);
            controller->applicationWillEnterForeground();
        }
        // A fresh reader on the same path sees what reached the file, not what the running
        // controller holds in memory, so each step must have saved its values by now.
        fw::UserDefaults reread(path);
        EXPECT_EQ(C::launchCount(reread), row.launchCount);
        EXPECT_EQ(reread.integerForKey(C::kBackgroundLaunchCountKey), row.backgroundCount);
        EXPECT_DOUBLE_EQ(reread.doubleForKey(C::kElapsedTimeSinceLastLaunchKey), row.storedElapsed);
        EXPECT_DOUBLE_EQ(C::elapsedTimeSinceLastLaunch(reread), row.derivedElapsed);
        EXPECT_DOUBLE_EQ(controller->elapsedTimeSinceLastLaunch(), row.derivedElapsed);
        // The stay is a difference of two steady times, so a tolerance absorbs the rounding that a
        // figure such as 119.9 brings.
        EXPECT_NEAR(controller->timeElapsedInBackground(), row.timeInBackground, 1e-9);
        EXPECT_EQ(controller->launchCountIncludingBackgrounds(), row.launchCount + row.backgroundCount);
    }
    EXPECT_EQ(controller->backgroundTimeForLaunchEquivalent(), 120.0);

    // A counter of another kind reads as 0.
    controller.reset();
    // Written through a temporary while no controller exists, so the next fixture meets the wrong
    // kind of value when it opens the file, as a relaunch would.
    fw::UserDefaults(path).setString(C::kBackgroundLaunchCountKey, "many");
    game_test::SystemLogCapture log;
    rt = std::make_unique<RuntimeFixture>(path, kStart + 20);
    controller = std::make_unique<TracedController>(rt->runtime, trace);
    controller->applicationDidFinishLaunching({});
    // The rows ended at launch count 3; this launch makes it 4, and the unreadable background
    // counter adds 0.
    EXPECT_EQ(controller->launchCountIncludingBackgrounds(), 4);
}

// Stands in for the shared device information, so a test can switch multitasking off between two
// entries into the background.
class TestDevice : public fw::DeviceInformationAddon {
public:
    TestDevice() : DeviceInformationAddon("x86_64", "7.0") {}
    bool isMultitaskingSupported() const override { return multitasking; }
    bool multitasking = true;
};

// Background work: its calls and the threads they ran on, shared with the worker.
struct BackgroundLog {
    std::mutex mutex;
    Trace calls;
    std::vector<std::thread::id> threads;
    // Both lists grow under one lock, so calls[i] ran on threads[i]. The tests read them without
    // the lock, which holds because they first wait for the worker or for the quit that joins it.
    void add(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
};

class BackgroundAddon : public fw::ApplicationControllerAddon {
public:
    BackgroundAddon(std::string name, bool needs, BackgroundLog& log) : name(std::move(name)), needs(needs), log(log) {}
    bool needsToRunInBackground() override {
        log.add(name + " asked");
        return needs;
    }
    // The line is added after the work returns, so "A work" in the log means finished, not
    // started.
    void backgroundProcessing() override {
        if (work) work();
        log.add(name + " work");
    }
    void applicationWillTerminate() override { log.add(name + " terminate"); }
    std::string name;
    bool needs;
    BackgroundLog& log;
    std::function<void()> work;
};

// A controller on a device whose multitasking a test turns off.
class AddonForwardingBackground : public ::testing::Test {
protected:
    AddonForwardingBackground() { fw::DeviceInformationAddon::setShared(&device); }
    // Withdraws the shared pointer before the members go, so it is never left pointing at a
    // destroyed device.
    ~AddonForwardingBackground() override { fw::DeviceInformationAddon::setShared(nullptr); }

    TestDevice device;
    RuntimeFixture rt;
    Trace trace;
    BackgroundLog log;
    // Declared last so that it is destroyed first: a worker it may still have to wait for writes
    // to the log, and the log has to exist until then.
    TracedController controller{rt.runtime, trace};
};

TEST_F(AddonForwardingBackground, OneWorkerRunsTheAddonsThatAsk) {
    controller.registerAddon(std::make_shared<BackgroundAddon>("A", true, log));
    controller.registerAddon(std::make_shared<BackgroundAddon>("B", false, log));
    controller.registerAddon(std::make_shared<BackgroundAddon>("C", true, log));

    controller.applicationDidEnterBackground();
    controller.waitForBackgroundWork();
    // The main thread asks until one says yes; the worker asks everyone again.
    EXPECT_EQ(log.calls, (Trace{"A asked", "A asked", "A work", "B asked", "C asked", "C work"}));
    const std::thread::id main = std::this_thread::get_id();
    EXPECT_EQ(log.threads[0], main);
    const std::thread::id worker = log.threads[1];
    EXPECT_NE(worker, main);
    // Starts at 1 because entry 0 is the question asked on the main thread; all later entries must
    // share one thread, which rules out a worker for each add-on.
    for (size_t i = 1; i < log.threads.size(); ++i) EXPECT_EQ(log.threads[i], worker) << log.calls[i];

    // Without multitasking nothing is asked or run.
    log.calls.clear();
    device.multitasking = false;
    // Ends the first stay, so that the next call is a real second entry into the background and
    // its silence comes from the missing multitasking.
    controller.applicationWillEnterForeground();
    controller.applicationDidEnterBackground();
    controller.waitForBackgroundWork();
    EXPECT_TRUE(log.calls.empty());
}

// The worker still runs when termination begins: it ends (released by the queue's
// cancellation, the step before) and is joined before any add-on hears of it.
TEST_F(AddonForwardingBackground, TerminationWaitsForTheWorkerBeforeTellingTheAddons) {
    auto held = controller.operationQueue().addOperation([](const fw::Operation& self) {
        while (!self.isCancelled()) std::this_thread::yield();
    });
    auto addon = std::make_shared<BackgroundAddon>("A", true, log);
    // The worker cannot finish until the queue's operation is cancelled. A termination that joined
    // the worker first and cancelled the queue second would therefore hang here.
    addon->work = [&] {
        while (!held->isCancelled()) std::this_thread::yield();
    };
    controller.registerAddon(addon);
    controller.applicationDidEnterBackground();
    controller.applicationWillTerminate();
    // "A work" before "A terminate" is the proof of the join: the add-on is not told to end while
    // its own background work still runs.
    EXPECT_EQ(log.calls, (Trace{"A asked", "A asked", "A work", "A terminate"}));
}

// A worker that hands its result to the main thread (runOnMainAndWait, as the
// conventions ask) while the application terminates or the controller goes: the
// main thread keeps performing hand-overs while it waits, so both end. Only a wait
// that answers nothing lets the watchdog fire: it shuts the loop down a minute on,
// which refuses the hand-over and releases the worker, so the test fails instead of
// hanging.
using TerminateHandOver = AddonForwardingBackground;

TEST_F(TerminateHandOver, AWorkerHandingOverToTheMainThreadLetsTheQuitEnd) {
    for (const bool destroyOnly : {false, true}) {
        SCOPED_TRACE(destroyOnly ? "the controller destroyed" : "terminate");
        RuntimeFixture runtime;
        BackgroundLog heard;
        auto quitting = std::make_unique<TracedController>(runtime.runtime, trace);
        auto addon = std::make_shared<BackgroundAddon>("A", true, heard);
        std::atomic<bool> answered{false};
        // The call blocks the worker until the main thread has performed the inner function, and
        // its result says whether that happened. The main thread runs no loop of its own in this
        // test, so the hand-over can be performed only from inside the quit.
        addon->work = [&] { answered = runtime.loop.runOnMainAndWait([&] { heard.add("A handed over"); }); };
        quitting->registerAddon(addon);
        // Leaves the controller holding the add-on, so in the round that destroys the controller
        // the add-on goes with it, as it would in the application.
        addon.reset();
        quitting->applicationDidEnterBackground();

        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            // The wait gives false only when the minute has passed with done still unset; a quit
            // that ends in time leaves the loop alone.
            if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) runtime.loop.shutdown();
        });
        if (destroyOnly)
            quitting.reset();
        else
            quitting->applicationWillTerminate();
        {
            // Setting the flag under the lock keeps the change from slipping in between the
            // watchdog's check and its sleep, which would cost the full minute.
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
        EXPECT_TRUE(answered) << "the hand-over was refused: the quit waited for the worker without answering it";
        Trace expected{"A asked", "A asked", "A handed over", "A work"};
        // Destroying a controller joins the worker and answers its hand-over but sends no
        // termination call, so this line belongs to the first round alone.
        if (!destroyOnly) expected.push_back("A terminate");
        EXPECT_EQ(heard.calls, expected);
        // Index 2 is "A handed over", after the main thread's question and the worker's own.
        EXPECT_EQ(heard.threads.at(2), std::this_thread::get_id()) << "handed over to the main thread";
    }
}

// An add-on that says when it goes, and which add-ons its controller still has then.
class GoingAddon : public fw::ApplicationControllerAddon {
public:
    GoingAddon(std::string name, Trace& trace, const fw::BaseApplicationController& controller)
        : name(std::move(name)), trace(trace), controller(controller) {}
    // Reads the controller's list while the controller itself is being destroyed, so the list must
    // still be alive and must no longer hold this add-on. The cast is unchecked: register nothing
    // but GoingAddon with such a controller.
    ~GoingAddon() override {
        std::string left;
        for (const auto& addon : controller.addons()) left += static_cast<GoingAddon&>(*addon).name;
        trace.push_back(name + " goes, left [" + left + "]");
    }
    std::string name;
    Trace& trace;
    const fw::BaseApplicationController& controller;
};

// The add-ons go in the reverse of their registration, so that one going may still
// reach those registered before it (the ad buyout, registered before the purchase
// add-on it buys through, holds it weakly all the same).
TEST(QuitWhileShowingAddonOrder, TheAddonsGoLastRegisteredFirst) {
    RuntimeFixture rt;
    Trace trace;
    auto controller = std::make_unique<TracedController>(rt.runtime, trace);
    // Each add-on is handed over as a temporary, so the controller is its sole owner and dropping
    // it from the list destroys it at once.
    for (const char* name : {"A", "B", "C"})
        controller->registerAddon(std::make_shared<GoingAddon>(name, trace, *controller));
    controller.reset();
    // The letters left are those registered earlier: C goes while A and B remain, and A goes last
    // with none.
    EXPECT_EQ(trace, (Trace{"C goes, left [AB]", "B goes, left [A]", "A goes, left []"}));
}

// What the child's previous handler and the recording provider leave behind.
std::string s_markerPath;
// The paths are globals because a terminate handler takes no arguments and cannot capture. They
// are set before the fork, so the child inherits them and the parent knows where to read.
std::string s_reportPath;

// Appends one line per error, so a second report of the same exception would show in the file. The
// last field tells the overloads apart: the exception's own text, or the word "error". Each stream
// is a temporary that closes with its statement, so the line is written out before the process
// aborts.
class FileProvider : public fw::AnalyticsProvider {
public:
    void startSession() override {}
    void logEvent(const std::string&) override {}
    void logEvent(const std::string&, const fw::AnalyticsParameters&) override {}
    void logError(const std::string& name, const std::string& message, const std::exception& e) override {
        std::ofstream(s_reportPath, std::ios::app) << name << "|" << message << "|" << e.what() << "\n";
    }
    void logError(const std::string& name, const std::string& message, const fw::Error&) override {
        std::ofstream(s_reportPath, std::ios::app) << name << "|" << message << "|error\n";
    }
};

// A terminate handler must not return, so it ends in abort, whose SIGABRT the parent looks for.
// The marker's stream is closed by then, since abort flushes nothing.
void previousHandler() {
    std::ofstream(s_markerPath) << "previous handler reached\n";
    std::abort();
}

TEST(AppControllerBase, AnUncaughtExceptionIsReportedThenReachesTheHandlerInstalledBefore) {
    game_test::TempHome home;
    s_markerPath = home.file("marker");
    s_reportPath = home.file("report");
    // An uncaught exception ends the whole process, so it is thrown in a child and judged by the
    // parent from the exit status and the two files.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Has to come before the controller launches, because the handler under test passes on to
        // whichever one it found installed.
        std::set_terminate(&previousHandler);
        fw::AnalyticsManager::setProvider(std::make_shared<FileProvider>());
        RuntimeFixture rt;
        Trace trace;
        TracedController controller(rt.runtime, trace);
        controller.applicationDidFinishLaunching({});
        // Installed again (a second controller): still one report, one previous handler.
        fw::BaseApplicationController::installUncaughtExceptionHandler();
        // Out of a thread's function: nothing catches it.
        std::thread([] { throw std::runtime_error("boom"); }).join();
        // Reached only if the exception did not end the child. It leaves without running the
        // copied test runner's cleanup, and the parent then fails on a normal exit with status 0.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child to end also makes sure both files are complete before they are read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // The fields are name, message and the exception's text, and the message is that same text,
    // hence "boom" twice. A single line shows that installing the handler twice did not report
    // twice.
    EXPECT_EQ(game_test::readWhole(s_reportPath), "Uncaught Exception|boom|boom\n");
    EXPECT_EQ(game_test::readWhole(s_markerPath), "previous handler reached\n");
}

}  // namespace
