// The game's script classes, driven by scripts in a fresh state with a running
// engine.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "game/plist_backends.h"
#include "game/tests/game_scene_fixture.h"
#include "game/tests/game_test_support.h"
#include "game/user_data.h"

namespace {

class GameClassBindings : public game_test::GameSceneTest {};

TEST_F(GameClassBindings, EveryGlobalExistsBesideTheEngineClasses) {
    // Looking names up through _G lets a missing one fail with its own name as the message.
    // UserData and GameOptions have a get() that gives nil here because this test installs
    // neither, while ImageManager hands out the same object each time.
    run(R"lua(
        for _, name in ipairs({ "KirvoltEngine", "MainGame", "CollidableActor", "Walls", "Ticker", "LuaAction",
                                "LuaMemberAction", "KirvoltPlaylist", "ImageManager", "UserData", "GameOptions",
                                "createKirvoltPlaylist", "getOwnerToWorldMxTimesLocation", "getRealURI",
                                "Engine", "BasicGame", "SpriteActor", "TimedAction", "Playlist", "URI" }) do
            assert(_G[name] ~= nil, name)
        end
        assert(UserData.get() == nil and GameOptions.get() == nil)
        assert(ImageManager.get() == ImageManager.get())
        local playlist = createKirvoltPlaylist(1, 2)
        assert(playlist.loop_last_track == false)
        playlist.loop_last_track = true
        assert(playlist.loop_last_track == true)
    )lua");
    // The leading `table` in the message is the class itself: calling a table in Lua passes that
    // table as the first argument, ahead of 1 and 'x'. In the same way a method's self is argument
    // 1, so the URI given to loadImage below is reported as argument 2.
    EXPECT_EQ(errorOf("LuaAction(1, 'x')"),
              "test:1: no matching overloaded function for 'LuaAction(table, number, string)'");
    expectErrors({
        {"LuaMemberAction(1, 2)", "no matching overloaded function for 'LuaMemberAction(table, number, number)'"},
        {"LuaAction(1, print, 3, 4)",
         "no matching overloaded function for 'LuaAction(table, number, function, number, number)'"},
        {"createKirvoltPlaylist().loop_last_track = 1", "(bool expected, got number)"},
        {"ImageManager.get():loadImage('twin://x')",
         "bad argument 2 to 'loadImage' (engine::URI expected, got string)"},
    });
}

TEST_F(GameClassBindings, PropertiesCheckTheirValuesAndCastsFollowTheClassTree) {
    // The actors are globals, not locals, because the error cases further down run as separate
    // chunks and look them up by name. `size` is taken while world_size is (320, 480) and still
    // reads 2 after the assignment of (1, 2), which shows that the property gives a view and not a
    // copy. `kept` is such a view, held past the destroy() for the check at the end.
    run(R"lua(
        game = root:spawn(MainGame())
        walls = game:spawn(Walls())
        ticker = game:spawn(Ticker())
        disc = game:spawn(CollidableActor())
        assert(Walls.exact_cast(ticker) == nil and ActorBase.fast_cast(walls) == walls)
        assert(MainGame.fast_cast(game) == game and BasicGame.fast_cast(game) == game)
        assert(CollidableActor.exact_cast(disc) == disc and SpriteActor.fast_cast(disc) == disc)
        walls.world_size = v2f(320, 480)
        walls.tile_size = v2f(16, 64)
        walls.speed = 100
        assert(walls.world_size.x == 320 and walls.tile_size.y == 64 and walls.speed == 100)
        local size = walls.world_size
        walls.world_size = v2f(1, 2)
        assert(size.y == 2, "a view follows the walls")
        ticker.digit_size = v2f(8, 16)
        assert(ticker.digit_size.x == 8 and ticker.max_digits == 8 and ticker.value == 0)
        assert(disc:collides(disc) == false)
        kept = walls.world_size
        walls:destroy()
    )lua");
    // Numbers that no unsigned int can represent, NaN and -1e300, are refused like a wrong type.
    // Reading digit_size gives a const view, so a component cannot be set through it and a script
    // has to assign a whole v2f.
    expectErrors({
        {"game.paused = 1", "bad argument 2 to '<unnamed function>' (bool expected, got number)"},
        {"game.paused = nil", "(bool expected, got nil)"},
        {"walls.speed = 'fast'", "(float expected, got string)"},
        {"ticker.max_digits = 0/0", "(unsigned int expected, got number)"},
        {"ticker.value = -1e300", "(unsigned int expected, got number)"},
        {"ticker.digit_size = nil", "(Vector2<float> expected, got nil)"},
        {"ticker.digit_size.x = 3", "got const v2f)"},
        {"disc:collides(ticker)", "bad argument 2 to 'collides' (kt::CollidableActor* expected, got Ticker)"},
        {"disc:collides()", "(kt::CollidableActor* expected, got no value)"},
        {"ticker.collides(ticker, disc)", "non-readable property 'Ticker.collides'"},
    });
    // Extra constructor arguments are ignored; huge speeds are stored as the float they become.
    run("local w = Walls(1, 2, 3); w.speed = 1e300; assert(w.speed == math.huge)");
    // A frame runs after destroy() before the view is tried. `kept` refers into the walls, so
    // reading it must then raise an error instead of returning a stale number.
    frames(1);
    EXPECT_NE(errorOf("return kept.x").find("attempt to use a destroyed"), std::string::npos);
}

TEST_F(GameClassBindings, UserDataChecksTheModeString) {
    game_test::TempHome home;
    // The backend is moved into UserData, and its file lies under the temporary home, so the score
    // stored here stays out of the real user's data.
    kt::UserData::install(std::make_unique<storage::PlistFileBackend>(home.file("user.plist"), true));
    run("local data = UserData.get(); data:setHighScore('classic', 500); assert(data:getHighScore('classic') == 500)");
    run("local data = UserData.get(); data.first_time_played = false; assert(data.first_time_played == false)");
    // Lua itself would turn a number into a string where one is wanted; the binding must not, so 1
    // is refused as a mode.
    EXPECT_EQ(errorOf("UserData.get():getHighScore(1)"),
              "test:1: bad argument 2 to 'getHighScore' (std::string expected, got number)");
    expectErrors({{"UserData.get():setShields('x')", "(int expected, got string)"},
                  {"UserData.get().first_time_played = 0", "(bool expected, got number)"}});
}

TEST_F(GameClassBindings, OwnerToWorldAndRealUri) {
    // `lone` was never spawned and has no owner, so the point comes back unchanged, but as a new
    // object. `child` has an owner with a location, rotation and scale, and it is that owner's
    // transform which must be applied.
    run(R"lua(
        game = root:spawn(Game())
        parent = game:spawn(ActorBase(), { location = v3f(10, 20, 3), rotation = v3f(0, 0, 30), scale = v3f(2, 3, 1) })
        child = parent:spawn(ActorBase())
        lone = ActorBase()
        local p = v3f(1, 2, 0)
        local copy = getOwnerToWorldMxTimesLocation(lone, p)
        assert(copy.x == 1 and copy.y == 2 and copy.z == 0 and not rawequal(copy, p))
        result = getOwnerToWorldMxTimesLocation(child, p)
    )lua");
    // T · Rz(30°) · S applied to (1, 2, 0), worked out apart.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // Scale comes first: (1, 2) becomes (2, 6). Turning by 30 degrees gives x = 0.866 * 2 - 0.5 *
    // 6 = -1.268 and y = 0.5 * 2 + 0.866 * 6 = 6.196, and adding the location gives about (8.732,
    // 26.196). z stays at the parent's 3.
    const double sx = 2 * 1, sy = 3 * 2;
    run(("assert(math.abs(result.x - " + std::to_string(10 + c * sx - s * sy) + ") < 1e-4, result.x)").c_str());
    run(("assert(math.abs(result.y - " + std::to_string(20 + s * sx + c * sy) + ") < 1e-4, result.y)").c_str());
    run("assert(math.abs(result.z - 3) < 1e-4, result.z)");
    expectErrors({{"getOwnerToWorldMxTimesLocation(v3f(1, 2, 3), v3f(1, 1, 1))",
                   "bad argument 1 to 'getOwnerToWorldMxTimesLocation' (engine::ActorBase* expected, got v3f)"},
                  {"getOwnerToWorldMxTimesLocation(child, 5)", "(Vector3<float> expected, got number)"}});

    auto* file = new engine::SpriteActor;
    engine::ActorBase::spawn(engine.getRoot(), file);
    file->setTexture(
        0, std::make_shared<game_test::FileTexture>(engine::Vector2<int>{8, 8}, engine::URI("texture", "ui/disc")));
    auto* bare = new engine::SpriteActor;
    engine::ActorBase::spawn(engine.getRoot(), bare);
    // An empty URI leaves FileTexture without a resource, so getTexture() returns null. getRealURI
    // must answer that with an empty string, not an error.
    bare->setTexture(0, std::make_shared<game_test::FileTexture>(engine::Vector2<int>{8, 8}, engine::URI()));
    qvlb::pushBound(L, file, false);
    lua_setglobal(L, "file");
    qvlb::pushBound(L, bare, false);
    lua_setglobal(L, "bare");
    run("assert(getRealURI(file.texture) == 'texture://ui/disc' and getRealURI(bare.texture) == '')");
    EXPECT_NE(errorOf("getRealURI('texture://x')").find("bad argument 1 to 'getRealURI'"), std::string::npos);
}

class GameClassBindingsWithoutAudio : public engine::lua::testing::LuaStateTest {
protected:
    // The test initializes the state itself, after changing which areas get registered.
    bool registerBindings() const override { return false; }
};

TEST_F(GameClassBindingsWithoutAudio, ThePlaylistIsReportedAndSkippedAndTheRestBinds) {
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    // The order matters: initialize() runs the registrations, so the audio area has to be removed
    // before it, with the earlier state already shut down.
    state.shutdown();
    engine::setLuaAreaRegistration(engine::LuaArea::Audio, nullptr);
    ASSERT_TRUE(state.initialize(true));
    // The registration is set outside any one state and would outlast this test, so it is put back
    // for the tests that follow.
    engine::setLuaAreaRegistration(engine::LuaArea::Audio, &engine::registerAudioLuaBindings);
    // The fixture's pointer still refers to the state that was shut down; the run() below needs
    // the new one.
    L = state.state;
    // KirvoltPlaylist derives from Playlist, which the audio area binds. With the base absent the
    // subclass is logged and left out, and the classes that do not depend on it must still be
    // there.
    EXPECT_TRUE(log.contains("error: attempted to bind subclass 'KirvoltPlaylist' before its base class was bound!"))
        << log.joined();
    run("assert(KirvoltPlaylist == nil and Playlist == nil and GameOptions and UserData and Ticker and getRealURI)");
}

// The game's script actions made with the script at its memory limit, 100 times
// each: the action made before the push that fails is released, not lost
// (LeakSanitizer checks at the end of the run).
class GamePushFailureLeaks : public game_test::GameSceneTest {};

TEST_F(GamePushFailureLeaks, ScriptActionsMadeAtTheLimitAreReleased) {
    // `f` is a global so that the argument lists below can name it.
    run("f = function() end");
    // Each entry is a class followed by its constructor arguments. The expected count is 0 because
    // an attempt that succeeded would not have gone through the failing push that this test is
    // about.
    for (const char* make : {"LuaAction, 1, f", "LuaAction, 1, f, 'an argument'",
                             "LuaMemberAction, 1, 'a method name longer than a short string'"})
        EXPECT_EQ(engine::lua::testing::callsSucceedingAtMemoryLimit(L, make), 0) << make;
}

}  // namespace
