#pragma once
// The advertising add-on's interface: ads registered under string tags with a
// zone identifier and optional show conditions, then shown, hidden, paused,
// resumed and refreshed by tag. Here what the start-up, the ad set-up and the
// game's events call; the defaults answer as a platform without the service does:
// registrations are kept nowhere, placements show nothing and an interstitial is
// never shown (its callback hears kInterstitialFailed at once). The add-on itself
// is AdNetworkSupportAddon (ad_network_support_addon.h).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "framework/ads/ad_show_conditions.h"
#include "framework/application_controller_addon.h"

namespace fw::ads {

using TargetingParameters = std::map<std::string, std::string>;

// The states an interstitial's callback hears.
enum InterstitialState : int {
    kInterstitialAboutToShow = 0,
    // About to give the full screen back: the interstitial was seen.
    kInterstitialWillGiveBackScreen = 1,
    kInterstitialHidden = 2,
    // Not shown: failure, time-out, unmet conditions.
    kInterstitialFailed = 3,
};
// Each state the interstitial passes through, with the service's word on it.
using InterstitialCallback = std::function<void(int state, const std::string& message)>;

// Earns rewarded currency.
class CurrencyRewardEarnedDelegate {
public:
    virtual ~CurrencyRewardEarnedDelegate() = default;
    virtual void currencyEarned(int amount, const std::string& currencyType) = 0;
};

class AdNetworkAddon : public ApplicationControllerAddon {
public:
    // Null conditions or targeting: none.
    virtual void registerIntersitialAd(const std::string& tag, const std::string& zoneId,
                                       const AdShowConditions* conditions, const TargetingParameters* targeting) {}
    // The interstitial shown on a return from the background, when `conditions` hold.
    virtual void markBackgroundInterstitial(const std::string& tag, const AdShowConditions& conditions) {}
    // A banner at a fixed anchor point and size, in points.
    virtual void registerBannerAd(const std::string& tag, const std::string& zoneId,
                                  const engine::Vector2<float>& anchorPoint, const engine::Vector2<float>& forcedSize,
                                  double refreshInterval, int location, const AdShowConditions* conditions,
                                  const TargetingParameters* targeting) {}
    // A banner placed by its location code.
    virtual void registerBannerAd(const std::string& tag, const std::string& zoneId, double refreshInterval,
                                  int location, const AdShowConditions* conditions,
                                  const TargetingParameters* targeting) {}
    // Calls `callback` with each state the interstitial passes through; gives up
    // after `timeout` seconds with kInterstitialFailed (0: only an ad already at hand shows).
    virtual void showIntersitialForTag(const std::string& tag, InterstitialCallback callback, float timeout) {
        if (callback) callback(kInterstitialFailed, "No ad mapping for tag");
    }
    // As showIntersitialForTag, with targeting values of this request (null: none).
    virtual void showIntersitialForTagWithTargeting(const std::string& tag, const TargetingParameters* targeting,
                                                    InterstitialCallback callback, float timeout) {
        showIntersitialForTag(tag, std::move(callback), timeout);
    }
    virtual void unregisterAdForTag(const std::string& tag) {}
    virtual void unregisterAllAds() {}

    // Shows the placements of `tag` and, when `resume`, resumes them; the banners of
    // every other tag are paused and faded out.
    virtual void showAdForTag(const std::string& tag, bool resume) {}
    void showAdForTag(const std::string& tag) { showAdForTag(tag, true); }
    // Pauses every banner and fades the placements of `tag` out.
    virtual void hideAdForTag(const std::string& tag) {}
    // Fades every banner out; nothing is paused.
    virtual void hideAllAds() {}
    virtual void pauseAdForTag(const std::string& tag) {}
    virtual void resumeAdForTag(const std::string& tag) {}
    // Asks the placements of `tag` for a new ad.
    virtual void refreshAdForTag(const std::string& tag) {}

    // Where the rewarded currencies of `types` go once an ad has given the screen
    // back (null: nowhere). The delegate must outlive the add-on or be cleared first.
    virtual void setCurrencyEarnedDelegate(CurrencyRewardEarnedDelegate* delegate) {}
    virtual void setCurrencyStringTypes(std::vector<std::string> types) {}
};

}  // namespace fw::ads
