// Decoding a PNG and uploading it as a texture through OpenGLTexture, for a
// 1024 x 1024 picture (stored as it is) and a 1000 x 1000 one (padded to
// 1024 x 1024 with the non-power-of-two keys false), against glTexImage2D of the
// same decoded bytes and against the decode alone, on a headless ES 2.0 context.
#include <benchmark/benchmark.h>
#include <png.h>

#include <memory>
#include <vector>

#include "bench/headless_context.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/resources/resources.h"

namespace {

// Padded storage: the non-power-of-two keys read false.
struct Context {
    bench::HeadlessContext& headless = bench::HeadlessContext::get();
    platform::HeadlessGL& gl = headless.gl;
    bool ok = headless.ok;
    Context() {
        engine::DeviceInfo::instance().set("opengl.textures.non_power_of_two_supported", false);
        engine::DeviceInfo::instance().set("opengl.textures.limited_non_power_of_two_supported", false);
    }
    static Context& get() {
        static Context s_context;
        return s_context;
    }
};

const std::vector<uint8_t>& pngOf(int side) {
    static std::vector<uint8_t> s_png[2];
    std::vector<uint8_t>& png = s_png[side == 1024 ? 0 : 1];
    if (png.empty())
        png = engine::testing::encodePng({side, side, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}},
                                         engine::testing::patternPixels(side, side, 4, 5));
    return png;
}

void BM_DecodeAndUpload(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.ok) return state.SkipWithError(context.gl.error().c_str());
    const std::vector<uint8_t>& png = pngOf(int(state.range(0)));
    for (auto _ : state) {
        engine::Image image;
        image.load_png(png, false);
        engine::OpenGLTexture texture(nullptr);
        if (!texture.uploadImage(image, {5, false, false})) state.SkipWithError("upload failed");
        ENGINE_GL(glFinish);
        engine::Resources::get().runDeferred();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(0));
}

void BM_DecodeOnly(benchmark::State& state) {
    const std::vector<uint8_t>& png = pngOf(int(state.range(0)));
    for (auto _ : state) {
        engine::Image image;
        image.load_png(png, false);
        benchmark::DoNotOptimize(image.getData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(0));
}

// The bytes already decoded; only the GL upload of the picture's own size.
void BM_TexImage2DOnly(benchmark::State& state) {
    Context& context = Context::get();
    if (!context.ok) return state.SkipWithError(context.gl.error().c_str());
    const int side = int(state.range(0));
    engine::Image image;
    image.load_png(pngOf(side), false);
    for (auto _ : state) {
        GLuint name = 0;
        ENGINE_GL(glGenTextures, 1, &name);
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
        ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.getData());
        ENGINE_GL(glFinish);
        ENGINE_GL(glDeleteTextures, 1, &name);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

BENCHMARK(BM_DecodeAndUpload)->Arg(1024)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->Arg(1024)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexImage2DOnly)->Arg(1024)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
