// The game classes from scripts: made, spawned into the game tree, found through
// the engine's finding methods, cast; bound in one order after the particle system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/bindings/tests/lua_scene_fixture.h"

namespace engine::testing {
namespace {

class LuaGames : public LuaSceneTest {};

TEST_F(LuaGames, GameClassesAreBoundInOrderAfterTheParticleSystem) {
    const std::vector<const char*> bound = qvlb::boundClassNames(L);
    const std::vector<std::string> names(bound.begin(), bound.end());
    const auto particles = std::find(names.begin(), names.end(), "ParticleSystem");
    ASSERT_NE(particles, names.end());
    const std::vector<std::string> expected{"Game", "WindowGame", "SingleTouchWindowGame", "BasicGame", "RootGame"};
    ASSERT_GE(names.end() - particles, std::ptrdiff_t(expected.size() + 1));
    EXPECT_EQ(std::vector<std::string>(particles + 1, particles + 1 + std::ptrdiff_t(expected.size())), expected);
}

TEST_F(LuaGames, ScriptGamesJoinTheGameTreeAndAreFoundByTheEngine) {
    run(R"lua(
        local g = Game()
        assert(g:_isOwned() and g:getOwner() == nil)
        assert(root:spawn(g, { label = 'level' }) == g and not g:_isOwned())
        local inner = g:spawn(Game(), { label = 'hud' })
        local sprite = inner:spawn(SpriteActor())
        assert(sprite:getGame() == inner and inner:getGame() == g and g:getGame() == root)
        assert(engine:findGameByLabel('level') == g and engine:findGameByLabel('hud') == inner)
        assert(engine:findGameByLabel('menu') == nil)
        assert(engine:findGameByType(RootGame.class_info()) == root)
        -- Breadth first from the root, by kind: the root is a game too.
        assert(engine:findGameByType(Game.class_info()) == root)
        assert(RootGame.exact_cast(engine:getRoot()) == root and root:getEngine() == engine)
        level, hud = g, inner
    )lua");
    RootGame* root = engine.getRoot();
    ASSERT_EQ(root->getSubGames().size(), 1u);
    Game* level = root->getSubGames()[0];
    EXPECT_EQ(level->getLabel(), "level");
    ASSERT_EQ(level->getSubGames().size(), 1u);
    EXPECT_EQ(level->getSubGames()[0]->getLabel(), "hud");

    // Destroyed games leave the tree at the end of the frame; what scripts kept of
    // them goes stale.
    run("level:destroy()");
    frames(1);
    EXPECT_TRUE(root->getSubGames().empty());
    run("assert(engine:findGameByLabel('hud') == nil)");
    EXPECT_THAT(errorOf("return hud.label"), ::testing::HasSubstr("attempt to use a destroyed"));
}

// A plain actor with a game and a camera below it moves to another game: both
// register with the new one. The inner game used to stay entered in the old game
// and read it after it was deleted (ASan watches the last destroy).
class GameReparenting : public LuaSceneTest {};

TEST_F(GameReparenting, GamesAndCamerasBelowAMovedActorRegisterWithTheirNewGame) {
    run(R"lua(
        a = root:spawn(Game(), { label = 'a' })
        b = root:spawn(Game(), { label = 'b' })
        holder = a:spawn(ActorBase())
        g = holder:spawn(Game(), { label = 'g' })
        inner = g:spawn(Game(), { label = 'inner' })
        camera = holder:spawn(OrthographicCamera())
        holder:setOwner(b)
        assert(g:getGame() == b and inner:getGame() == g)
    )lua");
    auto labels = [](const std::vector<Game*>& games) {
        std::vector<std::string> out;
        for (Game* game : games) out.push_back(game->getLabel());
        return out;
    };
    Game* a = engine.findGameByLabel("a");
    Game* b = engine.findGameByLabel("b");
    Game* g = engine.findGameByLabel("g");
    ASSERT_TRUE(a && b && g);
    EXPECT_TRUE(a->getSubGames().empty());
    EXPECT_TRUE(a->getCameras().empty());
    EXPECT_EQ(labels(b->getSubGames()), std::vector<std::string>{"g"});
    EXPECT_EQ(b->getCameras().size(), 1u);
    EXPECT_EQ(g->getParentGame(), b);
    EXPECT_EQ(labels(g->getSubGames()), std::vector<std::string>{"inner"});

    run("a:destroy()");
    frames(1);
    run("g:destroy()");
    frames(1);
    EXPECT_TRUE(b->getSubGames().empty());
    // Moved out of every game, the subtree's outermost game is registered nowhere.
    run(R"lua(
        h = b:spawn(ActorBase())
        lone = h:spawn(Game())
        h:setOwner(ActorBase())
        assert(lone:getGame() == nil)
    )lua");
    EXPECT_TRUE(b->getSubGames().empty());
}

TEST_F(LuaGames, ConstructorsMakeUnattachedGamesThatScriptsOwn) {
    run(R"lua(
        local r = RootGame()
        assert(r:_isOwned() and r:getEngine() == nil and r:getGame() == nil)
        assert(Game.fast_cast(r) == r and RootGame.exact_cast(Game(1, 2)) == nil)
        -- Never spawned: the collector deletes them.
        r = nil
        collectgarbage()
    )lua");
}

TEST_F(LuaGames, CastFamilyKeepsReadOnlyAndRefusesOtherArgumentCounts) {
    qvlb::pushBound(L, static_cast<const RootGame*>(engine.getRoot()), false);
    lua_setglobal(L, "croot");
    run(R"lua(
        assert(Game.fast_cast(croot):_isConst() and not Game.fast_cast(root):_isConst())
        assert(Game.exact_cast(root) == nil and RootGame.exact_cast(croot):_isConst())
        assert(Game.fast_cast(SpriteActor()) == nil)
        assert(tostring(Game.class_info()) ~= tostring(RootGame.class_info()))
    )lua");
    expectErrors({
        {"Game.fast_cast()", "no matching overloaded function for 'fast_cast()'"},
        {"Game.exact_cast(root, root)", "no matching overloaded function for 'exact_cast(RootGame, RootGame)'"},
        {"Game.fast_cast(1)", "no matching overloaded function for 'fast_cast(number)'"},
        {"croot:spawn(Game())", "bad argument 1 to 'spawn' (engine::ActorBase* expected, got const RootGame)"},
    });
}

// A game's script sees the frame's input before its sub-games do, and a script
// game's "tick" runs with the tree.
TEST_F(LuaGames, ScriptTablesOfGamesReceiveTheirCallbacks) {
    run(R"lua(
        calls = {}
        local g = Game()
        g.lua = {
            created = function(self, game) calls[#calls + 1] = 'created' end,
            tick = function(self, game, dt) ticks = (ticks or 0) + 1 end,
        }
        root:spawn(g)
    )lua");
    frames(3);
    run("assert(calls[1] == 'created' and #calls == 1 and ticks == 3, ticks)");
}

}  // namespace
}  // namespace engine::testing
