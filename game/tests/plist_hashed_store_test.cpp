// The verified store: what it writes verifies when read back, any edit of a value or
// of the save time's window empties it, and its checksum's byte layout is pinned.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/files/digests.h"
#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "game/plist_backends.h"
#include "game/tests/game_test_support.h"

namespace fs = std::filesystem;
using engine::plist::Kind;
using engine::plist::Value;
using game_test::readWhole;
using game_test::writeWhole;
using storage::PlistHashedVerificationBackend;

namespace {

// The save time in seconds that the stores see. A test sets it to choose the "ts" of the next
// save.
int64_t s_now = 1000;
int64_t fixedClock() { return s_now; }

class PlistHashedStore : public ::testing::Test {
protected:
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    std::string path = home.file("verified.plist");
    VerificationTable table;

    void SetUp() override {
        // Loads the table for the same mode 1 the stores are opened with, so the tests can work
        // out the modulus and the window themselves.
        verificationTableForMode(&table, 1);
        // Set again for each test because the variable is global and some tests move it.
        s_now = 1000;
        storage::testing::setSaveClock(fixedClock);
    }
    // Takes the clock out again, or stores in later tests would go on using the fixed time.
    void TearDown() override { storage::testing::setSaveClock(nullptr); }

    // One value of every kind the setters store.
    void fill(storage::StorageBackend& store) {
        store.setBool(true, "bool", "g");
        store.setBool(false, "off", nullptr);
        store.setInt32(-5, "i32", "g");
        store.setUInt32(UINT32_MAX, "u32", "g");
        store.setInt64(INT64_MIN, "i64", "h");
        store.setUInt64(UINT64_MAX, "u64", "h");
        store.setUInt64(7, "u64small", "h");
        store.setDouble(-0.0, "zero", "h");
        store.setDouble(0.1, "tenth", nullptr);
        store.setString("caf\xC3\xA9 <&>", "s", "g");
        store.setData({0, 1, 2, 255}, "bytes", "g");
    }

    // Reads back what fill() stored. The defaults passed differ from the stored values, so a store
    // that opened empty fails here instead of passing by luck.
    void expectFilled(storage::StorageBackend& store) {
        EXPECT_TRUE(store.getBool(false, "bool", "g"));
        // A false value equals the usual default, so the key's presence is checked and not its
        // value.
        EXPECT_TRUE(store.hasKey("off", nullptr));
        EXPECT_EQ(store.getInt32(0, "i32", "g"), -5);
        EXPECT_EQ(store.getUInt32(0, "u32", "g"), UINT32_MAX);
        EXPECT_EQ(store.getInt64(0, "i64", "h"), INT64_MIN);
        EXPECT_EQ(store.getUInt64(0, "u64", "h"), UINT64_MAX);
        EXPECT_EQ(store.getUInt64(0, "u64small", "h"), 7u);
        // -0.0 compares equal to 0.0, so only the sign bit can show that the sign was kept.
        EXPECT_TRUE(std::signbit(store.getDouble(1, "zero", "h")));
        EXPECT_EQ(store.getDouble(0, "tenth", nullptr), 0.1);
        EXPECT_EQ(store.getString("", "s", "g"), "caf\xC3\xA9 <&>");
        std::vector<uint8_t> bytes;
        store.getData(bytes, "bytes", "g");
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 255}));
    }

    // Leaves a verified file with the known values at path, stamped with the current s_now. The
    // store is closed on return, so a test may then edit the file.
    void saveFilled() {
        PlistHashedVerificationBackend store(path, 1, true);
        fill(store);
        store.save();
        ASSERT_FALSE(store.isDirty());
    }

    // Parses the file directly, without the checksum step, so the tests can look at the wrapper of
    // "data", "ts" and "checksum" and change it.
    Value readFile() {
        const std::string text = readWhole(path);
        Value root;
        std::string error;
        EXPECT_TRUE(engine::plist::parse(text.data(), text.size(), root, error)) << error;
        return root;
    }
    // Writes the tree as it is and does not work out a new checksum. An edit made through it
    // therefore reaches the store unmatched.
    void writeFile(const Value& root) { writeWhole(path, engine::plist::write(root)); }

    // Opens a new store on each call and does not save, so the file under test stays as it is.
    bool opensEmpty() { return PlistHashedVerificationBackend(path, 1, true).listKeys(nullptr).empty(); }
};

