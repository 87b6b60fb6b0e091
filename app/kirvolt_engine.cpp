#include "app/kirvolt_engine.h"

#include <lua.hpp>

#include <cmath>

#include "engine/audio/audio.h"
#include "engine/audio/sound_pool.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/camera.h"
#include "engine/scene/game.h"
#include "platform/launch_options.h"

namespace app {
namespace {

const char* touchTypeName(int32_t type) {
    switch (type) {
    case engine::input::TouchEvent::TouchStart: return "TouchStart";
    case engine::input::TouchEvent::Touching: return "Touching";
    case engine::input::TouchEvent::TouchEnd: return "TouchEnd";
    case engine::input::TouchEvent::TouchCancelled: return "TouchCancelled";
    default: return "TouchUnknown";
    }
}

// The world is the screen in points, the origin at its centre.
constexpr float kWorldWidth = 320;
constexpr float kWorldHeight = 480;

struct SpriteSpec {
    engine::Vector3<float> location;
    engine::Vector2<float> size;
    engine::Color<float> color;
    // A frame of the bundle's sprite sheet.
    const char* texture;
    // Sideways swing in points; 0 keeps the sprite still.
    float swing;
};
constexpr char kStartSound[] = "sound://start.ogg";
constexpr char kSpriteSheet[] = "texture://ui/hud";
constexpr char kSpriteMaterial[] = "builtin://material/default_transparent";
// The first sprite stays at the centre: the screenshot test probes it.
constexpr SpriteSpec kSprites[] = {
    {{0, 0, 1}, {96, 96}, {1, 1, 1, 1}, "texture://ui/hud/white", 0},
    {{-80, 150, 2}, {48, 48}, {1, 1, 1, 1}, "texture://ui/hud/red", 60},
    {{80, -150, 3}, {48, 48}, {1, 1, 1, 1}, "texture://ui/hud/ball", 60},
};

}  // namespace

void KirvoltEngine::initialize() {
    bindScripts();
    Engine::initialize();
}

namespace {

// Leaves the chunk of the launch options' script file, called with the script
// arguments, on the stack: its result stands in for the "engine" module. Answers
// false with `error` naming the file and what is wrong.
bool pushScriptModule(lua_State* L, int handler, std::string& error) {
    const platform::LaunchOptions& options = platform::launchOptions();
    const std::string& path = options.scriptPath;
    std::string text;
    if (!engine::readWholeFile(path, engine::lua::LuaState::kMaxSourceFileBytes, text, error)) return false;
    // Only source: a precompiled chunk bypasses the loader's checks.
    if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
        error = path + ": a precompiled chunk; give the script's source";
        return false;
    }
    const std::string chunkName = "@" + path;
    if (luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str()) != 0) {
        error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }
    for (const std::string& arg : options.scriptArgs) lua_pushlstring(L, arg.data(), arg.size());
    engine::lua::ScriptEntry entry;
    if (lua_pcall(L, static_cast<int>(options.scriptArgs.size()), 1, handler) != 0) {
        // A runtime error's message starts with the file and line already.
        error = lua_isstring(L, -1) ? lua_tostring(L, -1) : path + ": the chunk failed";
        lua_pop(L, 1);
        return false;
    }
    if (!lua_istable(L, -1)) {
        error = path + ": the chunk must return a table with \"bindEngine\"";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

}  // namespace

void KirvoltEngine::bindScripts() {
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    if (!state) return;
    lua_State* L = state.state;
    const int top = lua_gettop(L);
    qvlb::detail::pushSharedFunction(L, qvlb::detail::traceback);
    if (!platform::launchOptions().scriptPath.empty()) {
        if (!pushScriptModule(L, top + 1, scriptFailure)) {
            dbg::print("KirvoltEngine - ERROR - %s", scriptFailure.c_str());
            lua_settop(L, top);
            return;
        }
    } else {
        lua_getglobal(L, "require");
        lua_pushliteral(L, "engine");
        engine::lua::ScriptEntry entry;
        if (lua_pcall(L, 1, 1, top + 1) != 0) {
            const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
            dbg::print("KirvoltEngine - ERROR - require \"engine\" failed: %s", message);
            // Without its scene module the bundle has nothing to run.
            scriptFailure = std::string("the bundle's script module \"engine\" cannot be loaded: ") + message;
            lua_settop(L, top);
            return;
        }
    }
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "bindEngine");
        if (lua_isfunction(L, -1)) {
            scriptedScene = true;
            // As "Engine": the application's own class has no script class.
            qvlb::pushObject(L, static_cast<engine::Engine*>(this), false, false);
            lua_pushstring(L, product.c_str());
            engine::lua::ScriptEntry entry;
            if (lua_pcall(L, 2, 0, top + 1) != 0) {
                const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
                dbg::print("KirvoltEngine - ERROR - bindEngine failed: %s", message);
                if (!platform::launchOptions().scriptPath.empty())
                    scriptFailure = platform::launchOptions().scriptPath + ": bindEngine failed: " + message;
            }
        } else if (!platform::launchOptions().scriptPath.empty()) {
            scriptFailure = platform::launchOptions().scriptPath + ": the module has no \"bindEngine\"";
        }
    }
    lua_settop(L, top);
}

