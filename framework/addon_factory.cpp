#include "framework/addon_factory.h"

#include <string>

#include "platform/system_log.h"

namespace fw {

void AddonFactory::logNone(const char* kind) {
    platform::systemLog((std::string("AddonFactory: no '") + kind + "' add-on on this platform").c_str());
}

std::shared_ptr<AnalyticsProvider> AddonFactory::makeAnalyticsProvider(const std::string&) {
    logNone("analytics");
    return nullptr;
}

std::shared_ptr<CrashReportAddon> AddonFactory::makeCrashReportAddon(const std::string&, const std::string&) {
    logNone("crash_report");
    return nullptr;
}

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
    logNone("gl_view_force_render");
    return nullptr;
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

std::unique_ptr<UrlOpener> AddonFactory::makeUrlOpener() { return std::make_unique<LogOnlyUrlOpener>(); }

std::unique_ptr<MailComposer> AddonFactory::makeMailComposer() { return std::make_unique<MailComposer>(); }

std::shared_ptr<LegalPages> AddonFactory::makeLegalPages() { return std::make_shared<LegalPages>(); }

std::shared_ptr<WebPage> AddonFactory::makeWebPage() { return std::make_shared<WebPage>(); }

}  // namespace fw
