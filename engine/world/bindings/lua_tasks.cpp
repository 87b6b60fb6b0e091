// The task group: "TaskComponentSystem", "TaskComponent", the task classes from
// "Task" to "WaitWorldFrameTask", and GameObjectHandle's "tasks". A task a script
// makes is its own until "add" hands it to a container or a component; from then
// on the owner deletes it and the script's value goes stale with it. An add that
// would give a task a second owner, put a container inside itself or nest tasks too
// deep raises and leaves the script the owner; adding a task to the list that holds
// it already changes nothing.
#include "engine/bindings/lua_actions.h"
#include "engine/resources/gpu_resources.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/core/world.h"
#include "engine/world/tasks/task.h"
#include "engine/world/tasks/task_classes.h"
#include "engine/world/tasks/task_component.h"

namespace engine::hydra {
namespace {

using V2 = Vector2<float>;
using V3 = Vector3<float>;

// Takes the task over from the script only once the owner accepted it.
template <class Owner, bool (Owner::*Add)(Task*), ContainerTask* (*ListOf)(Owner*)>
int addTask(lua_State* L) {
    if (!qvlb::Arg<Owner*>::test(L, 1)) return qvlb::argError(L, 1, qvlb::expectedText<Owner*>());
    if (!qvlb::Arg<Task*>::test(L, 2)) return qvlb::argError(L, 2, qvlb::expectedText<Task*>());
    Owner* owner = qvlb::Arg<Owner*>::get(L, 1);
    Task* task = qvlb::Arg<Task*>::get(L, 2);
    if ((owner->*Add)(task)) {
        qvlb::releaseObject(L, 2);
    } else if (const ContainerTask* list = ListOf(owner)) {
        // Nothing to say when the list holds the task already.
        if (const char* reason = list->refusalFor(task)) return refuseAction(L, 2, reason);
    }
    lua_settop(L, 2);
    return 1;
}

ContainerTask* itself(ContainerTask* container) { return container; }
// The sequence a component adds to; null before its first add.
ContainerTask* runningSequence(TaskComponent* component) {
    const auto& sequences = component->getSequences();
    return sequences.empty() ? nullptr : static_cast<ContainerTask*>(sequences.back());
}

uint32_t numTasks(const ContainerTask* c) { return c->getTaskCount(); }

// The interpolation kind crosses as an integer; any value reaches the task.
uint32_t kindOf(int32_t kind) { return static_cast<uint32_t>(kind); }

qvlb::New<SequenceTask> makeSequence() { return {new SequenceTask()}; }
qvlb::New<LoopTask> makeLoop() { return {new LoopTask()}; }
qvlb::New<FiniteLoopTask> makeFiniteLoop(int32_t count) { return {new FiniteLoopTask(count)}; }
qvlb::New<SplitTask> makeSplit() { return {new SplitTask()}; }

template <class T>
qvlb::New<T> makeVectorTask(float duration, int32_t kind, V3 value) {
    return {new T(duration, kindOf(kind), value)};
}
qvlb::New<ColorTask> makeColor(float duration, int32_t kind, Color<float> target) {
    return {new ColorTask(duration, kindOf(kind), target)};
}
qvlb::New<ColorOffsetTask> makeColorOffset(float duration, int32_t kind, ColorOffset<float> offset) {
    return {new ColorOffsetTask(duration, kindOf(kind), offset)};
}
template <class T>
qvlb::New<T> makeTimed(float duration) {
    return {new T(duration)};
}
qvlb::New<LuaTask> makeLua(float duration, qvlb::Function callback) {
    return {new LuaTask(duration, std::move(callback))};
}
qvlb::New<LuaAlphaTask> makeLuaAlpha(float duration, qvlb::Ref startValue, qvlb::Function callback) {
    return {new LuaAlphaTask(duration, std::move(startValue), std::move(callback))};
}
qvlb::New<UVTask> makeUV(float duration, int32_t kind, qvlb::SharedResource<TextureResource> texture) {
    return {new UVTask(duration, kindOf(kind), std::move(texture.pointer))};
}
qvlb::New<WaitWorldFrameTask> makeWaitOne() { return {new WaitWorldFrameTask()}; }
// The count is checked as given: -1 steps is no count, not a wait of 4294967295.
qvlb::New<WaitWorldFrameTask> makeWait(qvlb::Given<int32_t> frames) {
    qvlb::refuseNegative(nullptr, frames.value, "the frame count");
    qvlb::sayCut("WaitWorldFrameTask", frames, "frames");
    return {new WaitWorldFrameTask(static_cast<uint32_t>(frames.whole))};
}

// The object's task component, added on first use; nil for a handle that does not
// resolve.
WorldObject<TaskComponent> tasksOf(GameObjectHandle* h) {
    GameObject* object = h->get();
    return {object ? object->addComponent<TaskComponent>() : nullptr};
}

void registerTasks(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindReflectedClass<TaskComponentSystem, ComponentSystem>(L, "TaskComponentSystem");
    bindReflectedClass<TaskComponent, Component>(L, "TaskComponent")
        .method<&TaskComponent::clear>("clear", "stops the pending tasks; they are deleted after this step")
        .rawMethod("add", &addTask<TaskComponent, &TaskComponent::add, &runningSequence>,
                   "(task): runs the task after those still pending; the component takes it over");
    qvlb::bindPlainClass<Task>(g, "Task");
    qvlb::bindPlainClass<ContainerTask, Task>(g, "ContainerTask")
        .rawMethod("add", &addTask<ContainerTask, &ContainerTask::add, &itself>,
                   "(task): appends the task; the container takes it over")
        .method<&ContainerTask::clear>("clear", "deletes every child task")
        .property<&numTasks>("num_tasks", "the child tasks, finished or not");
    qvlb::bindPlainClass<SequenceTask, ContainerTask>(g, "SequenceTask").constructor<&makeSequence>();
    qvlb::bindPlainClass<LoopTask, ContainerTask>(g, "LoopTask").constructor<&makeLoop>();
    qvlb::bindPlainClass<FiniteLoopTask, ContainerTask>(g, "FiniteLoopTask")
        .constructor<&makeFiniteLoop>("(count): runs its children count times, at least once");
    qvlb::bindPlainClass<SplitTask, ContainerTask>(g, "SplitTask").constructor<&makeSplit>();
    qvlb::bindPlainClass<TimedTask, Task>(g, "TimedTask");
    qvlb::bindPlainClass<InterpTask, TimedTask>(g, "InterpTask")
        .constant("Lerp", InterpTask::Lerp)
        .constant("Smooth", InterpTask::Smooth)
        .constant("Ramp", InterpTask::Ramp)
        .constant("Fall", InterpTask::Fall);
    qvlb::bindPlainClass<ScaleTask, InterpTask>(g, "ScaleTask").constructor<&makeVectorTask<ScaleTask>>();
    qvlb::bindPlainClass<ScaleOffsetTask, InterpTask>(g, "ScaleOffsetTask")
        .constructor<&makeVectorTask<ScaleOffsetTask>>();
    qvlb::bindPlainClass<MoveTask, InterpTask>(g, "MoveTask").constructor<&makeVectorTask<MoveTask>>();
    qvlb::bindPlainClass<MoveOffsetTask, InterpTask>(g, "MoveOffsetTask")
        .constructor<&makeVectorTask<MoveOffsetTask>>();
    qvlb::bindPlainClass<RotateTask, InterpTask>(g, "RotateTask")
        .constructor<&makeVectorTask<RotateTask>>("(duration, kind, angles): the target angles in degrees");
    qvlb::bindPlainClass<RotateOffsetTask, InterpTask>(g, "RotateOffsetTask")
        .constructor<&makeVectorTask<RotateOffsetTask>>("(duration, kind, angles): the angles to add, in degrees");
    qvlb::bindPlainClass<ColorTask, InterpTask>(g, "ColorTask").constructor<&makeColor>();
    qvlb::bindPlainClass<ColorOffsetTask, InterpTask>(g, "ColorOffsetTask").constructor<&makeColorOffset>();
    qvlb::bindPlainClass<SleepTask, TimedTask>(g, "SleepTask").constructor<&makeTimed<SleepTask>>();
    qvlb::bindPlainClass<DestroyTask, TimedTask>(g, "DestroyTask").constructor<&makeTimed<DestroyTask>>();
    qvlb::bindPlainClass<LuaTask, TimedTask>(g, "LuaTask")
        .constructor<&makeLua>("(duration, function): calls function(object) when the time is up");
    qvlb::bindPlainClass<LuaAlphaTask, InterpTask>(g, "LuaAlphaTask")
        .constructor<&makeLuaAlpha>(
            "(duration, start, function): calls start(object) first when it is a function, then "
            "function(object, alpha) each step");
    qvlb::bindPlainClass<UVTask, InterpTask>(g, "UVTask")
        .constructor<&makeUV>()
        .method<&UVTask::setScale>("setScale")
        .method<&UVTask::setLocation>("setLocation")
        .method<&UVTask::setRotation>("setRotation", "(from, to): in degrees");
    qvlb::bindPlainClass<WaitWorldFrameTask, Task>(g, "WaitWorldFrameTask")
        .constructor<&makeWaitOne, &makeWait>("([frames]): waits that many fixed steps, 1 without a count");
    qvlb::bindPlainClass<GameObjectHandle>(g, "GameObjectHandle")
        .property<&tasksOf>("tasks", "the object's task component, added on first use; nil for a dead handle");
}

const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Tasks, &registerTasks), true);

}  // namespace
}  // namespace engine::hydra
