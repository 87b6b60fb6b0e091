#pragma once
// The script binding layer. A registration function binds a class with bindClass
// (two metatables and a global class table) and its members through the returned
// ClassBinder. Objects cross into Lua as full userdata that say how to reach and
// how to destroy the object and whether Lua owns it or may change it.
//
// Everything here that raises a Lua error long-jumps: call those only from
// functions Lua called, with no C++ object that has a destructor alive.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/lua/ref.h"

namespace qvlb {

// What native code in a NativeSection throws where a Lua memory error would jump
// past its frames (engine::lua::NativeSection): a script at its memory limit.
struct ScriptMemoryError : std::bad_alloc {
    const char* what() const noexcept override { return "not enough memory"; }
};

struct ClassRecord {
    // The Lua class name; null until the class is first bound.
    const char* name = nullptr;
    // Record of the bound base class; null for a root.
    ClassRecord* base = nullptr;
};

// One record per native type, for bindings that want one without declaring it.
template <class T>
inline constinit ClassRecord classRecord{};

// Dynamic type information to the record its objects are pushed as.
using TypeMap = std::map<const std::type_info*, ClassRecord*>;
TypeMap& typeMap();

// The mapped record of `dynamicType`, or `own` when none is mapped (a missing
// type gets a null entry).
ClassRecord* classRecordFor(const std::type_info& dynamicType, ClassRecord* own);

// The record to push `object` as: that of its most-derived bound class.
template <class T>
ClassRecord* classRecordOf(const T* object) {
    ClassRecord* own = &classRecord<std::remove_cv_t<T>>;
    return object ? classRecordFor(typeid(*object), own) : own;
}

struct Userdata;
using GetFunction = void* (*)(void* pointer);
using DestroyFunction = void (*)(Userdata* userdata);

// kValueOnly: a value's block without a finalizer, which ends at `magic` (below).
// kMadeWhileClosing: a block of a tracked object made while the engine's state
// closed, which Lua frees without finalizing it.
enum UserdataFlags : uint8_t { kOwned = 1, kConst = 2, kValueOnly = 4, kMadeWhileClosing = 8 };

// The block of every object userdata. A value pushed by copy (pushValue) lives in
// the same userdata, right after its block. Values that need no finalizer, which
// scripts make by the thousand every frame, get only the block's head (the fields
// up to `magic`, kValueBlockBytes) and are flagged kValueOnly: their value is
// where `pointer` would be, they answer themselves (get identity, no destroy) and
// nothing of an object's tracking applies to them. Read `pointer`, `get` and
// `destroy` through the functions below unless the block is known to be whole.
struct Userdata {
    ClassRecord* record;
    uint8_t flags;
    // `destroyed`, `magic` and everything after `destroy` are private to the layer.
    bool destroyed;
    uint32_t magic;

