/*
 * Keeps ad wrappers in a table by tag and carries out show, hide, pause and refresh requests on
 * those under a tag. Banners draw in views of one shared layer, and showing or hiding them starts
 * timed fades of the views' opacity, each driven by a run loop timer. Notifications about
 * full-screen ads pause and resume the game through the controller, and the one that gives the
 * screen back also starts a check for earned currency. The observers, timers and currency delegate
 * all point back at the add-on, so the destructor has to release them.
 */
#include "framework/ads/ad_network_support_addon.h"

#include <algorithm>
#include <cassert>

#include "framework/runtime/notification_center.h"
#include "framework/runtime/shell_clock.h"
#include "framework/store/store_addons.h"
#include "framework/ws/checks/installed_app_checker.h"
#include "platform/os/system_log.h"

namespace fw::ads {

namespace {

void log(const std::string& line) { platform::systemLog(("AdNetworkSupportAddon: " + line).c_str()); }

// Frames of a fade: 60 a second.
constexpr double kFadeStep = 1.0 / 60;

}  // namespace

// One object for the whole program, made on first use. The add-on reads its log level at
// construction, but asks it for the installed-app checker each time targeting values are built.
AdNetworkController& AdNetworkController::shared() {
    static AdNetworkController controller;
    return controller;
}

// One running fade. The three lists share an index: views[i] goes from from[i] to to[i], so an
// entry must be added to or removed from all of them together.
struct AdNetworkSupportAddon::Fade {
    std::vector<std::shared_ptr<AdView>> views;
    std::vector<float> from;
    std::vector<float> to;
    double start = 0;
    RunLoop::TimerId timer = 0;
};

// Without a banner layer in the context the add-on makes one of its own. The client is required,
// while the controller and the client's currency manager may be null and are tested before use.
AdNetworkSupportAddon::AdNetworkSupportAddon(std::string publisherId, Context context)
    : m_publisherId(std::move(publisherId)),
      m_runtime(context.clock, context.runLoop, context.notifications, context.controller),
      m_client(std::move(context.client)),
      m_bannerLayer(context.bannerLayer ? std::move(context.bannerLayer) : std::make_shared<AdLayer>()),
      m_bundleVersion(std::move(context.bundleVersion)),
      m_screenSize(context.screenSize) {
    assert(m_client && "AdNetworkSupportAddon needs a client");
    m_client->setLogLevel(AdNetworkController::shared().clientLogLevel());
    // The last argument is the key under which the destructor removes the observer again; the
    // callback holds a bare pointer to this add-on.
    m_runtime.notifications.addObserver(
        kAdResigningFullScreenFocusNotification, [this](const Notification&) { adDidDismissFullScreen(); }, this);
    if (CurrencyManager* currency = m_client->currencyManager()) currency->setPublisher(m_publisherId, this);
    m_userPartitionNumber = userSegmentFor(context.uniqueIdentifier);
    if (BaseApplicationController* controller = m_runtime.controller) {
        controller->registerNotificationForGamePause(kAdTakingFullScreenFocusNotification);
        controller->registerNotificationForGameResume(kAdResigningFullScreenFocusNotification);
    }
}

AdNetworkSupportAddon::~AdNetworkSupportAddon() {
    m_runtime.notifications.removeObservers(this);
    if (BaseApplicationController* controller = m_runtime.controller) {
        controller->unregisterNotificationForGamePause(kAdTakingFullScreenFocusNotification);
        controller->unregisterNotificationForGameResume(kAdResigningFullScreenFocusNotification);
    }
    // The timers call fadeTick on this object, so fades still running must be stopped before it
    // goes.
    for (auto& [id, fade] : m_fades) m_runtime.runLoop.cancel(fade.timer);
    // Registers the same publisher with a null delegate, so the currency manager, which belongs to
    // the client, no longer holds a pointer to this add-on.
    if (CurrencyManager* currency = m_client->currencyManager()) currency->setPublisher(m_publisherId, nullptr);
    // The wrappers before the runtime they use.
    m_adInstances.clear();
}

// Adds up the identifier's UTF-16 code units and takes the last decimal digit, so the same
// identifier gives the same segment from 0 to 9. For "ab" the sum is 97 + 98 = 195, which gives 5;
// an empty identifier gives 0.
unsigned AdNetworkSupportAddon::userSegmentFor(const std::string& identifier) {
    unsigned sum = 0;
    // UTF-8 to UTF-16 code units; a malformed byte counts as itself.
    for (size_t i = 0; i < identifier.size();) {
        const auto b = static_cast<unsigned char>(identifier[i]);
        unsigned cp = b;
        size_t length = 1;
        // The longest form is tested first, since a lead byte of 0xF0 or more would pass the
        // shorter tests as well. The bounds keep the reads inside the string when a sequence is
        // cut off at its end.
        if (b >= 0xF0 && i + 3 < identifier.size()) {
            cp = ((b & 0x07u) << 18) | ((identifier[i + 1] & 0x3Fu) << 12) | ((identifier[i + 2] & 0x3Fu) << 6) |
                 (identifier[i + 3] & 0x3Fu);
            length = 4;
        } else if (b >= 0xE0 && i + 2 < identifier.size()) {
            cp = ((b & 0x0Fu) << 12) | ((identifier[i + 1] & 0x3Fu) << 6) | (identifier[i + 2] & 0x3Fu);
            length = 3;
        } else if (b >= 0xC0 && i + 1 < identifier.size()) {
            cp = ((b & 0x1Fu) << 6) | (identifier[i + 1] & 0x3Fu);
            length = 2;
        }
        // Code points above 0xFFFF count as their two surrogates. U+1F600 leaves 0xF600, which
        // splits into 0xD83D and 0xDE00; they add up to 112189, so this character alone gives
        // segment 9.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            sum += 0xD800 + (cp >> 10);
            sum += 0xDC00 + (cp & 0x3FF);
        } else {
            sum += cp;
        }
        i += length;
    }
    return sum % 10;
}

