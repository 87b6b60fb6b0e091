#include "engine/foundation/colors.h"

namespace engine {

namespace {

constexpr float kByteToUnit = 1.0f / 255.0f;

uint8_t channelToByte(float channel) {
    const float scaled = channel * 255.0f;
    // Converting a float outside int's range is undefined. At or beyond 2^31 every float is a
    // multiple of 256, so its low 8 bits are zero: 0 is the exact answer there, and the
    // answer chosen for NaN and infinities.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int32_t>(scaled));
}

}  // namespace

Color<float> colorFromBytes(const ColorBytes& bytes) {
    Color<float> color;
    color.r = bytes.r * kByteToUnit;
    color.g = bytes.g * kByteToUnit;
    color.b = bytes.b * kByteToUnit;
    color.a = bytes.a * kByteToUnit;
    return color;
}

ColorBytes colorToBytes(const Color<float>& color) {
    return ColorBytes{channelToByte(color.r), channelToByte(color.g), channelToByte(color.b), channelToByte(color.a)};
}

}  // namespace engine
