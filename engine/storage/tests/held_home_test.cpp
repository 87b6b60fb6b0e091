// A game holds its home from the start, and every store reaches it through the folder
// held then, never through the home's name again: a home moved during the run keeps
// the saves wherever it lies now and nothing is made at its old name (another game's
// home by then, say); a home removed is not made again and its saves are skipped. Each
// is said once, in one line naming the home. A save that keeps failing the same way
// writes one line and then a count, not a line each time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/confinement.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "engine/storage/store_lock.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

using engine::testing::Need;

namespace fs = std::filesystem;
using storage_test::readWhole;
using storage_test::writeWhole;

namespace {

// The system log's lines while it lives.
class SystemLines {
public:
    SystemLines() { platform::setSystemLogSink(&SystemLines::onLine, this); }
    ~SystemLines() { platform::setSystemLogSink(nullptr, nullptr); }
    SystemLines(const SystemLines&) = delete;
    SystemLines& operator=(const SystemLines&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    size_t count(const std::string& part) const {
        size_t n = 0;
        for (const std::string& line : m_lines) n += line.find(part) != std::string::npos;
        return n;
    }
    std::string joined() const {
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }

private:
    static void onLine(void* self, const char* line) { static_cast<SystemLines*>(self)->m_lines.push_back(line); }
    std::vector<std::string> m_lines;
};

// The home set for one test, put back after it.
class HomeSetting {
public:
    explicit HomeSetting(const std::string& home) : m_old(platform::homeDirectory()) {
        platform::setHomeDirectory(home);
    }
    ~HomeSetting() { platform::setHomeDirectory(m_old); }
    HomeSetting(const HomeSetting&) = delete;
    HomeSetting& operator=(const HomeSetting&) = delete;

private:
    std::string m_old;
};

// Every way of the stores to a file under `home`, one text a way: the folders made,
// a save replacing a file, a file written in place, a store's lock, a read, and
// the version a store compares.
std::vector<std::string> everyWay(const std::string& home) {
    using engine::storage::resultText;
    std::vector<std::string> results;
    std::string why;
    results.push_back(std::string("folders: ") +
                      resultText(engine::storage::makeStoreDirectories(home + "/Library/Preferences", why)));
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
    const engine::storage::StoreFile read = engine::storage::readStoreFile(home + "/Library/Preferences/store.plist");
    results.push_back(read.state == engine::storage::StoreFile::Read
                          ? "read: " + std::string(read.bytes.begin(), read.bytes.end())
                          : "read: none");
    results.push_back(engine::storage::fileVersion(home + "/Library/Preferences/store.plist") ? "version: found"
                                                                                              : "version: none");
    return results;
}

// The names below `folder` (through it, when it is a link), as they are now;
// "missing" when there is nothing at its name.
std::vector<std::string> namesBelow(const std::string& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return {"missing"};
    std::vector<std::string> names;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) names.push_back("link to " + fs::read_symlink(folder).string());
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kReached{"folders: no error", "save: no error", "in place: opened",
                                        "lock: held",        "read: saved",    "version: found"};
const std::vector<std::string> kSkipped{"folders: no such file", "save: no such file", "in place: refused",
                                        "lock: not held",        "read: none",         "version: none"};

}  // namespace

// The home held, then moved, replaced or removed during the run, while a second game
// might already be starting at its name: the stores go on in the folder held, wherever
// it lies, and never make or write anything at the name; removed, the home is not made
// again and every way to it fails. One line names the home, however many saves follow.
TEST(HeldHomeOnly, AHomeMovedOrRemovedDuringTheRunIsNeverMadeAgainAtItsName) {
    struct Row {
        const char* title;
        std::function<void(const std::string& home, const std::string& dir)> change;
        std::string held;  // where the saves go, relative to the test's folder; empty: nowhere
        std::string line;  // what the one line says after "the home directory '<home>' "; empty: no line
    };
    const std::string moved =
        "was moved during the run; the game goes on saving in the folder it has held since "
        "the start, now at '{dir}/{held}', and writes nothing at '{home}'";
    std::vector<Row> rows{
        {"renamed, and another game's folder made at its name",
         [](const std::string& home, const std::string&) {
             fs::rename(home, home + ".old");
             fs::create_directories(home + "/Documents");
             writeWhole(home + "/home.lock", "another game's\n");
         },
         "home.old", moved},
        {"renamed, nothing at its name",
         [](const std::string& home, const std::string&) { fs::rename(home, home + ".old"); }, "home.old", moved},
        {"replaced by a link to another folder",
         [](const std::string& home, const std::string& dir) {
             fs::create_directories(dir + "/elsewhere");
             fs::rename(home, home + ".old");
             fs::create_directory_symlink(dir + "/elsewhere", home);
         },
         "home.old", moved},
        {"moved away and back",
         [](const std::string& home, const std::string&) {
             fs::rename(home, home + ".old");
             fs::rename(home + ".old", home);
         },
         "home", ""},
        {"removed", [](const std::string& home, const std::string&) { fs::remove_all(home); }, "",
         "was removed during the run; it is not made again, and the game's saves are skipped from now on"},
        {"removed, and another game's folder made at its name",
         [](const std::string& home, const std::string&) {
             fs::remove_all(home);
             fs::create_directories(home + "/Documents");
         },
         "", "was removed during the run; it is not made again, and the game's saves are skipped from now on"},
    };
    if (::geteuid() != 0)
        engine::testing::leaveRowsOut({Need::Root}, "a home replaced by another user's folder: only root makes one");
    if (::geteuid() == 0)
        rows.push_back({"replaced by another user's folder",
                        [](const std::string& home, const std::string&) {
                            fs::rename(home, home + ".old");
                            fs::create_directory(home);
                            ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
                        },
                        "home.old", moved});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        storage_test::TempDir dir;
        const std::string base = engine::resolvePath(dir.path().string());
        const std::string home = base + "/home";
        const HomeSetting setting(home);
        std::vector<std::string> notices;
        ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
        ASSERT_EQ(everyWay(home), kReached);
        row.change(home, base);
        const std::vector<std::string> atTheName = namesBelow(home);
        SystemLines log;
        // The saves of a run and of its quit: the second as the first.
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(everyWay(home), row.held.empty() ? kSkipped : kReached);
        if (row.held != "home") {
            EXPECT_EQ(namesBelow(home), atTheName) << "something was made at the home's name";
        }
        if (!row.held.empty()) {
            EXPECT_EQ(readWhole(base + "/" + row.held + "/Library/Preferences/store.plist"), "saved");
        }
        std::string line = row.line;
        for (const auto& [field, value] :
             {std::pair<std::string, std::string>{"{dir}", base}, {"{held}", row.held}, {"{home}", home}})
            for (size_t at; (at = line.find(field)) != std::string::npos;) line.replace(at, field.size(), value);
        if (line.empty()) {
            EXPECT_EQ(log.count("the home directory"), 0u) << log.joined();
        } else {
            EXPECT_EQ(log.count("the home directory '" + home + "' " + line), 1u) << log.joined();
            EXPECT_EQ(log.count("the home directory"), 1u) << log.joined();
        }
        // A store's own line for a save it could not make is not written where the home's line said it.
        engine::storage::reportFailedSave(home + "/Library/Preferences/store.plist", "a store's own line");
        EXPECT_EQ(log.count("a store's own line"), row.held.empty() ? 0u : 1u) << log.joined();
        engine::storage::reportSaved(home + "/Library/Preferences/store.plist");
    }
}

