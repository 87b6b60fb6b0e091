// The file storage backend over real files in a temporary directory: kinds kept
// apart, group and key rules, what each save writes, and damaged or odd files.
#include "engine/storage/file_storage_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/storage/file_io.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/os/directories.h"
#include "proto/storage.pb.h"

namespace fs = std::filesystem;
namespace pb = engine::serialization::protobuf;
using engine::storage::FileStorageBackend;
using engine::storage::StorageBackend;
using storage_test::bytes;
using storage_test::hex;
using storage_test::readWhole;
using storage_test::writeWhole;

namespace {

// Shared ground for the store tests: one temporary directory, one store path inside it, and open()
// to build a backend over that path. Tests that check persistence save one store and then open
// another on the same path, because the first would answer from memory whether or not anything had
// reached the disk.
class FileStorageBackendTest : public ::testing::Test {
protected:
    // Declared before path, whose initializer calls dir.file(). Members are built in declaration
    // order, so swapping the two would use dir before it exists.
    storage_test::TempDir dir;
    std::string path = dir.file("userdata/options");

    // The parent directory is made up front so that tests can write a file at path before any
    // backend has been constructed.
    void SetUp() override { fs::create_directories(dir.path() / "userdata"); }

    // Each call loads the file afresh, so the returned store sees only what was saved and none of
    // the unsaved changes of another store that is still open.
    std::unique_ptr<FileStorageBackend> open() { return std::make_unique<FileStorageBackend>(path, true); }
};

using KeyList = StorageBackend::KeyList;

}  // namespace

// Checks that constructing a store touches the directory but not the file: reads give the caller's
// defaults, an unchanged store saves nothing, and the file appears only once a value is set and
// saved.
TEST_F(FileStorageBackendTest, NewStoreOverMissingFileCreatesOneDirectoryLevelAndNoFile) {
    std::string nested = dir.file("fresh/options");
    FileStorageBackend store(nested, true);
    EXPECT_TRUE(fs::is_directory(dir.path() / "fresh"));
    EXPECT_FALSE(store.getBool(false, "sound", "options"));
    EXPECT_EQ(store.getInt32(-3, "k", nullptr), -3);
    EXPECT_EQ(store.getString("dflt", "k", "g"), "dflt");
    EXPECT_FALSE(store.hasKey("k", nullptr));
    EXPECT_FALSE(store.hasGroup(nullptr));
    EXPECT_FALSE(store.hasGroup("options"));
    // Nothing was set, and the reads above do not count as changes, so this save must leave the
    // file missing.
    store.save();
    EXPECT_FALSE(fs::exists(nested));
    store.setBool(true, "sound", "options");
    store.save();
    EXPECT_TRUE(fs::exists(nested));

    // Only one level is made: a missing grandparent is logged, the store lives in memory.
    engine::testing::LogCapture log;
    // Both "a" and "a/b" are missing, so making the single level "a/b" fails. Sets and gets must
    // go on working without a directory.
    FileStorageBackend orphan(dir.file("a/b/options"), true);
    EXPECT_TRUE(log.contains("FileStorageBackend: WARNING -- Unable to create parent directory for"));
    orphan.setInt32(1, "k", nullptr);
    EXPECT_EQ(orphan.getInt32(0, "k", nullptr), 1);
}

TEST_F(FileStorageBackendTest, RelativePathIsUnderTheDocumentsDirectory) {
    // The home directory is process-wide state, so the old value is put back at the end. Otherwise
    // later tests would resolve their paths under a deleted directory.
    std::string oldHome = platform::homeDirectory();
    platform::setHomeDirectory(dir.path().string());
    // The backend makes one missing level only. Documents has to exist already for "userdata" to
    // be created below it.
    fs::create_directories(dir.path() / "Documents");
    {
        // The false argument has the path resolved under Documents, while the other stores here
        // pass true with a full path that is used as it stands.
        FileStorageBackend store("userdata/options", false);
        EXPECT_TRUE(fs::is_directory(dir.path() / "Documents/userdata"));
        store.setBool(false, "music", "options");
        store.save();
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "Documents/userdata/options"));
    }
    platform::setHomeDirectory(oldHome);
}

TEST_F(FileStorageBackendTest, OptionsStoreFileIsTheWorkedExample) {
    auto store = open();
    store->setBool(true, "sound", "options");
    store->save();
    // Compares exact bytes instead of reading the file back. A change to the format made in both
    // the writer and the reader would pass a round trip but fail here, and files already on disk
    // depend on these bytes.
    EXPECT_EQ(hex(readWhole(path)), "12 16 0A 07 6F 70 74 69 6F 6E 73 12 0B 0A 05 73 6F 75 6E 64 12 02 10 01");
}

