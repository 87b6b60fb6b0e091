#pragma once
// Handles on Lua values kept in the registry, and native calls into scripts.
// Each handle owns one registry reference: a copy takes a new one, destruction
// releases it. Handles must not outlive their lua_State.
//
// A handle keeps the main thread of the engine's state, whatever thread made it:
// the registry is the state's, but a coroutine that made a reference may be
// collected while the reference lives on, and every later push, call or release
// through it would touch freed memory.

#include <lua.hpp>

#include <type_traits>

namespace qvlb {

class Function;

// The thread a reference made on `L` is kept with: the main thread of the engine's
// state when `L` is one of its coroutines; `L` otherwise.
lua_State* anchorThread(lua_State* L);

// Gives back the memory of references released in bulk (the work of a runaway that
// was dropped): the registry's array keeps the length it once had, however many of
// its slots are free. Once many were released and they make up most of it, the free
// slots are emptied and the array shrinks to what is still referenced. Called
// between frames on the state's thread; cheap when there is nothing to give back.
void trimReferences(lua_State* L);

class Ref {
public:
    Ref() = default;
    // Adopts an existing registry reference; takes no new one.
    Ref(lua_State* state, int reference) : L(anchorThread(state)), ref(reference) {}
    Ref(const Ref& other);
    Ref(Ref&& other) noexcept : L(other.L), ref(other.ref) {
        other.L = nullptr;
        other.ref = LUA_NOREF;
    }
    Ref& operator=(const Ref& other);
    Ref& operator=(Ref&& other) noexcept;
    ~Ref();

    // Empty handles equal only each other; otherwise Lua equality of the values,
    // metamethods included (a failing __eq is reported and reads as unequal).
    bool operator==(const Ref& other) const;
    bool operator!=(const Ref& other) const { return !(*this == other); }

    // Pushes the value onto `state`; nil for an empty handle.
    void push(lua_State* state) const;
    bool empty() const { return L == nullptr; }

    lua_State* L = nullptr;
    int ref = LUA_NOREF;
};

class Table : public Ref {
public:
    // Walks the pairs in Lua's next order. Each step takes two new references.
    class iterator {
    public:
        iterator() = default;
        explicit iterator(const Table& table);
        iterator& operator++();
        // Same key and value, and the same table unless either table is empty:
        // an iterator that ran off the end equals Table::end().
        bool operator==(const iterator& other) const;
        bool operator!=(const iterator& other) const { return !(*this == other); }

        Ref table;
        Ref value;
        Ref key;
    };

    Table() = default;
    // A new empty table; stays empty with a null state.
    explicit Table(lua_State* state);
    Table(lua_State* state, int reference) : Ref(state, reference) {}

    iterator begin() const { return iterator(*this); }
    const iterator& end() const;

    // The function found under `name` by ordinary indexing (metatables consulted),
    // or an empty Function. Leaves the stack as it was.
    Function getFunction(const char* name) const;
    // When the value under `name` is a table, references it in `out` and answers
    // true. Leaves the stack as it was.
    bool tryGetTable(Table& out, const char* name) const;
};

// The table of globals, looked up as "_G".
Table globals(lua_State* L);

class Function : public Ref {
public:
    using Ref::Ref;

    // Calls the function that the caller pushed below `argumentCount` arguments,
    // with no results. On failure reports the error text once and answers false;
    // the stack is balanced either way. False without a state.
    bool pcall(int argumentCount) const;
    // Pushes this function and calls it without arguments.
    bool operator()() const;
};

// The text of the error value on top of the stack, which it pops when it is a
// string; empty otherwise (the value then stays). Points into a static buffer.
const char* formatLuaError(lua_State* L);

// A native call into scripts from another area: push the error handler (the
// message, or a description of a non-string error value, followed by a stack
// traceback), then the function and its arguments, and call with the handler's
// index. The call runs under the script deadline; the answer is lua_pcall's.
void pushErrorHandler(lua_State* L);
int callScript(lua_State* L, int argumentCount, int resultCount, int handler);

// Where reports go: call errors of scripts, and binding errors. A null function
// restores the default (puts). Each returns the one it replaces.
using ReportFunction = void (*)(const char* text);
ReportFunction setCallErrorReportFunction(ReportFunction report);
ReportFunction setBindErrorReportFunction(ReportFunction report);
// A report of a call error is written at once. The same report (byte for byte,
// traceback and all: one failing function reached from two callers makes two)
// made again in the same frame, whatever came between (other reports, other lines
// of the log), is counted instead of written, and each count is written as one
// line, "<first line> (159 more times)", when the frame ends, when the process ends,
// before a line of the shell's about an interrupt and before a Lua panic's line
// (endReportRepeats); the next frame writes it again the first time it comes. The
// count of a report that shares its first line with another kept one names the
// line of its traceback where they part, the caller's: "<first line> (159 more
// times, from game.lua:20: in function 'spawn')".
// Reports too long to keep (2 KB), and those past the frame's first 256 different
// ones or its 64 KB of them, are each written.
void reportCallError(const char* text);
void reportBindError(const char* text);
// Writes the count of each report's repeats not written, if any, and starts the
// next frame's reports. Any thread; the frame loop calls it as a frame ends, the
// state's shutdown and the process's exits as they end.
void endReportRepeats();

// Calls table[method](table, ...) where `pushArguments` pushes the further
// arguments (the object first, as a rule) and answers how many. A method that is
// missing or not a function is no error: nothing is called and false comes back.
// A script error is reported and gives false. The stack is balanced on return.
bool callMethod(const Table& table, const char* method, int (*pushArguments)(lua_State*, void*), void* context);

template <class PushArguments>
bool callMethod(const Table& table, const char* method, PushArguments&& pushArguments) {
    using F = std::remove_reference_t<PushArguments>;
    return callMethod(
        table, method, [](lua_State* L, void* f) -> int { return (*static_cast<F*>(f))(L); },
        const_cast<void*>(static_cast<const void*>(&pushArguments)));
}

// callMethod for one method on table after table (the frame's walk over every
// actor's "tick"): the error handler and the interned name stay on the stack for
// the caller's whole life, and a table whose method is found by raw lookups (its
// own field, or through metatables whose "__index" are tables) is searched without
// a protected call. A call behaves as callMethod's in every other way; when the
// stack below the caller's slots was cut meanwhile, it is callMethod's.
class MethodCaller {
public:
    MethodCaller(lua_State* L, const char* method);
    // Takes the two slots off the stack.
    ~MethodCaller();
    MethodCaller(const MethodCaller&) = delete;
    MethodCaller& operator=(const MethodCaller&) = delete;

    lua_State* state() const { return L; }

    bool call(const Table& table, int (*pushArguments)(lua_State*, void*), void* context);
    template <class PushArguments>
    bool call(const Table& table, PushArguments&& pushArguments) {
        using F = std::remove_reference_t<PushArguments>;
        return call(
            table, [](lua_State* L, void* f) -> int { return (*static_cast<F*>(f))(L); },
            const_cast<void*>(static_cast<const void*>(&pushArguments)));
    }

private:
    // Replaces the table on top by its method (nil when it has none); false, with
    // the table left, when the lookup needs ordinary indexing (an "__index" that is
    // no table).
    bool rawLookup();

    lua_State* L;
    const char* m_method;
    // The handler's slot; the name is in the next.
    int m_handler;
};

}  // namespace qvlb
