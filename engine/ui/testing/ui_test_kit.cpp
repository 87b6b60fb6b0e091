/*
 * Runs UI tests on an engine with recording renderers and simple built-in resources. The fixture
 * sets the engine up and steps it one frame at a time, buildUiScene gives it a window and a
 * camera, SyntheticTouches edits the engine's pending touch events, and CallbackRecorder logs the
 * script callbacks that windows make. A test sets its touches first, then calls frame, then reads
 * what was recorded.
 */
#include "engine/ui/testing/ui_test_kit.h"

#include <cmath>
#include <cstdio>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/files.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/renderer/material.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/plain_texture.h"

namespace engine::ui_testing {

namespace {

class MaterialLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        return {std::make_shared<renderer::testing::TestSpriteMaterial>(), true};
    }
};

// Stands in for the GL texture loader's builtin white texture.
class WhiteLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        auto texture = std::make_shared<testing::PlainTexture>();
        texture->size = {1, 1};
        return {texture, true};
    }
};

// Carries the URI it was requested under, so the two text materials can be told apart although
// they share one loader.
class NamedMaterial : public renderer::testing::TestSpriteMaterial {
public:
    explicit NamedMaterial(const URI& uri) { assignUri(uri); }
};

class TextMaterialLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI& requested, const URI&, const ResourceOptions&) override {
        return {std::make_shared<NamedMaterial>(requested), true};
    }
};

// The loaders are registered by address, so they have static lifetime to outlast each test's
// engine.
MaterialLoader s_materialLoader;
TextMaterialLoader s_textMaterialLoader;
WhiteLoader s_whiteLoader;

}  // namespace

void installRecordingTextMaterials() {
    for (const char* path : {"material/default_text", "material/default_text_shadowed"})
        Resources::get().registerBuiltinLoader(path, &s_textMaterialLoader, 60);
}

bool mountTextDatabase(const std::string& database, const std::string& luaDirectory) {
    Dedaro& dedaro = Dedaro::get();
    dedaro.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates,
                      std::make_shared<TypeResolver>(std::vector<std::string>{"default"}));
    auto db = DirectoryDedaroDb::create(database);
    // On failure the manifest is left unapplied, but Dedaro has already been initialized with the
    // new languages and resolver.
    if (!db || !dedaro.mount(db)) return false;
    Files::Manifest manifest;
    manifest.addScheme({"font", std::nullopt, "r", false, {}});
    manifest.addScheme({"lua", luaDirectory, "rw", false, {}});
    Files::instance().applyManifest(manifest);
    return true;
}

::testing::AssertionResult near(const Vector2<float>& actual, const Vector2<float>& expected, float tolerance) {
    // Each component is compared on its own and the tolerance is inclusive, so with tolerance 1 a
    // difference of (0.9, 0.9) passes although the distance is about 1.27. A NaN component makes
    // the comparison false and fails.
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << "), expected (" << expected.x << ", "
                                         << expected.y << ")";
}

