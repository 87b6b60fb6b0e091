// "ScrollView" and "Scrollbar" driven from scripts: the percent setters' two forms,
// the copies the getters hand out, the content made at spawn with what was set
// before, "afterCameraCreated", and linking and detaching bars.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/scene/camera.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Runs scroll view and scrollbar scripts in a Lua state, then looks at the same objects from C++.
// The fixture builds a 320 by 480 scene and publishes its root window as the Lua global root,
// under which the scripts spawn their controls. A test's chunks share one state, so a global set
// by the first chunk is what later chunks, the error tables and global() read. Locals end with
// their chunk, which is why values needed later are left without the local keyword.
class LuaScrollView : public UiTest {
protected:
    void SetUp() override {
        // Set before the base setup and the scene, so that both are built at a scale of 1 and the
        // offsets asserted below hold on every machine.
        DeviceInfo::instance().set("display.scale", 1.0f);
        UiTest::SetUp();
        scene = buildUiScene(engine, {320, 480});
        // Points at the fixture's own member, so it is assigned once the scene has been built into
        // it.
        touches.scene = &scene;
        // Leaves the window on the stack for lua_setglobal, which pops it, so the stack ends as it
        // began.
        qvlb::pushBound(L, scene.root, false);
        lua_setglobal(L, "root");
    }
    // The global `name` as a native object of class T.
    template <class T>
    T* global(const char* name) {
        lua_getglobal(L, name);
        // The test comes before the get, so a global that is nil or of another class gives
        // nullptr. Callers therefore assert on the result before using it. The pointer does not
        // own the object.
        T* object = qvlb::Arg<T*>::test(L, -1) ? qvlb::Arg<T*>::get(L, -1) : nullptr;
        lua_pop(L, 1);
        return object;
    }
    UiScene scene;
};

// Adds nothing to the fixture; the separate class gives the scrollbar test a suite name of its
// own.
class LuaScrollbar : public LuaScrollView {};

// Size and colour set before the spawn are kept and reach the content, while a percent set that
// early is dropped: 0.5 goes in, and 0 is read back after the spawn.
TEST_F(LuaScrollView, ContentIsMadeAtSpawnWithWhatWasSetBefore) {
    run(R"(
        view = ScrollView()
        assert(view.content_view == nil, 'no content before created')
        assert(ScrollView.exact_cast(view) == view and Control.fast_cast(view) == view)
        view.content_size = v2f(300, 1200)
        view.background_color = colorf(0, 0.5, 0, 1)
        assert(view:getVerticalScrollPercent() == 0 and view:getHorizontalScrollPercent() == 0)
        view:setVerticalScrollPercent(0.5)
        root:spawn(view)
        view.size = v2f(200, 400)
        local content = view.content_view
        assert(RootWindow.exact_cast(content) == content, 'the content view shows as its own class')
        assert(content.size.x == 300 and content.size.y == 1200)
        local c = view.background_color
        assert(c.r == 0 and c.g == 0.5 and c.b == 0 and c.a == 1)
        assert(view:getVerticalScrollPercent() == 0, 'the early percent was ignored')
        assert(view.allows_horizontal_movement and view.allows_vertical_movement)
        view.allows_vertical_movement = false
        assert(view.allows_vertical_movement == false)
    )");
    auto* view = global<ScrollView>("view");
    ASSERT_TRUE(view);
    // The background colour has no window of its own to look at here; it shows up as the clear
    // colour of the content's camera.
    EXPECT_EQ(view->getContentCamera()->getClearColor(), (Color<float>{0, 0.5f, 0, 1}));
    EXPECT_FALSE(view->getAllowsVerticalMovement());
}

// The two getters differ: the colour copy may be changed by the script and assigned back, while
// the size copy refuses writes to its fields but can still be assigned whole.
TEST_F(LuaScrollView, GettersHandOutCopies) {
    run(R"(
        view = root:spawn(ScrollView())
        view.size = v2f(200, 400)
        view.content_size = v2f(200, 1000)
        local c = view.background_color
        assert(c.a == 0, 'transparent by default')
        c.r = 1
        c.a = 1
        assert(view.background_color.r == 0, 'a copy: the view is unchanged')
        view.background_color = c
        assert(view.background_color.r == 1)

        size = view.content_size
        assert(size.x == 200 and size.y == 1000)
        view.content_size = size
    )");
    // Argument 1 is the size object itself, refused as the target of a write. The failed write
    // also leaves size at 200 by 1000 for the last check.
    EXPECT_THAT(errorOf("size.x = 5"), HasSubstr("bad argument 1"));
    // The copy outlives the view.
    run("view:destroy() view = nil collectgarbage() collectgarbage()");
    // A frame passes between the destruction and the read, so the copy is also checked after
    // whatever the frame does with the destroyed view.
    frame();
    run("assert(size.x == 200 and size.y == 1000)");
}

