#pragma once
// The shell's receiver of the Lua game's events. The start-up makes exactly one,
// with the game's screen; it installs the bridge's delegate (the queries and the
// events) and turns each named event into calls on the application's add-ons and
// screens: ad placements that follow the menu the player is in, analytics, the
// more-games catalogue, the legal pages and privacy policy, sharing through the
// social network and the message sheet, e-mail, scores and leaderboards, the
// ratings question, and the store.
//
// Four events start something whose outcome comes later (a purchase, a restore,
// the ad buyout, a gameplay interstitial); the controller holds the script
// functions they bring until the add-on answers. A held function is taken out of
// its slot before it is called, and it is called last, after the controller's own
// bookkeeping (observer removed, frames restarted), so a callback that starts the
// same thing again finds everything as after the first one. While a purchase,
// restore or buyout is open the game's frames are stopped and the screen's
// animation lock is held; an add-on that never answers releases them after
// storeTimeout seconds. Each started operation has its own pending record: an
// outcome settles the oldest open record of its kind (and product) and nothing
// else, so a late answer after the time-out cannot release the frames held for a
// newer operation; the lock is released, and the purchase add-on no longer
// observed, only when no record is left. A purchase of a product while one of it
// is open (also after its time-out), and an ad buyout while one is being bought, are
// refused before any payment: a purchase's failure path runs at once with the
// add-on's "under way" error, and the open one keeps its function (a buyout bought
// already answers every request, each keeping its own). Units the purchase add-on
// holds for a player (paid in a run that ended before the scripts heard of them,
// or whose grant was not kept) answer that player's next purchase request of their
// product: its function is called once for each, and no payment is made. A
// purchase request made while the player's sign-in is under way waits for it
// before any of that; a sign-in that has not answered within kSignInWait ends the
// request, unpaid and its function uncalled, with the add-on's alert that nothing
// was charged. A success function of a
// purchase or the buyout gets the unit's transaction identifier as its argument,
// the same when the unit is announced again (at least once: a run that ends
// between the call and the store's finish announces it at a later request).
// dropHeldFunctions forgets every held function before the script state goes:
// outcomes after that still release the frames but call nothing.
//
// A missing add-on makes its handler do nothing (after the analytics that come
// before it). Required string parameters that are absent or of another kind skip
// the event with one log line. Main thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/bridge/bridge_delegate.h"
#include "app/bridge/bridge_view_controller.h"
#include "engine/lua/ref.h"
#include "framework/runtime/run_loop.h"
#include "framework/screens/ratings_dialog.h"
#include "framework/social/social_addons.h"
#include "framework/store/store_addons.h"
#include "framework/ui/presenter.h"

namespace fw {
class BaseApplicationController;
class LegalPages;
class MailComposer;
class UrlOpener;
class UserDefaults;
class WebPage;
namespace gc {
class AuthAddon;
}
}  // namespace fw

namespace engine {
class BridgeLog;
namespace localization {
class LocaleNode;
}
}  // namespace engine

namespace app {

// The game's ratings question: asked on every "show_ratings_dialog" that the
// dialog's own limits let through, it counts the consultations in the user
// defaults ("ratings_count") and says yes on the 21st, 41st, 61st ... one, never
// on the first.
class CustomRatingDialog : public fw::RatingsDialog {
public:
    static constexpr const char* kRatingsCountKey = "ratings_count";
    static constexpr int64_t kInterval = 20;

    // `defaults` outlives the dialog; `services` ask the question (none: never asked).
    CustomRatingDialog(std::string applicationId, fw::UserDefaults& defaults, Services services = {})
        : RatingsDialog(std::move(applicationId), std::move(services)), m_defaults(defaults) {}

