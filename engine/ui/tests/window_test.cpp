// Windows: the callback traces of one window's input passes, drags, anchoring, hit
// tests and the window's own lifecycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/material.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::ElementsAreArray;

// One touch operation of a frame: 'b' begin, 'm' move, 'e' end, 'c' cancel.
struct Op {
    // play() has no default case, so a letter outside these four does nothing and the frame still
    // runs.
    char kind;
    int32_t id;
    float x, y;
    // Only a begin and an end pass the count on; play() ignores it for moves and cancels.
    int32_t taps = 0;
};
using Script = std::vector<std::vector<Op>>;

// Gives every test a 400 by 400 scene with one 100 by 100 window under the root, whose callbacks
// the recorder logs as lines such as "frame 2: box on_hover". The window is centred on the origin,
// so x and y from -50 to 50 are inside it and the touches at x = 150 are well outside.
class UiWindow : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        scene = buildUiScene(engine, {400, 400});
        touches.scene = &scene;
        box = spawnWindow(scene.root, {100, 100});
        recorder.watch(box, "box");
    }

    // Each inner list is one frame: its operations are all queued first and then seen together in
    // a single input pass. That is how a row lets two touches begin in the same frame.
    void play(const Script& script) {
        for (const std::vector<Op>& ops : script) {
            for (const Op& op : ops) {
                switch (op.kind) {
                    case 'b': touches.begin(op.id, {op.x, op.y}, op.taps); break;
                    case 'm': touches.move(op.id, {op.x, op.y}); break;
                    case 'e': touches.end(op.id, {op.x, op.y}, op.taps); break;
                    case 'c': touches.cancel(op.id, {op.x, op.y}); break;
                }
            }
            frame();
        }
    }

    UiScene scene;
    Window* box = nullptr;
};

TEST_F(UiWindow, CallbackTracesOfTouchScripts) {
    struct Row {
        const char* name;
        bool draggable;
        Script script;
        std::vector<std::string> expected;
    };
    // The expected order follows processInputEvents(): enter, hover or exit first, then the drag
    // callbacks, then the closing exit and release. A touch that ends inside still counts as a
    // hover in that pass, which is why the last frame lists on_hover before on_exit. Ending
    // outside gives no release, because the release needs the touch inside in the pass that ends
    // it.
    const std::vector<Row> rows = {
        {"starts and ends inside",
         false,
         {{{'b', 1, 0, 0}}, {{'m', 1, 10, 0}}, {{'e', 1, 10, 0}}},
         {"frame 1: box on_enter", "frame 2: box on_hover", "frame 3: box on_hover", "frame 3: box on_exit",
          "frame 3: box on_release"}},
        {"starts inside, moves out, ends outside",
         false,
         {{{'b', 1, 0, 0}}, {{'m', 1, 150, 0}}, {{'e', 1, 150, 0}}},
         {"frame 1: box on_enter", "frame 2: box on_exit"}},
        {"leaves and comes back",
         false,
         {{{'b', 1, 0, 0}}, {{'m', 1, 150, 0}}, {{'m', 1, 20, 0}}, {{'e', 1, 20, 0}}},
         {"frame 1: box on_enter", "frame 2: box on_exit", "frame 3: box on_enter", "frame 4: box on_hover",
          "frame 4: box on_exit", "frame 4: box on_release"}},
        {"two touches: only the last to end releases",
         false,
         {{{'b', 1, 0, 0}, {'b', 2, 10, 10}}, {{'e', 1, 0, 0}}, {{'e', 2, 10, 10}}},
         {"frame 1: box on_enter", "frame 2: box on_hover", "frame 3: box on_hover", "frame 3: box on_exit",
          "frame 3: box on_release"}},
        {"a cancelled touch inside releases too",
         false,
         {{{'b', 1, 0, 0}}, {{'c', 1, 0, 0}}},
         {"frame 1: box on_enter", "frame 2: box on_hover", "frame 2: box on_exit", "frame 2: box on_release"}},
        {"a touch that starts outside and slides in is not claimed",
         false,
         {{{'b', 1, 150, 0}}, {{'m', 1, 0, 0}}, {{'e', 1, 0, 0}}},
         {}},
        {"a touch with taps is never dragged",
         true,
         {{{'b', 1, 0, 0, 1}}, {{'m', 1, 30, 0}}, {{'e', 1, 30, 0, 1}}},
         {"frame 1: box on_enter", "frame 2: box on_hover", "frame 3: box on_hover", "frame 3: box on_exit",
          "frame 3: box on_release"}},
        {"the drag ends before the exit and release pair",
         true,
         {{{'b', 1, 0, 0}}, {{'m', 1, 20, 0}}, {{'e', 1, 20, 0}}},
         {"frame 1: box on_enter", "frame 2: box on_hover", "frame 2: box on_drag", "frame 3: box on_hover",
          "frame 3: box on_drag", "frame 3: box on_drag_end", "frame 3: box on_exit", "frame 3: box on_release"}},
    };
    // All rows share one window, and earlier rows drag it away, so its location and drag settings
    // are set again and the recorder is emptied before each script.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        box->setLocation({0, 0, 1});
        box->setDraggable(row.draggable);
        box->setDragBehavior(Window::DragByOffset);
        recorder.clear();
        // Read before the script plays, so that the first played frame comes out as 1. With a
        // count of 7 here, a line "frame 8: box on_enter" turns into "frame 1: box on_enter".
        const uint32_t first = engine.getFrameCount();
        play(row.script);
        // Renumber from the row's first frame.
        std::vector<std::string> lines;
        for (const std::string& line : recorder.lines()) {
            // The number starts after the six characters of "frame ", and stoul stops at the colon
            // that follows it.
            const unsigned n = std::stoul(line.substr(6));
            lines.push_back("frame " + std::to_string(n - first) + line.substr(line.find(':')));
        }
        // Compares order and length as well, so one callback too many fails the row, and the empty
        // list of the unclaimed touch demands complete silence.
        EXPECT_THAT(lines, ElementsAreArray(row.expected));
        // Besides being part of the result, these two guard the next row, which has to start with
        // no followed touch and no drag under way.
        EXPECT_FALSE(box->hasTrackedEvents());
        EXPECT_FALSE(box->isDragging());
    }
}

