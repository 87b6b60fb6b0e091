#pragma once
// The application's delegate. On the framework's launch sequence it fills the
// four hooks: Pre (service settings, crash reporting, analytics, "SESSION_START"),
// Mid (the launch screen, the game's screen and bridge, the user-data and options
// stores), the add-ons (ads and the ad buyout, purchases, the view's forced
// redraw, sharing, Game Center when supported, push), and Post, which schedules
// continueInitialization one second later. That step selects the locale and the
// asset variant, mounts the databases, verifies and loads the manifest, runs the
// add-ons' heavy initialization, starts the scripts and the engine, and finally,
// after an optional start-up interstitial, puts the game's screen up with
// installRootViewController.
//
// It also drives the game's screen, the engine and the audio through the
// application's lifecycle, pauses the game while another component covers it,
// switches the stored player on a Game Center sign-in, and sets up the ad
// placements with the installed-app check whose sets they carry. It answers the game bridge's application facts and
// makes the game bridge controller, which installs the bridge's delegate and carries the game's events to the add-ons,
// with the presenter, URL opener and mail composer the factory makes.

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge/bridge_delegate.h"
#include "framework/ads/ad_network_addon.h"
#include "framework/application_controller.h"
#include "framework/push_addon.h"

namespace engine {
class BridgeLog;
class Engine;
}  // namespace engine
namespace fw {
class AddonFactory;
class InstalledAppChecker;
namespace ws {
class HttpTransport;
}
class MailComposer;
class UrlOpener;
namespace catalogue {
class Library;
}
namespace ads {
class AdNetworkAddon;
}
namespace ui {
class Presenter;
class ImGuiLayer;
class ImGuiPresenter;
struct Alert;
}  // namespace ui
}  // namespace fw
namespace platform {
class GLView;
}

