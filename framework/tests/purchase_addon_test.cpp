// The purchase add-on over a scripted store and the local HTTPS service: the
// ledger's counts, the report chain (one request at a time, nothing lost when a
// unit is bought while a report is under way), the restore's merge, the
// transaction rules, the refresh rule, simulated mode, the alerts and reasons,
// and what the log never shows.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/secure/base64.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/scripted_store.h"
#include "framework/tests/store_test_support.h"

namespace {

using engine::plist::Value;
using fw::store::StorePurchaseAddon;
using fw::store::TransactionState;
using store_test::configFor;
using thornvex_test::ThornvexService;
using Lines = std::vector<std::string>;

// Drives the purchase add-on from store transactions through its ledger to the reporting service
// and back through a restore. A Rig holds the add-on with its scripted store, presenter and mail
// composer, whose calls land in one transcript. The usual order is to build the Rig, seed the
// ledger or the service, call make, deliver transactions, then pump for the store's part or settle
// for the network's part. Results are read back as "bought/unreported" counts, as the requests the
// service received, and as transcript lines.
constexpr const char* kGame = "com.example.arcadewalls";
constexpr const char* kShields = "shields_small";
constexpr const char* kLarge = "shields_large";
constexpr const char* kBuyout = "ad_buyout";

// The id serves as the first two fields, and the price is the same for each product. The last flag
// is false for kBuyout and true for other ids.
fw::store::Product product(const std::string& id) { return {id, id, "", "0.99", "USD", "en_US", id != kBuyout}; }

// One add-on in a fresh home over a scripted store, reporting to `service` (or to
// no service at all).
struct Rig {
    // A null service leaves the configuration at its default, so reports have nowhere to go and
    // fail. The model and version let a test pose as another device, as the simulator test does.
    explicit Rig(ThornvexService* service, const Lines& ids = {kShields, kLarge, kBuyout},
                 const std::string& model = "iPhone5,1", const char* version = "7.0")
        : device(model, version),
          presenter(rt.transcript, &rt.loop),
          mail(rt.transcript, &rt.loop),
          observer(rt.transcript),
          device_(device) {
        // Identifier and keychain outlive a single Rig, so both are cleared to make each Rig a new
        // installation. Anything a test seeds must therefore be written after the Rig is built.
        fw::testing::forgetUniqueIdentifier();
        fw::testing::forgetKeychain();
        store = std::make_shared<fw::testing::ScriptedStore>(rt.loop);
        // The store knows each id the add-on will ask about. A test that wants an invalid
        // identifier removes a product from this list afterwards.
        for (const std::string& id : ids) store->products.push_back(product(id));
        config = service ? configFor(*service) : fw::ws::ServiceConfig{};
        productIds = ids;
    }
    // The add-on ends here in the body, not with the members, because device_ is declared last and
    // would be destroyed before it. This way the device scope is still in place while the add-on
    // shuts down.
    ~Rig() {
        if (addon) addon->removeObserver(&observer);
        addon.reset();
    }
    // Also serves as a restart. The old add-on is destroyed before the new one is built, so the
    // two never have the ledger open together, while the store, the device and the ledger on disk
    // carry over. The current config and productIds are used, so a test can change them between
    // two calls.
    StorePurchaseAddon& make() {
        if (addon) addon->removeObserver(&observer);
        addon.reset();
        addon = std::make_unique<StorePurchaseAddon>(
            productIds, StorePurchaseAddon::Context{rt.runtime, store, &presenter, &mail, kGame, "", config});
        addon->addObserver(&observer);
        return *addon;
    }
    // Until the add-on's operations have ended.
    void settle() {
        // The callback says when to go on pumping. It tests addon first because a test may have
        // reset it.
        rt.pump([this] { return addon && addon->pendingOperations() > 0; });
    }
    // Throws when the ledger has no user id, as after clearPurchaseHistory, so a test that needs
    // the id later takes a copy first.
    std::string userId() const { return addon->ledger().properties().at(StorePurchaseAddon::kUserIdKey).asString(); }
    // "__c99/__d12" of `id`, "-" without an entry.
    std::string counts(const std::string& id) const {
        // A missing product gives "-" and not "0/0", so a test can tell a ledger that never heard
        // of the id from one that counts none. "2/1" would mean two units bought, one of them
        // still to be reported.
        const auto& p = addon->ledger().properties();
        auto all = p.find(StorePurchaseAddon::kProductsKey);
        if (all == p.end()) return "-";
        auto e = all->second.asDictionary().find(id);
        if (e == all->second.asDictionary().end()) return "-";
        const auto& d = e->second.asDictionary();
        return std::to_string(d.at(StorePurchaseAddon::kBoughtKey).asInteger()) + "/" +
               std::to_string(d.at(StorePurchaseAddon::kUnreportedKey).asInteger());
    }
    void purchase(const Lines& ids) {
        std::vector<fw::store::Transaction> batch;
        // The same id may appear twice: each mention becomes its own transaction, and all of them
        // reach the add-on in one delivery.
        for (const std::string& id : ids) batch.push_back(store->transaction(id, TransactionState::Purchased));
        store->deliver(batch);
    }

