#include "framework/application_controller.h"

#include <cstdint>

#include "framework/shell_clock.h"
#include "framework/user_defaults.h"

namespace fw {

bool ApplicationController::applicationDidFinishLaunching(const platform::LaunchOptions&) {
    UserDefaults& defaults = m_runtime.defaults;
    const double previous = defaults.doubleForKey(kLaunchTimeKey);
    const double now = m_runtime.clock.wall() - kReferenceDate;
    defaults.setDouble(kLaunchTimeKey, now);
    m_elapsedTimeSinceLastLaunch = now - previous;
    defaults.setDouble(kElapsedTimeSinceLastLaunchKey, m_elapsedTimeSinceLastLaunch);
    defaults.setInteger(kLaunchCountKey, launchCount() + 1);
    return true;
}

int ApplicationController::launchCount() const {
    const int64_t count = m_runtime.defaults.integerForKey(kLaunchCountKey);
    // A count beyond int is no count this application wrote.
    return count < 0 || count > INT32_MAX ? 0 : static_cast<int>(count);
}

BaseApplicationController::BaseApplicationController(Runtime& runtime) : ApplicationController(runtime) {
    m_screens.setDelegate(this);
}

BaseApplicationController::~BaseApplicationController() {
    m_runtime.notifications.removeObservers(&m_pauseOwner);
    m_runtime.notifications.removeObservers(&m_resumeOwner);
    m_screens.setDelegate(nullptr);
}

bool BaseApplicationController::applicationDidFinishLaunching(const platform::LaunchOptions& options) {
    if (!ApplicationController::applicationDidFinishLaunching(options)) return false;
    appStartupInitPre(options);
    createWindow();
    appStartupInitMid(options);
    makeWindowVisible();
    registerApplicationAddons();
    forEachAddon([&](ApplicationControllerAddon& a) { a.applicationDidFinishLaunching(options); });
    appStartupInitPost(options);
    return true;
}

void BaseApplicationController::registerAddon(std::shared_ptr<ApplicationControllerAddon> addon) {
    if (addon) m_addons.push_back(std::move(addon));
}

void BaseApplicationController::applicationWillTerminate() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationWillTerminate(); });
}

void BaseApplicationController::applicationWillResignActive() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationWillResignActive(); });
}

void BaseApplicationController::applicationDidBecomeActive() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationDidBecomeActive(); });
}

void BaseApplicationController::applicationDidEnterBackground() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationDidEnterBackground(); });
}

void BaseApplicationController::applicationWillEnterForeground() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationWillEnterForeground(); });
}

void BaseApplicationController::doHeavyInitialization() {
    forEachAddon([](ApplicationControllerAddon& a) { a.heavyInitialization(); });
}

void BaseApplicationController::screenWillShow(ScreenStack& stack, Screen& screen) {
    forEachAddon([&](ApplicationControllerAddon& a) { a.screenWillShow(stack, screen); });
}

void BaseApplicationController::screenDidShow(ScreenStack& stack, Screen& screen) {
    forEachAddon([&](ApplicationControllerAddon& a) { a.screenDidShow(stack, screen); });
}

void BaseApplicationController::registerNotificationForGamePause(const std::string& name) {
    m_runtime.notifications.addObserver(
        name, [this](const Notification& n) { onPauseGameNotification(n); }, &m_pauseOwner);
}

void BaseApplicationController::unregisterNotificationForGamePause(const std::string& name) {
    m_runtime.notifications.removeObserver(&m_pauseOwner, name);
}

void BaseApplicationController::registerNotificationForGameResume(const std::string& name) {
    m_runtime.notifications.addObserver(
        name, [this](const Notification& n) { onResumeGameNotification(n); }, &m_resumeOwner);
}

void BaseApplicationController::unregisterNotificationForGameResume(const std::string& name) {
    m_runtime.notifications.removeObserver(&m_resumeOwner, name);
}

void BaseApplicationController::onPauseGameNotification(const Notification& notification) {
    if (m_gamePaused || !shouldPauseGameForNotification(notification.name)) return;
    m_gamePaused = true;
    pauseGameForNotification(notification.name);
    m_runtime.notifications.post(kGamePausedNotification, this);
}

void BaseApplicationController::onResumeGameNotification(const Notification& notification) {
    if (!m_gamePaused) return;
    resumeGameForNotification(notification.name);
    m_gamePaused = false;
    m_runtime.notifications.post(kGameResumedNotification, this);
}

}  // namespace fw
