// Input routing through a window tree: one routing call with 10 touches over a UI
// of menus, 1,000 windows in all (the root window, 27 menus of 36 buttons each),
// against a plain loop that hit-tests the same 1,000 rectangles with their matrices
// computed beforehand, in the same run. The touches start where no window is, so
// every window tests every touch and the set is the same for every call: the
// routing's worst case. Touches that move (argument 1), followed by no window, show
// the fixed cost of a call: the walk, the sort and one pass per window without hit
// tests. A counting allocator shows what a call allocates once warm.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/idle_engine.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/ui/root_window.h"
#include "engine/ui/window_game.h"

namespace {

using engine::Matrix4;
using engine::Vector2;
using engine::Vector3;
using engine::Window;

constexpr int kMenus = 27;
constexpr int kButtonsPerMenu = 36;
constexpr int kTouches = 10;

// A basic game whose 320 x 480 UI camera shows menus in the lower part of the
// screen: 3 columns by 9 rows of 100 x 36 menus, each a 6 x 6 grid of anchored
// buttons. The touches start in the empty strip at the top.
struct MenuScene {
    MenuScene() {
        engine.initialize();
        engine.setScreenSize({640, 960});
        engine.created();
        game = new engine::BasicGame;
        engine::ActorBase::spawn(engine.getRoot(), game);
        root = game->getWindow();
        camera = new engine::OrthographicCamera;
        engine::ActorBase::spawn(game, camera);
        camera->setWorldSize({320, 480});
        camera->setClippingPlanes({-100, 100});
        camera->setScene(root);
        root->setCamera(camera);
        windows.push_back(root);
        for (int m = 0; m < kMenus; ++m) {
            auto* menu = new Window;
            engine::ActorBase::spawn(root, menu);
            menu->setSize({100, 36});
            menu->setLocation({-106.0f + 106.0f * float(m % 3), -220.0f + 40.0f * float(m / 3), 1});
            windows.push_back(menu);
            for (int b = 0; b < kButtonsPerMenu; ++b) {
                auto* button = new Window;
                engine::ActorBase::spawn(menu, button);
                button->setSize({14, 4});
                button->setAnchor({Window::Anchor_TL,
                                   Window::Anchor_TL,
                                   {2.0f + 16.0f * float(b % 6), -2.0f - 6.0f * float(b / 6), 1}});
                windows.push_back(button);
            }
        }
        for (int i = 0; i < kTouches; ++i) {
            auto touch = std::make_unique<engine::input::TouchEvent>();
            touch->id = i + 1;
            touch->type = engine::input::TouchEvent::TouchStart;
            // (x, 200) in the camera's world, normalized.
            touch->location = {(-150.0f + 33.0f * float(i)) / 320.0f, 200.0f / 480.0f};
            touch->lastLocation = touch->location;
            events.insert(touch.get());
            touches.push_back(std::move(touch));
        }
    }
    ~MenuScene() { engine.destroy(); }

    engine::testing::ManualClock clock;
    engine::Engine engine;
    engine::BasicGame* game = nullptr;
    engine::RootWindow* root = nullptr;
    engine::OrthographicCamera* camera = nullptr;
    std::vector<Window*> windows;
    std::vector<std::unique_ptr<engine::input::TouchEvent>> touches;
    engine::input::InputEventSet events;
};

void BM_RouteTenTouchesThroughAThousandWindows(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
    MenuScene scene;
    if (state.range(0) == 1)
        for (const auto& touch : scene.touches) touch->type = engine::input::TouchEvent::Touching;
    for (int i = 0; i < 3; ++i) scene.root->routeInputEvents(scene.events, 0.016f);
    if (scene.events.size() != size_t(kTouches)) state.SkipWithError("a window took a touch");
    const long before = bench::allocationCount();
    for (auto _ : state) {
        scene.root->routeInputEvents(scene.events, 0.016f);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["windows"] = static_cast<double>(scene.windows.size());
}

// The same rectangles: camera-to-window matrices and half sizes in one array, the
// touches converted to camera space once per call, then every rectangle against
// every point.
void BM_PlainHitTestLoopSameRectangles(benchmark::State& state) {
    bench::setUpIdleEngineProcess();
    MenuScene scene;
    struct Rect {
        Matrix4 matrix;
        float halfWidth, halfHeight;
    };
    std::vector<Rect> rects;
    for (Window* w : scene.windows)
        rects.push_back(
            {engine::ActorBase::getRelativeTransform(scene.camera, w), w->getSize().x / 2, w->getSize().y / 2});
    std::vector<Vector3<float>> points(kTouches);
    int hits = 0;
    for (auto _ : state) {
        size_t n = 0;
        for (const auto& touch : scene.touches) points[n++] = scene.camera->screenToCamera(touch->location);
        for (const Rect& r : rects) {
            for (const Vector3<float>& p : points) {
                const float in[4] = {p.x, p.y, p.z, 1};
                float out[4];
                Matrix4::transform(out, r.matrix, in);
                hits += -r.halfWidth <= out[0] && out[0] <= r.halfWidth && -r.halfHeight <= out[1] &&
                        out[1] <= r.halfHeight;
            }
        }
        benchmark::DoNotOptimize(hits);
        benchmark::ClobberMemory();
    }
    if (hits != 0) state.SkipWithError("a rectangle holds a touch");
    state.counters["windows"] = static_cast<double>(rects.size());
}

BENCHMARK(BM_RouteTenTouchesThroughAThousandWindows)->Arg(0)->Arg(1);
BENCHMARK(BM_PlainHitTestLoopSameRectangles);

}  // namespace

BENCHMARK_MAIN();
