#include "engine/lua/binding.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_sandbox.h"
#include "engine/lua/lua_state.h"

namespace qvlb {

namespace detail {

void* ObjectTable::find(const void* object) const {
    if (m_count == 0) return nullptr;
    for (size_t i = home(object);; i = (i + 1) & mask()) {
        if (m_slots[i].object == object) return m_slots[i].value;
        if (!m_slots[i].object) return nullptr;
    }
}

void*& ObjectTable::slot(const void* object) {
    // At most three quarters full: with the multiplicative hash runs stay short, and
    // a table of one slot per sprite wastes no more than it holds.
    if ((m_count + 1) * 4 > m_slots.size() * 3) grow();
    size_t i = home(object);
    for (; m_slots[i].object; i = (i + 1) & mask())
        if (m_slots[i].object == object) return m_slots[i].value;
    m_slots[i] = {object, nullptr};
    ++m_count;
    return m_slots[i].value;
}

void ObjectTable::erase(const void* object) {
    if (m_count == 0) return;
    size_t i = home(object);
    for (; m_slots[i].object != object; i = (i + 1) & mask())
        if (!m_slots[i].object) return;
    // Moves back every later entry of the run whose home does not lie between the
    // hole and itself: it would no longer be found past the hole.
    for (size_t j = (i + 1) & mask(); m_slots[j].object; j = (j + 1) & mask()) {
        const size_t k = home(m_slots[j].object);
        const bool movable = i <= j ? (k <= i || k > j) : (k <= i && k > j);
        if (movable) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = {};
    --m_count;
}

size_t ObjectTable::home(const void* object) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(object) * 0x9E3779B97F4A7C15ull) >> m_shift);
}

void ObjectTable::grow() {
    std::vector<Slot> old = std::move(m_slots);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    m_slots.assign(size, Slot{});
    m_shift = 64 - __builtin_ctzll(size);
    m_count = 0;
    for (const Slot& s : old)
        if (s.object) slot(s.object) = s.value;
}

}  // namespace detail

namespace {

// Tells this layer's blocks from other userdata of the same size.
constexpr uint32_t kMagic = 0x51564c42;

// Every live block that refers to a reflected engine object, by object: the
// object's deletion marks them destroyed.
using LiveObjects = detail::ObjectTable;

// Never freed, so objects deleted during static destruction still find it.
LiveObjects& liveObjects() {
    static LiveObjects& s_objects = *new LiveObjects;
    return s_objects;
}

// Only the scripting thread pushes objects; deletions on other threads never
// concern its blocks and must not touch the map.
thread_local bool t_scriptingThread = false;

}  // namespace

void prefetchPush(const engine::class_base* object) {
    if (t_scriptingThread) liveObjects().prefetch(object);
}

namespace {

// Copies of the collected blocks whose objects wait for the state's thread.
struct DeferredDestructions {
    std::mutex mutex;
    std::vector<Userdata> blocks;
    std::atomic<bool> pending{false};
};

// Never freed: a state may close during the process's exit.
DeferredDestructions& deferredDestructions() {
    static DeferredDestructions& s_deferred = *new DeferredDestructions;
    return s_deferred;
}

// Called from a finalizer: nothing may throw out of here.
void deferDestruction(const Userdata& block) {
    DeferredDestructions& deferred = deferredDestructions();
    std::lock_guard<std::mutex> lock(deferred.mutex);
    try {
        deferred.blocks.push_back(block);
        deferred.pending.store(true, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // Kept rather than deleted on a thread it does not belong to.
        dbg::print("qvlb::instanceGc - out of memory: a %s collected off the main thread is not deleted",
                   block.className ? block.className : "value");
    }
}

// The block waiting to delete the object at `pointer` (a script's own, held by its
// address), taken out of the queue: the object is still alive, and whoever takes it
// now decides its end.
bool takeDeferred(const void* pointer) {
    DeferredDestructions& deferred = deferredDestructions();
    if (!deferred.pending.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(deferred.mutex);
    auto& blocks = deferred.blocks;
    const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const Userdata& block) {
        return block.pointer == pointer && block.get == &identity && (block.flags & kOwned);
    });
    if (found == blocks.end()) return false;
    blocks.erase(found);
    if (blocks.empty()) deferred.pending.store(false, std::memory_order_relaxed);
    return true;
}

}  // namespace

void runDeferredDestructions() {
    // Script finalizers first: they may still use the objects that wait here.
    engine::lua::runQueuedFinalizers(engine::lua::LuaState::instance().state);
    DeferredDestructions& deferred = deferredDestructions();
    if (!deferred.pending.load(std::memory_order_acquire)) return;
    std::vector<Userdata> blocks;
    {
        std::lock_guard<std::mutex> lock(deferred.mutex);
        blocks.swap(deferred.blocks);
        deferred.pending.store(false, std::memory_order_relaxed);
    }
    for (Userdata& block : blocks) block.destroy(&block);
}

