#include "framework/store/purchase_addon.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/foundation/strings.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/price_text.h"
#include "framework/ws/wire.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw::store {

using engine::plist::Kind;
using engine::plist::Value;

namespace {

constexpr size_t kMaxIdentifierLength = 128;
// A restore reply's products beyond this many are ignored: a ledger holds a game's
// handful of products.
constexpr size_t kMaxRestoredProducts = 256;
// Entries of restoredPurchases one restore may gather.
constexpr size_t kMaxRestoredEntries = 100000;

void log(const std::string& line) { platform::systemLog(("PurchaseAddon: " + line).c_str()); }

// Every refusal that comes before a charge (the ledger's gate, or a store that could
// not keep its record after the sheet) says so.
constexpr const char* kLedgerAlert =
    "Purchases cannot be recorded on this device right now. Nothing was charged; please try again later.";
// A unit paid whose count the ledger refused: the store keeps it, delivers it again at
// the next launch, and it answers the game's next request of its product there.
constexpr const char* kNotSavedAlert =
    "Your purchase was charged but could not be recorded on this device right now. It is kept for you: after the "
    "game restarts, choose the same item again and it is delivered without a new charge.";
// A unit paid and granted whose grant the player's saved data could not keep: it
// stays with the store and answers the player's next request of its product.
constexpr const char* kGrantNotKeptAlert =
    "Your purchase was charged, but the game could not save it on this device right now. It is kept for you: if it "
    "is missing the next time you play, choose the same item again and it is delivered without a new charge.";
// A unit that came while another player's data was current: it waits for the player
// who asked for it (named in the alert where the player source names them).
constexpr const char* kPlayerChangedAlert =
    "This purchase was made for the player who was playing when it was asked for, and another player is playing now. "
    "It is kept for them: when they choose the same item again, it is delivered without a new charge.";
// A restore that gave nothing back while the store holds purchases it cannot check.
constexpr const char* kRestoreUncheckedText =
    "The purchases kept on this device cannot be checked right now, so none could be restored.";
// A purchase asked for while the player's sign-in had not answered, past the wait.
constexpr const char* kNotSignedInAlert =
    "Nothing was charged: a purchase is made for the player who is signed in, and signing in has not finished yet. "
    "Please try again once you are signed in.";
// Purchases wait for the receipt key the keychain lost.
constexpr const char* kRecordsUncheckedAlert =
    "The purchases kept on this device cannot be checked right now, so no purchase can be made. Nothing was "
    "charged.";

// A count read from a reply or the ledger, clamped to 0..kMaxCount; none when it is
// not an integer.
std::optional<int64_t> clampedCount(const Json::Value& value) {
    if (value.isInt64()) return std::clamp<int64_t>(value.asInt64(), 0, StorePurchaseAddon::kMaxCount);
    if (value.isUInt64()) return StorePurchaseAddon::kMaxCount;
    return std::nullopt;
}

// The reply's "userkey" when it is a string of at most 128 bytes.
std::optional<std::string> userKeyOf(const Json::Value& reply, bool& bad) {
    if (!reply.isObject() || !reply.isMember("userkey")) return std::nullopt;
    const Json::Value& key = reply["userkey"];
    if (!key.isString() || key.asString().size() > kMaxIdentifierLength || key.asString().empty()) {
        bad = true;
        return std::nullopt;
    }
    return key.asString();
}

// What the player source calls the player of `mark`; empty when it does not say.
std::string calledBy(const PurchaseAddon::Players& players, const std::string& mark) {
    auto found = players.names.find(mark);
    return found == players.names.end() ? std::string() : found->second;
}

// "1 purchase is" or "3 purchases are".
std::string purchasesAre(size_t n) { return std::to_string(n) + (n == 1 ? " purchase is" : " purchases are"); }

}  // namespace

struct StorePurchaseAddon::ReportResult {
    std::string productId;
    int64_t reported = 0;
    std::optional<Error> error;
    std::optional<std::string> userKey;
    // Logged on the main thread.
    std::vector<std::string> problems;
};

struct StorePurchaseAddon::RestoreResult {
    std::optional<Error> error;
    std::vector<std::pair<std::string, int64_t>> products;
    std::optional<std::string> userKey;
    std::vector<std::string> problems;
};

