#pragma once
// The hardening of the script sandbox: library functions that hostile arguments
// could crash, hang or use to load unchecked bytecode, replaced by checked ones.
// Internal to the Lua area.

#include <lua.hpp>

namespace engine::lua {

// Replaces, in the opened libraries of `L`: loadstring (binary chunks refused),
// unpack, table.insert, string.rep, os.date, the pattern functions of string
// (find, match, gmatch and its old name gfind, gsub: recursion bounded by the C
// stack, work by a step budget and the deadline), pcall, xpcall and
// coroutine.resume (a timeout passes through), coroutine.wrap (bounded nesting),
// setfenv (level 0 refused) and newproxy (finalizers run protected, under the
// state's hooks, on the state's thread only); protects the string metatable; removes package.loadlib. False
// when that fails (out of memory).
bool installSandbox(lua_State* L);

// Runs, on the state's thread, the finalizers queued for the next frame: of proxies
// that a collection on another thread kept for it, or that a collection the engine
// started found where they had no room to start (all under one deadline, in the
// order they were queued; those queued meanwhile wait for the next call). Nothing
// elsewhere or when none waits.
void runQueuedFinalizers(lua_State* L);

// Lua refused its own call of a __gc at its bound on nested native calls: the
// collection ran where the code that allocated had no call left, the refusal is
// raised there, and Lua never calls that __gc again. Called by a message handler
// that sees "C stack overflow" raised (the refused call's function and object are
// then the last values of the frame that raised): a proxy of a collection the
// engine started is queued, and its finalizer runs at the next frame; an engine
// object is destroyed then (see qvlb::detail::destroyLuaRefused). True when the
// failure is such a refusal in a collection the engine started: no chain of the
// script's met the bound, and the code that allocated meets an ordinary error.
bool takeOverLuaRefusedFinalizer(lua_State* L);

// Runs the finalizers of proxies that a collection the engine started inside a
// finalizer found, once no finalizer runs any more (see lua_sandbox.cpp); called
// by every __gc of the engine's as its finalizer ends. Nothing otherwise.
void runWaitingFinalizers(lua_State* L);

// Work a single pattern search may do before it fails with "pattern too complex",
// on top of a share proportional to the subject's length. For tests and fuzzing.
void setPatternStepLimit(long steps);

}  // namespace engine::lua