TargetingParameters AdNetworkSupportAddon::createStandardTargetingParameters() const {
    TargetingParameters values;
    const BaseApplicationController* controller = m_runtime.controller;
    values["m_sessions"] = std::to_string(controller ? controller->launchCount() : 0);
    // Whole days, cut off and not rounded: 200000 seconds are 2.3 days and are sent as 2.
    values["m_timesincelastplay"] =
        std::to_string(controller ? static_cast<int>(controller->elapsedTimeSinceLastLaunch() / 86400) : 0);
    values["m_libversion"] = kLibraryVersion;
    values["m_version"] = m_bundleVersion;
    values["m_screenwidth"] = std::to_string(static_cast<int>(m_screenSize.width));
    values["m_screenheight"] = std::to_string(static_cast<int>(m_screenSize.height));
    if (controller)
        if (const auto* purchases = controller->addonByClass<store::PurchaseAddon>())
            values["m_totalpurchases"] = std::to_string(purchases->totalNumberOfProductsPurchased());
    // Each code the checker knows gets an explicit "1" or "0", so an app that is not installed can
    // be told from one that was not checked.
    if (const InstalledAppChecker* iac = AdNetworkController::shared().installedAppChecker()) {
        const std::set<std::string> installed = iac->installedAppCodes();
        for (const std::string& code : iac->allAppCodes()) values[code] = installed.count(code) ? "1" : "0";
    }
    values["m_usersegment"] = std::to_string(m_userPartitionNumber);
    return values;
}

// The caller's values are written last, so they replace standard ones of the same key.
TargetingParameters AdNetworkSupportAddon::targetingWith(const TargetingParameters* optional) const {
    TargetingParameters values = createStandardTargetingParameters();
    if (optional)
        for (const auto& [key, value] : *optional) values[key] = value;
    return values;
}

