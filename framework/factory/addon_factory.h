#pragma once
// Where every add-on the start-up registers comes from, each made with the
// arguments the start-up passes (identifiers, keys and secrets from the service
// settings, the screens that present it). This base class is the Linux factory.
// Three services have stand-ins that keep everything on the machine: analytics
// (LocalAnalyticsProvider, made when the settings carry a key), crash reporting
// (CrashReportAddon, always) and the store (the purchase add-on over LocalStore,
// the bundle's "store/catalogue.json" and the launch options' --store flags, with
// the ad buyout over it; both need the runtime). With --store=off, the default,
// the store refuses payments. Sharing has stand-ins too: the social add-on over
// SimulatedSocialClient with --social=simulated (else NullSocialClient, which
// never logs in), the tweet add-on over WebIntentShareSheet when an intent
// address is set (else a sheet that cannot send), and the push add-on over
// NullPushClient. The GL view's forced redraw
// (GLViewForceRenderAddon) is the framework's own and always made. None of the
// Game Center: the sign-in and leaderboard add-ons over LocalGameCenter (the
// players are local profiles, --gc-profile=), unless --leaderboard=off; its
// leaderboard covers the game through the covering screens given by then. None of
// the other services exists on the platform, so each of those kinds answers none, with one engine-log line
// "AddonFactory: no '<kind>' add-on on this platform". Stand-ins come from
// subclasses; tests pass recording factories.
//
// It also makes the screens the services and the game's events show things with.
// On a factory given the runtime: the presenter drawn over the view
// (ui::ImGuiPresenter, with the sample bundle's font), the desktop's URL opener
// (XdgUrlOpener) and mail composer (XdgMailComposer, as --mail= says). Without the
// runtime (tests that draw nothing): a log-only presenter and URL opener and no
// mail. A legal page or web page for each showing: once the application gave its
// covering screens (setCoveringScreens), pages that show through them, with the
// bundle's "QVQuorvaneLegal_required.bundle"; before, the base classes, which show
// nothing (a platform without them).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ads/ad_network_addon.h"
#include "framework/analytics_manager.h"
#include "framework/crash_report_addon.h"
#include "framework/device_information_addon.h"
#include "framework/gc/gc_addons.h"
#include "framework/gl_view_force_render_addon.h"
#include "framework/push_addon.h"
#include "framework/screens/covering_page.h"
#include "framework/screens/legal_pages.h"
#include "framework/screens/web_page.h"
#include "framework/social/social_addons.h"
#include "framework/store/store_addons.h"
#include "framework/ui/presenter.h"
#include "framework/xdg/mail_composer.h"
#include "framework/xdg/url_opener.h"

namespace engine::renderer {
class Renderer;
}
namespace platform {
class GLView;
}

namespace fw {

namespace gc {
class LocalGameCenter;
}
class OperationQueue;
class Screen;
class ScreenStack;

class BaseApplicationController;
class ShellClock;
struct Runtime;

class AddonFactory : public AddonFactoryFacts {
public:
    // The stand-ins run on `runtime` (its clock times what they record); it must
    // outlive them. Null: the system's clock, and no stand-in that needs the run loop.
    explicit AddonFactory(Runtime* runtime = nullptr);
    virtual ~AddonFactory() = default;
    AddonFactory(const AddonFactory&) = delete;
    AddonFactory& operator=(const AddonFactory&) = delete;

    // What the store's add-ons show their alerts, overlay, sheet and mail with, and
    // the application's identifier they report; set once the screens exist. The
    // screens must outlive the add-ons' use of them.
    struct StoreScreens {
        ui::Presenter* presenter = nullptr;
        MailComposer* mailComposer = nullptr;
        std::string gameId;
        // The sharing add-ons': the browser's opener (the tweet sheet) and the queue
        // their requests block on.
        UrlOpener* urlOpener = nullptr;
        OperationQueue* queue = nullptr;
    };
    void setStoreScreens(StoreScreens screens) {
        *m_presenterSlot = screens.presenter;
        m_storeScreens = std::move(screens);
    }
    // The application's controller the ad add-on pauses the game through and reads
    // its launch statistics and purchases from; null until set (and after).
    void setAdController(BaseApplicationController* controller) { m_adController = controller; }

    // Whether makeAuthAddon and makeGameCenterAddon make something; the device
    // information reports Game Center support from it.
    // Here: with the runtime, unless --leaderboard=off.
    bool makesGameCenterAddons() const override;

