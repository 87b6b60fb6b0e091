#pragma once
// How deep the trees scripts build may nest: actors, action and task containers,
// lstrings given to one another as arguments. Their walks (ticks, updates, resets,
// copies, deletions) recurse, a few hundred bytes of native stack a level in a
// sanitizer build, and a walk may begin where a script already stands at Lua's
// deepest nesting, or in a finalizer. So the call that nests (spawn, setOwner,
// addAction, add, arg) refuses to put anything more than this many levels below
// the root of its tree; every walk then fits with room to spare.

#include <cstdint>

#define ENGINE_MAX_NESTING 256
#define ENGINE_NESTING_TEXT2(n) #n
#define ENGINE_NESTING_TEXT(n) ENGINE_NESTING_TEXT2(n)
// For refusal texts: "actions nest at most " ENGINE_MAX_NESTING_TEXT " levels deep".
#define ENGINE_MAX_NESTING_TEXT ENGINE_NESTING_TEXT(ENGINE_MAX_NESTING)

namespace engine {

// Levels below a tree's root: its root's children are one level down.
inline constexpr uint32_t kMaxNesting = ENGINE_MAX_NESTING;

}  // namespace engine
