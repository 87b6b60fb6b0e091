// "GameObjectHandle": scripts reach game objects only through handles, which stay
// safe after the object (or its world) is gone. Every operation resolves the
// handle first; one that does not resolve does nothing and answers a neutral value
// (nil, false, 0, "", the invalid handle, an empty table), except the child
// iterator, which raises. Components added with a plain table get it as
// LuaTableInitialData for the length of the add, or what their family's table
// reader makes of it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/resources/resource.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/message.h"
#include "engine/world/core/world.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra {
namespace {

std::vector<std::pair<const casting::class_info*, TableReader>>& tableReaders() {
    static std::vector<std::pair<const casting::class_info*, TableReader>> readers;
    return readers;
}

// The ancestor of `cls` right below Component: the family an object holds one of.
const casting::class_info& familyRoot(const casting::class_info& cls) {
    const casting::class_info* root = &cls;
    while (root->parent && root->parent != &Component::s_classInfo) root = root->parent;
    return *root;
}

using qvlb::ConstRef;
using Handle = GameObjectHandle;
using ClassArg = ConstRef<casting::class_info>;

// A native operation on the object the handle resolves to; nothing for a handle
// that does not resolve.
template <auto Member>
struct OnObject;
template <class... A, void (GameObject::*Member)(A...)>
struct OnObject<Member> {
    static void call(Handle* h, A... args) {
        if (GameObject* object = h->get()) (object->*Member)(args...);
    }
};

// The object's answer, or `Neutral` for a handle that does not resolve.
template <auto Member, auto Neutral>
struct Answer;
template <class R, class... A, R (GameObject::*Member)(A...) const, auto Neutral>
struct Answer<Member, Neutral> {
    static R call(Handle* h, A... args) {
        GameObject* object = h->get();
        return object ? (object->*Member)(args...) : R(Neutral);
    }
};

qvlb::New<Handle> makeInvalid() { return newHandle(Handle()); }
qvlb::New<Handle> makeCopy(ConstRef<Handle> other) { return newHandle(*other); }

bool valid(const Handle* h) { return h->get() != nullptr; }
bool less(const Handle* a, ConstRef<Handle> b) { return *a < *b; }
bool equal(const Handle* a, ConstRef<Handle> b) { return *a == *b; }

qvlb::New<Handle> getOwner(Handle* h) {
    GameObject* object = h->get();
    return newHandle(object ? object->getOwner() : Handle());
}

void setOwner(Handle* h, Handle* owner) {
    if (GameObject* object = h->get()) object->setOwner(*owner);
}

// Checked before the add: a class no system here makes would otherwise come back
// as a silent nil.
Component* add(Handle* h, const casting::class_info& cls, class_base* initialData) {
    GameObject* object = h->get();
    if (!object) return nullptr;
    checkComponentClass(*object->getWorld(), cls);
    return object->addComponent(cls, initialData);
}

WorldObject<Component> addComponent(Handle* h, ClassArg cls) { return {add(h, *cls, nullptr)}; }

WorldObject<Component> addComponentWithResource(Handle* h, ClassArg cls, qvlb::SharedResource<Resource> resource) {
    return {add(h, *cls, resource.pointer.get())};
}

WorldObject<Component> addComponentWithTable(Handle* h, ClassArg cls, qvlb::Table table) {
    GameObject* object = h->get();
    for (const auto& [family, reader] : tableReaders()) {
        if (!object || !cls->isKindOf(*family)) continue;
        checkComponentClass(*object->getWorld(), *cls);
        // An object that holds one already keeps it: nothing new is read or made.
        if (object->getComponent(familyRoot(*cls))) return {add(h, *cls, nullptr)};
        const std::unique_ptr<class_base> data = reader(*cls, table);
        return {add(h, *cls, data.get())};
    }
    LuaTableInitialData data(std::move(table));
    return {add(h, *cls, &data)};
}

WorldObject<Component> getComponent(Handle* h, ClassArg cls) {
    GameObject* object = h->get();
    return {object ? object->getComponent(*cls) : nullptr};
}

void removeComponent(Handle* h, ClassArg cls) {
    if (GameObject* object = h->get()) object->removeComponents(*cls);
}

WorldObjectList<Component> getAllComponents(Handle* h, ClassArg cls) {
    WorldObjectList<Component> list;
    if (GameObject* object = h->get()) object->getAllComponents(*cls, list.objects);
    return list;
}

template <int Mode>
void sendMessage(Handle* h, const Message* message) {
    checkMessageDepth();
    if (GameObject* object = h->get()) object->sendMessage(const_cast<Message*>(message), Mode);
}

template <int Mode>
void sendTable(Handle* h, qvlb::Table table) {
    checkMessageDepth();
    GameObject* object = h->get();
    if (!object) return;
    DynamicMessage message(std::move(table));
    object->sendMessage(&message, Mode);
}

WorldObject<World> getWorld(Handle* h) {
    GameObject* object = h->get();
    return {object ? object->getWorld() : nullptr};
}

std::string label(Handle* h) {
    GameObject* object = h->get();
    return object ? object->getLabel() : std::string();
}

void setLabel(Handle* h, const char* text) {
    if (GameObject* object = h->get()) object->setLabel(text);
}

WorldObject<TransformComponent> transform(Handle* h) {
    GameObject* object = h->get();
    return {object ? object->getTransform() : nullptr};
}

WorldObject<Component> getRenderComponent(Handle* h) {
    GameObject* object = h->get();
    return {object ? object->getRenderComponentBase() : nullptr};
}

qvlb::New<Handle> spawn(Handle* h) {
    GameObject* object = h->get();
    return newHandle(object ? object->spawn() : Handle());
}

// The first child at or after `position` that is not destroyed; the count when none.
uint32_t liveChildFrom(const GameObject& object, uint32_t position) {
    const uint32_t count = object.getChildSlotCount();
    while (position < count) {
        const GameObject* child = object.getChildAt(position);
        if (child && !child->isDestroyed()) break;
        ++position;
    }
    return position;
}

// Upvalues: the iterated object's handle (owned by the iterator) and the position.
// The list is read afresh at each step, so children added meanwhile are reached and
// children destroyed meanwhile are passed over.
int nextChild(lua_State* L) {
    const auto* handle = qvlb::fromStored<Handle>(qvlb::toObject(L, lua_upvalueindex(1)));
    GameObject* object = handle ? handle->get() : nullptr;
    if (!object) return luaL_error(L, "GameObjectHandle is not valid, cannot increment child iterator");
    const uint32_t position = liveChildFrom(*object, static_cast<uint32_t>(lua_tonumber(L, lua_upvalueindex(2))));
    if (position >= object->getChildSlotCount()) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, position + 1);
    lua_replace(L, lua_upvalueindex(2));
    // Made before the push: no handle may be alive on this stack if it raises.
    const qvlb::New<Handle> child = newHandle(Handle(object->getChildAt(position)));
    qvlb::Result<qvlb::New<Handle>>::push(L, child);
    return 1;
}

