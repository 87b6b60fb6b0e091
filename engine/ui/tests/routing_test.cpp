// The root window's routing: which window of a tree takes a touch, what goes back
// to the caller, and callbacks that destroy windows or the game mid-pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs a hook after its on_enter or on_hover.
class HookWindow : public Window {
public:
    void onEnter(input::InputEventSet& events, float dt) override {
        Window::onEnter(events, dt);
        if (onEnterHook) onEnterHook();
    }
    std::function<void()> onEnterHook;
};

class UiRouting : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        scene = buildUiScene(engine, {400, 400});
        touches.scene = &scene;
    }

    Window* window(ActorBase* parent, const char* name, float z, const Vector2<float>& size = {100, 100}) {
        Window* w = spawnWindow(parent, size, {0, 0, z});
        recorder.watch(w, name);
        return w;
    }

    // "front", 100 x 100 at the origin of `s`'s root, in front of windows at z 1.
    HookWindow* frontHookWindow(UiScene& s) {
        auto* front = new HookWindow;
        ActorBase::spawn(s.root, front);
        front->setSize({100, 100});
        front->setLocation({0, 0, 2});
        recorder.watch(front, "front");
        return front;
    }

    // The recorder's lines without their frame numbers.
    std::vector<std::string> linesWithoutFrames() {
        std::vector<std::string> lines;
        for (const std::string& line : recorder.lines()) lines.push_back(line.substr(line.find(':') + 2));
        return lines;
    }

    UiScene scene;
};

TEST_F(UiRouting, TheFrontWindowTakesTheTouchAndTheOneBehindSeesNothing) {
    window(scene.root, "back", 1);
    window(scene.root, "front", 2);
    touches.begin(1, {0, 0});
    frame();
    touches.end(1, {0, 0});
    frame();
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 1: front on_enter", "frame 2: front on_hover",
                                              "frame 2: front on_exit", "frame 2: front on_release"));
}

TEST_F(UiRouting, WindowsOfEqualDepthAreOfferedTheTouchInTreeOrder) {
    window(scene.root, "first", 1);
    window(scene.root, "second", 1);
    touches.begin(1, {0, 0});
    frame();
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 1: first on_enter"));
}

TEST_F(UiRouting, OnlyWindowsThatMayTakeInputAreCandidates) {
    struct Row {
        const char* name;
        std::function<void(Window* parent, Window* child)> arrange;
        std::vector<std::string> expected;
        bool underPlainActor = false;
    };
    const std::vector<Row> rows = {
        {"a window under a plain actor", [](Window*, Window*) {}, {}, true},
        {"a parent that blocks its children takes the touch itself",
         [](Window* parent, Window*) { parent->blocks_input_to_children = true; },
         {"parent on_enter"}},
        {"a hidden window", [](Window*, Window* child) { child->setHidden(true); }, {"parent on_enter"}},
        {"a parent that hides its children", [](Window* parent, Window*) { parent->setHiddenRecursive(true); }, {}},
        {"a hidden parent keeps its children",
         [](Window* parent, Window*) { parent->setHidden(true); },
         {"child on_enter"}},
        {"a window that does not receive input",
         [](Window*, Window* child) { child->setReceiveInput(false); },
         {"parent on_enter"}},
        {"a destroyed window", [](Window*, Window* child) { child->destroy(); }, {"parent on_enter"}},
    };
    int32_t id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ActorBase* holder = scene.root;
        if (row.underPlainActor) {
            holder = new ActorBase;
            ActorBase::spawn(scene.root, holder);
        }
        Window* parent = window(holder, "parent", 1, {200, 200});
        Window* child = window(parent, "child", 1);
        row.arrange(parent, child);
        recorder.clear();
        touches.begin(id, {0, 0});
        frame();
        EXPECT_THAT(linesWithoutFrames(), ElementsAreArray(row.expected));
        touches.end(id, {0, 0});
        frame();
        (holder == scene.root ? static_cast<ActorBase*>(parent) : holder)->destroy();
        ++id;
    }
}

TEST_F(UiRouting, AHiddenWindowThatTracksATouchStillGetsItsEnd) {
    Window* w = window(scene.root, "w", 1);
    touches.begin(1, {0, 0});
    frame();
    w->setHidden(true);
    w->setReceiveInput(false);
    touches.end(1, {0, 0});
    frame();
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 1: w on_enter", "frame 2: w on_hover", "frame 2: w on_exit",
                                              "frame 2: w on_release"));
}