TEST_F(PlistHashedStore, WhatItSavesVerifiesInAFreshStore) {
    saveFilled();
    PlistHashedVerificationBackend again(path, 1, true);
    expectFilled(again);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    const Value root = readFile();
    // The time comes from the fixed clock, the 16 bytes are the length of an MD5 digest, and the
    // largest unsigned value has a kind of its own because it does not fit a signed 64-bit
    // integer.
    EXPECT_EQ(root.asDictionary().at("ts").asInteger(), 1000);
    EXPECT_EQ(root.asDictionary().at("checksum").asData().size(), 16u);
    EXPECT_EQ(root.asDictionary().at("data").asDictionary().at("h").asDictionary().at("u64").kind(),
              Kind::HugeUnsigned);
}

// Each value's text in the file, changed by one byte: a digit or letter swapped (a
// sign skipped), true for false.
TEST_F(PlistHashedStore, OneByteChangedInAnyValueEmptiesTheStore) {
    saveFilled();
    const std::string original = readWhole(path);
    const size_t dataStart = original.find("<key>data</key>");
    // The closing tag of "data" is the one indented by a single tab. Those of the groups inside it
    // stand deeper and do not match, so the range covers the whole dictionary.
    const size_t dataEnd = original.find("\n\t</dict>", dataStart);
    ASSERT_NE(dataEnd, std::string::npos);
    int changed = 0;
    for (size_t line = original.find('\n', dataStart); line < dataEnd; line = original.find('\n', line + 1)) {
        const size_t open = original.find('<', line + 1);
        // Lines with a key or a dictionary tag are passed over, which leaves the lines that hold a
        // value.
        if (open >= dataEnd || original.compare(open, 5, "<key>") == 0 || original.compare(open, 5, "<dict") == 0 ||
            original.compare(open, 6, "</dict") == 0)
            continue;
        std::string edited = original;
        if (original.compare(open, 7, "<true/>") == 0) {
            edited = original.substr(0, open) + "<false/>" + original.substr(open + 7);
        } else if (original.compare(open, 8, "<false/>") == 0) {
            edited = original.substr(0, open) + "<true/>" + original.substr(open + 8);
        } else {
            // Works on the first character after the tag. A digit becomes 0, or 1 if it was 0, so
            // 7 turns into 0; a letter becomes A, or B if it was A. The value stays readable in
            // its type, so it is the checksum that fails and not the parser.
            size_t at = original.find('>', open) + 1;
            if (original[at] == '-') ++at;
            const char c = original[at];
            edited[at] = (c >= '0' && c <= '9') ? (c == '0' ? '1' : '0') : (c == 'A' ? 'B' : 'A');
        }
        SCOPED_TRACE(original.substr(open, original.find('\n', open) - open));
        writeWhole(path, edited);
        log.clear();
        EXPECT_TRUE(opensEmpty());
        EXPECT_TRUE(log.containsBoth(path, "the checksum does not match")) << log.joined();
        ++changed;
    }
    // fill() stores 11 values. The count fails if the line search misses one, and has to grow when
    // fill() does.
    EXPECT_EQ(changed, 11);
    writeWhole(path, original);
    // The untouched text opens again, so it was the edits that emptied the store.
    EXPECT_FALSE(opensEmpty());
}

TEST_F(PlistHashedStore, TheSaveTimeSelectsTheWindow) {
    saveFilled();
    Value root = readFile();
    // The window starts at the save time modulo the table's modulus. A shift of one whole modulus
    // lands on the same window and verifies, while one second more gives another window and fails.
    const struct {
        int64_t ts;
        bool verifies;
    } rows[] = {
        {1000, true},
        {1001, false},
        {1000 + table.modulus, true},
        {1000 - table.modulus, true},
        {1000 + table.modulus + 1, false},
        {1000 + (int64_t(1) << 32), true},  // an edited 64-bit "ts" counts modulo 2^32
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ts);
        // The values and the checksum stay as saved; the time alone changes from row to row.
        root.asDictionary().at("ts") = Value::integer(row.ts);
        writeFile(root);
        EXPECT_EQ(opensEmpty(), !row.verifies);
    }
}

