// The plain property-list store: typed gets and sets with their conversions, groups,
// key listing, saving only when changed, failed saves; and the files it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/testing/machine_needs.h"
#include "engine/storage/file_io.h"
#include "game/plist_backends.h"
#include "game/tests/game_test_support.h"

using engine::testing::Need;

namespace fs = std::filesystem;
using game_test::readWhole;
using game_test::writeWhole;
using storage::PlistFileBackend;

namespace {

class PlistFileStore : public ::testing::Test {
protected:
    // Both helpers are members, so each test gets its own directory and starts with its own
    // capture of the log.
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    std::string path = home.file("store.plist");
};

TEST_F(PlistFileStore, NumbersConvertAndOtherKindsGiveTheDefault) {
    PlistFileBackend store(path, true);
    // One key for each stored kind, read below through getters of other kinds. The default passed
    // differs from the expected value wherever a conversion should succeed.
    store.setInt32(5, "int", "g");
    store.setDouble(2.9, "pos", "g");
    store.setDouble(-2.9, "neg", "g");
    store.setString("7", "text", "g");
    store.setBool(true, "flag", "g");
    store.setInt32(2, "two", "g");
    store.setUInt64(UINT64_MAX, "huge", "g");
    store.setData({1, 2}, "bytes", "g");

    EXPECT_EQ(store.getDouble(-1, "int", "g"), 5.0);
    // Reals are cut toward zero, not rounded: 2.9 gives 2 and -2.9 gives -2, where rounding down
    // would give -3.
    EXPECT_EQ(store.getInt32(-1, "pos", "g"), 2);
    EXPECT_EQ(store.getInt32(-1, "neg", "g"), -2);
    EXPECT_EQ(store.getInt64(-1, "neg", "g"), -2);
    // Text is not parsed as a number, so "7" gives the default. Booleans do convert: true reads as
    // 1, and the integer 2 reads as true.
    EXPECT_EQ(store.getInt32(-1, "text", "g"), -1);
    EXPECT_EQ(store.getInt32(-1, "flag", "g"), 1);
    EXPECT_TRUE(store.getBool(false, "two", "g"));
    EXPECT_EQ(store.getUInt64(0, "huge", "g"), UINT64_MAX);
    EXPECT_EQ(store.getInt32(-1, "bytes", "g"), -1);
    EXPECT_EQ(store.getString("def", "int", "g"), "def");
    EXPECT_EQ(store.getString("def", "text", "g"), "7");
    EXPECT_EQ(store.getInt32(-1, "missing", "g"), -1);

    // Starts with a byte in it to show that a missing key empties the vector and does not leave
    // the caller's old content.
    std::vector<uint8_t> out = {9};
    store.getData(out, "missing", "g");
    EXPECT_TRUE(out.empty());
    store.getData(out, "bytes", "g");
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
}

TEST_F(PlistFileStore, SavedValuesReadBackInAFreshStore) {
    {
        PlistFileBackend store(path, true);
        // A null group puts the key at the top level, beside the groups. The extreme values would
        // show a narrowing or a lost sign on the way through the file.
        store.setInt64(INT64_MIN, "min", nullptr);
        store.setUInt32(UINT32_MAX, "u32", "g");
        // Holds a two-byte UTF-8 character and the characters that XML needs escaped.
        store.setString("caf\xC3\xA9 & <tea>", "s", "g");
        store.setDouble(0.1, "d", "g");
        store.save();
        EXPECT_FALSE(store.isDirty());
    }
    PlistFileBackend again(path, true);
    EXPECT_EQ(again.getInt64(0, "min", nullptr), INT64_MIN);
    EXPECT_EQ(again.getUInt32(0, "u32", "g"), UINT32_MAX);
    EXPECT_EQ(again.getString("", "s", "g"), "caf\xC3\xA9 & <tea>");
    // Compared exactly, so the text written for a real must carry enough digits to give back the
    // same double.
    EXPECT_EQ(again.getDouble(0, "d", "g"), 0.1);
    EXPECT_FALSE(again.isDirty());
}

TEST_F(PlistFileStore, EmptyDataKeepsTheOldValueAndTheStoreClean) {
    {
        PlistFileBackend store(path, true);
        store.setData({1, 2, 3}, "blob", "g");
        store.save();
    }
    // Taken before the second store is opened, so that what the later save does to the file can be
    // seen from outside.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    PlistFileBackend store(path, true);
    // An empty vector is ignored: it neither clears the stored bytes nor counts as a change, so
    // the save that follows has nothing to do.
    store.setData({}, "blob", "g");
    EXPECT_FALSE(store.isDirty());
    store.save();
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A save that replaced the file by renaming a new one over it would change the inode, and one
    // that wrote in place would change the time. Both are checked, down to nanoseconds.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::vector<uint8_t> out;
    store.getData(out, "blob", "g");
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PlistFileStore, GroupsComeFromReadsAndTopLevelKeysReplaceThem) {
    PlistFileBackend store(path, true);
    // An empty name and null both mean the top level, which is there even in an empty store.
    EXPECT_TRUE(store.hasGroup(""));
    EXPECT_TRUE(store.hasGroup(nullptr));
    EXPECT_FALSE(store.hasGroup("read"));
    EXPECT_EQ(store.getInt32(3, "k", "read"), 3);
    EXPECT_TRUE(store.hasGroup("read"));
    EXPECT_FALSE(store.isDirty());  // a read creates the group without a change

    store.setInt32(1, "k", "g");
    // A top-level key with a group's name takes the group's place, and the keys in it are lost.
    // hasGroup still answers true afterwards, although the name now holds a string.
    store.setString("plain", "g", nullptr);
    EXPECT_TRUE(store.hasGroup("g"));
    EXPECT_FALSE(store.hasKey("k", "g"));
    EXPECT_EQ(store.getString("", "g", ""), "plain");
}

TEST_F(PlistFileStore, AGroupNameHoldingAValueRefusesTheGroup) {
    PlistFileBackend store(path, true);
    store.setInt32(7, "g", nullptr);
    store.save();
    ASSERT_FALSE(store.isDirty());
    // Cleared so that the count below covers just the four calls that follow.
    log.clear();

    store.setInt32(1, "k", "g");
    // The refused set still marks the store dirty, though the value was not stored and the old one
    // under "g" stays.
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(store.getInt32(-1, "k", "g"), -1);
    EXPECT_FALSE(store.hasKey("k", "g"));
    store.removeKey("k", "g");
    // Setting, getting, asking for and removing the key each log the line once, which makes 4.
    EXPECT_EQ(log.count("Invalid group: 'g'. Value will not be saved."), 4u) << log.joined();
    EXPECT_EQ(store.getInt32(-1, "g", nullptr), 7);
}

TEST_F(PlistFileStore, ListsEveryKeyWithItsGroup) {
    PlistFileBackend store(path, true);
    store.setInt32(1, "a", nullptr);
    store.setInt32(2, "b", "g");
    const storage::StorageBackend::KeyList expected = {{"a", ""}, {"b", "g"}};
    EXPECT_EQ(store.listKeys(nullptr), expected);
    // The argument does not filter the list. It is the group name reported for top-level keys, so
    // "a" comes back with "x" while "b" keeps its own group.
    const storage::StorageBackend::KeyList labelled = {{"a", "x"}, {"b", "g"}};
    EXPECT_EQ(store.listKeys("x"), labelled);
    store.removeKey("a", nullptr);
    // Removing a key that does not exist leaves the list as it was.
    store.removeKey("nothing", nullptr);
    EXPECT_EQ(store.listKeys(nullptr), (storage::StorageBackend::KeyList{{"b", "g"}}));
}

// Counts the failures handed out, so a test can tell that the save reached the hook and did not
// fail earlier for another reason.
int s_saveFailures = 0;
// Returning 0 lets the save go on; another value is the error it fails with at that point. Here
// the disk seems full halfway through the write.
int failMidWrite(engine::storage::testing::SavePoint point) {
    if (point != engine::storage::testing::SavePoint::MidWrite) return 0;
    ++s_saveFailures;
    return ENOSPC;
}

TEST_F(PlistFileStore, AFailedSaveStaysDirtyAndTheNextSaveWrites) {
    PlistFileBackend store(path, true);
    store.setInt32(1, "k", nullptr);
    s_saveFailures = 0;
    engine::storage::testing::setSaveHook(failMidWrite);
    store.save();
    // Taken out before the checks, so the next save and later tests write normally.
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_EQ(s_saveFailures, 1);
    EXPECT_TRUE(store.isDirty());
    EXPECT_TRUE(log.containsBoth("Failed to save!", path)) << log.joined();
    // There was no file before, and the failed save must not leave a partial one under the real
    // name.
    EXPECT_FALSE(fs::exists(path));

    store.save();
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(PlistFileBackend(path, true).getInt32(0, "k", nullptr), 1);
}

TEST_F(PlistFileStore, AStoreTooLargeToReadBackIsNotWritten) {
    PlistFileBackend store(path, true);
    store.setInt32(1, "k", nullptr);
    // Puts a small valid file in place first. The refused save must leave it alone, which the last
    // check shows by reading 1 again.
    store.save();
    // 13 << 20 is 13,631,488 bytes. Base64 turns 3 bytes into 4 characters, so the text alone
    // takes over 18 million.
    store.setData(std::vector<uint8_t>(13 << 20, 0xAB), "big", nullptr);  // 17+ MB as Base64
    store.save();
    EXPECT_TRUE(store.isDirty());
    EXPECT_TRUE(log.containsBoth("over the limit", path)) << log.joined();
    EXPECT_EQ(PlistFileBackend(path, true).getInt32(0, "k", nullptr), 1);
}

TEST_F(PlistFileStore, ARelativePathLiesUnderDocuments) {
    // The directory is made first so that the save has somewhere to write.
    fs::create_directories(home.documents());
    // With false the name is resolved under the documents directory; the other tests pass true and
    // a full path, which is used as given.
    PlistFileBackend store("relative.plist", false);
    EXPECT_EQ(store.path(), home.documents() + "/relative.plist");
    store.setBool(true, "k", nullptr);
    store.save();
    EXPECT_TRUE(fs::exists(home.documents() + "/relative.plist"));
}

// Files the store cannot use: each opens empty with a line naming the file, and the
// file is kept aside, not lost, when the store is next saved.
TEST(PlistCodecFiles, RefusedFilesOpenEmptyAndAreKeptAside) {
    const std::string frame = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    std::string deep = frame;
    // 101 dictionaries nested inside one another, closed by the same number of end tags. The text
    // is balanced, so it is the depth that gets it refused, under the same words as broken XML.
    for (int i = 0; i < 101; ++i) deep += "<dict><key>k</key>";
    deep += "<true/>";
    for (int i = 0; i < 101; ++i) deep += "</dict>";
    deep += "</plist>";
    // The reason is a piece of the log line, enough to tell which check refused the file. The
    // 20-digit integer lies above 18446744073709551615, the largest unsigned 64-bit value.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } rows[] = {
        {"binary", std::string("bplist00\xd1\x01\x02", 11), "binary property list"},
        {"truncated", frame + "<dict><key>a</key><integer>1</inte", "not well-formed XML"},
        {"unknown element", frame + "<dict><key>a</key><float>1</float></dict></plist>", "unknown element <float>"},
        {"integer junk", frame + "<dict><key>a</key><integer>12abc</integer></dict></plist>", "<integer> holds"},
        {"integer too wide", frame + "<dict><key>a</key><integer>99999999999999999999</integer></dict></plist>",
         "beyond 64 bits"},
        {"101 dictionaries", deep, "not well-formed XML"},
        {"17 MB", frame + "<dict><key>a</key><string>" + std::string(17 << 20, 'x') + "</string></dict></plist>",
         "over the limit"},
        {"top-level array", frame + "<array><integer>1</integer></array></plist>", "not a dictionary"},
        {"not XML", "hello", "not well-formed XML"},
        {"empty file", "", "empty"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row, so the kept copy always gets the plain ".corrupt" name and
        // the log holds one row's lines.
        game_test::TempHome home;
        game_test::SystemLogCapture log;
        const std::string path = home.file("bad.plist");
        writeWhole(path, row.bytes);
        PlistFileBackend store(path, true);
        EXPECT_TRUE(store.listKeys(nullptr).empty());
        EXPECT_TRUE(log.containsBoth(path, row.reason)) << log.joined();

        // A clean store is not written, so a change is needed before the save that moves the
        // refused file aside.
        store.setInt32(1, "new", nullptr);
        store.save();
        // Compared byte for byte: the file is kept as it was found, not as the store understood
        // it.
        EXPECT_EQ(readWhole(path + ".corrupt"), row.bytes);
        EXPECT_EQ(PlistFileBackend(path, true).getInt32(0, "new", nullptr), 1);
    }
}

TEST(PlistCodecFiles, InvalidUtf8InAStringIsReplacedNotRefused) {
    game_test::TempHome home;
    const std::string path = home.file("utf8.plist");
    // The literal is split after \xFF because a hex escape takes in the hex digits that follow,
    // and "b" would be read as one of them.
    writeWhole(path,
               "<plist><dict><key>s</key><string>a\xFF"
               "b</string></dict></plist>");
    PlistFileBackend store(path, true);
    EXPECT_EQ(store.getString("", "s", nullptr),
              "a\xEF\xBF\xBD"
              "b");
    // The setter replaces bad bytes as well, before a save: the lone lead byte C3 becomes EF BF
    // BD, the UTF-8 form of U+FFFD.
    store.setString("c\xC3", "t", nullptr);
    EXPECT_EQ(store.getString("", "t", nullptr), "c\xEF\xBF\xBD");
}

// A refused save names the file and says why in words.
TEST(StoreMessages, AUserDataSaveSaysWhyItWasRefused) {
    game_test::TempHome home;
    const std::string path = home.file("why.plist");
    // Each row pairs an error with the words the log must use for it, so a new refusal is covered
    // by adding it to that table.
    for (const auto& row : engine::storage::testing::kSaveRefusals) {
        SCOPED_TRACE(row.words);
        game_test::SystemLogCapture log;
        PlistFileBackend store(path, true);
        store.setInt32(1, "k", nullptr);
        {
            // The inner block limits the refusal to this one save.
            engine::storage::testing::RefusedSaves refused(row.error);
            store.save();
        }
        EXPECT_TRUE(log.containsBoth("'" + path + "' could not be written", row.words)) << log.joined();
    }
}

}  // namespace

