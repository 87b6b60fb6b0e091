// The "manifest.json" parser and loader: any text either parses whole or leaves the
// manifest exactly as it was, nothing escapes as an exception, and loading it from a
// bundle directory creates nothing outside that directory and the Documents
// directory, whatever paths, links or "~" its schemes name.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "platform/os/directories.h"

namespace fs = std::filesystem;

namespace {

// A scratch tree: top/bundle (the base directory), top/home (with Documents), and
// top/outside, which nothing may touch.
struct Scratch {
    fs::path top, bundle, documents;

    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "fuzz_manifest_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        top = pattern;
        bundle = top / "bundle";
        documents = top / "home/Documents";
        fs::create_directories(bundle);
        fs::create_directories(documents);
        fs::create_directories(top / "outside");
        platform::setBundleDirectory(bundle.string());
        platform::setHomeDirectory((top / "home").string());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    static Scratch& instance() {
        static Scratch s;
        return s;
    }

    // Every path of the tree outside the two directories schemes may use.
    std::vector<std::string> outsideListing() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path() == bundle || it->path() == documents) {
                it.disable_recursion_pending();
                continue;
            }
            out.push_back(it->path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Empties the two directories again, so inputs do not see each other's schemes.
    void clear() const {
        std::error_code ec;
        for (const fs::path& dir : {bundle, documents}) {
            for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    engine::Files::Manifest manifest;
    const size_t before = manifest.schemes.size();
    if (manifest.parse(text)) {
        // Parsing is a function of the text alone.
        engine::Files::Manifest again;
        if (!again.parse(text) || again.schemes.size() != manifest.schemes.size()) std::abort();
    } else if (manifest.schemes.size() != before) {
        std::abort();
    }

    const Scratch& scratch = Scratch::instance();
    const std::vector<std::string> outside = scratch.outsideListing();
    std::ofstream(scratch.bundle / "manifest.json", std::ios::binary | std::ios::trunc) << text;
    engine::Files::instance().loadManifest("manifest.json");
    // A file of every writeable scheme, as a game would make one.
    for (const auto& [name, scheme] : engine::Files::instance().getSchemes()) {
        if (!scheme.writeable) continue;
        if (auto file = engine::Files::instance().getFile(engine::URI(name, "fuzz/probe"))) file->getSize();
    }
    if (scratch.outsideListing() != outside) std::abort();
    scratch.clear();
    return 0;
}
