// "WindowGame", "SingleTouchWindowGame" and "BasicGame", bound between "Game" and
// "RootGame". Their root window and scene exist only once "spawn" has run their
// created step; before that the accessors answer nil.
#include "engine/bindings/lua_games.h"
#include "engine/ui/window_game.h"

namespace engine {
namespace {

void registerWindowGameLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    auto window = bindGameClass<WindowGame, Game>(globals, "WindowGame");
    if (window.bound()) window.method<&WindowGame::getWindow>("getWindow");
    bindGameClass<SingleTouchWindowGame, WindowGame>(globals, "SingleTouchWindowGame");
    auto basic = bindGameClass<BasicGame, WindowGame>(globals, "BasicGame");
    if (basic.bound()) basic.method<&BasicGame::getScene>("getScene");
}

const bool s_hook = (setWindowGameLuaRegistration(&registerWindowGameLuaBindings), true);

}  // namespace
}  // namespace engine
