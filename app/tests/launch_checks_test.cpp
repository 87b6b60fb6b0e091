// What kirvolt checks of its command line before anything runs: every file a flag
// names (the screenshot's path, which it writes only after the whole run, among
// them), and the surface the display size and scale make together. A refused run
// starts no view ("video driver" is the view's first line) and leaves nothing
// behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/screenshot.h"
#include "app/tests/kirvolt_process.h"
#include "engine/foundation/testing/machine_needs.h"
#include "platform/device/launch_options.h"

using engine::testing::Need;

namespace {

using kirvolt_test::ProcessRun;
using kirvolt_test::readPng;
using kirvolt_test::runHeadless;
using kirvolt_test::ScratchDir;

namespace fs = std::filesystem;

// Every name under `dir`, for a check that a run made nothing there.
std::set<std::string> namesUnder(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
    return names;
}

// A path the last frame cannot be written to is refused before the run starts, as
// a bridge log's is, not after the whole run: status 1 and a line naming the path
// and what is wrong.
TEST(ScreenshotPathFirst, APathThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    ScratchDir dir;
    fs::create_directories(dir.path + "/shots");
    std::ofstream(dir.path + "/plain.txt") << "a file, not a folder\n";
    fs::create_symlink("plain.txt/.", dir.path + "/dotted.png");
    const struct {
        const char* path;
        const char* why;
    } rows[] = {
        {"missing/shot.png", "no folder missing)"},
        // A path that ends in "/." or "/.." names a folder, as the kernel reads it.
        {"shot.png/.", "it names a folder, not a file)"},
        {"plain.txt/.", "it names a folder, not a file)"},
        {"shots/..", "it names a folder, not a file)"},
        {"dotted.png", "it names a folder, not a file)"},
        {"shots/deeper/still/shot.png", "no folder shots/deeper/still)"},
        {"plain.txt/shot.png", "plain.txt is not a folder)"},
        {"shots", "it is a folder)"},
        {"shots/", "it names a folder, not a file)"},
        {"shot.png/", "it names a folder, not a file)"},
        {".", "it names a folder, not a file)"},
        // A folder nobody may make files in, even the superuser.
        {"/sys/kirvolt-shot.png", "/sys: "},
    };
    const std::set<std::string> before = namesUnder(dir.path);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const ProcessRun run = runHeadless(dir, std::string("--headless --frames=2 --screenshot=") + row.path);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("kirvolt: --screenshot: ") + row.path + ": cannot be written ("),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(row.why), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
    }
    // The home the runs held is all they made.
    std::set<std::string> after = namesUnder(dir.path);
    std::erase_if(after, [&](const std::string& name) { return name.starts_with(dir.path + "/home"); });
    EXPECT_EQ(after, before);
    EXPECT_EQ(kirvolt_test::fileText(dir.path + "/plain.txt"), "a file, not a folder\n");
}

// Paths that can be written run as before and leave only the picture: relative to
// the working directory, a file already there (written over), and a link to a file
// not made yet in a folder that is there.
TEST(ScreenshotPathFirst, WritablePathsRunAndGetThePicture) {
    ScratchDir dir;
    fs::create_directories(dir.path + "/shots");
    fs::create_directories(dir.path + "/elsewhere");
    std::ofstream(dir.path + "/shots/old.png") << "not a picture yet";
    fs::create_symlink(dir.path + "/elsewhere/linked.png", dir.path + "/shots/link.png");
    for (const char* path : {"shot.png", "shots/old.png", "shots/link.png"}) {
        SCOPED_TRACE(path);
        const ProcessRun run =
            runHeadless(dir, std::string("--headless --fixed-step=0.0166666667 --frames=2 --screenshot=") + path);
        EXPECT_EQ(run.status, 0) << run.output;
        kirvolt_test::Picture shot;
        EXPECT_TRUE(readPng(dir.path + "/" + path, shot)) << run.output;
        EXPECT_EQ(shot.width, 320);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".kirvolt"), std::string::npos) << entry.path();
}

// The picture goes to its file whole or not at all: a write the file system refuses
// part way (here a file size limit smaller than the picture) ends the run with status
// 1 and the error, and leaves the file that was there as it was, with nothing beside
// it.
TEST(ScreenshotPathFirst, AWriteThatFailsLeavesTheOldPicture) {
    ScratchDir dir;
    std::ofstream(dir.path + "/old.png") << "the last run's picture";
    // The size limit in the shell's blocks (512 or 1024 bytes): far below a 640x960
    // picture, above what the run writes in its home. Its signal is ignored, so that
    // the write fails rather than the process.
    const ProcessRun run = kirvolt_test::runCommand(
        "cd '" + dir.path +
        "' && trap '' XFSZ && ulimit -f 16 && exec env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE
        "' --home-dir=home --headless --fixed-step=0.0166666667 --frames=2 --display-size=640x960 "
        "--screenshot=old.png");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("kirvolt: --screenshot: old.png: File too large"), std::string::npos) << run.output;
    EXPECT_EQ(kirvolt_test::fileText(dir.path + "/old.png"), "the last run's picture");
    std::set<std::string> names = namesUnder(dir.path);
    std::erase_if(names, [&](const std::string& name) { return name.starts_with(dir.path + "/home"); });
    EXPECT_EQ(names, std::set<std::string>{dir.path + "/old.png"});
}

