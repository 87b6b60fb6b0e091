#pragma once
// The one engine object of the process, made on first use.

namespace engine {
class Engine;
}

namespace app {

engine::Engine& gameEngine();

}  // namespace app
