// The CPU PVRTC decoder, the path of GL drivers without PVRTC: one 1024 × 1024
// level of pseudo-random words (every mode and colour form occurs) at 4 and 2 bits
// per pixel, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/images/pvrtc.h"

namespace {

constexpr uint32_t kSide = 1024;

std::vector<uint8_t> randomWords(uint32_t bitsPerPixel) {
    std::vector<uint8_t> data(engine::pvrtc::levelSize(kSide, kSide, bitsPerPixel));
    std::mt19937 random(1234);
    for (uint8_t& byte : data) byte = uint8_t(random());
    return data;
}

void decode(benchmark::State& state, uint32_t bitsPerPixel) {
    const std::vector<uint8_t> data = randomWords(bitsPerPixel);
    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        if (!engine::pvrtc::decode(data.data(), data.size(), kSide, kSide, bitsPerPixel, rgba.data())) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kSide) * kSide * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Pvrtc4Decode1024(benchmark::State& state) { decode(state, 4); }
BENCHMARK(BM_Pvrtc4Decode1024)->Unit(benchmark::kMillisecond);

void BM_Pvrtc2Decode1024(benchmark::State& state) { decode(state, 2); }
BENCHMARK(BM_Pvrtc2Decode1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
