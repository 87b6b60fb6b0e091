// Scrollbars: placing the handle for a percent, dragging it, paging from the track,
// linking and unlinking, and the links surviving the destruction of either side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/device_info.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A view of 200 x 400 at the origin over content 200 x 2000 (range 1600), and a
// vertical bar of 20 x 200 beside it at (150, 0) with a handle of 16 x 40 and
// inset (2, 4): the handle's offset runs from -4 to -156.
class ScrollbarFixture : public UiTest {
protected:
    void SetUp() override {
        DeviceInfo::instance().set("display.scale", 1.0f);
        UiTest::SetUp();
        scene = buildUiScene(engine, {320, 480});
        touches.scene = &scene;
        view = spawnWindow<ScrollView>(scene.root, {200, 400});
        view->setContentSize({200, 2000});
        bar = makeBar({20, 200}, {16, 40});
        bar->setHandleInset({2, 4});
        view->setVerticalScrollbar(bar);
    }
    Scrollbar* makeBar(const Vector2<float>& size, const Vector2<float>& handleSize) {
        auto* b = spawnWindow<Scrollbar>(scene.root, size, {150, 0, 1});
        b->getHandle()->setSize(handleSize);
        return b;
    }
    Vector3<float> handleOffset(const Scrollbar* b) const { return b->getHandle()->getAnchor().offset; }
    // The handle's centre in the UI camera's world.
    Vector2<float> handleCentre(Scrollbar* b) const {
        const Vector3<float> at = b->getHandle()->getWorldLocation();
        return {at.x, at.y};
    }

    UiScene scene;
    ScrollView* view = nullptr;
    Scrollbar* bar = nullptr;
};

class ScrollbarPlacement : public ScrollbarFixture {};
class ScrollbarInput : public ScrollbarFixture {};
class ScrollbarLinks : public ScrollbarFixture {};

TEST_F(ScrollbarPlacement, TheHandleRunsAlongTheTrackInsideTheInset) {
    ScrollbarHandle* handle = bar->getHandle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->getParent(), bar);
    EXPECT_EQ(handle->getScrollbar(), bar);
    EXPECT_TRUE(bar->isVertical());
    EXPECT_EQ(bar->getScrollView(), view);

    const struct {
        float percent;
        Vector3<float> offset;
    } rows[] = {
        {0, {2, -4, 1}},      {1, {2, -156, 1}},   {0.5f, {2, -80, 1}},
        {1.7f, {2, -156, 1}}, {-0.3f, {2, -4, 1}}, {kNaN, {2, -4, 1}},
    };
    for (const auto& row : rows) {
        bar->updateHandle(row.percent);
        EXPECT_TRUE(near(handleOffset(bar), row.offset)) << row.percent;
        EXPECT_EQ(handle->getAnchor().local_anchor, Window::Anchor_TL);
        EXPECT_EQ(handle->getAnchor().owner_anchor, Window::Anchor_TL);
    }
    // At 0 the handle's top is 4 below the track's top.
    bar->updateHandle(0);
    EXPECT_TRUE(near(handle->getLocation(), {-10 + 8 + 2, 100 - 20 - 4, 1}));

    // A horizontal bar: the inset's x along the track, its y down from the top edge.
    Scrollbar* across = makeBar({200, 20}, {40, 16});
    across->setHandleInset({4, 2});
    view->setHorizontalScrollbar(across);
    EXPECT_FALSE(across->isVertical());
    const struct {
        float percent;
        Vector3<float> offset;
    } horizontal[] = {{0, {4, 2, 1}}, {1, {156, 2, 1}}, {0.5f, {80, 2, 1}}, {3, {156, 2, 1}}};
    for (const auto& row : horizontal) {
        across->updateHandle(row.percent);
        EXPECT_TRUE(near(handleOffset(across), row.offset)) << row.percent;
    }
}

