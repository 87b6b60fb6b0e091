// The ".atlas" reader on any text: no exception escapes, and an atlas that is
// accepted holds only finite matrices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/foundation/log.h"
#include "engine/images/texture_data_private.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<engine::URI, engine::Matrix4> subTextures;
    if (engine::detail::parseAtlas(text, engine::URI("fuzz://atlas.atlas"), subTextures)) {
        for (const auto& [uri, matrix] : subTextures) {
            for (float element : matrix.m) {
                if (!std::isfinite(element)) std::abort();
            }
        }
    } else if (!subTextures.empty()) {
        std::abort();
    }
    return 0;
}
