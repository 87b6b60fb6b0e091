// "Window", the anchor actions, "RootWindow", "Control", "Button", "ProgressBar",
// "Anchor" and the window games driven from scripts, in a UI scene whose touches travel the engine's
// dispatch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/bindings/lua_conventions.h"
#include "engine/lua/binding.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// The scripts find the scene's root window as the global "root" and spawn their own windows under
// it.
class LuaWindows : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        scene = buildUiScene(engine, {400, 400});
        // The touch helper keeps the address of the member, so the scene is assigned into that
        // member and must not be moved elsewhere.
        touches.scene = &scene;
        qvlb::pushBound(L, scene.root, false);
        lua_setglobal(L, "root");
    }
    UiScene scene;
};

// Entry 1 stands for local_anchor, entry 2 for owner_anchor and entry 3 for offset, and a named
// key of the right type wins over its entry. In { local_anchor = 0, 6 } the 6 loses to the named 0
// and the owner's anchor stays 9, Unknown. The location follows at once: the parent's top left is
// (-50, 25) and half the child is (10, 5), so with offset (1, 2, 3) the child's centre lands at
// (-39, 22).
TEST_F(LuaWindows, AnchorTablesPreferNamedKeysAndReadBackNamedKeysOnly) {
    run(R"(
        local parent = root:spawn(Window())
        parent.size = v2f(100, 50)
        local w = parent:spawn(Window())
        w.size = v2f(20, 10)
        w.location = v3f(7, 8, 9)

        w.anchor = { Anchor.C, Anchor.C }
        local a = w.anchor
        assert(a.local_anchor == 4 and a.owner_anchor == 4, 'array entries')
        assert(a.offset.x == 0 and a.offset.y == 0 and a.offset.z == 0)
        assert(w.location.x == 0 and w.location.y == 0 and w.location.z == 0, 'centred at once')
        assert(a[1] == nil and a[2] == nil and a[3] == nil, 'named keys only')

        w.anchor = { local_anchor = 0, 6 }
        a = w.anchor
        assert(a.local_anchor == 0 and a.owner_anchor == 9, a.local_anchor .. ' ' .. a.owner_anchor)

        w.anchor = { local_anchor = Anchor.TL, owner_anchor = 'x', Anchor.R, Anchor.TL, v3f(1, 2, 3),
                     offset = v2f(5, 5) }
        a = w.anchor
        assert(a.local_anchor == 0 and a.owner_anchor == 0, 'a string is skipped, the entry used')
        assert(a.offset.x == 1 and a.offset.y == 2 and a.offset.z == 3, 'a v2f is skipped, entry 3 used')
        assert(w.location.x == -50 + 10 + 1 and w.location.y == 25 - 5 + 2 and w.location.z == 3)

        w.anchor = { local_anchor = 8.9, owner_anchor = 8, offset = v3f(0, 0, 1) }
        assert(w.anchor.local_anchor == 8, 'truncated')
        w.anchor = {}
        assert(w.anchor.local_anchor == 9 and w.anchor.owner_anchor == 9)
    )");
    // Unlike an entry of the wrong type inside the table, which is skipped, a value that is no
    // table raises an error.
    EXPECT_THAT(errorOf("local w = Window(); w.anchor = 4"),
                EndsWith("bad argument 2 to '<unnamed function>' (qvlb::Table expected, got number)"));
}