// One key can hold several kinds at once, and a getter answers only from its own kind. The extreme
// values show that none is narrowed or changes sign on the way through the file.
TEST_F(FileStorageBackendTest, EachKindIsKeptApartAndSurvivesASave) {
    const std::vector<uint8_t> blob = {0, 1, 0xFF, 0};
    {
        auto store = open();
        // The same key and group get an int32 and then a bool. The second set must add to the pair
        // and not replace the first, so both read back here and again after the reload.
        store->setInt32(5, "k", "g");
        store->setBool(true, "k", "g");
        EXPECT_EQ(store->getInt32(0, "k", "g"), 5);
        EXPECT_TRUE(store->getBool(false, "k", "g"));
        EXPECT_EQ(store->getUInt32(7, "k", "g"), 7u);  // int32 and uint32 are separate kinds
        EXPECT_EQ(store->getInt64(8, "k", "g"), 8);

        store->setInt32(INT32_MIN, "i32", "g");
        store->setUInt32(UINT32_MAX, "u32", "g");
        store->setInt64(INT64_MIN, "i64", "g");
        store->setUInt64(UINT64_MAX, "u64", "g");
        store->setDouble(-2.5, "d", "g");
        store->setString("text \xC3\xA9", "s", "g");
        store->setData(blob, "b", "g");
        store->setString("top", "s", nullptr);
        store->save();
    }
    auto store = open();
    EXPECT_EQ(store->getInt32(0, "k", "g"), 5);
    EXPECT_TRUE(store->getBool(false, "k", "g"));
    EXPECT_EQ(store->getInt32(0, "i32", "g"), INT32_MIN);
    EXPECT_EQ(store->getUInt32(0, "u32", "g"), UINT32_MAX);
    EXPECT_EQ(store->getInt64(0, "i64", "g"), INT64_MIN);
    EXPECT_EQ(store->getUInt64(0, "u64", "g"), UINT64_MAX);
    // The key holds only an int64, so the uint64 getter falls back to its default of 1 and does
    // not reinterpret the stored bits.
    EXPECT_EQ(store->getUInt64(1, "i64", "g"), 1u);
    EXPECT_EQ(store->getDouble(0, "d", "g"), -2.5);
    EXPECT_EQ(store->getString("", "s", "g"), "text \xC3\xA9");
    EXPECT_EQ(store->getString("", "s", nullptr), "top");
    EXPECT_EQ(store->getString("none", "S", "g"), "none");  // keys are case-sensitive
    EXPECT_EQ(store->getString("none", "s", "G"), "none");
    // Filled beforehand so that the comparison also proves getData replaces the old contents and
    // does not append to them.
    std::vector<uint8_t> out = {9};
    store->getData(out, "b", "g");
    EXPECT_EQ(out, blob);
}

// A null group and "" must reach the same group in sets, gets and listings. It lives in its own
// field of the message, not as an entry in groups with an empty name.
TEST_F(FileStorageBackendTest, NullAndEmptyGroupAreTheUnnamedGroup) {
    auto store = open();
    EXPECT_FALSE(store->hasGroup(nullptr));
    EXPECT_FALSE(store->hasGroup(""));
    store->setInt32(3, "k", "");
    EXPECT_TRUE(store->hasGroup(nullptr));
    EXPECT_EQ(store->getInt32(0, "k", nullptr), 3);
    EXPECT_FALSE(store->hasGroup("k"));
    // The listing reports the group as "" even when it was asked for with null, so callers never
    // get a null name back.
    EXPECT_EQ(store->listKeys(nullptr), (KeyList{{"k", ""}}));
    EXPECT_EQ(store->listKeys(""), (KeyList{{"k", ""}}));
    EXPECT_TRUE(store->listKeys("missing").empty());
    store->save();
    pb::Storage saved;
    ASSERT_TRUE(storage_test::parse(saved, readWhole(path)));
    EXPECT_TRUE(saved.has_unnamed_group());
    EXPECT_FALSE(saved.unnamed_group().has_name());
    EXPECT_EQ(saved.groups_size(), 0);
}

TEST_F(FileStorageBackendTest, RemoveKeyMovesTheLastKeyIntoItsPlace) {
    auto store = open();
    for (const char* key : {"first", "second", "third"}) store->setBool(true, key, "g");
    store->removeKey("first", "g");
    // The order begins as first, second, third. Removing "first" puts "third" in slot 0 and
    // shortens the list, giving third, second. Code that removes keys while walking a listing
    // cannot rely on the remaining order.
    EXPECT_EQ(store->listKeys("g"), (KeyList{{"third", "g"}, {"second", "g"}}));
    // "second" is now the last key, so nothing has to move and the list only gets shorter.
    store->removeKey("second", "g");
    EXPECT_EQ(store->listKeys("g"), (KeyList{{"third", "g"}}));
    store->removeKey("third", "g");
    EXPECT_TRUE(store->listKeys("g").empty());
    EXPECT_TRUE(store->hasGroup("g"));  // an emptied group stays, and is saved
    store->save();
    auto again = open();
    EXPECT_TRUE(again->hasGroup("g"));
    EXPECT_FALSE(again->hasKey("third", "g"));
}

TEST_F(FileStorageBackendTest, WhatMarksTheStoreChanged) {
    auto store = open();
    store->setInt32(1, "k", "g");
    store->save();
    ASSERT_TRUE(fs::exists(path));

    // A save without a change writes nothing.
    fs::remove(path);
    store->save();
    EXPECT_FALSE(fs::exists(path));

    // Removing a missing key still counts as a change.
    store->removeKey("missing", "g");
    store->removeKey("missing", "no group");
    store->save();
    EXPECT_TRUE(fs::exists(path));

    // Destruction does not save.
    std::string before = readWhole(path);
    // The 2 exists only in memory. Destroying the store must drop it, so the file keeps its old
    // bytes and a new store reads 1.
    store->setInt32(2, "k", "g");
    store.reset();
    EXPECT_EQ(readWhole(path), before);
    EXPECT_EQ(open()->getInt32(0, "k", "g"), 1);
}

TEST_F(FileStorageBackendTest, DataValues) {
    auto store = open();
    // The vector starts non-empty because getData takes no default: a missing key, an empty value
    // and a value of another kind must each clear what the caller passed in.
    std::vector<uint8_t> out = {1, 2, 3};
    store->getData(out, "missing", "g");
    EXPECT_TRUE(out.empty());
    store->setData({}, "empty", "g");
    // Empty data is still a stored value. hasKey tells it apart from a missing key, which getData
    // alone cannot do.
    EXPECT_TRUE(store->hasKey("empty", "g"));
    out = {4};
    store->getData(out, "empty", "g");
    EXPECT_TRUE(out.empty());
    store->setInt32(1, "int", "g");
    out = {4};
    store->getData(out, "int", "g");  // another kind under the key is not data
    EXPECT_TRUE(out.empty());
}

