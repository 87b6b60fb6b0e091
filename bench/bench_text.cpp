// Text: building and rasterising a style's glyph atlas at 32 px (packing, glyph
// outlines through the font engine's cache, coverage rendering) against FreeType
// loading and rendering the same glyphs itself (FT_Load_Char with FT_LOAD_RENDER),
// for ASCII and for about a thousand DejaVu Sans glyphs of Latin, Greek and Cyrillic;
// and the shelf packer alone on a thousand random items of 8 to 64 pixels.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/packer.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/text_style_private.h"

namespace {

constexpr float kPixels = 32.0f;

struct Inputs {
    std::string font;
    std::vector<uint32_t> ascii;
    std::vector<uint32_t> scripts;
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    Inputs() {
        dbg::setEchoToStderr(false);
        font = engine::testing::readFileBytes(ENGINE_DEJAVU_SANS);
        FT_Init_FreeType(&library);
        face = openFace();
        for (uint32_t c = 32; c < 127; ++c) ascii.push_back(c);
        // Latin-1, Latin Extended-A and -B, Greek, Cyrillic, Latin Extended Additional:
        // the ones the font maps.
        const uint32_t ranges[][2] = {{0xA0, 0x24F}, {0x370, 0x3FF}, {0x400, 0x4FF}, {0x1E00, 0x1EFF}};
        for (const auto& range : ranges) {
            for (uint32_t c = range[0]; c <= range[1]; ++c) {
                if (FT_Get_Char_Index(face, c) != 0) scripts.push_back(c);
            }
        }
    }
    // DejaVu Sans at the benchmark's size, as the styles set it.
    FT_Face openFace() const {
        FT_Face opened = nullptr;
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font.data()), FT_Long(font.size()), 0, &opened);
        FT_Set_Char_Size(opened, FT_F26Dot6(kPixels * 64), FT_F26Dot6(kPixels * 64), 72, 72);
        return opened;
    }
    static const Inputs& get() {
        static const Inputs s_inputs;
        return s_inputs;
    }
};

// A style without an atlas yet, made outside the timed part; the timed part packs,
// loads every glyph (fresh cache) and rasterises the glyph atlas.
void styleAtlas(benchmark::State& state, const std::vector<uint32_t>& characters) {
    const Inputs& inputs = Inputs::get();
    engine::testing::StandaloneStyleSpec spec{kPixels, std::nullopt, false, characters, {}};
    // Made and destroyed while the clock is stopped (each style owns a FreeType library).
    std::shared_ptr<engine::TextStyleSharedData> style;
    engine::Image image;
    for (auto _ : state) {
        state.PauseTiming();
        style.reset();
        image = engine::Image();
        style = engine::testing::makeStandaloneStyle(inputs.font, spec);
        state.ResumeTiming();
        if (!style || !engine::buildStyleAtlas(*style)) {
            state.SkipWithError("the atlas does not build");
            return;
        }
        engine::renderStyleAtlas(*style, engine::RenderTypeGlyph, image);
        benchmark::DoNotOptimize(image.getData());
    }
    state.counters["glyphs"] = double(characters.size());
}

// A fresh face per pass as well, so that both sides pay the font's first loads at the
// size (the hinting programs run lazily on the first glyph).
void freeTypeRender(benchmark::State& state, const std::vector<uint32_t>& characters) {
    const Inputs& inputs = Inputs::get();
    FT_Face face = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        if (face) FT_Done_Face(face);
        face = inputs.openFace();
        state.ResumeTiming();
        for (uint32_t c : characters) {
            FT_Load_Char(face, c, FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    if (face) FT_Done_Face(face);
    state.counters["glyphs"] = double(characters.size());
}

void BM_StyleAtlas_Ascii(benchmark::State& state) {
    styleAtlas(state, Inputs::get().ascii);
}
void BM_FreeTypeRender_Ascii(benchmark::State& state) {
    freeTypeRender(state, Inputs::get().ascii);
}
void BM_StyleAtlas_LatinGreekCyrillic(benchmark::State& state) {
    styleAtlas(state, Inputs::get().scripts);
}
void BM_FreeTypeRender_LatinGreekCyrillic(benchmark::State& state) {
    freeTypeRender(state, Inputs::get().scripts);
}
BENCHMARK(BM_StyleAtlas_Ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeRender_Ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StyleAtlas_LatinGreekCyrillic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeRender_LatinGreekCyrillic)->Unit(benchmark::kMicrosecond);

void BM_ShelfPacker_1000RandomItems(benchmark::State& state) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> side(8, 64);
    std::vector<engine::Vector2<int>> items(1000);
    uint64_t area = 0;
    for (auto& item : items) {
        item = {side(random), side(random)};
        area += uint64_t(item.x) * uint64_t(item.y);
    }
    for (auto _ : state) {
        engine::packer_shelf packer({32, 32});
        for (uint32_t key = 0; key < items.size(); ++key) packer.add(key, items[key].x, items[key].y);
        auto size = engine::packGrowing(packer, area, {4096, 4096});
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_ShelfPacker_1000RandomItems)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
