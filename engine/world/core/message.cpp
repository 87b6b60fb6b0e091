/*
 * Flattens the handler declarations of component classes into one process-wide hash table and
 * delivers messages through it. Building gathers the records per class, passes them down to
 * descendants, sorts them by message and stores the invokers as contiguous runs, each found by one
 * key. A send chooses its objects, looks up their components, then works from a private copy of
 * the resulting list. The table must exist before a class key is computed or hearer counts are
 * sized, because both depend on its id bases. Dispatchers share the table and the nesting depth;
 * scratch lists, buffers and hearer counts are their own.
 */
#include "engine/world/core/message.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <memory>

#include "engine/foundation/log.h"
#include "engine/world/core/component.h"
#include "engine/world/core/game_object.h"

WORLD_CLASS_IMPL(engine::hydra::Message, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::DynamicMessage, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::GameObject_onOwnerChanged, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::GameObject_onWillChangeHierarchy, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::GameObject_onComponentRemoved, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::GameObject_onLayerChanged, engine::hydra::Message)
WORLD_CLASS_IMPL(engine::hydra::GameObject_onStaticChanged, engine::hydra::Message)

namespace engine::hydra {

namespace {

// key = (component class id - Component's id + 1) << 16 | (message class id -
// Message's id). The component part is never 0, so 0 marks an empty cell.
class DispatchTable {
public:
    // Half-open run of invokers inside m_handlers, valid as long as that vector is not
    // reallocated.
    struct Range {
        const MessageInvoker* first;
        const MessageInvoker* end;
    };

    void build();
    bool built() const { return m_built; }

    // Linear probing that ends at the key or at the first empty cell. It terminates because build
    // leaves at least half the cells empty, and it needs a built table, since m_keys has no cells
    // before that.
    const Range* find(uint32_t key) const {
        uint32_t i = hash(key) & m_mask;
        while (true) {
            const uint32_t k = m_keys[i];
            if (k == key) return &m_ranges[i];
            if (k == 0) return nullptr;
            i = (i + 1) & m_mask;
        }
    }

    uint32_t componentBase() const { return m_componentBase; }
    uint32_t componentLast() const { return m_componentLast; }
    uint32_t messageBase() const { return m_messageBase; }
    uint32_t messageLast() const { return m_messageLast; }

    // The message parts a component class has handlers for, by its table key.
    const std::vector<uint16_t>* messagesOf(uint32_t dispatchKey) const {
        // The class half is one-based, so key 0x30000 gives c = 3 and reads m_messagesOf[2]; 0 is
        // not a class.
        const uint32_t c = dispatchKey >> 16;
        return c != 0 && c <= m_messagesOf.size() ? &m_messagesOf[c - 1] : nullptr;
    }

private:
    static uint32_t hash(uint32_t key) { return (key * 0x9E3779B1u) >> 7; }
    void insert(uint32_t key, Range range);

