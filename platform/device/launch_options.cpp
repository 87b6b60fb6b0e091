/*
 * Turns command-line flags into a LaunchOptions value and keeps one such value for the whole
 * process. parseLaunchOptions splits each argument at its "=", finds the flag's row in a table and
 * lets that row's function check the value and store it, then tests the rules that span several
 * flags. It fills only the caller's object: setLaunchOptions has to be called with the result
 * before launchOptions returns it. launchUsage prints the same table as help, and a second table
 * lets namedFiles report which files a set of options names. The small parsers share one contract:
 * true when the text is well formed, and otherwise false with the failed value not stored.
 */
#include "platform/device/launch_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/foundation/test_hooks.h"

namespace platform {
namespace {

// Larger values are typing mistakes, and products of them must stay within int.
constexpr long kMaxDisplaySide = 16384;
// Together with kMaxDisplaySide this keeps surfacePixels within int: 16384 points at scale 16 are
// 262144 pixels, which a float also holds exactly.
constexpr float kMaxDisplayScale = 16.0f;
// About a year of frames at 60 per second.
constexpr long kMaxFrames = 2000000000;
// Frame steps above a second are typing mistakes (the engine caps a step far lower).
constexpr double kMaxFixedStep = 1.0;
// Below a millisecond the launch screen's second takes a thousand turns and more:
// a step of 1e-300 would keep it up for good.
constexpr double kMinFixedStep = 0.001;
// Longer names are no module of a bundle.
constexpr size_t kMaxModuleName = 128;

// The process-wide options, holding the defaults until setLaunchOptions replaces them.
// launchOptions returns a reference to this object, not a copy, so a later set changes what an
// earlier caller sees through its reference.
LaunchOptions s_options;

// Reads the digits from begin up to, not including, end, so a part of a longer text can be parsed
// without copying it. Signs, spaces and an empty range are refused, leading zeros are accepted
// ("007" is 7), and out is written only on success.
bool parsePositiveInt(const char* begin, const char* end, int& out, long max = kMaxDisplaySide) {
    if (begin == end || *begin < '0' || *begin > '9') return false;
    long value = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps value at or below max before the next multiplication, so
        // the number of digits doesn't matter. With the default max of 16384 the largest value
        // ever formed is 163849.
        if (value > max) return false;
    }
    // "0" and "000" pass the digit tests, so zero has to be refused separately.
    if (value <= 0) return false;
    out = static_cast<int>(value);
    return true;
}

// Splits at the first 'x': "320x480" gives 320 and 480. A second 'x' falls into the height part
// and fails there as a non-digit, and a missing side is an empty range, which fails too. When only
// the height is bad, width has already been written; parseLaunchOptions tolerates that because it
// parses into a copy.
bool parseSize(const char* text, int& width, int& height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    return parsePositiveInt(text, x, width) && parsePositiveInt(x + 1, x + std::strlen(x), height);
}

bool parseScale(const char* text, float& scale) {
    // strtof skips leading white space, so " 2" would pass without this test. An empty text must
    // also be refused here: nothing would be converted and end would already stand on the
    // terminator, which looks like a complete parse.
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    // strtof sets errno on a range error but doesn't clear it on success, so a value left by an
    // earlier call would look like a failure of this one.
    errno = 0;
    char* end = nullptr;
    float value = std::strtof(text, &end);
    // The whole text must be used up: "2x" leaves end at the 'x'. isfinite is needed for "nan",
    // since both comparisons with the limits are false for it and would let it through.
    if (*end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0.0f || value > kMaxDisplayScale) return false;
    scale = value;
    return true;
}

// "X.Y" or "X.Y.Z": whole numbers of one to four digits, as the device facts read
// the first two.
bool setSystemVersion(const char* text, std::string& version) {
    // Counts the numbers read so far. For "7.0" the loop reads 7, steps over the dot, reads 0 and
    // stops at the terminator with a count of 2.
    int numbers = 0;
    const char* p = text;
    for (;;) {
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        // p == start means no digit stood where a number was due, which refuses "", ".7", "7." and
        // "7..1".
        if (p == start || p - start > 4) return false;
        ++numbers;
        if (*p == '\0') break;
        if (*p != '.' || numbers == 3) return false;
        ++p;
    }
    // A single number such as "7" leaves the loop normally and is refused here.
    if (numbers < 2) return false;
    // The text is stored as typed, not rebuilt from the numbers: "07.0" stays "07.0".
    version = text;
    return true;
}

// The double counterpart of parseScale, with the same guards against blanks, trailing text and a
// stale errno. Both ends of the range are accepted.
bool parseStep(const char* text, double& step) {
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(value) || value < kMinFixedStep || value > kMaxFixedStep)
        return false;
    step = value;
    return true;
}