// Movement alone starts a drag on a draggable window unless the touch carries taps. The move
// passes no tap count, so the two taps given at the begin have to stay with the touch for this to
// hold.
TEST_F(UiWindow, TapsKeepTheWindowInPlace) {
    box->setDraggable(true);
    touches.begin(1, {0, 0}, 2);
    frame();
    touches.move(1, {30, 10});
    frame();
    EXPECT_FALSE(box->isDragging());
    EXPECT_EQ(box->getLocation(), (Vector3<float>{0, 0, 1}));
}

// The begin frame moves nothing and so starts no drag. The next three frames each report a delta,
// the last one (0, 0) because the end arrives where the touch already was and on_drag still runs
// before on_drag_end.
TEST_F(UiWindow, DragByOffsetMovesByTheTouchDisplacement) {
    box->setDraggable(true);
    box->setDragBehavior(Window::DragByOffset);
    touches.begin(1, {10, 10});
    frame();
    touches.move(1, {30, 15});
    frame();
    touches.move(1, {35, -5});
    frame();
    touches.end(1, {35, -5});
    frame();
    // The deltas add up to the final place: 20 + 5 + 0 = 25 and 5 - 20 + 0 = -15, while z keeps
    // the 1 it had.
    EXPECT_TRUE(near(box->getLocation(), {25, -15, 1}));
    // An assert rather than an expect, since the lines below index the list.
    ASSERT_EQ(recorder.dragDeltas().size(), 3u);
    EXPECT_TRUE(near(recorder.dragDeltas()[0], {20, 5}));
    EXPECT_TRUE(near(recorder.dragDeltas()[1], {5, -20}));
    EXPECT_TRUE(near(recorder.dragDeltas()[2], {0, 0}));
}

// Every row drags the same way, from (0, 0) to (20, 8). The diagonals use the x movement alone and
// ignore the 8, so they end at y = -20 and y = 20. The value 17 matches no behaviour and leaves
// the window where it was, although a drag is going on.
TEST_F(UiWindow, AxisAndDiagonalDragsMoveAlongTheirLine) {
    struct Row {
        Window::DragBehavior behavior;
        Vector3<float> expected;
    } rows[] = {{Window::DragXAxisOnly, {20, 0, 1}},
                {Window::DragYAxisOnly, {0, 8, 1}},
                {Window::DragLeftDiagonalOnly, {20, -20, 1}},
                {Window::DragRightDiagonalOnly, {20, 20, 1}},
                {static_cast<Window::DragBehavior>(17), {0, 0, 1}}};
    // Each row uses a fresh touch id, so no row continues the touch of the one before.
    int32_t id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behavior);
        box->setLocation({0, 0, 1});
        box->setDraggable(true);
        box->setDragBehavior(row.behavior);
        touches.begin(id, {0, 0});
        frame();
        touches.move(id, {20, 8});
        frame();
        EXPECT_TRUE(near(box->getLocation(), row.expected));
        // Ending the touch also ends the drag; the next row would otherwise begin with the window
        // already dragging.
        touches.end(id, {20, 8});
        frame();
        ++id;
    }
}

