#pragma once
// References for tests and fuzz targets: UTF-8 of code points, to compare
// flattened text with readable literals or check that decoding round-trips, and
// the standard stream's text of a number, which the formatter must match.

#include <cstdint>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/localization/number_format.h"

namespace engine::localization::testing {

// Values that are no code points come out as "<0x...>" so a comparison shows them.
template <class Allocator>
inline std::string encodeUtf8(const std::vector<uint32_t, Allocator>& codePoints) {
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

// A fresh stream with the C locale's conventions, as the formatter's reference;
// without the decimal comma.
inline std::string streamText(const NumberArgument& number, const NumberFormatOptions& options) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << (options.scientific ? std::scientific : std::fixed);
    if (options.plus_sign) stream << std::showpos;
    stream.precision(options.precision);
    std::visit(
        [&](auto value) {
            if constexpr (std::is_same_v<decltype(value), float>)
                stream << static_cast<double>(value);
            else
                stream << value;
        },
        number);
    return stream.str();
}

}  // namespace engine::localization::testing
