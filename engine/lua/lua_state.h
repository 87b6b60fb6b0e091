#pragma once
// The one Lua interpreter of the process. It runs in a sandbox: a reduced set of
// standard libraries, nothing that reaches the file system or other processes,
// modules loaded only through the engine's file system (scheme "lua"), precompiled
// chunks only from verified schemes, library functions that hostile arguments could
// crash or hang replaced by checked ones, a memory limit and a deadline. Every part
// of the program registers its script bindings when the
// "LuaState_getOnRegisterBindingsEvent" event fires.
//
// The deadline: every native entry into Lua (a chunk, a require, a callback, a
// method called by name, a collector step, a finalizer) holds a ScriptEntry. A
// watchdog thread times the outermost one (entries read no clock: the frame makes
// one per actor tick); once it has run past the timeout the watchdog arms a count
// hook that raises "script timeout", which the sandbox's pcall, xpcall and
// coroutine.resume pass on instead of catching. Nested entries share the outermost
// deadline. Entries that finish in time pay nothing for the hook. Time the process
// spends stopped (Ctrl-Z, a debugger) is no script's: the watchdog's clock leaves
// it out (RunningClock), so a call under way then goes on once the process does.
//
// An outermost entry during which the heap reached the memory limit ends with a full
// collection, so that the next script (often another object's) finds the room the
// failed one left. A block larger than the limit itself says nothing of the heap:
// its refusal collects nothing.

#include <cstddef>
#include <cstdint>
#include <lua.hpp>

namespace evt {
class Event;
}

namespace engine::lua {

class LuaState {
public:
    // The process-wide instance, built on first use (not initialized).
    static LuaState& instance();

    LuaState() = default;
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Builds the sandboxed state; with `registerBindings` also registers the script
    // bindings. True on success, or at once when already initialized.
    bool initialize(bool registerBindings);
    void shutdown();

    explicit operator bool() const { return initialized && state; }

    // Full collection; 0 without a state.
    int collectGarbage();
    // `times` full collections for the heap's room, after a block was refused at the
    // memory limit; none while the last gave back less than a sixteenth of the limit
    // and the heap has grown less than half the engine's reserve since: it is full
    // of what scripts keep alive, and calls that fail one after another then fail at
    // once rather than pay a collection each for nothing.
    void collectForRoom(int times);
    void stopGarbageCollector();
    void restartGarbageCollector();
    // One incremental step, run protected: a failing finalizer is reported.
    void stepGarbageCollector(int stepSize);

    // Runs `text` as a chunk; false when it does not load or fails.
    bool runString(const char* text);

    // Whether the state is being closed: its finalizers run, and nothing made now
    // would ever be finalized, so the binding layer hands scripts nothing that only
    // a finalizer would release.
    static bool closing();

    // Whether the caller is the thread that initialized the state (the main
    // thread), or no state is open. Engine objects belong to that thread.
    static bool onStateThread();

    // "LuaState_getOnRegisterBindingsEvent": fired by initialize with this LuaState.
    static evt::Event& getOnRegisterBindingsEvent();

    // The lua_Alloc of the state: small blocks from a pool of size classes (see
    // block_pool.h), others from the heap. Blocks never shrink. Answers null when
    // the request would pass the memory limit or memory is exhausted.
    static void* allocate(void* userData, void* block, size_t oldSize, size_t newSize);

    // Bytes the interpreter may hold at once (256 MB unless changed). Takes effect
    // for growth from the next allocation on.
    static void setMemoryLimit(size_t bytes);
    static size_t getMemoryLimit();
    // Bytes currently held through `allocate`.
    static size_t getMemoryInUse();
    // Blocks `allocate` has refused at the memory limit so far, each one that would
    // fit the limit (not one larger than the limit itself): a call that failed while
    // this grew failed for what the heap holds, whatever its message says.
    static uint64_t getRefusedBlocks();
    // Bytes the engine's own native calls may use beyond the limit between script
    // entries (references, pushes before a protected call): a script that fills the
    // limit must not make them fail unprotected, which would end the process.
    static constexpr size_t kEngineReserve = size_t(1) << 20;
    // Bytes of a script source read whole by path (a scene file of the launch
    // options): far above any script, and refused before it could fill the heap.
    static constexpr size_t kMaxSourceFileBytes = size_t(16) << 20;

