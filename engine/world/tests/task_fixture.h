#pragma once
// What the task tests share: a task that journals its starts and updates, counts
// its live instances and deletions (so a double delete or a leak shows), finishes
// after a number of updates and may run an action in its update; and a world
// fixture that steps one fixed step at a time.

#include <functional>
#include <string>

#include "engine/world/tasks/task.h"
#include "engine/world/tasks/task_component.h"
#include "engine/world/testing/world_test_kit.h"

namespace engine::hydra::testing {

class StepTask : public Task {
public:
    static inline int s_live = 0;
    static inline int s_deleted = 0;
    // Updates of every instance, the deleted ones included.
    static inline int s_updates = 0;

    explicit StepTask(std::string name, int updatesToFinish = 1, std::function<void()> action = {})
        : name(std::move(name)), updatesToFinish(updatesToFinish), action(std::move(action)) {
        ++s_live;
    }
    ~StepTask() override {
        --s_live;
        ++s_deleted;
    }

    bool isFinished() const override { return updates >= updatesToFinish; }
    void start(GameObject*) override {
        started = true;
        updates = 0;
        if (!name.empty()) record(name + " start");
    }
    void update(GameObject*, TaskComponent*, float) override {
        ++updates;
        ++totalUpdates;
        ++s_updates;
        if (!name.empty()) record(name + " update");
        if (action) action();
    }

    std::string name;
    int updatesToFinish;
    std::function<void()> action;
    int updates = 0;
    int totalUpdates = 0;
};

class TaskWorldTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        StepTask::s_live = 0;
        StepTask::s_deleted = 0;
    }
    void TearDown() override {
        WorldTest::TearDown();
        EXPECT_EQ(StepTask::s_live, 0) << "a test task leaked";
    }
    // One fixed step of the world.
    void step(int count = 1) {
        for (int i = 0; i < count; ++i) {
            const uint32_t before = world->getGameFrame();
            world->tick(world->getDt());
            ASSERT_EQ(world->getGameFrame(), before + 1);
        }
    }
    TaskComponent* tasksOf(GameObject* object) { return object->addComponent<TaskComponent>(); }
};

}  // namespace engine::hydra::testing
