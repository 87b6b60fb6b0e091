#pragma once
// The component that runs an object's task trees, and the system that updates every
// task component at fixed stage 50. A component keeps a list of sequences of which
// only the last one runs: tasks added one after the other run one after the other.
// A clear appends a fresh sequence and stops the running walk at once; the old
// sequences are deleted at the end of that update, after no task of theirs runs any
// more, so a script callback inside a task may clear, add to, remove or destroy
// whatever it likes.
//
// The system keeps each component in one block of the world's pool behind a
// TaskComponentNode that links it into a circular list in creation order. The walk
// reads the next node after each update but passes over components created during
// it (they join at the tail): they are first updated at the next step, so tasks
// that make objects whose tasks make more advance one generation a step. A detached
// one is skipped until the world's flush destroys it.

#include <cstdint>
#include <vector>

#include "engine/lua/script_pass.h"
#include "engine/world/core/component.h"
#include "engine/world/core/stages.h"

namespace engine::hydra {

class SequenceTask;
class Task;
class TaskComponentSystem;

class TaskComponent : public Component {
    ENGINE_CLASS(TaskComponent)
public:
    TaskComponent() = default;
    // Deletes the sequences, last first.
    ~TaskComponent() override;

    // Marks the component detached in its system.
    void detached() override;

    // Appends to the running sequence (made when there is none) and takes ownership.
    // False, with nothing changed, where ContainerTask::add refuses.
    bool add(Task* task);
    // Stops the pending tasks: when the running sequence has children, a fresh empty
    // sequence takes its place and the old ones go at the end of the next update.
    void clear();
    // One step of the running sequence, then the deferred deletion. The step is a
    // lua::ScriptPass: a task call of it that is stopped drops every task; once the
    // frame's script budget is spent, the step waits for the next.
    void update(float dt);

    bool isClearRequested() const { return clearRequested; }
    const std::vector<SequenceTask*>& getSequences() const { return sequences; }

private:
    // A new empty sequence, marked started and owned, at the end of the list.
    void appendSequence();

    // Deletes the sequences a clear left behind, all but the last.
    void dropClearedSequences();

    bool clearRequested = false;
    std::vector<SequenceTask*> sequences;
};

// In front of its component, in the same pool block.
struct TaskComponentNode {
    TaskComponentNode* next = nullptr;
    TaskComponentNode* previous = nullptr;
    bool detached = false;
    // The system's count of created components before this one.
    uint64_t serial = 0;
};

class TaskComponentSystem : public ComponentSystem {
    ENGINE_CLASS(TaskComponentSystem)
public:
    static constexpr uint8_t kStage = stages::kAnimate;
    // The node's size rounded up to 16: where the component starts in its block.
    static constexpr size_t kNodeSize = (sizeof(TaskComponentNode) + 15) / 16 * 16;

    TaskComponentSystem();
    // Unlinks the nodes still listed.
    ~TaskComponentSystem() override;

    // Fixed 50.
    void getUpdateStages(std::vector<UpdateStage>& stages) override;
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override;
    void initialize(WorldContext* worldContext) override { context = worldContext; }
    void fixedTick(uint32_t stage, float dt) override;
    // The node and the component in one block of the world's pool, linked at the tail.
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    // Every component that is not detached, in list order, but none created by the
    // walk itself. When the frame's script budget is spent in a component's update,
    // the list turns so that the next walk starts after it.
    void updateAll(float dt);
    void markDetached(TaskComponent* component);

    uint32_t getComponentCount() const { return componentCount; }

    static TaskComponentNode* nodeOf(const TaskComponent* component) {
        auto* address = reinterpret_cast<char*>(const_cast<TaskComponent*>(component));
        return reinterpret_cast<TaskComponentNode*>(address - kNodeSize);
    }
    static TaskComponent* componentOf(const TaskComponentNode* node) {
        auto* address = reinterpret_cast<char*>(const_cast<TaskComponentNode*>(node));
        return reinterpret_cast<TaskComponent*>(address + kNodeSize);
    }

private:
    WorldContext* context = nullptr;
    // The list's head; it carries no component.
    TaskComponentNode head;
    uint32_t componentCount = 0;
    uint64_t created = 0;
};

}  // namespace engine::hydra
