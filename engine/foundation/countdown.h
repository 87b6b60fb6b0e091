#pragma once
// Time that runs out after a duration, counted in the steps frames and fixed steps
// give, each a single-precision number of seconds. Counted in single precision, every
// step's rounding stays: 0.1 s less six steps of 1/60 s leaves 7e-9 s, and the run
// takes a seventh step. So countdowns keep what is left in double precision and take
// a run as over once what is left is within the rounding that the single-precision
// duration and steps carry between them: a duration of n steps ends on the n-th step,
// and any run ends at most a few parts in ten million of its duration early.

#include <cmath>

namespace engine {

// What may be left of `duration` when the run counts as over; none for a duration
// that is not a finite number (an infinite one never ends).
inline double countdownSlack(float duration) {
    // The duration and the sum of its steps are each within 2^-24 of their own size
    // of the exact values: twice that between them, and twice again for room.
    return std::isfinite(duration) ? std::fabs(static_cast<double>(duration)) * 0x1p-22 : 0.0;
}

}  // namespace engine
