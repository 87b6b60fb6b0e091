// The frame's walk over the actors' script "tick", and the values and handles a
// tick makes and drops every frame: what stays true once their fixed cost is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/lua/lua_state.h"
#include "engine/scene/actor.h"
#include "lua_scene_fixture.h"

namespace engine::testing {
namespace {

using ::testing::HasSubstr;

class ScriptTickCost : public LuaSceneTest {
protected:
    void SetUp() override {
        LuaSceneTest::SetUp();
        scene = spawnScene();
    }
    ActorBase* scene = nullptr;
};

TEST_F(ScriptTickCost, EachTickFindsTheMethodTheTableHoldsNow) {
    run(R"lua(
        log = {}
        local function note(tag) return function(self, actor, dt) log[#log + 1] = tag .. ":" .. tostring(dt > 0) end end
        -- Its own field, a field found through two "__index" tables, and one an
        -- "__index" function answers.
        local plain = scene:spawn(ActorBase())
        plain.lua = { tick = note("plain") }
        local base = { tick = note("inherited") }
        local middle = setmetatable({}, { __index = base })
        local inherited = scene:spawn(ActorBase())
        inherited.lua = setmetatable({}, { __index = middle })
        local computed = scene:spawn(ActorBase())
        computed.lua = setmetatable({}, { __index = function(t, k) if k == "tick" then return note("computed") end end })
        -- No tick at all, and a tick that is not a function.
        scene:spawn(ActorBase()).lua = {}
        scene:spawn(ActorBase()).lua = { tick = 12 }
        swap = function() plain.lua.tick = note("swapped"); base.tick = nil end
    )lua");
    frames(1);
    run(R"lua(
        assert(table.concat(log, " ") == "plain:true inherited:true computed:true", table.concat(log, " "))
        log = {}
        swap()
    )lua");
    frames(1);
    run(R"lua(assert(table.concat(log, " ") == "swapped:true computed:true", table.concat(log, " ")))lua");
}

TEST_F(ScriptTickCost, AFailingTickIsReportedAndTheWalkGoesOn) {
    run(R"lua(
        ticked = 0
        scene:spawn(ActorBase()).lua = { tick = function() error("first fails") end }
        scene:spawn(ActorBase()).lua = { tick = function() ticked = ticked + 1 end }
    )lua");
    log.clear();
    frames(2);
    run("assert(ticked == 2, ticked)");
    EXPECT_THAT(log.joined(), HasSubstr("first fails"));
    EXPECT_THAT(log.joined(), HasSubstr("stack traceback"));
}

TEST_F(ScriptTickCost, ActorsDestroyedDuringTheWalkStayDestroyedToScripts) {
    run(R"lua(
        ticks = { a = 0, b = 0 }
        a = scene:spawn(ActorBase())
        b = scene:spawn(ActorBase())
        a.lua = { tick = function(self, actor) ticks.a = ticks.a + 1; if ticks.a == 2 then b:destroy() end end }
        b.lua = { tick = function() ticks.b = ticks.b + 1 end }
    )lua");
    frames(1);
    run("assert(ticks.a == 1 and ticks.b == 1)");
    // a destroys b before b's turn: b is not ticked, and once the frame deleted
    // it, what scripts kept of it is stale.
    frames(1);
    run("assert(ticks.a == 2 and ticks.b == 1, ticks.b)");
    EXPECT_THAT(errorOf("return b.location"), HasSubstr("attempt to use a destroyed"));
    frames(1);
    run("assert(ticks.b == 1)");
}

TEST_F(ScriptTickCost, AnActorReachesScriptsAsOneUserdataWhileItLives) {
    run(R"lua(
        seen = {}
        actor = scene:spawn(SpriteActor())
        actor.lua = { tick = function(self, a) seen[#seen + 1] = tostring(a) end }
        actor = nil
    )lua");
    frames(1);
    // Nothing in the scripts holds the actor's userdata between frames.
    lua::LuaState::instance().collectGarbage();
    frames(1);
    run(R"lua(assert(#seen == 2 and seen[1] == seen[2], seen[1] .. " " .. tostring(seen[2])))lua");
}

TEST_F(ScriptTickCost, TicksThatMakeNothingGrowNoScriptMemory) {
    run(R"lua(
        for i = 1, 200 do
            scene:spawn(SpriteActor()).lua = { n = 0, tick = function(self, actor, dt) self.n = self.n + dt end }
        end
    )lua");
    lua::LuaState& state = lua::LuaState::instance();
    frames(2);
    state.collectGarbage();
    state.stopGarbageCollector();
    const size_t before = lua::LuaState::getMemoryInUse();
    frames(10);
    EXPECT_EQ(lua::LuaState::getMemoryInUse(), before);
    state.restartGarbageCollector();
}

using ValuePool = ScriptTickCost;

TEST_F(ValuePool, ValuesLiveInTheScriptHeapAndGoWithTheCollection) {
    lua::LuaState& state = lua::LuaState::instance();
    state.collectGarbage();
    state.stopGarbageCollector();
    size_t before = lua::LuaState::getMemoryInUse();
    // Each value is one block of the state's allocator: counted, with its userdata,
    // which holds only the head of an object's block.
    run("for i = 1, 1000 do local dropped = v3f(i, i, i) end");
    const size_t made = lua::LuaState::getMemoryInUse() - before;
    EXPECT_GE(made, 1000 * (qvlb::kValueBlockBytes + sizeof(Vector3<float>)));
    EXPECT_LT(made, 1000 * (sizeof(qvlb::Userdata) + sizeof(Vector3<float>)));
    state.collectGarbage();
    state.stopGarbageCollector();
    before = lua::LuaState::getMemoryInUse();
    run("made = {} for i = 1, 1000 do made[i] = v3f(i, i, i) end");
    run("assert(made[1000].x == 1000 and made[1]:_isOwned()) made = nil");
    // Values need no finalizer, so one cycle frees them (one with a finalizer
    // would live on until the next). What stays is the metatable values share,
    // made at the first.
    state.collectGarbage();
    EXPECT_LE(lua::LuaState::getMemoryInUse(), before + 4096);
    state.restartGarbageCollector();
}

TEST_F(ValuePool, TheMemoryLimitRefusesAScriptThatMakesValuesWithoutEnd) {
    lua::LuaState& state = lua::LuaState::instance();
    state.collectGarbage();
    lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(4) << 20));
    log.clear();
    EXPECT_FALSE(state.runString("local t = {} for i = 1, 1e8 do t[i] = v3f(i, i, i) end"));
    EXPECT_TRUE(log.contains("not enough memory")) << log.joined();
    state.collectGarbage();
    EXPECT_TRUE(state.runString("local v = v3f(1, 2, 3) + v3f(1, 1, 1) assert(v.z == 4)"));
}

TEST_F(ValuePool, ASetterCopiesTheValueSoTheValueMayGo) {
    run(R"lua(
        sprite = scene:spawn(SpriteActor())
        for i = 1, 100 do sprite.location = v3f(i, 2 * i, 0) end
        collectgarbage()
        local view = sprite.location
        assert(view.x == 100 and view.y == 200 and view:_isConst())
    )lua");
}

}  // namespace
}  // namespace engine::testing
