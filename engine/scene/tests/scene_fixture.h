#pragma once
// The scene tests' fixture: a Lua state with a few test-only script classes for the
// scene objects (enough to hold handles, destroy actors and games, and take events
// out of a set), a hand-set clock, the recording renderer, a material for actors to
// load, and an engine made the way the shell makes one.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/renderer.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine::scene_test {

// Every test writes here what it wants to see in order.
using Journal = std::shared_ptr<std::vector<std::string>>;

class JournalGame;
class JournalRenderable;

class SceneTest : public lua::testing::LuaStateTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // initialize, screen size, created: as the shell does it.
    void start(Engine& engine);
    // A table made by `expression` (a Lua expression), e.g. luaTable("{}").
    qvlb::Table luaTable(const char* expression);
    // Sets global `name` to the actor, pushed as scripts get it.
    void setGlobal(const char* name, class_base* object);
    // A journalling game "game" under the root, with one pass, "pass" (priority 0),
    // that lives as long as the test.
    JournalGame* spawnGameWithPass(Engine& engine);

    testing::ManualClock clock;
    Journal journal = std::make_shared<std::vector<std::string>>();
    std::pair<renderer::RendererFactory, renderer::RendererFactory> previousRenderers;
    std::vector<std::unique_ptr<JournalRenderable>> passes;
};

// An actor that journals its ticks and its deletion.
class JournalActor : public ActorBase {
    ENGINE_CLASS(JournalActor)
public:
    JournalActor(Journal journal, std::string name) : journal(std::move(journal)), name(std::move(name)) {}
    ~JournalActor() override;
    void tick(float dt) override;

    Journal journal;
    std::string name;
    // Run inside the tick, before the script's.
    std::function<void()> onTick;
    float lastDt = -1;
    int ticks = 0;
};

// A game that journals its input and offers renderables of its own.
class JournalGame : public Game {
    ENGINE_CLASS(JournalGame)
public:
    JournalGame(Journal journal, std::string name) : journal(std::move(journal)), name(std::move(name)) {}
    void onInputEvents(input::InputEventSet& events, float dt) override;
    void collectRenderables(std::vector<renderer::Renderable*>& list) override;

    Journal journal;
    std::string name;
    std::vector<renderer::Renderable*> renderables;
    // Erases every event it sees.
    bool consumes = false;
};

// Journals "render <name>" and writes one viewport record.
class JournalRenderable : public renderer::Renderable {
    ENGINE_CLASS(JournalRenderable)
public:
    JournalRenderable(Journal journal, std::string name, int32_t priority, bool covers = false);
    bool coversWholeScreen() const override { return covers; }
    void render(Engine& engine, RenderBatch& batch) override;

    Journal journal;
    std::string name;
    bool covers;
};

}  // namespace engine::scene_test