    // The object, or a heap holder through which `get` reaches it.
    void* pointer;
    GetFunction get;
    // Run when collected.
    DestroyFunction destroy;
    // Named by the error a destroyed object raises.
    const char* className;
    // An engine object whose deletion invalidates this block, and the other live
    // blocks of the same object.
    const engine::class_base* tracked;
    Userdata* previousOfObject;
    Userdata* nextOfObject;
    // While the engine owns a tracked object: a registry reference that keeps this
    // block alive, so that every later push of the object hands it out again, taken
    // on the state's main thread `refState` (whose registry tells the states apart,
    // whatever thread pushes). LUA_NOREF otherwise.
    lua_State* refState;
    int selfRef;
};

inline constexpr size_t kValueBlockBytes = offsetof(Userdata, pointer);
static_assert(kValueBlockBytes % 8 == 0, "the value after a block's head must be 8-aligned");

// Where a value pushed by copy lives in its userdata.
inline void* valueStorage(Userdata* u) {
    return reinterpret_cast<char*>(u) + ((u->flags & kValueOnly) ? kValueBlockBytes : sizeof(Userdata));
}

// get of plain objects.
void* identity(void* pointer);

// What the block holds (`pointer`): the object, its holder, or the stored value.
inline void* storedPointer(Userdata* u) { return (u->flags & kValueOnly) ? valueStorage(u) : u->pointer; }
inline GetFunction getFunctionOf(const Userdata* u) { return (u->flags & kValueOnly) ? &identity : u->get; }
inline DestroyFunction destroyFunctionOf(const Userdata* u) { return (u->flags & kValueOnly) ? nullptr : u->destroy; }
// The object the block stands for (through get).
inline void* objectOf(Userdata* u) { return (u->flags & kValueOnly) ? valueStorage(u) : u->get(u->pointer); }

// The block of the value at `index` when this layer made it; null for anything
// else (other userdata included).
Userdata* userdataAt(lua_State* L, int index);

// Runs `push` protected: true with its one value on top, or false with the error
// value on top (a memory error at the limit) instead of a jump past the caller.
bool protectedPush(lua_State* L, void (*push)(lua_State* L, void* data), void* data);

// Pushes a userdata (nil for a null pointer) with the metatable of `record`,
// which must be bound. With `tracked` (the object as a reflected engine object),
// the userdata goes stale when the object is deleted. A not-owned push of a
// tracked object hands out the userdata of an earlier push of the same object,
// record, holder and flags: such a userdata lives as long as the object (or the
// state). A push that hands over an object (owned) or a holder releases it when
// the userdata cannot be made (at the memory limit) and then raises the memory
// error: nothing the caller handed in is lost.
void pushObject(lua_State* L, void* pointer, ClassRecord* record, GetFunction get, DestroyFunction destroy, bool owned,
                bool isConst, const engine::class_base* tracked = nullptr);

// Starts loading what the next push of `object` looks up first, for a caller that
// knows it will push many objects in an order of its own (the tick walk). Does
// nothing off the scripting thread.
void prefetchPush(const engine::class_base* object);

// The engine steps the collector after each present, on the view's present thread
// while the main thread waits. Engine objects belong to the main thread, and some
// check it (a world's pool): an object that a collection off the state's thread
// would delete or release is kept for that thread instead, which deletes it here,
// at the start of its next frame, or when the state closes. Script finalizers of
// such a collection wait likewise and run here first.
void runDeferredDestructions();

// Pushes a new Lua-owned userdata of `record` with room for a value of `bytes`
// (aligned for any value of at most 8-byte alignment) after its block, and
// answers that room (null, with nil pushed, when the class is not bound). The
// caller constructs the value there and then, when `finalized`, sets the block's
// destroy function; a value that needs no destroying gets no finalizer.
void* pushValueStorage(lua_State* L, ClassRecord* record, size_t bytes, bool isConst = false, bool finalized = false);

// For a constructor of a plain (untracked) object: pushes a userdata of `record`
// that holds no object yet, so that Lua's allocation, which may raise, comes
// before the object is made and nothing leaks when it fails. Give it the object
// with holdObject; popped or collected before, it destroys nothing. Null, with nil
// pushed, when the class is not bound.
Userdata* pushObjectBlock(lua_State* L, ClassRecord* record);
void holdObject(Userdata* u, void* pointer, GetFunction get, DestroyFunction destroy, bool owned, bool isConst);

// Turns every live userdata of `object` stale without deleting it: an object lent
// to scripts for one call raises "attempt to use a destroyed ..." when a script
// uses what it kept of it afterwards. The next push makes a fresh userdata.
void expire(const engine::class_base* object);

// The object (through get); null when the value is not an object userdata.
// Raises when the object was destroyed.
void* toObject(lua_State* L, int index);
// toObject of a value one of the tests below accepted in this call: the block is
// known to be this layer's, so only the stale check remains.
void* toTestedObject(lua_State* L, int index);
// The pointer field: the holder for wrapped objects. Raises as toObject.
void* toRawPointer(lua_State* L, int index);
// Clears the owned bit and answers the object: the engine now owns it. Called once
// the engine has taken it: the reference that keeps its userdata may fail for
// memory, which must leave the object owned by someone.
void* releaseObject(lua_State* L, int index);

// Whether `r` is `record` or derives from it.
inline bool isOrDerives(const ClassRecord* r, const ClassRecord* record) {
    for (; r; r = r->base)
        if (r == record) return true;
    return false;
}

bool isObjectOf(lua_State* L, int index, const ClassRecord* record);
// A block of `record` (or a class below it) whose object is gone: deleted by the
// engine, or the block collected.
bool isDestroyedObjectOf(lua_State* L, int index, const ClassRecord* record);
bool isMutableObjectOf(lua_State* L, int index, const ClassRecord* record);
bool isExactly(lua_State* L, int index, const ClassRecord* record);
bool hasDestroyFunction(lua_State* L, int index, DestroyFunction destroy);

// "bad argument N to 'f' (T expected, got U)". Raises.
int argError(lua_State* L, int argument, const char* expectedType);
// "no matching overloaded function for 'f(U, V)'" over all arguments. Raises.
int noMatchingOverload(lua_State* L);
const char* currentFunctionName(lua_State* L);
// The running native function's name as Lua knows it from the call; null where
// the call gives none (an accessor or an operator, run by a metamethod).
const char* knownFunctionName(lua_State* L);
// The class name of an object userdata ("const " first when const), else Lua's
// type name. A composed name lives in a static buffer until the next call.
const char* typeNameAt(lua_State* L, int index);
// The demangled name of a native type, as argError expects it.
const char* typeName(const std::type_info& type);

// Metamethods and helpers of bound classes.
int instanceIndex(lua_State* L);
int instanceNewIndex(lua_State* L);
int classTableNewIndex(lua_State* L);
int instanceGc(lua_State* L);
int instanceEq(lua_State* L);
// Copies the string-keyed functions (and accessors: light userdata) of the table
// on top into the table below it where that lacks the key, then pops the top
// table.
void inheritMembers(lua_State* L);

// The text of a refused member binding, in a static buffer.
const char* bindingErrorMessage(const char* className, const char* member, const ClassRecord* binderRecord);

enum PropertyFlags : int { kPropertyRead = 1, kPropertyWrite = 2 };

// The quick form of a property's getter or setter, which "__index" and
// "__newindex" call with the live block they checked at 1 (the key at 2, a written
// value at `valueIndex`). It answers the count of results it pushed, or -1 with
// nothing pushed when it leaves the access to the checked function, which then
// raises what it always raises (a read-only object written, a value of the wrong
// type).
using FastAccess = int (*)(lua_State* L, Userdata* self, int valueIndex);

// ---- What was bound
//
// The layer records every member it binds, per state and per table, so that the
// script API's reference is written from the bindings themselves (the generator
// in tools/). A description is a string literal, given where the name does not
// say enough.

enum class MemberKind : uint8_t {
    // Class(...) through the class table's __call.
    Constructor,
    // obj:name(...), metamethods of objects ("__add", "__tostring") included.
    Method,
    // Table.name(...): class functions and the functions of plain tables.
    Function,
    // obj.name reads; obj.name = v writes.
    Getter,
    Setter,
    // Table.name: a value set once.
    Constant,
};

struct MemberRecord {
    MemberKind kind;
    std::string name;
    // What Lua calls; null for a constant.
    lua_CFunction function = nullptr;
    // A constant's value as a script would write it ("2", "\"en\"", "true").
    std::string value;
    const char* description = nullptr;
};

struct TableRecord {
    // "" for the global table, the name of a class or a global table, "Outer.Inner"
    // for a table inside one.
    std::string path;
    // The class; null for a plain table.
    const ClassRecord* record = nullptr;
    const char* description = nullptr;
    // In binding order; a member bound again under its name and kind replaces the
    // earlier one in Lua, and comes again here.
    std::vector<MemberRecord> members;
};

// The tables bound in this state, in the order they were first bound.
const std::vector<TableRecord>& boundTables(lua_State* L);

// The signatures of a generated function, one text per overload: "(number, v2f) ->
// boolean"; for a method, self is left out. A getter or setter answers its
// property's type alone.
using SignatureFunction = void (*)(bool method, std::vector<std::string>& out);
void setSignature(lua_CFunction function, SignatureFunction signature);
// Empty for a function written by hand.
std::vector<std::string> signaturesOf(lua_CFunction function, bool method);

class ClassBinder {
public:
    ClassBinder(const Table& table, ClassRecord* record) : m_table(table), m_record(record) {}