TEST_F(ScrollbarPlacement, TheViewMovesTheHandleAsItScrolls) {
    view->setVerticalScrollPercent(0.5f);
    EXPECT_TRUE(near(handleOffset(bar), {2, -80, 1}));
    view->setVerticalScrollPercent(0.25f, false);
    EXPECT_TRUE(near(handleOffset(bar), {2, -80, 1})) << "not without update";
    view->updateScrollbars();
    EXPECT_TRUE(near(handleOffset(bar), {2, -42, 1}));

    // A content as tall as the view counts as scrolled to the end.
    view->setContentSize({200, 400});
    view->updateScrollbars();
    EXPECT_TRUE(near(handleOffset(bar), {2, -156, 1}));

    // The handle follows a settle: a fling, released at 400.
    view->setContentSize({200, 2000});
    view->setVerticalScrollPercent(0);
    touches.begin(1, {0, -150});
    frame();
    for (int i = 1; i <= 8; ++i) {
        touches.move(1, {0, -150 + 50.0f * i});
        frame();
    }
    EXPECT_NEAR(view->getScrollOffset().y, 400, 1e-2);
    touches.end(1, {0, 300});
    frame();
    // The view's tick runs before its content's: the handle shows the offset of
    // the frame before, and the final one a frame after the settle ends.
    auto handleFor = [](float percent) { return Vector3<float>{2, -4 - percent * 152, 1}; };
    for (int i = 0; i < 10; ++i) frame();
    const float before = view->getVerticalScrollPercent();
    frame();
    EXPECT_GT(view->getScrollOffset().y, 600);
    EXPECT_TRUE(near(handleOffset(bar), handleFor(before), 0.01f)) << "midway";
    for (int i = 0; i < 50; ++i) frame();
    EXPECT_NEAR(view->getScrollOffset().y, 400 + 200 * (1 + 2000 / 720.0f), 0.1f);
    EXPECT_TRUE(near(handleOffset(bar), handleFor(view->getVerticalScrollPercent()), 0.01f));
}

TEST_F(ScrollbarInput, DraggingTheHandleScrollsTheViewAndStopsAtTheEnd) {
    const Vector2<float> at = handleCentre(bar);
    EXPECT_TRUE(near(at, {150, 76}));
    touches.begin(1, at);
    frame();
    touches.move(1, at + Vector2<float>{0, -100});
    frame();
    EXPECT_TRUE(near(handleOffset(bar), {2, -104, 1}));
    EXPECT_NEAR(view->getVerticalScrollPercent(), 100.0f / 152, 1e-5);
    EXPECT_TRUE(near(handleCentre(bar), at + Vector2<float>{0, -100})) << "under the finger";

    touches.move(1, at + Vector2<float>{0, -400});
    frame();
    EXPECT_TRUE(near(handleOffset(bar), {2, -156, 1}));
    EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 1.0f);
    EXPECT_FLOAT_EQ(view->getScrollOffset().y, 1600);
    touches.end(1, at + Vector2<float>{0, -400});
    frame();
    EXPECT_TRUE(near(handleOffset(bar), {2, -156, 1}));

    // dragHandle directly: -300 from the top stops at the end.
    bar->updateHandle(0);
    bar->dragHandle({0, -300});
    EXPECT_TRUE(near(handleOffset(bar), {2, -156, 1}));
    EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 1.0f);
    bar->dragHandle({0, 500});
    EXPECT_TRUE(near(handleOffset(bar), {2, -4, 1}));
    EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 0.0f);
    bar->dragHandle({kNaN, kNaN});
    EXPECT_TRUE(near(handleOffset(bar), {2, -4, 1}));
}

TEST_F(ScrollbarInput, ATouchOnTheTrackPagesOnceByTheViewsHeight) {
    view->setVerticalScrollPercent(0.5f);
    ASSERT_TRUE(near(handleCentre(bar), {150, 0}));
    // Above the handle: towards the start, not below 0.
    const float expected[] = {400, 0, 0};
    for (float offset : expected) {
        // The track's top is at 100, the handle's top at 96 at most.
        touches.begin(1, {150, 98});
        frame();
        EXPECT_FLOAT_EQ(view->getScrollOffset().y, offset);
        touches.move(1, {150, 99});
        frame();
        EXPECT_FLOAT_EQ(view->getScrollOffset().y, offset) << "once, when the touch begins";
        touches.end(1, {150, 99});
        frame();
    }
    EXPECT_TRUE(near(handleOffset(bar), {2, -4, 1}));
    // Below it: towards the end, not past it.
    for (float offset : {400.0f, 800.0f, 1200.0f, 1600.0f, 1600.0f}) {
        touches.begin(2, {150, -99});
        frame();
        EXPECT_FLOAT_EQ(view->getScrollOffset().y, offset);
        touches.end(2, {150, -99});
        frame();
    }
}

TEST_F(ScrollbarInput, AHorizontalTrackPagesByTheViewsWidth) {
    view->setContentSize({1000, 400});
    Scrollbar* across = spawnWindow<Scrollbar>(scene.root, {200, 20}, {0, -220, 1});
    across->getHandle()->setSize({40, 16});
    view->setHorizontalScrollbar(across);
    // Left of the handle (at the start): towards the start, not past 0.
    touches.begin(1, {90, -220});
    frame();
    EXPECT_FLOAT_EQ(view->getScrollOffset().x, -200);
    touches.end(1, {90, -220});
    frame();
    touches.begin(2, {-90, -220});
    frame();
    EXPECT_FLOAT_EQ(view->getScrollOffset().x, 0);
}

