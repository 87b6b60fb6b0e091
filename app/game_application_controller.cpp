#include "app/game_application_controller.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "app/bridge/bridge_log.h"
#include "app/bridge/game_bridge_controller.h"
#include "app/catalogue_setup.h"
#include "app/covering_screens.h"
#include "app/debug_vars/debug_vars_presenter.h"
#include "app/frame_statistics.h"
#include "app/game_view_controller.h"
#include "app/launch_screen.h"
#include "app/script_module.h"
#include "app/service_wiring.h"
#include "app/shared_third_party_registry.h"
#include "app/startup.h"
#include "engine/audio/audio.h"
#include "engine/files/files.h"
#include "engine/foundation/analytics.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/clock.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/strings.h"
#include "engine/lua/binding.h"
#include "engine/resources/resources.h"
#include "engine/scene/engine.h"
#include "engine/storage/file_storage_backend.h"
#include "framework/ads/ad_network_support_addon.h"
#include "framework/catalogue/library.h"
#include "framework/device_information_addon.h"
#include "framework/factory/addon_factory.h"
#include "framework/gc/gc_addons.h"
#include "framework/imgui/imgui_layer.h"
#include "framework/imgui/imgui_presenter.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/store/store_addons.h"
#include "framework/ui/presenter.h"
#include "framework/ws/checks/installed_app_checker.h"
#include "framework/ws/checks/version_checker.h"
#include "framework/ws/client.h"
#include "framework/xdg/mail_composer.h"
#include "framework/xdg/url_opener.h"
#include "framework/xdg/xdg_url_opener.h"
#include "game/game_options.h"
#include "game/game_user_data_backend.h"
#include "game/kirvolt_engine.h"
#include "game/user_data.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"
#include "platform/view/gl_view.h"

namespace app {
namespace {

using engine::SharedThirdPartyRegistry;

void setMasterAudioPaused(bool paused) {
    if (engine::Audio* audio = engine::Audio::getIfAny()) audio->setPaused(paused);
}

// The saved data's players, where the saved data is the game's own.
game::GameUserDataBackend* playersData() {
    kt::UserData* userData = kt::UserData::get();
    return userData ? dynamic_cast<game::GameUserDataBackend*>(userData->getBackend()) : nullptr;
}

}  // namespace

StartupInterstitial startupInterstitial(bool haveAdAddon, int launchCount, const std::string& connectionType,
                                        int devicePerformance, double secondsSpent) {
    if (!haveAdAddon || launchCount <= 3 || connectionType == "none") return {};
    const double budget = devicePerformance < 10 ? 8.0 : 6.0;
    return {true, static_cast<float>(budget - secondsSpent)};
}

double localDate(int year, int month, int day, int hour) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_isdst = -1;
    return static_cast<double>(std::mktime(&parts));
}

bool inFreePromotionWindow(double unixSeconds) {
    return unixSeconds >= localDate(2013, 9, 27, 2) && unixSeconds <= localDate(2013, 10, 2, 23);
}

GameApplicationController::GameApplicationController(fw::Runtime& runtime, fw::AddonFactory& factory,
                                                     platform::GLView& view)
    : BaseApplicationController(runtime),
      m_factory(factory),
      m_view(view),
      m_presenter(factory.makePresenter(view, [] { return kt::KirvoltEngine::get().getRenderer(); })),
      m_presenterOverlay(dynamic_cast<fw::ui::ImGuiPresenter*>(m_presenter.get())),
      m_urlOpener(factory.makeUrlOpener()),
      m_mailComposer(factory.makeMailComposer(*m_presenter)) {
    fw::DeviceInformationAddon::shared().setAddonFactory(&factory);
    m_pushRegistrar = std::make_unique<fw::ShellRemoteNotificationRegistrar>(
        runtime.runLoop, [this](const fw::Error& error) { didFailToRegisterForRemoteNotificationsWithError(error); });
    fw::RemoteNotificationRegistrar::setShared(m_pushRegistrar.get());
    factory.setStoreScreens(
        {m_presenter.get(), m_mailComposer.get(), KIRVOLT_BUNDLE_ID, m_urlOpener.get(), &operationQueue()});
    factory.setCoveringScreens({&runtime.notifications, this, m_presenter.get(), m_urlOpener.get(),
                                loadCoveringLogo(platform::bundleDirectory())});
    logCoveringNotifications(runtime.notifications, this);
    factory.setAdController(this);
}

