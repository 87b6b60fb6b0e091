/*
 * Fills ad requests from the game's own cards on run loop timers and reports to the delegates the
 * ad wrappers implement. HouseInterstitial and HouseBanner go back to the HouseAdClient that made
 * them for the run loop and the next card, so both kinds draw on one rotation. A shield card's
 * button raises a balance in Currency, which the client owns and which reports through a delegate
 * of its own. Timers and panel callbacks capture the ad object, so its destructor cancels or
 * disarms them, and members are touched after a delegate call only once the object is known to be
 * still there.
 */
#include "framework/ads/house_ad_client.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "engine/files/whole_file.h"
#include "framework/ads/ad_layer.h"
#include "framework/runtime/json_text.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/system_log.h"

namespace fw::ads {

namespace {

void log(const std::string& line) { platform::systemLog(("HouseAdClient: " + line).c_str()); }

// The limit on a card's title and on its text, each cut to it separately when the card file is
// parsed.
constexpr size_t kMaxCardText = 200;
constexpr int kPictureWidth = 256;
constexpr int kPictureHeight = 160;

// Takes exactly '#' and six hex digits of either case, shifting the value one digit left at each
// step: "#2A7FD4" goes 0x2, 0x2A, 0x2A7 and so on to 0x2A7FD4. "#FFF" fails on its length and
// "#12345G" on its last digit; both give no value, and the card keeps its default colour.
std::optional<uint32_t> parseColour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// One interstitial through its rounds: cache() arms the timers, show() opens a panel, and the
// Close button or the panel's own closing leads to closed(). For a card that opens, the delegate
// hears take-over, shown, give-back and hidden in that order. m_gaveBack and m_gone are reset by
// each show() and let the last two be reported once.
class HouseInterstitial final : public ClientInterstitial {
public:
    HouseInterstitial(HouseAdClient& client, InterstitialDelegate& delegate) : m_client(client), m_delegate(delegate) {}
    ~HouseInterstitial() override {
        // The timer lambdas capture this, so neither may be left pending.
        cancelTimers();
        // Its ad is gone: the card goes too, quietly. The wrapper, going with it,
        // gives back the full screen the card held.
        m_gone = true;
        // The id is zeroed before the call and m_gone is already set, so a closed() that comes out
        // of closePanel returns before it reaches the delegate.
        if (m_panel)
            if (ui::Presenter* presenter = m_client.presenter()) presenter->closePanel(std::exchange(m_panel, 0));
    }
    void setTargeting(const std::string&) override {}
    void setRequestTimeout(double seconds) override { m_timeout = seconds; }
    // Ends in one report, cached or failed: whichever timer fires first cancels the other. With a
    // time-out of 0.19 s the failure comes at 0.19 s and the fill due at 0.3 s is dropped; with
    // 0.49 s, or with 0 for none, no expiry is armed. A call while a fill is pending changes
    // nothing, so a time-out set in between counts from the next request.
    void cache() override {
        if (m_fill) return;
        m_fill = m_client.runLoop().after(HouseAdClient::kFillDelay, [this] {
            // The fired timer's id is cleared first, so that cancelTimers touches only the other
            // one. The delegate is called last because it may destroy this object.
            m_fill = 0;
            cancelTimers();
            m_delegate.interstitialCached();
        });
        // A client time-out shorter than the fill: the request fails first.
        if (m_timeout > 0 && m_timeout < HouseAdClient::kFillDelay)
            m_expiry = m_client.runLoop().after(m_timeout, [this] {
                m_expiry = 0;
                cancelTimers();
                m_delegate.interstitialFailed({kAdClientErrorDomain, -1001, "Request timed out"});
            });
    }
    void show() override {
        ui::Presenter* presenter = m_client.presenter();
        // The turn moves on here, even if the panel then cannot be shown.
        const HouseCard& card = m_client.nextCard();
        ui::Panel panel;
        panel.title = card.title;
        // A card over the dimmed game, most of the window.
        panel.placement = ui::Panel::Placement::Centered;
        panel.size = m_client.cardSize();
        panel.image = HouseAdClient::pictureOf(card);
        panel.text = card.text;
        // The order fixes the indices pressed() receives: 0 is Close, 1 the action button when
        // there is one.
        panel.buttons = {HouseAdClient::kCloseTitle};
        // An action this run cannot take gets no button.
        const bool actionable = card.action == HouseCard::Action::ShieldStore ||
                                (card.action == HouseCard::Action::RemoveAds && m_client.actions().removeAds);
        if (actionable) panel.buttons.push_back(HouseAdClient::actionTitle(card.action));
        panel.closeButton = false;
        panel.dimsBackground = true;
        panel.buttonsInactiveFor = HouseAdClient::kCloseDelay;
        // The action and the shield count are copied, so a press needs neither the card nor
        // another look at the rotation.
        const HouseCard::Action action = card.action;
        const int shields = card.shields;
        panel.buttonPressed = [this, action, shields](int index) { pressed(index, action, shields); };
        panel.closed = [this] { closed(); };
        // The state of the new show is in place before the panel exists, since its callbacks read
        // these members. A flag left over from an earlier show would swallow this one's give-back
        // or hidden report.
        m_shownAt = m_client.clock().steady();
        m_gaveBack = false;
        m_gone = false;
        m_panel = presenter ? presenter->showPanel(std::move(panel)) : 0;
        // Fails before any take-over is reported, so the wrapper is not left holding a full screen
        // that nothing would give back.
        if (!m_panel) {
            m_delegate.interstitialFailed({kAdClientErrorDomain, 503, "Nothing to show the card on"});
            return;
        }
        // The wrapper's callbacks may unregister the ads, and this with them.
        const std::weak_ptr<char> lifetime = m_lifetime;
        m_delegate.interstitialWillTakeOverFullScreen();
        if (!lifetime.expired()) m_delegate.interstitialShown();
    }

private:
    void cancelTimers() {
        if (m_fill) m_client.runLoop().cancel(m_fill);
        if (m_expiry) m_client.runLoop().cancel(m_expiry);
        m_fill = m_expiry = 0;
    }
    void pressed(int index, HouseCard::Action action, int shields) {
        // Close and "Get shields" answer only once the card has been seen for a while.
        const bool seen = m_client.clock().steady() - m_shownAt >= HouseAdClient::kCloseDelay;
        if (index == 0) {
            if (seen) close();
            return;
        }
        // m_gaveBack makes the grant happen once per show: the first accepted press sets it
        // through close(), and a second press on a panel still closing grants nothing.
        if (action == HouseCard::Action::ShieldStore && seen && !m_gaveBack) {
            // Granted before the give-back, whose currency check relays it.
            m_client.grant(HouseAdClient::kShieldCurrency, shields);
            close();
        }
        // Reached after a shield press too, when close() may have destroyed this. The test on the
        // action, a parameter, comes first and stops there for that case, so no member is read.
        // Removing ads has no check of the time here and does not close the card itself.
        if (action == HouseCard::Action::RemoveAds && m_client.actions().removeAds) m_client.actions().removeAds();
    }
    // Gives the screen back first, then closes the panel; closed() finds the give-back done and
    // adds only the hidden report. The panel id is tested after the give-back because the
    // delegate's callback may have changed it.
    void close() {
        if (!giveBack()) return;
        if (m_panel && m_client.presenter()) m_client.presenter()->closePanel(m_panel);
    }
    // False when the delegate's callbacks destroyed this.
    bool giveBack() {
        // Already given back counts as success: the caller goes on, and the delegate is not told
        // twice.
        if (m_gaveBack) return true;
        m_gaveBack = true;
        const std::weak_ptr<char> lifetime = m_lifetime;
        m_delegate.interstitialWillGiveBackFullScreen();
        return !lifetime.expired();
    }
    // Reached after close() and also when the panel goes away by other means. In the second case
    // giveBack() does its work here, so the wrapper still hears the give-back before hidden.
    void closed() {
        m_panel = 0;
        if (m_gone) return;
        m_gone = true;
        if (giveBack()) m_delegate.interstitialHidden();
    }

