// The script side of the game bridge. Every thunk checks its arguments before it
// makes C++ objects, and keeps those objects in scopes that end before the next
// call that can raise a Lua error, so no destructor is skipped by the jump.
#include "app/bridge/lua_game_bridge.h"

#include <any>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "app/bridge/game_bridge.h"
#include "app/parameter_pool.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/log.h"
#include "engine/localization/lstring.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"

namespace engine {
namespace {

qvlb::ClassRecord& contextRecord = qvlb::classRecord<GameEventContext>;
qvlb::ClassRecord& bridgeRecord = qvlb::classRecord<GameBridge>;
qvlb::ClassRecord& lstringRecord = qvlb::classRecord<localization::lstring>;

// A C++ failure's text, copied out so the error is raised after its scope.
struct Failure {
    bool failed = false;
    // Written only on failure: thunks make one per call.
    char text[256];

    void set(const char* what) {
        failed = true;
        std::snprintf(text, sizeof(text), "%s", what);
    }
    int raise(lua_State* L) const { return qvlb::raiseFailure(L, text); }
};

// A script's context: its parameters' nodes are kept for the next ones.
void destroyContext(qvlb::Userdata* u) {
    if (!(u->flags & qvlb::kOwned)) return;
    auto* context = static_cast<GameEventContext*>(u->pointer);
    parameter_pool::keep(context->parameters);
    delete context;
}

// GameEventContext() and GameEventContext(name); argument 1 is the class table.
int contextNew(lua_State* L) {
    const int count = lua_gettop(L);
    size_t length = 0;
    const char* name = nullptr;
    if (count == 2 && lua_type(L, 2) == LUA_TSTRING)
        name = lua_tolstring(L, 2, &length);
    else if (count != 1)
        return qvlb::noMatchingOverload(L);
    // The userdata first: when Lua cannot make it, nothing of the context exists yet.
    qvlb::Userdata* block = qvlb::pushObjectBlock(L, &contextRecord);
    if (!block) return 1;
    GameEventContext* made = nullptr;
    Failure failure;
    try {
        made = name ? new GameEventContext(std::string(name, length)) : new GameEventContext();
    } catch (const std::exception& e) {
        failure.set(e.what());
    }
    if (failure.failed) return failure.raise(L);
    qvlb::holdObject(block, made, &qvlb::identity, &destroyContext, true, false);
    return 1;
}

enum class Kind { Table, Function, String, Lstring, Number, Boolean, Unsupported };

Kind kindAt(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TTABLE: return Kind::Table;
        case LUA_TFUNCTION: return Kind::Function;
        case LUA_TSTRING: return Kind::String;
        case LUA_TUSERDATA: return qvlb::isExactly(L, index, &lstringRecord) ? Kind::Lstring : Kind::Unsupported;
        case LUA_TNUMBER: return Kind::Number;
        case LUA_TBOOLEAN: return Kind::Boolean;
        default: return Kind::Unsupported;
    }
}

// context.parameters = table: merges the table's pairs into the context's
// parameters, the new value winning per key.
int mergeParameters(lua_State* L, GameEventContext* context, int table);

int contextSetParameters(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &contextRecord))
        return qvlb::argError(L, 1, qvlb::expectedText<GameEventContext*>());
    if (!lua_istable(L, 2)) return qvlb::argError(L, 2, qvlb::expectedText<qvlb::Table>());
    return mergeParameters(L, static_cast<GameEventContext*>(qvlb::toTestedObject(L, 1)), 2);
}

// The same from "__newindex", which checked the block; anything the checked form
// refuses goes to it.
int contextSetParametersQuickly(lua_State* L, qvlb::Userdata* u, int table) {
    if ((u->flags & qvlb::kConst) || !qvlb::isOrDerives(u->record, &contextRecord) || !lua_istable(L, table)) return -1;
    return mergeParameters(L, static_cast<GameEventContext*>(qvlb::objectOf(u)), table);
}

