#include "engine/world/tasks/task_component.h"

#include <new>

#include "engine/lua/script_pass.h"

#include "engine/world/core/world.h"
#include "engine/world/tasks/task.h"

WORLD_CLASS_IMPL(engine::hydra::TaskComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::TaskComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra {

namespace {

const bool s_slot = (setDefaultSystemClass(DefaultSystem::Task, &TaskComponentSystem::s_classInfo), true);

constexpr uint8_t kOrder = 100;

}  // namespace

// --- TaskComponent -------------------------------------------------------------------

TaskComponent::~TaskComponent() {
    while (!sequences.empty()) {
        delete sequences.back();
        sequences.pop_back();
    }
}

void TaskComponent::detached() {
    if (ComponentSystem* system = getSystem();
        system && system->getClassInfo().isKindOf(TaskComponentSystem::s_classInfo))
        static_cast<TaskComponentSystem*>(system)->markDetached(this);
    Component::detached();
}

void TaskComponent::appendSequence() {
    auto* sequence = new SequenceTask();
    sequence->started = true;
    sequence->owned = true;
    sequences.push_back(sequence);
}

bool TaskComponent::add(Task* task) {
    if (!task) return false;
    if (sequences.empty()) appendSequence();
    return sequences.back()->add(task);
}

void TaskComponent::clear() {
    if (sequences.empty() || sequences.back()->getTaskCount() == 0) return;
    clearRequested = true;
    appendSequence();
}

void TaskComponent::update(float dt) {
    // As an actor's actions: a task call that is stopped (past its deadline, or
    // failing for memory) drops every task; once the frame's script budget is spent
    // the walk waits (ContainerTask::stopRequested).
    lua::ScriptPass pass([](void* tasks) { static_cast<TaskComponent*>(tasks)->clear(); }, this);
    if (!sequences.empty()) {
        SequenceTask* running = sequences.back();
        GameObject* object = getOwner();
        if (running->isFinished()) {
            running->clear();
            running->start(object);
        } else {
            running->update(object, this, dt);
        }
    }
    dropClearedSequences();
}

void TaskComponent::dropClearedSequences() {
    if (clearRequested) {
        // Everything but the fresh sequence the clear appended; no task of theirs runs now.
        const size_t old = sequences.size() - 1;
        for (size_t i = 0; i < old; ++i) delete sequences[i];
        sequences.erase(sequences.begin(), sequences.begin() + static_cast<std::ptrdiff_t>(old));
        clearRequested = false;
    }
}

// --- TaskComponentSystem -------------------------------------------------------------

TaskComponentSystem::TaskComponentSystem() { head.next = head.previous = &head; }

TaskComponentSystem::~TaskComponentSystem() {
    TaskComponentNode* node = head.next;
    while (node != &head) {
        TaskComponentNode* next = node->next;
        node->next = node->previous = nullptr;
        node = next;
    }
    head.next = head.previous = &head;
}

void TaskComponentSystem::getUpdateStages(std::vector<UpdateStage>& stages) { stages.push_back({kStage, kOrder}); }

void TaskComponentSystem::getHandledComponentTypes(std::vector<const casting::class_info*>& types) {
    types.push_back(&TaskComponent::s_classInfo);
}

void TaskComponentSystem::fixedTick(uint32_t stage, float dt) {
    if (stage == kStage) updateAll(dt);
}

Component* TaskComponentSystem::createComponent(const casting::class_info& cls) {
    if (!context || !cls.isKindOf(TaskComponent::s_classInfo)) return nullptr;
    auto* component = static_cast<TaskComponent*>(createPooledComponent(context->pool, cls, kNodeSize));
    if (!component) return nullptr;
    TaskComponentNode* node = new (nodeOf(component)) TaskComponentNode();
    node->serial = created++;
    node->previous = head.previous;
    node->next = &head;
    head.previous->next = node;
    head.previous = node;
    ++componentCount;
    return component;
}

void TaskComponentSystem::destroyComponent(Component* component) {
    TaskComponentNode* node = nodeOf(static_cast<TaskComponent*>(component));
    if (node->next) {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        node->next = node->previous = nullptr;
    }
    node->~TaskComponentNode();
    destroyPooledComponent(context->pool, component, kNodeSize);
    --componentCount;
}

void TaskComponentSystem::updateAll(float dt) {
    const uint64_t end = created;
    const bool spentBefore = lua::ScriptPass::frameCut();
    for (TaskComponentNode* node = head.next; node != &head;) {
        // Those created by this walk come last, in creation order.
        if (node->serial >= end) break;
        if (!node->detached) componentOf(node)->update(dt);
        if (!spentBefore && lua::ScriptPass::frameCut()) {
            // The components after this one waited: the head moves behind it, so the
            // next walk starts with them. The rest of this walk would only wait.
            if (node->next) {
                head.previous->next = head.next;
                head.next->previous = head.previous;
                head.next = node->next;
                head.previous = node;
                node->next->previous = &head;
                node->next = &head;
            }
            return;
        }
        // Read after the update: a component created by it is linked at the tail.
        node = node->next;
    }
}

void TaskComponentSystem::markDetached(TaskComponent* component) { nodeOf(component)->detached = true; }

}  // namespace engine::hydra
