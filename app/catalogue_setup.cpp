/*
 * Picks the catalogue's host address and builds the library with its bundles, cache directory and
 * host. makeCatalogueLibrary takes `base` unchecked, so the https test happens only in
 * catalogueBase.
 */
#include "app/catalogue_setup.h"

#include <filesystem>

#include "framework/ws/client.h"
#include "platform/os/system_log.h"

namespace app {

std::string catalogueBase(const std::string& flag, const std::string& settings) {
    // One branch makes a temporary, so the whole expression yields a copy, which the reference
    // keeps alive until the function ends.
    const std::string& chosen = !flag.empty()       ? flag
                                : !settings.empty() ? settings
                                                    : std::string(kDefaultCatalogueBase);
    // A refused flag falls straight to the default, even when the settings hold a usable address.
    if (std::optional<std::string> origin = fw::ws::ServiceConfig::baseUrlFrom(chosen)) return *origin;
    platform::systemLog("Library: the catalogue's host is not an https address; using the default");
    return kDefaultCatalogueBase;
}

std::unique_ptr<fw::catalogue::Library> makeCatalogueLibrary(fw::catalogue::LibraryContext context,
                                                             const std::string& bundleDirectory,
                                                             const std::string& homeDirectory,
                                                             const std::string& base) {
    std::error_code ec;
    const std::string required = bundleDirectory + "/QVQuorvaneLibrary_required.bundle";
    const std::string optional = bundleDirectory + "/QVQuorvaneLibrary_optional.bundle";
    // With the error code a failed lookup counts as no directory instead of throwing. An optional
    // bundle without the required one is ignored.
    if (std::filesystem::is_directory(required, ec)) {
        context.requiredBundle = required;
        if (std::filesystem::is_directory(optional, ec)) context.optionalBundle = optional;
    } else {
        // One bundle serving as both.
        context.requiredBundle = context.optionalBundle = bundleDirectory + "/QuorvaneLibrary.bundle";
    }
    context.cachesDirectory = homeDirectory + "/Library/Caches";
    context.baseUrl = base;
    return std::make_unique<fw::catalogue::Library>(std::move(context));
}

}  // namespace app