    store_test::StoreRuntime rt;
    store_test::TestDevice device;
    fw::testing::ScriptedPresenter presenter;
    fw::testing::FakeMailComposer mail;
    store_test::RecordingObserver observer;
    std::shared_ptr<fw::testing::ScriptedStore> store;
    fw::ws::ServiceConfig config;
    Lines productIds;
    std::unique_ptr<StorePurchaseAddon> addon;

private:
    store_test::DeviceScope device_;
};

// The ledger a test starts from: a user id and entries "id" -> {c99, d12}.
void seedLedger(const std::string& user, const std::map<std::string, std::pair<int, int>>& entries) {
    // Writes through the ledger's own class, since a file edited as text is not accepted when
    // opened. Call it before make, which reads the ledger. The assertion at the end leaves just
    // this helper; the calling test goes on.
    fw::SecurePropertyList ledger = fw::SecurePropertyList::open(StorePurchaseAddon::defaultLedgerPath());
    ledger.properties()[StorePurchaseAddon::kUserIdKey] = Value::string(user);
    Value::Dictionary all;
    for (const auto& [id, c] : entries) {
        Value::Dictionary e;
        e[StorePurchaseAddon::kBoughtKey] = Value::integer(c.first);
        e[StorePurchaseAddon::kUnreportedKey] = Value::integer(c.second);
        all[id] = Value::dictionary(std::move(e));
    }
    // Without entries the products key is left out altogether, giving a ledger that has a user but
    // has never held a product.
    if (!entries.empty()) ledger.properties()[StorePurchaseAddon::kProductsKey] = Value::dictionary(std::move(all));
    ASSERT_TRUE(ledger.flush());
}

void seedService(ThornvexService& service, const std::string& user, const std::string& id, int count) {
    // Seeds through a real signed report, so the service counts it like one of the add-on's. It
    // also shows up among the service's requests, and a test that checks reports afterwards must
    // skip past it.
    fw::ws::SignedRequest request("/purchases/record", configFor(service));
    request.setParameters(
        {{"userid", user}, {"gameid", kGame}, {"productid", id}, {"productcount", std::to_string(count)}});
    ASSERT_TRUE(request.send());
}

// "product count" of every report the service was sent, in order.
Lines reports(const ThornvexService& service, size_t from = 0) {
    Lines out;
    const auto requests = service.requests();
    // Requests before `from` are passed over, which lets tests sharing one service look at their
    // own part. Other paths, such as those of a restore, are left out.
    for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].path != "/purchases/record") continue;
        const std::string& body = requests[i].body;
        // The parameters travel as Base64 between the two markers. In "X&P=QUJD&N=1", p is 1 and n
        // is 8, so the text taken starts at 4, is 8 - 1 - 3 = 4 characters long, and "QUJD"
        // decodes to "ABC".
        const size_t p = body.find("&P="), n = body.find("&N=");
        const fw::Base64::Bytes bytes = fw::Base64::decode(body.substr(p + 3, n - p - 3));
        std::map<std::string, std::string> values;
        std::string text(bytes.begin(), bytes.end());
        size_t at = 0;
        while (at <= text.size()) {
            // The min turns "not found" into the end of the text, so the last pair needs no
            // special case. For "a=1&b=2", of size 7, the first pair ends at 3 and the next starts
            // at 4; that one ends at 7, `at` becomes 8 and the loop stops.
            const size_t amp = std::min(text.find('&', at), text.size());
            const std::string pair = text.substr(at, amp - at);
            const size_t eq = pair.find('=');
            if (eq != std::string::npos) values[pair.substr(0, eq)] = pair.substr(eq + 1);
            at = amp + 1;
        }
        // A field missing from the report reads as an empty string, so it appears as a gap in the
        // compared line and not as an exception.
        out.push_back(values["productid"] + " " + values["productcount"]);
    }
    return out;
}

// Gives each test its own running service. A failed assertion in SetUp keeps the test body from
// running, so a service that could not start is reported once with its error. In the scenario
// table one service serves all rows, and its requests and counts add up.
class PurchaseLedger : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }
    ThornvexService service;
};

