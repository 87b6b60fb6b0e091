#pragma once
// Messages between components. A component class declares, per message class, the
// member functions that handle it (registerMessageHandlers appends one
// MessageHandlerRecord per handler; derived classes inherit them). When the first
// world is made, the handlers of every component class are laid out once for the
// whole process in one table keyed by (component class, message class), so a send
// costs one lookup per component of the receiving objects and never walks a class
// hierarchy. Message classes match exactly; component classes match through
// inheritance, a class's own handler replacing the inherited one of the same
// (virtual) member.
//
// Each world has a MessageDispatcher. A send fixes its delivery list before the
// first handler runs and copies it out of the dispatcher's scratch lists, so a
// handler may send again; a component removed meanwhile is skipped, and a handler
// that answers true stops the delivery. Up to four nested deliveries of up to
// sixteen receivers each use buffers kept by the dispatcher: the common send
// allocates nothing.

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/lua/ref.h"
#include "engine/world/core/traits.h"

namespace engine::hydra {

class Component;
class GameObject;
class GameObjectHandle;
class GameObjectManager;

// The base of every message; the sender owns it and passes it by pointer, and
// delivery does not copy it.
class Message : public class_base {
    ENGINE_CLASS(Message)
public:
    ~Message() override = default;
};

// What scripts send: a Lua table. Copies reference the same table.
class DynamicMessage : public Message {
    ENGINE_CLASS(DynamicMessage)
public:
    DynamicMessage() = default;
    explicit DynamicMessage(qvlb::Table table) : table(std::move(table)) {}

    qvlb::Table table;
};

// To the object only, after its owner changed.
class GameObject_onOwnerChanged : public Message {
    ENGINE_CLASS(GameObject_onOwnerChanged)
};

// To the object and its descendants (depth first), before its owner changes.
class GameObject_onWillChangeHierarchy : public Message {
    ENGINE_CLASS(GameObject_onWillChangeHierarchy)
public:
    GameObject_onWillChangeHierarchy() = default;
    GameObject_onWillChangeHierarchy(GameObject* object, GameObject* oldOwner, GameObject* newOwner)
        : object(object), oldOwner(oldOwner), newOwner(newOwner) {}

    GameObject* object = nullptr;
    GameObject* oldOwner = nullptr;
    GameObject* newOwner = nullptr;
};

// To the object after one of its components was removed (not when the object is
// destroyed).
class GameObject_onComponentRemoved : public Message {
    ENGINE_CLASS(GameObject_onComponentRemoved)
public:
    GameObject_onComponentRemoved() = default;
    explicit GameObject_onComponentRemoved(const casting::class_info* componentClass)
        : componentClass(componentClass) {}

    const casting::class_info* componentClass = nullptr;
};

class GameObject_onLayerChanged : public Message {
    ENGINE_CLASS(GameObject_onLayerChanged)
public:
    GameObject_onLayerChanged() = default;
    GameObject_onLayerChanged(uint32_t oldLayers, uint32_t newLayers) : oldLayers(oldLayers), newLayers(newLayers) {}

    uint32_t oldLayers = 0;
    uint32_t newLayers = 0;
};

class GameObject_onStaticChanged : public Message {
    ENGINE_CLASS(GameObject_onStaticChanged)
public:
    GameObject_onStaticChanged() = default;
    explicit GameObject_onStaticChanged(bool isStatic) : isStatic(isStatic) {}

    bool isStatic = false;
};

// Calls one handler on a component; true consumes the message (stops delivery).
using MessageInvoker = bool (*)(Component* component, Message* message);

// One handler declaration.
struct MessageHandlerRecord {
    // The raw bytes of a member function pointer. Two records name the same member
    // when these are equal: a virtual member is its vtable slot, so a derived class's
    // override names the same member as the base's declaration.
    using MemberKey = std::array<unsigned char, sizeof(void (class_base::*)())>;

