/*
 * Carries out the game's named events with the application's add-ons and services, and brings
 * later answers back to the script functions it holds. onGameEvent maps a name to a handler.
 * Purchases, restores and the ad buyout open a StoreOperation in holdGameStill, which stops the
 * frames until an outcome or a time-out releases them. Outcomes arrive through observer methods,
 * which settle the operation before they call the script, so a callback may start a new request.
 * Deferred closures reach the controller through a weak m_self, whose pointer the destructor sets
 * to null.
 */
#include "app/bridge/game_bridge_controller.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/bridge/bridge_log.h"
#include "app/shared_third_party_registry.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/strings.h"
#include "engine/localization/lstring.h"
#include "engine/lua/binding.h"
#include "framework/ads/ad_network_addon.h"
#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/catalogue/library.h"
#include "framework/device_information_addon.h"
#include "framework/gc/gc_addons.h"
#include "framework/runtime/user_defaults.h"
#include "framework/screens/legal_pages.h"
#include "framework/screens/web_page.h"
#include "framework/ui/presenter.h"
#include "framework/xdg/mail_composer.h"
#include "framework/xdg/url_opener.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace app {
namespace {

using engine::GameEventContext;
using engine::SharedThirdPartyRegistry;

// The popovers of the tablet form, in the game's view.
constexpr fw::ui::Rect kMoreGamesAnchor{200, 528, 100, 100};
constexpr fw::ui::Rect kLegalAnchor{474, 528, 100, 100};
constexpr fw::ui::Size kPopoverSize{320, 750};
// The catalogue's list of every game.
constexpr int kMoreGamesType = 1;

// The ad-removal product's purchase name.
constexpr const char* kAdBuyoutName = "ad_buyout";
// The store pages of the plenor product ("platform.value" entries of the settings).
constexpr const char* kKVPRStoreEntry = "kvpr_app_store_url";
constexpr const char* kKVPRStoreEntryTablet = "kvpr_app_store_url_ipad";

// Analytics names are upper-cased by ASCII rules, whatever the process locale.
std::string asciiUpper(std::string text) {
    // Bytes outside a to z pass unchanged, so UTF-8 text in a theme's name survives:
    // "STARTED_GAME_jungle" becomes "STARTED_GAME_JUNGLE".
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Replaces every match of `placeholder` (ASCII letters in any case) in `text` by
// `value`, searching on after each inserted value, so the value is never searched
// again for the same placeholder.
void replaceIgnoringCase(std::string& text, std::string_view placeholder, const std::string& value) {
    // The bytes from `from` up to `at` are passed over but not copied yet. In "Get {url}!" with
    // the value "U", the match at 4 appends "Get " and "U", both positions move to 9, and the tail
    // "!" follows after the loop. The placeholder must not be empty: it would match without moving
    // `at`, and the loop would not end.
    std::string out;
    size_t from = 0;
    size_t at = 0;
    bool replaced = false;
    // Written as a sum because the sizes are unsigned: a subtraction would wrap to a huge bound
    // when the text is shorter than the placeholder.
    while (at + placeholder.size() <= text.size()) {
        size_t k = 0;
        while (k < placeholder.size() && asciiLower(text[at + k]) == asciiLower(placeholder[k])) ++k;
        if (k < placeholder.size()) {
            ++at;
            continue;
        }
        out.append(text, from, at - from);
        out += value;
        at += placeholder.size();
        from = at;
        replaced = true;
    }
    if (!replaced) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// A score as a text stream reads a signed 64-bit integer: leading white space
// skipped, an optional sign, then digits up to the first other character. None
// when no digit comes or the value leaves the range.
std::optional<int64_t> readScore(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A sign with no digit right after it ends here, as does an empty text. "12abc" passes and
    // gives 12, since the loop below stops at the first other character.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Accumulated as a negative number, whose range reaches INT64_MIN.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before the multiplication, since signed overflow is undefined. Division truncates
        // toward zero: for the digit 8 the bound is -922337203685477580, and a value equal to it
        // passes and becomes exactly INT64_MIN. For the digit 9 the bound is -922337203685477579,
        // so the same value is refused.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The text "9223372036854775808" without a minus arrives here as INT64_MIN, which has no
        // positive counterpart in 64 bits; negating it would overflow.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

// Bad input is shown cut short in the log.
std::string shortened(const std::string& text) {
    constexpr size_t kShown = 64;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// Callers take an empty result as an unknown product.
std::string productId(const std::string& purchaseName) {
    return SharedThirdPartyRegistry::sharedQuery("products.value", "standard", purchaseName);
}

std::string purchaseName(const std::string& productId) {
    return SharedThirdPartyRegistry::sharedQuery("products.name", "standard", productId);
}

bool deviceFlag(const char* key) { return engine::DeviceInfo::instance().getBool(key).value_or(false); }

bool tabletForm() { return deviceFlag("ios.ipad_ui_idiom"); }

// A text parameter as UTF-8: an lstring's flattened text, or a plain string; none when absent.
std::optional<std::string> textParameter(const GameEventContext& event, const char* key) {
    // Reads the map directly because two kinds are welcome here: getParameter would log a mismatch
    // whenever the kind tried first was the other one.
    auto found = event.parameters.find(key);
    if (found == event.parameters.end()) return std::nullopt;
    if (const auto* text = std::any_cast<engine::localization::lstring>(&found->second))
        return engine::localization::toUtf8(*text);
    if (const auto* text = std::any_cast<std::string>(&found->second)) return *text;
    dbg::print("GameBridgeController: '%s' of '%s' is no text; taken as none", key, event.name.c_str());
    return std::nullopt;
}

// A new lstring of the one text node, owned by Lua and stored in its userdata:
// a shop asks for its prices every time it opens, and each price would otherwise
// cost a heap block of its own and an entry in the binder's table of live objects.
// Nil when the class is not bound.
void pushPrice(lua_State* L, const std::shared_ptr<engine::localization::LocaleNode>& text) {
    using engine::localization::lstring;
    void* storage = qvlb::pushValueStorage(L, &qvlb::classRecord<lstring>, sizeof(lstring), false, true);
    if (!storage) return;
    auto* price = new (storage) lstring();
    // Set once the value exists; from here the collector destroys it.
    static_cast<qvlb::Userdata*>(lua_touserdata(L, -1))->destroy = &qvlb::destroyStoredValue<lstring>;
    // Shares the cached node and does not copy its text, so prices that read the same point at one
    // node.
    price->nodes.push_back(text);
}

// A function parameter that is there and not an empty handle.
std::optional<qvlb::Function> functionParameter(const GameEventContext& event, const char* key) {
    std::optional<qvlb::Function> function = event.getParameter<qvlb::Function>(key);
    if (function && function->empty()) return std::nullopt;
    return function;
}

}  // namespace

// Answers for the count found before this call and stores one more. The first call finds 0 and is
// refused; after that the calls that find a multiple of kInterval are accepted. Were the interval
// 5, those would be the 6th, the 11th and so on. A negative stored count starts again at 0, and a
// count at INT64_MAX stays there because one more would overflow.
bool CustomRatingDialog::shouldShowDialog() {
    int64_t count = m_defaults.integerForKey(kRatingsCountKey);
    if (count < 0) count = 0;
    m_defaults.setInteger(kRatingsCountKey, count == INT64_MAX ? count : count + 1);
    return count != 0 && count % kInterval == 0;
}

// Installs itself in the bridge through a BridgeDelegate, wrapped in the logging layer when there
// is a log. The outer delegate is remembered in m_installedDelegate, because that is the one the
// bridge holds and the one the destructor must compare with.
GameBridgeController::GameBridgeController(BridgeViewController& view, fw::BaseApplicationController& application,
                                           GameBridgeServices services)
    : m_view(view),
      m_application(application),
      m_services(std::move(services)),
      m_self(std::make_shared<GameBridgeController*>(this)) {
    m_bridgeDelegate = std::make_shared<engine::BridgeDelegate>(this, m_services.facts);
    m_installedDelegate = m_bridgeDelegate;
    if (m_services.log)
        m_installedDelegate = std::make_shared<engine::LoggingBridgeDelegate>(m_bridgeDelegate, *m_services.log);
    engine::GameBridge::instance().setDelegate(m_installedDelegate);
}

// The m_self cell is set to null first, so a closure that runs during the steps below or later
// finds no controller. The held script functions go last, after the timers are cancelled and the
// observers removed.
GameBridgeController::~GameBridgeController() {
    *m_self = nullptr;
    // The bridge is cleared only while it still holds this controller's delegate. One installed
    // since by somebody else must stay in place.
    if (engine::GameBridge::instance().getDelegate() == m_installedDelegate)
        engine::GameBridge::instance().setDelegate(nullptr);
    for (const StoreOperation& operation : m_storeOperations) stopOperation(operation);
    // The add-ons outlive the controller and keep raw observers.
    if (auto* store = addon<fw::store::PurchaseAddon>()) store->removeObserver(this);
    if (auto* social = addon<fw::social::SocialAddon>()) social->removeObserver(this);
    if (auto* tweets = addon<fw::social::TweetAddon>()) tweets->removeObserver(this);
    dropHeldFunctions();
}

template <class T>
T* GameBridgeController::addon() const {
    // The callers test the result for null and then skip the work that needs the add-on.
    return m_application.addonByClass<T>();
}

void GameBridgeController::onGameEvent(const GameEventContext& event) {
    enum Handler {
        MoreGames,
        Tutorial,
        Credits,
        StartGame,
        GameOver,
        QuitGame,
        MainMenuAppeared,
        MainMenuDisappeared,
        ShieldStoreAppeared,
        ShieldStoreDisappeared,
        LeaderboardUI,
        Facebook,
        Twitter,
        Email,
        PostScore,
        ProductPrices,
        Purchase,
        KVPRStore,
        AdBuyout,
        PauseAd,
        ResumeAd,
        Restore,
        Interstitial,
        Legal,
        Ratings,
        Privacy,
        Ignored,
    };
    // The keys view string literals, which live as long as the program, so a lookup by event.name
    // builds no string. A new event needs an enumerator, a row here and a case below. The two
    // names mapped to Ignored are listed so that they are not logged as unrecognized.
    static const std::unordered_map<std::string_view, Handler> kHandlers{
        {"more_games", MoreGames},
        {"tutorial_menu", Tutorial},
        {"credits_menu", Credits},
        {"start_game", StartGame},
        {"game_over", GameOver},
        {"quit_game", QuitGame},
        {"main_menu_appeared", MainMenuAppeared},
        {"main_menu_disappeared", MainMenuDisappeared},
        {"shield_store_appeared", ShieldStoreAppeared},
        {"shield_store_disappeared", ShieldStoreDisappeared},
        {"leaderboard_ui", LeaderboardUI},
        {"facebook", Facebook},
        {"twitter", Twitter},
        {"email", Email},
        {"post_score", PostScore},
        {"get_product_prices", ProductPrices},
        {"purchase_product", Purchase},
        {"show_kvpr_in_app_store", KVPRStore},
        {"ad_buyout", AdBuyout},
        {"pause_gameplay_ad", PauseAd},
        {"resume_gameplay_ad", ResumeAd},
        {"restore_purchases", Restore},
        {"show_gameplay_interstitial", Interstitial},
        {"show_legal_information", Legal},
        {"show_ratings_dialog", Ratings},
        {"show_privacy_policy", Privacy},
        {"on_game_ready", Ignored},
        {"should_exit", Ignored},
    };
    const auto found = kHandlers.find(event.name);
    if (found == kHandlers.end()) {
        dbg::print("GameBridgeController: Unrecognized game event: %s", event.name.c_str());
        return;
    }
    // A required string that is absent or of another kind skips the whole event.
    auto required = [&event](const char* key) {
        std::optional<std::string> value = event.getParameter<std::string>(key);
        if (!value) dbg::print("GameBridgeController: '%s' needs the string parameter '%s'", event.name.c_str(), key);
        return value;
    };
    switch (found->second) {
        case MoreGames: showMoreGames(); break;
        case Tutorial: fw::AnalyticsManager::logEvent("OPENED_TUTORIAL"); break;
        case Credits: fw::AnalyticsManager::logEvent("OPENED_CREDITS"); break;
        case StartGame:
            // onStartGame shows the gameplay ad first, and the pause then applies to the tag just
            // shown. Without a theme neither step happens.
            if (auto theme = required("theme")) {
                onStartGame(*theme);
                pauseGameplayAds();
            }
            break;
        case GameOver:
            if (auto theme = required("theme")) {
                onGameOver(*theme);
                resumeGameplayAds();
            }
            break;
        case QuitGame:
            if (auto theme = required("theme")) onQuitGame(*theme);
            break;
        case MainMenuAppeared: onMainMenuAppeared(); break;
        case MainMenuDisappeared: onMainMenuDisappeared(); break;
        case ShieldStoreAppeared: onShieldStoreAppeared(); break;
        case ShieldStoreDisappeared: onShieldStoreDisappeared(); break;
        case LeaderboardUI:
            if (auto name = required("name")) onLeaderboardUI(*name);
            break;
        case Facebook: onFacebook(event); break;
        case Twitter: onTwitter(event); break;
        case Email:
            if (auto theme = required("theme")) onEmail(event, *theme);
            break;
        case PostScore: {
            auto name = required("name");
            // The score is asked for only once the name is there, so an event that lacks both logs
            // one line. It travels as a string, which postScore parses.
            auto score = name ? required("score") : std::nullopt;
            if (name && score) postScore(*name, *score);
            break;
        }
        case ProductPrices: onPurchasePriceRequest(event); break;
        case Purchase:
            if (auto name = required("purchase_name")) onPurchase(event, *name);
            break;
        case KVPRStore: launchKVPRAppStoreURL(); break;
        case AdBuyout: doAdBuyout(event); break;
        case PauseAd: pauseGameplayAds(); break;
        case ResumeAd: resumeGameplayAds(); break;
        case Restore: restorePurchases(event); break;
        case Interstitial: showGameplayInterstitial(event); break;
        case Legal: showLegalInformation(); break;
        case Ratings: ratingsDialog().showDialog(); break;
        case Privacy: showPrivacyPolicy(); break;
        case Ignored: break;
    }
}

// Ad placements.

void GameBridgeController::onMainMenuAppeared() {
    if (auto* ads = addon<fw::ads::AdNetworkAddon>()) ads->showAdForTag(kMainMenuTag);
    // Kept even without an ad add-on. onShieldStoreDisappeared reads it to choose which ad comes
    // back.
    m_atMainMenu = true;
}

void GameBridgeController::onMainMenuDisappeared() {
    if (auto* ads = addon<fw::ads::AdNetworkAddon>()) ads->hideAllAds();
    m_atMainMenu = false;
}

void GameBridgeController::onShieldStoreAppeared() {
    if (auto* ads = addon<fw::ads::AdNetworkAddon>()) ads->hideAllAds();
}

void GameBridgeController::onShieldStoreDisappeared() {
    auto* ads = addon<fw::ads::AdNetworkAddon>();
    if (!ads) return;
    // Opening the shield store hid all ads, so the one that belongs to the screen behind it is
    // shown again. The main menu wins over a running game, and with neither flag set nothing is
    // shown.
    if (m_atMainMenu)
        ads->showAdForTag(kMainMenuTag);
    else if (m_inGame)
        ads->showAdForTag(kGameplayTag);
}

void GameBridgeController::pauseGameplayAds() {
    if (auto* ads = addon<fw::ads::AdNetworkAddon>()) ads->pauseAdForTag(kGameplayTag);
}

void GameBridgeController::resumeGameplayAds() {
    if (auto* ads = addon<fw::ads::AdNetworkAddon>()) {
        ads->resumeAdForTag(kGameplayTag);
        ads->refreshAdForTag(kGameplayTag);
    }
}

// Games and analytics.

void GameBridgeController::onStartGame(const std::string& theme) {
    if (auto* ads = addon<fw::ads::AdNetworkAddon>()) ads->showAdForTag(kGameplayTag, false);
    std::string made;
    const std::string* name = nullptr;
    // The upper-cased name is built once for a theme and then reused. When the cache holds
    // kMaxStartedGameNames entries, a new theme's name is built again for each event and not kept,
    // so themes sent by scripts cannot grow the map without end. `made` is declared out here
    // because `name` may point at it until logEvent has run.
    if (auto kept = m_startedGameNames.find(theme); kept != m_startedGameNames.end()) {
        name = &kept->second;
    } else {
        made = asciiUpper("STARTED_GAME_" + theme);
        name = m_startedGameNames.size() < kMaxStartedGameNames
                   ? &m_startedGameNames.emplace(theme, std::move(made)).first->second
                   : &made;
    }
    fw::AnalyticsManager::logEvent(*name);
    m_inGame = true;
}

// m_inGame stays set here and is cleared in onQuitGame, so closing the shield store after a
// finished game still brings the gameplay ad back.
void GameBridgeController::onGameOver(const std::string& theme) {
    fw::AnalyticsManager::logEvent(asciiUpper("FINISHED_GAME_" + theme));
}

void GameBridgeController::onQuitGame(const std::string& theme) {
    fw::AnalyticsManager::logEvent(asciiUpper("QUIT_GAME_" + theme));
    m_inGame = false;
}

// Scores and leaderboards.

void GameBridgeController::onLeaderboardUI(const std::string& name) {
    fw::AnalyticsManager::logEvent("OPENED_GAMECENTER");
    auto* gameCenter = addon<fw::gc::GameCenterAddon>();
    if (!gameCenter) return;
    // An empty name opens the leaderboard screen with no board chosen. An unrecognized name is
    // logged below, and the screen is still asked for, with an empty identifier.
    if (name.empty()) {
        gameCenter->displayLeaderboardUI(std::nullopt);
        return;
    }
    const std::string board = SharedThirdPartyRegistry::sharedQuery("leaderboards.value", "standard", name);
    if (board.empty())
        dbg::print("GameBridgeController showLeaderboardUI: Unrecognized leaderboard name: %s", name.c_str());
    gameCenter->displayLeaderboardUI(board);
}

void GameBridgeController::postScore(const std::string& name, const std::string& score) {
    const std::optional<int64_t> value = readScore(score);
    if (!value) {
        dbg::print("GameBridgeController postScore: bad score '%s'", shortened(score).c_str());
        return;
    }
    const std::string board = SharedThirdPartyRegistry::sharedQuery("leaderboards.value", "standard", name);
    // Unlike onLeaderboardUI, which goes on with an empty identifier, an unknown board ends the
    // request here and nothing is posted.
    if (board.empty()) {
        dbg::print("GameBridgeController postScore: Unrecognized leaderboard name: %s", name.c_str());
        return;
    }
    auto* gameCenter = addon<fw::gc::GameCenterAddon>();
    if (!gameCenter) return;
    gameCenter->postScore(*value, board);
    if (m_services.log) m_services.log->score(board, *value, gameCenter->scoreForLeaderboardWithId(board));
}

// Social texts and sharing.

std::optional<std::string> GameBridgeController::processSocialString(const std::optional<std::string>& text) {
    // The three passes run one after another over the same string, so a "{URL}" inside the
    // application's name would be filled in by the last pass. Absent text stays absent: onTwitter
    // hands that on, while onEmail turns it into an empty string.
    if (!text) return std::nullopt;
    std::string result = *text;
    replaceIgnoringCase(result, "{PRODUCT}",
                        SharedThirdPartyRegistry::sharedQuery("platform.value", "application_name"));
    replaceIgnoringCase(result, "{PLATFORM}",
                        SharedThirdPartyRegistry::sharedQuery("platform.value", "application_type"));
    replaceIgnoringCase(result, "{URL}", SharedThirdPartyRegistry::sharedQuery("platform.value", "application_url"));
    return result;
}

void GameBridgeController::onFacebook(const GameEventContext& event) {
    // Comes before the add-on is looked up, so an offline player sees the alert even where there
    // is no social add-on.
    if (!deviceFlag("net.connected")) {
        fw::AnalyticsManager::logEvent("POST_TO_FACEBOOK_UNAVAILABLE");
        showAlert("Connection Error",
                  "You must connect to a Wi-Fi or cellular data network to share a score on Facebook.", "OK");
        return;
    }
    fw::AnalyticsManager::logEvent("POST_TO_FACEBOOK");
    auto* social = addon<fw::social::SocialAddon>();
    if (!social) return;
    const std::optional<std::string> caption = textParameter(event, "caption");
    // Registered before the story is published, so that a dialog notice sent from inside that call
    // still stops the game. The destructor takes the registration back.
    social->addObserver(this);
    auto setting = [](const char* field) {
        return SharedThirdPartyRegistry::sharedQuery("social.value", "facebook", field);
    };
    social->publishFeedStory(setting("feed_name"), setting("feed_link"), processSocialString(caption), "",
                             setting("feed_picture_url"));
}

void GameBridgeController::onTwitter(const GameEventContext& event) {
    auto* tweets = addon<fw::social::TweetAddon>();
    if (!tweets) return;
    const std::optional<std::string> text = textParameter(event, "tweet");
    tweets->addObserver(this);
    tweets->publishTweet(processSocialString(text));
}

void GameBridgeController::socialAddonWillShowDialog(fw::social::SocialAddon&) { coverGame(true); }

void GameBridgeController::socialAddonDidDismissDialog(fw::social::SocialAddon&) { coverGame(false); }

void GameBridgeController::tweetAddonWillShowDialog(fw::social::TweetAddon&) { coverGame(true); }

void GameBridgeController::tweetAddonDidDismissDialog(fw::social::TweetAddon&) { coverGame(false); }

// E-mail.

void GameBridgeController::onEmail(const GameEventContext& event, const std::string& theme) {
    fw::MailComposer* composer = m_services.mailComposer;
    if (!composer || !composer->canSendMail()) {
        fw::AnalyticsManager::logEvent("SEND_EMAIL_UNAVAILABLE");
        showAlert("No Mail Accounts", "Please set up a Mail account to send email.", "OK");
        return;
    }
    fw::AnalyticsManager::logEvent("SEND_EMAIL");
    fw::MailMessage message;
    message.subject = processSocialString(textParameter(event, "subject")).value_or("");
    message.body = processSocialString(textParameter(event, "body")).value_or("");
    message.bodyIsHtml = true;
    // The theme is text from the script and becomes part of a file name; this list keeps other
    // text out of the path. For "jungle" the file is "email_jungle.jpg" in the bundle directory.
    // An image that cannot be read within kMaxEmailImageBytes is logged, and the mail goes without
    // it.
    if (theme == "classic" || theme == "jungle" || theme == "pirates" || theme == "castle") {
        const std::string path = platform::bundleDirectory() + "/email_" + theme + ".jpg";
        std::vector<uint8_t> bytes;
        std::string error;
        if (engine::readWholeFile(path, kMaxEmailImageBytes, bytes, error))
            message.attachments.push_back(fw::MailAttachment{std::move(bytes), "image/jpeg", "Attachment.jpg"});
        else
            platform::systemLog(("GameBridgeController: no e-mail image: " + error).c_str());
    }
    // The game is covered before the composer is asked. Should the answer come while compose is
    // still running, its uncovering must be the later of the two, or the game would stay stopped.
    coverGame(true);
    std::weak_ptr<GameBridgeController*> self = m_self;
    composer->compose(message, [self](fw::MailComposeResult result, const std::optional<fw::Error>&) {
        // Locking keeps the cell alive for this call. The second test is needed because the cell
        // can outlive the controller, in which case it holds null.
        auto alive = self.lock();
        if (!alive || !*alive) return;
        (*alive)->coverGame(false);
        switch (result) {
            case fw::MailComposeResult::Saved:
            case fw::MailComposeResult::Sent: fw::AnalyticsManager::logEvent("EMAIL_A_FRIEND_SUCCESS"); break;
            case fw::MailComposeResult::Cancelled:
                fw::AnalyticsManager::logEvent("EMAIL_A_FRIEND_FAILED", {{"REASON", "cancelled"}});
                break;
            case fw::MailComposeResult::Failed:
                fw::AnalyticsManager::logEvent("EMAIL_A_FRIEND_FAILED", {{"REASON", "failed"}});
                break;
        }
    });
}

// Views.

void GameBridgeController::showMoreGames() {
    fw::catalogue::Library& library = fw::catalogue::Library::sharedLibrary();
    if (tabletForm())
        library.presentInPopover(kMoreGamesAnchor, fw::ui::kArrowAny, kPopoverSize, true);
    else
        library.presentModally(kMoreGamesType, true);
}

void GameBridgeController::showLegalInformation() {
    const std::vector<std::string> products =
        SharedThirdPartyRegistry::sharedQueryAll("platform.name", "license_attribution")
            .value_or(std::vector<std::string>{});
    // Either the factory or the object it makes may be null; the event then ends without a view.
    std::shared_ptr<fw::LegalPages> pages = m_services.makeLegalPages ? m_services.makeLegalPages() : nullptr;
    if (!pages) return;
    if (tabletForm())
        pages->presentInPopover(kLegalAnchor, fw::ui::kArrowAny, kPopoverSize, products, true);
    else
        pages->presentModally(fw::ui::kOrientationPortrait, products, true);
}

void GameBridgeController::showPrivacyPolicy() {
    std::shared_ptr<fw::WebPage> page = m_services.makeWebPage ? m_services.makeWebPage() : nullptr;
    if (!page) return;
    page->presentModally(fw::ui::kOrientationPortrait,
                         SharedThirdPartyRegistry::sharedQuery("platform.value", "privacy_policy_url"), true);
}

void GameBridgeController::launchKVPRAppStoreURL() {
    const std::string url = SharedThirdPartyRegistry::sharedQuery(
        "platform.value", fw::DeviceInformationAddon::shared().is_iPad() ? kKVPRStoreEntryTablet : kKVPRStoreEntry);
    fw::UrlOpener* opener = m_services.urlOpener;
    if (url.empty() || !opener) return;
    if (opener->canOpenURL(url)) opener->openURL(url);
}

fw::RatingsDialog& GameBridgeController::ratingsDialog() {
    // Made at the first request and kept, so the registry texts and the launch option are read
    // once and later changes to them do not reach the dialog.
    if (!m_ratingsDialog) {
        fw::RatingsDialog::Services services;
        services.defaults = &m_application.runtime().defaults;
        services.presenter = m_services.presenter;
        services.urlOpener = m_services.urlOpener;
        services.reviewUrl = SharedThirdPartyRegistry::sharedQuery("platform.value", "ratings_url");
        services.storeForms = platform::launchOptions().ratingsUrl == "ios";
        m_ratingsDialog =
            std::make_shared<CustomRatingDialog>(SharedThirdPartyRegistry::sharedQuery("platform.application_id"),
                                                 m_application.runtime().defaults, std::move(services));
    }
    return *m_ratingsDialog;
}

// Prices.

void GameBridgeController::onPurchasePriceRequest(const GameEventContext& event) {
    // Fills the script's own table in place: its keys are purchase names, and the value under a
    // known name is replaced by the price as an lstring. A name without a product keeps the value
    // it had.
    std::optional<qvlb::Table> table = event.getParameter<qvlb::Table>("purchase_names_table");
    if (!table || table->empty()) {
        dbg::print("onGameEvent Error: Expected lua table in 'purchase_names_table'");
        return;
    }
    auto* store = addon<fw::store::PurchaseAddon>();
    if (!store) return;
    lua_State* L = table->L;
    table->push(L);
    // An absolute index, which stays right while keys and prices are pushed above the table.
    const int index = lua_gettop(L);
    size_t unknown = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> logged;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // lua_next left a key and its value. The old value is not needed, and with it gone the key
        // is on top, where the next lua_next expects it, including after the `continue` below.
        lua_pop(L, 1);
        // Only a string key is read as text: converting a number in place would
        // break the traversal.
        name.clear();
        if (lua_type(L, -1) == LUA_TSTRING) {
            // The length is passed along so that a key with a zero byte in it is not cut there.
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            name.assign(text, length);
        }
        const std::string id = productId(name);
        if (id.empty()) {
            // All unknown names are counted but only the first kMaxUnknownProductLines are
            // printed; the total follows after the loop when there were more. A large table of
            // wrong names cannot flood the log.
            if (++unknown <= kMaxUnknownProductLines)
                dbg::print("onGameEvent Error: Unknown purchase product: %s", shortened(name).c_str());
            continue;
        }
        std::string text = store->priceForProductWithId(id);
        // The text is copied here because the cache insertion below may move it away.
        if (m_services.log && logged.size() < kMaxPriceTexts) logged.emplace_back(name, text);
        auto cached = m_priceTexts.find(text);
        if (cached == m_priceTexts.end()) {
            // A full cache is emptied as a whole. Prices already handed to scripts keep their
            // nodes, as they share ownership of them.
            if (m_priceTexts.size() >= kMaxPriceTexts) m_priceTexts.clear();
            std::shared_ptr<engine::localization::LocaleNode> node =
                engine::localization::lstring::literal(text).nodes.front();
            cached = m_priceTexts.emplace(std::move(text), std::move(node)).first;
        }
        // Setting an existing key keeps the traversal valid; raw, so no script runs
        // in the middle of it.
        lua_pushvalue(L, -1);
        pushPrice(L, cached->second);
        // On the stack are the table, the key, its copy and the price. The set takes the upper two
        // and leaves the key for lua_next.
        lua_rawset(L, index);
    }
    // The traversal's end leaves the table on the stack; this removes it and restores the height
    // from before the push.
    lua_settop(L, index - 1);
    if (m_services.log) m_services.log->prices(std::move(logged));
    if (unknown > kMaxUnknownProductLines)
        dbg::print("onGameEvent Error: %zu unknown purchase products in all", unknown);
}

// Purchases.

void GameBridgeController::onPurchase(const GameEventContext& event, const std::string& purchaseName) {
    // A request without a function is refused before anything is paid, since no script would hear
    // of the unit.
    std::optional<qvlb::Function> callback = functionParameter(event, "success_callback");
    if (!callback) {
        dbg::print("onGameEvent Error: Expected lua function in 'success_callback'");
        return;
    }
    auto* store = addon<fw::store::PurchaseAddon>();
    if (!store) return;
    const std::string id = productId(purchaseName);
    // Whose saved data takes the unit is known once the sign-in under way has
    // answered: until then nothing is announced or paid for this request.
    auto* auth = addon<fw::gc::AuthAddon>();
    // An unknown product does not wait: purchase deals with it. For a known one an open sign-in
    // leads to one of three ends: refused as already under way, refused because an earlier wait
    // ran out, or parked by awaitPlayer.
    if (!id.empty() && auth && auth->isSigningIn()) {
        if (purchaseOpen(id) || store->isPurchaseUnderWay(id)) {
            purchaseFailed(*store, id, fw::store::PurchaseAddon::underWayError(id));
            return;
        }
        // This sign-in was waited for once already: until it answers, a request
        // ends at once, with nothing paid.
        if (m_signInWaitedOut) {
            platform::systemLog(("GameBridgeController: the player's sign-in has still not answered; the purchase of " +
                                 id + " is refused, nothing paid")
                                    .c_str());
            purchaseFailed(*store, id, fw::store::PurchaseAddon::notSignedInError(id));
            return;
        }
        awaitPlayer(*auth, id, std::move(*callback));
        return;
    }
    purchase(*store, id, purchaseName, std::move(*callback));
}

// Sees what the add-on cannot: a request parked for the sign-in has not reached the store yet, but
// a second tap on the same product must still be refused. An operation whose frames were restarted
// by the time-out counts too, as its record stays in the list.
bool GameBridgeController::purchaseOpen(const std::string& id) const {
    return std::any_of(m_storeOperations.begin(), m_storeOperations.end(), [&](const StoreOperation& o) {
        return o.kind == StoreOperation::Kind::Purchase && o.productId == id;
    });
}

void GameBridgeController::purchase(fw::store::PurchaseAddon& store, const std::string& id,
                                    const std::string& purchaseName, qvlb::Function callback) {
    // Units paid before this request (in a run that ended before the scripts heard
    // of them, or whose grant the player's data could not keep) answer the next
    // request for their product by their player: one call each, each finished in
    // the store once its call ran, and no new payment (so no need of the store or
    // the network either).
    const int units = id.empty() ? 0 : store.announceUnannouncedUnits(id, [this, &callback](const std::string& unit) {
        // The function is copied and not moved, because one request may be answered by several
        // units: with three of them it runs three times. It must also be intact afterwards, since
        // with no unit it is stored for the new payment.
        announceUnit(callback, "purchase_product", unit);
    });
    if (units > 0) {
        platform::systemLog(
            engine::format("GameBridgeController: %d unit(s) of %s paid before this request answer it; no new payment",
                           units, id.c_str())
                .c_str());
        return;
    }
    // These refusals come before holdGameStill, so there is no operation, lock or timer to undo.
    // The function is released uncalled on return.
    if (!store.haveProducts()) {
        store.showNoProductsErrorDialog();
        return;
    }
    if (!store.canPurchase()) {
        store.showCannotPurchaseErrorDialog();
        return;
    }
    if (id.empty()) {
        dbg::print("onGameEvent Error: Unknown purchase product: %s", shortened(purchaseName).c_str());
        return;
    }
    // Refused before any payment while one is under way (a second tap, or one after
    // the time-out): the earlier purchase and its callback go on.
    if (purchaseOpen(id) || store.isPurchaseUnderWay(id)) {
        purchaseFailed(store, id, fw::store::PurchaseAddon::underWayError(id));
        return;
    }
    // The function, the operation and the observer are in place before the store is asked, so an
    // outcome reported from inside that call finds them. The refusal above leaves one open
    // purchase for a product, which is why the identifier is enough as the key.
    m_purchaseCallbacks.emplace(id, std::move(callback));
    holdGameStill(StoreOperation::Kind::Purchase, id);
    store.addObserver(this);
    store.purchaseProductWithProductId(id);
}

void GameBridgeController::awaitPlayer(fw::gc::AuthAddon& auth, const std::string& id, qvlb::Function callback) {
    platform::systemLog(
        ("GameBridgeController: the player's sign-in has not answered yet; the purchase of " + id + " waits for it")
            .c_str());
    m_purchaseCallbacks.emplace(id, std::move(callback));
    holdGameStill(StoreOperation::Kind::Purchase, id);
    // holdGameStill appends, so the last entry is the one just opened. The closures below get its
    // serial and not this reference, which another request's push_back or an erase could leave
    // dangling.
    StoreOperation& operation = m_storeOperations.back();
    operation.awaitingPlayer = true;
    if (m_services.presenter) operation.activity = m_services.presenter->showActivity("Signing in...", true);
    std::weak_ptr<GameBridgeController*> self = m_self;
    const uint64_t serial = operation.serial;
    // The timer and the sign-in's answer both lead to onPlayerSettled with the same serial.
    // Whichever comes first removes the operation, and the other then finds no match and does
    // nothing. The answer is subscribed to last, when the operation is complete, so one that comes
    // at once is handled as well.
    operation.playerTimer = m_application.runtime().runLoop.after(kSignInWait, [self, serial] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->onPlayerSettled(serial, true);
    });
    auth.afterSignIn([self, serial] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->onPlayerSettled(serial, false);
    });
}

void GameBridgeController::onPlayerSettled(uint64_t serial, bool timedOut) {
    auto found = std::find_if(m_storeOperations.begin(), m_storeOperations.end(),
                              [&](const StoreOperation& o) { return o.serial == serial && o.awaitingPlayer; });
    if (found == m_storeOperations.end()) return;
    const std::string id = found->productId;
    qvlb::Function callback;
    if (auto held = m_purchaseCallbacks.find(id); held != m_purchaseCallbacks.end()) {
        callback = std::move(held->second);
        m_purchaseCallbacks.erase(held);
    }
    // Both the stored function and the operation must be gone before purchase runs again for this
    // product. Otherwise purchaseOpen would find the parked request and refuse it as already under
    // way. `found` is invalid after this line, which is why the identifier was copied first.
    settle(found);
    auto* store = addon<fw::store::PurchaseAddon>();
    if (timedOut) {
        // Whose data the unit would go into is not known: the data shown may be
        // another player's, the one who played last. Nothing is paid; the request
        // ends as a failed purchase does, its function uncalled.
        platform::systemLog(engine::format("GameBridgeController: the player's sign-in has not answered after %g "
                                           "seconds; the purchase of %s ends, nothing paid",
                                           kSignInWait, id.c_str())
                                .c_str());
        // Later requests do not wait for this sign-in again; its answer, when it
        // comes, makes the next one wait as before.
        m_signInWaitedOut = true;
        if (auto* auth = addon<fw::gc::AuthAddon>()) {
            std::weak_ptr<GameBridgeController*> self = m_self;
            auth->afterSignIn([self] {
                if (auto alive = self.lock(); alive && *alive) (*alive)->m_signInWaitedOut = false;
            });
        }
        if (store) purchaseFailed(*store, id, fw::store::PurchaseAddon::notSignedInError(id));
        return;
    }
    // The request starts again as if made now, for the player settled on.
    // The scripts have gone meanwhile: nothing to tell, so nothing is paid.
    if (!store || callback.empty()) return;
    // The identifier stands in for the purchase name, which purchase uses only to report an empty
    // identifier, and requests with an empty one are never parked. If a payment follows,
    // holdGameStill stops the frames again.
    purchase(*store, id, id, std::move(callback));
}

void GameBridgeController::completedTransactionForProductWithId(fw::store::PurchaseAddon& store, const std::string& id,
                                                                const std::string& transactionId) {
    // Logged for any completed transaction reported here, before it is known whether a request of
    // this controller was waiting for it.
    fw::AnalyticsManager::logEvent("PURCHASE_SUCCESSFUL", {{"TIER", purchaseName(id)}});
    // A transaction no purchase of ours is waiting for (the buyout's, or one the
    // store delivers again) settles nothing here.
    if (!releaseGameStill(StoreOperation::Kind::Purchase, id)) return;
    qvlb::Function callback;
    if (auto found = m_purchaseCallbacks.find(id); found != m_purchaseCallbacks.end()) {
        callback = std::move(found->second);
        m_purchaseCallbacks.erase(found);
    }
    // Done before the script runs: its function may start another purchase, which registers the
    // observer again, and a removal after the call would cut that purchase off from its outcome.
    stopObservingWhenIdle(store);
    if (!callback.empty()) announceUnit(std::move(callback), "purchase_product", transactionId);
}

// Only reports, to the log, to analytics and in a dialog. It touches no operation and no callback,
// so a refused request can use it while an earlier purchase of the same product goes on.
void GameBridgeController::purchaseFailed(fw::store::PurchaseAddon& store, const std::string& id,
                                          const fw::Error& error) {
    dbg::print("GameBridgeController: Purchase failed. %s (%s)", id.c_str(), error.description().c_str());
    fw::AnalyticsManager::logEvent("PURCHASE_FAILED", {{"TIER", purchaseName(id)},
                                                       {"REASON", fw::store::PurchaseAddon::getReasonForError(error)}});
    store.showPurchaseErrorDialogForError(error);
}

void GameBridgeController::failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon& store,
                                                                       const std::string& id, const fw::Error& error) {
    // Another caller's request refused while one is under way: ours are refused
    // before the add-on is asked, and the purchase under way goes on.
    if (fw::store::PurchaseAddon::isUnderWayError(error)) return;
    purchaseFailed(store, id, error);
    // From here on the operation that failed is out of the list, so the search below sees other
    // requests only, such as one for the same product that still waits for the sign-in.
    if (!releaseGameStill(StoreOperation::Kind::Purchase, id)) return;
    // Another request for the product still open keeps the callback for its outcome.
    if (std::none_of(m_storeOperations.begin(), m_storeOperations.end(), [&](const StoreOperation& operation) {
            return operation.kind == StoreOperation::Kind::Purchase && operation.productId == id;
        }))
        m_purchaseCallbacks.erase(id);
    stopObservingWhenIdle(store);
}

