#pragma once
// Conversions between byte colours (as stored in images and vertex data) and the
// float colours the engine computes with.

#include <cstdint>

#include "engine/foundation/math.h"

namespace engine {

struct ColorBytes {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
};

inline bool operator==(const ColorBytes& x, const ColorBytes& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

// Each channel times 1/255.
Color<float> colorFromBytes(const ColorBytes& bytes);

// Each channel times 255, truncated toward zero, low 8 bits kept: channels are
// expected in [0, 1] and are not clamped. Non-finite channels give 0.
ColorBytes colorToBytes(const Color<float>& color);

}  // namespace engine
