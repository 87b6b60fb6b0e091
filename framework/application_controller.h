#pragma once
// The application services framework: the maker's reusable layer under the shell.
// The application's delegate derives from BaseApplicationController, which runs
// the launch sequence through four hooks, keeps the add-ons (features that plug in
// and hear the application's events), runs their background work, installs the
// uncaught-exception report and turns the covering screens' named notifications
// into one game pause and one resume; its base, ApplicationController, keeps
// launch statistics in the user defaults. Beside it in this library: the device
// facts (device_information_addon.h), analytics (analytics_manager.h,
// local_analytics_provider.h), crash reporting (crash_report_addon.h), push
// (push_addon.h), the view's forced redraw (gl_view_force_render_addon.h) and the
// movie player. The other libraries of the framework, one a folder:
//   - runtime/, what the shell runs on and every other folder stands on: the clock
//     (every clock read), the run loop (timers, and the hand-over of other
//     threads' results to the main thread), operation queues (work off the main
//     thread), the notification centre, user defaults, the delegate set (the
//     observer list of the add-ons), the screen stack that stands in for the
//     navigation controller, and error.h, what a failed operation answers;
//   - secure/ (the services' secure state), ui/ (what they present through), ws/
//     (the publisher's web service, its daily checks in ws/checks/) and xdg/ (the
//     desktop's URL opener and mail composer);
//   - screens/, the services' own screens, over this library;
//   - the services ads/, catalogue/, gc/, store/ and social/, and the add-on
//     factory (factory/) that makes the add-ons of each.
// CONVENTIONS.md says how the services' interfaces are written in this tree.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/application_controller_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/operation_queue.h"
#include "framework/runtime/screen_stack.h"
#include "platform/device/launch_options.h"

namespace fw {

class RunLoop;
class ShellClock;
class UserDefaults;

// What the application runs on: its clock, the main loop's timers, the
// notification centre and the user defaults. Owned by the shell; outlives the
// controller.
struct Runtime {
    ShellClock& clock;
    RunLoop& runLoop;
    NotificationCenter& notifications;
    UserDefaults& defaults;
};

// Launch statistics. Launch times are calendar time (the wall clock), stored as
// they are; the derived answers never go below 0, so a clock set back reads as no
// time at all. A stay in the background is measured on the steady clock.
class ApplicationController {
public:
    // User-defaults keys of the launch statistics.
    static constexpr const char* kLaunchCountKey = "___QAC_lc";
    static constexpr const char* kLaunchTimeKey = "___QAC_lt";
    static constexpr const char* kElapsedTimeSinceLastLaunchKey = "___QAC_etll";
    static constexpr const char* kBackgroundLaunchCountKey = "___QAC_bg_c";
    // Launch times count from 2001-01-01 00:00 UTC, in Unix seconds.
    static constexpr double kReferenceDate = 978307200.0;
    static constexpr double kDefaultBackgroundTimeForLaunchEquivalent = 120.0;

    explicit ApplicationController(Runtime& runtime) : m_runtime(runtime) {}
    virtual ~ApplicationController() = default;
    ApplicationController(const ApplicationController&) = delete;
    ApplicationController& operator=(const ApplicationController&) = delete;

    // Launch statistics: the previous launch time, this one's, the time between,
    // the count plus one. Answers whether the launch goes on.
    virtual bool applicationDidFinishLaunching(const platform::LaunchOptions& options);
    // The entry time; then the stay, which counts as a launch when it lasted at
    // least backgroundTimeForLaunchEquivalent.
    virtual void applicationDidEnterBackground();
    virtual void applicationWillEnterForeground();

    // Launches so far, this one included once it has run (0 when never stored, or
    // stored as another kind), read from `defaults`.
    static int launchCount(const UserDefaults& defaults);
    int launchCount() const { return launchCount(m_runtime.defaults); }
    // The stored seconds between the two latest launches, at least 0.
    static double elapsedTimeSinceLastLaunch(const UserDefaults& defaults);
    // Seconds between the previous launch and this one, computed at launch; at least 0.
    double elapsedTimeSinceLastLaunch() const { return m_elapsedTimeSinceLastLaunch; }
    // launchCount plus the returns from the background that counted as launches.
    int launchCountIncludingBackgrounds() const;
    // Seconds of the last stay in the background (0 before the first return),
    // measured before the add-ons hear of the return.
    double timeElapsedInBackground() const { return m_timeElapsedInBackground; }
    double backgroundTimeForLaunchEquivalent() const { return m_backgroundTimeForLaunchEquivalent; }
    void setBackgroundTimeForLaunchEquivalent(double seconds) { m_backgroundTimeForLaunchEquivalent = seconds; }