TEST_F(UiRouting, WithoutACameraTheSetIsLeftExactlyAsGiven) {
    window(scene.root, "w", 1);
    input::TouchEvent touch;
    touch.type = input::TouchEvent::TouchStart;
    input::KeyEvent key;
    input::InputEventSet events{&touch, &key};
    const input::InputEventSet before = events;

    scene.root->setCamera(nullptr);
    scene.root->routeInputEvents(events, 0.016f);
    EXPECT_EQ(events, before);
    EXPECT_THAT(recorder.lines(), IsEmpty());

    // With the camera, the touch is taken and the key event comes back.
    scene.root->setCamera(scene.camera);
    scene.root->routeInputEvents(events, 0.016f);
    EXPECT_THAT(events, ElementsAre(&key));
}

TEST_F(UiRouting, ACameraSetBeforeSpawnIsDroppedAndADeletedCameraStopsRouting) {
    auto* root = new RootWindow;
    root->setCamera(scene.camera);
    ActorBase::spawn(scene.game, root);
    EXPECT_EQ(root->getCamera(), nullptr);
    EXPECT_TRUE(root->getAllowsAllMouseEvents());

    window(scene.root, "w", 1);
    scene.camera->destroy();
    frame();
    EXPECT_EQ(scene.root->getCamera(), nullptr);
    input::TouchEvent touch;
    touch.type = input::TouchEvent::TouchStart;
    input::InputEventSet events{&touch};
    scene.root->routeInputEvents(events, 0.016f);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(UiRouting, MouseEventsWithTheirFieldSetStayWithTheCallerUnlessAllAreAllowed) {
    window(scene.root, "w", 1);
    auto mouse = [&](int32_t buttons) {
        auto event = std::make_unique<input::MouseEvent>();
        event->type = input::TouchEvent::TouchStart;
        event->location = scene.screen({0, 0});
        event->buttons = buttons;
        return event;
    };
    struct Row {
        bool allowsAll;
        int32_t buttons;
        bool routed;
    } rows[] = {{false, 0, true}, {false, 1, false}, {true, 1, true}, {true, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.allowsAll << " " << row.buttons);
        auto event = mouse(row.buttons);
        input::InputEventSet events{event.get()};
        scene.root->setAllowsAllMouseEvents(row.allowsAll);
        scene.root->routeInputEvents(events, 0.016f);
        EXPECT_EQ(events.empty(), row.routed);
        // The window lets go of it before the event goes.
        input::InputEventSet end{event.get()};
        event->type = input::TouchEvent::TouchEnd;
        scene.root->routeInputEvents(end, 0.016f);
    }
}

// The candidate list holds plain pointers for the whole call: destroying windows
// (a later candidate, the caller's own window, the whole game) only flags them, so
// the pass goes on and still calls them; they go at the end of the frame.
// Windows behind see the camera as a callback of a window in front left it, even for
// a touch the front window already tested.
TEST_F(UiRouting, ACameraChangedByACallbackIsSeenByTheNextWindow) {
    struct Row {
        const char* name;
        std::function<void(OrthographicCamera*)> change;
    };
    const std::vector<Row> rows = {
        {"zoom", [](OrthographicCamera* c) { c->setZoomFactor(2); }},
        {"world size",
         [](OrthographicCamera* c) {
             c->setWorldSize({200, 200});
         }},
    };
    int32_t id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UiScene s = buildUiScene(engine, {400, 400});
        touches.scene = &s;
        // Behind, right of the front window: (150, 0) misses it until the view halves.
        auto* back = spawnWindow(s.root, {100, 100}, {75, 0, 1});
        recorder.watch(back, "back");
        HookWindow* front = frontHookWindow(s);
        front->onEnterHook = [&] { row.change(s.camera); };
        recorder.clear();
        touches.begin(id, {0, 0});
        touches.begin(id + 1, {150, 0});
        frame();
        EXPECT_THAT(linesWithoutFrames(), ElementsAre("front on_enter", "back on_enter"));
        touches.end(id, {0, 0});
        touches.end(id + 1, {150, 0});
        frame();
        s.game->destroy();
        frame();
        id += 2;
    }
}

using RoutingReentry = UiRouting;

