#include "engine/localization/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/files/dedaro.h"

namespace engine::localization {
namespace {

// What the stream does with a negative precision.
constexpr int32_t kStreamDefaultPrecision = 6;

}  // namespace

size_t NumberFormatter::writeUnsigned(char* buffer, uint64_t value) {
    return static_cast<size_t>(std::to_chars(buffer, buffer + kBufferSize, value).ptr - buffer);
}

size_t NumberFormatter::writeSigned(char* buffer, const NumberFormatOptions& options, int64_t value) {
    char* p = buffer;
    if (options.plus_sign && value >= 0) *p++ = '+';
    return static_cast<size_t>(std::to_chars(p, buffer + kBufferSize, value).ptr - buffer);
}

size_t NumberFormatter::writeReal(char* buffer, const NumberFormatOptions& options, double value) {
    const int32_t precision =
        options.precision < 0 ? kStreamDefaultPrecision : std::min(options.precision, kMaxPrecision);
    char* p = buffer;
    // The stream's sign rule: '+' unless the sign bit is set, NaN included.
    if (options.plus_sign && !std::signbit(value)) *p++ = '+';
    const auto notation = options.scientific ? std::chars_format::scientific : std::chars_format::fixed;
    const size_t length =
        static_cast<size_t>(std::to_chars(p, buffer + kBufferSize, value, notation, precision).ptr - buffer);
    if (options.scientific) return length;
    switch (Dedaro::get().getCountry()) {
        case Dedaro::Germany:
        case Dedaro::Spain:
        case Dedaro::France:
            break;
        default:
            return length;
    }
    for (size_t i = length; i-- > 0;) {
        if (buffer[i] == '.') {
            buffer[i] = ',';
            break;
        }
    }
    return length;
}

size_t NumberFormatter::format(const NumberArgument& number, const NumberFormatOptions& options, char* buffer) {
    switch (number.index()) {
        case 0: return writeUnsigned(buffer, std::get<0>(number));
        case 1: return writeSigned(buffer, options, std::get<1>(number));
        case 2: return writeUnsigned(buffer, std::get<2>(number));
        case 3: return writeSigned(buffer, options, std::get<3>(number));
        case 4: return writeUnsigned(buffer, std::get<4>(number));
        case 5: return writeSigned(buffer, options, std::get<5>(number));
        case 6: return writeReal(buffer, options, static_cast<double>(std::get<6>(number)));
        default: return writeReal(buffer, options, std::get<7>(number));
    }
}

void NumberFormatter::assign(const char* text, size_t length) const {
    // clear and append: assign goes through the general replace path.
    m_out.clear();
    m_out.append(text, length);
}

void NumberFormatter::operator()(uint16_t value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(int16_t value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(uint32_t value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(int32_t value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(uint64_t value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(int64_t value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(float value) const { format(NumberArgument(value)); }
void NumberFormatter::operator()(double value) const { format(NumberArgument(value)); }

void NumberFormatter::format(const NumberArgument& number) const {
    char buffer[kBufferSize];
    assign(buffer, format(number, m_options, buffer));
}

NumberArgument numberArgumentFromScript(double value) {
    // IEEE narrowing: out-of-range values become infinities, a NaN keeps its sign.
    const float narrowed = static_cast<float>(value);
    if (std::isnan(narrowed)) return narrowed;
    const double truncated = std::trunc(static_cast<double>(narrowed));
    int32_t integer;
    if (truncated >= 2147483647.0)
        integer = std::numeric_limits<int32_t>::max();
    else if (truncated <= -2147483648.0)
        integer = std::numeric_limits<int32_t>::min();
    else
        integer = static_cast<int32_t>(truncated);
    // Compared as doubles: through float, the saturated 2147483647 would round to
    // 2^31 and a script's 2147483648 would print as 2147483647.
    if (static_cast<double>(integer) == static_cast<double>(narrowed)) return integer;
    return narrowed;
}

}  // namespace engine::localization
