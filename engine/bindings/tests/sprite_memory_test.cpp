// What a sprite costs scripts: one userdata for its whole life, however the
// engine hands it out (its constructor's result, the spawn's, the tick's argument).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/lua/lua_state.h"
#include "engine/scene/actor.h"
#include "lua_scene_fixture.h"

namespace engine::testing {
namespace {

class ValuePoolSharedUserdata : public LuaSceneTest {
protected:
    void SetUp() override {
        LuaSceneTest::SetUp();
        spawnScene();
    }
};

TEST_F(ValuePoolSharedUserdata, TheConstructorsUserdataIsTheSpawnsAndTheTicks) {
    run(R"lua(
        made = SpriteActor()
        spawned = scene:spawn(made, { label = "one" })
        assert(rawequal(made, spawned), "the spawn answered another userdata")
        names = { [made] = "sprite" }
        spawned.lua = { tick = function(self, actor) seen = names[actor] end }
        -- Pushed again as the base class it is reached through.
        assert(rawequal(scene:getOwned(0), made) and rawequal(scene:getAllOwned()[1], made))
    )lua");
    frames(1);
    run(R"lua(assert(seen == "sprite", tostring(seen)))lua");
    // Deleted: every handle to it turns stale together.
    run("made:destroy()");
    frames(1);
    EXPECT_THAT(errorOf("return spawned.location"), ::testing::HasSubstr("attempt to use a destroyed"));
}

TEST_F(ValuePoolSharedUserdata, ASpawnedSpriteCostsOneUserdata) {
    lua::LuaState& state = lua::LuaState::instance();
    run("kept = {}");
    state.collectGarbage();
    const size_t before = lua::LuaState::getMemoryInUse();
    constexpr int kCount = 1000;
    run("for i = 1, 1000 do kept[i] = scene:spawn(SpriteActor()) end");
    state.collectGarbage();
    const size_t perSprite = (lua::LuaState::getMemoryInUse() - before) / kCount;
    // A userdata (Lua's header and the layer's block), its registry slot and its
    // slot in `kept`: a second userdata would add a block and a registry slot more.
    EXPECT_LT(perSprite, sizeof(qvlb::Userdata) + 40 + 2 * 32) << perSprite;
}

}  // namespace
}  // namespace engine::testing
