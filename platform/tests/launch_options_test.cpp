/*
 * Feeds argument lists to the launch option parser and checks the options it fills in, the wording
 * of its refusals and the usage text. Most tests run a table: each row goes into fresh options,
 * and a refused row must name its fault and leave those options as they were, which is often shown
 * by a good flag placed before the bad one. The usage text is read back line by line and held
 * against the parser, so help and behaviour cannot drift apart. One test replaces the options
 * shared by the process; the others work on local ones.
 */
#include "platform/device/launch_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::LaunchOptions;

// The expected options are left out of the comparison when ok is false, so refused rows just pass
// {}.
struct ParseRow {
    std::vector<const char*> args;  // after the program name
    bool ok;
    LaunchOptions expected;  // when ok
};

// Sets the four display fields and leaves the rest at their defaults, so a row also shows that its
// flags touch nothing else among the compared fields. The 320, 480 and 1.0f in the rows are the
// defaults of whatever the row does not set.
LaunchOptions options(int width, int height, float scale, bool tablet) {
    LaunchOptions o;
    o.displayWidth = width;
    o.displayHeight = height;
    o.displayScale = scale;
    o.tablet = tablet;
    return o;
}

LaunchOptions withPresent(int msaa, bool inlinePresent) {
    LaunchOptions o;
    o.msaa = msaa;
    o.inlinePresent = inlinePresent;
    return o;
}