    HouseAdClient& m_client;
    InterstitialDelegate& m_delegate;
    double m_timeout = 0;
    RunLoop::TimerId m_fill = 0;
    RunLoop::TimerId m_expiry = 0;
    ui::PanelId m_panel = 0;
    double m_shownAt = 0;
    bool m_gaveBack = false;
    bool m_gone = false;
    // Expires when this goes.
    std::shared_ptr<char> m_lifetime = std::make_shared<char>();
};

// A strip that keeps a single AdView and rewrites its content at each fill. It does not place the
// view: the frame starts empty and is left to the wrapper.
class HouseBanner final : public ClientBanner {
public:
    HouseBanner(HouseAdClient& client, BannerDelegate& delegate) : m_client(client), m_delegate(delegate) {
        m_view->frame = {0, 0, 0, 0};
    }
    ~HouseBanner() override {
        if (m_fill) m_client.runLoop().cancel(m_fill);
        if (m_refresh) m_client.runLoop().cancel(m_refresh);
    }
    void setTargeting(const std::string&) override {}
    void setRefreshInterval(double seconds) override {
        m_interval = seconds;
        restartRefresh();
    }
    // The card is picked when the fill fires, not when it is asked for. Requests made while one is
    // pending are absorbed, so a refresh tick and a request close together use up one card.
    void cache() override {
        if (m_fill) return;
        m_fill = m_client.runLoop().after(HouseAdClient::kFillDelay, [this] {
            m_fill = 0;
            const HouseCard& card = m_client.nextCard();
            // The shared view is changed in place, so its holders see the new card without
            // fetching the view again. It is complete before bannerCached, on which the wrapper
            // may lay it out.
            m_view->title = card.title;
            m_view->text = HouseAdClient::kBannerText;
            m_view->colour = card.colour;
            m_view->holdsContent = true;
            m_delegate.bannerCached();
        });
    }
    void show() override { m_delegate.bannerShown(); }
    void setPaused(bool paused) override {
        m_paused = paused;
        restartRefresh();
    }
    bool isPaused() const override { return m_paused; }
    ui::Size adSize() const override { return m_client.bannerSize(); }
    void relayout() override {}
    const std::shared_ptr<AdView>& view() const override { return m_view; }

private:
    // A new card at the refresh interval while not paused.
    void restartRefresh() {
        // Each change of interval or pause starts a full interval anew: at 30 s, a resume 20 s
        // after the last tick waits another 30 s. An interval of 0 means no refresh. Pausing stops
        // only the refresh; a fill already pending still arrives.
        if (m_refresh) m_client.runLoop().cancel(m_refresh);
        m_refresh = 0;
        if (!m_paused && m_interval > 0) m_refresh = m_client.runLoop().every(m_interval, [this] { cache(); });
    }

