#pragma once
// The application shell in process: a headless GL view kept for the program's
// life, a private home, the sample bundle, a test clock, a recording add-on
// factory and analytics provider, and a device whose facts a test sets.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/game_application_controller.h"
#include "app/lifecycle_driver.h"
#include "framework/device_information_addon.h"
#include "framework/factory/addon_factory.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/tests/game_test_support.h"
#include "platform/view/gl_view.h"

namespace shell_test {

// Everything the recording doubles saw, in order.
using Trace = std::vector<std::string>;

class RecordingAdAddon : public fw::ads::AdNetworkAddon {
public:
    explicit RecordingAdAddon(Trace& trace) : trace(trace) {}
    void registerIntersitialAd(const std::string& tag, const std::string& zone, const fw::ads::AdShowConditions* c,
                               const fw::ads::TargetingParameters* t) override;
    void markBackgroundInterstitial(const std::string& tag, const fw::ads::AdShowConditions& c) override;
    void registerBannerAd(const std::string& tag, const std::string& zone, const engine::Vector2<float>& anchor,
                          const engine::Vector2<float>& size, double refresh, int location,
                          const fw::ads::AdShowConditions* c, const fw::ads::TargetingParameters* t) override;
    void registerBannerAd(const std::string& tag, const std::string& zone, double refresh, int location,
                          const fw::ads::AdShowConditions* c, const fw::ads::TargetingParameters* t) override;
    void showIntersitialForTag(const std::string& tag, fw::ads::InterstitialCallback callback, float timeout) override;
    void unregisterAllAds() override { trace.push_back("unregisterAllAds"); }
    void setCurrencyEarnedDelegate(fw::ads::CurrencyRewardEarnedDelegate* delegate) override {
        currencyDelegate = delegate;
        trace.push_back(delegate ? "currency delegate" : "currency delegate none");
    }
    void setCurrencyStringTypes(std::vector<std::string> types) override;

    Trace& trace;
    fw::ads::CurrencyRewardEarnedDelegate* currencyDelegate = nullptr;
    fw::ads::InterstitialCallback interstitialCallback;
    float interstitialTimeout = 0;
};

class RecordingAuthAddon : public fw::gc::AuthAddon {
public:
    explicit RecordingAuthAddon(Trace& trace) : trace(trace) {}
    void authenticate() override { trace.push_back("authenticate"); }
    std::string currentPlayerId() const override { return player; }
    std::string currentPlayerAlias() const override { return alias; }
    // With `holdsSignIn`, the expected sign-in stays under way until `answer`.
    void expectSignIn() override { signingIn = holdsSignIn; }
    bool isSigningIn() const override { return signingIn; }
    void afterSignIn(std::function<void()> then) override {
        if (signingIn)
            waiting.push_back(std::move(then));
        else
            then();
    }
    // The sign-in under way answers: `who` signs in (posting the log-in as the
    // service does), or nobody when empty; then what waited for it runs.
    void answer(fw::NotificationCenter& notifications, const std::string& who);

    Trace& trace;
    std::string player;
    std::string alias;
    bool holdsSignIn = false;
    bool signingIn = false;
    std::vector<std::function<void()>> waiting;
};

class RecordingProvider : public fw::AnalyticsProvider {
public:
    explicit RecordingProvider(Trace& trace) : trace(trace) {}
    void startSession() override { trace.push_back("startSession"); }
    void logEvent(const std::string& name) override { trace.push_back("event " + name); }
    void logEvent(const std::string& name, const fw::AnalyticsParameters& parameters) override;
    void logError(const std::string& name, const std::string& message, const std::exception&) override {
        trace.push_back("error " + name + " " + message);
    }
    void logError(const std::string& name, const std::string& message, const fw::Error&) override {
        trace.push_back("error " + name + " " + message);
    }
    Trace& trace;
};

// Makes every kind, each call entered in the trace with its arguments.
class RecordingFactory : public fw::AddonFactory {
public:
    explicit RecordingFactory(Trace& trace) : trace(trace) {}
    bool makesGameCenterAddons() const override { return gameCenter; }
    std::shared_ptr<fw::AnalyticsProvider> makeAnalyticsProvider(const std::string& key) override;
    std::shared_ptr<fw::CrashReportAddon> makeCrashReportAddon(const std::string& beta,
                                                               const std::string& live) override;
    std::shared_ptr<fw::store::AdBuyoutAddon> makeAdBuyoutAddon(const std::string& product) override;
    std::shared_ptr<fw::ads::AdNetworkAddon> makeAdNetworkAddon(const std::string& publisher, fw::ScreenStack* stack,
                                                                fw::Screen* banner) override;
    std::shared_ptr<fw::store::PurchaseAddon> makePurchaseAddon(const std::vector<std::string>& products,
                                                                fw::Screen* root) override;
    std::shared_ptr<fw::GLViewForceRenderAddon> makeGLViewForceRenderAddon() override;
    std::shared_ptr<fw::social::SocialAddon> makeSocialAddon(const std::string& appId) override;
    std::shared_ptr<fw::social::TweetAddon> makeTweetAddon(fw::Screen* presenter, const std::string& key,
                                                           const std::string& secret) override;
    std::shared_ptr<fw::gc::AuthAddon> makeAuthAddon() override;
    std::shared_ptr<fw::gc::GameCenterAddon> makeGameCenterAddon(fw::Screen* presenter,
                                                                 const std::vector<std::string>& boards) override;
    std::shared_ptr<fw::PushAddon> makePushAddon(const fw::PushKeys& keys, bool production) override;