    bool m_built = false;
    uint32_t m_componentBase = 0;
    uint32_t m_componentLast = 0;
    uint32_t m_messageBase = 0;
    uint32_t m_messageLast = 0;
    std::vector<MessageInvoker> m_handlers;
    // Parallel to m_ranges: the cell that holds a key holds its range at the same index.
    std::vector<uint32_t> m_keys;
    std::vector<Range> m_ranges;
    std::vector<std::vector<uint16_t>> m_messagesOf;
    uint32_t m_mask = 0;
};

DispatchTable s_table;

// Expects a key that is not in the table yet, as a second copy would land in a later cell where
// find never reaches it. Build makes one run per class and message, so its keys are distinct.
void DispatchTable::insert(uint32_t key, Range range) {
    uint32_t i = hash(key) & m_mask;
    while (m_keys[i] != 0) i = (i + 1) & m_mask;
    m_keys[i] = key;
    m_ranges[i] = range;
}

void DispatchTable::build() {
    const auto& metadata = casting::class_info_metadata::instance();
    const casting::class_info& component = Component::s_classInfo;
    const casting::class_info& message = Message::s_classInfo;
    m_componentBase = static_cast<uint32_t>(component.id);
    m_componentLast = static_cast<uint32_t>(component.lastDescendantId);
    m_messageBase = static_cast<uint32_t>(message.id);
    m_messageLast = static_cast<uint32_t>(message.lastDescendantId);
    // Both halves of a key are 16 bits.
    assert(m_componentLast - m_componentBase + 1 < 65536 && m_messageLast - m_messageBase < 65536);

    // Class ids from Component to its last descendant are used as one dense span, with index 0
    // standing for Component itself. An id without a class keeps an empty list.
    const size_t classCount = m_componentLast - m_componentBase + 1;
    std::vector<MessageHandlerList> lists(classCount);
    for (size_t i = 0; i < classCount; ++i) {
        const casting::class_info* cls = metadata.getById(static_cast<int32_t>(m_componentBase + i));
        if (!cls) continue;
        if (const ComponentTraits* traits = componentTraits(*cls); traits && traits->registerMessageHandlers)
            traits->registerMessageHandlers(lists[i]);
    }
    // Ancestors come first in id order, so each class passes on what it inherited too.
    // A record whose member the derived class names itself stays out.
    for (size_t c = 0; c < classCount; ++c) {
        const casting::class_info* cls = metadata.getById(static_cast<int32_t>(m_componentBase + c));
        if (!cls) continue;
        // Descendants occupy the ids right after their ancestor. With a base of 10, a class with
        // id 12 and last descendant 15 has c = 2 and last = 5, so it hands its records to indices
        // 3 to 5.
        const size_t last = static_cast<size_t>(cls->lastDescendantId) - m_componentBase;
        for (size_t d = c + 1; d <= last; ++d) {
            MessageHandlerList& derived = lists[d];
            for (const MessageHandlerRecord& record : lists[c]) {
                const auto sameMember = [&record](const MessageHandlerRecord& r) { return r.member == record.member; };
                // The member check also stops a record that reached a class from its grandparent
                // from being added again through the parent. A class's own handlers stay in front,
                // followed by those of its farthest ancestor.
                if (std::none_of(derived.begin(), derived.end(), sameMember)) derived.push_back(record);
            }
        }
    }
    size_t recordCount = 0;
    for (MessageHandlerList& list : lists) {
        // Stable, so handlers of the same message keep the own-before-inherited order in which
        // they will be called. Sorting by id makes each message's handlers adjacent, which the run
        // loop below relies on.
        std::stable_sort(list.begin(), list.end(), [](const MessageHandlerRecord& a, const MessageHandlerRecord& b) {
            return a.messageClassId < b.messageClassId;
        });
        recordCount += list.size();
    }
    // Laid out once and never resized: the ranges point into it.
    m_handlers.reserve(recordCount);
    struct Run {
        uint32_t key;
        size_t first;
        size_t end;
    };
    std::vector<Run> runs;
    m_messagesOf.assign(classCount, {});
    for (size_t c = 0; c < classCount; ++c) {
        const MessageHandlerList& list = lists[c];
        for (size_t i = 0; i < list.size();) {
            size_t j = i;
            const uint32_t messageId = list[i].messageClassId;
            assert(messageId >= m_messageBase && messageId <= m_messageLast);
            while (j < list.size() && list[j].messageClassId == messageId) m_handlers.push_back(list[j++].invoker);
            // For c = 2 and the message five ids after Message, the key is (3 << 16) | 5 = 196613.
            const uint32_t key = static_cast<uint32_t>((c + 1) << 16) | (messageId - m_messageBase);
            // The run's invokers were just appended, so it covers the last j - i of them: two
            // handlers ending at size 9 give [7, 9).
            runs.push_back({key, m_handlers.size() - (j - i), m_handlers.size()});
            m_messagesOf[c].push_back(static_cast<uint16_t>(messageId - m_messageBase));
            i = j;
        }
    }
    // A power of two, so that masking can replace a modulo, and at least twice the number of runs:
    // 20 runs give 64 cells, 10 or fewer give the minimum of 32.
    const size_t capacity = std::max<size_t>(32, std::bit_ceil(runs.size() * 2));
    m_keys.assign(capacity, 0);
    m_ranges.assign(capacity, Range{nullptr, nullptr});
    m_mask = static_cast<uint32_t>(capacity - 1);
    for (const Run& run : runs) insert(run.key, {m_handlers.data() + run.first, m_handlers.data() + run.end});
    m_built = true;
}

}  // namespace

void buildMessageDispatchTable() {
    if (!s_table.built()) s_table.build();
}

// Leaves the low 16 bits zero so a message part can be or-ed in; Component itself gives 65536. The
// table must be built first, or the base is still 0.
uint32_t messageDispatchClassKey(const casting::class_info& componentClass) {
    return (static_cast<uint32_t>(componentClass.id) - s_table.componentBase() + 1) << 16;
}

MessageDispatcher::MessageDispatcher() {
    // Has to come first: the size of m_hearers below is taken from the table's message id span.
    buildMessageDispatchTable();
    m_objects.reserve(64);
    m_entries.reserve(64);
    m_hearers.assign(s_table.messageLast() - s_table.messageBase() + 1, 0);
}

// Counts the component once per message class, however many handlers it has for it. Each call
// needs one removeHearer with the same key, since the counters are unsigned and would wrap below
// zero.
void MessageDispatcher::addHearer(uint32_t dispatchKey) {
    if (const std::vector<uint16_t>* parts = s_table.messagesOf(dispatchKey))
        for (uint16_t part : *parts) ++m_hearers[part];
}

void MessageDispatcher::removeHearer(uint32_t dispatchKey) {
    if (const std::vector<uint16_t>* parts = s_table.messagesOf(dispatchKey))
        for (uint16_t part : *parts) --m_hearers[part];
}

bool MessageDispatcher::isHeard(const casting::class_info& messageClass) const {
    const auto id = static_cast<uint32_t>(messageClass.id);
    return id >= s_table.messageBase() && id <= s_table.messageLast() && m_hearers[id - s_table.messageBase()] != 0;
}

bool MessageDispatcher::dispatch(const GameObjectHandle& handle, Message* message, int mode) {
    return dispatch(handle.get(), message, mode);
}

// Appends without clearing, so one send can gather several objects. Removed components may still
// be linked in the object's list and are passed over here.
void MessageDispatcher::collect(GameObject* object, uint32_t messagePart) {
    for (Component* c = object->firstComponent(); c; c = c->next) {
        if (c->removed) continue;
        if (const DispatchTable::Range* range = s_table.find(c->dispatchKey | messagePart))
            m_entries.push_back({c, range->first, range->end});
    }
}

void MessageDispatcher::appendDepthFirst(GameObject* object) {
    if (GameObjectManager* manager = object->getManager())
        manager->forEachDescendant(object, [this](GameObject* descendant) { m_objects.push_back(descendant); });
}

// Expects the root already in m_objects. It goes by index because push_back may reallocate the
// vector during the walk.
void MessageDispatcher::appendBreadthFirst() {
    // The list is its own queue: each object appends its children behind the rest.
    for (size_t i = 0; i < m_objects.size(); ++i)
        m_objects[i]->forEachChild([this](GameObject* child) { m_objects.push_back(child); });
}

bool MessageDispatcher::dispatch(GameObject* object, Message* message, int mode) {
    if (!object || object->isDestroyed() || !message) return false;
    // Checked before any scratch list is touched, so a refused send leaves the dispatcher's state
    // as it was.
    if (s_depth >= kMaxDepth) {
        dbg::print("MessageDispatcher::dispatch - a %s to object %d refused: deliveries nested %d deep",
                   message->getClassInfo().name ? message->getClassInfo().name : "message", object->getId(), s_depth);
        return false;
    }
    const auto messageId = static_cast<uint32_t>(message->getClassInfo().id);
    if (messageId < s_table.messageBase() || messageId > s_table.messageLast()) return false;
    const uint32_t messagePart = messageId - s_table.messageBase();

    m_entries.clear();
    if (mode == ObjectOnly) {
        collect(object, messagePart);
    } else {
        m_objects.clear();
        m_objects.push_back(object);
        // Any mode other than ObjectOnly and BreadthFirst is delivered depth-first.
        if (mode == BreadthFirst)
            appendBreadthFirst();
        else
            appendDepthFirst(object);
        for (GameObject* o : m_objects) collect(o, messagePart);
    }
    const size_t count = m_entries.size();
    if (count == 0) return false;

    // Out of the scratch list, so a handler may send again.
    int buffer = -1;
    std::unique_ptr<Entry[]> heap;
    Entry* entries;
    // Takes the lowest free buffer: free bits 1100 give buffer 2 and leave 1000. The test for zero
    // matters, because countr_zero would then return 32, which is no valid shift. Longer lists, or
    // a fifth nested delivery, go to the heap.
    if (count <= kBufferEntries && m_freeBuffers != 0) {
        buffer = std::countr_zero(m_freeBuffers);
        m_freeBuffers &= ~(1u << buffer);
        entries = m_buffers[static_cast<size_t>(buffer)].data();
    } else {
        heap.reset(new Entry[count]);
        entries = heap.get();
    }
    std::copy(m_entries.begin(), m_entries.end(), entries);

    // Raises the shared depth only around the handler calls; sends that found no receiver have
    // already returned.
    struct Nesting {
        Nesting() { ++s_depth; }
        ~Nesting() { --s_depth; }
    } nesting;
    bool received = false;
    for (size_t i = 0; i < count; ++i) {
        // The pointer is read even if the component was removed meanwhile, which relies on its
        // memory lasting until the world's flush; a flush must therefore not run inside a
        // delivery.
        Component* component = entries[i].component;
        // Removed by an earlier handler of this delivery.
        if (component->isRemoved()) continue;
        received = true;
        bool consumed = false;
        // Removal is not checked again between handlers of one component, so one that removes
        // itself in its first handler still gets its remaining handlers for this message.
        for (const MessageInvoker* invoker = entries[i].first; invoker != entries[i].end && !consumed; ++invoker)
            consumed = (*invoker)(component, message);
        // Ends the whole delivery, including components of other objects further down the list;
        // the result is still true.
        if (consumed) break;
    }
    if (buffer >= 0) m_freeBuffers |= 1u << buffer;
    return received;
}

}  // namespace engine::hydra