TEST_F(FileStorageBackendTest, EmptyStoreSavesAsAnEmptyFileWithoutAFailure) {
    {
        auto store = open();
        // Removing a key that is not there marks the store changed without adding content, which
        // is how a save of zero bytes comes about.
        store->removeKey("k", nullptr);
        engine::testing::LogCapture log;
        store->save();
        EXPECT_FALSE(log.contains("Flush failed")) << log.joined();
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    // Zero bytes are a valid empty store, so loading them must neither report damage nor lead to a
    // copy being kept aside.
    engine::testing::LogCapture log;
    auto again = open();
    EXPECT_FALSE(log.contains("Load failed"));
    EXPECT_FALSE(again->hasGroup(nullptr));
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
}

// The pairs start as k=1, k=2. Setting 5 changes the first to give 5, 2, and removing "k" drops
// that one, so the 2 becomes visible. Any lookup structure must find the surviving duplicate after
// the removal.
TEST_F(FileStorageBackendTest, DuplicateKeysInAFileActOnTheFirst) {
    pb::Storage file;
    auto* g = file.add_groups();
    g->set_name("g");
    for (int v : {1, 2}) {
        auto* p = g->add_pairs();
        p->set_key("k");
        p->mutable_value()->set_int32_value(v);
    }
    // A second, empty group of the same name. A lookup that settled on this one would miss both
    // pairs and return defaults.
    file.add_groups()->set_name("g");
    writeWhole(path, storage_test::encode(file));
    auto store = open();
    EXPECT_EQ(store->getInt32(0, "k", "g"), 1);
    store->setInt32(5, "k", "g");
    store->removeKey("k", "g");
    EXPECT_EQ(store->getInt32(0, "k", "g"), 2);
    EXPECT_EQ(store->listKeys("g"), (KeyList{{"k", "g"}}));
}

TEST_F(FileStorageBackendTest, DamagedFileKeepsWhatWasReadAndIsKeptAsideOnSave) {
    // The second pair lacks its value.
    const std::string damaged = bytes("12 10 0A 01 67 12 05 0A 01 61 12 00 12 03 0A 01 62");
    writeWhole(path, damaged);
    engine::testing::LogCapture log;
    auto store = open();
    EXPECT_TRUE(log.contains("FileStorageBackend: Load failed -- unable to read existing file."));
    EXPECT_TRUE(store->hasKey("a", "g"));
    EXPECT_EQ(readWhole(path), damaged);  // loading changes nothing on disk

    store->setInt32(1, "b", "g");
    // The damaged bytes must be kept under the other name before the new content takes the path,
    // since the store holds only the part it could read.
    store->save();
    EXPECT_EQ(readWhole(path + ".corrupt"), damaged);
    auto again = open();
    EXPECT_TRUE(again->hasKey("a", "g"));
    EXPECT_EQ(again->getInt32(0, "b", "g"), 1);

    // A later save of a sound store leaves the kept copy alone.
    again->setInt32(2, "b", "g");
    again->save();
    EXPECT_EQ(readWhole(path + ".corrupt"), damaged);
}

TEST_F(FileStorageBackendTest, OversizedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Just over the limit, and over 4 GB (whose low 32 bits would look small).
    const uintmax_t sizes[] = {static_cast<uintmax_t>(engine::storage::kMaxStoreFileBytes) + 1,
                               (uintmax_t{1} << 32) + 10};
    for (uintmax_t size : sizes) {
        SCOPED_TRACE(size);
        // Clears the copy left by the previous size. Otherwise this round's copy would go to the
        // next free name and the size check below would look at the old one.
        fs::remove(path + ".corrupt");
        // Cuts the file back to nothing first, because after the first round it holds the small
        // store saved there. Growing it then gives a file of exactly the wanted size.
        writeWhole(path, "");
        fs::resize_file(path, size);  // sparse
        int reported = 0;
        EXPECT_EQ(engine::storage::getSize(path.c_str(), reported), engine::storage::kFileOk);
        // The size is reported through an int and stops at INT_MAX: 4294967306 bytes are reported
        // as 2147483647, not as the 10 that the low 32 bits would give.
        EXPECT_EQ(reported, size > INT_MAX ? INT_MAX : static_cast<int>(size));

        engine::testing::LogCapture log;
        auto store = open();
        EXPECT_TRUE(log.contains("over the limit")) << log.joined();
        EXPECT_FALSE(store->hasGroup(nullptr));
        store->setBool(true, "k", nullptr);
        store->save();
        EXPECT_EQ(fs::file_size(path + ".corrupt"), size);
        EXPECT_TRUE(open()->getBool(false, "k", nullptr));
    }
}

TEST_F(FileStorageBackendTest, AFailedSaveStaysPendingAndIsRetried) {
    std::string orphanPath = dir.file("gone/options");
    FileStorageBackend store(orphanPath, true);
    // The constructor made "gone". fs::remove deletes only an empty directory, so this also relies
    // on the constructor having put no file in it.
    fs::remove(dir.path() / "gone");
    store.setInt32(4, "k", "g");
    engine::testing::LogCapture log;
    store.save();
    EXPECT_TRUE(log.contains("FileStorageBackend: Flush failed -- unable to write to disk."));
    fs::create_directories(dir.path() / "gone");
    store.save();  // no change in between: the failed write is still pending
    // Read through a new store, because the first one would return 4 from memory even if the retry
    // had failed.
    EXPECT_EQ(FileStorageBackend(orphanPath, true).getInt32(0, "k", "g"), 4);
}

TEST_F(FileStorageBackendTest, NullKeyIsIgnored) {
    auto store = open();
    engine::testing::LogCapture log;
    store->setInt32(1, nullptr, "g");
    // Here the value is null, not the key. It is stored as an empty string, which is why the later
    // read of "k" gives "" and not its default "d".
    store->setString(nullptr, "k", "g");
    EXPECT_EQ(store->getInt32(7, nullptr, "g"), 7);
    EXPECT_FALSE(store->hasKey(nullptr, "g"));
    // A null default for a missing key comes back as an empty string, so the caller always has a
    // usable std::string.
    EXPECT_EQ(store->getString(nullptr, "missing", "g"), "");
    EXPECT_EQ(store->getString("d", "k", "g"), "");
    EXPECT_TRUE(log.contains("NULL key"));
}

namespace {

// A store of several groups with keys of several kinds, and where each pair ends in
// its encoding.
struct PrefixFixture {
    pb::Storage message;
    std::string encoded;
    struct Key {
        std::string group, key, value;
        // Offset just past the pair's last byte in encoded. A prefix of exactly this length is the
        // shortest one that holds the whole pair.
        size_t end;
    };
    std::vector<Key> keys;

    PrefixFixture() {
        const char* groups[] = {"", "options", "scores"};
        for (const char* group : groups) {
            // The empty name selects the unnamed group's own field, so cuts fall in both kinds of
            // group.
            pb::Storage_Group* g = group[0] ? message.add_groups() : message.mutable_unnamed_group();
            if (group[0]) g->set_name(group);
            for (int i = 0; i < 4; ++i) {
                auto* p = g->add_pairs();
                std::string key = std::string(group) + "key" + std::to_string(i);
                std::string value = "value-" + key;
                p->set_key(key);
                // Each value carries a string and an int32, so some cuts land between the two.
                // Such a pair must not load with its string alone.
                p->mutable_value()->set_string_value(value);
                p->mutable_value()->set_int32_value(-i);
                keys.push_back({group, key, value, 0});
            }
        }
        encoded = storage_test::encode(message);
        for (Key& k : keys) {
            pb::Storage_KeyValuePair pair;
            pair.set_key(k.key);
            pair.mutable_value()->set_string_value(k.value);
            // Recovers the number from the key's last digit, so "optionskey3" gives -3. This works
            // only while there are at most ten keys per group.
            pair.mutable_value()->set_int32_value(-(k.key.back() - '0'));
            std::string pairBytes = storage_test::encode(pair);
            // Searching for the encoded pair gives its position without repeating the format's
            // rules. "key0" cannot match inside "optionskey0", because the encoding puts the key's
            // length directly before its text.
            size_t pos = encoded.find(pairBytes);
            EXPECT_NE(pos, std::string::npos);
            k.end = pos + pairBytes.size();
        }
    }
};

}  // namespace

TEST_F(FileStorageBackendTest, EveryPrefixOfAStoreFileLoadsTheKeysBeforeTheCut) {
    PrefixFixture fixture;
    // Runs from the empty file up to and including the full encoding, so both ends are covered as
    // well as every cut between them.
    for (size_t cut = 0; cut <= fixture.encoded.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        writeWhole(path, fixture.encoded.substr(0, cut));
        engine::testing::LogCapture log;
        auto store = open();
        for (const auto& k : fixture.keys) {
            const char* group = k.group.c_str();
            // The defaults "?" and 99 match no stored value, since the stored numbers run from 0
            // down to -3. A default therefore cannot be mistaken for a loaded value.
            std::string text = store->getString("?", k.key.c_str(), group);
            int32_t number = store->getInt32(99, k.key.c_str(), group);
            // A pair cut anywhere is dropped whole: never a partial or stale value.
            bool whole = cut >= k.end;
            EXPECT_EQ(store->hasKey(k.key.c_str(), group), whole) << k.key;
            EXPECT_EQ(text, whole ? k.value : "?") << k.key;
            EXPECT_EQ(number, whole ? -(k.key.back() - '0') : 99) << k.key;
        }
        pb::Storage check;
        // Protobuf's own parser decides what counts as damage. A cut between two whole groups
        // still parses, and the load must then report no failure even though later keys are gone.
        bool parses = storage_test::parse(check, fixture.encoded.substr(0, cut));
        EXPECT_EQ(log.contains("Load failed"), !parses);
    }
}

TEST(StorageFileIo, PathHelpers) {
    using engine::storage::appendPathComponent;
    using engine::storage::getDirectoryName;
    EXPECT_EQ(appendPathComponent("/docs", "userdata/options"), "/docs/userdata/options");
    EXPECT_EQ(appendPathComponent("/docs/", "a"), "/docs/a");
    EXPECT_EQ(getDirectoryName("/docs/userdata/options"), "/docs/userdata");
    // A name without a slash comes back unchanged, while a file directly under the root gives an
    // empty string. Callers must handle both before using the result as a directory.
    EXPECT_EQ(getDirectoryName("options"), "options");
    EXPECT_EQ(getDirectoryName("/options"), "");
}

// A small file whole within its own limit: bytes, empty, or none for what is missing,
// over the limit, not a regular file or behind a link that leads out of its directory
// (one that stays inside is followed, as for every store outside the home).
TEST(StorageFileIo, SmallFilesAreReadWithinTheirLimit) {
    using engine::storage::readSmallStoreFile;
    storage_test::TempDir dir;
    writeWhole(dir.file("four"), "four");
    writeWhole(dir.file("empty"), "");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    // Opening a fifo for reading normally blocks until a writer appears. A reader that opened it
    // in the ordinary way would hang this test and not merely fail it.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("four").c_str(), dir.file("link").c_str()), 0);
    storage_test::TempDir elsewhere;
    writeWhole(elsewhere.file("four"), "four");
    ASSERT_EQ(::symlink(elsewhere.file("four").c_str(), dir.file("out").c_str()), 0);
    struct Row {
        const char* name;
        size_t limit;
        // An empty string means a file that was read and held nothing, and no value means it was
        // refused or missing. The two must not be merged.
        std::optional<std::string> expected;
    };
    // The limit is inclusive: the four bytes of "four" pass with a limit of 4 and are refused with
    // 3, not cut down to three.
    const Row rows[] = {{"four", 4, "four"},          {"four", 3, std::nullopt},   {"empty", 4, ""},
                        {"missing", 4, std::nullopt}, {"folder", 4, std::nullopt}, {"fifo", 4, std::nullopt},
                        {"link", 4, "four"},          {"out", 4, std::nullopt}};
    for (const Row& row : rows) EXPECT_EQ(readSmallStoreFile(dir.file(row.name), row.limit), row.expected) << row.name;
}

TEST(StorageFileIo, ResultCodesAndBadArguments) {
    using namespace engine::storage;
    // The codes are written as plain numbers so that renumbering the constants fails here. EPERM
    // and EINVAL both map to 8, so a code does not always lead back to one errno.
    const std::pair<int, int> codes[] = {{0, 0},      {EACCES, 1}, {ENOENT, 2}, {EEXIST, 3}, {ENOTDIR, 4},
                                         {EISDIR, 5}, {EIO, 6},    {ENOSPC, 7}, {EPERM, 8},  {EINVAL, 8}};
    for (auto [error, code] : codes) EXPECT_EQ(resultFromErrno(error), code) << error;

    storage_test::TempDir dir;
    engine::testing::LogCapture log;
    // Starts at a value that no result code here uses, so a call that forgot to set it would be
    // noticed.
    int result = -1;
    EXPECT_EQ(openFile(nullptr, kModeRead, result), nullptr);
    EXPECT_EQ(result, kFileOtherError);
    EXPECT_EQ(openFile(dir.file("x").c_str(), 6, result), nullptr);
    EXPECT_EQ(result, kFileOtherError);
    EXPECT_TRUE(log.contains("openFile flag out of range"));
    EXPECT_EQ(openFile(dir.file("missing").c_str(), kModeRead, result), nullptr);
    EXPECT_EQ(result, kFileNotFound);
    int size = -1;
    EXPECT_EQ(getSize(dir.file("missing").c_str(), size), kFileNotFound);
    EXPECT_EQ(getSize(nullptr, size), kFileOtherError);
    EXPECT_TRUE(fileExists(nullptr));
    // Only one level is made, so "a/b" without "a" reports not found. The next lines show the
    // difference on an existing directory: makeDir reports it, makeDirIfMissing counts it as
    // success.
    EXPECT_EQ(makeDir(dir.file("a/b").c_str()), kFileNotFound);
    EXPECT_EQ(makeDir(dir.file("a").c_str()), kFileOk);
    EXPECT_EQ(makeDir(dir.file("a").c_str()), kFileExists);
    EXPECT_EQ(makeDirIfMissing(dir.file("a").c_str()), kFileOk);
    closeFile(nullptr);
    EXPECT_TRUE(log.contains("closeFile invalid handle!"));

    int count = 0;
    EXPECT_EQ(writeData(nullptr, "x", 1, count), kFileOtherError);
    // The count is -1 when nothing could be attempted, which keeps it apart from the 0 of a
    // successful write of no bytes.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(readStoreFile(dir.file("missing")).state, StoreFile::Missing);
    EXPECT_EQ(writeFile(dir.file("f").c_str(), "", 0, count), kFileOk);  // zero bytes succeed
    EXPECT_EQ(count, 0);
    EXPECT_EQ(readStoreFile(dir.file("f")).state, StoreFile::Empty);
    EXPECT_EQ(writeFileAtomic(dir.file("f").c_str(), "abc", 3, count), kFileOk);
    EXPECT_EQ(count, 3);
    const StoreFile read = readStoreFile(dir.file("f"));
    EXPECT_EQ(read.state, StoreFile::Read);
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "abc");
    // The temporary name must be gone after success, because the new file was moved from it to its
    // final name.
    EXPECT_FALSE(fs::exists(dir.file("f.tmp")));
    // A directory where the file should be is kept aside, as a damaged file is, and
    // the file written; with no name to keep it under, nothing is written.
    fs::create_directories(dir.file("a/inside"));
    EXPECT_EQ(writeFileAtomic(dir.file("a").c_str(), "abc", 3, count), kFileOk);
    EXPECT_TRUE(fs::is_directory(dir.file("a.corrupt/inside")));
    EXPECT_EQ(readWhole(dir.file("a")), "abc");
    fs::create_directories(dir.file("b"));
    // Takes up each name a copy could have: b.corrupt for n = 1, then b.corrupt.2 and so on. The
    // child directory matters, since a rename can replace an empty directory but not an occupied
    // one.
    for (int n = 1; n <= engine::storage::kMaxKeptNames; ++n)
        fs::create_directories(dir.file("b.corrupt") + (n == 1 ? "" : "." + std::to_string(n)) + "/occupied");
    EXPECT_EQ(writeFileAtomic(dir.file("b").c_str(), "abc", 3, count), kFileExists);
    EXPECT_TRUE(fs::is_directory(dir.file("b")));
    EXPECT_FALSE(fs::exists(dir.file("b.tmp")));
}