// Every kept-aside name of the user data taken: the store drops the oldest kept
// copy with a line, keeps the newest damage and saves, instead of refusing every
// save for good.
TEST(KeptAsideFull, TheUserDataDropsTheOldestKeptCopyAndSaves) {
    game_test::TempHome home;
    const std::string path = home.file("user.plist");
    // Takes each name the store could use: ".corrupt" for the first, then ".corrupt.2" and so on
    // up to the limit.
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
        const std::string name = path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
        writeWhole(name, "kept " + std::to_string(n));
        // Copy n is n hours old, except number 5, which is 100 hours old. The oldest is thus
        // neither the first nor the last name, which shows that age decides. This needs a limit of
        // at least 5 and below 100.
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(n == 5 ? 100 : n));
    }
    // Cut off inside a key, so the store has a damaged file to keep aside when it saves.
    writeWhole(path, "<plist><dict><key>");
    game_test::SystemLogCapture log;
    {
        PlistFileBackend store(path, true);
        store.setInt32(9, "high_score", "scores");
        store.save();
    }
    EXPECT_TRUE(log.contains("the oldest, '" + path + ".corrupt.5', is dropped")) << log.joined();
    EXPECT_FALSE(log.contains("Failed to save!")) << log.joined();
    EXPECT_EQ(PlistFileBackend(path, true).getInt32(0, "high_score", "scores"), 9);
    // The new damage takes the name that the dropped copy freed, and its neighbour with number 4
    // is untouched.
    EXPECT_EQ(readWhole(path + ".corrupt.5"), "<plist><dict><key>");
    EXPECT_EQ(readWhole(path + ".corrupt.4"), "kept 4");
}