// Restores.

void GameBridgeController::restorePurchases(const GameEventContext& event) {
    auto* store = addon<fw::store::PurchaseAddon>();
    if (!store) return;
    // A function still pending from an earlier request is released uncalled.
    if (std::optional<qvlb::Function> callback = functionParameter(event, "callback"))
        m_restorePurchasesCallback = std::move(*callback);
    // Two requests in a row open two operations but share one held function, the later one. The
    // first outcome calls it, and the second finds it empty and only releases its operation.
    holdGameStill(StoreOperation::Kind::Restore);
    store->addObserver(this);
    store->restoreProducts();
}

void GameBridgeController::restoredPurchasedProducts(fw::store::PurchaseAddon& store,
                                                     const std::vector<std::string>& ids) {
    platform::systemLog(
        engine::format("GameBridgeController: Restored %d products", static_cast<int>(ids.size())).c_str());
    // The operation is released now but the result is used after the buyout step: a restored ad
    // buyout takes effect even when no request of this controller was open.
    const bool ours = releaseGameStill(StoreOperation::Kind::Restore);
    const std::string buyout = productId(kAdBuyoutName);
    if (!buyout.empty() && std::find(ids.begin(), ids.end(), buyout) != ids.end())
        if (auto* adBuyout = addon<fw::store::AdBuyoutAddon>()) adBuyout->restoreAdBuyout();
    if (!ours) return;
    qvlb::Function callback = std::move(m_restorePurchasesCallback);
    // Emptied before the script is called. A callback that asks for another restore stores a new
    // function in this member, and clearing it later would lose that one.
    m_restorePurchasesCallback = qvlb::Function();
    std::vector<std::string> names;
    if (!callback.empty()) {
        // Identifiers without a purchase name leave no hole in the list.
        for (const std::string& id : ids)
            if (std::string name = purchaseName(id); !name.empty()) names.push_back(std::move(name));
    }
    stopObservingWhenIdle(store);
    if (!callback.empty()) callHeld(std::move(callback), "restore_purchases", "callback", std::move(names));
}

