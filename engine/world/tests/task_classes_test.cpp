// The task classes, driven directly by the task protocol on an object with a
// transform and a sprite: one table of (task, time steps) against the final value
// (containers, the eased property tasks and their kinds, durations that are zero,
// negative, NaN or infinite), and the UV matrix a texture receives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/resources/testing/plain_texture.h"
#include "engine/world/render/render_component.h"
#include "engine/world/tasks/task_classes.h"
#include "engine/world/tests/task_fixture.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace {

using V3 = Vector3<float>;

// Both constants are used as durations only. NaN compares false with every number, so a test such
// as duration <= 0 does not catch it, and dividing a finite time by infinity gives 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Adds `by` to the position in each update; finished after one.
class NudgeTask : public Task {
public:
    // The update adds to whatever position it finds instead of writing one of its own, so it can
    // share the position with another task in the same split.
    explicit NudgeTask(V3 by) : by(by) {}
    bool isFinished() const override { return done; }
    void update(GameObject* object, TaskComponent*, float) override {
        object->getTransform()->local.position = object->getTransform()->local.position + by;
        done = true;
    }
    V3 by;
    bool done = false;
};

class WorldTaskClasses : public TaskWorldTest {};

// What a row reads back after its steps.
enum class Read { Finished, Position, Scale, Angles, Color, Updates };

