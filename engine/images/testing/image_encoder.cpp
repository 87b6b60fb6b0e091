/*
 * Encodes pixel buffers into PNG and JPEG bytes with libpng and libjpeg, and generates pixels to
 * feed them. Each encoder creates its library object, points the output at memory, sets the format
 * before a row goes out, writes the rows and destroys the object. A library error prints its
 * message and aborts, so callers have no failure result to check. A last helper recomputes a
 * chunk's CRC after a test has edited the chunk.
 */
#include "engine/images/testing/image_encoder.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace engine::testing {

namespace {

void appendToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng requires an error handler that does not return; aborting meets this without a setjmp in
// encodePng.
[[noreturn]] void failEncoding(png_structp, png_const_charp message) {
    std::fprintf(stderr, "image_encoder: libpng: %s\n", message);
    std::abort();
}

[[noreturn]] void failJpeg(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    std::fprintf(stderr, "image_encoder: libjpeg: %s\n", text);
    std::abort();
}

}  // namespace

std::vector<uint8_t> encodePng(const PngSpec& spec, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failEncoding, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The bound keeps all three reads in range: 7 palette bytes give two colours and the seventh
    // is dropped.
    for (size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
        palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // Rounds up, as each PNG row starts on a whole byte: 5 one-bit grey pixels take (5 + 7) / 8 =
    // 1 byte.
    const size_t rowBytes = (size_t(spec.width) * pngChannels(spec.colorType) * spec.bitDepth + 7) / 8;
    std::vector<png_bytep> rows(size_t(spec.height));
    for (int y = 0; y < spec.height; ++y) {
        // The rows point into `pixels`, which must hold height * rowBytes bytes. They are handed
        // over together because interlacing passes over them several times.
        rows[size_t(y)] = const_cast<png_bytep>(pixels.data() + size_t(y) * rowBytes);
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> encodeJpeg(const JpegSpec& spec, const std::vector<uint8_t>& pixels) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = failJpeg;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(spec.width);
    cinfo.image_height = JDIMENSION(spec.height);
    cinfo.input_components = spec.components;
    cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 4 ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space and allocates comp_info, so it must come after the colour space and
    // before the settings below.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    if (spec.fullChroma) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    if (spec.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = size_t(spec.width) * size_t(spec.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_finish_compress has set the final buffer and size. The library got the buffer from
    // malloc and leaves it to the caller, hence the copy and the free.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> patternPixels(int width, int height, int channels, uint32_t seed) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels));
    uint32_t noise = seed * 2654435761u + 1;
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const int smooth = (x * (3 + c) + y * (5 + 2 * c) + int(seed) * 17 * (c + 1)) & 0xff;
                // The top three bits of the noise add 0 to 7 to the gradient, and the sum wraps:
                // 250 + 7 = 257 is stored as 1.
                out[i++] = uint8_t((smooth + int(noise >> 29)) & 0xff);
            }
        }
    }
    return out;
}

void fixPngChunkCrc(std::vector<uint8_t>& png, size_t offset) {
    const uint32_t length = uint32_t(png[offset]) << 24 | uint32_t(png[offset + 1]) << 16 |
                            uint32_t(png[offset + 2]) << 8 | png[offset + 3];
    // The CRC covers the type and the data but not the length field. For an IHDR chunk at offset 8
    // with length 13, it sums 17 bytes from offset 12 and is stored at 8 + 8 + 13 = 29.
    uLong crc = crc32(0, png.data() + offset + 4, uInt(length + 4));
    const size_t at = offset + 8 + length;
    png[at] = uint8_t(crc >> 24);
    png[at + 1] = uint8_t(crc >> 16);
    png[at + 2] = uint8_t(crc >> 8);
    png[at + 3] = uint8_t(crc);
}

int pngChannels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

}  // namespace engine::testing
