#pragma once
// The advertising add-on: ads of the ad-mediation service registered under string
// tags with a zone identifier and optional show conditions, then shown, hidden,
// paused, resumed and refreshed by tag. Here what the start-up, the ad set-up and
// the game's events call; the defaults answer as a platform without the service
// does: registrations are kept nowhere, placements show nothing and an
// interstitial is never shown (its callback hears kInterstitialFailed at once).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "framework/application_controller_addon.h"

namespace fw::ads {

// When a placement may show. Conditions are kept in the order they were added.
class AdShowConditions {
public:
    enum class Kind {
        // Since the return from the background; the condition's own default time.
        BackgroundTimeInterval,
        // Minutes since this placement last showed.
        TimeInterval,
        // Seconds since any interstitial last showed.
        GlobalInterstitialTimeInterval,
    };
    struct Condition {
        Kind kind;
        double value;
        bool operator==(const Condition&) const = default;
    };

    void addBackgroundTimeIntervalWithDefaultTime() { m_conditions.push_back({Kind::BackgroundTimeInterval, 0}); }
    void addTimeIntervalCondition(double minutes) { m_conditions.push_back({Kind::TimeInterval, minutes}); }
    void addGlobalInterstitialTimeInterval(double seconds) {
        m_conditions.push_back({Kind::GlobalInterstitialTimeInterval, seconds});
    }
    const std::vector<Condition>& conditions() const { return m_conditions; }
    bool operator==(const AdShowConditions&) const = default;

private:
    std::vector<Condition> m_conditions;
};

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
    virtual void unregisterAllAds() {}

    // Shows the placements of `tag` and, when `resume`, resumes them; the banners of
    // every other tag are paused and faded out.
    virtual void showAdForTag(const std::string& tag, bool resume) {}
    void showAdForTag(const std::string& tag) { showAdForTag(tag, true); }
    // Fades every banner out; nothing is paused.
    virtual void hideAllAds() {}
    virtual void pauseAdForTag(const std::string& tag) {}
    virtual void resumeAdForTag(const std::string& tag) {}
    // Asks the placements of `tag` for a new ad.
    virtual void refreshAdForTag(const std::string& tag) {}
};

}  // namespace fw::ads