void GameBridgeController::failedToRestorePurchasedProducts(fw::store::PurchaseAddon& store, const fw::Error& error) {
    platform::systemLog(("GameBridgeController: Failed to restore products: " + error.description()).c_str());
    if (!releaseGameStill(StoreOperation::Kind::Restore)) return;
    qvlb::Function callback = std::move(m_restorePurchasesCallback);
    m_restorePurchasesCallback = qvlb::Function();
    stopObservingWhenIdle(store);
    // The script hears of the end of a failed restore too, through an empty table. The list is
    // passed explicitly because without it callHeld would call the function with no argument at
    // all.
    if (!callback.empty()) callHeld(std::move(callback), "restore_purchases", "callback", std::vector<std::string>());
}

// The ad buyout.

void GameBridgeController::doAdBuyout(const GameEventContext& event) {
    auto* adBuyout = addon<fw::store::AdBuyoutAddon>();
    if (!adBuyout) return;
    // Bought already: the add-on answers as bought, without a payment, and the
    // callback hears it as any success, named by the buyout's purchase; every such
    // request is answered, each with its own function.
    const bool bought = adBuyout->areAdsDisabled();
    if (bought)
        platform::systemLog("GameBridgeController: the ad buyout was bought already; it is answered without a payment");
    // One purchase of the buyout at a time: a second request is refused and its
    // function released uncalled; the first keeps its own.
    if (!bought && std::any_of(m_storeOperations.begin(), m_storeOperations.end(),
                               [](const StoreOperation& o) { return o.kind == StoreOperation::Kind::AdBuyout; })) {
        platform::systemLog("GameBridgeController: an ad buyout is already under way; this request is refused");
        return;
    }
    std::optional<qvlb::Function> callback = functionParameter(event, "success_callback");
    holdGameStill(StoreOperation::Kind::AdBuyout);
    // The last entry is the operation just opened. The function is stored before the add-on is
    // asked, so an answer given inside the call finds it. Unlike a purchase, a buyout goes ahead
    // without a function.
    if (callback) m_storeOperations.back().callback = std::move(*callback);
    adBuyout->purchaseAdBuyoutWithDelegate(this);
}