TEST(LaunchOptions, ParsesFlagsAndRejectsMalformedOnesWhole) {
    // Stands for the result of an empty command line and, further down, for what a refused row
    // must leave behind.
    const LaunchOptions defaults;
    // A flag given twice is no error and the later one wins: 10x10 followed by 20x30 gives 20x30.
    // Numbers have to fill the whole value, so a sign, a leading space or a trailing letter is
    // refused, not skipped.
    const std::vector<ParseRow> rows = {
        {{}, true, defaults},
        {{"--display-size=1024x768"}, true, options(1024, 768, 1.0f, false)},
        {{"--display-scale=2"}, true, options(320, 480, 2.0f, false)},
        {{"--tablet"}, true, options(320, 480, 1.0f, true)},
        {{"--display-size=640x1136", "--display-scale=2.0", "--tablet"}, true, options(640, 1136, 2.0f, true)},
        {{"--display-size=1x16384", "--display-scale=0.5"}, true, options(1, 16384, 0.5f, false)},
        {{"--display-size=10x10", "--display-size=20x30"}, true, options(20, 30, 1.0f, false)},
        // Malformed: the good flag before the bad one is not applied either.
        {{"--display-size=1024x768", "--display-size=1024"}, false, {}},
        {{"--display-size=x768"}, false, {}},
        {{"--display-size=1024x"}, false, {}},
        {{"--display-size=0x480"}, false, {}},
        {{"--display-size=-1x480"}, false, {}},
        {{"--display-size=+1x480"}, false, {}},
        {{"--display-size=1024x768x2"}, false, {}},
        {{"--display-size=16385x10"}, false, {}},
        {{"--display-size=99999999999999999999x1"}, false, {}},
        {{"--display-size= 10x10"}, false, {}},
        {{"--display-size="}, false, {}},
        {{"--display-scale=0"}, false, {}},
        {{"--display-scale=-1"}, false, {}},
        {{"--display-scale=abc"}, false, {}},
        {{"--display-scale=nan"}, false, {}},
        {{"--display-scale=inf"}, false, {}},
        {{"--display-scale=1e300"}, false, {}},
        {{"--display-scale=17"}, false, {}},
        {{"--display-scale=2x"}, false, {}},
        {{"--display-scale="}, false, {}},
        {{"--tablet=yes"}, false, {}},
        // The level passes as given (the renderer keeps only 2 and 4); the switch takes no value.
        {{"--msaa=4", "--inline-present"}, true, withPresent(4, true)},
        {{"--msaa=0"}, true, withPresent(0, false)},
        {{"--msaa=2"}, true, withPresent(2, false)},
        // The renderers take 2 or 4 samples only.
        {{"--msaa=1"}, false, {}},
        {{"--msaa=3"}, false, {}},
        {{"--msaa=16"}, false, {}},
        {{"--msaa=04"}, false, {}},
        {{"--msaa=-4"}, false, {}},
        {{"--msaa=4x"}, false, {}},
        {{"--msaa"}, false, {}},
        {{"--inline-present=1"}, false, {}},
    };
    for (const ParseRow& row : rows) {
        // The first entry is the program's name, which the parser passes over; without it the
        // row's first flag would be lost.
        std::vector<const char*> argv{"program"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string trace;
        for (const char* a : row.args) trace += std::string(a) + " ";
        SCOPED_TRACE(trace);

        LaunchOptions parsed;
        std::string error;
        bool ok = platform::parseLaunchOptions(static_cast<int>(argv.size()), argv.data(), parsed, error);
        ASSERT_EQ(ok, row.ok) << error;
        // A refused row is compared with the defaults: in the row with 1024x768 followed by a bare
        // 1024, the width must still be 320 even though the first flag was good.
        const LaunchOptions& want = row.ok ? row.expected : defaults;
        EXPECT_EQ(parsed.displayWidth, want.displayWidth);
        EXPECT_EQ(parsed.displayHeight, want.displayHeight);
        EXPECT_EQ(parsed.displayScale, want.displayScale);
        EXPECT_EQ(parsed.tablet, want.tablet);
        EXPECT_EQ(parsed.msaa, want.msaa);
        EXPECT_EQ(parsed.inlinePresent, want.inlinePresent);
        if (!row.ok) {
            // The last argument is taken to be the one at fault, so a new refused row has to put
            // its bad flag at the end.
            EXPECT_NE(error.find("bad launch option \"" + std::string(row.args.back()) + "\""), std::string::npos)
                << error;
        }
    }
}

// A typing mistake used to start a run that never ended and said nothing.
TEST(KirvoltUsage, UnknownFlagsAndStrayArgumentsAreRefusedByName) {
    // Two kinds of refusal: "unknown" for a word that is no flag, where case counts and the empty
    // argument is included, and "bad" for a known flag with a value it does not take or without
    // one it needs.
    const struct {
        const char* arg;
        const char* says;
    } rows[] = {
        {"--frame=120", "unknown launch option \"--frame=120\""},
        {"--other", "unknown launch option \"--other\""},
        {"--Headless", "unknown launch option \"--Headless\""},
        {"-h", "unknown launch option \"-h\""},
        {"game", "unknown launch option \"game\""},
        {"", "unknown launch option \"\""},
        {"--headless=1", "bad launch option \"--headless=1\": --headless takes no value"},
        {"--help=all", "bad launch option \"--help=all\": --help takes no value"},
        {"--frames", "bad launch option \"--frames\": expected --frames=N"},
        {"--bundle-dir", "bad launch option \"--bundle-dir\": expected --bundle-dir=DIR"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arg);
        // The good flag in front is there to be undone: had it been applied before the refusal,
        // frames would be 7 and not 0.
        const char* argv[] = {"program", "--frames=7", row.arg};
        LaunchOptions parsed;
        std::string error;
        ASSERT_FALSE(platform::parseLaunchOptions(3, argv, parsed, error));
        // rfind from position 0 can match at the start alone, so this asks whether the message
        // begins with the text. What follows it is left open.
        EXPECT_EQ(error.rfind(row.says, 0), 0u) << error;
        EXPECT_EQ(parsed.frames, 0) << "options must stay unchanged";
    }
}

TEST(KirvoltUsage, HelpIsAFlagAndTheUsageListsEveryFlagOnALineOfItsOwn) {
    const char* argv[] = {"program", "--frames=3", "--help"};
    LaunchOptions parsed;
    std::string error;
    // Asking for help is a successful parse, not an error; the caller has to look at the help
    // field.
    ASSERT_TRUE(platform::parseLaunchOptions(3, argv, parsed, error)) << error;
    EXPECT_TRUE(parsed.help);

    const std::string usage = platform::launchUsage("kirvolt");
    EXPECT_EQ(usage.rfind("usage: kirvolt [FLAG]...\n", 0), 0u) << usage;
    // Every flag the parser takes is listed once, at the start of its line, and
    // every listed flag parses (or asks for its value).
    std::vector<std::string> listed;
    std::istringstream lines(usage);
    std::string line;
    // Throws away the "usage:" line checked above, so the loop sees flag lines only.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.rfind("  --", 0), 0u) << line;
        // Cuts the bare name out of the line: in "  --fixed-step=S" the '=' is at 14, so 12
        // characters from position 2 give "--fixed-step". A switch without a value ends at the
        // space instead.
        listed.push_back(line.substr(2, line.find_first_of("= ", 2) - 2));
        // Looks for the first space after the flag and then for anything that is not a space. A
        // line without such a space fails as well, since a search from npos finds nothing.
        EXPECT_NE(line.find_first_not_of(' ', line.find(' ', 2)), std::string::npos) << "no help text: " << line;
    }
    // Exactly once each: a flag missing from the usage and a flag listed twice both fail. The
    // usage may list more than these; the loop after this one covers whatever it lists.
    for (const char* flag :
         {"--help",       "--bundle-dir",     "--home-dir",   "--display-size", "--display-scale", "--tablet",
          "--language",   "--country",        "--gles",       "--headless",     "--no-vsync",      "--frames",
          "--screenshot", "--input-replay",   "--fixed-step", "--seed",         "--script",        "--script-arg",
          "--msaa",       "--inline-present", "--module"})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), flag), 1) << flag;
    // The other direction, from the usage to the parser. The result of the parse is ignored
    // because a flag that needs a value is rightly refused when bare; only the word "unknown"
    // would show that the parser does not have it.
    for (const std::string& flag : listed) {
        const char* one[] = {"program", flag.c_str()};
        LaunchOptions o;
        // Cleared for each flag, so that what is searched below cannot be the text of an earlier
        // refusal.
        error.clear();
        platform::parseLaunchOptions(2, one, o, error);
        EXPECT_EQ(error.find("unknown"), std::string::npos) << error;
    }
}

