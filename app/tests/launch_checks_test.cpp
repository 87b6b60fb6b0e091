// What kirvolt checks of its command line before anything runs: every file a flag
// names (the screenshot's path, which it writes only after the whole run, among
// them), and the surface the display size and scale make together. A refused run
// starts no view ("video driver" is the view's first line) and leaves nothing
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "platform/device/launch_options.h"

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
    const struct {
        const char* path;
        const char* why;
    } rows[] = {
        {"missing/shot.png", "no folder missing)"},
        {"shots/deeper/still/shot.png", "no folder shots/deeper/still)"},
        {"plain.txt/shot.png", "plain.txt is not a folder)"},
        {"shots", "it is a folder)"},
        {"shots/", "it names a folder, not a file)"},
        {"shot.png/", "it names a folder, not a file)"},
        {".", "it is a folder)"},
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
        const ProcessRun run = runHeadless(dir, std::string("--headless --frames=2 --screenshot=") + path);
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
        "' --home-dir=home --headless --frames=2 --display-size=640x960 --screenshot=old.png");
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
        return kirvolt_test::runCommand("cd '" + dir.path + "' && " + as +
                                        "env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir='" + home +
                                        "' --headless --frames=2 --screenshot='" + path + "'");
    };
    // The folder takes no new file: as root, another user's; else one of the user's own, made read-only.
    if (!root) ::chmod(folder.c_str(), 0555);
    std::vector<std::string> open = {folder + "/open.png"};
    // Another user's file in a sticky folder: only root can make one.
    if (root) open.push_back(sticky + "/open.png");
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
    if (probe.status != 0) GTEST_SKIP() << "no tmpfs mount here (needs root or user namespaces): " << probe.output;
    // Each run's output, then the file's bytes copied out of the namespace.
    auto run = [&](const std::string& name, const std::string& flags = "") {
        return kirvolt_test::runCommand("cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY " + inNamespace +
                                        mountFull + "'" KIRVOLT_EXE "' --home-dir='" + dir.path +
                                        "/home' --headless --frames=2 --screenshot=" + name + " " + flags +
                                        "; echo status \\$?; ls -a; cp " + name + " '" + dir.path + "/" + name + "'\"");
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

}  // namespace
