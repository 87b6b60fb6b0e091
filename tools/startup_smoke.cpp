// startup_smoke: mounts a bundle the way the application's start-up does and prints
// what it got: the mounted databases, the scheme table and the size of one script.
//
//   startup_smoke [--bundle-dir=DIR] [--home-dir=DIR] [--display-size=WxH]
//                 [--display-scale=S] [--tablet] [--language=CODE] [--country=CC]
//                 [--script=URI]
//
// Defaults: a 320x480 phone at scale 1, English, US, the script lua://engine.luc.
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

#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/digests.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/log.h"
#include "platform/directories.h"

namespace {

struct Options {
    int width = 320;
    int height = 480;
    float scale = 1.0f;
    bool tablet = false;
    std::string language = "en";
    std::string country = "US";
    std::string script = "lua://engine.luc";
};

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view prefix) { return std::string(arg.substr(prefix.size())); };
        if (arg.starts_with("--display-size=")) {
            if (std::sscanf(value("--display-size=").c_str(), "%dx%d", &o.width, &o.height) != 2 ||
                o.width <= 0 || o.height <= 0) {
                std::fprintf(stderr, "startup_smoke: bad %s\n", argv[i]);
                return false;
            }
        } else if (arg.starts_with("--display-scale=")) {
            o.scale = std::strtof(value("--display-scale=").c_str(), nullptr);
        } else if (arg == "--tablet") {
            o.tablet = true;
        } else if (arg.starts_with("--language=")) {
            o.language = value("--language=");
        } else if (arg.starts_with("--country=")) {
            o.country = value("--country=");
        } else if (arg.starts_with("--script=")) {
            o.script = value("--script=");
        } else {
            std::fprintf(stderr, "startup_smoke: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

// Whether the bundle file `name` is there and is the one shipped; prints what is
// wrong with it otherwise (`modified` for a file that differs).
bool checkBundleFile(const char* name, const char* modified) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::bundleDirectory() + "/" + name, ec)) {
        dbg::print("%s is missing from the bundle.", name);
        std::printf("%s is missing from the bundle.\n", name);
        return false;
    }
    if (verifyBundleFile(name)) return true;
    dbg::print("%s", modified);
    std::printf("%s\n", modified);
    return false;
}

// The variant tags of the device: "ipad" on a tablet; else "retina" at scale 2 or
// more, followed by "widescreen_high" for a tall screen; else "iphone".
std::vector<std::string> variantTags(const Options& o) {
    if (o.tablet) return {"ipad"};
    if (o.scale >= 2.0f) {
        std::vector<std::string> tags{"retina"};
        float aspect = static_cast<float>(o.height) / static_cast<float>(o.width);
        if (aspect >= 1.6f && aspect <= 1.7777778f) tags.push_back("widescreen_high");
        return tags;
    }
    return {"iphone"};
}

}  // namespace

int main(int argc, char** argv) {
    platform::configureDirectories(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    dbg::setEchoToStderr(false);
    // Every static initializer has run: number the class records, as engine creation does.
    engine::casting::class_info_metadata::instance();

    std::error_code ec;
    if (!std::filesystem::is_directory(platform::bundleDirectory(), ec)) {
        std::fprintf(stderr, "startup_smoke: the bundle directory '%s' does not exist (give --bundle-dir=DIR)\n",
                     platform::bundleDirectory().c_str());
        return 1;
    }
    std::printf("bundle: %s\nhome: %s\n", platform::bundleDirectory().c_str(),
                platform::homeDirectory().c_str());
    checkBundleFile("thirdparty.json", "Third Party Manifest has been modified.");

    auto start = std::chrono::steady_clock::now();
    using engine::Dedaro;
    Dedaro::Language language = Dedaro::parseLanguage(options.language).value_or(Dedaro::English);
    Dedaro::Country country = Dedaro::parseCountry(options.country);
    std::vector<std::string> tags = variantTags(options);
    Dedaro& dedaro = Dedaro::get();
    dedaro.initialize(language, Dedaro::English, country, std::make_shared<engine::TypeResolver>(tags));

    const char* phone[] = {"engine_sd", "classic_regular", "plenor_regular"};
    const char* tablet[] = {"engine_hd", "classic_hd", "plenor_hd"};
    for (const char* name : options.tablet ? tablet : phone) {
        // Mount failures are not acted upon; the summary shows what was mounted.
        dedaro.mount(engine::DirectoryDedaroDb::create(std::string(name) + ".dedarodb"));
    }

    engine::Files& files = engine::Files::instance();
    if (checkBundleFile("manifest.json", "Manifest 'manifest.json' has been modified.")) {
        engine::Files::Manifest manifest;
        files.loadManifest("manifest.json", &manifest);
        files.setDigests(makeScriptDigestTable());
        std::printf("extensions to try:");
        for (const auto& scheme : manifest.schemes) {
            if (scheme.append_extensions.empty()) continue;
            std::printf(" %s:", scheme.scheme.c_str());
            for (size_t i = 0; i < scheme.append_extensions.size(); ++i) {
                std::printf("%s%s", i ? "," : "", scheme.append_extensions[i].c_str());
            }
        }
        std::printf("\n");
    } else {
        // Without a trusted manifest only the default scheme exists.
        files.applyManifest(engine::Files::Manifest());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("Dedaro initialization and manifest processing took: %f seconds\n", seconds);

    std::printf("variant tags:");
    for (const auto& t : tags) std::printf(" %s", t.c_str());
    std::printf("\nlanguage: %s, country: %d\n", Dedaro::languageCode(language), static_cast<int>(country));
    std::printf("mounted databases (oldest first):\n");
    for (const auto& db : dedaro.getMounted()) {
        auto* dir = engine::DirectoryDedaroDb::exactCast(db.get());
        std::printf("  %s (%zu keys)\n", db->getName().c_str(), dir ? dir->getKeyCount() : size_t{0});
    }
    std::printf("schemes:\n");
    for (const auto& [name, scheme] : files.getSchemes()) {
        std::printf("  %-10s %s%s%s%s\n", name.c_str(), scheme.writeable ? "rw" : "r",
                    scheme.verify ? " verify" : "", scheme.path.empty() ? "" : " ", scheme.path.c_str());
    }
    auto script = files.getFile(engine::URI(options.script));
    if (script) {
        std::printf("script %s: %u bytes\n", options.script.c_str(), script->getSize());
    } else {
        std::printf("script %s: not found\n", options.script.c_str());
    }
    return 0;
}