namespace {

// Blocks of tracked objects made while the engine's state closes, chained through
// their object links: Lua frees them without finalizing them, so the table of live
// objects, which outlives the state, never holds them. Until the close is over the
// deletion of their object still makes them stale.
Userdata* s_madeWhileClosing = nullptr;

void dropMadeWhileClosing(Userdata* u) {
    if (u->nextOfObject) u->nextOfObject->previousOfObject = u->previousOfObject;
    if (u->previousOfObject)
        u->previousOfObject->nextOfObject = u->nextOfObject;
    else
        s_madeWhileClosing = u->nextOfObject;
    u->previousOfObject = u->nextOfObject = nullptr;
    u->tracked = nullptr;
}

void onObjectDestroyed(engine::class_base* object) noexcept {
    if (!t_scriptingThread) return;
    for (Userdata* u = s_madeWhileClosing; u;) {
        Userdata* next = u->nextOfObject;
        if (u->tracked == object) {
            dropMadeWhileClosing(u);
            u->destroyed = true;
            u->pointer = nullptr;
        }
        u = next;
    }
    // Deleted by the engine while its collected block waited: nothing deletes it again.
    takeDeferred(object);
    LiveObjects& objects = liveObjects();
    auto* head = static_cast<Userdata*>(objects.find(object));
    if (!head) return;
    for (Userdata* u = head; u;) {
        Userdata* next = u->nextOfObject;
        u->destroyed = true;
        u->pointer = nullptr;
        u->tracked = nullptr;
        u->previousOfObject = u->nextOfObject = nullptr;
        // Stale now: nothing keeps it for later pushes any more. (Dropping a
        // reference stores into the registry's array and allocates nothing.)
        if (u->selfRef != LUA_NOREF) detail::releaseReference(u->refState, u->selfRef);
        u->selfRef = LUA_NOREF;
        u = next;
    }
    objects.erase(object);
    if (objects.empty() && !s_madeWhileClosing)
        engine::class_base::s_destroyHook.store(nullptr, std::memory_order_relaxed);
}

void link(Userdata* u, const engine::class_base* object) {
    t_scriptingThread = true;
    u->tracked = object;
    u->previousOfObject = nullptr;
    u->nextOfObject = nullptr;
    if (engine::lua::LuaState::closing()) {
        u->flags |= kMadeWhileClosing;
        u->nextOfObject = s_madeWhileClosing;
        if (s_madeWhileClosing) s_madeWhileClosing->previousOfObject = u;
        s_madeWhileClosing = u;
        engine::class_base::s_destroyHook.store(&onObjectDestroyed, std::memory_order_relaxed);
        return;
    }
    void*& head = liveObjects().slot(object);
    if (!head) {
        head = u;
        engine::class_base::s_destroyHook.store(&onObjectDestroyed, std::memory_order_relaxed);
        return;
    }
    u->nextOfObject = static_cast<Userdata*>(head);
    u->nextOfObject->previousOfObject = u;
    head = u;
}

void unlink(Userdata* u) {
    if ((u->flags & kValueOnly) || !u->tracked) return;
    if (u->flags & kMadeWhileClosing) {
        dropMadeWhileClosing(u);
        return;
    }
    if (u->nextOfObject) u->nextOfObject->previousOfObject = u->previousOfObject;
    if (u->previousOfObject) {
        u->previousOfObject->nextOfObject = u->nextOfObject;
    } else {
        LiveObjects& objects = liveObjects();
        if (u->nextOfObject) {
            objects.slot(u->tracked) = u->nextOfObject;
        } else {
            objects.erase(u->tracked);
            if (objects.empty() && !s_madeWhileClosing)
                engine::class_base::s_destroyHook.store(nullptr, std::memory_order_relaxed);
        }
    }
    u->tracked = nullptr;
    u->previousOfObject = u->nextOfObject = nullptr;
}

// Makes the tracked block `u`, whose userdata is at `index`, live as long as its
// object: pushes of the object hand it out again. The reference is kept with the
// main thread, which lives as long as the state (a coroutine may not); a thread
// of a state with no known main thread keeps none.
void keepAlive(lua_State* L, Userdata* u, int index) {
    if ((u->flags & kValueOnly) || !u->tracked || u->selfRef != LUA_NOREF) return;
    lua_State* anchor = anchorThread(L);
    if (anchor == L) {
        const bool mainThread = lua_pushthread(L) == 1;
        lua_pop(L, 1);
        if (!mainThread) return;
    }
    lua_pushvalue(L, index);
    u->refState = anchor;
    u->selfRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// A live block of `object` in this state that answers exactly as a new push would.
// A kept block is never owned, so the destroy function of a plain pointer's block
// never runs: pushes typed as one base or another (a constructor's result as the
// sprite, the spawn's and the tick's as the actor) share one userdata.
Userdata* reusableBlock(lua_State* L, const void* object, void* pointer, ClassRecord* record, GetFunction get,
                        DestroyFunction destroy, uint8_t flags) {
    auto* u = static_cast<Userdata*>(liveObjects().find(object));
    if (!u) return nullptr;
    const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
    for (; u; u = u->nextOfObject)
        if (u->selfRef != LUA_NOREF && !u->destroyed && u->pointer == pointer && u->record == record && u->get == get &&
            (get == &identity || u->destroy == destroy) && u->flags == flags &&
            (u->refState == L || lua_topointer(u->refState, LUA_REGISTRYINDEX) == registry))
            return u;
    return nullptr;
}

// While the state closes, Lua has every block pending finalization, reachable or
// not: a collection inside a finalizer (a callback of a context it dispatches that
// collects) finalizes even the blocks that finalizer uses at the moment. Their
// objects wait, with the blocks anchored in this registry table, until no
// finalizer runs (destroyDeferredAtClose).
char s_closeDeferredKey;
int s_closeDeferredCount = 0;

// Runs protected: anchors the block at 1 in the table of those that wait.
int anchorUntilCloseFinalizersEnd(lua_State* L) {
    lua_pushlightuserdata(L, &s_closeDeferredKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, s_closeDeferredCount + 1);
    ++s_closeDeferredCount;
    return 0;
}

// Lua's close finalizes the blocks there are when it starts, once: a block made by
// one of those finalizers would be freed without its own, and what it holds (an
// object, a holder, a link to a live object) would outlive the state. So the close
// hands scripts no new block that needs finalizing.
int raiseClosing(lua_State* L) {
    // Named when a script called the function; a push made under protection is
    // named by the binding that catches it.
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name)
        return luaL_error(L, "%s: the script state is closing", ar.name);
    return luaL_error(L, "the script state is closing");
}

int raiseDestroyed(lua_State* L, const Userdata* u) {
    return luaL_error(L, "attempt to use a destroyed %s", (u->flags & kValueOnly) ? u->record->name : u->className);
}

// The live block of the value at `index`; raises for anything else.
Userdata* checkSelf(lua_State* L, int index) {
    Userdata* u = userdataAt(L, index);
    if (!u) {
        argError(L, index, "engine object");
        return nullptr;
    }
    if (u->destroyed) raiseDestroyed(L, u);
    return u;
}

const char* keyName(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : luaL_typename(L, index);
}

int isConstMember(lua_State* L) {
    lua_pushboolean(L, (checkSelf(L, 1)->flags & kConst) != 0);
    return 1;
}

int isOwnedMember(lua_State* L) {
    Userdata* u = checkSelf(L, 1);
    lua_pushboolean(L, getFunctionOf(u) == &identity && (u->flags & kOwned));
    return 1;
}

int isWrappedMember(lua_State* L) {
    lua_pushboolean(L, getFunctionOf(checkSelf(L, 1)) != &identity);
    return 1;
}

void rawSetFunction(lua_State* L, int table, const char* name, lua_CFunction fn) {
    table = table < 0 ? lua_gettop(L) + table + 1 : table;
    lua_pushstring(L, name);
    lua_pushcfunction(L, fn);
    lua_rawset(L, table);
}

// Copies the missing entries of the base's subtable under the key `pushKey` pushes
// into the derived one; the derived metatable is below the base metatable on top.
// (Metatables have no metatables of their own: a raw read is a plain read.)
template <class PushKey>
void inheritSubTable(lua_State* L, PushKey pushKey) {
    pushKey(L);
    lua_rawget(L, -3);
    pushKey(L);
    lua_rawget(L, -3);
    if (lua_istable(L, -1) && lua_istable(L, -2))
        inheritMembers(L);
    else
        lua_pop(L, 1);
    lua_pop(L, 1);
}

void inheritSubTable(lua_State* L, const char* name) {
    inheritSubTable(L, [name](lua_State* S) { lua_pushstring(S, name); });
}

// The key of an instance metatable's setters' table: a light userdata, which no
// script can write and no string-keyed walk meets.
const char kSettersKey = 0;

// What "__index" and "__newindex" find under a property's name, as a light
// userdata: the checked function and its quick form.
struct MemberAccess {
    lua_CFunction function;
    FastAccess fast;
};

void pushSettersKey(lua_State* L) { lua_pushlightuserdata(L, const_cast<char*>(&kSettersKey)); }

// Pushes ask for the record of an object's dynamic type every time: a small
// direct-mapped cache of type-map slots spares the ordered map's walk. Map nodes
// stay put until the map is cleared, which clears the cache too.
struct TypeSlot {
    const std::type_info* type = nullptr;
    ClassRecord** record = nullptr;
};
TypeSlot s_typeCache[64];

#if ENGINE_TESTING
const bool s_resetHookAdded = (engine::testing::addResetHook("qvlb type map",
                                                             [] {
                                                                 typeMap().clear();
                                                                 for (TypeSlot& slot : s_typeCache) slot = {};
                                                             }),
                               true);
#endif

}  // namespace

