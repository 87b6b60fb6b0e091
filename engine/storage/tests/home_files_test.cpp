// The files under the home at their odd edges: a file written where it lies (the
// home's lock file, the write modes of openFile) is only ever the player's own
// regular file of one link; a full home is held with a notice while a read-only one
// is refused; a kept-aside name taken by a link or anything else is skipped; and a
// link at a store's own file is named by the walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/confinement.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_storage_backend.h"
#include "engine/storage/store_lock.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/os/directories.h"

using engine::testing::Need;

namespace fs = std::filesystem;
using engine::storage::FileStorageBackend;
using storage_test::readWhole;
using storage_test::writeWhole;

namespace {

// A home of its own for one test, and a directory outside it.
class Home {
public:
    Home() : m_old(platform::homeDirectory()) { platform::setHomeDirectory(m_home.path().string()); }
    ~Home() { platform::setHomeDirectory(m_old); }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    // `relative` under the home as the walk names it (from the home's real path).
    std::string file(const std::string& relative) const {
        return engine::resolvePath(m_home.path().string()) + "/" + relative;
    }
    // The home's real path, where the walk starts.
    std::string root() const { return engine::resolvePath(m_home.path().string()); }
    std::string outside(const std::string& name) const { return m_outside.file(name); }

private:
    storage_test::TempDir m_home, m_outside;
    std::string m_old;
};

// What may lie at a name where the player's own file is wanted.
enum class Odd { SymbolicLink, HardLink, Directory, Fifo, OtherUsers, Device };

struct OddFile {
    Odd kind;
    const char* title;
};

// Another user's file needs root to make; elsewhere that row is left out.
std::vector<OddFile> oddFiles() {
    std::vector<OddFile> rows{{Odd::SymbolicLink, "a symbolic link out of the home"},
                              {Odd::HardLink, "a hard link to a file outside the home"},
                              {Odd::Directory, "a directory"},
                              {Odd::Fifo, "a FIFO"}};
    if (::geteuid() != 0)
        engine::testing::leaveRowsOut({Need::Root}, "another user's file and a device: only root makes them");
    if (::geteuid() == 0) {
        rows.push_back({Odd::OtherUsers, "another user's file"});
        rows.push_back({Odd::Device, "a device (the null device)"});
    }
    return rows;
}

// Puts `kind` at `path`; `target` is a file outside the home holding "outside".
void plant(Odd kind, const std::string& path, const std::string& target) {
    fs::create_directories(fs::path(path).parent_path());
    switch (kind) {
        case Odd::SymbolicLink: fs::create_symlink(target, path); break;
        case Odd::HardLink: fs::create_hard_link(target, path); break;
        case Odd::Directory: fs::create_directory(path); break;
        case Odd::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Odd::OtherUsers:
            writeWhole(path, "another user's");
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            break;
        case Odd::Device: ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); break;
    }
}

// How the refusal names `path` (as the walk names it, for a link).
std::string refusalOf(Odd kind, const std::string& path, const std::string& target, const std::string& home) {
    switch (kind) {
        case Odd::SymbolicLink:
            return "'" + path + "' is a link to '" + target + "'; nothing below '" + home +
                   "' is reached through a link";
        case Odd::HardLink: return "'" + path + "' has 2 links (its bytes are shared with a name elsewhere)";
        case Odd::Directory: return "'" + path + "' is a directory";
        case Odd::Fifo: return "'" + path + "' is a FIFO, not a regular file";
        case Odd::OtherUsers: return "'" + path + "' belongs to another user (uid 65534)";
        case Odd::Device: return "'" + path + "' is a device, not a regular file";
    }
    return {};
}

// What the planted thing is afterwards, so that a row sees it was left as it was.
std::string stateOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISCHR(st.st_mode))
        return "device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    return "file of " + std::to_string(st.st_nlink) + " link(s) holding '" + readWhole(path) + "'";
}

}  // namespace

