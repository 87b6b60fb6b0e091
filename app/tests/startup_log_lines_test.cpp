// What the start-up says about a bundle file that is missing or not the shipped
// one: a line of the engine log (silent in the shipped build) and the caller's
// answer, never a line on standard output, which belongs to the programs that
// run the start-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/startup.h"
#include "engine/foundation/testing/log_capture.h"
#include "game/tests/game_test_support.h"
#include "platform/os/directories.h"

namespace {

// What `run` writes to standard output.
template <class F>
std::string standardOutputOf(const game_test::TempHome& home, F run) {
    const std::string path = home.file("stdout.txt");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    std::FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(file), STDOUT_FILENO);
    run();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(file);
    return game_test::readWhole(path);
}

TEST(StartupLogLines, ABundleFilesFaultGoesToTheEngineLogAndTheCallerNotToStandardOutput) {
    game_test::TempHome home;
    const std::string bundle = home.file("bundle");
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle + "/thirdparty.json") << "{\"changed\": true}\n";
    const std::string previous = platform::bundleDirectory();
    platform::setBundleDirectory(bundle);
    const struct {
        const char* file;
        const char* modified;
        const char* says;
    } rows[] = {
        {"thirdparty.json", "Third Party Manifest has been modified.", "Third Party Manifest has been modified."},
        {"manifest.json", "Manifest 'manifest.json' has been modified.", "manifest.json is missing from the bundle."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        engine::testing::LogCapture log;
        std::string problem;
        bool accepted = true;
        const std::string out =
            standardOutputOf(home, [&] { accepted = app::checkBundleFile(row.file, row.modified, &problem); });
        EXPECT_FALSE(accepted);
        EXPECT_EQ(out, "");
        EXPECT_EQ(problem, row.says);
        EXPECT_EQ(log.count(row.says), 1u) << log.joined();
    }
    platform::setBundleDirectory(previous);
}

}  // namespace
