// Scroll views: the content and its camera, the render-target scale, the percent
// accessors, and touches through the engine's dispatch at 1/60 s frames: routing
// into the content, dragging with resistance, flinging, settling along the Fall
// curve, catching a settle, and touches that end out of the view's reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/resources.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::ElementsAre;

// Answers each load with a new TestRenderTarget, whatever URI or options are asked for, so views
// can be built without real textures behind them.
class TargetLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        last = std::make_shared<renderer::testing::TestRenderTarget>(5);
        return {last, true};
    }
    // Shared with whoever asked for the target, and replaced by the next load: after a second view
    // loads one, this no longer refers to the first view's target.
    std::shared_ptr<renderer::testing::TestRenderTarget> last;
};

// A UI camera of 320 x 480 units on a 320 x 480 pixel screen: one pixel per unit.
class ScrollViewFixture : public UiTest {
protected:
    // The display scale lives in a process-wide singleton and RenderTargetScaleFollowsTheDisplay
    // ends with it at 2, so it is put back to 1 before each test. The loader has to be registered
    // before a test spawns a view, since a sized view gets its render target from it.
    void SetUp() override {
        DeviceInfo::instance().set("display.scale", 1.0f);
        UiTest::SetUp();
        Resources::get().registerBuiltinLoader("render_target", &targets, 50);
        scene = buildUiScene(engine, {320, 480});
        touches.scene = &scene;
    }

    // A view centred at the origin.
    ScrollView* makeView(const Vector2<float>& size, const Vector2<float>& content) {
        auto* view = spawnWindow<ScrollView>(scene.root, size);
        view->setContentSize(content);
        return view;
    }
    // Grows as the content moves up: 0 shows the top and content height minus view height shows
    // the end, so content of 2000 in a view of 400 ends at 1600. Negative values are a pull past
    // the top.
    float offsetY(const ScrollView* view) const { return view->getScrollOffset().y; }

    // Begins touch `id` at `from`, then moves it by `step` for `steps` frames.
    void drag(int32_t id, Vector2<float> from, const Vector2<float>& step, int steps) {
        // The begin gets a frame of its own, so the first move is dispatched as a separate event.
        // The touch is still down on return; the caller ends it, or moves it further from
        // where(id).
        touches.begin(id, from);
        frame();
        for (int i = 0; i < steps; ++i) {
            from = from + step;
            touches.move(id, from);
            frame();
        }
    }
    // The touch's present position in world units, for moving or ending it relative to where it
    // is. The touch must still exist: once its end has been dispatched and the frame is over,
    // find() returns null.
    Vector2<float> where(int32_t id) const { return scene.world(touches.find(id)->location); }

    TargetLoader targets;
    UiScene scene;
};

// Empty subclasses: they share the set-up above and merely group the tests under a name that a
// test filter can pick.
class ScrollViewLayout : public ScrollViewFixture {};
class ScrollViewPercent : public ScrollViewFixture {};
class ScrollViewDrag : public ScrollViewFixture {};
class ScrollViewFling : public ScrollViewFixture {};
class ScrollViewRouting : public ScrollViewFixture {};

