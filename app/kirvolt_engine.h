#pragma once
// The application's engine. Its initialize requires the bundle's script module
// "engine" and calls the module's "bindEngine" with the engine and the product
// word when the module has one. Until scripts build scenes, created builds one
// natively: a game, an orthographic camera with a clear colour, and sprites that
// move. Touch events are logged as the engine dispatches them.

#include <memory>
#include <string>

#include "engine/scene/engine.h"

namespace engine {
class Resource;
class SoundPool;
}  // namespace engine

namespace app {

class KirvoltEngine : public engine::Engine {
public:
    // The camera's clear colour, which shows where no sprite is drawn.
    static constexpr engine::Color<float> kClearColor{0.125f, 0.25f, 0.5f, 1.0f};

    explicit KirvoltEngine(std::string product) : product(std::move(product)) {}

    void initialize() override;
    void created() override;
    void suspend() override;
    void resume() override;
    // The engine's destroy, then the audio system's shutdown.
    void destroy() override;
    void preprocessInputEvents(engine::input::InputEventSet& events, float dt) override;

    int suspendCount() const { return suspends; }
    int resumeCount() const { return resumes; }

private:
    void bindScripts();
    void buildScene();

    std::string product;
    // Its sub-textures exist while the sheet is loaded.
    std::shared_ptr<engine::Resource> spriteSheet;
    // Holds the start sound while it plays.
    std::shared_ptr<engine::SoundPool> sounds;
    int suspends = 0;
    int resumes = 0;
};

}  // namespace app