// A null entry is stepped over and does not end the list: the flag after it still counts. A null
// array is accepted as having no arguments, whatever the count says.
TEST(LaunchOptions, NullArgumentsAreSkipped) {
    const char* argv[] = {"program", nullptr, "--tablet"};
    LaunchOptions parsed;
    std::string error;
    EXPECT_TRUE(platform::parseLaunchOptions(3, argv, parsed, error));
    EXPECT_TRUE(parsed.tablet);
    EXPECT_TRUE(platform::parseLaunchOptions(5, nullptr, parsed, error));
}

TEST(LaunchOptions, SetterReplacesTheProcessWideOptions) {
    // Expects the defaults, so nothing in the process may have called setLaunchOptions before this
    // test. The replacement below is not taken back and stays for whatever runs later.
    EXPECT_EQ(platform::launchOptions().displayWidth, 320);
    EXPECT_EQ(platform::launchOptions().displayHeight, 480);
    EXPECT_EQ(platform::launchOptions().displayScale, 1.0f);
    EXPECT_FALSE(platform::launchOptions().tablet);
    platform::setLaunchOptions(options(768, 1024, 2.0f, true));
    EXPECT_EQ(platform::launchOptions().displayWidth, 768);
    EXPECT_TRUE(platform::launchOptions().tablet);
}

}  // namespace

