#pragma once
// UTF-8 of code points, for tests and fuzz targets that compare flattened text
// with readable literals or check that decoding round-trips. Values that are no
// code points come out as "<0x...>" so a comparison shows them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace engine::localization::testing {

inline std::string encodeUtf8(const std::vector<uint32_t>& codePoints) {
    std::string out;
    for (uint32_t c : codePoints) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "<0x%X>", c);
            out += buffer;
        }
    }
    return out;
}

}  // namespace engine::localization::testing
