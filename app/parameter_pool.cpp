#include "app/parameter_pool.h"

#include <any>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/lua/ref.h"

namespace engine::parameter_pool {
namespace {

// How far back take looks for a map of the asked shape.
constexpr size_t kSearch = 4;

// The reference a table or function entry holds; null for other kinds. A type
// known by another address is not one of ours, and is not kept.
inline qvlb::Ref* referenceIn(std::any& value, const std::type_info& type) {
    if (&type == &typeid(qvlb::Function)) return std::any_cast<qvlb::Function>(&value);
    if (&type == &typeid(qvlb::Table)) return std::any_cast<qvlb::Table>(&value);
    return nullptr;
}

struct Pool {
    std::vector<Parameters> maps;
    // The state whose registry the kept references' slots are in.
    lua_State* state = nullptr;

    // At thread exit no state is touched: the slots are forgotten, not released
    // (the state is closing or gone with the process).
    ~Pool() {
        for (Parameters& map : maps)
            for (auto& [key, value] : map)
                if (qvlb::Ref* reference = referenceIn(value, value.type())) {
                    reference->L = nullptr;
                    reference->ref = LUA_NOREF;
                }
    }

    // Releases the kept slots (nil is stored there) to the state's free list.
    void drop() {
        maps.clear();
        state = nullptr;
    }
};

thread_local Pool t_pool;

// The registry key of the sentinel, whose finalizer runs when its state closes.
char s_sentinelKey;

int sentinelGc(lua_State* L) {
    auto* state = *static_cast<lua_State**>(lua_touserdata(L, 1));
    if (t_pool.state == state) t_pool.drop();
    return 0;
}

}  // namespace

void adopt(lua_State* L, lua_State* state) {
    Pool& pool = t_pool;
    if (pool.state == state) return;
    lua_pushlightuserdata(L, &s_sentinelKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool placed = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!placed) {
        lua_pushlightuserdata(L, &s_sentinelKey);
        *static_cast<lua_State**>(lua_newuserdata(L, sizeof(lua_State*))) = state;
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, sentinelGc);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // The other state is still open: its sentinel has not run.
    pool.drop();
    pool.state = state;
}

void keep(Parameters& parameters) {
    Pool& pool = t_pool;
    if (!pool.state || parameters.empty() || parameters.size() > kMaxEntries || pool.maps.size() >= kCapacity) return;
    // One look at each held type (a failed any_cast would ask again and compare
    // names), and one walk of the tree.
    struct Entry {
        std::any* value;
        std::string* text;
        qvlb::Ref* reference;
    } entries[kMaxEntries];
    size_t count = 0;
    for (auto& [key, value] : parameters) {
        if (key.capacity() > kMaxKeptText) return;
        const std::type_info& type = value.type();
        Entry& entry = entries[count++];
        entry = {&value, nullptr, nullptr};
        if (&type == &typeid(std::string)) {
            entry.text = std::any_cast<std::string>(&value);
            if (entry.text->capacity() > kMaxKeptText) return;
        } else if ((entry.reference = referenceIn(value, type)) != nullptr) {
            // Only a slot of the adopted state, which is open.
            if (entry.reference->L != pool.state || entry.reference->ref <= 0) return;
        } else if (&type != &typeid(float) && &type != &typeid(bool)) {
            return;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].text) {
            entries[i].text->clear();
        } else if (qvlb::Ref* reference = entries[i].reference) {
            // The value goes; the slot stays. Writing an existing key allocates
            // nothing, so this raises no error.
            lua_pushnil(reference->L);
            lua_rawseti(reference->L, LUA_REGISTRYINDEX, reference->ref);
        }
    }
    // Called by finalizers: nothing may throw out of here.
    if (pool.maps.capacity() == 0) {
        try {
            pool.maps.reserve(kCapacity);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    pool.maps.push_back(std::move(parameters));
    parameters.clear();
}

bool take(Parameters& out, bool (*fits)(const Parameters& kept, void* data), void* data) {
    Pool& pool = t_pool;
    const size_t count = pool.maps.size();
    for (size_t i = count; i > 0 && i + kSearch > count; --i) {
        Parameters& kept = pool.maps[i - 1];
        if (!fits(kept, data)) continue;
        out = std::move(kept);
        if (i != count) kept = std::move(pool.maps.back());
        pool.maps.pop_back();
        return true;
    }
    return false;
}

size_t keptCount() { return t_pool.maps.size(); }

}  // namespace engine::parameter_pool
