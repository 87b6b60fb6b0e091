#pragma once
// Stand-in for the application store: Linux has none, so this store simulates one
// on the machine and charges nothing. It replaces the platform's product requests,
// payment queue and restore; the purchase add-on cannot tell the difference.
//
//   - Products come from a JSON catalogue (the bundle's "store/catalogue.json"):
//     {"products": [{"identifier", "title", "description", "price" (a decimal
//     string), "currency", "locale", "consumable"}]}. Entries with a missing
//     identifier, a price that is not a non-negative decimal, or an unknown
//     currency are skipped one by one with a log line; a catalogue that is not
//     JSON gives no products. Requests answer 0.2 seconds later; identifiers not
//     in the catalogue come back as invalid.
//   - A payment shows the sheet "Confirm Your In-App Purchase" with "Cancel" and
//     "Buy" (or is answered by the auto-confirm setting, for headless runs). Cancel
//     fails it with {"SKErrorDomain", 2}; Buy completes it 0.5 seconds later.
//   - Purchases are kept in "Library/LocalStore/transactions.plist" under the home
//     directory (0600 as finished.plist, written atomically), each with a receipt:
//     HMAC-SHA256 over its fields with a key kept in the keychain
//     ("__kvLocalStoreReceiptKey_", 32 random bytes made at first use). A record
//     whose receipt does not verify is never delivered, and the file is kept aside
//     once as ".corrupt" before the next write. The identifiers of finished transactions
//     are kept in a tamper-evident list beside it ("finished.plist"), and a
//     transaction finished once is never delivered again, whatever copy of the
//     file appears. Both files are written within what their readers take, and
//     saved under an advisory lock that another process on the same home waits
//     for: it reads what this one saved before it changes anything. A purchase the
//     file could not keep (a full disk) fails instead of arriving.
//   - A payment's player mark (the purchase add-on's, empty for none) is kept
//     with its purchase, signed apart from its receipt, and comes back with it; a
//     mark that fails its check comes back as damaged, and paymentNamesPlayer
//     tells whom its signature names.
//   - Unfinished purchases are delivered again when an observer is set, as the
//     platform's queue does. One whose product left the catalogue is dropped after
//     30 days; one of a product still sold waits for ever. Without the receipt key
//     (the keychain lost it) unfinished purchases wait, logged, and payments are
//     refused until it is back (paymentsRefusal says so). A file whose purchases are
//     all finished needs no key: it is kept aside, a new key made, and payments go on.
//     The non-consumables it bought stay bought: before the new key is saved,
//     finished.plist names each one's product and first purchase
//     ("kept_aside_owned", only identifiers of this store's making), signed with
//     the new key, and no key is made while that cannot be saved. A purchase whose
//     record could not be written fails with kNotKeptCode: nothing was charged.
//   - finished.plist names every non-consumable bought here, not only those kept
//     aside: with its finish, at a launch that finds one unnamed, and before a file
//     whose records do not verify goes aside. The list is taken whichever key signed
//     it (a keychain put back from before a recovery holds an older key), and signed
//     anew with this home's key at its next save, which earlier versions require.
//   - A non-consumable is owned when a record of this home names it: a verified
//     one, or (by an identifier of this store's making) one waiting for its key,
//     one whose receipt does not verify, or finished.plist's list. A wrong "owned"
//     gives away no more than the ad buyout's flag in the defaults (or a ledger
//     edited to count it) already does; a wrong "not owned" charges twice. A payment
//     for it shows no sheet and comes back as a restored transaction of its first
//     purchase, nothing charged; a restore gives back each, once, under that same
//     original identifier. Consumables are not restored.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/file_io.h"
#include "engine/storage/store_lock.h"
#include "framework/runtime/run_loop.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/store_client.h"
#include "framework/ui/presenter.h"