TypeMap& typeMap() {
    static TypeMap s_map;
    return s_map;
}

ClassRecord* classRecordFor(const std::type_info& dynamicType, ClassRecord* own) {
    TypeSlot& slot = s_typeCache[(reinterpret_cast<uintptr_t>(&dynamicType) >> 4) & 63];
    if (slot.type != &dynamicType) slot = {&dynamicType, &typeMap()[&dynamicType]};
    ClassRecord* record = *slot.record;
    return record ? record : own;
}

Userdata* userdataAt(lua_State* L, int index) {
    // Every thunk checks its arguments through here: two API calls. Light
    // userdata have no length, so only full userdata of a block's size (and the
    // value stored after it) remain.
    auto* u = static_cast<Userdata*>(lua_touserdata(L, index));
    if (!u) return nullptr;
    const size_t length = lua_objlen(L, index);
    if (length < kValueBlockBytes || u->magic != kMagic) return nullptr;
    return (u->flags & kValueOnly) || length >= sizeof(Userdata) ? u : nullptr;
}

void* identity(void* pointer) { return pointer; }

namespace {

// Pushes the metatable of `record`; false (with nothing pushed) when it is not bound.
bool pushMetatable(lua_State* L, ClassRecord* record) {
    lua_pushlightuserdata(L, record);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// A new userdata of `blockBytes` (the whole block or its head) and `extra` bytes
// past it, given the metatable that pushMetatable left on top; the userdata is
// left on top.
Userdata* newBlock(lua_State* L, size_t extra, size_t blockBytes = sizeof(Userdata)) {
    auto* u = static_cast<Userdata*>(lua_newuserdata(L, blockBytes + extra));
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
    return u;
}

void pushBlock(lua_State* L, void*) { lua_newuserdata(L, sizeof(Userdata)); }

struct PushCall {
    void (*push)(lua_State* L, void* data);
    void* data;
};

int runPush(lua_State* L) {
    const auto* call = static_cast<const PushCall*>(lua_touserdata(L, 1));
    call->push(L, call->data);
    return 1;
}

int referenceValue(lua_State* L) {
    lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 1;
}

}  // namespace

void pushObject(lua_State* L, void* pointer, ClassRecord* record, GetFunction get, DestroyFunction destroy, bool owned,
                bool isConst, const engine::class_base* tracked) {
    if (!pointer) {
        lua_pushnil(L);
        return;
    }
    // An object whose collected block waits to delete it, reached again (a loose
    // actor through its child): the new block is its owner, so that a spawn or a
    // setOwner hands it to the engine and the wait deletes nothing under it.
    if (!owned && destroy && takeDeferred(pointer)) owned = true;
    const uint8_t flags = (owned ? kOwned : 0) | (isConst ? kConst : 0);
    // Engine objects reach scripts every frame: the userdata of an earlier push
    // that answers exactly as a new one would is handed out again.
    const bool reusable = tracked && !owned;
    if (reusable) {
        if (Userdata* old = reusableBlock(L, tracked, pointer, record, get, destroy, flags)) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, old->selfRef);
            return;
        }
    }
    // What the caller handed in (an object, a holder), released as a collected
    // userdata would be, where no block takes it over.
    const auto releaseHandedOver = [&] {
        Userdata orphan{record,  flags,   false,   kMagic,  pointer, get,      destroy,
                        nullptr, nullptr, nullptr, nullptr, nullptr, LUA_NOREF};
        if (destroy) destroy(&orphan);
    };
    const bool closing = engine::lua::LuaState::closing();
    if (closing && (owned || get != &identity)) {
        releaseHandedOver();
        raiseClosing(L);
    }
    if (!pushMetatable(L, record)) {
        releaseHandedOver();
        reportBindError("error: attempted to push an object of a class that is not bound!");
        lua_pushnil(L);
        return;
    }
    Userdata* u = nullptr;
    if (owned || get != &identity) {
        // The block takes over what the caller handed in (an object, a holder):
        // made under protection, so that at the memory limit it is released here
        // instead of lost when the error jumps past the caller.
        if (!protectedPush(L, &pushBlock, nullptr)) {
            lua_remove(L, -2);
            releaseHandedOver();
            lua_error(L);
        }
        u = static_cast<Userdata*>(lua_touserdata(L, -1));
        lua_insert(L, -2);
        lua_setmetatable(L, -2);
    } else {
        u = newBlock(L, 0);
    }
    const char* className = record->name;
    if (tracked && tracked->getClassInfo().name) className = tracked->getClassInfo().name;
    *u = Userdata{record,    flags,   false,   kMagic,  pointer, get,      destroy,
                  className, nullptr, nullptr, nullptr, nullptr, LUA_NOREF};
    if (tracked) link(u, tracked);
    // Kept alive by the registry it would be finalized through: not while closing.
    if (reusable && !closing) keepAlive(L, u, -1);
}

