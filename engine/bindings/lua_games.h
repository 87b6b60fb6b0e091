#pragma once
// The game family of scripts: "Game" first and "RootGame" last, with the window
// games bound between them from their own file through the slot below. A game
// class has the members of "ActorBase", the cast family and a constructor that
// makes a fresh game, owned by the script until "spawn" puts it into the tree.
// Input reaches a game's script through ScriptInputLoan (engine/scene/script_input.h):
// a set lent for one call and guarded after it.

#include <type_traits>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/scene/game.h"

namespace engine {

template <class G>
qvlb::New<G> makeGameForScript() {
    return {new G()};
}

// Binds G as `name` under the script class of Base, which is bound already
// ("Game" or a class below it), with its constructor. Add the members of its own
// on the result.
template <class G, class Base>
qvlb::ClassDecl<G> bindGameClass(const qvlb::Table& globals, const char* name) {
    static_assert(std::is_base_of_v<Game, G> && std::is_base_of_v<Base, G>);
    qvlb::ClassDecl<G> decl = qvlb::bindReflectedClass<G, Base>(globals, name);
    if (decl.bound()) decl.template constructor<&makeGameForScript<G>>();
    return decl;
}

// "Game", the window games' slot, "RootGame". Filled into the actor family's
// games slot.
void registerGameLuaBindings(lua_State* L);

// The window games, bound between "Game" and "RootGame". Call from static
// initialisation.
void setWindowGameLuaRegistration(LuaRegistration registration);

}  // namespace engine
