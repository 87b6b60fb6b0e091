#pragma once
// The house client: the product's stand-in for the ad-mediation client. No ad
// network is used and nothing leaves the machine (targeting strings are dropped);
// what a player sees in place of ads is the game's own house cards, read from the
// bundle's "ads/house.json":
//
//   {"cards": [{"title": "...", "text": "...", "colour": "#RRGGBB",
//               "action": "shield_store" | "remove_ads" | "none",
//               "shields": 1 to 99 (what "Get shields" grants; 1 when absent)}, ...]}
//
// Every request fills 0.3 s later on the run loop. An interstitial shows the next
// card as a panel of the presenter over the dimmed game (280 x 400, 560 x 760 on a
// tablet, centred): the title, a
// picture in the card's colour, the line of text, a Close button that answers only
// 2 s after the card appeared, and the card's action as a second button: "Get
// shields", which (from 2 s on, as Close) adds the card's shields to the client's
// "shields" balance and closes the card, so that the ad add-on's currency check on
// the give-back relays them to the game; or "Remove ads" through the ad buyout.
// Close gives the screen back and hides the card. A banner is a 320 x 50 strip (728 x 90 on a tablet) in the ad
// layer, showing the card's title and "Ad placeholder", which the presenter draws
// at the frame, opacity and transform its wrapper gives it. On a screen it does not
// fit the strip is scaled down, keeping its shape, to the screen's width and to a
// share of the screen's height: a phone's to the share it takes of a phone's (50 of
// 480), a tablet's to 43 of 480 in whole points rounded down, and none on a tablet
// screen too short for one point. A game's menu laid out for a phone's 480 points
// and stretched over the screen rises by the strip's height; on a tablet, of any
// shape, what stands along its foot then stays a point clear of what stands above
// it, to the touch too (the game's scrolling list ends 44 points above Play).
//
// A missing or malformed card file gives one built-in card ("Kirvolt", "Enjoy the
// game!"), logged once; a card whose action this build does not know has none.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ads/ad_mediation_client.h"
#include "framework/runtime/run_loop.h"
#include "framework/ui/presenter.h"

namespace fw {
class ShellClock;
}

namespace fw::ads {

struct HouseCard {
    enum class Action { None, ShieldStore, RemoveAds };
    std::string title;
    std::string text;
    // 0xRRGGBB.
    uint32_t colour = 0x2A7FD4;
    Action action = Action::None;
    // What "Get shields" grants.
    int shields = 1;
    bool operator==(const HouseCard&) const = default;
};

class HouseAdClient : public AdMediationClient {
public:
    static constexpr double kFillDelay = 0.3;
    static constexpr double kCloseDelay = 2.0;
    static constexpr const char* kCloseTitle = "Close";
    static constexpr const char* kBannerText = "Ad placeholder";
    static constexpr size_t kMaxCards = 32;
    static constexpr size_t kMaxCardFileBytes = 64 * 1024;
    static constexpr int kMaxCardShields = 99;
    // The currency "Get shields" grants.
    static constexpr const char* kShieldCurrency = "shields";
    static constexpr ui::Size kPhoneBannerSize{320, 50};
    static constexpr ui::Size kTabletBannerSize{728, 90};
    static constexpr ui::Size kPhoneCardSize{280, 400};
    static constexpr ui::Size kTabletCardSize{560, 760};
    // The most of the screen's height a phone's strip and a tablet's take.
    static constexpr float kMaxBannerShareOfHeight = 50.0f / 480.0f;
    static constexpr float kMaxTabletBannerShareOfHeight = 43.0f / 480.0f;

    struct Actions {
        std::function<void()> removeAds;
    };

    // Where the cards show, asked at each use; null: nowhere (a card then fails, and
    // one showing is left alone: its presenter went first).
    using PresenterSource = std::function<ui::Presenter*()>;
    // `screen`: the screen in points, which strips are fitted to (none: not fitted).
    HouseAdClient(RunLoop& runLoop, const ShellClock& clock, PresenterSource presenter, std::vector<HouseCard> cards,
                  bool tablet, Actions actions = {}, ui::Size screen = {});
    // `presenter` may be null; it must outlive the client.
    HouseAdClient(RunLoop& runLoop, const ShellClock& clock, ui::Presenter* presenter, std::vector<HouseCard> cards,
                  bool tablet, Actions actions = {}, ui::Size screen = {})
        : HouseAdClient(runLoop, clock, PresenterSource([presenter] { return presenter; }), std::move(cards), tablet,
                        std::move(actions), screen) {}

    // The cards of `path`, or the built-in one (logged).
    static std::vector<HouseCard> loadCards(const std::string& path);
    // The cards of `text`, read from `path` (named in the log lines); never empty.
    static std::vector<HouseCard> parseCards(const std::string& text, const std::string& path);
    static HouseCard builtInCard();
    // The action button's title; empty for none.
    static std::string actionTitle(HouseCard::Action action);
    // The card's picture: a block in its colour.
    static std::shared_ptr<const ui::PanelImage> pictureOf(const HouseCard& card);

    std::unique_ptr<ClientInterstitial> createInterstitial(const std::string& publisherId, const std::string& zoneId,
                                                           InterstitialDelegate& delegate) override;
    std::unique_ptr<ClientBanner> createBanner(const std::string& publisherId, const std::string& zoneId,
                                               BannerAnchor anchor, BannerDelegate& delegate) override;

    ~HouseAdClient() override;

    // The balances "Get shields" adds to. A check for an update reports them on
    // the next turn of the run loop (to a delegate still set then).
    CurrencyManager* currencyManager() override;
    // Adds `amount` (at least 1) to the balance of `currency`.
    void grant(const std::string& currency, int amount);

    const std::vector<HouseCard>& cards() const { return m_cards; }
    // The next card, in turn.
    const HouseCard& nextCard();
    // The form factor's strip, fitted to the screen.
    ui::Size bannerSize() const;
    // `banner` scaled down, keeping its shape, to `screen`'s width and to
    // `maxHeight` points; as it is where it fits, or without a screen.
    static ui::Size fitBanner(ui::Size banner, ui::Size screen, float maxHeight);
    ui::Size cardSize() const { return m_tablet ? kTabletCardSize : kPhoneCardSize; }

    RunLoop& runLoop() { return m_runLoop; }
    const ShellClock& clock() const { return m_clock; }
    ui::Presenter* presenter() const { return m_presenter ? m_presenter() : nullptr; }
    const Actions& actions() const { return m_actions; }

private:
    RunLoop& m_runLoop;
    const ShellClock& m_clock;
    PresenterSource m_presenter;
    std::vector<HouseCard> m_cards;
    size_t m_nextCard = 0;
    bool m_tablet;
    Actions m_actions;
    ui::Size m_screen;
    class Currency;
    std::unique_ptr<Currency> m_currency;
};

}  // namespace fw::ads
