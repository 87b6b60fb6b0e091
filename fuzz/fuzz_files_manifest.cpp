// The "manifest.json" parser: any text either parses whole or leaves the manifest
// exactly as it was, and nothing escapes as an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/files/files.h"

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
    return 0;
}