    // The declaring component class and the handled message class (exact).
    uint32_t componentClassId = 0;
    uint32_t messageClassId = 0;
    MemberKey member{};
    MessageInvoker invoker = nullptr;
};

namespace detail {

template <class F>
struct HandlerSignature;
template <class R, class C, class A>
struct HandlerSignature<R (C::*)(A)> {
    using Result = R;
    using Class = C;
    using Argument = A;
};

}  // namespace detail

// Appends the record of a handler member: `void` or `bool` on(M&), on(const M&) or
// on(M*), where M is the message class. The declaring class of the member is the
// record's component class.
template <auto Member>
void addMessageHandler(MessageHandlerList& records) {
    using Signature = detail::HandlerSignature<decltype(Member)>;
    using C = typename Signature::Class;
    using A = typename Signature::Argument;
    using M = std::remove_cvref_t<std::remove_pointer_t<A>>;
    static_assert(std::is_base_of_v<Component, C> && std::is_base_of_v<Message, M>);
    MessageHandlerRecord record;
    record.componentClassId = static_cast<uint32_t>(C::s_classInfo.id);
    record.messageClassId = static_cast<uint32_t>(M::s_classInfo.id);
    static_assert(sizeof(Member) == sizeof(record.member));
    const auto member = Member;
    std::memcpy(record.member.data(), &member, sizeof(member));
    record.invoker = [](Component* component, Message* message) -> bool {
        C* self = static_cast<C*>(component);
        M* typed = static_cast<M*>(message);
        if constexpr (std::is_pointer_v<A>) {
            if constexpr (std::is_void_v<typename Signature::Result>) {
                (self->*Member)(typed);
                return false;
            } else {
                return (self->*Member)(typed);
            }
        } else {
            if constexpr (std::is_void_v<typename Signature::Result>) {
                (self->*Member)(*typed);
                return false;
            } else {
                return (self->*Member)(*typed);
            }
        }
    };
    records.push_back(record);
}

// The process-wide table. Built once, at the first world's construction; every
// component and message class must be registered by then (they are, at static
// initialisation).
void buildMessageDispatchTable();
// The component class's half of a table key.
uint32_t messageDispatchClassKey(const casting::class_info& componentClass);

class MessageDispatcher {
public:
    // Modes of a send.
    enum Mode : int {
        // The object only.
        ObjectOnly = 0,
        // The object, then its descendants depth-first in pre-order.
        DepthFirst = 1,
        // The object, then its descendants level by level.
        BreadthFirst = 2,
    };

    // Deliveries nested inside one another, over all worlds, past which a send is
    // refused (false, one log line). Chains of handlers that answer each other
    // stay far below it; a handler that sends to its own object stops here instead
    // of running out of native stack, well before Lua's limit of 200 nested C calls
    // that each level spends one of.
    static constexpr int kMaxDepth = 64;
    // The deliveries in progress right now; a script's send at kMaxDepth raises.
    static int depth() { return s_depth; }

    MessageDispatcher();
    MessageDispatcher(const MessageDispatcher&) = delete;
    MessageDispatcher& operator=(const MessageDispatcher&) = delete;

    void setObjectManager(GameObjectManager* manager) { m_manager = manager; }

    // True when at least one handler was called (whether or not it consumed the
    // message); false for a handle that does not resolve.
    bool dispatch(const GameObjectHandle& handle, Message* message, int mode);
    // The same for an object in hand; false for null or a destroyed object.
    bool dispatch(GameObject* object, Message* message, int mode);

    // Components the world made and has not destroyed yet, counted per message class
    // they handle, so a sender of many messages can tell at once that a class has
    // no handler anywhere in the world. A removed component still counts until its
    // flush: the answer may say "heard" for nobody, never the reverse.
    void addHearer(uint32_t dispatchKey);
    void removeHearer(uint32_t dispatchKey);
    // False when no live component of the world handles exactly this class, so a
    // send of it would reach no one.
    bool isHeard(const casting::class_info& messageClass) const;

private:
    struct Entry {
        Component* component;
        const MessageInvoker* first;
        const MessageInvoker* end;
    };
    static constexpr size_t kBufferEntries = 16;
    static constexpr int kBufferCount = 4;

    void collect(GameObject* object, uint32_t messagePart);
    void appendDepthFirst(GameObject* object);
    void appendBreadthFirst();

    // Main thread only, like everything of the world.
    static inline int s_depth = 0;

    GameObjectManager* m_manager = nullptr;
    std::vector<GameObject*> m_objects;
    std::vector<Entry> m_entries;
    // By message part (class id - Message's id).
    std::vector<uint32_t> m_hearers;
    std::array<std::array<Entry, kBufferEntries>, kBufferCount> m_buffers{};
    // Bit i set: buffer i is free.
    uint32_t m_freeBuffers = (1u << kBufferCount) - 1;
};

}  // namespace engine::hydra
