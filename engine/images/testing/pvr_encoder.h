#pragma once
// Writes PVR version 2 files and PVRTC words in memory, for the tests, the fuzz
// seeds and the benchmarks. The words are laid out by a Morton order written here
// on its own, so a fault in the decoder's is not copied into its test data.

#include <cstdint>
#include <functional>
#include <vector>

namespace engine::testing {

struct PvrHeader {
    uint32_t headerSize = 52;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t mipCount = 0;
    // Pixel type in bits 0-7, 0x100 mip-maps, 0x1000 cube map.
    uint32_t flags = 0;
    uint32_t dataSize = 0;
    uint32_t bitCount = 0;
    uint32_t alphaMask = 0;
    uint32_t surfaces = 1;
};

// A PVRTC header (type 0x18 or 0x19) with its bit count; flag 0x100 when `mips`.
PvrHeader pvrtcHeader(uint32_t type, uint32_t width, uint32_t height, uint32_t mips, uint32_t dataSize,
                      uint32_t alphaMask = 0);

// The 52-byte header followed by `payload`.
std::vector<uint8_t> pvrFile(const PvrHeader& header, const std::vector<uint8_t>& payload);

// Colour words: colour A in the low half (its bit 0 is the mode flag), B in the high.
// Opaque A is red 5, green 5, blue 4 bits; translucent A alpha 3, red 4, green 4,
// blue 3. Opaque B is 5, 5, 5; translucent B alpha 3, red 4, green 4, blue 4.
uint32_t pvrtcOpaqueA(uint32_t r5, uint32_t g5, uint32_t b4);
uint32_t pvrtcTranslucentA(uint32_t a3, uint32_t r4, uint32_t g4, uint32_t b3);
uint32_t pvrtcOpaqueB(uint32_t r5, uint32_t g5, uint32_t b5);
uint32_t pvrtcTranslucentB(uint32_t a3, uint32_t r4, uint32_t g4, uint32_t b4);
constexpr uint32_t kPvrtcModeFlag = 1;

// Modulation words. 4 bpp: 2-bit values, row by row. 2 bpp direct: one bit per
// pixel of the 8x4 word. 2 bpp interpolated: 2-bit values of the pixels where
// x + y is even (the others are ignored); `direction` 0 takes all four neighbours,
// 1 the horizontal ones, 2 the vertical ones; pixel (0, 0) (and (4, 2) when
// `direction` is not 0) must then be 0 or 3.
uint32_t pvrtcModulation4(const uint8_t values[4][4]);
uint32_t pvrtcModulation2Direct(const uint8_t bits[4][8]);
uint32_t pvrtcModulation2Interpolated(const uint8_t values[4][8], int direction);

struct PvrtcWord {
    uint32_t modulation = 0;
    uint32_t colours = 0;
};

// `across` x `down` words (powers of two), `word(x, y)` giving each, in file order.
std::vector<uint8_t> pvrtcData(uint32_t across, uint32_t down,
                               const std::function<PvrtcWord(uint32_t x, uint32_t y)>& word);

// A 64x64 PVRTC 4 bpp file whose quadrants are solid red (rows 0-31, columns 0-31),
// green (rows 0-31, right), blue (rows 32-63, left) and white words.
std::vector<uint8_t> pvrtcQuadrants64();

}  // namespace engine::testing
