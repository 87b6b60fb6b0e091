// The wait every frame names around its scripts, begun and ended once a frame, as
// the thread that takes interrupts reads it: alone, and with a wait nested in it.
#include <benchmark/benchmark.h>

#include "engine/foundation/waiting.h"

namespace {

void BM_FrameWait(benchmark::State& state) {
    for (auto _ : state) {
        const engine::Waiting waiting("the game's scripts in the frame in progress");
        benchmark::DoNotOptimize(&waiting);
    }
}
BENCHMARK(BM_FrameWait);

void BM_FrameWaitWithANestedOne(benchmark::State& state) {
    for (auto _ : state) {
        const engine::Waiting waiting("the game's scripts in the frame in progress");
        const engine::Waiting nested("a store's lock that another process holds");
        benchmark::DoNotOptimize(&nested);
    }
}
BENCHMARK(BM_FrameWaitWithANestedOne);

}  // namespace