    Trace& trace;
    bool gameCenter = false;
    // Whether makeAdNetworkAddon and makeAnalyticsProvider make anything.
    bool ads = true;
    std::shared_ptr<RecordingAdAddon> adAddon;
    // When set, makes the ad add-on in place of the recording one.
    std::function<std::shared_ptr<fw::ads::AdNetworkAddon>()> makeRealAdAddon;
    // When set, make the ad buyout and the purchase add-on in place of the recording ones.
    std::function<std::shared_ptr<fw::store::AdBuyoutAddon>()> makeRealBuyoutAddon;
    std::function<std::shared_ptr<fw::store::PurchaseAddon>()> makeRealPurchaseAddon;
    std::shared_ptr<RecordingAuthAddon> authAddon;
    // The recording sign-in stays under way from the start until answered.
    bool holdSignIn = false;
    // When set (with gameCenter), make the sign-in and leaderboard add-ons in place of the recording ones.
    std::function<std::shared_ptr<fw::gc::AuthAddon>()> makeRealAuthAddon;
    std::function<std::shared_ptr<fw::gc::GameCenterAddon>()> makeRealGameCenterAddon;
};

class TestDevice : public fw::DeviceInformationAddon {
public:
    bool is_iPad() const override { return tablet; }
    int devicePerformance() const override { return performance; }
    unsigned systemMajorVersion() const override { return major; }
    bool tablet = false;
    int performance = 7;
    unsigned major = 7;
};

// A controller whose launch hooks enter the trace.
class TracedController : public app::GameApplicationController {
public:
    TracedController(fw::Runtime& runtime, fw::AddonFactory& factory, platform::GLView& view, Trace& trace)
        : GameApplicationController(runtime, factory, view), trace(trace) {}
    bool adsAreDisabled() const override { return adsDisabled; }

    Trace& trace;
    bool adsDisabled = false;

protected:
    void appStartupInitPre(const platform::LaunchOptions& o) override;
    void createWindow() override;
    void appStartupInitMid(const platform::LaunchOptions& o) override;
    void makeWindowVisible() override;
    void registerApplicationAddons() override;
    void appStartupInitPost(const platform::LaunchOptions& o) override;
};

class ShellTest : public ::testing::Test {
protected:
    ShellTest();
    ~ShellTest() override;

    // The headless view of the program (320x480 points at scale 1).
    static platform::GLView& view();
    // Points the bundle directory at a copy of the sample bundle with `file`
    // replaced by `content`.
    void useBundleWith(const std::string& file, const std::string& content);
    // Launches: the launch sequence, then the application becomes active.
    TracedController& launch();
    // Runs the timers due after `seconds` more.
    void advance(double seconds);
    // The launch, then the start-up's continuation (the game's screen up).
    TracedController& start();
    // Writes a service settings file into a bundle copy and loads it as the
    // process's settings (the shipped digest then fails, which leaves them be).
    void useSettings(const std::string& json);

    game_test::TempHome home;
    std::string bundleCopy;
    Trace trace;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    std::unique_ptr<fw::UserDefaults> defaults;
    std::unique_ptr<fw::Runtime> runtime;
    RecordingFactory factory{trace};
    TestDevice device;
    std::unique_ptr<TracedController> controller;
    std::unique_ptr<app::LifecycleDriver> lifecycle;
};

}  // namespace shell_test