// Takes the function out of the oldest open buyout, the same entry that releaseGameStill picks, as
// both search from the front. It has to run before releaseGameStill, which destroys the operation
// together with any function left in it.
qvlb::Function GameBridgeController::takeAdBuyoutCallback() {
    auto found = std::find_if(m_storeOperations.begin(), m_storeOperations.end(),
                              [](const StoreOperation& o) { return o.kind == StoreOperation::Kind::AdBuyout; });
    if (found == m_storeOperations.end()) return {};
    qvlb::Function callback = std::move(found->callback);
    found->callback = qvlb::Function();
    return callback;
}

void GameBridgeController::adBuyoutSucceeded(fw::store::AdBuyoutAddon&, const std::string& transactionId) {
    qvlb::Function callback = takeAdBuyoutCallback();
    if (!releaseGameStill(StoreOperation::Kind::AdBuyout)) return;
    if (!callback.empty()) announceUnit(std::move(callback), "ad_buyout", transactionId);
}

void GameBridgeController::adBuyoutFailed(fw::store::AdBuyoutAddon&, const std::optional<fw::Error>&) {
    // The request's own function goes with it; a later request keeps its own.
    takeAdBuyoutCallback();
    releaseGameStill(StoreOperation::Kind::AdBuyout);
}

// The gameplay interstitial.

