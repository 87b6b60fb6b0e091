#pragma once
// The test command runs every benchmark once so none rots, with ENGINE_BENCH_QUICK=1
// in its environment: a loop of fixed work then takes a few steps, not the hundreds
// a figure needs (600 steps of 5,000 bodies cost a minute under the sanitizers).

#include <algorithm>
#include <cstdlib>

namespace bench {

inline bool quickPass() {
    const char* quick = std::getenv("ENGINE_BENCH_QUICK");
    return quick && *quick && *quick != '0';
}

// `full` steps for a figure, a few for the quick pass.
inline int stepsFor(int full) { return quickPass() ? std::min(full, 10) : full; }

}  // namespace bench
