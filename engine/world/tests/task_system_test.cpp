// The task component and its system: when added tasks run, what a clear stops and
// when it deletes, components made or removed during the walk, and single
// ownership (a task added to a second owner is refused rather than deleted twice).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/world/tasks/task_classes.h"
#include "engine/world/tests/task_fixture.h"

namespace engine::hydra::testing {
namespace {

class WorldTaskSystem : public TaskWorldTest {};

TEST_P(WorldTaskSystem, IsAWorldDefaultAtStage50) {
    auto* system = world->getComponentSystem<TaskComponentSystem>();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(world->getComponentSystemFor(TaskComponent::s_classInfo), system);
    std::vector<ComponentSystem::UpdateStage> stages;
    system->getUpdateStages(stages);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].stage, 50);
    EXPECT_EQ(stages[0].order, 100);
    // Unique: a second add answers the first component.
    GameObject* object = makeObject("a");
    EXPECT_EQ(tasksOf(object), tasksOf(object));
}

// Each row builds on object "a" (its component `tasks`), runs `steps` fixed steps,
// then checks the journal, the live test tasks (a finished one is deleted once its
// sequence moved past it) and the component's sequences.
TEST_P(WorldTaskSystem, EdgeCases) {
    struct Context {
        World* world;
        GameObject* object;
        TaskComponent* tasks;
        std::function<void(int)> step;
    };
    const struct {
        const char* name;
        std::function<void(Context&)> build;
        int steps;
        std::vector<std::string> journal;
        int live;
        size_t sequences;
    } rows[] = {
        {"a first add makes the sequence, which runs at the next stage 50",
         [](Context& c) {
             EXPECT_TRUE(c.tasks->getSequences().empty());
             EXPECT_TRUE(c.tasks->add(new StepTask("A")));
             EXPECT_EQ(c.tasks->getSequences().size(), 1u);
             EXPECT_TRUE(journal().empty());
         },
         1,
         {"A start", "A update"},
         0,
         1},
        {"tasks added one after the other run one after the other",
         [](Context& c) {
             c.tasks->add(new StepTask("A", 2));
             c.tasks->add(new StepTask("B"));
         },
         2,
         {"A start", "A update", "A update", "B start", "B update"},
         0,
         1},
        {"adding after all finished runs the new task (the finished ones are deleted)",
         [](Context& c) {
             c.tasks->add(new StepTask("A"));
             c.step(2);
             EXPECT_EQ(StepTask::s_deleted, 1);
             c.tasks->add(new StepTask("B"));
         },
         1,
         {"A start", "A update", "B start", "B update"},
         0,
         1},
        {"a clear from inside a task stops the rest at once and deletes it at the end of the update",
         [](Context& c) {
             TaskComponent* tasks = c.tasks;
             tasks->add(new StepTask("A", 1, [tasks] {
                 tasks->clear();
                 EXPECT_EQ(tasks->getSequences().size(), 2u);
                 EXPECT_EQ(StepTask::s_deleted, 0);
             }));
             tasks->add(new StepTask("B"));
         },
         1,
         {"A start", "A update"},
         0,
         1},
        {"a clear of an empty running sequence does nothing",
         [](Context& c) {
             c.tasks->clear();
             EXPECT_TRUE(c.tasks->getSequences().empty());
             c.tasks->add(new StepTask("A"));
             c.step(2);
             c.tasks->clear();
             EXPECT_FALSE(c.tasks->isClearRequested());
         },
         0,
         {"A start", "A update"},
         0,
         1},
        {"a task added by a task of a cleared component runs at the next step",
         [](Context& c) {
             TaskComponent* tasks = c.tasks;
             tasks->add(new StepTask("A", 1, [tasks] {
                 tasks->clear();
                 tasks->add(new StepTask("C"));
             }));
             tasks->add(new StepTask("B"));
         },
         2,
         {"A start", "A update", "C start", "C update"},
         0,
         1},
        {"a component made during stage 50 is first updated at the next step",
         [](Context& c) {
             World* w = c.world;
             c.tasks->add(new StepTask("A", 1, [w] {
                 GameObject* other = w->createGameObject().get();
                 other->addComponent<TaskComponent>()->add(new StepTask("C"));
             }));
             c.step(1);
             EXPECT_EQ(journal(), (std::vector<std::string>{"A start", "A update"}));
         },
         1,
         {"A start", "A update", "C start", "C update"},
         0,
         1},
        {"removing the component from inside a task stops the walk before the next child",
         [](Context& c) {
             GameObject* object = c.object;
             TaskComponent* tasks = c.tasks;
             tasks->add(new StepTask("A", 1, [object, tasks] { object->removeComponent(tasks); }));
             tasks->add(new StepTask("B"));
         },
         2,
         {"A start", "A update"},
         0,
         0},
        {"destroying the object from inside a task stops the walk before the next child",
         [](Context& c) {
             c.tasks->add(new DestroyTask(0));
             c.tasks->add(new StepTask("B"));
         },
         2,
         {},
         0,
         0},
        {"adding a task already present leaves the list unchanged",
         [](Context& c) {
             auto* a = new StepTask("A");
             EXPECT_TRUE(c.tasks->add(a));
             EXPECT_FALSE(c.tasks->add(a));
             EXPECT_FALSE(c.tasks->add(nullptr));
             EXPECT_EQ(c.tasks->getSequences().back()->getTaskCount(), 1u);
         },
         1,
         {"A start", "A update"},
         0,
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal().clear();
        StepTask::s_deleted = 0;
        world = makeWorld();
        GameObject* object = makeObject("a");
        const GameObjectHandle handle(object);
        Context context{world.get(), object, tasksOf(object), [this](int n) { step(n); }};
        row.build(context);
        step(row.steps);
        EXPECT_EQ(journal(), row.journal);
        EXPECT_EQ(StepTask::s_live, row.live);
        // A removed component (or a destroyed object) is gone after the step's flush.
        GameObject* live = handle.get();
        TaskComponent* tasks = live ? live->getComponent<TaskComponent>() : nullptr;
        if (row.sequences > 0) {
            ASSERT_NE(tasks, nullptr);
            EXPECT_EQ(tasks->getSequences().size(), row.sequences);
        } else {
            EXPECT_EQ(tasks, nullptr);
        }
        world.reset();
        EXPECT_EQ(StepTask::s_live, 0);
    }
}

// A task has one owner: a second owner (another container, a component, a
// container after a component) is refused with nothing changed, as is a cycle.
TEST_P(WorldTaskSystem, ASecondOwnerIsRefused) {
    GameObject* object = makeObject("a");
    TaskComponent* tasks = tasksOf(object);
    auto* first = new SequenceTask();
    auto* second = new SequenceTask();
    auto* shared = new StepTask("S");
    ASSERT_TRUE(first->add(shared));
    EXPECT_FALSE(second->add(shared));
    EXPECT_FALSE(tasks->add(shared));
    EXPECT_EQ(second->getTaskCount(), 0u);
    EXPECT_EQ(shared->getParent(), first);

    // Cycles: a container into itself, into its own child, into its grandchild.
    auto* inner = new SequenceTask();
    EXPECT_FALSE(first->add(first));
    ASSERT_TRUE(first->add(inner));
    EXPECT_FALSE(inner->add(first));
    auto* innermost = new LoopTask();
    ASSERT_TRUE(inner->add(innermost));
    EXPECT_FALSE(innermost->add(first));

    // Handed to the component, the tree still refuses a second owner.
    ASSERT_TRUE(tasks->add(first));
    EXPECT_FALSE(tasks->add(first));
    EXPECT_FALSE(second->add(first));
    tasks->clear();
    EXPECT_FALSE(tasks->add(first)) << "still owned by the old sequence until the next update";
    step();
    EXPECT_EQ(StepTask::s_live, 0);
    delete second;
}

// A task that clears the container it runs in stays alive until the container's
// walk returns; the walk stops and the container starts over when next run.
TEST_P(WorldTaskSystem, AContainerClearedByItsRunningChild) {
    GameObject* object = makeObject("a");
    auto* sequence = new SequenceTask();
    sequence->add(new StepTask("A", 1, [sequence] {
        sequence->clear();
        EXPECT_EQ(StepTask::s_deleted, 0);
        sequence->add(new StepTask("C"));
    }));
    sequence->add(new StepTask("B"));
    auto* split = new SplitTask();
    split->add(sequence);
    tasksOf(object)->add(split);
    step();
    EXPECT_EQ(StepTask::s_deleted, 2);
    step();
    EXPECT_EQ(journal(), (std::vector<std::string>{"A start", "A update", "C start", "C update"}));
}

// 100,000 tasks in one sequence, cleared from inside the first: the rest never
// run, and each is deleted exactly once, at the end of that update.
TEST_P(WorldTaskSystem, AHugeSequenceClearedFromInside) {
    constexpr int kCount = 100000;
    GameObject* object = makeObject("a");
    TaskComponent* tasks = tasksOf(object);
    std::vector<StepTask*> all;
    all.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        auto* task = new StepTask("");
        if (i == 0) task->action = [tasks] { tasks->clear(); };
        all.push_back(task);
        ASSERT_TRUE(tasks->add(task));
    }
    step();
    EXPECT_EQ(StepTask::s_deleted, kCount);
    EXPECT_EQ(StepTask::s_live, 0);
    EXPECT_EQ(tasks->getSequences().size(), 1u);
    EXPECT_EQ(tasks->getSequences().back()->getTaskCount(), 0u);
}

