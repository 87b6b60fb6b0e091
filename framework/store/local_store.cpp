/*
 * Sells the products of a JSON catalogue through a local confirmation sheet, keeps each purchase
 * as an HMAC-signed record in transactions.plist, and reports outcomes to one observer through the
 * run loop. A payment lives as a transient transaction in memory until it is confirmed and saved
 * as a record; finishTransaction then marks it, and what is unfinished is delivered again whenever
 * an observer is set. Non-consumables are also named in finished.plist, so ownership is put
 * together from checked records, records waiting for their key, and that list. The signing key
 * lives in the keychain, and losing it leads either to a new key or to refused payments. Changes
 * to the records pass through saveTransactions, which locks, reloads, writes and rolls back.
 */
#include "framework/store/local_store.h"

#include <json/json.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/plist/plist.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/json_text.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/keychain.h"
#include "framework/secure/private_directory.h"
#include "framework/store/price_text.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw::store {

using engine::plist::Kind;
using engine::plist::Value;

namespace {

// A keychain item of any other length is treated as no key at all.
constexpr size_t kReceiptKeyBytes = 32;
// In bytes. Payments and the file reader apply the same bound to player marks, and the catalogue
// and the reader the same to product identifiers, so that what is accepted on the way in is taken
// back at the next load.
constexpr size_t kMaxTextField = 128;
// Part of the signed text of a receipt, so changing it would make the kept receipts fail. A record
// in another state is kept but is neither delivered nor counted as owned.
constexpr const char* kPurchased = "purchased";

void log(const std::string& line) { platform::systemLog(("LocalStore: " + line).c_str()); }

// A missing key and a value of another type both read as empty. The object must already be known
// to be one, since JsonCpp does not look up names in other types.
std::string text(const Json::Value& object, const char* key) {
    const Json::Value& v = object[key];
    return v.isString() ? v.asString() : std::string();
}

// Three decimals fix the text that a receipt signs: 1700000000.123 always gives "1700000000.123",
// whatever tiny error the double carries after a trip through the file.
std::string dateText(double date) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", date);
    return buffer;
}

// Null means missing or of another kind, which an empty string would not tell apart. The pointer
// leads into the dictionary and lasts only as long as the entry does.
const std::string* stringField(const Value::Dictionary& d, const char* key) {
    auto found = d.find(key);
    return found != d.end() && found->second.is(Kind::String) ? &found->second.asString() : nullptr;
}

// Applied while m_options is initialised, because the path of finished.plist is built from the
// directory before the constructor's body runs.
LocalStore::Options withDirectory(LocalStore::Options options) {
    if (options.directory.empty()) options.directory = LocalStore::defaultDirectory();
    return options;
}

// Empty when HMAC fails. The buffer starts at OpenSSL's largest digest size and is cut to the 32
// bytes SHA-256 gives.
std::vector<uint8_t> hmacOf(const std::string& message, const std::vector<uint8_t>& key) {
    std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length))
        return {};
    mac.resize(length);
    return mac;
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. An empty expected value is a failed HMAC and must match nothing, not even another empty
// one.
bool sameMac(const std::vector<uint8_t>& mac, const std::vector<uint8_t>& expected) {
    return mac.size() == expected.size() && !expected.empty() &&
           CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) == 0;
}

// The store's folder, the player's alone (private_directory.h): made when `create`,
// and tightened when an earlier version left it open to others.
bool preparePrivateFolder(const std::string& path, bool create) {
    const PrivateDirectory prepared = preparePrivateDirectory(path, create);
    if (prepared.tightened) log("tightened permissions of '" + path + "'");
    return prepared.ready;
}

bool makePrivateDirectory(const std::string& path) { return preparePrivateFolder(path, true); }

}  // namespace

// There is no default case, so a compiler that checks enumerations can point out a state added
// without a name. A value outside the enumeration falls through to "unknown".
const char* transactionStateName(TransactionState state) {
    switch (state) {
        case TransactionState::Purchasing: return "purchasing";
        case TransactionState::Purchased: return "purchased";
        case TransactionState::Failed: return "failed";
        case TransactionState::Restored: return "restored";
    }
    return "unknown";
}

std::string LocalStore::defaultDirectory() { return platform::homeDirectory() + "/Library/LocalStore"; }

// Takes the whole word in lower case; any other text, the empty one included, forces no failure.
// Cancel, NotAllowed and Network make addPayment fail before a sheet is shown, Network fails a
// restore too, and InvalidProducts only changes the answer to requestProducts.
std::optional<LocalStore::Failure> LocalStore::failureFromText(const std::string& text) {
    if (text == "cancel") return Failure::Cancel;
    if (text == "not_allowed") return Failure::NotAllowed;
    if (text == "network") return Failure::Network;
    if (text == "invalid_products") return Failure::InvalidProducts;
    return std::nullopt;
}

// Nothing is delivered from here: purchases found unfinished wait in m_records until setObserver
// is given an observer.
LocalStore::LocalStore(RunLoop& loop, const ShellClock& clock, ui::Presenter* presenter, Options options)
    : m_loop(loop),
      m_clock(clock),
      m_presenter(presenter),
      m_options(withDirectory(std::move(options))),
      m_finished(SecurePropertyList::open(m_options.directory + "/finished.plist", &clock)) {
    // Kept copies an earlier version left readable lie in it: closed to others before anything else.
    preparePrivateFolder(m_options.directory, false);
    // Before the records, because isCarried asks the catalogue whether a product is a
    // non-consumable. With no catalogue yet, no purchase would be carried over, and old unfinished
    // ones would count as no longer sold.
    loadCatalogue(m_options.cataloguePath);
    // Also before the records: loadTransactions looks up m_finishedIds to avoid a second delivery,
    // and makeReceiptKey starts from m_ownedAside.
    takeFinishedList();
    bool changed = false;
    {
        // Read under the lock, as a save reads again: a save of another writer is
        // either wholly before the read or seen as a new version at the next save.
        const engine::storage::StoreLock lock(transactionsPath());
        // Only with the lock held, since a temporary file could otherwise belong to a save that
        // another writer is still making.
        if (lock.refusal().empty()) engine::storage::removeStaleTemporaries(transactionsPath());
        Loaded loaded = loadTransactions();
        changed = loaded.changed;
        take(std::move(loaded));
    }
    // Outside the block above, because saveTransactions takes the same lock itself. The change
    // does nothing and returns true, which forces a write of what loading altered.
    if (changed) saveTransactions([] { return true; });
    // Every non-consumable a record names is named in finished.plist too, signed with
    // the key of this home, so that losing or putting back either file loses nothing.
    nameOwned();
}