namespace {

constexpr uid_t kNobody = 65534;

// As root, what this process does to files while it lives is done as the user
// nobody, who is given the folder `dir` first: a player whom permissions bind. As
// any other user, as that user.
class PlayerNotRoot {
public:
    explicit PlayerNotRoot(const std::string& dir) {
        if (::geteuid() != 0) return;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            EXPECT_EQ(::lchown(it->path().c_str(), kNobody, kNobody), 0) << it->path();
        EXPECT_EQ(::lchown(dir.c_str(), kNobody, kNobody), 0);
        m_dropped = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
        EXPECT_TRUE(m_dropped);
    }
    ~PlayerNotRoot() {
        if (!m_dropped) return;
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
    PlayerNotRoot(const PlayerNotRoot&) = delete;
    PlayerNotRoot& operator=(const PlayerNotRoot&) = delete;

private:
    bool m_dropped = false;
};

// Set in the child that makes the rows that mount file systems.
constexpr char kMountRowsChild[] = "HELD_HOME_MOUNT_ROWS";

// A command's status and what it printed.
std::pair<int, std::string> runShell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    return {::pclose(pipe), output};
}

// This case again, in a child process with a mount namespace of its own (and, for a
// user who is not root, a user namespace in which they are): only there may it mount.
std::pair<int, std::string> runMountRowsInAChild() {
    const std::string inNamespace = ::geteuid() == 0 ? "unshare -m " : "unshare -rm ";
    storage_test::TempDir probe;
    const auto [probed, why] = runShell(inNamespace + "mount -t tmpfs tmpfs '" + probe.path().string() + "'");
    if (probed != 0) return {-1, why};
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Its case record is this case's: the child writes none.
    return runShell(inNamespace + "env -u ENGINE_CASE_RECORD " + kMountRowsChild + "=1 '" + self +
                    "' --gtest_filter=" + test->test_suite_name() + "." + test->name());
}

}  // namespace

