// A scrolling list on the ES 1.1 renderer (Mesa's software rasteriser, headless):
// whole engine frames (update with its render, the after-present step, glFinish) of
// a list of 200 buttons inside a scroll view, whose content camera renders them into
// the view's texture every frame before the UI draws the view as one sprite;
// against the same 200 buttons drawn directly by the UI camera, moved the same way,
// in the same run. The content moves every frame in both.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/headless_context.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/lua_state.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/gl_api.h"
#include "engine/renderer/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/ui/control.h"
#include "engine/ui/root_window.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/window_game.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 480;
constexpr int kButtons = 200;
constexpr float kRow = 44;
constexpr float kListHeight = kButtons * kRow;
const engine::Vector2<float> kView{300, 440};

struct Context {
    bench::HeadlessContext context{1, kWidth, kHeight};
    bool ok = false;

    Context() {
        ok = context.ok;
        if (!ok) return;
        engine::DeviceInfo::instance().set("display.scale", 1.0f);
        engine::renderer::defineMaterialPresets();
        engine::OpenGLFixedFunctionMaterialLoader::instance().install();
        engine::lua::LuaState::instance().initialize(false);
    }
    // Made once and kept to process end, for every benchmark of the program.
    static Context& get() {
        static Context* s_context = new Context;
        return *s_context;
    }
};

// An engine with a basic game whose UI camera shows the screen, one unit a pixel.
struct Scene {
    engine::testing::ManualClock clock;
    engine::Engine engine;
    engine::BasicGame* game = nullptr;
    engine::RootWindow* root = nullptr;

    Scene() {
        engine.initialize();
        engine.setScreenSize({kWidth, kHeight});
        engine.created();
        game = new engine::BasicGame;
        engine::ActorBase::spawn(engine.getRoot(), game);
        root = game->getWindow();
        auto* camera = new engine::OrthographicCamera;
        engine::ActorBase::spawn(game, camera);
        camera->setWorldSize({kWidth, kHeight});
        camera->setClippingPlanes({-100, 100});
        camera->setClearColorOn(true);
        camera->setClearColor({0.1f, 0.1f, 0.2f, 1});
        camera->setScene(root);
        root->setCamera(camera);
    }
    ~Scene() { engine.destroy(); }

    // 200 buttons of 280 x 40 down a list `parent` of the list's size.
    static void fillList(engine::Window* parent) {
        for (int i = 0; i < kButtons; ++i) {
            auto* button = new engine::Button;
            engine::ActorBase::spawn(parent, button);
            button->setSize({280, 40});
            button->setColor({0.3f + 0.003f * i, 0.5f, 0.8f - 0.003f * i, 1});
            button->setAnchor({engine::Window::Anchor_T, engine::Window::Anchor_T, {0, -2 - kRow * i, 1}});
        }
    }

    void frame() {
        clock.advance(1.0 / 60);
        engine.update();
        engine.idleStep();
        ENGINE_GL(glFinish);
    }
};

// Where the list is scrolled in frame n: back and forth over its whole length.
float scrollAt(int64_t n) { return 0.5f - 0.5f * std::cos(static_cast<float>(n) * 0.01f); }

void BM_ListInScrollView(benchmark::State& state) {
    if (!Context::get().ok) {
        state.SkipWithError("no headless ES 1.1 context");
        return;
    }
    Scene scene;
    auto* view = new engine::ScrollView;
    engine::ActorBase::spawn(scene.root, view);
    view->setSize(kView);
    view->setContentSize({kView.x, kListHeight});
    Scene::fillList(view->getContentView());
    for (int i = 0; i < 3; ++i) scene.frame();
    int64_t n = 0;
    for (auto _ : state) {
        view->setVerticalScrollPercent(scrollAt(n++));
        scene.frame();
    }
}

void BM_ListDrawnDirectly(benchmark::State& state) {
    if (!Context::get().ok) {
        state.SkipWithError("no headless ES 1.1 context");
        return;
    }
    Scene scene;
    // A plain window of the list's size, moved as the content view would be.
    auto* list = new engine::Window;
    engine::ActorBase::spawn(scene.root, list);
    list->setSize({kView.x, kListHeight});
    list->setHidden(true);
    Scene::fillList(list);
    for (int i = 0; i < 3; ++i) scene.frame();
    int64_t n = 0;
    for (auto _ : state) {
        // The list's top at the view's top (y 220) when not scrolled.
        const float offset = scrollAt(n++) * (kListHeight - kView.y);
        list->setLocation({0, kView.y / 2 - kListHeight / 2 + offset, 1});
        scene.frame();
    }
}

// The rasteriser's threads do the drawing: wall-clock time is what a frame costs.
BENCHMARK(BM_ListInScrollView)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListDrawnDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
