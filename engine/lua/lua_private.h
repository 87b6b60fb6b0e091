#pragma once
// Internals shared by the binding layer's sources; not for other areas.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvlb::detail {

// Pushes the one closure of `fn` that this state keeps in its registry: pushing a
// C function anew allocates a closure each time, and metamethods compared by
// identity (__eq) must be the same object in every metatable.
void pushSharedFunction(lua_State* L, lua_CFunction fn);

// lua_pcall under a ScriptEntry: every native call into scripts goes through here.
// A call nested in an entry that is ending does not start (ScriptEntry::admit).
int scriptCall(lua_State* L, int argumentCount, int resultCount, int handler);

// luaL_unref of a registry reference, counted for trimReferences.
void releaseReference(lua_State* L, int reference);

// luaL_ref of the value on top (popped). Inside a NativeSection, where a Lua error
// would jump past the native frames, it is taken under protection and a failure
// throws ScriptMemoryError instead.
int takeReference(lua_State* L);

// Makes the functions the two above call, while memory is plentiful: later calls
// only look them up.
void makeSharedFunctions(lua_State* L);

// Forgets the blocks of tracked objects made while the engine's state closed, once
// it has: Lua freed them without finalizing them.
void forgetBlocksMadeWhileClosing();

// While the state closes, destroys the objects of the blocks finalized while a
// finalizer ran, which it may have used; called once no finalizer runs.
void destroyDeferredAtClose(lua_State* L);

// For a __gc that Lua refused to call at its bound on nested native calls (see
// engine::lua::takeOverLuaRefusedFinalizer): when `gc` is the __gc of engine
// objects' blocks, the object of the block at `index` is destroyed at the next
// frame (a value stored in the block, which a later collection frees, now); false
// for another function.
bool destroyLuaRefused(lua_State* L, lua_CFunction gc, int index);

// The error handler of native calls into scripts: the message (or a description
// of a non-string error value) followed by a stack traceback.
int traceback(lua_State* L);

// Calls the function below `argumentCount` arguments under `traceback`, with no
// results; reports a failure once. Leaves the stack without the function and its
// arguments either way.
bool protectedCall(lua_State* L, int argumentCount);
// The end of a call made with the handler at `handler`: reports a failure and
// pops down to below the handler.
bool finishCall(lua_State* L, int handler, int status);

// Pushes t[name] for the table handle's value, by ordinary indexing. Metamethods
// run protected: an error is reported and reads as nil.
void pushField(lua_State* L, int ref, const char* name);

// Object address to a value, for the blocks of live engine objects. Open
// addressing over a power-of-two array with linear probing and deletion by
// backward shift: an entry allocates no node of its own and leaves no tombstone.
class ObjectTable {
public:
    // The value of `object`; null when absent.
    void* find(const void* object) const;
    // The value slot of `object`, made (null) when absent. Valid until the next change.
    void*& slot(const void* object);
    // Asks for the line where a lookup of `object` starts.
    void prefetch(const void* object) const {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[home(object)]);
    }
    void erase(const void* object);
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }

private:
    struct Slot {
        const void* object = nullptr;
        void* value = nullptr;
    };
    size_t mask() const { return m_slots.size() - 1; }
    size_t home(const void* object) const;
    void grow();

    std::vector<Slot> m_slots;
    size_t m_count = 0;
    int m_shift = 64;
};

}  // namespace qvlb::detail

namespace engine::lua::detail {

// Puts a clock of the caller's in place of the deadline watchdog's: `now` answers
// nanoseconds, `sleep` waits between two looks. Null restores the monotonic clock.
// Test builds restore it after every test.
void setWatchdogClock(uint64_t (*now)(), void (*sleep)(double seconds));

// The watchdog's clock, in nanoseconds: what the deadline is measured by. Time the
// process spent stopped is left out of it.
uint64_t watchdogNanoseconds();

// The frame whose script work the watchdog counts (engine::lua::ScriptFrame), or
// none (0): the time its outermost entries run adds up, and once it reaches
// `budgetSeconds` (none when not above 0) the entry under way is stopped as a
// timeout stops one, once for the frame.
void openScriptFrame(uint64_t serial, double budgetSeconds);
// Whether the last outermost entry ended past its deadline (stopped, or ended by
// ScriptEntry::end).
bool outermostEndedPastDeadline();

// While held, no collection runs inside a call (past the heap's marks, or after a
// caught memory error): the heap stays as full as a heap of live data would, for
// tests of what fails at the limit. Test builds release it after every test.
void holdCollectionsInCalls(bool held);

}  // namespace engine::lua::detail
