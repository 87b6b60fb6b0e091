#pragma once
// The purchase add-on over a store client: it asks the store for the game's
// products and prices, buys and restores them, and keeps a tamper-evident ledger
// (a SecurePropertyList, "Documents/___a13/__a13.plist") that counts per product
// the units bought ("__c99") and those the publisher's web service has not heard
// of yet ("__d12"), with the player's id ("__e22") and the key the service gave
// last ("__k34", the verification code shown to the player), and the store's
// transactions it has counted ("__h47"), written with the counts so that a
// transaction the store delivers again is finished without being counted twice.
// While a purchase of a product is under way, a second is refused at once with
// underWayError, before any payment. A unit the store delivers with no purchase of
// it under way (paid in a run that ended before the game heard of it, whether or
// not the ledger counted it then) is counted once and left unfinished in the store
// until the game takes it with announceUnannouncedUnits: a transaction is finished
// only once its unit was announced, so one still unfinished at a launch may not
// have been, and is announced then. A non-consumable is owned when the store holds
// its purchase, the ledger counts it, or an observer knows it bought (the ad
// buyout's flag): a purchase of it is answered as completed on the next turn,
// without a payment, named by the purchase the store holds (empty where none
// holds it), and a restore gives it back.
// A unit announced to the game is finished only once the grant keeper says the
// game kept its grant (the player's saved data written); otherwise it waits,
// unfinished, for its player's next request of the product, as a unit of an
// earlier run does, and the player is told once that it is kept for them. A
// payment carries the player mark of the player it is made for, and a unit of a
// consumable is granted only into that player's data: a waiting unit answers only
// that player's request (another player's request pays its own), and one
// delivered while another player's data is current ends its purchase with
// kPlayerChangedCode and waits for its player. A unit without a mark goes to the
// data that takes unmarked units; one whose mark fails its check, to the player
// its signature names, else to anyone.
// The ledger is changed under its advisory lock, read again first when another
// process saved it. A unit the ledger could not save is not counted: the game
// hears the purchase failed, and the store keeps the transaction for the next
// launch. No payment is asked for while the ledger cannot be read, nor unless a
// save of it succeeds just before (canPurchase answers NO after a failed save,
// until one succeeds again).
//
// Reports go to "/purchases/record" one at a time on a serial operation queue: a
// purchase starts the chain on the next run-loop turn (so purchases heard in one
// turn are reported together), each reply takes off what it reported and the
// chain goes on with the next product that has unreported units. A failed report
// ends the chain until the next activation. A restore asks "/purchases/restore"
// for the counts the service holds, merges them (units the service has not heard
// of are kept and reported), then asks the store for its own restore.
//
// Simulated mode (the device is the simulator, model 0, on a system below 5):
// every product has the price "$13.37" and a purchase records itself 2.5 seconds
// later without the store.
//
// Main thread only; the reports and the restore request run on the add-on's queue
// and hand their answers back through the run loop. The add-on's end cancels their
// exchanges, so it never waits for the network.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/store_addons.h"
#include "framework/store/store_client.h"
#include "framework/ui/presenter.h"
#include "framework/ws/client.h"
#include "framework/xdg/mail_composer.h"

namespace fw {
struct Runtime;
}

namespace fw::store {

class StorePurchaseAddon : public PurchaseAddon, private StoreObserver {
public:
    // The add-on's own error domain (unknown product identifiers, code -1).
    static constexpr const char* kErrorDomain = kPurchaseErrorDomain;
    // Ledger keys.
    static constexpr const char* kUserIdKey = "__e22";
    static constexpr const char* kProductsKey = "__b06";
    static constexpr const char* kBoughtKey = "__c99";
    static constexpr const char* kUnreportedKey = "__d12";
    static constexpr const char* kUserKeyKey = "__k34";
    // The store's transactions already counted, one identifier a line, oldest
    // first: written with the counts, so a transaction the store delivers again
    // is finished without being counted twice. Absent in older ledgers.
    static constexpr const char* kDeliveredKey = "__h47";
    static constexpr size_t kMaxDeliveredIds = 10000;
    // Error code (the add-on's domain) of a purchase whose unit the ledger could not save.
    static constexpr int kNotSavedCode = -2;
    // Error code of a purchase refused before its payment: the ledger cannot be saved.
    static constexpr int kLedgerRefusedCode = -4;
    // Error code of a purchase whose unit came while another player's data was
    // current: it waits, paid, for the player it was bought for.
    static constexpr int kPlayerChangedCode = -5;
    // What the player is told (as an error of this code, through
    // showPurchaseErrorDialogForError) when the game's saved data could not keep
    // a unit's grant: it is kept for them.
    static constexpr int kGrantNotKeptCode = -6;
    // Counts are kept within this range.
    static constexpr int64_t kMaxCount = 1000000;
    static constexpr double kRefreshInterval = 300.0;
    static constexpr double kPaymentDelay = 0.75;
    static constexpr double kSimulatedPurchaseDelay = 2.5;