// Checks the wiring between the view, its content window and its content camera, first as created
// and sized, then after a change of background colour.
TEST_F(ScrollViewLayout, ContentViewAndCameraRenderIntoTheViewsTexture) {
    ScrollView* view = makeView({200, 400}, {300, 900});
    RootWindow* content = view->getContentView();
    OrthographicCamera* camera = view->getContentCamera();
    ASSERT_TRUE(content && camera);
    EXPECT_EQ(content->getParent(), view);
    EXPECT_EQ(camera->getParent(), view);
    // The outer pass therefore stops at the view, which takes the touch itself and hands it on to
    // the content. Without this flag the outer root window could offer the touch to the content's
    // windows directly.
    EXPECT_TRUE(view->blocks_input_to_children);
    // This hides the content window alone, not its children as setHiddenRecursive would, so
    // buttons inside it can still be hit.
    EXPECT_TRUE(content->getHidden());
    EXPECT_TRUE(content->getRenderableOnlyIfCameraTargetNode());
    EXPECT_EQ(content->getCamera(), camera);
    EXPECT_EQ(content->getSize(), (Vector2<float>{300, 900}));
    // The view spans -100 to 100 across and 200 down to -200. With both top-left corners together,
    // content of 300 x 900 has its centre at (50, -250).
    EXPECT_EQ(content->getAnchor().local_anchor, Window::Anchor_TL);
    EXPECT_EQ(content->getAnchor().owner_anchor, Window::Anchor_TL);
    // The content's top-left corner on the view's.
    EXPECT_TRUE(near(content->getLocation(), {-100 + 150, 200 - 450, 0}));

    EXPECT_EQ(camera->getScene(), content);
    EXPECT_TRUE(camera->getClearColorOn());
    EXPECT_EQ(camera->getClearColor(), (Color<float>{0, 0, 0, 0}));
    EXPECT_EQ(camera->getClippingPlanes(), (Vector2<float>{-100, 100}));
    EXPECT_FALSE(camera->getHidden()) << "shown once sized";
    EXPECT_EQ(camera->getWorldSize(), (Vector2<float>{200, 400}));
    EXPECT_EQ(camera->getViewportSize(), (Vector2<float>{200, 400}));
    ASSERT_TRUE(targets.last);
    EXPECT_EQ(camera->getRenderToTextureTarget(), targets.last);
    EXPECT_EQ(targets.last->size, (Vector2<int>{200, 400}));

    // The outer UI camera skips the content; the content camera draws it.
    std::vector<renderer::Renderable*> list;
    // Compare the next test: with the content camera hidden the same call yields one entry, so the
    // second one here depends on that camera being shown.
    scene.game->collectRenderables(list);
    EXPECT_EQ(list.size(), 2u);

    // Once the content exists, the colour goes straight to the camera's clear colour; before that
    // it is kept until creation.
    view->setBackgroundColor({0, 1, 0, 1});
    EXPECT_EQ(camera->getClearColor(), (Color<float>{0, 1, 0, 1}));
}

// A view of 0 x 0 has no pixels to render into, so its camera must stay out of the render list
// until there is a size.
TEST_F(ScrollViewLayout, AnUnsizedViewsCameraStaysHidden) {
    auto* view = spawnWindow<ScrollView>(scene.root, {0, 0});
    EXPECT_TRUE(view->getContentCamera()->getHidden());
    std::vector<renderer::Renderable*> list;
    scene.game->collectRenderables(list);
    EXPECT_EQ(list.size(), 1u);
}

