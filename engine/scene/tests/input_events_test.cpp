/*
 * Checks the life of an input event inside the engine: being added, dispatched in id order, moved
 * on to its next state, and then kept or deleted. The fixture puts one recording game under the
 * root, and each step advances the clock and runs one update. The engine owns the events it
 * accepts, and an update may delete them, so the tests copy ids beforehand and don't touch an
 * event after the step that retires it. The last tests cover script handles to events and the
 * order of teardown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/lua/lua_state.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using input::TouchEvent;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Journals the ids and states it is handed.
class IdGame : public Game {
public:
    // Builds one line per call, such as "7:0 " for a touch with id 7 in state 0, or "7 8 " for two
    // events that are not touches. The line is stored even for an empty set, so an empty record
    // proves that the game was not called. It is written before the base class runs, since a
    // script may change the set.
    void onInputEvents(input::InputEventSet& events, float dt) override {
        std::string line;
        for (input::InputEvent* e : events) {
            line += std::to_string(e->getId());
            if (auto* touch = TouchEvent::fastCast(e)) line += ":" + std::to_string(touch->type);
            line += " ";
        }
        seen.push_back(line);
        Game::onInputEvents(events, dt);
    }
    std::vector<std::string> seen;
};

class InputEvents : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        start(engine);
        game = new IdGame;
        ActorBase::spawn(engine.getRoot(), game);
    }
    void TearDown() override {
        // Pending events and the game go with the engine, before the base fixture takes down what
        // they use.
        engine.destroy();
        SceneTest::TearDown();
    }
    void step(double seconds) {
        clock.advance(seconds);
        engine.update();
    }

    Engine engine;
    // Owned by the actor tree, not by the fixture.
    IdGame* game = nullptr;
};

TEST_F(InputEvents, EventsTravelInIdOrderAndOnlyWhenThereAreAny) {
    step(0.01);
    EXPECT_TRUE(game->seen.empty());

    auto* a = new input::FrameEvent;
    auto* b = new input::FrameEvent;
    ASSERT_LT(a->getId(), b->getId());
    // Added in reverse, so the expected order can come only from the ids.
    EXPECT_TRUE(engine.addInputEvent(b));
    EXPECT_TRUE(engine.addInputEvent(a));
    // Adding the same event again changes nothing; a different one under a taken id is
    // refused and stays the caller's.
    EXPECT_TRUE(engine.addInputEvent(a));
    // Lives on the stack, so the engine must not take ownership of it.
    input::FrameEvent impostor;
    impostor.id = a->id;
    EXPECT_FALSE(engine.addInputEvent(&impostor));
    // True although the impostor was refused: the lookup goes by id, not by object.
    EXPECT_TRUE(engine.hasInputEvent(&impostor));
    const std::string expected = std::to_string(a->id) + " " + std::to_string(b->id) + " ";
    step(0.01);
    EXPECT_THAT(game->seen, ElementsAre(expected));
    // Frame events live for one dispatch.
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
}

TEST_F(InputEvents, TouchHeldForThreeFramesLastsTheSumOfTheirSteps) {
    auto* touch = new TouchEvent;
    touch->type = TouchEvent::TouchStart;
    touch->location = {0.1f, 0.1f};
    touch->lastLocation = touch->location;
    engine.addInputEvent(touch);
    EXPECT_EQ(touch->addedLocation, (Vector2<float>{0.1f, 0.1f}));
    // Copied now, because the last step deletes the touch and the expected lines are built after
    // that.
    const int id = touch->getId();
    step(0.011);  // dispatched as TouchStart: not counted
    EXPECT_EQ(touch->type, TouchEvent::Touching);
    EXPECT_EQ(touch->lastLocation, (Vector2<float>{0.1f, 0.1f}));
    std::vector<Vector2<float>> lastSeen;
    for (auto [dt, x] : {std::pair{0.013, 0.2f}, {0.017, 0.3f}, {0.019, 0.4f}}) {
        // Each round moves the touch before the update, so the last location read afterwards shows
        // whether it was brought up to date.
        touch->location = {x, 0};
        step(dt);
        lastSeen.push_back(touch->lastLocation);
    }
    // The three Touching steps add up to 0.049. Neither the start step of 0.011 nor the end step
    // of 0.023 belongs to the sum. This has to be read here, while the touch still exists.
    EXPECT_NEAR(touch->duration, 0.013f + 0.017f + 0.019f, 1e-6);
    // After each dispatch the last location catches up with the location.
    EXPECT_EQ(lastSeen.back(), (Vector2<float>{0.4f, 0}));
    touch->type = TouchEvent::TouchEnd;
    step(0.023);  // the end is dispatched once, not counted, then retired
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
    const std::string s = std::to_string(id);
    EXPECT_THAT(game->seen, ElementsAre(s + ":0 ", s + ":1 ", s + ":1 ", s + ":1 ", s + ":2 "));
}

// The rows create their events from top to bottom, so ids rise with the rows and the surviving ids
// can be compared in order.
TEST_F(InputEvents, RetireKeepsOnlyLiveTouchesAndLastingEvents) {
    struct Row {
        const char* what;
        input::InputEvent* event;
        bool stays;
    };
    auto touch = [](int type) {
        auto* t = new TouchEvent;
        t->type = type;
        return t;
    };
    // Mouse events take the same state values as touches here.
    auto mouse = [](int type) {
        auto* m = new input::MouseEvent;
        m->type = type;
        return m;
    };
    auto key = [](int state) {
        auto* k = new input::KeyEvent;
        k->keyState = state;
        return k;
    };
    const Row rows[] = {
        {"frame event", new input::FrameEvent, false},
        {"touch start", touch(TouchEvent::TouchStart), true},
        {"touching", touch(TouchEvent::Touching), true},
        {"touch end", touch(TouchEvent::TouchEnd), false},
        {"touch cancelled", touch(TouchEvent::TouchCancelled), false},
        {"touch in no state yet", touch(TouchEvent::TouchUnknown), true},
        {"mouse end", mouse(TouchEvent::TouchEnd), false},
        {"scroll wheel", new input::ScrollWheelEvent, false},
        {"key up", key(input::KeyEvent::KeyUp), false},
        {"key down", key(input::KeyEvent::KeyDown), true},
        {"hover", new input::MouseHoverEvent, true},
    };
    for (const Row& row : rows) engine.addInputEvent(row.event);
    // Worked out before the step: afterwards the events that don't stay are deleted, and asking
    // them for an id would read freed memory.
    std::vector<int32_t> expected;
    for (const Row& row : rows)
        if (row.stays) expected.push_back(row.event->getId());
    step(0.01);
    std::vector<int32_t> left;
    for (input::InputEvent* e : engine.getPendingInputEvents()) {
        left.push_back(e->getId());
        if (auto* t = TouchEvent::fastCast(e)) {
            EXPECT_NE(t->type, TouchEvent::TouchEnd);
            EXPECT_NE(t->type, TouchEvent::TouchCancelled);
            // The touch added as TouchStart does survive, but its dispatch moves it on to another
            // state.
            EXPECT_NE(t->type, TouchEvent::TouchStart);
        }
    }
    EXPECT_EQ(left, expected);
}

TEST_F(InputEvents, ScriptHandlesOnRetiredEventsGoStale) {
    game->setLuaTable(luaTable("{ onInputEvents = function(t, g, events) kept = events end }"));
    auto* touch = new TouchEvent;
    // An ended touch is dispatched once and then deleted, so a single step is enough to make the
    // handle stale.
    touch->type = TouchEvent::TouchEnd;
    engine.addInputEvent(touch);
    setGlobal("touch", touch);
    // Shows that the handle works before the step, so the later error comes from the deletion and
    // not from the binding.
    run("assert(touch:getId() > 0)");
    step(0.01);
    EXPECT_THAT(errorOf("return touch:getId()"), HasSubstr("attempt to use a destroyed engine::input::TouchEvent"));
    // The set handed to the script lived for the dispatch only.
    EXPECT_THAT(errorOf("return kept:size()"), HasSubstr("attempt to use a destroyed engine::input::InputEventSet"));
}

// An event may hold a reference to a Lua table, which can be released only while the Lua state
// exists. Destroying the engine must therefore delete the pending events itself.
TEST_F(InputEvents, PendingEventsWithScriptTablesGoBeforeTheScriptState) {
    struct Watched : TouchEvent {
        explicit Watched(bool* deleted) : deleted(deleted) {}
        ~Watched() override {
            // The table's reference is released after this, still on a live state.
            *deleted = true;
            EXPECT_TRUE(lua::LuaState::instance());
        }
        // Points outside the object, so the result can be read once the event is gone.
        bool* deleted;
    };
    bool deleted = false;
    auto* touch = new Watched(&deleted);
    touch->type = TouchEvent::Touching;
    touch->setLua(luaTable("{ note = 'held' }"));
    engine.addInputEvent(touch);
    // TearDown destroys the engine once more, so a second destroy has to be harmless.
    engine.destroy();
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
}

// Converting the touch needs a camera; with null the result is zero whatever the touch's own
// location.
TEST_F(InputEvents, LocationWithoutACameraIsTheOrigin) {
    TouchEvent touch;
    touch.location = {0.25f, -0.5f};
    EXPECT_EQ(touch.getLocation(nullptr), (Vector3<float>{0, 0, 0}));
}

}  // namespace
}  // namespace engine::scene_test