bool protectedPush(lua_State* L, void (*push)(lua_State* L, void* data), void* data) {
    PushCall call{push, data};
    detail::pushSharedFunction(L, runPush);
    lua_pushlightuserdata(L, &call);
    return lua_pcall(L, 1, 1, 0) == 0;
}

namespace detail {

int takeReference(lua_State* L) {
    if (!engine::lua::NativeSection::active()) return luaL_ref(L, LUA_REGISTRYINDEX);
    pushSharedFunction(L, referenceValue);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        lua_pop(L, 1);
        throw ScriptMemoryError();
    }
    const int reference = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return reference;
}

void forgetBlocksMadeWhileClosing() {
    s_madeWhileClosing = nullptr;
    if (liveObjects().empty()) engine::class_base::s_destroyHook.store(nullptr, std::memory_order_relaxed);
}

void makeSharedFunctions(lua_State* L) {
    for (lua_CFunction fn : {runPush, referenceValue, anchorUntilCloseFinalizersEnd}) {
        pushSharedFunction(L, fn);
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, &s_closeDeferredKey);
    lua_createtable(L, 0, 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
    s_closeDeferredCount = 0;
}

void destroyDeferredAtClose(lua_State* L) {
    if (s_closeDeferredCount == 0) return;
    lua_pushlightuserdata(L, &s_closeDeferredKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const int table = lua_gettop(L);
    // A destructor may call scripts that collect again: what that finalizes joins
    // the list and goes too.
    for (int i = 1; i <= s_closeDeferredCount; ++i) {
        lua_rawgeti(L, table, i);
        Userdata* u = userdataAt(L, -1);
        lua_pop(L, 1);
        if (!u || !u->destroy || !u->pointer) continue;
        engine::lua::ScriptEntry::enterFinalizer(L);
        u->destroy(u);
        engine::lua::ScriptEntry::leaveFinalizer();
        u->pointer = nullptr;
    }
    for (int i = 1; i <= s_closeDeferredCount; ++i) {
        lua_pushnil(L);
        lua_rawseti(L, table, i);
    }
    s_closeDeferredCount = 0;
    lua_settop(L, table - 1);
}

}  // namespace detail

namespace {

// The class's metatable without "__gc", for values that need no finalizer: Lua
// frees a userdata without one in the cycle that finds it dead, while one with a
// finalizer costs a call and lives on for another cycle, which for the values
// scripts make by the thousand every frame is most of their cost. Made at the
// first such push, once the class is bound with all its members.
bool pushValueMetatable(lua_State* L, ClassRecord* record) {
    void* key = reinterpret_cast<char*>(record) + 1;
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    if (!pushMetatable(L, record)) return false;
    lua_createtable(L, 0, 16);
    lua_pushnil(L);
    while (lua_next(L, -3)) {
        const bool finalizer = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "__gc") == 0;
        if (finalizer) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
    lua_remove(L, -2);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return true;
}

}  // namespace

void* pushValueStorage(lua_State* L, ClassRecord* record, size_t bytes, bool isConst, bool finalized) {
    static_assert(sizeof(Userdata) % 8 == 0, "the value after a block must be 8-aligned");
    if (finalized && engine::lua::LuaState::closing()) raiseClosing(L);
    if (!(finalized ? pushMetatable(L, record) : pushValueMetatable(L, record))) {
        reportBindError("error: attempted to push an object of a class that is not bound!");
        lua_pushnil(L);
        return nullptr;
    }
    if (!finalized) {
        // The head only: the fields past `magic` are not there to write.
        Userdata* u = newBlock(L, bytes, kValueBlockBytes);
        u->record = record;
        u->flags = kOwned | kValueOnly | (isConst ? kConst : 0);
        u->destroyed = false;
        u->magic = kMagic;
        return valueStorage(u);
    }
    Userdata* u = newBlock(L, bytes);
    void* storage = u + 1;
    const uint8_t flags = kOwned | (isConst ? kConst : 0);
    *u = Userdata{record,       flags,   false,   kMagic,  storage, &identity, nullptr,
                  record->name, nullptr, nullptr, nullptr, nullptr, LUA_NOREF};
    return storage;
}

Userdata* pushObjectBlock(lua_State* L, ClassRecord* record) {
    if (engine::lua::LuaState::closing()) raiseClosing(L);
    if (!pushMetatable(L, record)) {
        reportBindError("error: attempted to push an object of a class that is not bound!");
        lua_pushnil(L);
        return nullptr;
    }
    Userdata* u = newBlock(L, 0);
    *u = Userdata{record,       0,       false,   kMagic,  nullptr, &identity, nullptr,
                  record->name, nullptr, nullptr, nullptr, nullptr, LUA_NOREF};
    return u;
}

void holdObject(Userdata* u, void* pointer, GetFunction get, DestroyFunction destroy, bool owned, bool isConst) {
    u->pointer = pointer;
    u->get = get;
    u->destroy = destroy;
    u->flags = (owned ? kOwned : 0) | (isConst ? kConst : 0);
}

void expire(const engine::class_base* object) {
    if (object) onObjectDestroyed(const_cast<engine::class_base*>(object));
}

void* toObject(lua_State* L, int index) {
    Userdata* u = userdataAt(L, index);
    if (!u) return nullptr;
    if (u->destroyed) raiseDestroyed(L, u);
    return objectOf(u);
}

void* toTestedObject(lua_State* L, int index) {
    auto* u = static_cast<Userdata*>(lua_touserdata(L, index));
    if (u->destroyed) raiseDestroyed(L, u);
    return objectOf(u);
}

void* toRawPointer(lua_State* L, int index) {
    Userdata* u = userdataAt(L, index);
    if (!u) return nullptr;
    if (u->destroyed) raiseDestroyed(L, u);
    return storedPointer(u);
}

void* releaseObject(lua_State* L, int index) {
    Userdata* u = userdataAt(L, index);
    if (!u) return nullptr;
    if (u->destroyed) raiseDestroyed(L, u);
    // A value stored in its userdata cannot change hands: the collection frees it.
    if (storedPointer(u) == valueStorage(u)) return valueStorage(u);
    u->flags &= static_cast<uint8_t>(~kOwned);
    // Every other block of the object gives it up too: the one a constructor made,
    // where the engine handed out a second (a loose actor reached through its child).
    if (u->tracked && !(u->flags & kMadeWhileClosing))
        for (auto* other = static_cast<Userdata*>(liveObjects().find(u->tracked)); other; other = other->nextOfObject)
            if (other->get == &identity) other->flags &= static_cast<uint8_t>(~kOwned);
    // The engine's now, and pushed again as this very userdata.
    keepAlive(L, u, index);
    return u->get(u->pointer);
}

bool isObjectOf(lua_State* L, int index, const ClassRecord* record) {
    Userdata* u = userdataAt(L, index);
    return u && isOrDerives(u->record, record);
}

bool isDestroyedObjectOf(lua_State* L, int index, const ClassRecord* record) {
    Userdata* u = userdataAt(L, index);
    return u && u->destroyed && isOrDerives(u->record, record);
}

bool isMutableObjectOf(lua_State* L, int index, const ClassRecord* record) {
    Userdata* u = userdataAt(L, index);
    return u && !(u->flags & kConst) && isOrDerives(u->record, record);
}

bool isExactly(lua_State* L, int index, const ClassRecord* record) {
    Userdata* u = userdataAt(L, index);
    return u && u->record == record;
}

bool hasDestroyFunction(lua_State* L, int index, DestroyFunction destroy) {
    Userdata* u = userdataAt(L, index);
    return u && destroyFunctionOf(u) == destroy;
}

int argError(lua_State* L, int argument, const char* expectedType) {
    return luaL_error(L, "bad argument %d to '%s' (%s expected, got %s)", argument, currentFunctionName(L),
                      expectedType, typeNameAt(L, argument));
}

int noMatchingOverload(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "no matching overloaded function for '");
    luaL_addstring(&b, currentFunctionName(L));
    luaL_addchar(&b, '(');
    for (int i = 1; i <= count; ++i) {
        if (i > 1) luaL_addstring(&b, ", ");
        luaL_addstring(&b, typeNameAt(L, i));
    }
    luaL_addstring(&b, ")'");
    luaL_pushresult(&b);
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    return lua_error(L);
}

