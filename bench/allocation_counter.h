#pragma once
// Counts every operator new of the program, so a benchmark can show that its timed
// loop allocates nothing, and the bytes they hold (now and at most), so that it can
// tell what a step costs in memory. Link the library engine_allocation_counter.

namespace bench {

// Allocations made by operator new since the program started.
long allocationCount();
// Bytes held through operator new now, and the most held since resetPeakBytes.
long liveBytes();
long peakBytes();
void resetPeakBytes();

}  // namespace bench