// A whole number of seconds from 0 to 2^53, where doubles still count every second.
bool parseWallClock(const char* text, double& seconds) {
    // 2^53 is 9007199254740992. One more digit on a value at this limit makes at most
    // 90071992547409929, far inside uint64_t, so the test after each digit comes before any
    // wrap-around.
    constexpr uint64_t kMax = uint64_t(1) << 53;
    if (*text < '0' || *text > '9') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + uint64_t(*p - '0');
        if (value > kMax) return false;
    }
    seconds = static_cast<double>(value);
    return true;
}

// Accumulates in 64 bits so that a value too large for the seed is seen before it is narrowed:
// 4294967295 is accepted, and 4294967296 is refused rather than becoming 0.
bool parseSeed(const char* text, uint32_t& seed) {
    if (*text < '0' || *text > '9') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + uint64_t(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    seed = static_cast<uint32_t>(value);
    return true;
}

#if ENGINE_TESTING
// Exists for its constructor: defining s_resetHook registers, during static initialization, a
// function that puts the default options back. s_options is defined earlier in the same source
// file, so it is initialized before this object.
struct ResetHook {
    ResetHook() {
        engine::testing::addResetHook("platform::launchOptions", [] { s_options = LaunchOptions(); });
    }
} s_resetHook;
#endif

// A file name, an address: any text but the empty one.
bool setNonEmpty(const char* value, std::string& text) {
    if (*value == '\0') return false;
    text = value;
    return true;
}

// One of `choices`.
bool setOneOf(const char* value, std::initializer_list<const char*> choices, std::string& text) {
    // The comparison is exact, case included. A word outside the list leaves text as it was, so an
    // earlier or default choice survives.
    for (const char* choice : choices)
        if (std::strcmp(value, choice) == 0) {
            text = value;
            return true;
        }
    return false;
}

// `on` (true) or `off` (false).
bool setSwitch(const char* value, const char* on, const char* off, bool& flag) {
    // Both words are compared before flag is written, so an unknown word is an error and doesn't
    // count as off.
    if (std::strcmp(value, on) != 0 && std::strcmp(value, off) != 0) return false;
    flag = std::strcmp(value, on) == 0;
    return true;
}

// A Lua module name: letters, digits, '_' and '.' (the separator of nested
// modules), 1 to kMaxModuleName of them.
bool setModuleName(const char* value, std::string& name) {
    const size_t length = std::strlen(value);
    if (length == 0 || length > kMaxModuleName) return false;
    for (const char* c = value; *c; ++c) {
        // The ranges are spelled out instead of using isalnum, so the answer doesn't depend on the
        // locale, and bytes outside ASCII are refused.
        const bool ok =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' || *c == '.';
        if (!ok) return false;
    }
    name = value;
    return true;
}

// Any text, the empty one included.
bool setText(const char* value, std::string& text) {
    // Cannot fail, which is why the rows that use it need no expected text.
    text = value;
    return true;
}

// One row per flag: the parser and the usage text both walk this table, so a new
// flag is added here only.
struct Flag {
    // With the leading "--".
    const char* name;
    // Placeholder of the value after "="; null for a switch, which takes none.
    const char* value;
    // The flag's line in the usage text.
    const char* help;
    // Applies the value (null for a switch); false when it is malformed. Null: the
    // flag is taken before the parser runs (configureDirectories) and only listed.
    bool (*apply)(const char* value, LaunchOptions& options);
    // What a malformed value should have been, after "expected ".
    const char* expected;
};

// The row order is the order of the usage text. A switch's function can return the assignment
// itself, because its value is true. A null expected text is allowed only where apply is null or
// cannot return false: parseLaunchOptions appends that text to a std::string after a failure, and
// appending a null pointer is undefined.
const Flag kFlags[] = {
    {"--help", nullptr, "print this text and exit", [](const char*, LaunchOptions& o) { return o.help = true; },
     nullptr},
    {"--bundle-dir", "DIR", "the bundle directory (the sample bundle of this build)", nullptr, nullptr},
    {"--home-dir", "DIR",
     "the writeable home directory ($ENGINE_HOME_DIR, else ${XDG_DATA_HOME:-~/.local/share}/arcade_engine)", nullptr,
     nullptr},
    {"--display-size", "WxH", "the screen in points, W and H from 1 to 16384 (320x480)",
     [](const char* v, LaunchOptions& o) { return parseSize(v, o.displayWidth, o.displayHeight); },
     "--display-size=WxH with W and H from 1 to 16384"},
    {"--display-scale", "S",
     "pixels per point, above 0 and at most 16 (1); the surface, the size times S, is 1 to 16384 pixels a side",
     [](const char* v, LaunchOptions& o) { return parseScale(v, o.displayScale); },
     "--display-scale=S with S above 0 and at most 16"},
    {"--tablet", nullptr, "a tablet rather than a phone", [](const char*, LaunchOptions& o) { return o.tablet = true; },
     nullptr},
    {"--language", "CODE", "the language (the locale's)",
     [](const char* v, LaunchOptions& o) { return setText(v, o.language); }, nullptr},
    {"--country", "CC", "the country (the locale's)",
     [](const char* v, LaunchOptions& o) { return setText(v, o.country); }, nullptr},
    {"--gles", "1|2", "the OpenGL ES version of the context (1)",
     [](const char* v, LaunchOptions& o) {
         // The order matters for an empty value: v[0] is then the terminator, the first half is
         // already true and v[1] is not read. The test of v[1] refuses longer texts such as "12".
         if ((v[0] != '1' && v[0] != '2') || v[1] != '\0') return false;
         o.glesVersion = v[0] - '0';
         return true;
     },
     "--gles=1 or --gles=2"},
    {"--headless", nullptr, "no window: an offscreen surface of the display size",
     [](const char*, LaunchOptions& o) { return o.headless = true; }, nullptr},
    {"--no-vsync", nullptr, "frames not paced by the display",
     [](const char*, LaunchOptions& o) {
         // The assignment yields false here, so returning it as the other switches do would report
         // a failure.
         o.vsync = false;
         return true;
     },
     nullptr},
    // The renderers multisample at 2 or 4 samples only: other counts are refused, not dropped.
    {"--msaa", "N", "N samples per pixel, 2 or 4 (0: none)",
     [](const char* v, LaunchOptions& o) {
         // The same one-character test as for --gles: "4" becomes 4, while "3", "16" and the empty
         // text are refused.
         if ((v[0] != '0' && v[0] != '2' && v[0] != '4') || v[1] != '\0') return false;
         o.msaa = v[0] - '0';
         return true;
     },
     "--msaa=0, --msaa=2 or --msaa=4"},
    {"--inline-present", nullptr,
     "the after-present step on the main thread after each present, not on the present thread",
     [](const char*, LaunchOptions& o) { return o.inlinePresent = true; }, nullptr},
    {"--frames", "N",
     "stop after N frames, 1 to 2000000000, from the end of the start-up (the launch screen's are not counted); in "
     "real time a frame is a display refresh the machine keeps up with, so what frame N shows follows its pace "
     "(--fixed-step fixes it)",
     [](const char* v, LaunchOptions& o) { return parsePositiveInt(v, v + std::strlen(v), o.frames, kMaxFrames); },
     "--frames=N with N from 1 to 2000000000"},
    {"--screenshot", "FILE", "write the last frame as PNG",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.screenshotPath); }, "a file name"},
    {"--input-replay", "FILE", "feed recorded touches and lifecycle events",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.inputReplayPath); }, "a file name"},
    {"--bridge-log", "FILE", "write the game bridge's queries, events and script callbacks to FILE, a line each",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.bridgeLogPath); }, "a file name"},
    {"--fixed-step", "S",
     "S seconds (0.001 to 1) per main-loop turn on every clock, so that runs repeat frame for frame",
     [](const char* v, LaunchOptions& o) { return parseStep(v, o.fixedStep); },
     "--fixed-step=S with S seconds from 0.001 to 1"},
    {"--seed", "N", "a fixed random seed, 0 to 4294967295",
     [](const char* v, LaunchOptions& o) {
         uint32_t seed = 0;
         if (!parseSeed(v, seed)) return false;
         o.seed = seed;
         return true;
     },
     "--seed=N with N from 0 to 4294967295"},
    {"--wall-clock", "UNIX_SECONDS",
     "calendar seconds the clock starts from, a whole number from 0 to 9007199254740992 (with --fixed-step "
     "1000000000, else the system's)",
     [](const char* v, LaunchOptions& o) {
         double seconds = 0;
         if (!parseWallClock(v, seconds)) return false;
         o.wallClock = seconds;
         return true;
     },
     "--wall-clock=UNIX_SECONDS, a whole number from 0 to 9007199254740992"},
    {"--launch-screen-frames", "N",
     "stop after the launch screen's Nth frame, 1 to 2000000000 (not with --frames= or --input-replay=); in real "
     "time the launch screen shows for about a second, and a machine that draws fewer than N frames in it ends the "
     "run with status 1",
     [](const char* v, LaunchOptions& o) {
         // Passes kMaxFrames explicitly, since the default limit of parsePositiveInt is the one
         // for a display side, 16384.
         return parsePositiveInt(v, v + std::strlen(v), o.launchScreenFrames, kMaxFrames);
     },
     "--launch-screen-frames=N with N from 1 to 2000000000"},
    {"--frame-stats", nullptr, "save frame statistics to Documents/stats_N.csv when the game resigns active",
     [](const char*, LaunchOptions& o) { return o.frameStatistics = true; }, nullptr},
    {"--debug-vars", nullptr, "F12 opens and closes the debug-variables screen over the game",
     [](const char*, LaunchOptions& o) { return o.debugVars = true; }, nullptr},
    {"--script", "FILE", "a Lua source file whose chunk stands in for the module \"engine\"",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.scriptPath); }, "a file name"},
    {"--module", "NAME",
     "the bundle's Lua module NAME, 1 to 128 letters, digits, '_' and '.', stands in for the module \"engine\" (not "
     "with --script=)",
     [](const char* v, LaunchOptions& o) { return setModuleName(v, o.moduleName); },
     "--module=NAME with a Lua module name of 1 to 128 letters, digits, '_' and '.'"},
    {"--script-arg", "VALUE", "an argument of the script file's chunk (repeatable)",
     [](const char* v, LaunchOptions& o) {
         // Appends where the other rows overwrite: "--script-arg=a --script-arg=b" keeps both in
         // that order, while for a repeated flag of another kind the last value stays. Empty
         // arguments are kept too.
         o.scriptArgs.emplace_back(v);
         return true;
     },
     nullptr},
    {"--device-model", "MODEL", "the hardware model the device facts report (the machine's, as uname gives it)",
     [](const char* v, LaunchOptions& o) { return setText(v, o.deviceModel); }, nullptr},
    {"--system-version", "X.Y[.Z]",
     "the system version the device facts report: two or three whole numbers of one to four digits (7.0)",
     [](const char* v, LaunchOptions& o) { return setSystemVersion(v, o.systemVersion); },
     "--system-version=X.Y or X.Y.Z with whole numbers of one to four digits"},
    {"--open-url", "URL", "hand URL to the application's open-URL event once it has launched",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.openUrl); }, "--open-url=URL with a non-empty URL"},
    {"--ws-base", "URL", "the web service's https address (the service settings' otherwise)",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.webServiceBase); },
     "--ws-base=URL with a non-empty URL"},
    {"--ws-ca", "FILE", "trust the authorities of this PEM file for the web service (the system's otherwise)",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.webServiceCaFile); }, "a file name"},
    {"--catalogue-base", "URL", "the more-games catalogue's https host (the service settings' otherwise)",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.catalogueBase); },
     "--catalogue-base=URL with a non-empty URL"},
    {"--mail", "auto|xdg|off",
     "the mail program: xdg-email when there is a desktop (auto), always (xdg, for tests), or none",
     [](const char* v, LaunchOptions& o) {
         return setOneOf(v, {"auto", "xdg", "off"}, o.mail);
     },
     "--mail=auto, --mail=xdg or --mail=off"},
    {"--social", "simulated|off",
     "the social network: a simulated one on the web service's /graph (simulated, with --ws-base), or none (off)",
     [](const char* v, LaunchOptions& o) {
         return setOneOf(v, {"simulated", "off"}, o.social);
     },
     "--social=simulated or --social=off"},
    {"--ratings-url", "FORM",
     "the ratings question's page: settings (\"ratings_url\" of the service settings) or ios (the store's own forms; "
     "tests only)",
     [](const char* v, LaunchOptions& o) {
         return setOneOf(v, {"settings", "ios"}, o.ratingsUrl);
     },
     "--ratings-url=settings or --ratings-url=ios"},
    {"--debug-alert", "SPEC",
     "show the alert TITLE|MESSAGE|CANCEL|OTHER... once the game's screen is up, its answer in the log (tests only)",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.debugAlert); },
     "--debug-alert=TITLE|MESSAGE|CANCEL|OTHER... with a non-empty text"},
    {"--ads", "house|null|off",
     "the ad add-on: the game's own house cards in place of ads (house), ads that never come (null), or none (off)",
     [](const char* v, LaunchOptions& o) {
         return setOneOf(v, {"house", "null", "off"}, o.ads);
     },
     "--ads=house, --ads=null or --ads=off"},
    {"--store", "local|off", "the store simulator on (local) or off, refusing payments (off)",
     [](const char* v, LaunchOptions& o) { return setSwitch(v, "local", "off", o.storeLocal); },
     "--store=local or --store=off"},
    {"--store-fail", "KIND", "tests: every store answer fails as KIND (cancel, not_allowed, network, invalid_products)",
     [](const char* v, LaunchOptions& o) {
         return setOneOf(v, {"cancel", "not_allowed", "network", "invalid_products"}, o.storeFailure);
     },
     "--store-fail=cancel, not_allowed, network or invalid_products"},
    {"--store-auto-confirm", "WORD",
     "tests: answer the store's purchase sheet unseen with Buy (buy) or Cancel (cancel)",
     [](const char* v, LaunchOptions& o) {
         return setOneOf(v, {"buy", "cancel"}, o.storeAutoConfirm);
     },
     "--store-auto-confirm=buy or --store-auto-confirm=cancel"},
    {"--play-movie", "FILE", "play the movie FILE full-window over the game once it has launched (a click skips it)",
     [](const char* v, LaunchOptions& o) { return setNonEmpty(v, o.playMovie); }, "a file name"},
    {"--gc-profile", "NAME", "the local leaderboard player (the login name; none: nobody signs in)",
     [](const char* v, LaunchOptions& o) {
         // Given, even empty: the service judges the name.
         o.gcProfile = v;
         return true;
     },
     "--gc-profile=NAME"},
    {"--leaderboard", "on|off", "the local leaderboard service and its add-ons on (on) or not made (off)",
     [](const char* v, LaunchOptions& o) { return setSwitch(v, "on", "off", o.leaderboard); },
     "--leaderboard=on or --leaderboard=off"},
};