void AdNetworkSupportAddon::addAdInstance(std::unique_ptr<NetworkAd> ad, const std::string& tag,
                                          bool requiresSingleEntry) {
    // Only the newcomer's flag is checked: an interstitial is refused on any tag in use, while a
    // banner may join a tag that already has ads. A refused ad is destroyed on return and the
    // existing entry stays.
    auto it = m_adInstances.find(tag);
    if (it != m_adInstances.end() && requiresSingleEntry) {
        log(std::string("Invalid Use: ") + kInterstitialTagsUnique + " ('" + tag + "')");
        assert(!"Invalid Use: Interstitial ads require unqiue tags");
        return;
    }
    m_adInstances[tag].push_back(std::move(ad));
}

void AdNetworkSupportAddon::registerIntersitialAd(const std::string& tag, const std::string& zoneId,
                                                  const AdShowConditions* conditions,
                                                  const TargetingParameters* targeting) {
    // A tag used by banners counts as taken too. The null ad is not stored, because addAdInstance
    // reports the taken tag and returns.
    if (m_adInstances.count(tag)) {
        // Refused before a wrapper (and its first request) is made.
        addAdInstance(nullptr, tag, true);
        return;
    }
    addAdInstance(std::make_unique<InterstitialAd>(m_runtime, *m_client, m_publisherId, zoneId, conditions,
                                                   targetingWith(targeting)),
                  tag, true);
}

void AdNetworkSupportAddon::registerBannerAd(const std::string& tag, const std::string& zoneId,
                                             std::optional<engine::Vector2<float>> anchorPoint,
                                             std::optional<ui::Size> forcedSize, double refreshInterval, int location,
                                             const AdShowConditions* conditions, const TargetingParameters* targeting) {
    addAdInstance(
        std::make_unique<BannerAd>(m_runtime, *m_client, m_publisherId, zoneId, conditions, targetingWith(targeting),
                                   *m_bannerLayer, anchorPoint, forcedSize, refreshInterval, location),
        tag, false);
}

void AdNetworkSupportAddon::registerBannerAd(const std::string& tag, const std::string& zoneId,
                                             const engine::Vector2<float>& anchorPoint,
                                             const engine::Vector2<float>& forcedSize, double refreshInterval,
                                             int location, const AdShowConditions* conditions,
                                             const TargetingParameters* targeting) {
    // Wrapping the values in optionals selects the overload above; with the plain vectors this
    // method would call itself without end.
    registerBannerAd(tag, zoneId, std::optional(anchorPoint), std::optional(ui::Size{forcedSize.x, forcedSize.y}),
                     refreshInterval, location, conditions, targeting);
}

void AdNetworkSupportAddon::registerBannerAd(const std::string& tag, const std::string& zoneId, double refreshInterval,
                                             int location, const AdShowConditions* conditions,
                                             const TargetingParameters* targeting) {
    registerBannerAd(tag, zoneId, std::nullopt, std::nullopt, refreshInterval, location, conditions, targeting);
}

// A single background interstitial is remembered, so a later call replaces the earlier one. The
// runtime is bound to the stored copy, leaving the caller's conditions untouched.
void AdNetworkSupportAddon::markBackgroundInterstitial(const std::string& tag, const AdShowConditions& conditions) {
    m_backgroundInterstitialTag = tag;
    m_backgroundInterstitialShowConditions = conditions;
    m_backgroundInterstitialShowConditions->bind(m_runtime);
}

void AdNetworkSupportAddon::applicationWillEnterForeground() {
    if (m_backgroundInterstitialTag.empty()) return;
    if (m_backgroundInterstitialShowConditions && !m_backgroundInterstitialShowConditions->canShow()) return;
    // A time-out of 0 means that only an ad already at hand is shown, so returning to the game
    // does not wait for a request.
    showIntersitialForTag(m_backgroundInterstitialTag, nullptr, 0);
}

void AdNetworkSupportAddon::unregisterAdForTag(const std::string& tag) { m_adInstances.erase(tag); }

void AdNetworkSupportAddon::unregisterAllAds() {
    // Moved out first: a wrapper's last callback may reach back into the add-on.
    auto gone = std::move(m_adInstances);
    // A moved-from map is only guaranteed to be valid, not empty, so it is emptied before the
    // wrappers are destroyed.
    m_adInstances.clear();
    gone.clear();
}

