/*
 * Builds the engine on the first call and never deletes it.
 */
#include "app/game_engine.h"

#include "app/kirvolt_engine.h"

namespace app {

engine::Engine& gameEngine() {
    static KirvoltEngine* engine = new KirvoltEngine("classic");
    return *engine;
}

}  // namespace app
