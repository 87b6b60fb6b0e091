/*
 * Holds the process's engine in a slot filled on first use and, at initialisation, offers it to
 * the scripts before the base class initialises. Finding the script function and calling it are
 * two separate protected calls, so a script error in either does not skip Engine::initialize. The
 * Lua stack is back at its starting height before that step.
 */
#include "game/kirvolt_engine.h"

#include <lua.hpp>

#include <optional>

#include "engine/foundation/test_hooks.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"

ENGINE_CLASS_IMPL(kt::KirvoltEngine, engine::Engine)

namespace kt {
namespace {

std::optional<KirvoltEngine>& slot() {
    static std::optional<KirvoltEngine> s_engine;
    return s_engine;
}

// Leaves engine.bindEngine, or nil. Run protected: a script may have put an
// __index on the globals or on its module that raises.
int findBindEngine(lua_State* L) {
    lua_getglobal(L, "engine");
    // Indexing a nil global would raise, so anything but a table ends as nil. Returning 1 hands
    // back only the top value, not the global beneath it.
    if (!lua_istable(L, -1)) {
        lua_pushnil(L);
        return 1;
    }
    lua_getfield(L, -1, "bindEngine");
    return 1;
}

#if ENGINE_TESTING
const bool s_resetHookAdded =
    (engine::testing::addResetHook("kt::KirvoltEngine", &KirvoltEngine::resetForTesting), true);
#endif

}  // namespace

KirvoltEngine& KirvoltEngine::get() {
    std::optional<KirvoltEngine>& engine = slot();
    if (!engine) engine.emplace();
    return *engine;
}

#if ENGINE_TESTING
void KirvoltEngine::resetForTesting() { slot().reset(); }
#endif

void KirvoltEngine::initialize() {
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    if (state) {
        state.runString("require 'engine'");
        lua_State* L = state.state;
        const int top = lua_gettop(L);
        // Pushed first so that it sits at top + 1, the handler index given to the lookup below.
        qvlb::detail::pushSharedFunction(L, &qvlb::detail::traceback);
        lua_pushcfunction(L, &findBindEngine);
        const int status = qvlb::detail::scriptCall(L, 0, 1, top + 1);
        if (status != 0) {
            qvlb::detail::finishCall(L, top + 1, status);
        } else if (lua_isfunction(L, -1)) {
            qvlb::pushObject(L, this, false, false);
            lua_pushstring(L, kProduct);
            // Reports its own error, with the script's file and line.
            qvlb::detail::protectedCall(L, 2);
        }
        // Drops whatever the branches left, the traceback handler and a result that is no function
        // included.
        lua_settop(L, top);
    }
    Engine::initialize();
}

}  // namespace kt