TEST(StartUpFlags, ShellFlagsParseOnceAndMalformedOnesAreNamed) {
    // The count passed to the parser below is written by hand, so a flag added here needs the 14
    // raised too or the last one is not read.
    const char* argv[] = {"kirvolt",
                          "--gles=2",
                          "--headless",
                          "--no-vsync",
                          "--frames=120",
                          "--screenshot=out.png",
                          "--input-replay=taps.txt",
                          "--display-size=640x960",
                          "--fixed-step=0.0125",
                          "--seed=4294967295",
                          "--script=scene.lua",
                          "--script-arg=100",
                          "--script-arg=",
                          "--script-arg=a=b"};
    LaunchOptions parsed;
    // Zero stands for no fixed step. It cannot be mistaken for a given one, as --fixed-step=0 is
    // refused further down.
    EXPECT_EQ(parsed.fixedStep, 0.0);
    EXPECT_FALSE(parsed.seed);
    std::string error;
    ASSERT_TRUE(platform::parseLaunchOptions(14, argv, parsed, error)) << error;
    EXPECT_EQ(parsed.glesVersion, 2);
    EXPECT_TRUE(parsed.headless);
    EXPECT_FALSE(parsed.vsync);
    EXPECT_EQ(parsed.frames, 120);
    EXPECT_EQ(parsed.screenshotPath, "out.png");
    EXPECT_EQ(parsed.inputReplayPath, "taps.txt");
    EXPECT_EQ(parsed.displayWidth, 640);
    EXPECT_EQ(parsed.fixedStep, 0.0125);
    // The largest value of 32 bits is still a seed; one more, 4294967296, is among the refused
    // values below.
    EXPECT_EQ(parsed.seed, 4294967295u);
    EXPECT_EQ(parsed.scriptPath, "scene.lua");
    // Script arguments add up in the order given, where other repeated flags replace. An empty one
    // keeps its place, and the value is cut at the first '=' only, so "a=b" arrives whole.
    EXPECT_EQ(parsed.scriptArgs, (std::vector<std::string>{"100", "", "a=b"}));

    // Values just outside what is taken, one group for each flag: zero, negative, too large,
    // empty, not a number, or with a stray space. A module is a plain name, so a slash or a space
    // in it is refused.
    for (const char* bad : {"--gles=3",          "--gles=",           "--frames=0",
                            "--frames=-4",       "--frames=ten",      "--frames=99999999999",
                            "--screenshot=",     "--input-replay=",   "--fixed-step=0",
                            "--fixed-step=-0.1", "--fixed-step=2",    "--fixed-step=nan",
                            "--fixed-step= 0.1", "--fixed-step=",     "--seed=",
                            "--seed=-1",         "--seed=4294967296", "--seed=12x",
                            "--script=",         "--module=",         "--module=../etc/passwd",
                            "--module=a/b",      "--module=a b"}) {
        SCOPED_TRACE(bad);
        const char* args[] = {"kirvolt", "--frames=7", bad};
        LaunchOptions o;
        ASSERT_FALSE(platform::parseLaunchOptions(3, args, o, error));
        // The argument must appear between quotes and complete, so a message that names just the
        // flag is not enough.
        EXPECT_NE(error.find(std::string("\"") + bad + "\""), std::string::npos) << error;
        EXPECT_EQ(o.frames, 0) << "options must stay unchanged";
    }

    // A bundle module stands in for "engine" by name, never together with a file.
    const char* module[] = {"kirvolt", "--module=world_sample"};
    LaunchOptions withModule;
    ASSERT_TRUE(platform::parseLaunchOptions(2, module, withModule, error)) << error;
    EXPECT_EQ(withModule.moduleName, "world_sample");
    // Each of the two flags is good by itself, so the fault shows only once both have been read.
    // Neither may be left behind in the options.
    const char* both[] = {"kirvolt", "--module=world_sample", "--script=scene.lua"};
    LaunchOptions o;
    EXPECT_FALSE(platform::parseLaunchOptions(3, both, o, error));
    EXPECT_EQ(error, "bad launch options: --module= cannot be combined with --script=");
    EXPECT_TRUE(o.moduleName.empty() && o.scriptPath.empty());
}