GameApplicationController::~GameApplicationController() {
    // The completions and timers that name this controller do nothing from here on.
    *m_alive = false;
    m_runtime.notifications.removeObservers(this);
    // The ads' controller outlives this one; the checker's work ends with the operation queue.
    if (m_installedAppChecker &&
        fw::ads::AdNetworkController::shared().installedAppChecker() == m_installedAppChecker.get())
        fw::ads::AdNetworkController::shared().setInstalledAppChecker(nullptr);
    m_launchMovie.reset();
    if (fw::ads::AdNetworkAddon* ads = adAddon()) ads->setCurrencyEarnedDelegate(nullptr);
    // The saved data outlives this run's add-ons.
    if (game::GameUserDataBackend* backend = playersData()) backend->setSavedListener(nullptr);
    // Before the add-ons, which it observes.
    m_bridgeController.reset();
    // Then the add-ons, while the screens and services the factory lent them are here,
    // and while this controller is whole: one that covers the game (the leaderboard's
    // panel) gives it back as it goes, and the game's resume must reach this class's own.
    releaseAddons();
    // The debug screen and its layer before the game's screen they draw over.
    if (m_gameViewController) m_gameViewController->setDebugVarsPresenter(nullptr);
    m_debugVarsPresenter.reset();
    if (m_imguiLayer) m_view.removeOverlay(m_imguiLayer.get());
    m_imguiLayer.reset();
    if (m_presenterOverlay) m_view.removeOverlay(m_presenterOverlay);
    // The game's screen first: it pops itself off the view, which the launch screen was under.
    screens().setScreens({});
    m_gameViewController.reset();
    m_launchScreen.reset();
    if (fw::DeviceInformationAddon::shared().addonFactory() == &m_factory)
        fw::DeviceInformationAddon::shared().setAddonFactory(nullptr);
    m_factory.setStoreScreens({});
    // Before the transport: the downloads under way end (their files kept), the others are dropped.
    if (m_library) {
        fw::catalogue::Library::setShared(nullptr);
        m_library.reset();
    }
    m_factory.setCoveringScreens({});
    m_factory.setAdController(nullptr);
    // The configuration names this controller's clock and transport.
    if (m_serviceTransport) {
        m_serviceTransport->shutdown();
        fw::ws::ServiceConfig::setShared({});
    }
    if (m_analyticsWriter) analytics::setSystemLogWriter(m_analyticsWriter);
}

void GameApplicationController::appStartupInitPre(const platform::LaunchOptions& options) {
    engine::DeviceInfo& device = engine::DeviceInfo::instance();
    device.set("application.version", std::string(KIRVOLT_VERSION));
    if (checkBundleFile("thirdparty.json", "Third Party Manifest has been modified.")) {
        const bool tablet = device.getBool("ios.ipad_ui_idiom").value_or(false);
        SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", tablet ? "ipad" : "iphone");
    }
    m_serviceTransport = configureWebService(options, m_runtime.clock);
    configureCatalogue(options);
    registerAddon(m_factory.makeCrashReportAddon(
        SharedThirdPartyRegistry::sharedQuery("crashreporter.value", kCrashReporterEntry, "betaID"),
        SharedThirdPartyRegistry::sharedQuery("crashreporter.value", kCrashReporterEntry, "liveID")));
    const std::string analyticsKey = SharedThirdPartyRegistry::sharedQuery("analytics.value", kAnalyticsEntry);
    std::shared_ptr<fw::AnalyticsProvider> provider;
    if (!analyticsKey.empty()) provider = m_factory.makeAnalyticsProvider(analyticsKey);
    connectAnalytics(std::move(provider), m_analyticsWriter);
    analytics::Event("SESSION_START").send();
}

