/*
 * Checks that directories given on the command line or through a setter are stored as absolute,
 * normalized paths, and that the home directory determines the documents directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/directories.h"

TEST(PlatformDirectories, CommandLineSetsAndRemovesItsArguments) {
    std::vector<std::string> args = {"prog", "--bundle-dir=/opt/game/bundle/", "--keep", "--home-dir=/var/home",
                                     "last"};
    // These pointers lead into the strings of args, which must stay unchanged while argv is used.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    platform::configureDirectories(argc, argv.data());
    // Two of five arguments are consumed; the rest close up, with the null behind them.
    EXPECT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "--keep");
    EXPECT_STREQ(argv[2], "last");
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_EQ(platform::bundleDirectory(), "/opt/game/bundle");
    EXPECT_EQ(platform::homeDirectory(), "/var/home");
    EXPECT_EQ(platform::documentsDirectory(), "/var/home/Documents");
}

TEST(PlatformDirectories, RelativeDirectoriesBecomeAbsolute) {
    platform::setBundleDirectory("some/where/../bundle");
    EXPECT_EQ(platform::bundleDirectory(), (std::filesystem::current_path() / "some/bundle").string());
}