// Changing a limit stops the build here as a reminder to edit the texts. The assertion compares
// only the constants, not the wording, so the strings still have to be updated by hand.
static_assert(kMaxDisplaySide == 16384 && kMaxFrames == 2000000000 && kMaxFixedStep == 1.0 && kMinFixedStep == 0.001 &&
                  kMaxDisplayScale == 16.0f && kMaxSurfaceSide == 16384 && kMaxModuleName == 128,
              "the help and expected texts of the flag table quote these limits");

// The flags whose value is a file the run reads or writes: namedFiles lists them.
const struct {
    // Spelled as in kFlags, without the "=". Nothing ties the two tables together, so a new flag
    // that names a file needs a row in both.
    const char* flag;
    // A pointer to member, so one constant table serves whichever LaunchOptions object namedFiles
    // is given.
    std::string LaunchOptions::*path;
    FileUse use;
} kFileFlags[] = {
    {"--screenshot", &LaunchOptions::screenshotPath, FileUse::WrittenAtEnd},
    {"--input-replay", &LaunchOptions::inputReplayPath, FileUse::Read},
    {"--bridge-log", &LaunchOptions::bridgeLogPath, FileUse::Written},
    {"--script", &LaunchOptions::scriptPath, FileUse::Read},
    {"--ws-ca", &LaunchOptions::webServiceCaFile, FileUse::Read},
    {"--play-movie", &LaunchOptions::playMovie, FileUse::Movie},
};

}  // namespace