// On each axis the scale is screen pixels times display scale, divided by world units: 320 / 160 =
// 2 and 480 / 120 = 4 for the small world. If the screen or the world size is missing, even on one
// axis, both axes fall back to 1 and an error is logged.
TEST_F(ScrollViewLayout, RenderTargetScaleFollowsTheDisplay) {
    const struct {
        const char* name;
        Vector2<int> screen;
        float displayScale;
        Vector2<float> world;
        Vector2<float> scale;
        const char* message;
    } rows[] = {
        {"one pixel per unit", {320, 480}, 1, {320, 480}, {1, 1}, nullptr},
        {"scale 2", {320, 480}, 2, {320, 480}, {2, 2}, nullptr},
        {"a small world", {320, 480}, 1, {160, 120}, {2, 4}, nullptr},
        {"no framebuffer size", {0, 0}, 2, {320, 480}, {1, 1}, "without the framebuffer size set on the engine"},
        {"zero world size", {320, 480}, 2, {0, 480}, {1, 1}, "without a UI Camera set on the root window"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both inputs are set before the view spawns, because the scale is worked out while the
        // view is created.
        engine.setScreenSize(row.screen);
        DeviceInfo::instance().set("display.scale", row.displayScale);
        const UiScene s = buildUiScene(engine, row.world);
        engine::testing::LogCapture log;
        auto* view = spawnWindow<ScrollView>(s.root, {200, 100});
        EXPECT_EQ(view->getViewportScale(), row.scale);
        EXPECT_EQ(view->getContentCamera()->getViewportSize(), (Vector2<float>{200 * row.scale.x, 100 * row.scale.y}));
        if (row.message) {
            EXPECT_TRUE(log.contains(row.message)) << log.joined();
        } else {
            // The creation errors start with this prefix, so its absence means that none of them
            // was logged.
            EXPECT_FALSE(log.contains("ScrollView::created")) << log.joined();
        }
        s.game->destroy();
        frame();
    }

    engine::testing::LogCapture log;
    const UiScene s = buildUiScene(engine, {320, 480});
    // With no camera there is no world size to divide by: the view logs the error and renders at a
    // scale of 1.
    s.root->setCamera(nullptr);
    auto* view = spawnWindow<ScrollView>(s.root, {200, 100});
    EXPECT_TRUE(
        log.contains("Error! ScrollView::created - Trying to create a ScrollView without a UI Camera set on "
                     "the root window"));
    EXPECT_EQ(view->getViewportScale(), (Vector2<float>{1, 1}));
    log.clear();
    // Spawned under the game, the view finds no root window above it. It reports that, yet still
    // builds its content, so getContentView() is usable afterwards.
    auto* orphan = spawnWindow<ScrollView>(s.game, {200, 100});
    EXPECT_TRUE(
        log.contains("Error! ScrollView::created - Trying to create a scrollview without having a root window"));
    EXPECT_TRUE(orphan->getContentView());
}

// Content size and background colour are remembered by an unspawned view and applied at spawn.
// Scroll percents are not: with no content to move they are logged and dropped.
TEST_F(ScrollViewLayout, ValuesSetBeforeCreationApplyWhenTheContentIsMade) {
    auto* view = new ScrollView;
    EXPECT_EQ(view->getContentView(), nullptr);
    view->setContentSize({250, 700});
    view->setBackgroundColor({1, 0, 0, 0.5f});
    EXPECT_EQ(view->getBackgroundColor(), (Color<float>{1, 0, 0, 0.5f}));
    engine::testing::LogCapture log;
    view->setVerticalScrollPercent(0.5f);
    view->setHorizontalScrollPercent(0.5f);
    EXPECT_TRUE(log.contains("ScrollView::setVerticalScrollPercent - ignored")) << log.joined();
    EXPECT_TRUE(log.contains("ScrollView::setHorizontalScrollPercent - ignored")) << log.joined();
    // Without content both percents read 0, unlike content that exactly fits its view, which reads
    // 1.
    EXPECT_EQ(view->getVerticalScrollPercent(), 0);
    EXPECT_EQ(view->getHorizontalScrollPercent(), 0);

    ActorBase::spawn(scene.root, view);
    EXPECT_EQ(view->getContentSize(), (Vector2<float>{250, 700}));
    EXPECT_EQ(view->getContentView()->getSize(), (Vector2<float>{250, 700}));
    EXPECT_EQ(view->getContentCamera()->getClearColor(), (Color<float>{1, 0, 0, 0.5f}));
    // The two ignored calls asked for 0.5; had they been kept, the offset here would be (-25,
    // 150).
    EXPECT_EQ(view->getScrollOffset(), (Vector2<float>{0, 0}));
}

TEST_F(ScrollViewPercent, RoundTripsAndReadsOneWhenTheContentFits) {
    ScrollView* view = makeView({200, 400}, {600, 2000});
    // The horizontal range is 600 - 200 = 400. Scrolling right moves the content left, so x runs
    // from 0 to -400 and half of it is -200, whereas y grows with its percent.
    view->setHorizontalScrollPercent(0.5f);
    EXPECT_FLOAT_EQ(view->getHorizontalScrollPercent(), 0.5f);
    EXPECT_FLOAT_EQ(view->getScrollOffset().x, -(600 - 200) / 2.0f);
    // The vertical range is 2000 - 400 = 1600, and a quarter of it is 400.
    view->setVerticalScrollPercent(0.25f);
    EXPECT_FLOAT_EQ(view->getVerticalScrollPercent(), 0.25f);
    EXPECT_FLOAT_EQ(offsetY(view), 400);
    EXPECT_FLOAT_EQ(view->getScrollOffset().x, -200) << "x is kept";

    // Not clamped; a percent that is no number counts as 0.
    view->setVerticalScrollPercent(1.5f);
    // One and a half times the range of 1600, well past the end: keeping a percent between 0 and 1
    // is up to the caller.
    EXPECT_FLOAT_EQ(offsetY(view), 2400);
    view->setVerticalScrollPercent(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(offsetY(view), 0);

    // Content as large as the view: no division by zero.
    ScrollView* fits = makeView({200, 400}, {200, 400});
    EXPECT_EQ(fits->getVerticalScrollPercent(), 1.0f);
    EXPECT_EQ(fits->getHorizontalScrollPercent(), 1.0f);
    // The range is zero here, so any finite percent of it is an offset of 0 and the getter goes on
    // reading 1.
    fits->setVerticalScrollPercent(0.7f);
    EXPECT_EQ(offsetY(fits), 0);
}

TEST_F(ScrollViewDrag, ASlowPullPastTheTopMovesByAThirdAndSettlesBackAlongTheFallCurve) {
    ScrollView* view = makeView({200, 400}, {200, 2000});
    // 5 units a frame is 300 px/s. The touch is routed into the content until it
    // has moved 0.05 of the screen (24 units): the fifth move starts the drag.
    drag(1, {0, 0}, {0, -5}, 5);
    ASSERT_TRUE(view->isScrolling());
    // Four moves, 20 units in all, go into reaching the threshold and are not made up later. Only
    // the fifth scrolls, by 5 * 0.35 = 1.75.
    EXPECT_NEAR(offsetY(view), -5 * 0.35f, 1e-3);
    for (int i = 0; i < 10; ++i) {
        const float before = offsetY(view);
        touches.move(1, where(1) + Vector2<float>{0, -5});
        frame();
        EXPECT_NEAR(offsetY(view) - before, -5 * 0.35f, 1e-3) << "frame " << i;
    }
    const float pulled = offsetY(view);
    // Eleven moves have scrolled: the fifth of the drag and the ten in the loop, which makes
    // -19.25.
    EXPECT_NEAR(pulled, -11 * 5 * 0.35f, 1e-2);

    // Released out of bounds without speed: 0.6 s of Fall back to 0.
    touches.end(1, where(1));
    double t = 0;
    // This frame both handles the release and runs the settle's first step, so t is already 1/60
    // at the first check below.
    frame();
    t += 1.0 / 60;
    EXPECT_FALSE(view->isScrolling());
    for (int i = 0; i < 40; ++i) {
        // The settle is over at the 36th check, when t reaches 0.6. The minimum holds progress at
        // 1 for the four checks after it, which expect the content to stay at 0.
        const double progress = std::min(1.0, t / 0.6);
        // Fall starts fast and slows down: at half the time 1 - 0.5 * 0.5 = 0.75 of the way is
        // done.
        const double eased = 1 - (1 - progress) * (1 - progress);
        EXPECT_NEAR(offsetY(view), pulled * (1 - eased), 2e-3) << "t = " << t;
        frame();
        t += 1.0 / 60;
    }
    EXPECT_NEAR(offsetY(view), 0, 1e-4);
    EXPECT_FALSE(view->getContentView()->hasActions());
}

TEST_F(ScrollViewDrag, PastTheSidesEvenAFastPullMovesByAThird) {
    ScrollView* view = makeView({200, 400}, {600, 400});
    // 40 units a frame is 2400 px/s: beyond the left edge x is still held to 35%.
    drag(1, {0, 0}, {40, 0}, 3);
    // The first move of 40 already exceeds the drag threshold, so all three count: 3 * 40 * 0.35 =
    // 42.
    EXPECT_NEAR(view->getScrollOffset().x, 3 * 40 * 0.35f, 1e-3);
    // Back towards the bounds the finger moves it fully.
    touches.move(1, where(1) + Vector2<float>{-20, 0});
    // Resistance applies to movement away from the bounds only. Although the content is still
    // outside them, the 20 units back count in full: 42 - 20 = 22.
    frame();
    EXPECT_NEAR(view->getScrollOffset().x, 3 * 40 * 0.35f - 20, 1e-3);
    touches.end(1, where(1));
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_NEAR(view->getScrollOffset().x, 0, 1e-4);
}

// With content shorter than the view, the end bound is 300 - 400 = -100, below the top bound of 0,
// and it is the one that wins. At -100 the bottom edges of content and view meet.
TEST_F(ScrollViewDrag, ContentSmallerThanTheViewSettlesAtTheNegativeBound) {
    ScrollView* view = makeView({200, 400}, {200, 300});
    drag(1, {0, 0}, {0, 30}, 2);
    ASSERT_TRUE(view->isScrolling());
    touches.end(1, where(1));
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_NEAR(offsetY(view), 300 - 400, 1e-3);
    EXPECT_FLOAT_EQ(view->getScrollOffset().x, 0);
}

TEST_F(ScrollViewDrag, ATouchDuringASettleStopsItAndSnapsIntoBounds) {
    ScrollView* view = makeView({200, 400}, {200, 2000});
    drag(1, {0, 0}, {0, -10}, 8);
    touches.end(1, where(1));
    // Five frames are about 0.08 s of a 0.6 s settle, so the content is still out of bounds and
    // the action still running when the next touch comes.
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_LT(offsetY(view), 0);
    ASSERT_TRUE(view->getContentView()->hasActions());

    touches.begin(2, {0, 50});
    frame();
    // A touch that catches a settle scrolls from its first frame, without having moved, and the
    // content jumps to the nearest bound instead of finishing the curve.
    EXPECT_TRUE(view->isScrolling());
    EXPECT_EQ(offsetY(view), 0);
    EXPECT_FALSE(view->getContentView()->hasActions());
    // One more frame with the finger still: a settle action left running would move the content
    // here.
    frame();
    EXPECT_EQ(offsetY(view), 0);
    // 20 units is less than the 24 an ordinary touch needs before it drags, so this passes only if
    // the catching touch skips the threshold.
    touches.move(2, {0, 70});
    frame();
    EXPECT_NEAR(offsetY(view), 20, 1e-3) << "the catching touch drags at once";
}

// Speed is distance over time, so a frame of zero length must add no sample; an infinite or
// undefined one would spread into the fling's target and the offset. The distance moved in such a
// frame still scrolls.
TEST_F(ScrollViewDrag, FramesWithoutTimeLeaveEveryOffsetFinite) {
    ScrollView* view = makeView({200, 400}, {200, 2000});
    touches.begin(1, {0, 0});
    frame();
    // The first moving frame has no time: no speed sample at all.
    touches.move(1, {0, 40});
    frame(0);
    ASSERT_TRUE(view->isScrolling());
    EXPECT_NEAR(offsetY(view), 40, 1e-3);
    touches.move(1, {0, 80});
    frame();
    touches.move(1, {0, 120});
    frame(0);
    touches.move(1, {0, 160});
    frame();
    EXPECT_NEAR(offsetY(view), 160, 1e-3);
    // The end's own 40 units do not scroll: the fling starts from 160. As its frame has no time
    // either, it adds no speed sample.
    touches.end(1, {0, 200});
    frame(0);
    for (int i = 0; i < 120; ++i) {
        const Vector2<float> offset = view->getScrollOffset();
        ASSERT_TRUE(std::isfinite(offset.x) && std::isfinite(offset.y)) << "frame " << i;
        // Every other frame has no time, so the 120 frames add up to one second, enough for the
        // 0.8 s fling to finish.
        frame(i % 2 ? 0 : 1.0 / 60);
    }
    // Two samples of 2400 px/s: a fling of 1 + 1400 / 720 half views.
    EXPECT_NEAR(offsetY(view), 160 + 200 * (1 + 1400 / 720.0f), 1e-2);
}

// The factor counts half view heights. Upwards from 1000 px/s it is 1 + (v - 1000) / 720; slower,
// or downwards at any speed, it is 0.5 + (|v| - 200) / 1600. It never drops below 0.5 or exceeds
// the cap. The two pieces meet at 1000, where both give 1.
TEST_F(ScrollViewFling, FactorsOfTheFlingCurve) {
    const struct {
        float velocity;
        float cap;
        float factor;
    } rows[] = {
        {3000, 5, 1 + 2000 / 720.0f},
        {-3000, 5, 0.5f + 2800 / 1600.0f},
        {1000, 5, 1},
        {999, 5, 0.5f + 799 / 1600.0f},
        {200, 5, 0.5f},
        {60, 5, 0.5f},
        {10000, 5, 5},
        {10000, 3.5f, 3.5f},
        {-10000, 5, 5},
        {-3000, 3.5f, 2.25f},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(ScrollView::flingFactor(row.velocity, row.cap), row.factor, 1e-5) << row.velocity;
    // The same case in plain figures, so that an error shared by the formula and the table would
    // show. In a view 400 high, half of which is 200, the content travels about 756 units.
    EXPECT_NEAR(ScrollView::flingFactor(3000, 5), 3.78f, 5e-3);
    EXPECT_NEAR(200 * ScrollView::flingFactor(3000, 5), 755.6f, 0.05);
}

TEST_F(ScrollViewFling, AFlingCarriesTheContentByTheCurvesReach) {
    const struct {
        const char* name;
        float start;
        float step;
        float reach;
    } rows[] = {
        // 50 units a frame is 3000 px/s in a view 400 high.
        {"upwards", 0, 50, 200 * (1 + 2000 / 720.0f)},
        {"downwards", 1000, -50, -200 * (0.5f + 2800 / 1600.0f)},
    };
    // Both targets lie within 0 to 1600, so no settle interferes: upwards 400 + 755.6 = 1155.6,
    // downwards 600 - 450 = 150.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScrollView* view = makeView({200, 400}, {200, 2000});
        view->setVerticalScrollPercent(row.start / 1600);
        drag(1, {0, 0}, {0, row.step}, 8);
        const float released = offsetY(view);
        EXPECT_NEAR(released, row.start + 8 * row.step, 1e-2);
        // The end moves too, so the eight latest samples are all at full speed.
        touches.end(1, where(1) + Vector2<float>{0, row.step});
        frame();
        EXPECT_FALSE(view->isScrolling());
        // 0.8 s of Fall to the target, which lies in bounds; the release frame ran
        // its first step.
        for (int i = 0; i < 23; ++i) frame();
        // With the release frame, 24 frames have run: 0.4 s of 0.8, or half the time and three
        // quarters of the way.
        const float halfway = 1 - 0.5f * 0.5f;
        EXPECT_NEAR(offsetY(view), released + row.reach * halfway, 2.0f) << "on the Fall curve at t = 0.4 s";
        // 54 frames in all, 0.9 s, so the fling has ended.
        for (int i = 0; i < 30; ++i) frame();
        EXPECT_NEAR(offsetY(view), released + row.reach, 0.1f);
        // The next row's view takes the same place, so this one has to be gone before touches
        // start again.
        view->destroy();
        frame();
    }
}

TEST_F(ScrollViewFling, OnlyTheEightLatestSpeedsCount) {
    ScrollView* view = makeView({200, 400}, {200, 4000});
    // Six slow moves (600 px/s), then eight at 3000 px/s counting the end's.
    drag(1, {0, -200}, {0, 10}, 6);
    // Had two of the slow moves been averaged in as well, the speed would be (2 * 600 + 8 * 3000)
    // / 10 = 2520 px/s and the reach about 622 instead of 756.
    for (int i = 0; i < 7; ++i) {
        touches.move(1, where(1) + Vector2<float>{0, 50});
        frame();
    }
    const float released = offsetY(view);
    // The first two slow moves add up to 20 units, short of the threshold of 24, and so only four
    // of the six scroll.
    EXPECT_NEAR(released, 4 * 10 + 7 * 50, 1e-2) << "scrolling began with the third move";
    touches.end(1, where(1) + Vector2<float>{0, 50});
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_NEAR(offsetY(view), released + 200 * (1 + 2000 / 720.0f), 0.1f);
}

// The end lies at 800 - 400 = 400. The content is let go at 300 with a reach of about 756, so an
// unbounded fling would carry it to about 1056.
TEST_F(ScrollViewFling, PastTheEndItOvershootsThenComesBack) {
    ScrollView* view = makeView({200, 400}, {200, 800});
    drag(1, {0, -100}, {0, 50}, 6);
    touches.end(1, where(1) + Vector2<float>{0, 50});
    frame();
    float highest = offsetY(view);
    for (int i = 0; i < 40; ++i) {
        frame();
        // The peak is tracked frame by frame because the overshoot is gone by the time the loop
        // ends.
        highest = std::max(highest, offsetY(view));
    }
    EXPECT_GT(highest, 400) << "overshoot past the end";
    EXPECT_NEAR(offsetY(view), 400, 1e-3) << "back at the end";
}

TEST_F(ScrollViewFling, MovementFlagsHoldAnAxis) {
    ScrollView* view = makeView({200, 400}, {600, 2000});
    view->setAllowsVerticalMovement(false);
    // The drag is diagonal, so both axes get the same movement: x follows in full, being within
    // its range of -400 to 0, while y is held.
    drag(1, {0, 0}, {-40, 40}, 3);
    EXPECT_FLOAT_EQ(offsetY(view), 0);
    EXPECT_NEAR(view->getScrollOffset().x, -120, 1e-3);
    touches.end(1, where(1));
    // The release must not move the held axis either, neither by a fling nor by a settle.
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_FLOAT_EQ(offsetY(view), 0);
}

TEST_F(ScrollViewRouting, AShortTapPressesAButtonInsideTheContentOnce) {
    ScrollView* view = makeView({200, 400}, {200, 2000});
    auto* button = spawnWindow<Button>(view->getContentView(), {100, 40});
    button->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {50, -250, 1}});
    recorder.watch(button, "ok");
    // The button's centre: 250 + 20 below the view's top edge at 200.
    touches.begin(1, {0, -70});
    frame();
    // This small move stays under the 24-unit threshold, so the touch remains the button's and the
    // view does not start to scroll.
    touches.move(1, {3, -72});
    frame();
    touches.end(1, {3, -72});
    frame();
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 1: ok on_enter", "frame 2: ok on_hover", "frame 3: ok on_hover",
                                              "frame 3: ok on_exit", "frame 3: ok on_release"));
    EXPECT_FALSE(view->isScrolling());
    EXPECT_EQ(view->getNumFollowedTouches(), 0u);

    // Scrolled by 100, the button is hit where it is drawn.
    view->setVerticalScrollPercent(100.0f / 1600);
    recorder.clear();
    touches.begin(2, {0, 30});
    frame();
    touches.end(2, {0, 30});
    frame();
    // Clearing the recorder does not restart its frame count: the second touch begins in frame 4
    // and ends in frame 5.
    EXPECT_EQ(std::count(recorder.lines().begin(), recorder.lines().end(), "frame 5: ok on_release"), 1);
}