// A step so small that the launch screen's second never ends is refused like any
// bad value (the program then ends with status 2), and the usage gives the range.
TEST(StartUpFlags, AFixedStepBelowAMillisecondIsRefusedAndTheUsageGivesTheRange) {
    std::string error;
    // The first two are above zero, and a check for a positive step alone would let them pass. The
    // third lies just under the limit of 0.001.
    for (const char* bad : {"--fixed-step=1e-300", "--fixed-step=4.9e-324", "--fixed-step=0.000999"}) {
        SCOPED_TRACE(bad);
        const char* args[] = {"kirvolt", bad};
        LaunchOptions o;
        EXPECT_FALSE(platform::parseLaunchOptions(2, args, o, error));
        EXPECT_NE(error.find(std::string("\"") + bad + "\""), std::string::npos) << error;
        EXPECT_NE(error.find("0.001 to 1"), std::string::npos) << error;
        EXPECT_EQ(o.fixedStep, 0.0);
    }
    // Both ends of the range belong to it. to_string writes them as 0.001000 and 1.000000, which
    // read back as the same doubles, so the exact comparison holds.
    for (const double good : {0.001, 1.0}) {
        const std::string flag = "--fixed-step=" + std::to_string(good);
        const char* args[] = {"kirvolt", flag.c_str()};
        LaunchOptions o;
        EXPECT_TRUE(platform::parseLaunchOptions(2, args, o, error)) << error;
        EXPECT_EQ(o.fixedStep, good);
    }
    const std::string usage = platform::launchUsage("kirvolt");
    const size_t line = usage.find("  --fixed-step=S");
    ASSERT_NE(line, std::string::npos) << usage;
    // Cuts the text at the end of the flag's line, so a range given on another flag's line does
    // not count for this one.
    EXPECT_NE(usage.substr(line, usage.find('\n', line) - line).find("0.001 to 1"), std::string::npos) << usage;
}

TEST(StartUpFlags, TheStoreFlagsTakeTheirWordsOnly) {
    const char* argv[] = {"kirvolt", "--store=local", "--store-fail=invalid_products", "--store-auto-confirm=cancel"};
    LaunchOptions parsed;
    EXPECT_FALSE(parsed.storeLocal) << "the store is off unless asked for";
    std::string error;
    ASSERT_TRUE(platform::parseLaunchOptions(4, argv, parsed, error)) << error;
    EXPECT_TRUE(parsed.storeLocal);
    EXPECT_EQ(parsed.storeFailure, "invalid_products");
    EXPECT_EQ(parsed.storeAutoConfirm, "cancel");
    // Parsed into the options that already have the store on, so off has to be seen to change the
    // field back and not merely to be accepted.
    const char* off[] = {"kirvolt", "--store=off"};
    ASSERT_TRUE(platform::parseLaunchOptions(2, off, parsed, error)) << error;
    EXPECT_FALSE(parsed.storeLocal);

    // The words are compared exactly, with their case: "cancel" is a word for the confirmation
    // above, "CANCEL" is none for the failure here. The flag without '=' is refused like the empty
    // value.
    for (const char* bad : {"--store=", "--store=on", "--store", "--store-fail=", "--store-fail=CANCEL",
                            "--store-fail=timeout", "--store-auto-confirm=", "--store-auto-confirm=yes"}) {
        const char* args[] = {"kirvolt", bad};
        LaunchOptions o;
        EXPECT_FALSE(platform::parseLaunchOptions(2, args, o, error)) << bad;
        EXPECT_FALSE(o.storeLocal);
    }
    const std::string usage = platform::launchUsage("kirvolt");
    EXPECT_NE(usage.find("--store-fail=KIND"), std::string::npos);
    EXPECT_NE(usage.find("--store-auto-confirm=WORD"), std::string::npos);
}