// Each row gets a new object and a new task, and time passes only through the row's own steps,
// because the world is not ticked here.
TEST_P(WorldTaskClasses, FinalValues) {
    // StepTasks, whose updates a row counts (a container outside loops deletes those
    // that finished).
    auto counted = [](int updatesToFinish = 1) { return new StepTask("", updatesToFinish); };
    // Adds the children in list order and returns the same container, so that a row can build a
    // whole task tree in one expression.
    auto container = [](ContainerTask* c, std::vector<Task*> children) {
        for (Task* child : children) c->add(child);
        return c;
    };
    const float pi = 3.14159265f;
    // The sine of an eighth of a turn, about 0.7071. The row for kind 4 at 0.5 expects (1 - w) *
    // 10, about 2.93.
    const float w = std::sin(0.5f * 1.5707964f);
    const struct {
        const char* name;
        // A factory, so that the task is made only when its row runs. The caller owns the task it
        // returns.
        std::function<Task*()> make;
        // One run of the task per entry. An empty list checks the task as it was constructed,
        // before any update.
        std::vector<float> dts;
        Read read;
        // Must have as many elements as the row's read yields: none for Finished, three for
        // Position and Angles, four for Color, nine for Scale, one for Updates.
        std::vector<float> expected;
        bool finished;
        // The object's position before the task starts.
        V3 start = {};
    } rows[] = {
        {"three zero sleeps finish in one update",
         [&] {
             // One step has to end all three, so the sequence must go on to the next child within
             // the same update when one finishes. A child per update would need three steps.
             return container(new SequenceTask(), {new SleepTask(0), new SleepTask(0), new SleepTask(0)});
         },
         {0.1f},
         Read::Finished,
         {},
         true},
        {"FiniteLoop(2) of a one-step task: one pass",
         [&] { return container(new FiniteLoopTask(2), {counted()}); },
         {0.1f},
         Read::Updates,
         {1},
         false},
        {"FiniteLoop(2) of a one-step task: two passes",
         [&] { return container(new FiniteLoopTask(2), {counted()}); },
         {0.1f, 0.1f},
         Read::Updates,
         {2},
         true},
        {"FiniteLoop(0) still runs its children once",
         [&] { return container(new FiniteLoopTask(0), {counted()}); },
         {0.1f},
         Read::Updates,
         {1},
         true},
        {"FiniteLoop(-3) finishes after its first update",
         [&] { return container(new FiniteLoopTask(-3), {counted(2)}); },
         {0.1f},
         Read::Updates,
         {1},
         true},
        {"a loop runs its children once per update, forever",
         [&] { return container(new LoopTask(), {counted()}); },
         {0.1f, 0.1f, 0.1f},
         Read::Updates,
         {3},
         false},
        {"an empty loop never finishes", [] { return new LoopTask(); }, {0.1f, 0.1f}, Read::Finished, {}, false},
        {"an empty split is finished at once", [] { return new SplitTask(); }, {}, Read::Finished, {}, true},
        {"a split runs its children side by side",
         [&] {
             // Two steps update both children twice, which makes 4. The first child is then
             // finished and the second needs one more update, so the split is not finished.
             return container(new SplitTask(), {counted(2), counted(3)});
         },
         {0.1f, 0.1f},
         Read::Updates,
         {4},
         false},
        {"Move Lerp at 0.25",
         [] {
             // From 0 to 10 at a quarter of the duration: 0 + 0.25 * 10 = 2.5. The next three rows
             // add equal steps and check that the timer sums them.
             return new MoveTask(1, InterpTask::Lerp, {10, 0, 0});
         },
         {0.25f},
         Read::Position,
         {2.5f, 0, 0},
         false},
        {"Move Lerp at 0.5",
         [] {
             return new MoveTask(1, InterpTask::Lerp, {10, 0, 0});
         },
         {0.25f, 0.25f},
         Read::Position,
         {5, 0, 0},
         false},
        {"Move Lerp at 0.75",
         [] {
             return new MoveTask(1, InterpTask::Lerp, {10, 0, 0});
         },
         {0.25f, 0.25f, 0.25f},
         Read::Position,
         {7.5f, 0, 0},
         false},
        {"Move Lerp at 1",
         [] {
             return new MoveTask(1, InterpTask::Lerp, {10, 0, 0});
         },
         {0.25f, 0.25f, 0.25f, 0.25f},
         Read::Position,
         {10, 0, 0},
         true},
        {"Move keeps a change made meanwhile by something else",
         [&] {
             // The move's own range in y is 0 to 0. If it wrote whole positions, its next step
             // would put y back to 0, so the expected y of 1 needs it to apply only its own
             // change. The nudge must also run just once, or four steps would leave y at 4.
             return container(new SplitTask(),
                              {new MoveTask(1, InterpTask::Lerp, {10, 0, 0}), new NudgeTask({0, 1, 0})});
         },
         {0.25f, 0.25f, 0.25f, 0.25f},
         Read::Position,
         {10, 1, 0},
         true},
        {"Smooth at 0.5: the midpoint",
         [] {
             // Lerp gives 5 here too, so this row checks the symmetry of the curve and not its
             // shape.
             return new MoveTask(1, InterpTask::Smooth, {10, 0, 0});
         },
         {0.5f},
         Read::Position,
         {5, 0, 0},
         false},
        {"Ramp at 0.5: a quarter",
         [] {
             // The eased fraction is 0.25, so x is 2.5. Fall mirrors it in the next row with 1 -
             // 0.25 = 0.75.
             return new MoveTask(1, InterpTask::Ramp, {10, 0, 0});
         },
         {0.5f},
         Read::Position,
         {2.5f, 0, 0},
         false},
        {"Fall at 0.5: three quarters",
         [] {
             return new MoveTask(1, InterpTask::Fall, {10, 0, 0});
         },
         {0.5f},
         Read::Position,
         {7.5f, 0, 0},
         false},
        {"kind 4 at 0: the end value",
         [] {
             // A step of zero time still writes a value. The fraction 1 - sin(0) is 1, which is
             // already the end value, while the timer has not moved.
             return new MoveTask(1, 4, {10, 0, 0});
         },
         {0},
         Read::Position,
         {10, 0, 0},
         false},
        {"kind 4 at 0.5: towards the start",
         [] {
             return new MoveTask(1, 4, {10, 0, 0});
         },
         {0.5f},
         Read::Position,
         {(1 - w) * 10, 0, 0},
         false},
        {"kind 4 at 1: the end value",
         [] {
             // The formula of the two rows above would give 1 - 1 = 0 here, which is the start
             // value. A task that finishes must stand on its end value all the same.
             return new MoveTask(1, 4, {10, 0, 0});
         },
         {0.5f, 0.5f},
         Read::Position,
         {10, 0, 0},
         true},
        {"an unknown kind jumps to the end value",
         [] {
             // Only the value jumps. The timer is at 0.1 of 1, so the task is not finished.
             return new MoveTask(1, 9, {10, 0, 0});
         },
         {0.1f},
         Read::Position,
         {10, 0, 0},
         false},
        {"MoveOffset from the position at its start",
         [] {
             return new MoveOffsetTask(1, InterpTask::Lerp, {1, 2, 3});
         },
         {1},
         Read::Position,
         {2, 3, 4},
         true,
         {1, 1, 1}},
        {"a zero duration finishes at the end value",
         [] {
             return new MoveTask(0, InterpTask::Smooth, {10, 0, 0});
         },
         {0.1f},
         Read::Position,
         {10, 0, 0},
         true},
        {"a negative duration finishes at the end value",
         [] {
             // Dividing the time by this duration would give the fraction -0.1, on the wrong side
             // of the start, so the value must not come from such a division.
             return new MoveTask(-1, InterpTask::Smooth, {10, 0, 0});
         },
         {0.1f},
         Read::Position,
         {10, 0, 0},
         true},
        {"a NaN duration finishes at the end value",
         [] {
             return new MoveTask(kNaN, InterpTask::Smooth, {10, 0, 0});
         },
         {0.1f},
         Read::Position,
         {10, 0, 0},
         true},
        {"an infinite duration holds the start value",
         [] {
             // Even after 1000.1 the fraction is 0. The start is (1, 1, 1) so that a held start
             // differs from a position of zero.
             return new MoveTask(kInf, InterpTask::Smooth, {10, 0, 0});
         },
         {0.1f, 1000},
         Read::Position,
         {1, 1, 1},
         false,
         {1, 1, 1}},
        {"the colour towards (2, -1, 0.5, 0.2) at 0.5, clamped",
         [] {
             // The blend runs towards the unclamped target and the result is clamped: red is 0.2 +
             // 0.5 * 1.8 = 1.1, stored as 1, and green is 0.4 - 0.7 = -0.3, stored as 0. Clamping
             // the target first would give 0.6 and 0.2.
             return new ColorTask(1, InterpTask::Lerp, {2, -1, 0.5f, 0.2f});
         },
         {0.5f},
         Read::Color,
         {1, 0, 0.55f, 0.6f},
         false},
        {"the colour offset (0.5, -0.5, 0.9, -0.2) targets (0.7, 0, 1, 0.8)",
         [] {
             // Added to the sprite's (0.2, 0.4, 0.6, 1), the sums are 0.7, -0.1, 1.5 and 0.8.
             // Green and blue are then limited to 0 and 1.
             return new ColorOffsetTask(1, InterpTask::Lerp, {0.5f, -0.5f, 0.9f, -0.2f});
         },
         {1},
         Read::Color,
         {0.7f, 0, 1, 0.8f},
         true},
        {"Scale makes a non-diagonal block diagonal at its first step",
         [] {
             // The factors go from 1 to 2, so the diagonal is 1.5 at half time. The 0.5 and 0.25
             // put at elements 1 and 3 below must be gone.
             return new ScaleTask(1, InterpTask::Lerp, {2, 2, 2});
         },
         {0.5f},
         Read::Scale,
         {1.5f, 0, 0, 0, 1.5f, 0, 0, 0, 1.5f},
         false},
        {"ScaleOffset adds to the factors",
         [] {
             return new ScaleOffsetTask(1, InterpTask::Lerp, {1, 2, 3});
         },
         {1},
         Read::Scale,
         {2, 0, 0, 0, 3, 0, 0, 0, 4},
         true},
        {"Rotate takes degrees and stores radians",
         [] {
             return new RotateTask(1, InterpTask::Lerp, {0, 0, 90});
         },
         {1},
         Read::Angles,
         {0, 0, pi / 2},
         true},
        {"RotateOffset adds degrees to the angles",
         [] {
             // The object starts at 45 degrees, so the target is 45 - 90 = -45 degrees and half
             // way there is 0.
             return new RotateOffsetTask(1, InterpTask::Lerp, {0, 0, -90});
         },
         {0.5f},
         Read::Angles,
         {0, 0, 0},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter is static and shared by all step tasks, so a row can only use the difference
        // from here.
        const int updatesBefore = StepTask::s_updates;
        GameObject* object = makeObject("a");
        TransformComponent* transform = object->getTransform();
        transform->local.position = row.start;
        // All starting values must be in place before the first run, because the offset tasks
        // build their targets on them.
        transform->setEulerOrientation({0, 0, pi / 4});
        // A block with off-diagonal elements, as a product can leave it.
        transform->local.scale[1] = 0.5f;
        transform->local.scale[3] = 0.25f;
        auto* sprite = object->addComponent<SpriteRenderComponent>();
        ASSERT_NE(sprite, nullptr);
        // Four different channels, so that a mixed-up channel shows in the colour rows.
        sprite->color = {0.2f, 0.4f, 0.6f, 1.0f};

        std::unique_ptr<Task> task(row.make());
        // The task component is null, so the tasks in this table have to work from the object
        // alone.
        for (float dt : row.dts) task->run(object, nullptr, dt);

        std::vector<float> actual;
        const Transform& local = transform->local;
        switch (row.read) {
            case Read::Finished: break;
            case Read::Position: actual = {local.position.x, local.position.y, local.position.z}; break;
            // Nine floats of a 3 by 3 block, whose diagonal is at elements 0, 4 and 8.
            case Read::Scale: actual.assign(local.scale, local.scale + 9); break;
            // Read from the cached angles, as several sets of angles can give the same
            // orientation. The orientation itself is checked in the next test.
            case Read::Angles:
                actual = {transform->getEulerCache().x, transform->getEulerCache().y, transform->getEulerCache().z};
                break;
            case Read::Color: actual = {sprite->color.r, sprite->color.g, sprite->color.b, sprite->color.a}; break;
            case Read::Updates: actual = {float(StepTask::s_updates - updatesBefore)}; break;
        }
        // An assertion and not an expectation, because the loop below indexes both lists by the
        // size of the first.
        ASSERT_EQ(actual.size(), row.expected.size());
        for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], row.expected[i], 1e-5f) << "element " << i;
        EXPECT_EQ(task->isFinished(), row.finished);
        // The task goes before the object it ran on, and the flush completes the destruction
        // before the next row makes its own object.
        task.reset();
        object->destroy();
        world->flush();
    }
}

