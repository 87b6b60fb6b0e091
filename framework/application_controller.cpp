/*
 * Runs the application's lifecycle: it keeps the launch statistics in the user defaults, walks the
 * launch sequence and passes each later event on to the registered add-ons. ApplicationController
 * does the counting, and BaseApplicationController calls it first and then tells the add-ons, so
 * that they see figures already brought up to date. Entering the background may start one worker
 * thread, which must be joined before another starts or the add-ons go. Pause and resume
 * notifications meet in one flag, m_gamePaused. The terminate handler and the class registry stand
 * apart from any controller and are shared by the whole process.
 */
#include "framework/application_controller.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

#include "framework/analytics_manager.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"

namespace fw {
namespace {

// An integer statistic as this application writes it: from 0 to the int range.
int storedCount(const UserDefaults& defaults, const char* key) {
    // A value outside the range counts as 0 instead of being cut to fit: -3 gives 0, and so does
    // 2147483648, which a plain cast would turn negative.
    const int64_t count = defaults.integerForKey(key);
    return count < 0 || count > INT32_MAX ? 0 : static_cast<int>(count);
}

// One more, held at INT32_MAX as launchCountIncludingBackgrounds is.
int64_t oneMore(int count) { return count == INT32_MAX ? count : int64_t(count) + 1; }

// What the uncaught-exception report passes on for a thrown object that is not a
// std::exception.
class NonStandardException : public std::exception {
public:
    const char* what() const noexcept override { return "an exception that is not a std::exception"; }
};

// Atomic because the handler may run on whichever thread threw, not only on the one that installed
// it.
std::atomic<std::terminate_handler> s_previousTerminateHandler{nullptr};

void onUncaughtException() {
    // A second exception while reporting (a provider that throws) goes straight on.
    static std::atomic<bool> reporting{false};
    // exchange answers the old value, so exactly one entry finds false and reports. The flag is
    // never cleared, since the process is ending.
    if (!reporting.exchange(true)) {
        // Null when terminate was called with no exception in flight, for example by destroying a
        // joinable std::thread; then nothing is reported.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                try {
                    // Rethrowing is how the type behind an exception_ptr is found. The inner
                    // handlers choose the report; the outer one swallows whatever the provider
                    // throws, so that the previous handler is still reached.
                    std::rethrow_exception(current);
                } catch (const std::exception& e) {
                    AnalyticsManager::logError(BaseApplicationController::kUncaughtExceptionError, e.what(), e);
                } catch (...) {
                    const NonStandardException e;
                    AnalyticsManager::logError(BaseApplicationController::kUncaughtExceptionError, e.what(), e);
                }
            } catch (...) {
            }
        }
    }
    if (std::terminate_handler previous = s_previousTerminateHandler.load()) previous();
    // Reached when there is no previous handler or it returned; a terminate handler must not
    // return.
    std::abort();
}

}  // namespace

bool ApplicationController::applicationDidFinishLaunching(const platform::LaunchOptions&) {
    UserDefaults& defaults = m_runtime.defaults;
    // Must be read before the same key is overwritten with this launch's time below.
    const double previous = defaults.doubleForKey(kLaunchTimeKey);
    const double now = m_runtime.clock.wall() - kReferenceDate;
    defaults.setDouble(kLaunchTimeKey, now);
    // Stored as measured (a clock set back stores a negative time); read as at least 0.
    const double elapsed = now - previous;
    // With a previous time of 100 and a clock now at 40, -60 is stored while the member becomes 0.
    defaults.setDouble(kElapsedTimeSinceLastLaunchKey, elapsed);
    m_elapsedTimeSinceLastLaunch = std::max(0.0, elapsed);
    defaults.setInteger(kLaunchCountKey, oneMore(launchCount()));
    return true;
}

void ApplicationController::applicationDidEnterBackground() { m_enterBackgroundTime = m_runtime.clock.steady(); }

