#pragma once
// Game objects, their handles and the manager that owns them. A game object is an
// entity of a world: an id unique over the world's life, a label, a layer mask, a
// static flag, an owner and children, and its components in the order they were
// added. The manager keeps the objects in a slot table (the lowest free slot is
// taken, so the table stays dense) and allocates each object together with room
// for four children in one block of the world's pool.
//
// Destruction is deferred: a destroyed object is marked, its components are
// removed, its slot is freed and its children are destroyed at once, and its memory
// goes at the world's next flush, after the removed components. Everything outside
// the world refers to objects through GameObjectHandle {world, id, slot}, which
// resolves only while the slot holds an object of that id: a destroyed object never
// resolves again, even when its slot is reused. A handle also holds a weak pointer
// to its world's anchor, so one that outlives its world resolves to nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/id_counter.h"
#include "engine/world/core/component.h"

namespace engine::hydra {

class GameObject;
class GameObjectManager;
class Message;
class TransformComponent;
class RenderComponent;
class World;
struct memory_pool;

class GameObjectHandle {
public:
    // Never resolves.
    GameObjectHandle() = default;
    explicit GameObjectHandle(const GameObject* object);

    // The object, or null once it is destroyed (or its world is gone).
    GameObject* get() const;
    explicit operator bool() const { return get() != nullptr; }

    // World, id and slot all equal.
    bool operator==(const GameObjectHandle& other) const {
        return m_world == other.m_world && m_id == other.m_id && m_slot == other.m_slot;
    }
    // By id.
    bool operator<(const GameObjectHandle& other) const { return m_id < other.m_id; }

    World* getWorld() const { return m_world; }
    int32_t getId() const { return m_id; }
    uint32_t getSlot() const { return m_slot; }

private:
    World* m_world = nullptr;
    std::weak_ptr<const void> m_anchor;
    int32_t m_id = 0;
    uint32_t m_slot = 0;
};

class ComponentHandle {
public:
    ComponentHandle() = default;
    explicit ComponentHandle(const Component* component);

    // The first component of the object with that id that is not removed; null
    // otherwise.
    Component* get() const;
    explicit operator bool() const { return get() != nullptr; }

    bool operator==(const ComponentHandle& other) const {
        return m_componentId == other.m_componentId && m_object == other.m_object;
    }
    bool operator<(const ComponentHandle& other) const { return m_componentId < other.m_componentId; }

    const GameObjectHandle& getObject() const { return m_object; }
    int32_t getComponentId() const { return m_componentId; }

private:
    GameObjectHandle m_object;
    int32_t m_componentId = -1;
};

class GameObject : public class_base {
    ENGINE_CLASS(GameObject)
public:
    GameObject() = default;
    // Releases the label and forgets the component list; the components are the
    // world's to destroy.
    ~GameObject() override;
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    int32_t getId() const { return id; }
    uint32_t getSlot() const { return slot; }
    World* getWorld() const;
    GameObjectManager* getManager() const { return manager; }
    bool isDestroyed() const { return destroyed; }
    // 0 for a root object.
    int32_t getDepth() const { return depth; }

    // Components. Adding to a destroyed object, adding a class no system handles and
    // adding an abstract class give null. For a class whose traits say unique, an
    // object that already holds a component of the family gets that component back
    // when the existing one's class is the class or derives from it, else null.
    Component* addComponent(const casting::class_info& cls, class_base* initialData = nullptr);
    template <class T>
    T* addComponent(class_base* initialData = nullptr) {
        return static_cast<T*>(addComponent(T::s_classInfo, initialData));
    }
    // The first component, in list order, that is not removed and is of the class or
    // derives from it.
    Component* getComponent(const casting::class_info& cls) const;
    template <class T>
    T* getComponent() const {
        return static_cast<T*>(getComponent(T::s_classInfo));
    }
    // Every such component, in list order.
    void getAllComponents(const casting::class_info& cls, std::vector<Component*>& out) const;
    // Detached, marked removed (destroyed at the next flush), then
    // GameObject_onComponentRemoved to this object. Nothing for a component that is
    // removed already or is not this object's.
    void removeComponent(Component* component);
    // Each matching component in list order; for a unique class only the first.
    void removeComponents(const casting::class_info& cls);
    uint32_t getComponentCount() const { return componentCount; }
    // The first component of the list (removed ones included) and the next one.
    Component* firstComponent() const { return components; }
    static Component* nextComponent(const Component* component);

