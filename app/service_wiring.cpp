/*
 * Connects analytics, the web service and the ad placements to the framework. Events can flow
 * either way, and connectAnalytics picks the way: with a provider, engine events pass through
 * kShellAnalyticsOps to fw::AnalyticsManager; without one, the manager's events pass through
 * LoggedAnalyticsProvider to the engine's analytics. The web service and mediation values are read
 * from SharedThirdPartyRegistry at the moment of the call, so the settings have to be initialised
 * first; until then the queries answer with empty strings and what depends on them is left out.
 * The paid placements take their zones from a table in the code instead.
 */
#include "app/service_wiring.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/shared_third_party_registry.h"
#include "engine/foundation/log.h"
#include "engine/foundation/math.h"
#include "framework/ads/ad_network_addon.h"
#include "framework/analytics_manager.h"
#include "framework/ws/client.h"
#include "framework/ws/curl_transport.h"
#include "platform/device/launch_options.h"
#include "platform/os/system_log.h"

namespace app {
namespace {

using engine::SharedThirdPartyRegistry;

// The shell's analytics operations: each engine event becomes one event of the
// analytics manager, with its parameters.
// Without an analytics key the framework's events go to the log, as the engine's
// own do: through the engine's default analytics.
class LoggedAnalyticsProvider final : public fw::AnalyticsProvider {
public:
    // A log has no session to open, and connectAnalytics starts none when it installs this
    // provider.
    void startSession() override {}
    void logEvent(const std::string& name) override { analytics::Event(name.c_str()).send(); }
    // Keys and values pass as C strings, so text after an embedded NUL byte is dropped.
    void logEvent(const std::string& name, const fw::AnalyticsParameters& parameters) override {
        analytics::Event event(name.c_str());
        for (const auto& [key, value] : parameters) event.add(key.c_str(), value.c_str());
        event.send();
    }
    // Errors become ordinary events through the overload above, so they reach the log by the same
    // way as the rest.
    void logError(const std::string& name, const std::string& message, const std::exception& exception) override {
        logEvent(name, {{"MESSAGE", message}, {"WHAT", exception.what()}});
    }
    // The code is sent as decimal text: 404 becomes "404".
    void logError(const std::string& name, const std::string& message, const fw::Error& error) override {
        logEvent(name, {{"MESSAGE", message}, {"DOMAIN", error.domain}, {"CODE", std::to_string(error.code)}});
    }
};

// An engine event while it is being built. The engine holds it as an opaque handle from
// beginShellEvent, and exactly one of endShellEvent and cancelShellEvent must free it.
struct ShellEvent {
    std::string name;
    fw::AnalyticsParameters params;
};

// A null name becomes an empty one, since a std::string must not be built from null.
void* beginShellEvent(const char* name) { return new ShellEvent{name ? name : "", {}}; }

// A null handle or key is ignored and a null value is stored as empty text. Setting a key again
// replaces its earlier value.
void setShellEventParameter(void* handle, const char* key, const char* value) {
    if (!handle || !key) return;
    static_cast<ShellEvent*>(handle)->params[key] = value ? value : "";
}

// Ownership is taken before the event is sent, so it is freed even if logEvent throws. The handle
// is dead afterwards.
void endShellEvent(void* handle) {
    if (!handle) return;
    std::unique_ptr<ShellEvent> event(static_cast<ShellEvent*>(handle));
    fw::AnalyticsManager::logEvent(event->name, event->params);
}

// Drops the event unsent; deleting null does nothing, so no check is needed.
void cancelShellEvent(void* handle) { delete static_cast<ShellEvent*>(handle); }

// Filled by position. The last two functions have the same signature, so swapping them would still
// compile but would drop finished events and send cancelled ones.
const analytics::Ops kShellAnalyticsOps{&beginShellEvent, &setShellEventParameter, &endShellEvent, &cancelShellEvent};

// The eight zones of the paid placements: account data of the ad service, one
// pair per device and promotion state.
struct ZonePair {
    const char* startup;
    const char* gameplay;
};
// Indexed by tablet, then by promotion: kPaidZones[1][0] is the tablet without promotion, whose
// start-up zone is "zone-ipad-startup".
constexpr ZonePair kPaidZones[2][2] = {
    {{"zone-iphone-startup", "zone-iphone-gameplay"}, {"zone-iphone-promo-startup", "zone-iphone-promo-gameplay"}},
    {{"zone-ipad-startup", "zone-ipad-gameplay"}, {"zone-ipad-promo-startup", "zone-ipad-promo-gameplay"}},
};

// Shared by the paid and the mediated start-up interstitial, so a change here reaches both.
fw::ads::AdShowConditions backgroundConditions() {
    fw::ads::AdShowConditions conditions;
    conditions.addBackgroundTimeIntervalWithDefaultTime();
    return conditions;
}

// Two limits are set together, one for the placement and one across interstitials. The paid and
// the mediated gameplay placement both use them.
fw::ads::AdShowConditions gameplayConditions() {
    fw::ads::AdShowConditions conditions;
    conditions.addTimeIntervalCondition(1.0);
    conditions.addGlobalInterstitialTimeInterval(30.0);
    return conditions;
}

// Without an analytics service the events are a debugging aid: the engine log,
// which release builds leave out.
void writeAnalyticsToEngineLog(const char* line) { dbg::print("%s", line); }

}  // namespace

// The provider is in place before the session starts, and the engine's operations are switched
// last, so no engine event reaches the manager ahead of its provider.
void connectAnalytics(std::shared_ptr<fw::AnalyticsProvider> provider, analytics::SystemLogWriter& replacedWriter) {
    if (provider) {
        fw::AnalyticsManager::setProvider(provider);
        fw::AnalyticsManager::startSession();
        analytics::setOps(&kShellAnalyticsOps);
    } else {
        // Saved only once: on a second call the current writer would be writeAnalyticsToEngineLog
        // itself, and the one to restore would be lost.
        if (!replacedWriter) replacedWriter = analytics::setSystemLogWriter(&writeAnalyticsToEngineLog);
        // The default operations must be back before the logging provider is used. With
        // kShellAnalyticsOps still set, an event would go from the manager to the provider, into
        // analytics::Event and to the manager again without end.
        analytics::setOps(analytics::getDefaultOps());
        fw::AnalyticsManager::setProvider(std::make_shared<LoggedAnalyticsProvider>());
    }
}

// A shared configuration is set on each path, also when the service is refused; it then has an
// empty address but still the transport and clock. The clock is kept by pointer, so it must
// outlive the configuration's use.
std::shared_ptr<fw::ws::HttpTransport> configureWebService(const platform::LaunchOptions& options,
                                                           const fw::ShellClock& clock) {
    fw::ws::CurlTransport::Options transport;
    transport.caFile = options.webServiceCaFile;
    std::shared_ptr<fw::ws::HttpTransport> serviceTransport = std::make_shared<fw::ws::CurlTransport>(transport);
    fw::ws::ServiceConfig config{{}, 0, serviceTransport, &clock};
    // The launch option wins over the settings, but the addend below comes from the settings in
    // both cases, so an address on the command line is not enough alone.
    const std::string base = !options.webServiceBase.empty()
                                 ? options.webServiceBase
                                 : SharedThirdPartyRegistry::sharedQuery("platform.value", kWebServiceBaseEntry);
    const std::string addend = SharedThirdPartyRegistry::sharedQuery("platform.value", kWebServiceAddendEntry);
    uint64_t addendValue = 0;
    // from_chars takes no sign or leading space and may stop early, so the end is checked as well:
    // "42" passes, "42x" stops before the x and fails, and 18446744073709551616 fails as out of
    // range for 64 bits.
    const auto [end, ec] = std::from_chars(addend.data(), addend.data() + addend.size(), addendValue);
    const bool addendOk = !addend.empty() && ec == std::errc() && end == addend.data() + addend.size();
    // No address at all means no service and no log line. With one, the address is judged before
    // the addend, so at most one reason is logged.
    if (!base.empty()) {
        const std::optional<std::string> origin = fw::ws::ServiceConfig::baseUrlFrom(base);
        if (!origin)
            platform::systemLog(
                "GameApplicationController: the web service's address is not an https address "
                "without query or fragment; no web service");
        else if (!addendOk)
            platform::systemLog(
                "GameApplicationController: the service settings' \"thornvex_reply_addend\" is not a "
                "whole number; no web service");
        else
            config = {*origin, addendValue, serviceTransport, &clock};
    }
    fw::ws::ServiceConfig::setShared(std::move(config));
    return serviceTransport;
}

// Needs both the entry's own value and its "news" zone; without either, nothing is registered.
void registerNewsBanner(fw::ads::AdNetworkAddon& ads, bool tablet) {
    const std::string publisher = SharedThirdPartyRegistry::sharedQuery("advertisement.value", kAdMediationEntry);
    if (publisher.empty()) return;
    const std::string zone = SharedThirdPartyRegistry::sharedQuery("advertisement.value", kAdMediationEntry, "news");
    if (zone.empty()) return;
    // Phone and tablet have their own numbers, not scaled from each other: the size is 184 by 140
    // on a tablet and 84 by 70 on a phone.
    const engine::Vector2<float> anchor = tablet ? engine::Vector2<float>{152, 932} : engine::Vector2<float>{72, 440};
    const engine::Vector2<float> size = tablet ? engine::Vector2<float>{184, 140} : engine::Vector2<float>{84, 70};
    ads.registerBannerAd(publisher, zone, anchor, size, 60.0, 6, nullptr, nullptr);
}

// registerMediationAds registers this same tag, so calling both registers it twice.
void registerMainMenuBanner(fw::ads::AdNetworkAddon& ads) {
    const std::string zone =
        SharedThirdPartyRegistry::sharedQuery("advertisement.value", kAdMediationEntry, kMainMenuBanner);
    if (!zone.empty()) ads.registerBannerAd(kMainMenuBanner, zone, -1.0, 4, nullptr, nullptr);
}

void registerPaidInterstitials(fw::ads::AdNetworkAddon& ads, bool tablet, bool promotion) {
    const ZonePair& zones = kPaidZones[tablet ? 1 : 0][promotion ? 1 : 0];
    // Registered without conditions; they come with the background mark, which names the placement
    // by its tag and so follows the registration.
    ads.registerIntersitialAd(kStartupInterstitial, zones.startup, nullptr, nullptr);
    ads.markBackgroundInterstitial(kStartupInterstitial, backgroundConditions());
    const fw::ads::AdShowConditions gameplay = gameplayConditions();
    ads.registerIntersitialAd(kGameplayInterstitial, zones.gameplay, &gameplay, nullptr);
}

// Each zone stands alone: an empty one skips its own placement and leaves the others.
void registerMediationAds(fw::ads::AdNetworkAddon& ads) {
    auto zone = [](const char* name) {
        return SharedThirdPartyRegistry::sharedQuery("advertisement.value", kAdMediationEntry, name);
    };
    if (const std::string id = zone(kStartupInterstitial); !id.empty()) {
        ads.registerIntersitialAd(kStartupInterstitial, id, nullptr, nullptr);
        ads.markBackgroundInterstitial(kStartupInterstitial, backgroundConditions());
    }
    if (const std::string id = zone(kGameplayInterstitial); !id.empty()) {
        const fw::ads::AdShowConditions gameplay = gameplayConditions();
        ads.registerIntersitialAd(kGameplayInterstitial, id, &gameplay, nullptr);
    }
    if (const std::string id = zone(kMainMenuBanner); !id.empty())
        ads.registerBannerAd(kMainMenuBanner, id, -1.0, 4, nullptr, nullptr);
    // This banner's tag "gameplay" is distinct from the interstitial's "gameplay_interstitial".
    if (const std::string id = zone("gameplay"); !id.empty())
        ads.registerBannerAd("gameplay", id, -1.0, 1, nullptr, nullptr);
}

}  // namespace app
