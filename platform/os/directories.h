#pragma once
// Where the application's data lies: the bundle directory (read-only data: the
// bundle files and the asset databases) and the application's home directory (the
// writeable sandbox; "~" in engine paths, with "Documents" below it).

#include <string>

namespace platform {

const std::string& bundleDirectory();
void setBundleDirectory(const std::string& path);

const std::string& homeDirectory();
void setHomeDirectory(const std::string& path);

// homeDirectory() + "/Documents".
std::string documentsDirectory();

// What makes the home directory unusable, naming it and where it was given: empty
// (an empty --home-dir= or ENGINE_HOME_DIR), the file-system root, a file that is
// not a directory, or a default home in a HOME that does not exist (a missing HOME is
// not made). Empty when it can be used (a missing one is made at the start).
std::string homeDirectoryProblem();

// Takes "--bundle-dir=DIR" and "--home-dir=DIR" from the command line, else
// ENGINE_BUNDLE_DIR and ENGINE_HOME_DIR from the environment (ENGINE_HOME_DIR
// counts when set, even empty), else XDG locations.
// Arguments it used are removed from argv (argc adjusted).
void configureDirectories(int& argc, char** argv);

}  // namespace platform