// The report chain and the restore's merge, a scenario a row.
TEST_F(PurchaseLedger, ReportsAndRestoresKeepEveryUnit) {
    struct Row {
        const char* name;
        // `before`: the service's requests before the row.
        std::function<void(Rig&, ThornvexService&, size_t before)> run;
    };
    const Row rows[] = {
        {"two purchases before the report: one report of 2, then 2/0",
         [](Rig& rig, ThornvexService& s, size_t before) {
             rig.make();
             rig.store->outcome = fw::testing::ScriptedStore::Outcome::Hold;
             rig.purchase({kShields, kShields});
             // Pumping takes both transactions into the ledger before a reply has cleared
             // anything, hence "2/2". Both units are noted by the time the report is made up, so
             // one request carries the count 2.
             rig.rt.pump();
             EXPECT_EQ(rig.counts(kShields), "2/2");
             rig.settle();
             EXPECT_EQ(reports(s, before), (Lines{"shields_small 2"}));
             EXPECT_EQ(rig.counts(kShields), "2/0");
             EXPECT_EQ(s.count(rig.userId(), kShields), 2);
             EXPECT_TRUE(rig.addon->userIdentifier().has_value());
         }},
        {"a unit bought while the report is under way is reported by a second request",
         [](Rig& rig, ThornvexService& s, size_t before) {
             rig.make();
             // The delayed reply keeps the first report open while a second unit arrives. That
             // report carried 1, so its reply may take just 1 off the unreported count: from 2/2
             // to 2/1, and the second request then brings 2/0. Clearing the count to zero on the
             // first reply would lose the second unit.
             s.setFault(ThornvexService::Fault::Delay);
             s.setFaultDelay(0.3);
             rig.purchase({kShields});
             rig.rt.pump();
             ASSERT_TRUE(rig.addon->isReporting());
             rig.purchase({kShields});
             rig.rt.pump();
             EXPECT_EQ(rig.counts(kShields), "2/2");
             rig.settle();
             s.setFault(ThornvexService::Fault::None);
             rig.settle();
             EXPECT_EQ(reports(s, before), (Lines{"shields_small 1", "shields_small 1"}));
             EXPECT_EQ(rig.counts(kShields), "2/0");
             EXPECT_EQ(s.count(rig.userId(), kShields), 2);
         }},
        {"A and B unreported are reported one after the other",
         [](Rig& rig, ThornvexService& s, size_t before) {
             rig.make();
             rig.purchase({kLarge, kShields});
             rig.rt.pump();
             // One request at a time: the second waits for the first reply.
             EXPECT_TRUE(rig.addon->isReporting());
             // Two products are waiting but a single operation is pending. The next report is
             // started from the reply to this one.
             EXPECT_EQ(rig.addon->pendingOperations(), 1u);
             rig.settle();
             EXPECT_EQ(reports(s, before), (Lines{"shields_large 1", "shields_small 1"}));
             EXPECT_EQ(rig.counts(kLarge), "1/0");
             EXPECT_EQ(rig.counts(kShields), "1/0");
         }},
        {"restore: the service holds 3 against a local 1",
         [](Rig& rig, ThornvexService& s, size_t before) {
             // The merged count is what the service holds plus what is still unreported, and units
             // beyond the old local count are listed as restored. Here that is 3 + 0 = 3, and 3 -
             // 1 = 2 copies of the id.
             seedLedger("USER-A", {{kShields, {1, 0}}});
             seedService(s, "USER-A", kShields, 3);
             rig.make().restoreProducts();
             rig.settle();
             EXPECT_EQ(rig.addon->restoredPurchases(), (Lines{kShields, kShields}));
             EXPECT_EQ(rig.counts(kShields), "3/0");
         }},
        {"restore: the service holds 3 against a local 5",
         [](Rig& rig, ThornvexService& s, size_t before) {
             // The merge can also lower a count: 3 + 0 = 3 replaces the local 5, and since nothing
             // was gained the restored list stays empty.
             seedLedger("USER-B", {{kShields, {5, 0}}});
             seedService(s, "USER-B", kShields, 3);
             rig.make().restoreProducts();
             rig.settle();
             EXPECT_TRUE(rig.addon->restoredPurchases().empty());
             EXPECT_EQ(rig.counts(kShields), "3/0");
         }},
        {"restore: a product the ledger does not know, held twice",
         [](Rig& rig, ThornvexService& s, size_t before) {
             seedLedger("USER-C", {});
             seedService(s, "USER-C", "old_product", 2);
             rig.make().restoreProducts();
             rig.settle();
             EXPECT_EQ(rig.addon->restoredPurchases(), (Lines{"old_product", "old_product"}));
             EXPECT_EQ(rig.counts("old_product"), "2/0");
         }},
        {"restore: a unit the service has not heard of is kept and reported afterwards",
         [](Rig& rig, ThornvexService& s, size_t before) {
             // The service's 2 and the unreported 1 make 3, of which 3 - 1 = 2 are new here. The
             // waiting unit is then reported, which brings the service to 3 as well. Taking the
             // service's 2 alone would drop a unit the user had bought.
             seedLedger("USER-D", {{kShields, {1, 1}}});
             seedService(s, "USER-D", kShields, 2);
             // Taken after the seeding, whose own report would otherwise be found by reports;
             // `before` is too early for this row.
             const size_t seeded = s.requests().size();
             rig.make().restoreProducts();
             rig.settle();
             EXPECT_EQ(rig.addon->restoredPurchases(), (Lines{kShields, kShields}));
             EXPECT_EQ(rig.counts(kShields), "3/0");
             EXPECT_EQ(reports(s, seeded), (Lines{"shields_small 1"}));
             EXPECT_EQ(s.count("USER-D", kShields), 3);
         }},
        {"restore: a store-restored item the merge appended is not appended again",
         [](Rig& rig, ThornvexService& s, size_t before) {
             seedLedger("USER-E", {});
             seedService(s, "USER-E", kBuyout, 1);
             // The buyout comes back twice, from the service's count and from the store. It is
             // listed once, yet the store's transaction must still be finished, or it would stay
             // in the queue.
             rig.store->restorable = {kBuyout};
             rig.make().restoreProducts();
             rig.settle();
             EXPECT_EQ(rig.addon->restoredPurchases(), (Lines{kBuyout}));
             EXPECT_EQ(rig.store->unfinishedCount(), 0u);
             EXPECT_TRUE(rig.rt.transcript.contains("observer restored [ad_buyout]"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The service is shared, so rows must not share a user: the Rig forgets the old
        // identifier, and the seeded rows each name their own. An ASSERT inside a row ends that
        // row, and the next still runs.
        Rig rig(&service);
        row.run(rig, service, service.requests().size());
    }
}

TEST_F(PurchaseLedger, AnOfflinePurchaseWaitsInTheLedgerAndIsReportedOnceTheServiceAnswers) {
    Rig rig(nullptr);
    rig.make();
    rig.purchase({kShields});
    rig.settle();
    // No service: the report fails at once, and the unit waits in the ledger.
    EXPECT_EQ(rig.counts(kShields), "1/1");
    EXPECT_TRUE(rig.addon->lastReportFailed());

    // Replacing the configuration has no effect until make builds a new add-on, which finds the
    // waiting unit in the same ledger.
    rig.addon.reset();
    rig.config = configFor(service);
    rig.make();
    rig.settle();
    EXPECT_EQ(rig.counts(kShields), "1/1") << "the ledger survives the restart";
    // Creating the add-on sends nothing by itself, even with a unit waiting; the report needs one
    // of the two calls below.
    EXPECT_EQ(service.requestCount(), 0u);
    // A new process reports at its heavy initialization; an add-on that failed, at activation.
    rig.addon->heavyInitialization();
    rig.settle();
    EXPECT_EQ(reports(service), (Lines{"shields_small 1"}));
    EXPECT_EQ(rig.counts(kShields), "1/0");
    // After a successful report an activation sends nothing more, so the number of reports stays
    // at one.
    rig.addon->applicationDidBecomeActive();
    rig.settle();
    EXPECT_EQ(reports(service).size(), 1u);
}

TEST_F(PurchaseLedger, AFailedReportIsRetriedAtActivation) {
    Rig rig(&service);
    rig.make();
    // Refused before the service counts anything.
    service.setFault(ThornvexService::Fault::TamperP);
    rig.purchase({kShields});
    rig.settle();
    EXPECT_TRUE(rig.addon->lastReportFailed());
    EXPECT_EQ(rig.counts(kShields), "1/1");
    service.setFault(ThornvexService::Fault::None);
    // The failure is remembered, and the activation retries because of it. The service ends at 1
    // and not 2, since the refused request was not counted there.
    rig.addon->applicationDidBecomeActive();
    rig.settle();
    EXPECT_FALSE(rig.addon->lastReportFailed());
    EXPECT_EQ(rig.counts(kShields), "1/0");
    EXPECT_EQ(service.count(rig.userId(), kShields), 1);
}

// Feeds parseRestoreReply malformed replies. Entries with a missing, textual or fractional count
// are dropped, as is an id with "&" in it, while whole numbers are brought into the range 0 to
// 1000000: -4 becomes 0, and 5000000 becomes 1000000. Problems are not counted one per bad entry:
// the third row has four bad entries and one problem.
TEST(PurchaseLedgerReplies, HostileRestoreRepliesAreBoundedAndNeverFatal) {
    struct Row {
        const char* json;
        std::vector<std::pair<std::string, int64_t>> products;
        std::optional<std::string> key;
        size_t problems;
    };
    const Row rows[] = {
        {R"({"products": [{"product": "a", "count": 2}], "userkey": "K"})", {{"a", 2}}, "K", 0},
        {R"({"products": {"product": "a"}})", {}, std::nullopt, 1},
        {R"({"products": [{"count": 2}, {"product": "b"}, {"product": "c", "count": "3"}, 7]})", {}, std::nullopt, 1},
        {R"({"products": [{"product": "a", "count": 2.5}, {"product": "b", "count": -4},
                          {"product": "c", "count": 5000000}, {"product": "d", "count": 18446744073709551615}]})",
         {{"b", 0}, {"c", 1000000}, {"d", 1000000}},
         std::nullopt,
         2},
        {R"({"products": [{"product": "x&y", "count": 1}], "userkey": 12})", {}, std::nullopt, 2},
        {R"([1, 2])", {}, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        Json::Value reply;
        std::string errors;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // The text itself must be valid JSON, so a mismatch below comes from parseRestoreReply and
        // not from the reader.
        ASSERT_TRUE(reader->parse(row.json, row.json + std::strlen(row.json), &reply, &errors)) << row.json;
        const StorePurchaseAddon::RestoreReply parsed = StorePurchaseAddon::parseRestoreReply(reply);
        EXPECT_EQ(parsed.products, row.products) << row.json;
        EXPECT_EQ(parsed.userKey, row.key) << row.json;
        EXPECT_EQ(parsed.problems.size(), row.problems) << row.json;
    }
    Json::Value longKey(Json::objectValue);
    // A key of 129 characters is refused, although the reply is otherwise well formed.
    longKey["userkey"] = std::string(129, 'k');
    EXPECT_FALSE(StorePurchaseAddon::parseRestoreReply(longKey).userKey);
}

TEST_F(PurchaseLedger, ATamperedLedgerOpensEmptyAndARestoreBringsTheCountsBack) {
    Rig rig(&service);
    rig.make();
    rig.purchase({kLarge});
    rig.settle();
    // The game took the unit: its transaction is finished.
    EXPECT_EQ(rig.addon->announceUnannouncedUnits(kLarge, nullptr), 1);
    const std::string user = rig.userId();
    rig.addon.reset();
    std::string text = game_test::readWhole(StorePurchaseAddon::defaultLedgerPath());
    // After the report the ledger reads 1/0, so the integer 1 is the bought count. The replacement
    // has the same 20 characters in length and changes just the digit.
    const size_t at = text.find("<integer>1</integer>");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 20, "<integer>9</integer>");
    game_test::writeWhole(StorePurchaseAddon::defaultLedgerPath(), text);

    rig.make();
    // The edited file is rejected as a whole: the count is neither 9 nor 1 but absent. Since the
    // user id comes back the same, the service can find this user's counts, and the restore brings
    // 1 and not the edited 9.
    EXPECT_EQ(rig.counts(kLarge), "-");
    EXPECT_EQ(rig.userId(), user) << "the per-install identifier is the same";
    rig.addon->restoreProducts();
    rig.settle();
    EXPECT_EQ(rig.counts(kLarge), "1/0");
}

TEST(PurchaseLedgerIdentifiers, IdentifiersTheReportCannotCarryAreDroppedAtCreation) {
    // Three of the five are dropped: one with "&", which separates the fields of a report, the
    // empty one and one of 129 characters. Dots, hyphens and underscores are allowed.
    Rig rig(nullptr, {kShields, "bad&id", "", std::string(129, 'a'), "ok.id-2_x"});
    // Capturing starts before make because the message about dropped identifiers is logged while
    // the add-on is being created.
    game_test::SystemLogCapture logs;
    rig.make();
    EXPECT_EQ(rig.addon->productIds(), (std::set<std::string>{kShields, "ok.id-2_x"}));
    EXPECT_TRUE(logs.contains("3 product identifier(s) dropped"));
    // A ledger whose user id cannot be reported gets a new one.
    rig.addon.reset();
    // Both the user id and the product entry break the identifier rule. The new ledger has a valid
    // user and no trace of the entry, although it claimed an unreported unit.
    seedLedger("bad user&id", {{"x&y", {1, 1}}});
    rig.make();
    EXPECT_TRUE(StorePurchaseAddon::isValidIdentifier(rig.userId()));
    EXPECT_EQ(rig.counts("x&y"), "-");
}

// For rules that need no server: the Rig has no service, so purchased units stay unreported in the
// ledger. Each test calls make itself, after any seeding.
class PurchaseAddon : public ::testing::Test {
protected:
    PurchaseAddon() : rig(nullptr) {}
    Rig rig;
};

TEST_F(PurchaseAddon, TransactionRules) {
    rig.make().refreshProducts();
    rig.rt.pump();
    // A restored transaction outside a restore is a completion, and the ledger stays.
    rig.store->deliver({rig.store->transaction(kBuyout, TransactionState::Restored)});
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.contains("observer completed ad_buyout"));
    EXPECT_EQ(rig.counts(kBuyout), "-");
    EXPECT_EQ(rig.store->unfinishedCount(), 0u);

    // Purchasing, foreign and unidentified transactions are left in the queue.
    rig.rt.transcript.clear();
    // A restored transaction names its product through the original's id. With that cleared the
    // add-on cannot tell what it is for, so it neither announces nor finishes it.
    fw::store::Transaction unidentified = rig.store->transaction(kBuyout, TransactionState::Restored);
    unidentified.originalProductId.clear();
    const fw::store::Transaction foreign = rig.store->transaction("other.game.item", TransactionState::Purchased);
    rig.store->deliver({rig.store->transaction(kShields, TransactionState::Purchasing), foreign, unidentified});
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.startingWith("observer").empty());
    EXPECT_EQ(rig.store->unfinishedCount(), 2u);
    // The one finished transaction is the buyout from the first step; none of the three just
    // delivered was added.
    EXPECT_TRUE(rig.store->finished.size() == 1u);

    // A failure tells observers with the store's error and is finished.
    rig.store->deliver({rig.store->transaction(kShields, TransactionState::Failed)});
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.contains("observer failed shields_small SKErrorDomain 2"));
    // Still the two from before: the failed transaction was finished and does not join them.
    EXPECT_EQ(rig.store->unfinishedCount(), 2u);
}