// Null for an unknown tag. The pointer leads into the table and holds only until that entry is
// erased.
const std::vector<std::unique_ptr<NetworkAd>>* AdNetworkSupportAddon::adsForTag(const std::string& tag) const {
    auto it = m_adInstances.find(tag);
    return it == m_adInstances.end() ? nullptr : &it->second;
}

void AdNetworkSupportAddon::showIntersitialForTag(const std::string& tag, InterstitialCallback callback,
                                                  float timeout) {
    showIntersitialForTagWithTargeting(tag, nullptr, std::move(callback), timeout);
}

void AdNetworkSupportAddon::showIntersitialForTagWithTargeting(const std::string& tag,
                                                               const TargetingParameters* targeting,
                                                               InterstitialCallback callback, float timeout) {
    auto it = m_adInstances.find(tag);
    if (it == m_adInstances.end() || it->second.empty()) {
        if (callback) callback(kInterstitialFailed, kNoAdMappingForTag);
        return;
    }
    // The first ad answers the request; a state 3 here would end it for the caller early.
    if (it->second.size() > 1) log(std::string(kMoreThanOneAdForTag) + " ('" + tag + "')");
    it->second.front()->showWithCallback(std::move(callback), targeting, timeout);
}

// Showing a tag also retires the rest: its own views fade to 1, while content-bearing views of
// other banners fade to 0 and their banners are paused. An unknown tag returns early and leaves
// what is on screen as it was.
void AdNetworkSupportAddon::showAdForTag(const std::string& tag, bool resume) {
    auto it = m_adInstances.find(tag);
    if (it == m_adInstances.end()) return;
    std::vector<std::shared_ptr<AdView>> shown;
    for (const auto& ad : it->second) {
        ad->showWithCallback(nullptr, nullptr, 0);
        if (resume) ad->resume();
        if (ad->getType() == AdType::Banner)
            if (auto view = ad->getView()) shown.push_back(std::move(view));
    }
    for (const auto& [other, ads] : m_adInstances)
        if (other != tag)
            for (const auto& ad : ads)
                if (ad->getType() == AdType::Banner) ad->pauseForHide();
    // Read after the show calls above, because showing a banner can put its view back into the
    // layer. A view shown without an ad in it yet is not in this list and gets no fade.
    std::vector<std::shared_ptr<AdView>> views = findBannerAdsInWindow();
    std::vector<float> targets;
    for (const auto& view : views)
        targets.push_back(std::find(shown.begin(), shown.end(), view) != shown.end() ? 1.0f : 0.0f);
    fade(std::move(views), std::move(targets));
}

// Banners of every tag are paused, even when the tag is unknown; only the views of the given tag
// fade out.
void AdNetworkSupportAddon::hideAdForTag(const std::string& tag) {
    for (const auto& [other, ads] : m_adInstances)
        for (const auto& ad : ads)
            if (ad->getType() == AdType::Banner) ad->pauseForHide();
    auto it = m_adInstances.find(tag);
    if (it == m_adInstances.end()) return;
    std::vector<std::shared_ptr<AdView>> views;
    for (const auto& ad : it->second)
        if (auto view = ad->getView(); view && view->isInLayer()) views.push_back(std::move(view));
    if (views.empty()) return;
    std::vector<float> targets(views.size(), 0.0f);
    fade(std::move(views), std::move(targets));
}

void AdNetworkSupportAddon::hideAllAds() {
    std::vector<std::shared_ptr<AdView>> views = findBannerAdsInWindow();
    std::vector<float> targets(views.size(), 0.0f);
    fade(std::move(views), std::move(targets));
}

void AdNetworkSupportAddon::pauseAdForTag(const std::string& tag) {
    if (auto* ads = adsForTag(tag))
        for (const auto& ad : *ads) ad->pause();
}

void AdNetworkSupportAddon::resumeAdForTag(const std::string& tag) {
    if (auto* ads = adsForTag(tag))
        for (const auto& ad : *ads) ad->resume();
}

void AdNetworkSupportAddon::refreshAdForTag(const std::string& tag) {
    if (auto* ads = adsForTag(tag))
        for (const auto& ad : *ads) ad->requestNewAd();
}