void GameBridgeController::showGameplayInterstitial(const GameEventContext& event) {
    std::optional<qvlb::Function> callback = functionParameter(event, "callback");
    auto* ads = addon<fw::ads::AdNetworkAddon>();
    if (!ads) {
        // With no ad to wait for, the function is called at once, so a script that continues from
        // it is not left hanging.
        if (callback) callHeld(std::move(*callback), "show_gameplay_interstitial", "callback");
        return;
    }
    // The closure given to the ad add-on owns the cell, and the controller keeps only a weak
    // reference. That lets dropHeldFunctions release the script's function while the add-on still
    // holds the closure.
    auto cell = std::make_shared<InterstitialCell>();
    if (callback) {
        cell->function = std::move(*callback);
        // Cells whose closures are gone are swept out before a new one is added, so the list does
        // not grow with the number of interstitials shown.
        std::erase_if(m_interstitialCells, [](const std::weak_ptr<InterstitialCell>& c) { return c.expired(); });
        m_interstitialCells.push_back(cell);
    }
    std::weak_ptr<GameBridgeController*> self = m_self;
    ads->showIntersitialForTag(
        kGameplayInterstitialTag,
        [cell, self](int state, const std::string&) {
            auto alive = self.lock();
            GameBridgeController* controller = alive ? *alive : nullptr;
            if (controller && controller->m_services.log)
                controller->m_services.log->interstitialState(kGameplayInterstitialTag, state);
            // Other states are logged and nothing more; these two are the ones that answer the
            // script.
            if (state != fw::ads::kInterstitialWillGiveBackScreen && state != fw::ads::kInterstitialFailed) return;
            // A controller that is gone dropped the function with the others.
            if (!controller || !cell->function) return;
            // Taken out of the cell before the call, so that if both states arrive for one
            // interstitial the function still runs once. The reset is needed because moving the
            // value out leaves the optional engaged.
            qvlb::Function function = std::move(*cell->function);
            cell->function.reset();
            controller->callHeld(std::move(function), "show_gameplay_interstitial", "callback");
        },
        0);
}

