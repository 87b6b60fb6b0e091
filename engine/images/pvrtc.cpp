#include "engine/images/pvrtc.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine::pvrtc {
namespace {

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Per pixel of the padded picture: the blend weight of colour B (0 to 8) in the
// low bits, and flags.
constexpr uint8_t kWeightMask = 0x0F;
// Alpha forced to 0 ("punch-through").
constexpr uint8_t kPunchThrough = 0x10;
// 2 bpp pixels without stored modulation: how their weight is made from their
// neighbours, which always hold stored (or direct) values.
constexpr uint8_t kFromFour = 0x20;
constexpr uint8_t kFromVertical = 0x40;
constexpr uint8_t kFromHorizontal = 0x60;
constexpr uint8_t kFromMask = 0x60;

// Weights of the 2-bit modulation values; in punch-through mode value 2 also
// makes the pixel transparent.
constexpr uint8_t kStandardWeights[4] = {0, 3, 5, 8};
constexpr uint8_t kPunchThroughWeights[4] = {0, 4, 4, 8};

// Bit replication from 3 and 4 bits to 5.
int widen3(uint32_t c) { return int((c << 2) | (c >> 1)); }
int widen4(uint32_t c) { return int((c << 1) | (c >> 3)); }

// Colour A (bits 1..15 of the colour word) and colour B (bits 16..31) as 5-bit
// red, green, blue and 4-bit alpha. Opaque colours (top bit set) have alpha 15;
// translucent ones a 3-bit alpha widened with a zero bit.
void unpackColours(uint32_t word, uint8_t* out) {
    const uint32_t a = word & 0xFFFF;
    if (a & 0x8000) {
        out[0] = uint8_t((a >> 10) & 31);
        out[1] = uint8_t((a >> 5) & 31);
        out[2] = uint8_t(widen4((a >> 1) & 15));
        out[3] = 15;
    } else {
        out[0] = uint8_t(widen4((a >> 8) & 15));
        out[1] = uint8_t(widen4((a >> 4) & 15));
        out[2] = uint8_t(widen3((a >> 1) & 7));
        out[3] = uint8_t(((a >> 12) & 7) << 1);
    }
    const uint32_t b = word >> 16;
    if (b & 0x8000) {
        out[4] = uint8_t((b >> 10) & 31);
        out[5] = uint8_t((b >> 5) & 31);
        out[6] = uint8_t(b & 31);
        out[7] = 15;
    } else {
        out[4] = uint8_t(widen4((b >> 8) & 15));
        out[5] = uint8_t(widen4((b >> 4) & 15));
        out[6] = uint8_t(widen4(b & 15));
        out[7] = uint8_t(((b >> 12) & 7) << 1);
    }
}

uint32_t readWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Weights of one 4 bpp word's 4x4 pixels: two bits each, row by row from bit 0.
void weights4(uint32_t modulation, bool punchThrough, uint8_t* row, size_t stride) {
    for (int y = 0; y < 4; ++y, row += stride) {
        for (int x = 0; x < 4; ++x, modulation >>= 2) {
            const uint32_t value = modulation & 3;
            if (!punchThrough) {
                row[x] = kStandardWeights[value];
            } else {
                row[x] = uint8_t(kPunchThroughWeights[value] | (value == 2 ? kPunchThrough : 0));
            }
        }
    }
}

// Weights of one 2 bpp word's 8x4 pixels. Without the mode flag, one bit per pixel
// picks A or B. With it, the pixels where x + y is even carry two bits each (read
// as punch-through values) and the others are made from their neighbours: bit 0
// chooses all four neighbours (0) or one direction (1), and then bit 20 chooses
// vertical (1) or horizontal (0); pixels (0, 0) and, in the second case, (4, 2)
// lose their low bit to those flags and repeat the high one.
void weights2(uint32_t modulation, bool interpolated, uint8_t* row, size_t stride) {
    if (!interpolated) {
        for (int y = 0; y < 4; ++y, row += stride) {
            for (int x = 0; x < 8; ++x, modulation >>= 1) row[x] = (modulation & 1) ? 8 : 0;
        }
        return;
    }
    uint8_t from = kFromFour;
    uint32_t bits = modulation;
    if (modulation & 1) {
        from = (modulation & (1u << 20)) ? kFromVertical : kFromHorizontal;
        bits = (bits & ~(1u << 20)) | ((bits >> 1) & (1u << 20));
    }
    bits = (bits & ~1u) | ((bits >> 1) & 1u);
    for (int y = 0; y < 4; ++y, row += stride) {
        for (int x = 0; x < 8; ++x) {
            if (((x + y) & 1) != 0) {
                row[x] = from;
                continue;
            }
            const uint32_t value = bits & 3;
            bits >>= 2;
            row[x] = uint8_t(kPunchThroughWeights[value] | (value == 2 ? kPunchThrough : 0));
        }
    }
}

// The weights of 2 bpp pixels made from their neighbours, wrapping at the edges.
void interpolateWeights(uint8_t* weights, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = &weights[size_t(y) * width];
        const uint8_t* up = &weights[size_t((y + height - 1) & (height - 1)) * width];
        const uint8_t* down = &weights[size_t((y + 1) & (height - 1)) * width];
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t from = row[x] & kFromMask;
            if (!from) continue;
            const int left = row[(x + width - 1) & (width - 1)] & kWeightMask;
            const int right = row[(x + 1) & (width - 1)] & kWeightMask;
            const int above = up[x] & kWeightMask;
            const int below = down[x] & kWeightMask;
            int weight;
            if (from == kFromFour) {
                weight = (left + right + above + below + 2) / 4;
            } else if (from == kFromVertical) {
                weight = (above + below + 1) / 2;
            } else {
                weight = (left + right + 1) / 2;
            }
            row[x] = uint8_t(weight);
        }
    }
}

