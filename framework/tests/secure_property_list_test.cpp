// The tamper-evident property list: what it writes opens again, every tampered or
// damaged file opens empty, is logged and kept aside, the format's documented
// blind spots stay open, and a file it cannot read is never overwritten.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/foundation/verification.h"
#include "engine/plist/checksum.h"
#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/secure_property_list.h"
#include "framework/tests/secure_state_support.h"
#include "game/tests/game_test_support.h"

namespace fs = std::filesystem;
using engine::plist::Kind;
using engine::plist::Value;
using fw::SecurePropertyList;
using game_test::readWhole;
using game_test::writeWhole;

namespace {

constexpr double kStart = 1300000000.0;

// The start of a binary property list: a dictionary of one entry.
const char kBinaryListBytes[] = "bplist00\xd1\x01\x02QaQb\x08\x0b\x0d\0\0\0\0\0\0\x01\x01";
const std::string kBinaryList(kBinaryListBytes, sizeof kBinaryListBytes - 1);

Value parseText(const std::string& text) {
    Value value;
    std::string error;
    EXPECT_TRUE(engine::plist::parse(text.data(), text.size(), value, error)) << error;
    return value;
}

// One value of each kind the services keep, records nested two deep, and the
// kinds the checksum passes over.
Value::Dictionary sample() {
    Value::Dictionary record{{"dirty", Value::boolean(true)}, {"score", Value::integer(120)}};
    Value::Dictionary records{{"r1", Value::dictionary(record)}};
    return Value::Dictionary{
        {"a_count", Value::integer(5)},
        {"b_name", Value::string("Ada")},
        {"c_ratio", Value::real(0.5)},
        {"d_records", Value::dictionary(records)},
        {"e_list", Value::array({Value::integer(1), Value::integer(2)})},
        {"f_when", Value::date({1200000000})},
        {"g_blob", Value::data({0, 1, 254, 255})},
    };
}

class SecurePlist : public ::testing::Test {
protected:
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    fw::TestShellClock clock{kStart};
    std::string path = home.file("Documents/QVGameKit/qvgamekit.plist");