// The profile is any text here, the empty one included (the service refuses a bad
// name and plays as the login name); the service itself is on unless
// --leaderboard=off.
TEST(StartUpFlags, TheLeaderboardFlags) {
    LaunchOptions parsed;
    EXPECT_TRUE(parsed.leaderboard);
    // No profile given and an empty one are different states: this is false here, while
    // --gc-profile= below sets it to the empty text.
    EXPECT_FALSE(parsed.gcProfile);
    const char* argv[] = {"kirvolt", "--gc-profile=../bad name", "--leaderboard=off"};
    std::string error;
    ASSERT_TRUE(platform::parseLaunchOptions(3, argv, parsed, error)) << error;
    EXPECT_EQ(parsed.gcProfile, "../bad name");
    EXPECT_FALSE(parsed.leaderboard);
    const char* empty[] = {"kirvolt", "--gc-profile="};
    ASSERT_TRUE(platform::parseLaunchOptions(2, empty, parsed, error)) << error;
    EXPECT_EQ(parsed.gcProfile, "");
    // --gc-profile without the '=' is refused although --gc-profile= is taken: the value may be
    // empty but not absent.
    for (const char* bad : {"--leaderboard=", "--leaderboard=no", "--leaderboard", "--gc-profile"}) {
        const char* args[] = {"kirvolt", bad};
        LaunchOptions o;
        EXPECT_FALSE(platform::parseLaunchOptions(2, args, o, error)) << bad;
    }
}