// Save times before 1970 and after the 32-bit wrap of 2038 give negative "ts"
// values; their window must still lie inside the table.
TEST_F(PlistHashedStore, NegativeSaveTimesVerify) {
    // The first two are negative already, the last two wrap: 2147484647 becomes -2147482649 and
    // 4102444800 becomes -192522496. A plain remainder of such a value would be negative and point
    // before the table.
    for (int64_t now : {int64_t(-1), int64_t(INT32_MIN), int64_t(INT32_MAX) + 1000, int64_t(4102444800)}) {
        SCOPED_TRACE(now);
        s_now = now;
        // Without an old file the fill is certain to be a change, so the file is written with this
        // row's time.
        fs::remove(path);
        saveFilled();
        EXPECT_EQ(readFile().asDictionary().at("ts").asInteger(), static_cast<int32_t>(static_cast<uint32_t>(now)));
        PlistHashedVerificationBackend again(path, 1, true);
        expectFilled(again);
    }
}

TEST_F(PlistHashedStore, AMalformedWrapperEmptiesTheStoreAndIsKeptAside) {
    saveFilled();
    const Value good = readFile();
    // Each row replaces one entry of a good wrapper. The checksums of 15 and 17 bytes show that
    // the length counts too, and the last three have the wrong type, for which the log must name
    // the entry.
    const struct {
        const char* name;
        const char* key;
        Value value;
        const char* reason;
    } rows[] = {
        {"15-byte checksum", "checksum", Value::data(Value::Bytes(15, 0)), "checksum does not match"},
        {"17-byte checksum", "checksum", Value::data(Value::Bytes(17, 0)), "checksum does not match"},
        {"checksum as text", "checksum", Value::string("x"), "\"checksum\""},
        {"data not a dictionary", "data", Value::array(), "\"data\""},
        {"ts a string", "ts", Value::string("1000"), "\"ts\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row on its own: a copy kept by the row before would take the first name.
        fs::remove(path + ".corrupt");
        Value bad = good;
        bad.asDictionary().at(row.key) = row.value;
        writeFile(bad);
        // Read back from disk so that the kept copy can be compared with exactly what the store
        // found there.
        const std::string badBytes = readWhole(path);
        log.clear();
        {
            PlistHashedVerificationBackend store(path, 1, true);
            EXPECT_TRUE(store.listKeys(nullptr).empty());
            EXPECT_TRUE(log.containsBoth(path, row.reason)) << log.joined();
            // Makes the store dirty, so that the save moves the bad file aside and writes a good
            // one.
            store.setInt32(1, "after", nullptr);
            store.save();
        }
        EXPECT_EQ(readWhole(path + ".corrupt"), badBytes);
        EXPECT_EQ(PlistHashedVerificationBackend(path, 1, true).getInt32(0, "after", nullptr), 1);
    }
    // An entry that is absent empties the store just as a wrong one does.
    for (const char* missing : {"data", "ts", "checksum"}) {
        Value bad = good;
        bad.asDictionary().erase(missing);
        writeFile(bad);
        EXPECT_TRUE(opensEmpty()) << missing;
    }
}

TEST_F(PlistHashedStore, AnUnchangedStoreIsNotRewritten) {
    saveFilled();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // The clock moves on, so a rewrite would also show as a "ts" of 5000.
    s_now = 5000;
    PlistHashedVerificationBackend store(path, 1, true);
    store.save();
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readFile().asDictionary().at("ts").asInteger(), 1000);
}

