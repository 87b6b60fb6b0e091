// Decoding 2048 × 2048 pictures through engine::Image against the libraries called
// directly with the same output: PNG against libpng with the same transforms
// (bottom-up rows, fresh output buffer) and against stb_image; JPEG against
// TurboJPEG's tjDecompress2 with the fast integer DCT and bottom-up rows.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"

namespace {

// Width and height of both pictures. The byte counts and the fixed RGBX buffer are worked out from
// it, not from the decoded size.
constexpr int kSide = 2048;

// Both encoded pictures, made together on the first call of get() and then shared. Each benchmark
// calls get() before its loop, so the encoding is never timed.
struct Inputs {
    std::vector<uint8_t> png;
    std::vector<uint8_t> jpg;
    Inputs() {
        dbg::setEchoToStderr(false);
        // The last-but-one argument of patternPixels is the channel count and has to fit the
        // colour type: 4 for RGB with alpha here, 3 for the JPEG below.
        png = engine::testing::encodePng({kSide, kSide, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}},
                                         engine::testing::patternPixels(kSide, kSide, 4, 21));
        jpg = engine::testing::encodeJpeg({kSide, kSide, 3, 90, false, false},
                                          engine::testing::patternPixels(kSide, kSide, 3, 22));
    }
    static const Inputs& get() {
        static const Inputs s_inputs;
        return s_inputs;
    }
};

// ---- PNG ----

struct PngReader {
    // Borrowed from the vector passed to decodeWithLibpng, which must stay alive and unchanged
    // while libpng reads.
    const uint8_t* data;
    size_t length;
    // Bytes already handed out. It never passes length, because readPng checks before it advances.
    size_t position;
};

// The read callback given to libpng. It must deliver exactly count bytes or not return at all:
// png_error jumps back to the setjmp in decodeWithLibpng.
void readPng(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // Comparing with what is left avoids a sum that could wrap. With length 100 and position 96, a
    // request for 8 exceeds the remaining 4 and fails.
    if (count > reader->length - reader->position) png_error(png, "short");
    std::memcpy(out, reader->data + reader->position, count);
    reader->position += count;
}