// The display size and scale are each bounded, and so is their product, the
// surface in pixels: one that rounds to no pixel or is wider or taller than the GL
// draws is refused at the parse, naming both flags, options unchanged. The order of
// the flags does not matter; the later of two sizes is the one judged.
TEST(DisplayLimits, TheSurfaceInPixelsIsBoundedWhateverTheFlagsOrder) {
    // Each side is multiplied by the scale, rounded and then held to 1 to 16384. 1024 at 16 is
    // 16384 and passes, 1025 gives 16400 and does not; 16384 at 1.0001 is 16385.6 and counts as
    // 16386. At the low end 1 at 0.5 rounds up to 1, while 1 at 0.4 becomes 0.
    const struct {
        std::vector<const char*> args;
        bool ok;
        // Null in the accepted rows, which leave the loop's body before it is used; a refused row
        // must set it.
        const char* pixels;  // the surface the refusal names
    } rows[] = {
        {{"--display-size=16384x1", "--display-scale=1"}, true, nullptr},
        {{"--display-size=8192x8192", "--display-scale=2"}, true, nullptr},
        {{"--display-size=4096x4096", "--display-scale=4"}, true, nullptr},
        {{"--display-size=1024x1", "--display-scale=16"}, true, nullptr},
        {{"--display-size=1x1", "--display-scale=0.5"}, true, nullptr},
        {{"--display-size=3x3", "--display-scale=0.25"}, true, nullptr},  // 0.75 rounds to 1
        {{"--display-size=16384x1", "--display-scale=16"}, false, "262144x16"},
        {{"--display-scale=16", "--display-size=16384x16384"}, false, "262144x262144"},
        {{"--display-size=1025x1", "--display-scale=16"}, false, "16400x16"},
        {{"--display-size=8193x1", "--display-scale=2"}, false, "16386x2"},
        {{"--display-size=1x16384", "--display-scale=1.0001"}, false, "1x16386"},
        {{"--display-size=1x1", "--display-scale=0.1"}, false, "0x0"},
        {{"--display-size=1x100", "--display-scale=0.4"}, false, "0x40"},
        {{"--display-size=16384x1", "--display-scale=0.01"}, false, "164x0"},
        {{"--display-scale=16"}, true, nullptr},
        {{"--display-size=320x480", "--display-size=2048x2048", "--display-scale=8"}, true, nullptr},
        {{"--display-size=2048x2048", "--display-size=2049x2048", "--display-scale=8"}, false, "16392x16384"},
    };
    for (const auto& row : rows) {
        std::vector<const char*> argv{"kirvolt", "--frames=7"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string trace;
        for (const char* a : row.args) trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        LaunchOptions parsed;
        std::string error;
        const bool ok = platform::parseLaunchOptions(static_cast<int>(argv.size()), argv.data(), parsed, error);
        ASSERT_EQ(ok, row.ok) << error;
        if (ok) {
            // Asks the same rounding for the pixels that the rows are judged by: a width of 3 at
            // scale 0.25 is 0.75 and comes out as 1, not 0.
            EXPECT_GE(platform::surfacePixels(parsed.displayWidth, parsed.displayScale), 1);
            EXPECT_LE(platform::surfacePixels(parsed.displayWidth, parsed.displayScale), platform::kMaxSurfaceSide);
            continue;
        }
        EXPECT_EQ(parsed.frames, 0) << "options must stay unchanged";
        // The plural "options" and both flag names tell this refusal from that of a single bad
        // value: each flag was good by itself and their product is not.
        EXPECT_EQ(error.rfind("bad launch options: --display-size=", 0), 0u) << error;
        EXPECT_NE(error.find(" at --display-scale="), std::string::npos) << error;
        EXPECT_NE(error.find(std::string(" is a surface of ") + row.pixels + " pixels"), std::string::npos) << error;
        EXPECT_NE(error.find("1 to 16384 pixels a side"), std::string::npos) << error;
    }
    // The usage says so on the scale's line.
    const std::string usage = platform::launchUsage("kirvolt");
    const size_t line = usage.find("  --display-scale=S");
    ASSERT_NE(line, std::string::npos) << usage;
    EXPECT_NE(usage.substr(line, usage.find('\n', line) - line).find("1 to 16384 pixels a side"), std::string::npos)
        << usage;
}

// The usage gives the system version as X.Y: two whole numbers, or three as a real
// system's version has; anything else is refused by name.
TEST(StartUpFlags, TheSystemVersionIsTwoOrThreeWholeNumbers) {
    // Up to four digits in a part, with zero allowed and no upper bound on the meaning:
    // 1234.5678.9 is as good as 7.0.
    for (const char* good : {"7.0", "4.3", "6.1.3", "0.0", "10.15", "1234.5678.9"}) {
        const std::string flag = std::string("--system-version=") + good;
        const char* args[] = {"kirvolt", flag.c_str()};
        LaunchOptions o;
        std::string error;
        EXPECT_TRUE(platform::parseLaunchOptions(2, args, o, error)) << flag << ": " << error;
        EXPECT_EQ(o.systemVersion, good);
    }
    // One fault in each: too few or too many parts, an empty part, a sign, a space, a wrong
    // separator, five digits in a part. The last value is written in digits outside ASCII, which
    // do not count as digits here.
    for (const char* bad : {"abc", "", "7", "7.", ".7", "7..0", "7.0.", "7.0.1.2", "7.x", "x.7", "-7.0", "+7.0", " 7.0",
                            "7.0 ", "7,0", "12345.0", "7.00000", "1e3.0", "٧.٠"}) {
        const std::string flag = std::string("--system-version=") + bad;
        SCOPED_TRACE(flag);
        const char* args[] = {"kirvolt", flag.c_str()};
        LaunchOptions o;
        std::string error;
        ASSERT_FALSE(platform::parseLaunchOptions(2, args, o, error));
        EXPECT_EQ(error, "bad launch option \"" + flag +
                             "\": expected --system-version=X.Y or X.Y.Z with whole numbers of one to four digits");
        // The default version, which a refused one must leave in place.
        EXPECT_EQ(o.systemVersion, "7.0");
    }
}

namespace {

// The numbers of `text` ("16384", "0.001"), each once.
std::set<std::string> numbersIn(const std::string& text) {
    std::set<std::string> numbers;
    for (size_t at = 0; at < text.size();) {
        // The cast is needed because isdigit is undefined for negative values, and a char of a
        // non-ASCII letter may be one.
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        size_t end = at;
        // A dot belongs to the number only when a digit follows: "0.001" stays whole, while
        // "16384." at the end of a sentence gives "16384".
        while (end < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[end])) ||
                (text[end] == '.' && end + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[end + 1])))))
            ++end;
        // Kept as text and compared as text, so "1" and "1.0" are two numbers. A refusal and its
        // help line therefore have to write a bound the same way.
        numbers.insert(text.substr(at, end - at));
        at = end;
    }
    return numbers;
}

}  // namespace

