// Saves interrupted or failed at each point: a process killed mid-save leaves the old
// store or the new one whole, and a write that fails leaves the save pending.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_storage_backend.h"
#include "engine/storage/tests/storage_test_support.h"

namespace fs = std::filesystem;
using engine::storage::FileStorageBackend;
using engine::storage::testing::SavePoint;
using storage_test::readWhole;

namespace {

const char* const kGroups[] = {nullptr, "options", "scores"};

// Store A: 50 keys over three groups. Store B: every value changed, keys added.
void fillA(FileStorageBackend& store) {
    for (int i = 0; i < 50; ++i) {
        std::string key = "key" + std::to_string(i);
        store.setString(("a-value-" + std::to_string(i)).c_str(), key.c_str(), kGroups[i % 3]);
        store.setInt32(i, key.c_str(), kGroups[i % 3]);
    }
}

void changeToB(FileStorageBackend& store) {
    for (int i = 0; i < 60; ++i) {
        std::string key = "key" + std::to_string(i);
        store.setString(("b-value-" + std::to_string(i) + std::string(40, 'b')).c_str(), key.c_str(), kGroups[i % 3]);
        store.setInt32(1000 + i, key.c_str(), kGroups[i % 3]);
    }
    store.removeKey("key3", "options");
}

// Everything a backend answers for the keys of both stores, as one text.
std::string dump(FileStorageBackend& store) {
    std::string out;
    for (const char* group : kGroups) {
        out += std::string("[") + (group ? group : "") + "]";
        for (const auto& [key, label] : store.listKeys(group)) {
            out += key + "=" + store.getString("?", key.c_str(), group) + "/" +
                   std::to_string(store.getInt32(-1, key.c_str(), group)) + ";";
        }
    }
    return out;
}

SavePoint s_killAt;
int killAtPoint(SavePoint point) {
    if (point == s_killAt) ::raise(SIGKILL);
    return 0;
}

int s_failures = 0;
int noSpaceMidWrite(SavePoint point) {
    if (point != SavePoint::MidWrite) return 0;
    ++s_failures;
    return ENOSPC;
}

class SaveFaultsTest : public ::testing::Test {
protected:
    storage_test::TempDir dir;
    std::string path = dir.file("options");
    std::string dumpA, dumpB;

    void SetUp() override {
        FileStorageBackend b(dir.file("b"), true);
        fillA(b);
        changeToB(b);
        dumpB = dump(b);
    }

    void writeA() {
        FileStorageBackend store(path, true);
        fillA(store);
        store.save();
        dumpA = dump(store);
    }

    // A child process loads A, changes it to B and saves; it is killed at `point`
    // when the save reaches it. Answers what a fresh backend then reads.
    std::string killedSave(SavePoint point, bool atomic) {
        writeA();
        fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            engine::storage::testing::setAtomicSaves(atomic);
            s_killAt = point;
            engine::storage::testing::setSaveHook(killAtPoint);
            FileStorageBackend store(path, true);
            changeToB(store);
            store.save();
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        bool reached = atomic || (point != SavePoint::BeforeRename && point != SavePoint::Renamed);
        if (reached) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        }
        engine::testing::LogCapture quiet;
        FileStorageBackend fresh(path, true);
        return dump(fresh);
    }
};

const SavePoint kPoints[] = {SavePoint::Opened, SavePoint::MidWrite, SavePoint::BeforeRename, SavePoint::Renamed};

}  // namespace

