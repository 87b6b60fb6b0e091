#pragma once
// Worlds driven from scripts: a running engine (LuaSceneTest: the engine as
// "engine", its root game as "root") with the world's script API. A chunk spawns a
// world under the root and leaves it in the global "world"; the test then runs the
// engine one fixed step of that world per frame and reads the results back, in
// scripts or through world(). Pools run in passthrough mode, so under the
// sanitizers a use of a freed object or component is reported. Script callback
// errors are collected instead of printed.

#include <string>
#include <vector>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/world.h"
#include "engine/world/testing/pool_modes.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {

// Classes without a script binding, which scripts reach by class_info globals
// (exposeClasses).

// "ScoreboardClass": a world global.
class Scoreboard : public WorldGlobal {
    ENGINE_CLASS(Scoreboard)
};

// "CountingSystemClass": a system scripts can add.
class CountingSystem : public DefaultComponentSystem {
    ENGINE_CLASS(CountingSystem)
};

// "ScriptedProbeClass": a LuaBehavior that also passes each teleport of its object
// to its table's "onTeleported" (the shipped one forwards dynamic messages only).
class ScriptedProbe : public LuaBehavior {
    ENGINE_CLASS(ScriptedProbe)
public:
    static void registerMessageHandlers(MessageHandlerList& records);
    void onTeleported(const TransformTeleportedMessage& message);
};

// "AbstractProbeClass".
class AbstractProbe : public Component {
    ENGINE_CLASS(AbstractProbe)
public:
    virtual void mustOverride() = 0;
};

class Nudge : public Message {
    ENGINE_CLASS(Nudge)
};

class WorldLuaTest : public engine::testing::LuaSceneTest {
protected:
    static constexpr const char* kSpawnBasicWorld = "world = root:spawn(BasicWorld())";

    void SetUp() override;
    void TearDown() override;

    // Runs `chunk`, which leaves a world of the scene in the global "world"; that
    // world, or null (and a test failure).
    World* spawnWorld(const char* chunk = kSpawnBasicWorld);
    // The generated skeleton files as "skel://", beside the scripts' "lua://".
    void mountSkeletonFiles();
    // Adds the physics system to the spawned world as the global "physics", and
    // body(x, y, table), which makes an object with a transform at (x, y) and a
    // basic physics component of the table and answers both.
    void addPhysics();
    // The spawned world while the scene holds it; null once it was deleted.
    World* world() const { return static_cast<World*>(m_world.get()); }
    // `count` engine frames, each one fixed step of the spawned world long.
    void steps(int count);
    // Script callback failures reported so far, oldest first.
    const std::vector<std::string>& callErrors() const;
    // The script's value of `expression` as a number (a test failure when not one).
    double number(const char* expression);
    // The class_info globals of the classes above; ScriptedProbe and AbstractProbe
    // go to the spawned world's default system.
    void exposeClasses();

private:
    PoolModeScope m_passthrough{true};
    ActorRef m_world;
    qvlb::ReportFunction m_previousReport = nullptr;
};

}  // namespace engine::hydra::testing
