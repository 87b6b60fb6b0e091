// The home directory is checked before anything is made under it: an empty one,
// the file-system root or a file would put the player's stores, the keychain and
// the caches at "/Documents" and "/Library" or nowhere. The start refuses them with
// exit status 2 and a line naming them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/tests/kirvolt_process.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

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
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const kirvolt_test::ProcessRun run = kirvolt_test::runCommand(row.command);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/xdg")) << "the default home was used instead";
    }
}

}  // namespace