// The home's one line names a path only where it leads to the folder held, and says
// the home was moved only when its name leads elsewhere: a name the player cannot
// look up (a folder on its way they may not search) may still lead to it, and is
// said nothing of; a file system mounted over the home hides the folder held, whose
// saves show again at the name once it is unmounted; the home's file system
// unmounted during the run (`umount -l`) leaves the folder held where no name
// reaches, and the run's saves are lost. It said "moved ... now at '<home>'" of the
// first two, and "now at '/'" of the third, a path that is not the folder's. The
// saves go on in the folder held, and nothing is made at the home's name.
TEST(HeldHomeOnly, TheHomesLineNamesAPathOnlyWhereItLeadsToTheFolderHeld) {
    using Change = std::function<void(const std::string& home, const std::string& dir)>;
    struct Row {
        const char* title;
        bool mounts;          // made in a child of its own mount namespace
        Change before;        // before the home is held
        Change change;        // during the run
        Change after;         // once the run's saves are made
        std::string line;     // after "the home directory '<home>' "; empty: no line
        bool savesAtTheName;  // whether the saves are at the home's name after all
    };
    const Change nothing = [](const std::string&, const std::string&) {};
    const auto mountOver = [](const std::string& where) {
        ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m"), 0) << where << ": " << std::strerror(errno);
    };
    const auto unmount = [](const std::string& where) {
        ASSERT_EQ(::umount2(where.c_str(), 0), 0) << where << ": " << std::strerror(errno);
    };
    const std::string covered =
        "was covered during the run by another file system mounted over it; the game goes on saving in the folder "
        "it has held since the start, which shows at its name again once that file system is unmounted, and writes "
        "nothing at '{home}'";
    const std::vector<Row> rows{
        {"its parent made unreadable to the player", false, nothing,
         [](const std::string&, const std::string& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0), 0); },
         [](const std::string&, const std::string& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0700), 0); }, "", true},
        {"another file system mounted over it", true, nothing,
         [&](const std::string& home, const std::string&) { mountOver(home); },
         [&](const std::string& home, const std::string&) { unmount(home); }, covered, true},
        {"another file system mounted over its parent", true, nothing,
         [&](const std::string&, const std::string& dir) { mountOver(dir); },
         [&](const std::string&, const std::string& dir) { unmount(dir); }, covered, true},
        {"its file system unmounted during the run", true,
         [&](const std::string& home, const std::string&) {
             fs::create_directory(home);
             mountOver(home);
         },
         [](const std::string& home, const std::string&) {
             ASSERT_EQ(::umount2(home.c_str(), MNT_DETACH), 0) << std::strerror(errno);
         },
         nothing,
         "was unmounted during the run; the game goes on saving in the folder it has held since the start, which "
         "no name leads to now, so this run's saves will be lost, and writes nothing at '{home}'",
         false},
    };
    const bool mountChild = std::getenv(kMountRowsChild) != nullptr;
    for (const Row& row : rows) {
        if (row.mounts != mountChild) continue;
        SCOPED_TRACE(row.title);
        storage_test::TempDir dir;
        const std::string base = engine::resolvePath(dir.path().string());
        const std::string home = base + "/home";
        {
            // Root mounts; no other row needs root, and root looks up any name.
            std::optional<PlayerNotRoot> player;
            if (!row.mounts) player.emplace(base);
            row.before(home, base);
            const HomeSetting setting(home);
            std::vector<std::string> notices;
            ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
            ASSERT_EQ(everyWay(home), kReached);
            row.change(home, base);
            const std::vector<std::string> atTheName = namesBelow(home);
            SystemLines log;
            for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(everyWay(home), kReached);
            EXPECT_EQ(namesBelow(home), atTheName) << "something was made at the home's name";
            std::string line = row.line;
            for (size_t at; (at = line.find("{home}")) != std::string::npos;) line.replace(at, 6, home);
            if (line.empty()) {
                EXPECT_EQ(log.count("the home directory"), 0u) << log.joined();
            } else {
                EXPECT_EQ(log.count("the home directory '" + home + "' " + line), 1u) << log.joined();
                EXPECT_EQ(log.count("the home directory"), 1u) << log.joined();
            }
            row.after(home, base);
        }
        EXPECT_EQ(readWhole(home + "/Library/Preferences/store.plist"), row.savesAtTheName ? "saved" : "");
    }
    if (mountChild) return;
    const auto [status, output] = runMountRowsInAChild();
    if (status == -1) {
        engine::testing::leaveRowsOut({Need::MountNamespace},
                                      "a file system mounted over the home, or the home's unmounted: no mount here");
        return;
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The home held is the one the process found at its start: holding it again finds the
// same folder while it is at its name, and holds the folder at the name anew once the
// one held is gone from there (a test's next home; the application holds once).
TEST(HeldHomeOnly, HoldingAgainKeepsTheFolderHeldWhileItIsAtItsName) {
    storage_test::TempDir dir;
    const std::string home = engine::resolvePath(dir.path().string()) + "/home";
    const HomeSetting setting(home);
    std::vector<std::string> notices;
    ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
    const int held = engine::heldHomeFolder(home);
    ASSERT_GE(held, 0);
    ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
    EXPECT_EQ(engine::heldHomeFolder(home), held);
    fs::remove_all(home);
    ASSERT_EQ(engine::storage::holdHomeDirectory(notices), "");
    EXPECT_EQ(everyWay(home), kReached);
    EXPECT_TRUE(fs::exists(home + "/Library/Preferences/store.plist"));
}

// A save that fails is one line; the same failure of the same file again right after
// is counted, and the count written once the file saves, fails otherwise, or the
// process ends; each file keeps its own count.
TEST(HeldHomeOnly, ASaveFailingAgainAndAgainIsOneLineAndACount) {
    storage_test::TempDir dir;
    const std::string a = dir.file("a.plist"), b = dir.file("b.plist");
    // One letter a step: a or b fails (A, B with another error), s saves a, e ends the process's counts.
    auto run = [&](const std::string& steps) {
        SystemLines log;
        for (const char step : steps) {
            const std::string& path = step == 'a' || step == 'A' || step == 's' ? a : b;
            const int error = step == 'A' || step == 'B' ? EIO : ENOSPC;
            int count = 0;
            if (step == 'e') {
                engine::storage::endFailedSaveRepeats();
                continue;
            }
            if (step == 's') {
                EXPECT_EQ(engine::storage::writeFileAtomic(path.c_str(), "x", 1, count), engine::storage::kFileOk);
                continue;
            }
            engine::storage::testing::RefusedSaves refused(error);
            const int result = engine::storage::writeFileAtomic(path.c_str(), "x", 1, count);
            engine::storage::reportFailedSave(path, std::string(1, static_cast<char>(std::tolower(step))) + ": " +
                                                        engine::storage::resultText(result));
        }
        // Nothing of this row is left for the next.
        for (const std::string& path : {a, b}) {
            int count = 0;
            engine::storage::writeFileAtomic(path.c_str(), "x", 1, count);
        }
        return log.lines();
    };
    const struct {
        const char* steps;
        std::vector<std::string> lines;
    } rows[] = {
        {"aaas", {"a: no space left on the device", "a: no space left on the device (2 more times)"}},
        {"as", {"a: no space left on the device"}},
        {"aaA",
         {"a: no space left on the device", "a: no space left on the device (1 more time)", "a: input/output error"}},
        {"ababe",
         {"a: no space left on the device", "b: no space left on the device",
          "a: no space left on the device (1 more time)", "b: no space left on the device (1 more time)"}},
        {"aasaa",
         {"a: no space left on the device", "a: no space left on the device (1 more time)",
          "a: no space left on the device", "a: no space left on the device (1 more time)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.steps);
        EXPECT_EQ(run(row.steps), row.lines);
    }
}
