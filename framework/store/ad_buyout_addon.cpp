#include "framework/store/ad_buyout_addon.h"

#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/user_defaults.h"
#include "platform/os/system_log.h"

namespace fw::store {
namespace {

AnalyticsParameters withConnectivity(AnalyticsParameters parameters) {
    parameters["CONNECTIVITY"] = DeviceInformationAddon::shared().deviceConnectivityString();
    return parameters;
}

}  // namespace

StoreAdBuyoutAddon::StoreAdBuyoutAddon(std::string productId, Runtime& runtime, PurchaseAddonSource purchaseAddon)
    : m_productId(std::move(productId)), m_runtime(runtime), m_purchaseAddon(std::move(purchaseAddon)) {}

StoreAdBuyoutAddon::~StoreAdBuyoutAddon() {
    *m_alive = false;
    for (RunLoop::TimerId timer : m_timers) m_runtime.runLoop.cancel(timer);
    stopObserving();
}

bool StoreAdBuyoutAddon::isMarked() const {
    const engine::plist::Value* value = m_runtime.defaults.object(kDefaultsKey);
    return value && value->is(engine::plist::Kind::Boolean) && value->asBool();
}

bool StoreAdBuyoutAddon::areAdsDisabled() {
    observe();
    return isMarked();
}

bool StoreAdBuyoutAddon::markBought() {
    const bool saved = m_runtime.defaults.setBool(kDefaultsKey, true);
    m_runtime.notifications.post(kAdBuyoutSuccessfulNotification, this);
    return saved;
}

void StoreAdBuyoutAddon::restoreAdBuyout() { markBought(); }

std::shared_ptr<PurchaseAddon> StoreAdBuyoutAddon::observe() {
    std::shared_ptr<PurchaseAddon> store = m_purchaseAddon ? m_purchaseAddon() : nullptr;
    if (!store || m_observed.lock() == store) return store;
    stopObserving();
    store->addObserver(this);
    m_observed = store;
    // Counted in the ledger in an earlier run that ended before the flag was saved.
    if (!isMarked() && store->numberPurchasedForProductWithId(m_productId) >= 1) {
        platform::systemLog(
            ("AdBuyout: the purchase ledger counts " + m_productId + "; the ads are marked bought").c_str());
        if (markBought()) store->announceUnannouncedUnits(m_productId, nullptr);
    }
    return store;
}

void StoreAdBuyoutAddon::purchaseAdBuyoutWithDelegate(AdBuyoutDelegate* delegate) {
    const std::shared_ptr<PurchaseAddon> store = observe();
    // Bought already: answered as bought without a payment, on the next turn (as
    // the purchase add-on answers an owned product, so that a delegate asking again
    // from its answer waits a turn), named by the buyout's purchase where the store
    // holds it.
    if (isMarked()) {
        const std::string unit = store ? store->ownedUnit(m_productId).value_or("") : std::string();
        platform::systemLog(("AdBuyout: " + m_productId + " was bought already" +
                             (unit.empty() ? std::string() : " (transaction " + unit + ")") + "; no payment")
                                .c_str());
        markBought();
        std::weak_ptr<bool> alive = m_alive;
        m_timers.push_back(m_runtime.runLoop.after(0, [this, alive, delegate, unit] {
            if (alive.lock() && delegate) delegate->adBuyoutSucceeded(*this, unit);
        }));
        return;
    }
    if (!store) return;
    if (!store->haveProducts()) {
        AnalyticsManager::logEvent("ADS_BUYOUT_UNAVAILABLE", withConnectivity({{"REASON", "NO_PRODUCTS"}}));
        store->showNoProductsErrorDialog();
        if (delegate) delegate->adBuyoutFailed(*this, std::nullopt);
        return;
    }
    if (!store->canPurchase()) {
        AnalyticsManager::logEvent("ADS_BUYOUT_UNAVAILABLE", withConnectivity({{"REASON", "CANNOT_PURCHASE"}}));
        store->showCannotPurchaseErrorDialog();
        if (delegate) delegate->adBuyoutFailed(*this, std::nullopt);
        return;
    }
    // A second request while the buyout is being bought: refused before any
    // payment; the purchase under way keeps its delegate.
    if (store->isPurchaseUnderWay(m_productId)) {
        if (delegate) delegate->adBuyoutFailed(*this, PurchaseAddon::underWayError(m_productId));
        return;
    }
    m_delegate = delegate;
    m_buying = true;
    store->purchaseProductWithProductId(m_productId);
}

void StoreAdBuyoutAddon::stopObserving() {
    if (const std::shared_ptr<PurchaseAddon> observed = m_observed.lock()) observed->removeObserver(this);
    m_observed.reset();
}

void StoreAdBuyoutAddon::completedTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                              const std::string& transactionId) {
    if (productId != m_productId) return;
    // A unit the store delivered with nobody asking is announced by the flag: its
    // transaction is finished once the flag is on disk, else it comes again at the
    // next launch. Marked already (the ledger had it at the launch), the ads are
    // not announced twice.
    if (isMarked() || markBought()) addon.announceUnannouncedUnits(m_productId, nullptr);
    if (!m_buying) return;
    m_buying = false;
    if (m_delegate) m_delegate->adBuyoutSucceeded(*this, transactionId);
    AnalyticsManager::logEvent("ADS_BUYOUT_SUCCESS", withConnectivity({}));
}

void StoreAdBuyoutAddon::failedToCompleteTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                                     const Error& error) {
    // Another caller's refused request: the purchase under way goes on.
    if (!m_buying || productId != m_productId || PurchaseAddon::isUnderWayError(error)) return;
    m_buying = false;
    addon.showPurchaseErrorDialogForError(error);
    if (m_delegate) m_delegate->adBuyoutFailed(*this, error);
    AnalyticsManager::logEvent("ADS_BUYOUT_FAILED",
                               withConnectivity({{"REASON", PurchaseAddon::getReasonForError(error)}}));
}

}  // namespace fw::store