// The window goes where the touch is and stays under it, instead of adding the
// touch's world position to its own every frame.
TEST_F(UiWindow, SnapToLocationKeepsTheWindowUnderTheTouch) {
    box->setDraggable(true);
    box->setDragBehavior(Window::DragSnapToLocation);
    touches.begin(1, {10, 10});
    frame();
    // Ten steps, from (14, 8) to (50, -10). Checking after every frame shows a growing error at
    // the step where it begins, not just at the end.
    for (int i = 1; i <= 10; ++i) {
        const Vector2<float> at{10.0f + 4 * i, 10.0f - 2 * i};
        touches.move(1, at);
        frame();
        const Vector3<float> world = box->getWorldLocation();
        EXPECT_TRUE(near({world.x, world.y}, at)) << "frame " << i;
    }
    // The touch ends where the last move left it, so this frame only closes the drag.
    touches.end(1, {50, -10});
    frame();
    EXPECT_FALSE(box->isDragging());
}

// A 40 by 20 sprite has half sizes 20 and 10; the scale (2, 3) turns them into 40 and 30. Points
// are relative to the sprite's centre with y pointing up. Unknown and the undefined value 42 fall
// back to the centre, and so does a null actor.
TEST_F(UiWindow, AnchorPointsOfTheNinePoints) {
    auto* sprite = spawnWindow(scene.root, {40, 20});
    sprite->setScale({2, 3, 1});
    struct Row {
        Window::Anchor anchor;
        Vector2<float> plain, scaled;
    } rows[] = {
        {Window::Anchor_TL, {-20, 10}, {-40, 30}},
        {Window::Anchor_L, {-20, 0}, {-40, 0}},
        {Window::Anchor_BL, {-20, -10}, {-40, -30}},
        {Window::Anchor_T, {0, 10}, {0, 30}},
        {Window::Anchor_C, {0, 0}, {0, 0}},
        {Window::Anchor_B, {0, -10}, {0, -30}},
        {Window::Anchor_TR, {20, 10}, {40, 30}},
        {Window::Anchor_R, {20, 0}, {40, 0}},
        {Window::Anchor_BR, {20, -10}, {40, -30}},
        {Window::Anchor_Unknown, {0, 0}, {0, 0}},
        {static_cast<Window::Anchor>(42), {0, 0}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.anchor);
        EXPECT_EQ(Window::anchorPoint(sprite, row.anchor, false), row.plain);
        EXPECT_EQ(Window::anchorPoint(sprite, row.anchor, true), row.scaled);
    }
    EXPECT_EQ(Window::anchorPoint(nullptr, Window::Anchor_TL, true), (Vector2<float>{0, 0}));
}

TEST_F(UiWindow, AnchoringPlacesTheWindowInItsParent) {
    auto* parent = spawnWindow(scene.root, {100, 50});
    auto* child = spawnWindow(parent, {20, 10});
    // A scale other than 1 shows that the child's own anchor point is taken at its scaled size:
    // the half width is 20, not 10.
    child->setScale({2, 1, 1});
    child->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {10, -5, 2}});
    frame();
    // Parent point minus child point plus offset: x is -50 + 20 + 10 = -20, y is 25 - 5 - 5 = 15,
    // and z is the offset's 2.
    EXPECT_EQ(child->getLocation(), (Vector3<float>{-50 + 10 + 20, 25 - 5 - 5, 2}));
    // The parent grows: the child follows on the next tick.
    parent->setSize({200, 50});
    // Resizing the parent does not touch the child; the child's own tick reads the new size, and
    // its x becomes -100 + 20 + 10 = -70.
    frame();
    EXPECT_EQ(child->getLocation(), (Vector3<float>{-100 + 10 + 20, 15, 2}));

    // One Unknown point turns anchoring off: the location stays where it was put.
    auto* loose = spawnWindow(parent, {10, 10}, {7, 8, 3});
    loose->setAnchor({Window::Anchor_TL, Window::Anchor_Unknown, {1, 1, 1}});
    frame();
    EXPECT_EQ(loose->getLocation(), (Vector3<float>{7, 8, 3}));

    // Under a plain actor there is no parent window to pin to.
    auto* plain = new ActorBase;
    ActorBase::spawn(scene.root, plain);
    auto* orphan = spawnWindow(plain, {10, 10}, {4, 5, 6});
    // Both points are valid here, so the missing parent window is the only thing that keeps the
    // location.
    orphan->setAnchor({Window::Anchor_C, Window::Anchor_C, {}});
    frame();
    EXPECT_EQ(orphan->getLocation(), (Vector3<float>{4, 5, 6}));
}