    struct Context {
        Runtime& runtime;
        std::shared_ptr<StoreClient> store;
        // Not owned; must outlive the add-on's use of them. Null: nothing shown.
        ui::Presenter* presenter = nullptr;
        MailComposer* mailComposer = nullptr;
        // The application's bundle identifier ("gameid" of the reports).
        std::string gameId;
        // The ledger's file; empty: "<Documents>/___a13/__a13.plist".
        std::string ledgerPath;
        // The web service; none: the process's configuration at each request.
        std::optional<ws::ServiceConfig> service;
    };

    // Identifiers outside [A-Za-z0-9._-]{1,128} are dropped with a log line: the
    // report could not carry them.
    StorePurchaseAddon(const std::vector<std::string>& productIds, Context context);
    ~StorePurchaseAddon() override;

    static bool isValidIdentifier(const std::string& text);

    // What a restore reply gives: the products with their counts (clamped to
    // 0..kMaxCount), the user key, and what was wrong with the rest, a line each.
    struct RestoreReply {
        std::vector<std::pair<std::string, int64_t>> products;
        std::optional<std::string> userKey;
        std::vector<std::string> problems;
    };
    static RestoreReply parseRestoreReply(const Json::Value& reply);
    static std::string defaultLedgerPath();

    // PurchaseAddon.
    std::string priceForProductWithId(const std::string& productId) override;
    bool haveProducts() override;
    bool canPurchase() override;
    void showNoProductsErrorDialog() override;
    void showCannotPurchaseErrorDialog() override;
    void purchaseProductWithProductId(const std::string& productId) override;
    bool isPurchaseUnderWay(const std::string& productId) const override { return m_underWay.count(productId) > 0; }
    int announceUnannouncedUnits(const std::string& productId, const Announce& announce) override;
    void restoreProducts() override;
    void showPurchaseErrorDialogForError(const Error& error) override;
    void grantsSaved() override;
    void grantsDropped() override;

    // ApplicationControllerAddon.
    void applicationDidBecomeActive() override;
    void heavyInitialization() override;

    void refreshProducts();
    int numberPurchasedForProductWithId(const std::string& productId) const override;
    // A non-consumable that the store holds as bought (named by that purchase), that
    // the ledger counts (as the store describes the product) or that an observer
    // knows bought: the one answer to "bought before?" of a purchase and a restore.
    std::optional<std::string> ownedUnit(const std::string& productId) override;
    bool ownsProduct(const std::string& productId) { return ownedUnit(productId).has_value(); }
    // The ledger can be read, and its last save in this run did not fail.
    bool ledgerAcceptsPayments() const;
    int totalNumberOfProductsPurchased() const override;
    // The user key, none when the ledger has none.
    std::optional<std::string> userIdentifier() const;
    void showUserIdentifier();
    // Empties the ledger (user id and key included) and writes it; the id in
    // memory stays.
    void clearPurchaseHistory();
    void allertUserOfRestoreProductsResult();
    // One unit more bought and unreported, the ledger written, the report chain
    // started on the next turn.
    void recordPurchaseForProductWithId(const std::string& productId);
    enum class Recorded { Counted, AlreadyCounted, NotSaved };
    // The same for the store's transaction `transactionId` (empty: none), under the
    // ledger's lock: a transaction counted before is not counted again, and a unit
    // the ledger could not save is not counted at all.
    Recorded recordPurchase(const std::string& productId, const std::string& transactionId);
    static bool isCounted(const engine::plist::Value::Dictionary& ledger, const std::string& transactionId);
    bool isSimulated() const;

    bool lastReportFailed() const { return m_lastReportFailed; }
    bool lastRequestFailed() const { return m_lastRequestFailed; }
    bool isReporting() const { return m_reportInFlight; }
    bool isRestoring() const { return m_restoring; }
    const std::vector<std::string>& restoredPurchases() const { return m_restoredPurchases; }
    const SecurePropertyList& ledger() const { return m_ledger; }
    const std::set<std::string>& productIds() const { return m_productIds; }
    // Operations queued or running (tests wait for 0).
    size_t pendingOperations() const { return m_queue.operationCount(); }

private:
    struct ReportResult;
    struct RestoreResult;
    // A unit left unfinished until the game keeps its grant: its transaction, and
    // the player mark of its payment.
    struct Waiting {
        // Why it waits: paid in a run that ended before the game kept it, or in
        // this run and its grant not kept, or come while another player played.
        enum class Since { EarlierRun, GrantNotKept, OtherPlayer };
        std::string transaction;
        std::string player;
        // The mark fails its check (`player` empty): whom it names is asked of the
        // store; while it names none of the home's players, any player takes it.
        bool playerDamaged = false;
        // False for a simulated unit: no store holds it, so none finishes it.
        bool inStore = true;
        Since since = Since::EarlierRun;
        // Granted into the current saved data, whose save was refused: the next
        // save that writes that data whole keeps the grant, and finishes the unit.
        bool grantInData = false;
    };