// The anchors count down the left column, then the middle, then the right, from 0 for TL to 8 for
// BR, with Unknown as 9. Lua arrays start at 1, hence i - 1. The drag constants belong to Window
// itself: the derived classes answer nil for them.
TEST_F(LuaWindows, TheAnchorTableAndTheDragConstants) {
    run(R"(
        local long = { 'Anchor_TL', 'Anchor_L', 'Anchor_BL', 'Anchor_T', 'Anchor_C', 'Anchor_B', 'Anchor_TR',
                       'Anchor_R', 'Anchor_BR', 'Anchor_Unknown' }
        local short = { 'TL', 'L', 'BL', 'T', 'C', 'B', 'TR', 'R', 'BR', 'Unknown' }
        for i = 1, 10 do
            assert(Anchor[long[i]] == i - 1 and Anchor[short[i]] == i - 1, long[i])
        end
        assert(Window.DragSnapToLocation == 0 and Window.DragByOffset == 1 and Window.DragXAxisOnly == 2 and
               Window.DragYAxisOnly == 3 and Window.DragLeftDiagonalOnly == 4 and Window.DragRightDiagonalOnly == 5)
        for _, class in ipairs({ RootWindow, Control, Button, ProgressBar }) do
            assert(class.DragByOffset == nil)
        end
    )");
}

// Spawning runs the window's initialization, which resets the input and drag flags, so a script
// has to set them after spawn. A progress value is clamped to 0..1: 7 reads back as 1 and -3 as 0.
// The fill window exists from spawn on and takes that share of the bar's width, 0.25 of 200 being
// 50; at 0 it is hidden.
TEST_F(LuaWindows, ConstructorsCastsAndFlags) {
    run(R"(
        local c = Control()
        assert(Window.exact_cast(c) == c, 'Control() makes a plain Window')
        assert(Control.fast_cast(c) == nil)

        local w = Window()
        assert(w:getRootWindow() == nil)
        assert(w.receive_input == false and w.draggable == false and w.drag_behavior == 0)
        w.draggable = true
        w.receive_input = false
        w.drag_behavior = Window.DragByOffset
        w.blocks_input_to_children = true
        root:spawn(w)
        assert(w.draggable == false and w.receive_input == true and w.drag_behavior == 0 and
               w.blocks_input_to_children == false, 'initialize overwrites flags set before spawn')
        assert(w:getRootWindow() == root)
        assert(RootWindow.exact_cast(w:getRootWindow()) == root)
        assert(root:getRootWindow() == nil)

        local r = RootWindow()
        assert(r.camera == nil and r.allows_all_mouse_events == false)
        r.allows_all_mouse_events = true
        assert(r.allows_all_mouse_events)

        local b = Button()
        assert(Control.fast_cast(b) == b and Button.exact_cast(b) == b and Window.exact_cast(b) == nil)
        assert(b.enabled == false, 'flags stay false until spawn')
        root:spawn(b)
        assert(b.enabled == true and b.receive_input == true)

        local bar = ProgressBar()
        assert(bar:getProgressWindow() == nil)
        bar.progress = 7
        assert(bar.progress == 1)
        root:spawn(bar)
        local fill = bar:getProgressWindow()
        assert(Window.exact_cast(fill) == fill and fill:getOwner() == bar)
        bar.size = v2f(200, 20)
        bar.progress = 0.25
        assert(bar.progress == 0.25 and fill.size.x == 50 and fill.size.y == 20)
        bar.progress = -3
        assert(bar.progress == 0 and fill.hidden)
    )");
}

// A callback reads nil until it is set. After that it can be replaced by another function but not
// removed, because the setter accepts nothing but functions.
TEST_F(LuaWindows, CallbacksCannotBeClearedAndReadBackTheSameFunction) {
    run(R"(
        local w = Window()
        assert(w.on_enter == nil)
        local f = function() end
        for _, name in ipairs({ 'on_enter', 'on_hover', 'on_exit', 'on_release', 'on_drag', 'on_drag_end' }) do
            w[name] = f
            assert(w[name] == f, name)
        end
        local c = Button()
        c.on_enable = f
        c.on_disable = f
        assert(c.on_enable == f and c.on_disable == f)
    )");
    EXPECT_THAT(errorOf("local w = Window(); w.on_enter = nil"),
                EndsWith("bad argument 2 to '<unnamed function>' (qvlb::Function expected, got nil)"));
    EXPECT_THAT(errorOf("local w = Window(); w.on_release = {}"),
                EndsWith("bad argument 2 to '<unnamed function>' (qvlb::Function expected, got table)"));
    EXPECT_THAT(errorOf("local b = Button(); b.on_disable = nil"), HasSubstr("qvlb::Function expected, got nil"));
    // The drag behaviour is an enum to the setter, and a string does not convert to one.
    EXPECT_THAT(errorOf("local w = Window(); w.drag_behavior = 'far'"),
                HasSubstr("engine::Window::DragBehavior expected, got string"));
}

