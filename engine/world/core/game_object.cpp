/*
 * Keeps the world's game objects, their component lists and their parent and child links. The
 * manager allocates an object and its child list as one pool block and files it in a slot table; a
 * handle stores slot and id and looks the object up again on use. Destruction has two steps:
 * destroy marks the tree, detaches its components and empties the slots, while the memory stays
 * until flush cuts the links and frees the blocks. Pointers met in between can therefore still be
 * read, which is why so many paths test the destroyed and removed flags.
 */
#include "engine/world/core/game_object.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/keep_in_order.h"
#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/regex.h"
#include "engine/world/core/message.h"
#include "engine/world/core/pool.h"
#include "engine/world/core/world.h"

WORLD_CLASS_IMPL(engine::hydra::GameObject, engine::class_base)

namespace engine::hydra {

// Right after the object in its pool block.
struct GameObject::Children {
    static constexpr uint32_t kInline = 4;
    // Holds the first four children without a second allocation. As entries may point in here, the
    // block must not be copied or moved bytewise.
    GameObject* inlineRoom[kInline];
    uint32_t capacity;
    // Slots in use, which includes destroyed children until the next flush closes up the list.
    uint32_t count;
    // The inline room until the list first grows, then a pool block of its own.
    GameObject** entries;
};

// --- Handles -----------------------------------------------------------------------

GameObjectHandle::GameObjectHandle(const GameObject* object) {
    if (!object || !object->getManager()) return;
    World* world = object->getManager()->getWorld();
    if (!world) return;
    m_world = world;
    m_anchor = world->getAnchor();
    m_id = object->getId();
    m_slot = object->getSlot();
}

GameObject* GameObjectHandle::get() const {
    // The anchor is tested before m_world is followed, because the raw pointer may outlive the
    // world.
    if (!m_world || m_anchor.expired()) return nullptr;
    const GameObjectManager* manager = m_world->getObjectManager();
    if (!manager) return nullptr;
    GameObject* object = manager->getObjectInSlot(m_slot);
    // Slots are reused, so the id decides. If object 7 sat in slot 3 and object 12 sits there now,
    // a handle holding 3 and 7 yields null instead of the newcomer.
    return object && object->getId() == m_id ? object : nullptr;
}

ComponentHandle::ComponentHandle(const Component* component) {
    if (!component) return;
    m_object = component->getGameObject();
    m_componentId = component->getId();
}

Component* ComponentHandle::get() const {
    GameObject* object = m_object.get();
    if (!object) return nullptr;
    // The search goes by id and skips removed components, so the handle turns null on removal
    // although the component stays linked until the flush.
    for (Component* c = object->firstComponent(); c; c = GameObject::nextComponent(c))
        if (c->getId() == m_componentId && !c->isRemoved()) return c;
    return nullptr;
}

// --- GameObject --------------------------------------------------------------------

GameObject::~GameObject() {
    // The components are not deleted here; their systems destroy them. The destructor just drops
    // its pointers to them.
    components = nullptr;
    lastComponent = nullptr;
    componentCount = 0;
}

World* GameObject::getWorld() const { return manager ? manager->getWorld() : nullptr; }

// Finds the list by its byte offset from the object, so it works only for objects built by the
// manager's create. The manager pointer must be set; callers that cannot be sure of it test it
// first.
GameObject::Children& GameObject::children() const {
    auto* self = reinterpret_cast<char*>(const_cast<GameObject*>(this));
    return *reinterpret_cast<Children*>(self + manager->m_childrenOffset);
}

Component* GameObject::nextComponent(const Component* component) { return component->next; }

namespace {

// The ancestor of `cls` (or `cls` itself) right below Component.
const casting::class_info* familyRoot(const casting::class_info& cls) {
    // For a chain Component, A, B, C, the result for C is A. Component itself returns at once, as
    // the loop would otherwise climb past it to its own ancestors.
    const casting::class_info* root = &cls;
    if (root == &Component::s_classInfo) return root;
    while (root->parent && root->parent != &Component::s_classInfo) root = root->parent;
    return root;
}

}  // namespace

Component* GameObject::addComponent(const casting::class_info& cls, class_base* initialData) {
    World* world = getWorld();
    if (destroyed || !world) return nullptr;
    const ComponentTraits* traits = componentTraits(cls);
    if (traits && traits->unique) {
        // The one the object has, when it is of the class asked for; never one of a
        // base class, which would reach the caller as a class it is not.
        if (Component* existing = getComponent(*familyRoot(cls)))
            return existing->getClassInfo().isKindOf(cls) ? existing : nullptr;
    }
    Component* component = world->createComponent(cls, this);
    if (!component) return nullptr;

    // The cached pointers and the list links are set before attached runs, so code in attached
    // already finds the component through getComponent or getTransformComponent instead of adding
    // another.
    const CachedComponentClasses& cached = cachedComponentClasses();
    const casting::class_info& made = component->getClassInfo();
    if (cached.transform && made.isKindOf(*cached.transform))
        transformComponent = component;
    else if (cached.render && made.isKindOf(*cached.render))
        renderComponent = component;

    // Appending at the tail keeps the list in adding order, and a loop already walking the list
    // will reach the new component.
    component->previous = lastComponent;
    component->next = nullptr;
    if (lastComponent)
        lastComponent->next = component;
    else
        components = component;
    lastComponent = component;
    ++componentCount;

    component->attached(initialData);
    return component;
}

Component* GameObject::getComponent(const casting::class_info& cls) const {
    for (Component* c = components; c; c = c->next)
        if (!c->removed && c->getClassInfo().isKindOf(cls)) return c;
    return nullptr;
}

void GameObject::getAllComponents(const casting::class_info& cls, std::vector<Component*>& out) const {
    for (Component* c = components; c; c = c->next)
        if (!c->removed && c->getClassInfo().isKindOf(cls)) out.push_back(c);
}

void GameObject::removeComponent(Component* component) {
    if (!component || component->removed || component->owner != this) return;
    if (component == transformComponent)
        transformComponent = nullptr;
    else if (component == renderComponent)
        renderComponent = nullptr;
    // If detached calls destroy on this same component, the inner call finds leaving set, skips
    // the detach, marks the component and sends the message. The outer call then sees removed and
    // returns, so the message goes out once.
    if (!component->leaving) {
        component->leaving = true;
        component->detached();
        // A detach that removed the component itself has done the rest.
        if (component->removed) return;
    }
    getWorld()->removeComponent(component);
    // Sent after the component is marked, so a handler that asks the object for its components no
    // longer gets this one.
    GameObject_onComponentRemoved removedMessage(&component->getClassInfo());
    sendMessage(&removedMessage, MessageDispatcher::ObjectOnly);
}

void GameObject::removeComponents(const casting::class_info& cls) {
    const ComponentTraits* traits = componentTraits(cls);
    const bool unique = traits && traits->unique;
    // Stepping to c->next after the removal works because a removed component stays linked until
    // the flush.
    for (Component* c = components; c; c = c->next) {
        if (c->removed || !c->getClassInfo().isKindOf(cls)) continue;
        removeComponent(c);
        // A unique class has at most one live component per family, so there is nothing further to
        // find.
        if (unique) return;
    }
}

void GameObject::destroy() {
    if (destroyed || !manager) return;
    manager->destroyTree(this);
}

void GameObject::markDestroyed() {
    // Set before any detach runs: from here on addComponent, sendMessage and destroy return early,
    // so a detach can neither lengthen the list being walked nor start this object's destruction
    // again.
    destroyed = true;
    World* world = getWorld();
    for (Component* c = components; c; c = c->next) {
        if (!c->removed) {
            if (!c->leaving) {
                c->leaving = true;
                c->detached();
            }
            // Tested again because the detach may have removed the component itself.
            if (!c->removed) world->removeComponent(c);
        }
        // The flush then leaves the list alone: the object goes in the same flush.
        c->owner = nullptr;
    }
}

bool GameObject::sendMessage(Message* message, int mode) {
    World* world = getWorld();
    if (destroyed || !message || !world) return false;
    return world->getDispatcher().dispatch(this, message, mode);
}

void GameObject::setLabel(const std::string& text) {
    label = text;
    // The seed must match the one in findByLabel, which compares hashes before it compares text.
    labelHash = text.empty() ? 0 : murmurHash3(text.data(), text.size(), 0);
}

void GameObject::setLayers(uint32_t mask) {
    if (mask == layers) return;
    // Built before the assignment to capture the old mask, but sent after it, so handlers that
    // read the object see the new one.
    GameObject_onLayerChanged changed(layers, mask);
    layers = mask;
    sendMessage(&changed, MessageDispatcher::ObjectOnly);
}

void GameObject::addLayer(uint32_t mask) {
    if ((layers & mask) == 0) setLayers(layers | mask);
}

void GameObject::removeLayer(uint32_t mask) {
    if ((layers & mask) != 0) setLayers(layers & ~mask);
}

void GameObject::setStatic(bool on) {
    if (on == isStatic) return;
    isStatic = on;
    GameObject_onStaticChanged changed(on);
    sendMessage(&changed, MessageDispatcher::ObjectOnly);
}

Component* GameObject::getTransformComponent() {
    if (transformComponent) return transformComponent;
    const casting::class_info* cls = cachedComponentClasses().transform;
    if (!cls) return nullptr;
    if (!destroyed) {
        // The result is read back from the field, which addComponent fills and a removal clears.
        // It is null if the add failed or if attached removed the component again.
        addComponent(*cls);
        return transformComponent;
    }
    // Never attached and never destroyed: a destroyed object's callers get a
    // transform that answers without touching the world.
    static Component* const standIn = [cls] {
        const ComponentTraits* traits = componentTraits(*cls);
        return traits ? traits->create() : nullptr;
    }();
    transformComponent = standIn;
    return standIn;
}

GameObjectHandle GameObject::spawn() {
    if (destroyed || !manager) return {};
    // The child starts as a root and is linked through the manager directly, so spawning sends
    // neither of the two hierarchy messages that GameObject::setOwner sends.
    GameObjectHandle handle = manager->create();
    GameObject* child = handle.get();
    if (!child) return {};
    // A new root object the caller never asked for would be left behind.
    if (!manager->setOwner(this, child)) {
        child->destroy();
        return {};
    }
    return handle;
}

bool GameObject::setOwner(const GameObjectHandle& handle) {
    if (destroyed || !manager) return false;
    // An empty or stale handle gives null here, which makes the object a root.
    GameObject* newOwner = handle.get();
    if (newOwner == owner) return true;
    auto makesCycle = [this](GameObject* candidate) {
        // Walks up from the candidate, itself included, so it rejects the object as its own owner
        // as well as any of its descendants. updateDepth would never finish on a cycle.
        for (GameObject* p = candidate; p; p = p->owner)
            if (p == this) return true;
        return false;
    };
    if (newOwner && (newOwner->manager != manager || makesCycle(newOwner))) return false;

    GameObject_onWillChangeHierarchy will(this, owner, newOwner);
    sendMessage(&will, MessageDispatcher::DepthFirst);
    // The handlers may have destroyed or moved either object.
    if (destroyed || (newOwner && (newOwner->destroyed || makesCycle(newOwner)))) return false;
    // A handler may have made this very move through a nested setOwner. That call sent its own
    // messages, so this one just reports success.
    if (newOwner == owner) return true;
    if (!manager->setOwner(newOwner, this)) return false;

    GameObject_onOwnerChanged changed;
    sendMessage(&changed, MessageDispatcher::ObjectOnly);
    return true;
}

GameObjectHandle GameObject::getOwner() const { return owner ? GameObjectHandle(owner) : GameObjectHandle(); }

uint32_t GameObject::getChildSlotCount() const { return manager ? children().count : 0; }

GameObject* GameObject::getChildAt(uint32_t index) const {
    if (!manager) return nullptr;
    const Children& list = children();
    return index < list.count ? list.entries[index] : nullptr;
}

void GameObject::getChildren(std::vector<GameObjectHandle>& out) const {
    forEachChild([&out](GameObject* child) { out.emplace_back(child); });
}

void GameObject::getDescendants(std::vector<GameObjectHandle>& out) const {
    if (manager) manager->forEachDescendant(this, [&out](GameObject* descendant) { out.emplace_back(descendant); });
}

bool GameObject::appendChild(GameObject* child) {
    Children& list = children();
    if (list.count == list.capacity) {
        memory_pool* pool = manager->getPool();
        const uint32_t capacity = list.capacity * 2;
        GameObject** grown;
        // The inline room is part of the object's block and cannot be handed to pool_realloc, so
        // the first growth, from 4 to 8, allocates and copies. Later ones reallocate and clear the
        // new upper half: going from 8 to 16 zeroes entries 8 to 15.
        if (list.entries == list.inlineRoom) {
            grown = static_cast<GameObject**>(pool_calloc(pool, capacity, sizeof(GameObject*)));
            if (grown) std::memcpy(grown, list.inlineRoom, sizeof(list.inlineRoom));
        } else {
            grown = static_cast<GameObject**>(pool_realloc(pool, list.entries, capacity * sizeof(GameObject*)));
            if (grown) std::memset(grown + list.capacity, 0, list.capacity * sizeof(GameObject*));
        }
        if (!grown) {
            dbg::print("GameObject::setOwner - no memory left for the children of object %d", id);
            return false;
        }
        // Written only once the larger block exists, so a failed growth leaves the count and
        // capacity as they were and the child is not added.
        list.entries = grown;
        list.capacity = capacity;
    }
    list.entries[list.count++] = child;
    return true;
}

void GameObject::removeChild(GameObject* child) {
    Children& list = children();
    GameObject** end = list.entries + list.count;
    GameObject** at = std::find(list.entries, end, child);
    if (at == end) return;
    // Shifting left keeps the order of the remaining children: removing B from A, B, C leaves A, C
    // and a null, with a count of 2.
    std::move(at + 1, end, at);
    list.entries[--list.count] = nullptr;
}

// --- GameObjectManager -------------------------------------------------------------

namespace {

constexpr size_t kSlotGrowth = 256;

// Rounds up to the next multiple by integer division: 100 with 8 gives 107 / 8 = 13, then 104,
// while 96 stays 96.
uint32_t roundUp(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

// The child list goes at the first suitably aligned offset behind an object of the concrete class.
// The block size is computed from that offset, so the offset member has to be declared first. The
// pool is kept as a pointer to a pointer and read at each use, so it need not exist yet when the
// manager is built.
GameObjectManager::GameObjectManager(World* world, const casting::class_info& objectClass, memory_pool* const* pool)
    : m_objectClass(objectClass),
      m_traits(gameObjectTraits(objectClass)),
      m_world(world),
      m_pool(pool),
      m_slots(kSlotGrowth, nullptr),
      m_childrenOffset(roundUp(objectClass.size, alignof(GameObject::Children))),
      m_blockSize(m_childrenOffset + static_cast<uint32_t>(sizeof(GameObject::Children))) {}

GameObjectManager::~GameObjectManager() {
    // Must come first: requestDestroy then leaves the slots alone and destroyTree stops after its
    // root, so this loop reaches the children through their own slots and destructs each object
    // once.
    m_destroying = true;
    for (int32_t i = 0; i <= m_highestUsed; ++i) {
        GameObject* object = m_slots[static_cast<size_t>(i)];
        if (!object) continue;
        object->destroy();
        m_traits->destroyInPlace(object);
        m_slots[static_cast<size_t>(i)] = nullptr;
    }
    m_firstFree = 0;
    m_highestUsed = -1;
    // Handles objects that were already waiting. With m_destroying set, flush runs their
    // destructors but follows no links, as owners and children may be gone by now.
    flush();
    m_world = nullptr;
}

GameObjectHandle GameObjectManager::create() {
    if (!m_traits) return {};
    void* block = pool_malloc(*m_pool, m_blockSize);
    if (!block) {
        dbg::print("GameObjectManager::create - no memory left for a game object");
        return {};
    }
    GameObject* object = m_traits->constructInPlace(block);
    if (!object) {
        pool_free(*m_pool, block);
        return {};
    }
    auto& children = *reinterpret_cast<GameObject::Children*>(static_cast<char*>(block) + m_childrenOffset);
    std::memset(&children, 0, sizeof(children));
    children.capacity = GameObject::Children::kInline;
    children.entries = children.inlineRoom;
    object->manager = this;
    object->id = m_ids.next();

    // No free slot lies below m_firstFree, so the search starts there. With all 256 slots taken it
    // ends at 256, the table grows to 512 and the object gets slot 256.
    const auto size = static_cast<int32_t>(m_slots.size());
    while (m_firstFree < size && m_slots[static_cast<size_t>(m_firstFree)]) ++m_firstFree;
    if (m_firstFree == size) m_slots.resize(m_slots.size() + kSlotGrowth, nullptr);
    const auto slot = static_cast<size_t>(m_firstFree);
    m_slots[slot] = object;
    object->slot = static_cast<uint32_t>(slot);
    m_highestUsed = std::max(m_highestUsed, m_firstFree);
    while (static_cast<size_t>(m_firstFree) < m_slots.size() && m_slots[static_cast<size_t>(m_firstFree)])
        ++m_firstFree;
    return GameObjectHandle(object);
}

void GameObjectManager::requestDestroy(GameObject* object) {
    if (m_destroying) return;
    // Emptying the slot makes handles resolve to null right away, well before the flush frees the
    // object. Callers run markDestroyed first, so handles still work during the detaches.
    m_slots[object->slot] = nullptr;
    m_pending.push_back(object);
    while (m_highestUsed >= 0 && !m_slots[static_cast<size_t>(m_highestUsed)]) --m_highestUsed;
    // Lowering the mark keeps the rule that no free slot lies below it, so the slot can be reused
    // before the old object is freed.
    m_firstFree = std::min(m_firstFree, static_cast<int32_t>(object->slot));
}

void GameObjectManager::destroyTree(GameObject* root) {
    // Each object before its children, children in list order and by index (a
    // detach may still touch the lists). A destroy started by a detach pushes its
    // frames above these and unwinds back to them, as a nested call would.
    const size_t base = m_destroyWork.size();
    root->markDestroyed();
    requestDestroy(root);
    if (m_destroying) return;
    m_destroyWork.push_back({root, 0});
    while (m_destroyWork.size() > base) {
        DestroyFrame& top = m_destroyWork.back();
        if (top.next >= top.object->getChildSlotCount()) {
            m_destroyWork.pop_back();
            continue;
        }
        // The index is advanced before markDestroyed, because a detach may start another
        // destroyTree whose pushes can reallocate the work list and leave `top` dangling. For the
        // same reason `top` is fetched anew on each round.
        GameObject* child = top.object->getChildAt(top.next++);
        if (!child || child->destroyed) continue;
        child->markDestroyed();
        requestDestroy(child);
        m_destroyWork.push_back({child, 0});
    }
}

void GameObjectManager::flush() {
    if (m_pending.empty()) return;
    std::sort(m_pending.begin(), m_pending.end());
    if (!m_destroying) {
        // Every link between the objects is cut before any of them is freed: a child
        // and its owner go in the same flush, in address order. An owner that stays
        // closes up its list once, however many of its children go: every destroyed
        // object is in this flush.
        std::vector<GameObject*> owners;
        for (GameObject* object : m_pending)
            if (object->owner && !object->owner->destroyed) owners.push_back(object->owner);
        // An owner is listed once per child it lost, so sorting and dropping duplicates leaves it
        // to be closed up a single time. With children A, B, C, D and B and D destroyed, it ends
        // up with A, C and a count of 2.
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
        for (GameObject* owner : owners) {
            GameObject::Children& list = owner->children();
            GameObject** const end = list.entries + list.count;
            GameObject** const kept =
                keepInOrder(list.entries, end, [](const GameObject* child) { return !child->destroyed; });
            std::fill(kept, end, nullptr);
            list.count = static_cast<uint32_t>(kept - list.entries);
        }
        for (GameObject* object : m_pending) {
            GameObject::Children& list = object->children();
            for (uint32_t i = 0; i < list.count; ++i) list.entries[i]->owner = nullptr;
            // A grown list is a pool block of its own and has to be returned here; the inline room
            // goes with the object.
            if (list.entries != list.inlineRoom) pool_free(*m_pool, list.entries);
            list.entries = list.inlineRoom;
            list.count = 0;
        }
    }
    // The destructors run only after the loops above, which still read flags and lists of other
    // objects in this flush.
    for (GameObject* object : m_pending) {
        m_traits->destroyInPlace(object);
        if (!m_destroying) pool_free(*m_pool, object);
    }
    m_pending.clear();
}

GameObjectHandle GameObjectManager::findByLabel(const std::string& label) const {
    if (label.empty()) return {};
    const uint32_t hash = murmurHash3(label.data(), label.size(), 0);
    for (int32_t i = 0; i <= m_highestUsed; ++i) {
        const GameObject* object = m_slots[static_cast<size_t>(i)];
        // Comparing hashes first spares most string comparisons, and the text comparison settles
        // collisions. With several matches the lowest slot wins, which need not be the oldest
        // object, as slots are reused.
        if (object && object->labelHash == hash && object->label == label) return GameObjectHandle(object);
    }
    return {};
}

void GameObjectManager::findAllByLabelRegex(const std::string& pattern, std::vector<GameObjectHandle>& out) const {
    TRex* compiled = trex_compile(pattern.c_str(), nullptr);
    // A pattern that does not compile leaves `out` as it was.
    if (!compiled) return;
    for (int32_t i = 0; i <= m_highestUsed; ++i) {
        const GameObject* object = m_slots[static_cast<size_t>(i)];
        if (object && !object->label.empty() && trex_match(compiled, object->label.c_str())) out.emplace_back(object);
    }
    trex_free(compiled);
}

void GameObjectManager::getRootObjects(std::vector<GameObject*>& out) const {
    for (int32_t i = 0; i <= m_highestUsed; ++i) {
        GameObject* object = m_slots[static_cast<size_t>(i)];
        if (object && !object->owner) out.push_back(object);
    }
}

bool GameObjectManager::setOwner(GameObject* newOwner, GameObject* object) {
    // Appending comes first because it is the one step that can fail; the object then still has
    // its old owner and depth.
    if (newOwner && !newOwner->appendChild(object)) return false;
    if (object->owner) object->owner->removeChild(object);
    object->owner = newOwner;
    updateDepth(object);
    return true;
}

void GameObjectManager::updateDepth(GameObject* object) {
    // Nothing here calls out, so one list serves every call.
    object->depth = object->owner ? object->owner->depth + 1 : 0;
    // An object's depth is set before it is pushed, so its children can build on it. Moving a root
    // under an owner of depth 2 gives it 3 and its children 4.
    m_depthWork.clear();
    m_depthWork.push_back(object);
    while (!m_depthWork.empty()) {
        GameObject* parent = m_depthWork.back();
        m_depthWork.pop_back();
        const GameObject::Children& list = parent->children();
        for (uint32_t i = 0; i < list.count; ++i) {
            list.entries[i]->depth = parent->depth + 1;
            m_depthWork.push_back(list.entries[i]);
        }
    }
}

// Destroyed children stay in the list until the flush, so they are filtered out here. Children A,
// B, C go on the walk as C, B, A, and taking from the back yields A first.
void GameObjectManager::pushLiveChildren(const GameObject* object) const {
    // Reversed, so the first child comes off the list first.
    for (uint32_t i = object->getChildSlotCount(); i > 0; --i)
        if (GameObject* child = object->getChildAt(i - 1); child && !child->destroyed) m_walk.push_back(child);
}

}  // namespace engine::hydra
