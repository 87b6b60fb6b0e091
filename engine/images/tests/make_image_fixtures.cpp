// Writes the PNG and JPEG fixtures of the image tests into the directory given as
// the only argument: valid images of every supported and refused kind, and broken
// files (truncated, bad checksum, garbage, empty, absurd sizes).

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/images/testing/image_encoder.h"
#include "engine/images/tests/fixtures.h"

using namespace engine::testing;
using namespace engine::testing::image_fixtures;

namespace {

std::string g_dir;

void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(g_dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_image_fixtures: cannot write %s\n", name.c_str());
        std::exit(1);
    }
}

std::vector<uint8_t> pngOf(const PngFixture& f) {
    PngSpec spec{f.width, f.height, f.colorType, f.bitDepth, f.interlaced, {}};
    std::vector<uint8_t> pixels;
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
        spec.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        pixels = patternPixels(f.width, f.height, 1, f.seed);
        for (uint8_t& p : pixels) p &= 3;
    } else if (f.bitDepth == 8) {
        pixels = patternPixels(f.width, f.height, pngChannels(f.colorType), f.seed);
    } else {
        const int rowBytes = (f.width * pngChannels(f.colorType) * f.bitDepth + 7) / 8;
        pixels = patternPixels(rowBytes, f.height, 1, f.seed);
    }
    return encodePng(spec, pixels);
}

// Pixels of a picture made of solid 8×8 blocks, `channels` bytes per block colour.
std::vector<uint8_t> blocks(int blocksX, int blocksY, int channels, const uint8_t* colors) {
    const int width = blocksX * 8;
    std::vector<uint8_t> pixels(size_t(width) * size_t(blocksY) * 8 * size_t(channels));
    for (int y = 0; y < blocksY * 8; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* color = colors + ((y / 8) * blocksX + x / 8) * channels;
            std::memcpy(&pixels[(size_t(y) * width + x) * channels], color, size_t(channels));
        }
    }
    return pixels;
}

// Offset of the first chunk of `type` in a PNG.
size_t findChunk(const std::vector<uint8_t>& png, const char* type) {
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const uint32_t length =
            uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        at += 12 + length;
    }
    std::fprintf(stderr, "make_image_fixtures: no %s chunk\n", type);
    std::exit(1);
}

// Offset of the first marker `code` (the byte after 0xFF) in a JPEG.
size_t findMarker(const std::vector<uint8_t>& jpg, uint8_t code) {
    for (size_t i = 0; i + 1 < jpg.size(); ++i) {
        if (jpg[i] == 0xFF && jpg[i + 1] == code) return i;
    }
    std::fprintf(stderr, "make_image_fixtures: no marker %02x\n", code);
    std::exit(1);
}

void putBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

void writeBrokenPngs(const std::vector<uint8_t>& good) {
    write("bad_empty.png", {});
    write("bad_garbage.png", patternPixels(97, 1, 1, 42));
    // Cut inside the pixel data.
    const size_t idat = findChunk(good, "IDAT");
    write("bad_truncated.png", std::vector<uint8_t>(good.begin(), good.begin() + long(idat) + 8 + 20));
    // The signature alone.
    write("bad_signature_only.png", std::vector<uint8_t>(good.begin(), good.begin() + 8));
    // One bit of the header changed and its CRC left as it was.
    std::vector<uint8_t> crc = good;
    crc[16 + 4] ^= 0x01;
    write("bad_crc.png", crc);
    // Headers claiming huge pictures, with valid CRCs and the small picture's data.
    for (uint32_t side : {100000u, 65000u, 4096u}) {
        std::vector<uint8_t> huge = good;
        putBigEndian32(huge, 16, side);
        putBigEndian32(huge, 20, side);
        fixPngChunkCrc(huge, 8);
        write("bad_huge_" + std::to_string(side) + ".png", huge);
    }
}

void writeBrokenJpegs(const std::vector<uint8_t>& good) {
    write("bad_empty.jpg", {});
    write("bad_garbage.jpg", patternPixels(97, 1, 1, 43));
    write("bad_truncated.jpg", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * 3 / 5)));
    // Start of image and nothing else.
    write("bad_soi_only.jpg", std::vector<uint8_t>(good.begin(), good.begin() + 2));
    // A frame header whose sample precision no baseline decoder has.
    std::vector<uint8_t> precision = good;
    precision[findMarker(good, 0xC0) + 4] = 7;
    write("bad_precision.jpg", precision);
    // The frame header claims 65000 × 65000 pixels.
    std::vector<uint8_t> huge = good;
    const size_t sof = findMarker(good, 0xC0);
    for (size_t at : {sof + 5, sof + 7}) {
        huge[at] = uint8_t(65000 >> 8);
        huge[at + 1] = uint8_t(65000 & 0xff);
    }
    write("bad_huge_65000.jpg", huge);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_fixtures <output directory>\n");
        return 2;
    }
    g_dir = argv[1];

    for (const PngFixture& f : kPngFixtures) write(f.name, pngOf(f));
    writeBrokenPngs(pngOf(kPngFixtures[4]));

    JpegSpec colour{16, 16, 3, 100, false, true};
    const std::vector<uint8_t> colourPixels = blocks(2, 2, 3, &kJpegBlocks[0][0]);
    const std::vector<uint8_t> colourJpeg = encodeJpeg(colour, colourPixels);
    write("colour_16x16.jpg", colourJpeg);
    write("bad_truncated_small.jpg", std::vector<uint8_t>(colourJpeg.begin(), colourJpeg.end() - 6));
    colour.progressive = true;
    const std::vector<uint8_t> progressive = encodeJpeg(colour, colourPixels);
    write("colour_16x16_progressive.jpg", progressive);
    write("grey_16x16.jpg", encodeJpeg({16, 16, 1, 100, false, false}, blocks(2, 2, 1, kJpegGreyBlocks)));
    const uint8_t cmyk[4] = {10, 20, 30, 40};
    write("cmyk_8x8.jpg", encodeJpeg({8, 8, 4, 90, false, false}, blocks(1, 1, 4, cmyk)));
    // Large enough that the cut lands inside the scan data.
    const std::vector<uint8_t> textured = encodeJpeg({64, 64, 3, 90, false, false}, patternPixels(64, 64, 3, 11));
    write("colour_64x64.jpg", textured);
    const std::vector<uint8_t> texturedProgressive =
        encodeJpeg({64, 64, 3, 90, true, false}, patternPixels(64, 64, 3, 11));
    write("bad_truncated_progressive.jpg",
          std::vector<uint8_t>(texturedProgressive.begin(),
                               texturedProgressive.begin() + long(texturedProgressive.size() * 7 / 10)));
    writeBrokenJpegs(textured);
    return 0;
}
