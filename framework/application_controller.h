#pragma once
// The application services framework: the maker's reusable layer under the shell.
// The application's delegate derives from BaseApplicationController, which runs
// the launch sequence through four hooks, keeps the add-ons (features that plug in
// and hear the application's events) and turns the covering screens' named
// notifications into one game pause and one resume; its base,
// ApplicationController, keeps launch statistics in the user defaults. The other
// classes of the library: the runtime the shell runs on (shell_clock.h,
// run_loop.h, notification_center.h, user_defaults.h), the screen stack that
// stands in for the navigation controller (screen_stack.h), the device facts
// (device_information_addon.h), analytics (analytics_manager.h), and the add-on
// factory (addon_factory.h) with the add-ons of each service under ads/, gc/,
// store/, social/ and beside it.

#include <memory>
#include <string>
#include <vector>

#include "framework/application_controller_addon.h"
#include "framework/notification_center.h"
#include "framework/screen_stack.h"
#include "platform/launch_options.h"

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

class ApplicationController {
public:
    // User-defaults keys of the launch statistics.
    static constexpr const char* kLaunchCountKey = "___QAC_lc";
    static constexpr const char* kLaunchTimeKey = "___QAC_lt";
    static constexpr const char* kElapsedTimeSinceLastLaunchKey = "___QAC_etll";
    // Launch times count from 2001-01-01 00:00 UTC, in Unix seconds.
    static constexpr double kReferenceDate = 978307200.0;

    explicit ApplicationController(Runtime& runtime) : m_runtime(runtime) {}
    virtual ~ApplicationController() = default;
    ApplicationController(const ApplicationController&) = delete;
    ApplicationController& operator=(const ApplicationController&) = delete;

    // Launch statistics: the previous launch time, this one's, the time between,
    // the count plus one. Answers whether the launch goes on.
    virtual bool applicationDidFinishLaunching(const platform::LaunchOptions& options);

    // Launches so far, this one included once it has run (0 when never stored).
    int launchCount() const;
    // Seconds between the previous launch and this one, computed at launch.
    double elapsedTimeSinceLastLaunch() const { return m_elapsedTimeSinceLastLaunch; }
    // The start-up interstitial's time left after `spent` seconds.
    virtual double calculateStartupInterstitialWaitTime(double spent) const { return 6.0 - spent; }

    Runtime& runtime() const { return m_runtime; }

protected:
    Runtime& m_runtime;

private:
    double m_elapsedTimeSinceLastLaunch = 0;
};

class BaseApplicationController : public ApplicationController, private ScreenStackDelegate {
public:
    static constexpr const char* kGamePausedNotification = "__qv_game_paused_notification";
    static constexpr const char* kGameResumedNotification = "__qv_game_resumed_notification";

    explicit BaseApplicationController(Runtime& runtime);
    ~BaseApplicationController() override;

    // The launch sequence: statistics; Pre; the window; Mid; the window made
    // visible; registerApplicationAddons; every add-on's launch call; Post.
    bool applicationDidFinishLaunching(const platform::LaunchOptions& options) override;

    // Appends the add-on (null is ignored; the same one may come twice).
    void registerAddon(std::shared_ptr<ApplicationControllerAddon> addon);
    // The first registered add-on, in registration order, that is a T; null when none.
    template <class T>
    T* addonByClass() const {
        for (const auto& addon : m_addons)
            if (T* found = dynamic_cast<T*>(addon.get())) return found;
        return nullptr;
    }
    const std::vector<std::shared_ptr<ApplicationControllerAddon>>& addons() const { return m_addons; }

    // Each event goes to every add-on, in registration order.
    virtual void applicationWillTerminate();
    virtual void applicationWillResignActive();
    virtual void applicationDidBecomeActive();
    virtual void applicationDidEnterBackground();
    virtual void applicationWillEnterForeground();
    // Every add-on's heavyInitialization; the subclass calls it where heavy work belongs.
    void doHeavyInitialization();

    // Covering screens register the names of their opened and closed
    // notifications; the first pause notification pauses the game (when
    // shouldPauseGameForNotification agrees) and posts kGamePausedNotification,
    // further ones are dropped until a resume notification of any registered name
    // resumes it and posts kGameResumedNotification.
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

    virtual bool shouldPauseGameForNotification(const std::string&) { return true; }
    virtual void pauseGameForNotification(const std::string&) {}
    virtual void resumeGameForNotification(const std::string&) {}

    // The screen stack's transitions, forwarded to the add-ons.
    void screenWillShow(ScreenStack& stack, Screen& screen) override;
    void screenDidShow(ScreenStack& stack, Screen& screen) override;

private:
    void onPauseGameNotification(const Notification& notification);
    void onResumeGameNotification(const Notification& notification);
    // Forwards one call to every add-on; a copy of the list, so that an add-on may register another.
    template <class F>
    void forEachAddon(F&& call) {
        const auto addons = m_addons;
        for (const auto& addon : addons) call(*addon);
    }

    std::vector<std::shared_ptr<ApplicationControllerAddon>> m_addons;
    ScreenStack m_screens;
    bool m_gamePaused = false;
    // Owner keys of the pause and resume observers.
    char m_pauseOwner = 0;
    char m_resumeOwner = 0;
};

}  // namespace fw
