#pragma once
// The images that make_image_fixtures writes at build time, shared with the tests
// that check what the decoders make of them.

#include <png.h>

#include <cstdint>

namespace engine::testing::image_fixtures {

struct PngFixture {
    const char* name;
    int width;
    int height;
    int colorType;
    int bitDepth;
    bool interlaced;
    // Seed of patternPixels; 8-bit fixtures hold patternPixels(width, height, channels, seed).
    uint32_t seed;
};

inline constexpr PngFixture kPngFixtures[] = {
    {"grey_5x3.png", 5, 3, PNG_COLOR_TYPE_GRAY, 8, false, 1},
    {"grey_alpha_5x3.png", 5, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 2},
    {"rgb_5x3.png", 5, 3, PNG_COLOR_TYPE_RGB, 8, false, 3},
    {"rgba_5x3.png", 5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 4},
    {"rgba_37x23.png", 37, 23, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 5},
    {"rgba_37x23_interlaced.png", 37, 23, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, 5},
    {"grey_37x23_interlaced.png", 37, 23, PNG_COLOR_TYPE_GRAY, 8, true, 6},
    {"palette_4x2.png", 4, 2, PNG_COLOR_TYPE_PALETTE, 8, false, 7},
    {"rgb16_3x2.png", 3, 2, PNG_COLOR_TYPE_RGB, 16, false, 8},
    {"grey4_8x2.png", 8, 2, PNG_COLOR_TYPE_GRAY, 4, false, 9},
};

// colour_16x16.jpg: four solid 8×8 blocks, in file order top-left, top-right,
// bottom-left, bottom-right; stored without chroma subsampling at quality 100 so
// every block decodes to its colour within a step or two.
inline constexpr uint8_t kJpegBlocks[4][3] = {
    {200, 30, 40},
    {30, 200, 40},
    {40, 30, 200},
    {220, 220, 220},
};
// grey_16x16.jpg: grey blocks in the same order.
inline constexpr uint8_t kJpegGreyBlocks[4] = {30, 220, 90, 160};

}  // namespace engine::testing::image_fixtures
