#pragma once
// The UI tests' kit, shared by every test of windows and widgets:
// - UiTest: an engine started as the shell starts it, with a hand-set clock, the
//   recording renderer, the actors' material and a stand-in white texture, inside
//   the process-wide Lua state with every binding registered;
// - buildUiScene: a basic game whose orthographic UI camera shows its root window;
// - SyntheticTouches: touch events with chosen id, locations, type and taps, handed
//   to the engine's pending set, so that they travel the real dispatch (aged,
//   routed down the game tree, retired) on the next update;
// - CallbackRecorder: one line per window or control callback, "frame 3:
//   ok_button on_release", frames counted from 1.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/renderer.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/scene/input_event.h"
#include "engine/ui/control.h"
#include "engine/ui/root_window.h"
#include "engine/ui/window.h"
#include "engine/ui/window_game.h"

namespace engine::ui_testing {

struct UiScene {
    BasicGame* game = nullptr;
    OrthographicCamera* camera = nullptr;
    RootWindow* root = nullptr;
    Vector2<float> worldSize;

    // The normalized screen location of a point of the UI camera's world, for the
    // camera as built (at the origin, zoom 1). Does not touch the camera, which a
    // test may have destroyed.
    Vector2<float> screen(const Vector2<float>& ui) const { return {ui.x / worldSize.x, ui.y / worldSize.y}; }
    Vector2<float> world(const Vector2<float>& screen) const { return screen * worldSize; }
};

// A basic game under `parent` (the engine's root game when null) with an
// orthographic camera of `worldSize` (clipping -100 to 100) that shows the game's
// root window and is the root window's camera.
UiScene buildUiScene(Engine& engine, const Vector2<float>& worldSize, ActorBase* parent = nullptr);

// Spawns a window of class W under `parent` with a size and a location.
template <class W = Window>
W* spawnWindow(ActorBase* parent, const Vector2<float>& size, const Vector3<float>& location = {0, 0, 1}) {
    auto* window = new W;
    ActorBase::spawn(parent, window);
    window->setSize(size);
    window->setLocation(location);
    return window;
}

// Mounts the text tests' asset database at `database` (styles "body" and "title" in
// DejaVu Sans, the font under the "font" scheme) and keeps the tests' "lua" scheme
// over `luaDirectory`. False when the database cannot be mounted.
bool mountTextDatabase(const std::string& database, const std::string& luaDirectory);

// Serves "builtin://material/default_text" and "builtin://material/default_text_shadowed"
// in the current manager with recording sprite materials that carry their URIs, one
// per path, as the builtin loaders do.
void installRecordingTextMaterials();

// Component-wise within `tolerance`, with both values in the failure message.
::testing::AssertionResult near(const Vector2<float>& actual, const Vector2<float>& expected, float tolerance = 1e-3f);
::testing::AssertionResult near(const Vector3<float>& actual, const Vector3<float>& expected, float tolerance = 1e-3f);

class SyntheticTouches {
public:
    explicit SyntheticTouches(Engine& engine) : engine(engine) {}

    // The pending touch with this id, made (and handed to the engine) when there is
    // none, then given these values. Locations are in UI units of `scene`'s camera.
    input::TouchEvent* set(int32_t id, input::TouchEvent::Type type, const Vector2<float>& location,
                           const Vector2<float>& lastLocation, int32_t taps = 0);
    // TouchStart where it is.
    input::TouchEvent* begin(int32_t id, const Vector2<float>& at, int32_t taps = 0);
    // Moved from where it was at the last dispatch.
    input::TouchEvent* move(int32_t id, const Vector2<float>& to);
    input::TouchEvent* end(int32_t id, const Vector2<float>& at, int32_t taps = 0);
    input::TouchEvent* cancel(int32_t id, const Vector2<float>& at);
    // The pending touch with this id, or null.
    input::TouchEvent* find(int32_t id) const;

    // The camera whose world the locations are given in; normalized screen
    // locations when null.
    const UiScene* scene = nullptr;

private:
    Vector2<float> toScreen(const Vector2<float>& p) const;
    Vector2<float> fromScreen(const Vector2<float>& p) const;

    Engine& engine;
};

class CallbackRecorder {
public:
    explicit CallbackRecorder(const Engine& engine) : engine(engine) {}

    // Sets the six window callbacks (and, on a control, on_enable and on_disable)
    // to functions that record a line under `name`.
    void watch(Window* window, const std::string& name);

    const std::vector<std::string>& lines() const { return recorded; }
    void clear() { recorded.clear(); }
    // The deltas on_drag received, in order.
    const std::vector<Vector2<float>>& dragDeltas() const { return deltas; }

private:
    static int record(lua_State* L);

    const Engine& engine;
    std::vector<std::string> recorded;
    std::vector<Vector2<float>> deltas;
};

class UiTest : public lua::testing::LuaStateTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The engine's screen size; set before SetUp runs to change it.
    Vector2<int> screenSize{320, 480};
    // One update after `dt` seconds.
    void frame(double dt = 1.0 / 60);

    testing::ManualClock clock;
    Engine engine;
    SyntheticTouches touches{engine};
    CallbackRecorder recorder{engine};

private:
    std::pair<renderer::RendererFactory, renderer::RendererFactory> previousRenderers;
};

}  // namespace engine::ui_testing