// Required arguments are checked by type when the action is made. One more after them is ignored
// by MoveAnchorAction, while ChangeAnchorAction, which has overloads, matches the whole list.
TEST_F(LuaWindows, AnchorActionConstructorsCheckTheirArguments) {
    run(R"(
        local parent = root:spawn(Window())
        parent.size = v2f(100, 100)
        local w = parent:spawn(Window())
        w.size = v2f(20, 20)
        w.anchor = { Anchor.C, Anchor.C, v3f(0, 0, 1) }
        w:addAction(MoveAnchorAction(0, InterpAction.Lerp, v3f(10, 20, 1), 'ignored'))
        moved = w
        local c = ChangeAnchorAction(1, InterpAction.Smooth, Anchor.TL, Anchor.TL)
        local d = ChangeAnchorAction(1, InterpAction.Smooth, Anchor.TL, Anchor.TL, v3f(1, 1, 1))
        local o = MoveAnchorOffsetAction(1, 7, v3f(1, 0, 0))
    )");
    // With a duration of 0 the move is complete after a single frame. "moved" is global because it
    // is read from a second chunk.
    frame();
    run("assert(moved.anchor.offset.x == 10 and moved.anchor.offset.y == 20, moved.anchor.offset.x)");
    // The offset is optional, but a fifth argument that is given must be a v3f.
    EXPECT_THAT(errorOf("ChangeAnchorAction(1, 0, 0, 0, 5)"),
                EndsWith("no matching overloaded function for 'ChangeAnchorAction(table, number, number, number, "
                         "number, number)'"));
    // The class table is argument 1, so the third value written in the script is reported as
    // argument 4.
    EXPECT_THAT(errorOf("MoveAnchorAction(1, 0, v2f(1, 2))"),
                HasSubstr("bad argument 4 to 'MoveAnchorAction' (Vector3<float> expected, got v2f)"));
    EXPECT_THAT(errorOf("MoveAnchorOffsetAction(1, 0)"), HasSubstr("Vector3<float> expected, got no value"));
}