// The Euler angles are radians in the cache and in the orientation alike.
TEST_P(WorldTaskClasses, RotateTargetsAreDegreesStoredAsRadians) {
    RotateTask task(1, InterpTask::Lerp, {0, 0, 90});
    // The target is in radians before any run, so the conversion does not wait for the first
    // update.
    EXPECT_FLOAT_EQ(task.getTarget().z, 90 * 0.017453292f);
    GameObject* object = makeObject("a");
    task.run(object, nullptr, 1);
    const Quaternion q = object->getTransform()->local.orientation;
    // A quaternion holds half the angle: for 90 degrees about z, both the sine and the cosine of
    // 45 degrees are the root of one half.
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-5f);
}

// Without a render component a colour task writes nothing, and its timer still runs.
TEST_P(WorldTaskClasses, ColourTasksWithoutARenderComponent) {
    GameObject* object = makeObject("a");
    ColorTask task(1, InterpTask::Lerp, {1, 0, 0, 1});
    task.run(object, nullptr, 0.5f);
    // The task must not add a render component to have something to write to.
    EXPECT_EQ(object->getRenderComponent(), nullptr);
    task.run(object, nullptr, 0.5f);
    EXPECT_TRUE(task.isFinished());
}

// M = T R S of the eased ranges; a rotation from 0 to 180 degrees at 0.5 is a
// quarter turn.
TEST_P(WorldTaskClasses, UVTaskHandsTheTextureItsMatrix) {
    // One texture serves all rows and keeps the last matrix it was given along with a count of the
    // sets.
    auto texture = std::make_shared<engine::testing::PlainTexture>();
    GameObject* object = makeObject("a");
    const struct {
        const char* name;
        std::function<void(UVTask&)> ranges;
        // Rows of four, with the translation in elements 3, 7 and 11. Element 10 is 1 for the
        // rotation alone and 0 in the rows that set a scale from two numbers.
        float m[16];
    } rows[] = {
        {"a rotation alone",
         [](UVTask& t) { t.setRotation(0, 180); },
         {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"scaled, then moved",
         [](UVTask& t) {
             // At half time the scale is (2, 3) and the location (1, 2). The location appears
             // unscaled in elements 3 and 7, so it is applied last.
             t.setScale({0, 0}, {4, 6});
             t.setLocation({0, 0}, {2, 4});
         },
         {2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"scaled, rotated, then moved",
         [](UVTask& t) {
             // Equal ends hold a value constant. Moving first would turn and scale the location
             // (1, 1) into (-2, 2), while the expected matrix keeps (1, 1). The scale is uniform,
             // so this row does not tell the order of scale and rotation.
             t.setScale({2, 2}, {2, 2});
             t.setRotation(0, 180);
             t.setLocation({1, 1}, {1, 1});
         },
         {0, -2, 0, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int sets = texture->matrixSets;
        UVTask task(1, InterpTask::Lerp, texture);
        row.ranges(task);
        task.run(object, nullptr, 0.5f);
        // Exactly one set per run, counted from the value before the row because the texture is
        // shared.
        EXPECT_EQ(texture->matrixSets, sets + 1);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(texture->matrix.m[i], row.m[i], 1e-6f) << "element " << i;
    }
    // Without a texture nothing is written and the task still finishes.
    UVTask none(1, InterpTask::Lerp, nullptr);
    none.setRotation(0, 90);
    none.run(object, nullptr, 1);
    EXPECT_TRUE(none.isFinished());
}

// Parameterized tests run only through an instantiation, which repeats every test of this fixture
// for each pool mode.
WORLD_INSTANTIATE_POOL_MODES(WorldTaskClasses);

}  // namespace
}  // namespace engine::hydra::testing