// Pins the checksum's input: values in ascending key order (groups in place),
// integers as 8 little-endian bytes, booleans and huge unsigned values as 1 byte,
// reals as 8 bytes, text and data as their bytes, then the table window.
TEST_F(PlistHashedStore, GoldenChecksumOfASmallStore) {
    s_now = 1234;
    {
        PlistHashedVerificationBackend store(path, 1, true);
        // Set in the order b, a while the digest below starts with a: the order of the calls has
        // no influence on the checksum.
        store.setInt32(3, "b", nullptr);
        store.setString("hi", "a", nullptr);
        store.setBool(true, "c", "g");
        store.setUInt64(UINT64_MAX, "d", "g");
        store.setDouble(1.5, "e", "g");
        store.save();
    }
    std::string expected = "hi";
    // The lengths are given because the text holds zero bytes, at which a plain C string would
    // end.
    expected += std::string("\x03\0\0\0\0\0\0\0", 8);
    expected += '\x01';
    expected += '\x01';
    // 1.5 is 0x3FF8000000000000 as a double, so its bytes from lowest to highest are six zeros, F8
    // and 3F.
    expected += std::string("\0\0\0\0\0\0\xf8\x3f", 8);
    // The save time itself is not among the hashed bytes. It enters through the start of the
    // window, 1234 modulo the modulus.
    expected.append(reinterpret_cast<const char*>(table.table) + 1234 % table.modulus, table.windowLength);
    const engine::Digest digest = engine::md5(expected.data(), expected.size());
    const Value root = readFile();
    const Value::Bytes& sum = root.asDictionary().at("checksum").asData();
    EXPECT_EQ(sum, Value::Bytes(digest.begin(), digest.end()));
    // The fixed text also pins the table. The expected input above is built from the current
    // table, so a changed one would pass the comparison before this and fail here, and existing
    // files would no longer verify.
    EXPECT_EQ(engine::toHex(digest), "0709e2ec9df7742d7ebf17d353d3d309");
}

// A verified store holding a blank string used to fail its own check on reload and
// open empty: a high score of 123456 read back as -1.
TEST_F(PlistHashedStore, PlistBlankTextValuesAndKeysSurviveAVerifiedReload) {
    // Blanks that an XML reader may trim or change; a parser turns a plain "\r\n" into "\n", for
    // example. If a value came back different, the checksum over it would no longer match and the
    // whole store would open empty.
    const char* const texts[] = {" ", "   ", "\t", "\n", " \n\t ", "\r\n", " x "};
    {
        PlistHashedVerificationBackend store(path, 1, true);
        store.setInt32(123456, "high_score", "scores");
        for (const char* text : texts) {
            // Each text is used as a value under a key ending in it, then as a key at the top
            // level and as a key in a group, so blank keys are covered as well as blank values.
            store.setString(text, (std::string("v") + text).c_str(), "values");
            store.setString(text, text, nullptr);
            store.setInt32(7, text, "keys");
        }
        store.setInt32(8, "", "keys");
        store.save();
    }
    log.clear();
    PlistHashedVerificationBackend store(path, 1, true);
    EXPECT_FALSE(log.contains("fails verification")) << log.joined();
    EXPECT_EQ(store.getInt32(-1, "high_score", "scores"), 123456);
    for (const char* text : texts) {
        // Prints the blanks as escapes, so a failure names the text readably.
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EXPECT_EQ(store.getString("?", (std::string("v") + text).c_str(), "values"), text);
        EXPECT_EQ(store.getString("?", text, nullptr), text);
        EXPECT_EQ(store.getInt32(0, text, "keys"), 7);
    }
    EXPECT_EQ(store.getInt32(0, "", "keys"), 8);
}

