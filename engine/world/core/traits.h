#pragma once
// Class traits: what the world needs to make objects of a class it knows only by its
// class record. Every world class that is made by record (components, systems, the
// game object, messages, world globals) hangs one record on its class_info's traits
// slot at static initialisation: factories, an in-place destructor, a component
// class's message handlers and whether an object may hold only one component of its
// family. Register with WORLD_CLASS_IMPL in the class's own source file, in place of
// ENGINE_CLASS_IMPL; HydraTraits<T> derives the record from the class itself:
// abstract from std::is_abstract, the handlers from T::registerMessageHandlers and
// uniqueness from T::kUniqueComponent (each found on the nearest class that declares
// it, so a class that says nothing inherits its base's answer).

#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/foundation/class_info.h"

namespace engine::hydra {

class Component;
class ComponentSystem;
class GameObject;
class Message;
class WorldGlobal;
struct MessageHandlerRecord;
using MessageHandlerList = std::vector<MessageHandlerRecord>;

// Classes made by record: components, systems and the game object.
template <class Base>
struct FactoryTraits {
    // 1 for a class with pure virtual operations: its factories answer null.
    uint32_t abstract = 0;
    // A new heap object.
    Base* (*create)() = nullptr;
    // Constructs in `memory` (null memory gives null).
    Base* (*constructInPlace)(void* memory) = nullptr;
    // Runs the virtual destructor; the memory stays.
    void (*destroyInPlace)(Base* object) = nullptr;
};

struct ComponentTraits : FactoryTraits<Component> {
    // Appends the class's own handler records.
    void (*registerMessageHandlers)(MessageHandlerList& records) = nullptr;
    // An object holds at most one component of the class's family.
    uint8_t unique = 0;
};

using ComponentSystemTraits = FactoryTraits<ComponentSystem>;
using GameObjectTraits = FactoryTraits<GameObject>;

struct MessageTraits {
    // A new heap copy of a message of exactly this class.
    Message* (*clone)(const Message& message) = nullptr;
};

struct WorldGlobalTraits {
    WorldGlobal* (*create)() = nullptr;
};

namespace detail {

template <class T, class Base>
constexpr FactoryTraits<Base> factoryTraits() {
    FactoryTraits<Base> traits;
    traits.abstract = std::is_abstract_v<T> ? 1 : 0;
    if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
        traits.create = []() -> Base* { return new T(); };
        traits.constructInPlace = [](void* memory) -> Base* { return memory ? new (memory) T() : nullptr; };
    } else {
        traits.create = []() -> Base* { return nullptr; };
        traits.constructInPlace = [](void*) -> Base* { return nullptr; };
    }
    traits.destroyInPlace = [](Base* object) { object->~Base(); };
    return traits;
}

}  // namespace detail

template <class T>
struct HydraTraits {
    static constexpr auto make() {
        if constexpr (std::is_base_of_v<Component, T>) {
            ComponentTraits traits;
            static_cast<FactoryTraits<Component>&>(traits) = detail::factoryTraits<T, Component>();
            traits.registerMessageHandlers = &T::registerMessageHandlers;
            traits.unique = T::kUniqueComponent ? 1 : 0;
            return traits;
        } else if constexpr (std::is_base_of_v<ComponentSystem, T>) {
            return detail::factoryTraits<T, ComponentSystem>();
        } else if constexpr (std::is_base_of_v<GameObject, T>) {
            return detail::factoryTraits<T, GameObject>();
        } else if constexpr (std::is_base_of_v<Message, T>) {
            MessageTraits traits;
            traits.clone = [](const Message& message) -> Message* { return new T(static_cast<const T&>(message)); };
            return traits;
        } else {
            static_assert(std::is_base_of_v<WorldGlobal, T>, "not a class the world makes by record");
            WorldGlobalTraits traits;
            if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
                traits.create = []() -> WorldGlobal* { return new T(); };
            return traits;
        }
    }
    static constexpr auto record = make();

    static bool attach() {
        T::s_classInfo.traits = const_cast<void*>(static_cast<const void*>(&record));
        return true;
    }
};

// The traits of a class, or null when it has none or is not of that kind. Valid once
// the class tree is numbered (it is before any world exists).
const ComponentTraits* componentTraits(const casting::class_info& cls);
const ComponentSystemTraits* componentSystemTraits(const casting::class_info& cls);
const GameObjectTraits* gameObjectTraits(const casting::class_info& cls);
const MessageTraits* messageTraits(const casting::class_info& cls);
const WorldGlobalTraits* worldGlobalTraits(const casting::class_info& cls);

}  // namespace engine::hydra

// In X's own source file, at namespace scope, with fully qualified names: the class
// record (as ENGINE_CLASS_IMPL) and then its traits, which the record's registration
// would otherwise clear.
#define WORLD_CLASS_IMPL(X, Base)                                                                             \
    ENGINE_CLASS_IMPL(X, Base)                                                                                \
    namespace {                                                                                               \
    [[maybe_unused]] const bool ENGINE_CLASS_CONCAT(s_worldTraits_,                                           \
                                                    __COUNTER__) = ::engine::hydra::HydraTraits<X>::attach(); \
    }