// One pair of a parameters table, as a kept map of the same shape takes it.
struct Pair {
    const char* key;
    size_t keyLength;
    Kind kind;
    const char* text;
    size_t textLength;
    float number;
    bool flag;
    // The stack index of a table's or function's copy.
    int copy;
    // The kept entry it is written into.
    std::any* entry;
};

struct Shape {
    Pair pairs[parameter_pool::kMaxEntries];
    size_t count = 0;
};

const std::type_info* typeOf(Kind kind) {
    switch (kind) {
        case Kind::Table: return &typeid(qvlb::Table);
        case Kind::Function: return &typeid(qvlb::Function);
        case Kind::String: return &typeid(std::string);
        case Kind::Number: return &typeid(float);
        case Kind::Boolean: return &typeid(bool);
        case Kind::Lstring:
        case Kind::Unsupported: break;
    }
    return nullptr;
}

// Per pair of the last shape matched, the index of its entry in the kept map.
thread_local constinit unsigned char t_lastMatch[parameter_pool::kMaxEntries] = {};

// Whether a kept map of these entries has exactly the shape's keys, each holding
// the pair's kind (its type known by the same address).
bool fitsShape(const parameter_pool::Entry* entries, size_t count, void* data) {
    auto* shape = static_cast<Shape*>(data);
    if (count != shape->count) return false;
    unsigned matched = 0;
    for (size_t i = 0; i < shape->count; ++i) {
        Pair& pair = shape->pairs[i];
        auto same = [&pair](const std::string& key) { return sameParameterKey(key, pair.key, pair.keyLength); };
        // A script sends the same table, or tables built alike, which the walk
        // meets in the same order: the entry the last match found comes first.
        size_t j = t_lastMatch[i];
        if (j >= count || !same(*entries[j].key))
            for (j = 0; j < count && !same(*entries[j].key); ++j) {
            }
        t_lastMatch[i] = static_cast<unsigned char>(j);
        if (j == count || (matched & (1u << j)) || entries[j].type != typeOf(pair.kind)) return false;
        matched |= 1u << j;
        pair.entry = entries[j].value;
    }
    return true;
}

// The first parameters of a context, written into a kept map of the same shape:
// 0 when done, -1 when none fits (or the table has what only the general merge
// handles), with the stack as it was.
int mergeIntoKept(lua_State* L, GameEventContext* context, int table) {
    if (!lua_checkstack(L, static_cast<int>(parameter_pool::kMaxEntries) + 4)) return -1;
    const int base = lua_gettop(L);
    Shape shape;
    bool fits = true;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        const Kind kind = kindAt(L, -1);
        // Other keys collapse, and other values are logged: the general merge's.
        if (shape.count == parameter_pool::kMaxEntries || lua_type(L, -2) != LUA_TSTRING || kind == Kind::Lstring ||
            kind == Kind::Unsupported) {
            fits = false;
            break;
        }
        Pair& pair = shape.pairs[shape.count++];
        pair.key = lua_tolstring(L, -2, &pair.keyLength);
        pair.kind = kind;
        pair.text = kind == Kind::String ? lua_tolstring(L, -1, &pair.textLength) : nullptr;
        pair.number = 0;
        if (kind == Kind::Number) qvlb::toFloat(L, -1, pair.number);
        pair.flag = kind == Kind::Boolean && lua_toboolean(L, -1);
        if (kind == Kind::Table || kind == Kind::Function) {
            // Kept below the key, which the walk goes on from.
            lua_pushvalue(L, -1);
            lua_insert(L, -3);
            pair.copy = lua_gettop(L) - 2;
        }
        lua_pop(L, 1);
    }
    GameEventContext::Parameters& parameters = context->parameters;
    if (!fits || shape.count == 0 || !parameter_pool::take(parameters, fitsShape, &shape)) {
        lua_settop(L, base);
        return -1;
    }
    Failure failure;
    try {
        for (size_t i = 0; i < shape.count; ++i) {
            const Pair& pair = shape.pairs[i];
            switch (pair.kind) {
                case Kind::String: std::any_cast<std::string>(pair.entry)->assign(pair.text, pair.textLength); break;
                case Kind::Number: *std::any_cast<float>(pair.entry) = pair.number; break;
                case Kind::Boolean: *std::any_cast<bool>(pair.entry) = pair.flag; break;
                case Kind::Table:
                case Kind::Function: {
                    const int slot = pair.kind == Kind::Table ? std::any_cast<qvlb::Table>(pair.entry)->ref
                                                              : std::any_cast<qvlb::Function>(pair.entry)->ref;
                    // The kept slot holds nil: writing an existing key allocates
                    // nothing, so no Lua error can cross this scope.
                    lua_pushvalue(L, pair.copy);
                    lua_rawseti(L, LUA_REGISTRYINDEX, slot);
                    break;
                }
                case Kind::Lstring:
                case Kind::Unsupported: break;
            }
        }
    } catch (const std::exception& e) {
        // Back to the empty map the context had.
        parameters.clear();
        failure.set(e.what());
    }
    lua_settop(L, base);
    if (failure.failed) return failure.raise(L);
    return 0;
}

