// What kirvolt checks of its command line before anything runs: the screenshot's
// path, which it writes only after the whole run, and the surface the display size
// and scale make together. A refused run starts no view ("video driver" is the
// view's first line) and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/tests/kirvolt_process.h"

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
    EXPECT_NE(run.output.find("kirvolt: old.png: File too large"), std::string::npos) << run.output;
    EXPECT_EQ(kirvolt_test::fileText(dir.path + "/old.png"), "the last run's picture");
    std::set<std::string> names = namesUnder(dir.path);
    std::erase_if(names, [&](const std::string& name) { return name.starts_with(dir.path + "/home"); });
    EXPECT_EQ(names, std::set<std::string>{dir.path + "/old.png"});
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
