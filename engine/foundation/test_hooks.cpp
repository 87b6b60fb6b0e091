/*
 * Keeps reset functions in a list created on first use, so registering works during static
 * initialisation too, and runs them from last to first.
 */
#include "engine/foundation/test_hooks.h"

#if ENGINE_TESTING
#include <vector>

namespace engine::testing {
namespace {

struct Hook {
    const char* name;
    void (*fn)();
};

std::vector<Hook>& hooks() {
    static std::vector<Hook> s_hooks;
    return s_hooks;
}

}  // namespace

void addResetHook(const char* name, void (*hook)()) {
    // The function alone identifies a hook; registering it again keeps its first place.
    for (const Hook& h : hooks())
        if (h.fn == hook) return;
    hooks().push_back(Hook{name, hook});
}

void resetProcessWideObjects() {
    auto& all = hooks();
    for (auto it = all.rbegin(); it != all.rend(); ++it) it->fn();
}

}  // namespace engine::testing
#endif