int mergeParameters(lua_State* L, GameEventContext* context, int table) {
    // A handler reads the parameters it was given while it calls the script back.
    if (context->isDispatching())
        return qvlb::raiseFailure(L, "the context is being dispatched; its parameters cannot change now");
    lua_State* anchor = qvlb::anchorThread(L);
    parameter_pool::adopt(L, anchor);
    if (context->parameters.empty() && parameter_pool::keptCount() > 0 && mergeIntoKept(L, context, table) == 0)
        return 0;

    lua_pushnil(L);
    while (lua_next(L, table)) {
        // Only a string key is read as text: lua_tolstring on a number key would
        // change the key in place and break the traversal.
        size_t keyLength = 0;
        const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &keyLength) : "";
        const Kind kind = kindAt(L, -1);
        if (kind == Kind::Unsupported) {
            dbg::print("WARNING: Unsupported table property in GameEventContext properties: %s", key);
            lua_pop(L, 1);
            continue;
        }
        int reference = LUA_NOREF;
        if (kind == Kind::Table || kind == Kind::Function) {
            lua_pushvalue(L, -1);
            reference = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        size_t textLength = 0;
        const char* text = kind == Kind::String ? lua_tolstring(L, -1, &textLength) : nullptr;
        const void* object = kind == Kind::Lstring ? qvlb::toObject(L, -1) : nullptr;
        float number = 0;
        if (kind == Kind::Number) qvlb::toFloat(L, -1, number);
        const bool flag = kind == Kind::Boolean && lua_toboolean(L, -1);

        auto store = [&](std::any& value) {
            switch (kind) {
                case Kind::Table: value.emplace<qvlb::Table>(anchor, std::exchange(reference, LUA_NOREF)); break;
                case Kind::Function: value.emplace<qvlb::Function>(anchor, std::exchange(reference, LUA_NOREF)); break;
                case Kind::String: value.emplace<std::string>(text, textLength); break;
                case Kind::Lstring:
                    value.emplace<localization::lstring>(*static_cast<const localization::lstring*>(object));
                    break;
                case Kind::Number: value.emplace<float>(number); break;
                case Kind::Boolean: value.emplace<bool>(flag); break;
                case Kind::Unsupported: break;
            }
        };
        Failure failure;
        try {
            GameEventContext::Parameters& parameters = context->parameters;
            const std::string_view name(key, keyLength);
            auto at = parameters.lower_bound(name);
            if (at == parameters.end() || at->first != name) {
                // A new key: the value is made in its entry, which goes again when that fails.
                at = parameters.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key, keyLength),
                                             std::forward_as_tuple());
                try {
                    store(at->second);
                } catch (...) {
                    parameters.erase(at);
                    throw;
                }
            } else {
                // The old value stays until the new one exists.
                std::any value;
                store(value);
                at->second = std::move(value);
            }
        } catch (const std::exception& e) {
            failure.set(e.what());
        }
        if (reference != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, reference);
        if (failure.failed) return failure.raise(L);
        lua_pop(L, 1);
    }
    return 0;
}