    // The start-up interstitial's time left after `spent` seconds.
    virtual double calculateStartupInterstitialWaitTime(double spent) const { return 6.0 - spent; }

    Runtime& runtime() const { return m_runtime; }

protected:
    Runtime& m_runtime;

private:
    double m_elapsedTimeSinceLastLaunch = 0;
    double m_timeElapsedInBackground = 0;
    double m_backgroundTimeForLaunchEquivalent = kDefaultBackgroundTimeForLaunchEquivalent;
    // The steady time of the entry into the background; none in the foreground.
    std::optional<double> m_enterBackgroundTime;
};

// The application's delegate base. Events reach the add-ons on the main thread,
// except the background work: on each entry into the background (when the device
// does multitasking and an add-on asks for it) one worker thread runs
// backgroundProcessing of every add-on that still answers yes when asked on that
// thread. The next entry into the background waits for the previous worker, and so
// does termination, before the add-ons hear of it; while waiting, the main thread
// keeps running the hand-overs of the run loop, which the worker may be blocked on.
//
// The add-ons go in the reverse of their registration, so that one may still
// reach those registered before it while it goes; they hold one another weakly.
//
// Operations of the add-ons run on operationQueue(), cancelled at termination. The
// queue's destructor waits for its running operations: when they hand over to the
// main thread, shut the run loop down before the controller goes (the shell does).
class BaseApplicationController : public ApplicationController, private ScreenStackDelegate {
public:
    static constexpr const char* kGamePausedNotification = "__qv_game_paused_notification";
    static constexpr const char* kGameResumedNotification = "__qv_game_resumed_notification";
    // The platform's notice that the application has become active, posted by
    // the application's lifecycle once the controller's applicationDidBecomeActive
    // has returned; the controller itself posts only the pause and the resume.
    static constexpr const char* kApplicationDidBecomeActiveNotification = "__qv_application_did_become_active";
    // The error name of the uncaught-exception report.
    static constexpr const char* kUncaughtExceptionError = "Uncaught Exception";

    explicit BaseApplicationController(Runtime& runtime);
    ~BaseApplicationController() override;

    // The launch sequence: statistics; the uncaught-exception report; Pre; the
    // window; Mid; the window made visible; registerApplicationAddons; every
    // add-on's launch call; Post.
    bool applicationDidFinishLaunching(const platform::LaunchOptions& options) override;
    // Whether the launch sequence has run to its end (Post included).
    bool isLaunched() const { return m_launched; }

    // Installs the uncaught-exception report (std::set_terminate): an exception
    // that ends the program is reported as kUncaughtExceptionError through the
    // analytics front, its what() as the message, and then goes to the handler
    // that was installed before (else std::abort), which stays installed behind
    // it. Installing twice changes nothing.
    static void installUncaughtExceptionHandler();

    // Appends the add-on (null is ignored; the same one may come twice).
    void registerAddon(std::shared_ptr<ApplicationControllerAddon> addon);
    // The first registered add-on, in registration order, that is a T; null when none.
    template <class T>
    T* addonByClass() const {
        for (const auto& addon : m_addons)
            if (T* found = dynamic_cast<T*>(addon.get())) return found;
        return nullptr;
    }
    // The first registered add-on of the class registered under `name` (see
    // FW_REGISTER_ADDON_CLASS); null when no class has that name or no add-on is one.
    ApplicationControllerAddon* addonByClassName(std::string_view name) const;
    const std::vector<std::shared_ptr<ApplicationControllerAddon>>& addons() const { return m_addons; }

    // Each event goes to every add-on, in registration order.
    // Cancels the operation queue and waits for the background work first.
    virtual void applicationWillTerminate();
    virtual void applicationWillResignActive();
    virtual void applicationDidBecomeActive();
    // The statistics first; entering the background then starts the background work.
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    // Every add-on is asked, none left out; YES when at least one answers YES.
    virtual bool handleOpenURL(const std::string& url);
    virtual void didReceiveLocalNotification(const LocalNotification& notification);
    virtual void didReceiveRemoteNotification(const engine::plist::Value& payload);
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token);
    virtual void didFailToRegisterForRemoteNotificationsWithError(const Error& error);
    // Every add-on's heavyInitialization; the subclass calls it where heavy work belongs.
    void doHeavyInitialization();