// Whether another open description of the home can lock it now: false while the
// home is held (by this process or another).
bool homeIsFree() {
    const int fd = ::open(platform::homeDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The one-game lock is the home directory itself; the home's lock file only names
// the holder, written where it lies. Anything at its name but the player's own
// regular file of one link is left as it was, with one line naming it (a link in the
// walk's own words), and the game holds the home and plays; the file outside the
// home keeps its bytes.
TEST(InPlaceFiles, TheHomesLockFileIsOnlyEverThePlayersOwnFileAndTheHomeIsHeldAllTheSame) {
    for (const OddFile& row : oddFiles()) {
        SCOPED_TRACE(row.title);
        Home home;
        const std::string target = home.outside("elsewhere");
        writeWhole(target, "outside");
        const std::string lock = platform::homeDirectory() + "/" + engine::storage::kHomeLockFile;
        plant(row.kind, lock, target);
        const std::string before = stateOf(lock);
        std::vector<std::string> notices;
        EXPECT_EQ(engine::storage::holdHomeDirectory(notices), "");
        const std::string named = row.kind == Odd::SymbolicLink ? home.file(engine::storage::kHomeLockFile) : lock;
        EXPECT_EQ(notices, std::vector<std::string>{refusalOf(row.kind, named, target, home.root()) +
                                                    "; the game plays, and a second game on this home cannot "
                                                    "name this one"});
        EXPECT_FALSE(homeIsFree());
        EXPECT_EQ(readWhole(target), "outside");
        EXPECT_EQ(stateOf(lock), before);
    }
    // The player's own file is written, whatever it held.
    Home home;
    const std::string lock = platform::homeDirectory() + "/" + engine::storage::kHomeLockFile;
    writeWhole(lock, "12345678901234\n");
    std::vector<std::string> notices;
    EXPECT_EQ(engine::storage::holdHomeDirectory(notices), "");
    EXPECT_EQ(notices, std::vector<std::string>{});
    EXPECT_EQ(readWhole(lock), std::to_string(::getpid()) + "\n");
    EXPECT_FALSE(homeIsFree());
}

// A home another process holds is refused with one line naming the holder as the
// home's lock file names it, when that file is the holder's own regular file of one
// link naming a process that lives; else "another process", never a name read
// through a link or from bytes shared with a file elsewhere.
TEST(InPlaceFiles, AHomeInUseNamesItsHolderOnlyFromThePlayersOwnLockFile) {
    const std::string live = std::to_string(::getppid());
    // Past the largest process id Linux gives.
    const std::string gone = "2147483000";
    const struct {
        const char* title;
        std::function<void(const std::string& lock, const std::string& target)> plant;
        std::string holder;
    } rows[] = {
        {"the holder's id", [&](const std::string& lock, const std::string&) { writeWhole(lock, live + "\n"); },
         "process " + live},
        {"an id of no process", [&](const std::string& lock, const std::string&) { writeWhole(lock, gone + "\n"); },
         "another process"},
        {"no file", [](const std::string&, const std::string&) {}, "another process"},
        {"an empty file", [](const std::string& lock, const std::string&) { writeWhole(lock, ""); }, "another process"},
        {"not an id", [&](const std::string& lock, const std::string&) { writeWhole(lock, live + "x\n"); },
         "another process"},
        {"an id without its line end", [&](const std::string& lock, const std::string&) { writeWhole(lock, live); },
         "another process"},
        {"a long line", [&](const std::string& lock, const std::string&) { writeWhole(lock, std::string(4000, '1')); },
         "another process"},
        {"a hard link to a file naming a process",
         [&](const std::string& lock, const std::string& target) {
             writeWhole(target, live + "\n");
             fs::create_hard_link(target, lock);
         },
         "another process"},
        {"a link to a file naming a process",
         [&](const std::string& lock, const std::string& target) {
             writeWhole(target, live + "\n");
             fs::create_symlink(target, lock);
         },
         "another process"},
        {"a FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "another process"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        Home home;
        const std::string lock = platform::homeDirectory() + "/" + engine::storage::kHomeLockFile;
        row.plant(lock, home.outside("elsewhere"));
        // The other holder: a lock on the home through a description of its own.
        const int other = ::open(platform::homeDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        const std::string before = stateOf(lock);
        std::vector<std::string> notices;
        EXPECT_EQ(engine::storage::holdHomeDirectory(notices), "the home directory '" + platform::homeDirectory() +
                                                                   "' is in use by " + row.holder +
                                                                   "; one game runs on a home at a time");
        EXPECT_EQ(notices, std::vector<std::string>{});
        EXPECT_EQ(stateOf(lock), before);
        ::close(other);
    }
}

// The modes of openFile that write change the file where it lies: each refuses what
// is not the player's own file (a FIFO at once, without waiting for a reader) and
// leaves it as it was; the player's own file is written.
TEST(InPlaceFiles, TheWriteModesOfOpenFileOnlyEverWriteThePlayersOwnFile) {
    using namespace engine::storage;
    for (const OddFile& row : oddFiles()) {
        for (const int mode : {kModeReadWrite, kModeWrite, kModeWriteRead, kModeAppend, kModeAppendRead}) {
            SCOPED_TRACE(std::string(row.title) + ", mode " + std::to_string(mode));
            Home home;
            const std::string target = home.outside("elsewhere");
            writeWhole(target, "outside");
            const std::string path = platform::documentsDirectory() + "/notes";
            plant(row.kind, path, target);
            const std::string before = stateOf(path);
            int result = kFileOk;
            engine::testing::LogCapture log;
            FileHandle* handle = openFile(path.c_str(), mode, result);
            EXPECT_EQ(handle, nullptr);
            if (handle) closeFile(handle);
            EXPECT_NE(result, kFileOk);
            const std::string named = row.kind == Odd::SymbolicLink ? home.file("Documents/notes") : path;
            EXPECT_TRUE(log.contains(refusalOf(row.kind, named, target, home.root()))) << log.joined();
            EXPECT_EQ(readWhole(target), "outside");
            EXPECT_EQ(stateOf(path), before);
        }
    }
    Home home;
    const std::string path = platform::documentsDirectory() + "/notes";
    fs::create_directories(platform::documentsDirectory());
    writeWhole(path, "old bytes, longer");
    int count = 0;
    EXPECT_EQ(writeFile(path.c_str(), "new", 3, count), kFileOk);
    EXPECT_EQ(readWhole(path), "new");
}

namespace {
int s_probeError = 0;
int failTheProbe(engine::storage::testing::SavePoint point) {
    return point == engine::storage::testing::SavePoint::Probe ? s_probeError : 0;
}
}  // namespace

// A full home is held, with a notice, so that the game plays and each save says why
// it fails; a home that cannot be written for any other reason is refused.
TEST(FullHomeStarts, AFullHomeIsHeldWithANoticeAndAnUnwritableOneIsRefused) {
    const struct {
        int error;
        std::string refusal;  // empty: held
        std::string notice;
    } rows[] = {
        {ENOSPC, "",
         "is full (No space left on device); the game plays, and each save says why it fails until "
         "there is room"},
        {EDQUOT, "",
         "is full (Disk quota exceeded); the game plays, and each save says why it fails until there "
         "is room"},
        {EROFS, "is read-only; give a directory with --home-dir=DIR", ""},
        {EACCES, "cannot be written (Permission denied); give a directory with --home-dir=DIR", ""},
        {EIO, "cannot be written (Input/output error); give a directory with --home-dir=DIR", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::strerror(row.error));
        Home home;
        const std::string named = "the home directory '" + platform::homeDirectory() + "' ";
        s_probeError = row.error;
        engine::storage::testing::setSaveHook(failTheProbe);
        std::vector<std::string> notices;
        const std::string refusal = engine::storage::holdHomeDirectory(notices);
        engine::storage::testing::setSaveHook(nullptr);
        EXPECT_EQ(refusal, row.refusal.empty() ? "" : named + row.refusal);
        EXPECT_EQ(notices,
                  row.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{named + row.notice});
        // Held, the lock file naming this process; refused, nothing held.
        EXPECT_EQ(homeIsFree(), !row.refusal.empty());
        if (row.refusal.empty()) {
            EXPECT_EQ(readWhole(platform::homeDirectory() + "/home.lock"), std::to_string(::getpid()) + "\n");
        }
    }
}

namespace {
// A damaged options store under the home's Documents, at `path`.
void damage(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    writeWhole(path, "\xff\xff damaged");
}
}  // namespace

// A kept-aside name taken by a link (wherever it leads, or nowhere), a directory or
// a FIFO is skipped with a line, never followed nor replaced: the damaged store is
// kept at the next name and the store saves.
TEST(KeptAsideLinks, AnOddFileAtAKeptNameIsSkippedAndTheStoreSaves) {
    const struct {
        const char* title;
        Odd kind;
        bool dangling;
        const char* line;
    } rows[] = {
        {"a link out of the home", Odd::SymbolicLink, false, "is a link, never followed"},
        {"a link to nothing", Odd::SymbolicLink, true, "is a link, never followed"},
        {"a directory", Odd::Directory, false, "is a directory"},
        {"a FIFO", Odd::Fifo, false, "is a FIFO, not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        Home home;
        const std::string path = platform::documentsDirectory() + "/userdata/options";
        const std::string target = home.outside(row.dangling ? "nothing" : "elsewhere");
        if (!row.dangling) writeWhole(target, "outside");
        damage(path);
        plant(row.kind, path + ".corrupt", target);
        const std::string before = stateOf(path + ".corrupt");
        engine::testing::LogCapture log;
        {
            FileStorageBackend store("userdata/options", false);
            store.setInt32(7, "k", "g");
            store.save();
        }
        EXPECT_FALSE(log.contains("Flush failed")) << log.joined();
        EXPECT_TRUE(log.contains("'" + path + ".corrupt' " + row.line + "; the next name is used")) << log.joined();
        EXPECT_EQ(FileStorageBackend("userdata/options", false).getInt32(0, "k", "g"), 7);
        EXPECT_EQ(readWhole(path + ".corrupt.2"), "\xff\xff damaged");
        EXPECT_EQ(stateOf(path + ".corrupt"), before);
        if (row.dangling) {
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(readWhole(target), "outside");
        }
    }
}

// With a link at the first kept name and eight kept copies after it, the oldest
// regular copy is dropped and the store saves; the link stays as it was.
TEST(KeptAsideLinks, WithEveryCopyTakenTheOldestRegularCopyIsDroppedNeverTheLink) {
    Home home;
    const std::string path = platform::documentsDirectory() + "/userdata/options";
    const std::string target = home.outside("elsewhere");
    writeWhole(target, "outside");
    damage(path);
    fs::create_symlink(target, path + ".corrupt");
    for (int n = 2; n <= engine::storage::kMaxKeptAside + 1; ++n) {
        const std::string name = path + ".corrupt." + std::to_string(n);
        writeWhole(name, "kept " + std::to_string(n));
        // The fourth is the oldest.
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(n == 4 ? 100 : n));
    }
    // The link, older than every copy, is not one of them.
    struct timespec ancient[2] = {{1, 0}, {1, 0}};
    ::utimensat(AT_FDCWD, (path + ".corrupt").c_str(), ancient, AT_SYMLINK_NOFOLLOW);
    engine::testing::LogCapture log;
    {
        FileStorageBackend store("userdata/options", false);
        store.setInt32(7, "k", "g");
        store.save();
    }
    EXPECT_TRUE(log.contains("the oldest, " + path + ".corrupt.4, is dropped")) << log.joined();
    EXPECT_EQ(FileStorageBackend("userdata/options", false).getInt32(0, "k", "g"), 7);
    EXPECT_EQ(readWhole(path + ".corrupt.4"), "\xff\xff damaged");
    EXPECT_EQ(fs::read_symlink(path + ".corrupt"), target);
    EXPECT_EQ(readWhole(target), "outside");
}

// Names taken by what is no kept copy do not count as copies: with the first eight
// all links (wherever they lead), directories, FIFOs or another user's files, the
// damaged store is kept at the ninth and the store saves, every odd entry left as it
// was; with every name the store may use so taken, nothing is written over the
// damaged file and the line says why, instead of "the file exists".
TEST(KeptAsideLinks, EightOddKeptNamesStopNoSaveAndNoNameLeftIsSaidAsItIs) {
    for (const OddFile& row : oddFiles()) {
        if (row.kind == Odd::HardLink) continue;  // a hard link is a regular file: a kept copy
        SCOPED_TRACE(row.title);
        for (const int taken : {engine::storage::kMaxKeptAside, engine::storage::kMaxKeptNames}) {
            SCOPED_TRACE(taken);
            Home home;
            const std::string path = platform::documentsDirectory() + "/userdata/options";
            auto kept = [&](int n) { return path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n)); };
            damage(path);
            std::vector<std::string> before;
            for (int n = 1; n <= taken; ++n) {
                const std::string target = home.outside("t" + std::to_string(n));
                writeWhole(target, "outside");
                plant(row.kind, kept(n), target);
                before.push_back(stateOf(kept(n)) + " / " + readWhole(target));
            }
            engine::testing::LogCapture log;
            {
                FileStorageBackend store("userdata/options", false);
                store.setInt32(7, "k", "g");
                store.save();
            }
            for (int n = 1; n <= taken; ++n)
                EXPECT_EQ(stateOf(kept(n)) + " / " + readWhole(home.outside("t" + std::to_string(n))), before[n - 1]);
            if (taken < engine::storage::kMaxKeptNames) {
                EXPECT_FALSE(log.contains("Flush failed")) << log.joined();
                EXPECT_EQ(readWhole(kept(taken + 1)), "\xff\xff damaged");
                EXPECT_EQ(FileStorageBackend("userdata/options", false).getInt32(0, "k", "g"), 7);
            } else {
                EXPECT_TRUE(log.contains("FileStorageBackend: Flush failed -- unable to keep " + path +
                                         " aside (every name it may be kept under, '" + kept(1) + "' to '" +
                                         kept(taken) +
                                         "', is taken, none by a kept copy (the others by links, directories, FIFOs "
                                         "or another user's files))."))
                    << log.joined();
                EXPECT_EQ(readWhole(path), "\xff\xff damaged");
            }
        }
    }
}

// A link at a store's own file (not at a folder on its way) is refused by the walk
// with its own line naming the link, at the load and at the save, and is left in
// place: the store neither reads its target nor replaces it.
// A store's file that an earlier version left readable by others is the player's
// alone once a store reads it, before any save replaces it; its bytes stay as they
// were. A file of several names (a backup's hard link) keeps its mode, as the other
// names share it, and so does a file outside the home (a bundle's).
TEST(StoreFileModes, AStoreFileReadUnderTheHomeIsThePlayersAlone) {
    Home home;
    const std::string outside = home.outside("bundled.plist");
    writeWhole(outside, "outside");
    ::chmod(outside.c_str(), 0644);
    const struct {
        const char* title;
        mode_t before;
        // Another name of the same file, elsewhere under the home.
        bool hardLinked;
        bool underTheHome;
        mode_t after;
    } rows[] = {
        {"written 0644", 0644, false, true, 0600},
        {"written 0666", 0666, false, true, 0600},
        {"group-readable only", 0640, false, true, 0600},
        {"the player's alone already", 0600, false, true, 0600},
        {"read-only for the player", 0444, false, true, 0400},
        {"a file of two names", 0644, true, true, 0644},
        {"outside the home", 0644, false, false, 0644},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        std::string path = outside;
        if (row.underTheHome) {
            path = home.file("Documents/store" + std::to_string(++n) + ".plist");
            fs::create_directories(fs::path(path).parent_path());
            writeWhole(path, "a store");
            ASSERT_EQ(::chmod(path.c_str(), row.before), 0);
            if (row.hardLinked) fs::create_hard_link(path, path + ".backup");
        }
        const engine::storage::StoreFile file = engine::storage::readStoreFile(path);
        EXPECT_EQ(file.state, engine::storage::StoreFile::Read) << file.why;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after);
        EXPECT_EQ(readWhole(path), row.underTheHome ? "a store" : "outside");
    }
}

TEST(StoreFileLinkLine, ALinkAtTheOptionsFileIsNamedAndLeftInPlace) {
    Home home;
    const std::string path = platform::documentsDirectory() + "/userdata/options";
    const std::string target = home.outside("elsewhere");
    {
        // What the target holds reads as a store, so that reading it would show.
        FileStorageBackend outside(target, true);
        outside.setInt32(5, "k", "g");
        outside.save();
    }
    const std::string before = readWhole(target);
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
    const std::string line = "'" + home.file("Documents/userdata/options") + "' is a link to '" + target +
                             "'; nothing below '" + home.root() + "' is reached through a link";
    {
        engine::testing::LogCapture log;
        FileStorageBackend store("userdata/options", false);
        EXPECT_TRUE(log.contains(line)) << log.joined();
        EXPECT_EQ(store.getInt32(0, "k", "g"), 0);
        engine::testing::LogCapture saving;
        store.setInt32(7, "k", "g");
        store.save();
        EXPECT_TRUE(saving.contains("Flush failed")) << saving.joined();
        EXPECT_TRUE(saving.contains(line)) << saving.joined();
    }
    EXPECT_EQ(fs::read_symlink(path), target);
    EXPECT_EQ(readWhole(target), before);
}

// Anything at a store's own name that is not the player's own regular file (a
// directory, a FIFO, a device, another user's file) is never opened and never lost:
// the store starts empty saying so, keeps it aside as a damaged file is at its next
// save, and saves. The same holds for whatever writes a file by replacing it (the
// catalogue's cache, the statistics, the analytics' count): the entry is kept aside
// with a line and the file written.
TEST(StoreFileLinkLine, AnOddFileAtAStoresOwnNameIsKeptAsideAndTheStoreSaves) {
    for (const OddFile& row : oddFiles()) {
        if (row.kind == Odd::SymbolicLink || row.kind == Odd::HardLink) continue;
        SCOPED_TRACE(row.title);
        {
            SCOPED_TRACE("the options store");
            Home home;
            const std::string path = platform::documentsDirectory() + "/userdata/options";
            plant(row.kind, path, home.outside("elsewhere"));
            const std::string before = stateOf(path);
            engine::testing::LogCapture log;
            {
                FileStorageBackend store("userdata/options", false);
                EXPECT_TRUE(log.contains("FileStorageBackend: Load failed -- " + refusalOf(row.kind, path, "", "") +
                                         "; the store starts empty, and it is kept aside at the next save."))
                    << log.joined();
                store.setInt32(7, "k", "g");
                store.save();
            }
            EXPECT_FALSE(log.contains("Flush failed")) << log.joined();
            EXPECT_TRUE(log.contains("FileStorageBackend: damaged store kept as " + path + ".corrupt")) << log.joined();
            EXPECT_EQ(stateOf(path + ".corrupt"), before);
            EXPECT_EQ(FileStorageBackend("userdata/options", false).getInt32(0, "k", "g"), 7);
        }
        {
            SCOPED_TRACE("a file written by replacing it");
            Home home;
            const std::string path = platform::homeDirectory() + "/Library/Caches/latest.plist";
            plant(row.kind, path, home.outside("elsewhere"));
            const std::string before = stateOf(path);
            engine::testing::LogCapture log;
            int count = 0;
            EXPECT_EQ(engine::storage::writeFileAtomic(path.c_str(), "new", 3, count), engine::storage::kFileOk);
            EXPECT_TRUE(log.contains("writeFile: " + refusalOf(row.kind, path, "", "") + "; it is kept as '" + path +
                                     ".corrupt'"))
                << log.joined();
            EXPECT_EQ(stateOf(path + ".corrupt"), before);
            EXPECT_EQ(readWhole(path), "new");
        }
    }
}

// A store's lock file is opened where it lies: anything at its name but the player's
// own regular file of one link (a link, a hard link to a file elsewhere, a directory,
// a FIFO, a device, another user's file) is never locked nor opened, one line names
// it, and the store is locked through its folder instead, so that it saves locked;
// when that cannot be done either, the lock says why and a store refuses to save.
TEST(InPlaceFiles, AStoresOddLockFileIsLeftAloneAndTheStoreLockedThroughItsFolder) {
    using engine::storage::StoreLock;
    auto folderIsFree = [](const std::string& folder) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
    };
    for (const OddFile& row : oddFiles()) {
        SCOPED_TRACE(row.title);
        Home home;
        const std::string target = home.outside("elsewhere");
        writeWhole(target, "outside");
        const std::string folder = platform::documentsDirectory() + "/QVGameKit";
        const std::string store = folder + "/qvgamekit.plist";
        plant(row.kind, store + ".lock", target);
        // Another store of the folder whose lock file is odd too.
        ASSERT_EQ(::mkfifo((folder + "/other.plist.lock").c_str(), 0600), 0);
        const std::string before = stateOf(store + ".lock");
        const std::string named =
            row.kind == Odd::SymbolicLink ? home.file("Documents/QVGameKit/qvgamekit.plist.lock") : store + ".lock";
        engine::testing::LogCapture log;
        {
            const StoreLock lock(store);
            EXPECT_TRUE(lock.held());
            EXPECT_EQ(lock.refusal(), "");
            EXPECT_FALSE(folderIsFree(folder));
            // Nested, and beside another store of the folder: counted, never waiting on itself.
            const StoreLock again(store);
            const StoreLock neighbour(folder + "/other.plist");
            EXPECT_TRUE(again.held());
            EXPECT_TRUE(neighbour.held());
        }
        EXPECT_TRUE(folderIsFree(folder));
        EXPECT_EQ(log.count("StoreLock: " + refusalOf(row.kind, named, target, home.root()) +
                            "; the store is locked through its folder '" + folder + "' instead"),
                  1u)
            << log.joined();
        EXPECT_EQ(stateOf(store + ".lock"), before);
        EXPECT_EQ(readWhole(target), "outside");
    }
    // The player's own lock file is locked as it is, the folder left free.
    {
        Home home;
        const std::string folder = platform::documentsDirectory() + "/QVGameKit";
        fs::create_directories(folder);
        const StoreLock lock(folder + "/qvgamekit.plist");
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(folderIsFree(folder));
        const int fd = ::open((folder + "/qvgamekit.plist.lock").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    // Neither the lock file nor the folder: not held, and the lock says why.
    Home home;
    const std::string folder = platform::documentsDirectory() + "/QVGameKit";
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder + "/qvgamekit.plist.lock").c_str(), 0600), 0);
    engine::storage::testing::setSaveHook([](engine::storage::testing::SavePoint point) {
        return point == engine::storage::testing::SavePoint::FolderLock ? ENOLCK : 0;
    });
    const StoreLock lock(folder + "/qvgamekit.plist");
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.refusal(), "'" + folder +
                                  "/qvgamekit.plist.lock' is a FIFO, not a regular file, and its folder cannot be "
                                  "locked instead (No locks available)");
    EXPECT_TRUE(folderIsFree(folder));
}