    // The bytes of a file written by flush with sample() as contents.
    std::string validFile() {
        const std::string made = home.file("made/valid.plist");
        SecurePropertyList list = SecurePropertyList::open(made, &clock);
        list.properties() = sample();
        EXPECT_TRUE(list.flush());
        return readWhole(made);
    }
};

// Rewrites a file's wrapper after `edit`.
std::string edited(const std::string& file, const std::function<void(Value::Dictionary&)>& edit) {
    Value wrapper = parseText(file);
    edit(wrapper.asDictionary());
    return engine::plist::write(wrapper);
}

// A checksum that matches `ts` for the window the plain remainder would choose: only
// the rule under test can reject such a file.
void forge(Value::Dictionary& wrapper, int32_t ts) {
    wrapper["ts"] = Value::integer(ts);
    wrapper["checksum"] = Value::data(
        engine::plist::checksum(wrapper.at("data").asDictionary(), ts, SecurePropertyList::verificationTable()));
}

Value::Dictionary& data(Value::Dictionary& wrapper) { return wrapper.at("data").asDictionary(); }

TEST_F(SecurePlist, WhatAFlushWritesOpensWithEveryValue) {
    {
        SecurePropertyList list = SecurePropertyList::open(path, &clock);
        EXPECT_TRUE(list.properties().empty());
        list.properties() = sample();
        ASSERT_TRUE(list.flush());
    }
    const Value wrapper = parseText(readWhole(path));
    EXPECT_EQ(wrapper.asDictionary().size(), 3u);
    EXPECT_EQ(wrapper.asDictionary().at("ts").asInteger(), static_cast<int64_t>(kStart));
    EXPECT_EQ(wrapper.asDictionary().at("checksum").asData().size(), 16u);
    EXPECT_EQ(SecurePropertyList::open(path).properties(), sample());
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(SecurePlist, EveryTamperedOrDamagedFileOpensEmptyIsLoggedAndKeptAside) {
    const std::string valid = validFile();
    const int64_t ts = parseText(valid).asDictionary().at("ts").asInteger();
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } rows[] = {
        {"a changed integer", edited(valid, [](auto& w) { data(w)["a_count"] = Value::integer(6); }),
         "checksum mismatch"},
        {"a changed string", edited(valid, [](auto& w) { data(w)["b_name"] = Value::string("Eve"); }),
         "checksum mismatch"},
        {"a changed real", edited(valid, [](auto& w) { data(w)["c_ratio"] = Value::real(0.75); }), "checksum mismatch"},
        {"a changed nested value",
         edited(
             valid,
             [](auto& w) { data(w)["d_records"].asDictionary()["r1"].asDictionary()["score"] = Value::integer(9999); }),
         "checksum mismatch"},
        {"\"ts\" moved to another remainder", edited(valid, [&](auto& w) { w["ts"] = Value::integer(ts + 1); }),
         "checksum mismatch"},
        {"a negative \"ts\" with a checksum for its window", edited(valid, [](auto& w) { forge(w, -1000); }),
         "\"ts\" is negative"},
        {"the checksum cut to 15 bytes",
         edited(valid,
                [](auto& w) {
                    Value::Bytes cut = w.at("checksum").asData();
                    cut.pop_back();
                    w["checksum"] = Value::data(cut);
                }),
         "\"checksum\" is not 16 bytes: 15 bytes"},
        {"\"data\" an array", edited(valid, [](auto& w) { w["data"] = Value::array({Value::integer(1)}); }),
         "\"data\" is missing or not a dictionary"},
        {"\"ts\" a string", edited(valid, [&](auto& w) { w["ts"] = Value::string(std::to_string(ts)); }),
         "\"ts\" is missing or not an integer"},
        {"not a property list", "this is not a property list", "not a property list"},
        {"an empty file", "", "the file is empty"},
        {"a binary property list", kBinaryList, "not a property list"},
        {"a top-level array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
         "the top level is not a dictionary"},
    };
    fs::create_directories(home.file("rows"));
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = home.file("rows/" + std::to_string(n++) + ".plist");
        writeWhole(file, row.bytes);
        log.clear();
        SecurePropertyList list = SecurePropertyList::open(file, &clock);
        EXPECT_TRUE(list.properties().empty());
        EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        EXPECT_TRUE(log.containsBoth("'" + file + "'", row.reason)) << log.joined();
        // The rejected file stays until the next flush, which keeps it aside.
        EXPECT_EQ(readWhole(file), row.bytes);
        list.properties()["fresh"] = Value::integer(1);
        ASSERT_TRUE(list.flush());
        EXPECT_EQ(readWhole(file + ".corrupt"), row.bytes);
        EXPECT_TRUE(log.contains("kept as '" + file + ".corrupt'")) << log.joined();
        EXPECT_EQ(SecurePropertyList::open(file).properties(), (Value::Dictionary{{"fresh", Value::integer(1)}}));
    }
}