    // Reads n (absent or negative: 0), stores n + 1, and answers n != 0 and n a multiple of 20.
    bool shouldShowDialog() override;
    void didShowDialog(bool) override {}

private:
    fw::UserDefaults& m_defaults;
};

// Where the controller shows things and what it reaches besides the add-ons; all
// outlive the controller.
struct GameBridgeServices {
    fw::ui::Presenter* presenter = nullptr;
    fw::UrlOpener* urlOpener = nullptr;
    fw::MailComposer* mailComposer = nullptr;
    // A legal page and a web page for each showing; may be empty (nothing shown).
    std::function<std::shared_ptr<fw::LegalPages>()> makeLegalPages;
    std::function<std::shared_ptr<fw::WebPage>()> makeWebPage;
    // Pauses (true) and resumes all game sound; may be empty.
    std::function<void(bool paused)> setSoundPaused;
    // The answers of the bridge's queries (may be null: every answer false).
    const engine::ApplicationFacts* facts = nullptr;
    // The bridge log, or null.
    engine::BridgeLog* log = nullptr;
};

class GameBridgeController : public engine::GameEventController,
                             private fw::store::PurchaseAddonObserver,
                             private fw::store::AdBuyoutDelegate,
                             private fw::social::SocialAddonObserver,
                             private fw::social::TweetAddonObserver {
public:
    // The placements of the ad add-on.
    static constexpr const char* kMainMenuTag = "main_menu";
    static constexpr const char* kGameplayTag = "gameplay";
    static constexpr const char* kGameplayInterstitialTag = "gameplay_interstitial";
    // How long a started purchase, restore or buyout may stay unanswered.
    static constexpr double kDefaultStoreTimeout = 120.0;
    // How long a purchase asked for while the player's sign-in is under way waits
    // for its answer. Past it the request ends with nothing paid (the add-on's
    // notSignedInError), and so does every request until that sign-in answers.
    static constexpr double kSignInWait = 10.0;
    // Unknown purchase names logged per price request; the rest are counted.
    static constexpr size_t kMaxUnknownProductLines = 16;
    // Price texts kept for reuse; the store has few products.
    static constexpr size_t kMaxPriceTexts = 256;
    // Analytics names of the themes a game was started with, kept for reuse.
    static constexpr size_t kMaxStartedGameNames = 64;
    // The bundle's e-mail images are small pictures: larger files are not attached.
    static constexpr size_t kMaxEmailImageBytes = 8u << 20;

    // Installs this controller's delegate (behind the bridge log's layer when there
    // is a log) as the bridge's. `view` and `application` outlive the controller.
    GameBridgeController(BridgeViewController& view, fw::BaseApplicationController& application,
                         GameBridgeServices services);
    ~GameBridgeController() override;
    GameBridgeController(const GameBridgeController&) = delete;
    GameBridgeController& operator=(const GameBridgeController&) = delete;

    // The dispatcher over the event names.
    void onGameEvent(const engine::GameEventContext& event) override;

    // Replaces "{PRODUCT}", "{PLATFORM}" and "{URL}" (any letter case) with the
    // application's name, type and address from the service settings, one pass per
    // placeholder over the text as the previous pass left it. None stays none.
    static std::optional<std::string> processSocialString(const std::optional<std::string>& text);

    void pauseGameplayAds();
    void resumeGameplayAds();

    // The ratings question, made on first use with the service settings'
    // application identifier and review address ("ratings_url" of "platform"; the
    // store's forms under --ratings-url=ios), asked through the presenter.
    fw::RatingsDialog& ratingsDialog();
    void setRatingsDialog(std::shared_ptr<fw::RatingsDialog> dialog) { m_ratingsDialog = std::move(dialog); }

    // Forgets every held script function; the shell calls it before the script state closes.
    void dropHeldFunctions();

    void setStoreTimeout(double seconds) { m_storeTimeout = seconds; }
    double storeTimeout() const { return m_storeTimeout; }

    // State, for tests.
    bool atMainMenu() const { return m_atMainMenu; }
    bool inGame() const { return m_inGame; }
    size_t heldPurchaseCallbacks() const { return m_purchaseCallbacks.size(); }
    // Started purchases, restores and buyouts whose outcome has not come.
    size_t openStoreOperations() const { return m_storeOperations.size(); }
    bool holdsRestoreCallback() const { return !m_restorePurchasesCallback.empty(); }
    bool holdsAdBuyoutCallback() const {
        return std::any_of(m_storeOperations.begin(), m_storeOperations.end(),
                           [](const StoreOperation& o) { return !o.callback.empty(); });
    }
    // Interstitial requests whose function has not been called yet.
    size_t heldInterstitialCallbacks() const;
    const std::shared_ptr<engine::GameBridgeDelegate>& bridgeDelegate() const { return m_bridgeDelegate; }

private:
    // One held interstitial function; shared by the request's completion and the
    // controller's list, which empties it when the scripts go.
    struct InterstitialCell {
        std::optional<qvlb::Function> function;
    };

    template <class T>
    T* addon() const;

    void onMainMenuAppeared();
    void onMainMenuDisappeared();
    void onShieldStoreAppeared();
    void onShieldStoreDisappeared();
    void onStartGame(const std::string& theme);
    void onGameOver(const std::string& theme);
    void onQuitGame(const std::string& theme);
    void onLeaderboardUI(const std::string& name);
    void postScore(const std::string& name, const std::string& score);
    void onFacebook(const engine::GameEventContext& event);
    void onTwitter(const engine::GameEventContext& event);
    void onEmail(const engine::GameEventContext& event, const std::string& theme);
    void showMoreGames();
    void showLegalInformation();
    void showPrivacyPolicy();
    void launchKVPRAppStoreURL();

    void onPurchasePriceRequest(const engine::GameEventContext& event);
    void onPurchase(const engine::GameEventContext& event, const std::string& purchaseName);
    // A purchase request for the player whose data is current: the units that wait
    // for that player answer it, else it is paid for.
    void purchase(fw::store::PurchaseAddon& store, const std::string& id, const std::string& purchaseName,
                  qvlb::Function callback);
    // Whether a purchase of `id` is open (also one that waits for the player).
    bool purchaseOpen(const std::string& id) const;
    // Holds a purchase request (the game still, its callback kept) until the
    // sign-in under way has answered (it then goes on), or kSignInWait has passed
    // (it then ends, unpaid).
    void awaitPlayer(fw::gc::AuthAddon& auth, const std::string& id, qvlb::Function callback);
    void onPlayerSettled(uint64_t serial, bool timedOut);
    // The function of the oldest open ad buyout request, taken out of it.
    qvlb::Function takeAdBuyoutCallback();
    // A purchase's failure: the log line, analytics, the add-on's dialog.
    void purchaseFailed(fw::store::PurchaseAddon& store, const std::string& id, const fw::Error& error);
    void restorePurchases(const engine::GameEventContext& event);
    void doAdBuyout(const engine::GameEventContext& event);
    void showGameplayInterstitial(const engine::GameEventContext& event);

    // One started purchase, restore or buyout, from its start to its outcome.
    struct StoreOperation {
        enum class Kind { Purchase, Restore, AdBuyout };
        Kind kind;
        // The product of a purchase.
        std::string productId;
        uint64_t serial = 0;
        // It keeps the frames stopped; cleared by its time-out, after which the
        // record stays only to settle a late outcome.
        bool holding = true;
        fw::RunLoop::TimerId timer = 0;
        // A purchase that waits for the player's sign-in: its bound, and what the
        // player sees meanwhile.
        // The success function of an ad buyout request: each request keeps its own.
        qvlb::Function callback{};
        bool awaitingPlayer = false;
        fw::RunLoop::TimerId playerTimer = 0;
        std::optional<fw::ui::ActivityId> activity{};
    };

    // Records the start of an operation: frames stopped and the screen's lock taken
    // by the first holder (the lock has one holder: overlapping operations share
    // it), its time-out started.
    void holdGameStill(StoreOperation::Kind kind, const std::string& productId = {});
    // Settles the oldest open record of `kind` (and product, for purchases): true
    // when there was one. The frames restart when no record holds them any more,
    // and the purchase add-on is no longer observed when no purchase or restore is open.
    bool releaseGameStill(StoreOperation::Kind kind, const std::string& productId = {});
    // Takes the record out: its timers stopped, what it shows taken down, its hold ended.
    void settle(std::vector<StoreOperation>::iterator found);
    // Its timers stopped and what it shows taken down.
    void stopOperation(const StoreOperation& operation);
    // Ends `operation`'s hold; the last holder unlocks and restarts the frames.
    void releaseFrames(StoreOperation& operation);
    void stopObservingWhenIdle(fw::store::PurchaseAddon& store);
    void onStoreTimeout(uint64_t serial);
    // A platform dialog (mail, social, message sheet) covers the game: frames
    // stopped and sound paused, without the lock; both back when it goes.
    void coverGame(bool covered);
    void showAlert(const char* title, const char* message, const char* button);
    // What a held function is called with: nothing, a paid unit's transaction
    // identifier (a string), or a table of names.
    using HeldArgument = std::variant<std::monostate, std::string, std::vector<std::string>>;
    // Calls `function` (taken out of its slot) with `argument`, logging the call.
    void callHeld(qvlb::Function function, const char* event, const char* parameter, const HeldArgument& argument = {});
    // Tells the script of one paid unit: every success callback of a purchase or
    // the buyout, however the unit came (its own purchase, or announced again at a
    // later request), is called here with the unit's transaction identifier, so a
    // script that saves what it grants can tell a repeat.
    void announceUnit(qvlb::Function function, const char* event, const std::string& transactionId);

    // PurchaseAddonObserver.
    void completedTransactionForProductWithId(fw::store::PurchaseAddon& addon, const std::string& productId,
                                              const std::string& transactionId) override;
    void failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon& addon, const std::string& productId,
                                                     const fw::Error& error) override;
    void restoredPurchasedProducts(fw::store::PurchaseAddon& addon,
                                   const std::vector<std::string>& productIds) override;
    void failedToRestorePurchasedProducts(fw::store::PurchaseAddon& addon, const fw::Error& error) override;
    // AdBuyoutDelegate.
    void adBuyoutSucceeded(fw::store::AdBuyoutAddon& addon, const std::string& transactionId) override;
    void adBuyoutFailed(fw::store::AdBuyoutAddon& addon, const std::optional<fw::Error>& error) override;
    // Social and message-sheet observers: frames and sound held while a dialog is up.
    void socialAddonWillShowDialog(fw::social::SocialAddon& addon) override;
    void socialAddonDidDismissDialog(fw::social::SocialAddon& addon) override;
    void tweetAddonWillShowDialog(fw::social::TweetAddon& addon) override;
    void tweetAddonDidDismissDialog(fw::social::TweetAddon& addon) override;