// The help (and so the README's flag list, which is the help text) says what each
// flag's value may be: every bound a refused value's line gives is on the flag's own
// help line, and the system version's form is given whole. The display scale's
// limit of 16, the display size's 16384 and the counts' bounds were only in the
// lines that refused them.
TEST(ReadmeTruths, EachFlagsHelpGivesTheBoundsItsValueIsHeldTo) {
    const std::string usage = platform::launchUsage("kirvolt");
    std::istringstream lines(usage);
    std::string line;
    std::getline(lines, line);
    int bounded = 0;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        const size_t space = line.find(' ', 2);
        // Passes over switches, which have no value to bound. An '=' behind the first space
        // belongs to the help text and does not make the flag one that takes a value.
        if (equals == std::string::npos || equals > space) continue;
        const std::string flag = line.substr(2, equals - 2);
        SCOPED_TRACE(line);
        // A value no flag takes, so that the refusal says what was expected.
        for (const char* value : {"!", ""}) {
            const std::string arg = flag + "=" + value;
            const char* argv[] = {"kirvolt", arg.c_str()};
            LaunchOptions o;
            std::string error;
            if (platform::parseLaunchOptions(2, argv, o, error)) continue;
            const size_t expected = error.find(": expected ");
            ASSERT_NE(expected, std::string::npos) << error;
            // Starts at ": expected ", so digits in the quoted argument ahead of it are not
            // mistaken for bounds.
            const std::set<std::string> bounds = numbersIn(error.substr(expected));
            const std::set<std::string> helped = numbersIn(line);
            for (const std::string& bound : bounds)
                EXPECT_TRUE(helped.count(bound)) << bound << " is not on the help line; refused: " << error;
            // Adds 1 when the refusal named a number and 0 when it listed words only. The break
            // after it keeps a flag from being counted for both values.
            bounded += !bounds.empty();
            break;
        }
    }
    // Guards the loop itself: if the usage or the refusals changed so that no numbers were found,
    // the checks above would pass without having compared anything.
    EXPECT_GE(bounded, 9) << usage;
    EXPECT_NE(usage.find("  --system-version=X.Y[.Z] "), std::string::npos) << usage;
    EXPECT_NE(usage.find("two or three whole numbers of one to four digits"), std::string::npos) << usage;
    // What the help says is what the parser takes: the largest, and one past it.
    const struct {
        const char* arg;
        bool taken;
    } edges[] = {
        {"--display-scale=16", true},
        {"--display-scale=16.01", false},
        {"--system-version=9999.9999.9999", true},
        {"--system-version=10000.0", false},
        {"--system-version=1.2.3.4", false},
        {"--display-size=16384x1", true},
        {"--display-size=16385x1", false},
    };
    // The scale of 16 is tried at the default size, where 320x480 becomes 5120x7680, and the size
    // of 16384x1 at the default scale of 1. Both stay within the surface limit, so each row tests
    // its own flag's bound.
    for (const auto& edge : edges) {
        const char* argv[] = {"kirvolt", edge.arg};
        LaunchOptions o;
        std::string error;
        EXPECT_EQ(platform::parseLaunchOptions(2, argv, o, error), edge.taken) << edge.arg << ": " << error;
    }
}
