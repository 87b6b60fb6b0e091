#include "framework/store/ad_buyout_addon.h"

#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/user_defaults.h"

namespace fw::store {
namespace {

AnalyticsParameters withConnectivity(AnalyticsParameters parameters) {
    parameters["CONNECTIVITY"] = DeviceInformationAddon::shared().deviceConnectivityString();
    return parameters;
}

}  // namespace

StoreAdBuyoutAddon::StoreAdBuyoutAddon(std::string productId, Runtime& runtime, PurchaseAddonSource purchaseAddon)
    : m_productId(std::move(productId)), m_runtime(runtime), m_purchaseAddon(std::move(purchaseAddon)) {}

StoreAdBuyoutAddon::~StoreAdBuyoutAddon() { stopObserving(); }

bool StoreAdBuyoutAddon::areAdsDisabled() {
    const engine::plist::Value* value = m_runtime.defaults.object(kDefaultsKey);
    return value && value->is(engine::plist::Kind::Boolean) && value->asBool();
}

void StoreAdBuyoutAddon::markBought() {
    m_runtime.defaults.setBool(kDefaultsKey, true);
    m_runtime.notifications.post(kAdBuyoutSuccessfulNotification, this);
}

void StoreAdBuyoutAddon::restoreAdBuyout() { markBought(); }

void StoreAdBuyoutAddon::purchaseAdBuyoutWithDelegate(AdBuyoutDelegate* delegate) {
    const std::shared_ptr<PurchaseAddon> store = m_purchaseAddon ? m_purchaseAddon() : nullptr;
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
    // payment; the purchase under way keeps its delegate and its observation.
    if (store->isPurchaseUnderWay(m_productId)) {
        if (delegate) delegate->adBuyoutFailed(*this, PurchaseAddon::underWayError(m_productId));
        return;
    }
    m_delegate = delegate;
    if (m_observed.lock() != store) {
        stopObserving();
        store->addObserver(this);
        m_observed = store;
    }
    store->purchaseProductWithProductId(m_productId);
}

void StoreAdBuyoutAddon::stopObserving() {
    if (const std::shared_ptr<PurchaseAddon> observed = m_observed.lock()) observed->removeObserver(this);
    m_observed.reset();
}

void StoreAdBuyoutAddon::completedTransactionForProductWithId(PurchaseAddon&, const std::string& productId) {
    if (productId != m_productId) return;
    stopObserving();
    markBought();
    if (m_delegate) m_delegate->adBuyoutSucceeded(*this);
    AnalyticsManager::logEvent("ADS_BUYOUT_SUCCESS", withConnectivity({}));
}

void StoreAdBuyoutAddon::failedToCompleteTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                                     const Error& error) {
    // Another caller's refused request: the purchase under way goes on.
    if (productId != m_productId || PurchaseAddon::isUnderWayError(error)) return;
    addon.showPurchaseErrorDialogForError(error);
    stopObserving();
    if (m_delegate) m_delegate->adBuyoutFailed(*this, error);
    AnalyticsManager::logEvent("ADS_BUYOUT_FAILED",
                               withConnectivity({{"REASON", PurchaseAddon::getReasonForError(error)}}));
}

}  // namespace fw::store
