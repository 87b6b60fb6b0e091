#pragma once
// How scene objects call the methods of their script tables.

#include <optional>

#include "engine/lua/binding.h"
#include "engine/lua/ref.h"

namespace engine {

// The frame's walk over the actor tree: while one lives, every actor calls its
// script's "tick" through one qvlb::MethodCaller, which keeps the error handler and
// the method's name on the stack for the whole walk. Walks nest.
class ScriptTickWalk {
public:
    // Without a state (none initialized) actors call as they do outside a walk.
    explicit ScriptTickWalk(lua_State* L);
    ~ScriptTickWalk();
    ScriptTickWalk(const ScriptTickWalk&) = delete;
    ScriptTickWalk& operator=(const ScriptTickWalk&) = delete;

    // The caller of the innermost walk; null outside walks.
    static qvlb::MethodCaller* current();

private:
    std::optional<qvlb::MethodCaller> m_caller;
    qvlb::MethodCaller* m_previous;
};

// Calls table[method](table, object) when the table has such a function; the object
// goes to the script as `record`'s class, not owned. Errors are reported and skipped.
void callScriptMethod(const qvlb::Table& table, const char* method, class_base* object, qvlb::ClassRecord* record);

}  // namespace engine
