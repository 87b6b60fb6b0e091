// "Game" and "RootGame". Games are found through the engine's finding methods and
// walked through the actor members; a game's input reaches its script table's
// "onInputEvents", not a bound member.
#include "engine/bindings/lua_games.h"

#include "engine/bindings/lua_actors.h"

namespace engine {
namespace {

LuaRegistration s_windowGames = nullptr;

}  // namespace

void setWindowGameLuaRegistration(LuaRegistration registration) { s_windowGames = registration; }

void registerGameLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    bindGameClass<Game, ActorBase>(globals, "Game");
    if (s_windowGames) s_windowGames(L);
    bindGameClass<RootGame, Game>(globals, "RootGame");
}

namespace {
const bool s_hook = (setActorFamilyRegistration(ActorFamilySlot::Games, &registerGameLuaBindings), true);
}  // namespace

}  // namespace engine