TEST_F(UiWindow, CreatedPlacesTheWindowAtZOneAndGivesItTheWhiteTexture) {
    auto* window = new Window;
    ActorSpawnInfo info;
    // A location that differs in all three numbers, to show that created() overrides what the
    // spawn info asks for.
    info.location = {30, 40, 5};
    ActorBase::spawn(scene.root, window, info);
    EXPECT_EQ(window->getLocation(), (Vector3<float>{0, 0, 1}));
    // Asserted because the next line goes through the binding.
    ASSERT_TRUE(window->getMaterialBinding());
    EXPECT_TRUE(window->getMaterialBinding()->textures[0]);
    EXPECT_TRUE(window->getReceiveInput());
    EXPECT_FALSE(window->isDraggable());
    // A constructed window takes no input until initialize runs.
    Window constructed;
    EXPECT_FALSE(constructed.getReceiveInput());
    EXPECT_EQ(constructed.getAnchor().local_anchor, Window::Anchor_Unknown);
}

// The box is resized to 100 by 50, so its edges lie at x = 50 and y = 25 and still count as hits.
// The misses lie 2 units beyond an edge, clear of rounding. The window without a size is hit at
// (0, 0) and already missed at (2, 0).
TEST_F(UiWindow, HitTestIncludesTheEdgesAndAZeroSizeWindowOnlyAtItsCentre) {
    Window* flat = spawnWindow(scene.root, {0, 0});
    const Matrix4 identity = Matrix4::identity();
    // Takes scene coordinates and gives the event the screen location that hitTest() expects.
    auto at = [&](float x, float y) {
        input::TouchEvent event;
        event.location = scene.screen({x, y});
        return event;
    };
    box->setSize({100, 50});
    struct Row {
        float x, y;
        bool boxHit, flatHit;
    } rows[] = {{0, 0, true, true},    {50, 25, true, false},  {-50, -25, true, false}, {50, 0, true, false},
                {52, 0, false, false}, {0, -27, false, false}, {2, 0, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.x << ", " << row.y);
        const input::TouchEvent event = at(row.x, row.y);
        EXPECT_EQ(box->hitTest(scene.camera, identity, &event), row.boxHit);
        EXPECT_EQ(flat->hitTest(scene.camera, identity, &event), row.flatHit);
    }
    const input::TouchEvent event = at(0, 0);
    // The same event would hit with a camera; without one the answer is a miss.
    EXPECT_FALSE(box->hitTest(nullptr, identity, &event));
}

TEST_F(UiWindow, ClearTrackedEventsExitsOnceAndKeepsTheDrag) {
    box->setDraggable(true);
    box->setDragBehavior(Window::DragByOffset);
    touches.begin(1, {0, 0});
    frame();
    touches.move(1, {5, 0});
    frame();
    ASSERT_TRUE(box->isDragging());
    recorder.clear();
    // The first call empties the list of followed touches, so the second has nothing to leave and
    // fires no on_exit. The drag flag is not part of what gets cleared.
    box->clearTrackedEvents();
    box->clearTrackedEvents();
    EXPECT_THAT(recorder.lines(), ElementsAreArray({"frame 3: box on_exit"}));
    EXPECT_FALSE(box->hasTrackedEvents());
    EXPECT_FALSE(box->isHovered());
    EXPECT_TRUE(box->isDragging());
}

TEST_F(UiWindow, GetRootWindowStartsAtTheParent) {
    auto* child = spawnWindow(box, {10, 10});
    // The search goes up from the parent, so the root window finds no root above itself, and a
    // window without a parent finds none either.
    EXPECT_EQ(child->getRootWindow(), scene.root);
    EXPECT_EQ(box->getRootWindow(), scene.root);
    EXPECT_EQ(scene.root->getRootWindow(), nullptr);
    Window loose;
    EXPECT_EQ(loose.getRootWindow(), nullptr);
}

// A failing callback is reported and the pass goes on to the next one.
TEST_F(UiWindow, AFailingCallbackDoesNotStopThePass) {
    // The chunk is run once and returns the function that raises the error; luaL_ref takes that
    // function off the stack and its reference goes to the callback. This replaces the recorder's
    // on_enter, hence no on_enter line is expected below.
    box->setOnEnter(qvlb::Function(L, [&] {
        luaL_loadstring(L, "return function() error('enter failed') end");
        lua_call(L, 0, 1);
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }()));
    touches.begin(1, {0, 0});
    frame();
    touches.end(1, {0, 0});
    frame();
    EXPECT_TRUE(log.contains("enter failed")) << log.joined();
    // The hover in the second frame proves that the failed first pass still stored the touch and
    // the hovered state.
    EXPECT_THAT(recorder.lines(),
                ElementsAreArray({"frame 2: box on_hover", "frame 2: box on_exit", "frame 2: box on_release"}));
}

}  // namespace
}  // namespace engine::ui_testing