    // Seconds a native entry into Lua may run (10 unless changed); 0 or less runs
    // without a deadline. Applies from the next outermost entry on.
    static void setScriptTimeout(double seconds);
    static double getScriptTimeout();
    // Any thread, for a process that must end within a bound: once `seconds` from
    // now have passed (time the process spends stopped left out, as for every
    // deadline), the entry under way and every later one is stopped as a
    // timeout stops one (within a look of the watchdog), whatever its own deadline.
    // For the rest of the process; an earlier end already set stays.
    static void endScriptsWithin(double seconds);

    bool initialized = false;
    lua_State* state = nullptr;

    // Log the error value on top (or an empty text when it is not a string); the
    // error handler of every protected call made here.
    static int errorFunction(lua_State* L);
    static int panic(lua_State* L);
    static void reportError(const char* text);
    // The package loader over the "lua" scheme.
    static int moduleLoader(lua_State* L);

    // Calls the function on top with no arguments and results, under the error
    // function at `errorFunctionIndex` (0: none). A failure is written to the log
    // once: by the handler, or here (the message alone) when the handler did not
    // run. False on failure; the error value is popped.
    bool pcallReporting(int errorFunctionIndex);

private:
    bool openLibrary(lua_CFunction open);
    // Makes `state` the one the deadline watchdog arms (or forgets it).
    void watchState(bool watched);
    int callCollector(lua_CFunction fn, int argument);
};

// Held by native code around each call into Lua (construct it right before the
// protected call, after the pushes). Not copyable; never crosses a Lua error.
//
// Lua bounds the native calls nested in one another (about 200, "C stack
// overflow"), counting them per thread: a thread carries the count of the code
// that resumes it. Each entry carries the count of the thread whose script code
// runs now (the innermost, `running`) into the thread it runs on, for the time of
// the call, so that the bound holds across every native path into scripts
// (callbacks, finalizers, coroutines) and the native stack cannot overflow first.
class ScriptEntry {
public:
    // `L`: the Lua thread the call runs on, when it may be another than the
    // state's main thread (the watchdog then arms it too); `freshThread`: a thread
    // made for this call, whose own count nothing needs afterwards; `timeout`: for
    // an outermost entry, seconds it may run when fewer than the script timeout;
    // below 0 for the timeout.
    explicit ScriptEntry(lua_State* L = nullptr, bool freshThread = false, double timeout = -1);
    ~ScriptEntry();
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;

    // Whether the outermost entry has run past its deadline (as the watchdog saw it:
    // late by at most an eighth of the timeout), or was ended by `end`. The one
    // place that decides it: from then on every nested entry refuses to start,
    // every script failure inside is left to the outermost entry to report, and
    // script code raises at its next instruction (the code a nested entry returns
    // to as well), so the whole tree of nested calls unwinds to the outermost
    // entry, which reports once.
    static bool pastDeadline();
    // Any thread: a number for the outermost entry under way that no other
    // outermost entry of the process has had, 0 while none is. The same number seen
    // twice: that call has not returned in between.
    static uint64_t outermostUnderWay();
    // Ends the tree as a timeout does, with `message` (copied) in place of "script
    // timeout": for a refusal that must end the whole tree of nested deliveries, as a
    // stack overflow would. The tree is the outermost entry's, or, inside a finalizer
    // of a collection the engine started, that finalizer's: the code it interrupted
    // goes on. Nothing without an entry.
    // `L`: the thread that was running, whose position the report names (the
    // innermost script's when null).
    static void end(const char* message, lua_State* L = nullptr);

    // How the protected call this entry holds ended, given lua_pcall's or
    // lua_resume's status on `L` (the error value on top when it failed); answers
    // the status its caller acts on, reporting a failure after the entry as for
    // any failed call. An outermost entry past its deadline fails even when its
    // function returned (a stopped nested call can return to code that raises
    // nothing more): its results above `base` give way to the tree's message,
    // passed through the error handler at `handler` (0: none) as a raised one
    // would be. An outermost entry whose caller never calls this reports a timeout
    // itself when it ends.
    int finish(lua_State* L, int status, int base, int handler);
    // Lua gives a memory error no position: a bare "not enough memory" on top of
    // `L` gets where the script ran out (the block refused last, inside this entry),
    // so that its report names the line as any other failure's does. A script's
    // pcall still sees Lua's words.
    static void nameMemoryError(lua_State* L);
    // A protected call inside an entry (a script's pcall, xpcall or resume, a
    // native caller that goes on) failed for memory: what the failed code held is
    // garbage now, collected at once so that the code that caught it has its room.
    static void memoryErrorCaught();
    // Whether code runs under an entry: the memory limit then holds strictly.
    static bool active();
    // Whether a script failure seen now, by native code that made a nested call, is
    // the outermost entry's to report: the entry is ending and this is inside it.
    static bool unwinding() { return active() && pastDeadline(); }
    // For a protected call inside an entry that failed with `status`: whether the
    // failure is passed on rather than caught, as the entry is ending.
    static bool passesOn(int status) { return status != 0 && pastDeadline(); }
    // Raises "script timeout" (or the message given to `end`) with the position of
    // the running function.
    static int raiseTimeout(lua_State* L);
    // Whether a native call into scripts may start now. When the outermost entry is
    // ending it may not: the call's function and its `argumentCount` arguments are
    // replaced by an error value, as a failed lua_pcall leaves them, and the script
    // that called into native code raises as soon as it runs again.
    static bool admit(lua_State* L, int argumentCount);

