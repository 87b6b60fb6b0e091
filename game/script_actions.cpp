#include "game/script_actions.h"

#include <lua.hpp>

#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/scene/actor.h"

ENGINE_CLASS_IMPL(kt::LuaAction, engine::actions::TimedAction)
ENGINE_CLASS_IMPL(kt::LuaMemberAction, engine::actions::TimedAction)

namespace kt {
namespace {

// (table, name, actor, argument): calls table[name](table, actor, argument) when
// that is a function. Runs protected: the lookup may run a script's __index.
int callMember(lua_State* L) {
    lua_settop(L, 4);
    lua_pushvalue(L, 2);
    lua_gettable(L, 1);
    if (!lua_isfunction(L, -1)) return 0;
    // (method, table, actor, argument)
    lua_insert(L, 1);
    lua_remove(L, 3);
    lua_call(L, 3, 0);
    return 0;
}

}  // namespace

void LuaAction::update(float dt) {
    TimedAction::update(dt);
    lua_State* L = function.L;
    if (!target || !isFinished() || !L) return;
    function.push(L);
    qvlb::pushObject(L, target, false, false);
    argument.push(L);
    qvlb::detail::protectedCall(L, 2);
}

void LuaMemberAction::update(float dt) {
    TimedAction::update(dt);
    if (!target || !isFinished()) return;
    const qvlb::Table& table = target->getLuaTable();
    lua_State* L = table.L;
    if (!L) return;
    lua_pushcfunction(L, &callMember);
    table.push(L);
    lua_pushlstring(L, method.data(), method.size());
    qvlb::pushObject(L, target, false, false);
    argument.push(L);
    qvlb::detail::protectedCall(L, 4);
}

}  // namespace kt
