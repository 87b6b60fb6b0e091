#pragma once
// The engine clock: seconds on the monotonic clock since the last initClock.

namespace engine {

// Restarts the clock; the application shell calls it once at start.
void initClock();

// Seconds since initClock. Before the first initClock the clock starts at the first call.
double now();

}  // namespace engine
