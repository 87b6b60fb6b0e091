// PNG decoding with libpng from memory. Library errors long-jump back into
// decodePng, so that function and the callbacks hold nothing with a destructor;
// the caller owns the cleanup.

#include <png.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/images/image.h"

namespace engine {

namespace {

constexpr uint64_t kMaxDeflateRatio = 1032;
// No allocation libpng makes for a picture within the engine's pixel cap comes near
// this (its largest are a row or the row pointers, 128 KB at 16384 pixels); a text,
// profile or unknown chunk that claims more is refused instead of allocated.
constexpr png_alloc_size_t kMaxAllocation = png_alloc_size_t(4) << 20;
// Ancillary chunks kept per file; the rest are skipped.
constexpr png_uint_32 kMaxCachedChunks = 128;

#if ENGINE_TESTING
// Atomic: pictures are decoded on worker threads too.
std::atomic<png_alloc_size_t> s_largestAllocation{0};
#endif

png_voidp allocate(png_structp, png_alloc_size_t size) {
    if (size > kMaxAllocation) return nullptr;
#if ENGINE_TESTING
    png_alloc_size_t largest = s_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !s_largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
#endif
    return std::malloc(size);
}

void release(png_structp, png_voidp pointer) { std::free(pointer); }

struct PngSource {
    const uint8_t* data;
    size_t length;
    size_t position;
};

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    // Rows of a plain (not interlaced) image read so far; those after them are
    // cleared when the decode fails, since the pixels were not zeroed first.
    png_uint_32 rowsRead = 0;
    bool clearUnread = false;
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

void onWarning(png_structp, png_const_charp message) { dbg::print("Image::load_png - WARNING - %s", message); }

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
            case PNG_COLOR_TYPE_RGB_ALPHA: png_set_bgr(png); return 32;
            default: break;
        }
    } else {
        switch (colorType) {
            case PNG_COLOR_TYPE_GRAY: return 8;
            case PNG_COLOR_TYPE_GRAY_ALPHA: return 16;
            case PNG_COLOR_TYPE_RGB: return 24;
            case PNG_COLOR_TYPE_RGB_ALPHA: return 32;
            default: break;
        }
    }
    dbg::print("libpng error: unsupported pixel format!");
    return 0;
}

bool decodePng(Image& image, PngSource& source, bool fourChannelOutput, PngState& state) {
    state.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning, nullptr, allocate, release);
    if (!state.png) return false;
    png_set_user_limits(state.png, png_uint_32(Image::kMaxSide), png_uint_32(Image::kMaxSide));
    png_set_chunk_malloc_max(state.png, kMaxAllocation);
    png_set_chunk_cache_max(state.png, kMaxCachedChunks);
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
        dbg::print("Image::load_png - ERROR - %u x %u pixels is too large", unsigned(width), unsigned(height));
        return false;
    }

    // Deflate packs at most 1032 bytes into one, so a file too short to hold the rows
    // it claims is refused before the pixels are allocated.
    const uint64_t fileRowBytes = png_get_rowbytes(state.png, state.info);
    if (fileRowBytes * height > (uint64_t(source.length - source.position) + 1) * kMaxDeflateRatio) {
        png_error(state.png, "file malformed, not enough data");
    }

    const int passes = png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    if (png_get_rowbytes(state.png, state.info) != size_t(width) * (bitsPerPixel / 8)) {
        png_error(state.png, "unexpected row size after transforms");
    }

    if (passes == 1) {
        // Each row is written whole, in file order.
        image.resizeForDecode({int(width), int(height)}, bitsPerPixel);
        state.clearUnread = true;
        for (png_uint_32 r = 0; r < height; ++r, ++state.rowsRead) {
            png_read_row(state.png, image.getRow(int(height - 1 - r)), nullptr);
        }
    } else {
        // Early passes write only some pixels of a row: start from zeros.
        image.resize({int(width), int(height)}, bitsPerPixel);
        state.rows = static_cast<png_bytep*>(png_malloc(state.png, sizeof(png_bytep) * height));
        for (png_uint_32 r = 0; r < height; ++r) state.rows[r] = image.getRow(int(height - 1 - r));
        png_read_image(state.png, state.rows);
    }
    png_read_end(state.png, nullptr);
    return true;
}

}  // namespace

bool Image::load_png(const uint8_t* bytes, size_t length, bool fourChannelOutput) {
    PngSource source{bytes, bytes ? length : 0, 0};
    PngState state;
    const bool ok = decodePng(*this, source, fourChannelOutput, state);
    // File row r is image row height - 1 - r: the unread file rows are the bottom ones.
    if (!ok && state.clearUnread) clearRows(0, getSize().y - int(state.rowsRead));
    if (state.rows) png_free(state.png, state.rows);
    if (state.png) png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    return ok;
}

#if ENGINE_TESTING
namespace testing {
size_t largestPngAllocation() { return s_largestAllocation; }
void resetLargestPngAllocation() { s_largestAllocation = 0; }
}  // namespace testing
#endif

}  // namespace engine
