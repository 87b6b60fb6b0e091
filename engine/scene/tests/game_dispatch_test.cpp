/*
 * Checks how one engine update hands the pending input events down a tree of games, and which
 * games then get their renderables drawn. The tests build a small tree under the root, queue a
 * touch, advance the hand-set clock and update the engine. The games write a line to one shared
 * journal as they are asked, so comparing the journal checks both who was called and in what
 * order. A touch stays pending after its dispatch, and journal lines stay until a test clears
 * them, so state carries over between updates within a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using ::testing::ElementsAre;

class GameDispatch : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // The base set-up installs the recording renderer and registers the material loader, so it
        // runs before the engine initializes.
        start(engine);
    }
    void TearDown() override {
        // The engine goes first, while the renderer and the Lua state it was started with are
        // still in place.
        engine.destroy();
        SceneTest::TearDown();
    }

    // The tree owns the new game. Spawning again under a used name points the global at the newest
    // game, which lets the row scripts below reach the current a, b and c.
    JournalGame* spawnGame(ActorBase* parent, const char* name) {
        auto* game = new JournalGame(journal, name);
        ActorBase::spawn(parent, game);
        if (parent) setGlobal(name, game);
        return game;
    }

    // One touch, then one update.
    void dispatchOneTouch() {
        // Once added, the touch belongs to the engine. A TouchStart survives its dispatch, so
        // repeated calls pile up pending touches.
        auto* touch = new input::TouchEvent;
        touch->type = input::TouchEvent::TouchStart;
        engine.addInputEvent(touch);
        clock.advance(0.02);
        engine.update();
    }

    Engine engine;
};

// getSubGames lists games in spawn order, a then b, while input goes from the last to the first. A
// game is asked before its own sub-games, hence b, a, a's child.
TEST_F(GameDispatch, LaterSiblingSeesEventsFirstAndTakingThemStopsTheEarlierOne) {
    RootGame* root = engine.getRoot();
    JournalGame* a = spawnGame(root, "a");
    JournalGame* b = spawnGame(root, "b");
    JournalGame* underA = spawnGame(a, "a's child");
    EXPECT_THAT(root->getSubGames(), ElementsAre(a, b));
    EXPECT_THAT(a->getSubGames(), ElementsAre(underA));

    dispatchOneTouch();
    EXPECT_THAT(*journal, ElementsAre("input b", "input a", "input a's child"));

    journal->clear();
    // b journals its line and then empties the set, so neither a nor its child is asked. The first
    // touch is still pending when the second is added, which makes two at the end.
    b->consumes = true;
    dispatchOneTouch();
    EXPECT_THAT(*journal, ElementsAre("input b"));
    // Taken out of the copy only: the pending set still owns the touch.
    EXPECT_EQ(engine.getPendingInputEvents().size(), 2u);
}

TEST_F(GameDispatch, ScriptsSeeTheSetAndTheScaledStep) {
    JournalGame* game = spawnGame(engine.getRoot(), "game");
    JournalGame* child = spawnGame(game, "child");
    // The clock moves by 0.02 and the factor is 0.5, so the script must be handed 0.02 * 0.5 =
    // 0.01.
    game->setDeltaTimeFactor(0.5f);
    game->setLuaTable(luaTable(
        "{ onInputEvents = function(t, g, events, dt) seen = { self = t, game = g, count = events:size(), dt = dt };"
        "  events:clear() end }"));
    setGlobal("expected", game);
    dispatchOneTouch();
    run("assert(seen.game == expected and seen.count == 1, tostring(seen.count))\n"
        "assert(math.abs(seen.dt - 0.01) < 1e-6, seen.dt)\n"
        "assert(type(seen.self) == 'table')");
    // The script took everything: the sub-game is not asked.
    EXPECT_THAT(*journal, ElementsAre("input game"));
    (void)child;
}

TEST_F(GameDispatch, ScriptThatDestroysOrMovesASiblingDuringDispatchDoesNotBreakTheWalk) {
    RootGame* root = engine.getRoot();
    // One script for b, and the journal one dispatch must then leave, in order.
    struct Row {
        const char* script;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        // Destroys the earlier sibling, which is then not asked.
        {"{ onInputEvents = function(t, g) a:destroy() end }", {"input c", "input b"}},
        // Destroys itself and the earlier sibling.
        {"{ onInputEvents = function(t, g) g:destroy(); a:destroy() end }", {"input c", "input b"}},
        // Moves the earlier sibling under itself: asked once, as its own sub-game.
        {"{ onInputEvents = function(t, g) a:setParent(g) end }", {"input c", "input b", "input a"}},
        // Moves the later sibling away after it was asked.
        {"{ onInputEvents = function(t, g) c:setParent(nil) end }", {"input c", "input b", "input a"}},
    };
    for (const Row& row : rows) {
        JournalGame* a = spawnGame(root, "a");
        JournalGame* b = spawnGame(root, "b");
        JournalGame* c = spawnGame(root, "c");
        // b is the middle sibling: when its script runs, c has already been asked and a is still
        // to come, so the script can disturb both sides of the walk.
        b->setLuaTable(luaTable(row.script));
        // Taken before the dispatch, because the script may get a game deleted. A reference to a
        // deleted game answers null, where a plain pointer would dangle.
        const ActorRef refs[] = {ActorRef(a), ActorRef(b), ActorRef(c)};
        journal->clear();
        // Touches from earlier rows are still pending here. A game journals one line per call and
        // not one per event, so the expected lines don't change.
        dispatchOneTouch();
        EXPECT_EQ(*journal, row.expected) << row.script;
        // Destroyed games went with the frame's purge; detached ones are the test's to
        // delete; the rest go with the tree.
        for (const ActorRef& ref : refs) {
            ActorBase* g = ref.get();
            if (!g) continue;
            if (!g->getParent()) {
                delete g;
            } else {
                g->destroy();
            }
        }
        // Destroyed games are deleted during an update, so one more runs before the root is
        // checked and the next row reuses the names.
        clock.advance(0.02);
        engine.update();
        EXPECT_THAT(root->getSubGames(), ElementsAre()) << row.script;
    }
}

TEST_F(GameDispatch, DestroyedGamesAndTheirSubGamesGetNoInput) {
    JournalGame* a = spawnGame(engine.getRoot(), "a");
    spawnGame(a, "a's child");
    JournalGame* b = spawnGame(engine.getRoot(), "b");
    // The sub-game list drops a at once, before an update has purged it, and its child is cut off
    // from input along with it.
    a->destroy();
    EXPECT_THAT(engine.getRoot()->getSubGames(), ElementsAre(b));
    dispatchOneTouch();
    EXPECT_THAT(*journal, ElementsAre("input b"));
}

TEST_F(GameDispatch, MovingAGameMovesItsRegistrationAndKeepsItsSubGames) {
    RootGame* root = engine.getRoot();
    JournalGame* a = spawnGame(root, "a");
    JournalGame* b = spawnGame(root, "b");
    JournalGame* child = spawnGame(a, "child");
    // Under a plain actor inside b: b is the nearest game.
    auto* holder = new ActorBase;
    // The holder is an actor but no game, so a registers with the next game further up, which is
    // b.
    ActorBase::spawn(b, holder);
    EXPECT_TRUE(a->setParent(holder));
    EXPECT_EQ(a->getParentGame(), b);
    EXPECT_THAT(root->getSubGames(), ElementsAre(b));
    EXPECT_THAT(b->getSubGames(), ElementsAre(a));
    EXPECT_THAT(a->getSubGames(), ElementsAre(child));
    EXPECT_EQ(child->getParentGame(), a);
}

TEST_F(GameDispatch, HiddenGamesOfferNoRenderablesButTheirSubGamesMay) {
    JournalGame* outer = spawnGame(engine.getRoot(), "outer");
    JournalGame* inner = spawnGame(outer, "inner");
    // The games keep plain pointers to these locals, so no update may run after the test body
    // ends.
    JournalRenderable outerPass(journal, "outer", 0), innerPass(journal, "inner", 0);
    outer->renderables = {&outerPass};
    inner->renderables = {&innerPass};
    struct Row {
        bool hidden;
        bool hiddenRecursive;
        std::vector<std::string> expected;
    };
    // Hiding a game holds back its own pass only; hiding it recursively holds back the sub-game's
    // pass too. JournalGame offers its renderables regardless, so the choice is made by whoever
    // collects them.
    const Row rows[] = {
        {false, false, {"render outer", "render inner"}},
        {true, false, {"render inner"}},
        {false, true, {}},
    };
    for (const Row& row : rows) {
        // Both flags are set for each row, so nothing is left over from the row before.
        outer->setHidden(row.hidden);
        outer->setHiddenRecursive(row.hiddenRecursive);
        journal->clear();
        // The clock has not moved, yet the update still renders: drawing does not depend on a time
        // step.
        engine.update();
        EXPECT_EQ(*journal, row.expected) << row.hidden << row.hiddenRecursive;
    }
}

}  // namespace
}  // namespace engine::scene_test
