#pragma once
// The ad wrappers: one client interstitial or one client banner each, with the
// ad's show conditions and targeting values. The interstitial turns the client's
// reports into a small state machine with one completion callback; the banner
// lays its view out in the ad layer. Both post "__ad_taking_full_screen_focus"
// and "__ad_resigning_full_screen_focus" (object: the wrapper) when an ad takes
// over or gives back the full screen, which the ad add-on turns into a game pause
// and resume. The ad add-on drives them by tag through NetworkAd.
//
// Interstitial states: 0 new, 1 requesting, 2 cached, 3 a show waits for an ad,
// 4 showing. A show request (callback c, values v, time-out t) is refused, c
// hearing 3, in this order: conditions not met; five failed requests in a row (the
// count starts again and a request goes out); another request in flight; t of 0
// with no ad cached. A t between 0 and 0.1 counts as 0.5 s (a non-finite one as
// 0); the client's request gives up 0.01 s before the wrapper's timer. With v the
// request is made anew with v added to the targeting; with an ad cached it shows;
// otherwise c waits at most t for one ("Timed out", the request still running, so
// the next show may be immediate).
#include <memory>
#include <optional>
#include <string>

#include "engine/foundation/math.h"
#include "framework/ads/ad_layer.h"
#include "framework/ads/ad_mediation_client.h"
#include "framework/ads/ad_network_addon.h"
#include "framework/ads/ad_show_conditions.h"
#include "framework/runtime/run_loop.h"

namespace fw::ads {

class AdRuntime;

inline constexpr const char* kAdTakingFullScreenFocusNotification = "__ad_taking_full_screen_focus";
inline constexpr const char* kAdResigningFullScreenFocusNotification = "__ad_resigning_full_screen_focus";

// The refusal messages, kept as the service wrote them.
inline constexpr const char* kConditionsNotMet = "Ad show conditions not meet";
inline constexpr const char* kFailureLimitReached = "Consecutive failure limit reached";
inline constexpr const char* kRequestInFlight = "Request already in flight";
inline constexpr const char* kNotReadyNoTimeout = "Ad not ready to present, timeout of 0 sec";
inline constexpr const char* kTimedOut = "Timed out";
inline constexpr const char* kAdBeingDeleted = "Ad being deleted";
inline constexpr const char* kSuccess = "Success";

enum class AdType : int { Banner = 0, Interstitial = 1 };

// The pair string "k=v,k=v" of `values` in order; pairs whose key or value holds
// "," or "=" are dropped (logged): they would corrupt the string.
std::string generateCustomTargetingString(const TargetingParameters& values);

class NetworkAd {
public:
    virtual ~NetworkAd() = default;
    // Banners ignore the arguments and never call the callback.
    virtual void showWithCallback(InterstitialCallback callback, const TargetingParameters* showTimeValues,
                                  float timeout) = 0;
    virtual void disable() = 0;
    virtual void pauseForHide() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void requestNewAd() = 0;
    virtual bool isAdReady() const = 0;
    virtual AdType getType() const = 0;
    // The banner's view; null for an interstitial.
    virtual std::shared_ptr<AdView> getView() const = 0;
    // What a banner takes on screen, in points: its forced size, else its ad's
    // size (none while the client has no ad size); none for an interstitial.
    virtual ui::Size adSize() const { return {}; }
};

class BaseAd {
public:
    BaseAd() = delete;

protected:
    // The conditions (may be null) are copied and bound to `runtime`.
    BaseAd(AdRuntime& runtime, const AdShowConditions* conditions, TargetingParameters targeting);
    // The registration values, then ",", then the show request's own when it has any.
    std::string targetingString() const;

    AdRuntime& m_runtime;
    std::optional<AdShowConditions> m_adShowConditions;
    TargetingParameters m_customTargetingParams;
    TargetingParameters m_showTimeTargetingParams;
};

class InterstitialAd final : public BaseAd, public NetworkAd, private InterstitialDelegate {
public:
    enum State : int { kNew = 0, kRequesting = 1, kCached = 2, kWaitingToShow = 3, kShowing = 4 };
    static constexpr int kMaxConsecutiveFailures = 5;
    // Before the client's own time-out: so the client's failure comes first.
    static constexpr double kClientTimeoutMargin = 0.01;

    InterstitialAd() = delete;
    // Creates the client's interstitial and requests the first ad.
    InterstitialAd(AdRuntime& runtime, AdMediationClient& client, const std::string& publisherId,
                   const std::string& zoneId, const AdShowConditions* conditions, TargetingParameters targeting);
    // An ad holding the full screen gives it back first (the resigning notification);
    // a waiting callback hears 3 "Ad being deleted"; the time-out timer is cancelled.
    ~InterstitialAd() override;

