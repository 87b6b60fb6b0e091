// The label rasteriser: renderTextToImage of a 20-character text at 48 px, plain,
// with an outline of 2 and with a shadow blurred by 5, against FreeType loading and
// rendering the same glyphs itself (FT_Load_Glyph, FT_Render_Glyph) and copying the
// coverage into an RGBA buffer of the same size. The font entry is cached before
// timing, as it is after a label's first render.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/image.h"
#include "engine/text/label_rasteriser.h"

namespace {

constexpr char kText[] = "Labels at 48 pixels!";  // 20 characters
constexpr float kSize = 48.0f;

engine::TextFormat baseFormat() {
    return engine::TextFormat::fromFont(engine::URI("font://DejaVuSans"), kSize, {0, 0, 0, 1});
}

void run(benchmark::State& state, const engine::TextFormat& format) {
    engine::Image image;
    if (!engine::renderTextToImage(image, kText, format, 1.0f)) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    for (auto _ : state) {
        engine::renderTextToImage(image, kText, format, 1.0f);
        benchmark::DoNotOptimize(image.getData());
    }
    state.counters["width"] = image.getSize().x;
}

void BM_LabelPlain(benchmark::State& state) { run(state, baseFormat()); }

void BM_LabelOutline(benchmark::State& state) {
    engine::TextFormat f = baseFormat();
    f.setOutlineColor({1, 0, 0, 1});
    f.setOutlineSize(2);
    run(state, f);
}

void BM_LabelShadowBlur5(benchmark::State& state) {
    engine::TextFormat f = baseFormat();
    f.setShadowColor({0, 0, 0, 0.75f});
    f.setShadowOffset({3, -2});
    f.setShadowBlurAmount(5);
    run(state, f);
}

// FreeType alone: the same glyphs at the same size, rendered and copied into an RGBA
// image as large as the plain label's.
void BM_FreeTypeGlyphs(benchmark::State& state) {
    const engine::LabelFontEntry* entry = engine::labelFontEntry(engine::URI("font://DejaVuSans"));
    engine::Image sized;
    if (!entry || !engine::renderTextToImage(sized, kText, baseFormat(), 1.0f)) {
        state.SkipWithError("DejaVu Sans is not installed");
        return;
    }
    const std::string file = engine::LabelFont::fileForName("DejaVuSans");
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Face(library, file.c_str(), 0, &face);
    FT_Set_Char_Size(face, 0, FT_F26Dot6(kSize * 64), 72, 72);
    std::vector<FT_UInt> glyphs;
    for (const char* c = kText; *c; ++c) glyphs.push_back(FT_Get_Char_Index(face, FT_ULong(*c)));
    const int width = sized.getSize().x, height = sized.getSize().y;
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (auto _ : state) {
        std::fill(rgba.begin(), rgba.end(), 0);
        int pen = 0;
        const int baseline = height / 4;
        for (FT_UInt g : glyphs) {
            FT_Load_Glyph(face, g, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = baseline + face->glyph->bitmap_top - int(row);
                if (y < 0 || y >= height) continue;
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const int x = pen + face->glyph->bitmap_left + int(col);
                    if (x < 0 || x >= width) continue;
                    uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                    p[3] = bitmap.buffer[row * bitmap.pitch + col];
                }
            }
            pen += int(face->glyph->advance.x >> 6);
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

BENCHMARK(BM_FreeTypeGlyphs);
BENCHMARK(BM_LabelPlain);
BENCHMARK(BM_LabelOutline);
BENCHMARK(BM_LabelShadowBlur5);

}  // namespace

BENCHMARK_MAIN();