TEST_F(ScrollbarInput, ATrackWithNoRoomLeavesHandleAndViewWhereTheyAre) {
    const struct {
        const char* name;
        float track;
    } rows[] = {{"handle plus twice the inset", 48}, {"shorter than the handle", 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scrollbar* tight = makeBar({20, row.track}, {16, 40});
        tight->setHandleInset({2, 4});
        view->setVerticalScrollbar(tight);
        view->setVerticalScrollPercent(0.5f);
        const Vector3<float> before = handleOffset(tight);
        tight->dragHandle({0, -300});
        tight->dragHandle({0, 10});
        EXPECT_TRUE(near(handleOffset(tight), before));
        EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 0.5f);
        EXPECT_TRUE(std::isfinite(view->getScrollOffset().y));

        // Through touches too.
        const Vector2<float> at = handleCentre(tight);
        touches.begin(1, at);
        frame();
        touches.move(1, at + Vector2<float>{0, -50});
        frame();
        touches.end(1, at + Vector2<float>{0, -50});
        frame();
        EXPECT_TRUE(near(handleOffset(tight), before));
        EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 0.5f);
        tight->destroy();
        frame();
    }
}

TEST_F(ScrollbarLinks, DetachingKeepsTheHandleWhereItWas) {
    view->setVerticalScrollPercent(0.5f);
    view->setVerticalScrollbar(nullptr);
    EXPECT_EQ(view->getVerticalScrollbar(), nullptr);
    EXPECT_EQ(bar->getScrollView(), nullptr);
    EXPECT_TRUE(near(handleOffset(bar), {2, -80, 1}));
    view->setVerticalScrollPercent(1);
    EXPECT_TRUE(near(handleOffset(bar), {2, -80, 1}));
    bar->dragHandle({0, -50});
    EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 1.0f) << "a detached bar scrolls nothing";

    // One bar serves one axis of one view: linking it elsewhere unlinks it here.
    view->setVerticalScrollbar(bar);
    auto* other = spawnWindow<ScrollView>(scene.root, {100, 100});
    other->setHorizontalScrollbar(bar);
    EXPECT_EQ(view->getVerticalScrollbar(), nullptr);
    EXPECT_EQ(bar->getScrollView(), other);
    EXPECT_FALSE(bar->isVertical());
    view->setVerticalScrollbar(bar);
    EXPECT_EQ(other->getHorizontalScrollbar(), nullptr);
    EXPECT_TRUE(bar->isVertical());
}

TEST_F(ScrollbarLinks, DestroyingEitherSideUnlinksTheOther) {
    Scrollbar* across = makeBar({200, 20}, {40, 16});
    view->setHorizontalScrollbar(across);

    bar->destroy();
    EXPECT_EQ(view->getVerticalScrollbar(), nullptr);
    EXPECT_EQ(view->getHorizontalScrollbar(), across);
    frame();
    view->setVerticalScrollPercent(0.5f);

    view->destroy();
    EXPECT_EQ(across->getScrollView(), nullptr);
    frame();
    across->dragHandle({30, 0});
    across->updateHandle(0.5f);
    touches.begin(1, handleCentre(across));
    frame();
    touches.move(1, handleCentre(across) + Vector2<float>{30, 0});
    frame();

    // Deleted without being destroyed (a script's bar collected before it was
    // spawned): the view's link reads empty.
    auto* fresh = spawnWindow<ScrollView>(scene.root, {200, 400});
    auto* loose = new Scrollbar;
    fresh->setVerticalScrollbar(loose);
    EXPECT_EQ(loose->getScrollView(), fresh);
    delete loose;
    EXPECT_EQ(fresh->getVerticalScrollbar(), nullptr);
    fresh->setVerticalScrollPercent(0.5f);
    auto* unspawnedView = new ScrollView;
    across->destroy();
    frame();
    Scrollbar* kept = makeBar({20, 200}, {16, 40});
    unspawnedView->setVerticalScrollbar(kept);
    delete unspawnedView;
    EXPECT_EQ(kept->getScrollView(), nullptr);
    kept->dragHandle({0, -20});
}

TEST_F(ScrollbarLinks, ABarLinkedBeforeTheViewIsCreatedIsPlacedWhenTheContentExists) {
    Scrollbar* early = makeBar({20, 200}, {16, 40});
    early->setHandleInset({2, 4});
    early->updateHandle(0.5f);
    auto* later = new ScrollView;
    later->setContentSize({200, 2000});
    later->setVerticalScrollbar(early);
    EXPECT_TRUE(near(handleOffset(early), {2, -80, 1})) << "no content yet";
    ActorBase::spawn(scene.root, later);
    EXPECT_TRUE(near(handleOffset(early), {2, -4, 1}));
    later->setSize({200, 400});
    later->setVerticalScrollPercent(1);
    EXPECT_TRUE(near(handleOffset(early), {2, -156, 1}));
}

}  // namespace
}  // namespace engine::ui_testing