// Reports the files in table order, not in command-line order, and takes an empty path as "not
// given". With a script and a screenshot set, the screenshot comes first. It only lists the names
// and opens nothing.
std::vector<NamedFile> namedFiles(const LaunchOptions& options) {
    std::vector<NamedFile> files;
    for (const auto& f : kFileFlags)
        if (!(options.*f.path).empty()) files.push_back({f.flag, options.*f.path, f.use});
    return files;
}

// Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest pixel for sizes
// that aren't negative: 321 points at 1.5 are 481.5 and become 482. A small product can round to
// 0, as 1 point at 0.25 does, so parseLaunchOptions tests the result.
int surfacePixels(int points, float scale) { return static_cast<int>(static_cast<float>(points) * scale + 0.5f); }

const LaunchOptions& launchOptions() { return s_options; }

void setLaunchOptions(const LaunchOptions& options) { s_options = options; }

// All or nothing: flags are applied to a copy of options, which replaces the original only after
// every check has passed. Values already in options therefore act as defaults for flags that
// aren't given. error is written only on failure and describes the first problem found. --help
// merely sets its field, so a bad argument after it still fails the parse.
bool parseLaunchOptions(int argc, const char* const* argv, LaunchOptions& options, std::string& error) {
    LaunchOptions parsed = options;
    // Starts at 1 to pass over the program name. A null argv skips the loop, but the checks after
    // it still run on the values that came in.
    for (int i = 1; i < argc && argv; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        // The first "=" ends the name, so a value may contain more of them: "--script-arg=a=b"
        // passes on "a=b".
        const char* equals = std::strchr(arg, '=');
        const size_t nameLength = equals ? static_cast<size_t>(equals - arg) : std::strlen(arg);
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags) {
            // The lengths must agree as well as the characters. With strncmp alone, "--script"
            // would also match the row of "--script-arg".
            if (std::strlen(f.name) == nameLength && std::strncmp(arg, f.name, nameLength) == 0) flag = &f;
        }
        const std::string bad = std::string("bad launch option \"") + arg + "\": ";
        if (!flag) {
            error = std::string("unknown launch option \"") + arg + "\"";
            return false;
        }
        // The placeholder decides whether a flag is a switch. "--tablet=" is refused even with
        // nothing after the "=", because the sign itself was found.
        if (!flag->value) {
            if (equals) {
                error = bad + flag->name + " takes no value";
                return false;
            }
            // The result can be ignored because the functions of the switches return true in every
            // case.
            flag->apply(nullptr, parsed);
            continue;
        }
        // The value has to be in the same argument: "--frames 10" fails at "--frames" with a
        // message that shows the form --frames=N.
        if (!equals) {
            error = bad + "expected " + flag->name + "=" + flag->value;
            return false;
        }
        // A row without a function is accepted here with whatever value it has, and nothing is
        // stored. The null test must come first, since the call goes through that pointer.
        if (flag->apply && !flag->apply(equals + 1, parsed)) {
            error = bad + "expected " + flag->expected;
            return false;
        }
    }
    // The launch screen's frames end the run before any game frame or replayed input.
    if (parsed.launchScreenFrames > 0 && (parsed.frames > 0 || !parsed.inputReplayPath.empty())) {
        // With both of the other flags given, only --frames= is named in the message.
        error = std::string("bad launch options: --launch-screen-frames= cannot be combined with ") +
                (parsed.frames > 0 ? "--frames=" : "--input-replay=");
        return false;
    }
    // Each is bounded alone; their product, the surface in pixels, is bounded here.
    const int pixelWidth = surfacePixels(parsed.displayWidth, parsed.displayScale);
    const int pixelHeight = surfacePixels(parsed.displayHeight, parsed.displayScale);
    // This can be judged only after the loop, since size and scale may come in either order.
    // 10000x480 at scale 2 is 20000x960 and too wide, though each value is allowed alone; 1x1 at
    // 0.25 rounds to 0x0 and is too small.
    if (std::min(pixelWidth, pixelHeight) < 1 || std::max(pixelWidth, pixelHeight) > kMaxSurfaceSide) {
        char scale[32];
        // %g prints 1.5 as typed and keeps very small scales readable, where std::to_string would
        // show six decimals and turn 0.0000001 into 0.000000.
        std::snprintf(scale, sizeof scale, "%g", static_cast<double>(parsed.displayScale));
        error = "bad launch options: --display-size=" + std::to_string(parsed.displayWidth) + "x" +
                std::to_string(parsed.displayHeight) + " at --display-scale=" + scale + " is a surface of " +
                std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight) + " pixels; it must be 1 to " +
                std::to_string(kMaxSurfaceSide) + " pixels a side";
        return false;
    }
    // One module stands in for "engine": a file or a bundle module, not both.
    if (!parsed.scriptPath.empty() && !parsed.moduleName.empty()) {
        error = "bad launch options: --module= cannot be combined with --script=";
        return false;
    }
    options = parsed;
    return true;
}

// Walks the table twice: first to find the widest flag, then to write the lines with their help
// texts in one column. program must not be null, as it is appended to a std::string.
std::string launchUsage(const char* program) {
    size_t width = 0;
    // The flag as a user types it, such as "--frames=N", or the bare name for a switch. Both
    // passes use it, so the measured and the printed text agree.
    auto spelled = [](const Flag& f) { return std::string(f.name) + (f.value ? std::string("=") + f.value : ""); };
    for (const Flag& f : kFlags) width = std::max(width, spelled(f).size());
    std::string text = std::string("usage: ") + program + " [FLAG]...\n";
    for (const Flag& f : kFlags) {
        const std::string name = spelled(f);
        // width is the largest of these same sizes, so the unsigned subtraction cannot wrap, and
        // the widest flag still gets two spaces. The widest spelling has 25 characters, so
        // "--help" with 6 is followed by 21 spaces.
        text += "  " + name + std::string(width - name.size() + 2, ' ') + f.help + "\n";
    }
    return text;
}

}  // namespace platform
