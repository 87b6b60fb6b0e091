#pragma once
// Reset hooks for process-wide objects. In test builds (ENGINE_TESTING) each
// process-wide object registers a function that returns it to its first-use
// state, so tests do not see each other's leftovers. Release builds have none.

namespace engine::testing {

#if ENGINE_TESTING
// Adds a hook; hooks run in reverse order of registration (users before what they use).
void addResetHook(const char* name, void (*hook)());
// Runs every hook.
void resetProcessWideObjects();
#endif

}  // namespace engine::testing
