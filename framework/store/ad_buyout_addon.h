#pragma once
// The ad buyout over the purchase add-on: one product that turns the ads off. The
// flag "__ASSKBC._d" of the user defaults says it was bought or restored (a
// boolean; any other kind reads as not bought); nothing clears it. A buyout that
// was bought or restored is announced with "__qvs_ad_buyout_successful".
//
// The add-on observes the purchase add-on from the launch on, so that the buyout
// is marked bought however its unit arrives: its own purchase, a purchase of its
// product the game asked for, a unit the store delivers at start-up (paid in a run
// that ended first; its transaction is finished once the flag is saved), or a
// restored one. At the launch a buyout the purchase ledger counts marks the ads
// bought too (a run killed between the ledger's save and the flag's). A purchase
// attempt hears the outcome of its own product only: completions and failures of
// other products (a shield pack delivered again at start-up) are not the buyout's.
// Bought already, a purchase attempt is answered as bought without a payment on the
// next turn, named by the buyout's purchase where the store holds it (else empty),
// and the flag tells the purchase add-on, when it asks, that its product is owned,
// so that a purchase of it or a restore answers so even when the ledger and the
// store lost it. The purchase add-on is held weakly: either may go first. Main
// thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/run_loop.h"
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
    // Starts observing the purchase add-on, and marks the ads bought when its
    // ledger counts the buyout.
    bool implementsDidFinishLaunching() const override { return true; }
    void applicationDidFinishLaunching() override { observe(); }

    const std::string& productId() const { return m_productId; }
    // Whether it observes the purchase add-on.
    bool isObserving() const { return !m_observed.expired(); }
    // Whether a purchase attempt of its own waits for its outcome.
    bool isBuying() const { return m_buying && isObserving(); }

private:
    void completedTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                              const std::string& transactionId) override;
    void failedToCompleteTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                     const Error& error) override;
    // The flag outlives a ledger and a store that lost the buyout: its product is
    // owned all the same, however it is asked for.
    bool knowsProductBought(const std::string& productId) override { return productId == m_productId && isMarked(); }
    // The purchase add-on, observed from the first call that finds it; null: none.
    std::shared_ptr<PurchaseAddon> observe();
    void stopObserving();
    // Sets the flag and posts the notification; false when the flag could not be saved.
    bool markBought();
    bool isMarked() const;

    std::string m_productId;
    Runtime& m_runtime;
    PurchaseAddonSource m_purchaseAddon;
    AdBuyoutDelegate* m_delegate = nullptr;
    bool m_buying = false;
    std::weak_ptr<PurchaseAddon> m_observed;
    std::vector<RunLoop::TimerId> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw::store