const char* knownFunctionName(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name) return ar.name;
    return nullptr;
}

const char* currentFunctionName(lua_State* L) {
    const char* name = knownFunctionName(L);
    return name ? name : "<unnamed function>";
}

const char* typeNameAt(lua_State* L, int index) {
    Userdata* u = userdataAt(L, index);
    if (!u || !u->record || !u->record->name || !*u->record->name) return luaL_typename(L, index);
    if (!(u->flags & kConst)) return u->record->name;
    static char s_buffer[256];
    std::snprintf(s_buffer, sizeof(s_buffer), "const %s", u->record->name);
    return s_buffer;
}

const char* typeName(const std::type_info& type) {
    static std::map<const std::type_info*, std::string> s_names;
    auto it = s_names.find(&type);
    if (it == s_names.end()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
        it = s_names.emplace(&type, status == 0 && demangled ? demangled : type.name()).first;
        std::free(demangled);
    }
    return it->second.c_str();
}

// Getters and setters are called from here as plain C functions, not as a second
// Lua-level call: their errors then carry the script's position by themselves
// (level 1 is the script), as the re-raise of a protected call gave them. They are
// bound without upvalues, so they need no closure of their own.

// Upvalue: the instance metatable, which holds the methods and, under the names
// that no method holds, the getters as MemberAccess light userdata.
int instanceIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    // Under its string keys the metatable holds functions, tables, booleans and
    // accessors: only an accessor answers an address.
    const auto* access = static_cast<const MemberAccess*>(lua_touserdata(L, -1));
    if (!access) {
        // Methods and the metatable's other entries end here, three API calls in.
        if (!lua_isnil(L, -1)) return 1;
        Userdata* u = checkSelf(L, 1);
        return luaL_error(L, "attempted to access non-readable property '%s.%s'", u->record->name, keyName(L, 2));
    }
    Userdata* u = checkSelf(L, 1);
    if (access->fast) {
        const int results = access->fast(L, u, 3);
        if (results >= 0) return results;
    }
    // The getter sees the object alone, as if called with it.
    lua_settop(L, 1);
    return access->function(L);
}

