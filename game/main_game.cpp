/*
 * Keeps a pause flag, which setPaused passes on to the scene current at that moment.
 */
#include "game/main_game.h"

ENGINE_CLASS_IMPL(kt::MainGame, engine::BasicGame)

namespace kt {

void MainGame::initialize() {
    BasicGame::initialize();
    paused = false;
}

void MainGame::setPaused(bool on) {
    paused = on;
    if (engine::ActorBase* scene = getScene()) scene->setDeltaTimeFactor(on ? 0.0f : 1.0f);
}

}  // namespace kt