namespace {

// Makes a sound file fail to load by means of a read fault from the save hook. The file itself
// stays intact, so the tests can prove that its contents survive.
class StorageKeepAside : public FileStorageBackendTest {
protected:
    // Static because the hook is a plain function and has no access to the fixture object.
    static int s_readError;
    // Returns the chosen errno at the read point and 0, meaning no fault, at all others, so
    // writing goes on normally.
    static int failRead(engine::storage::testing::SavePoint point) {
        return point == engine::storage::testing::SavePoint::Read ? s_readError : 0;
    }

    // A store holding "precious" = 42 that the next open cannot read.
    std::string writeUnreadable(int error) {
        {
            auto store = open();
            store->setInt32(42, "precious", "g");
            store->save();
        }
        // The error is set before the hook is installed, and only after the store was saved and
        // closed. The hook stays active on return, so the test must clear it once its open has
        // failed.
        s_readError = error;
        engine::storage::testing::setSaveHook(failRead);
        return readWhole(path);
    }
};
int StorageKeepAside::s_readError = 0;

}  // namespace

TEST_F(StorageKeepAside, UnreadableStoreIsKeptAsideBeforeTheFirstSave) {
    for (int error : {EACCES, EIO}) {
        SCOPED_TRACE(error);
        // Both files are cleared for each error, so that every round starts fresh and its copy
        // lands on the first name.
        fs::remove(path);
        fs::remove(path + ".corrupt");
        const std::string before = writeUnreadable(error);
        engine::testing::LogCapture log;
        auto store = open();
        // The read works again from here on. The store must still remember that its load failed,
        // or the save below would replace a file whose contents it never saw.
        engine::storage::testing::setSaveHook(nullptr);
        EXPECT_TRUE(log.contains("FileStorageBackend: Load failed -- unable to read")) << log.joined();
        EXPECT_EQ(store->getInt32(0, "precious", "g"), 0);
        EXPECT_EQ(readWhole(path), before);  // opening changes nothing on disk

        store->setBool(true, "sound", "options");
        store->save();
        EXPECT_TRUE(log.contains("damaged store kept as")) << log.joined();
        EXPECT_EQ(readWhole(path + ".corrupt"), before);
        auto fresh = open();
        EXPECT_TRUE(fresh->getBool(false, "sound", "options"));
        // Opens the kept copy as a store of its own, which shows that it is usable for recovery.
        FileStorageBackend kept(path + ".corrupt", true);
        EXPECT_EQ(kept.getInt32(0, "precious", "g"), 42);
    }
}

