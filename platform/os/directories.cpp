// Stands in for the platform's application bundle and sandbox (NSBundle's resource
// path and NSHomeDirectory with its Documents folder).
// Instead: two plain directories, set from the command line or the environment,
// defaulting to XDG locations: the bundle to the first "$XDG_DATA_DIRS/arcade_engine"
// that exists (else /usr/local/share/arcade_engine), the home to
// "${XDG_DATA_HOME:-~/.local/share}/arcade_engine".
// Limits: no sandboxing, nothing keeps the bundle read-only, and the directories are
// not created here (the file layer creates the writeable ones it needs, and refuses a
// home reached through another user's link or folder in a shared folder). A home that is empty,
// the file-system root or not a directory is refused at start (homeDirectoryProblem),
// so that nothing is made at "/Documents" or "/Library"; so is a default home in a
// HOME that does not exist, which is never made.

#include "platform/os/directories.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

namespace {

const char* kAppDirectory = "arcade_engine";

std::optional<std::string> s_bundle;
std::optional<std::string> s_home;
// Where the home was given ("--home-dir=", "ENGINE_HOME_DIR"), for the line that
// refuses it. A plain pointer: other files' static initialisers set the home first.
const char* s_homeSource = "";

// HOME, when the default home lies in it: a folder the home's walk makes below, never
// makes itself (a user without a home of their own, HOME=/nonexistent, gets no folder
// made at that name).
std::string& userHomeUsed() {
    static std::string home;
    return home;
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string defaultBundle() {
    if (const char* env = std::getenv("ENGINE_BUNDLE_DIR"); env && *env) return env;
    std::string dirs = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::path candidate = std::filesystem::path(dir) / kAppDirectory;
            if (std::filesystem::is_directory(candidate, ec)) return candidate.string();
        }
        start = end + 1;
    }
    return std::string("/usr/local/share/") + kAppDirectory;
}

std::string defaultHome() {
    // Set, even to nothing, it is the home: an empty one is refused at start rather
    // than replaced by a default the user did not ask for.
    if (const char* env = std::getenv("ENGINE_HOME_DIR")) {
        s_homeSource = "ENGINE_HOME_DIR";
        return env;
    }
    s_homeSource = "";
    userHomeUsed().clear();
    std::string dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        dataHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        userHomeUsed() = home;
        dataHome = std::string(home) + "/.local/share";
    } else {
        dataHome = "/tmp";
    }
    return dataHome + "/" + kAppDirectory;
}

// Absolute, so the directories mean the same after a change of working directory.
std::string normalized(std::string path) {
    if (!path.empty()) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(path, ec);
        if (!ec) path = absolute.lexically_normal().string();
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

const std::string& bundleDirectory() {
    if (!s_bundle) s_bundle = normalized(defaultBundle());
    return *s_bundle;
}

void setBundleDirectory(const std::string& path) { s_bundle = normalized(path); }

const std::string& homeDirectory() {
    if (!s_home) s_home = normalized(defaultHome());
    return *s_home;
}

void setHomeDirectory(const std::string& path) {
    s_home = normalized(path);
    s_homeSource = "";
    userHomeUsed().clear();
}

std::string homeDirectoryProblem() {
    const std::string& home = homeDirectory();
    const std::string given = *s_homeSource == '\0' ? std::string("the home directory")
                                                    : std::string("the home directory given by ") + s_homeSource;
    if (home.empty()) return given + " is empty";
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(home, ec);
    if (home == "/" || (!ec && resolved == "/")) return given + " '" + home + "' is the file-system root";
    if (std::filesystem::exists(home, ec) && !std::filesystem::is_directory(home, ec))
        return given + " '" + home + "' is not a directory";
    // A link there counts as what it leads to; a dangling one, as nothing.
    if (const std::string& user = userHomeUsed(); !user.empty() && !std::filesystem::exists(user, ec))
        return given + " '" + home + "' cannot be made (HOME '" + user + "' does not exist)";
    return std::string();
}

std::string documentsDirectory() { return homeDirectory() + "/Documents"; }

void configureDirectories(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--bundle-dir=")) {
            setBundleDirectory(std::string(arg.substr(std::strlen("--bundle-dir="))));
        } else if (arg.starts_with("--home-dir=")) {
            setHomeDirectory(std::string(arg.substr(std::strlen("--home-dir="))));
            s_homeSource = "--home-dir=";
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (kept < argc) argv[kept] = nullptr;
    argc = kept;
}

}  // namespace platform