// A callback that routes touches into the window whose pass is running: the inner
// pass works on its own list, so the outer one keeps the touch it just claimed (it
// goes on to hover and release), and a touch the inner pass claims is followed too.
TEST_F(RoutingReentry, ACallbackRoutingIntoTheSameWindowKeepsItsTouches) {
    HookWindow* front = frontHookWindow(scene);
    input::TouchEvent inner;
    inner.id = 1000;
    inner.type = input::TouchEvent::TouchStart;
    inner.location = inner.lastLocation = scene.screen({10, 10});
    int reentries = 0;
    front->onEnterHook = [&] {
        if (reentries++) return;
        input::InputEventSet nothing;
        scene.root->routeInputEvents(nothing, 0);
        input::InputEventSet another;
        another.insert(&inner);
        scene.root->routeInputEvents(another, 0);
        EXPECT_TRUE(another.empty()) << "the window took the inner touch";
    };
    touches.begin(1, {0, 0});
    frame();
    EXPECT_EQ(front->getNumTrackedEvents(), 2u);
    touches.move(1, {5, 5});
    frame();
    touches.end(1, {5, 5});
    frame();
    EXPECT_EQ(front->getNumTrackedEvents(), 0u);
    EXPECT_THAT(linesWithoutFrames(), ElementsAre("front on_enter", "front on_enter", "front on_hover",
                                                  "front on_hover", "front on_exit", "front on_release"));
}

TEST_F(UiRouting, CallbacksThatDestroyWindowsOrTheGameDoNotBreakThePass) {
    struct Row {
        const char* name;
        std::function<void(UiScene&, Window* front, Window* back)> destroy;
        bool backGoes, frontGoes;
    };
    const std::vector<Row> rows = {
        {"a later candidate", [](UiScene&, Window*, Window* back) { back->destroy(); }, true, false},
        {"its own window", [](UiScene&, Window* front, Window*) { front->destroy(); }, false, true},
        {"the root window's game", [](UiScene& s, Window*, Window*) { s.game->destroy(); }, true, true},
    };
    int32_t id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UiScene s = buildUiScene(engine, {400, 400});
        touches.scene = &s;
        auto* back = spawnWindow(s.root, {100, 100}, {150, 0, 1});
        recorder.watch(back, "back");
        HookWindow* front = frontHookWindow(s);
        // The back window follows a touch of its own.
        touches.begin(id, {150, 0});
        frame();
        ActorRef backRef(back), frontRef(front), gameRef(s.game);
        front->onEnterHook = [&] { row.destroy(s, front, back); };
        recorder.clear();
        touches.move(id, {150, 5});
        touches.begin(id + 1, {0, 0});
        frame();
        EXPECT_THAT(linesWithoutFrames(), ElementsAre("front on_enter", "back on_hover"));
        // Gone at the end of the frame in which they were destroyed.
        EXPECT_EQ(backRef.get() == nullptr, row.backGoes);
        EXPECT_EQ(frontRef.get() == nullptr, row.frontGoes);
        touches.end(id, {150, 5});
        touches.end(id + 1, {0, 0});
        frame();
        if (ActorBase* game = gameRef.get()) game->destroy();
        frame();
        id += 2;
    }
}

using RoutingIndex = UiRouting;

// Windows are hit-tested from offsets gathered on the walk until a pass runs; a
// window the front window's callback moves under a touch must be tested where it is
// now.
TEST_F(RoutingIndex, AWindowMovedByAnEarlierPassIsTestedWhereItIsNow) {
    auto* back = spawnWindow(scene.root, {50, 50}, {150, 150, 1});
    recorder.watch(back, "back");
    HookWindow* front = frontHookWindow(scene);
    front->onEnterHook = [&] { back->setLocation({-150, 0, 1}); };
    touches.begin(1, {0, 0});
    touches.begin(2, {-150, 0});
    frame();
    EXPECT_THAT(linesWithoutFrames(), ElementsAre("front on_enter", "back on_enter"));
}

// The walk tells hidden windows from the flags on its way down: an actor above the
// root window that hides its children hides the whole tree.
TEST_F(RoutingIndex, HidingAboveTheRootWindowHidesTheTree) {
    window(scene.root, "w", 1);
    ActorBase* above = scene.root->getParent();
    ASSERT_NE(above, nullptr);
    int32_t id = 1;
    for (const bool hidden : {true, false}) {
        above->setHiddenRecursive(hidden);
        recorder.clear();
        touches.begin(id, {0, 0});
        frame();
        EXPECT_EQ(recorder.lines().size(), hidden ? 0u : 1u) << hidden;
        touches.end(id, {0, 0});
        frame();
        ++id;
    }
}