    // StoreObserver.
    void productsReceived(const std::vector<Product>& products, const std::vector<std::string>& invalid) override;
    void productsRequestFailed(const Error& error) override;
    void updatedTransactions(const std::vector<Transaction>& transactions) override;
    void restoreFinished() override;
    void restoreFailed(const Error& error) override;
    void restoreEnded();

    void openLedger();
    engine::plist::Value::Dictionary* entries(bool create);
    engine::plist::Value::Dictionary* entry(const std::string& productId, bool create);
    static int64_t count(const engine::plist::Value::Dictionary& entry, const char* key);
    void simulatePurchaseForProductWithId(const std::string& productId, const std::string& player);
    // The player mark a payment asked for now carries: the player source's, when
    // it could stand in the store's record; else none.
    std::string paymentPlayer() const;
    // After a unit of a purchase under way was announced: true when the game kept
    // its grant; otherwise the unit waits again, unfinished, for its player, who
    // is told so once.
    bool grantKeptOrWaits(const std::string& productId, Waiting unit);
    // Whether `unit` goes into the data `players` make current; a damaged mark is
    // first matched to the player its signature names.
    bool isCurrentPlayers(Waiting& unit, const Players& players) const;
    // Whether `unit` goes to whoever asks: its mark fails its check and its
    // signature names none of the home's players.
    bool takenByAnyone(Waiting& unit, const Players& players) const;
    // A unit of a purchase under way, as it comes: true when it is the current
    // player's (or the product is not used up); otherwise it waits for its player
    // and the purchase fails with kPlayerChangedCode.
    bool deliveredToItsPlayer(const std::string& productId, Waiting unit);
    bool isConsumable(const std::string& productId) const;
    // The alert of a unit whose grant the game's saved data could not keep, once a unit.
    void tellGrantNotKept(const std::string& transactionId);
    // What the restore's alert adds about the units that wait: those kept for the
    // current player, and those kept for other players of the home (named where
    // the player source names them), or, while who plays is not known, for the
    // players who paid; empty when none waits.
    std::string waitingUnitsNote();
    static Error notSavedError();
    Error ledgerRefusedError() const;
    // Writes the ledger as it is: false (and payments refused) when it cannot be saved.
    bool ledgerSaves();
    // Notes the outcome of a ledger save; answers `saved`.
    bool noteLedgerSave(bool saved);
    // Why the ledger cannot take a purchase now.
    std::string ledgerProblem() const;
    void scheduleReport();
    void reportPurchases();
    void recordResponse(const ReportResult& result);
    void restoreResponse(const RestoreResult& result);
    ws::ServiceConfig serviceConfig() const;
    void setUserKey(const std::optional<std::string>& key);

    void showActivityUIWithText(const std::string& text);
    void dismissActivityUI();
    void showAlert(const std::string& title, const std::string& message, const std::string& button);
    void fireCompleted(const std::string& productId, const std::string& transactionId);
    void fireFailed(const std::string& productId, const Error& error);
    // Drops the pending answers of the queue's operations, waiting for the running one.
    void drainQueue();

    Runtime& m_runtime;
    std::shared_ptr<StoreClient> m_store;
    ui::Presenter* m_presenter;
    MailComposer* m_mailComposer;
    std::string m_gameId;
    std::optional<ws::ServiceConfig> m_service;
    std::set<std::string> m_productIds;
    std::vector<Product> m_products;
    SecurePropertyList m_ledger;
    std::string m_userId;
    std::optional<ui::ActivityId> m_activity;
    bool m_restoring = false;
    bool m_initialRefresh = false;
    bool m_lastReportFailed = false;
    bool m_lastRequestFailed = false;
    bool m_reportInFlight = false;
    bool m_reportScheduled = false;
    std::optional<double> m_lastRefresh;
    std::vector<std::string> m_restoredPurchases;
    // Products whose purchase was started in this run and has had no outcome yet.
    std::set<std::string> m_underWay;
    // Units delivered with no purchase of theirs under way, and units whose grant
    // the game could not keep, by product, oldest first, until announced and kept.
    std::map<std::string, std::vector<Waiting>> m_unannounced;
    // The last ledger save of this run failed.
    bool m_ledgerSaveFailed = false;
    // Units whose player was told that the game could not keep their grant.
    std::set<std::string> m_toldGrantNotKept;
    std::vector<RunLoop::TimerId> m_timers;
    // Checked on the main thread by the answers handed back: false once the add-on goes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The requests' exchanges, cancelled when the add-on goes.
    std::shared_ptr<ws::ExchangeCancellation> m_exchanges = std::make_shared<ws::ExchangeCancellation>();
    OperationQueue m_queue{1};
};

}  // namespace fw::store