void GameApplicationController::appStartupInitMid(const platform::LaunchOptions&) {
    engine::DeviceInfo& device = engine::DeviceInfo::instance();
    const bool tablet = device.getBool("ios.ipad_ui_idiom").value_or(false);
    const int height = device.getVector2i("display.size").value_or(engine::Vector2<int>{0, 0}).y;
    m_launchScreen =
        std::make_unique<LaunchScreen>(m_view, platform::bundleDirectory() + "/" + launchImageName(tablet, height));
    screens().setScreens({m_launchScreen.get()});

    engine::Engine& engine = kt::KirvoltEngine::get();
    m_gameViewController = std::make_unique<GameViewController>(m_view, engine);
    if (m_imguiLayer) m_view.removeOverlay(m_imguiLayer.get());
    m_imguiLayer = std::make_unique<fw::ui::ImGuiLayer>([&engine] { return engine.getRenderer(); });
    m_imguiLayer->setDisplay(
        m_view.pointWidth(), m_view.pointHeight(),
        m_view.pointWidth() > 0 ? static_cast<float>(m_view.pixelWidth()) / m_view.pointWidth() : 1.0f);
    m_view.addOverlay(m_imguiLayer.get());
    // The services' screens above everything else.
    if (m_presenterOverlay) {
        m_view.removeOverlay(m_presenterOverlay);
        m_view.addOverlay(m_presenterOverlay);
    }
    m_debugVarsPresenter = std::make_unique<DebugVarsOverlayPresenter>(*m_imguiLayer);
    m_gameViewController->setDebugVarsPresenter(m_debugVarsPresenter.get());
    if (platform::launchOptions().frameStatistics) {
        m_statistics = std::make_unique<GLView2Statistics>(engine);
        m_gameViewController->setStatistics(m_statistics.get());
    }
    GameBridgeServices services;
    services.presenter = m_presenter.get();
    services.urlOpener = m_urlOpener.get();
    services.mailComposer = m_mailComposer.get();
    services.makeLegalPages = [this] { return m_factory.makeLegalPages(); };
    services.makeWebPage = [this] { return m_factory.makeWebPage(); };
    services.setSoundPaused = &setMasterAudioPaused;
    services.facts = this;
    services.log = m_bridgeLog;
    m_bridgeController = std::make_unique<GameBridgeController>(*m_gameViewController, *this, std::move(services));
    // The view's context is current: the GL facts join the device information.
    collectDeviceInfo(true);
    kt::UserData::install(std::make_unique<game::GameUserDataBackend>());
    kt::GameOptions::install(std::make_unique<engine::storage::FileStorageBackend>("userdata/options", false));
}

void GameApplicationController::registerApplicationAddons() {
    GameViewController* game = m_gameViewController.get();
    installAdSupport();
    // The sign-in, made below, that says whether who plays is known yet.
    const auto signIn = std::make_shared<std::weak_ptr<fw::gc::AuthAddon>>();
    std::shared_ptr<fw::store::PurchaseAddon> purchases = m_factory.makePurchaseAddon(
        SharedThirdPartyRegistry::sharedQueryAll("products.value", "standard").value_or(std::vector<std::string>{}),
        game);
    if (purchases) {
        // A unit is finished only once what the game granted for it is on disk,
        // and it waits for the player whose data it was bought into.
        purchases->setGrantKeeper([] {
            kt::UserData* userData = kt::UserData::get();
            return !userData || userData->save();
        });
        purchases->setPlayerSource([signIn] {
            game::GameUserDataBackend* backend = playersData();
            if (!backend) return fw::store::PurchaseAddon::Players{};
            fw::store::PurchaseAddon::Players players{backend->playerMark(), backend->holdsDefaultData(),
                                                      backend->playerMarks(), backend->playerNames()};
            // Until the sign-in under way answers, the data current is the last
            // player's, whoever plays now.
            const std::shared_ptr<fw::gc::AuthAddon> auth = signIn->lock();
            players.known = !auth || !auth->isSigningIn();
            return players;
        });
        // A grant whose save was refused is kept by whichever later save writes
        // the data whole (a grant, a switch of player, the run's end): its unit
        // is finished then, so that it does not take the player's next request.
        if (game::GameUserDataBackend* backend = playersData()) {
            std::weak_ptr<fw::store::PurchaseAddon> weak = purchases;
            backend->setSavedListener([weak](bool written) {
                if (std::shared_ptr<fw::store::PurchaseAddon> addon = weak.lock())
                    written ? addon->grantsSaved() : addon->grantsDropped();
            });
        }
    }
    registerAddon(purchases);
    registerAddon(m_factory.makeGLViewForceRenderAddon());
    registerAddon(m_factory.makeSocialAddon(SharedThirdPartyRegistry::sharedQuery("social.value", "facebook")));
    m_factory.setShareIntentUrl(SharedThirdPartyRegistry::sharedQuery("social.value", "twitter", "share_intent_url"));
    registerAddon(
        m_factory.makeTweetAddon(game, SharedThirdPartyRegistry::sharedQuery("social.value", "twitter"),
                                 SharedThirdPartyRegistry::sharedQuery("social.value", "twitter", "consumer_secret")));
    fw::DeviceInformationAddon& device = fw::DeviceInformationAddon::shared();
    if (device.isGameCenterSupported()) {
        std::shared_ptr<fw::gc::AuthAddon> auth = m_factory.makeAuthAddon();
        // The quiet sign-in is asked for once the game's screen is up; until it has
        // answered, whose saved data is current is not known, and what needs a
        // player (a leaderboard, a purchase) waits for it.
        if (auth) auth->expectSignIn();
        *signIn = auth;
        registerAddon(auth);
        m_runtime.notifications.addObserver(
            fw::gc::AuthAddon::kLogInNotification, [this](const fw::Notification&) { onGameCenterLogin(); }, this);
        registerAddon(m_factory.makeGameCenterAddon(
            game, SharedThirdPartyRegistry::sharedQueryAll("leaderboards.value", "standard")
                      .value_or(std::vector<std::string>{})));
    }
    if (device.systemMajorVersion() >= 4) {
        auto key = [](const char* name) {
            return SharedThirdPartyRegistry::sharedQuery("advertisement.value", kPushEntry, name);
        };
        registerAddon(
            m_factory.makePushAddon({key("dev_key"), key("dev_secret"), key("prod_key"), key("prod_secret")}, true));
    }
}

