#pragma once
// A game is an actor that groups a part of the scene with its cameras and its share
// of the input. Every game registers with the nearest enclosing game, so the actor
// tree carries a second, sparser tree of games: the engine walks it to collect what
// to render and to hand the input down, the later-registered games first. The root
// game sits at the top and knows the engine.

#include <vector>

#include "engine/scene/actor.h"
#include "engine/scene/input_event.h"

namespace engine {

class Camera;

namespace renderer {
class Renderable;
}

class Game : public ActorBase {
    ENGINE_CLASS(Game)
public:
    Game() = default;
    ~Game() override;

    void initialize() override;
    // The script's "created" runs before the game registers with its parent game.
    void created() override;
    void destroy() override;

    // Appends the renderables of the visible registered cameras.
    virtual void collectRenderables(std::vector<renderer::Renderable*>& list);
    // The script's "onInputEvents", then the sub-games from the last registered to
    // the first, until the set is empty.
    virtual void onInputEvents(input::InputEventSet& events, float dt);
    virtual void preprocessInputEvents(input::InputEventSet& events, float dt);

    // Append unless present / erase if present.
    void registerSubGame(Game* game);
    void unregisterSubGame(Game* game);
    void registerCamera(Camera* camera);
    void unregisterCamera(Camera* camera);

    const std::vector<Game*>& getSubGames() const { return subGames; }
    const std::vector<Camera*>& getCameras() const { return cameras; }
    Game* getParentGame() const { return parentGame; }

private:
    // Registers with the new nearest game; the sub-games stay with this one.
    void enclosingGameChanged() override;

    std::vector<Game*> subGames;
    std::vector<Camera*> cameras;
    Game* parentGame = nullptr;
};

class RootGame : public Game {
    ENGINE_CLASS(RootGame)
public:
    void initialize() override;
    Engine* getEngine() const override { return engine; }
    void setEngine(Engine* e) { engine = e; }

private:
    Engine* engine = nullptr;
};

}  // namespace engine
