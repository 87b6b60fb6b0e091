#pragma once
// The world's script API. registerHydraLuaBindings binds it into a Lua state as a
// fixed sequence of groups, bases before the classes that derive from them:
// worlds, the game-object handle, the core component classes, particles, render
// components, cameras, messages, tasks, transforms, then physics and skeletons.
// Each group is a slot its own file fills at static initialisation, so a later
// area adds its classes without editing this one; an empty slot is skipped, and
// each filled one tells the engine's registration observer its step name
// ("hydra:worlds", ...). This library fills the engine's world registration with
// registerHydraLuaBindings, so a program that links it registers the world right
// after the engine (and before the game's classes).
//
// What every world binding follows:
// - A reflected world class is bound with bindReflectedClass<T, Base> below: the
//   layer's class with its cast family, whose results answer by the object's
//   dynamic class, and the class is remembered for the lookup that follows.
// - Objects the world owns (worlds, systems, components, globals) cross as
//   WorldObject<T>: not owned by the script, pushed as the bound class of their
//   dynamic type, else as their nearest bound ancestor, else as T. Never nil for a
//   live object, and never a failure: a physics behaviour without a binding of its
//   own arrives as a "Behavior". Every reflected object's deletion turns the
//   script values that refer to it stale (the layer's destroy hook), so a script
//   that keeps a component past its removal gets "attempt to use a destroyed ..."
//   rather than freed memory.
// - Game-object and component handles cross as new copies owned by the script:
//   two handles of one object are different values that compare equal.
// - A plain table stands for a message (DynamicMessage) or for initial data
//   (LuaTableInitialData) through a registry reference that lives as long as the
//   dispatch or the add; handlers that write into the table are seen by the sender.
// - Native code calls a script through qvlb::callMethod (the function, the table,
//   the arguments, a protected call, a report on failure). An object lent for one
//   call, such as a message on its sender's stack, is pushed read-only and expired
//   with qvlb::expire when the call returns.
// - Refusals that would otherwise call a missing factory raise a Lua error naming
//   the class (throwRefusal): "class X has no system factory", "... has no
//   world-global factory", "... is abstract", "... is not a component class".
// - A value stored in a component that a script reads (a particle range, a size)
//   crosses as a read-only copy the script owns (qvlb::ConstCopy), never as a view
//   into the component, which could outlive it.
// - A later group that adds members to a class bound here (BasicWorld
//   "getSceneCamera" with the cameras, GameObjectHandle "tasks" with the tasks)
//   takes the class again with qvlb::bindPlainClass<T>(globals, name), which answers
//   the class already bound. Neither has a Lua subclass that would miss them.

#include <lua.hpp>

#include <memory>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/class_info.h"
#include "engine/world/core/game_object.h"

