#pragma once
// The outside services' wiring, from the service settings ("thirdparty.json") and
// the launch options: analytics, the publisher's web service and the ad
// placements. The application controller calls these from its start-up steps.

#include <memory>

#include "engine/foundation/analytics.h"

namespace fw {
class AnalyticsProvider;
class ShellClock;
namespace ads {
class AdNetworkAddon;
}
namespace ws {
class HttpTransport;
}
}  // namespace fw
namespace platform {
struct LaunchOptions;
}

namespace app {

// Entry names of the outside services in the service settings.
inline constexpr const char* kCrashReporterEntry = "crash_reporter";
inline constexpr const char* kAnalyticsEntry = "analytics_client";
inline constexpr const char* kAdMediationEntry = "ad_mediation";
inline constexpr const char* kPushEntry = "push_client";
// Entries of the publisher's web service in the service settings (group "platform").
inline constexpr const char* kWebServiceBaseEntry = "thornvex_base_url";
inline constexpr const char* kWebServiceAddendEntry = "thornvex_reply_addend";
// Tags of the interstitial placements.
inline constexpr const char* kStartupInterstitial = "startup_interstitial";
inline constexpr const char* kGameplayInterstitial = "gameplay_interstitial";
// The banner of the main menu, when the ad-mediation entry has its zone.
inline constexpr const char* kMainMenuBanner = "main_menu";

// With a provider a session starts and each engine event becomes one event of the
// analytics manager, with its parameters. Without one the framework's events go
// through the engine's default analytics to the engine log; `replacedWriter`, when
// still null, takes the analytics lines' writer this replaced, for restoring.
void connectAnalytics(std::shared_ptr<fw::AnalyticsProvider> provider, analytics::SystemLogWriter& replacedWriter);

// The process's web-service configuration from the service settings and the
// launch options' --ws-base= and --ws-ca=; answers the transport it made, which
// the configuration names with `clock`.
std::shared_ptr<fw::ws::HttpTransport> configureWebService(const platform::LaunchOptions& options,
                                                           const fw::ShellClock& clock);

// The ad-mediation entry's "news" zone as a house-ad banner placed for the device.
void registerNewsBanner(fw::ads::AdNetworkAddon& ads, bool tablet);
// The "main_menu" zone of the ad-mediation entry as a banner at the bottom
// centre; nothing without the zone.
void registerMainMenuBanner(fw::ads::AdNetworkAddon& ads);
// The paid start-up and gameplay interstitials of the device and promotion state.
void registerPaidInterstitials(fw::ads::AdNetworkAddon& ads, bool tablet, bool promotion);
// Every zone from the ad-mediation entry.
void registerMediationAds(fw::ads::AdNetworkAddon& ads);

}  // namespace app
