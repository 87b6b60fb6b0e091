#pragma once
// The one Lua interpreter of the process. It runs in a sandbox: a reduced set of
// standard libraries, nothing that reaches the file system or other processes,
// modules loaded only through the engine's file system (scheme "lua"), precompiled
// chunks only from verified schemes, library functions that hostile arguments could
// crash or hang replaced by checked ones, and a memory limit. Every part of the
// program registers its script bindings when the "LuaState_getOnRegisterBindingsEvent"
// event fires.

#include <cstddef>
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
    void stopGarbageCollector();
    void restartGarbageCollector();
    // One incremental step, run protected: a failing finalizer is reported.
    void stepGarbageCollector(int stepSize);

    // Runs `text` as a chunk; false when it does not load or fails.
    bool runString(const char* text);

    // "LuaState_getOnRegisterBindingsEvent": fired by initialize with this LuaState.
    static evt::Event& getOnRegisterBindingsEvent();

    // The lua_Alloc of the state. Blocks never shrink. Answers null when the
    // request would pass the memory limit or the heap is exhausted.
    static void* allocate(void* userData, void* block, size_t oldSize, size_t newSize);

    // Bytes the interpreter may hold at once (256 MB unless changed). Takes effect
    // for growth from the next allocation on.
    static void setMemoryLimit(size_t bytes);
    static size_t getMemoryLimit();
    // Bytes currently held through `allocate`.
    static size_t getMemoryInUse();

    bool initialized = false;
    lua_State* state = nullptr;

    // Log the error value on top (or an empty text when it is not a string); the
    // error handler of every protected call made here.
    static int errorFunction(lua_State* L);
    static int panic(lua_State* L);
    static void reportError(const char* text);
    // The package loader over the "lua" scheme.
    static int moduleLoader(lua_State* L);

private:
    bool openLibrary(lua_CFunction open);
    bool pcallReporting(int errorFunctionIndex);
};

}  // namespace engine::lua
