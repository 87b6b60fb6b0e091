#pragma once
// The application's engine. Its initialize requires the bundle's script module
// "engine" and calls the module's "bindEngine" with the engine and the product
// word when the module has one; the script table it attaches builds the scene.
// Only a module without "bindEngine" gets the native scene, built in created: a
// game, an orthographic camera with a clear colour, sprites that move and a start
// sound. Touch events are logged as the engine dispatches them.
// With a script file in the launch options, that file's chunk stands in for the
// module. A module or file that cannot be loaded is a `scriptError`.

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
    // The camera's clear colour, which shows where no sprite is drawn; the sample
    // scripts use the same.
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
    // What kept the launch options' script file from binding, or the bundle's
    // module "engine" from loading; empty when the scripts bound.
    const std::string& scriptError() const { return scriptFailure; }
    int resumeCount() const { return resumes; }

private:
    void bindScripts();
    void buildScene();

    std::string product;
    // The module's "bindEngine" was found, so the scripts build the scene.
    bool scriptedScene = false;
    std::string scriptFailure;
    // Its sub-textures exist while the sheet is loaded.
    std::shared_ptr<engine::Resource> spriteSheet;
    // Holds the start sound while it plays.
    std::shared_ptr<engine::SoundPool> sounds;
    int suspends = 0;
    int resumes = 0;
};

}  // namespace app