// Upvalue: the setters' table, name to MemberAccess light userdata.
int instanceNewIndex(lua_State* L) {
    lua_settop(L, 3);
    Userdata* u = checkSelf(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    const auto* access = static_cast<const MemberAccess*>(lua_touserdata(L, -1));
    if (!access)
        return luaL_error(L, "attempted to modify non-writable property '%s.%s'", u->record->name, keyName(L, 2));
    if (access->fast && access->fast(L, u, 3) >= 0) return 0;
    // The setter sees the object and the value.
    lua_settop(L, 3);
    lua_remove(L, 2);
    access->function(L);
    return 0;
}

int classTableNewIndex(lua_State* L) {
    return luaL_error(L, "attempted to modify non-writable property '%s'", keyName(L, 2));
}

int instanceGc(lua_State* L) {
    Userdata* u = userdataAt(L, 1);
    if (!u) return argError(L, 1, "engine object");
    // Scripts can reach __gc through the object and call it: a block is finalized
    // once, and is destroyed for every later use.
    if (u->destroyed) return 0;
    unlink(u);
    u->destroyed = true;
    if (u->flags & kValueOnly) return 0;
    if (u->destroy && engine::lua::LuaState::closing() && engine::lua::ScriptEntry::inFinalizer()) {
        // Anchored, the block and its object stay until no finalizer runs (when that
        // fails, at the memory limit, it goes now as before).
        detail::pushSharedFunction(L, anchorUntilCloseFinalizersEnd);
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 0, 0) == 0) return 0;
        lua_pop(L, 1);
    }
    // A value stored in the block goes with the block, now. (An object's destructor
    // may call scripts: they run as from any finalizer.)
    if (u->destroy && (u->pointer == valueStorage(u) || engine::lua::LuaState::onStateThread())) {
        engine::lua::ScriptEntry::enterFinalizer(L);
        u->destroy(u);
        engine::lua::ScriptEntry::leaveFinalizer();
        if (!engine::lua::ScriptEntry::inFinalizer()) {
            if (engine::lua::LuaState::closing()) detail::destroyDeferredAtClose(L);
            engine::lua::runWaitingFinalizers(L);
        }
    } else if (u->destroy)
        deferDestruction(*u);
    u->pointer = nullptr;
    return 0;
}

namespace detail {

bool destroyLuaRefused(lua_State* L, lua_CFunction gc, int index) {
    if (gc != instanceGc) return false;
    Userdata* u = userdataAt(L, index);
    if (!u || u->destroyed) return true;
    unlink(u);
    u->destroyed = true;
    if (!(u->flags & kValueOnly) && u->destroy) {
        if (u->pointer == valueStorage(u))
            u->destroy(u);
        else
            deferDestruction(*u);
    }
    u->pointer = nullptr;
    return true;
}

}  // namespace detail

int instanceEq(lua_State* L) {
    Userdata* a = checkSelf(L, 1);
    Userdata* b = userdataAt(L, 2);
    if (!b) return argError(L, 2, a->record->name);
    if (b->destroyed) return raiseDestroyed(L, b);
    lua_pushboolean(L, objectOf(a) == objectOf(b));
    return 1;
}

void inheritMembers(lua_State* L) {
    const int derived = lua_gettop(L) - 1;
    const int base = derived + 1;
    lua_pushnil(L);
    while (lua_next(L, base)) {
        const int type = lua_type(L, -1);
        if (lua_type(L, -2) == LUA_TSTRING && (type == LUA_TFUNCTION || type == LUA_TLIGHTUSERDATA)) {
            lua_pushvalue(L, -2);
            lua_rawget(L, derived);
            const bool missing = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (missing) {
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, derived);
                continue;
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

const char* bindingErrorMessage(const char* className, const char* member, const ClassRecord* binderRecord) {
    static std::string s_message;
    s_message = "error: attempted to bind '";
    s_message += className ? className : "<unknown class>";
    s_message += "::";
    s_message += member ? member : "<unknown member>";
    if (binderRecord) {
        s_message += "' to 'class ";
        s_message += binderRecord->name ? binderRecord->name : "<unknown class>";
        s_message += "'!";
    } else {
        s_message += "' to a table!";
    }
    return s_message.c_str();
}

namespace {

// What was bound in one state. Class records are process-wide while a binding
// lives in one state, so closing the state (which finalizes this block) unbinds
// them and a later state binds them afresh.
struct BoundState {
    std::vector<ClassRecord*> records;
    std::vector<TableRecord> tables;
    // Where the metatables' accessor entries point; a deque keeps them in place.
    std::deque<MemberAccess> accesses;
};
const char kBoundStateKey = 0;

int boundStateGc(lua_State* L) {
    auto* bound = static_cast<BoundState*>(lua_touserdata(L, 1));
    for (ClassRecord* record : bound->records) *record = ClassRecord{};
    bound->~BoundState();
    return 0;
}

BoundState* findBoundState(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kBoundStateKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* bound = static_cast<BoundState*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return bound;
}

BoundState& boundState(lua_State* L) {
    if (BoundState* bound = findBoundState(L)) return *bound;
    auto* bound = new (lua_newuserdata(L, sizeof(BoundState))) BoundState();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, boundStateGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kBoundStateKey));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return *bound;
}

std::unordered_map<lua_CFunction, SignatureFunction>& signatures() {
    static std::unordered_map<lua_CFunction, SignatureFunction> s_signatures;
    return s_signatures;
}

// The value on top as a script would write it.
std::string constantText(lua_State* L) {
    switch (lua_type(L, -1)) {
        case LUA_TNUMBER: {
            char text[32];
            std::snprintf(text, sizeof text, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, -1)));
            return text;
        }
        case LUA_TBOOLEAN: return lua_toboolean(L, -1) ? "true" : "false";
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            std::string quoted = "\"";
            for (size_t i = 0; i < length; ++i) {
                const char c = text[i];
                if (c == '"' || c == '\\') quoted += '\\';
                if (c == '\n') {
                    quoted += "\\n";
                    continue;
                }
                quoted += c;
            }
            return quoted + "\"";
        }
        default: return luaL_typename(L, -1);
    }
}

}  // namespace