TEST_F(ScrollViewRouting, ATouchThatScrollsTakesTheButtonsTouch) {
    ScrollView* view = makeView({200, 400}, {200, 2000});
    auto* button = spawnWindow<Button>(view->getContentView(), {100, 40});
    button->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {50, -50, 1}});
    recorder.watch(button, "ok");
    // The button's centre is at 200 - 50 - 20 = 130, so the touch starts on it. The first move of
    // 30 passes the threshold and turns the touch into a scroll.
    drag(1, {0, 130}, {0, 30}, 2);
    touches.end(1, where(1));
    frame();
    // on_exit without on_release: the button learns that it has lost the touch but is not pressed,
    // and the end in the last frame no longer reaches it.
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 1: ok on_enter", "frame 2: ok on_exit"));
    EXPECT_FALSE(button->hasTrackedEvents());
}

TEST_F(ScrollViewRouting, ACancelledTouchIsDroppedInThePassThatReportsIt) {
    ScrollView* view = makeView({200, 400}, {200, 2000});
    // The content's script sees the cancel inside the pass, and the view has
    // already let the touch go by the end of it.
    auto* inner = spawnWindow<Button>(view->getContentView(), {200, 2000});
    inner->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {0, 0, 1}});
    touches.begin(1, {0, 0});
    touches.begin(2, {10, 10});
    frame();
    EXPECT_TRUE(view->follows(1) && view->follows(2));
    touches.cancel(1, {0, 0});
    frame();
    // A cancel drops the touch with that id alone; the view goes on following the other one.
    EXPECT_FALSE(view->follows(1));
    EXPECT_TRUE(view->follows(2));
    EXPECT_FALSE(inner->tracks(1));

    // Also while it scrolls.
    touches.move(2, {10, 60});
    // A single move of 50 units is enough to start the scroll.
    frame();
    ASSERT_TRUE(view->isScrolling());
    touches.cancel(2, {10, 60});
    frame();
    // With the last followed touch cancelled, the view must leave its scrolling state as well, or
    // later touches would meet a drag with no finger behind it.
    EXPECT_FALSE(view->isScrolling());
    EXPECT_EQ(view->getNumFollowedTouches(), 0u);
    EXPECT_FALSE(view->hasTrackedEvents());
}