// A second damage used to delete the copy kept of the first.
using StoreKeepAside = PlistHashedStore;
TEST_F(StoreKeepAside, TwoDamagesKeepTwoCopies) {
    std::vector<std::string> damaged;
    // The two rounds damage different places, so the two kept copies differ and can be told apart.
    for (const char* edit : {"<integer>-5</integer>", "<integer>7</integer>"}) {
        saveFilled();
        std::string bytes = readWhole(path);
        const size_t at = bytes.find(edit);
        ASSERT_NE(at, std::string::npos);
        // The tag is 9 characters long. In the first round offset 10 is the 5 after the minus
        // sign, which becomes 4; in the second it is the "<" of the end tag, which becomes "=" and
        // breaks the XML. The store must count both as damage.
        bytes[at + 10] ^= 1;
        writeWhole(path, bytes);
        damaged.push_back(bytes);
        PlistHashedVerificationBackend store(path, 1, true);
        EXPECT_TRUE(store.isDamaged());
        // The save below moves the damaged file aside and writes a good one, on which the next
        // round's saveFilled() builds.
        store.setInt32(1, "after", nullptr);
        store.save();
    }
    EXPECT_EQ(readWhole(path + ".corrupt"), damaged[0]);
    // The second copy gets the next free name, and the first one is left alone.
    EXPECT_EQ(readWhole(path + ".corrupt.2"), damaged[1]);
    EXPECT_EQ(PlistHashedVerificationBackend(path, 1, true).getInt32(0, "after", nullptr), 1);
}

// Stands in for running out of memory while the file is being written.
void (*s_throwingWrite)() = [] { throw std::bad_alloc(); };

// A save whose writing throws (out of memory) used to leave the verified store empty.
TEST_F(StoreKeepAside, AThrowingWriteKeepsTheStoreAndItsFile) {
    saveFilled();
    const std::string before = readWhole(path);
    PlistHashedVerificationBackend store(path, 1, true);
    store.setInt32(123456, "high_score", "scores");
    storage::testing::setBeforeWrite(s_throwingWrite);
    // The exception must not leave save(): the store catches it, logs the failure and goes on
    // holding its values.
    store.save();
    storage::testing::setBeforeWrite(nullptr);
    EXPECT_TRUE(log.contains("Failed to save!")) << log.joined();
    EXPECT_TRUE(store.isDirty());
    expectFilled(store);
    EXPECT_EQ(store.getInt32(0, "high_score", "scores"), 123456);
    EXPECT_EQ(readWhole(path), before);
    // With the hook gone the same store saves normally, which shows that the failed attempt left
    // its state whole.
    store.save();
    PlistHashedVerificationBackend again(path, 1, true);
    expectFilled(again);
    EXPECT_EQ(again.getInt32(0, "high_score", "scores"), 123456);
}

int s_syncError = 0;
// Fails at the sync step alone and lets the other steps pass, so the data has been written by the
// time the error comes.
int failSync(engine::storage::testing::SavePoint point) {
    return point == engine::storage::testing::SavePoint::Sync ? s_syncError : 0;
}

// A save whose data cannot be made durable fails, and the old file stays whole (a
// save that skipped the sync before its rename would pass).
TEST(SyncFaultPoint, AFailedSyncFailsThePropertyListSavesAndLeavesTheOldFiles) {
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    for (const bool verified : {false, true}) {
        SCOPED_TRACE(verified ? "verified" : "plain");
        const std::string path = home.file(verified ? "v.plist" : "p.plist");
        // Both kinds are returned through the plain store's type, so the same steps run on each
        // and the virtual calls pick the verified behaviour.
        auto open = [&]() -> std::unique_ptr<storage::PlistFileBackend> {
            if (verified) return std::make_unique<PlistHashedVerificationBackend>(path, 1, true);
            return std::make_unique<storage::PlistFileBackend>(path, true);
        };
        auto store = open();
        store->setInt32(1, "k", nullptr);
        store->save();
        const std::string before = readWhole(path);
        store->setInt32(2, "k", nullptr);
        s_syncError = EIO;
        engine::storage::testing::setSaveHook(failSync);
        log.clear();
        store->save();
        engine::storage::testing::setSaveHook(nullptr);
        EXPECT_TRUE(log.contains("Failed to save!")) << log.joined();
        EXPECT_TRUE(store->isDirty());
        EXPECT_EQ(readWhole(path), before);
        // The temporary file must be cleared away after the failure, not left beside the real one.
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        // A new store still reads the old 1, while the 2 waits in memory until the save below
        // succeeds.
        EXPECT_EQ(open()->getInt32(0, "k", nullptr), 1);
        store->save();
        EXPECT_EQ(open()->getInt32(0, "k", nullptr), 2);
    }
}

}  // namespace
