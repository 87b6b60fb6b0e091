#pragma once
// The store add-ons: purchases of the game's products, and the ad buyout (a
// product that turns the ads off). Made by the factory with their product
// identifiers. Every purchase the purchase add-on starts ends in one of its two
// purchase outcomes, every restore in restoredPurchasedProducts (with the
// identifiers gathered so far, also when the store's restore fails); the ad
// buyout's purchase ends in one of its delegate's two outcomes. Outcomes arrive on
// the main thread. Observers and delegates are not owned: they remove themselves
// before they go. The defaults answer as a platform without a store: no products,
// no purchases, no dialogs, and nobody is told anything.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/application_controller_addon.h"
#include "framework/runtime/delegate_set.h"
#include "framework/runtime/error.h"

namespace fw::store {

class PurchaseAddon;
class AdBuyoutAddon;

class PurchaseAddonObserver {
public:
    virtual ~PurchaseAddonObserver() = default;
    // A purchase (or a restored transaction outside a restore) completed.
    // `transactionId` names the paid unit, the same each time the unit is
    // announced: the store's transaction (a restored one's, and an owned
    // non-consumable's, original purchase); empty for a non-consumable owned
    // already whose purchase no store holds (only the ledger or the buyout's flag
    // says it was bought).
    virtual void completedTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                      const std::string& transactionId) {}
    // A purchase failed, or the identifier is not one of the add-on's products.
    virtual void failedToCompleteTransactionForProductWithId(PurchaseAddon& addon, const std::string& productId,
                                                             const Error& error) {}
    // A restore ended: one entry per restored unit, so an identifier may repeat.
    virtual void restoredPurchasedProducts(PurchaseAddon& addon, const std::vector<std::string>& productIds) {}
    virtual void failedToRestorePurchasedProducts(PurchaseAddon& addon, const Error& error) {}
    // Whether this observer knows the product was bought where the add-on may not
    // (the ad buyout's flag outlives a lost ledger and store): it is owned then.
    virtual bool knowsProductBought(const std::string& productId) { return false; }
};

class PurchaseAddon : public ApplicationControllerAddon {
public:
    void addObserver(PurchaseAddonObserver* observer) { m_observers.addDelegate(observer); }
    void removeObserver(PurchaseAddonObserver* observer) { m_observers.removeDelegate(observer); }

    // The price as display text; empty for a product the store did not describe.
    virtual std::string priceForProductWithId(const std::string& productId) { return {}; }
    virtual bool haveProducts() { return false; }
    // Payments allowed, a connection to the store, and somewhere to count what is paid.
    virtual bool canPurchase() { return false; }
    virtual void showNoProductsErrorDialog() {}
    virtual void showCannotPurchaseErrorDialog() {}
    // Callers ask haveProducts and canPurchase first. While a purchase of the
    // product is under way a second is refused before any payment: the failure
    // outcome comes at once with underWayError, and the first goes on.
    virtual void purchaseProductWithProductId(const std::string& productId) {}
    // A purchase of the product was started and its outcome has not come.
    virtual bool isPurchaseUnderWay(const std::string& productId) const { return false; }
    // Units of the product that the store delivered with no purchase of this run
    // asking for them (paid in a run that ended before the game heard of them, or
    // whose grant the game could not keep, or that was paid for another player
    // than the one playing when it came): counted, and left unfinished in the
    // store until announced, so that a run that ends first loses none. Each unit
    // whose player's data is the current one (see Players) is handed to
    // `announce` in turn with its transaction's identifier, then finished once the
    // grant keeper says its grant is kept; answers how many were handed over.
    // Without `announce` every player's units are finished unannounced (the
    // caller keeps what they give itself). `announce` may ask again (re-entry),
    // and a unit is handed over once a call.
    using Announce = std::function<void(const std::string& transactionId)>;
    virtual int announceUnannouncedUnits(const std::string& productId, const Announce& announce) { return 0; }
    // Units of the product the ledger counts as bought.
    virtual int numberPurchasedForProductWithId(const std::string& productId) const { return 0; }
    // A non-consumable bought already: the name of the purchase that owns it (its
    // original transaction where the store holds one, else empty); none when it
    // is not owned. A purchase of it is answered with that name, without a payment,
    // and a restore gives it back.
    virtual std::optional<std::string> ownedUnit(const std::string& productId) { return std::nullopt; }
    virtual void restoreProducts() {}
    // Units bought so far, all products together.
    virtual int totalNumberOfProductsPurchased() const { return 0; }
    // Nothing for a cancelled payment or an error of another domain.
    virtual void showPurchaseErrorDialogForError(const Error& error) {}

    // The reason word of analytics events: "NoConnection" (transport -1009),
    // "PaymentNotAllowed" (store 4 and 3), "PaymentCancelled" (store 2), else
    // "<domain>-<code>".
    static std::string getReasonForError(const Error& error);

