// The legal bundle of the sample bundle against what the application links and
// what its service settings name: every library kirvolt loads by name has its
// licence text, and so has every product the legal page is opened with.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shared_third_party_registry.h"
#include "framework/screens/legal_pages.h"
#include "platform/os/directories.h"

namespace {

const std::string kLegalJson =
    std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/" + fw::LegalPages::kBundleName + "/" + fw::LegalPages::kDocumentName;

// The shared libraries an executable names (DT_NEEDED), as readelf lists them.
std::vector<std::string> neededLibraries(const std::string& executable) {
    std::vector<std::string> names;
    FILE* pipe = ::popen(("readelf -d '" + executable + "'").c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        if (text.find("(NEEDED)") == std::string::npos) continue;
        const size_t open = text.find('['), close = text.find(']');
        if (open != std::string::npos && close > open) names.push_back(text.substr(open + 1, close - open - 1));
    }
    ::pclose(pipe);
    return names;
}

TEST(LegalNotices, EveryLinkedLibraryHasItsLicenceText) {
    const fw::LegalDocument document = fw::LegalDocument::load(kLegalJson);
    ASSERT_FALSE(document.entries().empty()) << kLegalJson;
    // The runtime and the system's GL stack come with the system, not with the application.
    const std::set<std::string> system = {"libc",   "libm",      "libstdc++",  "libgcc_s", "libasan",        "libubsan",
                                          "libEGL", "libGLESv2", "libpthread", "libdl",    "ld-linux-x86-64"};
    // A library's name without "lib" version and ".so" suffixes, to the product whose notice covers it.
    const std::map<std::string, std::string> products = {
        {"libSDL2-2.0", "SDL2"},
        {"liblua5.1", "Lua"},
        {"libfreetype", "FreeType"},
        {"libharfbuzz", "HarfBuzz"},
        {"libfontconfig", "fontconfig"},
        {"libpng16", "libpng"},
        {"libjpeg", "libjpeg-turbo"},
        {"libz", "zlib"},
        {"libopenal", "OpenAL Soft"},
        {"libsndfile", "libsndfile"},
        {"libavformat", "FFmpeg"},
        {"libavcodec", "FFmpeg"},
        {"libavutil", "FFmpeg"},
        {"libswscale", "FFmpeg"},
        {"libswresample", "FFmpeg"},
        {"libjsoncpp", "JsonCpp"},
        {"libtinyxml2", "tinyxml2"},
        {"libbox2d", "Box2D"},
        {"libcrypto", "OpenSSL"},
        {"libssl", "OpenSSL"},
        {"libcurl", "libcurl"},
        {"libstb", "stb"},
        {"libicuuc", "ICU"},
        {"libicudata", "ICU"},
        {"libprotobuf-lite", "Protocol Buffers"},
        {"libtinygltf", "tinygltf"},
        {"libagg", "AGG"},
    };
    const std::vector<std::string> needed = neededLibraries(KIRVOLT_EXE);
    ASSERT_FALSE(needed.empty()) << "readelf listed nothing for " << KIRVOLT_EXE;
    for (const std::string& library : needed) {
        const std::string stem = library.substr(0, library.find(".so"));
        if (system.count(stem)) continue;
        const auto product = products.find(stem);
        if (product == products.end()) {
            ADD_FAILURE() << library << " is linked but maps to no product of the notices";
            continue;
        }
        EXPECT_NE(document.find(product->second), nullptr) << library << ": no entry '" << product->second << "'";
    }
    // Linked statically, so no library names them; the fonts ship in the bundle.
    for (const char* product : {"Dear ImGui", "stb", "DejaVu fonts", "Liberation fonts"}) {
        const fw::LegalEntry* entry = document.find(product);
        ASSERT_NE(entry, nullptr) << product;
        EXPECT_GT(entry->license.size(), 200u) << product;
        EXPECT_EQ(entry->home.rfind("http", 0), 0u) << product;
    }
}

TEST(LegalNotices, EveryProductTheServiceSettingsNameHasAnEntry) {
    const fw::LegalDocument document = fw::LegalDocument::load(kLegalJson);
    platform::setBundleDirectory(ENGINE_SAMPLE_BUNDLE_DIR);
    engine::SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", "iphone");
    engine::SharedThirdPartyRegistry* shared = engine::SharedThirdPartyRegistry::sharedInstance();
    ASSERT_NE(shared, nullptr);
    const auto products = shared->queryAll("platform.name", "license_attribution");
    ASSERT_TRUE(products && !products->empty());
    EXPECT_EQ(products->size(), document.entries().size()) << "a notice is missing from the settings' list";
    for (const std::string& product : *products) EXPECT_NE(document.find(product), nullptr) << product;
}

}  // namespace
