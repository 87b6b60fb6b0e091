// Loading a 1024 x 1024 JPEG as a texture with a PNG alpha companion beside it,
// against the same JPEG alone, through the texture loader on a headless ES 2.0
// context: file reads, decodes, the merge into four bytes per pixel and the
// upload. The companion's cost is its PNG decode plus the JPEG's widening pass.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/headless_context.h"
#include "engine/files/files.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/texture_loader.h"
#include "engine/resources/resources.h"

namespace {

constexpr int kSide = 1024;

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The context, and the pictures in a scheme "bench" over a temporary directory.
struct Setup {
    bench::HeadlessContext& context = bench::HeadlessContext::get();
    std::string dir;
    bool ok = context.ok;
    Setup() {
        if (!ok) return;
        char pattern[] = "/tmp/bench_texture_loader_XXXXXX";
        ok = ::mkdtemp(pattern) != nullptr;
        if (!ok) return;
        dir = pattern;
        engine::Files::Manifest manifest;
        manifest.addScheme({"bench", dir, "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);

        const std::vector<uint8_t> jpg = engine::testing::encodeJpeg(
            {kSide, kSide, 3, 90, false, false}, engine::testing::patternPixels(kSide, kSide, 3, 31));
        write(dir + "/alone.jpg", jpg);
        write(dir + "/with.jpg", jpg);
        write(dir + "/with_alpha.png", engine::testing::encodePng({kSide, kSide, PNG_COLOR_TYPE_GRAY, 8, false, {}},
                                                                  engine::testing::patternPixels(kSide, kSide, 1, 32)));
    }
    ~Setup() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static Setup& get() {
        static Setup s_setup;
        return s_setup;
    }
};

void load(benchmark::State& state, const char* uri, uint32_t expectedFormat) {
    Setup& setup = Setup::get();
    if (!setup.ok) return state.SkipWithError(setup.context.gl.error().c_str());
    engine::OpenGLTextureLoader& loader = engine::OpenGLTextureLoader::instance();
    for (auto _ : state) {
        auto texture = loader.loadTextureFile(engine::URI(uri), {});
        if (!texture || uint32_t(texture->options.format) != expectedFormat) {
            state.SkipWithError("load failed");
            break;
        }
        ENGINE_GL(glFinish);
        texture.reset();
        engine::Resources::get().runDeferred();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_LoadJpegWithPngAlphaCompanion(benchmark::State& state) { load(state, "bench://with.jpg", 0); }
BENCHMARK(BM_LoadJpegWithPngAlphaCompanion)->Unit(benchmark::kMillisecond);

void BM_LoadJpegAlone(benchmark::State& state) { load(state, "bench://alone.jpg", 1); }
BENCHMARK(BM_LoadJpegAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
