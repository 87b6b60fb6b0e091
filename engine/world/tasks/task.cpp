#include "engine/world/tasks/task.h"

#include <algorithm>

#include "engine/foundation/nesting.h"
#include "engine/world/tasks/task_component.h"

ENGINE_CLASS_IMPL(engine::hydra::Task, engine::class_base)
ENGINE_CLASS_IMPL(engine::hydra::ContainerTask, engine::hydra::Task)
ENGINE_CLASS_IMPL(engine::hydra::SequenceTask, engine::hydra::ContainerTask)
ENGINE_CLASS_IMPL(engine::hydra::LoopTask, engine::hydra::ContainerTask)
ENGINE_CLASS_IMPL(engine::hydra::FiniteLoopTask, engine::hydra::ContainerTask)
ENGINE_CLASS_IMPL(engine::hydra::SplitTask, engine::hydra::ContainerTask)

namespace engine::hydra {

class ContainerTask::WalkScope {
public:
    explicit WalkScope(ContainerTask& container) : m_container(container) { ++m_container.walks; }
    ~WalkScope() {
        if (--m_container.walks != 0 || m_container.cleared.empty()) return;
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
    for (size_t i = 0; i < children.size(); ++i) children[i]->reset();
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
    ++clears;
    height = 0;
    reset();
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
    // Each container above now reaches at least this far down.
    uint32_t below = task->height + 1u;
    for (ContainerTask* c = this; c && c->height < below; c = c->parent, ++below)
        c->height = static_cast<uint16_t>(below);
    return true;
}

bool ContainerTask::stopRequested(const TaskComponent* component) {
    return component && (component->isClearRequested() || component->isRemoved());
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
        if (!child->isStarted() || !child->isFinished()) child->run(object, component, dt);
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
                       [](const Task* t) { return t->isStarted() && t->isFinished(); });
}

void SplitTask::update(GameObject* object, TaskComponent* component, float dt) {
    walkInParallel(object, component, dt);
}

}  // namespace engine::hydra
