// The edges of the services' saved state: trimming the transactions file at its
// byte limit, the keychain seeing what another process saved, a ledger of another
// user or with a NUL in a key, and the reason a refused write gives in words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/testing/machine_needs.h"
#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/local_store.h"
#include "framework/tests/store_test_support.h"

using engine::testing::Need;

namespace {

namespace fs = std::filesystem;
using engine::plist::Value;
using fw::Keychain;
using fw::store::LocalStore;

constexpr const char* kShields = "shields_small";
const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";

Keychain::Bytes bytes(const std::string& text) { return Keychain::Bytes(text.begin(), text.end()); }

std::vector<uint8_t> receiptKey() {
    std::optional<Keychain::Bytes> key = Keychain::passwordData(LocalStore::kReceiptKeyItem, "");
    if (!key) {
        key = Keychain::Bytes(32, 0x5a);
        EXPECT_TRUE(Keychain::setPasswordData(*key, LocalStore::kReceiptKeyItem, "", false));
    }
    return *key;
}

LocalStore::Record purchase(size_t n, bool finished, size_t padding) {
    LocalStore::Record r;
    char id[32];
    std::snprintf(id, sizeof id, "LS-%016zX", n);
    r.identifier = id;
    r.product = kShields;
    r.date = 1.7e9 + static_cast<double>(n);
    r.state = "purchased";
    r.original = std::string(padding, 'o');
    r.finished = finished;
    // A receipt's size, for measuring; the real one is made once the fields are set.
    r.receipt.assign(32, 0);
    return r;
}

// A paid purchase left unfinished (a kill before the game heard of it) is older
// than thousands of finished ones that fill the file to just under its limit: the
// next purchase pushes the file over, and only finished ones may make room.
TEST(TrimKeepsUnpaid, AnUnfinishedPurchaseOlderThanTheFinishedOnesOutlivesTheTrim) {
    store_test::StoreRuntime rt;
    fw::testing::forgetKeychain();
    const std::vector<uint8_t> key = receiptKey();
    constexpr size_t kPadding = 4000;
    std::vector<LocalStore::Record> records{purchase(1, false, 0)};
    const size_t one = LocalStore::transactionsFileBytes({purchase(2, true, kPadding)}).size();
    const size_t base = LocalStore::transactionsFileBytes({}).size();
    const size_t limit = LocalStore::kMaxTransactionsFileBytes;
    for (size_t n = 2; base + (n - 1) * (one - base) < limit - 2 * kPadding; ++n)
        records.push_back(purchase(n, true, kPadding));
    // The newest finished one fills the file to 100 bytes under the limit: any new
    // record passes it.
    const size_t size = LocalStore::transactionsFileBytes(records).size();
    ASSERT_LT(size, limit - 100);
    records.back().original.append(limit - 100 - size, 'o');
    for (LocalStore::Record& r : records) r.receipt = LocalStore::receiptFor(r, key);
    const std::string file = LocalStore::transactionsFileBytes(records);
    ASSERT_EQ(file.size(), limit - 100);
    fs::create_directories(LocalStore::defaultDirectory());
    game_test::writeWhole(LocalStore::defaultDirectory() + "/transactions.plist", file);

    LocalStore::Options options;
    options.cataloguePath = kCatalogue;
    options.autoConfirm = LocalStore::AutoConfirm::Buy;
    game_test::SystemLogCapture log;
    {
        LocalStore store(rt.loop, rt.clock, nullptr, options);
        ASSERT_EQ(store.records().size(), records.size());
        store.addPayment(kShields);
        rt.advance(1.0);
        EXPECT_TRUE(log.contains("old finished consumable(s) dropped")) << log.joined();
        ASSERT_GE(store.records().size(), 2u);
        EXPECT_EQ(store.records().front().identifier, records.front().identifier);
        EXPECT_FALSE(store.records().front().finished);
        EXPECT_FALSE(store.records().back().finished) << "the new purchase is kept too";
    }
    // And on disk: the next launch still has the unpaid-for-by-the-game unit to deliver.
    LocalStore reopened(rt.loop, rt.clock, nullptr, options);
    ASSERT_FALSE(reopened.records().empty());
    EXPECT_EQ(reopened.records().front().identifier, records.front().identifier);
    EXPECT_FALSE(reopened.records().front().finished);
    EXPECT_LE(fs::file_size(LocalStore::defaultDirectory() + "/transactions.plist"), limit);
}

// One process holds the keychain read; another saves it in between two of its
// calls. The next call reads what the other saved, and a change made after it
// keeps the other's items.
TEST(KeychainReread, AFileAnotherProcessSavedIsReadAgain) {
    game_test::TempHome home;
    fw::testing::forgetKeychain();
    ASSERT_TRUE(Keychain::setPasswordData(bytes("one"), "changed", "", false));
    ASSERT_TRUE(Keychain::setPasswordData(bytes("here"), "removed", "", false));
    ASSERT_EQ(Keychain::passwordData("changed", ""), bytes("one"));

    // The other process starts from this one's memory, as a copy of it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        const bool done = Keychain::setPasswordData(bytes("two"), "changed", "", true) &&
                          Keychain::setPasswordData(bytes("theirs"), "added", "", false) &&
                          Keychain::removePasswordData("removed", "");
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(Keychain::passwordData("changed", ""), bytes("two"));
    EXPECT_EQ(Keychain::passwordData("added", ""), bytes("theirs"));
    EXPECT_EQ(Keychain::passwordData("removed", ""), std::nullopt);
    ASSERT_TRUE(Keychain::setPasswordData(bytes("mine"), "later", "", false));
    fw::testing::forgetKeychain();
    EXPECT_EQ(Keychain::passwordData("added", ""), bytes("theirs"));
    EXPECT_EQ(Keychain::passwordData("later", ""), bytes("mine"));
    EXPECT_EQ(Keychain::passwordData("removed", ""), std::nullopt);
}

// A ledger file of another user is neither used nor replaced: as the keychain
// treats its own, it is kept aside whole, as damage is, and the ledger saves.
TEST(LedgerOwnerAndKeys, ALedgerOfAnotherUserIsNeitherUsedNorReplaced) {
    game_test::TempHome home;
    const std::string path = home.file("Documents/___a13/__a13.plist");
    {
        fw::SecurePropertyList ledger = fw::SecurePropertyList::open(path);
        ledger.properties()["__e22"] = Value::string("someone-else");
        ASSERT_TRUE(ledger.flush());
    }
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(path.c_str(), other, other) != 0) ENGINE_SKIP_LACKING(Need::Root) << "files cannot be given away here";
    const std::string before = game_test::readWhole(path);
    game_test::SystemLogCapture log;
    fw::SecurePropertyList ledger = fw::SecurePropertyList::open(path);
    EXPECT_TRUE(ledger.properties().empty());
    EXPECT_TRUE(log.containsBoth("'" + path + "'", "belongs to another user")) << log.joined();
    EXPECT_TRUE(log.containsBoth("'" + path + "' is rejected", "it opens empty and is kept aside at the next flush"))
        << log.joined();
    EXPECT_TRUE(ledger.update([](Value::Dictionary& d) {
        d["__e22"] = Value::string("me");
        return true;
    }));
    EXPECT_EQ(fw::SecurePropertyList::open(path).properties().at("__e22").asString(), "me");
    // Kept whole and as it was: its bytes, its owner.
    EXPECT_EQ(game_test::readWhole(path + ".corrupt"), before);
    struct stat st;
    ASSERT_EQ(::stat((path + ".corrupt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    EXPECT_TRUE(log.contains("SecurePropertyList: the rejected file is kept as '" + path + ".corrupt'"))
        << log.joined();
}

// A key or a value holding a reference to NUL is refused by the reader wherever it
// stands (the XML layer would cut the text there: "s&#0;1" read as "s"); the
// writer never writes one, and the other control characters still read.
TEST(LedgerOwnerAndKeys, ANulReferenceMakesTheFileMalformed) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const std::string tail = "\n</dict>\n</plist>\n";
    const struct {
        const char* title;
        std::string body;
        bool parses;
    } rows[] = {
        {"in a key", "<key>s&#0;1</key><string>x</string>", false},
        {"in a string", "<key>s</key><string>a&#0;b</string>", false},
        {"in an integer", "<key>s</key><integer>1&#0;2</integer>", false},
        {"in hexadecimal, zeros first", "<key>s&#x000;</key><string>x</string>", false},
        {"in a nested key", "<key>d</key><dict><key>&#00;</key><true/></dict>", false},
        {"a reference to 1", "<key>s&#1;</key><string>&#31;</string>", true},
        {"a reference to 10", "<key>s</key><string>&#10;</string>", true},
        {"an escaped ampersand before 0", "<key>s</key><string>&amp;#0;</string>", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const std::string text = head + row.body + tail;
        Value out;
        std::string error;
        EXPECT_EQ(engine::plist::parse(text.data(), text.size(), out, error), row.parses) << error;
        if (!row.parses) {
            EXPECT_NE(error.find("line 4: a character reference to U+0000"), std::string::npos) << error;
        }
    }
    // What a NUL in memory becomes: U+FFFD, never a reference the reader refuses.
    const Value withNul = Value::dictionary({{std::string("k\0ey", 4), Value::string(std::string("v\0", 2))}});
    const std::string written = engine::plist::write(withNul);
    EXPECT_EQ(written.find("&#0;"), std::string::npos) << written;
    Value back;
    std::string error;
    ASSERT_TRUE(engine::plist::parse(written.data(), written.size(), back, error)) << error;
    EXPECT_EQ(back, Value::dictionary({{"k\xEF\xBF\xBD"
                                        "ey",
                                        Value::string("v\xEF\xBF\xBD")}}));
}

// The ledger with such a key opens empty and is kept aside, whole, before the next
// save; it is not rewritten under the shortened key.
TEST(LedgerOwnerAndKeys, ALedgerWithANulInAKeyIsKeptAside) {
    game_test::TempHome home;
    const std::string path = home.file("Documents/___a13/__a13.plist");
    {
        fw::SecurePropertyList ledger = fw::SecurePropertyList::open(path);
        Value::Dictionary& p = ledger.properties();
        p["s1"] = Value::integer(3);
        ASSERT_TRUE(ledger.flush());
    }
    std::string text = game_test::readWhole(path);
    const size_t at = text.find("<key>s1</key>");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 13, "<key>s&#0;1</key>");
    game_test::writeWhole(path, text);
    game_test::SystemLogCapture log;
    fw::SecurePropertyList ledger = fw::SecurePropertyList::open(path);
    EXPECT_TRUE(ledger.properties().empty());
    EXPECT_TRUE(log.containsBoth("'" + path + "' is rejected", "U+0000")) << log.joined();
    ledger.properties()["__e22"] = Value::string("me");
    ASSERT_TRUE(ledger.flush());
    EXPECT_EQ(game_test::readWhole(path + ".corrupt"), text);
    fw::SecurePropertyList reopened = fw::SecurePropertyList::open(path);
    EXPECT_EQ(reopened.properties().size(), 1u);
    EXPECT_EQ(reopened.properties().count("s"), 0u);
}

// The keychain's file with such a key: damaged, kept aside; the items that still
// read are carried over, the one under the cut key is not taken as "s".
TEST(LedgerOwnerAndKeys, AKeychainWithANulInAKeyIsKeptAsideWithItsOtherItems) {
    game_test::TempHome home;
    fw::testing::forgetKeychain();
    ASSERT_TRUE(Keychain::setPasswordData(bytes("kept"), "good", "", false));
    ASSERT_TRUE(Keychain::setPasswordData(bytes("cut"), "s1", "", false));
    std::string text = game_test::readWhole(Keychain::path());
    const size_t at = text.find("<key>s1</key>");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 13, "<key>s&#0;1</key>");
    game_test::writeWhole(Keychain::path(), text);
    fw::testing::forgetKeychain();
    game_test::SystemLogCapture log;
    EXPECT_EQ(Keychain::passwordData("good", ""), bytes("kept"));
    EXPECT_EQ(Keychain::passwordData("s", ""), std::nullopt);
    EXPECT_EQ(Keychain::passwordData("s1", ""), std::nullopt);
    EXPECT_TRUE(log.containsBoth("is damaged", "U+0000")) << log.joined();
    EXPECT_EQ(game_test::readWhole(Keychain::path() + ".corrupt"), text);
}

// Every store says in words why the system refused its write, and names its file.
TEST(StoreMessages, ARefusedWriteGivesItsReason) {
    store_test::StoreRuntime rt;
    fw::testing::forgetKeychain();
    receiptKey();
    LocalStore::Options options;
    options.cataloguePath = kCatalogue;
    options.autoConfirm = LocalStore::AutoConfirm::Buy;
    LocalStore store(rt.loop, rt.clock, nullptr, options);
    fw::UserDefaults defaults(rt.home.file("Library/Preferences/other.plist"));
    fw::SecurePropertyList ledger = fw::SecurePropertyList::open(rt.home.file("Documents/___a13/__a13.plist"));
    const struct {
        const char* title;
        std::string path;
        std::function<void()> write;
    } rows[] = {
        {"the transactions file", store.transactionsPath(),
         [&] {
             store.addPayment(kShields);
             rt.advance(1.0);
         }},
        {"the defaults", rt.home.file("Library/Preferences/other.plist"), [&] { defaults.setInteger("n", 1); }},
        {"the ledger", ledger.path(), [&] { ledger.flush(); }},
        {"the keychain", Keychain::path(), [&] { Keychain::setPasswordData(bytes("v"), "refused", "", true); }},
    };
    for (const auto& row : rows) {
        for (const auto& reason : engine::storage::testing::kSaveRefusals) {
            SCOPED_TRACE(std::string(row.title) + ": " + reason.words);
            game_test::SystemLogCapture log;
            {
                engine::storage::testing::RefusedSaves refused(reason.error);
                row.write();
            }
            EXPECT_TRUE(log.containsBoth(row.path, std::string("(") + reason.words + ")")) << log.joined();
            EXPECT_FALSE(log.contains("file error")) << log.joined();
        }
    }
}

}  // namespace
