/*
 * Answers store requests through later(), which puts each reply on the run loop with no delay and
 * looks up m_observer when it runs, so an observer that was replaced or cleared meanwhile is not
 * called. Transactions pass from transaction() to deliver(), which files them in m_unfinished
 * before the observer hears of them, and leave it through finishTransaction().
 */
#include "framework/testing/scripted_store.h"

#include <set>

namespace fw::testing {

ScriptedStore::~ScriptedStore() {
    *m_alive = false;
    // Ids of timers that have already run stay in m_timers, so those are passed to cancel as well.
    // The run loop must outlive the store.
    for (RunLoop::TimerId timer : m_timers) m_loop.cancel(timer);
}

void ScriptedStore::later(std::function<void()> fn) {
    std::weak_ptr<bool> alive = m_alive;
    m_timers.push_back(m_loop.after(0, [alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    }));
}

void ScriptedStore::setObserver(store::StoreObserver* observer) {
    m_observer = observer;
    if (!observer || m_unfinished.empty()) return;
    std::vector<store::Transaction> again;
    // Copied now, in the text order of the identifiers: "T10" comes before "T2".
    for (const auto& [id, t] : m_unfinished) again.push_back(t);
    later([this, again] {
        if (m_observer) m_observer->updatedTransactions(again);
    });
}

void ScriptedStore::requestProducts(const std::vector<std::string>& productIds) {
    ++productRequests;
    if (!answersProducts) {
        later([this] {
            if (m_observer) m_observer->productsRequestFailed({kURLErrorDomain, -1009, "offline"});
        });
        return;
    }
    // Matching is done at the time of the request, so products added before the answer arrives are
    // not seen.
    std::vector<store::Product> found;
    std::vector<std::string> invalid;
    for (const std::string& id : productIds) {
        bool known = false;
        for (const store::Product& p : products)
            if (p.identifier == id) {
                found.push_back(p);
                known = true;
            }
        if (!known) invalid.push_back(id);
    }
    later([this, found, invalid] {
        if (m_observer) m_observer->productsReceived(found, invalid);
    });
}

store::Transaction ScriptedStore::transaction(const std::string& productId, store::TransactionState state) {
    store::Transaction t;
    t.identifier = "T" + std::to_string(++m_next);
    t.productId = productId;
    t.state = state;
    if (state == store::TransactionState::Restored) {
        // A restored transaction uses up two numbers: the first one made is "T1" with the original
        // "T2", and the next transaction is "T3".
        t.originalIdentifier = "T" + std::to_string(++m_next);
        t.originalProductId = productId;
    }
    if (state == store::TransactionState::Failed) t.error = failure;
    return t;
}

void ScriptedStore::deliver(std::vector<store::Transaction> transactions) {
    for (const store::Transaction& t : transactions)
        if (t.state != store::TransactionState::Purchasing) m_unfinished[t.identifier] = t;
    later([this, transactions] {
        if (m_observer) m_observer->updatedTransactions(transactions);
    });
}

void ScriptedStore::addPayment(const std::string& productId, const std::string& player) {
    payments.push_back(productId);
    paymentPlayers.push_back(player);
    // The payment is already recorded, but no transaction exists yet; a test can build one with
    // transaction() and pass it to deliver().
    if (outcome == Outcome::Hold) return;
    store::Transaction t = transaction(productId, outcome == Outcome::Purchased ? store::TransactionState::Purchased
                                                                                : store::TransactionState::Failed);
    t.player = player;
    deliver({std::move(t)});
}

void ScriptedStore::finishTransaction(const std::string& transactionId) {
    // Recorded even when the id is unknown or already finished, in which case the erase does
    // nothing.
    finished.push_back(transactionId);
    m_unfinished.erase(transactionId);
}

void ScriptedStore::restoreCompletedTransactions() {
    ++restores;
    std::vector<store::Transaction> restored;
    for (const std::string& id : restorable) restored.push_back(transaction(id, store::TransactionState::Restored));
    // With nothing to restore, the observer gets no empty update, just the end of the restore.
    if (!restored.empty()) deliver(restored);
    later([this] {
        if (!m_observer) return;
        // Read when the answer runs, so a test may set the error after asking for the restore.
        if (restoreError)
            m_observer->restoreFailed(*restoreError);
        else
            m_observer->restoreFinished();
    });
}

}  // namespace fw::testing
