#pragma once
// Options that travel with a load request: one tagged value type for everything a
// loader may be handed (numbers, flags, small vectors, colours, text, a texture
// settings record, an options object), and a name to go with it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/foundation/math.h"

namespace engine {

class class_base;

struct TextureOptions {
    int32_t format = 0;
    bool mipmaps = false;
    bool force_power_of_two = false;

    friend bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

class OptionValue {
public:
    // Loaders test the alternative's index, so the order is fixed.
    using Variant = std::variant<int32_t, float, double, bool, Vector2<int>, Vector2<float>, Vector3<float>,
                                 Color<float>, std::string, TextureOptions, class_base*>;

    OptionValue() = default;
    OptionValue(int32_t v) : m_value(v) {}
    OptionValue(float v) : m_value(v) {}
    OptionValue(double v) : m_value(v) {}
    OptionValue(bool v) : m_value(v) {}
    OptionValue(Vector2<int> v) : m_value(v) {}
    OptionValue(Vector2<float> v) : m_value(v) {}
    OptionValue(Vector3<float> v) : m_value(v) {}
    OptionValue(Color<float> v) : m_value(v) {}
    OptionValue(std::string v) : m_value(std::move(v)) {}
    // Without this a string literal would silently become a bool.
    OptionValue(const char* v) : m_value(std::string(v ? v : "")) {}
    OptionValue(TextureOptions v) : m_value(v) {}
    // Explicit, so that a null loader argument never turns into an option value.
    explicit OptionValue(class_base* v) : m_value(v) {}

    size_t index() const { return m_value.index(); }
    template <class T>
    const T* getIf() const {
        return std::get_if<T>(&m_value);
    }
    const Variant& variant() const { return m_value; }

    // Never fail: a value of another alternative reads as zero, false, a zero
    // vector or null.
    // Floats are truncated toward zero; NaN reads as 0 and values beyond the 32-bit
    // range saturate.
    int32_t asInt() const;
    // Numbers are true when not zero (NaN is true).
    bool asBool() const;
    Vector3<float> asVector3() const;
    // A colour as (r, g, b, a).
    Color<float> asVector4() const;
    class_base* asPointer() const;

private:
    Variant m_value;
};

struct ResourceOption {
    // Empty when the loader reads the option by its alternative rather than its name.
    std::string name;
    OptionValue value;
};

using ResourceOptions = std::vector<ResourceOption>;

}  // namespace engine