    OperationQueue& operationQueue() { return m_opQueue; }
    // Waits for the background worker of the last entry into the background, if any,
    // running the run loop's hand-overs meanwhile.
    void waitForBackgroundWork();

    // Covering screens register the names of their opened and closed
    // notifications; the first pause notification pauses the game (when
    // shouldPauseGameForNotification agrees) and posts kGamePausedNotification,
    // further ones are dropped until a resume notification of any registered name
    // resumes it and posts kGameResumedNotification. Registrations are counted per
    // name: each page registers its names for its life, and one page's end leaves
    // the others of its kind registered.
    void registerNotificationForGamePause(const std::string& name);
    void unregisterNotificationForGamePause(const std::string& name);
    void registerNotificationForGameResume(const std::string& name);
    void unregisterNotificationForGameResume(const std::string& name);
    bool isGamePaused() const { return m_gamePaused; }

    // The window's screens.
    ScreenStack& screens() { return m_screens; }

protected:
    // The launch hooks, empty here.
    virtual void appStartupInitPre(const platform::LaunchOptions&) {}
    virtual void appStartupInitMid(const platform::LaunchOptions&) {}
    virtual void registerApplicationAddons() {}
    virtual void appStartupInitPost(const platform::LaunchOptions&) {}
    // The window: the shell opened its view before the launch, so there is
    // nothing to make here; making it visible shows the top screen.
    virtual void createWindow() {}
    virtual void makeWindowVisible() { m_screens.setVisible(true); }

    // Waits for the background work, then drops the add-ons, the last registered
    // first. The destructor does it; a subclass whose add-ons use its own members
    // calls it before those go.
    void releaseAddons();

    virtual bool shouldPauseGameForNotification(const std::string&) { return true; }
    virtual void pauseGameForNotification(const std::string&) {}
    virtual void resumeGameForNotification(const std::string&) {}

    // The screen stack's transitions, forwarded to the add-ons.
    void screenWillShow(ScreenStack& stack, Screen& screen) override;
    void screenDidShow(ScreenStack& stack, Screen& screen) override;

private:
    void startBackgroundWork();
    void onPauseGameNotification(const Notification& notification);
    void onResumeGameNotification(const Notification& notification);
    // Forwards one call to every add-on; a copy of the list, so that an add-on may register another.
    template <class F>
    void forEachAddon(F&& call) {
        const auto addons = m_addons;
        for (const auto& addon : addons) call(*addon);
    }

    // Pause registrations per name; the name is observed while its count is above
    // 0. Before the add-ons, which unregister theirs as they go.
    std::map<std::string, size_t> m_pauseNames;
    std::map<std::string, size_t> m_resumeNames;
    std::vector<std::shared_ptr<ApplicationControllerAddon>> m_addons;
    ScreenStack m_screens;
    OperationQueue m_opQueue;
    std::thread m_backgroundWorker;
    // Set by the worker as its last act.
    std::shared_ptr<std::atomic<bool>> m_backgroundWorkDone;
    bool m_gamePaused = false;
    bool m_launched = false;
    // Owner keys of the pause and resume observers.
    char m_pauseOwner = 0;
    char m_resumeOwner = 0;
};

// Names for addonByClassName, filled before main by FW_REGISTER_ADDON_CLASS.
class AddonClassRegistry {
public:
    using Finder = ApplicationControllerAddon* (*)(const BaseApplicationController& controller);
    // False (and nothing changes) when the name is taken.
    static bool add(std::string_view name, Finder finder);
    static Finder find(std::string_view name);
};

}  // namespace fw

// At namespace scope in a source file: registers `Class` for addonByClassName
// under its name as written ("fw::gc::AuthAddon" for FW_REGISTER_ADDON_CLASS(fw::gc::AuthAddon)).
#define FW_REGISTER_ADDON_CLASS(Class) FW_REGISTER_ADDON_CLASS_AT(Class, __COUNTER__)
#define FW_REGISTER_ADDON_CLASS_AT(Class, n) FW_REGISTER_ADDON_CLASS_NAMED(Class, n)
#define FW_REGISTER_ADDON_CLASS_NAMED(Class, n)                                                              \
    [[maybe_unused]] static const bool fwAddonClassRegistered##n = ::fw::AddonClassRegistry::add(            \
        #Class, [](const ::fw::BaseApplicationController& controller) -> ::fw::ApplicationControllerAddon* { \
            return controller.addonByClass<Class>();                                                         \
        })