    ClassBinder& staticFunction(const char* name, lua_CFunction fn, const char* description = nullptr);
    ClassBinder& method(const char* name, lua_CFunction fn, const ClassRecord* record,
                        const char* description = nullptr);
    // Lua argument 1 of the constructor is the class table.
    ClassBinder& constructor(const ClassRecord* record, lua_CFunction fn, const char* description = nullptr);
    ClassBinder& property(const ClassRecord* record, const char* name, lua_CFunction getter, lua_CFunction setter,
                          int flags, const char* description = nullptr);
    ClassBinder& getter(const ClassRecord* record, const char* name, lua_CFunction fn,
                        const char* description = nullptr, FastAccess fast = nullptr);
    ClassBinder& setter(const ClassRecord* record, const char* name, lua_CFunction fn,
                        const char* description = nullptr, FastAccess fast = nullptr);
    ClassBinder& metamethod(lua_CFunction fn, const char* name, const char* description = nullptr);
    ClassBinder& pseudoMethod(lua_CFunction fn, const char* name, const char* description = nullptr);
    // Pushes the target table and the name; push the value, then call endConstant.
    void beginConstant(const char* name);
    void endConstant(const char* description = nullptr);
    // The one-line description of the class or table.
    ClassBinder& describe(const char* description);

    // The table under `name` in the context's table, made when missing.
    static ClassBinder subTable(const ClassBinder& context, const char* name);

