// startup_smoke: mounts a bundle the way the application's start-up does and prints
// what it got: the mounted databases, the scheme table and the size of one script.
//
//   startup_smoke [--bundle-dir=DIR] [--home-dir=DIR] [--display-size=WxH]
//                 [--display-scale=S] [--tablet] [--language=CODE] [--country=CC]
//                 [--script=URI]
//
// Defaults: a 320x480 phone at scale 1, the process's locale (else English, US), the script lua://engine.luc.
// A bundle directory that does not exist is reported by name (exit 1); a bundle file
// that is missing is reported as missing, one that differs as modified.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/digests.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/log.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

int main(int argc, char** argv) {
    platform::LaunchOptions options;
    if (!app::parseCommandLine(argc, argv, "startup_smoke", options)) return options.help ? 0 : 2;
    // Its --script names a URI of the bundle, which it reads as a file object.
    const std::string scriptUri = options.scriptPath.empty() ? "lua://engine.luc" : options.scriptPath;
    dbg::setEchoToStderr(false);
    // Every static initializer has run: number the class records, as engine creation does.
    engine::casting::class_info_metadata::instance();

    if (!app::checkBundleDirectory("startup_smoke")) return 1;
    std::printf("bundle: %s\nhome: %s\n", platform::bundleDirectory().c_str(), platform::homeDirectory().c_str());
    // The start-up only logs what is wrong with a bundle file; this program says it.
    std::string problem;
    if (!app::checkBundleFile("thirdparty.json", "Third Party Manifest has been modified.", &problem))
        std::printf("%s\n", problem.c_str());

    auto start = std::chrono::steady_clock::now();
    using engine::Dedaro;
    const app::Locale locale = app::locale(options);
    const Dedaro::Language language = locale.language;
    const Dedaro::Country country = locale.country;
    const std::vector<std::string> tags = app::variantTags(options);
    // Mount failures are not acted upon; the summary shows what was mounted.
    app::mountDatabases(options, locale);
    Dedaro& dedaro = Dedaro::get();

    engine::Files& files = engine::Files::instance();
    engine::Files::Manifest manifest;
    if (!app::loadManifest(makeScriptDigestTable(), &manifest, &problem)) {
        std::printf("%s\n", problem.c_str());
    } else {
        std::printf("extensions to try:");
        for (const auto& scheme : manifest.schemes) {
            if (scheme.append_extensions.empty()) continue;
            std::printf(" %s:", scheme.scheme.c_str());
            for (size_t i = 0; i < scheme.append_extensions.size(); ++i) {
                std::printf("%s%s", i ? "," : "", scheme.append_extensions[i].c_str());
            }
        }
        std::printf("\n");
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("Dedaro initialization and manifest processing took: %f seconds\n", seconds);

    std::printf("variant tags:");
    for (const auto& t : tags) std::printf(" %s", t.c_str());
    std::printf("\nlanguage: %s, country: %s\n", Dedaro::languageCode(language), Dedaro::countryCode(country));
    std::printf("mounted databases (oldest first):\n");
    for (const auto& db : dedaro.getMounted()) {
        auto* dir = engine::DirectoryDedaroDb::exactCast(db.get());
        std::printf("  %s (%zu keys)\n", db->getName().c_str(), dir ? dir->getKeyCount() : size_t{0});
    }
    std::printf("schemes:\n");
    for (const auto& [name, scheme] : files.getSchemes()) {
        std::printf("  %-10s %s%s%s%s\n", name.c_str(), scheme.writeable ? "rw" : "r", scheme.verify ? " verify" : "",
                    scheme.path.empty() ? "" : " ", scheme.path.c_str());
    }
    auto script = files.getFile(engine::URI(scriptUri));
    if (script) {
        std::printf("script %s: %u bytes\n", scriptUri.c_str(), script->getSize());
    } else {
        std::printf("script %s: not found\n", scriptUri.c_str());
    }
    return 0;
}