// WaitWorldFrameTask(3) started in step n finishes in step n + 3; 0 in the same.
TEST_P(WorldTaskSystem, WaitWorldFrameCountsFixedSteps) {
    for (uint32_t frames : {0u, 1u, 3u}) {
        SCOPED_TRACE(frames);
        journal().clear();
        GameObject* object = makeObject("a");
        TaskComponent* tasks = tasksOf(object);
        tasks->add(new WaitWorldFrameTask(frames));
        tasks->add(new StepTask("after"));
        step();
        const uint32_t started = world->getGameFrame();
        while (journal().empty() && world->getGameFrame() < started + 10) step();
        EXPECT_EQ(world->getGameFrame(), started + frames);
        object->destroy();
    }
}

WORLD_INSTANTIATE_POOL_MODES(WorldTaskSystem);

// A running container's height follows what it still holds: a tall child it moved
// past, or that finished in a split, no longer counts.
class ActionsHeldOnceTaskContainers : public TaskWorldTest {};

TEST_P(ActionsHeldOnceTaskContainers, HeightsFollowWhatARunningContainerStillHolds) {
    auto nest = [](int levels) {
        Task* t = new SleepTask(0);
        for (int i = 0; i < levels; ++i) {
            auto* s = new SequenceTask;
            s->add(t);
            t = s;
        }
        return t;
    };
    auto* sequence = new SequenceTask;
    sequence->add(nest(5));
    sequence->add(nest(2));
    sequence->add(new StepTask("", 2));
    auto* split = new SplitTask;
    split->add(nest(3));
    split->add(new StepTask("", 2));
    sequence->add(split);
    tasksOf(makeObject("a"))->add(sequence);
    EXPECT_EQ(sequence->getHeight(), 6u);
    step();
    EXPECT_EQ(sequence->getHeight(), 5u);
    EXPECT_EQ(sequence->getTaskCount(), 4u);
    step();
    EXPECT_EQ(split->getHeight(), 1u);
    EXPECT_EQ(split->getTaskCount(), 2u);
    EXPECT_EQ(sequence->getHeight(), 2u);
    step();
    EXPECT_EQ(StepTask::s_live, 0);
}

WORLD_INSTANTIATE_POOL_MODES(ActionsHeldOnceTaskContainers);

}  // namespace
}  // namespace engine::hydra::testing