    const Table& table() const { return m_table; }
    ClassRecord* record() const { return m_record; }

private:
    bool checkRecord(const ClassRecord* record, const char* member);
    void setInInstanceMetatable(const char* subTable, const char* name, lua_CFunction fn);
    // Where "__index" or "__newindex" finds the accessor: the instance metatable
    // for a getter (unless a method holds the name), the setters' table for a setter.
    void setAccess(bool isSetter, const char* name, lua_CFunction fn, FastAccess fast);
    void setInClassMetatable(const char* name, lua_CFunction fn);
    // The record of this binder's table in its state, found or made at first use.
    TableRecord* tableRecord();
    void remember(MemberKind kind, const char* name, lua_CFunction fn, const char* description);

    Table m_table;
    ClassRecord* m_record;
    // The path of a plain table made through subTable; found from the table otherwise.
    std::string m_path;
    bool m_pathKnown = false;
};

ClassBinder bindClass(const Table& context, const char* name, ClassRecord* record, ClassRecord* base);
// The Lua names of the classes bound in this state, in binding order (diagnostics
// and tests).
std::vector<const char*> boundClassNames(lua_State* L);

// Typed pushes.

// A class whose destructor only its owner may call (an audio system, a channel
// group of the sound kit) is never owned by Lua, so nothing here deletes it.
template <class T>
void destroyObject(Userdata* userdata) {
    if (!(userdata->flags & kOwned)) return;
    if constexpr (!std::is_destructible_v<T>)
        return;
    else if constexpr (std::is_base_of_v<engine::class_base, T>)
        delete static_cast<T*>(static_cast<engine::class_base*>(userdata->pointer));
    else
        delete static_cast<T*>(userdata->pointer);
}

// A plain object; an engine object also goes stale when deleted. Engine objects
// are stored as their class_base address, which every reader casts from, so a
// class whose first base is not class_base is read at the right address.
template <class T>
void pushObject(lua_State* L, T* object, ClassRecord* record, bool owned, bool isConst) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_base_of_v<engine::class_base, U>) {
        auto* base = static_cast<engine::class_base*>(const_cast<U*>(object));
        pushObject(L, base, record, &identity, &destroyObject<U>, owned, isConst, base);
    } else {
        pushObject(L, const_cast<U*>(object), record, &identity, &destroyObject<U>, owned, isConst);
    }
}

// As its most-derived bound class.
template <class T>
void pushObject(lua_State* L, T* object, bool owned, bool isConst) {
    pushObject(L, object, classRecordOf(object), owned, isConst);
}

template <class T>
void* getShared(void* holder) {
    T* object = static_cast<std::shared_ptr<T>*>(holder)->get();
    if constexpr (std::is_base_of_v<engine::class_base, std::remove_cv_t<T>>)
        return const_cast<engine::class_base*>(static_cast<const engine::class_base*>(object));
    else
        return const_cast<std::remove_cv_t<T>*>(object);
}

template <class T>
void destroyShared(Userdata* userdata) {
    delete static_cast<std::shared_ptr<T>*>(userdata->pointer);
}

// One reference per userdata, dropped when collected.
template <class T>
void pushShared(lua_State* L, const std::shared_ptr<T>& object, ClassRecord* record, bool isConst) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    pushObject(L, new std::shared_ptr<T>(object), record, &getShared<T>, &destroyShared<T>, false, isConst);
}

template <class T>
void destroyStoredValue(Userdata* userdata) {
    static_cast<T*>(userdata->pointer)->~T();
}

// A Lua-owned copy of a value, stored in its userdata: made and dropped by the
// thousand per frame, it costs one block of the state's allocator, which the
// memory limit counts.
template <class T>
void pushValue(lua_State* L, const T& value, ClassRecord* record, bool isConst = false) {
    static_assert(alignof(T) <= 8, "values of stricter alignment need a holder");
    void* storage = pushValueStorage(L, record, sizeof(T), isConst, !std::is_trivially_destructible_v<T>);
    if (!storage) return;
    new (storage) T(value);
    if constexpr (!std::is_trivially_destructible_v<T>) {
        // Set once the value exists: a copy that throws leaves nothing to destroy.
        static_cast<Userdata*>(lua_touserdata(L, -1))->destroy = &destroyStoredValue<T>;
    }
}

}  // namespace qvlb