void ApplicationController::applicationWillEnterForeground() {
    // A return without a recorded entry leaves the last stay and the count as they were.
    if (!m_enterBackgroundTime) return;
    m_timeElapsedInBackground = std::max(0.0, m_runtime.clock.steady() - *m_enterBackgroundTime);
    // Cleared so that a second call without a new entry cannot count the same stay twice.
    m_enterBackgroundTime.reset();
    // The limit itself counts: with the default of 120, a stay of 120.0 seconds is a launch and
    // one of 119.9 is not.
    if (m_timeElapsedInBackground >= m_backgroundTimeForLaunchEquivalent)
        m_runtime.defaults.setInteger(kBackgroundLaunchCountKey,
                                      oneMore(storedCount(m_runtime.defaults, kBackgroundLaunchCountKey)));
}

int ApplicationController::launchCount(const UserDefaults& defaults) { return storedCount(defaults, kLaunchCountKey); }

double ApplicationController::elapsedTimeSinceLastLaunch(const UserDefaults& defaults) {
    const double elapsed = defaults.doubleForKey(kElapsedTimeSinceLastLaunchKey);
    // std::max alone would let a stored infinity through.
    return std::isfinite(elapsed) ? std::max(0.0, elapsed) : 0.0;
}

int ApplicationController::launchCountIncludingBackgrounds() const {
    // Added in 64 bits because either count may already be INT32_MAX: 2147483647 plus 5 would
    // overflow an int, and is answered as 2147483647.
    const int64_t sum = int64_t(launchCount()) + storedCount(m_runtime.defaults, kBackgroundLaunchCountKey);
    return static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
}

BaseApplicationController::BaseApplicationController(Runtime& runtime) : ApplicationController(runtime) {
    m_screens.setDelegate(this);
}

BaseApplicationController::~BaseApplicationController() {
    // The add-ons go first, while the name counts and the notification centre can still take their
    // unregistrations. The observers removed afterwards capture `this` and must not outlive it.
    releaseAddons();
    m_opQueue.cancelAll();
    m_runtime.notifications.removeObservers(&m_pauseOwner);
    m_runtime.notifications.removeObservers(&m_resumeOwner);
    m_screens.setDelegate(nullptr);
}

void BaseApplicationController::installUncaughtExceptionHandler() {
    const std::terminate_handler current = std::get_terminate();
    // Storing our own handler as the previous one would make it call itself without end.
    if (current == &onUncaughtException) return;
    // Stored before the new handler is set, so that an exception right after the switch already
    // finds where to go on.
    s_previousTerminateHandler.store(current);
    std::set_terminate(&onUncaughtException);
}

bool BaseApplicationController::applicationDidFinishLaunching(const platform::LaunchOptions& options) {
    if (!ApplicationController::applicationDidFinishLaunching(options)) return false;
    installUncaughtExceptionHandler();
    appStartupInitPre(options);
    createWindow();
    appStartupInitMid(options);
    makeWindowVisible();
    registerApplicationAddons();
    // The list is copied when this loop starts, so an add-on registered from within a launch call
    // joins the list but gets no launch call itself. One that implements both forms hears only the
    // one without options.
    forEachAddon([&](ApplicationControllerAddon& a) {
        if (a.implementsDidFinishLaunching())
            a.applicationDidFinishLaunching();
        else if (a.implementsDidFinishLaunchingWithOptions())
            a.applicationDidFinishLaunchingWithOptions(options);
    });
    appStartupInitPost(options);
    m_launched = true;
    return true;
}

void BaseApplicationController::registerAddon(std::shared_ptr<ApplicationControllerAddon> addon) {
    if (addon) m_addons.push_back(std::move(addon));
}

ApplicationControllerAddon* BaseApplicationController::addonByClassName(std::string_view name) const {
    // The finder is a plain function that runs addonByClass for the registered type on this
    // controller, so a known name still gives null while no such add-on is registered.
    const AddonClassRegistry::Finder finder = AddonClassRegistry::find(name);
    return finder ? finder(*this) : nullptr;
}