// GameBridge.instance(): the state's one userdata of the bridge, its upvalue.
int bridgeInstance(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

// The live block at `index` when it is an object of `record` (mutable when
// asked); null for anything else. Raises for a destroyed object.
qvlb::Userdata* objectAt(lua_State* L, int index, const qvlb::ClassRecord* record, bool mutableOnly) {
    qvlb::Userdata* u = qvlb::userdataAt(L, index);
    if (!u || (mutableOnly && (u->flags & qvlb::kConst)) || !qvlb::isOrDerives(u->record, record)) return nullptr;
    if (u->destroyed) qvlb::toTestedObject(L, index);
    return u;
}

// The bridge at argument 1: the state's own userdata of it (the upvalue of the
// bridge's methods) is taken at a glance.
qvlb::Userdata* bridgeAt(lua_State* L) {
    void* block = lua_touserdata(L, 1);
    if (block && block == lua_touserdata(L, lua_upvalueindex(1))) {
        auto* u = static_cast<qvlb::Userdata*>(block);
        if (u->destroyed) qvlb::toTestedObject(L, 1);
        return u;
    }
    return objectAt(L, 1, &bridgeRecord, true);
}

// bridge:dispatchGameEvent(context): every handler runs before it returns.
int bridgeDispatch(lua_State* L) {
    qvlb::Userdata* self = bridgeAt(L);
    if (!self) return qvlb::argError(L, 1, qvlb::expectedText<GameBridge*>());
    qvlb::Userdata* event = objectAt(L, 2, &contextRecord, false);
    if (!event) return qvlb::argError(L, 2, qvlb::expectedText<const GameEventContext*>());
    auto* bridge = static_cast<GameBridge*>(qvlb::objectOf(self));
    const auto* context = static_cast<const GameEventContext*>(qvlb::objectOf(event));
    Failure failure;
    try {
        // The handlers copy references and write answers into the script's tables
        // unprotected: a script at its memory limit must not make them jump past
        // the bridge's frames.
        lua::NativeSection native;
        bridge->dispatchGameEvent(*context);
    } catch (const std::exception& e) {
        failure.set(e.what());
    }
    if (failure.failed) return failure.raise(L);
    lua_settop(L, 2);
    return 1;
}

// bridge:query(name): a boolean, a number, a string, or nil.
int bridgeQuery(lua_State* L) {
    qvlb::Userdata* self = bridgeAt(L);
    if (!self) return qvlb::argError(L, 1, qvlb::expectedText<GameBridge*>());
    if (lua_type(L, 2) != LUA_TSTRING) return qvlb::argError(L, 2, qvlb::expectedText<std::string>());
    auto* bridge = static_cast<GameBridge*>(qvlb::objectOf(self));
    size_t length = 0;
    const char* name = lua_tolstring(L, 2, &length);

    QueryAnswer::Kind kind = QueryAnswer::Kind::None;
    bool flag = false;
    lua_Number number = 0;
    // Outlives the scope below, so the text is pushed after its destructors ran.
    std::string* text = nullptr;
    Failure failure;
    try {
        QueryAnswer answer = bridge->answer(std::string_view(name, length));
        kind = answer.kind;
        flag = answer.flag;
        number = answer.number;
        if (kind == QueryAnswer::Kind::String) text = new std::string(std::move(answer.text));
    } catch (const std::exception& e) {
        failure.set(e.what());
    }
    if (failure.failed) return failure.raise(L);
    switch (kind) {
        case QueryAnswer::Kind::None: lua_pushnil(L); break;
        case QueryAnswer::Kind::Boolean: lua_pushboolean(L, flag); break;
        case QueryAnswer::Kind::Number: lua_pushnumber(L, number); break;
        case QueryAnswer::Kind::String: {
            auto push = [](lua_State* L, void* s) {
                const auto* held = static_cast<const std::string*>(s);
                lua_pushlstring(L, held->data(), held->size());
            };
            const bool pushed = qvlb::protectedPush(L, push, text);
            delete text;
            if (!pushed) return lua_error(L);
            break;
        }
    }
    return 1;
}

// A bridge's "__index" for the names its metatable lacks: the bridge has methods
// only, so its metatable serves as a plain table index and only a miss comes here
// (argument 1 is then the metatable, not the object). The state's one bridge
// userdata is its upvalue, so a destroyed bridge still says so first.
int bridgeMissingMember(lua_State* L) {
    auto* u = static_cast<qvlb::Userdata*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (u && u->destroyed) {
        lua_pushvalue(L, lua_upvalueindex(1));
        qvlb::toTestedObject(L, -1);
    }
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : luaL_typename(L, 2);
    return luaL_error(L, "attempted to access non-readable property '%s.%s'", bridgeRecord.name, key);
}

// The last area of the engine's root registration.
const bool s_hook = (setLuaAreaRegistration(LuaArea::GameBridge, &registerGameBridgeLuaBindings), true);

}  // namespace

