// The store simulator on a temporary home with a fixture catalogue: products and
// their delays, the confirmation sheet, failure injection, transactions kept with
// receipts across restarts, delivered again until finished and never twice,
// restores of non-consumables only, and every kind of tampered record refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/plist/plist.h"
#include "framework/secure/keychain.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/tests/secure_state_support.h"
#include "framework/tests/store_test_support.h"

namespace {

using engine::plist::Kind;
using engine::plist::Value;
using fw::store::LocalStore;
using fw::store::Transaction;
using fw::store::TransactionState;
using Lines = std::vector<std::string>;

// The default catalogue for make() and storeOptions(). Tests that need other contents name a
// second fixture or write a file into the temporary home, so this one stays unchanged on disk.
const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";

// Writes what the store tells as transcript lines: "products [IDS] invalid [IDS]",
// "tx ID PRODUCT STATE [ERRORCODE]", "restore finished", "restore failed CODE".
class Listener : public fw::store::StoreObserver {
public:
    // Keeps a reference, so the transcript has to outlive the listener; StoreRig gets this by
    // declaring its runtime first.
    explicit Listener(fw::testing::Transcript& t) : t(t) {}
    void productsReceived(const std::vector<fw::store::Product>& products, const Lines& invalid) override {
        std::string line = "products [";
        // The comma goes before an item, not after it, so two products give "products [a,b]" and
        // an empty list gives "products []".
        for (size_t i = 0; i < products.size(); ++i) line += (i ? "," : "") + products[i].identifier;
        line += "] invalid [";
        for (size_t i = 0; i < invalid.size(); ++i) line += (i ? "," : "") + invalid[i];
        t.add(line + "]");
    }
    // A transaction adds one line and one copy to `seen`, in the order of arrival. The line leaves
    // the identifier out, so tests that need it read it from `seen`. An error adds its domain and
    // code, as in "tx shields_large failed SKErrorDomain 2".
    void updatedTransactions(const std::vector<Transaction>& transactions) override {
        for (const Transaction& x : transactions) {
            std::string line = "tx " + x.productId + " " + fw::store::transactionStateName(x.state);
            if (x.error) line += " " + x.error->domain + " " + std::to_string(x.error->code);
            t.add(line);
            seen.push_back(x);
        }
    }
    void restoreFinished() override { t.add("restore finished"); }
    void restoreFailed(const fw::Error& e) override { t.add("restore failed " + std::to_string(e.code)); }
    fw::testing::Transcript& t;
    // Cleared apart from the transcript: a test that empties one still finds the old entries in
    // the other.
    std::vector<Transaction> seen;
};

// For the test that builds stores with make_shared and so bypasses StoreRig::make, which would
// fill in the path.
LocalStore::Options storeOptions() {
    LocalStore::Options options;
    options.cataloguePath = kCatalogue;
    return options;
}

// One simulated device: a runtime, a presenter that answers the sheets, a listener and the current
// store. Member order matters: the presenter and listener are built from the runtime's transcript,
// so `rt` comes first and goes last, while `store` is declared last and goes before everything it
// points at. Calling make() again on the same rig plays a restart, because the files in the home
// stay.
struct StoreRig {
    StoreRig() : presenter(rt.transcript, &rt.loop), listener(rt.transcript) {
        // Runs before the first store exists, so nothing remembered from an earlier rig's keychain
        // reaches this one.
        fw::testing::forgetKeychain();
        // Index 1 is Buy, as the sheet's buttons are [Cancel|Buy]; purchases go through unless a
        // test sets another answer.
        presenter.answerIndex = 1;
    }
    ~StoreRig() {
        // Unhooks the listener while both objects still exist, so the store has nobody to tell
        // while it is torn down.
        if (store) store->setObserver(nullptr);
    }
    // Shorthand for tests that vary the catalogue and leave the other options at their defaults.
    LocalStore& make(const std::string& catalogue) {
        LocalStore::Options options;
        options.cataloguePath = catalogue;
        return make(options);
    }
    // Replaces the store the rig holds. The new one is constructed before the old one is
    // destroyed, and a reference from an earlier make() dangles afterwards. The observer is set
    // after construction, so tests that expect transactions from an earlier run pump the loop
    // before they look.
    LocalStore& make(LocalStore::Options options = LocalStore::Options()) {
        if (options.cataloguePath.empty()) options.cataloguePath = kCatalogue;
        store = std::make_unique<LocalStore>(rt.loop, rt.clock, &presenter, options);
        store->setObserver(&listener);
        return *store;
    }
    // Buys `id` through the sheet (answered Buy) and lets the purchase arrive.
    void buy(const std::string& id) {
        // A successful purchase leaves two entries, purchasing and then purchased. The 0.6 seconds
        // cover the half second between the answer and the completion.
        store->addPayment(id);
        rt.advance(0.6);
    }
    Lines txLines() const { return rt.transcript.startingWith("tx "); }

