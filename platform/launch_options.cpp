/*
 * Turns command-line flags into a LaunchOptions record and holds the process-wide copy.
 * parseLaunchOptions matches each argument against the known flags and hands numeric values to
 * small strict parsers, which report success as a bool and leave the wording of the error to it.
 * It works on a copy of the caller's options and writes that back only on success. Parsing does
 * not touch the record that launchOptions returns: the caller has to pass the result to
 * setLaunchOptions for it to take effect.
 */
#include "platform/launch_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/test_hooks.h"

namespace platform {
namespace {

// Larger values are typing mistakes, and products of them must stay within int.
constexpr long kMaxDisplaySide = 16384;
// The error text for --display-scale spells this limit out as 16, so the two must change together.
// With the side limit, a scaled side is at most 16384 * 16 = 262144.
constexpr float kMaxDisplayScale = 16.0f;
// About a year of frames at 60 per second.
constexpr long kMaxFrames = 2000000000;
// Frame steps above a second are typing mistakes (the engine caps a step far lower).
constexpr double kMaxFixedStep = 1.0;

LaunchOptions s_options;

// Reads the decimal digits in [begin, end) as a number from 1 to `max`. Signs, spaces and an empty
// range fail, leading zeros pass ("007" gives 7), and `out` is written only on success.
bool parsePositiveInt(const char* begin, const char* end, int& out, long max = kMaxDisplaySide) {
    if (begin == end || *begin < '0' || *begin > '9') return false;
    long value = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the next multiplication starts from at most `max`. With the
        // limit 16384, "99999" reaches 9999 and is refused at the fifth digit, however many more
        // follow.
        if (value > max) return false;
    }
    if (value <= 0) return false;
    out = static_cast<int>(value);
    return true;
}

// Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x2" fails because the second
// half holds a non-digit. A bad height can leave `width` already changed, which the caller absorbs
// by parsing into its copy.
bool parseSize(const char* text, int& width, int& height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    return parsePositiveInt(text, x, width) && parsePositiveInt(x + 1, x + std::strlen(x), height);
}

bool parseScale(const char* text, float& scale) {
    // strtof would skip leading white space by itself, so it has to be refused beforehand.
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    float value = std::strtof(text, &end);
    // `end` must have reached the terminator, which refuses trailing text such as "2.5x". errno
    // catches values out of float's range, and isfinite catches "inf" and "nan", which strtof
    // accepts as numbers.
    if (*end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0.0f || value > kMaxDisplayScale)
        return false;
    scale = value;
    return true;
}

// Same checks as parseScale, in double: "0.5" and "1" pass, "0" and "1.5" fail. The error text for
// --fixed-step spells the upper limit out as 1.
bool parseStep(const char* text, double& step) {
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0.0 || value > kMaxFixedStep) return false;
    step = value;
    return true;
}

// A whole number of seconds from 0 to 2^53, where doubles still count every second.
bool parseWallClock(const char* text, double& seconds) {
    constexpr uint64_t kMax = uint64_t(1) << 53;
    if (*text < '0' || *text > '9') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + uint64_t(*p - '0');
        // Testing at each digit keeps `value` at or below 2^53 before it is multiplied by ten, far
        // inside 64 bits, so a long string of digits cannot wrap round to an accepted number.
        if (value > kMax) return false;
    }
    seconds = static_cast<double>(value);
    return true;
}

// Accepts zero, unlike parsePositiveInt. Accumulating in 64 bits lets 4294967296 be seen as too
// large instead of wrapping to 0.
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
// Its constructor registers the hook during static initialisation, so test builds can put the
// record back to its defaults without calling anything here first.
struct ResetHook {
    ResetHook() {
        engine::testing::addResetHook("platform::launchOptions", [] { s_options = LaunchOptions(); });
    }
} s_resetHook;
#endif

}  // namespace

// Returns a reference to the live record, so a reference kept by a caller shows the values of a
// later setLaunchOptions.
const LaunchOptions& launchOptions() {
    return s_options;
}

void setLaunchOptions(const LaunchOptions& options) {
    s_options = options;
}

