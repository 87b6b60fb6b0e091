/*
 * Chooses, from the runtime's presence, the launch options and the screens set so far, which
 * concrete add-on, presenter or page answers each request. Makers that need the run loop answer
 * null without a runtime, while the presenter, URL opener, mail composer and pages fall back to
 * simpler objects. Add-ons that need one another are joined through shared slots of weak pointers:
 * a maker stores its latest add-on there, and lambdas look it up when they run. Several makers
 * read the store or covering screens as they run, so those have to be set first.
 */
#include "framework/factory/addon_factory.h"

#include <string>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/house_ad_client.h"
#include "framework/ads/null_ad_client.h"
#include "framework/application_controller.h"
#include "framework/factory/ad_layer_drawing.h"
#include "framework/gc/game_kit_gc.h"
#include "framework/gc/local_gc.h"
#include "framework/imgui/imgui_presenter.h"
#include "framework/local_analytics_provider.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/unique_identifier.h"
#include "framework/social/simulated_social.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/ws/client.h"
#include "framework/xdg/xdg_mail_composer.h"
#include "framework/xdg/xdg_url_opener.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

// The add-on classes by name, for BaseApplicationController::addonByClassName.
FW_REGISTER_ADDON_CLASS(fw::CrashReportAddon);
FW_REGISTER_ADDON_CLASS(fw::PushAddon);
FW_REGISTER_ADDON_CLASS(fw::GLViewForceRenderAddon);
FW_REGISTER_ADDON_CLASS(fw::ads::AdNetworkAddon);
FW_REGISTER_ADDON_CLASS(fw::store::AdBuyoutAddon);
FW_REGISTER_ADDON_CLASS(fw::store::PurchaseAddon);
FW_REGISTER_ADDON_CLASS(fw::social::SocialAddon);
FW_REGISTER_ADDON_CLASS(fw::social::TweetAddon);
FW_REGISTER_ADDON_CLASS(fw::gc::AuthAddon);
FW_REGISTER_ADDON_CLASS(fw::gc::GameCenterAddon);

