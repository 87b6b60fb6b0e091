#pragma once
// The game's top-level game: a basic game whose "paused" switch freezes the time
// of its scene (its actors, actions and "tick" callbacks get no elapsed time)
// while the game itself and its other children, the UI, keep running.

#include "engine/ui/window_game.h"

namespace kt {

class MainGame : public engine::BasicGame {
    ENGINE_CLASS(MainGame)
public:
    // The basic game's initialisation (the script's "initialize" among it), then
    // not paused; the scene's time factor is left as it is.
    void initialize() override;

    // Stores the flag and sets the scene's time factor to 0, or back to exactly 1.
    // Without a scene only the flag changes.
    void setPaused(bool on);
    bool isPaused() const { return paused; }

private:
    bool paused = false;
};

}  // namespace kt
