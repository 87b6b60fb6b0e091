/*
 * Makes the application's add-ons and helper objects for this platform. Where the platform has an
 * implementation, the make method returns a new object; where it has none, it logs the kind and
 * returns null, so callers must test the pointer before use. An optional runtime supplies the
 * clock and run loop, and without one the factory falls back to the system clock and to a URL
 * opener that needs no loop.
 */
#include "framework/addon_factory.h"

#include <string>

#include "framework/application_controller.h"
#include "framework/local_analytics_provider.h"
#include "framework/shell_clock.h"
#include "framework/xdg_url_opener.h"
#include "platform/system_log.h"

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

// Built on the first call and kept until the program ends, so the reference handed out by clock()
// does not dangle when there is no runtime.
const ShellClock& systemClock() {
    static const RealShellClock clock;
    return clock;
}

}  // namespace

AddonFactory::AddonFactory(Runtime* runtime) : m_runtime(runtime) {}

// Gives a reference, not a copy: with a runtime it refers to the clock the runtime uses, so
// whoever keeps it must not outlive that clock.
const ShellClock& AddonFactory::clock() const {
    return m_runtime ? m_runtime->clock : systemClock();
}

// The joined string is a temporary that lives until the end of the full statement, which covers
// the log call that reads its characters.
void AddonFactory::logNone(const char* kind) {
    platform::systemLog((std::string("AddonFactory: no '") + kind + "' add-on on this platform").c_str());
}

std::shared_ptr<AnalyticsProvider> AddonFactory::makeAnalyticsProvider(const std::string& apiKey) {
    return std::make_shared<LocalAnalyticsProvider>(apiKey, clock());
}

std::shared_ptr<CrashReportAddon> AddonFactory::makeCrashReportAddon(const std::string& betaId,
                                                                     const std::string& liveId) {
    return std::make_shared<CrashReportAddon>(betaId, liveId);
}

// The identifier is left unnamed because nothing is made from it. The null result is the normal
// answer here, not an error, and the other make methods that call logNone follow the same pattern.
std::shared_ptr<store::AdBuyoutAddon> AddonFactory::makeAdBuyoutAddon(const std::string&) {
    logNone("ad_buyout");
    return nullptr;
}

std::shared_ptr<ads::AdNetworkAddon> AddonFactory::makeAdNetworkAddon(const std::string&, ScreenStack*, Screen*) {
    logNone("ad_network");
    return nullptr;
}

std::shared_ptr<store::PurchaseAddon> AddonFactory::makePurchaseAddon(const std::vector<std::string>&, Screen*) {
    logNone("purchase");
    return nullptr;
}

std::shared_ptr<GLViewForceRenderAddon> AddonFactory::makeGLViewForceRenderAddon() {
    return std::make_shared<GLViewForceRenderAddon>();
}

std::shared_ptr<social::SocialAddon> AddonFactory::makeSocialAddon(const std::string&) {
    logNone("social");
    return nullptr;
}

std::shared_ptr<social::TweetAddon> AddonFactory::makeTweetAddon(Screen*, const std::string&, const std::string&) {
    logNone("tweet");
    return nullptr;
}

std::shared_ptr<gc::AuthAddon> AddonFactory::makeAuthAddon() {
    logNone("game_center_auth");
    return nullptr;
}

std::shared_ptr<gc::GameCenterAddon> AddonFactory::makeGameCenterAddon(Screen*, const std::vector<std::string>&) {
    logNone("game_center");
    return nullptr;
}

std::shared_ptr<PushAddon> AddonFactory::makePushAddon(const PushKeys&, bool) {
    logNone("push");
    return nullptr;
}

std::unique_ptr<ui::Presenter> AddonFactory::makePresenter() { return std::make_unique<ui::LogOnlyPresenter>(); }

std::unique_ptr<UrlOpener> AddonFactory::makeUrlOpener() {
    // The real opener is built on the runtime's run loop; a null runtime has no loop to give, so
    // the log-only opener takes its place and the result is non-null either way.
    if (m_runtime) return std::make_unique<XdgUrlOpener>(m_runtime->runLoop);
    return std::make_unique<LogOnlyUrlOpener>();
}

std::unique_ptr<MailComposer> AddonFactory::makeMailComposer() { return std::make_unique<MailComposer>(); }

std::shared_ptr<LegalPages> AddonFactory::makeLegalPages() { return std::make_shared<LegalPages>(); }

std::shared_ptr<WebPage> AddonFactory::makeWebPage() { return std::make_shared<WebPage>(); }

}  // namespace fw