// libpng by hand: the same transforms the engine sets for an RGBA file.
bool decodeWithLibpng(const std::vector<uint8_t>& bytes, bool bgr, std::vector<uint8_t>& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Declared ahead of the setjmp, so that the jump back after an error doesn't skip its
    // destructor.
    std::vector<png_bytep> rows;
    // Returns 0 when first called. An error in one of the libpng calls below lands here again with
    // a nonzero value, and both structs are freed before reporting failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    PngReader reader{bytes.data(), bytes.size(), 0};
    png_set_read_fn(png, &reader, readPng);
    png_read_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (bgr) png_set_bgr(png);
    png_set_interlace_handling(png);
    // Must follow the transform settings and precede png_get_rowbytes, which then gives the size
    // of an output row: 2048 pixels of 4 bytes make 8192.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Swapping in a new vector gives fresh, zeroed memory whatever out held before, so allocation
    // and clearing are part of the measured cost.
    std::vector<uint8_t>(rowBytes * height).swap(out);
    rows.resize(height);
    // Row 0 of the file goes to the end of the buffer: with 2048 rows of 8192 bytes it starts at
    // 16769024, and row 2047 starts at 0.
    for (png_uint_32 r = 0; r < height; ++r) rows[r] = out.data() + (height - 1 - r) * rowBytes;
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so an error after the pixels also makes the decode fail.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void BM_Png_Engine(benchmark::State& state) {
    const bool four = state.range(0) != 0;
    const auto& bytes = Inputs::get().png;
    for (auto _ : state) {
        engine::Image image;
        if (!image.load_png(bytes, four)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.getData());
    }
    // Counts decoded bytes, not compressed ones: 16777216 per picture. The cast comes first to
    // keep the product in 64 bits, since 128 iterations would already overflow a 32-bit int.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Png_Engine)->ArgName("bgra")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Png_Libpng(benchmark::State& state) {
    const bool bgr = state.range(0) != 0;
    const auto& bytes = Inputs::get().png;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        if (!decodeWithLibpng(bytes, bgr, out)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Png_Libpng)->ArgName("bgra")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// stb_image in its own order: RGBA, top row first.
void BM_Png_Stb(benchmark::State& state) {
    const auto& bytes = Inputs::get().png;
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        // The final 4 asks for four channels whatever the file holds; channels receives the file's
        // own count.
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
        if (!pixels) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        // stb_image allocates a new buffer on each call, so it has to be freed within the loop,
        // and that cost is timed too.
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Png_Stb)->Unit(benchmark::kMillisecond);

// ---- JPEG ----

// Arg 0: a fresh image per decode; 1: decoding into the same pixels again.
void BM_Jpg_Engine(benchmark::State& state) {
    const bool reuse = state.range(0) != 0;
    const auto& bytes = Inputs::get().jpg;
    engine::Image kept;
    for (auto _ : state) {
        engine::Image fresh;
        // With reuse on, kept carries its pixels from one iteration to the next, and fresh stays
        // an unused empty image.
        engine::Image& image = reuse ? kept : fresh;
        if (!image.load_jpg(bytes, false, reuse, false)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(BM_Jpg_Engine)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Jpg_TurboJPEG(benchmark::State& state) {
    const bool reuse = state.range(0) != 0;
    const auto& bytes = Inputs::get().jpg;
    // One handle serves all iterations, so creating and destroying it stays out of the timing.
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> kept;
    for (auto _ : state) {
        int w = 0, h = 0, subsampling = 0, colorspace = 0;
        // The header is parsed anew in each iteration, as part of the measured decode, because the
        // buffer size below depends on it.
        tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &subsampling, &colorspace);
        std::vector<uint8_t> fresh;
        std::vector<uint8_t>& out = reuse ? kept : fresh;
        // A fresh vector has size 0 and is always replaced. The kept one is replaced in the first
        // iteration only, when it grows to 2048 * 2048 * 3 = 12582912 bytes.
        if (out.size() != size_t(w) * h * 3) std::vector<uint8_t>(size_t(w) * h * 3).swap(out);
        // The 0 after the width is the pitch and means rows without padding, here 2048 * 3 = 6144
        // bytes.
        if (tjDecompress2(handle, bytes.data(), bytes.size(), out.data(), w, 0, h, TJPF_RGB,
                          TJFLAG_FASTDCT | TJFLAG_BOTTOMUP) != 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(BM_Jpg_TurboJPEG)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The four-byte outputs: the engine spreads three-byte rows by hand so the X byte
// survives; TurboJPEG writes its own four-byte format.
void BM_Jpg_Engine_Rgbx(benchmark::State& state) {
    const auto& bytes = Inputs::get().jpg;
    // Lives outside the loop and is decoded into again, like the single output buffer of the
    // TurboJPEG counterpart.
    engine::Image image;
    for (auto _ : state) {
        if (!image.load_jpg(bytes, true, true, false)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Jpg_Engine_Rgbx)->Unit(benchmark::kMillisecond);

void BM_Jpg_TurboJPEG_Rgbx(benchmark::State& state) {
    const auto& bytes = Inputs::get().jpg;
    tjhandle handle = tjInitDecompress();
    // Sized once from kSide, with no header read in the loop, so the picture must be exactly kSide
    // on each side.
    std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        if (tjDecompress2(handle, bytes.data(), bytes.size(), out.data(), kSide, 0, kSide, TJPF_RGBX,
                          TJFLAG_FASTDCT | TJFLAG_BOTTOMUP) != 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    // Counts the X byte as output, as the engine's row does. The same picture therefore reports a
    // third more bytes here than in the three-byte rows.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Jpg_TurboJPEG_Rgbx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
