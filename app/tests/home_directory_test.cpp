// The home directory is checked before anything is made under it: an empty one,
// the file-system root or a file would put the player's stores, the keychain and
// the caches at "/Documents" and "/Library" or nowhere. The start refuses them with
// exit status 2 and a line naming them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "app/tests/kirvolt_process.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/plist/plist.h"
#include "framework/secure/secure_property_list.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

using engine::testing::Need;

namespace {

using kirvolt_test::ScratchDir;

// parseCommandLine with `args` after the program's name; its answer and what it
// printed on stderr.
bool parse(std::vector<std::string> args, std::string& printed) {
    std::vector<char*> argv{const_cast<char*>("kirvolt")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;
    platform::LaunchOptions options;
    testing::internal::CaptureStderr();
    const bool ok = app::parseCommandLine(argc, argv.data(), "kirvolt", options);
    printed = testing::internal::GetCapturedStderr();
    return ok;
}

TEST(HomeDirectoryChecks, AnEmptyRootOrFileHomeIsRefusedBeforeAnythingRuns) {
    ScratchDir dir;
    const std::string file = dir.path + "/a-file";
    std::ofstream(file) << "not a directory";
    const std::string oldHome = platform::homeDirectory();
    const platform::LaunchOptions oldOptions = platform::launchOptions();
    const struct {
        std::string flag;
        std::string line;  // empty: accepted
    } rows[] = {
        {"--home-dir=",
         "kirvolt: the home directory given by --home-dir= is empty; give a directory with --home-dir=DIR\n"},
        {"--home-dir=/", "kirvolt: the home directory given by --home-dir= '/' is the file-system root"},
        {"--home-dir=/tmp/..", "kirvolt: the home directory given by --home-dir= '/' is the file-system root"},
        {"--home-dir=" + file, "kirvolt: the home directory given by --home-dir= '" + file + "' is not a directory"},
        {"--home-dir=" + dir.path + "/not-yet", ""},
        {"--home-dir=" + dir.path, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flag);
        std::string printed;
        const bool ok = parse({row.flag, "--headless"}, printed);
        EXPECT_EQ(ok, row.line.empty());
        if (row.line.empty()) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(printed.find(row.line), 0u) << printed;
        }
    }
    platform::setHomeDirectory(oldHome);
    platform::setLaunchOptions(oldOptions);
}

// The application's own exit: status 2 and the line, for the environment's home
// too, and nothing made where the home was meant to be.
TEST(HomeDirectoryChecks, TheApplicationExitsWithStatusTwoNamingTheHome) {
    ScratchDir dir;
    std::ofstream(dir.path + "/a-file") << "not a directory";
    const std::string kirvolt =
        "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + dir.path + "/xdg' ";
    const struct {
        const char* title;
        std::string command;
        std::string line;
    } rows[] = {
        {"an empty ENGINE_HOME_DIR", kirvolt + "ENGINE_HOME_DIR= '" KIRVOLT_EXE "' --headless --frames=1",
         "kirvolt: the home directory given by ENGINE_HOME_DIR is empty"},
        {"a file as the home", kirvolt + "'" KIRVOLT_EXE "' --home-dir=a-file --headless --frames=1",
         "kirvolt: the home directory given by --home-dir= '" + dir.path + "/a-file' is not a directory"},
        {"a file on the home's way", kirvolt + "'" KIRVOLT_EXE "' --home-dir=a-file/home --headless --frames=1",
         "kirvolt: the home directory '" + dir.path + "/a-file/home' cannot be opened (" + dir.path +
             "/a-file is not a folder); give a directory with --home-dir=DIR\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const kirvolt_test::ProcessRun run = kirvolt_test::runCommand(row.command);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/xdg")) << "the default home was used instead";
    }
}

