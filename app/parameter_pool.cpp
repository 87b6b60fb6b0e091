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

struct Kept {
    // Entries are written when kept, not zeroed first.
    Kept() {}

    Parameters map;
    // Its nodes stay put when the map moves.
    Entry entries[kMaxEntries];
};

struct Pool {
    std::vector<Kept> maps;
    // The state whose registry the kept references' slots are in.
    lua_State* state = nullptr;

    // At thread exit no state is touched: the slots are forgotten, not released
    // (the state is closing or gone with the process).
    ~Pool() {
        for (Kept& kept : maps)
            for (auto& [key, value] : kept.map)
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
    // Called by finalizers: nothing may throw out of here.
    if (pool.maps.capacity() == 0) {
        try {
            pool.maps.reserve(kCapacity);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    // One walk of the tree and one look at each held type (a failed any_cast
    // would ask again and compare names). Each value is emptied on the way: a map
    // found unfit after all is destroyed as it would have been.
    Kept& kept = pool.maps.emplace_back();
    size_t count = 0;
    for (auto& [key, value] : parameters) {
        const std::type_info& type = value.type();
        bool fits = key.capacity() <= kMaxKeptText;
        if (&type == &typeid(std::string)) {
            auto* text = std::any_cast<std::string>(&value);
            fits = fits && text->capacity() <= kMaxKeptText;
            text->clear();
        } else if (qvlb::Ref* reference = referenceIn(value, type)) {
            // Only a slot of the adopted state, which is open.
            fits = fits && reference->L == pool.state && reference->ref > 0;
            if (fits) {
                // The value goes; the slot stays. Writing an existing key
                // allocates nothing, so this raises no error.
                lua_pushnil(reference->L);
                lua_rawseti(reference->L, LUA_REGISTRYINDEX, reference->ref);
            }
        } else {
            fits = fits && (&type == &typeid(float) || &type == &typeid(bool));
        }
        if (!fits) {
            pool.maps.pop_back();
            return;
        }
        kept.entries[count++] = {&key, &value, &type};
    }
    kept.map = std::move(parameters);
    parameters.clear();
}

bool take(Parameters& out, bool (*fits)(const Entry* entries, size_t count, void* data), void* data) {
    Pool& pool = t_pool;
    const size_t count = pool.maps.size();
    for (size_t i = count; i > 0 && i + kSearch > count; --i) {
        Kept& kept = pool.maps[i - 1];
        if (!fits(kept.entries, kept.map.size(), data)) continue;
        out = std::move(kept.map);
        if (i != count) kept = std::move(pool.maps.back());
        pool.maps.pop_back();
        return true;
    }
    return false;
}

size_t keptCount() { return t_pool.maps.size(); }

}  // namespace engine::parameter_pool