void GameApplicationController::appStartupInitPost(const platform::LaunchOptions&) {
    m_runtime.runLoop.after(adsAreDisabled() ? 0.0 : 1.0, whileAlive([this] { continueInitialization(); }));
}

void GameApplicationController::continueInitialization() {
    engine::initClock();
    m_initializationStart = engine::now();
    const platform::LaunchOptions& options = platform::launchOptions();
    seedRandom(options, static_cast<uint32_t>(std::floor(m_runtime.clock.wall())));
    mountDatabases(options, locale(options));
    engine::Files::Manifest manifest;
    // A missing manifest is logged and named, and the start-up goes on without it
    // as with a modified one; the shell then refuses to run the bundle.
    std::error_code ec;
    m_manifestMissing = !std::filesystem::is_regular_file(platform::bundleDirectory() + "/manifest.json", ec);
    if (loadManifest(makeScriptDigestTable(), &manifest))
        engine::Resources::get().setAppendExtensions(manifest.schemes);
    platform::systemLog(engine::format("Dedaro initialization and manifest processing took: %f seconds",
                                       engine::now() - m_initializationStart)
                            .c_str());
    doHeavyInitialization();
    startScripts();
    // The launch options' script file or named bundle module stands in for the
    // bundle's "engine" module; without either that module is required ahead of
    // the engine, so that a bundle without it is named.
    const bool scriptsReady = !options.scriptPath.empty()   ? installScriptModule(options, m_scriptFailure)
                              : !options.moduleName.empty() ? installBundleModule(options, m_scriptFailure)
                                                            : requireBundleModule(m_scriptFailure);
    if (!scriptsReady) dbg::print("KirvoltEngine - ERROR - %s", m_scriptFailure.c_str());
    // Every static initializer has run: number the class records.
    engine::casting::class_info_metadata::instance();
    engine::Engine& engine = kt::KirvoltEngine::get();
    engine.initialize();
    m_engineStarted = true;
    // The view's size in points, truncated.
    engine.setScreenSize({static_cast<int>(m_view.pointWidth()), static_cast<int>(m_view.pointHeight())});
    engine.created();
    fw::catalogue::Library::sharedLibrary().checkForUpdates();

    fw::ads::AdNetworkAddon* ads = adAddon();
    const StartupInterstitial interstitial = startupInterstitial(
        ads != nullptr, launchCount(), engine::DeviceInfo::instance().getString("net.connection_type").value_or(""),
        fw::DeviceInformationAddon::shared().devicePerformance(), engine::now() - m_initializationStart);
    m_startupEnded = true;
    if (!interstitial.show) {
        installRootViewController();
        return;
    }
    // The ad may end with its add-on, as this controller goes: then it installs nothing.
    ads->showIntersitialForTag(
        kStartupInterstitial, whileAlive([this](int state, const std::string&) {
            if (state == fw::ads::kInterstitialWillGiveBackScreen || state == fw::ads::kInterstitialFailed)
                installRootViewController();
        }),
        interstitial.timeout);
}