namespace fw::store {

class LocalStore : public StoreClient {
public:
    static constexpr const char* kReceiptKeyItem = "__kvLocalStoreReceiptKey_";
    static constexpr double kProductsDelay = 0.2;
    static constexpr double kPurchaseDelay = 0.5;
    static constexpr double kUnsoldTransactionLifetime = 30 * 24 * 3600.0;
    // The catalogue is read up to this size.
    static constexpr size_t kMaxFileBytes = size_t(1) << 20;
    // The transactions file is read up to the stores' limit, and written within it:
    // the oldest finished consumables go first when it would grow past it.
    static constexpr size_t kMaxTransactionsFileBytes = engine::storage::kMaxStoreFileBytes;
    static constexpr size_t kMaxTransactions = 10000;
    // Key of finished.plist: the identifiers of finished transactions, one a line,
    // oldest first, at most kMaxTransactions. A string, so that its checksum covers
    // it; files of earlier versions hold an array under "finished" instead.
    static constexpr const char* kFinishedIdsKey = "finished_ids";
    // Key of finished.plist: a dictionary from the product of a non-consumable to
    // the identifier of its first purchase, for every non-consumable bought here
    // (earlier versions wrote it only for the records kept aside because the receipt
    // key was lost, and keep it as it is).
    static constexpr const char* kKeptAsideOwnedKey = "kept_aside_owned";
    // Key of finished.plist: the HMAC-SHA256 of that dictionary under the receipt
    // key, written with it. Earlier versions take the list only when it verifies
    // under the key there is (or there is none); this one takes it either way.
    static constexpr const char* kKeptAsideOwnedMacKey = "kept_aside_owned_mac";

    enum class Failure { None, Cancel, NotAllowed, Network, InvalidProducts };
    enum class AutoConfirm { Ask, Buy, Cancel };

    struct Options {
        std::string cataloguePath;
        // Empty: "<home>/Library/LocalStore".
        std::string directory;
        // False: payments are not allowed (the store is off).
        bool paymentsAllowed = true;
        Failure failure = Failure::None;
        AutoConfirm autoConfirm = AutoConfirm::Ask;
    };

    // The catalogue is read here; the transactions file too.
    LocalStore(RunLoop& loop, const ShellClock& clock, ui::Presenter* presenter, Options options);
    ~LocalStore() override;

    static std::string defaultDirectory();
    // "cancel", "not_allowed", "network", "invalid_products"; none for others.
    static std::optional<Failure> failureFromText(const std::string& text);

    void setObserver(StoreObserver* observer) override;
    void requestProducts(const std::vector<std::string>& productIds) override;
    bool canMakePayments() const override;
    std::optional<Error> paymentsRefusal() const override;
    using StoreClient::addPayment;
    void addPayment(const std::string& productId, const std::string& player) override;
    void finishTransaction(const std::string& transactionId) override;
    void restoreCompletedTransactions() override;
    std::optional<std::string> ownedPurchase(const std::string& productId) const override;
    bool holdsUncheckedPurchases() const override;
    bool paymentNamesPlayer(const std::string& transactionId, const std::string& player) const override;

    const std::map<std::string, Product>& catalogue() const { return m_catalogue; }
    std::string transactionsPath() const;

    // One kept purchase, as in the file.
    struct Record {
        std::string identifier;
        std::string product;
        double date = 0;
        std::string state;
        std::string original;
        bool finished = false;
        std::vector<uint8_t> receipt;
        // The payment's player mark ("player", absent in files of earlier versions),
        // signed apart ("player_receipt"), so that those versions still verify the
        // record. A mark whose signature fails is kept as it is, and not trusted: the
        // purchase goes to the player its signature names (paymentNamesPlayer).
        std::string player;
        std::vector<uint8_t> playerReceipt;
        // In memory: the mark fails its check.
        bool playerDamaged = false;
    };
    // An identifier the store makes: "LS-" and 16 hexadecimal digits (upper case).
    static bool isTransactionIdentifier(const std::string& text);
    // The signature of a kept-aside list under `key`.
    static std::vector<uint8_t> keptAsideMac(const std::map<std::string, std::string>& owned,
                                             const std::vector<uint8_t>& key);
    // The receipt of `record` under `key`, and the signature of a player mark on
    // the transaction `identifier`.
    static std::vector<uint8_t> receiptFor(const Record& record, const std::vector<uint8_t>& key);
    static std::vector<uint8_t> playerReceiptFor(const std::string& identifier, const std::string& player,
                                                 const std::vector<uint8_t>& key);
    // Parses a transactions file's bytes; false (with `error`) when it is not a
    // property list of the expected shape. Records of the wrong shape are skipped
    // and counted in `skipped`.
    static bool parseTransactions(const std::vector<uint8_t>& bytes, std::vector<Record>& records, size_t& skipped,
                                  std::string& error);
    const std::vector<Record>& records() const { return m_records; }