namespace fw {
namespace {

// Built on first use and kept until the program ends, so the reference clock() hands out without a
// runtime stays valid after the factory is gone.
const ShellClock& systemClock() {
    static const RealShellClock clock;
    return clock;
}

// What the factory made and why: the engine log, which release builds leave out.
void factoryLog(const std::string& line) { dbg::print("%s", line.c_str()); }

}  // namespace

AddonFactory::AddonFactory(Runtime* runtime) : m_runtime(runtime) {}

const ShellClock& AddonFactory::clock() const { return m_runtime ? m_runtime->clock : systemClock(); }

void AddonFactory::logNone(const char* kind) {
    factoryLog((std::string("AddonFactory: no '") + kind + "' add-on on this platform").c_str());
}

std::shared_ptr<AnalyticsProvider> AddonFactory::makeAnalyticsProvider(const std::string& apiKey) {
    return std::make_shared<LocalAnalyticsProvider>(apiKey, clock());
}

std::shared_ptr<CrashReportAddon> AddonFactory::makeCrashReportAddon(const std::string& betaId,
                                                                     const std::string& liveId) {
    return std::make_shared<CrashReportAddon>(betaId, liveId);
}

std::shared_ptr<store::AdBuyoutAddon> AddonFactory::makeAdBuyoutAddon(const std::string& productId) {
    if (!m_runtime) {
        logNone("ad_buyout");
        return nullptr;
    }
    // The buyout gets a lookup, not the purchase add-on itself, so the two can be made in either
    // order. The lambda shares the slot and not the factory; it yields null while no purchase
    // add-on is alive.
    auto addon = std::make_shared<store::StoreAdBuyoutAddon>(productId, *m_runtime,
                                                             [slot = m_purchaseAddon] { return slot->lock(); });
    *m_adBuyoutAddon = addon;
    return addon;
}

// A mode other than "off" and "null" runs the house client. The store screens' presenter is read
// here to install the backdrop, so setStoreScreens has to come before this call or the layer is
// not drawn; the controller from setAdController is read here as well.
std::shared_ptr<ads::AdNetworkAddon> AddonFactory::makeAdNetworkAddon(const std::string& publisherId, ScreenStack*,
                                                                      Screen*) {
    const std::string& mode = platform::launchOptions().ads;
    if (!m_runtime || mode == "off") {
        factoryLog("AddonFactory: no 'ad_network' add-on: the ads are off (--ads=house or --ads=null turns them on)");
        return nullptr;
    }
    const DeviceInformationAddon& device = DeviceInformationAddon::shared();
    const DeviceInformationAddon::ScreenInfo screen = device.screenInfo();
    // The layer, the house client and the add-on's context all take their size from this one
    // reading of the screen, so they agree on where banners lie.
    auto layer = std::make_shared<ads::AdLayer>(ui::Size{screen.width, screen.height});
    std::shared_ptr<ads::AdMediationClient> client;
    if (mode == "null") {
        client = std::make_shared<ads::NullAdClient>(m_runtime->runLoop);
    } else {
        ads::HouseAdClient::Actions actions;
        // Looks the buyout up when the action runs, so an add-on made after this one is found too.
        // With none alive the action does nothing.
        actions.removeAds = [slot = m_adBuyoutAddon] {
            if (auto buyout = slot->lock()) buyout->purchaseAdBuyoutWithDelegate(nullptr);
        };
        // The presenter is read through the slot on each call, so a later setStoreScreens,
        // including one that clears it, reaches the cards. Capturing the pointer itself would
        // leave them with a presenter that may be gone.
        client = std::make_shared<ads::HouseAdClient>(
            m_runtime->runLoop, m_runtime->clock, [slot = m_presenterSlot] { return *slot; },
            ads::HouseAdClient::loadCards(platform::bundleDirectory() + "/ads/house.json"), device.is_iPad(),
            std::move(actions), ui::Size{screen.width, screen.height});
    }
    // A null presenter or one of another kind fails the cast and gets no backdrop. The lambda
    // holds its own share of the layer, which keeps the layer alive for as long as the presenter
    // keeps the backdrop.
    if (auto* presenter = dynamic_cast<ui::ImGuiPresenter*>(m_storeScreens.presenter))
        presenter->setBackdrop([layer] { ads::drawAdLayer(*layer); });
    factoryLog(("AddonFactory: the ad add-on runs the " + mode + " client (--ads=" + mode + ")").c_str());
    // The layer may be moved here only because the backdrop above already took its share. An
    // unknown application version is passed as empty text.
    return std::make_shared<ads::AdNetworkSupportAddon>(
        publisherId, ads::AdNetworkSupportAddon::Context{
                         m_runtime->clock, m_runtime->runLoop, m_runtime->notifications, m_adController,
                         std::move(client), std::move(layer), UniqueIdentifier::get(m_runtime->defaults),
                         engine::DeviceInfo::instance().getString("application.version").value_or(""),
                         ui::Size{screen.width, screen.height}});
}

// With the store off the add-on is still made, over a store whose payments are not allowed; null
// comes back only without a runtime.
std::shared_ptr<store::PurchaseAddon> AddonFactory::makePurchaseAddon(const std::vector<std::string>& productIds,
                                                                      Screen*) {
    if (!m_runtime) {
        logNone("purchase");
        return nullptr;
    }
    const platform::LaunchOptions& launch = platform::launchOptions();
    store::LocalStore::Options options;
    options.cataloguePath = platform::bundleDirectory() + "/store/catalogue.json";
    options.paymentsAllowed = launch.storeLocal;
    // Option text that names no failure falls back to None, so the store then runs without a
    // forced failure.
    options.failure =
        store::LocalStore::failureFromText(launch.storeFailure).value_or(store::LocalStore::Failure::None);
    // Text other than "buy" or "cancel" leaves the autoConfirm default of Options in place.
    if (launch.storeAutoConfirm == "buy") options.autoConfirm = store::LocalStore::AutoConfirm::Buy;
    if (launch.storeAutoConfirm == "cancel") options.autoConfirm = store::LocalStore::AutoConfirm::Cancel;
    factoryLog(launch.storeLocal ? "AddonFactory: the store simulator is on (--store=local)"
                                 : "AddonFactory: the store simulator is off; payments are refused");
    auto localStore = std::make_shared<store::LocalStore>(m_runtime->runLoop, m_runtime->clock,
                                                          m_storeScreens.presenter, std::move(options));
    auto addon = std::make_shared<store::StorePurchaseAddon>(
        productIds,
        store::StorePurchaseAddon::Context{*m_runtime, std::move(localStore), m_storeScreens.presenter,
                                           m_storeScreens.mailComposer, m_storeScreens.gameId, "", std::nullopt});
    *m_purchaseAddon = addon;
    // The slot just filled holds a weak pointer, so the caller decides how long the add-on lives.
    // Making a second one redirects the buyout's lookup to it.
    return addon;
}

std::shared_ptr<GLViewForceRenderAddon> AddonFactory::makeGLViewForceRenderAddon() {
    return std::make_shared<GLViewForceRenderAddon>();
}

std::shared_ptr<social::SocialAddon> AddonFactory::makeSocialAddon(const std::string& appId) {
    if (!m_runtime) {
        logNone("social");
        return nullptr;
    }
    const bool simulated = platform::launchOptions().social == "simulated";
    const ws::ServiceConfig service = ws::ServiceConfig::shared();
    // Filled only when the simulation is on and the service has an address. With either missing it
    // stays empty, and the simulated client, if chosen, gets that empty base too.
    const std::string graphBase = simulated && service.hasService() ? service.baseUrl + "/graph" : std::string();
    factoryLog(simulated ? "AddonFactory: the simulated social network is on (--social=simulated)"
                         : "AddonFactory: no social network on this platform; sharing answers as unavailable");
    social::SocialAddon::Services services;
    services.runLoop = &m_runtime->runLoop;
    services.defaults = &m_runtime->defaults;
    services.transport = service.transport;
    services.publicGraphBase = graphBase;
    services.queue = m_storeScreens.queue;
    Runtime* runtime = m_runtime;
    // Runs later, whenever the add-on wants a client, so everything is captured by value and the
    // factory is not touched. The screens are a copy as of now: unlike the house cards, this
    // client does not see a later setStoreScreens. The runtime is a plain pointer and has to
    // outlive the add-on.
    services.makeClient = [simulated, graphBase, runtime, screens = m_storeScreens, transport = service.transport](
                              const std::string& id,
                              social::SocialSessionDelegate& delegate) -> std::unique_ptr<social::SocialClient> {
        if (!simulated) return std::make_unique<social::NullSocialClient>(delegate, runtime->runLoop);
        return std::make_unique<social::SimulatedSocialClient>(
            id, delegate,
            social::SimulatedSocialClient::Options{&runtime->runLoop, screens.presenter, &runtime->clock, transport,
                                                   graphBase, screens.queue});
    };
    return std::make_shared<social::SocialAddon>(appId, std::move(services));
}

std::shared_ptr<social::TweetAddon> AddonFactory::makeTweetAddon(Screen*, const std::string& apiKey,
                                                                 const std::string& secret) {
    if (!m_runtime) {
        logNone("tweet");
        return nullptr;
    }
    std::shared_ptr<social::ShareSheet> sheet;
    // All three are needed: the sheet takes the presenter and opener by dereferencing them, so a
    // null one must lead to the plain sheet. Both the address and the screens therefore have to be
    // set before this call.
    if (!m_shareIntentUrl.empty() && m_storeScreens.presenter && m_storeScreens.urlOpener)
        sheet = std::make_shared<social::WebIntentShareSheet>(*m_storeScreens.presenter, *m_storeScreens.urlOpener,
                                                              m_shareIntentUrl);
    else
        sheet = std::make_shared<social::ShareSheet>();
    return std::make_shared<social::TweetAddon>(
        social::TweetAddon::Services{&m_runtime->runLoop, m_storeScreens.presenter, std::move(sheet)}, apiKey, secret);
}

// Both Game Center makers test this before calling localGameCenter, which dereferences the runtime
// unchecked.
bool AddonFactory::makesGameCenterAddons() const { return m_runtime && platform::launchOptions().leaderboard; }

// Answers the living service if there is one, so the sign-in and leaderboard add-ons work on the
// same players and scores whichever is made first. The profile and covering screens are read only
// when a new service is made; changing them while one lives has no effect on what this returns.
std::shared_ptr<gc::LocalGameCenter> AddonFactory::localGameCenter() {
    if (auto made = m_gameCenter.lock()) return made;
    const std::string profile = gc::LocalGameCenter::profileFromOption(platform::launchOptions().gcProfile);
    factoryLog(("AddonFactory: the local leaderboard service plays as '" + profile + "'").c_str());
    auto service =
        std::make_shared<gc::LocalGameCenter>(m_runtime->runLoop, m_runtime->clock, m_storeScreens.presenter,
                                              gc::LocalGameCenter::Options{"",
                                                                           profile,
                                                                           UniqueIdentifier::get(m_runtime->defaults),
                                                                           {},
                                                                           m_coveringScreens.notifications,
                                                                           m_coveringScreens.controller});
    // Kept weakly: once the last shared owner lets go, the next request builds a fresh service.
    m_gameCenter = service;
    return service;
}

std::shared_ptr<gc::AuthAddon> AddonFactory::makeAuthAddon() {
    if (!makesGameCenterAddons()) {
        logNone("game_center_auth");
        return nullptr;
    }
    auto addon = std::make_shared<gc::GameKitAuthAddon>(localGameCenter(), m_runtime->notifications);
    *m_authAddon = addon;
    return addon;
}

std::shared_ptr<gc::GameCenterAddon> AddonFactory::makeGameCenterAddon(
    Screen*, const std::vector<std::string>& ascendingLeaderboards) {
    if (!makesGameCenterAddons()) {
        logNone("game_center");
        return nullptr;
    }
    std::shared_ptr<gc::LocalGameCenter> service = localGameCenter();
    // Applies to the shared service, so it also reaches one that makeAuthAddon created earlier.
    service->setBoards(ascendingLeaderboards);
    // The sign-in add-on is looked up on each call, so it may be made before or after this one;
    // the answer is null while none is alive.
    auto addon = std::make_shared<gc::GameKitLeaderboardAddon>(gc::GameKitLeaderboardAddon::Context{
        service, m_runtime->notifications, m_runtime->clock, m_runtime->runLoop,
        [slot = m_authAddon] { return slot->lock().get(); }, m_storeScreens.presenter, ""});
    addon->enableLeaderboards();
    addon->enableAchievements();
    addon->automaticSubmissionEnabled = true;
    // The service received the same list through setBoards; here each board is also made known to
    // the add-on. An empty list registers nothing.
    for (const std::string& board : ascendingLeaderboards) addon->registerAscendingLeaderboard(board);
    return addon;
}

std::shared_ptr<PushAddon> AddonFactory::makePushAddon(const PushKeys& keys, bool inProduction) {
    return std::make_shared<PushAddon>(keys, inProduction, PushAddon::Services{std::make_shared<NullPushClient>()});
}

std::string AddonFactory::presenterFontPath() {
    return platform::bundleDirectory() + "/engine_sd.dedarodb/assets/engine/fonts/DejaVuSans.ttf";
}

// Without a runtime the view and renderer go unused. The result is not remembered here: the caller
// passes it back through setStoreScreens, and makeAdNetworkAddon draws banners only if that
// presenter is an ImGuiPresenter.
std::unique_ptr<ui::Presenter> AddonFactory::makePresenter(platform::GLView& view,
                                                           std::function<engine::renderer::Renderer*()> renderer) {
    if (!m_runtime) return std::make_unique<ui::LogOnlyPresenter>();
    ui::ImGuiPresenter::Options options;
    options.view = &view;
    options.runLoop = &m_runtime->runLoop;
    options.clock = &m_runtime->clock;
    options.renderer = std::move(renderer);
    options.fontPath = presenterFontPath();
    return std::make_unique<ui::ImGuiPresenter>(std::move(options));
}

std::unique_ptr<UrlOpener> AddonFactory::makeUrlOpener() {
    if (m_runtime) return std::make_unique<XdgUrlOpener>(m_runtime->runLoop);
    return std::make_unique<LogOnlyUrlOpener>();
}

std::unique_ptr<MailComposer> AddonFactory::makeMailComposer(ui::Presenter& presenter) {
    if (!m_runtime) return std::make_unique<MailComposer>();
    const std::string& mode = platform::launchOptions().mail;
    // Only "xdg" and "off" are matched; other text, empty included, means Auto.
    return std::make_unique<XdgMailComposer>(m_runtime->runLoop, presenter,
                                             mode == "xdg"   ? XdgMailComposer::Mode::Xdg
                                             : mode == "off" ? XdgMailComposer::Mode::Off
                                                             : XdgMailComposer::Mode::Auto);
}

// The covering screens' presenter decides here, not the runtime. It is tested on every call, so
// setting or clearing the screens changes the kind of the next page made.
std::shared_ptr<LegalPages> AddonFactory::makeLegalPages() {
    if (!m_coveringScreens.presenter) return std::make_shared<LegalPages>();
    return std::make_shared<LegalPages>(m_coveringScreens, platform::bundleDirectory() + "/" + LegalPages::kBundleName);
}

std::shared_ptr<WebPage> AddonFactory::makeWebPage() {
    if (!m_coveringScreens.presenter) return std::make_shared<WebPage>();
    return std::make_shared<WebPage>(m_coveringScreens);
}

}  // namespace fw
