#include "engine/localization/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/files/dedaro.h"
#include "engine/foundation/decimal.h"

namespace engine::localization {
namespace {

// What the stream does with a negative precision.
constexpr int32_t kStreamDefaultPrecision = 6;

// The largest precision whose scale, 10^17, times a 53-bit mantissa fits 128 bits with room.
constexpr int32_t kMaxFastPrecision = 17;

// Score and timer texts are short reals with two digits: exact integer arithmetic
// on the double's bits gives the same text as the general conversion (correctly
// rounded, ties to even) at a fraction of its cost. Values with no fraction bits
// (2^52 and above), NaN, infinities and long precisions answer 0, for the general
// path.
size_t writeFixedShort(char* buffer, double value, int32_t precision) {
    if (precision < 0 || precision > kMaxFastPrecision || !std::isfinite(value)) return 0;
    // |value| = mantissa * 2^-shift
    const auto [mantissa, shift] = binaryParts(value);
    if (shift <= 0) return 0;
    // Below 2^53 * 10^17, so it fits.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPowersOf10[precision];
    uint64_t rounded = 0;
    if (shift < 128) {
        const unsigned __int128 nearest = roundShiftedToEven(scaled, shift);
        if (nearest >> 63 != 0) return 0;
        rounded = static_cast<uint64_t>(nearest);
    }
    // Otherwise the scaled value, below 2^110, is far below half of 2^shift: it rounds
    // to 0.
    char* p = buffer;
    if (std::signbit(value)) *p++ = '-';
    char digits[24];
    const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, rounded).ptr - digits);
    const size_t fraction = static_cast<size_t>(precision);
    if (count > fraction) {
        std::memcpy(p, digits, count - fraction);
        p += count - fraction;
    } else {
        *p++ = '0';
    }
    if (fraction > 0) {
        *p++ = '.';
        if (count < fraction) {
            std::memset(p, '0', fraction - count);
            p += fraction - count;
            std::memcpy(p, digits, count);
            p += count;
        } else {
            std::memcpy(p, digits + count - fraction, fraction);
            p += fraction;
        }
    }
    return static_cast<size_t>(p - buffer);
}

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
    if (options.scientific)
        return static_cast<size_t>(
            std::to_chars(p, buffer + kBufferSize, value, std::chars_format::scientific, precision).ptr - buffer);
    size_t length = writeFixedShort(p, value, precision);
    if (length > 0)
        length += static_cast<size_t>(p - buffer);
    else
        length = static_cast<size_t>(
            std::to_chars(p, buffer + kBufferSize, value, std::chars_format::fixed, precision).ptr - buffer);
    switch (Dedaro::get().getCountry()) {
        case Dedaro::Germany:
        case Dedaro::Spain:
        case Dedaro::France: break;
        default: return length;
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