namespace engine::hydra {

class Component;

// The slots of registerHydraLuaBindings, in the order it runs them.
enum class HydraLuaGroup {
    // "WorldGlobal", "World", "BasicWorld".
    Worlds,
    // "GameObjectHandle".
    Handles,
    // The systems, components, behaviours, timers and "ComponentHandle".
    Core,
    // "ParticleSystemComponentSystem", "ParticleSystemComponent": the end of the
    // core group.
    Particles,
    RenderComponents,
    Cameras,
    // "Message".
    Messages,
    Tasks,
    // "Transform", "TransformComponent".
    Transforms,
    Physics,
    Skeletons,
    Count
};

// Fills a slot; call from static initialisation.
void setHydraLuaRegistration(HydraLuaGroup group, LuaRegistration registration);
// The step name a filled slot reports ("hydra:worlds", ...).
const char* hydraLuaGroupName(HydraLuaGroup group);

// The world's whole script API into the state's globals. Raises no Lua error: a
// refused binding is reported through the layer and the rest goes on.
void registerHydraLuaBindings(lua_State* L);

// --- Initial data read from tables ---------------------------------------------------

// What a component of class `cls` is given instead of the script's table; throws
// std::invalid_argument naming the field for a bad table.
using TableReader = std::unique_ptr<class_base> (*)(const casting::class_info& cls, const qvlb::Table& table);
// Components of `family` and its subclasses added with a table get what `reader`
// makes of it, read once the add will make one; call from static initialisation.
void setTableReader(const casting::class_info& family, TableReader reader);

// --- Pushing world objects -----------------------------------------------------------

// The record to push a reflected object as: that of its dynamic type when bound,
// else that of its nearest ancestor bound with bindReflectedClass below, else
// `fallback`.
qvlb::ClassRecord* worldRecordOf(const class_base* object, qvlb::ClassRecord* fallback);
// Called by bindReflectedClass: objects of classes below `cls` find `record`.
void rememberWorldClass(const casting::class_info& cls, qvlb::ClassRecord* record);

// Not owned by the script; nil for null.
template <class T>
void pushWorldObject(lua_State* L, T* object, bool isConst = false) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    const class_base* base = object;
    // One destroy function for every site, so the layer hands out the same
    // userdata wherever a script meets the object (it never deletes it).
    qvlb::pushObject(L, const_cast<class_base*>(base), worldRecordOf(base, &qvlb::classRecord<T>), &qvlb::identity,
                     &qvlb::destroyObject<class_base>, false, isConst, base);
}

// A result the world owns, pushed as above.
template <class T>
struct WorldObject {
    T* object;
};

// A list of them, pushed as a table at 1..n.
template <class T>
struct WorldObjectList {
    std::vector<T*> objects;
};

// Handles, pushed as a table of new owned copies at 1..n.
struct HandleList {
    std::vector<GameObjectHandle> handles;
};

// A new owned copy of the handle.
qvlb::New<GameObjectHandle> newHandle(const GameObjectHandle& handle);

// A reflected world class as a global of the state: the layer's reflected class,
// whose casts answer by dynamic class, remembered for worldRecordOf. (It takes the
// state, not a table, so that the layer's function of the same name is no
// candidate.)
template <class T, class Base = qvlb::NoBase>
qvlb::ClassDecl<T> bindReflectedClass(lua_State* L, const char* name) {
    qvlb::ClassDecl<T> decl = qvlb::bindReflectedClass<T, Base, &worldRecordOf>(qvlb::globals(L), name);
    if (decl.bound()) rememberWorldClass(T::s_classInfo, &qvlb::classRecord<T>);
    return decl;
}

// --- Refusals ------------------------------------------------------------------------

// Thrown inside a binding; the layer turns it into the Lua error "<function>: class
// <name> <what>" once the call's locals are gone.
[[noreturn]] void throwRefusal(const casting::class_info& cls, const char* what);

// The class must be a component class that is not abstract and that a system of
// `world` makes; raises otherwise.
void checkComponentClass(const World& world, const casting::class_info& cls);

// A send from a script while MessageDispatcher::kMaxDepth deliveries are nested
// raises "<function>: messages nested deeper than 64 deliveries" and ends the
// outermost script entry, which reports it once (ScriptEntry::end).
void checkMessageDepth();

}  // namespace engine::hydra

namespace qvlb {

template <class T>
struct Result<engine::hydra::WorldObject<T>> {
    static void push(lua_State* L, engine::hydra::WorldObject<T> v) { engine::hydra::pushWorldObject(L, v.object); }
};

template <class T>
struct Result<engine::hydra::WorldObjectList<T>> {
    static void push(lua_State* L, const engine::hydra::WorldObjectList<T>& v) {
        lua_createtable(L, static_cast<int>(v.objects.size()), 0);
        for (size_t i = 0; i < v.objects.size(); ++i) {
            engine::hydra::pushWorldObject(L, v.objects[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }
};

template <>
struct Result<engine::hydra::HandleList> {
    static void push(lua_State* L, const engine::hydra::HandleList& v);
};

}  // namespace qvlb
