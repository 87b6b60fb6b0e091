// Drawing Text controls: engine frames (update, render, glFinish) of 200 Text controls
// of one sentence each in DejaVu Sans at 24 pixels, on the ES 1.1 renderer over a
// headless 512 x 512 context, against the same engine's empty frame. The texts are laid
// out before timing; a frame draws their meshes with the text material.
//
// The baseline is LÖVE 11.4 drawing 200 Text objects of the same sentences, each side
// taken above its own empty frame: bench/love/run_love.sh bench/love/text_draw jit <font> 24 200 <frames>.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/headless_context.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/localization/lstring.h"
#include "engine/lua/lua_state.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/gl_api.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/text_texture_private.h"
#include "engine/ui/root_window.h"
#include "engine/ui/text_control.h"
#include "engine/ui/window_game.h"

namespace {

constexpr int kSurface = 512;
constexpr int kTexts = 200;

// The sentence of text i, as the LÖVE scene writes it.
std::string sentence(int i) { return "Sentence " + std::to_string(i) + " of the drawing benchmark."; }

struct Scene {
    Scene() {
        ok = context.ok;
        if (!ok) return;
        engine::DeviceInfo::instance().set("display.scale", 1.0f);
        engine::lua::LuaState::instance().initialize(false);
        engine::renderer::defineMaterialPresets();
        engine::OpenGLFixedFunctionMaterialLoader::instance().install();
        engine.initialize();
        engine.setScreenSize({kSurface, kSurface});
        engine.created();
        ok = engine.getRenderer() != nullptr;
        game = new engine::BasicGame;
        engine::ActorBase::spawn(engine.getRoot(), game);
        camera = new engine::OrthographicCamera;
        engine::ActorBase::spawn(game, camera);
        camera->setWorldSize({kSurface, kSurface});
        camera->setClippingPlanes({-100, 100});
        camera->setScene(game->getWindow());
        camera->setClearColorOn(true);
        camera->setClearColor({0, 0, 0, 1});
        game->getWindow()->setCamera(camera);
        // The root window is a white sprite: it would cover the texts' frame.
        game->getWindow()->setHidden(true);
        engine::testing::StandaloneStyleSpec spec;
        spec.size = 24;
        style = engine::testing::makeStandaloneStyle(engine::testing::readFileBytes(ENGINE_DEJAVU_SANS), spec);
        ok = ok && style;
    }

    void frame() {
        clock.advance(1.0 / 60);
        engine.update();
        ENGINE_GL(glFinish);
    }

    // Made once and kept to process end, for every benchmark of the program.
    static Scene& get() {
        static Scene* s_scene = new Scene;
        return *s_scene;
    }

    bench::HeadlessContext context{1, kSurface, kSurface};
    bool ok = false;
    engine::testing::ManualClock clock;
    engine::Engine engine;
    engine::BasicGame* game = nullptr;
    engine::OrthographicCamera* camera = nullptr;
    std::shared_ptr<engine::TextStyleSharedData> style;
};

void runFrames(benchmark::State& state, int count) {
    Scene& scene = Scene::get();
    if (!scene.ok) {
        state.SkipWithError("no headless ES 1.1 context or no font");
        return;
    }
    std::vector<engine::Text*> texts;
    engine::TextOptions options;
    options.height = 24;
    options.fontColor = engine::Color<float>{1, 1, 1, 1};
    for (int i = 0; i < count; ++i) {
        auto* text = new engine::Text;
        engine::ActorBase::spawn(scene.game->getWindow(), text);
        static_cast<TextTextureResourceInstance*>(text->getTextTexture().get())->setSharedData(scene.style);
        text->setText(engine::localization::lstring::fromCharacters(sentence(i)));
        text->setOptions(options);
        // Rows down the surface, two columns, overlapping as the LÖVE scene's do.
        text->setLocation({float((i % 2) * 256 - 128), float(240 - (i / 2) * 5), 1});
        texts.push_back(text);
    }
    for (int i = 0; i < 3; ++i) scene.frame();
    for (auto _ : state) scene.frame();
    state.counters["texts"] = count;
    if (!texts.empty()) {
        if (auto glyphs = texts.front()->getTextTexture()->getTexture(engine::RenderTypeGlyph)) {
            state.counters["texture_w"] = glyphs->getSize().x;
            state.counters["texture_h"] = glyphs->getSize().y;
        }
        state.counters["quads"] = double(texts.front()->getTextTexture()->getQuads().size());
    }
    for (engine::Text* text : texts) text->destroy();
    scene.frame();
}

void BM_TextControlsEmptyFrame(benchmark::State& state) { runFrames(state, 0); }
void BM_TextControlsDraw200(benchmark::State& state) { runFrames(state, kTexts); }

}  // namespace

BENCHMARK(BM_TextControlsEmptyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextControlsDraw200)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