    // The analytics service's client for the application key `apiKey`.
    virtual std::shared_ptr<AnalyticsProvider> makeAnalyticsProvider(const std::string& apiKey);
    virtual std::shared_ptr<CrashReportAddon> makeCrashReportAddon(const std::string& betaId,
                                                                   const std::string& liveId);
    virtual std::shared_ptr<store::AdBuyoutAddon> makeAdBuyoutAddon(const std::string& productId);
    // Interstitials are presented over `interstitialPresenter`, banners inside `bannerParent`.
    // Here as --ads= says: none (off, the default, or without the runtime), the
    // house client's cards (house) or the null client (null), the banners in an ad
    // layer that the store screens' presenter draws over the game.
    virtual std::shared_ptr<ads::AdNetworkAddon> makeAdNetworkAddon(const std::string& publisherId,
                                                                    ScreenStack* interstitialPresenter,
                                                                    Screen* bannerParent);
    virtual std::shared_ptr<store::PurchaseAddon> makePurchaseAddon(const std::vector<std::string>& productIds,
                                                                    Screen* rootScreen);
    virtual std::shared_ptr<GLViewForceRenderAddon> makeGLViewForceRenderAddon();
    // The social add-on: over SimulatedSocialClient against the web service's
    // "/graph" with --social=simulated, else over NullSocialClient.
    virtual std::shared_ptr<social::SocialAddon> makeSocialAddon(const std::string& appId);
    // The tweet add-on: over WebIntentShareSheet when an intent address is set
    // (setShareIntentUrl), else over a sheet that cannot send.
    virtual std::shared_ptr<social::TweetAddon> makeTweetAddon(Screen* presenter, const std::string& apiKey,
                                                               const std::string& secret);
    virtual std::shared_ptr<gc::AuthAddon> makeAuthAddon();
    virtual std::shared_ptr<gc::GameCenterAddon> makeGameCenterAddon(
        Screen* presenter, const std::vector<std::string>& ascendingLeaderboards);
    // Over NullPushClient; registration through RemoteNotificationRegistrar::shared().
    virtual std::shared_ptr<PushAddon> makePushAddon(const PushKeys& keys, bool inProduction);
    // The network's page for writing a post, the text appended ("share_intent_url"
    // of the service settings); empty: none.
    void setShareIntentUrl(std::string url) { m_shareIntentUrl = std::move(url); }

    // Made once by the application; never null. The presenter draws over `view`
    // (it is not added to it here) and tells `renderer`'s renderer of the moment to
    // forget its GL state after each overlay; the mail composer shows its sheet
    // through `presenter`. Each argument outlives what is made with it.
    virtual std::unique_ptr<ui::Presenter> makePresenter(platform::GLView& view,
                                                         std::function<engine::renderer::Renderer*()> renderer);
    virtual std::unique_ptr<UrlOpener> makeUrlOpener();
    virtual std::unique_ptr<MailComposer> makeMailComposer(ui::Presenter& presenter);

    // The font the presenter draws with: the sample bundle's DejaVu Sans.
    static std::string presenterFontPath();
    // What the legal and web pages show through; set once the screens exist, and
    // cleared (a default value) before they go.
    void setCoveringScreens(CoveringScreens screens) { m_coveringScreens = std::move(screens); }
    // Made for each showing; never null.
    virtual std::shared_ptr<LegalPages> makeLegalPages();
    virtual std::shared_ptr<WebPage> makeWebPage();

protected:
    // The answer for a kind the platform does not have: the log line, then none.
    static void logNone(const char* kind);
    const ShellClock& clock() const;
    Runtime* runtime() const { return m_runtime; }

private:
    Runtime* m_runtime;
    StoreScreens m_storeScreens;
    CoveringScreens m_coveringScreens;
    std::string m_shareIntentUrl;
    BaseApplicationController* m_adController = nullptr;
    // The store screens' presenter for what outlives this factory's knowledge of
    // it (the house cards): cleared with the screens.
    std::shared_ptr<ui::Presenter*> m_presenterSlot = std::make_shared<ui::Presenter*>(nullptr);
    // The ad buyout add-on made last, which the house cards' "Remove ads" buys through.
    std::shared_ptr<std::weak_ptr<store::AdBuyoutAddon>> m_adBuyoutAddon =
        std::make_shared<std::weak_ptr<store::AdBuyoutAddon>>();
    // The purchase add-on made last, which the ad buyout buys through.
    std::shared_ptr<std::weak_ptr<store::PurchaseAddon>> m_purchaseAddon =
        std::make_shared<std::weak_ptr<store::PurchaseAddon>>();
    // The leaderboard service both Game Center add-ons share, and the sign-in
    // add-on made last, which the leaderboard add-on asks who is signed in.
    std::weak_ptr<gc::LocalGameCenter> m_gameCenter;
    std::shared_ptr<std::weak_ptr<gc::AuthAddon>> m_authAddon = std::make_shared<std::weak_ptr<gc::AuthAddon>>();
    std::shared_ptr<gc::LocalGameCenter> localGameCenter();
};

}  // namespace fw