TEST_F(PurchaseAddon, APurchaseShowsTheOverlayThenPaysAfterThreeQuarters) {
    rig.make().refreshProducts();
    rig.rt.pump();
    ASSERT_TRUE(rig.addon->haveProducts());
    ASSERT_TRUE(rig.addon->canPurchase());
    EXPECT_EQ(rig.addon->priceForProductWithId(kShields), "$0.99");
    EXPECT_EQ(rig.addon->priceForProductWithId("unknown"), "");
    rig.addon->purchaseProductWithProductId(kShields);
    EXPECT_TRUE(rig.rt.transcript.contains("activity show #1 'Communicating with iTunes...' fade=YES"));
    // The payment is due 0.75 s after the request. The two steps look on either side of it, at
    // 0.70 with nothing paid and at 0.80 with the payment made.
    rig.rt.advance(0.7);
    EXPECT_TRUE(rig.store->payments.empty());
    rig.rt.advance(0.1);
    EXPECT_EQ(rig.store->payments, (Lines{kShields}));
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.contains("observer completed shields_small"));
    EXPECT_TRUE(rig.rt.transcript.contains("activity remove #1"));
    EXPECT_EQ(rig.addon->numberPurchasedForProductWithId(kShields), 1);
    EXPECT_EQ(rig.addon->totalNumberOfProductsPurchased(), 1);

    // An unknown identifier fails at once with the add-on's own error.
    rig.addon->purchaseProductWithProductId("nope");
    EXPECT_TRUE(rig.rt.transcript.contains("observer failed nope org.kirvolt.framework.PurchaseAddon -1"));
    EXPECT_EQ(rig.observer.lastError.message, "Attempting to make a purchase for an unknown product id: nope");
}

