/*
 * Answers the time in seconds, either from a replacement source or from monotonic ticks counted
 * since the start mark.
 */
#include "engine/foundation/clock.h"

#include <cstdint>
#include <ctime>

#include "engine/foundation/test_hooks.h"

namespace engine {

namespace {

// Monotonic ticks are nanoseconds.
constexpr double kSecondsPerTick = 1e-9;

uint64_t g_start = 0;
bool g_started = false;
ClockSource g_source = nullptr;
void* g_context = nullptr;

uint64_t ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("engine clock", [] { setClockSource(nullptr); }), true);
#endif

}  // namespace

void initClock() {
    g_start = ticks();
    g_started = true;
}

double now() {
    // A replacement source is asked before the start mark is looked at, so it neither starts the
    // clock nor is affected by initClock.
    if (g_source) return g_source(g_context);
    if (!g_started) {
        initClock();
    }
    // Unsigned difference: the monotonic clock never runs backwards.
    return static_cast<double>(ticks() - g_start) * kSecondsPerTick;
}

void setClockSource(ClockSource source, void* context) {
    g_source = source;
    // Dropped with the source, so no stale pointer stays behind.
    g_context = source ? context : nullptr;
}

}  // namespace engine