// What is at the store's own name and is not the player's own regular file (a
// directory, a FIFO, another user's file, a device) is never opened: the store
// starts empty saying so, keeps it aside whole at the next save as a damaged file is,
// and saves; before, the line said it was not saved there and the save replaced it.
TEST(StoreFileLinkLine, AnOddFileAtTheRegistryIsKeptAsideAndTheStoreSaves) {
    // plant puts the odd thing at the given path, words is what the log must say of it, and kept
    // is what kind() must then find under the kept name.
    struct Row {
        const char* title;
        std::function<void(const std::string&)> plant;
        const char* words;
        const char* kept;  // what is at the kept name afterwards
    };
    std::vector<Row> rows{
        {"a directory", [](const std::string& path) { fs::create_directories(path + "/inside"); }, "is a directory",
         "directory"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "is a FIFO, not a regular file", "FIFO"},
    };
    // Without root the last two rows cannot be set up, so they are reported as left out and the
    // first two still run.
    if (::geteuid() != 0)
        engine::testing::leaveRowsOut({Need::Root}, "another user's file and a device: only root makes them");
    if (::geteuid() == 0) {
        rows.push_back({"another user's file",
                        [](const std::string& path) {
                            writeWhole(path, "<plist><dict/></plist>");
                            // The file holds a valid empty dictionary, so its owner is the reason
                            // it is turned down and not its content.
                            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        },
                        "belongs to another user (uid 65534)", "file of uid 65534"});
        rows.push_back(
            {"a device",
             [](const std::string& path) { ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
             "is a device, not a regular file", "device"});
    }
    // Uses lstat and not stat, so it describes what lies at the name itself and would not follow a
    // link. It does not open the path either, as opening a FIFO can block.
    auto kind = [](const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::string("missing");
        if (S_ISDIR(st.st_mode)) return std::string("directory");
        if (S_ISFIFO(st.st_mode)) return std::string("FIFO");
        if (S_ISCHR(st.st_mode)) return std::string("device");
        return "file of uid " + std::to_string(st.st_uid);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        game_test::TempHome home;
        game_test::SystemLogCapture log;
        // This is the full path that the relative name below resolves to, written out so that the
        // test can plant something there and look at it.
        const std::string path = home.documents() + "/__udv3/___udv3_registry.plist";
        fs::create_directories(fs::path(path).parent_path());
        row.plant(path);
        {
            PlistFileBackend store("__udv3/___udv3_registry.plist", false);
            EXPECT_TRUE(log.contains("PlistFileBackend: '" + path + "' " + row.words +
                                     "; the store starts empty, and it is kept aside at the next save"))
                << log.joined();
            // The change makes the store dirty, without which the save would leave the planted
            // thing in place.
            store.setInt32(1, "new", nullptr);
            store.save();
        }
        EXPECT_FALSE(log.contains("Failed to save")) << log.joined();
        // The kind has to survive the move: a directory is still a directory, and a file keeps its
        // owner's uid.
        EXPECT_EQ(kind(path + ".corrupt"), row.kept);
        EXPECT_EQ(PlistFileBackend("__udv3/___udv3_registry.plist", false).getInt32(0, "new", nullptr), 1);
    }
}
