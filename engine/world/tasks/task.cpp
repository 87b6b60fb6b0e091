#include "engine/world/tasks/task.h"

#include <algorithm>

#include "engine/foundation/nesting.h"
#include "engine/lua/script_pass.h"
#include "engine/world/tasks/task_component.h"

ENGINE_CLASS_IMPL(engine::hydra::Task, engine::class_base)
ENGINE_CLASS_IMPL(engine::hydra::ContainerTask, engine::hydra::Task)
ENGINE_CLASS_IMPL(engine::hydra::SequenceTask, engine::hydra::ContainerTask)
ENGINE_CLASS_IMPL(engine::hydra::LoopTask, engine::hydra::ContainerTask)
ENGINE_CLASS_IMPL(engine::hydra::FiniteLoopTask, engine::hydra::ContainerTask)
ENGINE_CLASS_IMPL(engine::hydra::SplitTask, engine::hydra::ContainerTask)

static_assert(sizeof(engine::hydra::SequenceTask) <= 96, "a field joined the containers' lines");

namespace engine::hydra {

// What the height rules of nesting.h read and write.
struct TaskTree {
    static uint16_t& height(Task& task) { return task.height; }
    static uint32_t& tallest(ContainerTask& container) { return container.tallest; }
    static ContainerTask* owner(const Task& task) { return task.parent; }
    template <class F>
    static void forEachChildHeight(const ContainerTask& container, F f) {
        for (const Task* child : container.children)
            if (child) f(child->height);
    }
};

class ContainerTask::WalkScope {
public:
    explicit WalkScope(ContainerTask& container) : m_container(container) { ++m_container.walks; }
    ~WalkScope() {
        if (--m_container.walks != 0) return;
        if (m_container.vacated) m_container.closeUp();
        if (m_container.cleared.empty()) return;
        std::vector<Task*> doomed;
        doomed.swap(m_container.cleared);
        for (Task* task : doomed) delete task;
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    ContainerTask& m_container;
};

ContainerTask::~ContainerTask() {
    for (Task* task : children) delete task;
    for (Task* task : cleared) delete task;
}

void ContainerTask::start(GameObject* object) {
    started = true;
    index = 0;
}

void ContainerTask::reset() {
    started = false;
    // By position: a child's reset cannot change this list.
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]) children[i]->reset();
}

void ContainerTask::clear() {
    std::vector<Task*> old;
    old.swap(children);
    if (walks > 0) {
        // A child of this walk may be the caller: it is deleted once the walk ends.
        cleared.insert(cleared.end(), old.begin(), old.end());
    } else {
        for (Task* task : old) delete task;
    }
    index = 0;
    passed = 0;
    vacated = false;
    ++clears;
    nesting::emptied<TaskTree>(*this);
    reset();
}

void ContainerTask::letGo(size_t i) {
    Task* child = children[i];
    children[i] = nullptr;
    vacated = true;
    ++passed;
    nesting::childChanged<TaskTree>(this, child->height, nesting::kAbsent);
    delete child;
}

void ContainerTask::closeUp() {
    // The walk's position moves back over the slots closed up before it.
    vacated = false;
    index -= nesting::closeUpSlots(children, index);
}

void ContainerTask::markInLoop(Task* task) {
    // From a list: the tree may stand at the nesting bound.
    std::vector<Task*> pending{task};
    while (!pending.empty()) {
        Task* t = pending.back();
        pending.pop_back();
        t->inLoop = true;
        if (t->container)
            for (Task* child : static_cast<ContainerTask*>(t)->children)
                if (child && !child->inLoop) pending.push_back(child);
    }
}

const char* ContainerTask::refusalFor(const Task* task) const {
    if (!task || task->parent == this) return nullptr;
    if (task->owned) return "the task belongs to another container already";
    uint32_t depth = 0;
    for (const ContainerTask* c = this; c; c = c->parent, ++depth)
        if (c == task) return "a container cannot hold itself or a container it is in";
    // `depth` counts this container and those above it: the task goes one below.
    if (depth + task->height > kMaxNesting) return "tasks nest at most " ENGINE_MAX_NESTING_TEXT " levels deep";
    return nullptr;
}

bool ContainerTask::add(Task* task) {
    if (!task || task->parent == this || refusalFor(task)) return false;
    children.push_back(task);
    task->parent = this;
    task->owned = true;
    nesting::childChanged<TaskTree>(this, nesting::kAbsent, task->height);
    if (keepsChildren() && !task->inLoop) markInLoop(task);
    return true;
}

// Once the frame's script budget is spent, what a walk has not reached waits for the
// next step that runs it.
bool ContainerTask::stopRequested(const TaskComponent* component) {
    return (component && (component->isClearRequested() || component->isRemoved())) || lua::ScriptPass::frameCut();
}

bool ContainerTask::walkSequentially(GameObject* object, TaskComponent* component, float dt) {
    WalkScope scope(*this);
    const uint32_t generation = clears;
    // Children added during the walk wait for the next step: a zero-time task that
    // adds another would otherwise run without end inside one step.
    const size_t end = children.size();
    while (index < end && index < children.size()) {
        if (stopRequested(component)) return false;
        if (!children[index]->run(object, component, dt)) return false;
        // Cleared by the child: the container starts over when next run.
        if (clears != generation) return false;
        // Passed for good unless a loop runs this container again.
        if (!keepsChildren()) letGo(index);
        ++index;
    }
    return index >= children.size();
}

void ContainerTask::walkInParallel(GameObject* object, TaskComponent* component, float dt) {
    WalkScope scope(*this);
    const uint32_t generation = clears;
    const size_t end = children.size();
    for (size_t i = 0; i < end && i < children.size(); ++i) {
        if (stopRequested(component) || clears != generation) return;
        Task* child = children[i];
        if (!child) continue;
        if (!child->isStarted() || !child->isFinished()) child->run(object, component, dt);
        // Skipped until a loop resets the split; outside loops it never runs again.
        if (!keepsChildren() && clears == generation && child->isFinished()) letGo(i);
    }
}

void SequenceTask::update(GameObject* object, TaskComponent* component, float dt) {
    walkSequentially(object, component, dt);
}

void LoopTask::update(GameObject* object, TaskComponent* component, float dt) {
    if (!walkSequentially(object, component, dt)) return;
    reset();
    start(nullptr);
}

void FiniteLoopTask::start(GameObject* object) {
    ContainerTask::start(object);
    remaining = count;
}

void FiniteLoopTask::update(GameObject* object, TaskComponent* component, float dt) {
    if (!walkSequentially(object, component, dt)) return;
    reset();
    started = true;
    index = 0;
    remaining -= 1;
}

bool SplitTask::isFinished() const {
    // A child added during the last step has not run yet, though a timed one of no
    // duration already answers finished.
    return std::all_of(children.begin(), children.end(),
                       [](const Task* t) { return !t || (t->isStarted() && t->isFinished()); });
}

void SplitTask::update(GameObject* object, TaskComponent* component, float dt) {
    walkInParallel(object, component, dt);
}

}  // namespace engine::hydra