// Without --home-dir the home is where --help says: ENGINE_HOME_DIR, else
// "${XDG_DATA_HOME:-~/.local/share}/arcade_engine".
TEST(HomeDirectoryChecks, WithoutTheFlagTheHomeIsWhereTheHelpSays) {
    ScratchDir dir;
    const kirvolt_test::ProcessRun help = kirvolt_test::runHeadless(dir, "--help");
    EXPECT_NE(help.output.find("--home-dir=DIR             the writeable home directory ($ENGINE_HOME_DIR, else "
                               "${XDG_DATA_HOME:-~/.local/share}/arcade_engine)\n"),
              std::string::npos)
        << help.output;
    const std::string kirvolt = "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u ENGINE_HOME_DIR ";
    // HOME is there: a missing one is never made.
    std::filesystem::create_directories(dir.path + "/user");
    const struct {
        const char* title;
        std::string environment;
        std::string home;
    } rows[] = {
        {"XDG_DATA_HOME", "XDG_DATA_HOME='" + dir.path + "/xdg' ", dir.path + "/xdg/arcade_engine"},
        {"no XDG_DATA_HOME", "-u XDG_DATA_HOME HOME='" + dir.path + "/user' ",
         dir.path + "/user/.local/share/arcade_engine"},
        {"ENGINE_HOME_DIR", "ENGINE_HOME_DIR='" + dir.path + "/engine' XDG_DATA_HOME='" + dir.path + "/xdg2' ",
         dir.path + "/engine"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const kirvolt_test::ProcessRun run =
            kirvolt_test::runCommand(kirvolt + row.environment + "'" KIRVOLT_EXE "' --headless --frames=1");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(std::filesystem::exists(row.home + "/home.lock")) << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/xdg2")) << "ENGINE_HOME_DIR was not the home";
}

// kirvolt headless on `home` until it is killed, its output in `log`.
pid_t startHolder(const std::string& home, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        const std::string homeFlag = "--home-dir=" + home;
        // One open file for both, appended to: neither stream writes over the other's lines.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0 && ::dup2(fd, 1) == 1 && ::dup2(fd, 2) == 2)
            ::execl(KIRVOLT_EXE, "kirvolt", homeFlag.c_str(), "--headless", "--fixed-step=0.0166666667",
                    static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits (generously: a loaded machine starts slowly) until `pid` holds the home:
// its id is in the lock file and its first frames are drawn.
bool waitUntilHolding(pid_t pid, const std::string& home, const std::string& log) {
    for (int i = 0; i < 1200; ++i) {
        if (kirvolt_test::fileText(home + "/home.lock") == std::to_string(pid) + "\n" &&
            kirvolt_test::fileText(log).find("kirvolt: video driver") != std::string::npos)
            return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A second kirvolt on a home in use stops before it reads or writes anything there,
// with status 2 and one line naming the home and the process that holds it; once the
// holder is killed (SIGKILL leaves no chance to clean up), the home opens at once.
TEST(OneGamePerHome, ASecondRunIsRefusedAndAKilledHoldersHomeOpensAtOnce) {
    ScratchDir dir;
    const std::string home = dir.path + "/home";
    const pid_t holder = startHolder(home, dir.path + "/holder.log");
    ASSERT_GT(holder, 0);
    const bool holding = waitUntilHolding(holder, home, dir.path + "/holder.log");
    if (!holding) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        FAIL() << kirvolt_test::fileText(dir.path + "/holder.log");
    }
    const kirvolt_test::ProcessRun second = kirvolt_test::runHeadless(dir, "--headless --frames=30");
    EXPECT_EQ(second.status, 2) << second.output;
    EXPECT_EQ(second.output, "kirvolt: the home directory '" + home + "' is in use by process " +
                                 std::to_string(holder) + "; one game runs on a home at a time\n");
    // The refused run stopped at its first line: the holder's lock file is as it wrote it.
    EXPECT_EQ(kirvolt_test::fileText(home + "/home.lock"), std::to_string(holder) + "\n");

    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status));
    const kirvolt_test::ProcessRun after = kirvolt_test::runHeadless(dir, "--headless --frames=1");
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output.find("is in use by process"), std::string::npos) << after.output;
}

// A home on a read-only mount is refused at start, as an empty one is: without
// this every save of the run fails and every purchase is refused. The mount is a
// read-only bind of the home in a mount namespace of the run's own (in a user
// namespace of its own where the user is not root).
TEST(ReadOnlyHome, AHomeOnAReadOnlyMountIsRefusedAtStart) {
    ScratchDir dir;
    const std::string home = dir.path + "/home";
    std::filesystem::create_directories(home + "/Documents");
    const std::string mountReadOnly = std::string(::geteuid() == 0 ? "unshare -m" : "unshare -rm") +
                                      " sh -c \"mount --bind '" + home + "' '" + home +
                                      "' && mount -o remount,bind,ro '" + home + "' '" + home + "' && ";
    const kirvolt_test::ProcessRun probe =
        kirvolt_test::runCommand(mountReadOnly + "! touch '" + home + "/probe' 2>/dev/null\"");
    if (probe.status != 0) ENGINE_SKIP_LACKING(Need::MountNamespace) << "no read-only bind mount here";
    const kirvolt_test::ProcessRun run =
        kirvolt_test::runCommand("cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY " + mountReadOnly +
                                 "'" KIRVOLT_EXE "' --home-dir='" + home + "' --headless --frames=30\"");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output,
              "kirvolt: the home directory '" + home + "' is read-only; give a directory with --home-dir=DIR\n");
    // The refusal is the run's first and only line: no frame ran.
    EXPECT_EQ(kirvolt_test::occurrences(run.output, "\n"), 1u) << run.output;
}

// The one-game lock is the home directory itself; the home's lock file only names
// the holder, written where it lies. A hard link there to a file outside the home
// (a backup made with "cp -al" leaves one), a FIFO, a directory or a link is left as
// it is with one line naming it (a link in the walk's own words), and the game plays;
// the outside file keeps its bytes.
TEST(InPlaceFiles, AnOddLockFileIsNamedAndLeftAloneAndTheGamePlays) {
    const struct {
        const char* title;
        std::function<void(const std::string& lock, const std::string& target)> plant;
        std::string line;  // after "'<lock>' "
    } rows[] = {
        {"a hard link",
         [](const std::string& lock, const std::string& target) { std::filesystem::create_hard_link(target, lock); },
         "has 2 links (its bytes are shared with a name elsewhere)"},
        {"a FIFO", [](const std::string& lock, const std::string&) { ::mkfifo(lock.c_str(), 0600); },
         "is a FIFO, not a regular file"},
        {"a directory", [](const std::string& lock, const std::string&) { std::filesystem::create_directory(lock); },
         "is a directory"},
        {"a link",
         [](const std::string& lock, const std::string& target) { std::filesystem::create_symlink(target, lock); },
         "is a link to '{target}'; nothing below '{home}' is reached through a link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        ScratchDir dir;
        const std::string home = dir.path + "/home";
        const std::string target = dir.path + "/elsewhere";
        std::filesystem::create_directories(home);
        std::ofstream(target) << "outside\n";
        const std::string lock = home + "/home.lock";
        row.plant(lock, target);
        std::string line = row.line;
        for (const auto& [field, value] : {std::pair<std::string, std::string>{"{target}", target}, {"{home}", home}})
            if (const size_t at = line.find(field); at != std::string::npos) line.replace(at, field.size(), value);
        const kirvolt_test::ProcessRun run = kirvolt_test::runHeadless(dir, "--headless --frames=2");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(kirvolt_test::occurrences(run.output,
                                            "kirvolt: '" + lock + "' " + line +
                                                "; the game plays, and a second game on this home cannot name this "
                                                "one\n"),
                  1u)
            << run.output;
        EXPECT_NE(run.output.find("kirvolt: presented 2 frames"), std::string::npos) << run.output;
        EXPECT_EQ(kirvolt_test::fileText(target), "outside\n");
    }
}

// A full home starts and plays, fresh or not: one line says it is full, and each save
// says in its own words why it fails. The file system is a small tmpfs mounted over
// the home in a mount namespace of the run's own, filled first: with no free block,
// or with no free inode (where no lock file could be made: the lock is the home's own).
// A run that buys twice on `home` mounted as a tmpfs of `options`, filled first by
// the shell command `fill`, in a mount namespace of its own; none where no such
// mount can be made here, `why` then saying so.
std::optional<kirvolt_test::ProcessRun> buyOnAFullHome(const std::string& dir, const std::string& home,
                                                       const std::string& options, const std::string& fill, int frames,
                                                       std::string& why) {
    const std::string inNamespace = std::string(::geteuid() == 0 ? "unshare -m" : "unshare -rm") + " sh -c \"";
    const std::string mountFull =
        "mount -t tmpfs -o " + options + " tmpfs '" + home + "' && { " + fill + "; true; } && ";
    const kirvolt_test::ProcessRun probe =
        kirvolt_test::runCommand(inNamespace + mountFull + "df -k '" + home + "' | tail -1\"");
    if (probe.status != 0) {
        why = probe.output;
        return std::nullopt;
    }
    std::ofstream(dir + "/buy.txt") << "30 begin 1 244 444\n31 end 1 244 444\n60 begin 2 60 164\n61 end 2 60 164\n";
    return kirvolt_test::runCommand("cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY " + inNamespace + mountFull +
                                    "'" KIRVOLT_EXE "' --home-dir='" + home +
                                    "' --headless --fixed-step=0.0166666667 --frames=" + std::to_string(frames) +
                                    " --store=local --store-auto-confirm=buy --input-replay=buy.txt\"");
}

TEST(FullHomeStarts, AFullHomeStartsPlaysAndEachSaveSaysWhy) {
    const struct {
        const char* title;
        std::string options;
        std::string fill;
        std::vector<std::string> saves;  // lines that must come, as their beginnings
    } rows[] = {
        {"no free block",
         "size=1m",
         "dd if=/dev/zero of=HOME/fill bs=4k 2>/dev/null",
         {"UserDefaults: 'HOME/Preferences/defaults.plist' could not be written (no space left on the device)",
          "SecurePropertyList: cannot write 'HOME/Documents/___a13/__a13.plist' (no space left on the device)"}},
        {"no free inode",
         "size=8m,nr_inodes=40",
         "i=0; while touch HOME/f\\$i 2>/dev/null; do i=\\$((i+1)); done",
         {"SecurePropertyList: cannot write 'HOME/Documents/___a13/__a13.plist' (no space left on the device"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        ScratchDir dir;
        const std::string home = dir.path + "/home";
        std::filesystem::create_directories(home);
        auto inHome = [&](std::string text) {
            for (size_t at; (at = text.find("HOME")) != std::string::npos;) text.replace(at, 4, home);
            return text;
        };
        std::string why;
        const std::optional<kirvolt_test::ProcessRun> played =
            buyOnAFullHome(dir.path, home, row.options, inHome(row.fill), 120, why);
        if (!played) ENGINE_SKIP_LACKING(Need::MountNamespace) << "no tmpfs mount here: " << why;
        const kirvolt_test::ProcessRun& run = *played;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("kirvolt: the home directory '" + home +
                                  "' is full (No space left on device); the game plays, and each save says why it "
                                  "fails until there is room\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("cannot be locked"), std::string::npos) << run.output;
        // Played to its end.
        EXPECT_NE(run.output.find("kirvolt: presented "), std::string::npos) << run.output;
        for (const std::string& save : row.saves)
            EXPECT_NE(run.output.find(inHome(save)), std::string::npos) << save << "\n" << run.output;
    }
}

// store_tally reads the stores as the game does: a FIFO where a store file should be
// (which a plain open would wait on for good), a link, a directory, another user's
// file or a ledger that fails its check (which the game keeps aside unread) ends it at
// once with a line naming the file and exit status 3, and no counts, so that "none"
// is never said of a file that was not read; what the game reads is counted, with
// status 0.
TEST(TallyOddFiles, AStoreFileTheGameDoesNotReadEndsItWithALineAndStatusThree) {
    const std::string ledger = "Documents/___a13/__a13.plist";
    const std::string transactions = "Library/LocalStore/transactions.plist";
    const std::string product = "com.example.arcadewalls.shields_small";
    // A ledger counting two of the product, as the game writes it.
    const std::string counted = [&] {
        engine::plist::Value::Dictionary entry{{"__c99", engine::plist::Value::integer(2)}};
        engine::plist::Value::Dictionary all{{product, engine::plist::Value::dictionary(std::move(entry))}};
        ScratchDir scratch;
        fw::SecurePropertyList list = fw::SecurePropertyList::open(scratch.path + "/ledger.plist");
        list.properties()["__b06"] = engine::plist::Value::dictionary(std::move(all));
        EXPECT_TRUE(list.flush());
        return kirvolt_test::fileText(scratch.path + "/ledger.plist");
    }();
    struct Row {
        const char* title;
        std::string file;
        std::function<void(const std::string& path, const std::string& target)> plant;
        std::string line;  // after "store_tally: "; empty: read, with `counts`
        std::string counts = "counted=0 purchased=0 finished=0\n";
    };
    std::vector<Row> rows{
        {"a FIFO at the ledger", ledger,
         [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); },
         "'{path}' is a FIFO, not a regular file"},
        {"a FIFO at the transactions", transactions,
         [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); },
         "'{path}' is a FIFO, not a regular file"},
        {"a directory at the ledger", ledger,
         [](const std::string& path, const std::string&) { std::filesystem::create_directory(path); },
         "'{path}' is a directory"},
        {"a link at the ledger", ledger,
         [](const std::string& path, const std::string& target) { std::filesystem::create_symlink(target, path); },
         "'{path}' is a link to '{target}'; nothing below '{home}' is reached through a link"},
        {"a ledger edited outside the game", ledger,
         [&](const std::string& path, const std::string&) {
             std::string edited = counted;
             edited.replace(edited.find("<integer>2</integer>"), 20, "<integer>9</integer>");
             std::ofstream(path) << edited;
         },
         "{path}: checksum mismatch"},
        {"the ledger as the game writes it", ledger,
         [&](const std::string& path, const std::string&) { std::ofstream(path) << counted; }, "",
         "counted=2 purchased=0 finished=0\n"},
        {"nothing yet", ledger, [](const std::string&, const std::string&) {}, ""},
    };
    if (::geteuid() != 0) engine::testing::leaveRowsOut({Need::Root}, "a ledger of another user: only root makes one");
    if (::geteuid() == 0)
        rows.push_back({"a ledger of another user, as the game writes it", ledger,
                        [&](const std::string& path, const std::string&) {
                            std::ofstream(path) << counted;
                            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        },
                        "'{path}' belongs to another user (uid 65534)"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        ScratchDir dir;
        const std::string home = dir.path + "/home";
        const std::string target = dir.path + "/elsewhere";
        std::ofstream(target) << counted;
        const std::string path = home + "/" + row.file;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        row.plant(path, target);
        std::string line = row.line;
        for (const auto& [field, value] :
             {std::pair<std::string, std::string>{"{path}", path}, {"{target}", target}, {"{home}", home}})
            for (size_t at; (at = line.find(field)) != std::string::npos;) line.replace(at, field.size(), value);
        // A generous deadline: the tally either ends at once or waits for good.
        const kirvolt_test::ProcessRun run =
            kirvolt_test::runCommand("timeout 120 '" STORE_TALLY_EXE "' '" + home + "' " + product);
        if (line.empty()) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, row.counts);
        } else {
            EXPECT_EQ(run.status, 3) << run.output;
            EXPECT_EQ(run.output, "store_tally: " + line + "; not counted\n");
        }
    }
    // The usage says what each status means.
    const kirvolt_test::ProcessRun usage = kirvolt_test::runCommand("'" STORE_TALLY_EXE "'");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("3 when a\nstore file is there but not read as the game reads it"), std::string::npos)
        << usage.output;
}

}  // namespace

