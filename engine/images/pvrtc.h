#pragma once
// A CPU decoder for PVRTC1 (2 and 4 bits per pixel), for GL drivers that cannot
// sample it. The picture is two low-resolution colour images (A and B, one colour
// each per 64-bit word) upscaled bilinearly, blended per pixel by a 1- or 2-bit
// modulation signal. Words cover 4x4 pixels (4 bpp) or 8x4 (2 bpp), are stored in
// Morton order with Y in the lower bit of each pair, and wrap toroidally: pixels on
// an edge blend with the words on the opposite edge.

#include <cstddef>
#include <cstdint>

namespace engine::pvrtc {

// Words across and down for a level: the data of a level smaller than two words
// in a direction is stored padded to two words.
uint32_t wordsAcross(uint32_t width, uint32_t bitsPerPixel);
uint32_t wordsDown(uint32_t height);

// Bytes of one level: (max(w, 16 or 8) * max(h, 8) * bpp + 7) / 8, in 64 bits.
uint64_t levelSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel);

// Decodes one level of `width` x `height` pixels (powers of two) at 2 or 4 bits per
// pixel into RGBA bytes, row y at byte 4 * y * width, in the data's row order.
// False, writing nothing, when the sizes are not powers of two, the bit count is
// another, or `size` is below levelSize.
bool decode(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t* rgba);

// The offset in words of word (x, y) in Morton order; both counts powers of two.
uint32_t wordIndex(uint32_t x, uint32_t y, uint32_t across, uint32_t down);

}  // namespace engine::pvrtc