    BridgeViewController& m_view;
    fw::BaseApplicationController& m_application;
    GameBridgeServices m_services;
    std::shared_ptr<engine::GameBridgeDelegate> m_bridgeDelegate;
    // What the bridge holds: the delegate, or the log's layer over it.
    std::shared_ptr<engine::GameBridgeDelegate> m_installedDelegate;
    bool m_atMainMenu = false;
    bool m_inGame = false;
    std::map<std::string, qvlb::Function> m_purchaseCallbacks;
    qvlb::Function m_restorePurchasesCallback;
    // The key of the screen's lock while any open operation holds the frames.
    unsigned m_purchaseProductAnimationLockKey = 0;
    bool m_holdsAnimationLock = false;
    std::vector<std::weak_ptr<InterstitialCell>> m_interstitialCells;
    // Shared: a question on screen keeps its dialog until it is answered.
    std::shared_ptr<fw::RatingsDialog> m_ratingsDialog;
    // Started purchases, restores and buyouts not yet answered, oldest first.
    std::vector<StoreOperation> m_storeOperations;
    uint64_t m_nextStoreOperation = 1;
    double m_storeTimeout = kDefaultStoreTimeout;
    // A purchase waited kSignInWait for the sign-in under way: later ones end at
    // once, unpaid, until it answers.
    bool m_signInWaitedOut = false;
    // Completions that outlive the controller find it gone through this.
    std::shared_ptr<GameBridgeController*> m_self;
    // The text node of each price text seen, shared by the lstrings made from it
    // (text nodes are never changed), so a price request makes no text anew.
    std::unordered_map<std::string, std::shared_ptr<engine::localization::LocaleNode>> m_priceTexts;
    // "STARTED_GAME_<THEME>" by theme: a game is started every round. Entries are
    // never changed or removed, so a name stays put while a provider reads it.
    std::unordered_map<std::string, std::string> m_startedGameNames;
};

}  // namespace app
