#pragma once
// Shared by the Game Center tests: the loop pump that gives every answer due.

#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"

namespace gc_test {

// Runs the timers due, and those they set that are due too (bounded, so a loop
// that keeps answering fails the test instead of hanging it).
inline void pump(fw::RunLoop& loop, const fw::ShellClock& clock) {
    for (int i = 0; i < 100; ++i)
        if (loop.runDueTimers() == 0 && !(loop.nextDueTime() && *loop.nextDueTime() <= clock.steady())) return;
}

}  // namespace gc_test
