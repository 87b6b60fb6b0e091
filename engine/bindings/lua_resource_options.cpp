// Script tables of resource options, read once when a script loads a resource.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"

namespace engine {

void resourceOptionsFromTable(const qvlb::Table& table, ResourceOptions& options) {
    lua_State* L = table.L;
    if (!L) return;
    for (auto it = table.begin(); it != table.end(); ++it) {
        it.key.push(L);
        // Numbers are not turned into names.
        if (lua_type(L, -1) != LUA_TSTRING) {
            lua_pop(L, 1);
            continue;
        }
        ResourceOption option;
        size_t length = 0;
        const char* key = lua_tolstring(L, -1, &length);
        option.name.assign(key, length);
        it.value.push(L);
        const int value = lua_gettop(L);
        // Boolean, then number, then string: a string that reads as a number is one.
        float number = 0;
        if (lua_type(L, value) == LUA_TBOOLEAN) {
            option.value = lua_toboolean(L, value) != 0;
        } else if (qvlb::toFloat(L, value, number)) {
            option.value = number;
        } else if (lua_type(L, value) == LUA_TSTRING) {
            const char* text = lua_tolstring(L, value, &length);
            option.value = std::string(text, length);
        }
        lua_pop(L, 2);
        options.push_back(std::move(option));
    }
}

}  // namespace engine