void registerGameBridgeLuaBindings(lua_State* L) {
    qvlb::typeMap()[&typeid(GameEventContext)] = &contextRecord;
    qvlb::bindClass(qvlb::globals(L), "GameEventContext", &contextRecord, nullptr)
        .constructor(&contextRecord, contextNew)
        .setter(&contextRecord, "parameters", contextSetParameters, nullptr, contextSetParametersQuickly);
    qvlb::typeMap()[&typeid(GameBridge)] = &bridgeRecord;
    qvlb::bindClass(qvlb::globals(L), "GameBridge", &bridgeRecord, nullptr)
        .method("dispatchGameEvent", bridgeDispatch, &bridgeRecord)
        .method("query", bridgeQuery, &bridgeRecord);
    // The state's one userdata of the bridge: the bridge lives for the process, so
    // Lua never owns it, and scripts that ask for it every time get it without a
    // new allocation. The methods keep it too, so that the usual call on it is
    // told from any other by one comparison.
    qvlb::pushObject(L, &GameBridge::instance(), &bridgeRecord, false, false);
    const int bridge = lua_gettop(L);
    // Method lookups of the bridge, which scripts make on every query and event,
    // stay inside the Lua VM: "__index" is a table of what the metatable holds
    // (itself left out, so scripts reach no metatable through it), and that
    // table's own "__index" raises for a missing name. The bridge has no
    // properties, so a raw hit is all the checked index would do. (A destroyed
    // bridge is still refused by every method.)
    lua_pushlightuserdata(L, &bridgeRecord);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        const int metatable = lua_gettop(L);
        const std::pair<const char*, lua_CFunction> methods[] = {{"dispatchGameEvent", bridgeDispatch},
                                                                 {"query", bridgeQuery}};
        for (const auto& [name, function] : methods) {
            lua_pushstring(L, name);
            lua_pushvalue(L, bridge);
            lua_pushcclosure(L, function, 1);
            lua_rawset(L, metatable);
        }
        lua_createtable(L, 0, 16);
        lua_pushnil(L);
        while (lua_next(L, metatable)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -4);
        }
        lua_pushstring(L, "__index");
        lua_pushnil(L);
        lua_rawset(L, -3);
        lua_createtable(L, 0, 1);
        lua_pushstring(L, "__index");
        lua_pushvalue(L, bridge);
        lua_pushcclosure(L, bridgeMissingMember, 1);
        lua_rawset(L, -3);
        lua_setmetatable(L, -2);
        lua_pushstring(L, "__index");
        lua_insert(L, -2);
        lua_rawset(L, metatable);
    }
    lua_pop(L, 1);
    // Where the binder keeps class functions.
    lua_getglobal(L, "GameBridge");
    if (lua_istable(L, -1) && lua_getmetatable(L, -1)) {
        lua_pushstring(L, "instance");
        lua_pushvalue(L, bridge);
        lua_pushcclosure(L, bridgeInstance, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
}

}  // namespace engine
