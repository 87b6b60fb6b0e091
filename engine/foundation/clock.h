#pragma once
// The engine clock: seconds on the monotonic clock since the last initClock. The
// source behind now() can be replaced, so that tests drive frame steps exactly.

namespace engine {

// Restarts the clock; the application shell calls it once at start.
void initClock();

// Seconds since initClock. Before the first initClock the clock starts at the first call.
double now();

// A replacement source for now(); answers seconds.
using ClockSource = double (*)(void* context);

// Makes now() answer source(context); a null source restores the monotonic clock.
// Main thread only. Test builds restore the monotonic clock after every test.
void setClockSource(ClockSource source, void* context = nullptr);

}  // namespace engine