std::string GameApplicationController::scriptFailure() const {
    return m_scriptFailure.empty() ? scriptModuleError() : m_scriptFailure;
}

void GameApplicationController::installRootViewController() {
    if (m_rootInstalled) {
        platform::systemLog("GameApplicationController: the game's screen is already up; a second install is ignored");
        return;
    }
    m_rootInstalled = true;
    m_startupEnded = true;
    screens().setScreens({m_gameViewController.get()});
    m_runtime.runLoop.after(0.5, whileAlive([this] { tryQuietGCAuth(); }));
    const fw::ws::ServiceConfig service = fw::ws::ServiceConfig::shared();
    if (launchCount() >= 3 && service.hasService()) {
        fw::ServiceCheckContext context{m_runtime.runLoop, m_runtime.defaults, m_runtime.clock,
                                        operationQueue(),  *m_urlOpener,       service};
        const std::string version = engine::DeviceInfo::instance().getString("application.version").value_or("");
        fw::VersionChecker::make(context, {*m_presenter, KIRVOLT_BUNDLE_ID, version,
                                           [this] { return m_view.pointWidth() > m_view.pointHeight(); }})
            ->check();
    }
    if (const std::string& alert = platform::launchOptions().debugAlert; !alert.empty())
        m_presenter->showAlert(debugAlert(alert));
    if (const std::string& movie = platform::launchOptions().playMovie; !movie.empty()) {
        m_launchMovie = std::make_unique<LaunchMovie>(m_runtime, *this, m_view,
                                                      [] { return kt::KirvoltEngine::get().getRenderer(); });
        // The services' screens stay above the movie.
        if (m_presenterOverlay) {
            m_view.removeOverlay(m_presenterOverlay);
            m_view.addOverlay(m_presenterOverlay);
        }
        m_launchMovie->play(movie);
    }
}

fw::ui::Alert debugAlert(const std::string& description) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t bar = description.find('|', start);
        parts.push_back(description.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    parts.resize(std::max<size_t>(parts.size(), 3));
    return {parts[0], parts[1], parts[2], std::vector<std::string>(parts.begin() + 3, parts.end())};
}

void GameApplicationController::configureCatalogue(const platform::LaunchOptions& options) {
    fw::catalogue::LibraryContext context;
    context.runLoop = &m_runtime.runLoop;
    context.notifications = &m_runtime.notifications;
    context.clock = &m_runtime.clock;
    context.presenter = m_presenter.get();
    context.urlOpener = m_urlOpener.get();
    context.controller = this;
    context.transport = m_serviceTransport;
    context.runningBundleId = KIRVOLT_BUNDLE_ID;
    m_library = makeCatalogueLibrary(std::move(context), platform::bundleDirectory(), platform::homeDirectory(),
                                     catalogueBase(options.catalogueBase, SharedThirdPartyRegistry::sharedQuery(
                                                                              "platform.value", kCatalogueBaseEntry)));
    fw::catalogue::Library::setShared(m_library.get());
}

void GameApplicationController::tryQuietGCAuth() {
    if (auto* auth = addonByClass<fw::gc::AuthAddon>()) auth->authenticate();
}

void GameApplicationController::applicationDidEnterBackground() {
    BaseApplicationController::applicationDidEnterBackground();
    if (m_gameViewController) m_gameViewController->suspend();
    if (m_presenterOverlay) m_presenterOverlay->setOwnFramesPaused(true);
}

