#pragma once
// A store client scripted by tests (library engine_framework_testing). Every
// answer comes on a later run-loop turn, as a store's does. Payments end as
// `outcome` says; transactions stay unfinished until finishTransaction and are
// delivered again to a new observer; a restore gives back `restorable` as
// restored transactions (with originals), then finishes or fails.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/run_loop.h"
#include "framework/store/store_client.h"

namespace fw::testing {

class ScriptedStore : public store::StoreClient {
public:
    enum class Outcome { Purchased, Failed, Hold };

    explicit ScriptedStore(RunLoop& loop) : m_loop(loop) {}
    ~ScriptedStore() override;

    void setObserver(store::StoreObserver* observer) override;
    void requestProducts(const std::vector<std::string>& productIds) override;
    bool canMakePayments() const override { return paymentsAllowed; }
    using StoreClient::addPayment;
    void addPayment(const std::string& productId, const std::string& player) override;
    void finishTransaction(const std::string& transactionId) override;
    void restoreCompletedTransactions() override;

    // Hands `transactions` to the observer on the next turn; those not purchasing
    // wait for finishTransaction.
    void deliver(std::vector<store::Transaction> transactions);
    // A transaction of `state` for `productId` with a new identifier.
    store::Transaction transaction(const std::string& productId, store::TransactionState state);
    bool isFinished(const std::string& transactionId) const { return !m_unfinished.count(transactionId); }
    size_t unfinishedCount() const { return m_unfinished.size(); }

    std::vector<store::Product> products;
    // None: the product request fails.
    bool answersProducts = true;
    bool paymentsAllowed = true;
    Outcome outcome = Outcome::Purchased;
    Error failure{kStoreErrorDomain, 2, "cancelled"};
    std::vector<std::string> restorable;
    std::optional<Error> restoreError;

    int productRequests = 0;
    int restores = 0;
    std::vector<std::string> payments;
    // The player mark of each payment.
    std::vector<std::string> paymentPlayers;
    std::vector<std::string> finished;

private:
    void later(std::function<void()> fn);

    RunLoop& m_loop;
    store::StoreObserver* m_observer = nullptr;
    std::map<std::string, store::Transaction> m_unfinished;
    int m_next = 0;
    std::vector<RunLoop::TimerId> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw::testing
