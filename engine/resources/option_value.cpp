#include "engine/resources/option_value.h"

#include <cmath>
#include <limits>

#include "engine/lua/ref.h"

namespace engine {
namespace {

// A plain cast of NaN or of a float beyond the int range is undefined; scripts can
// hand either in.
int32_t truncateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Script numbers are doubles; one beyond the float range becomes an infinity
// instead of an undefined conversion.
float toFloat(double v) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

}  // namespace

int32_t OptionValue::asInt() const {
    switch (m_value.index()) {
        case 0:
            return std::get<0>(m_value);
        case 1:
            return truncateToInt(std::get<1>(m_value));
        case 2:
            return truncateToInt(std::get<2>(m_value));
        case 3:
            return std::get<3>(m_value) ? 1 : 0;
        default:
            return 0;
    }
}

bool OptionValue::asBool() const {
    switch (m_value.index()) {
        case 0:
            return std::get<0>(m_value) != 0;
        case 1:
            return std::get<1>(m_value) != 0.0f;
        case 2:
            return std::get<2>(m_value) != 0.0;
        case 3:
            return std::get<3>(m_value);
        default:
            return false;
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

void toResourceOptions(const qvlb::Table& table, ResourceOptions& options) {
    lua_State* L = table.L;
    if (!L) return;
    for (auto it = table.begin(); it != table.end(); ++it) {
        it.key.push(L);
        const bool stringKey = lua_type(L, -1) == LUA_TSTRING;
        ResourceOption option;
        if (stringKey) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            option.name.assign(text, length);
        }
        lua_pop(L, 1);
        // Numeric keys are skipped rather than turned into names.
        if (!stringKey) continue;

        it.value.push(L);
        switch (lua_type(L, -1)) {
            case LUA_TBOOLEAN:
                option.value = lua_toboolean(L, -1) != 0;
                break;
            case LUA_TNUMBER:
                option.value = toFloat(lua_tonumber(L, -1));
                break;
            case LUA_TSTRING:
                if (lua_isnumber(L, -1)) {
                    option.value = toFloat(lua_tonumber(L, -1));
                } else {
                    size_t length = 0;
                    const char* text = lua_tolstring(L, -1, &length);
                    option.value = std::string(text, length);
                }
                break;
            default:
                break;
        }
        lua_pop(L, 1);
        options.push_back(std::move(option));
    }
}

}  // namespace engine
