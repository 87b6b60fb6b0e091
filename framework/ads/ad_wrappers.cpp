/*
 * Wraps the mediation client's interstitials and banners, turning its reports into callbacks,
 * state changes and full-screen notifications. An interstitial is requested at construction and
 * again after it is hidden or fails; a show request either uses the cached ad or waits for the
 * next cached report. It holds one callback per request, dropped when the ad is hidden or fails. A
 * banner also caches at construction but starts paused, and is shown and laid out once its view is
 * in the layer and an ad has arrived.
 */
#include "framework/ads/ad_wrappers.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "framework/ads/ad_runtime.h"
#include "framework/runtime/notification_center.h"
#include "platform/os/system_log.h"

namespace fw::ads {

namespace {

// Comma and equals sign separate pairs and keys in the targeting text, so one inside a key or
// value would be read as a further pair.
bool safeTargetingText(const std::string& text) { return text.find_first_of(",=") == std::string::npos; }

}  // namespace

std::string generateCustomTargetingString(const TargetingParameters& values) {
    std::string out;
    for (const auto& [key, value] : values) {
        if (!safeTargetingText(key) || !safeTargetingText(value)) {
            platform::systemLog(("AdTargeting: the pair '" + key + "' holds ',' or '='; dropped").c_str());
            continue;
        }
        // Tests the text written so far, not the position, so a dropped first pair leaves no
        // leading comma: a=1 and b=2 give "a=1,b=2".
        if (!out.empty()) out += ',';
        out += key + '=' + value;
    }
    return out;
}

BaseAd::BaseAd(AdRuntime& runtime, const AdShowConditions* conditions, TargetingParameters targeting)
    : m_runtime(runtime), m_customTargetingParams(std::move(targeting)) {
    // The set is copied and the copy bound, so the caller's set need not outlive the call. The
    // optional stays empty without conditions, and the ad then has no rule to ask.
    if (conditions) {
        m_adShowConditions = *conditions;
        m_adShowConditions->bind(runtime);
    }
}

std::string BaseAd::targetingString() const {
    std::string text = generateCustomTargetingString(m_customTargetingParams);
    // Values given for one show follow the ad's own and are cleared once the ad is shown or fails.
    if (!m_showTimeTargetingParams.empty()) text += "," + generateCustomTargetingString(m_showTimeTargetingParams);
    return text;
}

// ---- interstitial ----

InterstitialAd::InterstitialAd(AdRuntime& runtime, AdMediationClient& client, const std::string& publisherId,
                               const std::string& zoneId, const AdShowConditions* conditions,
                               TargetingParameters targeting)
    : BaseAd(runtime, conditions, std::move(targeting)),
      m_interstitial(client.createInterstitial(publisherId, zoneId, *this)) {
    m_interstitial->setTargeting(targetingString());
    cacheAd();
}

InterstitialAd::~InterstitialAd() {
    // The game paused for this ad: it resumes though the ad never reports its end.
    if (std::exchange(m_holdsFullScreen, false))
        m_runtime.notifications.post(kAdResigningFullScreenFocusNotification, this);
    // A request still open is told that it failed, so its caller does not wait for an ad that is
    // gone.
    invokeStateChangeCallback(kInterstitialFailed, kAdBeingDeleted);
    // The timer's function holds a plain pointer to this object and must not run after it.
    invalidateCallbackTimer();
    m_interstitial.reset();
}

void InterstitialAd::cacheAd() {
    m_state = kRequesting;
    // Set again for each request, because values for a single show may have been cleared since the
    // last one.
    m_interstitial->setTargeting(targetingString());
    m_interstitial->cache();
}

void InterstitialAd::showWithCallback(InterstitialCallback callback, const TargetingParameters* showTimeValues,
                                      float timeout) {
    // Calls the callback just handed in, not the stored one, so a refusal does not disturb a
    // request already waiting.
    auto refuse = [&callback](const char* message) {
        if (callback) callback(kInterstitialFailed, message);
    };
    // Asked before the other checks, so a frequency cap also counts requests that are refused
    // further down.
    if (m_adShowConditions && !m_adShowConditions->canShow()) return refuse(kConditionsNotMet);
    // Automatic caching stops at the limit. The next show request is refused too, but clears the
    // count and starts caching again, so a later one can succeed.
    if (m_numConsecutiveFailures >= kMaxConsecutiveFailures) {
        m_numConsecutiveFailures = 0;
        cacheAd();
        return refuse(kFailureLimitReached);
    }
    if (m_stateChangeCallback) return refuse(kRequestInFlight);
    // Scripts may hand over anything: a time-out that is not finite is none.
    double x = std::isfinite(timeout) ? timeout : 0.0;
    // A very short time-out is raised: 0.05 becomes 0.5, while 0.3 stays as it is.
    if (x > 0 && x < 0.1) x = 0.5;
    // Zero or less means show now or not at all, which only a cached ad can satisfy.
    if (x <= 0 && m_state != kCached) return refuse(kNotReadyNoTimeout);
    if (x > 0) m_interstitial->setRequestTimeout(x - kClientTimeoutMargin);
    m_stateChangeCallback = std::move(callback);
    // New targeting asks for a new ad, even when one is cached. No timer is started on this path;
    // the client's cached or failed report ends the wait.
    if (showTimeValues) {
        m_showTimeTargetingParams = *showTimeValues;
        m_interstitial->setTargeting(targetingString());
        m_interstitial->cache();
        m_state = kWaitingToShow;
        return;
    }
    if (m_state == kCached) return showAd();
    // x is above 0 here, since zero or less without a cached ad was refused above. Without a
    // callback nobody needs to hear of a time-out, so the ad simply shows when it arrives.
    if (m_stateChangeCallback) {
        invalidateCallbackTimer();
        m_callbackTimer = m_runtime.runLoop.after(x, [this] {
            // The timer has fired, so its id is forgotten before the code that would cancel it.
            m_callbackTimer = 0;
            showAdTimedOut();
        });
    }
    m_state = kWaitingToShow;
}

// Returns false when the callback destroyed this object; the caller must then return without
// touching a member. The weak pointer is taken before the call, because m_lifetime goes with the
// object.
bool InterstitialAd::invokeStateChangeCallback(int state, const std::string& message) {
    if (!m_stateChangeCallback) return true;
    const std::weak_ptr<char> lifetime = m_lifetime;
    if (state == kInterstitialHidden || state == kInterstitialFailed) {
        // Forgotten before the call: the request is over, and the callback may ask for the next.
        InterstitialCallback callback = std::move(m_stateChangeCallback);
        // A moved-from callback is not sure to be empty, and showWithCallback takes a non-empty
        // one for a request in flight.
        m_stateChangeCallback = nullptr;
        callback(state, message);
    } else {
        // Runs a copy, so the function being executed survives if the callback destroys this
        // object and its member.
        InterstitialCallback callback = m_stateChangeCallback;
        callback(state, message);
    }
    return !lifetime.expired();
}

void InterstitialAd::invalidateCallbackTimer() {
    if (m_callbackTimer) m_runtime.runLoop.cancel(m_callbackTimer);
    m_callbackTimer = 0;
}

void InterstitialAd::showAdTimedOut() {
    invalidateCallbackTimer();
    // Leaves the waiting state, so an ad that arrives late is kept as cached instead of appearing
    // after its caller was told of the failure.
    if (m_state == kWaitingToShow) m_state = kRequesting;
    invokeStateChangeCallback(kInterstitialFailed, kTimedOut);
}

void InterstitialAd::showAd() {
    // The caller hears of the show first and may delete the ad in response, in which case nothing
    // more is done.
    if (!invokeStateChangeCallback(kInterstitialAboutToShow, "")) return;
    m_state = kShowing;
    m_interstitial->show();
}

void InterstitialAd::interstitialCached() {
    // A waiting request takes the ad at once; otherwise it is kept for the next request.
    if (m_state == kWaitingToShow)
        showAd();
    else
        m_state = kCached;
}

void InterstitialAd::interstitialShown() {
    // Stopped first, or a late time-out would report failure for an ad already on the screen.
    invalidateCallbackTimer();
    if (m_adShowConditions) m_adShowConditions->reportAdDidShow();
    m_showTimeTargetingParams.clear();
    m_interstitial->setRequestTimeout(0);
    m_numConsecutiveFailures = 0;
    // Outside the check for conditions: an ad without rules of its own still moves the date that
    // other ads' rules read.
    AdShowConditions::interstitialAdShown(m_runtime);
}

void InterstitialAd::interstitialFailed(const Error& error) {
    m_showTimeTargetingParams.clear();
    m_interstitial->setRequestTimeout(0);
    invalidateCallbackTimer();
    if (!invokeStateChangeCallback(kInterstitialFailed, error.description())) return;
    // With a limit of 3, failures one and two each request a new ad and the third does not. A show
    // in between sets the count back to 0.
    if (++m_numConsecutiveFailures < kMaxConsecutiveFailures) cacheAd();
}

void InterstitialAd::interstitialWillTakeOverFullScreen() {
    // Remembered so that the destructor can post the matching notification if the ad goes while it
    // covers the screen.
    m_holdsFullScreen = true;
    m_runtime.notifications.post(kAdTakingFullScreenFocusNotification, this);
}

void InterstitialAd::interstitialWillGiveBackFullScreen() {
    // Still held during the callback: one that destroys this wrapper gives the screen back from the destructor.
    if (!invokeStateChangeCallback(kInterstitialWillGiveBackScreen, kSuccess)) return;
    // Cleared before the post, so an observer that destroys the ad does not cause a second
    // notification from the destructor.
    m_holdsFullScreen = false;
    m_runtime.notifications.post(kAdResigningFullScreenFocusNotification, this);
}

void InterstitialAd::interstitialHidden() {
    invalidateCallbackTimer();
    if (!invokeStateChangeCallback(kInterstitialHidden, kSuccess)) return;
    // The next ad is fetched right away, so that a later request may find it cached.
    cacheAd();
}

// ---- banner ----

BannerAnchor clientAnchorForLocation(int location) {
    switch (location) {
        case kBannerTopLeft: return BannerAnchor::TopLeft;
        case kBannerTopCenter: return BannerAnchor::TopCenter;
        case kBannerTopRight: return BannerAnchor::TopRight;
        case kBannerBottomLeft: return BannerAnchor::BottomLeft;
        case kBannerBottomCenter: return BannerAnchor::BottomCenter;
        case kBannerBottomRight: return BannerAnchor::BottomRight;
        // A custom banner is placed by its anchor point in layoutBanner rather than by the
        // location.
        case kBannerCustom: return BannerAnchor::TopLeft;
        default: return BannerAnchor::Center;
    }
}

namespace {

// A point with a NaN or infinite coordinate counts as none given.
bool usableAnchor(const std::optional<engine::Vector2<float>>& p) {
    return p && std::isfinite(p->x) && std::isfinite(p->y);
}

bool usableSize(const std::optional<ui::Size>& s) {
    return s && std::isfinite(s->width) && std::isfinite(s->height) && s->width > 0 && s->height > 0;
}

// Half the forced side, negative when shrinking, none at scale 1.
float translationFor(float scale, float forced) {
    if (std::fabs(1 - scale) < FLT_EPSILON) return 0;
    // For a forced side of 320, a scale of 0.5 gives -160 and a scale of 2 gives 160.
    return scale < 1 ? -forced * 0.5f : forced * 0.5f;
}

}  // namespace

// Computes from its arguments alone and starts from the current layout, so whatever no rule below
// decides keeps its value.
BannerLayout layoutBanner(ui::Size parent, ui::Size ad, int location, std::optional<engine::Vector2<float>> anchorPoint,
                          std::optional<ui::Size> forcedSize, const BannerLayout& current, bool inParent) {
    BannerLayout out = current;
    if (!usableAnchor(anchorPoint)) anchorPoint.reset();
    // Both ad sides must be above 0, as they divide the forced size. An ad of 320 by 50 forced to
    // 160 by 100 scales by 0.5 and 2, and without an anchor point moves by -80 and 50.
    if (usableSize(forcedSize) && ad.width > 0 && ad.height > 0) {
        const float sx = forcedSize->width / ad.width, sy = forcedSize->height / ad.height;
        out.transform = {sx, sy, 0, 0};
        if (!anchorPoint) {
            out.transform.translateX = translationFor(sx, forcedSize->width);
            out.transform.translateY = translationFor(sy, forcedSize->height);
        }
        out.frame.width = forcedSize->width;
        out.frame.height = forcedSize->height;
        if (anchorPoint) {
            // The anchor point is the centre of the frame: 100, 50 with a forced size of 40 by 20
            // puts the origin at 80, 40.
            out.frame.x = anchorPoint->x - out.frame.width / 2;
            out.frame.y = anchorPoint->y - out.frame.height / 2;
        }
    }
    // A view outside the layer has no parent to be placed in, and a custom location keeps the
    // frame worked out above.
    if (!inParent || location == kBannerCustom) return out;
    // Rounded down to whole units: a parent 375 wide and an ad 320 wide give 27.5, so x is 27.
    const float centreX = std::floor(parent.width * 0.5f - ad.width * 0.5f);
    const float right = std::floor(parent.width - ad.width);
    const float bottom = std::floor(parent.height - ad.height);
    float x = 0, y = 0;
    unsigned mask = 0;
    switch (location) {
        // The flexible margins are those on the far sides, so the banner keeps its distance to its
        // own edge or corner when the parent changes size.
        case kBannerTopLeft: mask = kFlexibleRightMargin | kFlexibleBottomMargin; break;
        case kBannerTopCenter:
            x = centreX;
            mask = kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleBottomMargin;
            break;
        case kBannerTopRight:
            x = right;
            mask = kFlexibleLeftMargin | kFlexibleBottomMargin;
            break;
        case kBannerBottomLeft:
            y = bottom;
            mask = kFlexibleRightMargin | kFlexibleTopMargin;
            break;
        case kBannerBottomCenter:
            x = centreX;
            y = bottom;
            mask = kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin;
            break;
        case kBannerBottomRight:
            x = right;
            y = bottom;
            mask = kFlexibleLeftMargin | kFlexibleTopMargin;
            break;
        default: break;
    }
    out.autoresizing = mask;
    // A fixed location replaces the frame from the forced size, anchor point included, with the
    // ad's own size; the scale in the transform stays.
    out.frame = {x, y, ad.width, ad.height};
    return out;
}

BannerAd::BannerAd(AdRuntime& runtime, AdMediationClient& client, const std::string& publisherId,
                   const std::string& zoneId, const AdShowConditions* conditions, TargetingParameters targeting,
                   AdLayer& parent, std::optional<engine::Vector2<float>> anchorPoint,
                   std::optional<ui::Size> forcedSize, double refreshInterval, int location)
    : BaseAd(runtime, conditions, std::move(targeting)),
      m_parent(parent),
      m_location(location),
      m_anchorPoint(usableAnchor(anchorPoint) ? anchorPoint : std::nullopt),
      m_forcedSize(usableSize(forcedSize) ? forcedSize : std::nullopt) {
    m_adView = client.createBanner(publisherId, zoneId, clientAnchorForLocation(location), *this);
    m_adView->setRefreshInterval(kDefaultRefreshInterval);
    m_adView->setTargeting(targetingString());
    m_adView->cache();
    // Zero, negative or non-finite intervals keep the default set before the first request.
    if (refreshInterval > 0 && std::isfinite(refreshInterval)) m_adView->setRefreshInterval(refreshInterval);
    // Pauses the client's banner without setting m_paused, which marks a pause asked for through
    // pause(). showWithCallback lifts the former and respects the latter.
    m_adView->setPaused(true);
}

BannerAd::~BannerAd() {
    // The layer may still hold the view, so it is taken out before the wrapper goes.
    if (m_adView) m_adView->view()->removeFromLayer();
}

// The callback, show-time values and time-out are not used for banners. If no ad has arrived yet,
// the view waits in the layer and bannerCached does the showing.
void BannerAd::showWithCallback(InterstitialCallback, const TargetingParameters*, float) {
    AdView& view = *m_adView->view();
    // Added before the layout, which places only a view that is in its parent.
    if (!view.isInLayer()) m_parent.add(m_adView->view());
    if (!m_paused) resume();
    if (m_adCached) showAndLayoutBannerView();
}

void BannerAd::disable() {
    // Leaves m_paused alone, so the next show resumes the banner unless it was paused by request.
    if (!m_adView->isPaused()) m_adView->setPaused(true);
    m_adView->view()->removeFromLayer();
}

void BannerAd::pause() {
    m_paused = true;
    m_adView->setPaused(true);
}

void BannerAd::resume() {
    m_paused = false;
    if (m_adView->isPaused()) m_adView->setPaused(false);
}

void BannerAd::showAndLayoutBannerView() {
    m_adView->show();
    layoutBannerView();
}

void BannerAd::layoutBannerView() {
    AdView& view = *m_adView->view();
    const BannerLayout before{view.frame, view.transform, view.autoresizing};
    // The size is read from the client at each layout, so a new ad of another size is placed
    // afresh.
    const BannerLayout after = layoutBanner(m_parent.size(), m_adView->adSize(), m_location, m_anchorPoint,
                                            m_forcedSize, before, view.isInLayer());
    view.frame = after.frame;
    view.transform = after.transform;
    view.autoresizing = after.autoresizing;
    m_adView->relayout();
}

void BannerAd::bannerCached() {
    m_adCached = true;
    if (m_adView->view()->isInLayer()) showAndLayoutBannerView();
}

void BannerAd::bannerShown() {
    // Rules restart on the client's report that the ad showed, not on the request.
    if (m_adShowConditions) m_adShowConditions->reportAdDidShow();
}

void BannerAd::bannerWillTakeOverFullScreen() {
    m_runtime.notifications.post(kAdTakingFullScreenFocusNotification, this);
}

void BannerAd::bannerWillGiveBackFullScreen() {
    m_runtime.notifications.post(kAdResigningFullScreenFocusNotification, this);
}

}  // namespace fw::ads
