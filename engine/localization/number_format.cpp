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

// Sign, 309 integer digits of the largest double, the point and the digits after it.
constexpr size_t kFloatBufferSize = 1 + 309 + 1 + NumberFormatter::kMaxPrecision + 16;

}  // namespace

void NumberFormatter::writeUnsigned(uint64_t value) const {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    // clear and append: assign goes through the general replace path.
    m_out.clear();
    m_out.append(buffer, end);
}

void NumberFormatter::writeSigned(int64_t value) const {
    char buffer[24];
    char* p = buffer;
    if (m_options.plus_sign && value >= 0) *p++ = '+';
    const auto end = std::to_chars(p, buffer + sizeof buffer, value).ptr;
    m_out.clear();
    m_out.append(buffer, end);
}

void NumberFormatter::operator()(uint16_t value) const { writeUnsigned(value); }
void NumberFormatter::operator()(int16_t value) const { writeSigned(value); }
void NumberFormatter::operator()(uint32_t value) const { writeUnsigned(value); }
void NumberFormatter::operator()(int32_t value) const { writeSigned(value); }
void NumberFormatter::operator()(uint64_t value) const { writeUnsigned(value); }
void NumberFormatter::operator()(int64_t value) const { writeSigned(value); }
void NumberFormatter::operator()(float value) const { (*this)(static_cast<double>(value)); }

void NumberFormatter::operator()(double value) const {
    const int32_t precision =
        m_options.precision < 0 ? kStreamDefaultPrecision : std::min(m_options.precision, kMaxPrecision);
    char buffer[kFloatBufferSize];
    char* p = buffer;
    // The stream's sign rule: '+' unless the sign bit is set, NaN included.
    if (m_options.plus_sign && !std::signbit(value)) *p++ = '+';
    const auto format = m_options.scientific ? std::chars_format::scientific : std::chars_format::fixed;
    const auto end = std::to_chars(p, buffer + sizeof buffer, value, format, precision).ptr;
    m_out.clear();
    m_out.append(buffer, end);
    applyDecimalComma();
}

void NumberFormatter::format(const NumberArgument& number) const { std::visit(*this, number); }

void NumberFormatter::applyDecimalComma() const {
    if (m_options.scientific) return;
    switch (Dedaro::get().getCountry()) {
        case Dedaro::Germany:
        case Dedaro::Spain:
        case Dedaro::France:
            break;
        default:
            return;
    }
    const size_t point = m_out.rfind('.');
    if (point != std::string::npos) m_out[point] = ',';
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