    void showWithCallback(InterstitialCallback callback, const TargetingParameters* showTimeValues,
                          float timeout) override;
    void disable() override {}
    void pauseForHide() override {}
    void pause() override {}
    void resume() override {}
    void requestNewAd() override {}
    bool isAdReady() const override { return m_state == kCached; }
    AdType getType() const override { return AdType::Interstitial; }
    std::shared_ptr<AdView> getView() const override { return nullptr; }

    int state() const { return m_state; }
    int consecutiveFailures() const { return m_numConsecutiveFailures; }
    bool hasCallback() const { return static_cast<bool>(m_stateChangeCallback); }

private:
    void cacheAd();
    // Calls the request's callback (hidden and failed end the request first).
    // False when the call destroyed this wrapper (a callback may unregister the
    // ads): nothing of it may be touched after.
    bool invokeStateChangeCallback(int state, const std::string& message);
    void invalidateCallbackTimer();
    void showAdTimedOut();
    void showAd();
    // InterstitialDelegate.
    void interstitialCached() override;
    void interstitialFailed(const Error& error) override;
    void interstitialShown() override;
    void interstitialWillTakeOverFullScreen() override;
    void interstitialWillGiveBackFullScreen() override;
    void interstitialHidden() override;

    std::unique_ptr<ClientInterstitial> m_interstitial;
    int m_state = kNew;
    RunLoop::TimerId m_callbackTimer = 0;
    int m_numConsecutiveFailures = 0;
    InterstitialCallback m_stateChangeCallback;
    // Between the client's take-over and its give-back of the full screen.
    bool m_holdsFullScreen = false;
    // Expires when the wrapper goes.
    std::shared_ptr<char> m_lifetime = std::make_shared<char>();
};

// Where a banner sits in its parent.
enum BannerLocation : int {
    kBannerTopLeft = 0,
    kBannerTopCenter = 1,
    kBannerTopRight = 2,
    kBannerBottomLeft = 3,
    kBannerBottomCenter = 4,
    kBannerBottomRight = 5,
    // Placed by its anchor point and forced size only.
    kBannerCustom = 6,
};

BannerAnchor clientAnchorForLocation(int location);

struct BannerLayout {
    ui::Rect frame;
    AdTransform transform;
    unsigned autoresizing = 0;
    bool operator==(const BannerLayout&) const = default;
};

// A banner's place: `parent` the layer's size, `ad` the client's ad size,
// `current` the view's frame before. A forced size scales the view to it (with a
// translation of half the forced size, negative when shrinking, unless an anchor
// point places its centre); then, in a parent and for a location other than
// custom, the location's frame and margins. Anchors that are not finite and forced
// sizes that are not finite and positive count as none.
BannerLayout layoutBanner(ui::Size parent, ui::Size ad, int location, std::optional<engine::Vector2<float>> anchorPoint,
                          std::optional<ui::Size> forcedSize, const BannerLayout& current, bool inParent = true);

class BannerAd final : public BaseAd, public NetworkAd, private BannerDelegate {
public:
    static constexpr double kDefaultRefreshInterval = 30.0;

    BannerAd() = delete;
    // Creates the client's banner, paused, and requests its first ad. A refresh
    // interval above 0 replaces the default.
    BannerAd(AdRuntime& runtime, AdMediationClient& client, const std::string& publisherId, const std::string& zoneId,
             const AdShowConditions* conditions, TargetingParameters targeting, AdLayer& parent,
             std::optional<engine::Vector2<float>> anchorPoint, std::optional<ui::Size> forcedSize,
             double refreshInterval, int location);
    // The view leaves the layer.
    ~BannerAd() override;

    // Into the layer; resumed unless paused by pause(); laid out once an ad is cached.
    void showWithCallback(InterstitialCallback callback, const TargetingParameters* showTimeValues,
                          float timeout) override;
    void disable() override;
    void pauseForHide() override { m_adView->setPaused(true); }
    void pause() override;
    void resume() override;
    void requestNewAd() override { m_adView->cache(); }
    bool isAdReady() const override { return m_adCached; }
    AdType getType() const override { return AdType::Banner; }
    std::shared_ptr<AdView> getView() const override { return m_adView->view(); }
    ui::Size adSize() const override { return m_forcedSize ? *m_forcedSize : m_adView->adSize(); }

    bool isPaused() const { return m_paused; }
    bool isViewPaused() const { return m_adView->isPaused(); }
    void layoutBannerView();

private:
    void showAndLayoutBannerView();
    // BannerDelegate.
    void bannerCached() override;
    void bannerShown() override;
    void bannerWillTakeOverFullScreen() override;
    void bannerWillGiveBackFullScreen() override;

    AdLayer& m_parent;
    int m_location;
    std::optional<engine::Vector2<float>> m_anchorPoint;
    std::optional<ui::Size> m_forcedSize;
    std::unique_ptr<ClientBanner> m_adView;
    bool m_adCached = false;
    bool m_paused = false;
};

}  // namespace fw::ads