TEST_F(StorageKeepAside, UnreadableStoreThatCannotBeKeptIsNeverReplaced) {
    const std::string before = writeUnreadable(EACCES);
    // Neither a link nor a rename can put the file at any of the kept names.
    for (int n = 1; n <= engine::storage::kMaxKeptNames; ++n)
        fs::create_directories(path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n)) + "/occupied");
    engine::testing::LogCapture log;
    auto store = open();
    engine::storage::testing::setSaveHook(nullptr);
    store->setInt32(1, "other", "g");
    store->save();
    // The second save must try again and be refused again, hence the count of two messages. A
    // refusal neither clears the pending change nor permits an overwrite the next time.
    store->save();
    EXPECT_EQ(log.count("unable to keep"), 2u) << log.joined();
    EXPECT_EQ(readWhole(path), before);
    // With the fault gone, the original file still loads and gives 42, so refusing to save cost
    // nothing already on disk.
    EXPECT_EQ(open()->getInt32(0, "precious", "g"), 42);
}

// A damaged file's pair that lacks its key or its value is kept: hasKey answers it,
// its getters their defaults, and the next save writes it so that it parses.
TEST(StorageSalvage, PairsWithoutKeyOrValueAreKept) {
    storage_test::TempDir dir;
    const std::string path = dir.file("options");
    pb::Storage file;
    auto* g = file.add_groups();
    g->set_name("g");
    // A null key or a false withValue leaves that field unset, which is different from setting it
    // to an empty or zero value.
    auto add = [&](const char* key, bool withValue, int value) {
        auto* p = g->add_pairs();
        if (key) p->set_key(key);
        if (withValue) p->mutable_value()->set_int32_value(value);
    };
    add("a", true, 1);
    add("valueless", false, 0);
    add(nullptr, true, 3);
    add("c", true, 4);
    std::string encoded;
    // The partial form skips the check for required fields. The plain call makes that check, and
    // this message fails it on purpose.
    ASSERT_TRUE(file.SerializePartialToString(&encoded));
    writeWhole(path, encoded);

    auto check = [](FileStorageBackend& store) {
        KeyList keys = store.listKeys("g");
        // The check also runs on the second store, which has the extra key "d", so the list is cut
        // to the first four. A list that was too short would be filled with empty entries and fail
        // the comparison.
        keys.resize(4);
        EXPECT_EQ(keys, (KeyList{{"a", "g"}, {"valueless", "g"}, {"", "g"}, {"c", "g"}}));
        EXPECT_TRUE(store.hasKey("valueless", "g"));
        EXPECT_EQ(store.getInt32(7, "valueless", "g"), 7);
        EXPECT_EQ(store.getString("d", "valueless", "g"), "d");
        EXPECT_TRUE(store.getBool(true, "valueless", "g"));
        // The pair without a key is reached as "", so its value 3 is not lost.
        EXPECT_EQ(store.getInt32(0, "", "g"), 3);
        EXPECT_EQ(store.getInt32(0, "c", "g"), 4);
    };
    {
        engine::testing::LogCapture log;
        FileStorageBackend store(path, true);
        EXPECT_TRUE(log.contains("FileStorageBackend: Load failed -- unable to read existing file."));
        check(store);
        store.setInt32(5, "d", "g");
        store.save();
    }
    engine::testing::LogCapture log;
    FileStorageBackend again(path, true);
    // The first load complained and this one must not: the save has filled in what was missing
    // while keeping the order and the answers.
    EXPECT_FALSE(log.contains("Load failed")) << log.joined();
    check(again);
    EXPECT_EQ(again.getInt32(0, "d", "g"), 5);
}