TEST_F(SaveFaultsTest, KilledAtAnyPointOfTheSaveLeavesAOrBWhole) {
    ASSERT_NE(dumpB, "");
    for (SavePoint point : kPoints) {
        SCOPED_TRACE("point " + std::to_string(static_cast<int>(point)));
        std::string seen = killedSave(point, true);
        EXPECT_EQ(seen, point == SavePoint::Renamed ? dumpB : dumpA);
    }
    // A temporary file left by a killed save does not stand in the way of the next.
    killedSave(SavePoint::MidWrite, true);
    {
        FileStorageBackend store(path, true);
        changeToB(store);
        store.save();
    }
    FileStorageBackend fresh(path, true);
    EXPECT_EQ(dump(fresh), dumpB);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(SaveFaultsTest, KillTestSeesTheFaultOfAnInPlaceWriter) {
    std::set<std::string> torn;
    for (SavePoint point : kPoints) {
        std::string seen = killedSave(point, false);
        if (seen != dumpA && seen != dumpB) torn.insert(seen);
    }
    // Killed after the truncation (empty) and in the middle of the write (partial).
    EXPECT_EQ(torn.size(), 2u);
}

TEST_F(SaveFaultsTest, FullDiskFailsTheSaveKeepsAAndTheNextSaveWritesB) {
    writeA();
    const std::string bytesA = readWhole(path);
    FileStorageBackend store(path, true);
    changeToB(store);

    s_failures = 0;
    engine::storage::testing::setSaveHook(noSpaceMidWrite);
    engine::testing::LogCapture log;
    store.save();
    EXPECT_EQ(s_failures, 1);
    EXPECT_TRUE(log.contains("FileStorageBackend: Flush failed -- unable to write to disk."));
    EXPECT_EQ(readWhole(path), bytesA);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // Still failing: tried again, since the store is still changed.
    store.save();
    EXPECT_EQ(s_failures, 2);

    engine::storage::testing::setSaveHook(nullptr);
    store.save();
    FileStorageBackend fresh(path, true);
    EXPECT_EQ(dump(fresh), dumpB);
}

TEST_F(SaveFaultsTest, FailureAfterTheRenameIsReportedAndRetried) {
    writeA();
    FileStorageBackend store(path, true);
    changeToB(store);
    engine::storage::testing::setSaveHook([](SavePoint point) { return point == SavePoint::Renamed ? EIO : 0; });
    engine::testing::LogCapture log;
    store.save();
    EXPECT_TRUE(log.contains("Flush failed"));
    engine::storage::testing::setSaveHook(nullptr);
    fs::remove(path);
    store.save();  // still pending
    FileStorageBackend fresh(path, true);
    EXPECT_EQ(dump(fresh), dumpB);
}

// Whatever stands at the temporary name before a save (a link to a file outside the
// store's directory, a dangling link, a hard link, a killed save's leftover) is
// never written through: the outside file keeps its bytes and the store ends up a
// regular file holding the new values.
TEST(SaveTemporary, NothingAtTheTemporaryNameIsWrittenThrough) {
    enum class Plant { Symlink, DanglingSymlink, HardLink, Leftover };
    const std::pair<Plant, const char*> plants[] = {{Plant::Symlink, "symlink to the canary"},
                                                    {Plant::DanglingSymlink, "symlink to a missing file"},
                                                    {Plant::HardLink, "hard link to the canary"},
                                                    {Plant::Leftover, "leftover file"}};
    for (auto [plant, name] : plants) {
        SCOPED_TRACE(name);
        storage_test::TempDir outside;
        storage_test::TempDir dir;
        const std::string canary = outside.file("CANARY");
        storage_test::writeWhole(canary, "canary bytes");
        const std::string path = dir.file("options");
        {
            FileStorageBackend store(path, true);
            store.setInt32(1, "k", "g");
            store.save();
        }
        const std::string temp = path + ".tmp";
        switch (plant) {
            case Plant::Symlink: fs::create_symlink(canary, temp); break;
            case Plant::DanglingSymlink: fs::create_symlink(outside.file("created"), temp); break;
            case Plant::HardLink: fs::create_hard_link(canary, temp); break;
            case Plant::Leftover: storage_test::writeWhole(temp, "half a store"); break;
        }
        FileStorageBackend store(path, true);
        store.setInt32(2, "k", "g");
        store.save();
        EXPECT_EQ(readWhole(canary), "canary bytes");
        EXPECT_FALSE(fs::exists(outside.file("created")));
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        EXPECT_EQ(FileStorageBackend(path, true).getInt32(0, "k", "g"), 2);
    }
}

// A directory at the temporary name of earlier versions is not in the way: each
// save writes a temporary of its own, and the directory is left as it is.
TEST(SaveTemporary, ADirectoryAtTheOldTemporaryNameIsLeftAndTheSaveSucceeds) {
    storage_test::TempDir dir;
    const std::string path = dir.file("options");
    FileStorageBackend store(path, true);
    store.setInt32(1, "k", "g");
    store.save();
    fs::create_directories(path + ".tmp/inside");
    store.setInt32(2, "k", "g");
    engine::testing::LogCapture log;
    store.save();
    EXPECT_FALSE(log.contains("Flush failed")) << log.joined();
    EXPECT_TRUE(fs::exists(path + ".tmp/inside"));
    EXPECT_EQ(FileStorageBackend(path, true).getInt32(0, "k", "g"), 2);
}

namespace {
int s_closeError = 0;
int failAtClose(SavePoint point) { return point == SavePoint::Close ? s_closeError : 0; }
}  // namespace

// A close that fails (a delayed write error of the file system) fails the save: the
// old file stays in place, nothing is left beside it, and the store tries again.
TEST(SaveCloseFault, AFailedCloseFailsTheSaveAndKeepsTheOldFile) {
    for (const bool atomic : {true, false}) {
        SCOPED_TRACE(atomic ? "atomic save" : "save in place");
        storage_test::TempDir dir;
        const std::string path = dir.file("options");
        storage_test::writeWhole(path, "old bytes");
        engine::storage::testing::setAtomicSaves(atomic);
        s_closeError = EIO;
        engine::storage::testing::setSaveHook(failAtClose);
        int count = 0;
        EXPECT_EQ(engine::storage::writeFileAtomic(path.c_str(), "new bytes", 9, count), engine::storage::kFileIoError);
        if (atomic) {
            EXPECT_EQ(readWhole(path), "old bytes");
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
            EXPECT_EQ(names, std::vector<std::string>{"options"});
        }
        {
            engine::testing::LogCapture log;
            FileStorageBackend store(dir.file("store"), true);
            store.setInt32(1, "k", "g");
            store.save();
            EXPECT_TRUE(log.contains("Flush failed")) << log.joined();
        }
        s_closeError = 0;
        engine::storage::testing::setSaveHook(nullptr);
        engine::storage::testing::setAtomicSaves(true);
        EXPECT_EQ(engine::storage::writeFileAtomic(path.c_str(), "new bytes", 9, count), engine::storage::kFileOk);
        EXPECT_EQ(readWhole(path), "new bytes");
    }
}

// A save killed before its rename leaves its temporary, a whole copy of the store;
// the next open of the store removes it, and only what such a save makes.
class StaleTemporaries : public SaveFaultsTest {};

TEST_F(StaleTemporaries, AKilledSavesTemporaryIsRemovedWhenTheStoreIsOpened) {
    killedSave(SavePoint::BeforeRename, true);
    killedSave(SavePoint::MidWrite, true);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("options.tmp")) left.push_back(entry.path());
    // The fixture's own reads opened the store after each kill: put some back as kills leave them.
    storage_test::writeWhole(path + ".tmp", "the one temporary name of earlier versions");
    storage_test::writeWhole(path + ".tmp.Ab12Cd", "a killed save's bytes");
    storage_test::writeWhole(path + ".tmp.Zz99yy", "another killed save's bytes");
    // Not a temporary of this store's saves: left alone.
    storage_test::writeWhole(path + ".tmp.toolong7", "a user's file");
    storage_test::writeWhole(dir.file("other.tmp.Ab12Cd"), "another store's temporary");
    fs::create_directory(path + ".tmp.Dir123");
    fs::create_symlink(dir.file("other.tmp.Ab12Cd"), path + ".tmp.Lnk123");
    {
        engine::testing::LogCapture log;
        FileStorageBackend store(path, true);
        EXPECT_TRUE(log.contains("the temporary of a save that never finished")) << log.joined();
    }
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(path + ".tmp.Ab12Cd"));
    EXPECT_FALSE(fs::exists(path + ".tmp.Zz99yy"));
    EXPECT_TRUE(fs::exists(path + ".tmp.toolong7"));
    EXPECT_TRUE(fs::exists(dir.file("other.tmp.Ab12Cd")));
    EXPECT_TRUE(fs::is_directory(path + ".tmp.Dir123"));
    EXPECT_TRUE(fs::is_symlink(path + ".tmp.Lnk123"));
    EXPECT_EQ(readWhole(dir.file("other.tmp.Ab12Cd")), "another store's temporary");
}