    // Marks the object, detaches and removes its components (without
    // GameObject_onComponentRemoved), frees its slot and destroys its children.
    void destroy();

    // False for a destroyed object; else whether any handler received the message.
    // Modes: MessageDispatcher::Mode.
    bool sendMessage(Message* message, int mode = 0);

    void setLabel(const std::string& text);
    const std::string& getLabel() const { return label; }
    uint32_t getLabelHash() const { return labelHash; }

    // A change sends GameObject_onLayerChanged.
    void setLayers(uint32_t mask);
    // Only when none of the mask's bits is set yet.
    void addLayer(uint32_t mask);
    // When any of the mask's bits is set.
    void removeLayer(uint32_t mask);
    uint32_t getLayers() const { return layers; }
    bool hasLayer(uint32_t mask) const { return (layers & mask) != 0; }

    // A change sends GameObject_onStaticChanged.
    void setStatic(bool on);
    bool getStatic() const { return isStatic; }

    // The transform: the cached one, else for a live object a new one added now, and
    // for a destroyed object one process-wide stand-in that belongs to no object.
    // Null while no transform class is registered.
    Component* getTransformComponent();
    template <class T = TransformComponent>
    T* getTransform() {
        return static_cast<T*>(getTransformComponent());
    }
    // The cached transform without adding one: null when the object has none. A
    // destroyed object keeps the one it had (removed, until the flush), which the
    // transform system's links still point at.
    Component* getCachedTransformComponent() const { return transformComponent; }
    Component* getRenderComponentBase() const { return renderComponent; }
    template <class T = RenderComponent>
    T* getRenderComponent() const {
        return static_cast<T*>(renderComponent);
    }

    // A new object attached as this one's last child, without hierarchy messages.
    // The invalid handle for a destroyed object, and when the child cannot be
    // attached (the pool has no room left for the children list): the new object is
    // destroyed again.
    GameObjectHandle spawn();
    // Moves this object under the object `owner` resolves to (none for an invalid
    // handle): GameObject_onWillChangeHierarchy to the object and its descendants
    // before, GameObject_onOwnerChanged to the object after. Refused (false, nothing
    // sent or changed) for a destroyed object, an owner in another world, and an
    // owner that is this object or lies below it, which would make a cycle.
    bool setOwner(const GameObjectHandle& owner);
    GameObjectHandle getOwner() const;
    GameObject* getOwnerObject() const { return owner; }

    // The children list, in attaching order, destroyed children included until the
    // flush takes them out.
    uint32_t getChildSlotCount() const;
    GameObject* getChildAt(uint32_t index) const;
    // Each child that is not destroyed.
    template <class F>
    void forEachChild(F&& visit) const {
        // Length read again after every child: a visit may attach more.
        for (uint32_t i = 0; i < getChildSlotCount(); ++i)
            if (GameObject* child = getChildAt(i); child && !child->destroyed) visit(child);
    }
    // Appends a handle of each child that is not destroyed.
    void getChildren(std::vector<GameObjectHandle>& out) const;
    // Depth-first pre-order; a destroyed child is skipped with its subtree.
    void getDescendants(std::vector<GameObjectHandle>& out) const;

private:
    friend class GameObjectManager;
    friend class World;

    struct Children;
    Children& children() const;
    // Marks the object and detaches and removes its components; the manager does
    // the rest of a destroy.
    void markDestroyed();
    // False when the list cannot grow.
    bool appendChild(GameObject* child);
    void removeChild(GameObject* child);