    store_test::StoreRuntime rt;
    fw::testing::ScriptedPresenter presenter;
    Listener listener;
    std::unique_ptr<LocalStore> store;
};

// The records of the transactions file, changed by `edit`, written back.
void editRecords(const std::string& path, const std::function<void(Value::Array&)>& edit) {
    const std::string bytes = game_test::readWhole(path);
    Value root;
    std::string error;
    ASSERT_TRUE(engine::plist::parse(bytes.data(), bytes.size(), root, error)) << error;
    // Works on the parsed tree in place, so whatever `edit` does to the array is what gets written
    // back.
    edit(root.asDictionary()["transactions"].asArray());
    game_test::writeWhole(path, engine::plist::write(root));
}

TEST(LocalStoreSim, TheCatalogueSkipsBadEntriesOneByOne) {
    game_test::SystemLogCapture logs;
    StoreRig rig;
    LocalStore& store = rig.make(std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue_bad_entries.json");
    // The bad entries cost only themselves: three good products remain beside the four reported
    // below.
    EXPECT_EQ(store.catalogue().size(), 3u);
    // An entry without an identifier is reported by its number, the others by their identifier.
    // These are fragments, so the rest of each log line may change freely.
    for (const char* bad : {"entry 3 has no usable identifier", "('bad_price') has a price that is not",
                            "('negative') has a price that is not", "('bad_currency') has an unknown currency"})
        EXPECT_TRUE(logs.contains(bad)) << bad;

    // A file that cannot be read as a catalogue gives a working store with nothing to sell. From
    // here on `store` refers to a destroyed object.
    LocalStore& broken = rig.make(std::string(FRAMEWORK_FIXTURE_DIR) + "/store/not_json.json");
    EXPECT_TRUE(broken.catalogue().empty());
    EXPECT_TRUE(logs.contains("is not JSON with a \"products\" array; no products"));
    LocalStore& missing = rig.make(rig.rt.home.file("none.json"));
    EXPECT_TRUE(missing.catalogue().empty());

    // Nesting past the reader's depth is a refusal like any other, not a throw.
    const std::string deep = rig.rt.home.file("deep.json");
    // A hundred thousand open brackets and no closing one: the reader has to give up on the depth
    // and return a refusal, as an escaping exception would end the test.
    game_test::writeWhole(deep, "{\"products\": " + std::string(100000, '['));
    // The not_json.json case has logged the same text already, so a plain contains() would prove
    // nothing; the count has to grow by exactly one.
    const size_t refusals = logs.count("is not JSON with a \"products\" array");
    EXPECT_TRUE(rig.make(deep).catalogue().empty());
    EXPECT_EQ(logs.count("is not JSON with a \"products\" array"), refusals + 1);
}

TEST(LocalStoreSim, ProductsAnswerAFifthOfASecondLaterWithTheUnknownAsInvalid) {
    StoreRig rig;
    // Two known products and one unknown in a single request, so the answer has to split them and
    // keep the order asked for.
    rig.make().requestProducts({"shields_small", "ad_buyout", "nope"});
    EXPECT_TRUE(rig.rt.transcript.lines().empty()) << "never inside the call";
    // 0.15 seconds and then 0.1 more put the checks at 0.15 and 0.25, on either side of the 0.2
    // second delay.
    rig.rt.advance(0.15);
    EXPECT_TRUE(rig.rt.transcript.startingWith("products").empty());
    rig.rt.advance(0.1);
    EXPECT_EQ(rig.rt.transcript.startingWith("products"), (Lines{"products [shields_small,ad_buyout] invalid [nope]"}));
}

TEST(LocalStoreSim, ThePurchaseSheetAsksAndBuyCompletesHalfASecondLater) {
    StoreRig rig;
    // The sheet stays open until press(), which lets the test see the state between asking and
    // answering.
    rig.presenter.answer = fw::testing::Answer::never();
    LocalStore& store = rig.make();
    store.addPayment("shields_small");
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.contains(
        "sheet 'Confirm Your In-App Purchase' {Do you want to buy one Small Shields for $0.99?} [Cancel|Buy]"));
    // The purchasing state is told while the sheet is still open, before the buyer has decided.
    EXPECT_EQ(rig.txLines(), (Lines{"tx shields_small purchasing"}));
    ASSERT_TRUE(rig.presenter.press(1));
    // The half second counts from the press: at 0.45 there is still one line, at 0.55 the purchase
    // has arrived.
    rig.rt.advance(0.45);
    EXPECT_EQ(rig.txLines().size(), 1u);
    rig.rt.advance(0.1);
    EXPECT_EQ(rig.txLines(), (Lines{"tx shields_small purchasing", "tx shields_small purchased"}));
    // The file holds purchase records and receipts, so only the owner may read or write it.
    EXPECT_EQ(secure_test::modeOf(store.transactionsPath()), 0600);
    ASSERT_EQ(store.records().size(), 1u);
    // Delivery alone does not finish a transaction; until finishTransaction is called, a later
    // store delivers it again.
    EXPECT_FALSE(store.records()[0].finished);
    EXPECT_EQ(store.records()[0].receipt.size(), 32u);
    store.finishTransaction(rig.listener.seen.back().identifier);
    // Finishing marks the record and does not remove it. A later restore depends on finding it.
    EXPECT_TRUE(store.records()[0].finished);

    store.addPayment("shields_large");
    rig.rt.pump();
    // The price is shown in the product's own currency and notation, here a decimal comma with the
    // euro sign behind, not in one fixed format.
    EXPECT_TRUE(rig.rt.transcript.contains(
        "sheet 'Confirm Your In-App Purchase' {Do you want to buy one Large Shields for 2,49 €?} [Cancel|Buy]"));
    // Index 0 is Cancel, which arrives as a failed transaction with StoreKit's code for a
    // cancelled payment.
    ASSERT_TRUE(rig.presenter.press(0));
    rig.rt.advance(1);
    EXPECT_EQ(rig.txLines().back(), "tx shields_large failed SKErrorDomain 2");
    // Still the one record from the first purchase: a cancelled payment is told to the observer
    // but not recorded.
    EXPECT_EQ(store.records().size(), 1u);
}

TEST(LocalStoreSim, FailureInjection) {
    // One row per injected failure: what is set, the last transaction line and the answer to a
    // product request. InvalidProducts spoils only the product answer, and the payment still
    // succeeds. The last row injects nothing but switches payments off, and ends with the same
    // error as NotAllowed.
    const struct {
        LocalStore::Failure failure;
        bool allowed;
        const char* outcome;
        const char* products;
    } rows[] = {
        {LocalStore::Failure::Cancel, true, "tx shields_small failed SKErrorDomain 2",
         "products [shields_small] invalid []"},
        {LocalStore::Failure::NotAllowed, true, "tx shields_small failed SKErrorDomain 4",
         "products [shields_small] invalid []"},
        {LocalStore::Failure::Network, true, "tx shields_small failed NSURLErrorDomain -1009",
         "products [shields_small] invalid []"},
        {LocalStore::Failure::InvalidProducts, true, "tx shields_small purchased",
         "products [] invalid [shields_small]"},
        {LocalStore::Failure::None, false, "tx shields_small failed SKErrorDomain 4",
         "products [shields_small] invalid []"},
    };
    for (const auto& row : rows) {
        // A new rig per row gives a new home, without which the file check below could find the
        // file of the row that does purchase.
        StoreRig rig;
        LocalStore::Options options;
        options.failure = row.failure;
        options.paymentsAllowed = row.allowed;
        LocalStore& store = rig.make(options);
        // Follows `paymentsAllowed` alone. With Failure::NotAllowed it still says true, and the
        // refusal comes when the payment is tried.
        EXPECT_EQ(store.canMakePayments(), row.allowed);
        store.requestProducts({"shields_small"});
        // The 0.6 seconds inside buy() also cover the product answer, due after 0.2.
        rig.buy("shields_small");
        EXPECT_EQ(rig.txLines().back(), row.outcome);
        EXPECT_TRUE(rig.rt.transcript.contains(row.products)) << row.products;
        // A failed payment does not even create the transactions file. The InvalidProducts row
        // ends in a purchase and is left out.
        if (std::string(row.outcome).find("failed") != std::string::npos) {
            EXPECT_FALSE(std::filesystem::exists(store.transactionsPath())) << row.outcome;
        }
    }
}

TEST(LocalStoreSim, UnfinishedTransactionsComeBackUntilFinishedAndRestoreGivesNonConsumables) {
    StoreRig rig;
    rig.make();
    rig.buy("shields_small");
    rig.buy("ad_buyout");
    // Two entries per purchase: 0 and 2 are the purchasing states, 1 and 3 the purchased ones,
    // which is why the identifiers come from 1 and 3.
    ASSERT_EQ(rig.listener.seen.size(), 4u);
    const std::string shields = rig.listener.seen[1].identifier;
    const std::string buyout = rig.listener.seen[3].identifier;

    // A new store (a new process) delivers both again, with their identifiers.
    rig.rt.transcript.clear();
    rig.listener.seen.clear();
    // Makes the next store read its receipt key from the home again, as a new process would,
    // instead of from memory.
    fw::testing::forgetKeychain();
    LocalStore& again = rig.make();
    rig.rt.pump();
    // Only the purchased state comes again, one entry per transaction in the order bought; there
    // is no sheet and no purchasing state.
    ASSERT_EQ(rig.listener.seen.size(), 2u);
    EXPECT_EQ(rig.listener.seen[0].identifier, shields);
    EXPECT_EQ(rig.listener.seen[1].identifier, buyout);
    again.finishTransaction(shields);
    again.finishTransaction(buyout);

    rig.rt.transcript.clear();
    rig.listener.seen.clear();
    LocalStore& third = rig.make();
    rig.rt.pump();
    // Both were finished by the previous store, and that has to hold across the restart.
    EXPECT_TRUE(rig.txLines().empty());
    third.restoreCompletedTransactions();
    rig.rt.pump();
    // Both purchases are finished, yet the shield pack is a consumable and used up, so the restore
    // gives back the buyout alone and then reports its end.
    EXPECT_EQ(rig.rt.transcript.lines(), (Lines{"tx ad_buyout restored", "restore finished"}));
    // A restored transaction points back to the purchase it came from through the original
    // identifier and product.
    EXPECT_EQ(rig.listener.seen[0].originalIdentifier, buyout);
    EXPECT_EQ(rig.listener.seen[0].originalProductId, "ad_buyout");
}

TEST(LocalStoreSim, UnfinishedPurchasesOfProductsNoLongerSoldGoAfterThirtyDays) {
    StoreRig rig;
    const std::string catalogue = rig.rt.home.file("catalogue.json");
    game_test::writeWhole(catalogue, game_test::readWhole(kCatalogue));
    // Bought from the full fixture catalogue; the edited copy comes into play with the next two
    // stores.
    rig.make();
    rig.buy("shields_small");
    rig.buy("ad_buyout");
    // The buyout leaves the catalogue; 29 days on it still waits, 31 days on it goes.
    std::string text = game_test::readWhole(kCatalogue);
    // 11 is the length of "ad_buyout" with its two quotes. Searching with the quotes matches the
    // whole identifier and not a part of a longer string.
    text.replace(text.find("\"ad_buyout\""), 11, "\"retired_01\"");
    game_test::writeWhole(catalogue, text);
    // The thirty days run on the test clock: 29 days here and 2 more below make 31, one day on
    // each side of the limit.
    rig.rt.clock.advance(29 * 86400.0);
    rig.listener.seen.clear();
    rig.make(catalogue);
    rig.rt.pump();
    // Still delivered although the catalogue no longer lists the buyout: leaving the catalogue
    // starts no loss by itself.
    EXPECT_EQ(rig.listener.seen.size(), 2u);
    // Capturing starts after the 29 day launch, so the line about the drop has to come from the
    // second one.
    game_test::SystemLogCapture logs;
    rig.rt.clock.advance(2 * 86400.0);
    rig.listener.seen.clear();
    LocalStore& later = rig.make(catalogue);
    rig.rt.pump();
    ASSERT_EQ(rig.listener.seen.size(), 1u) << "a product still sold waits for ever";
    EXPECT_EQ(rig.listener.seen[0].productId, "shields_small");
    // The expired purchase is gone from the records as well, not merely left undelivered.
    EXPECT_EQ(later.records().size(), 1u);
    EXPECT_TRUE(logs.contains("of a product no longer sold is dropped after 30 days"));
}

TEST(LocalStoreSim, AnAddonGoneBeforeTheDeliveryHearsOfThePurchaseInTheNextProcess) {
    store_test::TestDevice device;
    store_test::DeviceScope scope(device);
    StoreRig rig;
    // Made outside the rig because the add-on shares ownership of its store, and because
    // rig.make() would put the rig's listener in as observer.
    auto shared = std::make_shared<LocalStore>(rig.rt.loop, rig.rt.clock, &rig.presenter, storeOptions());
    fw::testing::forgetUniqueIdentifier();
    // Both processes get the same context apart from the store. The context takes a share of it,
    // so an add-on keeps its store alive.
    auto context = [&](std::shared_ptr<LocalStore> store) {
        return fw::store::StorePurchaseAddon::Context{
            rig.rt.runtime,         std::move(store), &rig.presenter, nullptr, "com.example.arcadewalls", "",
            fw::ws::ServiceConfig{}};
    };
    auto addon = std::make_unique<fw::store::StorePurchaseAddon>(Lines{"shields_small", "ad_buyout"}, context(shared));
    addon->refreshProducts();
    // Long enough for the product answer, which takes 0.2 seconds, so the add-on knows its
    // products before the purchase.
    rig.rt.advance(0.3);
    addon->purchaseProductWithProductId("shields_small");
    // The payment, the sheet's Buy and the half second: the purchase is written and
    // its delivery waits for the next turn, which this process does not see.
    rig.rt.clock.advance(0.75);
    rig.rt.loop.runDueTimers();
    rig.rt.loop.runDueTimers();
    rig.rt.loop.runDueTimers();
    rig.rt.clock.advance(0.5);
    rig.rt.loop.runDueTimers();
    // Proves the purchase reached the store before the add-on goes; otherwise the rest would test
    // nothing.
    ASSERT_EQ(shared->records().size(), 1u);
    // Both have to go for the store to be destroyed, as the add-on's context holds a share of it.
    addon.reset();
    shared.reset();

    fw::testing::forgetKeychain();
    auto store = std::make_shared<LocalStore>(rig.rt.loop, rig.rt.clock, &rig.presenter, storeOptions());
    addon = std::make_unique<fw::store::StorePurchaseAddon>(Lines{"shields_small", "ad_buyout"}, context(store));
    rig.rt.advance(0.1);
    // The new add-on counts the unit from the transaction its store delivers again, without buying
    // anything.
    EXPECT_EQ(addon->numberPurchasedForProductWithId("shields_small"), 1);
    // Finished once the game took it.
    EXPECT_FALSE(store->records()[0].finished);
    // Announcing hands over the one unit and finishes the transaction. Before that it stays open,
    // so a process ending in between would get it again.
    EXPECT_EQ(addon->announceUnannouncedUnits("shields_small", nullptr), 1);
    EXPECT_TRUE(store->records()[0].finished);
    addon.reset();
}

// Each field of a record changed after it was written: never delivered. A record
// that still names a purchase of the buyout (not used up) by an identifier of the
// store's making keeps it owned, as one signed with another key of the home does,
// and a restore gives it back under that identifier; one that names a shield pack,
// or another state, gives nothing.
TEST(StoreReceipts, EachTamperingIsRefusedAndTheOthersStillDeliver) {
    // `tamper` changes the stored record of the buyout. `owned` says whether a restore still gives
    // the buyout back, although the record itself is refused for delivery in every row.
    const struct {
        const char* name;
        std::function<void(Value::Dictionary&)> tamper;
        bool owned;
    } rows[] = {
        {"product", [](Value::Dictionary& r) { r["product"] = Value::string("shields_large"); }, false},
        {"state", [](Value::Dictionary& r) { r["state"] = Value::string("restored"); }, false},
        {"date", [](Value::Dictionary& r) { r["date"] = Value::real(r["date"].asReal() + 1); }, true},
        {"identifier", [](Value::Dictionary& r) { r["identifier"] = Value::string("LS-0000000000000000"); }, true},
        {"receipt bytes",
         [](Value::Dictionary& r) {
             // One flipped bit with the length left as it was: the receipt has to be compared by
             // content, not just by size.
             Value::Bytes bytes = r["receipt"].asData();
             bytes[5] ^= 0x40;
             r["receipt"] = Value::data(bytes);
         },
         true},
        {"finished flag", [](Value::Dictionary& r) { r["finished"] = Value::boolean(true); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StoreRig rig;
        rig.make();
        // The buyout is bought first so that it is records[0], the one tampered with; the shield
        // pack after it shows that its neighbour is unaffected.
        rig.buy("ad_buyout");
        rig.buy("shields_small");
        const std::string path = rig.store->transactionsPath();
        std::string tampered;
        editRecords(path, [&](Value::Array& records) {
            Value::Dictionary& first = records[0].asDictionary();
            row.tamper(first);
            // Read after the change: in the identifier row the log and the restore both name
            // "LS-0000000000000000", not the identifier the store had given out.
            tampered = first["identifier"].asString();
        });
        game_test::SystemLogCapture logs;
        rig.listener.seen.clear();
        rig.make();
        rig.rt.pump();
        EXPECT_TRUE(
            logs.contains("LocalStore: receipt of transaction " + tampered + " does not verify; not delivered"));
        // Exactly one delivery, the untouched shield pack. One bad record does not make the store
        // give up on the file.
        ASSERT_EQ(rig.listener.seen.size(), 1u);
        EXPECT_EQ(rig.listener.seen[0].productId, "shields_small");
        rig.listener.seen.clear();
        rig.rt.transcript.clear();
        rig.store->restoreCompletedTransactions();
        rig.rt.pump();
        // Refusing delivery and keeping ownership are separate: an owned row restores the buyout,
        // the others go straight to the end. The shield pack is a consumable and appears in
        // neither.
        const Lines restored =
            row.owned ? Lines{"tx ad_buyout restored", "restore finished"} : Lines{"restore finished"};
        EXPECT_EQ(rig.rt.transcript.lines(), restored);
        if (row.owned) {
            ASSERT_EQ(rig.listener.seen.size(), 1u);
            // The restore uses the identifier as it now stands in the file, also where that is the
            // changed one.
            EXPECT_EQ(rig.listener.seen[0].originalIdentifier, tampered);
        }
        // Launching and restoring write nothing aside. The copy is due just before the store
        // overwrites the file, which the next purchase brings about.
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
        rig.buy("shields_large");
        EXPECT_TRUE(std::filesystem::exists(path + ".corrupt")) << "kept aside before the next write";
    }
}

TEST(StoreReceipts, ARecordCopiedFromAnotherHomeIsRefused) {
    std::string copied;
    {
        // A home of its own, gone at the end of the block; just the text of its file is carried
        // over.
        StoreRig other;
        other.make();
        other.buy("ad_buyout");
        copied = game_test::readWhole(other.store->transactionsPath());
    }
    StoreRig rig;
    rig.make();
    rig.buy("shields_small");
    const std::string path = rig.store->transactionsPath();
    Value foreign;
    std::string error;
    ASSERT_TRUE(engine::plist::parse(copied.data(), copied.size(), foreign, error));
    // The foreign record joins a genuine one. It was intact in its own home, so what gives it away
    // is the receipt, which this home's key does not confirm.
    editRecords(path,
                [&](Value::Array& records) { records.push_back(foreign.asDictionary()["transactions"].asArray()[0]); });
    game_test::SystemLogCapture logs;
    rig.listener.seen.clear();
    rig.make();
    rig.rt.pump();
    ASSERT_EQ(rig.listener.seen.size(), 1u);
    EXPECT_EQ(rig.listener.seen[0].productId, "shields_small");
    EXPECT_TRUE(logs.contains("does not verify; not delivered"));
}

TEST(StoreReceipts, AnOlderCopyOfTheFileDeliversNothingTwice) {
    StoreRig rig;
    rig.make();
    rig.buy("ad_buyout");
    const std::string path = rig.store->transactionsPath();
    // Taken while the transaction is open, so putting it back later undoes the finish as far as
    // this file can tell.
    const std::string unfinished = game_test::readWhole(path);
    rig.store->finishTransaction(rig.listener.seen.back().identifier);
    // The copy taken before the finish, with a duplicated record too.
    game_test::writeWhole(path, unfinished);
    // The same record twice, so both guards are needed: one against what was finished before, one
    // against a repeated identifier.
    editRecords(path, [](Value::Array& records) { records.push_back(records[0]); });
    game_test::SystemLogCapture logs;
    rig.listener.seen.clear();
    rig.make();
    rig.rt.pump();
    // The restored file says unfinished, so the store must remember finished transactions
    // somewhere other than in it.
    EXPECT_TRUE(rig.listener.seen.empty());
    EXPECT_TRUE(logs.contains("was finished before; not delivered again"));
    EXPECT_TRUE(logs.contains("appears twice"));
}

TEST(StoreReceipts, WithoutTheKeyUnfinishedPurchasesWaitAndAreNeverDropped) {
    StoreRig rig;
    rig.make();
    rig.buy("ad_buyout");
    // Kept so that the same key can be put back below; another key would not verify the old
    // receipt.
    const std::optional<fw::Keychain::Bytes> key = fw::Keychain::passwordData(LocalStore::kReceiptKeyItem, "");
    ASSERT_TRUE(key);
    ASSERT_TRUE(fw::Keychain::removePasswordData(LocalStore::kReceiptKeyItem, ""));
    game_test::SystemLogCapture logs;
    rig.listener.seen.clear();
    // A missing key is not treated like a bad receipt: the purchase can be neither confirmed nor
    // refused, so it waits undelivered.
    LocalStore& waiting = rig.make();
    rig.rt.pump();
    EXPECT_TRUE(rig.listener.seen.empty());
    // New purchases are closed too while the key is missing, as a receipt could not be made with
    // it.
    EXPECT_FALSE(waiting.canMakePayments());
    EXPECT_TRUE(logs.contains("the receipt key is missing from the keychain: 1 transaction(s) wait"));
    // Making a new key here would turn the waiting purchase into one that no longer verifies, and
    // it would be lost.
    EXPECT_FALSE(fw::Keychain::passwordData(LocalStore::kReceiptKeyItem, "")) << "no new key replaces it";

    ASSERT_TRUE(fw::Keychain::setPasswordData(*key, LocalStore::kReceiptKeyItem, "", false));
    // With the old key back the next store verifies and delivers the waiting purchase, which shows
    // that its record had been kept.
    rig.make();
    rig.rt.pump();
    ASSERT_EQ(rig.listener.seen.size(), 1u);
    EXPECT_EQ(rig.listener.seen[0].productId, "ad_buyout");
}

TEST(StoreReceipts, AFileThatIsNotAPropertyListIsKeptAsideAndTheStoreStartsEmpty) {
    StoreRig rig;
    rig.make();
    rig.buy("ad_buyout");
    const std::string path = rig.store->transactionsPath();
    game_test::writeWhole(path, "not a property list");
    game_test::SystemLogCapture logs;
    rig.listener.seen.clear();
    // Damage to the whole file must not stop the launch: the store starts without records and can
    // sell again.
    LocalStore& store = rig.make();
    rig.rt.pump();
    EXPECT_TRUE(rig.listener.seen.empty());
    EXPECT_TRUE(store.records().empty());
    EXPECT_TRUE(logs.contains("is damaged"));
    rig.buy("shields_small");
    // The purchase writes a new file at the old path; the damaged bytes have to be beside it
    // unchanged.
    EXPECT_EQ(game_test::readWhole(path + ".corrupt"), "not a property list");
}

// Copies kept aside by an earlier version (0644) in a store's folder that version
// made under the umask (0755): the folder is closed to others when the store is
// first used, the local store's as the keychain's, before any save and after one
// that finds it opened again; a folder reached through a link is never changed.
TEST(KeyPutBackStoreFolders, AFolderAnEarlierVersionLeftOpenIsTheOwnersAloneOnceUsed) {
    using secure_test::modeOf;
    // `use` is the first thing to touch the folder in a row, and `line` is the start of the log
    // line expected, up to the quote before the path.
    const struct {
        const char* title;
        const char* folder;
        const char* kept;
        std::function<void(StoreRig&)> use;
        const char* line;
    } rows[] = {
        {"the local store's folder, at the launch", "Library/LocalStore", "transactions.plist.corrupt",
         [](StoreRig& rig) { rig.make(); }, "LocalStore: tightened permissions of '"},
        {"the local store's folder, opened again during the run, at the next save", "Library/LocalStore",
         "finished.plist.corrupt",
         [](StoreRig& rig) {
             rig.make();
             // Opens the folder again after make() has closed it, so the save inside buy() is what
             // has to notice.
             ASSERT_EQ(::chmod(LocalStore::defaultDirectory().c_str(), 0755), 0);
             rig.buy("shields_small");
         },
         "LocalStore: tightened permissions of '"},
        {"the keychain's folder, at its first read", "Library/Keychain", "keychain.plist.corrupt",
         [](StoreRig&) { fw::Keychain::passwordData("any", ""); }, "Keychain: tightened permissions of '"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        StoreRig rig;
        const std::string folder = rig.rt.home.file(row.folder);
        std::filesystem::create_directories(folder);
        game_test::writeWhole(folder + "/" + row.kept, "kept by an earlier version");
        // Modes are set with chmod because those given at creation depend on the umask of whoever
        // runs the test.
        ASSERT_EQ(::chmod((folder + "/" + row.kept).c_str(), 0644), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        game_test::SystemLogCapture logs;
        row.use(rig);
        EXPECT_EQ(modeOf(folder), 0700);
        // The prefix, the folder and the closing quote together require that the log names exactly
        // this folder.
        EXPECT_TRUE(logs.contains(row.line + folder + "'")) << logs.joined();
        // Tightening changes the folder's mode and leaves the copy kept in it as it was.
        EXPECT_EQ(game_test::readWhole(folder + "/" + row.kept), "kept by an earlier version");
    }

    // A link at the store's folder is refused, and what it leads to keeps its mode.
    StoreRig rig;
    const std::string elsewhere = rig.rt.home.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    // The parent has to exist before the link can be made in it; the link then takes the place
    // where the store's folder would be.
    std::filesystem::create_directories(rig.rt.home.file("Library"));
    std::filesystem::create_directory_symlink(elsewhere, LocalStore::defaultDirectory());
    rig.make();
    // A purchase as well as a launch, so the attempt to save is covered along with the first use.
    rig.buy("shields_small");
    EXPECT_EQ(modeOf(elsewhere), 0755);
}

}  // namespace