// Every kept-aside name taken: the options store drops the oldest kept copy with a
// line, keeps the newest damage and saves, instead of refusing every save for good.
TEST(KeptAsideFull, TheOptionsStoreDropsTheOldestKeptCopyAndSaves) {
    storage_test::TempDir dir;
    const std::string path = dir.file("options");
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
        const std::string name = path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
        storage_test::writeWhole(name, "kept " + std::to_string(n));
        // The third is the oldest.
        const auto age = std::chrono::hours(n == 3 ? 100 : n);
        fs::last_write_time(name, fs::file_time_type::clock::now() - age);
    }
    storage_test::writeWhole(path, "\xff\xff damaged");
    engine::testing::LogCapture log;
    {
        FileStorageBackend store(path, true);
        store.setInt32(7, "k", "g");
        store.save();
    }
    EXPECT_TRUE(log.contains("the oldest, " + path + ".corrupt.3, is dropped")) << log.joined();
    EXPECT_FALSE(log.contains("Flush failed")) << log.joined();
    EXPECT_EQ(FileStorageBackend(path, true).getInt32(0, "k", "g"), 7);
    EXPECT_EQ(readWhole(path + ".corrupt.3"), "\xff\xff damaged");
    EXPECT_EQ(readWhole(path + ".corrupt.2"), "kept 2");
}
