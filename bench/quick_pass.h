#pragma once
// The test command runs every benchmark once so none rots, with ENGINE_BENCH_QUICK=1
// in its environment: a loop of fixed work then takes a few steps, not the hundreds
// a figure needs (600 steps of 5,000 bodies cost a minute under the sanitizers).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool quickPass() {
    const char* quick = std::getenv("ENGINE_BENCH_QUICK");
    return quick && *quick && *quick != '0';
}

// `full` steps for a figure, a few for the quick pass.
inline int stepsFor(int full) { return quickPass() ? std::min(full, 10) : full; }

// A fixed number of iterations for a figure, one in the quick pass.
inline int64_t iterationsFor(int64_t full) { return quickPass() ? 1 : full; }

// A benchmark's sizes, smallest first: the quick pass runs the first only, so each benchmark still runs
// once without building the largest set under the sanitizers. Use: ->Apply(bench::sizes<1000, 10000>).
template <int64_t... Values>
void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t value : {Values...}) {
        b->Arg(value);
        if (quickPass()) break;
    }
}

// Warm-up seconds for a figure, none in the quick pass.
inline double warmUpFor(double full) { return quickPass() ? 0.0 : full; }

}  // namespace bench