// The last call's order is reused only while it still sorts the depths.
TEST_F(RoutingIndex, AChangedDepthReordersTheWindows) {
    Window* a = window(scene.root, "a", 1);
    Window* b = window(scene.root, "b", 2);
    const struct {
        float aZ, bZ;
        const char* taker;
    } rows[] = {{1, 2, "b"}, {1, 2, "b"}, {3, 2, "a"}, {3, 2, "a"}, {1, 1, "a"}, {0, 1, "b"}};
    int32_t id = 1;
    for (const auto& row : rows) {
        a->setLocation({0, 0, row.aZ});
        b->setLocation({0, 0, row.bZ});
        recorder.clear();
        touches.begin(id, {0, 0});
        frame();
        EXPECT_THAT(linesWithoutFrames(), ElementsAre(std::string(row.taker) + " on_enter")) << row.aZ << " " << row.bZ;
        touches.end(id, {0, 0});
        frame();
        ++id;
    }
}

// Deep trees with locations whose sums round: routing claims a touch exactly where
// the window's own hit test, through the scene's relative transform, says it lies,
// also a float's step either side of the edges, and under a scaled or rotated
// window on the way. In the last tree the sum of the leaf's offsets depends on the
// order of the additions by half the leaf's width.
TEST_F(RoutingIndex, DeepTreesTakeTouchesExactlyWhereTheHitTestSays) {
    struct Row {
        const char* name;
        std::function<void(Window*)> middle;
        std::array<Vector3<float>, 4> locations;
        Vector2<float> leafSize;
    };
    const std::array<Vector3<float>, 4> rounding = {
        {{0.1f, -0.3f, 1}, {7.7f, 1.3f, 1}, {-3.33f, 2.9f, 1}, {11.11f, -5.07f, 1}}};
    const std::vector<Row> rows = {
        {"translations", [](Window*) {}, rounding, {37.3f, 21.1f}},
        {"scaled",
         [](Window* w) {
             w->setScale({1.5f, 0.75f, 1});
         },
         rounding,
         {37.3f, 21.1f}},
        {"rotated",
         [](Window* w) {
             w->setRotation({0, 0, 10});
         },
         rounding,
         {37.3f, 21.1f}},
        {"cancelling", [](Window*) {}, {{{0, 0, 1}, {-1e8f, 0, 1}, {1e8f, 0, 1}, {0.5f, 0, 1}}}, {1, 1}},
    };
    int32_t id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UiScene s = buildUiScene(engine, {400, 400});
        touches.scene = &s;
        Window* top = spawnWindow(s.root, {300, 300}, row.locations[0]);
        Window* middle = spawnWindow(top, {250, 250}, row.locations[1]);
        row.middle(middle);
        Window* inner = spawnWindow(middle, {200, 200}, row.locations[2]);
        Window* leaf = spawnWindow(inner, row.leafSize, row.locations[3]);
        recorder.watch(leaf, "leaf");
        Matrix4 toLeaf;
        Matrix4::multiply(toLeaf, ActorBase::getRelativeTransform(s.root, leaf),
                          ActorBase::getRelativeTransform(s.camera, s.root));
        // The leaf's edges in the camera's world, and the steps either side.
        const Vector3<float> centre = leaf->getRelativeLocation(s.game);
        const float halfW = row.leafSize.x / 2, halfH = row.leafSize.y / 2;
        std::vector<Vector2<float>> points = {{centre.x, centre.y}, {-0.4f, 0}, {0.4f, 0}, {0.9f, 0}};
        for (float x : {centre.x - halfW, centre.x + halfW})
            for (float y : {centre.y - halfH, centre.y + halfH, centre.y})
                for (float dx : {-1.0f, 0.0f, 1.0f})
                    points.push_back({dx < 0 ? std::nextafter(x, -1e9f) : dx > 0 ? std::nextafter(x, 1e9f) : x, y});
        int claimed = 0, missed = 0;
        for (const Vector2<float>& p : points) {
            recorder.clear();
            input::TouchEvent* touch = touches.begin(id, p);
            const bool expected = leaf->contains(toLeaf, s.camera->screenToCamera(touch->location));
            frame();
            const bool took =
                !recorder.lines().empty() && recorder.lines()[0].find("leaf on_enter") != std::string::npos;
            EXPECT_EQ(took, expected) << "at " << p.x << ", " << p.y;
            (expected ? claimed : missed) += 1;
            touches.end(id, p);
            frame();
            ++id;
        }
        EXPECT_GT(claimed, 0);
        EXPECT_GT(missed, 0);
        s.game->destroy();
        frame();
    }
}

}  // namespace
}  // namespace engine::ui_testing