const std::vector<TableRecord>& boundTables(lua_State* L) {
    static const std::vector<TableRecord> s_none;
    const BoundState* bound = L ? findBoundState(L) : nullptr;
    return bound ? bound->tables : s_none;
}

void setSignature(lua_CFunction function, SignatureFunction signature) {
    if (function) signatures()[function] = signature;
}

std::vector<std::string> signaturesOf(lua_CFunction function, bool method) {
    std::vector<std::string> texts;
    const auto it = signatures().find(function);
    if (it != signatures().end() && it->second) it->second(method, texts);
    return texts;
}

std::vector<const char*> boundClassNames(lua_State* L) {
    std::vector<const char*> names;
    if (const BoundState* bound = findBoundState(L))
        for (const ClassRecord* record : bound->records) names.push_back(record->name);
    return names;
}

ClassBinder bindClass(const Table& context, const char* name, ClassRecord* record, ClassRecord* base) {
    lua_State* L = context.L;
    if (!L || !record) {
        reportBindError(bindingErrorMessage(name, nullptr, nullptr));
        return ClassBinder(globals(L), nullptr);
    }
    if (base && !base->name) {
        reportBindError((std::string("error: attempted to bind subclass '") + (name ? name : "<unknown class>") +
                         "' before its base class was bound!")
                            .c_str());
        return ClassBinder(globals(L), nullptr);
    }
    if (record->name) {
        Table classTable;
        if (context.tryGetTable(classTable, record->name)) return ClassBinder(classTable, record);
        reportBindError(
            (std::string("error: class '") + record->name + "' was already bound, but not in this binding context!")
                .c_str());
        return ClassBinder(globals(L), nullptr);
    }
    if (!name) {
        reportBindError("error: no name specified for class being bound for the first time!");
        return ClassBinder(globals(L), nullptr);
    }
    record->name = name;
    record->base = base;
    BoundState& bound = boundState(L);
    bound.records.push_back(record);
    bound.tables.push_back(TableRecord{name, record, nullptr, {}});
    const int top = lua_gettop(L);

    // A name another record holds in this state (a game class over an engine class
    // of the same name) gets tables of its own: the other class's objects keep
    // theirs, found through their record.
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
    lua_pushfstring(L, "class_%s", name);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Instance metatable.
    luaL_newmetatable(L, name);
    const int mt = lua_gettop(L);
    lua_createtable(L, 0, 0);
    lua_setfield(L, mt, "__accessors");
    lua_createtable(L, 0, 0);
    lua_setfield(L, mt, "__modifiers");
    pushSettersKey(L);
    lua_createtable(L, 0, 0);
    lua_rawset(L, mt);
    lua_pushvalue(L, mt);
    lua_pushcclosure(L, instanceIndex, 1);
    lua_setfield(L, mt, "__index");
    pushSettersKey(L);
    lua_rawget(L, mt);
    lua_pushcclosure(L, instanceNewIndex, 1);
    lua_setfield(L, mt, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, mt, "__metatable");
    detail::pushSharedFunction(L, instanceGc);
    lua_setfield(L, mt, "__gc");
    // One closure for every class: Lua calls __eq only when both sides share it.
    detail::pushSharedFunction(L, instanceEq);
    lua_setfield(L, mt, "__eq");
    rawSetFunction(L, mt, "_isConst", isConstMember);
    rawSetFunction(L, mt, "_isOwned", isOwnedMember);
    rawSetFunction(L, mt, "_isWrapped", isWrappedMember);
    if (base) {
        luaL_getmetatable(L, base->name);
        if (lua_istable(L, -1)) {
            inheritSubTable(L, "__accessors");
            inheritSubTable(L, "__modifiers");
            inheritSubTable(L, pushSettersKey);
            // Methods, and the getters under the names no method of the class holds.
            inheritMembers(L);
        } else {
            lua_pop(L, 1);
        }
    }
    // Pushes find the metatable by record without hashing its name.
    lua_pushlightuserdata(L, record);
    lua_pushvalue(L, mt);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Class metatable.
    lua_pushfstring(L, "class_%s", name);
    luaL_newmetatable(L, lua_tostring(L, -1));
    const int cmt = lua_gettop(L);
    lua_pushvalue(L, cmt);
    lua_setfield(L, cmt, "__index");
    rawSetFunction(L, cmt, "__newindex", classTableNewIndex);
    lua_pushboolean(L, 0);
    lua_setfield(L, cmt, "__metatable");
    if (base) {
        lua_pushfstring(L, "class_%s", base->name);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1))
            inheritMembers(L);
        else
            lua_pop(L, 1);
    }

    // Class table: reads go to the class metatable, writes are refused.
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, cmt);
    lua_setmetatable(L, -2);
    const int classTable = lua_gettop(L);
    context.push(L);
    lua_pushstring(L, name);
    lua_pushvalue(L, classTable);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    Table result(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_settop(L, top);
    return ClassBinder(result, record);
}

bool ClassBinder::checkRecord(const ClassRecord* record, const char* member) {
    if (m_record && record == m_record && m_table.L) return true;
    reportBindError(bindingErrorMessage(record ? record->name : nullptr, member, m_record));
    return false;
}

void ClassBinder::setInInstanceMetatable(const char* subTable, const char* name, lua_CFunction fn) {
    lua_State* L = m_table.L;
    luaL_getmetatable(L, m_record->name);
    if (subTable) {
        lua_getfield(L, -1, subTable);
        lua_remove(L, -2);
    }
    if (lua_istable(L, -1)) rawSetFunction(L, -1, name, fn);
    lua_pop(L, 1);
}

