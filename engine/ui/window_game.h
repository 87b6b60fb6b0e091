#pragma once
// Games that put a user interface in front of their own input handling. A window
// game owns a root window, made in created, that routes the events before the
// game's script sees what is left. A single-touch window game follows one touch at
// a time and never shows it the others. A basic game adds a scene actor, its first
// child, under which the game builds its world; the game's own classes derive from
// it.

#include <cstdint>

#include "engine/scene/game.h"
#include "engine/ui/root_window.h"

namespace engine {

class WindowGame : public Game {
    ENGINE_CLASS(WindowGame)
public:
    // The root window, spawned as a child, then the game's created.
    void created() override;
    // The root window routes first (dt times the time factor); then the game's
    // dispatch with what is left and the unscaled dt.
    void onInputEvents(input::InputEventSet& events, float dt) override;

    // Null before created, and once the root window is deleted.
    RootWindow* getWindow() const { return static_cast<RootWindow*>(window.get()); }

private:
    ActorRef window;
};

class SingleTouchWindowGame : public WindowGame {
    ENGINE_CLASS(SingleTouchWindowGame)
public:
    void initialize() override;
    // Shows the game its non-touch events and the one touch it follows; a new touch
    // is adopted when it starts while none is followed. A followed touch that the
    // game's windows or script took is taken out of the incoming set for good.
    void onInputEvents(input::InputEventSet& events, float dt) override;

    // 0 when no touch is followed.
    int32_t getTrackedTouchId() const { return trackedTouchId; }

private:
    // Rebuilt for every dispatch; points to events the engine owns.
    input::InputEventSet localEvents;
    // By id, looked up in each incoming set: a sibling game dispatched earlier may
    // take the touch away, and the engine deletes it once it ends.
    int32_t trackedTouchId = 0;
};

class BasicGame : public WindowGame {
    ENGINE_CLASS(BasicGame)
public:
    // The scene, spawned as the first child, then the window game's created.
    void created() override;

    // Null before created, and once the scene is deleted.
    ActorBase* getScene() const { return scene.get(); }

private:
    ActorRef scene;
};

}  // namespace engine
