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
//     directory (0600, written atomically), each with a receipt: HMAC-SHA256 over
//     its fields with a key kept in the keychain ("__kvLocalStoreReceiptKey_", 32
//     random bytes made at first use). A record whose receipt does not verify is
//     neither delivered nor restored, and the file is kept aside once as
//     ".corrupt" before the next write. The identifiers of finished transactions
//     are kept in a tamper-evident list beside it, and a transaction finished once
//     is never delivered again, whatever copy of the file appears.
//   - Unfinished purchases are delivered again when an observer is set, as the
//     platform's queue does. One whose product left the catalogue is dropped after
//     30 days; one of a product still sold waits for ever. Without the receipt key
//     (the keychain lost it) unfinished purchases wait, logged, and payments are
//     refused until it is back.
//   - Restore gives back every non-consumable bought, as restored transactions
//     with their original identifier; consumables are not restored.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/run_loop.h"
#include "framework/secure_property_list.h"
#include "framework/store/store_client.h"
#include "framework/ui/presenter.h"

namespace fw::store {

class LocalStore : public StoreClient {
public:
    static constexpr const char* kReceiptKeyItem = "__kvLocalStoreReceiptKey_";
    static constexpr double kProductsDelay = 0.2;
    static constexpr double kPurchaseDelay = 0.5;
    static constexpr double kUnsoldTransactionLifetime = 30 * 24 * 3600.0;
    // The catalogue and the transactions file are read up to this size.
    static constexpr size_t kMaxFileBytes = size_t(1) << 20;
    static constexpr size_t kMaxTransactions = 10000;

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
    void addPayment(const std::string& productId) override;
    void finishTransaction(const std::string& transactionId) override;
    void restoreCompletedTransactions() override;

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
    };
    // The receipt of `record` under `key`.
    static std::vector<uint8_t> receiptFor(const Record& record, const std::vector<uint8_t>& key);
    // Parses a transactions file's bytes; false (with `error`) when it is not a
    // property list of the expected shape. Records of the wrong shape are skipped
    // and counted in `skipped`.
    static bool parseTransactions(const std::vector<uint8_t>& bytes, std::vector<Record>& records, size_t& skipped,
                                  std::string& error);
    const std::vector<Record>& records() const { return m_records; }

private:
    void loadCatalogue(const std::string& path);
    void loadTransactions();
    bool writeTransactions();
    // The receipt key; made when `create` and none exists.
    std::optional<std::vector<uint8_t>> receiptKey(bool create);
    void deliverLater(std::vector<Transaction> transactions);
    void deliverUnfinished();
    void confirmed(const std::string& transactionId, const std::string& productId, bool buy);
    Transaction transactionOf(const Record& record) const;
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
    bool m_keepAside = false;
    bool m_keyMissing = false;
    std::vector<RunLoop::TimerId> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw::store