// The flags of --help whose value is a file ("=FILE").
std::vector<std::string> fileFlags() {
    std::vector<std::string> flags;
    std::istringstream lines(platform::launchUsage("kirvolt"));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("=FILE ");
        if (line.rfind("  --", 0) == 0 && at != std::string::npos) flags.push_back(line.substr(2, at - 2));
    }
    return flags;
}

// kirvolt from `dir` as runHeadless, ended by SIGKILL after a generous bound, so
// that a run that waits for good fails the case rather than hangs it.
ProcessRun runBounded(const ScratchDir& dir, const std::string& flags) {
    return kirvolt_test::runCommand(
        "cd '" + dir.path +
        "' && timeout -s KILL 300 env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir=home " + flags);
}

// Every flag that names a file is checked before anything runs, in the same words,
// and no check or open waits: a FIFO that no process writes or reads is refused
// (it used to be waited on for good as a bridge log, and found only after the whole
// run as a screenshot), as are a folder and a device where a file is read. A new
// file flag that the check does not know fails here. A FIFO that a process reads is
// written as before.
TEST(ScreenshotPathFirst, EveryFileFlagIsCheckedBeforeTheRunInTheSameWords) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path + "/folder");
    const std::vector<std::string> flags = fileFlags();
    ASSERT_GE(flags.size(), 6u) << platform::launchUsage("kirvolt");
    for (const std::string& flag : flags) {
        platform::LaunchOptions options;
        const std::string arg = flag + "=" + dir.path + "/fifo";
        const char* argv[] = {"kirvolt", arg.c_str()};
        std::string error;
        ASSERT_TRUE(platform::parseLaunchOptions(2, argv, options, error)) << error;
        const std::vector<platform::NamedFile> named = platform::namedFiles(options);
        ASSERT_EQ(named.size(), 1u) << flag << " names a file that nothing checks";
        const bool written =
            named[0].use == platform::FileUse::Written || named[0].use == platform::FileUse::WrittenAtEnd;
        struct Row {
            std::string path, why;
        };
        std::vector<Row> rows = {
            {dir.path + "/fifo", written ? "it is a FIFO that no process reads" : "it is a FIFO, not a regular file"},
            {dir.path + "/folder", "it is a folder"},
        };
        if (!written) rows.push_back({"/dev/zero", "it is a device, not a regular file"});
        for (const Row& row : rows) {
            SCOPED_TRACE(flag + "=" + row.path);
            const ProcessRun run = runBounded(dir, "--headless --frames=2 " + flag + "=" + row.path);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("kirvolt: " + flag + ": " + row.path + ": cannot be " +
                                      (written ? "written (" : "read (") + row.why + ")\n"),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
        }
    }
    // A FIFO that a process reads takes what the run writes: the bridge log's lines as
    // they come, the picture at the end, both whole.
    ASSERT_EQ(::mkfifo((dir.path + "/picture").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path + "/log").c_str(), 0600), 0);
    const ProcessRun run = kirvolt_test::runCommand(
        "cd '" + dir.path +
        "' || exit 1; cat picture > picture.png & cat log > log.txt & "
        "timeout -s KILL 300 env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE
        "' --home-dir=home --headless --fixed-step=0.0166666667 --frames=2 --screenshot=picture --bridge-log=log; "
        "status=$?; wait; exit $status");
    EXPECT_EQ(run.status, 0) << run.output;
    kirvolt_test::Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/picture.png", shot)) << run.output;
    EXPECT_EQ(shot.width, 320);
    EXPECT_NE(kirvolt_test::fileText(dir.path + "/log.txt").find(" event main_menu_appeared\n"), std::string::npos)
        << run.output;
}

