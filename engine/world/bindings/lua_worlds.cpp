// "WorldGlobal", "World" and "BasicWorld". A world made by a script belongs to the
// script until "spawn" (or "setOwner") of an actor puts it into the scene graph,
// which owns it from then on; the world's own "spawn" makes a game object instead.
// Messages given as plain tables travel as a DynamicMessage for one dispatch.
#include <string>

#include "engine/ui/root_window.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/core/world.h"

namespace engine::hydra {
namespace {

using qvlb::ConstRef;
using ClassArg = ConstRef<casting::class_info>;

template <class W>
qvlb::New<W> makeWorld() {
    return {new W()};
}

WorldObject<WorldGlobal> globals(World* world, ClassArg cls) {
    WorldGlobal* global = world->getGlobal(*cls);
    if (!global) throwRefusal(*cls, "has no world-global factory");
    return {global};
}

double gameTime(const World* world) { return world->getGameTime(); }
uint32_t gameFrame(const World* world) { return world->getGameFrame(); }
float dt(const World* world) { return world->getDt(); }
float oneOverDt(const World* world) { return world->getOneOverDt(); }

qvlb::New<GameObjectHandle> createGameObject(World* world) { return newHandle(world->createGameObject()); }

qvlb::New<GameObjectHandle> findByLabel(const World* world, std::string label) {
    return newHandle(world->findGameObjectByLabel(label));
}

HandleList findAllByLabelRegex(World* world, std::string pattern) {
    HandleList found;
    world->findAllGameObjectsByLabelRegex(pattern, found.handles);
    return found;
}

WorldObject<ComponentSystem> getComponentSystem(World* world, ClassArg cls) {
    return {world->getComponentSystem(*cls)};
}

// A class of which a system is present (or a base of one) is not added again.
void addComponentSystem(World* world, ClassArg cls) {
    if (world->getComponentSystem(*cls)) return;
    const ComponentSystemTraits* traits = componentSystemTraits(*cls);
    if (!traits || traits->abstract || !traits->create) throwRefusal(*cls, "has no system factory");
    world->addComponentSystem(*cls);
}

void addTypeMapping(World* world, ComponentSystem* system, ClassArg cls) {
    world->addComponentSystemTypeMapping(system, *cls);
}

void sendMessage(World* world, const Message* message) { world->sendMessage(const_cast<Message*>(message)); }

void sendTable(World* world, qvlb::Table table) {
    DynamicMessage message(std::move(table));
    world->sendMessage(&message);
}

// The number is checked as given: 0.5 is no whole step a second, not 0, and a
// fraction is cut with a line.
void setUpdatesPerSecond(World* world, qvlb::Given<int> n) {
    world->setUpdatesPerSecond(
        static_cast<int>(qvlb::wholeWithin("setUpdatesPerSecond", n.value, 1, World::kMaxUpdatesPerSecond,
                                           "the number of steps a second", "updates per second")));
}

void broadcastMessage(World* world, const Message* message) {
    checkMessageDepth();
    world->broadcastMessageToAllGameObjects(const_cast<Message*>(message), MessageDispatcher::DepthFirst);
}

void broadcastTable(World* world, qvlb::Table table) {
    checkMessageDepth();
    DynamicMessage message(std::move(table));
    world->broadcastMessageToAllGameObjects(&message, MessageDispatcher::DepthFirst);
}

void setSceneCamera(BasicWorld* world, ConstRef<GameObjectHandle> handle) { world->setSceneCamera(*handle); }

void registerWorlds(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindReflectedClass<WorldGlobal, class_base>(L, "WorldGlobal");
    bindReflectedClass<World, Game>(L, "World")
        .constructor<&makeWorld<World>>()
        .method<&globals>("globals")
        .property<&gameTime>("game_time")
        .property<&gameFrame>("game_frame")
        .property<&dt>("dt")
        .property<&oneOverDt>("one_over_dt")
        .method<&setUpdatesPerSecond>("setUpdatesPerSecond")
        .method<&createGameObject>("createGameObject")
        .method<&createGameObject>("spawn")
        .method<&findByLabel>("findGameObjectByLabel")
        .method<&findAllByLabelRegex>("findAllGameObjectsByLabelRegex")
        .method<&getComponentSystem>("getComponentSystem")
        .method<&addComponentSystem>("addComponentSystem")
        .method<&addTypeMapping>("addComponentSystemTypeMapping")
        .method<&sendMessage, &sendTable>("sendMessage")
        .method<&broadcastMessage, &broadcastTable>("broadcastMessageToAllGameObjects");
    bindReflectedClass<BasicWorld, World>(L, "BasicWorld")
        .constructor<&makeWorld<BasicWorld>>()
        .method<&setSceneCamera>("setSceneCamera")
        .method<&BasicWorld::getWindow>("getWindow");
}

const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Worlds, &registerWorlds), true);

}  // namespace
}  // namespace engine::hydra
