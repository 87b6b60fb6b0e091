/*
 * Reads a stored option as the type the caller asks for. Numbers and booleans convert into one
 * another, whereas vectors and pointers must match the stored type exactly; a mismatch yields a
 * default value, not an error.
 */
#include "engine/resources/option_value.h"

#include <cmath>
#include <limits>

namespace engine {
namespace {

// A plain cast of NaN or of a float beyond the int range is undefined; scripts can
// hand either in.
int32_t truncateToInt(double v) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(v)) return 0;
    // Out-of-range values clamp, so 3e9 gives 2147483647; others truncate toward zero, so -2.7
    // gives -2.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t OptionValue::asInt() const {
    // The cases follow the order of the variant's alternatives and must change with it.
    switch (m_value.index()) {
        case 0: return std::get<0>(m_value);
        case 1: return truncateToInt(std::get<1>(m_value));
        case 2: return truncateToInt(std::get<2>(m_value));
        case 3: return std::get<3>(m_value) ? 1 : 0;
        default: return 0;
    }
}

bool OptionValue::asBool() const {
    switch (m_value.index()) {
        case 0: return std::get<0>(m_value) != 0;
        // Compared without truncation, so 0.5 is true here although asInt gives 0.
        case 1: return std::get<1>(m_value) != 0.0f;
        case 2: return std::get<2>(m_value) != 0.0;
        case 3: return std::get<3>(m_value);
        default: return false;
    }
}

Vector3<float> OptionValue::asVector3() const {
    if (auto* v = std::get_if<Vector3<float>>(&m_value)) return *v;
    return {};
}

Color<float> OptionValue::asVector4() const {
    if (auto* v = std::get_if<Color<float>>(&m_value)) return *v;
    return {};
}

class_base* OptionValue::asPointer() const {
    if (auto* v = std::get_if<class_base*>(&m_value)) return *v;
    return nullptr;
}

}  // namespace engine