// The bar is 200 high and its handle 40, which leaves 160 of travel: 0.5 puts the handle at -80
// and 0.25 at -40. Passing false changes the percent to 0.25 but leaves the handle at -80 until
// the call with true. The two-argument form hands its boolean back, the one-argument form returns
// nothing.
TEST_F(LuaScrollView, PercentSettersTakeOneOrTwoArgumentsAndMoveTheBarOnlyWhenAsked) {
    run(R"(
        view = root:spawn(ScrollView())
        view.size = v2f(200, 400)
        view.content_size = v2f(600, 2000)
        bar = root:spawn(Scrollbar())
        bar.size = v2f(20, 200)
        bar.handle.size = v2f(16, 40)
        view.vertical_scrollbar = bar
        assert(view.vertical_scrollbar == bar)
        assert(select('#', view:setVerticalScrollPercent(0.5)) == 0, 'one number: no result')
        assert(view:getVerticalScrollPercent() == 0.5)
        handleY = bar.handle.anchor.offset.y
        assert(handleY == -80, handleY)
        local r = view:setVerticalScrollPercent(0.25, false)
        assert(r == false, 'the number and a boolean: yields the boolean')
        assert(view:getVerticalScrollPercent() == 0.25)
        assert(bar.handle.anchor.offset.y == -80, 'not moved without the update')
        assert(view:setVerticalScrollPercent(0.25, true) == true)
        assert(bar.handle.anchor.offset.y == -40)

        view:setHorizontalScrollPercent(0.5)
        assert(view:getHorizontalScrollPercent() == 0.5)
        assert(view:setHorizontalScrollPercent(1, false) == false)
        assert(view:getHorizontalScrollPercent() == 1)
    )");
    // A wrong count or kind of arguments after a proper view fails the overload search, whereas a
    // wrong object in front is reported as bad argument 1. The rows use the view and bar globals
    // of the chunk above.
    const struct {
        const char* chunk;
        const char* error;
    } rows[] = {
        {"view:setVerticalScrollPercent('x')", "no matching overloaded function for 'setVerticalScrollPercent("},
        {"view:setVerticalScrollPercent(0.5, 1)", "no matching overloaded function"},
        {"view:setVerticalScrollPercent(0.5, true, 3)", "no matching overloaded function"},
        {"view.setVerticalScrollPercent(bar, 0.5)",
         "bad argument 1 to 'setVerticalScrollPercent' (engine::ScrollView*"},
        {"view.setHorizontalScrollPercent(nil, 0.5)", "bad argument 1"},
    };
    for (const auto& row : rows) EXPECT_THAT(errorOf(row.chunk), HasSubstr(row.error)) << row.chunk;
}

