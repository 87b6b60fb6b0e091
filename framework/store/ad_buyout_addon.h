#pragma once
// The ad buyout over the purchase add-on: one product that turns the ads off. The
// flag "__ASSKBC._d" of the user defaults says it was bought or restored (a
// boolean; any other kind reads as not bought); nothing clears it. A buyout that
// was bought or restored is announced with "__qvs_ad_buyout_successful".
//
// A purchase attempt observes the purchase add-on from the moment it starts until
// the outcome of its own product arrives: completions and failures of other
// products (a shield pack delivered again at start-up) are not the buyout's. The
// purchase add-on is held weakly: either may go first. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "framework/store/store_addons.h"

namespace fw {
struct Runtime;
}

namespace fw::store {

class StoreAdBuyoutAddon : public AdBuyoutAddon, private PurchaseAddonObserver {
public:
    static constexpr const char* kDefaultsKey = "__ASSKBC._d";
    // Finds the application's purchase add-on when a purchase starts; null: none.
    using PurchaseAddonSource = std::function<std::shared_ptr<PurchaseAddon>()>;

    StoreAdBuyoutAddon() = delete;
    StoreAdBuyoutAddon(std::string productId, Runtime& runtime, PurchaseAddonSource purchaseAddon);
    ~StoreAdBuyoutAddon() override;

    bool areAdsDisabled() override;
    void purchaseAdBuyoutWithDelegate(AdBuyoutDelegate* delegate) override;
    void restoreAdBuyout() override;

    const std::string& productId() const { return m_productId; }
    // Whether an attempt observes the purchase add-on.
    bool isObserving() const { return !m_observed.expired(); }

private:
    void completedTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId) override;
    void failedToCompleteTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                     const Error& error) override;
    void stopObserving();
    void markBought();

    std::string m_productId;
    Runtime& m_runtime;
    PurchaseAddonSource m_purchaseAddon;
    AdBuyoutDelegate* m_delegate = nullptr;
    std::weak_ptr<PurchaseAddon> m_observed;
};

}  // namespace fw::store
