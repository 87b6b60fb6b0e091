#pragma once
// The engine's seeded pseudo-random generator: Boost's mt11213b with the integer
// range [0, 2^31 - 1] it draws from. Scripts make their own ("random"); particle
// systems draw from sharedRandom, which the application reseeds from the clock
// at start-up. A seed gives the same sequence on every run and every Boost
// release: a draw is the engine's output shifted right by one, taken here rather
// than through a distribution class whose algorithm may change.

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>

namespace engine {

class random {
public:
    explicit random(uint32_t seed = 0) { this->seed(seed); }

    // Restarts the sequence and the range.
    void seed(uint32_t seed);
    // a + (draw mod (b - a + 1)) in 32-bit arithmetic; b below a - 1 still answers
    // (the remainder of a negative divisor). With b = a - 1 the range is empty and
    // a comes back.
    int32_t integer(int32_t a, int32_t b);
    // a + (b - a) * draw / 2^31 in single precision; b itself can occur.
    float real(float a, float b);
    // The next draw in [0, 2^31 - 1].
    uint32_t draw() { return static_cast<uint32_t>(m_engine()) >> 1; }

    // The divisor of integer(a, b): zero when the range is empty.
    static int32_t divisor(int32_t a, int32_t b);

private:
    boost::random::mt11213b m_engine;
    int32_t m_minimum = 0;
    int32_t m_maximum = 2147483647;
};

// Seeded with 0 at static initialisation.
extern random sharedRandom;

}  // namespace engine