void BaseApplicationController::applicationWillTerminate() {
    m_opQueue.cancelAll();
    waitForBackgroundWork();
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationWillTerminate(); });
}

void BaseApplicationController::applicationWillResignActive() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationWillResignActive(); });
}

void BaseApplicationController::applicationDidBecomeActive() {
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationDidBecomeActive(); });
}

void BaseApplicationController::applicationDidEnterBackground() {
    ApplicationController::applicationDidEnterBackground();
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationDidEnterBackground(); });
    // Started last, so the add-ons have returned from their own background event before the worker
    // asks them for anything.
    startBackgroundWork();
}

void BaseApplicationController::applicationWillEnterForeground() {
    ApplicationController::applicationWillEnterForeground();
    // The worker is not waited for here, so an add-on's backgroundProcessing may still be running
    // when it hears of the return.
    forEachAddon([](ApplicationControllerAddon& a) { a.applicationWillEnterForeground(); });
}

bool BaseApplicationController::handleOpenURL(const std::string& url) {
    bool handled = false;
    // The call stands left of || on purpose: the other way round, the first YES would keep the
    // later add-ons from being asked.
    forEachAddon([&](ApplicationControllerAddon& a) { handled = a.handleOpenURL(url) || handled; });
    return handled;
}

void BaseApplicationController::didReceiveLocalNotification(const LocalNotification& notification) {
    forEachAddon([&](ApplicationControllerAddon& a) { a.didReceiveLocalNotification(notification); });
}

void BaseApplicationController::didReceiveRemoteNotification(const engine::plist::Value& payload) {
    forEachAddon([&](ApplicationControllerAddon& a) { a.didReceiveRemoteNotification(payload); });
}

void BaseApplicationController::didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token) {
    forEachAddon([&](ApplicationControllerAddon& a) { a.didRegisterForRemoteNotificationsWithDeviceToken(token); });
}

void BaseApplicationController::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
    forEachAddon([&](ApplicationControllerAddon& a) { a.didFailToRegisterForRemoteNotificationsWithError(error); });
}

// One worker per entry into the background however many add-ons need one; the
// add-ons are asked again on it, and are kept alive by the worker's copy of the list.
void BaseApplicationController::startBackgroundWork() {
    // Assigning to a std::thread that is still joinable ends the program, so the previous worker
    // must be joined first.
    waitForBackgroundWork();
    if (!DeviceInformationAddon::shared().isMultitaskingSupported()) return;
    const auto addons = m_addons;
    // Asked here only to avoid starting a thread for nothing.
    if (std::none_of(addons.begin(), addons.end(), [](const auto& a) { return a->needsToRunInBackground(); })) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_backgroundWorkDone = done;
    // An exception must not leave backgroundProcessing: escaping a thread's function, it would
    // call std::terminate.
    m_backgroundWorker = std::thread([addons, done] {
        for (const auto& addon : addons)
            if (addon->needsToRunInBackground()) addon->backgroundProcessing();
        done->store(true);
    });
}

void BaseApplicationController::waitForBackgroundWork() {
    // False when no worker was started or it was joined already, so repeated waits return at once.
    if (!m_backgroundWorker.joinable()) return;
    // The worker may be handing a result over to this thread: keep answering.
    RunLoop& loop = m_runtime.runLoop;
    // A loop shut down answers the worker itself.
    while (loop.isMainThread() && !loop.isShutDown() && !m_backgroundWorkDone->load()) {
        // Joining straight away would deadlock with a worker blocked on a hand-over to this
        // thread. The worker's done flag does not go through the loop, hence the short wait
        // between looks at it.
        loop.performHandoffs();
        loop.waitForHandoffs(0.01);
    }
    m_backgroundWorker.join();
    m_backgroundWorkDone.reset();
}

