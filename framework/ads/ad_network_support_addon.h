#pragma once
// The ad add-on over an ad-mediation client (ad_mediation_client.h): banners
// (many per tag) and interstitials (one per tag) registered under tags, shown,
// hidden, paused, resumed and refreshed by tag, with the standard targeting values
// sent with every request, 0.4 s fades of the banner views in the ad layer (a view
// faded to 0 leaves the layer), the game paused while an ad covers the screen, the
// marked interstitial tried on each return to the foreground (only an ad already
// cached shows) and rewarded currency relayed. It owns the ads' runtime (the
// application-wide date of the last interstitial).
//
// Misuse is refused with a log line and a debug assertion (the messages are the
// service's, typos included): a second interstitial under one tag ("Invalid Use:
// Interstitial ads require unqiue tags"). An interstitial request for a tag that
// holds more than one ad is logged ("More then one ad maped to tag. Not allowed
// for interstitials") and goes to the tag's first ad; its callback is not told 3
// for it, so that the caller does not take the request for over while the ad shows.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/ads/ad_layer.h"
#include "framework/ads/ad_mediation_client.h"
#include "framework/ads/ad_network_addon.h"
#include "framework/ads/ad_runtime.h"
#include "framework/ads/ad_wrappers.h"
#include "framework/runtime/run_loop.h"

namespace fw {
class InstalledAppChecker;
}

namespace fw::ads {

inline constexpr const char* kNoAdMappingForTag = "No ad mapping for tag";
inline constexpr const char* kMoreThanOneAdForTag = "More then one ad maped to tag. Not allowed for interstitials";
inline constexpr const char* kInterstitialTagsUnique = "Interstitial ads require unqiue tags";

// The process-wide settings of the ads: the client's log level and the checker
// whose installed apps become targeting values.
class AdNetworkController {
public:
    static AdNetworkController& shared();
    // Any type but 0 gives the client log level 4.
    void setLogLevelType(int type) { m_logLevelType = type; }
    int logLevelType() const { return m_logLevelType; }
    int clientLogLevel() const { return m_logLevelType != 0 ? 4 : 0; }
    void setInstalledAppChecker(std::shared_ptr<InstalledAppChecker> checker) { m_iac = std::move(checker); }
    InstalledAppChecker* installedAppChecker() const { return m_iac.get(); }

private:
    int m_logLevelType = 1;
    std::shared_ptr<InstalledAppChecker> m_iac;
};

class AdNetworkSupportAddon : public AdNetworkAddon, private CurrencyDelegate {
public:
    static constexpr double kFadeSeconds = 0.4;
    static constexpr const char* kLibraryVersion = "12";

    struct Context {
        // The controller may be null (no pause, no background rule, no purchases).
        const ShellClock& clock;
        RunLoop& runLoop;
        NotificationCenter& notifications;
        BaseApplicationController* controller = nullptr;
        std::shared_ptr<AdMediationClient> client;
        // Where banners sit; shared with whoever draws it.
        std::shared_ptr<AdLayer> bannerLayer;
        // For the targeting values.
        std::string uniqueIdentifier;
        std::string bundleVersion;
        ui::Size screenSize;
    };

    AdNetworkSupportAddon() = delete;
    AdNetworkSupportAddon(std::string publisherId, Context context);
    ~AdNetworkSupportAddon() override;

    // AdNetworkAddon.
    void registerIntersitialAd(const std::string& tag, const std::string& zoneId, const AdShowConditions* conditions,
                               const TargetingParameters* targeting) override;
    void markBackgroundInterstitial(const std::string& tag, const AdShowConditions& conditions) override;
    void registerBannerAd(const std::string& tag, const std::string& zoneId, const engine::Vector2<float>& anchorPoint,
                          const engine::Vector2<float>& forcedSize, double refreshInterval, int location,
                          const AdShowConditions* conditions, const TargetingParameters* targeting) override;
    void registerBannerAd(const std::string& tag, const std::string& zoneId, double refreshInterval, int location,
                          const AdShowConditions* conditions, const TargetingParameters* targeting) override;
    void showIntersitialForTag(const std::string& tag, InterstitialCallback callback, float timeout) override;
    void showIntersitialForTagWithTargeting(const std::string& tag, const TargetingParameters* targeting,
                                            InterstitialCallback callback, float timeout) override;
    void unregisterAdForTag(const std::string& tag) override;
    void unregisterAllAds() override;
    void showAdForTag(const std::string& tag, bool resume) override;
    using AdNetworkAddon::showAdForTag;
    void hideAdForTag(const std::string& tag) override;
    void hideAllAds() override;
    void pauseAdForTag(const std::string& tag) override;
    void resumeAdForTag(const std::string& tag) override;
    void refreshAdForTag(const std::string& tag) override;

    // ApplicationControllerAddon: the marked interstitial, when its conditions hold.
    void applicationWillEnterForeground() override;

    // A banner with optional anchor point and forced size.
    void registerBannerAd(const std::string& tag, const std::string& zoneId,
                          std::optional<engine::Vector2<float>> anchorPoint, std::optional<ui::Size> forcedSize,
                          double refreshInterval, int location, const AdShowConditions* conditions,
                          const TargetingParameters* targeting);
    // The standard targeting values.
    TargetingParameters createStandardTargetingParameters() const;
    // The sum of the identifier's UTF-16 code units, modulo 10 (0 when empty).
    static unsigned userSegmentFor(const std::string& identifier);
    unsigned userSegment() const { return m_userPartitionNumber; }
    // The banner views in the layer that hold an ad.
    std::vector<std::shared_ptr<AdView>> findBannerAdsInWindow() const;

    void setCurrencyEarnedDelegate(CurrencyRewardEarnedDelegate* delegate) override {
        m_currencyEarnedDelegate = delegate;
    }
    void setCurrencyStringTypes(std::vector<std::string> types) override { m_currencyStringTypes = std::move(types); }

    const std::vector<std::unique_ptr<NetworkAd>>* adsForTag(const std::string& tag) const;
    size_t runningFades() const { return m_fades.size(); }
    AdRuntime& runtime() { return m_runtime; }
    AdLayer& bannerLayer() { return *m_bannerLayer; }
    AdMediationClient& client() { return *m_client; }

private:
    struct Fade;
    void addAdInstance(std::unique_ptr<NetworkAd> ad, const std::string& tag, bool requiresSingleEntry);
    TargetingParameters targetingWith(const TargetingParameters* optional) const;
    void fade(std::vector<std::shared_ptr<AdView>> views, std::vector<float> targets);
    void fadeTick(uint64_t fade);
    void adDidDismissFullScreen();
    // CurrencyDelegate.
    void currencyBalancesUpdated() override;
    void currencyUpdateFailed(const Error&) override {}

    std::string m_publisherId;
    AdRuntime m_runtime;
    std::shared_ptr<AdMediationClient> m_client;
    std::shared_ptr<AdLayer> m_bannerLayer;
    std::string m_bundleVersion;
    ui::Size m_screenSize;
    std::map<std::string, std::vector<std::unique_ptr<NetworkAd>>> m_adInstances;
    unsigned m_userPartitionNumber = 0;
    CurrencyRewardEarnedDelegate* m_currencyEarnedDelegate = nullptr;
    std::vector<std::string> m_currencyStringTypes;
    std::string m_backgroundInterstitialTag;
    std::optional<AdShowConditions> m_backgroundInterstitialShowConditions;
    std::map<uint64_t, Fade> m_fades;
    uint64_t m_nextFade = 1;
};

}  // namespace fw::ads