namespace app {

class LaunchMovie;

class GameBridgeController;
class DebugVarsOverlayPresenter;
class GameViewController;
class GLView2Statistics;
class LaunchScreen;

// Whether the start-up shows an interstitial, and its time budget in seconds.
struct StartupInterstitial {
    bool show = false;
    float timeout = 0;
};
StartupInterstitial startupInterstitial(bool haveAdAddon, int launchCount, const std::string& connectionType,
                                        int devicePerformance, double secondsSpent);

// Calendar seconds of a local date and hour (minutes and seconds 0), daylight
// saving time as the zone has it then.
double localDate(int year, int month, int day, int hour);
// The free-promotion window: 27 September 2013 02:00 to 2 October 2013 23:00,
// local time, both ends included.
bool inFreePromotionWindow(double unixSeconds);
// The alert of --debug-alert=: "TITLE|MESSAGE|CANCEL|OTHER..." (parts left out are empty).
fw::ui::Alert debugAlert(const std::string& description);

class GameApplicationController : public fw::BaseApplicationController,
                                  public engine::ApplicationFacts,
                                  private fw::ads::CurrencyRewardEarnedDelegate {
public:
    // The rewarded currency the ads relay to the game (the house cards' shields).
    static constexpr const char* kShieldCurrency = "shields";
    // The user-data flag of the free promotion (group "promotion").
    static constexpr const char* kPromotionFlag = "first_launch_during_free_promotion";

    // `view` is the application's GL view, open before the launch; the factory
    // makes every add-on. Both outlive the controller.
    GameApplicationController(fw::Runtime& runtime, fw::AddonFactory& factory, platform::GLView& view);
    ~GameApplicationController() override;

    // The deferred rest of the start-up.
    void continueInitialization();
    // Puts the game's screen up, schedules the quiet Game Center sign-in and, from
    // the third launch on with a web service configured, runs the version check;
    // once per process, a later call is logged and ignored.
    void installRootViewController();
    void tryQuietGCAuth();

    // The lifecycle: each tells the add-ons first (terminate: last; it ends the web
    // service's exchanges in progress first, so that quitting never waits on them).
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillResignActive() override;
    void applicationDidBecomeActive() override;
    void applicationWillTerminate() override;

    // Switches the user data to the signed-in player and tells the scripts.
    void onGameCenterLogin();

    // A key of the window, for the game's screen.
    void keyDown(int32_t key);

    // engine::ApplicationFacts.
    bool adsAreDisabled() const override { return false; }
    bool hasAdNetworkAddon() const override;
    bool isLeaderboardServiceSupported() const override;
    // The "main_menu" placement's banner height, while the ad add-on has one.
    float mainMenuBannerHeight() const override;

    // Ad set-up.
    void installAdSupport();
    // The paid interstitials, after the free-promotion flag of the first launch.
    void installKVPRPaidAdsWithAddon(fw::ads::AdNetworkAddon& ads);
    // Every zone from the ad-mediation entry (registerMediationAds); the start-up does not call it.
    void installAdsWithAddon(fw::ads::AdNetworkAddon& ads);
    void onAdBuyoutSuccess();

    // The bridge log the game bridge controller writes, and this controller its
    // game pauses and resumes (not owned; null for none).
    // Set before the launch.
    void setBridgeLog(engine::BridgeLog* log) { m_bridgeLog = log; }

    GameViewController* gameViewController() const { return m_gameViewController.get(); }
    // Made with the game's screen in the launch's Mid hook.
    GameBridgeController* gameBridgeController() const { return m_bridgeController.get(); }
    fw::ui::Presenter& presenter() const { return *m_presenter; }
    LaunchScreen* launchScreen() const { return m_launchScreen.get(); }
    GLView2Statistics* frameStatistics() const { return m_statistics.get(); }
    // The overlay that screens drawn with ImGui use (the debug variables), over the
    // game's view from the Mid hook on; and the debug-variables screen's presenter.
    fw::ui::ImGuiLayer* imguiLayer() const { return m_imguiLayer.get(); }
    DebugVarsOverlayPresenter* debugVarsPresenter() const { return m_debugVarsPresenter.get(); }
    // Whether continueInitialization initialized the engine.
    bool engineStarted() const { return m_engineStarted; }
    bool rootViewControllerInstalled() const { return m_rootInstalled; }
    // Whether the start-up is over: the game's screen installed, or the start-up
    // interstitial asked for, which installs it when it goes.
    bool startupEnded() const { return m_startupEnded; }
    // What kept the launch options' script file (--script=) from standing in for
    // the bundle's module "engine"; empty when it bound or none was given.
    std::string scriptFailure() const;
    // Whether the bundle had no "manifest.json" (the start-up went on without it).
    bool manifestMissing() const { return m_manifestMissing; }
    // engine::now at the start of continueInitialization.
    double initializationStart() const { return m_initializationStart; }

protected:
    void appStartupInitPre(const platform::LaunchOptions& options) override;
    void appStartupInitMid(const platform::LaunchOptions& options) override;
    void registerApplicationAddons() override;
    void appStartupInitPost(const platform::LaunchOptions& options) override;
    void pauseGameForNotification(const std::string& name) override;
    void resumeGameForNotification(const std::string& name) override;

private:
    // Rewarded currency: a bridge-log line, then the scripts' "onCurrencyEarned"
    // (self, engine, amount, type) when the engine runs.
    void currencyEarned(int amount, const std::string& currencyType) override;
    // `call` wrapped so that it does nothing once this controller has begun to go.
    template <class F>
    auto whileAlive(F call) const {
        return [alive = std::weak_ptr<const bool>(m_alive), call = std::move(call)](auto&&... arguments) {
            if (auto flag = alive.lock(); flag && *flag) call(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // The one ad-network add-on, or null.
    fw::ads::AdNetworkAddon* adAddon() const;
    // Makes the installed-app checker, gives it to the ads' controller and, with a
    // web service configured, starts its daily check (probing off the main thread).
    void installInstalledAppChecker();
    void configureCatalogue(const platform::LaunchOptions& options);

    fw::AddonFactory& m_factory;
    platform::GLView& m_view;
    std::unique_ptr<LaunchScreen> m_launchScreen;
    std::unique_ptr<GameViewController> m_gameViewController;
    std::unique_ptr<fw::ui::ImGuiLayer> m_imguiLayer;
    std::unique_ptr<DebugVarsOverlayPresenter> m_debugVarsPresenter;
    std::unique_ptr<GLView2Statistics> m_statistics;
    std::unique_ptr<fw::ui::Presenter> m_presenter;
    // The presenter as the view's overlay, when it draws; else null.
    fw::ui::ImGuiPresenter* m_presenterOverlay = nullptr;
    std::unique_ptr<fw::UrlOpener> m_urlOpener;
    std::unique_ptr<fw::MailComposer> m_mailComposer;
    std::shared_ptr<fw::ws::HttpTransport> m_serviceTransport;
    // Made with the ad add-on; the ads' controller holds it too.
    std::shared_ptr<fw::InstalledAppChecker> m_installedAppChecker;
    // The more-games catalogue, the process's shared one while it lives.
    std::unique_ptr<fw::catalogue::Library> m_library;
    // Stands in for the system's remote-notification registration: it answers
    // with the failure through this controller's forwarding.
    std::unique_ptr<fw::ShellRemoteNotificationRegistrar> m_pushRegistrar;
    engine::BridgeLog* m_bridgeLog = nullptr;
    std::unique_ptr<GameBridgeController> m_bridgeController;
    // The movie of --play-movie; null without one.
    std::unique_ptr<LaunchMovie> m_launchMovie;
    // False once the destructor has begun.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_engineStarted = false;
    bool m_rootInstalled = false;
    bool m_startupEnded = false;
    double m_initializationStart = 0;
    std::string m_scriptFailure;
    bool m_manifestMissing = false;
    // The analytics lines' writer this controller replaced; null while it has not.
    void (*m_analyticsWriter)(const char* line) = nullptr;
};

}  // namespace app
