/*
 * Runs a script-driven world inside a test and brings its results back to C++. SetUp sends script
 * callback errors into one process-wide list, which callErrors reads. spawnWorld comes before
 * addPhysics and before exposeClasses when scripts need the probes, since both work on the world
 * it leaves behind. steps and number then advance that world and read values from its scripts.
 */
#include "engine/world/bindings/tests/world_lua_fixture.h"

#include <string>

#include "engine/files/files.h"

WORLD_CLASS_IMPL(engine::hydra::testing::Scoreboard, engine::hydra::WorldGlobal)
WORLD_CLASS_IMPL(engine::hydra::testing::CountingSystem, engine::hydra::DefaultComponentSystem)
WORLD_CLASS_IMPL(engine::hydra::testing::ScriptedProbe, engine::hydra::LuaBehavior)
WORLD_CLASS_IMPL(engine::hydra::testing::AbstractProbe, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::testing::Nudge, engine::hydra::Message)

namespace engine::hydra::testing {

void ScriptedProbe::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&ScriptedProbe::onTeleported>(records);
}

void ScriptedProbe::onTeleported(const TransformTeleportedMessage& message) {
    // The callback pushes the arguments and returns how many there are: one, the probe itself, so
    // the script does not see the message.
    qvlb::callMethod(lua, "onTeleported", [this](lua_State* L) {
        qvlb::pushObject(L, this, false, false);
        return 1;
    });
}

namespace {

// The error callback captures nothing and so has no fixture to write to; this static gives it a
// place. The list outlives each test, which is why SetUp clears it.
std::vector<std::string>& reports() {
    static std::vector<std::string> s_reports;
    return s_reports;
}

}  // namespace

void WorldLuaTest::SetUp() {
    LuaSceneTest::SetUp();
    reports().clear();
    m_previousReport = qvlb::setCallErrorReportFunction([](const char* text) { reports().push_back(text); });
}

void WorldLuaTest::TearDown() {
    qvlb::setCallErrorReportFunction(m_previousReport);
    LuaSceneTest::TearDown();
}

void WorldLuaTest::mountSkeletonFiles() {
    Files::Manifest manifest;
    manifest.addScheme({"lua", scripts.path(), "rw", false, {}});
    manifest.addScheme({"skel", std::string(ENGINE_SKELETON_FIXTURES), "rw", false, {}});
    Files::instance().applyManifest(manifest);
}

void WorldLuaTest::addPhysics() {
    run(R"lua(
        world:addComponentSystem(Box2DComponentSystem.class_info())
        physics = world:getComponentSystem(Box2DComponentSystem.class_info())
        function body(x, y, t)
            local h = world:createGameObject()
            h:addComponent(TransformComponent.class_info()).position = v3f(x, y, 0)
            return h, h:addComponent(BasicPhysicsComponent.class_info(), t)
        end
    )lua");
}

World* WorldLuaTest::spawnWorld(const char* chunk) {
    run(chunk);
    lua_getglobal(L, "world");
    // userdataAt is tested before toObject so that a nil or plain value in "world" ends as null.
    // m_world is assigned only after the checks below, so a failed chunk leaves the earlier
    // reference in place.
    auto* spawned =
        qvlb::userdataAt(L, -1) ? World::fastCast(static_cast<class_base*>(qvlb::toObject(L, -1))) : nullptr;
    lua_pop(L, 1);
    if (!spawned || !spawned->getObjectManager()) {
        ADD_FAILURE() << "the chunk left no spawned world in \"world\": " << chunk;
        return nullptr;
    }
    m_world = ActorRef(spawned);
    return spawned;
}

void WorldLuaTest::steps(int count) {
    for (int i = 0; i < count; ++i) {
        // Asked again for each frame because an update can delete the world; the frames after that
        // last 1/30 s.
        const World* spawned = world();
        // The engine turns the clock's advance into the world's own step exactly.
        clock.advance(spawned ? spawned->getDt() : 1.0 / 30);
        engine.update();
    }
}

void WorldLuaTest::exposeClasses() {
    const struct {
        const char* name;
        const casting::class_info& cls;
    } classes[] = {{"ScoreboardClass", Scoreboard::s_classInfo},
                   {"CountingSystemClass", CountingSystem::s_classInfo},
                   {"ScriptedProbeClass", ScriptedProbe::s_classInfo},
                   {"AbstractProbeClass", AbstractProbe::s_classInfo}};
    for (const auto& entry : classes) {
        qvlb::detail::pushClassInfo(L, entry.cls);
        lua_setglobal(L, entry.name);
    }
    if (World* spawned = world()) {
        auto* defaults = spawned->getComponentSystem<DefaultComponentSystem>();
        ASSERT_NE(defaults, nullptr);
        defaults->addComponentType(ScriptedProbe::s_classInfo);
        defaults->addComponentType(AbstractProbe::s_classInfo);
    }
}

const std::vector<std::string>& WorldLuaTest::callErrors() const { return reports(); }

double WorldLuaTest::number(const char* expression) {
    const std::string chunk = std::string("return ") + expression;
    double value = 0;
    // Whichever test fails, one value is on the stack: the load error, the run error or the single
    // requested result, so one pop balances every path. Lua accepts numeric text here, so an
    // expression giving "12" yields 12, while nil is a failure and yields 0.
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0 || !lua_isnumber(L, -1))
        ADD_FAILURE() << expression << ": " << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "not a number");
    else
        value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

}  // namespace engine::hydra::testing