namespace {

// Every entry below `directory` with its type and mode, as one text per entry.
std::vector<std::string> listingWithModes(const std::string& directory) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = std::filesystem::symlink_status(it->path(), ec);
        entries.push_back(it->path().string() + " type " + std::to_string(static_cast<int>(status.type())) + " mode " +
                          std::to_string(static_cast<unsigned>(status.permissions())) + " size " +
                          (status.type() == std::filesystem::file_type::regular
                               ? std::to_string(std::filesystem::file_size(it->path(), ec))
                               : std::string("-")));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

// A link anywhere under the home (Library, Documents, or a folder below either) leads
// nothing out of it: a run that plays, buys and saves makes, opens, renames and
// deletes nothing at the link's target (its listing and modes are the same after
// the run), and a line names the link.
TEST(LinksUnderHome, NothingIsMadeOpenedRenamedOrDeletedAtALinksTarget) {
    const char* const linked[] = {"Library", "Documents", "Library/LocalStore", "Library/Keychain", "Documents/__udv3"};
    for (const char* where : linked) {
        SCOPED_TRACE(where);
        ScratchDir dir;
        const std::string home = dir.path + "/home";
        const std::string target = dir.path + "/target";
        // What the stores would touch there: an earlier crash report (read, then
        // renamed or deleted), a folder whose mode the keychain would tighten, a
        // store of each kind, and a killed save's temporary.
        for (const char* folder : {"Crashes", "Keychain", "LocalStore", "__udv3", "userdata"})
            std::filesystem::create_directories(target + "/" + folder);
        std::filesystem::permissions(target + "/Keychain", std::filesystem::perms(0755));
        std::ofstream(target + "/Crashes/crash-999999.txt") << "signal: SIGSEGV\n";
        std::ofstream(target + "/crash-999998.txt") << "signal: SIGSEGV\n";
        std::ofstream(target + "/keychain.plist") << "<plist>";
        std::ofstream(target + "/transactions.plist") << "<plist>";
        std::ofstream(target + "/transactions.plist.tmp.Ab12Cd") << "half";
        std::ofstream(target + "/userdata/options") << "options";
        const std::string link = home + "/" + where;
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::create_directory_symlink(target, link);
        const std::vector<std::string> before = listingWithModes(target);

        {
            std::ofstream replay(dir.path + "/buys.txt");
            replay << "30 begin 1 244 444\n31 end 1 244 444\n60 begin 2 60 164\n61 end 2 60 164\n";
        }
        const kirvolt_test::ProcessRun run = kirvolt_test::runHeadless(
            dir,
            "--headless --fixed-step=0.0166666667 --frames=150 --store=local --store-auto-confirm=buy "
            "--frame-stats --input-replay=buys.txt");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("'" + link + "' is a link to '" + target + "'"), std::string::npos) << run.output;
        EXPECT_EQ(listingWithModes(target), before);
    }
}

