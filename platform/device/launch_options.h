#pragma once
// Stand-in for what the device tells a starting application about its screen:
// the display size in points, the content scale and whether the tablet user
// interface is wanted. A Linux process has no such answer, so they come from
// command-line flags of the application (defaults: a 320x480 phone at scale 1),
// with flags for how the application shell runs. The flags are one table in
// launch_options.cpp that both the parser and the usage text read: a new flag is
// added there only. The bundle and home directories are taken by
// configureDirectories before the parser runs, but are listed in the same table.
// One process-wide record; the device-information registry reads it when it is built.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LaunchOptions {
    int displayWidth = 320;
    int displayHeight = 480;
    float displayScale = 1.0f;
    bool tablet = false;
    // OpenGL ES major version of the view's context.
    int glesVersion = 1;
    // No window: an offscreen surface of the display size in pixels.
    bool headless = false;
    // Frames paced by the display's refresh unless turned off.
    bool vsync = true;
    // Samples per pixel of the view (2 or 4; any other value: none).
    int msaa = 0;
    // The engine's after-present step on the main thread right after each present,
    // instead of on the view's present thread.
    bool inlinePresent = false;
    // Frames to run before quitting; 0 runs until the window closes.
    int frames = 0;
    std::string screenshotPath;
    // Seconds the engine clock advances per frame; 0 follows the wall clock.
    // Runs that must draw the same frames (screenshot comparisons) fix it.
    double fixedStep = 0;
    // Seed of the process-wide random generator; none: the wall-clock time.
    std::optional<uint32_t> seed;
    std::string inputReplayPath;
    // Where the game bridge's transcript goes; empty: none.
    std::string bridgeLogPath;
    // Language and country codes; empty: the process's locale.
    std::string language;
    std::string country;
    // A Lua source file whose chunk stands in for the bundle's "engine" module
    // (benchmark scenes); it receives `scriptArgs` as its arguments.
    std::string scriptPath;
    std::vector<std::string> scriptArgs;
    // A module of the bundle that stands in for its "engine" module (sample
    // scenes); never together with scriptPath.
    std::string moduleName;
    // Frame statistics gathered and saved to Documents/stats_N.csv.
    bool frameStatistics = false;
    // Calendar seconds the clock starts from: with a fixed step, 1000000000 unless
    // given; without one, the system's calendar unless given.
    std::optional<double> wallClock;
    // Ends the run after the launch screen's Nth frame; 0: the game's frames count.
    int launchScreenFrames = 0;
    // The hardware model string the device facts read; empty: the machine's (uname).
    std::string deviceModel;
    // The system version the device facts report: "major.minor", or with a third
    // number "major.minor.patch".
    std::string systemVersion = "7.0";
    // An address handed to the application's open-URL event once it has launched.
    std::string openUrl;
    // The publisher's web service: its https address and a PEM file of the
    // authorities its certificate is checked against, over the service settings
    // and the system's authorities (the dev service's). Empty: those.
    std::string webServiceBase;
    std::string webServiceCaFile;
    // The more-games catalogue's host, over the service settings' (empty: those).
    std::string catalogueBase;
    // The store simulator: on with --store=local; off (the default) refuses payments.
    bool storeLocal = false;
    // Test flags of the store simulator: a failure to inject ("cancel",
    // "not_allowed", "network", "invalid_products"; empty: none) and the answer the
    // purchase sheet gets without being shown ("buy", "cancel"; empty: it is shown).
    std::string storeFailure;
    std::string storeAutoConfirm;
    // The local leaderboard service: the profile that plays (not given: the login
    // name; "none": nobody signs in; a bad name, the empty one too, is refused by
    // the service), and whether the service is made at all.
    std::optional<std::string> gcProfile;
    bool leaderboard = true;
    // The ad add-on's client: "house" (the game's own cards), "null" (never fills)
    // or "off" (no ad add-on, the default).
    std::string ads = "off";
    // The debug-variables screen can be opened (F12): a configuration with debug views.
    bool debugVars = false;
    // The mail program: "auto" (xdg-email with a desktop session), "xdg" (xdg-email
    // even headless: tests) or "off".
    std::string mail = "auto";
    // The social network: "simulated" (a local graph under the web service's
    // address, --ws-base) or "off" (the default: sharing answers as unavailable).
    std::string social = "off";
    // The ratings question's review page: "settings" ("ratings_url" of the service
    // settings) or "ios" (the store's own two forms: tests).
    std::string ratingsUrl = "settings";
    // An alert shown once the game's screen is up, "TITLE|MESSAGE|CANCEL|OTHER..."
    // (tests); empty: none.
    std::string debugAlert;
    // A movie played over the game after the launch (a local file); empty: none.
    std::string playMovie;
    // --help was given: the caller prints launchUsage and exits without running.
    bool help = false;
};

// The most pixels a side of the view's surface, headless or windowed: the largest
// viewport Mesa's software rasteriser draws (the headless surface's GL), past which
// a frame would cover only part of the surface.
constexpr int kMaxSurfaceSide = 16384;

// How a run uses a file a flag names.
enum class FileUse {
    // Read whole (the input replay, a script file, a PEM file).
    Read,
    // A movie the player reads: a local path, relative ones in the bundle, or a
    // "file:" address.
    Movie,
    // Written from the start of the run on (the bridge log).
    Written,
    // Written once, at the end of the run (the screenshot).
    WrittenAtEnd,
};

struct NamedFile {
    // With the leading "--".
    const char* flag;
    std::string path;
    FileUse use;
};

// The files that `options` name, one for each file flag given, in the order of the
// usage text: what the shell checks before anything runs.
std::vector<NamedFile> namedFiles(const LaunchOptions& options);

// One side of the view's surface in pixels: `points` at `scale` pixels per point,
// rounded to the nearest.
int surfacePixels(int points, float scale);

// The options in effect (the defaults until set).
const LaunchOptions& launchOptions();
// Replaces the options in effect (the shell after parsing; tests).
void setLaunchOptions(const LaunchOptions& options);

// Reads the flags from argv[1..argc-1] into `options`, starting from its current
// values. On a malformed or unknown flag, or any other argument, returns false with
// `error` naming it, and `options` is unchanged.
bool parseLaunchOptions(int argc, const char* const* argv, LaunchOptions& options, std::string& error);

// "usage: `program` [FLAG]..." and every flag, one line each.
std::string launchUsage(const char* program);

}  // namespace platform
