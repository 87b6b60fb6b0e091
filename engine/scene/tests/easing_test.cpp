/*
 * Drives timed scene actions by hand and checks what they leave on an actor, a camera, a Lua
 * script or a texture matrix. Most tests bind an action with setTarget, push it with step or
 * finish and read the target back; the time factor test ticks a parent and its child instead,
 * because there the scaling between the two is what matters. The curve test comes first and needs
 * no target: it fixes the weight each curve gives at a chosen progress, on which the later halfway
 * and end values rest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/resources/testing/plain_texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/interp_action.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using namespace engine::actions;

class Easing : public SceneTest {
protected:
    static void step(Action& action, float dt) { drive(action, dt); }
    // Runs the action to its end in steps of dt.
    static void finish(Action& action, float dt) {
        // Asking for isStarted as well gives a fresh action at least one step even if it already
        // reports itself finished. The cap ends the loop for an action that never finishes, so the
        // test goes on to its expectations instead of hanging.
        for (int i = 0; i < 10000 && !(action.isStarted() && action.isFinished()); ++i) drive(action, dt);
    }
};

using testing::PlainTexture;

// A bare action to read the curves at a chosen progress.
class At : public InterpAction {
public:
    // Progress is written directly, so a curve can be read without a target or a step.
    At(InterpType type, float t) : InterpAction(1, type) { progress = t; }
};

TEST_F(Easing, CurvesFromZeroToOne) {
    // The type is a plain int so that rows can also hold values that name no curve, such as 7 and
    // -1.
    struct Row {
        int type;
        float t;
        float expected;
    };
    // The rows fit t for Lerp, 3t² - 2t³ for Smooth (0.1875 - 0.03125 = 0.15625), t² for Ramp and
    // 1 - (1 - t)² for Fall. SineReturn fits 1 - sin(t·π/2): it sinks from 1 to about 0.000001 at
    // 0.999, then jumps to 1 at the very end, so the action still lands on its goal. An unknown
    // type weighs 1 at any progress.
    const Row rows[] = {
        {InterpAction::Lerp, 0.25f, 0.25f},
        {InterpAction::Lerp, 1, 1},
        {InterpAction::Smooth, 0.5f, 0.5f},
        {InterpAction::Smooth, 0.25f, 0.15625f},
        {InterpAction::Ramp, 0.5f, 0.25f},
        {InterpAction::Fall, 0.5f, 0.75f},
        {InterpAction::SineReturn, 0, 1},
        {InterpAction::SineReturn, 1.0f / 3, 0.5f},
        {InterpAction::SineReturn, 0.999f, 0.0f},
        {InterpAction::SineReturn, 1, 1},
        {7, 0, 1},
        {-1, 0.5f, 1},
    };
    for (const Row& row : rows) {
        const At at(static_cast<InterpAction::InterpType>(row.type), row.t);
        EXPECT_NEAR(InterpAction::interpolate(at, 0, 1), row.expected, 1e-5f) << row.type << " at " << row.t;
    }
    // From a to b, not only 0 to 1; vectors take the same weight per component.
    const At ramp(InterpAction::Ramp, 0.5f);
    // Ramp at 0.5 weighs 0.25, so 2 + 0.25·4 = 3.
    EXPECT_FLOAT_EQ(InterpAction::interpolate(ramp, 2, 6), 3);
    // The third component runs downwards: 4 - 0.25·4 = 3.
    EXPECT_EQ(InterpAction::interpolateVector3(ramp, {0, 2, 4}, {4, 6, 0}), (Vector3<float>{1, 3, 3}));
}

TEST_F(Easing, ZeroDurationGivesEveryCurveItsEndAtTheFirstUpdate) {
    for (int type = 0; type <= 4; ++type) {
        // A new actor for each type, so the location reached by the pass before cannot satisfy the
        // check.
        ActorBase actor;
        MoveAction move(0, static_cast<InterpAction::InterpType>(type), {3, 4, 5});
        move.setTarget(&actor);
        step(move, 0.01f);
        EXPECT_TRUE(move.isFinished());
        EXPECT_EQ(actor.getLocation(), (Vector3<float>{3, 4, 5})) << type;
    }
}

TEST_F(Easing, MovesApplyDifferencesSoOutsideChangesAndOtherActionsAddUp) {
    ActorBase actor;
    MoveAction move(1, InterpAction::Lerp, {100, 0, 0});
    move.setTarget(&actor);
    step(move, 0.5f);
    // Something else moves the actor meanwhile.
    actor.setLocation(actor.getLocation() + Vector3<float>{5, 0, 0});
    // The first half brought x to 50 and the outside change to 55; the second half adds its own
    // 50. Writing absolute positions would end at 100 and lose the 5.
    step(move, 0.5f);
    EXPECT_EQ(actor.getLocation(), (Vector3<float>{105, 0, 0}));

    ActorBase other;
    SplitAction split;
    split.addAction(new MoveOffsetAction(1, InterpAction::Smooth, {10, 0, 0}));
    split.addAction(new MoveOffsetAction(1, InterpAction::Fall, {0, 10, 0}));
    split.setTarget(&other);
    // Both offsets run over the same second on different curves. Each may add only its own
    // difference per step, or one would wipe out the other's axis.
    finish(split, 0.1f);
    EXPECT_NEAR(other.getLocation().x, 10, 1e-5f);
    EXPECT_NEAR(other.getLocation().y, 10, 1e-5f);
}

TEST_F(Easing, OffsetActionsInALoopMoveByTheirOffsetEveryPass) {
    ActorBase actor;
    FiniteLoopAction loop(3);
    loop.addAction(new MoveOffsetAction(0.5f, InterpAction::Lerp, {1, 0, 0}));
    loop.addAction(new ScaleOffsetAction(0.5f, InterpAction::Lerp, {1, 1, 1}));
    loop.addAction(new RotateOffsetAction(0.5f, InterpAction::Lerp, {0, 0, 30}));
    loop.setTarget(&actor);
    loop.start();
    finish(loop, 0.25f);
    // Three passes add up: location 3·1, scale 1 + 3·1 and rotation 3·30. An offset measured once
    // from the start of the loop would stop after one pass.
    EXPECT_NEAR(actor.getLocation().x, 3, 1e-5f);
    EXPECT_NEAR(actor.getScale().x, 4, 1e-5f);
    EXPECT_NEAR(actor.getRotation().z, 90, 1e-3f);
}

TEST_F(Easing, ColourActionsClampAndAlphaActionsDoNot) {
    ActorBase actor;
    ColorAction toward(1, InterpAction::Lerp, {2, -1, 0.5f, 1});
    toward.setTarget(&actor);
    // The goal lies outside 0 to 1 in red and green, so the channels are checked after each step
    // and not just at the end.
    for (int i = 0; i < 4; ++i) {
        step(toward, 0.25f);
        const Color<float>& c = actor.getColor();
        for (float v : {c.r, c.g, c.b, c.a}) EXPECT_TRUE(v >= 0 && v <= 1) << v;
    }
    EXPECT_EQ(actor.getColor(), (Color<float>{1, 0, 0.5f, 1}));

    actor.setColor({0.8f, 0.2f, 0, 1});
    ColorOffsetAction offset(1, InterpAction::Smooth, {0.5f, 0.5f, 0.5f, 0});
    offset.setTarget(&actor);
    finish(offset, 0.1f);
    const Color<float> c = actor.getColor();
    // Red would reach 0.8 + 0.5 = 1.3 and is held at 1; green and blue stay in range and get their
    // full offset.
    EXPECT_NEAR(c.r, 1, 1e-5f);
    EXPECT_NEAR(c.g, 0.7f, 1e-5f);
    EXPECT_NEAR(c.b, 0.5f, 1e-5f);
    EXPECT_NEAR(c.a, 1, 1e-5f);

    AlphaAction alpha(1, InterpAction::Lerp, 1.5f);
    alpha.setTarget(&actor);
    finish(alpha, 0.25f);
    EXPECT_FLOAT_EQ(actor.getColor().a, 1.5f);
    // Starts from the unclamped 1.5, so taking 1 away leaves 0.5. Had alpha been held at 1, the
    // fade would end at 0.
    AlphaOffsetAction fade(1, InterpAction::Lerp, -1);
    fade.setTarget(&actor);
    finish(fade, 0.25f);
    EXPECT_FLOAT_EQ(actor.getColor().a, 0.5f);
}

TEST_F(Easing, TimeFactorActionRunsInTheParentsTime) {
    ActorBase parent;
    auto* actor = new ActorBase;
    actor->setParent(&parent);
    actor->addAction(new DeltaTimeAction(1, InterpAction::Lerp, 0.5f));
    // Through the tree, as the engine ticks it: the action sees the scaled step.
    int frames = 0;
    // The action changes the factor that scales its own actor's steps. If it counted those scaled
    // steps, its one second would stretch past four frames as the factor sinks to 0.5. The limit
    // of 100 ends the loop if the action never leaves the actor.
    while (actor->hasActions() && frames < 100) {
        tickTree(&parent, 0.25f);
        ++frames;
    }
    EXPECT_FLOAT_EQ(actor->getDeltaTimeFactor(), 0.5f);
    // Four steps of the parent's 0.25 s, and the tick that sees the batch finished.
    EXPECT_EQ(frames, 5);

    // A step of exactly 0 passes no time.
    DeltaTimeAction still(1, InterpAction::Lerp, 2);
    // The actor still has the factor 0.5 from above, so the zero step is tried on a scaled target.
    still.setTarget(actor);
    step(still, 0);
    EXPECT_FLOAT_EQ(still.getRemaining(), 1);
}

TEST_F(Easing, CameraActionsChangeCamerasOnlyAndOtherwiseJustTakeTheirTime) {
    Engine engine;
    start(engine);
    auto* camera = new OrthographicCamera;
    ActorBase::spawn(engine.getRoot(), camera);
    camera->setZoomFactor(1);
    camera->setWorldSize({10, 20});

    SplitAction split;
    split.addAction(new ZoomFactorAction(1, InterpAction::Lerp, 3));
    split.addAction(new ZoomFactorOffsetAction(1, InterpAction::Lerp, 1));
    split.addAction(new WorldSizeAction(1, InterpAction::Lerp, {100, 100}));
    split.setTarget(camera);
    step(split, 0.5f);
    // Halfway the absolute zoom has added 1 of its 2 and the offset 0.5 of its 1: 1 + 1 + 0.5 =
    // 2.5.
    EXPECT_FLOAT_EQ(camera->getZoomFactor(), 2.5f);
    finish(split, 0.5f);
    // Absolute to 3 and +1 from the start add up.
    EXPECT_FLOAT_EQ(camera->getZoomFactor(), 4);
    EXPECT_EQ(camera->getWorldSize(), (Vector2<float>{100, 100}));

    // A plain actor has no zoom or world size to change, yet the actions must still be unfinished
    // at half their time and finish after it.
    ActorBase plain;
    ZoomFactorAction zoom(1, InterpAction::Lerp, 3);
    WorldSizeAction size(1, InterpAction::Lerp, {5, 5});
    zoom.setTarget(&plain);
    size.setTarget(&plain);
    step(zoom, 0.5f);
    step(size, 0.5f);
    EXPECT_FALSE(zoom.isFinished());
    finish(zoom, 0.5f);
    finish(size, 0.5f);
    EXPECT_TRUE(zoom.isFinished() && size.isFinished());
    engine.destroy();
}

TEST_F(Easing, LuaAlphaActionHandsTheProgressToTheScript) {
    run("values = {}; starts = 0; function onStart(a) starts = starts + 1 end; "
        "function onUpdate(a, v) values[#values + 1] = v end");
    ActorBase actor;
    lua_getglobal(L, "onStart");
    // luaL_ref pops the function and returns its registry key, so the Lua stack is level again
    // before the next push.
    qvlb::Ref onStart(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_getglobal(L, "onUpdate");
    qvlb::Function onUpdate(L, luaL_ref(L, LUA_REGISTRYINDEX));
    LuaAlphaAction action(1, onStart, onUpdate);
    action.setTarget(&actor);
    finish(action, 0.25f);
    // Four steps report the progress after each step, so the script sees 0.25 first and never a 0
    // from the start.
    run("assert(starts == 1); assert(#values == 4); "
        "for i, v in ipairs({0.25, 0.5, 0.75, 1}) do assert(math.abs(values[i] - v) < 1e-6, values[i]) end");

    // A start value that is no function calls nothing at start.
    lua_pushnil(L);
    // For nil, luaL_ref returns the fixed LUA_REFNIL and not a new slot. This action has no target
    // either, and its update still reaches the script as the fifth value.
    LuaAlphaAction quiet(1, qvlb::Ref(L, luaL_ref(L, LUA_REGISTRYINDEX)), onUpdate);
    step(quiet, 0.5f);
    run("assert(starts == 1); assert(#values == 5)");
}

TEST_F(Easing, UVActionBuildsTheTextureMatrixOfTheFirstTexture) {
    ActorBase actor;
    auto texture = std::make_shared<PlainTexture>();
    actor.setTexture(0, texture);

    UVAction shift(1, InterpAction::Lerp);
    shift.setLocation({0, 0}, {1, 0});
    shift.setTarget(&actor);
    step(shift, 0.5f);
    EXPECT_FLOAT_EQ(texture->matrix.m[3], 0.5f);
    finish(shift, 0.5f);
    Matrix4 expected = Matrix4::identity();
    expected.m[3] = 1;
    EXPECT_EQ(texture->matrix, expected);

    // Scaled first, then rotated, then translated; the scale zeroes the third axis.
    UVAction all(0, InterpAction::Lerp);
    // Start and end are equal in all three ranges, so the result does not depend on the curve.
    all.setLocation({2, 3}, {2, 3});
    all.setRotation(0, 90);
    all.setScale({2, 4}, {2, 4});
    EXPECT_FLOAT_EQ(all.getRotation().to.value(), 1.5707964f);
    all.setTarget(&actor);
    step(all, 0.1f);
    const Matrix4& m = texture->matrix;
    // u = (1, 0) goes to (2, 3) + R·(2, 0) = (2, 5).
    const float in[4] = {1, 0, 0, 1};
    float out[4];
    Matrix4::transform(out, m, in);
    // The scale gives (2, 0), the quarter turn (0, 2) and the shift (2, 5). Turning before scaling
    // would use the other factor, 4, and end at (2, 7).
    EXPECT_NEAR(out[0], 2, 1e-5f);
    EXPECT_NEAR(out[1], 5, 1e-5f);
    EXPECT_FLOAT_EQ(m.m[10], 0);

    // No range set writes the identity on every update.
    UVAction none(1, InterpAction::Lerp);
    none.setTarget(&actor);
    // Read after setTarget, so the count covers the step alone. The matrix still holds the scaled
    // and turned one from above, so finding the identity proves a write.
    const int before = texture->matrixSets;
    step(none, 0.5f);
    EXPECT_EQ(texture->matrixSets, before + 1);
    EXPECT_EQ(texture->matrix, Matrix4::identity());
}

}  // namespace
}  // namespace engine::scene_test