// As root, the home named in a shared folder (sticky and writable by all, as /tmp)
// follows a link there only as the kernel's guard would, and passes a folder there
// only where it is root's own or the shared folder owner's, whatever names it:
// another user's link or folder at the home's own name or on its way, given by
// --home-dir=, ENGINE_HOME_DIR, XDG_DATA_HOME or HOME (whose default home, like the
// fixed one used without HOME, is a folder of that name in a folder anyone could have
// made it in first), ends the start with status 2 and the home's line naming the entry,
// and nothing is made where it leads. The user's own link there, the folder owner's
// link or folder, and any user's link or folder in a folder that is not shared lead
// the home as before. The kernel's own guard is off here, and the program does not
// count on it.
TEST(SharedFolderHome, AnotherUsersLinkOrFolderInASharedFolderDoesNotLeadTheHome) {
    if (::geteuid() != 0) ENGINE_SKIP_LACKING(Need::Root) << "only root makes a link another user's";
    constexpr uid_t kOther = 65534;
    ScratchDir dir;
    ::chmod(dir.path.c_str(), 0755);
    const std::string sticky = dir.path + "/sticky", rootOnly = dir.path + "/rootonly";
    const std::string theirs = dir.path + "/theirs", plain = dir.path + "/plain";
    for (const std::string& folder : {sticky, rootOnly, theirs, plain}) std::filesystem::create_directories(folder);
    ::chmod(sticky.c_str(), 01777);
    ::chmod(theirs.c_str(), 01777);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    ::chmod(rootOnly.c_str(), 0700);
    std::ofstream(rootOnly + "/victim") << "root's own";
    auto link = [](const std::string& to, const std::string& at, uid_t owner) {
        std::filesystem::create_symlink(to, at);
        EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
    };
    auto folder = [](const std::string& at, uid_t owner) {
        std::filesystem::create_directories(at);
        EXPECT_EQ(::chown(at.c_str(), owner, owner), 0) << at;
    };
    for (const char* name : {"home", "xdg", "user"}) link("../rootonly", sticky + "/" + name, kOther);
    link("../rootonly/new", sticky + "/dangling", kOther);
    link("home", sticky + "/mine-to-theirs", 0);
    std::filesystem::create_directories(sticky + "/shared-xdg");
    ::chmod((sticky + "/shared-xdg").c_str(), 01777);
    for (const char* name : {"their-home", "their-way", "shared-xdg/arcade_engine"})
        folder(sticky + "/" + name, kOther);
    folder(sticky + "/their-way/home", kOther);
    const std::string kirvolt = "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY ";
    const std::string flags = " --headless --frames=3 --frame-stats";
    const std::string refused = "it is another user's link in a shared folder";
    const std::string theirFolder = " is another user's folder in a shared folder";
    const std::string hint = "); give a directory with --home-dir=DIR\n";
    const std::vector<std::string> before = listingWithModes(rootOnly);
    const std::vector<std::string> theirsBefore = listingWithModes(sticky + "/their-way");
    const struct {
        const char* title;
        std::string environment, home, line;
    } rows[] = {
        {"--home-dir= at the link", "", "--home-dir=sticky/home",
         "kirvolt: the home directory '" + sticky + "/home' cannot be opened (" + refused + hint},
        {"--home-dir= through the link", "", "--home-dir=./sticky/home/game",
         "kirvolt: the home directory '" + sticky + "/home/game' cannot be opened (" + sticky +
             "/home is another user's link in a shared folder" + hint},
        {"a link to a folder not made yet", "", "--home-dir=" + sticky + "/dangling",
         "kirvolt: the home directory '" + sticky + "/dangling' cannot be opened (" + refused + hint},
        {"the user's own link to theirs, which is named", "", "--home-dir=sticky/mine-to-theirs",
         "kirvolt: the home directory '" + sticky + "/mine-to-theirs' cannot be opened (" + sticky +
             "/home is another user's link in a shared folder" + hint},
        {"ENGINE_HOME_DIR", "ENGINE_HOME_DIR=sticky/home ", "",
         "kirvolt: the home directory '" + sticky + "/home' cannot be opened (" + refused + hint},
        {"XDG_DATA_HOME", "-u ENGINE_HOME_DIR XDG_DATA_HOME='" + sticky + "/xdg' ", "",
         "kirvolt: the home directory '" + sticky + "/xdg/arcade_engine' cannot be opened (" + sticky +
             "/xdg is another user's link in a shared folder" + hint},
        {"HOME", "-u ENGINE_HOME_DIR -u XDG_DATA_HOME HOME='" + sticky + "/user' ", "",
         "kirvolt: the home directory '" + sticky + "/user/.local/share/arcade_engine' cannot be opened (" + sticky +
             "/user is another user's link in a shared folder" + hint},
        {"their folder as the home", "", "--home-dir=sticky/their-home",
         "kirvolt: the home directory '" + sticky + "/their-home' cannot be opened (it" + theirFolder + hint},
        {"their folder on the home's way", "", "--home-dir=sticky/their-way/home",
         "kirvolt: the home directory '" + sticky + "/their-way/home' cannot be opened (" + sticky + "/their-way" +
             theirFolder + hint},
        {"the default home made first by them", "-u ENGINE_HOME_DIR XDG_DATA_HOME='" + sticky + "/shared-xdg' ", "",
         "kirvolt: the home directory '" + sticky + "/shared-xdg/arcade_engine' cannot be opened (it" + theirFolder +
             hint},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const kirvolt_test::ProcessRun run =
            kirvolt_test::runCommand(kirvolt + row.environment + "'" KIRVOLT_EXE "' " + row.home + flags);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
        EXPECT_EQ(listingWithModes(rootOnly), before);
        EXPECT_EQ(listingWithModes(sticky + "/their-way"), theirsBefore);
    }
    // What the kernel's guard follows leads the home as before, and a folder where only
    // its owner and the user could have put it is passed: there the game plays and holds it.
    link("../rootonly/mine", sticky + "/mine", 0);
    link("../rootonly/owner", theirs + "/owner", kOther);
    link("../rootonly/other", plain + "/other", kOther);
    folder(theirs + "/owners", kOther);
    folder(plain + "/others", kOther);
    folder(sticky + "/root-made", 0);
    for (const char* home : {"sticky/mine", "theirs/owner", "plain/other", "theirs/owners/home", "plain/others/home",
                             "sticky/root-made/home"}) {
        SCOPED_TRACE(home);
        const kirvolt_test::ProcessRun run =
            kirvolt_test::runCommand(kirvolt + "'" KIRVOLT_EXE "' --home-dir=" + home + flags);
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string made = std::filesystem::canonical(dir.path + "/" + home).string();
        EXPECT_TRUE(std::filesystem::exists(made + "/home.lock")) << run.output;
        EXPECT_TRUE(std::filesystem::exists(made + "/Documents/stats_1.csv")) << run.output;
    }
}