    // Lua's bound on nested native calls met inside a nested entry ends the whole
    // tree, as the delivery bound does: caught, the overflow would let every level
    // go on to its next call into scripts, which overflows again. Only a failure
    // raised at the bound counts, not a script's error with the same words (Lua
    // raises "C stack overflow" when a thread's count reaches 200, and, for a call
    // made while handling that, "error in error handling" at 225):
    // - `raised`: from the message handler of a protected call, which runs where the
    //   failure on top of `L` is raised, one call deeper;
    // - `messageHandler`: a message handler that only does that, for protected calls
    //   of the engine's that have none of their own;
    // - `resumeFailed`: a resume of the coroutine `co` that failed with `status`
    //   and `message`: a failed coroutine keeps the count it failed at;
    // - `overflowed`: the engine's own bound on nesting was met.
    static void raised(lua_State* L);
    static int messageHandler(lua_State* L);
    static void resumeFailed(lua_State* co, int status, const char* message);
    static void overflowed();

    // Around a resume of the coroutine `L` by script code (no C++ object may live
    // across it): script code runs on it meanwhile. Answers the thread that ran
    // before, for leaveThread.
    static lua_State* enterThread(lua_State* L);
    static void leaveThread(lua_State* L, lua_State* previous);

    // Around a finalizer (a __gc of the engine's) that a collection runs on `L`. Lua
    // turns hooks off on that thread until the finalizer returns, so no deadline
    // could stop script code there: a native call into scripts made meanwhile runs
    // on a thread of its own (`finalizing`). Called from the __gc itself, which
    // tells from the code it interrupted whether a script asked for the collection
    // (engineCollects), or with what the caller knows of it.
    static void enterFinalizer(lua_State* L);
    static void enterFinalizer(lua_State* L, bool engineCollected);
    // Whether the collection that runs the __gc at level 0 of `L` is one the engine
    // started (at a mark, where a memory error was caught, between frames) or Lua's
    // own pacing did, rather than a script's collectgarbage.
    static bool engineCollects(lua_State* L);
    static void leaveFinalizer();
    static bool finalizing(lua_State* L);
    // Whether the innermost finalizer under way is of a collection the engine started.
    static bool engineFinalizing();
    // Whether a finalizer runs now (on any thread).
    static bool inFinalizer();

    // A finalizer was not run, as its tree had ended: the outermost entry says how
    // many with its report.
    static void finalizerNotRun();
    // A report left to the outermost entry (unwinding): the first that names how
    // the tree ended, with the position where it stopped, is what that entry
    // reports when it has no failure of its own to report (the finalizers of a
    // collection or of the close, a native function that returned).
    static void silenced(const char* text);

private:
    lua_State* m_thread = nullptr;
    lua_State* m_runsOn = nullptr;
    lua_State* m_previousRunning = nullptr;
    lua_State* m_keeper = nullptr;
    // Keeps the count of nested native calls this entry began at, when nested.
    lua_State* m_start = nullptr;
    lua_State* m_previousStart = nullptr;
    bool m_previousRoot = false;
    int m_previousRootDepth = 0;
    bool m_outermost = false;
    bool m_finished = false;
};

// Held by a binding around native code that a script called and that uses the Lua
// API outside protected mode (a handler copying references, pushing its answers
// into the script's tables): a memory error there would jump past the native
// frames and skip their destructors. Meanwhile allocations may use
// LuaState::kEngineReserve beyond the limit, as between entries, until a script
// entry nested in it begins (a callback into the script is held to the limit).
class NativeSection {
public:
    NativeSection();
    ~NativeSection();
    // Whether native code runs directly in a section now (no script entry began in
    // the innermost one).
    static bool active();
    NativeSection(const NativeSection&) = delete;
    NativeSection& operator=(const NativeSection&) = delete;

private:
    int m_previous;
};

}  // namespace engine::lua
