#include "app/parameter_pool.h"

#include <any>
#include <array>
#include <iterator>
#include <string>
#include <typeinfo>
#include <utility>

#include "engine/lua/ref.h"

namespace engine::parameter_pool {
namespace {

constexpr size_t kKinds = 3;

constexpr size_t slotOf(Kind kind) { return static_cast<size_t>(kind); }

// The reference a table or function entry holds; null for other kinds.
qvlb::Ref* referenceIn(std::any& value) {
    if (auto* function = std::any_cast<qvlb::Function>(&value)) return function;
    if (auto* table = std::any_cast<qvlb::Table>(&value)) return table;
    return nullptr;
}

struct Pool {
    std::array<Node, kCapacity> nodes[kKinds];
    size_t counts[kKinds] = {};
    // The state whose registry the kept references' slots are in.
    lua_State* state = nullptr;

    // At thread exit no state is touched: the slots are forgotten, not released
    // (the state is closing or gone with the process).
    ~Pool() { dropReferences(false); }

    void dropReferences(bool release) {
        for (Kind kind : {Kind::Table, Kind::Function}) {
            size_t& count = counts[slotOf(kind)];
            while (count > 0) {
                Node& node = nodes[slotOf(kind)][--count];
                if (!release) *referenceIn(node.mapped()) = qvlb::Ref();
                // Releases the slot (nil is stored there) to the registry's free list.
                node = Node();
            }
        }
        state = nullptr;
    }
};

thread_local Pool t_pool;

// The registry key of the sentinel, whose finalizer runs when its state closes.
char s_sentinelKey;

int sentinelGc(lua_State* L) {
    auto* state = *static_cast<lua_State**>(lua_touserdata(L, 1));
    if (t_pool.state == state) t_pool.dropReferences(true);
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
    pool.dropReferences(true);
    pool.state = state;
}

bool has(Kind kind, lua_State* state) {
    const Pool& pool = t_pool;
    return pool.counts[slotOf(kind)] > 0 && (kind == Kind::String || pool.state == state);
}

Node take(Kind kind, lua_State* state) {
    if (!has(kind, state)) return {};
    Pool& pool = t_pool;
    return std::move(pool.nodes[slotOf(kind)][--pool.counts[slotOf(kind)]]);
}

void keep(GameEventContext::Parameters& parameters) {
    Pool& pool = t_pool;
    for (auto at = parameters.begin(); at != parameters.end();) {
        std::any& value = at->second;
        // One look at the held type: a failed any_cast asks the type again and
        // compares names. A type known by another address is simply not kept.
        const std::type_info& type = value.type();
        Kind kind;
        qvlb::Ref* reference = nullptr;
        if (&type == &typeid(std::string)) {
            if (std::any_cast<std::string>(&value)->capacity() > kMaxKeptText) {
                ++at;
                continue;
            }
            kind = Kind::String;
        } else if (&type == &typeid(qvlb::Function) || &type == &typeid(qvlb::Table)) {
            kind = &type == &typeid(qvlb::Function) ? Kind::Function : Kind::Table;
            reference = kind == Kind::Function ? static_cast<qvlb::Ref*>(std::any_cast<qvlb::Function>(&value))
                                               : std::any_cast<qvlb::Table>(&value);
            // Only a slot of the adopted state, which is open.
            if (!pool.state || reference->L != pool.state || reference->ref <= 0) {
                ++at;
                continue;
            }
        } else {
            ++at;
            continue;
        }
        size_t& count = pool.counts[slotOf(kind)];
        if (count == kCapacity || at->first.capacity() > kMaxKeptText) {
            ++at;
            continue;
        }
        const auto next = std::next(at);
        Node node = parameters.extract(at);
        at = next;
        if (reference) {
            // The value goes; the slot stays. Writing an existing key allocates
            // nothing, so this raises no error.
            lua_pushnil(reference->L);
            lua_rawseti(reference->L, LUA_REGISTRYINDEX, reference->ref);
        } else {
            std::any_cast<std::string>(&node.mapped())->clear();
        }
        pool.nodes[slotOf(kind)][count++] = std::move(node);
    }
}

size_t keptCount(Kind kind) { return t_pool.counts[slotOf(kind)]; }

}  // namespace engine::parameter_pool