// A home that could not be made says so, naming the folder it could not make; one
// that could not be passed says that it could not be opened.
TEST(SharedFolderHomeWords, AHomeThatCouldNotBeMadeSaysSoNamingTheFolder) {
    ScratchDir dir;
    std::ofstream(dir.path + "/a-file") << "not a folder";
    const struct {
        std::string home, line;
    } rows[] = {
        // The process file system makes no folder.
        {"/proc/kirvolt-home/game",
         "kirvolt: the home directory '/proc/kirvolt-home/game' cannot be made (/proc/kirvolt-home: No such file or "
         "directory); give a directory with --home-dir=DIR\n"},
        {dir.path + "/a-file/home", "kirvolt: the home directory '" + dir.path + "/a-file/home' cannot be opened (" +
                                        dir.path + "/a-file is not a folder); give a directory with --home-dir=DIR\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.home);
        const kirvolt_test::ProcessRun run =
            kirvolt_test::runHeadless(dir, "--home-dir=" + row.home + " --headless --frames=2");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(run.output.find(row.line), 0u) << run.output;
    }
}

namespace {

// The variables a test sets, put back as they were when it ends.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::vector<std::string> names) {
        for (std::string& name : names) {
            const char* value = std::getenv(name.c_str());
            m_saved.emplace_back(std::move(name), value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~SavedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace

// As root, a folder the libraries write under (the sound client's, the shader cache,
// the fonts' and the session bus's), as the environment names it, is held to the
// home's rule before any library starts: where the rule refuses it (another user's
// link or folder in a shared folder on its way; for the sound client's cookie, a file
// there a written file may not be) it is unset, so that the library falls back as
// without it, with one line naming it; the user's own folder there, the folder
// owner's, one in a folder that is not shared and one not made yet are left as they
// are, without a word. The run itself writes nothing where a refused one leads.
TEST(SharedFolderHomeLibraries, AFolderTheLibrariesWriteUnderIsUnsetWhereTheHomesRuleRefusesIt) {
    if (::geteuid() != 0) ENGINE_SKIP_LACKING(Need::Root) << "only root makes a link another user's";
    constexpr uid_t kOther = 65534;
    ScratchDir dir;
    ::chmod(dir.path.c_str(), 0755);
    const std::string sticky = dir.path + "/sticky", rootOnly = dir.path + "/rootonly", plain = dir.path + "/plain";
    for (const std::string& folder : {sticky, rootOnly, plain, sticky + "/mine", sticky + "/their-cache"})
        std::filesystem::create_directories(folder);
    ::chmod(sticky.c_str(), 01777);
    ::chmod(rootOnly.c_str(), 0700);
    std::ofstream(rootOnly + "/victim") << "root's own";
    std::ofstream(sticky + "/cookie") << "their cookie";
    for (const char* name : {"u", "cfg", "mesa"}) std::filesystem::create_symlink("../rootonly", sticky + "/" + name);
    std::filesystem::create_symlink("../rootonly", plain + "/other");
    for (const std::string& theirs : {sticky + "/u", sticky + "/cfg", sticky + "/mesa", plain + "/other"})
        ASSERT_EQ(::lchown(theirs.c_str(), kOther, kOther), 0);
    // Their folder (not a shared one) holding a shared folder of root's: ".." out of it
    // is the way back to their folder, no entry of the shared folder's.
    std::filesystem::create_directories(plain + "/theirs/shared");
    ::chmod((plain + "/theirs/shared").c_str(), 01777);
    for (const std::string& theirs : {sticky + "/their-cache", sticky + "/cookie", plain + "/theirs"})
        ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    const std::string unused = "); the libraries run as if it were unset";
    const struct {
        const char* variable;
        std::string value, refused;  // empty: left as it is
    } rows[] = {
        {"HOME", sticky + "/u", "it is another user's link in a shared folder"},
        {"XDG_CACHE_HOME", sticky + "/their-cache", "it is another user's folder in a shared folder"},
        {"XDG_RUNTIME_DIR", sticky + "/u/run", sticky + "/u is another user's link in a shared folder"},
        {"MESA_SHADER_CACHE_DIR", sticky + "/their-cache/mesa",
         sticky + "/their-cache is another user's folder in a shared folder"},
        {"PULSE_COOKIE", sticky + "/cookie", "it is another user's file in a shared folder"},
        {"TMPDIR", sticky + "/cfg", "it is another user's link in a shared folder"},
        {"XDG_CONFIG_HOME", sticky + "/mine", ""},
        {"XDG_DATA_HOME", plain + "/other", ""},
        {"PULSE_RUNTIME_PATH", sticky + "/not-yet/pulse", ""},
        {"PULSE_STATE_PATH", sticky + "/mine/state", ""},
        {"XDG_STATE_HOME", plain + "/theirs/shared/..", ""},
        {"TEMP", "", ""},
    };
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.variable);
    {
        const SavedEnvironment saved(names);
        std::vector<std::string> lines;
        for (const auto& row : rows) {
            ::setenv(row.variable, row.value.c_str(), 1);
            if (!row.refused.empty())
                lines.push_back(std::string(row.variable) + " '" + row.value + "' is not used (" + row.refused +
                                unused);
        }
        EXPECT_EQ(app::setAsideRefusedLibraryFolders(), lines);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.variable);
            const char* now = std::getenv(row.variable);
            if (row.refused.empty()) {
                EXPECT_STREQ(now, row.value.c_str());
            } else {
                EXPECT_EQ(now, nullptr);
            }
        }
    }

    // The run: the shader cache it would fill goes where the rule allows, nothing to
    // the folder their links lead to.
    const std::vector<std::string> before = listingWithModes(rootOnly);
    const kirvolt_test::ProcessRun run = kirvolt_test::runCommand(
        "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u MESA_SHADER_CACHE_DISABLE -u XDG_RUNTIME_DIR " +
        "HOME='" + dir.path + "/user' XDG_CONFIG_HOME='" + sticky + "/cfg' XDG_CACHE_HOME='" + dir.path +
        "/cache' MESA_SHADER_CACHE_DIR='" + sticky + "/mesa' '" KIRVOLT_EXE "' --home-dir=home --headless --frames=3");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* variable : {"XDG_CONFIG_HOME", "MESA_SHADER_CACHE_DIR"})
        EXPECT_NE(run.output.find(std::string("kirvolt: ") + variable + " '"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("kirvolt: HOME '"), std::string::npos) << run.output;
    EXPECT_EQ(listingWithModes(rootOnly), before);
}

namespace {

// Whether `relative` (any length) names a regular file below the folder `top`, looked
// up a name at a time, as no path that long can be named in one call.
bool regularFileBelow(const std::string& top, const std::string& relative) {
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    for (size_t slash; folder >= 0 && (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
        const int next = ::openat(folder, relative.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    struct stat st {};
    const bool found = folder >= 0 && ::fstatat(folder, relative.substr(at).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(st.st_mode);
    if (folder >= 0) ::close(folder);
    return found;
}

}  // namespace

// A home is reached a name at a time, so the length of its whole path sets no bound:
// a home near the system's bound on a path, or past it, plays and saves its frame
// statistics and its stores as any other, where the statistics once found "no free
// file name" and a home past the bound was refused.
TEST(SharedFolderHomeLongPath, AHomeNearOrPastThePathBoundSavesTheStatisticsAndTheStores) {
    ScratchDir dir;
    for (const size_t length : {size_t(4090), size_t(4200)}) {
        SCOPED_TRACE(length);
        std::string relative = "long";
        while (dir.path.size() + 1 + relative.size() + 201 <= length) relative += "/" + std::string(200, 'd');
        relative += "/" + std::string(length - dir.path.size() - 1 - relative.size() - 1, 'x');
        const kirvolt_test::ProcessRun run =
            kirvolt_test::runHeadless(dir, "--home-dir=" + relative + " --headless --frames=3 --frame-stats");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("saveCSV - "), std::string::npos) << run.output;
        for (const char* file :
             {"Documents/stats_1.csv", "Preferences/defaults.plist", "Library/Keychain/keychain.plist", "home.lock"})
            EXPECT_TRUE(regularFileBelow(dir.path, relative + "/" + file)) << file << "\n" << run.output;
        // Removed by descriptors: removal by whole names stops at the bound.
        EXPECT_EQ(kirvolt_test::runCommand("rm -rf '" + dir.path + "/long'").status, 0);
    }
}

namespace {

// Every entry below `directory` with its kind, size and time of change, so that a
// file rewritten with the same bytes shows too.
std::vector<std::string> listingWithTimes(const std::string& directory) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        entries.push_back(it->path().string() + " mode " + std::to_string(st.st_mode) + " size " +
                          std::to_string(st.st_size) + " changed " + std::to_string(st.st_ctim.tv_sec) + "." +
                          std::to_string(st.st_ctim.tv_nsec) + " inode " + std::to_string(st.st_ino));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Waits for `pid` to end, generously (a loaded machine quits slowly); its status, or
// -1 when it had to be killed.
int waitForEnd(pid_t pid) {
    for (int i = 0; i < 1800; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

// A game holds its home from its start to its end: its home moved away during the run
// (renamed, or replaced by a link) and a second game started on a new folder at the
// same name, the first game's quit writes nothing into that folder; its saves go on in
// the folder it holds, wherever that is now, and one line says so, naming the home.
// Removed during the run, the home is not made again by the quit: its saves are
// skipped, and one line says so, in place of a line from each store.
TEST(HeldHomeOnlyRun, TheQuitOfAGameWhoseHomeWasMovedOrRemovedWritesNothingAtItsName) {
    const struct {
        const char* title;
        std::string change;  // a shell command on HOME, in the test's folder
        bool secondGame;     // a second game plays on HOME's name before the first quits
        std::string held;    // where the first game's quit saves, relative to the test's folder; empty: nowhere
        std::string line;    // after "kirvolt: the home directory '<home>' "
    } rows[] = {
        {"renamed, and a second game on a new folder at its name", "mv home home.old", true, "home.old",
         "was moved during the run; the game goes on saving in the folder it has held since the start, now at "
         "'{dir}/home.old', and writes nothing at '{dir}/home'"},
        {"replaced by a link to another folder", "mv home home.old && mkdir other && ln -s other home", false,
         "home.old",
         "was moved during the run; the game goes on saving in the folder it has held since the start, now at "
         "'{dir}/home.old', and writes nothing at '{dir}/home'"},
        // The game may make a folder in it while rm empties it: rm is run again then.
        {"removed", "for i in 1 2 3 4 5 6 7 8 9 10; do rm -rf home 2>/dev/null && break; done; ! test -e home", false,
         "", "was removed during the run; it is not made again, and the game's saves are skipped from now on"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        ScratchDir dir;
        const std::string home = dir.path + "/home";
        const std::string log = dir.path + "/first.log";
        const pid_t first = startHolder(home, log);
        ASSERT_GT(first, 0);
        // Changed once the run is under way: its start-up has made and read what it needs.
        bool playing = waitUntilHolding(first, home, log);
        for (int i = 0;
             playing && i < 1200 && kirvolt_test::fileText(log).find("first frame presented") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!playing || kirvolt_test::fileText(log).find("first frame presented") == std::string::npos) {
            ::kill(first, SIGKILL);
            ::waitpid(first, nullptr, 0);
            FAIL() << kirvolt_test::fileText(log);
        }
        ASSERT_EQ(kirvolt_test::runCommand("cd '" + dir.path + "' && " + row.change).status, 0);
        if (row.secondGame) {
            const kirvolt_test::ProcessRun second = kirvolt_test::runHeadless(dir, "--headless --frames=30");
            EXPECT_EQ(second.status, 0) << second.output;
        }
        const std::vector<std::string> atTheName = listingWithTimes(home);
        const bool homeThere = std::filesystem::exists(std::filesystem::symlink_status(home));
        ASSERT_EQ(::kill(first, SIGTERM), 0);
        EXPECT_EQ(waitForEnd(first), 0);
        const std::string output = kirvolt_test::fileText(log);
        EXPECT_EQ(listingWithTimes(home), atTheName) << "the quit wrote at the home's name\n" << output;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(home)), homeThere) << output;
        if (!row.held.empty()) {
            EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + row.held + "/Documents/QVGameKit/qvgamekit.plist"))
                << "the quit's save is not in the folder held\n"
                << output;
        }
        std::string line = row.line;
        for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir.path);
        EXPECT_EQ(kirvolt_test::occurrences(output, "kirvolt: the home directory '" + home + "' " + line + "\n"), 1u)
            << output;
        EXPECT_EQ(kirvolt_test::occurrences(output, "the home directory '" + home + "' was"), 1u) << output;
        // No store says a save of its own failed: the home's one line said it.
        for (const char* failed : {"could not be written", "cannot write", "cannot make", "Failed to save"})
            EXPECT_EQ(output.find(failed), std::string::npos) << output;
    }
}

// A full home fails every save of the run: each failed save is one line, and the same
// failure of a store again right after is counted, not written again, the count
// coming as one line ("(N more times)") when the store next saves or the run ends.
TEST(HeldHomeOnlyFullDisk, EachFailedSaveIsOneLineAndItsRepeatsACount) {
    ScratchDir dir;
    const std::string home = dir.path + "/home";
    std::filesystem::create_directories(home);
    std::string why;
    const std::optional<kirvolt_test::ProcessRun> played =
        buyOnAFullHome(dir.path, home, "size=1m", "dd if=/dev/zero of='" + home + "/fill' bs=4k 2>/dev/null", 180, why);
    if (!played) ENGINE_SKIP_LACKING(Need::MountNamespace) << "no tmpfs mount here: " << why;
    const kirvolt_test::ProcessRun& run = *played;
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> failures;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("could not be written") != std::string::npos || line.find("cannot write") != std::string::npos ||
            line.find("cannot make") != std::string::npos || line.find("Failed to save") != std::string::npos)
            failures.push_back(line);
    ASSERT_FALSE(failures.empty()) << run.output;
    size_t counts = 0;
    for (const std::string& line : failures) {
        EXPECT_EQ(std::count(failures.begin(), failures.end(), line), 1) << line << "\n" << run.output;
        counts += line.find(" more time") != std::string::npos;
        // The store data's failed save is one line that says why, not a second line.
        EXPECT_NE(line.find("PlistFileBackend: "), 0u) << line;
    }
    EXPECT_GT(counts, 0u) << run.output;
}

// The home's refusals say what to do: give another folder with --home-dir=DIR. A
// default home in a HOME that does not exist is refused so, and nothing is made at
// HOME's name; a HOME that is there, or an XDG_DATA_HOME not made yet, is played in.
TEST(HeldHomeOnlyRefusals, EachRefusalOfTheHomeGivesTheFlagAndAMissingHomeIsNotMade) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.path + "/user");
    const std::string hint = "; give a directory with --home-dir=DIR\n";
    const std::string kirvolt = "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u ENGINE_HOME_DIR ";
    struct Row {
        const char* title;
        std::string environment, flags, line;  // line empty: plays
        std::string notMade;
    };
    std::vector<Row> rows{
        {"a HOME that does not exist", "-u XDG_DATA_HOME HOME='" + dir.path + "/nonexistent' ", "",
         "kirvolt: the home directory '" + dir.path +
             "/nonexistent/.local/share/arcade_engine' cannot be made (HOME '" + dir.path +
             "/nonexistent' does not exist)" + hint,
         dir.path + "/nonexistent"},
        {"a HOME that is there", "-u XDG_DATA_HOME HOME='" + dir.path + "/user' ", "", "", ""},
        {"an XDG_DATA_HOME not made yet", "XDG_DATA_HOME='" + dir.path + "/xdg/data' ", "", "", ""},
        {"a home that cannot be made", "", "--home-dir=/proc/kirvolt-home/game",
         "kirvolt: the home directory '/proc/kirvolt-home/game' cannot be made (/proc/kirvolt-home: No such file or "
         "directory)" +
             hint,
         ""},
    };
    if (::geteuid() != 0)
        engine::testing::leaveRowsOut({Need::Root}, "another user's folder as the home: only root makes one");
    if (::geteuid() == 0) {
        const std::string sticky = dir.path + "/sticky";
        std::filesystem::create_directories(sticky + "/theirs");
        ::chmod(dir.path.c_str(), 0755);
        ::chmod(sticky.c_str(), 01777);
        EXPECT_EQ(::chown((sticky + "/theirs").c_str(), 65534, 65534), 0);
        rows.push_back({"another user's folder in a shared folder", "", "--home-dir=sticky/theirs",
                        "kirvolt: the home directory '" + sticky +
                            "/theirs' cannot be opened (it is another user's folder in a shared folder)" + hint,
                        ""});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const kirvolt_test::ProcessRun run = kirvolt_test::runCommand(kirvolt + row.environment + "'" KIRVOLT_EXE "' " +
                                                                      row.flags + " --headless --frames=1");
        if (row.line.empty()) {
            EXPECT_EQ(run.status, 0) << run.output;
        } else {
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_EQ(run.output, row.line);
        }
        if (!row.notMade.empty()) {
            EXPECT_FALSE(std::filesystem::exists(row.notMade)) << "a missing HOME was made";
        }
    }
}