TEST_F(ScrollViewRouting, TouchesThatEndOutOfReachAreDroppedUnread) {
    const struct {
        const char* name;
        std::function<void(ScrollView*)> hide;
        std::function<void(ScrollView*)> show;
    } rows[] = {
        // A view that follows a touch stays a candidate while hidden.
        {"hidden", [](ScrollView* v) { v->setHidden(true); }, [](ScrollView* v) { v->setHidden(false); }},
        // Without a camera nothing reaches the tree: the end is never seen there.
        {"out of reach", [this](ScrollView*) { scene.root->setCamera(nullptr); },
         [this](ScrollView*) { scene.root->setCamera(scene.camera); }},
    };
    // Runs on across the rows, so no touch shares an id with one that a view followed earlier.
    int32_t id = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScrollView* view = makeView({200, 400}, {200, 2000});
        const int32_t first = id++;
        drag(first, {0, 0}, {0, 30}, 3);
        ASSERT_TRUE(view->isScrolling());
        row.hide(view);
        touches.end(first, where(first));
        frame();
        // From here on the touch object no longer exists, so a view that still follows it may not
        // read it and has to drop it by what it noted itself.
        ASSERT_EQ(touches.find(first), nullptr) << "retired and deleted";
        frame();
        row.show(view);

        const int32_t second = id++;
        const float before = offsetY(view);
        // Each step of 30 exceeds the threshold of 24, so even a touch that starts afresh loses no
        // movement: 3 * 30 = 90.
        drag(second, {0, 0}, {0, 30}, 3);
        EXPECT_FALSE(view->follows(first));
        EXPECT_TRUE(view->isScrolling());
        // Hidden, the view saw the end and flung: the new touch catches the settle.
        // Out of reach, the lost touch is dropped and the new one starts afresh.
        // Either way each move scrolls.
        EXPECT_NEAR(offsetY(view), before + 90, 0.5f);
        touches.end(second, where(second));
        frame();
        view->destroy();
        frame();
    }
}

}  // namespace
}  // namespace engine::ui_testing