// The key index against a plain model of the store (a list of keys per group,
// removal by swap-with-last) over a long mixed run of sets, gets and removals.
TEST(StorageKeyIndex, AgreesWithTheGroupOrderThroughSetsAndRemovals) {
    storage_test::TempDir dir;
    const std::string path = dir.file("options");
    const char* const groups[] = {nullptr, "a", "b"};
    // Group name to its keys in expected order, with the null group filed under "".
    std::map<std::string, std::vector<std::string>> model;
    FileStorageBackend store(path, true);
    uint32_t seed = 12345;
    // A fixed seed makes each run identical, so a failing step can be repeated. The shift drops
    // the low bits, which have short cycles in this kind of generator and would make the small
    // remainders below too regular.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int step = 0; step < 3000; ++step) {
        const char* group = groups[next() % 3];
        std::vector<std::string>& keys = model[group ? group : ""];
        // Forty names in three groups make 120 places for 3000 steps, about 25 visits each, so
        // keys are often set again, removed and brought back.
        std::string key = "k" + std::to_string(next() % 40);
        auto at = std::find(keys.begin(), keys.end(), key);
        if (next() % 3 == 0) {
            store.removeKey(key.c_str(), group);
            // The same swap-with-last as in the store: the last key overwrites the removed one and
            // the end is dropped. If the key is itself last, it is assigned to itself and then
            // dropped.
            if (at != keys.end()) {
                *at = keys.back();
                keys.pop_back();
            }
        } else {
            store.setInt32(step, key.c_str(), group);
            if (at == keys.end()) keys.push_back(key);
        }
        // Full comparisons run every hundredth step and at the very end, which keeps the test
        // quick while still placing a failure within a hundred steps.
        if (step % 100 == 0 || step == 2999) {
            for (const char* g2 : groups) {
                KeyList expected;
                for (const auto& k : model[g2 ? g2 : ""]) expected.emplace_back(k, g2 ? g2 : "");
                ASSERT_EQ(store.listKeys(g2), expected) << "step " << step;
                const auto& keys2 = model[g2 ? g2 : ""];
                // Asks for absent names as well as held ones. The listing alone would not show an
                // entry for a removed key that lookups can still find.
                for (int k = 0; k < 40; ++k) {
                    const std::string name = "k" + std::to_string(k);
                    const bool held = std::find(keys2.begin(), keys2.end(), name) != keys2.end();
                    ASSERT_EQ(store.hasKey(name.c_str(), g2), held) << name << " at step " << step;
                }
            }
        }
    }
    store.save();
    FileStorageBackend again(path, true);
    // Order is compared as well as membership, so a save and reload must leave the keys where the
    // removals put them.
    for (const char* g2 : groups) EXPECT_EQ(again.listKeys(g2), store.listKeys(g2));
}