void GameApplicationController::applicationWillEnterForeground() {
    BaseApplicationController::applicationWillEnterForeground();
    if (m_gameViewController) m_gameViewController->resume();
    if (m_presenterOverlay) m_presenterOverlay->setOwnFramesPaused(false);
}

void GameApplicationController::applicationWillResignActive() {
    BaseApplicationController::applicationWillResignActive();
    if (m_gameViewController) m_gameViewController->deactivate();
    setMasterAudioPaused(true);
}

void GameApplicationController::applicationDidBecomeActive() {
    BaseApplicationController::applicationDidBecomeActive();
    if (m_gameViewController) m_gameViewController->activate();
    setMasterAudioPaused(false);
}

void GameApplicationController::applicationWillTerminate() {
    if (m_serviceTransport) m_serviceTransport->shutdown();
    if (m_engineStarted) {
        // The scripts' "destroy" and the script state's shutdown, then the sound
        // kit: nothing calls into the scripts after this, so the bridge controller
        // lets go of the script functions it holds first.
        if (m_bridgeController) m_bridgeController->dropHeldFunctions();
        kt::KirvoltEngine::get().destroy();
        engine::Audio::shutdown();
        m_engineStarted = false;
    }
    // What a failed save (a full disk) left unwritten is tried once more, after the
    // scripts' last changes: a grant among it then outlives the run, and its unit
    // is finished (the add-ons are still here).
    if (kt::UserData* userData = kt::UserData::get()) userData->flush();
    BaseApplicationController::applicationWillTerminate();
}

void GameApplicationController::pauseGameForNotification(const std::string&) {
    if (fw::DeviceInformationAddon::shared().is_iPad() && m_gameViewController) m_gameViewController->stopAnimating();
    setMasterAudioPaused(true);
    if (m_bridgeLog) m_bridgeLog->gameCovered(true);
}

void GameApplicationController::resumeGameForNotification(const std::string&) {
    if (fw::DeviceInformationAddon::shared().is_iPad() && m_gameViewController) m_gameViewController->startAnimating();
    platform::systemLog(
        "GameApplicationController: no mixing with other audio and no audio session to re-apply on this platform; "
        "resuming the master audio");
    setMasterAudioPaused(false);
    if (m_bridgeLog) m_bridgeLog->gameCovered(false);
}

void GameApplicationController::onGameCenterLogin() {
    game::GameUserDataBackend* backend = playersData();
    if (!backend) return;
    auto* auth = addonByClass<fw::gc::AuthAddon>();
    if (!auth) return;
    const std::string player = auth->currentPlayerId();
    // Kept for the alerts that say whose data keeps a unit.
    backend->setPlayerAlias(player, auth->currentPlayerAlias());
    const std::string current = backend->currentUserName();
    if (current == player) return;
    kt::KirvoltEngine& engine = kt::KirvoltEngine::get();
    // The one engine object, not owned by the scripts, as "bindEngine" received
    // it (the same userdata while the scripts hold it): a copy would share the
    // engine's game tree and renderer, and collecting it would delete them.
    auto tell = [&engine](const char* method) {
        qvlb::callMethod(engine.getLuaTable(), method, [&engine](lua_State* L) {
            qvlb::pushObject(L, &engine, false, false);
            return 1;
        });
    };
    if (!current.empty()) tell("onWillChangeUser");
    backend->switchUser(player);
    if (m_bridgeLog) m_bridgeLog->userSwitched(player, game::GameUserDataBackend::userFileName(player));
    if (!current.empty()) tell("onDidChangeUser");
}

void GameApplicationController::keyDown(int32_t key) {
    if (m_gameViewController) m_gameViewController->keyDown(key);
}

bool GameApplicationController::hasAdNetworkAddon() const { return adAddon() != nullptr; }

bool GameApplicationController::isLeaderboardServiceSupported() const {
    return fw::DeviceInformationAddon::shared().isGameCenterSupported();
}

fw::ads::AdNetworkAddon* GameApplicationController::adAddon() const { return addonByClass<fw::ads::AdNetworkAddon>(); }

float GameApplicationController::mainMenuBannerHeight() const {
    const auto* ads = dynamic_cast<const fw::ads::AdNetworkSupportAddon*>(adAddon());
    const auto* placed = ads ? ads->adsForTag(kMainMenuBanner) : nullptr;
    float height = 0;
    if (placed)
        for (const auto& ad : *placed) height = std::max(height, ad->adSize().height);
    return height;
}