    // The serialized transactions file of `records`.
    static std::string transactionsFileBytes(const std::vector<Record>& records);

private:
    // What a read of the transactions file found.
    struct Loaded {
        bool read = false;  // false: damaged or refused; nothing in it is taken
        std::vector<Record> records;
        std::vector<Record> waiting;
        bool keyMissing = false;
        bool keepAside = false;
        // The file, or records in it, could not be read or checked.
        bool unread = false;
        // Records were marked finished or dropped: the file should be written.
        bool changed = false;
        // The file's version as noted before it was read: a save of another writer
        // after that is seen as a change, never taken for what was read.
        std::optional<engine::storage::FileVersion> version;
    };
    void loadCatalogue(const std::string& path);
    Loaded loadTransactions();
    void take(Loaded loaded);
    // Under the transactions file's lock: the file read again when another process
    // saved it, `change` applied to the records (answering whether there is
    // anything to write) and the file written. A failed write puts the records
    // back; answers false then.
    bool saveTransactions(const std::function<bool()>& change);
    bool writeTransactions();
    // The finished identifiers of finished.plist's contents, oldest first.
    static std::vector<std::string> finishedIdsOf(const engine::plist::Value::Dictionary& properties);
    // finished.plist's identifiers and its non-consumables named, as read or saved last.
    void takeFinishedList();
    // The non-consumables finished.plist names (those of the shape a record of the
    // store has), and the list written into its contents signed with `key`.
    static std::map<std::string, std::string> namedOwned(const engine::plist::Value::Dictionary& properties);
    static void signNamedOwned(engine::plist::Value::Dictionary& properties,
                               const std::map<std::string, std::string>& named, const std::vector<uint8_t>& key);
    // A change of finished.plist, its folder made the player's alone first.
    bool updateFinished(const std::function<bool(engine::plist::Value::Dictionary&)>& change);
    // finished.plist made to name every non-consumable owned here, signed with the
    // receipt key; false when that could not be saved. Nothing without a key.
    bool nameOwned();
    // A record that cannot be checked still makes its product owned: a purchase of a
    // non-consumable, by an identifier of the store's making.
    bool isCarried(const Record& record) const;
    // Such a record carried into the file when the one it was read from goes aside:
    // finished, without its player mark, signed with `key`.
    static Record carriedWith(const Record& record, const std::vector<uint8_t>& key);
    // A new receipt key, saved in the keychain once finished.plist names the
    // non-consumables bought in this home (those kept aside already and those of
    // `keptAside`, records that go aside for a lost key), signed with it; none
    // (and no key) when that cannot be saved.
    std::optional<std::vector<uint8_t>> makeReceiptKey(const std::vector<Record>& keptAside);
    bool isNonConsumable(const std::string& productId) const;
    // The non-consumables owned in this home, each with its first purchase: the
    // verified records first, then those waiting for their key, those whose receipts
    // do not verify, then those finished.plist names. The one answer to "bought
    // before?" of a payment, a restore and ownedPurchase.
    std::map<std::string, std::string> ownedPurchases() const;
    // The receipt key; none when the keychain holds none of the right size.
    std::optional<std::vector<uint8_t>> receiptKey() const;
    // The receipt key, made when there is none.
    std::optional<std::vector<uint8_t>> receiptKeyOrNew();
    void deliverLater(std::vector<Transaction> transactions);
    void deliverUnfinished();
    void confirmed(const std::string& transactionId, const std::string& productId, bool buy);
    Transaction transactionOf(const Record& record) const;
    // The failure of a purchase whose record could not be kept (before any charge).
    static Error notKeptError();
    std::string newIdentifier() const;
    void after(double seconds, std::function<void()> fn);

    RunLoop& m_loop;
    const ShellClock& m_clock;
    ui::Presenter* m_presenter;
    Options m_options;
    StoreObserver* m_observer = nullptr;
    std::map<std::string, Product> m_catalogue;
    std::vector<Record> m_records;
    // Records that wait for the receipt key, carried unchanged into every write.
    std::vector<Record> m_waiting;
    // Transactions in memory only: purchasing, failed and restored ones.
    std::map<std::string, Transaction> m_transient;
    SecurePropertyList m_finished;
    std::set<std::string> m_finishedIds;
    // Product to first purchase of the non-consumables finished.plist names (whichever
    // key signed the list), and whether the present key did not.
    std::map<std::string, std::string> m_ownedAside;
    bool m_namedUnsigned = false;
    bool m_reportedUnsigned = false;
    // A read of the transactions file found what it could not read or check.
    bool m_unread = false;
    // The transactions file as last read or written here.
    std::optional<engine::storage::FileVersion> m_seen;
    bool m_keepAside = false;
    bool m_keyMissing = false;
    std::vector<RunLoop::TimerId> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw::store