bool StorePurchaseAddon::isValidIdentifier(const std::string& text) {
    if (text.empty() || text.size() > kMaxIdentifierLength) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string StorePurchaseAddon::defaultLedgerPath() { return platform::documentsDirectory() + "/___a13/__a13.plist"; }

StorePurchaseAddon::StorePurchaseAddon(const std::vector<std::string>& productIds, Context context)
    : m_runtime(context.runtime),
      m_store(std::move(context.store)),
      m_presenter(context.presenter),
      m_mailComposer(context.mailComposer),
      m_gameId(std::move(context.gameId)),
      m_service(std::move(context.service)),
      m_ledger(SecurePropertyList::open(context.ledgerPath.empty() ? defaultLedgerPath() : context.ledgerPath,
                                        &context.runtime.clock)) {
    size_t dropped = 0;
    for (const std::string& id : productIds) {
        if (isValidIdentifier(id))
            m_productIds.insert(id);
        else
            ++dropped;
    }
    if (dropped) log(engine::format("%zu product identifier(s) dropped: not 1 to 128 of A-Z a-z 0-9 . _ -", dropped));
    openLedger();
    if (m_store) m_store->setObserver(this);
}

StorePurchaseAddon::~StorePurchaseAddon() {
    *m_alive = false;
    if (m_store) m_store->setObserver(nullptr);
    for (RunLoop::TimerId timer : m_timers) m_runtime.runLoop.cancel(timer);
    // A report or restore stalled on the network ends now rather than at its time-out.
    m_exchanges->cancel();
    drainQueue();
}

void StorePurchaseAddon::drainQueue() {
    m_queue.cancelAll();
    // A running operation may be waiting to hand its answer over: let it, the
    // answer finds the add-on gone.
    while (m_queue.operationCount() > 0) {
        if (m_runtime.runLoop.isMainThread()) m_runtime.runLoop.performHandoffs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Ledger.

void StorePurchaseAddon::openLedger() {
    Value::Dictionary& properties = m_ledger.properties();
    auto found = properties.find(kUserIdKey);
    const bool usable =
        found != properties.end() && found->second.is(Kind::String) && isValidIdentifier(found->second.asString());
    if (!usable) {
        if (found != properties.end()) log("the ledger's user id cannot be reported; a new one is made");
        std::string id = UniqueIdentifier::get(m_runtime.defaults);
        // The per-install identifier is a UUID; anything else is refused here once.
        if (!isValidIdentifier(id)) id = UniqueIdentifier::randomUuid();
        bool wrote = false;
        const bool saved = m_ledger.update([&](Value::Dictionary& latest) {
            // Another process on this home may have made one meanwhile: that one stays.
            auto made = latest.find(kUserIdKey);
            if (made != latest.end() && made->second.is(Kind::String) && isValidIdentifier(made->second.asString()))
                return false;
            latest[kUserIdKey] = Value::string(id);
            wrote = true;
            return true;
        });
        if (!saved || wrote) noteLedgerSave(saved);
        // Refused by the disk: the id is used in memory all the same.
        if (!properties.count(kUserIdKey) || !properties[kUserIdKey].is(Kind::String))
            properties[kUserIdKey] = Value::string(id);
    }
    m_userId = properties[kUserIdKey].asString();
    if (!m_ledger.isReadable())
        log("the ledger " + ledgerProblem() +
            "; no payment is taken until it can be, and units the store delivers wait");
    if (auto set = properties.find(kDeliveredKey); set != properties.end() && !set->second.is(Kind::String)) {
        log("the ledger's counted transactions are not a string; they start empty");
        properties.erase(set);
    }
    // Entries of another kind, or counts out of range, are mended once here.
    if (auto products = properties.find(kProductsKey); products != properties.end()) {
        if (!products->second.is(Kind::Dictionary)) {
            log("the ledger's products are not a dictionary; they start empty");
            properties.erase(products);
            return;
        }
        Value::Dictionary& all = products->second.asDictionary();
        for (auto it = all.begin(); it != all.end();) {
            if (!isValidIdentifier(it->first) || !it->second.is(Kind::Dictionary)) {
                log("a ledger entry that cannot be reported was dropped");
                it = all.erase(it);
                continue;
            }
            Value::Dictionary& e = it->second.asDictionary();
            for (const char* key : {kBoughtKey, kUnreportedKey}) e[key] = Value::integer(count(e, key));
            ++it;
        }
    }
}

int64_t StorePurchaseAddon::count(const Value::Dictionary& entry, const char* key) {
    auto found = entry.find(key);
    if (found == entry.end()) return 0;
    const Value& v = found->second;
    if (v.is(Kind::Integer)) return std::clamp<int64_t>(v.asInteger(), 0, kMaxCount);
    if (v.is(Kind::HugeUnsigned)) return kMaxCount;
    if (v.is(Kind::Real))
        return std::clamp<int64_t>(static_cast<int64_t>(std::clamp(v.asReal(), 0.0, 1e7)), 0, kMaxCount);
    return 0;
}

Value::Dictionary* StorePurchaseAddon::entries(bool create) {
    Value::Dictionary& properties = m_ledger.properties();
    auto found = properties.find(kProductsKey);
    if (found == properties.end() || !found->second.is(Kind::Dictionary)) {
        if (!create) return nullptr;
        found = properties.insert_or_assign(kProductsKey, Value::dictionary()).first;
    }
    return &found->second.asDictionary();
}

Value::Dictionary* StorePurchaseAddon::entry(const std::string& productId, bool create) {
    Value::Dictionary* all = entries(create);
    if (!all) return nullptr;
    auto found = all->find(productId);
    if (found == all->end() || !found->second.is(Kind::Dictionary)) {
        if (!create) return nullptr;
        found = all->insert_or_assign(productId, Value::dictionary()).first;
    }
    return &found->second.asDictionary();
}

int StorePurchaseAddon::totalNumberOfProductsPurchased() const {
    auto* self = const_cast<StorePurchaseAddon*>(this);
    const Value::Dictionary* all = self->entries(false);
    if (!all) return 0;
    int64_t total = 0;
    for (const auto& [id, e] : *all)
        if (e.is(Kind::Dictionary)) total += count(e.asDictionary(), kBoughtKey);
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

std::optional<std::string> StorePurchaseAddon::userIdentifier() const {
    const Value::Dictionary& properties = m_ledger.properties();
    auto found = properties.find(kUserKeyKey);
    if (found == properties.end() || !found->second.is(Kind::String)) return std::nullopt;
    return found->second.asString();
}

void StorePurchaseAddon::setUserKey(const std::optional<std::string>& key) {
    if (key) m_ledger.properties()[kUserKeyKey] = Value::string(*key);
}

void StorePurchaseAddon::clearPurchaseHistory() {
    noteLedgerSave(m_ledger.update([](Value::Dictionary& properties) {
        properties.clear();
        return true;
    }));
}

bool StorePurchaseAddon::noteLedgerSave(bool saved) {
    m_ledgerSaveFailed = !saved;
    return saved;
}

bool StorePurchaseAddon::ledgerSaves() {
    return noteLedgerSave(m_ledger.update([](Value::Dictionary&) { return true; }));
}

bool StorePurchaseAddon::ledgerAcceptsPayments() const { return m_ledger.isReadable() && !m_ledgerSaveFailed; }

std::string StorePurchaseAddon::ledgerProblem() const {
    const std::string why = m_ledger.problem().empty() ? std::string() : " (" + m_ledger.problem() + ")";
    return "'" + m_ledger.path() + (m_ledger.isReadable() ? "' cannot be saved" : "' cannot be read") + why;
}

Error StorePurchaseAddon::ledgerRefusedError() const {
    return Error{kErrorDomain, kLedgerRefusedCode,
                 "The purchase cannot be recorded: the ledger " + ledgerProblem() + ". Nothing was paid."};
}

bool StorePurchaseAddon::isCounted(const Value::Dictionary& properties, const std::string& transactionId) {
    auto found = properties.find(kDeliveredKey);
    if (transactionId.empty() || found == properties.end() || !found->second.is(Kind::String)) return false;
    const std::string& ids = found->second.asString();
    const std::string line = transactionId + "\n";
    return ids.compare(0, line.size(), line) == 0 || ids.find("\n" + line) != std::string::npos;
}

void StorePurchaseAddon::recordPurchaseForProductWithId(const std::string& productId) {
    recordPurchase(productId, std::string());
}

StorePurchaseAddon::Recorded StorePurchaseAddon::recordPurchase(const std::string& productId,
                                                                const std::string& transactionId) {
    // An identifier that cannot stand on a line of the set is counted unremembered.
    const bool remembered = isValidIdentifier(transactionId);
    if (!transactionId.empty() && !remembered)
        log("transaction identifier '" + transactionId.substr(0, kMaxIdentifierLength) +
            "' cannot be remembered; its unit is counted without it");
    bool counted = false;
    const bool saved = m_ledger.update([&](Value::Dictionary& properties) {
        if (remembered && isCounted(properties, transactionId)) return false;
        Value::Dictionary& e = *entry(productId, true);
        e[kBoughtKey] = Value::integer(std::min(count(e, kBoughtKey) + 1, kMaxCount));
        e[kUnreportedKey] = Value::integer(std::min(count(e, kUnreportedKey) + 1, kMaxCount));
        if (remembered) {
            // Kept with the count in the same write, so that a delivery the store
            // repeats (a kill before it heard the transaction finished, a folder
            // copied back) is recognised. The oldest are forgotten past the bound.
            Value& set = properties[kDeliveredKey];
            std::string ids = set.is(Kind::String) ? set.asString() : std::string();
            ids += transactionId + "\n";
            size_t lines = static_cast<size_t>(std::count(ids.begin(), ids.end(), '\n'));
            size_t cut = 0;
            for (; lines > kMaxDeliveredIds; --lines) cut = ids.find('\n', cut) + 1;
            if (cut) ids.erase(0, cut);
            set = Value::string(std::move(ids));
        }
        counted = true;
        return true;
    });
    if (!saved) {
        noteLedgerSave(false);
        log("the purchase of " + productId +
            " could not be saved in the ledger; not counted, and the store keeps "
            "the transaction for the next launch");
        return Recorded::NotSaved;
    }
    if (!counted) return Recorded::AlreadyCounted;
    noteLedgerSave(true);
    scheduleReport();
    return Recorded::Counted;
}

// Products.

bool StorePurchaseAddon::isSimulated() const {
    const DeviceInformationAddon& device = DeviceInformationAddon::shared();
    return device.deviceModel() == 0 && device.systemMajorVersion() < 5;
}

void StorePurchaseAddon::refreshProducts() {
    m_lastRequestFailed = false;
    m_lastRefresh = m_runtime.clock.steady();
    if (m_store) m_store->requestProducts({m_productIds.begin(), m_productIds.end()});
}

void StorePurchaseAddon::productsReceived(const std::vector<Product>& products,
                                          const std::vector<std::string>& invalid) {
    m_products.clear();
    for (const Product& product : products)
        if (m_productIds.count(product.identifier)) m_products.push_back(product);
    if (!invalid.empty()) {
        m_lastRequestFailed = true;
        log(engine::format("the store does not know %zu of the products", invalid.size()));
    }
}

void StorePurchaseAddon::productsRequestFailed(const Error& error) {
    log("the product request failed: " + error.description());
}

bool StorePurchaseAddon::haveProducts() { return isSimulated() || !m_products.empty(); }

bool StorePurchaseAddon::canPurchase() {
    if (isSimulated()) return true;
    if (!m_store || !m_store->canMakePayments() ||
        DeviceInformationAddon::shared().deviceConnectivity() == DeviceInformationAddon::kUnreachable)
        return false;
    // Nothing is paid that could not be counted. After a failed save the ledger is
    // tried again, so a disk with room again takes payments in the same run.
    if (!m_ledger.isReadable()) return false;
    return !m_ledgerSaveFailed || ledgerSaves();
}

int StorePurchaseAddon::numberPurchasedForProductWithId(const std::string& productId) const {
    auto* self = const_cast<StorePurchaseAddon*>(this);
    const Value::Dictionary* e = self->entry(productId, false);
    return e ? static_cast<int>(count(*e, kBoughtKey)) : 0;
}

std::optional<std::string> StorePurchaseAddon::ownedUnit(const std::string& productId) {
    if (!m_productIds.count(productId)) return std::nullopt;
    // The store's record names the purchase; the ledger's count and an observer's
    // word name none.
    if (m_store)
        if (std::optional<std::string> original = m_store->ownedPurchase(productId)) return original;
    for (const Product& product : m_products)
        if (product.identifier == productId && !product.consumable && numberPurchasedForProductWithId(productId) >= 1)
            return std::string();
    if (anObserverKnowsBought(productId)) return std::string();
    return std::nullopt;
}

std::string StorePurchaseAddon::priceForProductWithId(const std::string& productId) {
    if (isSimulated()) return kSimulatedPrice;
    for (const Product& product : m_products)
        if (product.identifier == productId)
            return formatPrice(product.price, product.currencyCode, product.locale).value_or("");
    return {};
}

void StorePurchaseAddon::heavyInitialization() {
    refreshProducts();
    m_initialRefresh = true;
    reportPurchases();
}

void StorePurchaseAddon::applicationDidBecomeActive() {
    const bool wanted = m_lastRequestFailed || (m_initialRefresh && m_products.empty());
    const double since = m_lastRefresh ? m_runtime.clock.steady() - *m_lastRefresh : kRefreshInterval;
    if (wanted && since >= kRefreshInterval) refreshProducts();
    if (m_lastReportFailed) {
        m_lastReportFailed = false;
        reportPurchases();
    }
}

// Purchases.

void StorePurchaseAddon::fireCompleted(const std::string& productId, const std::string& transactionId) {
    m_underWay.erase(productId);
    observers().fire(
        [&](PurchaseAddonObserver& o) { o.completedTransactionForProductWithId(*this, productId, transactionId); });
}

void StorePurchaseAddon::fireFailed(const std::string& productId, const Error& error) {
    m_underWay.erase(productId);
    observers().fire(
        [&](PurchaseAddonObserver& o) { o.failedToCompleteTransactionForProductWithId(*this, productId, error); });
}

void StorePurchaseAddon::purchaseProductWithProductId(const std::string& productId) {
    if (!m_productIds.count(productId)) {
        fireFailed(productId,
                   Error{kErrorDomain, -1, "Attempting to make a purchase for an unknown product id: " + productId});
        return;
    }
    // A second tap, or a request after the game stopped waiting for the first: one
    // payment, and the first purchase's outcome stays its own.
    if (!m_underWay.insert(productId).second) {
        log("a purchase of " + productId + " is already under way; this one is refused before any payment");
        const Error refused = underWayError(productId);
        observers().fire([&](PurchaseAddonObserver& o) {
            o.failedToCompleteTransactionForProductWithId(*this, productId, refused);
        });
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // Bought before and never used up: answered as the store answers a restore,
    // on the next turn, without a payment, named by the purchase that owns it.
    if (const std::optional<std::string> owned = ownedUnit(productId)) {
        log(productId + " is a non-consumable bought before" + (owned->empty() ? "" : " (transaction " + *owned + ")") +
            "; answered as owned, without a payment");
        m_timers.push_back(m_runtime.runLoop.after(0, [this, alive, productId, name = *owned] {
            if (alive.lock() && m_underWay.count(productId)) fireCompleted(productId, name);
        }));
        return;
    }
    if (!isSimulated() && !ledgerSaves()) {
        log("a purchase of " + productId + " is refused before any payment: the ledger " + ledgerProblem());
        fireFailed(productId, ledgerRefusedError());
        return;
    }
    if (isSimulated()) {
        showActivityUIWithText("SIMULATING PURCHASE...");
        m_timers.push_back(
            m_runtime.runLoop.after(kSimulatedPurchaseDelay, [this, alive, productId, player = paymentPlayer()] {
                if (alive.lock()) simulatePurchaseForProductWithId(productId, player);
            }));
        return;
    }
    showActivityUIWithText("Communicating with iTunes...");
    // The player who asks, not whoever plays when the payment goes out.
    m_timers.push_back(m_runtime.runLoop.after(kPaymentDelay, [this, alive, productId, player = paymentPlayer()] {
        if (alive.lock() && m_store) m_store->addPayment(productId, player);
    }));
}

int StorePurchaseAddon::announceUnannouncedUnits(const std::string& productId, const Announce& announce) {
    // Held here: the store finishes what was announced, and the keeper is asked,
    // even when the callback let the add-on go.
    const std::shared_ptr<StoreClient> store = m_store;
    const GrantKeeper keeper = grantKeeper();
    const std::weak_ptr<bool> alive = m_alive;
    // Without a script told, the caller keeps what the unit gives (the buyout's
    // flag) for the whole home: every player's units are taken.
    const Players current = announce ? players() : Players{};
    std::vector<Waiting> notKept;
    int units = 0;
    // The keeper's last answer: a save that wrote the data whole after a refused
    // one wrote the earlier grants too.
    bool lastKept = false;
    for (;;) {
        auto found = m_unannounced.find(productId);
        if (found == m_unannounced.end()) break;
        auto next = found->second.begin();
        while (next != found->second.end() && announce && !isCurrentPlayers(*next, current)) ++next;
        if (next == found->second.end()) break;
        // Taken before the call: a request made inside it takes the next one.
        const Waiting unit = std::move(*next);
        found->second.erase(next);
        if (found->second.empty()) m_unannounced.erase(found);
        ++units;
        bool kept = true;
        if (announce) {
            log("transaction " + unit.transaction + " of " + productId +
                (unit.since == Waiting::Since::EarlierRun ? ", paid in an earlier run,"
                 : unit.since == Waiting::Since::GrantNotKept
                     ? ", paid in this run, whose grant the game's saved data could not keep,"
                     : ", paid in this run while another player played,") +
                " answers this request; no new payment");
            announce(unit.transaction);
            kept = !keeper || keeper();
            lastKept = kept;
        }
        if (kept) {
            if (store && unit.inStore && !unit.transaction.empty()) store->finishTransaction(unit.transaction);
        } else {
            log("the game's saved data could not be written after transaction " + unit.transaction + " of " +
                productId + " was announced again; it stays unfinished for the player's next request");
            notKept.push_back(unit);
            notKept.back().since = Waiting::Since::GrantNotKept;
            notKept.back().grantInData = true;
        }
        if (!alive.lock()) return units;
    }
    if (!notKept.empty() && lastKept) {
        for (const Waiting& unit : notKept)
            if (store && unit.inStore && !unit.transaction.empty()) store->finishTransaction(unit.transaction);
        notKept.clear();
    }
    // Back in their places, for the next request: not again in this one.
    if (!notKept.empty()) {
        std::vector<Waiting>& waiting = m_unannounced[productId];
        waiting.insert(waiting.begin(), notKept.begin(), notKept.end());
        for (const Waiting& unit : notKept) tellGrantNotKept(unit.transaction);
    }
    return units;
}

bool StorePurchaseAddon::isCurrentPlayers(Waiting& unit, const Players& current) const {
    if (unit.playerDamaged) {
        // A mark edited or damaged in the store's file: its signature may still
        // name one of the home's players, whose unit it then is.
        for (const std::string& player : current.all)
            if (!player.empty() && m_store && unit.inStore && m_store->paymentNamesPlayer(unit.transaction, player)) {
                log("transaction " + unit.transaction + "'s player mark fails its check; its signature names a " +
                    "player of this home, whose unit it is");
                unit.player = player;
                unit.playerDamaged = false;
                break;
            }
        // It was paid for a player, but none the home knows: nothing tells whose it
        // is, so whoever asks takes it (asked again at each request, as a player
        // who signs in later may be the one it names).
        if (unit.playerDamaged) return true;
    }
    if (unit.player.empty()) return current.takesUnmarked;
    return unit.player == current.current;
}

bool StorePurchaseAddon::takenByAnyone(Waiting& unit, const Players& current) const {
    // Matched first to the home's player its signature names, where it names one.
    if (unit.playerDamaged) isCurrentPlayers(unit, current);
    return unit.playerDamaged;
}

bool StorePurchaseAddon::isConsumable(const std::string& productId) const {
    for (const Product& product : m_products)
        if (product.identifier == productId) return product.consumable;
    return true;
}

bool StorePurchaseAddon::deliveredToItsPlayer(const std::string& productId, Waiting unit) {
    // A product not used up is the home's: whoever plays owns it.
    if (!isConsumable(productId) || isCurrentPlayers(unit, players())) return true;
    log("transaction " + unit.transaction + " of " + productId +
        " was paid for the player who asked for it, and another player's data is current now; it waits, "
        "unfinished, for that player's next request of the product");
    // The alert names whose data keeps the unit, and who plays now, where the
    // player source names them: "another player" reads to the one playing as
    // themselves.
    const Players current = players();
    const std::string owner = calledBy(current, unit.player);
    const std::string playing = calledBy(current, current.current);
    // While the sign-in has not answered, the data current is not who plays.
    const std::string now = !current.known    ? "another player's saved data is shown until signing in has finished"
                            : playing.empty() ? "another player is playing now"
                                              : playing + " is playing now";
    const std::string alert =
        owner.empty()
            ? "This purchase was made for the player who was playing when it was asked for, and " + now +
                  ". It is kept for them: when they choose the same item again, it is delivered without a new charge."
            : "This purchase was made for " + owner + ", who was playing when it was asked for, and " + now +
                  ". It is kept for " + owner + "'s saved data on this device: when " + owner +
                  " plays and chooses the same item again, it is delivered without a new charge.";
    unit.since = Waiting::Since::OtherPlayer;
    m_unannounced[productId].push_back(std::move(unit));
    // The error's description is the alert the player is shown.
    fireFailed(productId, Error{kErrorDomain, kPlayerChangedCode, alert});
    return false;
}

void StorePurchaseAddon::tellGrantNotKept(const std::string& transactionId) {
    if (!m_toldGrantNotKept.insert(transactionId).second) return;
    showPurchaseErrorDialogForError(
        Error{kErrorDomain, kGrantNotKeptCode, "The game's saved data could not keep the purchase's grant."});
}

std::string StorePurchaseAddon::paymentPlayer() const {
    std::string player = players().current;
    if (player.empty() || isValidIdentifier(player)) return player;
    log("the player mark is not 1 to 128 of A-Z a-z 0-9 . _ -; the payment is for nobody in particular");
    return {};
}

bool StorePurchaseAddon::grantKeptOrWaits(const std::string& productId, Waiting unit) {
    const GrantKeeper& keeper = grantKeeper();
    if (!keeper || keeper()) return true;
    log("the game's saved data could not be written after transaction " + unit.transaction + " of " + productId +
        " was announced; it stays unfinished and comes again at the player's next request of the product");
    const std::string transaction = unit.transaction;
    unit.since = Waiting::Since::GrantNotKept;
    unit.grantInData = true;
    m_unannounced[productId].push_back(std::move(unit));
    tellGrantNotKept(transaction);
    return false;
}

void StorePurchaseAddon::grantsSaved() {
    // Taken out first: the store's finish runs nothing of ours, but a unit is
    // finished once whatever it does.
    std::vector<Waiting> kept;
    for (auto it = m_unannounced.begin(); it != m_unannounced.end();) {
        std::vector<Waiting>& units = it->second;
        for (auto unit = units.begin(); unit != units.end();) {
            if (!unit->grantInData) {
                ++unit;
                continue;
            }
            log("the game's saved data now holds the grant of transaction " + unit->transaction + " of " + it->first +
                "; it is finished");
            kept.push_back(std::move(*unit));
            unit = units.erase(unit);
        }
        it = units.empty() ? m_unannounced.erase(it) : std::next(it);
    }
    const std::shared_ptr<StoreClient> store = m_store;
    for (const Waiting& unit : kept)
        if (store && unit.inStore && !unit.transaction.empty()) store->finishTransaction(unit.transaction);
}

void StorePurchaseAddon::grantsDropped() {
    for (auto& [productId, units] : m_unannounced)
        for (Waiting& unit : units) {
            if (!unit.grantInData) continue;
            unit.grantInData = false;
            log("the game's saved data was closed without the grant of transaction " + unit.transaction + " of " +
                productId + "; it answers the player's next request of the product again");
        }
}

void StorePurchaseAddon::simulatePurchaseForProductWithId(const std::string& productId, const std::string& player) {
    if (recordPurchase(productId, std::string()) == Recorded::NotSaved) {
        fireFailed(productId, notSavedError());
    } else {
        // No store keeps it: a name of its own, and a grant the game did not keep
        // waits in this run only.
        const Waiting unit{"SIM-" + UniqueIdentifier::randomUuid(), player, false, false};
        if (deliveredToItsPlayer(productId, unit)) {
            fireCompleted(productId, unit.transaction);
            grantKeptOrWaits(productId, unit);
        }
    }
    dismissActivityUI();
}

Error StorePurchaseAddon::notSavedError() {
    return Error{kErrorDomain, kNotSavedCode,
                 "The purchase could not be saved; it is delivered again at the next launch."};
}

void StorePurchaseAddon::updatedTransactions(const std::vector<Transaction>& transactions) {
    for (const Transaction& t : transactions) {
        std::string id;
        switch (t.state) {
            case TransactionState::Restored: id = t.originalProductId; break;
            case TransactionState::Purchasing:
            case TransactionState::Purchased:
            case TransactionState::Failed: id = t.productId; break;
        }
        // Left in the queue: the store delivers it again to whoever sells it.
        if (t.state == TransactionState::Purchasing || !m_productIds.count(id)) continue;
        switch (t.state) {
            case TransactionState::Purchased: {
                const Recorded recorded = recordPurchase(id, t.identifier);
                if (recorded == Recorded::NotSaved) {
                    // Left unfinished: the store delivers it again at the next launch.
                    fireFailed(id, notSavedError());
                    continue;
                }
                if (recorded == Recorded::AlreadyCounted)
                    log("transaction " + t.identifier + " was counted before; not counted again");
                if (!m_underWay.count(id)) {
                    // Paid in a run that ended before the game heard of it (counted
                    // then or now): it waits, unfinished, for the game's next request
                    // of the product, so that a run ending first loses nothing.
                    std::vector<Waiting>& waiting = m_unannounced[id];
                    // Delivered twice in one run (a store that repeats itself): it waits once.
                    if (!t.identifier.empty() && std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& unit) {
                            return unit.transaction == t.identifier;
                        }))
                        continue;
                    waiting.push_back({t.identifier, t.player, t.playerDamaged});
                    log("transaction " + t.identifier + " of " + id +
                        " waits for the game's next request of the product" +
                        (t.player.empty() ? "" : " by the player who paid"));
                    fireCompleted(id, t.identifier);
                    continue;
                }
                const Waiting unit{t.identifier, t.player, t.playerDamaged};
                if (!deliveredToItsPlayer(id, unit)) continue;
                fireCompleted(id, t.identifier);
                if (!grantKeptOrWaits(id, unit)) continue;
                break;
            }
            case TransactionState::Restored:
                if (m_restoring) {
                    if (std::find(m_restoredPurchases.begin(), m_restoredPurchases.end(), id) ==
                        m_restoredPurchases.end())
                        m_restoredPurchases.push_back(id);
                } else {
                    // Named by the purchase it gives back, as each restore names it alike.
                    fireCompleted(id, t.originalIdentifier.empty() ? t.identifier : t.originalIdentifier);
                }
                break;
            default: fireFailed(id, t.error.value_or(Error{kStoreErrorDomain, 0, "The transaction failed."})); break;
        }
        if (m_store) m_store->finishTransaction(t.identifier);
    }
    dismissActivityUI();
}

// Reports.

ws::ServiceConfig StorePurchaseAddon::serviceConfig() const {
    ws::ServiceConfig config = m_service ? *m_service : ws::ServiceConfig::shared();
    config.cancellation = m_exchanges;
    return config;
}

void StorePurchaseAddon::scheduleReport() {
    if (m_reportScheduled) return;
    m_reportScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    m_timers.push_back(m_runtime.runLoop.after(0, [this, alive] {
        if (!alive.lock()) return;
        m_reportScheduled = false;
        reportPurchases();
    }));
}

void StorePurchaseAddon::reportPurchases() {
    // One report at a time: the reply goes on with the rest.
    if (m_reportInFlight) return;
    const Value::Dictionary* all = entries(false);
    if (!all) return;
    std::string productId;
    int64_t number = 0;
    for (const auto& [id, e] : *all) {
        if (!e.is(Kind::Dictionary)) continue;
        if (const int64_t n = count(e.asDictionary(), kUnreportedKey); n >= 1) {
            productId = id;
            number = n;
            break;
        }
    }
    if (productId.empty()) return;
    m_reportInFlight = true;
    const ws::Parameters parameters{
        {"userid", m_userId}, {"gameid", m_gameId}, {"productid", productId}, {"productcount", std::to_string(number)}};
    ws::ServiceConfig config = serviceConfig();
    RunLoop& loop = m_runtime.runLoop;
    std::weak_ptr<bool> alive = m_alive;
    m_queue.addOperation([this, alive, parameters, config, productId, number, &loop](const Operation& op) {
        ws::SignedRequest request("/purchases/record", config);
        request.setParameters(parameters);
        Result<Json::Value> reply = request.send();
        ReportResult result;
        result.productId = productId;
        result.reported = number;
        if (!reply) {
            result.error = reply.error();
        } else {
            bool bad = false;
            result.userKey = userKeyOf(reply.value(), bad);
            if (bad)
                result.problems.push_back(
                    "the report's reply has a user key that is not a string of at most 128 bytes; ignored");
        }
        if (op.isCancelled()) return;
        loop.runOnMainAndWait([this, alive, result] {
            if (alive.lock()) recordResponse(result);
        });
    });
}

void StorePurchaseAddon::recordResponse(const ReportResult& result) {
    m_reportInFlight = false;
    for (const std::string& problem : result.problems) log(problem);
    if (result.error) {
        m_lastReportFailed = true;
        log("a purchase report failed (" + result.error->domain + " " + std::to_string(result.error->code) +
            "); it is sent again at the next activation");
        return;
    }
    const bool saved = noteLedgerSave(m_ledger.update([&](Value::Dictionary&) {
        if (Value::Dictionary* e = entry(result.productId, false)) {
            // Units bought while the report was under way stay to be reported.
            (*e)[kUnreportedKey] = Value::integer(std::max<int64_t>(0, count(*e, kUnreportedKey) - result.reported));
        }
        setUserKey(result.userKey);
        return true;
    }));
    // The units stay unreported in the ledger on disk: sent again at the next activation.
    if (!saved) {
        m_lastReportFailed = true;
        return;
    }
    reportPurchases();
}

// Restores.

void StorePurchaseAddon::restoreProducts() {
    m_restoring = true;
    m_restoredPurchases.clear();
    showActivityUIWithText("Restoring purchases...");
    const ws::Parameters parameters{{"userid", m_userId}, {"gameid", m_gameId}};
    ws::ServiceConfig config = serviceConfig();
    RunLoop& loop = m_runtime.runLoop;
    std::weak_ptr<bool> alive = m_alive;
    m_queue.addOperation([this, alive, parameters, config, &loop](const Operation& op) {
        ws::SignedRequest request("/purchases/restore", config);
        request.setParameters(parameters);
        Result<Json::Value> reply = request.send();
        RestoreResult result;
        if (!reply) {
            result.error = reply.error();
        } else {
            RestoreReply parsed = parseRestoreReply(reply.value());
            result.products = std::move(parsed.products);
            result.userKey = std::move(parsed.userKey);
            result.problems = std::move(parsed.problems);
        }
        if (op.isCancelled()) return;
        loop.runOnMainAndWait([this, alive, result] {
            if (alive.lock()) restoreResponse(result);
        });
    });
}

StorePurchaseAddon::RestoreReply StorePurchaseAddon::parseRestoreReply(const Json::Value& body) {
    RestoreReply result;
    bool badKey = false;
    result.userKey = userKeyOf(body, badKey);
    if (badKey)
        result.problems.push_back(
            "the restore's reply has a user key that is not a string of at most 128 bytes; ignored");
    const Json::Value products = body.isObject() ? body.get("products", Json::Value()) : Json::Value();
    if (!products.isNull() && !products.isArray())
        result.problems.push_back("the restore's reply has \"products\" that is not an array");
    size_t badElements = 0, clamped = 0;
    if (products.isArray()) {
        for (const Json::Value& element : products) {
            if (result.products.size() >= kMaxRestoredProducts) {
                result.problems.push_back("the restore's reply lists more than " +
                                          std::to_string(kMaxRestoredProducts) + " products; the rest are ignored");
                break;
            }
            const Json::Value product = element.isObject() ? element.get("product", Json::Value()) : Json::Value();
            const Json::Value number = element.isObject() ? element.get("count", Json::Value()) : Json::Value();
            const std::optional<int64_t> n = clampedCount(number);
            if (!product.isString() || !isValidIdentifier(product.asString()) || !n) {
                ++badElements;
                continue;
            }
            if (!number.isInt64() || number.asInt64() != *n) ++clamped;
            result.products.emplace_back(product.asString(), *n);
        }
    }
    if (badElements)
        result.problems.push_back(std::to_string(badElements) +
                                  " element(s) of the restore's reply without a usable \"product\" or integer "
                                  "\"count\" were skipped");
    if (clamped)
        result.problems.push_back(std::to_string(clamped) + " count(s) of the restore's reply clamped to 0..1000000");
    return result;
}

void StorePurchaseAddon::restoreResponse(const RestoreResult& result) {
    dismissActivityUI();
    for (const std::string& problem : result.problems) log(problem);
    if (!result.error) {
        bool unreported = false;
        std::vector<std::string> restored;
        const bool saved = noteLedgerSave(m_ledger.update([&](Value::Dictionary&) {
            Value::Dictionary& all = *entries(true);
            for (const auto& [product, serviceCount] : result.products) {
                auto found = all.find(product);
                int64_t appended = 0;
                if (found != all.end() && found->second.is(Kind::Dictionary)) {
                    Value::Dictionary& e = found->second.asDictionary();
                    const int64_t local = count(e, kBoughtKey);
                    const int64_t waiting = count(e, kUnreportedKey);
                    // Units the service has not heard of yet are kept, and reported.
                    const int64_t merged = std::min(serviceCount + waiting, kMaxCount);
                    appended = merged - local;
                    e[kBoughtKey] = Value::integer(merged);
                    e[kUnreportedKey] = Value::integer(waiting);
                    unreported = unreported || waiting > 0;
                } else {
                    Value::Dictionary e;
                    e[kBoughtKey] = Value::integer(serviceCount);
                    e[kUnreportedKey] = Value::integer(0);
                    all.insert_or_assign(product, Value::dictionary(std::move(e)));
                    appended = serviceCount;
                }
                for (int64_t i = 0; i < appended && m_restoredPurchases.size() + restored.size() < kMaxRestoredEntries;
                     ++i)
                    restored.push_back(product);
            }
            setUserKey(result.userKey);
            return true;
        }));
        if (saved) {
            m_restoredPurchases.insert(m_restoredPurchases.end(), restored.begin(), restored.end());
            if (unreported) scheduleReport();
        } else {
            log("the restored counts could not be saved in the ledger; the ledger stays as it was");
        }
    } else {
        log("the restore request failed (" + result.error->domain + " " + std::to_string(result.error->code) + ")");
    }
    if (m_store)
        m_store->restoreCompletedTransactions();
    else
        restoreEnded();
}

void StorePurchaseAddon::restoreFinished() { restoreEnded(); }

void StorePurchaseAddon::restoreFailed(const Error& error) {
    log("the store's restore failed: " + error.description());
    restoreEnded();
}

void StorePurchaseAddon::restoreEnded() {
    m_restoring = false;
    // What is owned here is given back whatever the store and the service gave:
    // a store that lost its records, or a ledger the buyout's flag outlived.
    for (const std::string& id : m_productIds)
        if (std::find(m_restoredPurchases.begin(), m_restoredPurchases.end(), id) == m_restoredPurchases.end() &&
            ownsProduct(id))
            m_restoredPurchases.push_back(id);
    const std::vector<std::string> restored = m_restoredPurchases;
    observers().fire([&](PurchaseAddonObserver& o) { o.restoredPurchasedProducts(*this, restored); });
    allertUserOfRestoreProductsResult();
}

// Alerts.

void StorePurchaseAddon::showAlert(const std::string& title, const std::string& message, const std::string& button) {
    if (m_presenter) m_presenter->showAlert({title, message, button, {}});
}

void StorePurchaseAddon::allertUserOfRestoreProductsResult() {
    const std::optional<std::string> key = userIdentifier();
    const int n = static_cast<int>(m_restoredPurchases.size());
    // Nothing given back: what is kept here that could not be given is said, never "none".
    const std::string none =
        m_store && m_store->holdsUncheckedPurchases() ? kRestoreUncheckedText : "No purchases to restore.";
    std::string message = n >= 1 ? engine::format(key ? "Restored %d products." : "Restored %d products", n) : none;
    // A unit that waits for a player is said, whoever restores.
    if (const std::string waiting = waitingUnitsNote(); !waiting.empty()) message += "\n\n" + waiting;
    if (key) message += "\n\nVerification Code: " + *key;
    showAlert("Restore Purchases", message, "OK");
}

std::string StorePurchaseAddon::waitingUnitsNote() {
    if (m_unannounced.empty()) return {};
    const Players current = players();
    size_t own = 0, others = 0;
    // The other players, by name where the player source names them.
    std::vector<std::string> names;
    std::set<std::string> unnamed;
    for (auto& [productId, units] : m_unannounced)
        for (Waiting& unit : units) {
            // A product not used up is the home's: it is whoever plays. Until who
            // plays is known, only a unit that anyone takes is theirs.
            if (!isConsumable(productId) ||
                (current.known ? isCurrentPlayers(unit, current) : takenByAnyone(unit, current))) {
                ++own;
                continue;
            }
            ++others;
            const std::string name = calledBy(current, unit.player);
            if (name.empty())
                unnamed.insert(unit.player);
            else if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    std::string note;
    if (own)
        note = purchasesAre(own) +
               " kept for you on this device: choose the same item again and it is delivered without a new charge.";
    if (!others) return note;
    if (!names.empty() && !unnamed.empty())
        names.push_back(unnamed.size() == 1 ? "another player" : std::to_string(unnamed.size()) + " other players");
    std::string whom;
    for (size_t i = 0; i < names.size(); ++i) whom += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    const bool onePlayer = names.size() + (names.empty() ? unnamed.size() : 0) <= 1;
    if (!note.empty()) note += "\n\n";
    // The data current may be the last player's: whose the units are is said
    // once the sign-in has answered, and only whom they were paid for now.
    if (!current.known)
        return note + purchasesAre(others) + " kept on this device for " +
               (onePlayer ? "the player who paid for " : "the players who paid for ") + (others == 1 ? "it" : "them") +
               (whom.empty() ? "" : " (" + whom + ")") + "; signing in has not finished yet, so " +
               (onePlayer ? "whether that is you is not known. " : "which of them you are is not known. ") +
               (others == 1 ? "It is delivered to them" : "Each is delivered to its player") +
               ", without a new charge, when they choose the same item again.";
    note += purchasesAre(others) + (onePlayer ? " kept for another player" : " kept for other players") +
            " of this device" + (whom.empty() ? "" : " (" + whom + ")") +
            (others == 1 ? ": it is delivered to them, without a new charge, when they choose the same item again."
                         : ": each is delivered to its player, without a new charge, when they choose the same item "
                           "again.");
    return note;
}

void StorePurchaseAddon::showCannotPurchaseErrorDialog() {
    // A store that says why it takes no payment is told in its own words.
    if (const std::optional<Error> refusal = m_store ? m_store->paymentsRefusal() : std::nullopt)
        showPurchaseErrorDialogForError(*refusal);
    else if (!m_store || !m_store->canMakePayments())
        showAlert("Unable to Continue", "You do not have permission to make purchases using iTunes.", "OK");
    else if (DeviceInformationAddon::shared().deviceConnectivity() == DeviceInformationAddon::kUnreachable)
        showAlert("Unable to Continue", "You must connect to a Wi-Fi or cellular data network to continue.", "OK");
    else if (!ledgerAcceptsPayments()) {
        log("purchases are refused before any payment: the ledger " + ledgerProblem());
        showAlert("Unable to Continue", kLedgerAlert, "OK");
    }
}

void StorePurchaseAddon::showNoProductsErrorDialog() {
    showAlert("iTunes Error", "Unable to communicate with iTunes, please try again later.", "OK");
}

void StorePurchaseAddon::showPurchaseErrorDialogForError(const Error& error) {
    if (error.domain == kURLErrorDomain) {
        if (error.code == -1009)
            showAlert("iTunes Connection Failed",
                      "Please make sure you are connected to a Wi-Fi or cellular data network.", "OK");
        else
            showAlert("iTunes Error", "Unable to communicate with iTunes, please try again later.", "OK");
    } else if (error.domain == kErrorDomain && error.code == kLedgerRefusedCode) {
        showAlert("Unable to Continue", kLedgerAlert, "OK");
    } else if (error.domain == kErrorDomain && error.code == kNotSavedCode) {
        showAlert("Purchase Not Recorded", kNotSavedAlert, "OK");
    } else if (error.domain == kErrorDomain && error.code == kGrantNotKeptCode) {
        showAlert("Purchase Not Saved", kGrantNotKeptAlert, "OK");
    } else if (error.domain == kErrorDomain && error.code == kPlayerChangedCode) {
        showAlert("Purchase Kept", error.message.empty() ? std::string(kPlayerChangedAlert) : error.message, "OK");
    } else if (error.domain == kErrorDomain && error.code == kNotSignedInCode) {
        showAlert("Not Signed In", kNotSignedInAlert, "OK");
    } else if (error.domain == kLocalStoreErrorDomain) {
        showAlert("Unable to Continue", error.code == kRecordsUncheckedCode ? kRecordsUncheckedAlert : kLedgerAlert,
                  "OK");
    } else if (error.domain == kStoreErrorDomain) {
        if (error.code == 4)
            showAlert("Unable to Continue", "You do not have permission to make purchases using iTunes.", "OK");
        else if (error.code != 2)
            showAlert("iTunes Error", "An error occurred processing your request, please try again.", "OK");
    }
}

void StorePurchaseAddon::showUserIdentifier() {
    if (!m_presenter) return;
    const std::string key = userIdentifier().value_or("");
    ui::Alert alert{"Restore Purchases", "Verification Code:\n\n" + key, "OK", {}};
    const bool mail = m_mailComposer && m_mailComposer->canSendMail();
    if (!mail) {
        m_presenter->showAlert(alert);
        return;
    }
    alert.otherButtonTitles.push_back("Email");
    std::weak_ptr<bool> alive = m_alive;
    m_presenter->showAlert(alert, [this, alive](int index) {
        if (!alive.lock() || index != ui::Presenter::kFirstOtherButtonIndex || !m_mailComposer) return;
        MailMessage message;
        message.subject = "Quorvane Studios Verification Code";
        message.body = "Quorvane Studios Verification Code\n\nGAME: " + m_gameId + "\nID: " + m_userId;
        m_mailComposer->compose(message, [](MailComposeResult, const std::optional<Error>&) {});
    });
}

// The activity overlay.

void StorePurchaseAddon::showActivityUIWithText(const std::string& text) {
    dismissActivityUI();
    if (m_presenter) m_activity = m_presenter->showActivity(text, true);
}

void StorePurchaseAddon::dismissActivityUI() {
    if (!m_activity) return;
    if (m_presenter) m_presenter->removeActivity(*m_activity);
    m_activity.reset();
}

}  // namespace fw::store
