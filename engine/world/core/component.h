#pragma once
// Components and the systems that own them. A component is one aspect of a game
// object (its transform, a camera, a behaviour); exactly one system of the world
// creates and destroys the components of a class, takes part in the world's fixed
// and variable stages, and may answer world-level messages. Which system handles
// which class is decided per world in its class map: a system lists its classes
// when it is added, the default system takes classes one by one, and a mapping
// can be set directly; a later mapping of a class replaces the earlier one.
//
// Removal is deferred: a removed component is marked at once (no more messages,
// processing or handle lookups; its system should skip it) and destroyed by its
// system at the world's next flush. The default system allocates its components in
// the world's pool with the class's exact size.

#include <cstdint>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/world/core/traits.h"

namespace engine::hydra {

class ComponentSystem;
class GameObject;
class GameObjectHandle;
class Message;
class World;
struct WorldContext;
struct memory_pool;

class Component : public class_base {
    ENGINE_CLASS(Component)
public:
    // An object may hold one component of a family (the classes under one direct
    // child of Component) when the class says so; behaviours say false.
    static constexpr bool kUniqueComponent = true;
    // Appends the class's own handler records (addMessageHandler<&X::onY>).
    static void registerMessageHandlers(MessageHandlerList& records) {}

    Component() = default;
    ~Component() override = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Once, right after the component was created and linked into its object, with
    // what the adder passed (a script table's wrapper, a resource, or null).
    virtual void attached(class_base* initialData) {}
    // When the component is removed or its object destroyed, before it is marked;
    // at most once, even when the detach removes the component or destroys its
    // object itself.
    virtual void detached() {}
    // With the fixed step, when a processing time it asked for has come.
    virtual void process(float dt) {}

    World* getWorld() const;
    // The owner's handle; invalid without an owner.
    GameObjectHandle getGameObject() const;
    GameObject* getOwner() const { return owner; }
    ComponentSystem* getSystem() const { return system; }
    // World-unique, never reused; -1 before the component joined a world.
    int32_t getId() const { return id; }
    bool isRemoved() const { return removed; }

    // Asks for one process call `delay` seconds of game time from now, replacing an
    // earlier request. Nothing for a removed component.
    void requestProcessing(float delay);
    // Removes the component from its object; nothing when already removed.
    void destroy();

private:
    friend class GameObject;
    friend class MessageDispatcher;
    friend class World;

    // The owner's component list, in adding order.
    Component* next = nullptr;
    Component* previous = nullptr;
    ComponentSystem* system = nullptr;
    GameObject* owner = nullptr;
    int32_t id = -1;
    // The class's half of a dispatch-table key, so a send asks no class record.
    uint32_t dispatchKey = 0;
    bool removed = false;
    // Set before detached is called, so a removal or destroy that the detach itself
    // starts finishes the bookkeeping without a second detach.
    bool leaving = false;
};

class ComponentSystem : public class_base {
    ENGINE_CLASS(ComponentSystem)
public:
    // A stage of the world's loop: 0 to 199 fixed, 200 to 255 variable; the order byte
    // ranks the entries of one stage.
    struct UpdateStage {
        uint8_t stage;
        uint8_t order;
    };

    ComponentSystem() = default;
    ~ComponentSystem() override { world = nullptr; }
    ComponentSystem(const ComponentSystem&) = delete;
    ComponentSystem& operator=(const ComponentSystem&) = delete;

    // Asked once, when the system is added.
    virtual void getUpdateStages(std::vector<UpdateStage>& stages) = 0;
    virtual void getHandledComponentTypes(std::vector<const casting::class_info*>& types) = 0;
    // Once, at the end of the addition; the context lives as long as the world.
    virtual void initialize(WorldContext* context) {}
    // At the world's destruction, after every object and component is gone, in the
    // order the systems were added; the system is deleted right after.
    virtual void shutdown() {}
    virtual void fixedTick(uint32_t stage, float dt) {}
    virtual void variableTick(uint32_t stage, float frameDelta, float alpha) {}
    // A component of exactly that class, or null.
    virtual Component* createComponent(const casting::class_info& cls) = 0;
    // When one of its components is removed: marked, it waits for the flush.
    virtual void componentRemoved(Component* component) {}
    // Runs the component's destructor and releases its memory.
    virtual void destroyComponent(Component* component) = 0;
    // World-level messages; true stops the message.
    virtual bool receiveMessage(Message* message) { return false; }

    World* getWorld() const { return world; }

private:
    friend class World;
    World* world = nullptr;
};

// Handles any class registered with it, allocating its components in the world's
// pool. Has no stages.
class DefaultComponentSystem : public ComponentSystem {
    ENGINE_CLASS(DefaultComponentSystem)
public:
    void getUpdateStages(std::vector<UpdateStage>& stages) override {}
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override {}
    void initialize(WorldContext* worldContext) override { context = worldContext; }
    Component* createComponent(const casting::class_info& cls) override;
    void destroyComponent(Component* component) override;

    // Appends the class and maps it to this system in the world; nothing when the
    // class is registered already.
    void addComponentType(const casting::class_info& cls);

    uint32_t getComponentCount() const { return componentCount; }
    const std::vector<const casting::class_info*>& getTypes() const { return types; }

private:
    WorldContext* context = nullptr;
    uint32_t componentCount = 0;
    std::vector<const casting::class_info*> types;
};

// A component of exactly `cls` built in a block of the pool of the class's size, as
// systems that keep their components in the world's pool make them. A system that
// keeps a record per component (transforms, rendering) asks for `room` bytes, a
// multiple of 16, in front of the component in the same 16-aligned block, so each
// finds the other at a fixed distance; it builds its record there itself. Null
// (nothing left allocated) when the class has no component traits, is abstract, or
// the pool has no memory left.
Component* createPooledComponent(memory_pool* pool, const casting::class_info& cls, size_t room = 0);
// Runs the component's destructor and returns its block, room included, to the pool.
void destroyPooledComponent(memory_pool* pool, Component* component, size_t room = 0);

// The component classes a game object keeps a pointer to (its transform and its
// render component). Their own files fill these at static initialisation; until
// then an object has no such cache.
struct CachedComponentClasses {
    const casting::class_info* transform = nullptr;
    const casting::class_info* render = nullptr;
};
CachedComponentClasses& cachedComponentClasses();

}  // namespace engine::hydra
