// The anchor actions on windows in a window tree, through whole engine frames.
#include <gtest/gtest.h>

#include "engine/scene/action.h"
#include "engine/ui/anchor_actions.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using actions::ChangeAnchorAction;
using actions::InterpAction;
using actions::MoveAnchorAction;
using actions::MoveAnchorOffsetAction;

// Runs anchor actions on a 20 x 20 window inside a 100 x 100 parent and compares the window's
// anchor and location after whole engine frames. Set-up builds the chain root window, parent,
// window; a test then sets a starting anchor, adds an action and steps the clock by quarter
// seconds. Half sizes of 50 and 10 put a corner-anchored window 40 units from the parent's centre
// on both axes, which is where the expected locations come from.
class AnchorAction : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The cap lies well above the 0.25 s steps, so it cannot shorten them and the expected
        // positions can be worked out from the step alone.
        engine.setDeltaTimeCap(1.0f);
        scene = buildUiScene(engine, {400, 400});
        parent = spawnWindow(scene.root, {100, 100});
        window = spawnWindow(parent, {20, 20});
    }

    UiScene scene;
    Window* parent = nullptr;
    Window* window = nullptr;
};

TEST_F(AnchorAction, MoveAnchorReachesItsTarget) {
    struct Row {
        const char* name;
        float duration;
        int32_t type;
    } rows[] = {{"duration 0 lands at once", 0, InterpAction::Smooth}, {"an unknown easing lands at once", 1, 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts the offset back for the second row, which would otherwise start on the target the
        // first row left.
        window->setAnchor({Window::Anchor_C, Window::Anchor_C, {0, 0, 1}});
        window->addAction(new MoveAnchorAction(row.duration, InterpAction::InterpType(row.type), {30, -10, 2}));
        // For the second row this is a quarter of its duration, so standing on the target already
        // shows that nothing was interpolated.
        frame(0.25);
        EXPECT_TRUE(near(window->getAnchor().offset, {30, -10, 2}));
        EXPECT_TRUE(near(window->getLocation(), {30, -10, 2}));
        frame(0.25);
    }
}

TEST_F(AnchorAction, OffsetActionsRunningTogetherAddUp) {
    window->setAnchor({Window::Anchor_C, Window::Anchor_C, {0, 0, 1}});
    // Both children run at the same time on one offset. Each must add its own share: if they wrote
    // absolute values, the last one would win and x would end at 10, not 20.
    auto* both = new actions::SplitAction;
    both->addAction(new MoveAnchorOffsetAction(1, InterpAction::Smooth, {10, 0, 0}));
    both->addAction(new MoveAnchorOffsetAction(1, InterpAction::Lerp, {10, 0, 0}));
    window->addAction(both);
    // Five steps make 1.25 s, past the 1 s duration, so both easings have ended.
    for (int i = 0; i < 5; ++i) frame(0.25);
    EXPECT_TRUE(near(window->getAnchor().offset, {20, 0, 1}));
    EXPECT_TRUE(near(window->getLocation(), {20, 0, 1}));
}

TEST_F(AnchorAction, ChangeAnchorMovesBetweenAnchorPointsWithoutAJump) {
    window->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {}});
    EXPECT_TRUE(near(window->getLocation(), {-40, 40, 0}));
    window->addAction(new ChangeAnchorAction(1, InterpAction::Lerp, Window::Anchor_BR, Window::Anchor_BR));
    // From (-40, 40) to (40, -40) is 80 units per axis, so linear easing over four frames moves 20
    // a frame.
    const Vector3<float> expected[] = {{-20, 20, 0}, {0, 0, 0}, {20, -20, 0}, {40, -40, 0}};
    for (const Vector3<float>& at : expected) {
        frame(0.25);
        EXPECT_TRUE(near(window->getLocation(), at));
    }
    EXPECT_EQ(window->getAnchor().local_anchor, Window::Anchor_BR);
    EXPECT_EQ(window->getAnchor().owner_anchor, Window::Anchor_BR);
    EXPECT_TRUE(near(window->getAnchor().offset, {0, 0, 0}));
}

TEST_F(AnchorAction, ChangeAnchorWithAnOffsetEndsAtIt) {
    window->setAnchor({Window::Anchor_TL, Window::Anchor_TL, {}});
    window->addAction(
        new ChangeAnchorAction(0.5f, InterpAction::Smooth, Window::Anchor_R, Window::Anchor_R, {-5, 0, 3}));
    frame(0.25);
    frame(0.25);
    // The parent's right edge at 50, less the window's half width of 10, less the offset of 5,
    // gives x = 35.
    EXPECT_TRUE(near(window->getLocation(), {50 - 10 - 5, 0, 3}));
    EXPECT_TRUE(near(window->getAnchor().offset, {-5, 0, 3}));
}

TEST_F(AnchorAction, AParentThatIsNoWindowChangesNothing) {
    // A plain actor stands between the root window and the window under test, so the direct parent
    // offers no anchor points.
    auto* plain = new ActorBase;
    ActorBase::spawn(scene.root, plain);
    Window* loose = spawnWindow(plain, {20, 20}, {3, 4, 5});
    loose->addAction(new ChangeAnchorAction(0.5f, InterpAction::Lerp, Window::Anchor_BR, Window::Anchor_BR));
    frame(0.25);
    frame(0.25);
    EXPECT_TRUE(near(loose->getLocation(), {3, 4, 5}));
    EXPECT_EQ(loose->getAnchor().local_anchor, Window::Anchor_Unknown);

    // On an actor that is no window the actions do nothing at all.
    auto* actor = new ActorBase;
    ActorBase::spawn(scene.root, actor);
    actor->setLocation({1, 2, 3});
    actor->addAction(new MoveAnchorAction(0, InterpAction::Lerp, {10, 10, 10}));
    // Duration 0 leaves no time for a partial move: had either action applied, the location would
    // differ after the first frame.
    actor->addAction(new ChangeAnchorAction(0, InterpAction::Lerp, Window::Anchor_BR, Window::Anchor_BR));
    frame(0.25);
    frame(0.25);
    EXPECT_TRUE(near(actor->getLocation(), {1, 2, 3}));
}

}  // namespace
}  // namespace engine::ui_testing