int children(lua_State* L) {
    using Self = ConstRef<Handle>;
    if (!qvlb::Arg<Self>::test(L, 1)) return qvlb::argError(L, 1, qvlb::expectedText<Self>());
    const Handle& handle = *qvlb::Arg<Self>::get(L, 1);
    GameObject* object = handle.get();
    if (!object) return luaL_error(L, "GameObjectHandle is not valid, cannot provide child iterator");
    const uint32_t first = liveChildFrom(*object, 0);
    qvlb::Result<qvlb::New<Handle>>::push(L, newHandle(handle));
    lua_pushnumber(L, first);
    lua_pushcclosure(L, &nextChild, 2);
    return 1;
}

void registerGameObjectHandle(lua_State* L) {
    qvlb::bindPlainClass<Handle>(qvlb::globals(L), "GameObjectHandle")
        .constructor<&makeInvalid, &makeCopy>()
        .property<&valid>("valid")
        .method<&less>("__lt")
        .method<&equal>("__eq")
        .method<&OnObject<&GameObject::destroy>::call>("destroy")
        .method<&Answer<&GameObject::isDestroyed, true>::call>("isDestroyed")
        .method<&getOwner>("getOwner")
        .method<&setOwner>("setOwner")
        .rawMethod("children", &children)
        .method<&addComponent, &addComponentWithResource, &addComponentWithTable>("addComponent")
        .method<&getComponent>("getComponent")
        .method<&removeComponent>("removeComponent")
        .method<&sendMessage<MessageDispatcher::ObjectOnly>, &sendTable<MessageDispatcher::ObjectOnly>>("sendMessage")
        .method<&sendMessage<MessageDispatcher::DepthFirst>, &sendTable<MessageDispatcher::DepthFirst>>(
            "broadcastMessage")
        .method<&getWorld>("getWorld")
        .property<&Answer<&GameObject::getId, 0>::call>("id")
        .property<&label, &setLabel>("label")
        .property<&transform>("transform")
        .method<&getRenderComponent>("getRenderComponent")
        .method<&getAllComponents>("getAllComponents")
        .property<&Answer<&GameObject::getLayers, 0u>::call, &OnObject<&GameObject::setLayers>::call>("layer")
        .method<&OnObject<&GameObject::addLayer>::call>("addLayer")
        .method<&OnObject<&GameObject::removeLayer>::call>("removeLayer")
        .method<&Answer<&GameObject::hasLayer, false>::call>("hasLayer")
        .property<&Answer<&GameObject::getStatic, false>::call, &OnObject<&GameObject::setStatic>::call>("static")
        .method<&spawn>("spawn");
}

const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Handles, &registerGameObjectHandle), true);

}  // namespace

void setTableReader(const casting::class_info& family, TableReader reader) {
    tableReaders().emplace_back(&family, reader);
}
}  // namespace engine::hydra
