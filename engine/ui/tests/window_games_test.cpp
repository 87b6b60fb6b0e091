// Window games: the root window sees the input before the game's script, single-
// touch games follow one touch, basic games build their scene first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records the ids of the events it is shown; erases the ids it is told to.
class SpyGame : public Game {
public:
    void onInputEvents(input::InputEventSet& events, float dt) override {
        for (auto it = events.begin(); it != events.end();) {
            seen.push_back((*it)->id);
            if (std::find(erase.begin(), erase.end(), (*it)->id) != erase.end())
                it = events.erase(it);
            else
                ++it;
        }
        Game::onInputEvents(events, dt);
    }
    std::vector<int32_t> seen;
    std::vector<int32_t> erase;
};

class WindowGames : public UiTest {
protected:
    // A single-touch window game with a UI camera and one window over the left half
    // of its screen; spawned after `sibling`, so it is dispatched before it.
    void SetUp() override {
        UiTest::SetUp();
        sibling = new SpyGame;
        ActorBase::spawn(engine.getRoot(), sibling);
        single = new SingleTouchWindowGame;
        ActorBase::spawn(engine.getRoot(), single);
        camera = new OrthographicCamera;
        ActorBase::spawn(single, camera);
        camera->setWorldSize({400, 400});
        camera->setClippingPlanes({-100, 100});
        camera->setScene(single->getWindow());
        single->getWindow()->setCamera(camera);
        left = spawnWindow(single->getWindow(), {200, 400}, {-100, 0, 1});
        recorder.watch(left, "left");
        scene.camera = camera;
        scene.worldSize = {400, 400};
        touches.scene = &scene;
    }

    SpyGame* sibling = nullptr;
    SingleTouchWindowGame* single = nullptr;
    OrthographicCamera* camera = nullptr;
    Window* left = nullptr;
    UiScene scene;
};

TEST_F(WindowGames, WindowGamesMakeTheirRootWindowBeforeTheScriptAndBasicGamesTheirSceneFirst) {
    auto* game = new BasicGame;
    EXPECT_EQ(game->getWindow(), nullptr);
    EXPECT_EQ(game->getScene(), nullptr);
    game->setLuaTable([&] {
        luaL_loadstring(L, "return { created = function(t, g) rootBeforeCreated = true end }");
        lua_call(L, 0, 1);
        return qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX));
    }());
    ActorBase::spawn(engine.getRoot(), game);
    ASSERT_NE(game->getWindow(), nullptr);
    ASSERT_NE(game->getScene(), nullptr);
    EXPECT_THAT(game->getChildren(), ElementsAre(game->getScene(), game->getWindow()));
    EXPECT_EQ(game->getWindow()->getCamera(), nullptr);
    run("assert(rootBeforeCreated)");
}

// The script's "onInputEvents" is called only when something is left; a touch a
// window took never reaches it.
TEST_F(WindowGames, AnEventAWindowTakesNeverReachesTheScript) {
    UiScene s = buildUiScene(engine, {400, 400});
    touches.scene = &s;
    spawnWindow(s.root, {100, 100});
    s.game->setLuaTable([&] {
        luaL_loadstring(L, "calls = 0; return { onInputEvents = function(t, g, events, dt) calls = calls + 1 end }");
        lua_call(L, 0, 1);
        return qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX));
    }());
    touches.begin(1, {0, 0});
    frame();
    run("assert(calls == 0, calls)");
    touches.begin(2, {150, 150});
    frame();
    run("assert(calls == 1, calls)");
}

TEST_F(WindowGames, ASecondFingerIsNotShownUntilTheFirstEnds) {
    touches.begin(1, {-100, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 1);
    EXPECT_THAT(sibling->seen, IsEmpty());

    // The second finger goes to the sibling; the game keeps its first.
    touches.begin(2, {-150, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 1);
    EXPECT_THAT(sibling->seen, ElementsAre(2));

    touches.end(1, {-100, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 0);
    touches.end(2, {-150, 0});
    frame();

    sibling->seen.clear();
    touches.begin(3, {-120, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 3);
    EXPECT_THAT(sibling->seen, IsEmpty());
    EXPECT_THAT(recorder.lines(),
                ElementsAre("frame 1: left on_enter", "frame 2: left on_hover", "frame 3: left on_hover",
                            "frame 3: left on_exit", "frame 3: left on_release", "frame 5: left on_enter"));
}

TEST_F(WindowGames, ATouchNoWindowWantsGoesToTheSiblingsUntracked) {
    touches.begin(1, {100, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 0);
    EXPECT_THAT(sibling->seen, ElementsAre(1));
    EXPECT_THAT(recorder.lines(), IsEmpty());
}

// A sibling dispatched first takes the followed touch away: the game stops
// following it (it is never shown or put back again, even after the engine has
// deleted it) and adopts the next new touch.
TEST_F(WindowGames, ASiblingThatErasesTheTrackedTouchLeavesTheGameTrackingNothing) {
    auto* eraser = new SpyGame;
    ActorBase::spawn(engine.getRoot(), eraser);
    touches.begin(1, {-100, 0});
    frame();
    ASSERT_EQ(single->getTrackedTouchId(), 1);

    // A set the eraser empties stops the dispatch before the game; one with a
    // touch the game does not want shows it that its touch is gone.
    eraser->erase = {1};
    touches.move(1, {-90, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 1);
    touches.begin(3, {100, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 0);
    EXPECT_THAT(sibling->seen, ElementsAre(3));
    touches.end(1, {-90, 0});
    touches.end(3, {100, 0});
    frame();
    frame();

    sibling->seen.clear();
    touches.begin(2, {-100, 0});
    frame();
    EXPECT_EQ(single->getTrackedTouchId(), 2);
    EXPECT_THAT(sibling->seen, IsEmpty());
}

}  // namespace
}  // namespace engine::ui_testing
