// Score and timer texts as a game builds them every frame: a localized string made
// from its template, filled with a number and flattened, against std::to_chars of
// the same numbers into a buffer plus a copy of the literal parts. Then number
// formatting alone against std::to_chars, and against the fresh string stream the
// formatter replaces. Allocations per text are counted. A text of many arguments
// shows what a fill costs as the template grows.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/foundation/class_info.h"
#include "engine/localization/lstring.h"

namespace {

using engine::localization::CodePointBuffer;
using engine::localization::lstring;
using engine::localization::NumberArgument;
using engine::localization::NumberFormatOptions;
using engine::localization::NumberFormatter;

constexpr NumberFormatOptions kTwoDigits{false, 2, false};

// Both texts of one frame; score and time change every frame.
void BM_ScoreText_LString(benchmark::State& state) {
    engine::casting::class_info_metadata::instance();
    CodePointBuffer score;
    CodePointBuffer time;
    int32_t points = 1000;
    float seconds = 12.5f;
    const long allocationsBefore = bench::allocationCount();
    for (auto _ : state) {
        score.clear();
        lstring("Score: %1").arg(1, NumberArgument(points)).appendTo(score);
        time.clear();
        lstring("Time: %1").arg(1, NumberArgument(seconds), kTwoDigits).appendTo(time);
        benchmark::DoNotOptimize(score.data());
        benchmark::DoNotOptimize(time.data());
        points += 7;
        seconds += 0.016f;
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        static_cast<double>(bench::allocationCount() - allocationsBefore) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScoreText_LString);

// A text of many arguments, each a line of its own: the template made and every
// placeholder filled with a nested string, one after another, then flattened. Each
// fill finds its placeholder among the template's nodes.
void BM_ManyArgumentText_LString(benchmark::State& state) {
    engine::casting::class_info_metadata::instance();
    const int count = static_cast<int>(state.range(0));
    std::string source;
    for (int i = 1; i <= count; ++i) source += "%" + std::to_string(i) + "\n";
    lstring line("%1: %2 points");
    line.arg(1, "player").arg(2, NumberArgument(1200));
    CodePointBuffer out;
    for (auto _ : state) {
        lstring text(source);
        for (int i = 1; i <= count; ++i) text.arg(static_cast<uint32_t>(i), line);
        out.clear();
        text.appendTo(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_argument"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ManyArgumentText_LString)->Arg(10)->Arg(300);

void BM_ScoreText_ToChars(benchmark::State& state) {
    char score[64];
    char time[64];
    int32_t points = 1000;
    float seconds = 12.5f;
    for (auto _ : state) {
        std::memcpy(score, "Score: ", 7);
        *std::to_chars(score + 7, score + sizeof score, points).ptr = '\0';
        std::memcpy(time, "Time: ", 6);
        *std::to_chars(time + 6, time + sizeof time, static_cast<double>(seconds), std::chars_format::fixed, 2).ptr =
            '\0';
        benchmark::DoNotOptimize(score);
        benchmark::DoNotOptimize(time);
        points += 7;
        seconds += 0.016f;
    }
}
BENCHMARK(BM_ScoreText_ToChars);

void BM_NumberFormat_Int(benchmark::State& state) {
    std::string out;
    int32_t value = 1000;
    for (auto _ : state) {
        NumberFormatter(out, kTwoDigits)(value);
        benchmark::DoNotOptimize(out.data());
        value += 7;
    }
}
BENCHMARK(BM_NumberFormat_Int);

void BM_ToChars_Int(benchmark::State& state) {
    char buffer[32];
    int32_t value = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
        benchmark::DoNotOptimize(buffer);
        value += 7;
    }
}
BENCHMARK(BM_ToChars_Int);

void BM_NumberFormat_Float(benchmark::State& state) {
    std::string out;
    float value = 12.5f;
    for (auto _ : state) {
        NumberFormatter(out, kTwoDigits)(value);
        benchmark::DoNotOptimize(out.data());
        value += 0.016f;
    }
}
BENCHMARK(BM_NumberFormat_Float);

void BM_ToChars_Float(benchmark::State& state) {
    char buffer[64];
    float value = 12.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 2).ptr);
        benchmark::DoNotOptimize(buffer);
        value += 0.016f;
    }
}
BENCHMARK(BM_ToChars_Float);

// What the formatter replaces: a fresh stream per number.
void BM_Stream_Float(benchmark::State& state) {
    float value = 12.5f;
    for (auto _ : state) {
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        stream << std::fixed;
        stream.precision(2);
        stream << static_cast<double>(value);
        std::string text = stream.str();
        benchmark::DoNotOptimize(text.data());
        value += 0.016f;
    }
}
BENCHMARK(BM_Stream_Float);

}  // namespace
BENCHMARK_MAIN();
