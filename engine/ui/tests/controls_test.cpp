// Controls, buttons and progress bars.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how controls tie their enabled state to callbacks, input and touches, and how a progress
// bar turns a value into the size, place and visibility of its fill window. Buttons are driven
// directly or by synthetic touches that an engine frame dispatches, and the recorder's lines show
// which callbacks ran and in what order. Recorded lines pile up until cleared, so a test clears
// them before the part it wants to check.
class UiControls : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        scene = buildUiScene(engine, {400, 400});
        // Set once the scene is built, so that {0, 0} in the tests is the centre of the camera's
        // world, where the buttons spawn.
        touches.scene = &scene;
    }
    UiScene scene;
};

TEST_F(UiControls, EnabledRunsEnableOrDisableOncePerChange) {
    Button* button = spawnWindow<Button>(scene.root, {100, 50});
    recorder.watch(button, "ok");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_THAT(recorder.lines(), IsEmpty());

    button->setEnabled(false);
    // Repeating the current state is no change, so a single on_disable line is expected below.
    button->setEnabled(false);
    EXPECT_FALSE(button->getReceiveInput());
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 1: ok on_disable"));

    recorder.clear();
    button->setEnabled(true);
    // Input is turned off by hand while the button stays enabled. The setEnabled(true) that
    // follows changes nothing and so does not bring input back; the full off and on cycle after it
    // does.
    button->setReceiveInput(false);
    button->setEnabled(true);
    EXPECT_FALSE(button->getReceiveInput());
    button->setEnabled(false);
    button->setEnabled(true);
    EXPECT_TRUE(button->getReceiveInput());
    EXPECT_THAT(recorder.lines(),
                ElementsAre("frame 1: ok on_enable", "frame 1: ok on_disable", "frame 1: ok on_enable"));
}

TEST_F(UiControls, ADisabledButtonTakesNoTouch) {
    Button* button = spawnWindow<Button>(scene.root, {100, 50});
    recorder.watch(button, "ok");
    button->setEnabled(false);
    // Drops the on_disable line, so that the empty list further down speaks for the touches alone.
    recorder.clear();
    touches.begin(1, {0, 0});
    frame();
    touches.end(1, {0, 0});
    frame();
    EXPECT_THAT(recorder.lines(), IsEmpty());
    button->setEnabled(true);
    recorder.clear();
    touches.begin(2, {0, 0});
    frame();
    touches.end(2, {0, 0});
    frame();
    // Frames 1 and 2 went to the touch the disabled button ignored, so the second touch starts in
    // frame 3. Its end in frame 4 still hovers before it exits and releases.
    EXPECT_THAT(recorder.lines(), ElementsAre("frame 3: ok on_enter", "frame 4: ok on_hover", "frame 4: ok on_exit",
                                              "frame 4: ok on_release"));
}

TEST_F(UiControls, ANewProgressBarShowsAFullFill) {
    ProgressBar* bar = spawnWindow<ProgressBar>(scene.root, {200, 20});
    Window* fill = bar->getProgressWindow();
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->getParent(), bar);
    EXPECT_FLOAT_EQ(bar->getProgress(), 1.0f);
    EXPECT_FALSE(fill->getHidden());
    // With left anchored to left, a change of width moves the fill's right edge while its left
    // edge stays put.
    EXPECT_EQ(fill->getAnchor().local_anchor, Window::Anchor_L);
    EXPECT_EQ(fill->getAnchor().owner_anchor, Window::Anchor_L);
    EXPECT_TRUE(near(fill->getAnchor().offset, {0, 0, 1}));
}

TEST_F(UiControls, ProgressSizesAndHidesTheFill) {
    ProgressBar* bar = spawnWindow<ProgressBar>(scene.root, {200, 20});
    // fillX is the bar's left edge at -100 plus half the fill's width: 0.25 gives 50 units, so
    // -100 + 25 = -75. Values outside 0 to 1 are clamped and NAN counts as 0. Rows with a visible
    // fill follow the hidden ones, so the fill must also come back.
    struct Row {
        float value;
        float progress;
        Vector2<float> fillSize;
        bool hidden;
        float fillX;
    } rows[] = {{0.25f, 0.25f, {50, 20}, false, -75},
                {-1, 0, {0, 20}, true, -100},
                {3, 1, {200, 20}, false, 0},
                {NAN, 0, {0, 20}, true, -100},
                {0.5f, 0.5f, {100, 20}, false, -50}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        bar->setProgress(row.value);
        frame();
        EXPECT_FLOAT_EQ(bar->getProgress(), row.progress);
        Window* fill = bar->getProgressWindow();
        EXPECT_EQ(fill->getSize(), row.fillSize);
        EXPECT_EQ(fill->getHidden(), row.hidden);
        // Pinned to the bar's left edge, one unit in front.
        EXPECT_TRUE(near(fill->getLocation(), {row.fillX, 0, 1}));
    }
    // A bar resized later keeps its fill until the next progress.
    bar->setSize({400, 20});
    frame();
    // Half of the old width of 200. Following the resize would have made it 200.
    EXPECT_EQ(bar->getProgressWindow()->getSize(), (Vector2<float>{100, 20}));
}

TEST_F(UiControls, ProgressBeforeCreationIsStoredClamped) {
    // Never spawned, so there is no fill window yet and setProgress has just the number to store.
    ProgressBar bar;
    bar.setProgress(2);
    EXPECT_FLOAT_EQ(bar.getProgress(), 1);
    bar.setProgress(0.4f);
    EXPECT_FLOAT_EQ(bar.getProgress(), 0.4f);
    EXPECT_EQ(bar.getProgressWindow(), nullptr);
    EXPECT_FALSE(bar.isEnabled());
}

}  // namespace
}  // namespace engine::ui_testing