// Stops at the first malformed flag. Unknown arguments match no branch and are passed over without
// an error. When a flag is repeated the last value wins, except --script-arg, which accumulates.
bool parseLaunchOptions(int argc, const char* const* argv, LaunchOptions& options, std::string& error) {
    static const char kSize[] = "--display-size=";
    static const char kScale[] = "--display-scale=";
    LaunchOptions parsed = options;
    for (int i = 1; i < argc && argv; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        // sizeof counts the terminating null, so one less is the prefix length, 15 here, and also
        // the offset of the value.
        if (std::strncmp(arg, kSize, sizeof(kSize) - 1) == 0) {
            if (!parseSize(arg + sizeof(kSize) - 1, parsed.displayWidth, parsed.displayHeight)) {
                error = std::string("bad launch option \"") + arg +
                        "\": expected --display-size=WxH with W and H from 1 to " +
                        std::to_string(kMaxDisplaySide);
                return false;
            }
        } else if (std::strncmp(arg, kScale, sizeof(kScale) - 1) == 0) {
            if (!parseScale(arg + sizeof(kScale) - 1, parsed.displayScale)) {
                error = std::string("bad launch option \"") + arg +
                        "\": expected --display-scale=S with S above 0 and at most 16";
                return false;
            }
        } else if (std::strncmp(arg, "--gles=", 7) == 0) {
            // Comparing the whole value refuses "" and "12", so the single character converted
            // below is known to be '1' or '2'.
            if (std::strcmp(arg + 7, "1") != 0 && std::strcmp(arg + 7, "2") != 0) {
                error = std::string("bad launch option \"") + arg + "\": expected --gles=1 or --gles=2";
                return false;
            }
            parsed.glesVersion = arg[7] - '0';
        } else if (std::strcmp(arg, "--headless") == 0) {
            parsed.headless = true;
        } else if (std::strcmp(arg, "--no-vsync") == 0) {
            parsed.vsync = false;
        } else if (std::strncmp(arg, "--frames=", 9) == 0) {
            int frames = 0;
            const char* text = arg + 9;
            if (!parsePositiveInt(text, text + std::strlen(text), frames, kMaxFrames)) {
                error = std::string("bad launch option \"") + arg + "\": expected --frames=N with N from 1 to " +
                        std::to_string(kMaxFrames);
                return false;
            }
            parsed.frames = frames;
        } else if (std::strncmp(arg, "--fixed-step=", 13) == 0) {
            if (!parseStep(arg + 13, parsed.fixedStep)) {
                error = std::string("bad launch option \"") + arg +
                        "\": expected --fixed-step=S with S seconds above 0 and at most 1";
                return false;
            }
        } else if (std::strncmp(arg, "--seed=", 7) == 0) {
            uint32_t seed = 0;
            if (!parseSeed(arg + 7, seed)) {
                error = std::string("bad launch option \"") + arg + "\": expected --seed=N with N from 0 to 4294967295";
                return false;
            }
            parsed.seed = seed;
        } else if (std::strncmp(arg, "--screenshot=", 13) == 0 || std::strncmp(arg, "--input-replay=", 15) == 0 ||
                   std::strncmp(arg, "--script=", 9) == 0) {
            // The matched prefix ends at the first '=', so strchr cannot return null, and a file
            // name with its own '=' stays whole.
            const char* path = std::strchr(arg, '=') + 1;
            if (*path == '\0') {
                error = std::string("bad launch option \"") + arg + "\": expected a file name";
                return false;
            }
            // The third character singles out --input-replay, but --script and --screenshot both
            // have 's' there and need the longer comparison.
            std::string& target = arg[2] == 'i'                             ? parsed.inputReplayPath
                                  : std::strncmp(arg, "--script=", 9) == 0 ? parsed.scriptPath
                                                                           : parsed.screenshotPath;
            target = path;
        } else if (std::strncmp(arg, "--script-arg=", 13) == 0) {
            // Kept in command-line order and unchecked, so an empty argument is stored too.
            parsed.scriptArgs.emplace_back(arg + 13);
        } else if (std::strncmp(arg, "--language=", 11) == 0) {
            parsed.language = arg + 11;
        } else if (std::strncmp(arg, "--country=", 10) == 0) {
            parsed.country = arg + 10;
        } else if (std::strcmp(arg, "--frame-stats") == 0) {
            parsed.frameStatistics = true;
        } else if (std::strncmp(arg, "--frame-stats=", 14) == 0) {
            // Without this branch "--frame-stats=1" would be ignored like any unknown argument,
            // leaving the user to think it took effect.
            error = std::string("bad launch option \"") + arg + "\": --frame-stats takes no value";
            return false;
        } else if (std::strncmp(arg, "--wall-clock=", 13) == 0) {
            double seconds = 0;
            if (!parseWallClock(arg + 13, seconds)) {
                error = std::string("bad launch option \"") + arg +
                        "\": expected --wall-clock=UNIX_SECONDS, a whole number from 0 to 9007199254740992";
                return false;
            }
            parsed.wallClock = seconds;
        } else if (std::strncmp(arg, "--launch-screen-frames=", 23) == 0) {
            const char* text = arg + 23;
            if (!parsePositiveInt(text, text + std::strlen(text), parsed.launchScreenFrames, kMaxFrames)) {
                error = std::string("bad launch option \"") + arg +
                        "\": expected --launch-screen-frames=N with N from 1 to " + std::to_string(kMaxFrames);
                return false;
            }
        } else if (std::strcmp(arg, "--tablet") == 0) {
            parsed.tablet = true;
        } else if (std::strncmp(arg, "--tablet=", 9) == 0) {
            error = std::string("bad launch option \"") + arg + "\": --tablet takes no value";
            return false;
        }
    }
    // The launch screen's frames end the run before any game frame or replayed input.
    if (parsed.launchScreenFrames > 0 && (parsed.frames > 0 || !parsed.inputReplayPath.empty())) {
        // Tested after the loop, so the order of the flags does not matter. If both conflicting
        // options are present, the message names --frames=.
        error = std::string("bad launch options: --launch-screen-frames= cannot be combined with ") +
                (parsed.frames > 0 ? "--frames=" : "--input-replay=");
        return false;
    }
    // The only write to the caller's options: each failure above returns before it, discarding
    // whatever had been parsed.
    options = parsed;
    return true;
}

}  // namespace platform
