/*
 * Provides the steps of starting the program, from the command line and the environment to the
 * bundle, databases, scripts and random numbers. parseCommandLine comes first, as it sets up the
 * directories and launch options that later steps use. assetVariant is the one place that turns
 * the device into tags and databases; variantTags and mountDatabases both ask it, so they agree.
 * Failed checks are reported as text or a log line and a false result, and ending the program is
 * left to the caller.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/files.h"
#include "engine/files/named_file.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/random.h"
#include "engine/lua/lua_state.h"
#include "platform/device/linux_device_info.h"
#include "platform/device/opengl_info.h"
#include "platform/os/directories.h"

namespace app {

// False does not always mean an error: a request for help also answers false, after printing the
// usage to stdout instead of stderr. The caller can tell by `options.help`.
bool parseCommandLine(int& argc, char** argv, const char* program, platform::LaunchOptions& options) {
    platform::configureDirectories(argc, argv);
    // Parsing starts from the process's current options, so whatever `options` held before is
    // overwritten.
    options = platform::launchOptions();
    // Checked before anything is made under it: the stores would go to "/Documents".
    if (const std::string problem = platform::homeDirectoryProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s; give a directory with --home-dir=DIR\n", program, problem.c_str());
        return false;
    }
    std::string error;
    if (!platform::parseLaunchOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), platform::launchUsage(program).c_str());
        return false;
    }
    if (options.help) {
        std::fputs(platform::launchUsage(program).c_str(), stdout);
        return false;
    }
    // Published only after every check has passed, so a refused command line or a help request
    // leaves the process's options as they were.
    platform::setLaunchOptions(options);
    return true;
}

namespace {

// What the libraries of this program write under, as the environment names it: the
// XDG folders and HOME (the sound client's runtime folder and cookie, font caches,
// the session bus), the shader cache of the GL driver, the sound client's own
// variables, and the temporary folders the sound client and the session bus use.
struct LibraryFolder {
    const char* variable;
    // True when the variable names a file: then its folder is walked and the entry itself is
    // examined too.
    bool file = false;
};
constexpr LibraryFolder kLibraryFolders[] = {
    {"HOME"},
    {"XDG_CONFIG_HOME"},
    {"XDG_CACHE_HOME"},
    {"XDG_DATA_HOME"},
    {"XDG_STATE_HOME"},
    {"XDG_RUNTIME_DIR"},
    {"MESA_SHADER_CACHE_DIR"},
    {"MESA_GLSL_CACHE_DIR"},
    {"PULSE_RUNTIME_PATH"},
    {"PULSE_STATE_PATH"},
    {"PULSE_CONFIG_PATH"},
    {"PULSE_COOKIE", true},
    {"TMPDIR"},
    {"TMP"},
    {"TEMP"},
    {"TEMPDIR"},
};

// What the home's rule refuses of `path`, a folder (or with `file` a file's name):
// empty when nothing is (a folder not there yet is the library's to make).
std::string libraryFolderRefusal(const std::string& path, bool file) {
    std::string why;
    engine::FolderStop stop;
    // For a file such as /run/x/cookie the walk covers the folder, and the name "cookie" is looked
    // up in it afterwards.
    const std::string walked = file ? engine::folderOf(path) : path;
    const int folder = engine::openNamedFolder(walked, false, 0, why, &stop);
    if (folder < 0) {
        // Only a refusal counts. A walk that stopped for another reason, such as a missing folder,
        // leaves the variable in use.
        if (stop != engine::FolderStop::Refused) return std::string();
        // The walk's "it" is the folder it was given, which for a file is not what the line names.
        return file && why.rfind("it ", 0) == 0 ? walked + why.substr(2) : why;
    }
    std::string problem;
    struct stat holder {};
    struct stat entry {};
    const std::string name = std::filesystem::path(path).filename().string();
    // The entry is looked up through the open folder, so it is the one in the folder just walked
    // even if the path changes meanwhile. A link is examined itself, not its target, and a file
    // that does not exist yet passes with an empty problem.
    if (file && ::fstat(folder, &holder) == 0 && ::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0)
        if (const std::string found = engine::sharedFolderProblem(holder, entry); !found.empty())
            problem = "it is " + found;
    ::close(folder);
    return problem;
}

}  // namespace

// Has to run before the libraries read these variables and before other threads use the
// environment, which unsetenv changes for the whole process. The lines are returned for the caller
// to show.
std::vector<std::string> setAsideRefusedLibraryFolders() {
    std::vector<std::string> lines;
    for (const LibraryFolder& folder : kLibraryFolders) {
        const char* value = std::getenv(folder.variable);
        // Unset and empty variables name no folder, so there is nothing to check.
        if (!value || !*value) continue;
        // Copied because the pointer from getenv may not survive unsetenv, and the path is still
        // needed for the line.
        const std::string path = value;
        const std::string why = libraryFolderRefusal(path, folder.file);
        if (why.empty()) continue;
        ::unsetenv(folder.variable);
        lines.push_back(std::string(folder.variable) + " '" + path + "' is not used (" + why +
                        "); the libraries run as if it were unset");
    }
    return lines;
}

bool checkBundleDirectory(const char* program) {
    std::error_code ec;
    // The error code keeps a failed lookup from throwing; the status is then no directory, which
    // the next test catches.
    const std::filesystem::file_status status = std::filesystem::status(platform::bundleDirectory(), ec);
    if (std::filesystem::is_directory(status)) return true;
    std::fprintf(stderr, "%s: the bundle directory '%s' %s (give --bundle-dir=DIR)\n", program,
                 platform::bundleDirectory().c_str(),
                 std::filesystem::exists(status) ? "is not a directory" : "does not exist");
    return false;
}

AssetVariant assetVariant(bool tablet, float scale, int width, int height) {
    if (tablet) return {{"ipad"}, {"engine_hd", "classic_hd", "plenor_hd"}};
    AssetVariant variant{{}, {"engine_sd", "classic_regular", "plenor_regular"}};
    if (scale >= 2.0f) {
        variant.tags.push_back("retina");
        // A width of 0 gives an infinite or undefined ratio, which is no widescreen.
        const float aspect = static_cast<float>(height) / static_cast<float>(width);
        if (aspect >= 1.6f && aspect <= 1.7777778f) variant.tags.push_back("widescreen_high");
    } else {
        variant.tags.push_back("iphone");
    }
    return variant;
}

std::vector<std::string> variantTags(const platform::LaunchOptions& o) {
    return assetVariant(o.tablet, o.displayScale, o.displayWidth, o.displayHeight).tags;
}

// Language and country are overridden separately: "de" given over system parts "en" and "US" is
// read as "de" with "US". A language that does not parse becomes English, and an empty country
// leaves the result's country at its default.
Locale locale(const platform::LaunchOptions& options) {
    using engine::Dedaro;
    platform::LocaleParts parts = platform::parseLocale(platform::messagesLocaleName());
    const std::string& language = options.language.empty() ? parts.language : options.language;
    const std::string& country = options.country.empty() ? parts.country : options.country;
    Locale result;
    result.language = Dedaro::parseLanguage(language).value_or(Dedaro::English);
    if (!country.empty()) result.country = Dedaro::parseCountry(country);
    return result;
}

void mountDatabases(const platform::LaunchOptions& options, const Locale& locale) {
    using engine::Dedaro;
    Dedaro& dedaro = Dedaro::get();
    const AssetVariant variant =
        assetVariant(options.tablet, options.displayScale, options.displayWidth, options.displayHeight);
    dedaro.initialize(locale.language, Dedaro::English, locale.country,
                      std::make_shared<engine::TypeResolver>(variant.tags));
    // Mounted in the order of the list, the engine's database first: "engine_hd" becomes
    // "engine_hd.dedarodb".
    for (const std::string& name : variant.databases)
        dedaro.mount(engine::DirectoryDedaroDb::create(name + ".dedarodb"));
}

// Presence is tested before the content, so a missing file is not reported as modified. `problem`
// may be null and is untouched on success.
bool checkBundleFile(const char* name, const char* modified, std::string* problem) {
    std::string what;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::bundleDirectory() + "/" + name, ec))
        what = std::string(name) + " is missing from the bundle.";
    else if (!verifyBundleFile(name))
        what = modified;
    else
        return true;
    // Logged before the move below, which empties the text.
    dbg::print("%s", what.c_str());
    if (problem) *problem = std::move(what);
    return false;
}

// The manifest is verified before it is read. On failure an empty one is applied, the digests
// passed in are destroyed and `manifest` is left unwritten.
bool loadManifest(std::unique_ptr<engine::DigestMap> digests, engine::Files::Manifest* manifest, std::string* problem) {
    engine::Files& files = engine::Files::instance();
    if (!checkBundleFile("manifest.json", "Manifest 'manifest.json' has been modified.", problem)) {
        files.applyManifest(engine::Files::Manifest());
        return false;
    }
    files.loadManifest("manifest.json", manifest);
    files.setDigests(std::move(digests));
    return true;
}

// Pass true only while a GL context is current, since the facts come from the driver.
void collectDeviceInfo(bool withGL) {
    engine::DeviceInfo& info = engine::DeviceInfo::instance();
    if (withGL) platform::setOpenGLKeys(info, platform::queryOpenGLFacts());
}

// Must succeed before a script module is installed or required; those functions answer with an
// error while the state is not started.
bool startScripts() {
    if (engine::lua::LuaState::instance().initialize(true)) return true;
    dbg::print("StartUp - ERROR - the script state did not start");
    return false;
}

void seedRandom(const platform::LaunchOptions& options, uint32_t wallSeconds) {
    // A given seed of 0 counts as given and is not replaced by the time.
    const uint32_t seed = options.seed.value_or(wallSeconds);
    // Both generators get the same seed, so a run with a fixed seed repeats the engine's draws and
    // the scripts' alike.
    engine::sharedRandom.seed(seed);
    // The scripts' math.random draws from the C library's generator.
    std::srand(seed);
}

}  // namespace app