// Counts the functions still waiting: a cell whose closure is gone, or whose function was called
// or dropped, is left out.
size_t GameBridgeController::heldInterstitialCallbacks() const {
    size_t held = 0;
    for (const auto& weak : m_interstitialCells)
        if (auto cell = weak.lock(); cell && cell->function) ++held;
    return held;
}

// Holding the game still.

void GameBridgeController::holdGameStill(StoreOperation::Kind kind, const std::string& productId) {
    // The serial tells two operations of the same kind and product apart. Timers carry it and look
    // their operation up when they fire, since the list may have changed by then.
    StoreOperation operation{kind, productId, m_nextStoreOperation++};
    m_view.stopAnimating();
    // Refused while an operation already open holds the lock: they share its key.
    if (unsigned key = 0; m_view.lockAnimationStateWithReturnLockKey(key)) {
        m_purchaseProductAnimationLockKey = key;
        m_holdsAnimationLock = true;
    }
    std::weak_ptr<GameBridgeController*> self = m_self;
    operation.timer = m_application.runtime().runLoop.after(m_storeTimeout, [self, serial = operation.serial] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->onStoreTimeout(serial);
    });
    m_storeOperations.push_back(std::move(operation));
}

bool GameBridgeController::releaseGameStill(StoreOperation::Kind kind, const std::string& productId) {
    // A request that waits for the player has asked the add-on nothing yet: no outcome is its own.
    auto found = std::find_if(m_storeOperations.begin(), m_storeOperations.end(), [&](const StoreOperation& operation) {
        // The product matters for purchases only; a restore or a buyout matches by kind. New
        // operations are appended, so the match is the oldest one open.
        return operation.kind == kind && !operation.awaitingPlayer &&
               (kind != StoreOperation::Kind::Purchase || operation.productId == productId);
    });
    if (found == m_storeOperations.end()) return false;
    settle(found);
    return true;
}