TEST_F(PurchaseAddon, ProductsAreRefreshedAtActivationOnlyAfterFiveMinutes) {
    rig.store->answersProducts = false;
    rig.make().heavyInitialization();
    rig.rt.pump();
    EXPECT_EQ(rig.store->productRequests, 1);
    // The two steps test the limit itself: 299 s after the first request an activation asks
    // nothing, and at 299 + 1 = 300 s it asks again. The first request was never answered, which
    // does not shorten the wait.
    rig.rt.clock.advance(299);
    rig.addon->applicationDidBecomeActive();
    EXPECT_EQ(rig.store->productRequests, 1);
    // Invalid identifiers in an answer ask again after five minutes too.
    rig.store->answersProducts = true;
    // Takes the buyout out of the store's list, so the next answer reports it as invalid and the
    // whole request counts as failed.
    rig.store->products.pop_back();
    rig.rt.clock.advance(1);
    rig.addon->applicationDidBecomeActive();
    EXPECT_EQ(rig.store->productRequests, 2);
    rig.rt.pump();
    EXPECT_TRUE(rig.addon->lastRequestFailed());
    rig.rt.clock.advance(300);
    rig.addon->applicationDidBecomeActive();
    EXPECT_EQ(rig.store->productRequests, 3);
}

TEST(PurchaseAddonSimulated, TheOldSimulatorPricesEverythingAndBuysWithoutTheStore) {
    // This model and version together select simulated mode. The device is then set as unreachable
    // to show that neither a connection nor a product answer is needed to buy.
    Rig rig(nullptr, {kShields}, "x86_64", "4.3");
    rig.device.connectivity = fw::DeviceInformationAddon::kUnreachable;
    rig.make();
    EXPECT_TRUE(rig.addon->isSimulated());
    EXPECT_TRUE(rig.addon->haveProducts());
    EXPECT_TRUE(rig.addon->canPurchase());
    EXPECT_EQ(rig.addon->priceForProductWithId(kShields), "$13.37");
    rig.addon->purchaseProductWithProductId(kShields);
    EXPECT_TRUE(rig.rt.transcript.contains("activity show #1 'SIMULATING PURCHASE...' fade=YES"));
    // The simulated purchase completes between 2.45 and 2.55 s after the request. The unit enters
    // the ledger like a real one, as 1/1 since no service takes the report, but the store sees no
    // payment.
    rig.rt.advance(2.45);
    EXPECT_EQ(rig.counts(kShields), "-");
    rig.rt.advance(0.1);
    EXPECT_EQ(rig.counts(kShields), "1/1");
    EXPECT_TRUE(rig.rt.transcript.contains("observer completed shields_small"));
    EXPECT_TRUE(rig.store->payments.empty());
}

