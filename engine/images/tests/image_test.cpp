/*
 * Tests Image: its buffer rules, the PNG and JPEG decoders, loading by URI and reading a JPEG
 * header. PNG results are compared byte for byte with pixels that patternPixels makes again from
 * the fixture's seed; JPEG is lossy, so its block colours are compared within a tolerance. Decoded
 * rows lie bottom-up, so the helpers turn the file's order over before comparing. Many tests
 * capture the log, because the message shows which check refused a file. The failure tests also
 * look at what is left in the image: untouched, empty, or sized with zeroed rows.
 */
#include "engine/images/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/images/tests/fixtures.h"

namespace {

using engine::Image;
using engine::Vector2;
using engine::testing::LogCapture;
using engine::testing::patternPixels;
using engine::testing::pngChannels;
using namespace engine::testing::image_fixtures;
namespace fs = std::filesystem;

// A missing fixture records a failure with its name and yields no bytes; the test itself goes on,
// since EXPECT does not stop it.
std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(ENGINE_IMAGES_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An unknown name aborts: the function returns a reference and has no fixture to refer to, and a
// mistyped name should not pass for a decoding failure.
const PngFixture& pngFixture(const std::string& name) {
    for (const PngFixture& f : kPngFixtures) {
        if (name == f.name) return f;
    }
    std::abort();
}

// What load_png must make of an 8-bit fixture: the file's rows bottom-up, each pixel
// as it stands or, with four-channel output, as B, G, R, A.
std::vector<uint8_t> expectedPng(const PngFixture& f, bool fourChannelOutput) {
    const int channels = pngChannels(f.colorType);
    // Makes the pixels again instead of reading them from the file, so a decoder error cannot slip
    // into the expected bytes. This holds for 8-bit fixtures only, where one sample is one byte.
    const std::vector<uint8_t> file = patternPixels(f.width, f.height, channels, f.seed);
    std::vector<uint8_t> out;
    // Starts at the file's last row, because row 0 of an Image is the bottom one.
    for (int y = f.height - 1; y >= 0; --y) {
        for (int x = 0; x < f.width; ++x) {
            const uint8_t* p = &file[(size_t(y) * f.width + x) * channels];
            if (!fourChannelOutput) {
                out.insert(out.end(), p, p + channels);
            } else if (channels == 1) {
                // Grey differs from the colour formats here: the filler 255 comes first and the
                // grey value fills the other three bytes.
                out.insert(out.end(), {255, p[0], p[0], p[0]});
            } else {
                // Reads p[2], so the file needs at least three channels. Grey with alpha is asked
                // for only with native output, as load_png refuses to expand it to four channels.
                out.insert(out.end(), {p[2], p[1], p[0], channels == 4 ? p[3] : uint8_t(255)});
            }
        }
    }
    return out;
}

std::vector<uint8_t> bytesOf(const Image& image) {
    const uint8_t* data = image.getData();
    if (!data) return {};
    // Multiplies by the bit count before dividing, so pixels smaller than a byte count properly: 2
    // x 1 at 4 bits is 8 / 8 = 1 byte, where 4 / 8 first would give 0.
    const size_t count = size_t(image.getSize().x) * image.getSize().y * image.getBitsPerPixel() / 8;
    return {data, data + count};
}

// ---------------------------------------------------------------------------------
// Image itself

TEST(Image, ResizeMakesZeroedPixelsOrAnEmptyImage) {
    struct Row {
        Vector2<int> size;
        uint32_t bits;
        size_t bytes;  // 0: the image must come out empty
    } rows[] = {
        {{2, 1}, 4, 1},
        {{3, 1}, 4, 0},
        {{3, 2}, 24, 18},
        {{1, 1}, 1, 0},
        {{8, 1}, 1, 1},
        {{0, 5}, 32, 0},
        {{5, 0}, 32, 0},
        {{-2, -2}, 32, 0},
        {{4, 4}, 0, 0},
        {{65000, 65000}, 32, 0},                     // past the cap: no allocation
        {{2147483647, 2147483647}, 4294967295u, 0},  // overflows 64-bit products if done naively
    };
    // A size counts as valid only if its bits fill whole bytes: 3 x 1 at 4 bits is 12 bits and
    // must come out empty, while 3 x 2 at 24 bits is 144 bits, or 18 bytes.
    for (const Row& row : rows) {
        Image image;
        image.resize({7, 7}, 32);
        // Fills a 7 x 7 image with non-zero bytes first, so the zeros expected below must come
        // from the second resize, and an empty result must have dropped a real buffer.
        std::fill(image.getData(), image.getData() + 7 * 7 * 4, uint8_t(0xAB));
        image.resize(row.size, row.bits);
        SCOPED_TRACE(std::to_string(row.size.x) + "x" + std::to_string(row.size.y) + "@" + std::to_string(row.bits));
        if (row.bytes == 0) {
            EXPECT_EQ(image.getSize(), (Vector2<int>{0, 0}));
            EXPECT_EQ(image.getBitsPerPixel(), 0u);
            EXPECT_EQ(image.getData(), nullptr);
        } else {
            EXPECT_EQ(image.getSize(), row.size);
            EXPECT_EQ(image.getBitsPerPixel(), row.bits);
            EXPECT_EQ(bytesOf(image), std::vector<uint8_t>(row.bytes, 0));
        }
    }
}

TEST(Image, RowsAreBottomUpAndBoundsChecked) {
    Image image;
    EXPECT_EQ(image.getData(), nullptr);
    EXPECT_EQ(image.getRow(0), nullptr);
    image.resize({3, 4}, 24);
    EXPECT_EQ(image.getRow(0), image.getData());
    // A row of 3 pixels at 24 bits is 9 bytes, so row 2 starts at byte 18 and row 3 at byte 27.
    EXPECT_EQ(image.getRow(2), image.getData() + 2 * 9);
    // The height itself is the first row out of range; it gives null, as a negative row does.
    EXPECT_EQ(image.getRow(4), nullptr);
    EXPECT_EQ(image.getRow(-1), nullptr);
    const Image& constImage = image;
    EXPECT_EQ(constImage.getRow(3), image.getData() + 27);
    EXPECT_EQ(Image::classInfo().name, std::string("engine::Image"));
    EXPECT_TRUE(Image::fastCast(&image));
}

// ---------------------------------------------------------------------------------
// PNG

TEST(ImagePng, ByteOrderOfEveryAcceptedColourType) {
    struct Row {
        const char* name;
        bool four;
        uint32_t bits;
    } rows[] = {
        {"grey_5x3.png", false, 8},  {"grey_alpha_5x3.png", false, 16}, {"rgb_5x3.png", false, 24},
        {"rgba_5x3.png", false, 32}, {"grey_5x3.png", true, 32},        {"rgb_5x3.png", true, 32},
        {"rgba_5x3.png", true, 32},  {"rgba_37x23.png", true, 32},
    };
    // The native rows expect the file's own channel count times 8 bits, the four-channel rows 32
    // bits whatever the file holds.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.four ? " four-channel" : " native"));
        const PngFixture& f = pngFixture(row.name);
        Image image;
        LogCapture log;
        ASSERT_TRUE(image.load_png(readFixture(row.name), row.four)) << log.joined();
        EXPECT_EQ(image.getSize(), (Vector2<int>{f.width, f.height}));
        EXPECT_EQ(image.getBitsPerPixel(), row.bits);
        EXPECT_EQ(bytesOf(image), expectedPng(f, row.four));
        // A good file must decode silently; a stray warning fails the test even when the pixels
        // are right.
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
}

TEST(ImagePng, TopLeftPixelOfTheFileEndsUpAtTheStartOfTheLastRow) {
    // A 2 × 2 RGB picture spelled out: the file's top-left pixel is (1, 2, 3).
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<uint8_t> png = engine::testing::encodePng({2, 2, PNG_COLOR_TYPE_RGB, 8, false, {}}, pixels);
    Image image;
    ASSERT_TRUE(image.load_png(png, true));
    // The file's bottom row, 7 to 12, comes first with red and blue swapped and 255 added. The
    // top-left pixel (1, 2, 3) therefore starts at byte 8, as 3, 2, 1, 255.
    EXPECT_EQ(bytesOf(image), (std::vector<uint8_t>{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
}

// Both 37 x 23 RGBA fixtures use seed 5, so they hold the same picture and differ only in how the
// file orders its pixels. Sides that are not multiples of 8 leave the interlacing passes with
// partial blocks.
TEST(ImagePng, InterlacedImageEqualsItsPlainTwin) {
    for (bool four : {false, true}) {
        Image plain, interlaced;
        ASSERT_TRUE(plain.load_png(readFixture("rgba_37x23.png"), four));
        // Created after the plain load, so the check on empty lines concerns the interlaced file.
        LogCapture log;
        ASSERT_TRUE(interlaced.load_png(readFixture("rgba_37x23_interlaced.png"), four));
        EXPECT_TRUE(log.lines().empty()) << log.joined();
        EXPECT_EQ(interlaced.getSize(), plain.getSize());
        EXPECT_EQ(bytesOf(interlaced), bytesOf(plain));
    }
    // This one has no plain twin, so it is compared with the generated pixels.
    Image grey;
    ASSERT_TRUE(grey.load_png(readFixture("grey_37x23_interlaced.png"), true));
    EXPECT_EQ(bytesOf(grey), expectedPng(pngFixture("grey_37x23_interlaced.png"), true));
}

TEST(ImagePng, RefusedFormatsFailWithTheirMessageAndLeaveTheImageAlone) {
    struct Row {
        const char* name;
        bool four;
        std::vector<const char*> messages;
    } rows[] = {
        {"palette_4x2.png", false, {"libpng error: unsupported pixel format!"}},
        {"palette_4x2.png", true, {"libpng error: unsupported pixel format!"}},
        {"grey_alpha_5x3.png", true, {"libpng error: unsupported pixel format!"}},
        {"rgb16_3x2.png", false, {"libpng - ERROR - bit depth must be 8, not 16!"}},
        {"rgb16_3x2.png", true, {"libpng - ERROR - bit depth must be 8, not 16!"}},
        {"grey4_8x2.png", false, {"libpng - ERROR - bit depth must be 8, not 4!"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.four ? " four-channel" : " native"));
        Image image;
        // A 1 x 1 image holding 77 stands for earlier contents. Size and byte must both survive,
        // which shows that the format is checked before the image is resized.
        image.resize({1, 1}, 8);
        image.getData()[0] = 77;
        LogCapture log;
        EXPECT_FALSE(image.load_png(readFixture(row.name), row.four));
        // Exactly one occurrence: a refusal that logs nothing, or logs the same message twice,
        // fails.
        for (const char* message : row.messages) EXPECT_EQ(log.count(message), 1u) << log.joined();
        EXPECT_EQ(image.getSize(), (Vector2<int>{1, 1}));
        EXPECT_EQ(image.getData()[0], 77);
    }
}

TEST(ImagePng, BrokenFilesFailAndTheProcessSurvives) {
    struct Row {
        const char* name;
        const char* message;
    } rows[] = {
        {"bad_empty.png", "Image::load_png - ERROR - file malformed, not enough data"},
        {"bad_signature_only.png", "Image::load_png - ERROR - file malformed, not enough data"},
        {"bad_truncated.png", "Image::load_png - ERROR - file malformed, not enough data"},
        {"bad_garbage.png", "Image::load_png - ERROR - Not a PNG file"},
        {"bad_crc.png", "Image::load_png - ERROR - IHDR: CRC error"},
        // libpng holds the side limit itself and refuses the header.
        {"bad_huge_100000.png", "Image::load_png - WARNING - Image width exceeds user limit in IHDR"},
        {"bad_huge_65000.png", "Image::load_png - WARNING - Image width exceeds user limit in IHDR"},
        {"colour_16x16.jpg", "Image::load_png - ERROR - Not a PNG file"},
    };
    for (const Row& row : rows) {
        // Both output forms must give the same message, since these files fail whatever output is
        // asked for.
        for (bool four : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (four ? " four-channel" : " native"));
            Image image;
            LogCapture log;
            EXPECT_FALSE(image.load_png(readFixture(row.name), four));
            EXPECT_EQ(log.count(row.message), 1u) << log.joined();
        }
    }
    // Null data with size 0 must return false, as an empty file does.
    Image image;
    EXPECT_FALSE(image.load_png(nullptr, 0, false));
}

TEST(ImagePng, AFileTooShortForItsClaimedSizeIsRefusedBeforeAllocating) {
    // 4096 × 4096 is within the cap, but 1.7 KB cannot inflate to 64 MB.
    Image image;
    LogCapture log;
    EXPECT_FALSE(image.load_png(readFixture("bad_huge_4096.png"), true));
    EXPECT_EQ(log.count("Image::load_png - ERROR - file malformed, not enough data"), 1u) << log.joined();
    // The size still being 0 x 0 shows that the refusal came before the resize. At four bytes a
    // pixel the claimed picture would take 4096 * 4096 * 4 bytes, or 64 MiB.
    EXPECT_EQ(image.getSize(), (Vector2<int>{0, 0}));
}

TEST(ImagePng, FailureInsideThePixelDataKeepsTheZeroedPixels) {
    Image image;
    EXPECT_FALSE(image.load_png(readFixture("bad_truncated.png"), true));
    // Here the header was good, so the image already had its 37 x 23 size when the data ran out.
    // The load returns false but keeps that size, so a caller must look at the result and not at
    // the size.
    EXPECT_EQ(image.getSize(), (Vector2<int>{37, 23}));
    EXPECT_EQ(bytesOf(image), std::vector<uint8_t>(37 * 23 * 4, 0));
}

namespace {

// A PNG of one 1 x 1 RGB picture followed by a chunk of `type` that claims
// 0x7ffffff0 bytes and holds 10: 51 bytes.
std::vector<uint8_t> pngWithHugeChunk(const char* type) {
    // The bytes add up as 8 for the signature, 25 for IHDR (4 length, 17 type and data, 4 CRC), 8
    // for the second chunk's length and type, and 10 of its data: 51.
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be32 = [&file](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(v >> shift));
    };
    const uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
    // The length counts the 13 data bytes only, while the array below also holds the 4 type bytes
    // and the CRC covers all 17.
    be32(13);
    file.insert(file.end(), std::begin(ihdr), std::end(ihdr));
    be32(uint32_t(crc32(0, ihdr, sizeof ihdr)));
    // Just under 2^31, the largest length PNG allows, so the number is legal in itself and the
    // decoder has to refuse it for another reason.
    be32(0x7ffffff0u);
    file.insert(file.end(), type, type + 4);
    for (char c : std::string("0123456789")) file.push_back(uint8_t(c));
    return file;
}

}  // namespace

// A chunk that claims gigabytes is refused without allocating them, fast, whatever
// its type (text, profile, palette, unknown).
TEST(PngLimits, HugeChunkLengthsAreRefusedQuicklyWithoutTheMemory) {
    // The types differ in how libpng handles them: some are text, some are compressed, and abCd is
    // unknown to it. Each could take its own path to an allocation, so each is tried.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "pCAL", "sCAL", "eXIf", "abCd", "tRNS"}) {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> file = pngWithHugeChunk(type);
        ASSERT_EQ(file.size(), 51u);
        // Reset for each type, so that the figure read after the load belongs to this file alone.
        engine::testing::resetLargestPngAllocation();
        LogCapture log;
        Image image;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(image.load_png(file, true));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Refused before any read of the claimed length: far under this on any machine
        // (the memory bound below is the sharp check).
        EXPECT_LT(ms, 10000.0);
        // 4 MiB leaves room for libpng's own working memory and is still far below the nearly 2
        // GiB claimed.
        EXPECT_LE(engine::testing::largestPngAllocation(), size_t(4) << 20);
        EXPECT_EQ(image.getSize(), (Vector2<int>{0, 0}));
    }
}

// Many small ancillary chunks: those past the cache limit are skipped, and the
// picture still decodes.
TEST(PngLimits, ManySmallChunksStillDecode) {
    std::vector<uint8_t> file = readFixture("rgba_5x3.png");
    // After the signature and the 25-byte IHDR chunk.
    std::vector<uint8_t> texts;
    for (int i = 0; i < 300; ++i) {
        // The zero byte that ends a tEXt keyword is added as a string of its own, because a
        // literal joined with + would stop at it.
        const std::string body = "tEXtkey" + std::string(1, '\0') + "value " + std::to_string(i);
        // The length leaves out the 4 type bytes: for i = 0 the body has 15 bytes and the field
        // says 11. The CRC below takes the whole body.
        for (int shift = 24; shift >= 0; shift -= 8) texts.push_back(uint8_t((body.size() - 4) >> shift));
        texts.insert(texts.end(), body.begin(), body.end());
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const uint8_t*>(body.data()), uInt(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8) texts.push_back(uint8_t(crc >> shift));
    }
    // 8 + 25 = 33 is the first place where a tEXt chunk may stand, so libpng meets all 300 before
    // it reaches the pixels.
    file.insert(file.begin() + 33, texts.begin(), texts.end());
    Image plain, withTexts;
    ASSERT_TRUE(plain.load_png(readFixture("rgba_5x3.png"), true));
    LogCapture log;
    // The log is printed if the load fails, but its lines are not checked.
    ASSERT_TRUE(withTexts.load_png(file, true)) << log.joined();
    EXPECT_EQ(bytesOf(withTexts), bytesOf(plain));
}

// Decoders write into pixels that were not zeroed first: a decode that fails part
// way clears the rows it did not reach, and the four-byte JPEG outputs set every X
// byte of a fresh image to zero.
TEST(ImageDecodeBuffers, RowsADecodeDidNotReachAreCleared) {
    {
        Image image;
        EXPECT_FALSE(image.load_png(readFixture("bad_truncated.png"), true));
        ASSERT_EQ(image.getSize(), (Vector2<int>{37, 23}));
        EXPECT_EQ(bytesOf(image), std::vector<uint8_t>(37 * 23 * 4, 0));
    }
    for (const char* name : {"bad_truncated.jpg", "bad_truncated_small.jpg"}) {
        // Mode 0 asks for native output, mode 1 for four bytes with X last, mode 2 for four bytes
        // with X first. Each writes its rows differently, so each has to clear what it did not
        // reach.
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            Image image;
            LogCapture log;
            EXPECT_FALSE(image.load_jpg(readFixture(name), mode == 1, false, mode == 2));
            // A load that failed without leaving a buffer has no rows to look at.
            if (!image.getData()) continue;
            const int rowBytes = image.getSize().x * int(image.getBitsPerPixel() / 8);
            // The bottom row is the file's last: never reached.
            EXPECT_EQ(std::vector<uint8_t>(image.getRow(0), image.getRow(0) + rowBytes),
                      std::vector<uint8_t>(size_t(rowBytes), 0));
        }
    }
    // Starts at mode 1, since native output has no X byte. X is byte 3 of each pixel in mode 1 and
    // byte 0 in mode 2.
    for (int mode = 1; mode < 3; ++mode) {
        Image image;
        ASSERT_TRUE(image.load_jpg(readFixture("colour_16x16.jpg"), mode == 1, false, mode == 2));
        const std::vector<uint8_t> bytes = bytesOf(image);
        for (size_t i = mode == 1 ? 3 : 0; i < bytes.size(); i += 4) ASSERT_EQ(bytes[i], 0) << "X byte at " << i;
    }
}

// ---------------------------------------------------------------------------------
// JPEG

// Checks the four 8×8 blocks of a 16 × 16 decode: `at(block)` gives the bytes that
// should hold the block's colour, compared within a tolerance.
void expectBlocks(const Image& image, int bytesPerPixel, const std::vector<int>& offsets, bool grey) {
    // `offsets` gives the place of each channel within a pixel: {3, 2, 1} finds red in the last
    // byte. The size is asserted first, as the row numbers below hold only for 16 rows; a failure
    // leaves this helper, not the calling test.
    ASSERT_EQ(image.getSize(), (Vector2<int>{16, 16}));
    for (int block = 0; block < 4; ++block) {
        // The file's top blocks are the image's upper rows.
        const int fileY = (block / 2) * 8 + 4, x = (block % 2) * 8 + 4;
        // Samples near the middle of each block. Block 1 gives fileY 4 and x 12, so it reads row
        // 15 - 4 = 11 at byte 12 * bytesPerPixel.
        const uint8_t* pixel = image.getRow(15 - fileY) + x * bytesPerPixel;
        for (size_t c = 0; c < offsets.size(); ++c) {
            // With grey, each listed offset must hold the same value, so {0, 1, 2} checks that
            // grey was copied to all three colours.
            const int want = grey ? kJpegGreyBlocks[block] : kJpegBlocks[block][c];
            EXPECT_NEAR(pixel[offsets[c]], want, 3) << "block " << block << " channel " << c;
        }
    }
}

TEST(ImageJpg, ByteOrderOfEachOutput) {
    const std::vector<uint8_t> colour = readFixture("colour_16x16.jpg");
    const std::vector<uint8_t> grey = readFixture("grey_16x16.jpg");

    // The three flags ask, in order, for four bytes with X last, for reuse of the current buffer,
    // and for four bytes with X first in reversed order.
    Image rgb;
    ASSERT_TRUE(rgb.load_jpg(colour, false, false, false));
    EXPECT_EQ(rgb.getBitsPerPixel(), 24u);
    expectBlocks(rgb, 3, {0, 1, 2}, false);

    Image rgbx;
    ASSERT_TRUE(rgbx.load_jpg(colour, true, false, false));
    EXPECT_EQ(rgbx.getBitsPerPixel(), 32u);
    expectBlocks(rgbx, 4, {0, 1, 2}, false);

    Image xbgr;
    ASSERT_TRUE(xbgr.load_jpg(colour, false, false, true));
    EXPECT_EQ(xbgr.getBitsPerPixel(), 32u);
    expectBlocks(xbgr, 4, {3, 2, 1}, false);

    // The X byte is never written: a fresh image leaves it zero.
    for (const Image* image : {&rgbx, &xbgr}) {
        const int x = image == &rgbx ? 3 : 0;
        for (size_t i = size_t(x); i < 16 * 16 * 4; i += 4) ASSERT_EQ(image->getData()[i], 0) << i;
    }

    // A grey file stays at 8 bits when no four-byte output is asked for; it is not widened to 24.
    Image greyNative, greyRgbx;
    ASSERT_TRUE(greyNative.load_jpg(grey, false, false, false));
    EXPECT_EQ(greyNative.getBitsPerPixel(), 8u);
    expectBlocks(greyNative, 1, {0}, true);
    ASSERT_TRUE(greyRgbx.load_jpg(grey, true, false, false));
    expectBlocks(greyRgbx, 4, {0, 1, 2}, true);
}

TEST(ImageJpg, ProgressiveEqualsBaseline) {
    Image baseline, progressive;
    ASSERT_TRUE(baseline.load_jpg(readFixture("colour_16x16.jpg"), false, false, false));
    ASSERT_TRUE(progressive.load_jpg(readFixture("colour_16x16_progressive.jpg"), false, false, false));
    // Progressive coding only sends the same coefficients in another order, so the pixels must
    // match exactly, without the tolerance used for the block colours.
    EXPECT_EQ(bytesOf(progressive), bytesOf(baseline));
}

TEST(ImageJpg, ColourDecodedOverAnAlphaCompanionKeepsTheAlpha) {
    // As the texture loader does it: the alpha picture first (its red lands in the
    // fourth byte), then the colour picture into the same pixels.
    Image image;
    // The reversed output puts red in byte 3 and leaves byte 0 as X, so this load places the grey
    // value where alpha will be.
    ASSERT_TRUE(image.load_jpg(readFixture("grey_16x16.jpg"), false, false, true));
    const uint8_t* pixels = image.getData();
    // Writes bytes 0 to 2 and leaves byte 3 alone. Reuse works because the first load left 16 x 16
    // pixels of 32 bits, just what this one needs; a new buffer would lose the alpha.
    ASSERT_TRUE(image.load_jpg(readFixture("colour_16x16.jpg"), true, true, false));
    EXPECT_EQ(image.getData(), pixels) << "the buffer is reused, not reallocated";
    expectBlocks(image, 4, {0, 1, 2}, false);
    expectBlocks(image, 4, {3}, true);
}

TEST(ImageJpg, ReuseOnlyWhenSizeAndFormatMatch) {
    const std::vector<uint8_t> colour = readFixture("colour_16x16.jpg");
    Image image;
    image.resize({16, 16}, 32);
    // Size and format already match here, so the reuse flag alone decides. 0x5A marks bytes that
    // were kept.
    std::fill(image.getData(), image.getData() + 16 * 16 * 4, uint8_t(0x5A));
    // Without reuse: a fresh, zeroed X byte.
    ASSERT_TRUE(image.load_jpg(colour, true, false, false));
    EXPECT_EQ(image.getData()[3], 0);

    // Other size: resized even with reuse on.
    image.resize({8, 8}, 32);
    std::fill(image.getData(), image.getData() + 8 * 8 * 4, uint8_t(0x5A));
    ASSERT_TRUE(image.load_jpg(colour, true, true, false));
    // An 8 x 8 buffer cannot hold the picture, so the flag gives way to the size. The zero in byte
    // 3 shows that the pixels are new.
    EXPECT_EQ(image.getSize(), (Vector2<int>{16, 16}));
    EXPECT_EQ(image.getData()[3], 0);

    // Same size, reuse on: overwritten in place, X kept.
    std::fill(image.getData(), image.getData() + 16 * 16 * 4, uint8_t(0x5A));
    // Needs the 16 x 16 image left by the load before it; now flag, size and format all agree.
    ASSERT_TRUE(image.load_jpg(colour, true, true, false));
    EXPECT_EQ(image.getData()[3], 0x5A);
    expectBlocks(image, 4, {0, 1, 2}, false);
}

TEST(ImageJpg, UnsupportedColourSpaceFails) {
    const std::vector<uint8_t> cmyk = readFixture("cmyk_8x8.jpg");
    Image image;
    LogCapture log;
    EXPECT_FALSE(image.load_jpg(cmyk, false, false, false));
    // With native output the file's header is accepted and the loader itself rejects the
    // four-component colour space.
    EXPECT_EQ(log.count("libjpeg: unsupported pixel format!"), 1u) << log.joined();
    // Asked for RGB, the library itself refuses the conversion.
    log.clear();
    EXPECT_FALSE(image.load_jpg(cmyk, true, false, false));
    // Names only the prefix, so the library's own wording is not fixed by this test.
    EXPECT_EQ(log.count("Image::load_jpg - ERROR - "), 1u) << log.joined();
    EXPECT_EQ(image.getData(), nullptr);
}

TEST(ImageJpg, BrokenFilesFailAndTheProcessSurvives) {
    struct Row {
        const char* name;
        const char* message;
    } rows[] = {
        {"bad_empty.jpg", "Image::load_jpg - ERROR - Empty input file"},
        {"bad_garbage.jpg", "Image::load_jpg - ERROR - Not a JPEG file"},
        {"bad_soi_only.jpg", "Image::load_jpg - ERROR - "},
        {"bad_truncated.jpg", "Image::load_jpg - ERROR - Corrupt JPEG data: premature end of data segment"},
        // Cut inside its last row of blocks.
        {"bad_truncated_small.jpg", "Image::load_jpg - ERROR - Corrupt JPEG data: premature end of data segment"},
        {"bad_truncated_progressive.jpg", "Image::load_jpg - ERROR - Corrupt JPEG data: premature end of data segment"},
        {"bad_precision.jpg", "Image::load_jpg - ERROR - Unsupported JPEG data precision 7"},
        {"bad_huge_65000.jpg", "Image::load_jpg - ERROR - 65000 x 65000 pixels is too large"},
        {"rgba_5x3.png", "Image::load_jpg - ERROR - Not a JPEG file"},
    };
    // Damage inside the pixel data must fail the load with an error, even though libjpeg itself
    // treats it as a warning and fills in the rest.
    for (const Row& row : rows) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(std::string(row.name) + " mode " + std::to_string(mode));
            Image image;
            LogCapture log;
            EXPECT_FALSE(image.load_jpg(readFixture(row.name), mode == 1, false, mode == 2));
            EXPECT_EQ(log.count(row.message), 1u) << log.joined();
        }
    }
    Image image;
    // Null data must be turned down here as well, as in the PNG test.
    EXPECT_FALSE(image.load_jpg(nullptr, 0, false, false, false));
}

