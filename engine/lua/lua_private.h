#pragma once
// Internals shared by the binding layer's sources; not for other areas.

#include <lua.hpp>

namespace qvlb::detail {

// Pushes the one closure of `fn` that this state keeps in its registry: pushing a
// C function anew allocates a closure each time, and metamethods compared by
// identity (__eq) must be the same object in every metatable.
void pushSharedFunction(lua_State* L, lua_CFunction fn);

// lua_pcall under a ScriptEntry: every native call into scripts goes through here.
int scriptCall(lua_State* L, int argumentCount, int resultCount, int handler);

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

}  // namespace qvlb::detail