// Reads the identifiers oldest first. The newline-separated string wins, and the array form counts
// only where there is no such string. An array entry containing a newline is left out, because it
// would turn into two identifiers once rewritten as text.
std::vector<std::string> LocalStore::finishedIdsOf(const Value::Dictionary& properties) {
    std::vector<std::string> ids;
    if (auto found = properties.find(kFinishedIdsKey); found != properties.end() && found->second.is(Kind::String)) {
        const std::string& text = found->second.asString();
        size_t from = 0;
        // Empty pieces are passed over and the last newline is optional: "A\n\nB" gives A and B.
        // For B no newline is found, so end becomes the size, from moves past it and the loop
        // stops.
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            if (end > from) ids.push_back(text.substr(from, end - from));
            from = end + 1;
        }
    } else if (auto old = properties.find("finished"); old != properties.end() && old->second.is(Kind::Array)) {
        for (const Value& id : old->second.asArray())
            if (id.is(Kind::String) && !id.asString().empty() && id.asString().find('\n') == std::string::npos)
                ids.push_back(id.asString());
    }
    // New identifiers are appended, so the front holds the oldest and is what goes.
    if (ids.size() > kMaxTransactions) ids.erase(ids.begin(), ids.end() - kMaxTransactions);
    return ids;
}

// The shape newIdentifier makes from random bytes: "LS-" and 16 upper-case hex digits, 19
// characters in all. "LS-00FF00FF00FF00FF" passes; the same with lower-case letters does not.
bool LocalStore::isTransactionIdentifier(const std::string& text) {
    return text.size() == 19 && text.compare(0, 3, "LS-") == 0 && std::all_of(text.begin() + 3, text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// The map is sorted by product, so the same entries give the same message in whatever order they
// were added. The prefix "o1" keeps this signature apart from the "v1" and "p1" ones made with the
// same key; none can stand in for another.
std::vector<uint8_t> LocalStore::keptAsideMac(const std::map<std::string, std::string>& owned,
                                              const std::vector<uint8_t>& key) {
    std::string message = "o1\n";
    for (const auto& [product, id] : owned) message += product + "\n" + id + "\n";
    return hmacOf(message, key);
}

// Checks only the shape of the entries, not their signature, which takeFinishedList compares. An
// entry that does not fit is passed over and the others still count.
std::map<std::string, std::string> LocalStore::namedOwned(const Value::Dictionary& properties) {
    std::map<std::string, std::string> named;
    auto owned = properties.find(kKeptAsideOwnedKey);
    if (owned == properties.end() || !owned->second.is(Kind::Dictionary)) return named;
    // Only what a record of the store could have named: a product's first purchase,
    // by an identifier of the store's own making.
    for (const auto& [product, id] : owned->second.asDictionary())
        if (id.is(Kind::String) && isTransactionIdentifier(id.asString()) && !product.empty() &&
            product.size() <= kMaxTextField && named.size() < kMaxTransactions)
            named.emplace(product, id.asString());
    return named;
}

// Replaces the whole list, so a caller has to merge in the names already there or they are lost.
// List and signature are set together within one update, so that neither is saved without the
// other.
void LocalStore::signNamedOwned(Value::Dictionary& properties, const std::map<std::string, std::string>& named,
                                const std::vector<uint8_t>& key) {
    Value::Dictionary list;
    for (const auto& [product, id] : named) list.emplace(product, Value::string(id));
    properties[kKeptAsideOwnedKey] = Value::dictionary(std::move(list));
    properties[kKeptAsideOwnedMacKey] = Value::data(keptAsideMac(named, key));
}

// Rebuilds the identifiers and owned names in memory from finished.plist. It has to run again
// after each change of that file or of the key, because m_namedUnsigned depends on both.
void LocalStore::takeFinishedList() {
    const std::vector<std::string> ids = finishedIdsOf(m_finished.properties());
    m_finishedIds = std::set<std::string>(ids.begin(), ids.end());
    const Value::Dictionary& properties = m_finished.properties();
    m_ownedAside = namedOwned(properties);
    // Taken whichever key signed it: a keychain put back from before a recovery (the
    // key that signed it lost again) would otherwise sell a bought non-consumable a
    // second time, while a forged list gives away no more than the ad buyout's flag
    // in the defaults already does. Signed anew with this home's key at the next save.
    m_namedUnsigned = false;
    // With nothing named there is nothing to sign, so the keychain is not read.
    if (m_ownedAside.empty()) return;
    const std::optional<std::vector<uint8_t>> key = receiptKey();
    auto mac = properties.find(kKeptAsideOwnedMacKey);
    // A missing key, a missing signature and one that does not match all count as unsigned, which
    // makes nameOwned write the list again even when no name is new.
    m_namedUnsigned = !key || mac == properties.end() || !mac->second.is(Kind::Data) ||
                      !sameMac(mac->second.asData(), keptAsideMac(m_ownedAside, *key));
    // Reported once for each store object, since this method runs after each finish as well as at
    // the start.
    if (m_namedUnsigned && key && !m_reportedUnsigned) {
        m_reportedUnsigned = true;
        log("finished.plist names purchases that the receipt key did not sign (a keychain put back, or the list "
            "edited); they stay bought");
    }
}

bool LocalStore::updateFinished(const std::function<bool(Value::Dictionary&)>& change) {
    // finished.plist would make a missing folder under the umask.
    makePrivateDirectory(m_options.directory);
    return m_finished.update(change);
}

// Writes only when an owned product is missing from the list or the list lacks this key's
// signature. True therefore means that nothing is left to do for now, not that something was
// written.
bool LocalStore::nameOwned() {
    const std::optional<std::vector<uint8_t>> key = receiptKey();
    // Without a key the list stays as it is: the next key made signs it.
    if (!key) return true;
    const std::map<std::string, std::string> owned = ownedPurchases();
    const bool unnamed =
        std::any_of(owned.begin(), owned.end(), [this](const auto& entry) { return !m_ownedAside.count(entry.first); });
    if (!unnamed && !m_namedUnsigned) return true;
    const bool saved = updateFinished([&](Value::Dictionary& properties) {
        // Starts from the names in the properties being updated rather than from m_ownedAside.
        // Since insert does not replace, a product already named there keeps its first identifier.
        std::map<std::string, std::string> named = namedOwned(properties);
        for (const auto& entry : owned) named.insert(entry);
        signNamedOwned(properties, named, *key);
        return true;
    });
    takeFinishedList();
    if (!saved)
        log("the non-consumables bought in this home could not be named in finished.plist (" + m_finished.problem() +
            "); tried again at the next launch");
    return saved;
}

// On success the new key is in the keychain and returned. Without a value no new key is in use,
// and the callers then hold the records back or fail the payment.
std::optional<std::vector<uint8_t>> LocalStore::makeReceiptKey(const std::vector<Record>& keptAside) {
    Keychain::Bytes made(kReceiptKeyBytes);
    if (RAND_bytes(made.data(), static_cast<int>(made.size())) != 1) {
        log("no random bytes for the receipt key");
        return std::nullopt;
    }
    // The non-consumables bought so far stay bought once their records cannot be
    // checked: named in finished.plist, signed with the new key, before the key is
    // saved, so that a kill between the two loses nothing and the next key signs
    // them again.
    std::map<std::string, std::string> owned = m_ownedAside;
    // emplace leaves a product already named in finished.plist with the identifier it has there;
    // the records only add what is missing.
    for (const Record& r : keptAside)
        if (isCarried(r)) owned.emplace(r.product, r.identifier);
    if (!owned.empty()) {
        const bool saved = updateFinished([&](Value::Dictionary& properties) {
            signNamedOwned(properties, owned, made);
            return true;
        });
        if (!saved) {
            log("the non-consumables bought in this home could not be named in finished.plist (" +
                m_finished.problem() + "); no new receipt key is made until they can be");
            return std::nullopt;
        }
    }
    // The callers come here after receiptKey found nothing usable, so an item still present is one
    // of the wrong size, and the keychain is told to replace it instead of adding a second.
    const bool replacing = Keychain::passwordData(kReceiptKeyItem, "").has_value();
    // A key of the wrong size checks nothing: it is replaced, as a lost one is.
    if (!Keychain::setPasswordData(made, kReceiptKeyItem, "", replacing)) {
        log("the receipt key could not be stored in the keychain");
        return std::nullopt;
    }
    // Only after the key is stored, because takeFinishedList checks the list against the key it
    // reads from the keychain. Any earlier, the list just signed would count as unsigned.
    takeFinishedList();
    return made;
}

// A product missing from the catalogue answers false, so it is not counted as owned or restored
// while it is not listed.
bool LocalStore::isNonConsumable(const std::string& productId) const {
    auto product = m_catalogue.find(productId);
    return product != m_catalogue.end() && !product->second.consumable;
}

// One identifier for each owned non-consumable, finished or not. emplace keeps the first found, so
// the order of the loops is the order of preference: with LS-A in a checked record and LS-B in the
// list for the same product, the answer is LS-A.
std::map<std::string, std::string> LocalStore::ownedPurchases() const {
    std::map<std::string, std::string> owned;
    for (const Record& r : m_records)
        if (r.state == kPurchased && isNonConsumable(r.product)) owned.emplace(r.product, r.identifier);
    // Records waiting for their key are not checked: only an identifier of the store's making is passed on.
    for (const Record& r : m_waiting)
        if (isCarried(r)) owned.emplace(r.product, r.identifier);
    // namedOwned has already checked the identifiers, so only the catalogue has to be asked here.
    for (const auto& [product, id] : m_ownedAside)
        if (isNonConsumable(product)) owned.emplace(product, id);
    return owned;
}

// The test for taking over a purchase whose receipt cannot be checked. The identifier must have
// the store's own shape because nothing else vouches for it.
bool LocalStore::isCarried(const Record& r) const {
    return r.state == kPurchased && isNonConsumable(r.product) && isTransactionIdentifier(r.identifier);
}

// Makes a copy that proves ownership but is never delivered, since it counts as finished. The
// player mark is dropped because its signature cannot be confirmed with this key. The receipt
// comes last, as it covers the finished flag set above it.
LocalStore::Record LocalStore::carriedWith(const Record& record, const std::vector<uint8_t>& key) {
    Record carried = record;
    carried.finished = true;
    carried.player.clear();
    carried.playerReceipt.clear();
    carried.playerDamaged = false;
    carried.receipt = receiptFor(carried, key);
    return carried;
}

std::optional<std::string> LocalStore::ownedPurchase(const std::string& productId) const {
    const std::map<std::string, std::string> owned = ownedPurchases();
    auto found = owned.find(productId);
    if (found == owned.end()) return std::nullopt;
    return found->second;
}

// True when the answer to a restore may be incomplete: records wait for their key, or part of the
// file could not be read or verified.
bool LocalStore::holdsUncheckedPurchases() const { return !m_waiting.empty() || m_unread; }

// Timers can be cancelled, but a sheet on screen cannot be from here; its callback holds a weak
// pointer to m_alive, which expires with the store, and then does nothing.
LocalStore::~LocalStore() {
    *m_alive = false;
    for (RunLoop::TimerId timer : m_timers) m_loop.cancel(timer);
}

std::string LocalStore::transactionsPath() const { return m_options.directory + "/transactions.plist"; }

// Even a delay of 0 goes through the loop, so that observer callbacks do not run inside the call
// that caused them. The guard keeps fn, which uses the store, from running once the store is gone.
void LocalStore::after(double seconds, std::function<void()> fn) {
    std::weak_ptr<bool> alive = m_alive;
    m_timers.push_back(m_loop.after(seconds, [alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    }));
}

// The catalogue.

void LocalStore::loadCatalogue(const std::string& path) {
    // A fault in the file as a whole leaves the catalogue empty, while a fault in one entry costs
    // that entry alone. The size is checked before parsing, so an oversized file is never handed
    // to the parser.
    const engine::storage::StoreFile file = engine::storage::readStoreFile(path);
    if (file.state != engine::storage::StoreFile::Read || file.bytes.size() > kMaxFileBytes) {
        log("catalogue " + path + " cannot be read (" +
            (file.state == engine::storage::StoreFile::Missing ? std::string("missing") : file.why) + "); no products");
        return;
    }
    Json::Value root;
    std::string errors;
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    // isObject has to come before the lookup, because JsonCpp refuses to index other types by
    // name.
    if (!parseJsonText(bytes, root, errors) || !root.isObject() || !root["products"].isArray()) {
        log("catalogue " + path + " is not JSON with a \"products\" array; no products");
        return;
    }
    size_t index = 0;
    for (const Json::Value& entry : root["products"]) {
        // Counted for skipped entries too, so that the logged position, from 0, is the entry's
        // place in the array.
        const std::string where = "catalogue " + path + " entry " + std::to_string(index++);
        if (!entry.isObject()) {
            log(where + " is not an object; skipped");
            continue;
        }
        Product p;
        p.identifier = text(entry, "identifier");
        p.title = text(entry, "title");
        p.description = text(entry, "description");
        p.price = text(entry, "price");
        p.currencyCode = text(entry, "currency");
        p.locale = text(entry, "locale");
        // Only an explicit false makes a non-consumable. With the field missing or of another type
        // the product is a consumable: it can be bought repeatedly and is not restored.
        p.consumable = !entry["consumable"].isBool() || entry["consumable"].asBool();
        if (p.identifier.empty() || p.identifier.size() > kMaxTextField) {
            log(where + " has no usable identifier; skipped");
        } else if (!isDecimalPrice(p.price)) {
            log(where + " ('" + p.identifier + "') has a price that is not a non-negative decimal; skipped");
        } else if (!isCurrencyCode(p.currencyCode)) {
            log(where + " ('" + p.identifier + "') has an unknown currency; skipped");
        } else {
            if (p.title.empty()) p.title = p.identifier;
            // emplace keeps the first of two entries with the same identifier; the later one
            // changes nothing.
            m_catalogue.emplace(p.identifier, std::move(p));
        }
    }
}

// Answers in the order asked, and an identifier asked for twice is answered twice. The lists are
// settled now and copied into the callback, while the observer is looked up when the answer is
// given. An empty request is still answered, with two empty lists.
void LocalStore::requestProducts(const std::vector<std::string>& productIds) {
    std::vector<Product> products;
    std::vector<std::string> invalid;
    for (const std::string& id : productIds) {
        auto found = m_catalogue.find(id);
        if (found == m_catalogue.end() || m_options.failure == Failure::InvalidProducts)
            invalid.push_back(id);
        else
            products.push_back(found->second);
    }
    after(kProductsDelay, [this, products, invalid] {
        if (m_observer) m_observer->productsReceived(products, invalid);
    });
}

// Receipts and the file.

std::vector<uint8_t> LocalStore::receiptFor(const Record& r, const std::vector<uint8_t>& key) {
    // Signs every stored field but the player mark, which has its own signature. An unfinished
    // purchase of "coins" gives "v1", the identifier, "coins", the date, "purchased", an empty
    // original and "0", one to a line. Changing any of these fields, finished included, needs a
    // new receipt, or the record fails at the next load.
    return hmacOf("v1\n" + r.identifier + "\n" + r.product + "\n" + dateText(r.date) + "\n" + r.state + "\n" +
                      r.original + "\n" + (r.finished ? "1" : "0"),
                  key);
}

// Signed apart from the record, so that a damaged mark does not cost the purchase. The identifier
// is in the message, so a mark copied to another transaction does not verify there.
std::vector<uint8_t> LocalStore::playerReceiptFor(const std::string& identifier, const std::string& player,
                                                  const std::vector<uint8_t>& key) {
    return hmacOf("p1\n" + identifier + "\n" + player, key);
}

// Read from the keychain at each call and not kept, so that a key that was lost or put back is
// noticed without a restart.
std::optional<std::vector<uint8_t>> LocalStore::receiptKey() const {
    std::optional<Keychain::Bytes> key = Keychain::passwordData(kReceiptKeyItem, "");
    if (key && key->size() == kReceiptKeyBytes) return key;
    if (key) log("the receipt key in the keychain has the wrong size; it is not used");
    return std::nullopt;
}

// The empty list says that no unchecked records are left behind. addPayment gets this far only
// after ruling out m_keyMissing, so no waiting records lose their key to a new one.
std::optional<std::vector<uint8_t>> LocalStore::receiptKeyOrNew() {
    if (std::optional<std::vector<uint8_t>> key = receiptKey()) return key;
    return makeReceiptKey({});
}

// False means that the file as a whole is of no use. A single bad record is counted in skipped and
// the rest are still returned. Signatures are not checked here.
bool LocalStore::parseTransactions(const std::vector<uint8_t>& bytes, std::vector<Record>& records, size_t& skipped,
                                   std::string& error) {
    Value root;
    if (!engine::plist::parse(bytes.data(), bytes.size(), root, error)) return false;
    if (!root.is(Kind::Dictionary)) {
        error = "the root is not a dictionary";
        return false;
    }
    auto list = root.asDictionary().find("transactions");
    if (list == root.asDictionary().end() || !list->second.is(Kind::Array)) {
        error = "no \"transactions\" array";
        return false;
    }
    skipped = 0;
    for (const Value& item : list->second.asArray()) {
        // Records past the limit are counted as skipped, which makes the caller keep the file
        // aside before it is written again.
        if (records.size() >= kMaxTransactions) {
            ++skipped;
            continue;
        }
        if (!item.is(Kind::Dictionary)) {
            ++skipped;
            continue;
        }
        const Value::Dictionary& d = item.asDictionary();
        const std::string* id = stringField(d, "identifier");
        const std::string* product = stringField(d, "product");
        const std::string* state = stringField(d, "state");
        const std::string* original = stringField(d, "original");
        auto date = d.find("date");
        auto finished = d.find("finished");
        auto receipt = d.find("receipt");
        // The original and the player mark may be missing; every other field is required with its
        // exact kind, since the receipt cannot be recomputed without them.
        if (!id || !product || !state || id->empty() || id->size() > kMaxTextField || product->size() > kMaxTextField ||
            date == d.end() || !date->second.isNumber() || finished == d.end() || !finished->second.is(Kind::Boolean) ||
            receipt == d.end() || !receipt->second.is(Kind::Data)) {
            ++skipped;
            continue;
        }
        Record r;
        r.identifier = *id;
        r.product = *product;
        r.state = *state;
        r.original = original ? *original : std::string();
        const Value& dv = date->second;
        // A date without a fraction may come back as an integer. One that is not finite is refused
        // below, because its age could not be compared with the lifetime of unsold purchases.
        r.date = dv.is(Kind::Real) ? dv.asReal() : dv.is(Kind::Integer) ? static_cast<double>(dv.asInteger()) : 0.0;
        if (!std::isfinite(r.date)) {
            ++skipped;
            continue;
        }
        r.finished = finished->second.asBool();
        r.receipt = receipt->second.asData();
        // A mark that could not be a payment's is no mark: the purchase answers anyone.
        if (const std::string* player = stringField(d, "player"); player && player->size() <= kMaxTextField)
            r.player = *player;
        if (auto mark = d.find("player_receipt"); mark != d.end() && mark->second.is(Kind::Data))
            r.playerReceipt = mark->second.asData();
        records.push_back(std::move(r));
    }
    return true;
}

// Leaves m_records alone and returns what it found for take to apply. It may still create a
// receipt key, and makeReceiptKey may write finished.plist. The callers hold the lock on the
// transactions file.
LocalStore::Loaded LocalStore::loadTransactions() {
    Loaded loaded;
    const std::string path = transactionsPath();
    // Taken before the contents: a write that slips in between leaves an older version noted here,
    // so the next save sees a difference and reads again.
    loaded.version = engine::storage::fileVersion(path);
    engine::storage::StoreFile file = engine::storage::readStoreFile(path);
    // An ordinary empty store, such as the first launch: nothing is unread and nothing needs
    // keeping aside.
    if (file.state == engine::storage::StoreFile::Missing || file.state == engine::storage::StoreFile::Empty) {
        loaded.read = true;
        return loaded;
    }
    // What cannot be read may hold purchases: a restore says so rather than "none".
    loaded.unread = true;
    // keepAside stays false, so this result does not ask for the file to be moved.
    if (file.state == engine::storage::StoreFile::Refused) {
        log("transactions file " + file.why + "; left alone, the store starts empty");
        return loaded;
    }
    if (file.state == engine::storage::StoreFile::Odd) {
        log("transactions file " + file.why + "; kept aside, the store starts empty");
        loaded.keepAside = true;
        return loaded;
    }
    std::vector<Record> parsed;
    size_t skipped = 0;
    std::string error;
    if (file.state != engine::storage::StoreFile::Read) {
        error = file.why;
    } else if (parseTransactions(file.bytes, parsed, skipped, error)) {
        error.clear();
    } else if (error.empty()) {
        // Keeps the test below working when the parser fails without giving a reason.
        error = "not a property list";
    }
    if (!error.empty()) {
        log("transactions file " + path + " is damaged (" + error + "); kept aside, the store starts empty");
        loaded.keepAside = true;
        return loaded;
    }
    loaded.read = true;
    // The good records are used, but a skipped one may have been a purchase, so a restore still
    // has to say that something went unread.
    loaded.unread = skipped > 0;
    if (skipped) {
        log("transactions file " + path + ": " + std::to_string(skipped) + " record(s) of the wrong shape skipped");
        loaded.keepAside = true;
    }
    const std::optional<std::vector<uint8_t>> key = receiptKey();
    if (!key) {
        // No records means nothing to check, so a missing key is no loss; the first payment makes
        // one.
        if (parsed.empty()) return loaded;
        // Finished purchases are owed nothing, so they need no key: the file is kept
        // aside whole and a new key made, once the non-consumables among them are
        // named where the store finds them again. Unfinished ones wait for the old
        // key, which a new one would make unverifiable for good.
        const bool finishedOnly = std::all_of(parsed.begin(), parsed.end(), [](const Record& r) { return r.finished; });
        if (const std::optional<std::vector<uint8_t>> made = finishedOnly ? makeReceiptKey(parsed) : std::nullopt) {
            log("the receipt key is missing from the keychain: " + std::to_string(parsed.size()) +
                " finished transaction(s) cannot be checked; the file is kept aside, a new key is made and "
                "payments go on");
            // What is not used up stays in the file too, signed with the new key, so
            // that it does not rest on finished.plist alone.
            std::set<std::string> products;
            // One record for each product is enough to prove ownership. Of three finished records,
            // two for the same non-consumable and one for a consumable, only the first of the two
            // is carried; the log above counts all three.
            for (const Record& r : parsed)
                if (isCarried(r) && products.insert(r.product).second) loaded.records.push_back(carriedWith(r, *made));
            loaded.keepAside = true;
            loaded.changed = true;
            return loaded;
        }
        log("the receipt key is missing from the keychain: " + std::to_string(parsed.size()) +
            " transaction(s) wait until it is back, and payments are refused");
        // Reached when a record is unfinished, or when no new key could be made. The flag makes
        // canMakePayments refuse, and writeTransactions puts the waiting records back with their
        // receipts unchanged.
        loaded.keyMissing = true;
        loaded.waiting = std::move(parsed);
        return loaded;
    }
    std::set<std::string> seen;
    std::vector<Record> unchecked;
    const double now = m_clock.wall();
    for (Record& r : parsed) {
        // Comes first, so that nothing in a record is acted on as a payment until its signature
        // holds.
        if (!sameMac(r.receipt, receiptFor(r, *key))) {
            log("receipt of transaction " + r.identifier + " does not verify; not delivered");
            loaded.keepAside = true;
            loaded.unread = true;
            // Signed with another key of this home (a keychain put back) or edited: never
            // delivered, but a non-consumable it names stays bought.
            if (isCarried(r)) unchecked.push_back(carriedWith(r, *key));
            continue;
        }
        // Kept as it is in the file: its signature may still name the player.
        if (!r.player.empty() && !sameMac(r.playerReceipt, playerReceiptFor(r.identifier, r.player, *key))) {
            log("the player mark of transaction " + r.identifier +
                " does not verify; it goes to the player of this home its signature names, or to any player");
            r.playerDamaged = true;
        }
        // Only verified records enter the set up to here, so an unverified one with the same
        // identifier cannot push out the real one.
        if (!seen.insert(r.identifier).second) {
            log("transaction " + r.identifier + " appears twice; the copy is ignored");
            loaded.keepAside = true;
            continue;
        }
        // Happens when finishTransaction listed the identifier but could not save the record, or
        // when an older transactions file was put back. The receipt is made again because it
        // covers the finished flag.
        if (!r.finished && m_finishedIds.count(r.identifier)) {
            log("transaction " + r.identifier + " was finished before; not delivered again");
            r.finished = true;
            r.receipt = receiptFor(r, *key);
            loaded.changed = true;
        }
        // Only for products missing from the catalogue; one that is sold is delivered however old
        // it is. A date in the future gives a negative age, so that record is kept.
        if (!r.finished && !m_catalogue.count(r.product) && now - r.date > kUnsoldTransactionLifetime) {
            log("unfinished transaction " + r.identifier + " of a product no longer sold is dropped after 30 days");
            loaded.changed = true;
            continue;
        }
        loaded.records.push_back(std::move(r));
    }
    // After the loop above, so that a verified purchase wins wherever it stands in the file. Two
    // unverified records of one product give one entry, because the first is already in
    // loaded.records when the second is looked at.
    for (Record& r : unchecked) {
        const bool verified = std::any_of(loaded.records.begin(), loaded.records.end(), [&](const Record& known) {
            return isCarried(known) && known.product == r.product;
        });
        if (verified || !seen.insert(r.identifier).second) continue;
        log("transaction " + r.identifier + " buys " + r.product +
            ", which is not used up: it stays bought, "
            "signed anew as finished");
        loaded.records.push_back(std::move(r));
    }
    return loaded;
}

void LocalStore::take(Loaded loaded) {
    // Noted even when the file was not usable; otherwise each save would read the same damaged
    // file again.
    m_seen = loaded.version;
    if (loaded.keepAside) m_keepAside = true;
    // This flag and m_keepAside are only raised here, never lowered: a later good read does not
    // undo what an earlier one found.
    if (loaded.unread) m_unread = true;
    // A damaged file: what is in memory stays, and the file is kept aside at the next write.
    if (!loaded.read) return;
    m_records = std::move(loaded.records);
    m_waiting = std::move(loaded.waiting);
    m_keyMissing = loaded.keyMissing;
}

// Under the lock, takes in what another writer saved, applies change and writes. True also covers
// a change that had nothing to do. Since m_records may be replaced before change runs, change has
// to look its record up again and not rely on an iterator or pointer from before the call.
bool LocalStore::saveTransactions(const std::function<bool()>& change) {
    const std::string path = transactionsPath();
    if (!makePrivateDirectory(m_options.directory)) {
        engine::storage::reportFailedSave(path, "LocalStore: cannot make " + m_options.directory);
        return false;
    }
    const engine::storage::StoreLock lock(path);
    if (!lock.refusal().empty()) {
        // Never saved unlocked: another writer's save could be lost under it.
        log("transactions file " + path + " is not written (" + lock.refusal() + ")");
        return false;
    }
    if (engine::storage::fileVersion(path) != m_seen) {
        Loaded loaded = loadTransactions();
        take(std::move(loaded));
    }
    // Copied after the reload, so that a failed write goes back to the records of the file and not
    // to an outdated list.
    std::vector<Record> before = m_records;
    // Nothing is rolled back on this path, so a change that returns false must have left the
    // records as they were.
    if (!change()) return true;
    if (writeTransactions()) return true;
    m_records = std::move(before);
    return false;
}

// Signs nothing: records go out with the receipts they carry, which lets waiting ones pass through
// without a key. A damaged player mark is written back unchanged along with its signature.
std::string LocalStore::transactionsFileBytes(const std::vector<Record>& records) {
    Value::Array list;
    list.reserve(records.size());
    for (const Record& r : records) {
        Value::Dictionary d;
        d["identifier"] = Value::string(r.identifier);
        d["product"] = Value::string(r.product);
        d["date"] = Value::real(r.date);
        d["state"] = Value::string(r.state);
        d["original"] = Value::string(r.original);
        d["finished"] = Value::boolean(r.finished);
        d["receipt"] = Value::data(r.receipt);
        if (!r.player.empty()) {
            d["player"] = Value::string(r.player);
            d["player_receipt"] = Value::data(r.playerReceipt);
        }
        list.push_back(Value::dictionary(std::move(d)));
    }
    Value::Dictionary root;
    root["transactions"] = Value::array(std::move(list));
    return engine::plist::write(Value::dictionary(std::move(root)));
}

// Expects the lock of saveTransactions to be held. It may remove records from m_records even when
// it fails in the end; the caller puts them back.
bool LocalStore::writeTransactions() {
    const std::string path = transactionsPath();
    if (!makePrivateDirectory(m_options.directory)) {
        engine::storage::reportFailedSave(path, "LocalStore: cannot make " + m_options.directory);
        return false;
    }
    std::vector<Record> all = m_waiting;
    all.insert(all.end(), m_records.begin(), m_records.end());
    std::string bytes = transactionsFileBytes(all);
    // Never a file the reader would refuse: the oldest finished consumables make room.
    while (bytes.size() > kMaxTransactionsFileBytes) {
        // An estimate that is measured again on each round. With 400 records in 200,000 bytes,
        // 1,000 over the limit, a record counts as 200000 / 400 + 1 = 501 bytes, and 1000 / 501 +
        // 1 = 2 records go. The max avoids a division by zero.
        const size_t perRecord = bytes.size() / std::max<size_t>(all.size(), 1) + 1;
        size_t excess = (bytes.size() - kMaxTransactionsFileBytes) / perRecord + 1;
        size_t removed = 0;
        for (auto it = m_records.begin(); it != m_records.end() && removed < excess;) {
            auto product = m_catalogue.find(it->product);
            // New records are appended, so walking from the front takes the oldest first.
            // Unfinished purchases and non-consumables stay, and a product no longer in the
            // catalogue counts as a consumable.
            if (it->finished && (product == m_catalogue.end() || product->second.consumable)) {
                it = m_records.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        // Without this the loop would never end, since another round would find nothing to remove
        // either.
        if (removed == 0) {
            log("transactions file " + path + " would pass " + std::to_string(kMaxTransactionsFileBytes) +
                " bytes with nothing finished to drop; not written");
            return false;
        }
        log("transactions file " + path + ": " + std::to_string(removed) +
            " old finished consumable(s) dropped to keep the file within its limit");
        all = m_waiting;
        all.insert(all.end(), m_records.begin(), m_records.end());
        bytes = transactionsFileBytes(all);
    }
    // The old file has to be set aside before it is overwritten, as it may hold purchases that
    // could not be read. The flag falls only on success, so a failed attempt stops this save and
    // the next one tries again.
    if (m_keepAside) {
        std::string keptAs, dropped;
        std::string why;
        const int kept = engine::storage::keepAsideForSave(path, keptAs, dropped, {}, &why);
        if (!dropped.empty())
            log("transactions file " + path + ": every kept copy is taken; the oldest, " + dropped + ", is dropped");
        if (kept != engine::storage::kFileOk) {
            log("transactions file " + path + " could not be kept aside (" + why + "); not overwritten");
            return false;
        }
        m_keepAside = false;
    }
    int count = 0;
    // Mode 0600: readable and writable by the owner alone, like the folder it lies in.
    if (const int result =
            engine::storage::writeFileAtomic(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), count, 0600);
        result != engine::storage::kFileOk) {
        engine::storage::reportFailedSave(path, "LocalStore: transactions file " + path + " could not be written (" +
                                                    engine::storage::resultText(result) + ")");
        return false;
    }
    // Noted while the lock is still held, so that the next save does not take the store's own
    // write for another writer's.
    m_seen = engine::storage::fileVersion(path);
    return true;
}

// The queue.

Error LocalStore::notKeptError() {
    // Shared by the three places where a payment fails for want of a record: no key before the
    // sheet, no key after it, and a failed save.
    return Error{kLocalStoreErrorDomain, kNotKeptCode, "The purchase could not be recorded; nothing was charged."};
}

std::string LocalStore::newIdentifier() const {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Unique within the process is enough for a transaction's identifier.
        static uint64_t counter = 0;
        return "LS-" + std::to_string(static_cast<uint64_t>(m_clock.wall() * 1000)) + "-" + std::to_string(++counter);
    }
    // Three characters for "LS-", two digits for each of the eight bytes and one for the
    // terminator: 20 in the buffer, 19 in the text.
    char out[3 + 16 + 1];
    std::snprintf(out, sizeof out, "LS-%02X%02X%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5], bytes[6], bytes[7]);
    return out;
}

// For purchased records only, since the state is set without looking at the record. A mark that
// did not verify is passed on as a flag and not as a name, so that the observer does not credit
// the wrong player.
Transaction LocalStore::transactionOf(const Record& r) const {
    Transaction t;
    t.identifier = r.identifier;
    t.productId = r.product;
    t.state = TransactionState::Purchased;
    t.date = r.date;
    if (r.playerDamaged)
        t.playerDamaged = true;
    else
        t.player = r.player;
    return t;
}

// Signs the given player anew and compares that with the stored signature, not with the stored
// name. If the mark was signed for "p7" and its text now reads "p8", asking for "p7" still answers
// true. Records waiting for their key are not searched.
bool LocalStore::paymentNamesPlayer(const std::string& transactionId, const std::string& player) const {
    auto found = std::find_if(m_records.begin(), m_records.end(),
                              [&](const Record& r) { return r.identifier == transactionId; });
    if (found == m_records.end() || found->playerReceipt.empty() || player.empty()) return false;
    const std::optional<std::vector<uint8_t>> key = receiptKey();
    if (!key) return false;
    return sameMac(found->playerReceipt, playerReceiptFor(found->identifier, player, *key));
}

// The observer is looked up when the callback runs. If there is none by then this delivery is
// lost, but an unfinished transaction comes again through deliverUnfinished.
void LocalStore::deliverLater(std::vector<Transaction> transactions) {
    if (transactions.empty()) return;
    after(0, [this, transactions = std::move(transactions)] {
        if (m_observer) m_observer->updatedTransactions(transactions);
    });
}

// An observer may hear one transaction twice, from a delivery already queued and again from here,
// so it has to recognise the identifier.
void LocalStore::deliverUnfinished() {
    std::vector<Transaction> unfinished;
    for (const Record& r : m_records)
        if (!r.finished && r.state == kPurchased) unfinished.push_back(transactionOf(r));
    // Failed and restored transactions live only in memory, until finishTransaction removes them.
    // One still purchasing is left out because its outcome brings its own delivery.
    for (const auto& [id, t] : m_transient)
        if (t.state != TransactionState::Purchasing) unfinished.push_back(t);
    deliverLater(std::move(unfinished));
}

void LocalStore::setObserver(StoreObserver* observer) {
    m_observer = observer;
    if (observer) deliverUnfinished();
}

// m_keyMissing is set when records wait for a lost key. A payment then would need a new key, and
// those records could never be checked again.
bool LocalStore::canMakePayments() const { return m_options.paymentsAllowed && !m_keyMissing; }

// Has a value only when the missing key is the sole obstacle. Where the options forbid payments it
// stays empty, and addPayment gives the ordinary "not allowed" error.
std::optional<Error> LocalStore::paymentsRefusal() const {
    if (!m_options.paymentsAllowed || !m_keyMissing) return std::nullopt;
    return Error{kLocalStoreErrorDomain, kRecordsUncheckedCode,
                 "The purchases kept on this device cannot be checked: the receipt key is missing from the keychain."};
}

// The outcome reaches the caller through the observer alone. Each check that can fail comes before
// the sheet, so the player is not asked to confirm a payment already known to be impossible.
void LocalStore::addPayment(const std::string& productId, const std::string& player) {
    Transaction t;
    t.identifier = newIdentifier();
    t.productId = productId;
    // The file would not take it back: such a mark is no mark.
    if (player.size() <= kMaxTextField)
        t.player = player;
    else
        log("a payment's player mark of " + std::to_string(player.size()) + " bytes is not kept");
    // Cut to whole milliseconds, the precision the receipt signs. 12.34567 is kept as 12.345,
    // where formatting the uncut value would sign 12.346.
    t.date = std::floor(m_clock.wall() * 1000) / 1000;
    // Even a payment that fails at once is stored as a transaction, so that it is delivered again
    // until the observer finishes it.
    auto fail = [&](Error error) {
        t.state = TransactionState::Failed;
        t.error = std::move(error);
        m_transient[t.identifier] = t;
        deliverLater({t});
    };
    auto product = m_catalogue.find(productId);
    if (std::optional<Error> refusal = paymentsRefusal()) return fail(std::move(*refusal));
    if (!canMakePayments() || m_options.failure == Failure::NotAllowed)
        return fail({kStoreErrorDomain, 4, "Payments are not allowed."});
    if (m_options.failure == Failure::Network) return fail({kURLErrorDomain, -1009, "No connection to the store."});
    if (m_options.failure == Failure::Cancel) return fail({kStoreErrorDomain, 2, "The payment was cancelled."});
    if (product == m_catalogue.end()) return fail({kStoreErrorDomain, 3, "The product is not sold."});
    // A non-consumable bought before is given back as a restore gives it, with no
    // sheet and no payment.
    if (const std::optional<std::string> bought = ownedPurchase(productId)) {
        log("product " + productId + " was bought before (transaction " + *bought + "); given back without a payment");
        t.state = TransactionState::Restored;
        t.originalIdentifier = *bought;
        t.originalProductId = productId;
        m_transient[t.identifier] = t;
        deliverLater({t});
        return;
    }

    // No sheet for a purchase that could not be recorded: the keychain takes no key.
    if (!receiptKeyOrNew()) return fail(notKeptError());

    t.state = TransactionState::Purchasing;
    // Has to be in the map before the sheet is shown or answered, because confirmed ignores an
    // identifier it does not find there.
    m_transient[t.identifier] = t;
    deliverLater({t});
    const std::string price =
        formatPrice(product->second.price, product->second.currencyCode, product->second.locale).value_or("");
    const ui::Sheet sheet{"Confirm Your In-App Purchase",
                          {"Do you want to buy one " + product->second.title + " for " + price + "?"},
                          {"Cancel", "Buy"}};
    const std::string id = t.identifier;
    // Without a presenter there is nobody to ask, so Ask ends as Cancel: only an explicit Buy
    // setting purchases without a sheet.
    if (m_options.autoConfirm != AutoConfirm::Ask || !m_presenter) {
        const bool buy = m_options.autoConfirm == AutoConfirm::Buy;
        log(std::string("sheet '") + sheet.title + "' answered " + (buy ? "Buy" : "Cancel") +
            (m_presenter ? " (auto-confirm)" : " (nothing to show it on)"));
        after(0, [this, id, productId, buy] { confirmed(id, productId, buy); });
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // Index 1 is "Buy" in the sheet's list of buttons; any other index cancels.
    m_presenter->showSheet(sheet, [this, alive, id, productId](int index) {
        if (alive.lock()) confirmed(id, productId, index == 1);
    });
}

void LocalStore::confirmed(const std::string& transactionId, const std::string& productId, bool buy) {
    auto found = m_transient.find(transactionId);
    // The transaction may have been finished while the sheet was open; the answer then has nothing
    // to act on.
    if (found == m_transient.end()) return;
    if (!buy) {
        found->second.state = TransactionState::Failed;
        found->second.error = Error{kStoreErrorDomain, 2, "The payment was cancelled."};
        deliverLater({found->second});
        return;
    }
    // The callback takes the identifier and not the iterator, since the map can change during the
    // delay. A transaction finished in the meantime is not recorded as a purchase.
    after(kPurchaseDelay, [this, transactionId, productId] {
        auto pending = m_transient.find(transactionId);
        if (pending == m_transient.end()) return;
        // Asked for again, because the keychain may have changed since the check before the sheet.
        const std::optional<std::vector<uint8_t>> key = receiptKeyOrNew();
        if (!key) {
            pending->second.state = TransactionState::Failed;
            pending->second.error = notKeptError();
            deliverLater({pending->second});
            return;
        }
        Record r;
        r.identifier = transactionId;
        r.product = productId;
        r.date = pending->second.date;
        r.state = kPurchased;
        r.player = pending->second.player;
        // Made only once the fields it signs are filled in; the player mark is signed separately
        // on the next line.
        r.receipt = receiptFor(r, *key);
        if (!r.player.empty()) r.playerReceipt = playerReceiptFor(r.identifier, r.player, *key);
        const bool saved = saveTransactions([this, &r] {
            // The oldest finished consumables go first when the file is full.
            if (m_records.size() >= kMaxTransactions) {
                auto old = std::find_if(m_records.begin(), m_records.end(), [this](const Record& x) {
                    auto p = m_catalogue.find(x.product);
                    return x.finished && (p == m_catalogue.end() || p->second.consumable);
                });
                if (old != m_records.end()) m_records.erase(old);
            }
            m_records.push_back(r);
            return true;
        });
        if (!saved) {
            // Nothing is taken for a purchase the store could not keep.
            pending->second.state = TransactionState::Failed;
            pending->second.error = notKeptError();
            deliverLater({pending->second});
            return;
        }
        // The saved record takes over from here. Left in the map, the transaction would still read
        // as purchasing in memory.
        m_transient.erase(pending);
        deliverLater({transactionOf(r)});
    });
}

// Failed and restored transactions are simply forgotten. A purchase takes two writes,
// finished.plist first and the record second, so that if the second fails the next load still
// finds the identifier listed and does not deliver it again.
void LocalStore::finishTransaction(const std::string& transactionId) {
    if (m_transient.erase(transactionId)) return;
    auto known = std::find_if(m_records.begin(), m_records.end(),
                              [&](const Record& r) { return r.identifier == transactionId; });
    if (known == m_records.end() || known->finished) return;
    const std::optional<std::vector<uint8_t>> key = receiptKey();
    // The finished flag is part of the signed receipt, so without the key the record stays
    // unfinished.
    if (!key) return;
    // Either write may fail: the transaction then stays unfinished on disk and comes
    // again at the next launch, where the purchase add-on's ledger recognises it.
    // A non-consumable is named with its finish, in the same write (see nameOwned).
    const bool named = isCarried(*known);
    const std::string product = known->product;
    const bool listed = updateFinished([&](Value::Dictionary& properties) {
        // Read from the properties being updated and not from m_finishedIds, a set sorted by text,
        // which no longer knows which identifiers are oldest.
        std::vector<std::string> ids = finishedIdsOf(properties);
        if (named) {
            std::map<std::string, std::string> owned = namedOwned(properties);
            owned.emplace(product, transactionId);
            signNamedOwned(properties, owned, *key);
        }
        // With the identifier already in the newline form, the file needs saving only for the
        // owned name. A list still in the old array form goes on below, so that it is converted.
        if (std::find(ids.begin(), ids.end(), transactionId) != ids.end() && properties.count(kFinishedIdsKey))
            return named;
        ids.push_back(transactionId);
        if (ids.size() > kMaxTransactions) ids.erase(ids.begin(), ids.end() - kMaxTransactions);
        std::string text;
        for (const std::string& id : ids) text += id + "\n";
        // The array goes in the same update, leaving one form of the list in the file.
        properties[kFinishedIdsKey] = Value::string(std::move(text));
        properties.erase("finished");
        return true;
    });
    takeFinishedList();
    if (!listed) log("finished.plist could not be written; transaction " + transactionId + " is listed later");
    const bool saved = saveTransactions([&] {
        // Searched for again because saveTransactions may have reloaded the records, which leaves
        // the earlier iterator dangling. A record that is gone or already finished needs no write.
        auto found = std::find_if(m_records.begin(), m_records.end(),
                                  [&](const Record& r) { return r.identifier == transactionId; });
        if (found == m_records.end() || found->finished) return false;
        found->finished = true;
        // After the flag is set: a receipt made before it would sign "0" and fail at the next
        // load.
        found->receipt = receiptFor(*found, *key);
        return true;
    });
    if (!saved)
        log("transaction " + transactionId + " could not be saved as finished; it comes again at the next launch");
}

// Gives each owned non-consumable a new Restored transaction that points to the original purchase;
// consumables are not given back. No record is written, and a second restore makes new
// identifiers.
void LocalStore::restoreCompletedTransactions() {
    if (m_options.failure == Failure::Network) {
        after(0, [this] {
            if (m_observer) m_observer->restoreFailed({kURLErrorDomain, -1009, "No connection to the store."});
        });
        return;
    }
    std::vector<Transaction> restored;
    for (const auto& [product, original] : ownedPurchases()) {
        Transaction t;
        t.identifier = newIdentifier();
        t.productId = product;
        t.state = TransactionState::Restored;
        t.date = std::floor(m_clock.wall() * 1000) / 1000;
        t.originalIdentifier = original;
        t.originalProductId = product;
        m_transient[t.identifier] = t;
        restored.push_back(std::move(t));
    }
    deliverLater(std::move(restored));
    // Queued behind the restored transactions. With nothing owned it is the only answer the
    // observer gets.
    after(0, [this] {
        if (m_observer) m_observer->restoreFinished();
    });
}

}  // namespace fw::store