// Each colour sample sits at pixel (kWordWidth / 2, 2) of its word; a pixel blends
// the four samples around it, first down (once per row and word column), then
// across. The sums are fixed point with 4 (4 bpp) or 5 (2 bpp) fraction bits,
// narrowed to 8 bits by replicating the top bits; then A and B are mixed by the
// pixel's weight.
template <uint32_t kWordWidth>
void blend(const uint8_t* colours, const uint8_t* weights, uint32_t across, uint32_t down, uint32_t width,
           uint32_t height, uint8_t* rgba) {
    constexpr int kFraction = kWordWidth == 8 ? 5 : 4;
    constexpr int kColourShift = kFraction - 3;
    constexpr int kColourTail = kFraction + 2;
    constexpr int kAlphaShift = kFraction - 4;
    constexpr int kAlphaTail = kFraction;
    constexpr int kWordShift = kWordWidth == 8 ? 3 : 2;
    const uint32_t paddedWidth = across * kWordWidth;
    const uint32_t paddedHeight = down * 4;
    std::vector<int32_t> column(size_t(across) * 8);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t ty = y + paddedHeight - 2;
        const uint32_t y0 = (ty >> 2) & (down - 1);
        const uint32_t y1 = (y0 + 1) & (down - 1);
        const int32_t below = int32_t(ty & 3);
        const int32_t above = 4 - below;
        const uint8_t* rowTop = colours + size_t(y0) * across * 8;
        const uint8_t* rowBottom = colours + size_t(y1) * across * 8;
        for (size_t i = 0; i < column.size(); ++i) column[i] = rowTop[i] * above + rowBottom[i] * below;

        const uint8_t* weightRow = weights + size_t(y) * paddedWidth;
        uint8_t* out = rgba + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const uint32_t tx = x + paddedWidth - kWordWidth / 2;
            const uint32_t x0 = (tx >> kWordShift) & (across - 1);
            const uint32_t x1 = (x0 + 1) & (across - 1);
            const int32_t right = int32_t(tx & (kWordWidth - 1));
            const int32_t left = int32_t(kWordWidth) - right;
            const int32_t* c0 = &column[size_t(x0) * 8];
            const int32_t* c1 = &column[size_t(x1) * 8];
            int32_t sum[8];
            for (int c = 0; c < 8; ++c) sum[c] = c0[c] * left + c1[c] * right;
            const uint8_t pixel = weightRow[x];
            const int32_t weightB = pixel & kWeightMask;
            const int32_t weightA = 8 - weightB;
            for (int c = 0; c < 3; ++c) {
                const int32_t a = (sum[c] >> kColourShift) + (sum[c] >> kColourTail);
                const int32_t b = (sum[c + 4] >> kColourShift) + (sum[c + 4] >> kColourTail);
                out[c] = uint8_t((a * weightA + b * weightB) >> 3);
            }
            const int32_t a = (sum[3] >> kAlphaShift) + (sum[3] >> kAlphaTail);
            const int32_t b = (sum[7] >> kAlphaShift) + (sum[7] >> kAlphaTail);
            out[3] = (pixel & kPunchThrough) ? 0 : uint8_t((a * weightA + b * weightB) >> 3);
        }
    }
}