TEST(ImageJpg, AFileLackingOnlyItsEndMarkerLosesNothing) {
    for (const char* name : {"colour_64x64.jpg", "colour_16x16.jpg", "colour_16x16_progressive.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = readFixture(name);
        Image complete, cut;
        ASSERT_TRUE(complete.load_jpg(whole, false, false, false));
        LogCapture log;
        // The end marker is the last two bytes, FF D9. Without it the picture is complete, so the
        // load succeeds with one warning, unlike the files cut inside their data.
        ASSERT_TRUE(cut.load_jpg(whole.data(), whole.size() - 2, false, false, false)) << log.joined();
        EXPECT_EQ(bytesOf(cut), bytesOf(complete));
        EXPECT_EQ(log.count("Image::load_jpg - WARNING - Premature end of JPEG file"), 1u) << log.joined();
    }
}

TEST(ImageJpg, WholeFileDecodesWithoutWarnings) {
    Image image;
    LogCapture log;
    ASSERT_TRUE(image.load_jpg(readFixture("colour_64x64.jpg"), false, false, false));
    EXPECT_EQ(image.getSize(), (Vector2<int>{64, 64}));
    // The counterpart of the test above: the same fixture with its end marker must not log a line.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// ---------------------------------------------------------------------------------
// Loading by URI

class ImageFromUri : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/images_test_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
        engine::Files::Manifest manifest;
        manifest.addScheme({"img", m_dir, "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw, so a directory that cannot be removed does not fail
        // the test.
        fs::remove_all(m_dir, ec);
    }
    // The stream closes when the function returns, so the bytes are on file before a test opens
    // the URI.
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(m_dir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string m_dir;
};

TEST_F(ImageFromUri, DecodesByExtensionWithPlainOutput) {
    put("a.png", readFixture("rgba_5x3.png"));
    put("b.jpg", readFixture("colour_16x16.jpg"));
    // PNG bytes under a .jpg name: the extension picks the decoder, not the content, so this must
    // fail. The .gif and .PNG copies hold good data too and fail by name alone, which shows that
    // the case of the extension counts.
    put("png_named.jpg", readFixture("rgba_5x3.png"));
    put("c.gif", readFixture("rgba_5x3.png"));
    put("d.PNG", readFixture("rgba_5x3.png"));
    put("empty.png", {});
    put("broken.png", readFixture("bad_truncated.png"));

    Image png(engine::URI("img://a.png"));
    EXPECT_EQ(png.getBitsPerPixel(), 32u);
    // Native output keeps the file's channel order, so the expected pixels are R, G, B, A and not
    // the swapped form.
    EXPECT_EQ(bytesOf(png), expectedPng(pngFixture("rgba_5x3.png"), false));
    Image jpg(engine::URI("img://b.jpg"));
    EXPECT_EQ(jpg.getBitsPerPixel(), 24u);
    expectBlocks(jpg, 3, {0, 1, 2}, false);

    LogCapture log;
    for (const char* uri : {"img://png_named.jpg", "img://c.gif", "img://d.PNG", "img://empty.png", "img://broken.png",
                            "img://missing.png", "nosuch://a.png"}) {
        // Braces are needed: with parentheses this line would declare a function taking a
        // parameter named uri.
        Image image{engine::URI(uri)};
        // broken.png matters most here: load_png alone leaves a sized, zeroed image for the same
        // bytes, but the constructor must end up empty, since it has no return value to report the
        // failure.
        EXPECT_EQ(image.getData(), nullptr) << uri;
        EXPECT_EQ(image.getSize(), (Vector2<int>{0, 0})) << uri;
        EXPECT_EQ(image.getBitsPerPixel(), 0u) << uri;
    }
}

}  // namespace

namespace {

TEST(Image, ReadJpegHeaderGivesSizeAndComponentsWithoutDecoding) {
    using engine::testing::encodeJpeg;
    for (int components : {1, 3}) {
        // 7 x 5 is not a multiple of the 8 x 8 block, so a size rounded up to whole blocks would
        // show.
        const std::vector<uint8_t> jpg =
            encodeJpeg({7, 5, components, 90, false, false}, patternPixels(7, 5, components, 3));
        Vector2<int> size;
        int found = 0;
        ASSERT_TRUE(Image::readJpegHeader(jpg.data(), jpg.size(), size, found));
        EXPECT_EQ(size, (Vector2<int>{7, 5}));
        EXPECT_EQ(found, components);
        // A file cut inside its header is refused.
        LogCapture log;
        // Ten bytes end before the frame header, which holds the size and the component count.
        EXPECT_FALSE(Image::readJpegHeader(jpg.data(), 10, size, found));
    }
}

}  // namespace