// Damaged copies never replace one another: "<file>.corrupt", ".corrupt.2", ... up to
// the bound; past it nothing is kept and the caller must not write over the file.
TEST_F(FileStorageBackendTest, StoreKeepAsideNamesCopiesInOrderAndNeverReplacesOne) {
    using engine::storage::keepAside;
    using engine::storage::kFileExists;
    using engine::storage::kFileOk;
    std::string keptAs;
    // A missing file is a success with an empty keptAs, so callers must look at keptAs, not only
    // at the result, to learn whether a copy was made.
    EXPECT_EQ(keepAside(path, keptAs), kFileOk) << "nothing to keep";
    EXPECT_EQ(keptAs, "");
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
        writeWhole(path, "damage " + std::to_string(n));
        ASSERT_EQ(keepAside(path, keptAs), kFileOk);
        EXPECT_EQ(keptAs, path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n)));
        EXPECT_EQ(readWhole(path), "damage " + std::to_string(n)) << "kept by a link, still in place";
        // The kept name and path are links to the same file at this point. Removing path first
        // makes the next write create a new file; writing in place would change the copy just
        // kept.
        fs::remove(path);
    }
    writeWhole(path, "one too many");
    // With all the names used, the call fails and clears keptAs, which still held the last round's
    // name.
    EXPECT_EQ(keepAside(path, keptAs), kFileExists);
    EXPECT_EQ(keptAs, "");
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n)
        EXPECT_EQ(readWhole(path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n))),
                  "damage " + std::to_string(n));
    // Kept under another name, as the legacy registry is before its directory goes.
    ASSERT_EQ(keepAside(path, keptAs, dir.file("elsewhere")), kFileOk);
    EXPECT_EQ(keptAs, dir.file("elsewhere.corrupt"));
}

