// PNG decoding with libpng from memory. Library errors long-jump back into
// decodePng, so that function and the callbacks hold nothing with a destructor;
// the caller owns the cleanup.

#include <png.h>

#include <cstring>

#include "engine/foundation/log.h"
#include "engine/images/image.h"

namespace engine {

namespace {

constexpr uint64_t kMaxDeflateRatio = 1032;

struct PngSource {
    const uint8_t* data;
    size_t length;
    size_t position;
};

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
};

void readFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->length - source->position) png_error(png, "file malformed, not enough data");
    if (count == 0) return;
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    dbg::print("Image::load_png - ERROR - %s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp message) {
    dbg::print("Image::load_png - WARNING - %s", message);
}

// Sets the transforms for the wanted output; 0 when the colour type is refused.
uint32_t chooseOutput(png_structp png, int colorType, bool fourChannelOutput) {
    if (fourChannelOutput) {
        switch (colorType) {
            case PNG_COLOR_TYPE_GRAY:
                png_set_gray_to_rgb(png);
                png_set_filler(png, 255, PNG_FILLER_BEFORE);
                png_set_bgr(png);
                return 32;
            case PNG_COLOR_TYPE_RGB:
                png_set_filler(png, 255, PNG_FILLER_AFTER);
                png_set_bgr(png);
                return 32;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                png_set_bgr(png);
                return 32;
            default:
                break;
        }
    } else {
        switch (colorType) {
            case PNG_COLOR_TYPE_GRAY:
                return 8;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                return 16;
            case PNG_COLOR_TYPE_RGB:
                return 24;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                return 32;
            default:
                break;
        }
    }
    dbg::print("libpng error: unsupported pixel format!");
    return 0;
}

bool decodePng(Image& image, PngSource& source, bool fourChannelOutput, PngState& state) {
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!state.png) return false;
    state.info = png_create_info_struct(state.png);
    if (!state.info) return false;
    if (setjmp(png_jmpbuf(state.png))) return false;

    png_set_read_fn(state.png, &source, readFromMemory);
    png_read_info(state.png, state.info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

    const bool depthOk = bitDepth == 8;
    if (!depthOk) dbg::print("libpng - ERROR - bit depth must be 8, not %d!", bitDepth);
    const uint32_t bitsPerPixel = chooseOutput(state.png, colorType, fourChannelOutput);
    if (!depthOk || bitsPerPixel == 0) return false;

    if (width > Image::kMaxSide || height > Image::kMaxSide ||
        uint64_t(width) * height * (bitsPerPixel / 8) > Image::kMaxBytes) {
        dbg::print("Image::load_png - ERROR - %u x %u pixels is too large", unsigned(width),
                   unsigned(height));
        return false;
    }

    // Deflate packs at most 1032 bytes into one, so a file too short to hold the rows
    // it claims is refused before the pixels are allocated.
    const uint64_t fileRowBytes = png_get_rowbytes(state.png, state.info);
    if (fileRowBytes * height > (uint64_t(source.length - source.position) + 1) * kMaxDeflateRatio) {
        png_error(state.png, "file malformed, not enough data");
    }

    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    if (png_get_rowbytes(state.png, state.info) != size_t(width) * (bitsPerPixel / 8)) {
        png_error(state.png, "unexpected row size after transforms");
    }

    image.resize({int(width), int(height)}, bitsPerPixel);
    state.rows = static_cast<png_bytep*>(png_malloc(state.png, sizeof(png_bytep) * height));
    for (png_uint_32 r = 0; r < height; ++r) state.rows[r] = image.getRow(int(height - 1 - r));
    png_read_image(state.png, state.rows);
    png_read_end(state.png, nullptr);
    return true;
}

}  // namespace

bool Image::load_png(const uint8_t* bytes, size_t length, bool fourChannelOutput) {
    PngSource source{bytes, bytes ? length : 0, 0};
    PngState state;
    const bool ok = decodePng(*this, source, fourChannelOutput, state);
    if (state.rows) png_free(state.png, state.rows);
    if (state.png) png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    return ok;
}

}  // namespace engine