// Bits 0-15 of v moved to the even bit positions.
uint32_t spreadBits(uint32_t v) {
    v &= 0xFFFF;
    v = (v | v << 8) & 0x00FF00FF;
    v = (v | v << 4) & 0x0F0F0F0F;
    v = (v | v << 2) & 0x33333333;
    return (v | v << 1) & 0x55555555;
}

}  // namespace

uint32_t wordsAcross(uint32_t width, uint32_t bitsPerPixel) {
    const uint32_t wordWidth = bitsPerPixel == 2 ? 8 : 4;
    return std::max<uint32_t>(width / wordWidth, 2);
}

uint32_t wordsDown(uint32_t height) { return std::max<uint32_t>(height / 4, 2); }

uint64_t levelSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    const uint64_t w = std::max<uint64_t>(width, bitsPerPixel == 2 ? 16 : 8);
    const uint64_t h = std::max<uint64_t>(height, 8);
    // (w * h * bpp + 7) / 8 without the product overflowing 64 bits.
    const uint64_t pixels = w * h;
    return pixels / 8 * bitsPerPixel + (pixels % 8 * bitsPerPixel + 7) / 8;
}

uint32_t wordIndex(uint32_t x, uint32_t y, uint32_t across, uint32_t down) {
    const uint32_t smaller = std::min(across, down);
    const uint32_t shift = uint32_t(std::countr_zero(smaller));
    const uint32_t paired = smaller - 1;
    // Only the longer side has bits left above the pairs.
    return spreadBits(y & paired) | spreadBits(x & paired) << 1 | ((x | y) >> shift) << (2 * shift);
}

bool decode(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t* rgba) {
    if ((bitsPerPixel != 2 && bitsPerPixel != 4) || !isPowerOfTwo(width) || !isPowerOfTwo(height)) return false;
    if (!data || size < levelSize(width, height, bitsPerPixel)) return false;
    // Word offsets are 32-bit, and a side of 2^16 words would not fit the pairing.
    if (uint64_t(wordsAcross(width, bitsPerPixel)) * wordsDown(height) > UINT32_MAX ||
        std::min(wordsAcross(width, bitsPerPixel), wordsDown(height)) > 0x8000) {
        return false;
    }

    const bool two = bitsPerPixel == 2;
    const uint32_t wordWidth = two ? 8 : 4;
    const uint32_t across = wordsAcross(width, bitsPerPixel);
    const uint32_t down = wordsDown(height);
    const uint32_t paddedWidth = across * wordWidth;
    const uint32_t paddedHeight = down * 4;

    // The two low-resolution images, row by row, eight channels per word (A then B),
    // and the weight of every pixel of the padded picture.
    // Both filled whole below: no need to clear them first.
    const std::unique_ptr<uint8_t[]> colours(new uint8_t[size_t(across) * down * 8]);
    const std::unique_ptr<uint8_t[]> weights(new uint8_t[size_t(paddedWidth) * paddedHeight]);
    for (uint32_t y = 0; y < down; ++y) {
        for (uint32_t x = 0; x < across; ++x) {
            const uint8_t* word = data + size_t(wordIndex(x, y, across, down)) * 8;
            const uint32_t modulation = readWord(word);
            const uint32_t colourWord = readWord(word + 4);
            unpackColours(colourWord, &colours[(size_t(y) * across + x) * 8]);
            uint8_t* corner = &weights[size_t(y) * 4 * paddedWidth + size_t(x) * wordWidth];
            const bool modeFlag = (colourWord & 1) != 0;
            if (two) {
                weights2(modulation, modeFlag, corner, paddedWidth);
            } else {
                weights4(modulation, modeFlag, corner, paddedWidth);
            }
        }
    }
    if (two) interpolateWeights(weights.get(), paddedWidth, paddedHeight);

    if (two) {
        blend<8>(colours.get(), weights.get(), across, down, width, height, rgba);
    } else {
        blend<4>(colours.get(), weights.get(), across, down, width, height, rgba);
    }
    return true;
}

}  // namespace engine::pvrtc