void KirvoltEngine::created() {
    // Scripts cannot load resources yet, and the sheet's frames are found by name
    // only while it is loaded: it is loaded here for whichever scene is built.
    spriteSheet = engine::Resources::get().load(engine::URI(kSpriteSheet),
                                                engine::OptionValue(engine::kActorTextureLoadSettings));
    Engine::created();
    if (!scriptedScene) buildScene();
}

void KirvoltEngine::buildScene() {
    using engine::ActorBase;
    auto* game = new engine::Game;
    ActorBase::spawn(getRoot(), game);
    auto* scene = new ActorBase;
    ActorBase::spawn(game, scene);
    auto* camera = new engine::OrthographicCamera;
    ActorBase::spawn(game, camera);
    camera->setScene(scene);
    camera->setWorldSize({kWorldWidth, kWorldHeight});
    camera->setClippingPlanes({-100, 100});
    camera->setClearColorOn(true);
    camera->setClearColor(kClearColor);
    // The window's depth buffer starts undefined, and the sprite materials test depth.
    camera->setClearDepthOn(true);
    setClearColor(kClearColor);

    struct Moving {
        engine::ActorRef sprite;
        SpriteSpec spec;
    };
    auto moving = std::make_shared<std::vector<Moving>>();
    for (const SpriteSpec& spec : kSprites) {
        auto* sprite = new engine::SpriteActor;
        ActorBase::spawn(scene, sprite);
        sprite->setLocation(spec.location);
        sprite->setSize(spec.size);
        sprite->setColor(spec.color);
        sprite->setMaterial(engine::URI(kSpriteMaterial));
        sprite->loadTexture(engine::URI(spec.texture));
        if (spec.swing != 0) moving->push_back({engine::ActorRef(sprite), spec});
    }
    if (engine::Audio* audio = engine::Audio::getIfAny()) {
        sounds = audio->createSoundPool();
        sounds->play(engine::URI(kStartSound), false);
    }
    auto clock = std::make_shared<float>(0.0f);
    addFrameCallback(2, this, [moving, clock](engine::Engine&, float dt) {
        *clock += dt;
        for (const Moving& m : *moving) {
            ActorBase* sprite = m.sprite.get();
            if (!sprite) continue;
            engine::Vector3<float> at = m.spec.location;
            at.x += m.spec.swing * std::sin(*clock * 2.0f);
            sprite->setLocation(at);
        }
    }, 0);
}

void KirvoltEngine::destroy() {
    sounds.reset();
    Engine::destroy();
    engine::Audio::shutdown();
}

void KirvoltEngine::suspend() {
    if (!isSuspended()) ++suspends;
    Engine::suspend();
    dbg::print("KirvoltEngine - suspended (%d)", suspends);
}

void KirvoltEngine::resume() {
    if (isSuspended()) ++resumes;
    Engine::resume();
    dbg::print("KirvoltEngine - resumed (%d)", resumes);
}

void KirvoltEngine::preprocessInputEvents(engine::input::InputEventSet& events, float dt) {
    Engine::preprocessInputEvents(events, dt);
    for (engine::input::InputEvent* event : events) {
        auto* touch = engine::input::TouchEvent::fastCast(event);
        if (!touch || touch->type == engine::input::TouchEvent::Touching) continue;
        dbg::print("Input - %s id=%d taps=%d at %.3f,%.3f", touchTypeName(touch->type), touch->getId(), touch->taps,
                   touch->location.x, touch->location.y);
    }
}

}  // namespace app