namespace {

// Every entry below `directory`, for a check that nothing was made there.
std::vector<std::string> namesBelow(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What each way of the stores to a file under the home makes of `home`, one text a way.
std::vector<std::string> everyWayUnder(const std::string& home) {
    std::vector<std::string> results;
    std::vector<std::string> notices;
    results.push_back("hold: " + engine::storage::holdHomeDirectory(notices));
    std::string why;
    using engine::storage::resultText;
    results.push_back(std::string("folders: ") +
                      resultText(engine::storage::makeStoreDirectories(home + "/Documents/__udv3", why)));
    int count = 0;
    results.push_back(std::string("save: ") +
                      resultText(engine::storage::writeFileAtomic((home + "/Library/Preferences/store.plist").c_str(),
                                                                  "saved", 5, count)));
    const int fd = engine::storage::openInPlaceFile(home + "/events.txt", O_WRONLY | O_CREAT, 0600, why);
    results.push_back(fd >= 0 ? "in place: opened" : "in place: refused");
    if (fd >= 0) ::close(fd);
    {
        const engine::storage::StoreLock lock(home + "/Library/keychain.plist");
        results.push_back(lock.held() ? "lock: held" : "lock: not held");
    }
    const engine::storage::StoreFile read = engine::storage::readStoreFile(home + "/Documents/secret");
    results.push_back(read.state == engine::storage::StoreFile::Refused
                          ? std::string("read: refused")
                          : "read: " + std::string(read.bytes.begin(), read.bytes.end()));
    return results;
}

}  // namespace

// Makes folders below the open folder `at`, `top` first, until the path from `at` is
// `length` letters long, each made and entered by its descriptor (no path that long
// can be named in one call): the path, with the last folder open in `last`.
std::string deepFolder(int at, const std::string& top, size_t length, int& last) {
    std::string spelled;
    last = ::dup(at);
    auto step = [&](const std::string& name) {
        EXPECT_EQ(::mkdirat(last, name.c_str(), 0755), 0) << name.size();
        const int next = ::openat(last, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(last);
        last = next;
        spelled += (spelled.empty() ? "" : "/") + name;
    };
    step(top);
    while (spelled.size() < length) step(std::string(std::min<size_t>(250, length - spelled.size() - 1), 'd'));
    return spelled;
}

// As root, a home named in a shared folder (sticky and writable by all, as /tmp)
// through another user's link, or through another user's folder there, is reached by
// no store: not held, and nothing is made, written, locked or read where it leads.
// A link of theirs put on the home's way during the run leads no read or write
// anywhere, whatever length the home's real path then has (past the system's bound
// on a path it would be resolved by no name at all, and a link below it that leads
// to a short one is no way round the walk): the stores go on in the folder held since
// the start, where it was moved to, and the folder the link leads to keeps what it
// held. A home whose real path is that long by the user's own doing plays.
TEST(SharedFolderHomeStores, NoStoreReachesAHomeThroughAnotherUsersLinkOrFolderInASharedFolder) {
    if (::geteuid() != 0) ENGINE_SKIP_LACKING(Need::Root) << "only root makes a link another user's";
    storage_test::TempDir dir;
    const std::string sticky = dir.file("sticky"), rootOnly = dir.file("rootonly");
    fs::create_directories(sticky);
    fs::create_directories(rootOnly + "/Documents");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(sticky.c_str(), 01777);
    ::chmod(rootOnly.c_str(), 0700);
    writeWhole(rootOnly + "/Documents/secret", "root's own");
    auto theirs = [](const std::string& at) { ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0) << at; };
    auto theirLink = [&](const std::string& to, const std::string& at) {
        fs::create_symlink(to, at);
        theirs(at);
    };
    const std::string oldHome = platform::homeDirectory();
    const std::string refused = " is another user's link in a shared folder";
    const std::vector<std::string> nothingReached{"folders: permission denied", "save: permission denied",
                                                  "in place: refused", "lock: not held", "read: refused"};
    const std::vector<std::string> everyWayReached{"folders: no error", "save: no error", "in place: opened",
                                                   "lock: held", "read: "};
    {
        SCOPED_TRACE("their link, and their folder, at the start");
        const std::vector<std::string> before = namesBelow(rootOnly);
        const std::string linked = sticky + "/home";
        theirLink(rootOnly, linked);
        platform::setHomeDirectory(linked);
        const std::string hint = "; give a directory with --home-dir=DIR";
        std::vector<std::string> ways{"hold: the home directory '" + linked + "' cannot be opened (it" + refused + ")" +
                                      hint};
        ways.insert(ways.end(), nothingReached.begin(), nothingReached.end());
        EXPECT_EQ(everyWayUnder(linked), ways);
        EXPECT_EQ(namesBelow(rootOnly), before);
        const std::string folder = sticky + "/their-folder";
        fs::create_directories(folder);
        theirs(folder);
        platform::setHomeDirectory(folder + "/home");
        ways[0] = "hold: the home directory '" + folder + "/home' cannot be opened (" + folder +
                  " is another user's folder in a shared folder)" + hint;
        EXPECT_EQ(everyWayUnder(folder + "/home"), ways);
        EXPECT_FALSE(fs::exists(folder + "/home")) << "made in their folder";
    }

    // Root's own folder on the way: the home is held there and saves, until the folder
    // is moved away (as the shared folder's owner, or root, may) and another user's
    // link put in its place, to a short folder or to one whose real path is past the
    // system's bound, in which the home's folders are links to root's folder.
    const std::string folder = sticky + "/mine", home = folder + "/home";
    const int stickyFolder = ::open(sticky.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int deepest = -1;
    // The link's text is within the system's bound; the real path of the home it leads to is not.
    const std::string deep = deepFolder(stickyFolder, "deep", 4100 - sticky.size() - 1 - 5, deepest);
    ASSERT_EQ(::mkdirat(deepest, "home", 0755), 0);
    const int deepHome = ::openat(deepest, "home", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fs::create_directories(sticky + "/short/home");
    for (const char* name : {"Documents", "Library", "Preferences"}) {
        fs::create_symlink(rootOnly, sticky + "/short/home/" + name);
        ASSERT_EQ(::symlinkat(rootOnly.c_str(), deepHome, name), 0);
    }
    for (const std::string& to : {std::string("short"), deep}) {
        SCOPED_TRACE(to.substr(0, 40));
        fs::create_directories(folder);
        platform::setHomeDirectory(home);
        std::vector<std::string> notices;
        ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
        std::string why;
        for (const char* made : {"/Documents", "/Library/Preferences"})
            ASSERT_EQ(engine::storage::makeStoreDirectories(home + made, why), engine::storage::kFileOk) << why;
        int count = 0;
        EXPECT_EQ(engine::storage::writeFileAtomic((home + "/Documents/first").c_str(), "first", 5, count),
                  engine::storage::kFileOk);
        fs::rename(folder, sticky + "/mine.moved");
        theirLink(to, folder);
        const std::vector<std::string> planted = namesBelow(rootOnly);
        const std::vector<std::string> ways = everyWayUnder(home);
        // Held again at its name is refused; the stores go on where it was moved to.
        EXPECT_EQ(ways.front(), "hold: the home directory '" + home + "' cannot be opened (" + folder + refused +
                                    "); give a directory with --home-dir=DIR");
        EXPECT_EQ(std::vector<std::string>(ways.begin() + 1, ways.end()), everyWayReached);
        EXPECT_EQ(readWhole(sticky + "/mine.moved/home/Library/Preferences/store.plist"), "saved");
        EXPECT_EQ(namesBelow(rootOnly), planted);
        fs::remove(folder);
        fs::remove_all(sticky + "/mine.moved");
    }

    // The same long way to the home as root's own, and the home named by its whole real
    // path, past the system's bound: every store reaches it by the walk.
    fs::create_symlink(deep, folder);
    for (const char* name : {"Documents", "Library", "Preferences"}) ASSERT_EQ(::unlinkat(deepHome, name, 0), 0);
    for (const std::string& spelled : {home, sticky + "/" + deep + "/home"}) {
        SCOPED_TRACE(spelled.size());
        platform::setHomeDirectory(spelled);
        // The folder held at that name before was removed: held anew, as at a start.
        std::vector<std::string> notices;
        if (spelled == home) {
            ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
        }
        std::string why;
        ASSERT_EQ(engine::storage::makeStoreDirectories(spelled + "/Library/Preferences", why),
                  engine::storage::kFileOk)
            << why;
        const std::vector<std::string> ways = everyWayUnder(spelled);
        EXPECT_EQ(std::vector<std::string>(ways.begin() + 1, ways.end()), everyWayReached);
        struct stat saved {};
        EXPECT_EQ(::fstatat(deepHome, "Library/Preferences/store.plist", &saved, AT_SYMLINK_NOFOLLOW), 0)
            << "saved where the home leads";
        // What tells a store that another process saved is found the same way.
        const auto version = engine::storage::fileVersion(spelled + "/Library/Preferences/store.plist");
        ASSERT_TRUE(version);
        EXPECT_EQ(version->inode, static_cast<uint64_t>(saved.st_ino));
    }
    for (const int fd : {stickyFolder, deepest, deepHome}) ::close(fd);
    // rm walks by descriptors; removal by whole names stops at the system's bound.
    EXPECT_EQ(std::system(("rm -rf '" + sticky + "/deep'").c_str()), 0);
    platform::setHomeDirectory(oldHome);
}