    HouseAdClient& m_client;
    BannerDelegate& m_delegate;
    std::shared_ptr<AdView> m_view = std::make_shared<AdView>();
    double m_interval = 0;
    bool m_paused = false;
    RunLoop::TimerId m_fill = 0;
    RunLoop::TimerId m_refresh = 0;
};

}  // namespace

// Balances held in memory by currency name, 0 for a name not yet seen. Both ways of changing them
// ignore amounts below 1 and keep the result from 0 to INT_MAX.
class HouseAdClient::Currency final : public CurrencyManager {
public:
    explicit Currency(RunLoop& runLoop) : m_runLoop(runLoop) {}
    ~Currency() override {
        if (m_report) m_runLoop.cancel(m_report);
    }
    void setPublisher(const std::string&, CurrencyDelegate* delegate) override { m_delegate = delegate; }
    // Checks made before the report goes out merge into one. The delegate is read when the timer
    // fires, and the id is cleared before the call so that the delegate may ask for another check
    // from inside it.
    void checkForUpdate() override {
        if (m_report) return;
        m_report = m_runLoop.after(0, [this] {
            m_report = 0;
            if (m_delegate) m_delegate->currencyBalancesUpdated();
        });
    }
    int balance(const std::string& currency) const override {
        const auto it = m_balances.find(currency);
        return it == m_balances.end() ? 0 : it->second;
    }
    // Stops at zero: taking 5 from a balance of 3 leaves 0.
    void decreaseBalance(const std::string& currency, int amount) override {
        if (amount > 0) m_balances[currency] = std::max(0, balance(currency) - amount);
    }
    // Compares with the room left instead of adding first, which could overflow an int. Balances
    // are not negative, so the subtraction cannot overflow either. With INT_MAX - 2 held, granting
    // 5 gives INT_MAX.
    void grant(const std::string& currency, int amount) {
        if (amount > 0)
            m_balances[currency] = amount > INT_MAX - balance(currency) ? INT_MAX : balance(currency) + amount;
    }

private:
    RunLoop& m_runLoop;
    CurrencyDelegate* m_delegate = nullptr;
    std::map<std::string, int> m_balances;
    RunLoop::TimerId m_report = 0;
};

// An empty list is replaced by the built-in card because nextCard() divides by the number of
// cards.
HouseAdClient::HouseAdClient(RunLoop& runLoop, const ShellClock& clock, PresenterSource presenter,
                             std::vector<HouseCard> cards, bool tablet, Actions actions, ui::Size screen)
    : m_runLoop(runLoop),
      m_clock(clock),
      m_presenter(std::move(presenter)),
      m_cards(cards.empty() ? std::vector<HouseCard>{builtInCard()} : std::move(cards)),
      m_tablet(tablet),
      m_actions(std::move(actions)),
      m_screen(screen),
      m_currency(std::make_unique<Currency>(runLoop)) {}

// On a tablet of 1024 x 768 the room is 68.8 points, rounded down to 68, and the strip becomes 550
// x 68. At 768 x 1024 the room is 91, so the full 728 x 90 fits.
ui::Size HouseAdClient::bannerSize() const {
    if (!m_tablet) return fitBanner(kPhoneBannerSize, m_screen, m_screen.height * kMaxBannerShareOfHeight);
    // Rounded down, so that what the strip lifts never rises a fraction past its room.
    const float room = std::floor(m_screen.height * kMaxTabletBannerShareOfHeight);
    // Without this, fitBanner would raise the height to one point, more than the room. An unknown
    // screen is let through, since it means no fitting.
    if (m_screen.width > 0 && m_screen.height > 0 && room < 1) return {};
    return fitBanner(kTabletBannerSize, m_screen, room);
}

ui::Size HouseAdClient::fitBanner(ui::Size banner, ui::Size screen, float maxHeight) {
    // Written as negated comparisons so that a NaN size also counts as unknown and returns the
    // strip unchanged.
    if (!(screen.width > 0 && screen.height > 0) || !(banner.width > 0 && banner.height > 0)) return banner;
    // The tightest of three limits, with 1 so that a strip is not enlarged. A 320 x 50 strip on a
    // 240 x 400 screen has a width ratio of 0.75 and a height ratio of about 0.83; 0.75 wins,
    // giving 240 x 38 after rounding 37.5.
    const float scale = std::min({1.0f, screen.width / banner.width, maxHeight / banner.height});
    if (scale >= 1.0f) return banner;
    // Whole points, at least one each way, never wider than the screen.
    return {std::min(screen.width, std::max(1.0f, std::round(banner.width * scale))),
            std::max(1.0f, std::round(banner.height * scale))};
}

// Defined here, where Currency is a complete type, as the unique_ptr to it needs for deletion.
HouseAdClient::~HouseAdClient() = default;

CurrencyManager* HouseAdClient::currencyManager() { return m_currency.get(); }

void HouseAdClient::grant(const std::string& currency, int amount) { m_currency->grant(currency, amount); }

HouseCard HouseAdClient::builtInCard() { return {"Kirvolt", "Enjoy the game!", 0x2A7FD4, HouseCard::Action::None}; }

std::string HouseAdClient::actionTitle(HouseCard::Action action) {
    switch (action) {
        case HouseCard::Action::ShieldStore: return "Get shields";
        case HouseCard::Action::RemoveAds: return "Remove ads";
        case HouseCard::Action::None: break;
    }
    return {};
}

// An unreadable file, or one the size limit rejects, costs only the custom cards: the caller still
// gets one card to show.
std::vector<HouseCard> HouseAdClient::loadCards(const std::string& path) {
    std::string text, error;
    if (!engine::readWholeFile(path, kMaxCardFileBytes, text, error)) {
        log("'" + path + "': " + error + "; the built-in card is shown");
        return {builtInCard()};
    }
    return parseCards(text, path);
}

// Problems with the document as a whole fall back to the built-in card, while a problem within one
// card costs that card or just the field. Each path out returns at least one card.
std::vector<HouseCard> HouseAdClient::parseCards(const std::string& text, const std::string& path) {
    auto fallBack = [&path](const std::string& why) {
        log("'" + path + "': " + why + "; the built-in card is shown");
        return std::vector<HouseCard>{builtInCard()};
    };
    Json::Value root;
    std::string errors;
    if (!parseJsonText(text, root, errors, 16)) return fallBack("not JSON (" + errors + ")");
    // The object test must come first: JsonCpp does not allow looking up a member by name on a
    // value such as an array or a number.
    if (!root.isObject() || !root["cards"].isArray()) return fallBack("no \"cards\" array");
    std::vector<HouseCard> cards;
    for (const Json::Value& entry : root["cards"]) {
        // Counts the cards kept, not the entries read, so skipped entries do not use up the limit.
        if (cards.size() == kMaxCards) {
            log("'" + path + "': more than " + std::to_string(kMaxCards) + " cards; the rest are ignored");
            break;
        }
        if (!entry.isObject() || !entry["title"].isString() || entry["title"].asString().empty()) {
            log("'" + path + "': a card without a title is skipped");
            continue;
        }
        HouseCard card;
        card.title = entry["title"].asString().substr(0, kMaxCardText);
        if (entry["text"].isString()) card.text = entry["text"].asString().substr(0, kMaxCardText);
        // A colour that is missing or does not parse leaves the default in place, without a log
        // line.
        if (entry["colour"].isString())
            if (auto colour = parseColour(entry["colour"].asString())) card.colour = *colour;
        const std::string action = entry["action"].isString() ? entry["action"].asString() : "none";
        if (action == "shield_store")
            card.action = HouseCard::Action::ShieldStore;
        else if (action == "remove_ads")
            card.action = HouseCard::Action::RemoveAds;
        else if (action != "none")
            log("'" + path + "': card '" + card.title + "' has an unknown action '" + action.substr(0, 40) +
                "'; it has none");
        if (entry.isMember("shields")) {
            const Json::Value& shields = entry["shields"];
            if (shields.isIntegral() && shields.asLargestInt() >= 1 && shields.asLargestInt() <= kMaxCardShields)
                card.shields = static_cast<int>(shields.asLargestInt());
            else
                log("'" + path + "': card '" + card.title + "' has \"shields\" that are not a whole number from 1 to " +
                    std::to_string(kMaxCardShields) + "; it grants 1");
        }
        cards.push_back(std::move(card));
    }
    if (cards.empty()) return fallBack("no usable card");
    return cards;
}

// Fills 256 x 160 opaque pixels of four bytes each, red first. The casts keep the low byte after
// each shift, so 0x2A7FD4 becomes 42, 127, 212, 255.
std::shared_ptr<const ui::PanelImage> HouseAdClient::pictureOf(const HouseCard& card) {
    auto image = std::make_shared<ui::PanelImage>();
    image->width = kPictureWidth;
    image->height = kPictureHeight;
    image->rgba.resize(static_cast<size_t>(kPictureWidth) * kPictureHeight * 4);
    for (size_t i = 0; i < image->rgba.size(); i += 4) {
        image->rgba[i] = static_cast<uint8_t>(card.colour >> 16);
        image->rgba[i + 1] = static_cast<uint8_t>(card.colour >> 8);
        image->rgba[i + 2] = static_cast<uint8_t>(card.colour);
        image->rgba[i + 3] = 255;
    }
    return image;
}

// Returns a reference into m_cards, which stays valid as long as the client because the list is
// not changed after construction. Three cards come round as 0, 1, 2, 0; a banner's refresh moves
// the turn for interstitials as well.
const HouseCard& HouseAdClient::nextCard() {
    const HouseCard& card = m_cards[m_nextCard % m_cards.size()];
    m_nextCard = (m_nextCard + 1) % m_cards.size();
    return card;
}

// The ad keeps references to this client and to the delegate, so both must outlive it. Publisher
// and zone make no difference to the cards.
std::unique_ptr<ClientInterstitial> HouseAdClient::createInterstitial(const std::string&, const std::string&,
                                                                      InterstitialDelegate& delegate) {
    return std::make_unique<HouseInterstitial>(*this, delegate);
}

std::unique_ptr<ClientBanner> HouseAdClient::createBanner(const std::string&, const std::string&, BannerAnchor,
                                                          BannerDelegate& delegate) {
    return std::make_unique<HouseBanner>(*this, delegate);
}

}  // namespace fw::ads
