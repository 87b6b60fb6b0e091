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
constexpr float kMaxDisplayScale = 16.0f;

LaunchOptions s_options;

bool parsePositiveInt(const char* begin, const char* end, int& out) {
    if (begin == end || *begin < '0' || *begin > '9') return false;
    long value = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > kMaxDisplaySide) return false;
    }
    if (value <= 0) return false;
    out = static_cast<int>(value);
    return true;
}

bool parseSize(const char* text, int& width, int& height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    return parsePositiveInt(text, x, width) && parsePositiveInt(x + 1, x + std::strlen(x), height);
}

bool parseScale(const char* text, float& scale) {
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    float value = std::strtof(text, &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0.0f || value > kMaxDisplayScale)
        return false;
    scale = value;
    return true;
}

#if ENGINE_TESTING
struct ResetHook {
    ResetHook() {
        engine::testing::addResetHook("platform::launchOptions", [] { s_options = LaunchOptions(); });
    }
} s_resetHook;
#endif

}  // namespace

const LaunchOptions& launchOptions() {
    return s_options;
}

void setLaunchOptions(const LaunchOptions& options) {
    s_options = options;
}

bool parseLaunchOptions(int argc, const char* const* argv, LaunchOptions& options, std::string& error) {
    static const char kSize[] = "--display-size=";
    static const char kScale[] = "--display-scale=";
    LaunchOptions parsed = options;
    for (int i = 1; i < argc && argv; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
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
        } else if (std::strcmp(arg, "--tablet") == 0) {
            parsed.tablet = true;
        } else if (std::strncmp(arg, "--tablet=", 9) == 0) {
            error = std::string("bad launch option \"") + arg + "\": --tablet takes no value";
            return false;
        }
    }
    options = parsed;
    return true;
}

}  // namespace platform