::testing::AssertionResult near(const Vector3<float>& actual, const Vector3<float>& expected, float tolerance) {
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << "), expected ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

UiScene buildUiScene(Engine& engine, const Vector2<float>& worldSize, ActorBase* parent) {
    UiScene scene;
    scene.worldSize = worldSize;
    scene.game = new BasicGame;
    // Without a parent the game goes directly under the engine's root.
    ActorBase::spawn(parent ? parent : engine.getRoot(), scene.game);
    scene.root = scene.game->getWindow();
    scene.camera = new OrthographicCamera;
    ActorBase::spawn(scene.game, scene.camera);
    scene.camera->setWorldSize(worldSize);
    scene.camera->setClippingPlanes({-100, 100});
    // Camera and root window are tied in both directions: the camera gets the window as its scene,
    // and the window gets the camera.
    scene.camera->setScene(scene.root);
    scene.root->setCamera(scene.camera);
    return scene;
}

// With no scene set, points are taken as screen coordinates already and pass through unchanged,
// here and in fromScreen.
Vector2<float> SyntheticTouches::toScreen(const Vector2<float>& p) const { return scene ? scene->screen(p) : p; }

Vector2<float> SyntheticTouches::fromScreen(const Vector2<float>& p) const { return scene ? scene->world(p) : p; }

input::TouchEvent* SyntheticTouches::find(int32_t id) const {
    for (input::InputEvent* event : engine.getPendingInputEvents())
        if (event->id == id) return input::TouchEvent::fastCast(event);
    return nullptr;
}

// Edits the pending touch with this id, or adds one when there is none, so a begin followed by a
// move before the next frame leaves a single event of type Touching. Locations come in world units
// and are stored in screen units. Returns null when the engine does not accept a new event.
input::TouchEvent* SyntheticTouches::set(int32_t id, input::TouchEvent::Type type, const Vector2<float>& location,
                                         const Vector2<float>& lastLocation, int32_t taps) {
    input::TouchEvent* touch = find(id);
    const bool made = !touch;
    if (!touch) {
        touch = new input::TouchEvent;
        touch->id = id;
        if (!engine.addInputEvent(touch)) {
            // A refused event was not taken over by the engine, so it is freed here.
            delete touch;
            return nullptr;
        }
    }
    touch->type = type;
    touch->location = toScreen(location);
    // Where the touch began, as the engine records it when the touch is added.
    if (made) touch->addedLocation = touch->location;
    touch->lastLocation = toScreen(lastLocation);
    touch->taps = taps;
    return touch;
}

input::TouchEvent* SyntheticTouches::begin(int32_t id, const Vector2<float>& at, int32_t taps) {
    return set(id, input::TouchEvent::TouchStart, at, at, taps);
}

input::TouchEvent* SyntheticTouches::move(int32_t id, const Vector2<float>& to) {
    input::TouchEvent* touch = find(id);
    // The old location is read before set overwrites it. A touch begun at (10, 10) and moved to
    // (14, 10) gets (10, 10) as its last location; with no pending touch the last location equals
    // the new one, so the step is zero.
    const Vector2<float> from = touch ? fromScreen(touch->location) : to;
    return set(id, input::TouchEvent::Touching, to, from, touch ? touch->taps : 0);
}

input::TouchEvent* SyntheticTouches::end(int32_t id, const Vector2<float>& at, int32_t taps) {
    input::TouchEvent* touch = find(id);
    const Vector2<float> from = touch ? fromScreen(touch->location) : at;
    return set(id, input::TouchEvent::TouchEnd, at, from, taps);
}

input::TouchEvent* SyntheticTouches::cancel(int32_t id, const Vector2<float>& at) {
    input::TouchEvent* touch = find(id);
    const Vector2<float> from = touch ? fromScreen(touch->location) : at;
    return set(id, input::TouchEvent::TouchCancelled, at, from, 0);
}

int CallbackRecorder::record(lua_State* L) {
    // The upvalues are those pushed by watch, in order: the recorder, the window's name and the
    // callback's name.
    auto* self = static_cast<CallbackRecorder*>(lua_touserdata(L, lua_upvalueindex(1)));
    const char* name = lua_tostring(L, lua_upvalueindex(2));
    const char* callback = lua_tostring(L, lua_upvalueindex(3));
    char line[160];
    // One is added to the frame count, so a callback that runs while the count is 0 is logged as
    // "frame 1". Lines longer than 159 characters are cut.
    std::snprintf(line, sizeof(line), "frame %u: %s %s", self->engine.getFrameCount() + 1, name, callback);
    self->recorded.emplace_back(line);
    // Only callbacks whose third argument is a Vector2 add a delta, so deltas can be shorter than
    // recorded and the indexes of the two need not match.
    if (qvlb::isObjectOf(L, 3, &qvlb::classRecord<Vector2<float>>))
        self->deltas.push_back(*static_cast<Vector2<float>*>(qvlb::toObject(L, 3)));
    return 0;
}

void CallbackRecorder::watch(Window* window, const std::string& name) {
    lua_State* L = lua::LuaState::instance().state;
    auto make = [&](const char* callback) {
        // The closure holds a bare pointer to this recorder, which must therefore outlive every
        // call of the callbacks. The two strings are copied by Lua.
        lua_pushlightuserdata(L, this);
        lua_pushstring(L, name.c_str());
        lua_pushstring(L, callback);
        lua_pushcclosure(L, &record, 3);
        // luaL_ref pops the closure and keeps it in the registry, so the stack is left balanced.
        return qvlb::Function(L, luaL_ref(L, LUA_REGISTRYINDEX));
    };
    window->setOnEnter(make("on_enter"));
    window->setOnHover(make("on_hover"));
    window->setOnExit(make("on_exit"));
    window->setOnRelease(make("on_release"));
    window->setOnDrag(make("on_drag"));
    window->setOnDragEnd(make("on_drag_end"));
    if (Control* control = Control::fastCast(window)) {
        control->setOnEnable(make("on_enable"));
        control->setOnDisable(make("on_disable"));
    }
}

void UiTest::SetUp() {
    LuaStateTest::SetUp();
    // The recording renderers and the built-in loaders are in place before the engine initializes,
    // and the screen size is set before created runs.
    previousRenderers = renderer::testing::RecordingRenderer::install();
    Resources::get().registerBuiltinLoader("material/default_transparent", &s_materialLoader, 50);
    Resources::get().registerBuiltinLoader("white", &s_whiteLoader, 50);
    engine.initialize();
    engine.setScreenSize(screenSize);
    engine.created();
}

void UiTest::TearDown() {
    // The engine goes first, while the recording renderers and the base fixture's state still
    // exist; the rest is undone in reverse order of SetUp.
    engine.destroy();
    renderer::testing::RecordingRenderer::uninstall(previousRenderers);
    LuaStateTest::TearDown();
}

void UiTest::frame(double dt) {
    // The clock moves before the update, so the time step belongs to this frame and not the next.
    clock.advance(dt);
    engine.update();
}

}  // namespace engine::ui_testing
