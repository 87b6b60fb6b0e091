#pragma once
// The application's start-up steps, shared by the application and the smoke
// programs. In order: launch options (once, from the command line); device
// information; locale and variant tags; the asset databases of the engine and both
// products; "manifest.json" verified and loaded, the script digest table
// installed; the script state (which registers the bindings). The shell's
// controller runs them and then starts the engine (GameApplicationController::
// continueInitialization); a smoke program runs the ones it checks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/dedaro.h"
#include "engine/files/digests.h"
#include "engine/files/files.h"
#include "platform/device/launch_options.h"

namespace app {

// Takes the bundle and home directories, then the launch options, from the
// command line and makes the options the process's. Answers false when the program
// should stop at once, with the exit status `options.help ? 0 : 2`: after --help,
// having printed the usage to stdout; on a malformed or unknown flag, having
// printed "`program`: <what is wrong>" and the usage to stderr; on a home directory
// that cannot be used (platform::homeDirectoryProblem), having printed
// "`program`: <what is wrong>" to stderr.
bool parseCommandLine(int& argc, char** argv, const char* program, platform::LaunchOptions& options);

// The folders the program's libraries write under as the environment names them
// (HOME, the XDG folders, the GL driver's shader cache, the sound client's folders
// and cookie, the temporary folder), held to the home's rule before any library
// starts: a variable whose folder the rule refuses (another user's link or folder in
// a shared folder on its way; for the cookie, a file there that a written file may
// not be) is unset for the rest of the process and its children, so that the
// libraries fall back as they do without it, never following it. One line for each,
// naming the variable, its value and what was refused.
std::vector<std::string> setAsideRefusedLibraryFolders();

// Whether the bundle directory exists; prints to stderr naming it when not.
bool checkBundleDirectory(const char* program);

// The resolver tags and the databases of a device. A tablet: "ipad" and the "_hd"
// databases. A phone at scale 2 or more: "retina", followed by "widescreen_high"
// when height / width (single precision) lies in [1.6, 1.7777778]; below scale 2:
// "iphone"; both with the "sd" and "regular" databases.
struct AssetVariant {
    std::vector<std::string> tags;
    std::vector<std::string> databases;
};
AssetVariant assetVariant(bool tablet, float scale, int width, int height);
// The tags of the launch options' display.
std::vector<std::string> variantTags(const platform::LaunchOptions& options);

// The language and country of the launch options, else of the process's locale.
struct Locale {
    engine::Dedaro::Language language = engine::Dedaro::English;
    engine::Dedaro::Country country = engine::Dedaro::UnitedStates;
};
Locale locale(const platform::LaunchOptions& options);

// Initializes the asset databases with the locale and the variant tags and mounts
// those of the engine and both products (the tablet ones on a tablet). Mount
// failures are logged and otherwise not acted upon.
void mountDatabases(const platform::LaunchOptions& options, const Locale& locale);

// Whether the bundle file `name` is there and is the one shipped. Otherwise what
// is wrong with it (`modified` for a file that differs) goes to the engine log,
// silent in the shipped build, and to `problem` when given, for a caller that
// reports it itself.
bool checkBundleFile(const char* name, const char* modified, std::string* problem = nullptr);

// Verifies and loads "manifest.json" and installs `digests`. Without a trusted
// manifest only the default scheme exists; answers false then, with what was wrong
// in `problem` when given. `manifest`, when given, receives what was loaded.
bool loadManifest(std::unique_ptr<engine::DigestMap> digests, engine::Files::Manifest* manifest = nullptr,
                  std::string* problem = nullptr);

// The device information, with the GL keys when a context is current.
void collectDeviceInfo(bool withGL);

// Starts the script state with the bindings; false, with a log line, when it fails.
bool startScripts();

// Seeds the process-wide random generator and the one behind the scripts'
// math.random with the --seed value, else with `wallSeconds` (the calendar time):
// a run with a seed can be repeated, runs without one differ.
void seedRandom(const platform::LaunchOptions& options, uint32_t wallSeconds);

}  // namespace app
