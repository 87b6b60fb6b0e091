#pragma once
// The parameters of dead script-made event contexts, kept whole for the next
// context that gets parameters of the same shape. Scripts send the same events
// over and over ("start_game" with a theme and a score, "post_score" with a
// board and a value), a context per event, which the collector drops soon after.
// Building a map each time costs its nodes, their keys, a heap block in each
// string's and each reference's any and a registry reference per table or
// function; a kept map of the same keys and kinds only has its values written.
//
// A kept map's values are emptied when it is kept: strings cleared, and each
// table or function reference keeps its registry slot with nil stored there, so
// no script value stays alive and the next value is stored with one raw write.
// Kept references belong to one state at a time, the adopted one; a sentinel in
// that state's registry gives them up when the state closes (its finalizers run
// while the registry still stands). The pool is the calling thread's and bounded;
// a state must be closed on the thread that ran its scripts.

#include <lua.hpp>

#include <any>
#include <cstddef>
#include <string>
#include <typeinfo>

#include "app/bridge/game_bridge.h"

namespace engine::parameter_pool {

using Parameters = GameEventContext::Parameters;

// Kept maps, and the entries of one.
inline constexpr size_t kCapacity = 256;
inline constexpr size_t kMaxEntries = 8;
// Longer texts are not kept: their buffers would sit idle.
inline constexpr size_t kMaxKeptText = 64;

// Makes `state` (the main thread of L's state) the one whose references are kept,
// giving up what was kept for another state. Puts the sentinel into its registry
// the first time, which may raise a Lua error: call it with no C++ object alive.
void adopt(lua_State* L, lua_State* state);

// Keeps `parameters` (left empty) when they fit: at most kMaxEntries entries of
// strings, numbers, booleans, and tables and functions of the adopted state.
void keep(Parameters& parameters);

// An entry of a kept map, as keep read it: the key, the value and its type.
struct Entry {
    const std::string* key;
    std::any* value;
    const std::type_info* type;
};

// The most recently kept map whose entries (`count` of them, in key order) `fits`
// accepts, moved into `out` (which must be empty); false when none fits among
// the last few kept. The entries stay valid in `out`.
bool take(Parameters& out, bool (*fits)(const Entry* entries, size_t count, void* data), void* data);

// Kept maps (tests).
size_t keptCount();

}  // namespace engine::parameter_pool