// Where the folder takes no new file but the file there may be written (a folder of
// another user holding a file all may write, another user's such file in a sticky
// folder), the picture is written where the file lies, as it always was, rather
// than refused before the run or after it; the file keeps its owner and
// permissions, and nothing is left beside it. A file that may not be written, or a
// new name there, is still refused before the run.
TEST(ScreenshotPathFirst, AFileTheUserMayWriteIsWrittenWhereItLiesWhenItsFolderTakesNoNewFile) {
    ScratchDir dir;
    ::chmod(dir.path.c_str(), 0755);
    const bool root = ::geteuid() == 0;
    // As root the runs are another user's (nobody), so that the folder's permissions hold.
    const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string folder = dir.path + "/folder", sticky = dir.path + "/sticky", home = dir.path + "/home";
    for (const std::string& made : {folder, sticky, home}) std::filesystem::create_directories(made);
    for (const std::string& file : {folder + "/open.png", folder + "/closed.png", sticky + "/open.png"})
        std::ofstream(file) << "the last run's picture";
    ::chmod((folder + "/open.png").c_str(), 0666);
    ::chmod((sticky + "/open.png").c_str(), 0666);
    ::chmod((folder + "/closed.png").c_str(), 0444);
    ::chmod(sticky.c_str(), 01777);
    if (root) {
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    }
    auto run = [&](const std::string& path) {
        return kirvolt_test::runCommand(
            "cd '" + dir.path + "' && " + as + "env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir='" +
            home + "' --headless --fixed-step=0.0166666667 --frames=2 --screenshot='" + path + "'");
    };
    // The folder takes no new file: as root, another user's; else one of the user's own, made read-only.
    if (!root) ::chmod(folder.c_str(), 0555);
    std::vector<std::string> open = {folder + "/open.png"};
    // Another user's file in a sticky folder: only root can make one.
    if (root)
        open.push_back(sticky + "/open.png");
    else
        engine::testing::leaveRowsOut({Need::Root}, "another user's file in a sticky folder: only root makes one");
    for (const std::string& path : open) {
        SCOPED_TRACE(path);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const ProcessRun shot = run(path);
        EXPECT_EQ(shot.status, 0) << shot.output;
        EXPECT_NE(shot.output.find("kirvolt: wrote " + path + "\n"), std::string::npos) << shot.output;
        kirvolt_test::Picture picture;
        EXPECT_TRUE(readPng(path, picture)) << shot.output;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    const struct {
        std::string path, why;
    } refused[] = {
        {folder + "/closed.png", "Permission denied"},
        {folder + "/new.png", folder + ": Permission denied"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.path);
        const ProcessRun shot = run(row.path);
        EXPECT_EQ(shot.status, 1) << shot.output;
        EXPECT_NE(shot.output.find("kirvolt: --screenshot: " + row.path + ": cannot be written (" + row.why + ")\n"),
                  std::string::npos)
            << shot.output;
        EXPECT_EQ(shot.output.find("video driver"), std::string::npos) << "the run started:\n" << shot.output;
    }
    EXPECT_EQ(kirvolt_test::fileText(folder + "/closed.png"), "the last run's picture");
    ::chmod(folder.c_str(), 0755);
    std::set<std::string> names;
    for (const std::string& in : {folder, sticky})
        for (const auto& entry : std::filesystem::directory_iterator(in)) names.insert(entry.path().string());
    EXPECT_EQ(names, (std::set<std::string>{folder + "/open.png", folder + "/closed.png", sticky + "/open.png"}));
}

// On a disk with no room for a second copy of the picture, a file with room for the
// new picture where it lies is written there, and one without keeps its old
// picture whole, the run saying why with status 1; a bridge log the disk takes no
// line of ends the run with status 1 too, naming the file. The disk is a small
// tmpfs mounted in a mount namespace of the runs' own, filled after the files are
// made.
TEST(ScreenshotPathFirst, AFullDiskWritesWhatHasRoomAndSaysWhatHasNot) {
    ScratchDir dir;
    const std::string disk = dir.path + "/disk";
    std::filesystem::create_directories(disk);
    const std::string inNamespace = std::string(::geteuid() == 0 ? "unshare -m" : "unshare -rm") + " sh -c \"";
    // A placeholder far larger than the picture (a 320x480 picture of the scene is about 20 KB), and a small one.
    const std::string mountFull = "mount -t tmpfs -o size=256k tmpfs '" + disk + "' && cd '" + disk +
                                  "' && head -c 65536 /dev/zero > roomy.png && printf small > small.png && "
                                  "{ dd if=/dev/zero of=fill bs=4k 2>/dev/null; true; } && ";
    const kirvolt_test::ProcessRun probe =
        kirvolt_test::runCommand(inNamespace + mountFull + "df -k . | tail -1 && wc -c roomy.png\"");
    if (probe.status != 0) ENGINE_SKIP_LACKING(Need::MountNamespace) << "no tmpfs mount here: " << probe.output;
    // Each run's output, then the file's bytes copied out of the namespace.
    auto run = [&](const std::string& name, const std::string& flags = "") {
        return kirvolt_test::runCommand("cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY " + inNamespace +
                                        mountFull + "'" KIRVOLT_EXE "' --home-dir='" + dir.path +
                                        "/home' --headless --fixed-step=0.0166666667 --frames=2 --screenshot=" + name +
                                        " " + flags + "; echo status \\$?; ls -a; cp " + name + " '" + dir.path + "/" +
                                        name + "'\"");
    };
    const ProcessRun roomy = run("roomy.png");
    EXPECT_NE(roomy.output.find("kirvolt: wrote roomy.png\n"), std::string::npos) << roomy.output;
    EXPECT_NE(roomy.output.find("status 0\n"), std::string::npos) << roomy.output;
    kirvolt_test::Picture picture;
    EXPECT_TRUE(readPng(dir.path + "/roomy.png", picture)) << roomy.output;
    EXPECT_EQ(picture.width, 320);

    const ProcessRun small = run("small.png");
    EXPECT_NE(small.output.find("kirvolt: --screenshot: small.png: No space left on device\n"), std::string::npos)
        << small.output;
    EXPECT_NE(small.output.find("status 1\n"), std::string::npos) << small.output;
    EXPECT_EQ(kirvolt_test::fileText(dir.path + "/small.png"), "small");
    // Nothing was left beside the files.
    EXPECT_EQ(small.output.find(".small.png"), std::string::npos) << small.output;
    EXPECT_EQ(roomy.output.find(".roomy.png"), std::string::npos) << roomy.output;

    // The picture has its room; the log's lines have none.
    const ProcessRun logged = run("roomy.png", "--bridge-log=bridge.log");
    EXPECT_NE(logged.output.find("kirvolt: wrote roomy.png\n"), std::string::npos) << logged.output;
    EXPECT_NE(logged.output.find("kirvolt: --bridge-log: bridge.log: No space left on device; the lines from then on "
                                 "are missing\n"),
              std::string::npos)
        << logged.output;
    EXPECT_NE(logged.output.find("status 1\n"), std::string::npos) << logged.output;
}

// The display size and scale make the surface in pixels together: one the GL
// cannot draw whole (wider or taller than its viewport) or that rounds to no pixel
// is refused at the start with status 2 and a line naming both flags; the largest
// side allowed runs.
TEST(DisplayLimits, ASurfaceTheGlCannotDrawIsRefusedAtTheStart) {
    ScratchDir dir;
    const struct {
        const char* flags;
        const char* says;
    } rows[] = {
        {"--display-size=16384x1 --display-scale=16",
         "bad launch options: --display-size=16384x1 at --display-scale=16 is a surface of 262144x16 pixels; it must "
         "be 1 to 16384 pixels a side"},
        {"--display-scale=16 --display-size=16384x16384",
         "--display-size=16384x16384 at --display-scale=16 is a surface of 262144x262144 pixels"},
        {"--display-size=8193x1 --display-scale=2", "is a surface of 16386x2 pixels"},
        {"--display-size=1x1 --display-scale=0.1", "--display-size=1x1 at --display-scale=0.1 is a surface of 0x0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        const ProcessRun run =
            runHeadless(dir, std::string("--headless --frames=2 --screenshot=shot.png ") + row.flags);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
        EXPECT_FALSE(fs::exists(dir.path + "/shot.png"));
    }
    const ProcessRun edge =
        runHeadless(dir, "--headless --frames=2 --screenshot=edge.png --display-size=8192x1 --display-scale=2");
    EXPECT_EQ(edge.status, 0) << edge.output;
    EXPECT_NE(edge.output.find("16384x2 pixels"), std::string::npos) << edge.output;
    kirvolt_test::Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/edge.png", shot)) << edge.output;
    EXPECT_EQ(shot.width, 16384);
    EXPECT_EQ(shot.height, 2);
}

// A shared folder (sticky, writable by all, as /tmp) with another user's names in
// it, beside a folder only root may enter: what root's runs must not reach.
struct SharedFolder {
    static constexpr uid_t kOther = 65534;
    ScratchDir dir;
    std::string sticky = dir.path + "/sticky", rootOnly = dir.path + "/rootonly";
    SharedFolder() {
        ::chmod(dir.path.c_str(), 0755);
        fs::create_directories(sticky);
        fs::create_directories(rootOnly);
        ::chmod(sticky.c_str(), 01777);
        ::chmod(rootOnly.c_str(), 0700);
        std::ofstream(rootOnly + "/victim") << "root's own";
        ::chmod((rootOnly + "/victim").c_str(), 0600);
    }
    // A link at `at` to `to`, the other user's (as chown -h gives it) unless `owner` says.
    void link(const std::string& to, const std::string& at, uid_t owner = kOther) const {
        fs::create_symlink(to, at);
        EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
    }
    ProcessRun run(const std::string& flags) const { return runHeadless(dir, "--headless --frames=2 " + flags); }
    // `path` given to either flag that writes is refused before the run, in the words of every file check.
    void expectRefusedForEitherWrite(const std::string& path, const std::string& why) const {
        for (const std::string flag : {"--screenshot", "--bridge-log"}) {
            SCOPED_TRACE(flag + "=" + path);
            const ProcessRun refused = run(flag + "=" + path);
            EXPECT_EQ(refused.status, 1) << refused.output;
            EXPECT_NE(refused.output.find("kirvolt: " + flag + ": " + path + ": cannot be written (" + why + ")\n"),
                      std::string::npos)
                << refused.output;
            EXPECT_EQ(refused.output.find("video driver"), std::string::npos) << "the run started:\n" << refused.output;
        }
    }
};

// As root, another user's link in a shared folder is not followed, at the end of
// the path or on the way, wherever it leads: the run is refused before it starts in
// the words of every file check, the file the link leads to keeps its bytes and a
// dangling link makes nothing. The kernel's guard for such links (fs.protected_symlinks)
// is off here, and the program does not count on it.
TEST(SharedFolderLinks, AnotherUsersLinkIsRefusedBeforeTheRun) {
    if (::geteuid() != 0) ENGINE_SKIP_LACKING(Need::Root) << "only root makes a link another user's";
    SharedFolder shared;
    shared.link("../rootonly/victim", shared.sticky + "/k.png");
    shared.link("../rootonly/new", shared.sticky + "/d.png");
    shared.link(shared.rootOnly, shared.sticky + "/into");
    // A link of the user's own that leads to the other's.
    shared.link("sticky/k.png", shared.dir.path + "/mine.png", 0);
    const struct {
        std::string path, why;
    } rows[] = {
        {"sticky/k.png", "it is another user's link in a shared folder"},
        {shared.sticky + "/d.png", "it is another user's link in a shared folder"},
        {"sticky/into/victim", "sticky/into is another user's link in a shared folder"},
        {"sticky/into/new", "sticky/into is another user's link in a shared folder"},
        {"mine.png", "sticky/k.png is another user's link in a shared folder"},
    };
    for (const auto& row : rows) {
        shared.expectRefusedForEitherWrite(row.path, row.why);
        EXPECT_EQ(kirvolt_test::fileText(shared.rootOnly + "/victim"), "root's own");
        EXPECT_FALSE(fs::exists(shared.rootOnly + "/new"));
    }
}

// The links the kernel's guard lets through are followed as before: the user's own
// in a shared folder, the folder owner's there, and any user's in a folder that is
// not shared; and another user's file in a shared folder, or a file of two links
// there, is not written, as the kernel's guards for files and FIFOs there have it.
TEST(SharedFolderLinks, OnlyWhatTheKernelWouldFollowIsFollowed) {
    if (::geteuid() != 0) ENGINE_SKIP_LACKING(Need::Root) << "only root makes a link another user's";
    SharedFolder shared;
    const std::string plain = shared.dir.path + "/plain", theirs = shared.dir.path + "/theirs";
    fs::create_directories(plain);
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 01777);
    ASSERT_EQ(::chown(theirs.c_str(), SharedFolder::kOther, SharedFolder::kOther), 0);
    shared.link("../rootonly/own.png", shared.sticky + "/own.png", 0);
    shared.link("../rootonly/other.png", plain + "/other.png");
    shared.link("../rootonly/owner.png", theirs + "/owner.png");
    for (const std::string path : {"sticky/own.png", "plain/other.png", "theirs/owner.png"}) {
        SCOPED_TRACE(path);
        const ProcessRun run = shared.run("--screenshot=" + path);
        EXPECT_EQ(run.status, 0) << run.output;
        kirvolt_test::Picture shot;
        EXPECT_TRUE(readPng(shared.rootOnly + "/" + fs::path(path).filename().string(), shot)) << run.output;
        EXPECT_TRUE(fs::is_symlink(shared.dir.path + "/" + path));
    }
    // Another user's file and FIFO, and root's file of two links, in a shared folder.
    std::ofstream(shared.sticky + "/theirs.png") << "theirs";
    ASSERT_EQ(::chown((shared.sticky + "/theirs.png").c_str(), SharedFolder::kOther, SharedFolder::kOther), 0);
    ASSERT_EQ(::mkfifo((shared.sticky + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chown((shared.sticky + "/fifo").c_str(), SharedFolder::kOther, SharedFolder::kOther), 0);
    ASSERT_EQ(::link((shared.rootOnly + "/victim").c_str(), (shared.sticky + "/two.png").c_str()), 0);
    const struct {
        const char* path;
        const char* why;
    } refused[] = {
        {"sticky/theirs.png", "it is another user's file in a shared folder"},
        {"sticky/fifo", "it is another user's FIFO in a shared folder"},
        {"sticky/two.png", "it is a file of 2 links in a shared folder (its bytes are shared with a name elsewhere)"},
    };
    for (const auto& row : refused) shared.expectRefusedForEitherWrite(row.path, row.why);
    EXPECT_EQ(kirvolt_test::fileText(shared.sticky + "/theirs.png"), "theirs");
    EXPECT_EQ(kirvolt_test::fileText(shared.rootOnly + "/victim"), "root's own");
}

// The name is looked at before the run and written a whole run later: the write
// goes into the folder found then, and a link put at the name, or in place of its
// folder, meanwhile is replaced or passed by, never followed.
TEST(SharedFolderLinks, ANameChangedAfterTheCheckDoesNotMoveTheWrite) {
    ScratchDir dir;
    const std::string shots = dir.path + "/shots", elsewhere = dir.path + "/elsewhere";
    fs::create_directories(shots);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/victim.png") << "not to be written";
    const std::vector<uint8_t> rgba(4 * 4 * 4, 0x80);
    // The picture's own name becomes a link to the victim.
    {
        std::ofstream(shots + "/shot.png") << "the last run's picture";
        app::PngTarget target;
        std::string error;
        ASSERT_TRUE(app::checkPngPath(shots + "/shot.png", target, error)) << error;
        fs::remove(shots + "/shot.png");
        fs::create_symlink(elsewhere + "/victim.png", shots + "/shot.png");
        EXPECT_TRUE(app::writePng(target, 4, 4, rgba, error)) << error;
        EXPECT_EQ(kirvolt_test::fileText(elsewhere + "/victim.png"), "not to be written");
        EXPECT_FALSE(fs::is_symlink(shots + "/shot.png"));
        kirvolt_test::Picture shot;
        EXPECT_TRUE(readPng(shots + "/shot.png", shot));
        EXPECT_EQ(shot.width, 4);
    }
    // A new name, whose folder is moved away and replaced by a link elsewhere.
    {
        app::PngTarget target;
        std::string error;
        ASSERT_TRUE(app::checkPngPath(shots + "/new.png", target, error)) << error;
        fs::rename(shots, dir.path + "/moved");
        fs::create_symlink(elsewhere, shots);
        EXPECT_TRUE(app::writePng(target, 4, 4, rgba, error)) << error;
        EXPECT_FALSE(fs::exists(elsewhere + "/new.png"));
        kirvolt_test::Picture shot;
        EXPECT_TRUE(readPng(dir.path + "/moved/new.png", shot));
    }
}

// A group the picture would not get of itself that the user may give it: any as
// root, else a second group of the user's; none when the user has no other.
std::optional<gid_t> anotherGroup() {
    if (::geteuid() == 0) return 65534;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] != ::getegid()) return groups[static_cast<size_t>(i)];
    return std::nullopt;
}

// A picture that replaces a file keeps the file's mode and group (the user may
// give any group as root, else one of theirs), as the file written where it lay did.
TEST(SharedFolderLinks, AReplacedPictureKeepsTheFilesModeAndGroup) {
    ScratchDir dir;
    const std::string path = dir.path + "/kept.png";
    std::ofstream(path) << "the last run's picture";
    // The user's own group would be the picture's whatever the write kept.
    const std::optional<gid_t> other = anotherGroup();
    if (!other)
        engine::testing::leaveRowsOut({Need::Root, Need::SecondGroup},
                                      "the group kept: the user has no second group to give the file");
    const gid_t group = other.value_or(::getegid());
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const ProcessRun run = runHeadless(dir, "--headless --frames=2 --screenshot=kept.png");
    EXPECT_EQ(run.status, 0) << run.output;
    kirvolt_test::Picture shot;
    EXPECT_TRUE(readPng(path, shot)) << run.output;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_gid, group);
}