TEST_F(PurchaseAddon, AlertsAndReasons) {
    rig.make();
    // A null alert means the call must stay silent, as for a cancelled payment, an error from an
    // unknown domain, or a purchase that nothing prevents.
    struct Row {
        std::function<void(StorePurchaseAddon&)> act;
        const char* alert;
    };
    auto error = [](const char* domain, int code) { return fw::Error{domain, code, ""}; };
    const Row rows[] = {
        {[&](StorePurchaseAddon&) {
             // Each row that changes the store or the device puts it back at its end, since all
             // rows share one Rig and later ones expect purchases to be possible.
             rig.store->paymentsAllowed = false;
             rig.addon->showCannotPurchaseErrorDialog();
             rig.store->paymentsAllowed = true;
         },
         "alert 'Unable to Continue' 'You do not have permission to make purchases using iTunes.' [OK]"},
        {[&](StorePurchaseAddon& a) {
             rig.device.connectivity = 0;
             a.showCannotPurchaseErrorDialog();
             rig.device.connectivity = 1;
         },
         "alert 'Unable to Continue' 'You must connect to a Wi-Fi or cellular data network to continue.' [OK]"},
        {[](StorePurchaseAddon& a) { a.showCannotPurchaseErrorDialog(); }, nullptr},
        {[](StorePurchaseAddon& a) { a.showNoProductsErrorDialog(); },
         "alert 'iTunes Error' 'Unable to communicate with iTunes, please try again later.' [OK]"},
        {[&](StorePurchaseAddon& a) { a.showPurchaseErrorDialogForError(error("NSURLErrorDomain", -1009)); },
         "alert 'iTunes Connection Failed' 'Please make sure you are connected to a Wi-Fi or cellular data network.' "
         "[OK]"},
        {[&](StorePurchaseAddon& a) { a.showPurchaseErrorDialogForError(error("NSURLErrorDomain", -1001)); },
         "alert 'iTunes Error' 'Unable to communicate with iTunes, please try again later.' [OK]"},
        {[&](StorePurchaseAddon& a) { a.showPurchaseErrorDialogForError(error("SKErrorDomain", 4)); },
         "alert 'Unable to Continue' 'You do not have permission to make purchases using iTunes.' [OK]"},
        {[&](StorePurchaseAddon& a) { a.showPurchaseErrorDialogForError(error("SKErrorDomain", 0)); },
         "alert 'iTunes Error' 'An error occurred processing your request, please try again.' [OK]"},
        {[&](StorePurchaseAddon& a) { a.showPurchaseErrorDialogForError(error("SKErrorDomain", 2)); }, nullptr},
        {[&](StorePurchaseAddon& a) { a.showPurchaseErrorDialogForError(error("OtherDomain", 4)); }, nullptr},
    };
    for (const Row& row : rows) {
        // Cleared for each row so that the lines found below belong to this row's call alone.
        rig.rt.transcript.clear();
        row.act(*rig.addon);
        const Lines alerts = rig.rt.transcript.startingWith("alert '");
        if (row.alert)
            EXPECT_EQ(alerts, (Lines{row.alert}));
        else
            EXPECT_TRUE(alerts.empty()) << alerts.front();
    }

    // Codes without a name of their own become the domain, a hyphen and the code. A negative code
    // therefore shows two hyphens, as in "NSURLErrorDomain--1001".
    const struct {
        fw::Error error;
        const char* reason;
    } reasons[] = {
        {error("NSURLErrorDomain", -1009), "NoConnection"},
        {error("SKErrorDomain", 4), "PaymentNotAllowed"},
        {error("SKErrorDomain", 3), "PaymentNotAllowed"},
        {error("SKErrorDomain", 2), "PaymentCancelled"},
        {error("SKErrorDomain", 0), "SKErrorDomain-0"},
        {error("NSURLErrorDomain", -1001), "NSURLErrorDomain--1001"},
    };
    for (const auto& row : reasons) EXPECT_EQ(fw::store::PurchaseAddon::getReasonForError(row.error), row.reason);
}

