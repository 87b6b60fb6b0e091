/*
 * Builds PVRTC test data from single bits up to whole files. The packers make the two 32-bit
 * halves of a word, pvrtcData asks a callback for the word at each position and stores it at its
 * Morton offset, and pvrFile puts 13 header fields in front. Values are written low byte first
 * whatever the host's byte order. The header goes out as given, without comparing its sizes with
 * the payload.
 */
#include "engine/images/testing/pvr_encoder.h"

namespace engine::testing {
namespace {

void put(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Interleaves from the top: the longer side's surplus bits first, then pairs of
// (x bit, y bit) down to bit 0.
uint32_t morton(uint32_t x, uint32_t y, uint32_t across, uint32_t down) {
    int xBits = 0;
    int yBits = 0;
    while ((1u << xBits) < across) ++xBits;
    while ((1u << yBits) < down) ++yBits;
    const int paired = xBits < yBits ? xBits : yBits;
    // With equal sides this shift leaves 0. Word (5, 1) of 8 x 2 words has one paired bit: 5 >> 1
    // = 2, then 2 << 2 | 1 << 1 | 1 = 11.
    uint32_t index = across > down ? x >> paired : y >> paired;
    for (int bit = paired - 1; bit >= 0; --bit) {
        index = index << 2 | ((x >> bit) & 1) << 1 | ((y >> bit) & 1);
    }
    return index;
}

}  // namespace

PvrHeader pvrtcHeader(uint32_t type, uint32_t width, uint32_t height, uint32_t mips, uint32_t dataSize,
                      uint32_t alphaMask) {
    PvrHeader h;
    h.width = width;
    h.height = height;
    h.flags = type | (mips ? 0x100u : 0u);
    h.mipCount = mips;
    h.bitCount = type == 0x18 ? 2 : 4;
    h.dataSize = dataSize;
    h.alphaMask = alphaMask;
    return h;
}

std::vector<uint8_t> pvrFile(const PvrHeader& h, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    for (uint32_t value : {h.headerSize, h.height, h.width, h.mipCount, h.flags, h.dataSize, h.bitCount, 0u, 0u, 0u,
                           h.alphaMask, 0x21525650u /* "PVR!" */, h.surfaces}) {
        put(out, value);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Nothing is masked, so each argument must fit its width: g5 = 32 would set bit 10, the lowest bit
// of red. Pure red (31, 0, 0) gives 0xfc00.
uint32_t pvrtcOpaqueA(uint32_t r5, uint32_t g5, uint32_t b4) { return 0x8000 | r5 << 10 | g5 << 5 | b4 << 1; }

// Bit 15 marks an opaque colour; it stays clear here as long as a3 is at most 7.
uint32_t pvrtcTranslucentA(uint32_t a3, uint32_t r4, uint32_t g4, uint32_t b3) {
    return a3 << 12 | r4 << 8 | g4 << 4 | b3 << 1;
}

uint32_t pvrtcOpaqueB(uint32_t r5, uint32_t g5, uint32_t b5) { return (0x8000 | r5 << 10 | g5 << 5 | b5) << 16; }

uint32_t pvrtcTranslucentB(uint32_t a3, uint32_t r4, uint32_t g4, uint32_t b4) {
    return (a3 << 12 | r4 << 8 | g4 << 4 | b4) << 16;
}

uint32_t pvrtcModulation4(const uint8_t values[4][4]) {
    uint32_t word = 0;
    for (int y = 0; y < 4; ++y) {
        // Pixel x = 1, y = 2 goes to bit 2 * (2 * 4 + 1) = 18.
        for (int x = 0; x < 4; ++x) word |= uint32_t(values[y][x] & 3) << (2 * (y * 4 + x));
    }
    return word;
}

uint32_t pvrtcModulation2Direct(const uint8_t bits[4][8]) {
    uint32_t word = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) word |= uint32_t(bits[y][x] & 1) << (y * 8 + x);
    }
    return word;
}

uint32_t pvrtcModulation2Interpolated(const uint8_t values[4][8], int direction) {
    uint32_t word = 0;
    int at = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Keeps 16 pixels in a checkerboard, so at two bits each they fill the word exactly.
            if ((x + y) % 2) continue;
            word |= uint32_t(values[y][x] & 3) << at;
            at += 2;
        }
    }
    // The flags take the low bits of pixels (0, 0) and (4, 2).
    word &= ~1u;
    if (direction != 0) {
        word |= 1;
        // Pixel (4, 2) is the eleventh one kept, so it owns bits 20 and 21. Bit 20 tells vertical
        // from horizontal, and bit 21 alone still tells a value of 0 from 3.
        word = (word & ~(1u << 20)) | (direction == 2 ? 1u << 20 : 0);
    }
    return word;
}

std::vector<uint8_t> pvrtcData(uint32_t across, uint32_t down,
                               const std::function<PvrtcWord(uint32_t x, uint32_t y)>& word) {
    std::vector<uint8_t> out(size_t(across) * down * 8);
    for (uint32_t y = 0; y < down; ++y) {
        for (uint32_t x = 0; x < across; ++x) {
            const PvrtcWord w = word(x, y);
            // The callback is asked in row order; only the write address follows Morton order.
            uint8_t* at = &out[size_t(morton(x, y, across, down)) * 8];
            for (int i = 0; i < 4; ++i) {
                at[i] = uint8_t(w.modulation >> (8 * i));
                at[4 + i] = uint8_t(w.colours >> (8 * i));
            }
        }
    }
    return out;
}

std::vector<uint8_t> pvrtcQuadrants64() {
    const auto word = [](uint32_t x, uint32_t y) {
        const bool right = x >= 8;
        const bool upper = y >= 8;
        uint32_t colours = pvrtcOpaqueA(31, 0, 0);
        if (right && !upper) colours = pvrtcOpaqueA(0, 31, 0);
        if (!right && upper) colours = pvrtcOpaqueA(0, 0, 15);
        if (right && upper) colours = pvrtcOpaqueA(31, 31, 15);
        // Modulation 0 takes colour A alone, so the B half left at zero does not show.
        return PvrtcWord{0, colours};
    };
    // At 4 pixels a word, 64 pixels make 16 words each way: 16 * 16 * 8 = 2048 bytes.
    return pvrFile(pvrtcHeader(0x19, 64, 64, 0, 2048), pvrtcData(16, 16, word));
}

}  // namespace engine::testing
