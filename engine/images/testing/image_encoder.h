#pragma once
// Writes PNG and JPEG files in memory, for the test fixtures, the fuzz seeds and the
// benchmarks (no binary files are kept in the repository). Pixels are handed over
// top row first, as they stand in the file.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::testing {

struct PngSpec {
    int width = 0;
    int height = 0;
    // A PNG_COLOR_TYPE_* value.
    int colorType = 0;
    int bitDepth = 8;
    bool interlaced = false;
    // RGB triples for palette images.
    std::vector<uint8_t> palette;
};

// Samples per pixel of a PNG_COLOR_TYPE_* value (palette images: 1, the index).
int pngChannels(int colorType);

// `pixels` holds the samples as the file stores them (16-bit samples big-endian).
std::vector<uint8_t> encodePng(const PngSpec& spec, const std::vector<uint8_t>& pixels);

struct JpegSpec {
    int width = 0;
    int height = 0;
    // 1 grey, 3 RGB, 4 CMYK.
    int components = 3;
    int quality = 95;
    bool progressive = false;
    // No chroma subsampling: solid 8×8 blocks keep their colour.
    bool fullChroma = false;
};

std::vector<uint8_t> encodeJpeg(const JpegSpec& spec, const std::vector<uint8_t>& pixels);

// A deterministic picture: smooth gradients with some texture, so the compressed
// sizes are realistic. width × height × channels bytes, top row first.
std::vector<uint8_t> patternPixels(int width, int height, int channels, uint32_t seed);

// Replaces the CRC of the PNG chunk that starts at `offset` (its length field).
void fixPngChunkCrc(std::vector<uint8_t>& png, size_t offset);

}  // namespace engine::testing