// Every alert the store add-on shows, from each of its dialogs, names its one
// button "OK", as the restore result and the verification code do.
TEST(AlertButtonText, EveryStoreDialogSaysOK) {
    Rig rig(nullptr);
    StorePurchaseAddon& addon = rig.make();
    rig.store->paymentsAllowed = false;
    addon.showCannotPurchaseErrorDialog();
    rig.store->paymentsAllowed = true;
    // Payments are allowed again by now, so this second call reaches the connection message and
    // not the permission message a second time.
    rig.device.connectivity = 0;
    addon.showCannotPurchaseErrorDialog();
    rig.device.connectivity = 1;
    addon.showNoProductsErrorDialog();
    for (const auto& [domain, code] : std::vector<std::pair<const char*, int>>{
             {"NSURLErrorDomain", -1009}, {"NSURLErrorDomain", -1001}, {"SKErrorDomain", 4}, {"SKErrorDomain", 0}})
        addon.showPurchaseErrorDialogForError({domain, code, ""});
    addon.restoreProducts();
    rig.settle();
    addon.showUserIdentifier();
    // The nine are two refusals, one for missing products, four purchase errors, the restore
    // result and the verification code. The exact number keeps a dialog that showed nothing from
    // passing unnoticed.
    ASSERT_EQ(rig.presenter.alerts.size(), 9u);
    for (const fw::ui::Alert& alert : rig.presenter.alerts)
        EXPECT_EQ(alert.cancelButtonTitle, "OK") << alert.title << ": " << alert.message;
}