// The format's blind spots, kept and documented: keys are not hashed, and "ts"
// selects the same window again kModulus seconds later.
TEST_F(SecurePlist, DocumentedBlindSpotsStillOpen) {
    const std::string valid = validFile();
    const int64_t ts = parseText(valid).asDictionary().at("ts").asInteger();
    const struct {
        const char* name;
        std::string bytes;
        const char* key;
    } rows[] = {
        {"a key renamed at the same sort position",
         edited(valid,
                [](auto& w) {
                    auto node = data(w).extract("b_name");
                    node.key() = "b_title";
                    data(w).insert(std::move(node));
                }),
         "b_title"},
        {"\"ts\" moved by the modulus",
         edited(valid, [&](auto& w) { w["ts"] = Value::integer(ts + SecurePropertyList::kModulus); }), "b_name"},
        {"an edited array", edited(valid, [](auto& w) { data(w)["e_list"] = Value::array(); }), "e_list"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = home.file("blind.plist");
        writeWhole(file, row.bytes);
        SecurePropertyList list = SecurePropertyList::open(file);
        EXPECT_EQ(list.properties().size(), sample().size());
        EXPECT_TRUE(list.properties().count(row.key));
    }
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(SecurePlist, FlushesInDifferentSecondsWriteDifferentTimesAndChecksumsAndBothOpen) {
    SecurePropertyList list = SecurePropertyList::open(path, &clock);
    list.properties() = sample();
    ASSERT_TRUE(list.flush());
    const std::string first = readWhole(path);
    const std::string copy = home.file("first.plist");
    writeWhole(copy, first);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    clock.advance(1);
    // Unchanged contents are written all the same.
    ASSERT_TRUE(list.flush());
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    const Value a = parseText(first), b = parseText(readWhole(path));
    EXPECT_EQ(b.asDictionary().at("ts").asInteger(), a.asDictionary().at("ts").asInteger() + 1);
    EXPECT_NE(b.asDictionary().at("checksum"), a.asDictionary().at("checksum"));
    EXPECT_EQ(SecurePropertyList::open(copy).properties(), sample());
    EXPECT_EQ(SecurePropertyList::open(path).properties(), sample());
}

// A plain 32-bit save time turns negative in January 2038, and a negative "ts" is
// rejected: the time written stays non-negative, so those files still open.
TEST_F(SecurePlist, AFlushAfterJanuary2038StillOpens) {
    fw::TestShellClock late(2147483648.0 + 5);
    SecurePropertyList list = SecurePropertyList::open(path, &late);
    list.properties() = sample();
    ASSERT_TRUE(list.flush());
    EXPECT_EQ(parseText(readWhole(path)).asDictionary().at("ts").asInteger(), 5);
    EXPECT_EQ(SecurePropertyList::open(path).properties(), sample());
}

TEST_F(SecurePlist, FlushMakesMissingDirectoriesAndAFailureKeepsTheContents) {
    const std::string deep = home.file("Documents/___a13/nested/__a13.plist");
    SecurePropertyList list = SecurePropertyList::open(deep, &clock);
    list.properties()["__e22"] = Value::string("user");
    EXPECT_TRUE(list.flush());
    EXPECT_EQ(SecurePropertyList::open(deep).properties().at("__e22").asString(), "user");

    writeWhole(home.file("blocker"), "a file where a directory should be");
    const std::string blocked = home.file("blocker/ledger.plist");
    SecurePropertyList failing = SecurePropertyList::open(blocked, &clock);
    failing.properties()["count"] = Value::integer(3);
    log.clear();
    EXPECT_FALSE(failing.flush());
    EXPECT_TRUE(log.containsBoth("cannot write '" + blocked + "'", "not a directory")) << log.joined();
    EXPECT_EQ(failing.properties().at("count").asInteger(), 3);
}

TEST_F(SecurePlist, LastModifiedAndReplaceStoreWriteNothing) {
    SecurePropertyList list = SecurePropertyList::open(path, &clock);
    EXPECT_FALSE(list.lastModified());
    Value::Dictionary given = sample();
    list.replaceStore(given);
    given["a_count"] = Value::integer(99);
    given["d_records"].asDictionary().clear();
    // A deep copy: the caller's later changes do not reach it.
    EXPECT_EQ(list.properties(), sample());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(list.lastModified());
    ASSERT_TRUE(list.flush());
    ASSERT_TRUE(list.lastModified());
    EXPECT_GT(*list.lastModified(), 0);
}

// Not damage: a file of the player's own that cannot be read is reported and left
// whole, never replaced by an empty one. (What is not the player's own file, a
// directory among them, is kept aside as damage is: StoreFileLinkLine.)
TEST_F(SecurePlist, AFileThatCannotBeReadIsLeftAsItIs) {
    const std::string valid = validFile();
    const std::string locked = home.file("locked.plist");
    writeWhole(locked, valid);
    ::chmod(locked.c_str(), 0);
    {
        secure_test::FilePermissionsApply asAnyUser;
        log.clear();
        SecurePropertyList list = SecurePropertyList::open(locked, &clock);
        EXPECT_TRUE(list.properties().empty());
        EXPECT_TRUE(log.containsBoth("cannot read '" + locked + "'", "permission denied")) << log.joined();
        list.properties()["new"] = Value::integer(1);
        EXPECT_FALSE(list.flush());
        EXPECT_TRUE(log.contains("is not overwritten")) << log.joined();
        EXPECT_FALSE(fs::exists(locked + ".corrupt"));
    }
    ::chmod(locked.c_str(), 0600);
    EXPECT_EQ(readWhole(locked), valid);
}

// The walk moved to the property-list library: the user-data stores' golden
// still holds, and the framework's own table gives another digest.
// The ledger's and the scores' file with every kept name taken by earlier damage:
// a damaged file still gives way to the next flush, the oldest kept copy making
// room (with a line), and nothing else kept is touched.
using KeptAsideSlotsFull = SecurePlist;

TEST_F(KeptAsideSlotsFull, TheOldestKeptCopyMakesRoomAndTheStoreSaves) {
    fs::create_directories(fs::path(path).parent_path());
    auto kept = [&](int n) { return path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n)); };
    const auto now = fs::file_time_type::clock::now();
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
        writeWhole(kept(n), "damage " + std::to_string(n));
        // The third is the oldest: the names are not in the order of their age.
        fs::last_write_time(kept(n), now - std::chrono::hours(n == 3 ? 100 : n));
    }
    writeWhole(path, "not a property list");
    SecurePropertyList list = SecurePropertyList::open(path, &clock);
    list.properties() = sample();
    ASSERT_TRUE(list.flush()) << log.joined();
    EXPECT_TRUE(log.contains("SecurePropertyList: every kept copy of '" + path + "' is taken; the oldest, '" + kept(3) +
                             "', is dropped"))
        << log.joined();
    EXPECT_EQ(readWhole(kept(3)), "not a property list");
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n)
        if (n != 3) {
            EXPECT_EQ(readWhole(kept(n)), "damage " + std::to_string(n));
        }
    EXPECT_EQ(SecurePropertyList::open(path, &clock).properties(), sample());
    // Names taken by something that is not a kept copy are never removed: with every
    // name so taken the file stays as it is, and the flush fails saying why.
    for (int n = 1; n <= engine::storage::kMaxKeptNames; ++n) {
        fs::remove(kept(n));
        fs::create_directories(kept(n) + "/occupied");
    }
    writeWhole(path, "damaged again");
    SecurePropertyList again = SecurePropertyList::open(path, &clock);
    log.clear();
    EXPECT_FALSE(again.flush());
    EXPECT_EQ(readWhole(path), "damaged again");
    EXPECT_TRUE(log.contains("SecurePropertyList: cannot write '" + path +
                             "' (the rejected file cannot be kept aside: every name it may be kept under, '" + kept(1) +
                             "' to '" + kept(engine::storage::kMaxKeptNames) +
                             "', is taken, none by a kept copy (the others by links, directories, FIFOs or another "
                             "user's files)); the contents stay in memory"))
        << log.joined();
}

