#pragma once
// Parameter nodes of dead script-made event contexts, kept for the next context's
// parameters of the same kind. Scripts make a context per event and the collector
// drops it soon after; what costs is not the map node but what its value holds:
// a string's heap block inside the any, a reference's heap block and its registry
// slot. A kept node keeps those: its string is emptied, and its reference keeps
// its slot in the registry with nil stored there, so the next function or table
// is stored with one raw write instead of luaL_ref and luaL_unref.
//
// Kept references belong to one state at a time, the adopted one; a sentinel in
// that state's registry gives them up when the state closes (its finalizers run
// while the registry still stands). The pool is the calling thread's, bounded per
// kind; a state must be closed on the thread that ran its scripts.

#include <lua.hpp>

#include <cstddef>

#include "app/game_bridge.h"

namespace engine::parameter_pool {

using Node = GameEventContext::Parameters::node_type;

enum class Kind { String, Table, Function };

// Kept nodes per kind.
inline constexpr size_t kCapacity = 1024;
// Longer strings are not kept: their buffers would sit idle.
inline constexpr size_t kMaxKeptText = 64;

// Makes `state` (the main thread of L's state) the one whose references are kept,
// giving up the references kept for another state. Puts the sentinel into its
// registry the first time, which may raise a Lua error: call it with no C++ object
// alive.
void adopt(lua_State* L, lua_State* state);

// Whether take would answer a node.
bool has(Kind kind, lua_State* state);
// A kept node of `kind` (its key and string to be overwritten; a reference's slot
// in `state` holding nil), or an empty node.
Node take(Kind kind, lua_State* state);

// Keeps the string, table and function entries of `parameters` while there is
// room; the rest stays in the map.
void keep(GameEventContext::Parameters& parameters);

// Kept nodes of `kind` (tests).
size_t keptCount(Kind kind);

}  // namespace engine::parameter_pool