TEST(PurchaseAddonRestoreResult, TheFourMessagesAndTheVerificationCode) {
    const struct {
        bool key;
        int restored;
        const char* message;
    } rows[] = {
        {true, 2, "Restored 2 products.\n\nVerification Code: KEY-1"},
        {true, 0, "No purchases to restore.\n\nVerification Code: KEY-1"},
        {false, 2, "Restored 2 products"},
        {false, 0, "No purchases to restore."},
    };
    for (const auto& row : rows) {
        Rig rig(nullptr);
        seedLedger("USER-R", {});
        // With no service to supply a key, it is written into the seeded ledger directly, and
        // before make, so that the add-on finds it on opening.
        if (row.key) {
            fw::SecurePropertyList ledger = fw::SecurePropertyList::open(StorePurchaseAddon::defaultLedgerPath());
            ledger.properties()[StorePurchaseAddon::kUserKeyKey] = Value::string("KEY-1");
            ledger.flush();
        }
        // Makes a list of one buyout or of none; the next line adds the shields, giving two
        // restorable items or an empty list. With no service, the number in the message comes from
        // the store alone.
        rig.store->restorable = Lines(row.restored == 2 ? 1 : 0, kBuyout);
        if (row.restored == 2) rig.store->restorable.push_back(kShields);
        rig.make().restoreProducts();
        rig.settle();
        ASSERT_EQ(rig.presenter.alerts.size(), 1u);
        EXPECT_EQ(rig.presenter.alerts[0].title, "Restore Purchases");
        EXPECT_EQ(rig.presenter.alerts[0].message, row.message);
        EXPECT_EQ(rig.presenter.alerts[0].cancelButtonTitle, "OK");
        EXPECT_TRUE(rig.rt.transcript.contains("activity show #1 'Restoring purchases...' fade=YES"));
    }
}

TEST_F(PurchaseAddon, TheVerificationCodeOffersMailOnlyWhenMailCanBeSent) {
    seedLedger("USER-M", {});
    {
        fw::SecurePropertyList ledger = fw::SecurePropertyList::open(StorePurchaseAddon::defaultLedgerPath());
        ledger.properties()[StorePurchaseAddon::kUserKeyKey] = Value::string("KEY-7");
        ledger.flush();
    }
    rig.make();
    // Without mail the alert has just its OK button, and no message may be composed.
    rig.mail.canSend = false;
    rig.addon->showUserIdentifier();
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.contains("alert 'Restore Purchases' 'Verification Code:\n\nKEY-7' [OK]"));
    EXPECT_TRUE(rig.mail.messages.empty());

    rig.mail.canSend = true;
    // The presenter now answers with the first button after the cancel button, which is "Email"
    // once mail can be sent. The mail carries the game and user id, while the alert shows the key.
    rig.presenter.answerIndex = fw::ui::Presenter::kFirstOtherButtonIndex;
    rig.addon->showUserIdentifier();
    rig.rt.pump();
    EXPECT_TRUE(rig.rt.transcript.contains("alert 'Restore Purchases' 'Verification Code:\n\nKEY-7' [OK|Email]"));
    ASSERT_EQ(rig.mail.messages.size(), 1u);
    EXPECT_EQ(rig.mail.messages[0].subject, "Quorvane Studios Verification Code");
    EXPECT_EQ(rig.mail.messages[0].body,
              "Quorvane Studios Verification Code\n\nGAME: com.example.arcadewalls\nID: USER-M");

    // Clearing removes the user id and the key together with the counts, leaving the ledger with
    // no properties at all.
    rig.addon->clearPurchaseHistory();
    EXPECT_TRUE(rig.addon->ledger().properties().empty());
    EXPECT_FALSE(rig.addon->userIdentifier());
}

TEST_F(PurchaseLedger, TheLogNeverShowsTheUserIdOrKey) {
    // Capturing begins before the first Rig, so the lines logged while the add-on is created are
    // checked too.
    game_test::SystemLogCapture logs;
    {
        Rig rig(&service);
        rig.make();
        rig.purchase({kShields});
        rig.settle();
        rig.addon->restoreProducts();
        rig.settle();
        const std::string user = rig.userId();
        const std::string key = rig.addon->userIdentifier().value_or("");
        // An empty key would be found at position 0 of any line and make the search below
        // meaningless.
        ASSERT_FALSE(key.empty());
        // The first add-on goes before the second Rig is built, because that constructor forgets
        // the identifier and the keychain. The offline Rig adds the log lines of a failed report
        // to those searched.
        rig.addon.reset();
        Rig offline(nullptr);
        offline.make();
        offline.purchase({kShields});
        offline.settle();
        for (const std::string& line : logs.lines()) {
            EXPECT_EQ(line.find(user), std::string::npos) << line;
            EXPECT_EQ(line.find(key), std::string::npos) << line;
        }
    }
}

}  // namespace