void GameBridgeController::settle(std::vector<StoreOperation>::iterator found) {
    // The record has to leave the list before releaseFrames looks there for others that hold the
    // frames, because the entry left behind would still count as holding. Callers must copy what
    // they need from it beforehand.
    StoreOperation operation = std::move(*found);
    m_storeOperations.erase(found);
    stopOperation(operation);
    releaseFrames(operation);
}

void GameBridgeController::stopOperation(const StoreOperation& operation) {
    // A timer of 0 means there is none to cancel. onStoreTimeout writes that value once its timer
    // has fired.
    if (operation.timer) m_application.runtime().runLoop.cancel(operation.timer);
    if (operation.playerTimer) m_application.runtime().runLoop.cancel(operation.playerTimer);
    if (operation.activity && m_services.presenter) m_services.presenter->removeActivity(*operation.activity);
}

void GameBridgeController::releaseFrames(StoreOperation& operation) {
    // Already false when the time-out restarted the frames. A late outcome then leaves them alone,
    // whatever has stopped or started them since.
    if (!operation.holding) return;
    operation.holding = false;
    // With a purchase and a restore open together, the first to end changes nothing for the view,
    // and the second unlocks it and starts the frames.
    const bool stillHeld = std::any_of(m_storeOperations.begin(), m_storeOperations.end(),
                                       [](const StoreOperation& open) { return open.holding; });
    if (stillHeld) return;
    // Undone in the reverse of holdGameStill's order, the lock first and then the frames. If the
    // view had refused the lock there is no key to give back, but the frames are still started.
    if (m_holdsAnimationLock) m_view.unlockAnimationStateWithLockKey(m_purchaseProductAnimationLockKey);
    m_holdsAnimationLock = false;
    m_view.startAnimating();
}