// Setting "enabled" to the value it already has calls nothing, so five assignments, one of them to
// "receive_input", lead to two calls. "receive_input" is switched before the callback runs, which
// is why the texts read "disable false" and "enable true".
TEST_F(LuaWindows, EnabledRunsOneCallbackAfterReceiveInputChanged) {
    run(R"(
        local b = root:spawn(Button())
        calls = {}
        b.on_enable = function(c) calls[#calls + 1] = 'enable ' .. tostring(c.receive_input) end
        b.on_disable = function(c) calls[#calls + 1] = 'disable ' .. tostring(c.receive_input) end
        b.enabled = true
        assert(#calls == 0)
        b.enabled = false
        b.enabled = false
        b.receive_input = false
        b.enabled = true
        assert(#calls == 2 and calls[1] == 'disable false' and calls[2] == 'enable true', table.concat(calls, ', '))
        b.on_enable = function() error('enable failed') end
        b.enabled = false
        b.enabled = true
        assert(b.enabled and b.receive_input, 'the change stands')
    )");
    // An error in the callback ends up in the log. It does not reach the script that set
    // "enabled", and the button stays enabled.
    EXPECT_TRUE(log.contains("enable failed")) << log.joined();
}

// A tap on a button made by a script: on_release once, with the button, the event
// set and dt; on_drag of a draggable window with four arguments.
TEST_F(LuaWindows, ScriptCallbacksGetTheirArguments) {
    // Each call is stored with its count n, since the length of a table says nothing reliable
    // about trailing nils. The size of the event set is taken during the call, because the set
    // cannot be used later.
    run(R"(
        button = root:spawn(Button())
        button.size = v2f(100, 50)
        releases = {}
        button.on_release = function(...)
            releases[#releases + 1] = { n = select('#', ...), ... }
            local events = select(2, ...)
            keptEvents, sizeDuringCall = events, events:size()
        end
        counts = {}
        for _, name in ipairs({ 'on_enter', 'on_hover', 'on_exit' }) do
            button[name] = function(...) counts[name] = select('#', ...) end
        end

        box = root:spawn(Window())
        box.size = v2f(50, 50)
        box.location = v3f(100, 100, 1)
        box.draggable = true
        box.drag_behavior = Window.DragByOffset
        drags = {}
        box.on_drag = function(...) drags[#drags + 1] = { n = select('#', ...), ... } end
        box.on_drag_end = function(...) dragEndCount = select('#', ...) end
    )");
    // Touch 1 taps the button while touch 2 drags the box, which covers 75 to 125 on both axes.
    // Each frame() dispatches what was queued before it, so the press, the release with the move,
    // and the end of the drag fall into three separate frames.
    touches.begin(1, {0, 0}, 1);
    touches.begin(2, {100, 100});
    frame();
    touches.end(1, {0, 0}, 1);
    touches.move(2, {110, 95});
    frame();
    touches.end(2, {110, 95});
    frame();
    // Touch 2 went from (100, 100) to (110, 95), so the drag callback gets the offset (10, -5) and
    // the box ends at x = 110. The time step is that of a 1/60 second frame.
    run(R"(
        assert(#releases == 1, #releases)
        local r = releases[1]
        assert(r.n == 3 and r[1] == button and type(r[3]) == 'number' and math.abs(r[3] - 1 / 60) < 1e-4)
        assert(type(r[2]) == 'userdata' and sizeDuringCall == 1, 'the event set')
        assert(counts.on_enter == 3 and counts.on_hover == 3 and counts.on_exit == 3)

        assert(#drags >= 1)
        local d = drags[1]
        assert(d.n == 4 and d[1] == box and type(d[4]) == 'number')
        assert(math.abs(d[3].x - 10) < 1e-3 and math.abs(d[3].y + 5) < 1e-3, d[3].x .. ', ' .. d[3].y)
        assert(dragEndCount == 3)
        assert(math.abs(box.location.x - 110) < 1e-3)
    )");
    // The set lives for the pass only: a script that keeps it finds it destroyed.
    EXPECT_THAT(errorOf("return keptEvents:size()"), HasSubstr("attempt to use a destroyed"));
}

// A script-made basic game answers nil for its window and scene until "spawn" has
// run its created step; then the scene is its first child and the window its second.
TEST_F(LuaWindows, WindowGamesFromScripts) {
    // Pushed as const, so the script can check that casts keep constness and that the getters
    // accept a read-only game.
    qvlb::pushBound(L, static_cast<const BasicGame*>(scene.game), false);
    lua_setglobal(L, "constGame");
    // Spawning moves ownership from Lua to the parent game, so _isOwned turns false. fast_cast
    // also accepts a derived class, exact_cast just the class itself. SingleTouchWindowGame has no
    // getScene, and reading a missing member raises an error, hence the pcall.
    run(R"(
        local g = BasicGame()
        assert(g:_isOwned() and g:getScene() == nil and g:getWindow() == nil)
        assert(root:getRootGame():spawn(g) == g and not g:_isOwned())
        local s, w = g:getScene(), g:getWindow()
        assert(ActorBase.exact_cast(s) == s and s:getOwner() == g, 'a plain actor')
        assert(RootWindow.exact_cast(w) == w and w:getOwner() == g and w.camera == nil)
        assert(g:getOwned(0) == s and g:getOwned(1) == w)

        assert(Game.fast_cast(g) == g and Game.exact_cast(g) == nil)
        assert(WindowGame.fast_cast(g) == g and WindowGame.exact_cast(g) == nil and BasicGame.exact_cast(g) == g)
        assert(SingleTouchWindowGame.fast_cast(g) == nil and RootGame.fast_cast(g) == nil)
        local single = SingleTouchWindowGame()
        assert(WindowGame.fast_cast(single) == single and BasicGame.fast_cast(single) == nil)
        assert(single:getWindow() == nil and not pcall(function() return single.getScene end))
        local plain = WindowGame()
        assert(WindowGame.exact_cast(plain) == plain and plain:getWindow() == nil)

        local c = WindowGame.fast_cast(constGame)
        assert(c:_isConst() and BasicGame.exact_cast(constGame):_isConst())
        assert(c:getWindow() == root and constGame:getScene() ~= nil, 'read-only self accepted')
    )");
    // Called with a dot so that an object of another class can take the place of self. Game is a
    // base of WindowGame and is refused there.
    EXPECT_THAT(errorOf("local g = WindowGame() return g.getWindow(Game())"),
                EndsWith("bad argument 1 to 'getWindow' (engine::WindowGame const* expected, got Game)"));
    // The same one level down: a plain WindowGame has no scene to give.
    EXPECT_THAT(errorOf("local g = BasicGame() return g.getScene(WindowGame())"),
                EndsWith("bad argument 1 to 'getScene' (engine::BasicGame const* expected, got WindowGame)"));
    EXPECT_THAT(errorOf("return WindowGame.fast_cast(root, root)"),
                EndsWith("no matching overloaded function for 'fast_cast(RootWindow, RootWindow)'"));
}

// The game's script "onInputEvents" sees only what its windows left: a Lua spy.
TEST_F(LuaWindows, AnEventAWindowTakesNeverReachesTheGamesScript) {
    // The game, the ids seen and the counter are global because a second chunk checks them after
    // the touches. The camera shows 400 by 400 units, the window covers 30 to 70 on both axes, and
    // the script's table is set before spawn.
    run(R"(
        game = BasicGame()
        seen = {}
        game.lua = {
            onInputEvents = function(self, g, events, dt)
                for e in events:all() do seen[#seen + 1] = e.id end
            end,
        }
        root:getRootGame():spawn(game)
        local camera = game:spawn(OrthographicCamera())
        camera.world_size = v2f(400, 400)
        camera.clipping_planes = v2f(-100, 100)
        camera.scene = game:getWindow()
        game:getWindow().camera = camera
        local w = game:getWindow():spawn(Window())
        w.size = v2f(40, 40)
        w.location = v3f(50, 50, 1)
        entered = 0
        w.on_enter = function() entered = entered + 1 end
    )");
    // Touch 1 starts on the window and touch 2 beside it, so just the second is left for the
    // game's script.
    touches.begin(1, {50, 50});
    touches.begin(2, {-120, 100});
    frame();
    // Touch 1 has left the window's area here, yet it still belongs to the window that took it:
    // its move must not show up in "seen".
    touches.move(1, {150, 150});
    touches.end(2, {-120, 100});
    frame();
    // The two entries are the begin and the end of touch 2. Touch 1 appears in neither frame.
    run(R"(
        assert(entered == 1, entered)
        assert(#seen == 2 and seen[1] == 2 and seen[2] == 2, table.concat(seen, ' '))
    )");
    // Lifts the remaining finger after the checks, so the test does not finish in the middle of a
    // touch.
    touches.end(1, {150, 150});
    frame();
}

}  // namespace
}  // namespace engine::ui_testing
