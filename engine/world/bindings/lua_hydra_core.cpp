// The component side of the world: "ComponentSystem", "DefaultComponentSystem",
// "Component" and the behaviours that forward to scripts, "TimerComponent" and
// "ComponentHandle". Systems and components belong to their world; scripts hold
// them as references that go stale when the world destroys them, or through a
// ComponentHandle, which answers nil instead.
#include "engine/world/bindings/lua_world.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/timer_component.h"
#include "engine/world/core/world.h"

namespace engine::hydra {
namespace {

using qvlb::ConstRef;
using ClassArg = ConstRef<casting::class_info>;

// Hands the system's world to the script as a WorldObject reference. The script does not own it,
// and the reference goes stale once the world is gone.
WorldObject<World> systemWorld(const ComponentSystem* system) { return {system->getWorld()}; }

void addComponentType(DefaultComponentSystem* system, ClassArg cls) { system->addComponentType(*cls); }

WorldObject<World> componentWorld(const Component* component) { return {component->getWorld()}; }
// The object leaves as a GameObjectHandle, so a script that stores the result resolves it again at
// each use instead of holding the object itself.
qvlb::New<GameObjectHandle> gameObject(const Component* component) { return newHandle(component->getGameObject()); }

qvlb::Function onDestroy(const DestructionListenerBehavior* behavior) { return behavior->onDestroy.luaFunction(); }
// Connects the script function to the behaviour's onDestroy member; the getter above asks that
// same member for its Lua function.
void setOnDestroy(DestructionListenerBehavior* behavior, qvlb::Function function) {
    behavior->onDestroy.connect(function);
}

// The returned id is what cancelTrigger takes, so a script that may want to cancel has to keep it.
uint32_t addTrigger(TimerComponent* timer, float delay, qvlb::Function function) {
    return timer->addTrigger(delay, function);
}
void cancelTrigger(TimerComponent* timer, uint32_t id) { timer->cancelTrigger(id); }

// Serves each behaviour class that has a `lua` table member, here HeartbeatBehavior and
// LuaBehavior. The template has no other requirement on B.
template <class B>
qvlb::Table scriptTable(const B* behavior) {
    return behavior->lua;
}
template <class B>
void setScriptTable(B* behavior, qvlb::Table table) {
    // The table arrives by value, so it can be moved into the behaviour; what the member held
    // before is replaced, not merged.
    behavior->lua = std::move(table);
}

// The constructor without arguments makes a handle that refers to no component; resolve then gives
// a null pointer, which the script sees as nil.
qvlb::New<ComponentHandle> makeInvalid() { return {new ComponentHandle()}; }
qvlb::New<ComponentHandle> makeHandle(Component* component) { return {new ComponentHandle(component)}; }
// Looks the component up at each call. A script should therefore call get again after anything
// that may destroy the component, and not keep the earlier result.
WorldObject<Component> resolve(const ComponentHandle* handle) { return {handle->get()}; }
bool less(const ComponentHandle* a, ConstRef<ComponentHandle> b) { return *a < *b; }
bool equal(const ComponentHandle* a, ConstRef<ComponentHandle> b) { return *a == *b; }

// Binds each class after the one it names as its base: ComponentSystem before
// DefaultComponentSystem, Component before Behavior, Behavior before the behaviours built on it.
// Keep that order when adding a class.
void registerCore(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindReflectedClass<ComponentSystem, class_base>(L, "ComponentSystem").method<&systemWorld>("getWorld");
    bindReflectedClass<DefaultComponentSystem, ComponentSystem>(L, "DefaultComponentSystem")
        .method<&addComponentType>("addComponentType");
    // isDestroyed is bound as a destroyed query, not as a plain method, because it has to answer
    // for a value whose component the engine has already freed, when isRemoved can no longer be
    // called on it.
    bindReflectedClass<Component, class_base>(L, "Component")
        .method<&Component::requestProcessing>("requestProcessing")
        .method<&Component::destroy>("destroy")
        .method<&componentWorld>("getWorld")
        .method<&gameObject>("getGameObject")
        .property<&Component::getId>("id")
        .destroyedQuery<&Component::isRemoved>("isDestroyed",
                                               "true once destroyed, also of a kept value the engine freed");
    bindReflectedClass<Behavior, Component>(L, "Behavior");
    bindReflectedClass<DestructionListenerBehavior, Behavior>(L, "DestructionListenerBehavior")
        .property<&onDestroy, &setOnDestroy>("on_destroy");
    bindReflectedClass<TimerComponent, Component>(L, "TimerComponent")
        .method<&addTrigger>("addTrigger")
        .method<&TimerComponent::addDestroyTrigger>("addDestroyTrigger")
        .method<&cancelTrigger>("cancelTrigger");
    bindReflectedClass<HeartbeatBehavior, Behavior>(L, "HeartbeatBehavior")
        .property<&scriptTable<HeartbeatBehavior>, &setScriptTable<HeartbeatBehavior>>("lua")
        .property<&HeartbeatBehavior::getFrequency, &HeartbeatBehavior::setFrequency>("frequency")
        .method<&HeartbeatBehavior::start>("start")
        .method<&HeartbeatBehavior::stop>("stop")
        .method<&HeartbeatBehavior::toggle>("toggle")
        .method<&HeartbeatBehavior::isStarted>("isStarted");
    bindReflectedClass<LuaBehavior, Behavior>(L, "LuaBehavior")
        .property<&scriptTable<LuaBehavior>, &setScriptTable<LuaBehavior>>("lua");
    qvlb::bindPlainClass<ComponentHandle>(g, "ComponentHandle")
        .constructor<&makeInvalid, &makeHandle>()
        .method<&resolve>("get")
        .method<&less>("__lt")
        .method<&equal>("__eq");
}

// The comma expression makes the registration call during static initialization and yields true
// for the constant. The functions above have internal linkage, so this is how registerCore becomes
// known outside.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Core, &registerCore), true);

}  // namespace
}  // namespace engine::hydra