    int32_t id = -1;
    uint32_t slot = 0;
    GameObjectManager* manager = nullptr;
    GameObject* owner = nullptr;
    Component* renderComponent = nullptr;
    Component* transformComponent = nullptr;
    bool destroyed = false;
    int32_t depth = 0;
    uint32_t layers = 0;
    bool isStatic = false;
    uint32_t componentCount = 0;
    Component* components = nullptr;
    Component* lastComponent = nullptr;
    std::string label;
    uint32_t labelHash = 0;
};

class GameObjectManager {
public:
    // Objects are made from `objectClass` (GameObject or a class below it) in the
    // pool that `pool` points at.
    GameObjectManager(World* world, const casting::class_info& objectClass, memory_pool* const* pool);
    // Destroys every object still in a slot and runs the destructors of those still
    // pending; the memory goes with the pool.
    virtual ~GameObjectManager();
    GameObjectManager(const GameObjectManager&) = delete;
    GameObjectManager& operator=(const GameObjectManager&) = delete;

    // The invalid handle, with a log line, when the pool has no memory left.
    GameObjectHandle create();
    // Frees the object's slot and queues it for the flush (not while the manager
    // itself is being destroyed).
    void requestDestroy(GameObject* object);
    // GameObject::destroy: marks `root` and each live object below it, depth-first,
    // each before its children.
    void destroyTree(GameObject* root);
    // Destructs and frees the objects whose destruction was requested, lowest
    // address first. Called by World::flush after the removed components went.
    void flush();

    // The first object in slot order with that label; invalid for an empty label.
    GameObjectHandle findByLabel(const std::string& label) const;
    // Appends, in slot order, every object whose non-empty label matches the whole
    // pattern; nothing when the pattern does not compile.
    void findAllByLabelRegex(const std::string& pattern, std::vector<GameObjectHandle>& out) const;
    // Appends every object without owner, in slot order.
    void getRootObjects(std::vector<GameObject*>& out) const;
    // Attaches `object` under `newOwner` (null: none) and renumbers the depths of its
    // subtree. The caller checks for cycles. False when a children list cannot grow.
    bool setOwner(GameObject* newOwner, GameObject* object);

    // Depth-first pre-order over the live descendants of `object`, children in
    // order; a destroyed child is skipped with its subtree. `visit` must not change
    // the tree. A work list, not recursion: trees that scripts build may be deep.
    template <class F>
    void forEachDescendant(const GameObject* object, F&& visit) const {
        const size_t base = m_walk.size();
        pushLiveChildren(object);
        while (m_walk.size() > base) {
            GameObject* next = m_walk.back();
            m_walk.pop_back();
            visit(next);
            pushLiveChildren(next);
        }
    }

    GameObject* getObjectInSlot(uint32_t slot) const { return slot < m_slots.size() ? m_slots[slot] : nullptr; }
    size_t getSlotCount() const { return m_slots.size(); }
    int32_t getHighestUsedSlot() const { return m_highestUsed; }
    size_t getPendingDestructionCount() const { return m_pending.size(); }
    World* getWorld() const { return m_world; }
    memory_pool* getPool() const { return *m_pool; }

private:
    friend class GameObject;

    void updateDepth(GameObject* object);
    void pushLiveChildren(const GameObject* object) const;

    struct DestroyFrame {
        GameObject* object;
        // The next index of its children list to look at.
        uint32_t next;
    };

    const casting::class_info& m_objectClass;
    const GameObjectTraits* m_traits;
    World* m_world;
    memory_pool* const* m_pool;
    std::vector<GameObject*> m_slots;
    std::vector<GameObject*> m_pending;
    IdCounter m_ids;
    int32_t m_firstFree = 0;
    int32_t m_highestUsed = -1;
    bool m_destroying = false;
    uint32_t m_childrenOffset;
    uint32_t m_blockSize;
    // Work lists of the tree walks, kept between calls.
    std::vector<DestroyFrame> m_destroyWork;
    std::vector<GameObject*> m_depthWork;
    mutable std::vector<GameObject*> m_walk;
};

}  // namespace engine::hydra