void ClassBinder::setAccess(bool isSetter, const char* name, lua_CFunction fn, FastAccess fast) {
    lua_State* L = m_table.L;
    if (!fn || !name) return;
    std::deque<MemberAccess>& accesses = boundState(L).accesses;
    accesses.push_back(MemberAccess{fn, fast});
    luaL_getmetatable(L, m_record->name);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    if (isSetter) {
        pushSettersKey(L);
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            return;
        }
    } else {
        // A method of the name is found first, as it always was.
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        const bool method = lua_isfunction(L, -1);
        lua_pop(L, 1);
        if (method) {
            lua_pop(L, 1);
            return;
        }
    }
    lua_pushstring(L, name);
    lua_pushlightuserdata(L, &accesses.back());
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void ClassBinder::setInClassMetatable(const char* name, lua_CFunction fn) {
    lua_State* L = m_table.L;
    if (!L) return;
    m_table.push(L);
    if (m_record && lua_getmetatable(L, -1)) lua_remove(L, -2);
    if (lua_istable(L, -1)) rawSetFunction(L, -1, name, fn);
    lua_pop(L, 1);
}

TableRecord* ClassBinder::tableRecord() {
    lua_State* L = m_table.L;
    if (!L) return nullptr;
    if (!m_record && !m_pathKnown) {
        // A plain table made without subTable: the global table, or one this layer
        // cannot name.
        m_table.push(L);
        m_path = lua_rawequal(L, -1, LUA_GLOBALSINDEX) ? "" : "(unnamed table)";
        lua_pop(L, 1);
        m_pathKnown = true;
    }
    if (m_record && !m_record->name) return nullptr;
    std::vector<TableRecord>& tables = boundState(L).tables;
    for (TableRecord& table : tables) {
        if (m_record ? table.record == m_record : (!table.record && table.path == m_path)) return &table;
    }
    tables.push_back(TableRecord{m_record ? std::string(m_record->name) : m_path, m_record, nullptr, {}});
    return &tables.back();
}

void ClassBinder::remember(MemberKind kind, const char* name, lua_CFunction fn, const char* description) {
    if (TableRecord* table = tableRecord())
        table->members.push_back(MemberRecord{kind, name ? name : "", fn, {}, description});
}

ClassBinder& ClassBinder::describe(const char* description) {
    if (TableRecord* table = tableRecord()) table->description = description;
    return *this;
}

ClassBinder& ClassBinder::staticFunction(const char* name, lua_CFunction fn, const char* description) {
    setInClassMetatable(name, fn);
    remember(MemberKind::Function, name, fn, description);
    return *this;
}

ClassBinder& ClassBinder::method(const char* name, lua_CFunction fn, const ClassRecord* record,
                                 const char* description) {
    if (!checkRecord(record, name)) return *this;
    setInInstanceMetatable(nullptr, name, fn);
    remember(MemberKind::Method, name, fn, description);
    return *this;
}

ClassBinder& ClassBinder::constructor(const ClassRecord* record, lua_CFunction fn, const char* description) {
    if (!checkRecord(record, "__call")) return *this;
    setInClassMetatable("__call", fn);
    remember(MemberKind::Constructor, m_record->name, fn, description);
    return *this;
}

ClassBinder& ClassBinder::property(const ClassRecord* record, const char* name, lua_CFunction getterFn,
                                   lua_CFunction setterFn, int flags, const char* description) {
    if (flags & kPropertyRead) getter(record, name, getterFn, description);
    if (flags & kPropertyWrite) setter(record, name, setterFn, description);
    return *this;
}

ClassBinder& ClassBinder::getter(const ClassRecord* record, const char* name, lua_CFunction fn, const char* description,
                                 FastAccess fast) {
    if (!checkRecord(record, name)) return *this;
    setInInstanceMetatable("__accessors", name, fn);
    setAccess(false, name, fn, fast);
    remember(MemberKind::Getter, name, fn, description);
    return *this;
}

ClassBinder& ClassBinder::setter(const ClassRecord* record, const char* name, lua_CFunction fn, const char* description,
                                 FastAccess fast) {
    if (!checkRecord(record, name)) return *this;
    setInInstanceMetatable("__modifiers", name, fn);
    setAccess(true, name, fn, fast);
    remember(MemberKind::Setter, name, fn, description);
    return *this;
}

ClassBinder& ClassBinder::metamethod(lua_CFunction fn, const char* name, const char* description) {
    setInClassMetatable(name, fn);
    remember(MemberKind::Function, name, fn, description);
    return *this;
}

ClassBinder& ClassBinder::pseudoMethod(lua_CFunction fn, const char* name, const char* description) {
    if (!m_record || !m_table.L) {
        reportBindError(bindingErrorMessage(nullptr, "<pseudo member function>", nullptr));
        return *this;
    }
    setInInstanceMetatable(nullptr, name, fn);
    remember(MemberKind::Method, name, fn, description);
    return *this;
}

void ClassBinder::beginConstant(const char* name) {
    lua_State* L = m_table.L;
    if (!L) return;
    m_table.push(L);
    if (m_record && lua_getmetatable(L, -1)) lua_remove(L, -2);
    lua_pushstring(L, name);
}

void ClassBinder::endConstant(const char* description) {
    lua_State* L = m_table.L;
    if (!L) return;
    if (TableRecord* table = tableRecord()) {
        const char* name = lua_tostring(L, -2);
        table->members.push_back(
            MemberRecord{MemberKind::Constant, name ? name : "", nullptr, constantText(L), description});
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

ClassBinder ClassBinder::subTable(const ClassBinder& context, const char* name) {
    lua_State* L = context.m_table.L;
    if (!L) return ClassBinder(Table(), nullptr);
    Table table;
    if (!context.m_table.tryGetTable(table, name)) {
        table = Table(L);
        context.m_table.push(L);
        lua_pushstring(L, name);
        table.push(L);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    ClassBinder binder(table, nullptr);
    ClassBinder outer = context;
    const TableRecord* outerRecord = outer.tableRecord();
    const std::string outerPath = outerRecord ? outerRecord->path : std::string();
    binder.m_path = outerPath.empty() ? std::string(name ? name : "") : outerPath + "." + (name ? name : "");
    binder.m_pathKnown = true;
    return binder;
}

}  // namespace qvlb