void BaseApplicationController::releaseAddons() {
    waitForBackgroundWork();
    while (!m_addons.empty()) {
        // Out of the list first: a going add-on that looks the others up finds only those before it.
        std::shared_ptr<ApplicationControllerAddon> last = std::move(m_addons.back());
        // Removes the emptied pointer before the add-on's destructor can run; forEachAddon would
        // dereference the null left behind.
        m_addons.pop_back();
        last.reset();
    }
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
    // The first registration finds 0 and goes on to observe; a second finds 1, leaves the count at
    // 2 and returns, so one post never calls the handler twice.
    if (m_pauseNames[name]++ > 0) return;
    m_runtime.notifications.addObserver(
        name, [this](const Notification& n) { onPauseGameNotification(n); }, &m_pauseOwner);
}

void BaseApplicationController::unregisterNotificationForGamePause(const std::string& name) {
    const auto it = m_pauseNames.find(name);
    // An unknown name is ignored. From 2 the count drops to 1 and observation stays; from 1 it
    // drops to 0 and the entry and the observer both go.
    if (it == m_pauseNames.end() || --it->second > 0) return;
    m_pauseNames.erase(it);
    m_runtime.notifications.removeObserver(&m_pauseOwner, name);
}

void BaseApplicationController::registerNotificationForGameResume(const std::string& name) {
    if (m_resumeNames[name]++ > 0) return;
    // The owner key differs from the pause one, so a name registered for both can lose one
    // observer and keep the other.
    m_runtime.notifications.addObserver(
        name, [this](const Notification& n) { onResumeGameNotification(n); }, &m_resumeOwner);
}

void BaseApplicationController::unregisterNotificationForGameResume(const std::string& name) {
    const auto it = m_resumeNames.find(name);
    if (it == m_resumeNames.end() || --it->second > 0) return;
    m_resumeNames.erase(it);
    m_runtime.notifications.removeObserver(&m_resumeOwner, name);
}

void BaseApplicationController::onPauseGameNotification(const Notification& notification) {
    if (m_gamePaused || !shouldPauseGameForNotification(notification.name)) return;
    // Set before the hook and the post, so a pause notification raised from within either is
    // dropped.
    m_gamePaused = true;
    pauseGameForNotification(notification.name);
    m_runtime.notifications.post(kGamePausedNotification, this);
}

void BaseApplicationController::onResumeGameNotification(const Notification& notification) {
    if (!m_gamePaused) return;
    resumeGameForNotification(notification.name);
    // Cleared after the hook but before the post: a pause arriving during the hook is dropped,
    // while observers of the post already see the game running and may pause it again.
    m_gamePaused = false;
    m_runtime.notifications.post(kGameResumedNotification, this);
}

namespace {

// Function-local statics, because add() is called from static initialisers in other source files,
// which may run before this one's.
std::mutex& classRegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// std::less<> lets find() compare a string_view directly, without building a std::string.
std::map<std::string, AddonClassRegistry::Finder, std::less<>>& classRegistry() {
    static std::map<std::string, AddonClassRegistry::Finder, std::less<>> finders;
    return finders;
}

}  // namespace

bool AddonClassRegistry::add(std::string_view name, Finder finder) {
    std::lock_guard lock(classRegistryMutex());
    // A null finder is refused, so null from find() can only mean an unknown name. emplace leaves
    // an existing entry alone.
    return finder && classRegistry().emplace(std::string(name), finder).second;
}

AddonClassRegistry::Finder AddonClassRegistry::find(std::string_view name) {
    std::lock_guard lock(classRegistryMutex());
    auto& finders = classRegistry();
    const auto it = finders.find(name);
    // The pointer is returned by value and the lock ends here, so the caller runs the finder
    // without holding the registry's mutex.
    return it == finders.end() ? nullptr : it->second;
}

}  // namespace fw
