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

// Runs, on the state's thread, the finalizers of proxies that a collection on
// another thread kept for it (each under the deadline, in the order they were
// collected). Nothing elsewhere or when none waits.
void runQueuedFinalizers(lua_State* L);

// Runs the finalizers of proxies that a collection the engine started inside a
// finalizer found, once no finalizer runs any more (see lua_sandbox.cpp); called
// by every __gc of the engine's as its finalizer ends. Nothing otherwise.
void runWaitingFinalizers(lua_State* L);

// Work a single pattern search may do before it fails with "pattern too complex",
// on top of a share proportional to the subject's length. For tests and fuzzing.
void setPatternStepLimit(long steps);

}  // namespace engine::lua
