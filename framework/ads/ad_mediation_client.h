#pragma once
// The ad-mediation client: what fetches ads for a zone and shows them, seen by
// role only (the operations the ad wrappers and the ad add-on use). Reports come
// on the main thread. No ad network is used on this platform; the implementations
// are the house client (the game's own cards, house_ad_client.h), the null client
// (never fills) and, for tests, the scripted client (scripted_ad_client.h).
// Targeting strings are handed over as the wrappers make them; none of the
// implementations sends them anywhere.
#include <memory>
#include <string>

#include "framework/runtime/error.h"
#include "framework/ui/geometry.h"

namespace fw::ads {

class AdView;

// The domain of the clients' own errors (204: no fill).
inline constexpr const char* kAdClientErrorDomain = "AdClient";
inline constexpr int kAdClientNoFill = 204;

class InterstitialDelegate {
public:
    virtual ~InterstitialDelegate() = default;
    virtual void interstitialCached() = 0;
    virtual void interstitialFailed(const Error& error) = 0;
    virtual void interstitialShown() = 0;
    virtual void interstitialWillTakeOverFullScreen() = 0;
    virtual void interstitialWillGiveBackFullScreen() = 0;
    virtual void interstitialHidden() = 0;
};

class ClientInterstitial {
public:
    virtual ~ClientInterstitial() = default;
    // Sent with the next request.
    virtual void setTargeting(const std::string& targeting) = 0;
    // A request that takes longer reports failed; 0: none.
    virtual void setRequestTimeout(double seconds) = 0;
    // Later reports cached or failed.
    virtual void cache() = 0;
    // Shows the cached ad: later reports shown, take-over, give-back, hidden.
    virtual void show() = 0;
};

class BannerDelegate {
public:
    virtual ~BannerDelegate() = default;
    virtual void bannerCached() = 0;
    virtual void bannerShown() = 0;
    virtual void bannerWillTakeOverFullScreen() = 0;
    virtual void bannerWillGiveBackFullScreen() = 0;
};

// Where the client keeps a banner in its view: the location table's anchors.
enum class BannerAnchor { TopLeft, TopCenter, TopRight, BottomLeft, BottomCenter, BottomRight, Center };

class ClientBanner {
public:
    virtual ~ClientBanner() = default;
    virtual void setTargeting(const std::string& targeting) = 0;
    // New ads are fetched at this period while not paused.
    virtual void setRefreshInterval(double seconds) = 0;
    virtual void cache() = 0;
    virtual void show() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() const = 0;
    // The size of the current ad, in points.
    virtual ui::Size adSize() const = 0;
    // Re-applies the anchor after the wrapper moved the view.
    virtual void relayout() = 0;
    // The view the banner draws in; lives as long as the banner.
    virtual const std::shared_ptr<AdView>& view() const = 0;
};

// Rewarded currency.
class CurrencyDelegate {
public:
    virtual ~CurrencyDelegate() = default;
    virtual void currencyBalancesUpdated() = 0;
    virtual void currencyUpdateFailed(const Error& error) = 0;
};

class CurrencyManager {
public:
    virtual ~CurrencyManager() = default;
    virtual void setPublisher(const std::string& publisherId, CurrencyDelegate* delegate) = 0;
    virtual void checkForUpdate() = 0;
    virtual int balance(const std::string& currency) const = 0;
    virtual void decreaseBalance(const std::string& currency, int amount) = 0;
};

class AdMediationClient {
public:
    virtual ~AdMediationClient() = default;
    // Automatic caching off: the wrapper asks for each ad. `delegate` outlives it.
    virtual std::unique_ptr<ClientInterstitial> createInterstitial(const std::string& publisherId,
                                                                   const std::string& zoneId,
                                                                   InterstitialDelegate& delegate) = 0;
    // A banner in a view of zero frame, refreshing itself; `delegate` outlives it.
    virtual std::unique_ptr<ClientBanner> createBanner(const std::string& publisherId, const std::string& zoneId,
                                                       BannerAnchor anchor, BannerDelegate& delegate) = 0;
    // Null: the client has none.
    virtual CurrencyManager* currencyManager() { return nullptr; }
    virtual void setLogLevel(int level) { m_logLevel = level; }
    int logLevel() const { return m_logLevel; }
    virtual std::string version() const { return "1"; }

private:
    int m_logLevel = 0;
};

}  // namespace fw::ads