    // The refusal of a purchase while one of the same product is under way.
    static constexpr const char* kPurchaseErrorDomain = "org.kirvolt.framework.PurchaseAddon";
    static constexpr int kUnderWayCode = -3;
    static Error underWayError(const std::string& productId);
    static bool isUnderWayError(const Error& error);
    // The refusal of a purchase asked for while the player's sign-in has not
    // answered, once the game no longer waits for it: nothing was paid, as nobody
    // knows yet whose saved data the unit would go into.
    static constexpr int kNotSignedInCode = -7;
    static Error notSignedInError(const std::string& productId);

    // What keeps the game's grants: asked after a paid unit was announced to the
    // game (its success callbacks ran) and before the store hears the unit is
    // finished, it writes the player's saved data and answers whether all of it is
    // on disk. False: the unit stays unfinished and waits again for its player's
    // next request of the product, where its identifier makes the repeat
    // harmless. None: every grant counts as kept.
    using GrantKeeper = std::function<bool()>;
    void setGrantKeeper(GrantKeeper keeper) { m_grantKeeper = std::move(keeper); }
    // The players of the home as the store keeps them with the payments: opaque
    // marks, each naming one player's saved data.
    struct Players {
        // The player whose saved data is current: a payment asked for now carries
        // this mark (empty: nobody in particular, before anyone signed in).
        std::string current;
        // Whether the current data is also where a unit paid for nobody in
        // particular belongs: the data of a home before its first sign-in, which
        // the first player to sign in takes over (and, where the home does not
        // say who did, any player's).
        bool takesUnmarked = true;
        // Every player of the home: a unit whose mark fails its check belongs to
        // the one its signature names, when it names one of them.
        std::vector<std::string> all;
        // What the players are called where an alert names whose data keeps a
        // unit, by mark (an alias, else the service's id); "" names the player
        // whose data takes unmarked units. A mark without a name is "another
        // player of this device".
        std::map<std::string, std::string> names{};
        // Whether who plays is known: false while a sign-in under way has not
        // answered, when the data current may still be the last player's and
        // whoever plays may be another. Nothing then tells the one playing that a
        // unit is theirs or another player's, nor names them as the one playing.
        bool known = true;
    };
    // A consumable's unit is granted only into the data of the player it was paid
    // for: it waits for that player's request, and one delivered while another
    // player's data is current (a switch between the payment and its delivery)
    // ends its purchase with a failure that says so, and waits too. A unit without a
    // mark goes to the data that takes unmarked units. None: every payment is for
    // nobody in particular.
    using PlayerSource = std::function<Players()>;
    void setPlayerSource(PlayerSource source) { m_playerSource = std::move(source); }
    // The saved data that the grant keeper's last refused save left with grants
    // in memory has since been written whole (a later save of it succeeded: a
    // grant, a switch of player, the run's end): the units of those grants are
    // finished now, and come no more.
    virtual void grantsSaved() {}
    // That data was closed with changes no save could write: its grants are gone,
    // and their units wait for their players' next requests as before.
    virtual void grantsDropped() {}

protected:
    DelegateSet<PurchaseAddonObserver>& observers() { return m_observers; }
    // Whether an observer knows the product was bought.
    bool anObserverKnowsBought(const std::string& productId) {
        bool known = false;
        m_observers.fire([&](PurchaseAddonObserver& o) { known = known || o.knowsProductBought(productId); });
        return known;
    }
    const GrantKeeper& grantKeeper() const { return m_grantKeeper; }
    Players players() const { return m_playerSource ? m_playerSource() : Players{}; }

private:
    DelegateSet<PurchaseAddonObserver> m_observers;
    GrantKeeper m_grantKeeper;
    PlayerSource m_playerSource;
};

class AdBuyoutDelegate {
public:
    virtual ~AdBuyoutDelegate() = default;
    // `transactionId` as the purchase add-on's completion gives it.
    virtual void adBuyoutSucceeded(AdBuyoutAddon& addon, const std::string& transactionId) {}
    // No error when the purchase did not start.
    virtual void adBuyoutFailed(AdBuyoutAddon& addon, const std::optional<Error>& error) {}
};

class AdBuyoutAddon : public ApplicationControllerAddon {
public:
    // Posted when the buyout was bought or restored.
    static constexpr const char* kAdBuyoutSuccessfulNotification = "__qvs_ad_buyout_successful";

    // Whether the buyout was bought (or restored) on this device.
    virtual bool areAdsDisabled() { return false; }
    // Buys the buyout; `delegate` (may be null) hears how it ended.
    virtual void purchaseAdBuyoutWithDelegate(AdBuyoutDelegate* delegate) {}
    // Marks the buyout bought without a purchase (a restore found it).
    virtual void restoreAdBuyout() {}
};

}  // namespace fw::store
