// MurmurHash3 throughput against memcpy of the same bytes, and URI parse, compare
// and hash against the same operations on the URI's text as a plain std::string.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/uri.h"

namespace {

// The memcpy length and both reported byte counts use this same size, so the two throughput rows
// stay comparable.
constexpr size_t kKeySize = 4096;

std::vector<uint8_t> makeKey() {
    std::vector<uint8_t> key(kKeySize);
    uint32_t state = 12345;
    for (uint8_t& byte : key) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start gives both benchmarks the same
        // bytes in every run. The top byte is kept because the low bits of such a generator repeat
        // after short cycles. In the first round 12345 * 1664525 + 1013904223 wraps to 87628868,
        // which shifted right by 24 is 5.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return key;
}

void BM_MurmurHash3_4K(benchmark::State& state) {
    const std::vector<uint8_t> key = makeKey();
    uint32_t seed = 0;
    for (auto _ : state) {
        // Each result seeds the next call, so the calls form a chain and none can be moved out of
        // the loop.
        seed = engine::murmurHash3(key.data(), key.size(), seed);
        benchmark::DoNotOptimize(seed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kKeySize);
}
BENCHMARK(BM_MurmurHash3_4K);

void BM_Memcpy_4K(benchmark::State& state) {
    const std::vector<uint8_t> key = makeKey();
    std::vector<uint8_t> copy(kKeySize);
    for (auto _ : state) {
        std::memcpy(copy.data(), key.data(), kKeySize);
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume the copied bytes are read, so it can't drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kKeySize);
}
BENCHMARK(BM_Memcpy_4K);

// Resource names of the usual shapes and lengths; many share a scheme and a prefix.
std::vector<std::string> makeTexts() {
    static const char* const patterns[] = {"lua://scripts/ui/menu_%d.lua", "texture://atlas/level%d/tiles.png",
                                           "builtin://empty_texture_%d", "engine://shaders/sprite%d.glsl"};
    std::vector<std::string> texts;
    char buffer[128];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(buffer, sizeof buffer, patterns[i % 4], i);
        texts.push_back(buffer);
    }
    return texts;
}

std::vector<engine::URI> makeUris(const std::vector<std::string>& texts) {
    std::vector<engine::URI> uris;
    for (const std::string& text : texts) {
        uris.emplace_back(text);
    }
    return uris;
}

void BM_UriParse(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index at 256, the number of texts makeTexts returns, so the two must
        // change together.
        engine::URI uri(texts[i++ & 255]);
        benchmark::DoNotOptimize(uri);
    }
}
BENCHMARK(BM_UriParse);

void BM_StringCopy(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts();
    size_t i = 0;
    for (auto _ : state) {
        // Even the shortest text has 25 characters, more than common standard libraries store
        // inline, so this also times a heap allocation and its release.
        std::string text(texts[i++ & 255]);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_StringCopy);

// Equality of separately stored copies, half of them equal.
template <class T>
void runEqual(benchmark::State& state, const std::vector<T>& a, const std::vector<T>& b) {
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 255;
        // Odd k meets its own copy, even k the next text of the same pattern: 3 meets 3 and is
        // equal, 2 meets 6 and is not, 254 wraps round to 2.
        bool equal = a[k] == b[(k & 1) ? k : (k + 4) & 255];
        benchmark::DoNotOptimize(equal);
    }
}

void BM_UriEqual(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts();
    runEqual(state, makeUris(texts), makeUris(texts));
}
BENCHMARK(BM_UriEqual);

void BM_StringEqual(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts();
    runEqual(state, texts, std::vector<std::string>(texts));
}
BENCHMARK(BM_StringEqual);

// Ordering of neighbours in the set: same and different schemes, shared prefixes.
template <class T>
void runLess(benchmark::State& state, const std::vector<T>& items) {
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 255;
        // Both sides come from one pattern and agree up to their numbers: menu_0 is compared with
        // menu_4, and 252 wraps round to 0.
        bool less = items[k] < items[(k + 4) & 255];
        benchmark::DoNotOptimize(less);
    }
}

void BM_UriLess(benchmark::State& state) { runLess(state, makeUris(makeTexts())); }
BENCHMARK(BM_UriLess);

void BM_StringLess(benchmark::State& state) { runLess(state, makeTexts()); }
BENCHMARK(BM_StringLess);

void BM_UriHash(benchmark::State& state) {
    // Parsed before the loop, so that only the hash is timed.
    const std::vector<engine::URI> uris = makeUris(makeTexts());
    std::hash<engine::URI> hash;
    size_t i = 0;
    for (auto _ : state) {
        size_t h = hash(uris[i++ & 255]);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_UriHash);

void BM_StringHash(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts();
    std::hash<std::string> hash;
    size_t i = 0;
    for (auto _ : state) {
        size_t h = hash(texts[i++ & 255]);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_StringHash);

}  // namespace

BENCHMARK_MAIN();