void GameApplicationController::installAdSupport() {
    const std::string buyout = SharedThirdPartyRegistry::sharedQuery("products.value", "standard", "ad_buyout");
    if (!buyout.empty()) registerAddon(m_factory.makeAdBuyoutAddon(buyout));
    const std::string publisher = SharedThirdPartyRegistry::sharedQuery("advertisement.value", kAdMediationEntry);
    if (publisher.empty()) return;
    std::shared_ptr<fw::ads::AdNetworkAddon> ads =
        m_factory.makeAdNetworkAddon(publisher, &screens(), m_gameViewController.get());
    if (!ads) return;
    // Before the placements, whose targeting values read it.
    installInstalledAppChecker();
    registerAddon(ads);
    m_runtime.notifications.addObserver(
        fw::store::AdBuyoutAddon::kAdBuyoutSuccessfulNotification,
        [this](const fw::Notification&) { onAdBuyoutSuccess(); }, this);
    registerNewsBanner(*ads, fw::DeviceInformationAddon::shared().is_iPad());
    // Bought away in an earlier run: this launch keeps what a buyout leaves (the
    // news banner), with no start-up card, no gameplay interstitial, no menu banner.
    auto* adBuyout = addonByClass<fw::store::AdBuyoutAddon>();
    const bool boughtAway = adBuyout && adBuyout->areAdsDisabled();
    if (boughtAway)
        platform::systemLog("GameApplicationController: the ads were bought away; only the news banner is registered");
    if (!adsAreDisabled() && !boughtAway) {
        installKVPRPaidAdsWithAddon(*ads);
        registerMainMenuBanner(*ads);
    }
    ads->setCurrencyStringTypes({kShieldCurrency});
    ads->setCurrencyEarnedDelegate(this);
}

void GameApplicationController::currencyEarned(int amount, const std::string& currencyType) {
    if (m_bridgeLog) m_bridgeLog->currency(currencyType, amount);
    if (!m_engineStarted) return;
    kt::KirvoltEngine& engine = kt::KirvoltEngine::get();
    qvlb::callMethod(engine.getLuaTable(), "onCurrencyEarned", [&](lua_State* L) {
        qvlb::pushObject(L, &engine, false, false);
        lua_pushinteger(L, amount);
        lua_pushlstring(L, currencyType.data(), currencyType.size());
        return 3;
    });
}

void GameApplicationController::installInstalledAppChecker() {
    const fw::ws::ServiceConfig service = fw::ws::ServiceConfig::shared();
    fw::InstalledAppChecker::Options options;
    options.probe = &fw::XdgUrlOpener::hasHandlerFor;
    m_installedAppChecker = fw::InstalledAppChecker::make(
        {m_runtime.runLoop, m_runtime.defaults, m_runtime.clock, operationQueue(), *m_urlOpener, service},
        std::move(options));
    fw::ads::AdNetworkController::shared().setInstalledAppChecker(m_installedAppChecker);
    // The stored list serves until the daily answer replaces it.
    if (service.hasService()) m_installedAppChecker->update();
}

void GameApplicationController::installKVPRPaidAdsWithAddon(fw::ads::AdNetworkAddon& ads) {
    bool promotion = false;
    if (kt::UserData* userData = kt::UserData::get()) {
        if (!userData->hasFirstLaunchDuringFreePromotion())
            userData->setFirstLaunchDuringFreePromotion(launchCount() == 1 &&
                                                        inFreePromotionWindow(m_runtime.clock.wall()));
        promotion = userData->isFirstLaunchDuringFreePromotion();
    }
    registerPaidInterstitials(ads, fw::DeviceInformationAddon::shared().is_iPad(), promotion);
}

void GameApplicationController::installAdsWithAddon(fw::ads::AdNetworkAddon& ads) { registerMediationAds(ads); }

void GameApplicationController::onAdBuyoutSuccess() {
    fw::ads::AdNetworkAddon* ads = adAddon();
    if (!ads) return;
    ads->unregisterAllAds();
    registerNewsBanner(*ads, fw::DeviceInformationAddon::shared().is_iPad());
}

}  // namespace app