// A buyout does not keep the observer, as its outcome comes through the delegate passed to the
// buyout add-on. A purchase or restore that ran past the time-out still does, so that its late
// outcome is heard.
void GameBridgeController::stopObservingWhenIdle(fw::store::PurchaseAddon& store) {
    if (std::none_of(m_storeOperations.begin(), m_storeOperations.end(),
                     [](const StoreOperation& operation) { return operation.kind != StoreOperation::Kind::AdBuyout; }))
        store.removeObserver(this);
}

void GameBridgeController::onStoreTimeout(uint64_t serial) {
    auto found = std::find_if(m_storeOperations.begin(), m_storeOperations.end(),
                              [&](const StoreOperation& operation) { return operation.serial == serial; });
    if (found == m_storeOperations.end()) return;
    found->timer = 0;
    if (!found->holding) return;
    platform::systemLog(
        engine::format("GameBridgeController: no store answer after %g seconds; the frames restart", m_storeTimeout)
            .c_str());
    // The record stays: a late outcome still answers the script, once.
    releaseFrames(*found);
}

void GameBridgeController::coverGame(bool covered) {
    // A switch and not a count: after two covers, a single uncover already asks for the frames and
    // the sound again.
    if (covered)
        m_view.stopAnimating();
    else
        m_view.startAnimating();
    if (m_services.setSoundPaused) m_services.setSoundPaused(covered);
    if (m_services.log) m_services.log->gameCovered(covered);
}

void GameBridgeController::showAlert(const char* title, const char* message, const char* button) {
    if (m_services.presenter) m_services.presenter->showAlert({title, message, button, {}});
}

void GameBridgeController::callHeld(qvlb::Function function, const char* event, const char* parameter,
                                    const HeldArgument& argument) {
    const auto* identifier = std::get_if<std::string>(&argument);
    const auto* names = std::get_if<std::vector<std::string>>(&argument);
    // Written before the call, so that transcript lines caused by the function itself come after
    // its own line.
    if (m_services.log) {
        std::string rendered;
        if (identifier) {
            rendered = engine::BridgeLog::quote(*identifier);
        } else if (names) {
            std::vector<std::string> quoted;
            quoted.reserve(names->size());
            for (const std::string& name : *names) quoted.push_back(engine::BridgeLog::quote(name));
            rendered = engine::BridgeLog::renderList(quoted);
        }
        m_services.log->call(event, parameter, rendered);
    }
    // An empty handle has no Lua state to call into, and the method ends here with the line
    // already logged.
    lua_State* L = function.L;
    if (!L) return;
    if (!identifier && !names) {
        function();
        return;
    }
    function.push(L);
    if (identifier) {
        lua_pushlstring(L, identifier->data(), identifier->size());
    } else {
        // Sized for the names and filled from key 1, so {"a", "b"} reaches the script as t[1] =
        // "a" and t[2] = "b". An empty list gives an empty table, not nil.
        lua_createtable(L, static_cast<int>(names->size()), 0);
        int key = 1;
        for (const std::string& name : *names) {
            lua_pushlstring(L, name.data(), name.size());
            lua_rawseti(L, -2, key++);
        }
    }
    // The function lies on the stack with its single argument, the string or the table, above it,
    // which is the count passed here.
    function.pcall(1);
}

void GameBridgeController::announceUnit(qvlb::Function function, const char* event, const std::string& transactionId) {
    callHeld(std::move(function), event, "success_callback", transactionId);
}

// Only the functions go; the operations stay open. A later store outcome still settles its
// operation and restarts the frames but calls nothing, and a purchase parked for the sign-in ends
// in onPlayerSettled without a payment, because its function is missing there.
void GameBridgeController::dropHeldFunctions() {
    m_purchaseCallbacks.clear();
    for (StoreOperation& operation : m_storeOperations) operation.callback = qvlb::Function();
    m_restorePurchasesCallback = qvlb::Function();
    for (const auto& weak : m_interstitialCells)
        if (auto cell = weak.lock()) cell->function.reset();
    m_interstitialCells.clear();
}

}  // namespace app