// The size and content size change after the spawn, and the count must still be 1 then. Each call
// is recorded with the content it saw, so the order of content first, callback second can be
// checked afterwards.
TEST_F(LuaScrollView, AfterCameraCreatedRunsOnceWithTheTableAndTheView) {
    run(R"(
        calls = {}
        view = ScrollView()
        view.lua = {
            afterCameraCreated = function(self, v)
                calls[#calls + 1] = { self = self, view = v, content = v.content_view }
            end,
        }
        root:spawn(view)
        view.size = v2f(100, 100)
        view.content_size = v2f(100, 300)
        assert(#calls == 1, #calls)
        assert(calls[1].self == view.lua, 'the table first')
        assert(calls[1].view == view and ScrollView.exact_cast(calls[1].view) == view, 'then the view')
        assert(calls[1].content ~= nil, 'the content exists by then')
    )");

    // A failing callback is reported and the view still works.
    engine::testing::LogCapture log;
    // The capture is already in place when the spawn runs the callback. The error must not travel
    // out through spawn, or the assertion on the content would not be reached.
    run(R"(
        broken = ScrollView()
        broken.lua = { afterCameraCreated = function() error('boom') end }
        root:spawn(broken)
        assert(broken.content_view ~= nil)
    )");
    EXPECT_TRUE(log.contains("boom")) << log.joined();
}

// With 160 of travel, a percent of 1 would move a linked handle to -160. It stays at the -80 left
// by 0.5, which shows that the link is gone. The same bar is then linked as the horizontal one.
TEST_F(LuaScrollView, BarPropertiesTakeNilToDetachAndRefuseOtherValues) {
    run(R"(
        view = root:spawn(ScrollView())
        view.size = v2f(200, 400)
        view.content_size = v2f(200, 2000)
        bar = root:spawn(Scrollbar())
        bar.size = v2f(20, 200)
        bar.handle.size = v2f(16, 40)
        assert(view.vertical_scrollbar == nil and view.horizontal_scrollbar == nil)
        view.vertical_scrollbar = bar
        view:setVerticalScrollPercent(0.5)
        view.vertical_scrollbar = nil
        assert(view.vertical_scrollbar == nil)
        view:setVerticalScrollPercent(1)
        assert(bar.handle.anchor.offset.y == -80, 'detached: the handle stays')

        view.horizontal_scrollbar = bar
        assert(view.horizontal_scrollbar == bar)
        view.horizontal_scrollbar = nil
        assert(view.horizontal_scrollbar == nil)
    )");
    // The assigned value is argument 2 because the view is argument 1. A bound object is named by
    // its class, Button, and false is refused although nil is accepted.
    const struct {
        const char* chunk;
        const char* error;
    } rows[] = {
        {"view.vertical_scrollbar = 5",
         "bad argument 2 to '<unnamed function>' (engine::Scrollbar* expected, got number)"},
        {"view.horizontal_scrollbar = Button()", "(engine::Scrollbar* expected, got Button)"},
        {"view.vertical_scrollbar = false", "(engine::Scrollbar* expected, got boolean)"},
    };
    for (const auto& row : rows) EXPECT_THAT(errorOf(row.chunk), EndsWith(row.error)) << row.chunk;
    auto* view = global<ScrollView>("view");
    ASSERT_TRUE(view);
    // Both links were nil before the refused assignments, so null here shows that none of them got
    // through.
    EXPECT_EQ(view->getVerticalScrollbar(), nullptr);
    EXPECT_EQ(view->getHorizontalScrollbar(), nullptr);
}

// The inset can be read and is zero before the spawn, while the handle exists only after it. The
// handle's native class is not exactly Control, so exact_cast gives nil where fast_cast succeeds.
TEST_F(LuaScrollbar, HandleShowsAsAControlAndTheInsetIsAReadOnlyCopy) {
    run(R"(
        bar = Scrollbar()
        assert(bar.handle == nil, 'no handle before created')
        local inset = bar.handle_inset
        assert(inset.x == 0 and inset.y == 0)
        root:spawn(bar)
        handle = bar.handle
        assert(handle ~= nil)
        assert(Control.exact_cast(handle) == nil and Control.fast_cast(handle) == handle)
        assert(Scrollbar.fast_cast(handle) == nil)
        assert(handle.enabled == true)
        bar.handle_inset = v2f(2, 4)
        inset = bar.handle_inset
        assert(inset.x == 2 and inset.y == 4)
        bar.handle_inset = inset
        kept = inset
    )");
    lua_getglobal(L, "handle");
    const qvlb::Userdata* handle = qvlb::userdataAt(L, -1);
    ASSERT_TRUE(handle);
    // Although the object is of a class derived from Control, the script value carries the record
    // of Control, so scripts see it as one.
    EXPECT_EQ(handle->record, &qvlb::classRecord<Control>);
    lua_pop(L, 1);
    EXPECT_THAT(errorOf("kept.x = 1"), HasSubstr("bad argument 1"));
    auto* bar = global<Scrollbar>("bar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->getHandleInset(), (Vector2<float>{2, 4}));
    // The handle global is cleared along with the bar, so neither of them is left to keep anything
    // alive; kept is the one value that stays.
    run("bar:destroy() bar = nil handle = nil collectgarbage()");
    frame();
    run("assert(kept.x == 2 and kept.y == 4)");
}

}  // namespace
}  // namespace engine::ui_testing
