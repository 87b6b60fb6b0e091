#pragma once
// Tasks: small pieces of timed behaviour a game object runs one fixed step at a
// time (move it, fade it, wait, call a script, destroy it), composed into trees by
// containers. A parent drives a child by one protocol: start it when it is not
// started, update it in the same step, and move on only once it says it is
// finished; a finished child is not updated again until it is reset.
//
// Ownership is single: a task belongs to the one container (or task component)
// it was added to, which deletes it. A second add of a task that already has an
// owner is refused (false, nothing changed), as is an add that would make a
// container its own descendant, so no task is ever deleted twice. So is an add that
// would put a task more than kMaxNesting containers below its tree's root (a task
// component's sequence): walks, resets and deletions recurse once per level.
//
// Only loops run a finished child again: a container that lies in no loop deletes a
// child once it has run it to its end (a sequence once it moves past it, a split
// once it finished), so a task that adds another when it ends costs the same memory
// however long it goes on. The count of tasks a container answers still counts
// those, until a clear.
//
// A walk goes over the children the container held when it began: children added
// meanwhile wait for the next step, so zero-time tasks that add one another advance
// one a step. It stops at once when the running component was cleared or removed. A container cleared while its own
// walk runs (a script callback of one of its children) keeps the old children alive until that walk returns, so the
// running child is never freed under itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/class_info.h"

namespace engine::hydra {

class ContainerTask;
class GameObject;
class TaskComponent;

class Task : public class_base {
    ENGINE_CLASS(Task)
public:
    Task() = default;
    ~Task() override = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual bool isFinished() const = 0;
    // Begins a run on the object that owns the running task component.
    virtual void start(GameObject* object) { started = true; }
    // Advances by dt seconds of game time; `component` runs the tree (containers
    // look at its flags).
    virtual void update(GameObject* object, TaskComponent* component, float dt) = 0;
    // Startable again; containers reset their children too.
    virtual void reset() { started = false; }

    bool isStarted() const { return started; }
    // Whether a container or a task component owns (and will delete) the task.
    bool isOwned() const { return owned; }
    // The container that owns it; null for a component's sequence and for a task
    // no container owns.
    ContainerTask* getParent() const { return parent; }
    // Whether a loop holds it, at any depth: it may run again after it finished.
    bool mayRunAgain() const { return inLoop; }
    // The most levels anything it holds now lies below it (nesting.h).
    uint32_t getHeight() const { return height; }

    // The protocol step of a parent: start when not started, update; answers
    // whether the child is now finished.
    bool run(GameObject* object, TaskComponent* component, float dt) {
        if (!started) start(object);
        update(object, component, dt);
        return isFinished();
    }

protected:
    bool started = false;
    // Set by containers and by the loops (which run their children again).
    bool container = false;
    bool loops = false;

private:
    friend class ContainerTask;
    friend class TaskComponent;
    friend struct TaskTree;

    // Containers only, here where a task has room (a container stays 96 bytes): a
    // walk let go of a child, whose slot holds null until the walk ends.
    bool vacated = false;
    ContainerTask* parent = nullptr;
    bool owned = false;
    bool inLoop = false;
    // The most levels any task lies below this one now (nesting.h).
    uint16_t height = 0;
    // Containers only: children deleted since the last clear after they ran to
    // their end.
    uint32_t passed = 0;
};

// The base of the containers: an ordered list of owned children and the index of
// the child that runs next.
class ContainerTask : public Task {
    ENGINE_CLASS(ContainerTask)
public:
    ContainerTask() { container = true; }
    ~ContainerTask() override;

    bool isFinished() const override { return true; }
    // Started, index 0; the children are not touched.
    void start(GameObject* object) override;
    void update(GameObject* object, TaskComponent* component, float dt) override {}
    // Not started, then every child reset in order.
    void reset() override;
    // Deletes every child (after the running walk, when one runs), empties the list
    // and resets the container.
    virtual void clear();

    // Appends and takes ownership. False, with nothing changed, for null, for a task
    // already in this list, and for every task refusalFor refuses.
    bool add(Task* task);
    // Why add would refuse `task`, in a script's words: another owner holds it, it
    // is this container or one of its ancestors, or it would nest too deep. Null when
    // add would take it, or when this list holds it already.
    const char* refusalFor(const Task* task) const;

    // The tasks added since the last clear, those run and deleted included.
    uint32_t getTaskCount() const { return static_cast<uint32_t>(children.size()) + passed; }
    // Of those it holds now (outside its own walk, none null).
    uint32_t getHeldCount() const { return static_cast<uint32_t>(children.size()); }
    Task* getTask(uint32_t i) const { return i < children.size() ? children[i] : nullptr; }
    uint32_t getIndex() const { return index; }

protected:
    // Whether the walk must stop: the component was cleared or removed.
    static bool stopRequested(const TaskComponent* component);
    // Runs children from `index` while each finishes in this call, up to the end
    // the list had when the walk began; true when the walk reached the end of the
    // list.
    bool walkSequentially(GameObject* object, TaskComponent* component, float dt);
    // Every child in list order: started and updated when not started, skipped when
    // finished, else updated.
    void walkInParallel(GameObject* object, TaskComponent* component, float dt);
    // Whether it runs its children again: the loops and whatever a loop holds.
    bool keepsChildren() const { return loops || inLoop; }

    std::vector<Task*> children;
    uint32_t index = 0;

private:
    friend struct TaskTree;
    // Marks a walk of this container as running while alive; the last one to end
    // closes up the slots of the children let go of and deletes what a clear
    // during the walk took out of the list.
    class WalkScope;

    // Deletes the child at `i`, which ran to its end and will not run again, during
    // a walk; its slot holds null until the walk ends.
    void letGo(size_t i);
    // Closes up the slots of the children let go of.
    void closeUp();
    // Marks `task` and everything it holds as held by a loop.
    static void markInLoop(Task* task);

    // The children whose height is one less than this container's (nesting.h).
    uint32_t tallest = 0;
    uint32_t walks = 0;
    // Counts clears, so a walk sees that a child cleared this container.
    uint32_t clears = 0;
    std::vector<Task*> cleared;
};

// Runs its children one after the other; finished when the last one finished.
class SequenceTask : public ContainerTask {
    ENGINE_CLASS(SequenceTask)
public:
    bool isFinished() const override { return index >= children.size(); }
    void update(GameObject* object, TaskComponent* component, float dt) override;
};

// Runs its children one after the other, again and again; never finished. The next
// pass starts in the update after the last child finished.
class LoopTask : public ContainerTask {
    ENGINE_CLASS(LoopTask)
public:
    LoopTask() { loops = true; }
    bool isFinished() const override { return false; }
    void update(GameObject* object, TaskComponent* component, float dt) override;
};

// Runs its children `count` times (a count below 1 still runs them once).
class FiniteLoopTask : public ContainerTask {
    ENGINE_CLASS(FiniteLoopTask)
public:
    explicit FiniteLoopTask(int32_t count) : count(count) { loops = true; }

    bool isFinished() const override { return remaining <= 0; }
    void start(GameObject* object) override;
    void update(GameObject* object, TaskComponent* component, float dt) override;

    int32_t getCount() const { return count; }
    int32_t getRemaining() const { return remaining; }

private:
    int32_t count;
    int32_t remaining = 0;
};

// Runs its children side by side; finished when every child is (at once when empty).
class SplitTask : public ContainerTask {
    ENGINE_CLASS(SplitTask)
public:
    bool isFinished() const override;
    void update(GameObject* object, TaskComponent* component, float dt) override;
};

}  // namespace engine::hydra
