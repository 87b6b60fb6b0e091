/*
 * Tests the PVRTC decoder on words built by the encoder helpers, then the PVR reader on files
 * assembled from a header and a payload. Decoder tests mostly go through a local wrapper that adds
 * a guard byte behind the picture and keeps the width needed to look up a pixel. Most of them are
 * tables of inputs with expected values worked out by hand. Reader tests run under a log capture
 * wherever the messages, or their absence, matter. The last test joins both halves: the reader's
 * result supplies the layout, and the same bytes must be handed over again to decode the top
 * level.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/images/pvr_file.h"
#include "engine/images/pvrtc.h"
#include "engine/images/testing/pvr_encoder.h"

namespace {

using engine::testing::LogCapture;
using engine::testing::PvrHeader;
using engine::testing::pvrtcData;
using engine::testing::pvrtcHeader;
using engine::testing::pvrtcModulation2Direct;
using engine::testing::pvrtcModulation2Interpolated;
using engine::testing::pvrtcModulation4;
using engine::testing::pvrtcOpaqueA;
using engine::testing::pvrtcOpaqueB;
using engine::testing::pvrtcTranslucentA;
using engine::testing::pvrtcTranslucentB;
using engine::testing::PvrtcWord;
using RGBA = std::array<int, 4>;

// Also serves as a switch in the refusal table: rows expecting this text must log a second line
// with the file's name, the other rows need not.
constexpr const char* kInvalid = "OpenGLTextureLoader: PVR data is invalid or not latest version";

// Bit replication, as the format widens its channels to 8 bits.
int widen5(int c) { return c << 3 | c >> 2; }
// The top bits refill the low ones, so the largest input reaches 255: 10 gives 160 | 10 = 170
// here, and 16 in the 5-bit version gives 128 | 4 = 132.
int widen4(int c) { return c << 4 | c; }

// Decodes into a buffer with a sentinel byte past its end.
struct Decoded {
    // Row stride for at(), in pixels; it must equal the width the picture was decoded with.
    uint32_t width = 0;
    std::vector<uint8_t> rgba;
    bool ok = false;

    // No range check: x must be below width and y below the decoded height. Channels become int so
    // they compare directly with the widen results.
    RGBA at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// A refused decode still returns the buffer, filled with 0xA5, so callers check ok before they
// look at pixels.
Decoded decode(const std::vector<uint8_t>& data, uint32_t width, uint32_t height, uint32_t bpp) {
    Decoded out;
    out.width = width;
    // The cast makes the product size_t before it is multiplied further; the extra byte at the end
    // is the sentinel.
    out.rgba.assign(size_t(width) * height * 4 + 1, 0xA5);
    out.ok = engine::pvrtc::decode(data.data(), data.size(), width, height, bpp, out.rgba.data());
    // Must come before pop_back, which removes the sentinel. It is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(out.rgba.back(), 0xA5) << "wrote past the picture";
    out.rgba.pop_back();
    return out;
}

// Every word alike.
std::vector<uint8_t> uniform(uint32_t across, uint32_t down, PvrtcWord word) {
    // With identical neighbours, blending colours between words changes nothing, so a test sees
    // the effect of colour unpacking and modulation alone.
    return pvrtcData(across, down, [&](uint32_t, uint32_t) { return word; });
}

// In 4 bpp data without the mode flag, modulation value 0 shows pure colour A and value 3 pure
// colour B.
const uint8_t kAllZero4[4][4] = {};
const uint8_t kAllThree4[4][4] = {{3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}};

// ---------------------------------------------------------------------------------
// The decoder

TEST(PvrtcDecoder, WordIndexInterleavesWithYInTheLowBit) {
    // Bits of y and x alternate, y lowest, for as many bits as the shorter side has. For (13, 2)
    // in 16x4, the low two bits of x (01) and y (10) interleave to 6; the rest of x, 3, is shifted
    // up by four to 48, giving 54.
    struct Row {
        uint32_t x, y, across, down, index;
    } rows[] = {
        {0, 1, 2, 2, 1},
        {1, 0, 2, 2, 2},
        {1, 1, 2, 2, 3},
        {2, 0, 4, 4, 8},
        {3, 3, 4, 4, 15},
        // The longer side's remaining bits go on top.
        {13, 2, 16, 4, 54},
        {0, 5, 2, 8, 9},
        {7, 1, 8, 2, 15},
        {4, 0, 8, 2, 8},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(engine::pvrtc::wordIndex(r.x, r.y, r.across, r.down), r.index)
            << r.x << "," << r.y << " in " << r.across << "x" << r.down;
    }
}

// A word is 8 bytes and covers 4x4 pixels at 4 bpp or 8x4 at 2 bpp, and a level has at least 2x2
// words, hence the floor of 32 bytes. At 2 bpp, 32x32 is 4x8 words, which makes 256 bytes.
TEST(PvrtcDecoder, LevelSizesCountSmallLevelsAtTheMinimumWordGrid) {
    struct Row {
        uint32_t width, height, bpp;
        uint64_t bytes;
    } rows[] = {
        {512, 512, 4, 131072},
        {256, 256, 4, 32768},
        {8, 8, 4, 32},
        {4, 4, 4, 32},
        {1, 1, 4, 32},
        // 2 bpp: an 8x8 level counts as 16x8.
        {8, 8, 2, 32},
        {16, 8, 2, 32},
        {32, 32, 2, 256},
        {1, 2, 2, 32},
        // No 64-bit overflow at the largest sides.
        {0x80000000u, 0x80000000u, 4, uint64_t(1) << 61},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(engine::pvrtc::levelSize(r.width, r.height, r.bpp), r.bytes)
            << r.width << "x" << r.height << " at " << r.bpp;
    }
}

// Narrow channels are first replicated to 5 bits (alpha to 4), then to 8. Translucent A takes
// alpha, red, green, blue: alpha 5 becomes 10, red 9 becomes 19, green 3 becomes 6, and the 3-bit
// blue 6 becomes 24 | 3 = 27.
TEST(PvrtcDecoder, SolidWordsDecodeToTheirColoursExactly) {
    struct Row {
        const char* what;
        uint32_t colours;
        bool useB;  // all modulation values 3 (colour B), else 0 (colour A)
        RGBA expected;
    } rows[] = {
        {"opaque A red", pvrtcOpaqueA(31, 0, 0), false, {255, 0, 0, 255}},
        {"opaque A 4-bit blue", pvrtcOpaqueA(10, 20, 7), false, {widen5(10), widen5(20), widen5(14), 255}},
        {"translucent A", pvrtcTranslucentA(5, 9, 3, 6), false, {widen5(19), widen5(6), widen5(27), widen4(10)}},
        {"opaque B",
         pvrtcOpaqueB(1, 30, 17) | pvrtcOpaqueA(31, 31, 15),
         true,
         {widen5(1), widen5(30), widen5(17), 255}},
        {"translucent B", pvrtcTranslucentB(7, 15, 0, 8), true, {255, 0, widen5(17), widen4(14)}},
        {"translucent B no alpha", pvrtcTranslucentB(0, 4, 4, 4), true, {widen5(8), widen5(8), widen5(8), 0}},
    };
    for (uint32_t bpp : {4u, 2u}) {
        for (const Row& r : rows) {
            PvrtcWord word{0, r.colours};
            if (bpp == 4) {
                word.modulation = pvrtcModulation4(r.useB ? kAllThree4 : kAllZero4);
            } else {
                // At 2 bpp with the mode flag clear, each pixel has a single bit, so all ones
                // select B everywhere and all zeros select A.
                word.modulation = r.useB ? 0xFFFFFFFFu : 0;
            }
            // Four words across at either depth, as a word is 4 pixels wide at 4 bpp and 8 at 2
            // bpp.
            const uint32_t w = bpp == 4 ? 16 : 32;
            const Decoded d = decode(uniform(4, 4, word), w, 16, bpp);
            ASSERT_TRUE(d.ok) << r.what;
            // The samples take in the corners, where blending wraps to the opposite edge, as well
            // as the inside; a solid colour must survive both.
            for (uint32_t y : {0u, 5u, 15u}) {
                for (uint32_t x : {0u, 7u, w - 1}) {
                    EXPECT_EQ(d.at(x, y), r.expected) << r.what << " at " << bpp << " bpp, pixel " << x << "," << y;
                }
            }
        }
    }
}

// Black A, white B: a value's weight w shows as floor(255 * w / 8).
TEST(PvrtcDecoder, FourBitModulationGivesItsFourWeightsAndPunchThrough) {
    // Values 0 to 3 weigh B by 0, 3, 5 and 8 eighths, so value 1 gives 255 * 3 / 8 = 95. With the
    // mode flag the weights are 0, 4, 4 and 8, and value 2 also sets alpha to 0 while its colour
    // stays 127.
    const uint8_t ramp[4][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}};
    const uint32_t colours = pvrtcOpaqueA(0, 0, 0) | pvrtcOpaqueB(31, 31, 31);
    struct Mode {
        const char* what;
        uint32_t flag;
        RGBA byValue[4];
    } modes[] = {
        {"standard", 0, {{0, 0, 0, 255}, {95, 95, 95, 255}, {159, 159, 159, 255}, {255, 255, 255, 255}}},
        {"punch-through",
         engine::testing::kPvrtcModeFlag,
         {{0, 0, 0, 255}, {127, 127, 127, 255}, {127, 127, 127, 0}, {255, 255, 255, 255}}},
    };
    for (const Mode& m : modes) {
        const Decoded d = decode(uniform(2, 2, {pvrtcModulation4(ramp), colours | m.flag}), 8, 8, 4);
        ASSERT_TRUE(d.ok);
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // Both words across carry the same ramp, so the modulation value is the column
                // within the word.
                EXPECT_EQ(d.at(x, y), m.byValue[x % 4]) << m.what << " pixel " << x << "," << y;
            }
        }
    }
}

// The set bits sit at different columns in different rows, so mirrored columns, swapped rows or a
// reversed bit order would move a blue pixel to a place where red is expected.
TEST(PvrtcDecoder, TwoBitDirectModulationPicksAOrB) {
    uint8_t bits[4][8] = {};
    bits[0][3] = 1;
    bits[2][6] = 1;
    bits[3][0] = 1;
    const uint32_t colours = pvrtcOpaqueA(31, 0, 0) | pvrtcOpaqueB(0, 0, 31);
    const Decoded d = decode(uniform(2, 2, {pvrtcModulation2Direct(bits), colours}), 16, 8, 2);
    ASSERT_TRUE(d.ok);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const RGBA expected = bits[y % 4][x % 8] ? RGBA{0, 0, 255, 255} : RGBA{255, 0, 0, 255};
            EXPECT_EQ(d.at(x, y), expected) << x << "," << y;
        }
    }
}

// Stored values 3 (weight 8) left of column 4 in every word, 0 from there on, and
// value 2 (weight 4, transparent) at (6, 2). Black A, white B.
TEST(PvrtcDecoder, TwoBitInterpolatedModulationAveragesTheNeighbours) {
    // Only pixels with x + y even have a stored value in this mode; the others are averaged from
    // neighbours. The probes at (3, 0), (7, 0), (7, 2) and (6, 3) are averaged ones.
    uint8_t values[4][8] = {};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) values[y][x] = 3;
    }
    // The transparency belongs to this stored pixel alone: (7, 2) and (6, 3) use its weight 4 in
    // their averages and still expect alpha 255. For (6, 3), all four neighbours give (4 + 0 + 0 +
    // 0 + 2) / 4 = 1, shown as 31, and the vertical pair gives (4 + 0 + 1) / 2 = 2, shown as 63.
    values[2][6] = 2;
    const uint32_t colours = pvrtcOpaqueA(0, 0, 0) | pvrtcOpaqueB(31, 31, 31) | engine::testing::kPvrtcModeFlag;
    struct Probe {
        uint32_t x, y;
        RGBA byDirection[3];  // all four neighbours, horizontal, vertical
    } probes[] = {
        // Stored pixels keep their value.
        {2, 0, {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}}},
        {4, 0, {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}},
        {6, 2, {{127, 127, 127, 0}, {127, 127, 127, 0}, {127, 127, 127, 0}}},
        // Left 8, right 0, above and below 8: (8+0+8+8+2)/4 = 6; (8+0+1)/2 = 4; 8.
        {3, 0, {{191, 191, 191, 255}, {127, 127, 127, 255}, {255, 255, 255, 255}}},
        // Left 0 (the next word's column 0 is 8 on the right): (0+8+0+0+2)/4 = 2;
        // (0+8+1)/2 = 4; 0. The word to the right is reached across the edge.
        {7, 0, {{63, 63, 63, 255}, {127, 127, 127, 255}, {0, 0, 0, 255}}},
        // Right of (6, 2): left 4, right 8 (the next word's column 0), above and below 0:
        // (4+8+0+0+2)/4 = 3; (4+8+1)/2 = 6; 0.
        {7, 2, {{95, 95, 95, 255}, {191, 191, 191, 255}, {0, 0, 0, 255}}},
        // Below (6, 2): above 4, below 0, sides 0.
        {6, 3, {{31, 31, 31, 255}, {0, 0, 0, 255}, {63, 63, 63, 255}}},
    };
    // The direction number passed to the encoder is also the index into byDirection, so the order
    // of those three columns matters.
    for (int direction = 0; direction < 3; ++direction) {
        const PvrtcWord word{pvrtcModulation2Interpolated(values, direction), colours};
        const Decoded d = decode(uniform(2, 2, word), 16, 8, 2);
        ASSERT_TRUE(d.ok);
        for (const Probe& p : probes) {
            // The second copy lies one word right and one word down. Its right and lower
            // neighbours are reached across the picture's edges, yet it must match the first.
            for (uint32_t copy = 0; copy < 2; ++copy) {
                EXPECT_EQ(d.at(p.x + 8 * copy, p.y + 4 * copy), p.byDirection[direction])
                    << "direction " << direction << " pixel " << p.x << "," << p.y;
            }
        }
    }
}

// Each word's colour sits at pixel (2, 2) of its word (4 bpp) or (4, 2) (2 bpp);
// between samples it blends, and the edges blend with the opposite edge.
TEST(PvrtcDecoder, ColoursUpscaleBilinearlyAndWrap) {
    // Red 0, 16, 0, 16 across four words; every row alike.
    const auto red = [](uint32_t x, uint32_t) { return PvrtcWord{0, pvrtcOpaqueA(x % 2 ? 16 : 0, 0, 0)}; };
    // At 4 bpp, x = 3 is a quarter of the way from the sample at 2 to the one at 6, so red is 4.
    // At 2 bpp samples are 8 apart: x = 1 is 3 pixels left of the first sample, so 3/8 of the
    // wrapped last word's 16 gives 6.
    struct Row {
        uint32_t bpp, x;
        int red;
    } rows[] = {
        {4, 2, 0},         {4, 6, widen5(16)}, {4, 4, widen5(8)}, {4, 3, widen5(4)},   {4, 5, widen5(12)},
        {4, 0, widen5(8)}, {4, 1, widen5(4)},  {2, 4, 0},         {2, 12, widen5(16)}, {2, 8, widen5(8)},
        {2, 6, widen5(4)}, {2, 0, widen5(8)},  {2, 1, widen5(6)},
    };
    for (const Row& r : rows) {
        const uint32_t width = r.bpp == 4 ? 16 : 32;
        const Decoded d = decode(pvrtcData(4, 2, red), width, 8, r.bpp);
        ASSERT_TRUE(d.ok);
        // Since all rows of words are alike, vertical blending, including its wrap, must leave
        // each column constant.
        for (uint32_t y = 0; y < 8; ++y) {
            EXPECT_EQ(d.at(r.x, y), (RGBA{r.red, 0, 0, 255})) << r.bpp << " bpp, pixel " << r.x << "," << y;
        }
    }
    // A fraction that bit replication alone cannot give: 3/4 of red 31.
    const auto edge = [](uint32_t x, uint32_t) { return PvrtcWord{0, pvrtcOpaqueA(x == 0 ? 31 : 0, 0, 0)}; };
    const Decoded d = decode(pvrtcData(2, 2, edge), 8, 8, 4);
    // Pixel 3 is one step from the sample of red 31 and three from that of red 0. Rounding 23.25
    // down to 23 before widening would give 184 | 5 = 189; keeping the fraction gives 191.
    EXPECT_EQ(d.at(3, 2)[0], 191);
}

// Word (x, y) gets red 4x and green 8y: each sample point shows its own word, so a
// misplaced word shows.
TEST(PvrtcDecoder, WordsAreFoundInMortonOrderOnEveryShape) {
    // The remainders keep both channels within 5 bits; word (5, 3), for example, gets red 20 and
    // green 24.
    const auto grid = [](uint32_t x, uint32_t y) { return PvrtcWord{0, pvrtcOpaqueA(x * 4 % 32, y * 8 % 32, 0)}; };
    // Wide, tall and square grids are needed because the leftover index bits come from x, from y
    // or from neither.
    struct Shape {
        uint32_t across, down, bpp;
    } shapes[] = {{8, 2, 4}, {2, 8, 4}, {4, 4, 4}, {8, 4, 2}, {2, 8, 2}};
    for (const Shape& s : shapes) {
        const uint32_t wordWidth = s.bpp == 4 ? 4 : 8;
        const Decoded d = decode(pvrtcData(s.across, s.down, grid), s.across * wordWidth, s.down * 4, s.bpp);
        ASSERT_TRUE(d.ok);
        for (uint32_t y = 0; y < s.down; ++y) {
            for (uint32_t x = 0; x < s.across; ++x) {
                const RGBA expected{widen5(x * 4 % 32), widen5(y * 8 % 32), 0, 255};
                // At a word's sample point the neighbours have no weight, so the colour is exact.
                // For word (1, 0) this is pixel (6, 2) at 4 bpp and (12, 2) at 2 bpp.
                EXPECT_EQ(d.at(x * wordWidth + wordWidth / 2, y * 4 + 2), expected)
                    << s.across << "x" << s.down << " words at " << s.bpp << " bpp, word " << x << "," << y;
            }
        }
    }
}

// The padding words count even for tiny levels. Pixel (0, 0) lies halfway between word (0, 0) and
// its wrapped neighbours in both directions, so it mixes all four words; decoding the first word
// alone would give black.
TEST(PvrtcDecoder, LevelsSmallerThanTwoWordsAreTheTopLeftOfThePaddedData) {
    const auto grid = [](uint32_t x, uint32_t y) { return PvrtcWord{0, pvrtcOpaqueA(x ? 31 : 0, y ? 31 : 0, 0)}; };
    const std::vector<uint8_t> data = pvrtcData(2, 2, grid);
    const Decoded small = decode(data, 4, 4, 4);
    const Decoded full = decode(data, 8, 8, 4);
    ASSERT_TRUE(small.ok && full.ok);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(small.at(x, y), full.at(x, y)) << x << "," << y;
    }
    const Decoded one = decode(data, 1, 1, 4);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.at(0, 0), full.at(0, 0));
    // An 8x8 level at 2 bpp is one word wide and is padded to two, so the same 32 bytes suffice.
    const Decoded twoBpp = decode(data, 8, 8, 2);
    ASSERT_TRUE(twoBpp.ok);
}

// Each row breaks one condition. At 2 bpp, 32x8 is 4x2 words of 8 bytes, so 32 bytes are half of
// what it needs.
TEST(PvrtcDecoder, RefusesWhatItCannotDecodeAndWritesNothing) {
    const std::vector<uint8_t> data(32, 0);
    struct Row {
        const char* what;
        size_t size;
        uint32_t width, height, bpp;
    } rows[] = {
        {"short data", 31, 8, 8, 4}, {"width not a power of two", 32, 6, 8, 4}, {"zero height", 32, 8, 0, 4},
        {"3 bpp", 32, 8, 8, 3},      {"2 bpp 32x8 needs 64", 32, 32, 8, 2},
    };
    for (const Row& r : rows) {
        // The additional byte also keeps the buffer non-empty for the row with height 0.
        std::vector<uint8_t> out(size_t(r.width) * r.height * 4 + 1, 0xA5);
        EXPECT_FALSE(engine::pvrtc::decode(data.data(), r.size, r.width, r.height, r.bpp, out.data())) << r.what;
        // The whole buffer is compared, so the decoder has to finish its checks before it writes
        // the first pixel.
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xA5)) << r.what;
    }
}

// ---------------------------------------------------------------------------------
// The file reader

std::optional<engine::pvr::File> readFile(const std::vector<uint8_t>& bytes,
                                          std::optional<engine::Vector2<int>> maxSize = std::nullopt) {
    // The name given here is what the refusal test looks for in the log. Without maxSize no device
    // limit is passed to the reader.
    return engine::pvr::read(bytes.data(), bytes.size(), "texture://test.pvr", maxSize);
}

// The mip count excludes the top level, so nine mips below 512x512 make ten levels. Small PVRTC
// levels keep the 2x2 word minimum: 16x4 at 4 bpp is 4x1 words, counted as 4x2, which makes 64
// bytes.
TEST(PvrReader, ReadsEachValidFile) {
    struct Level {
        uint32_t width, height;
        uint64_t size;
    };
    struct Row {
        const char* what;
        PvrHeader header;
        size_t payload;
        uint32_t bpp;
        uint32_t surfaces;
        std::vector<Level> levels;
    };
    // Base header for the uncompressed rows. Its 3x5 pixels take 60 bytes at 32 bits, 30 at 16 and
    // 15 at 8.
    PvrHeader rgba;
    rgba.flags = 0x12;
    rgba.width = 3;
    rgba.height = 5;
    PvrHeader rgb565 = rgba;
    rgb565.flags = 0x13;
    PvrHeader alpha = rgba;
    alpha.flags = 0x1B;
    alpha.flags |= 0x100;  // flag set, count 0
    // The size in this header is that of one surface, 32 bytes, so the file needs a payload of 64.
    // The expected levels list a single surface.
    PvrHeader twoSurfaces = pvrtcHeader(0x18, 16, 8, 0, 32);
    twoSurfaces.surfaces = 2;
    PvrHeader zeroSurfaces = pvrtcHeader(0x19, 8, 8, 0, 32);
    zeroSurfaces.surfaces = 0;
    PvrHeader unreadMips = pvrtcHeader(0x19, 8, 8, 0, 32);
    unreadMips.mipCount = 7;  // without flag 0x100 the count is not read
    const std::vector<Row> rows = {
        {"RGBA 8888, sides need not be powers of two", rgba, 60, 32, 1, {{3, 5, 60}}},
        {"RGB 565", rgb565, 30, 16, 1, {{3, 5, 30}}},
        {"alpha 8 with the mip flag and no levels", alpha, 15, 8, 1, {{3, 5, 15}}},
        {"PVRTC 4 bpp 512x512 with nine mip levels",
         pvrtcHeader(0x19, 512, 512, 9, 174848),
         174848,
         4,
         1,
         {{512, 512, 131072},
          {256, 256, 32768},
          {128, 128, 8192},
          {64, 64, 2048},
          {32, 32, 512},
          {16, 16, 128},
          {8, 8, 32},
          {4, 4, 32},
          {2, 2, 32},
          {1, 1, 32}}},
        {"PVRTC 2 bpp 8x8 counts as 16x8", pvrtcHeader(0x18, 8, 8, 0, 32), 32, 2, 1, {{8, 8, 32}}},
        {"PVRTC 2 bpp, two surfaces", twoSurfaces, 64, 2, 2, {{16, 8, 32}}},
        {"surface count 0 reads as 1", zeroSurfaces, 32, 4, 1, {{8, 8, 32}}},
        {"mip count without its flag", unreadMips, 32, 4, 1, {{8, 8, 32}}},
        {"PVRTC 4 bpp 64x16 with two levels",
         pvrtcHeader(0x19, 64, 16, 2, 512 + 128 + 64),
         704,
         4,
         1,
         {{64, 16, 512}, {32, 8, 128}, {16, 4, 64}}},
    };
    for (const Row& r : rows) {
        LogCapture log;
        const auto file = readFile(engine::testing::pvrFile(r.header, std::vector<uint8_t>(r.payload, 0)));
        // Stops the test before the empty optional is dereferenced; the later check on the level
        // count likewise protects the indexing in the loop.
        ASSERT_TRUE(file.has_value()) << r.what << "\n" << log.joined();
        EXPECT_EQ(file->bitsPerPixel, r.bpp) << r.what;
        EXPECT_EQ(file->surfaces, r.surfaces) << r.what;
        ASSERT_EQ(file->levels.size(), r.levels.size()) << r.what;
        // Offsets count from the start of the file: the first level follows the 52-byte header,
        // and each further one begins where the previous ends, without gaps.
        uint64_t offset = 52;
        for (size_t i = 0; i < r.levels.size(); ++i) {
            EXPECT_EQ(file->levels[i].width, r.levels[i].width) << r.what << " level " << i;
            EXPECT_EQ(file->levels[i].height, r.levels[i].height) << r.what << " level " << i;
            EXPECT_EQ(file->levels[i].size, r.levels[i].size) << r.what << " level " << i;
            EXPECT_EQ(file->levels[i].offset, offset) << r.what << " level " << i;
            offset += r.levels[i].size;
        }
        // A valid file must also be silent; a warning fails the test even if the parsed values are
        // right.
        EXPECT_TRUE(log.lines().empty()) << r.what << "\n" << log.joined();
    }
}

// Both files share the same pixel type and differ in the mask alone, so the answer has to come
// from the header field and not from the format or the pixels.
TEST(PvrReader, ReportsAlphaFromTheAlphaMask) {
    PvrHeader h = pvrtcHeader(0x19, 8, 8, 0, 32);
    EXPECT_FALSE(readFile(engine::testing::pvrFile(h, std::vector<uint8_t>(32)))->hasAlpha);
    h.alphaMask = 1;
    EXPECT_TRUE(readFile(engine::testing::pvrFile(h, std::vector<uint8_t>(32)))->hasAlpha);
}

// Most rows take a valid header and spoil one thing, sizing the payload so that no other check
// fails first. The 65x4 RGBA file, for example, has all its 65 * 16 bytes and breaks only the
// 64x64 limit.
TEST(PvrReader, RefusesEachInvalidFileWithItsMessage) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
        std::optional<engine::Vector2<int>> maxSize = std::nullopt;
    };
    const auto file = [](PvrHeader h, size_t payload) {
        return engine::testing::pvrFile(h, std::vector<uint8_t>(payload, 0));
    };
    PvrHeader rgba;
    rgba.flags = 0x12;
    rgba.width = 4;
    rgba.height = 4;
    // The header is taken by value, so a row's change never reaches the shared base headers or the
    // rows after it.
    const auto with = [](PvrHeader h, auto change) {
        change(h);
        return h;
    };
    const PvrHeader pvrtc = pvrtcHeader(0x19, 8, 8, 0, 32);
    const PvrHeader big = pvrtcHeader(0x19, 512, 512, 9, 174848);
    // The first byte claims a header of 52 bytes, so the fault left to find is that the data ends
    // before the header does.
    std::vector<uint8_t> forty(40, 0);
    forty[0] = 52;

    // The extreme rows guard the arithmetic. An RGBA picture of 2^31 x 2^31 needs 2^64 bytes,
    // which wraps to 0 in 64 bits and would seem to fit; a mip count of 2^32-1 plus the top level
    // wraps to 0 in 32 bits. Ten mips below 512x512 are one too many, as the ninth is already 1x1.
    const std::vector<Row> rows = {
        {"40 bytes", forty, kInvalid},
        {"header size 44", file(with(rgba, [](PvrHeader& h) { h.headerSize = 44; }), 64), kInvalid},
        {"cube map, looked at before its pixel type",
         file(with(rgba, [](PvrHeader& h) { h.flags = 0x1000 | 0x77; }), 64),
         "OpenGLTextureLoader: PVR cube maps are not supported"},
        {"unknown pixel type", file(with(rgba, [](PvrHeader& h) { h.flags = 0x11; }), 64),
         "OpenGLTextureLoader: PVR loader only supports compressed PVRTC formats"},
        {"RGBA 8888 with a mip level", file(with(rgba, [](PvrHeader& h) { h.flags |= 0x100, h.mipCount = 1; }), 80),
         "OpenGLTextureLoader: Cannot load PVR textures in RGBA 8888 format with multiple surfaces or more "
         "than one "
         "mipmap level"},
        {"RGBA 4444 with two surfaces", file(with(rgba, [](PvrHeader& h) { h.flags = 0x10, h.surfaces = 2; }), 64),
         "OpenGLTextureLoader: Cannot load PVR textures in RGBA 4444 format with multiple surfaces or more "
         "than one "
         "mipmap level"},
        {"RGB 565 with a mip level", file(with(rgba, [](PvrHeader& h) { h.flags = 0x113, h.mipCount = 1; }), 64),
         "OpenGLTextureLoader: Cannot load PVR textures in RGB 565 format with multiple surfaces or more "
         "than one "
         "mipmap level"},
        {"width 0", file(with(rgba, [](PvrHeader& h) { h.width = 0; }), 64), kInvalid},
        {"height 0", file(with(pvrtc, [](PvrHeader& h) { h.height = 0; }), 32), kInvalid},
        {"wider than the device takes", file(with(rgba, [](PvrHeader& h) { h.width = 65; }), 65 * 16), kInvalid,
         engine::Vector2<int>{64, 64}},
        {"PVRTC side not a power of two", file(with(pvrtc, [](PvrHeader& h) { h.width = 12; }), 64), kInvalid},
        {"PVRTC with a forged bit count", file(with(pvrtc, [](PvrHeader& h) { h.bitCount = 0; }), 32), kInvalid},
        {"ten mip levels below 512x512", file(with(big, [](PvrHeader& h) { h.mipCount = 10; }), 174848), kInvalid},
        {"mip count 2^32-1", file(with(big, [](PvrHeader& h) { h.mipCount = 0xFFFFFFFF; }), 174848), kInvalid},
        {"PVRTC one byte short", file(pvrtc, 31), kInvalid},
        {"last mip level one byte short", file(big, 174847), kInvalid},
        {"levels larger than the surface size", file(with(big, [](PvrHeader& h) { h.dataSize = 131072; }), 174848),
         kInvalid},
        {"second surface beyond the end", file(with(pvrtc, [](PvrHeader& h) { h.surfaces = 2; }), 63), kInvalid},
        {"2^32-1 surfaces", file(with(pvrtc, [](PvrHeader& h) { h.surfaces = 0xFFFFFFFF; }), 64), kInvalid},
        {"RGBA 8888 pixels one byte short", file(rgba, 63), kInvalid},
        {"RGBA 8888 of 2^31 x 2^31 pixels",
         file(with(rgba, [](PvrHeader& h) { h.width = h.height = 0x80000000u; }), 64), kInvalid},
        {"PVRTC 2^31 x 2^31",
         file(with(pvrtc, [](PvrHeader& h) { h.width = h.height = 0x80000000u, h.dataSize = 0xFFFFFFFF; }), 64),
         kInvalid},
    };
    for (const Row& r : rows) {
        LogCapture log;
        EXPECT_FALSE(readFile(r.bytes, r.maxSize).has_value()) << r.what;
        EXPECT_TRUE(log.contains(r.message)) << r.what << "\n" << log.joined();
        // Compares contents, not pointers. Unsupported kinds of file have their own message and
        // are not held to the extra line.
        if (std::string(r.message) == kInvalid) {
            // Plus a line naming the file and the fault.
            EXPECT_TRUE(log.contains("'texture://test.pvr': ")) << r.what << "\n" << log.joined();
        }
    }
}

// Every prefix of a valid file is refused, never read past.
TEST(PvrReader, RefusesEveryTruncationOfAValidFile) {
    // The levels of 16x16, 8x8 and 4x4 take 128, 32 and 32 bytes, so the file has 244 bytes with
    // its header. The cuts fall in the header and in each level.
    const std::vector<uint8_t> whole =
        engine::testing::pvrFile(pvrtcHeader(0x19, 16, 16, 2, 128 + 32 + 32), std::vector<uint8_t>(192, 0x55));
    // Without this, a file that was invalid from the start would let every refusal below pass for
    // the wrong reason.
    ASSERT_TRUE(readFile(whole).has_value());
    for (size_t length = 0; length < whole.size(); ++length) {
        // A new capture for each length, so a message logged for an earlier prefix cannot satisfy
        // this one.
        LogCapture log;
        // An exact-size copy, so ASan sees any read past its end.
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + long(length));
        // At length 0 the vector is empty and its data() may be null, so the reader has to check
        // the size before it touches the pointer.
        EXPECT_FALSE(readFile(prefix).has_value()) << length << " bytes";
        EXPECT_TRUE(log.contains(kInvalid)) << length << " bytes";
    }
}

// A 64x64 picture whose quadrants are red, green, blue and white words: their
// middles decode to exactly those colours. A mip level follows that the decoder
// must not need.
TEST(PvrReader, DecodesTheTopLevelOfAPvrtcFile) {
    const std::vector<uint8_t> quadrants = engine::testing::pvrtcQuadrants64();
    // The helper returns a complete file; its 52-byte header is dropped because a new one with a
    // mip level is put in front.
    std::vector<uint8_t> payload(quadrants.begin() + 52, quadrants.end());
    // 512 bytes are exactly the 32x32 level at 4 bpp. The filler differs from the picture, so
    // using it for the top level would disturb the colours.
    payload.resize(payload.size() + 512, 0xEE);
    const std::vector<uint8_t> bytes = engine::testing::pvrFile(pvrtcHeader(0x19, 64, 64, 1, 2048 + 512), payload);
    const auto file = readFile(bytes);
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->levels.size(), 2u);
    // The parsed file supplies the level's position and size, so the bytes must be the same ones
    // it was read from.
    const std::vector<uint8_t> rgba = engine::pvr::decodeTopLevel(*file, bytes.data(), bytes.size());
    ASSERT_EQ(rgba.size(), 64u * 64 * 4);
    const auto at = [&](int x, int y) {
        const uint8_t* p = &rgba[(size_t(y) * 64 + x) * 4];
        return RGBA{p[0], p[1], p[2], p[3]};
    };
    // Each quadrant is 32 pixels wide, so its middle is several words away from the borders where
    // neighbouring colours blend.
    EXPECT_EQ(at(16, 16), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(at(48, 16), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(at(16, 48), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(at(48, 48), (RGBA{255, 255, 255, 255}));

    PvrHeader rgba8888;
    rgba8888.flags = 0x12;
    rgba8888.width = rgba8888.height = 1;
    const std::vector<uint8_t> plain = engine::testing::pvrFile(rgba8888, {1, 2, 3, 4});
    // An uncompressed file is read successfully but yields an empty result here, so callers cannot
    // take an empty vector to mean that the file was invalid.
    EXPECT_TRUE(engine::pvr::decodeTopLevel(*readFile(plain), plain.data(), plain.size()).empty());
}

}  // namespace