// One file named by two flags, one of which writes it, is refused before anything
// is opened, whatever spells it (a link, "..", a second hard link): the recording a
// bridge log would have emptied keeps its bytes.
TEST(SameFileTwoFlags, AFileReadAndWrittenIsRefusedBeforeTheRun) {
    ScratchDir dir;
    const std::string replay = "1 begin 0 100 100\n2 end 0 100 100\n";
    std::ofstream(dir.path + "/taps.txt") << replay;
    fs::create_directories(dir.path + "/sub");
    fs::create_symlink("taps.txt", dir.path + "/linked.txt");
    ASSERT_EQ(::link((dir.path + "/taps.txt").c_str(), (dir.path + "/hard.txt").c_str()), 0);
    std::ofstream(dir.path + "/tap.lua") << "return {}\n";
    const struct {
        std::string flags, says;
    } rows[] = {
        {"--input-replay=taps.txt --bridge-log=taps.txt",
         "kirvolt: --bridge-log: taps.txt: cannot be written (it is the file --input-replay reads)\n"},
        {"--bridge-log=" + dir.path + "/linked.txt --input-replay=taps.txt",
         "kirvolt: --bridge-log: " + dir.path +
             "/linked.txt: cannot be written (it is the file --input-replay reads)\n"},
        {"--input-replay=sub/../taps.txt --bridge-log=./hard.txt",
         "kirvolt: --bridge-log: ./hard.txt: cannot be written (it is the file --input-replay reads)\n"},
        {"--input-replay=taps.txt --screenshot=linked.txt",
         "kirvolt: --screenshot: linked.txt: cannot be written (it is the file --input-replay reads)\n"},
        {"--script=tap.lua --bridge-log=tap.lua",
         "kirvolt: --bridge-log: tap.lua: cannot be written (it is the file --script reads)\n"},
        {"--screenshot=both.out --bridge-log=sub/../both.out",
         "kirvolt: --bridge-log: sub/../both.out: cannot be written (it is the file --screenshot writes)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        const ProcessRun run = runHeadless(dir, "--headless --frames=2 " + row.flags);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
        EXPECT_EQ(kirvolt_test::fileText(dir.path + "/taps.txt"), replay);
        EXPECT_FALSE(fs::exists(dir.path + "/both.out"));
    }
    // Two files of the same name in different folders are two files.
    const ProcessRun apart =
        runHeadless(dir, "--headless --frames=3 --input-replay=taps.txt --bridge-log=sub/taps.txt");
    EXPECT_EQ(apart.status, 0) << apart.output;
    EXPECT_EQ(kirvolt_test::fileText(dir.path + "/taps.txt"), replay);
}

// A file too large for its reader is refused with the other file checks, before
// anything runs and in their words, not by the reader once the start-up began.
TEST(ReadSizeFirst, AFileTooLargeForItsReaderIsRefusedBeforeTheRun) {
    ScratchDir dir;
    const struct {
        const char* flag;
        size_t limit;
    } rows[] = {{"--script", size_t(16) << 20}, {"--input-replay", size_t(64) << 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flag);
        // Sparse: one byte past the limit costs no disk.
        const std::string name = std::string(row.flag + 2) + ".big";
        std::ofstream(dir.path + "/" + name).close();
        fs::resize_file(dir.path + "/" + name, row.limit + 1);
        const ProcessRun run = runHeadless(dir, std::string("--headless --frames=2 ") + row.flag + "=" + name);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("kirvolt: ") + row.flag + ": " + name + ": cannot be read (" +
                                  std::to_string(row.limit + 1) + " bytes, over the limit of " +
                                  std::to_string(row.limit) + " bytes)\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
    }
}

// The kernel follows at most 40 links in one lookup, and so does the walk of a path
// a person names, a file a flag writes as well as the home: a chain of 40 is
// followed, one of 41 is refused, and so is a loop of links, which once kept the run
// walking for good. Refused in the kernel's words, naming the link the walk stopped
// at (the 41st), before the run.
TEST(LinkLoopRefused, ALoopOrAChainPastFortyLinksIsRefusedWhereverAPathIsWalked) {
    ScratchDir dir;
    // chain0 -> chain1 -> ... -> chain40 -> end: 41 links from chain0, 40 from chain1.
    for (int i = 0; i <= 40; ++i)
        fs::create_symlink(i == 40 ? "end" : "chain" + std::to_string(i + 1), dir.path + "/chain" + std::to_string(i));
    fs::create_symlink("loop-b", dir.path + "/loop-a");
    fs::create_symlink("loop-a", dir.path + "/loop-b");
    const std::string tooMany = std::string(": ") + std::strerror(ELOOP);
    {
        // The chains first: where the bound is gone they end the case at once, before a loop could hold it.
        engine::WritePlace place;
        ASSERT_EQ(engine::findWritePlace(dir.path + "/chain1", place), "");
        EXPECT_EQ(place.name(), "end");
        ASSERT_EQ(engine::findWritePlace(dir.path + "/chain0", place), dir.path + "/chain40" + tooMany);
        std::string why;
        const int folder = engine::openNamedFolder(dir.path + "/chain1", true, 0777, why);
        EXPECT_GE(folder, 0) << why;
        if (folder >= 0) ::close(folder);
        EXPECT_TRUE(fs::is_directory(dir.path + "/end"));
        fs::remove(dir.path + "/end");
        ASSERT_EQ(engine::openNamedFolder(dir.path + "/chain0", true, 0777, why), -1);
        EXPECT_EQ(why, dir.path + "/chain40" + tooMany);
        EXPECT_FALSE(fs::exists(dir.path + "/end")) << "a folder was made past the bound";
    }
    const struct {
        std::string flags, says;
        int status;
    } rows[] = {
        {"--screenshot=loop-a", "kirvolt: --screenshot: loop-a: cannot be written (loop-a" + tooMany + ")\n", 1},
        {"--bridge-log=loop-a/log.txt",
         "kirvolt: --bridge-log: loop-a/log.txt: cannot be written (loop-a" + tooMany + ")\n", 1},
        {"--screenshot=chain0", "kirvolt: --screenshot: chain0: cannot be written (chain40" + tooMany + ")\n", 1},
        {"--home-dir=loop-a",
         "kirvolt: the home directory '" + dir.path + "/loop-a' cannot be opened (" + dir.path + "/loop-a" + tooMany +
             "); give a directory with --home-dir=DIR\n",
         2},
        {"--home-dir=loop-b/home",
         "kirvolt: the home directory '" + dir.path + "/loop-b/home' cannot be opened (" + dir.path + "/loop-b" +
             tooMany + "); give a directory with --home-dir=DIR\n",
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        const ProcessRun run = runBounded(dir, "--headless --frames=2 " + row.flags);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "the run started:\n" << run.output;
    }
    EXPECT_FALSE(fs::exists(dir.path + "/end"));
}

// What a test puts at a name at the moment openToWrite has looked at it and not yet
// opened it, once.
std::function<void()> s_swap;
void swapAfterTheLook(const engine::WritePlace&) {
    if (auto swap = std::exchange(s_swap, nullptr)) swap();
}
struct SwapAfterTheLook {
    explicit SwapAfterTheLook(std::function<void()> swap) {
        s_swap = std::move(swap);
        engine::testing::setLookedHook(swapAfterTheLook);
    }
    ~SwapAfterTheLook() {
        engine::testing::setLookedHook(nullptr);
        s_swap = nullptr;
    }
};

// A name is looked at, then opened, then written, and another process may put
// something else there between any two: at each point the write stays the named
// file's or is refused, and what was put there keeps its bytes. A link put at the
// name after the look is not followed by the open; a file of two links put in a
// shared folder after the look, which the look would have refused, is refused by the
// check after the open and not emptied by it; a picture checked before the run is
// not written over such a file put at its name during the run.
TEST(CheckedThenSwapped, WhatIsPutAtANameBetweenTheLookAndTheWriteIsNotWritten) {
    ScratchDir dir;
    const std::string plain = dir.path + "/plain", shared = dir.path + "/shared", victim = dir.path + "/victim";
    fs::create_directories(plain);
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string bytes = "the victim's own bytes";
    const struct {
        const char* title;
        std::string path;
        std::function<void(const std::string& at)> put;
        std::string why;
    } rows[] = {
        {"a link, after the look", plain + "/log.txt", [&](const std::string& at) { fs::create_symlink(victim, at); },
         "it is a link"},
        {"a file of two links in a shared folder, after the look", shared + "/log.txt",
         [&](const std::string& at) { fs::create_hard_link(victim, at); },
         "it is a file of 2 links in a shared folder (its bytes are shared with a name elsewhere)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        std::ofstream(victim) << bytes;
        engine::WritePlace place;
        ASSERT_EQ(engine::findWritePlace(row.path, place), "");
        std::string why;
        int fd;
        {
            const SwapAfterTheLook swap([&] { row.put(row.path); });
            // As the bridge log opens its file: made or emptied.
            fd = engine::openToWrite(place, O_CREAT | O_TRUNC, 0666, &why);
        }
        EXPECT_EQ(fd, -1);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(why, row.why);
        EXPECT_EQ(kirvolt_test::fileText(victim), bytes);
        fs::remove(row.path);
    }
    // The picture: checked before the run, the file of two links put at its name during it.
    std::ofstream(victim) << bytes;
    const std::string shot = shared + "/shot.png";
    app::PngTarget target;
    std::string error;
    ASSERT_TRUE(app::checkPngPath(shot, target, error)) << error;
    fs::create_hard_link(victim, shot);
    EXPECT_FALSE(app::writePng(target, 4, 4, std::vector<uint8_t>(4 * 4 * 4, 0x80), error));
    EXPECT_EQ(error,
              shot + ": it is a file of 2 links in a shared folder (its bytes are shared with a name elsewhere)");
    EXPECT_EQ(kirvolt_test::fileText(shot), bytes) << "the name was replaced";
    EXPECT_EQ(kirvolt_test::fileText(victim), bytes);
}

}  // namespace
