/*
 * Gives components their route to the world and their object, and builds and frees them in a
 * memory pool. The traits lookups turn a class record into its typed traits, or null when the
 * class is of another kind. DefaultComponentSystem builds on the two pool functions: it needs its
 * context from initialize before it can create anything, and it counts what it has built until
 * destroyComponent.
 */
#include "engine/world/core/component.h"

#include "engine/foundation/log.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/message.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/world.h"

WORLD_CLASS_IMPL(engine::hydra::Component, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::ComponentSystem, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::DefaultComponentSystem, engine::hydra::ComponentSystem)

namespace engine::hydra {

namespace {

// The comma expression drops the call's result and yields true, so the registration runs while the
// statics are initialised and nobody has to call it.
const bool s_defaultSlot = (setDefaultSystemClass(DefaultSystem::Default, &DefaultComponentSystem::s_classInfo), true);

template <class Traits>
const Traits* traitsOf(const casting::class_info& cls, const casting::class_info& kind) {
    // The static_cast checks nothing at run time, so the kind test is what keeps another kind's
    // traits from being read as Traits.
    return cls.isKindOf(kind) ? static_cast<const Traits*>(cls.traits) : nullptr;
}

}  // namespace

const ComponentTraits* componentTraits(const casting::class_info& cls) {
    return traitsOf<ComponentTraits>(cls, Component::s_classInfo);
}

const ComponentSystemTraits* componentSystemTraits(const casting::class_info& cls) {
    return traitsOf<ComponentSystemTraits>(cls, ComponentSystem::s_classInfo);
}

const GameObjectTraits* gameObjectTraits(const casting::class_info& cls) {
    return traitsOf<GameObjectTraits>(cls, GameObject::s_classInfo);
}

const MessageTraits* messageTraits(const casting::class_info& cls) {
    return traitsOf<MessageTraits>(cls, Message::s_classInfo);
}

const WorldGlobalTraits* worldGlobalTraits(const casting::class_info& cls) {
    return traitsOf<WorldGlobalTraits>(cls, WorldGlobal::s_classInfo);
}

CachedComponentClasses& cachedComponentClasses() {
    // Built on first use, so static initialisers elsewhere can fill it in whatever order they run.
    static CachedComponentClasses classes;
    return classes;
}

World* Component::getWorld() const { return system ? system->getWorld() : nullptr; }

GameObjectHandle Component::getGameObject() const { return owner ? GameObjectHandle(owner) : GameObjectHandle(); }

void Component::requestProcessing(float delay) {
    if (World* world = getWorld()) world->requestProcessing(this, delay);
}

void Component::destroy() {
    if (!removed && owner) owner->removeComponent(this);
}

Component* createPooledComponent(memory_pool* pool, const casting::class_info& cls, size_t room) {
    const ComponentTraits* traits = componentTraits(cls);
    if (!traits || traits->abstract) return nullptr;
    void* memory = room ? pool_memalign(pool, 16, room + cls.size) : pool_malloc(pool, cls.size);
    if (!memory) {
        dbg::print("createPooledComponent - no memory left for a %s", cls.name);
        return nullptr;
    }
    // With room 32 and a class size of 80, the block is 112 bytes and the component starts at byte
    // 32. Room must stay a multiple of 16 or the component loses its alignment.
    Component* component = traits->constructInPlace(static_cast<char*>(memory) + room);
    if (!component) pool_free(pool, memory);
    return component;
}

void destroyPooledComponent(memory_pool* pool, Component* component, size_t room) {
    component->~Component();
    // Room must equal the value given at creation, since the block's start is computed back from
    // the component's address.
    pool_free(pool, reinterpret_cast<char*>(component) - room);
}

Component* DefaultComponentSystem::createComponent(const casting::class_info& cls) {
    Component* component = context ? createPooledComponent(context->pool, cls) : nullptr;
    if (component) ++componentCount;
    return component;
}

void DefaultComponentSystem::destroyComponent(Component* component) {
    destroyPooledComponent(context->pool, component);
    --componentCount;
}

void DefaultComponentSystem::addComponentType(const casting::class_info& cls) {
    for (const casting::class_info* type : types)
        if (type->id == cls.id) return;
    types.push_back(&cls);
    if (World* world = getWorld()) world->addComponentSystemTypeMapping(this, cls);
}

}  // namespace engine::hydra
