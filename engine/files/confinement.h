#pragma once
// Keeps paths that come from data (a manifest's scheme directories, an asset
// database's file names, the files opened below them) inside the directory they
// belong to, whatever ".", "..", "~" expansions or symlinks they pass through.

#include <string>

namespace engine {

// The absolute `path` with every symlink, "." and ".." resolved, as the kernel would
// walk it; components that do not exist (yet) are taken as written. Empty for a
// relative path or a symlink loop.
std::string resolvePath(const std::string& path);

// Whether `path`, resolved, is `directory` or lies below it. `directory` must itself
// be resolved (see resolvePath). `resolved`, when given, gets the resolved path.
bool isInsideDirectory(const std::string& directory, const std::string& path, std::string* resolved = nullptr);

}  // namespace engine
