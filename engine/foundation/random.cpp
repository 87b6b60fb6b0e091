#include "engine/foundation/random.h"

namespace engine {

random sharedRandom;

void random::seed(uint32_t seed) {
    m_engine.seed(seed);
    m_minimum = 0;
    m_maximum = 2147483647;
}

// Computed in 64 bits and wrapped to 32, as 32-bit arithmetic would, without
// signed overflow: (-2^31, 2^31 - 1) wraps to an empty range.
int32_t random::divisor(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(int64_t(b) - int64_t(a) + 1));
}

int32_t random::integer(int32_t a, int32_t b) {
    const int32_t range = divisor(a, b);
    const int32_t u = static_cast<int32_t>(draw());
    if (range == 0) return a;
    // The remainder takes the dividend's sign, and u is never negative.
    const int32_t remainder = u % range;
    return static_cast<int32_t>(static_cast<uint32_t>(int64_t(a) + remainder));
}

float random::real(float a, float b) {
    const float unit = static_cast<float>(draw()) * 0x1p-31f;
    return a + (b - a) * unit;
}

}  // namespace engine