TEST(SecurePlistChecksum, EachStoreKindHasItsOwnPinnedDigest) {
    const Value::Dictionary golden{
        {"b", Value::integer(3)},
        {"a", Value::string("hi")},
        {"g", Value::dictionary(
                  {{"c", Value::boolean(true)}, {"d", Value::unsignedInteger(UINT64_MAX)}, {"e", Value::real(1.5)}})},
    };
    VerificationTable userData;
    verificationTableForMode(&userData, 1);
    auto hex = [](const Value::Bytes& bytes) {
        std::string out;
        char digits[3];
        for (uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            out += digits;
        }
        return out;
    };
    EXPECT_EQ(hex(engine::plist::checksum(golden, 1234, userData)), "0709e2ec9df7742d7ebf17d353d3d309");

    const VerificationTable& table = SecurePropertyList::verificationTable();
    EXPECT_EQ(table.size, 16384u);
    EXPECT_EQ(table.windowLength, 64u);
    EXPECT_EQ(table.modulus, 16320u);
    const Value::Bytes framework = engine::plist::checksum(golden, 1234, table);
    EXPECT_NE(hex(framework), "0709e2ec9df7742d7ebf17d353d3d309");
    // The same values, then the 64 bytes of the framework's table at 1234.
    std::string input = "hi";
    input += std::string("\x03\0\0\0\0\0\0\0", 8);
    input += "\x01\x01";
    input += std::string("\0\0\0\0\0\0\xf8\x3f", 8);
    input.append(reinterpret_cast<const char*>(table.table) + 1234, 64);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
    EXPECT_EQ(framework, Value::Bytes(digest, digest + length));
    // The table's bytes are part of the file format: pinned.
    EXPECT_EQ(hex(framework), "807dda2ad9b5f673f634a45f89a31c7e");
    // The last window ends at the table's last byte.
    EXPECT_EQ(table.modulus - 1 + table.windowLength, table.size - 1);
}

}  // namespace