// Views with no ad drawn in them are left out, so showAdForTag and hideAllAds do not change their
// opacity.
std::vector<std::shared_ptr<AdView>> AdNetworkSupportAddon::findBannerAdsInWindow() const {
    std::vector<std::shared_ptr<AdView>> found;
    for (const auto& view : m_bannerLayer->views())
        if (view->holdsContent) found.push_back(view);
    return found;
}

// Needs one target for each view, in the same order. A view belongs to one fade at a time;
// otherwise two timers would write different opacities to it.
void AdNetworkSupportAddon::fade(std::vector<std::shared_ptr<AdView>> views, std::vector<float> targets) {
    if (views.empty()) return;
    // From the current state: a view leaves any fade already moving it.
    for (auto& [id, running] : m_fades)
        for (size_t i = running.views.size(); i-- > 0;)
            if (std::find(views.begin(), views.end(), running.views[i]) != views.end()) {
                // The same index leaves all three lists to keep them matched, and walking from the
                // back keeps the indices still to be visited right. A fade left with no views runs
                // out its time and then removes itself.
                running.views.erase(running.views.begin() + static_cast<std::ptrdiff_t>(i));
                running.from.erase(running.from.begin() + static_cast<std::ptrdiff_t>(i));
                running.to.erase(running.to.begin() + static_cast<std::ptrdiff_t>(i));
            }
    const uint64_t id = m_nextFade++;
    Fade& f = m_fades[id];
    // Starting from the current opacity avoids a jump when a fade is turned round halfway. This
    // must come before the views are moved away on the next line.
    for (const auto& view : views) f.from.push_back(view->alpha);
    f.views = std::move(views);
    f.to = std::move(targets);
    f.start = m_runtime.clock.steady();
    f.timer = m_runtime.runLoop.every(kFadeStep, [this, id] { fadeTick(id); });
}

// Opacity follows the steady clock and not the number of ticks, so late ticks do not lengthen the
// fade. Halfway from 1 to 0 it is 1 + (0 - 1) x 0.5 = 0.5.
void AdNetworkSupportAddon::fadeTick(uint64_t id) {
    auto it = m_fades.find(id);
    if (it == m_fades.end()) return;
    Fade& f = it->second;
    const double t = std::clamp((m_runtime.clock.steady() - f.start) / kFadeSeconds, 0.0, 1.0);
    for (size_t i = 0; i < f.views.size(); ++i)
        f.views[i]->alpha = f.from[i] + (f.to[i] - f.from[i]) * static_cast<float>(t);
    // At t = 1 a target of 0 is reached exactly, as from + (0 - from), which the test for removal
    // below relies on.
    if (t < 1) return;
    m_runtime.runLoop.cancel(f.timer);
    // The fade is moved out because erasing the entry ends the life of what f refers to; only the
    // local copy may be used from here on.
    Fade done = std::move(f);
    m_fades.erase(it);
    // Views faded out leave the layer; the next show of their banner adds them again.
    for (const auto& view : done.views)
        if (view->alpha <= 0) view->removeFromLayer();
}

// Without a delegate no update is asked for, since there would be nobody to receive the currency.
void AdNetworkSupportAddon::adDidDismissFullScreen() {
    if (!m_currencyEarnedDelegate) return;
    if (CurrencyManager* currency = m_client->currencyManager()) currency->checkForUpdate();
}

// Hands each listed currency to the delegate and then takes the same amount off the client's
// balance, so a later report does not pay it again. A balance of 30 pays 30 and, once deducted,
// leaves nothing for the next round.
void AdNetworkSupportAddon::currencyBalancesUpdated() {
    CurrencyManager* currency = m_client->currencyManager();
    // With no delegate set, the balances stay untouched at the client and can still be paid out by
    // a later update.
    if (!currency || !m_currencyEarnedDelegate) return;
    for (const std::string& type : m_currencyStringTypes) {
        const int amount = currency->balance(type);
        if (amount <= 0) continue;
        m_currencyEarnedDelegate->currencyEarned(amount, type);
        currency->decreaseBalance(type, amount);
    }
}

}  // namespace fw::ads
