/*
 * Keeps the tree of games in step with the actor tree and passes input and rendering along it. A
 * game finds its parent when created, moves its registration when the enclosing game changes, and
 * drops it on destroy or deletion. Registration order matters: input visits the sub-games from the
 * back of the list, all sharing one event set, so what one consumer erases the next does not see.
 * Scripts run in the middle of that walk and may change the tree, hence the repeated tests.
 */
#include "engine/scene/game.h"

#include <algorithm>

#include "engine/lua/binding.h"
#include "engine/scene/camera.h"
#include "engine/scene/script_input.h"

ENGINE_CLASS_IMPL(engine::Game, engine::ActorBase)
ENGINE_CLASS_IMPL(engine::RootGame, engine::Game)

namespace engine {

namespace {

// Null and duplicates are ignored; an item already listed keeps its place, so registering again
// does not change its turn for input.
template <class T>
void appendUnique(std::vector<T*>& list, T* item) {
    if (item && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <class T>
void eraseItem(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

}  // namespace

Game::~Game() {
    // Sub-games unregister from this game as they go, so they go first.
    deleteChildren();
    // Still set only if destroy has not run, since destroy clears it.
    if (parentGame) parentGame->unregisterSubGame(this);
}

void Game::initialize() {
    ActorBase::initialize();
    parentGame = nullptr;
}

void Game::created() {
    ActorBase::created();
    parentGame = findGame();
    if (parentGame) parentGame->registerSubGame(this);
}

void Game::destroy() {
    if (isDestroyed()) return;
    // Leaves the list before the base teardown; clearing the pointer then keeps the destructor
    // from unregistering a second time.
    if (parentGame) parentGame->unregisterSubGame(this);
    parentGame = nullptr;
    ActorBase::destroy();
}

void Game::enclosingGameChanged() {
    // A destroyed game has left the game tree for good.
    if (isDestroyed()) return;
    Game* game = findGame();
    if (parentGame && parentGame != game) parentGame->unregisterSubGame(this);
    if (game) game->registerSubGame(this);
    parentGame = game;
}

void Game::collectRenderables(std::vector<renderer::Renderable*>& list) {
    for (Camera* camera : cameras) {
        // A camera without a scene has nothing to show and is passed over like a hidden one.
        if (camera->isHidden() || !camera->getScene()) continue;
        if (CameraRenderable* renderable = camera->updateRenderable()) list.push_back(renderable);
    }
}

void Game::preprocessInputEvents(input::InputEventSet& events, float dt) {}

void Game::onInputEvents(input::InputEventSet& events, float dt) {
    if (isDestroyed() || events.empty()) return;
    // Scaling compounds down the tree: with a factor of 0.5 at two nested games, a dt of 0.02
    // reaches the inner one as 0.005.
    const float scaled = dt * getDeltaTimeFactor();
    preprocessInputEvents(events, scaled);
    if (isDestroyed() || events.empty()) return;
    if (hasLuaTable()) {
        {
            // The loan ends with this block, before any sub-game sees the set.
            const ScriptInputLoan loan(events);
            qvlb::callMethod(getLuaTable(), "onInputEvents", [&](lua_State* L) {
                qvlb::pushObject(L, this, false, false);
                loan.push(L);
                lua_pushnumber(L, scaled);
                return 3;
            });
        }
        if (isDestroyed()) return;
    }
    if (events.empty() || subGames.empty()) return;
    // A snapshot: scripts may destroy, move or delete sub-games while they run. A game
    // is asked only while it is still registered here, which is tested before it is
    // touched.
    const std::vector<Game*> snapshot = subGames;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (events.empty()) return;
        if (std::find(subGames.begin(), subGames.end(), *it) == subGames.end()) continue;
        (*it)->onInputEvents(events, scaled);
    }
}

void Game::registerSubGame(Game* game) { appendUnique(subGames, game); }

void Game::unregisterSubGame(Game* game) { eraseItem(subGames, game); }

void Game::registerCamera(Camera* camera) { appendUnique(cameras, camera); }

void Game::unregisterCamera(Camera* camera) { eraseItem(cameras, camera); }

void RootGame::initialize() {
    Game::initialize();
    // Clears the engine, so setEngine has to come after initialize.
    engine = nullptr;
}

}  // namespace engine
