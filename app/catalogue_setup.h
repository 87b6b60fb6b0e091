#pragma once
// The more-games catalogue of the application: its bundles in the application
// bundle, its cache under the home's "Library/Caches", its host from
// --catalogue-base= or the service settings' "catalogue_base_url" (default
// kDefaultCatalogueBase, which never resolves).

#include <memory>
#include <string>

#include "framework/catalogue/library.h"

namespace app {

inline constexpr const char* kCatalogueBaseEntry = "catalogue_base_url";
inline constexpr const char* kDefaultCatalogueBase = "https://services.invalid";

// The host address: the flag's, else the settings', else the default.
std::string catalogueBase(const std::string& flag, const std::string& settings);

// The library of `context` with the application's bundles, cache directory and host filled in.
std::unique_ptr<fw::catalogue::Library> makeCatalogueLibrary(fw::catalogue::LibraryContext context,
                                                             const std::string& bundleDirectory,
                                                             const std::string& homeDirectory, const std::string& base);

}  // namespace app
