#pragma once
// Counts every operator new of the program, so a benchmark can show that its timed
// loop allocates nothing. Link bench/allocation_counter.cpp into the program.

namespace bench {

// Allocations made by operator new since the program started.
long allocationCount();

}  // namespace bench
