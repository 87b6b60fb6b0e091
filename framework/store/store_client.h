#pragma once
// The application store as the purchase add-on sees it: product descriptions, a
// payment queue whose transactions come back through an observer, and the restore
// of what was bought earlier. Linux has no application store: LocalStore
// (local_store.h) simulates one on the machine, and tests script one
// (framework/testing/scripted_store.h).
//
// Every answer reaches the observer on a later turn of the main run loop, never
// inside the call that asked for it, as the platform's store answers. A
// transaction stays in the queue, and is delivered again when the store starts and
// an observer is set, until it is finished. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/error.h"

namespace fw::store {

// Failures of the local store that the platform's store has no code for; each
// comes before anything is charged.
inline constexpr const char* kLocalStoreErrorDomain = "org.kirvolt.framework.LocalStore";
// The sheet was answered Buy, but the store could not keep its record of the purchase.
inline constexpr int kNotKeptCode = 1;
// Purchases wait for a receipt key the keychain lost: none can be checked, none is taken.
inline constexpr int kRecordsUncheckedCode = 2;

struct Product {
    std::string identifier;
    std::string title;
    std::string description;
    // A decimal number as text ("0.99"): never a binary fraction.
    std::string price;
    // ISO 4217 ("USD") and the price's locale ("en_US").
    std::string currencyCode;
    std::string locale;
    bool consumable = true;
};

enum class TransactionState { Purchasing, Purchased, Failed, Restored };

const char* transactionStateName(TransactionState state);

struct Transaction {
    std::string identifier;
    // The product of the transaction's own payment.
    std::string productId;
    TransactionState state = TransactionState::Purchasing;
    // Seconds since 1970.
    double date = 0;
    // Restored transactions: the original purchase's identifier and product
    // (empty when the store gave none).
    std::string originalIdentifier;
    std::string originalProductId;
    // Failed transactions.
    std::optional<Error> error;
    // The player the payment was made for, as the payment named it (empty: none).
    std::string player;
    // The payment named a player, but the mark kept with it fails its check:
    // `player` is empty, and paymentNamesPlayer says whom its signature names.
    bool playerDamaged = false;
};

class StoreObserver {
public:
    virtual ~StoreObserver() = default;
    // The answer of requestProducts: the products the store describes, and the
    // asked identifiers it does not know.
    virtual void productsReceived(const std::vector<Product>& products, const std::vector<std::string>& invalid) {}
    // The request failed without an answer.
    virtual void productsRequestFailed(const Error& error) {}
    virtual void updatedTransactions(const std::vector<Transaction>& transactions) {}
    virtual void restoreFinished() {}
    virtual void restoreFailed(const Error& error) {}
};

class StoreClient {
public:
    StoreClient() = default;
    virtual ~StoreClient() = default;
    StoreClient(const StoreClient&) = delete;
    StoreClient& operator=(const StoreClient&) = delete;

    // Not owned; null stops the answers. Unfinished transactions are delivered to
    // a new observer.
    virtual void setObserver(StoreObserver* observer) = 0;
    virtual void requestProducts(const std::vector<std::string>& productIds) = 0;
    virtual bool canMakePayments() const = 0;
    // Why canMakePayments answers false, when the store knows a reason the player
    // should hear; none when payments are simply not allowed.
    virtual std::optional<Error> paymentsRefusal() const { return std::nullopt; }
    // `player` names the player the payment is for (an opaque mark, empty for
    // none): the transaction carries it back, also when it is delivered again at
    // a later launch.
    virtual void addPayment(const std::string& productId, const std::string& player) = 0;
    void addPayment(const std::string& productId) { addPayment(productId, std::string()); }
    virtual void finishTransaction(const std::string& transactionId) = 0;
    // Every non-consumable bought comes back as a restored transaction, then
    // restoreFinished (or restoreFailed).
    virtual void restoreCompletedTransactions() = 0;
    // A non-consumable this store holds as bought: the identifier of its original
    // purchase, the one its restore gives back. None when the store holds none, or
    // cannot tell without asking (the answer of a store that only answers later).
    virtual std::optional<std::string> ownedPurchase(const std::string& productId) const { return std::nullopt; }
    // The store holds purchases it cannot check now (their key is missing, their
    // records do not verify or cannot be read): a restore that gives nothing back
    // says so rather than that there is nothing to restore.
    virtual bool holdsUncheckedPurchases() const { return false; }
    // Whether the signature kept with the transaction's player mark is that of
    // `player`'s: how a mark that fails its check is matched to the player it
    // named. False where the store keeps no such signature.
    virtual bool paymentNamesPlayer(const std::string& transactionId, const std::string& player) const { return false; }
};

}  // namespace fw::store