TEST_F(FileStorageBackendTest, StoreKeepAsideTwoDamagesKeepTwoCopies) {
    std::vector<std::string> damaged;
    // The second round writes its damage over the sound file that the first round saved, so each
    // round has a load failure and a copy of its own.
    for (const char* damage : {"12 10 0A 01 67 12 05 0A 01 61 12 00", "12 10 0A 01 68 12 05"}) {
        damaged.push_back(bytes(damage));
        writeWhole(path, damaged.back());
        auto store = open();
        store->setInt32(1, "b", "g");
        store->save();
    }
    EXPECT_EQ(readWhole(path + ".corrupt"), damaged[0]);
    EXPECT_EQ(readWhole(path + ".corrupt.2"), damaged[1]);
    EXPECT_EQ(open()->getInt32(0, "b", "g"), 1);
}

namespace {
int s_syncError = 0;
// Fails only at the sync point, after the new data has been written and before it takes the final
// name.
int failSync(engine::storage::testing::SavePoint point) {
    return point == engine::storage::testing::SavePoint::Sync ? s_syncError : 0;
}
}  // namespace

// The data must be on disk before the new file takes the name: a failed sync fails
// the save and leaves the old file whole (a save that skipped the sync would pass).
TEST_F(FileStorageBackendTest, SyncFaultPointFailsTheSaveAndLeavesTheOldFile) {
    auto store = open();
    store->setInt32(1, "k", "g");
    store->save();
    const std::string before = readWhole(path);
    store->setInt32(2, "k", "g");
    s_syncError = EIO;
    engine::storage::testing::setSaveHook(failSync);
    engine::testing::LogCapture log;
    store->save();
    int count = 0;
    // Calls the writer directly under the same fault, because the store's save only logs. This
    // shows which code the caller receives, and the "x" must not reach the file.
    EXPECT_EQ(engine::storage::writeFileAtomic(path.c_str(), "x", 1, count), engine::storage::kFileIoError);
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_TRUE(log.contains("Flush failed -- unable to write to disk.")) << log.joined();
    EXPECT_EQ(readWhole(path), before);
    // A failed write must also clean up its temporary file.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // The new store reads 1 from the old file while the first still holds 2 in memory and has it
    // pending.
    EXPECT_EQ(open()->getInt32(0, "k", "g"), 1);
    store->save();  // still pending
    EXPECT_EQ(open()->getInt32(0, "k", "g"), 2);
}

// A store below Documents reached through a link is neither read nor written,
// wherever the link leads: out of the home, or to another folder inside it.
TEST(SaveLinks, AStoreDirectoryReachedThroughALinkIsNeitherReadNorWritten) {
    storage_test::TempDir home, outside;
    const std::string oldHome = platform::homeDirectory();
    platform::setHomeDirectory(home.path().string());
    // Asked for only after the home was changed, so that it names the folder in the temporary
    // home.
    const std::string documents = platform::documentsDirectory();
    fs::create_directories(documents + "/real");
    writeWhole(outside.file("options"), "outside");
    writeWhole(documents + "/real/options", "inside");
    fs::create_directory_symlink(outside.path(), documents + "/userdata");
    fs::create_directory_symlink(documents + "/real", documents + "/inside");
    // One link leads out of the home and the other to a sibling folder, so a check that only asked
    // whether the target lies inside the home would fail on the second.
    for (const std::string& link : {std::string("userdata"), std::string("inside")}) {
        SCOPED_TRACE(link);
        engine::testing::LogCapture log;
        FileStorageBackend store(link + "/options", false);
        EXPECT_TRUE(log.contains("'" + documents + "/" + link + "' is a link to")) << log.joined();
        EXPECT_FALSE(store.hasKey("k", "g"));
        store.setInt32(1, "k", "g");
        store.save();
        EXPECT_TRUE(log.contains("Flush failed")) << log.joined();
        // The direct call shows that the refusal is made in the file writer too, so code that goes
        // round the backend gets the same answer.
        int count = 0;
        EXPECT_EQ(engine::storage::writeFileAtomic((documents + "/" + link + "/new").c_str(), "x", 1, count),
                  engine::storage::kFileAccessDenied);
    }
    // Checks the places the links lead to, since a write through a link would show up there and
    // not at the link itself.
    EXPECT_EQ(readWhole(outside.file("options")), "outside");
    EXPECT_EQ(readWhole(documents + "/real/options"), "inside");
    EXPECT_FALSE(fs::exists(outside.file("new")));
    EXPECT_FALSE(fs::exists(documents + "/real/new"));
    platform::setHomeDirectory(oldHome);
}

namespace {

// A refused save of the options names the file and says why in words, and keeps
// the change for the next save.
TEST(StoreMessages, AnOptionsSaveSaysWhyItWasRefused) {
    storage_test::TempDir dir;
    const std::string path = dir.file("options");
    // Every row pairs an error with the words expected for it, and gets a new store and a new log
    // so that no message carries over.
    for (const auto& row : engine::storage::testing::kSaveRefusals) {
        SCOPED_TRACE(row.words);
        engine::testing::LogCapture log;
        FileStorageBackend store(path, true);
        store.setInt32(1, "k", "g");
        {
            // The refusal lasts as long as this object. The inner block ends it before the second
            // save, which must then succeed.
            engine::storage::testing::RefusedSaves refused(row.error);
            store.save();
        }
        EXPECT_TRUE(log.contains("Flush failed -- unable to write to disk. " + path + ": " + row.words))
            << log.joined();
        // The change waits for the next save, which writes it.
        EXPECT_TRUE(store.isDirty());
        store.save();
        EXPECT_FALSE(store.isDirty());
        EXPECT_EQ(FileStorageBackend(path, true).getInt32(0, "k", "g"), 1);
        // Removed so that the next row starts without a file and cannot pass on the value saved by
        // this one.
        std::filesystem::remove(path);
    }
}

}  // namespace
