// Text: building and rasterising a style's glyph atlas at 32 px (packing, glyph
// outlines through the font engine's cache, coverage rendering) against FreeType
// loading and rendering the same glyphs itself (FT_Load_Char with FT_LOAD_RENDER),
// for ASCII and for about a thousand DejaVu Sans glyphs of Latin, Greek and Cyrillic;
// and the shelf packer alone on a thousand random items of 8 to 64 pixels.
//
// Text layout: setText + update of the corpus's sentences and paragraphs (wrapped at
// 400 points), with a pre-built atlas (a "title"-like style: layout only) and as one
// picture (a "body"-like style: layout plus rasterising the picture on the CPU, no
// upload), against HarfBuzz alone shaping the same texts with the same features. The
// "Sizes40" runs give every text the next of 40 heights, so each measures its glyphs
// at a size the glyph cache may not hold.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/localization/lstring.h"
#include "engine/resources/resources.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/packer.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/testing/text_corpus.h"
#include "engine/text/text_style_private.h"
#include "engine/text/text_texture_private.h"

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

void BM_StyleAtlas_Ascii(benchmark::State& state) { styleAtlas(state, Inputs::get().ascii); }
void BM_FreeTypeRender_Ascii(benchmark::State& state) { freeTypeRender(state, Inputs::get().ascii); }
void BM_StyleAtlas_LatinGreekCyrillic(benchmark::State& state) { styleAtlas(state, Inputs::get().scripts); }
void BM_FreeTypeRender_LatinGreekCyrillic(benchmark::State& state) { freeTypeRender(state, Inputs::get().scripts); }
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

// ---------------------------------------------------------------------------------
// Layout

struct LayoutInputs {
    std::shared_ptr<engine::TextStyleSharedData> title;
    std::shared_ptr<engine::TextStyleSharedData> body;
    // The title's atlases as textures, as its style text texture holds them.
    std::shared_ptr<TextTextureResourceInstance> titleStyle;
    std::vector<engine::localization::lstring> sentences;
    std::vector<engine::localization::lstring> paragraphs;
    std::vector<std::vector<uint32_t>> sentenceCodePoints;
    std::vector<std::vector<uint32_t>> paragraphCodePoints;

    LayoutInputs() {
        const Inputs& inputs = Inputs::get();
        engine::testing::ImageLoaderStub::install();
        const std::vector<uint32_t> breaks{' ', '-'};
        title = engine::testing::makeStandaloneStyle(inputs.font, {40.0f, 2.0f, true, inputs.ascii, breaks});
        body = engine::testing::makeStandaloneStyle(inputs.font, {24.0f, std::nullopt, false, {}, breaks});
        titleStyle = std::make_shared<TextTextureResourceInstance>(&engine::TextTextureResourceLoader::instance(),
                                                                   engine::URI());
        titleStyle->setSharedData(title);
        titleStyle->makeStyleTextures();
        const auto& corpus = engine::testing::textCorpus();
        for (const std::string& text : corpus.sentences) sentences.emplace_back(text);
        for (const std::string& text : corpus.paragraphs) paragraphs.emplace_back(text);
        for (const auto& text : sentences) text.appendTo(sentenceCodePoints.emplace_back());
        for (const auto& text : paragraphs) text.appendTo(paragraphCodePoints.emplace_back());
    }
    static const LayoutInputs& get() {
        static const LayoutInputs s_inputs;
        return s_inputs;
    }
};

void layoutTexts(benchmark::State& state, bool prebuilt, const std::vector<engine::localization::lstring>& texts,
                 bool cycleSizes) {
    const LayoutInputs& inputs = LayoutInputs::get();
    auto text =
        std::make_shared<TextTextureResourceInstance>(&engine::TextTextureResourceLoader::instance(), engine::URI());
    text->setSharedData(prebuilt ? inputs.title : inputs.body);
    if (prebuilt) {
        text->setTexture(engine::RenderTypeGlyph, inputs.titleStyle->getTexture(engine::RenderTypeGlyph));
        text->setTexture(engine::RenderTypeOutline, inputs.titleStyle->getTexture(engine::RenderTypeOutline));
    }
    engine::TextOptions options;
    options.wrapping = 400;
    size_t index = 0;
    int64_t codePoints = 0;
    for (auto _ : state) {
        const engine::localization::lstring& source = texts[index % texts.size()];
        if (cycleSizes) options.height = float(16 + index % 40);
        text->setText(source, options, 1.0f, 1.0f);
        text->update(options, false);
        benchmark::DoNotOptimize(text->getQuads().data());
        codePoints += int64_t(text->layout().text.size());
        // The textures made per text are tracked weakly, as the texture loader does.
        if (++index % 256 == 0) engine::Resources::get().purgeTracked();
    }
    state.counters["code_points"] = benchmark::Counter(double(codePoints), benchmark::Counter::kIsRate);
}

// HarfBuzz alone on the title's shaping font at its size: what the layout's own
// shaping step cannot avoid.
void rawHarfBuzz(benchmark::State& state, const std::vector<std::vector<uint32_t>>& texts) {
    const LayoutInputs& inputs = LayoutInputs::get();
    engine::TextStyleSharedData::Impl& style = inputs.title->impl();
    style.setPixelSize(style.stylePixelSize());
    std::vector<hb_feature_t> features(4);
    const char* names[] = {"-liga", "-clig", "-dlig", "-calt"};
    for (int i = 0; i < 4; ++i) hb_feature_from_string(names[i], -1, &features[size_t(i)]);
    size_t index = 0;
    int64_t codePoints = 0;
    for (auto _ : state) {
        const std::vector<uint32_t>& source = texts[index++ % texts.size()];
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, source.data(), int(source.size()), 0, int(source.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(style.shapingFont, buffer, features.data(), unsigned(features.size()));
        unsigned count = 0;
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        hb_position_t sum = 0;
        for (unsigned i = 0; i < count; ++i) sum += positions[i].x_advance;
        benchmark::DoNotOptimize(sum);
        hb_buffer_destroy(buffer);
        codePoints += int64_t(source.size());
    }
    state.counters["code_points"] = benchmark::Counter(double(codePoints), benchmark::Counter::kIsRate);
}

void BM_HarfBuzz_Sentence(benchmark::State& state) { rawHarfBuzz(state, LayoutInputs::get().sentenceCodePoints); }
void BM_HarfBuzz_Paragraph(benchmark::State& state) { rawHarfBuzz(state, LayoutInputs::get().paragraphCodePoints); }
void BM_LayoutAtlas_Sentence(benchmark::State& state) {
    layoutTexts(state, true, LayoutInputs::get().sentences, false);
}
void BM_LayoutAtlas_Paragraph(benchmark::State& state) {
    layoutTexts(state, true, LayoutInputs::get().paragraphs, false);
}
void BM_LayoutPicture_Sentence(benchmark::State& state) {
    layoutTexts(state, false, LayoutInputs::get().sentences, false);
}
void BM_LayoutPicture_Paragraph(benchmark::State& state) {
    layoutTexts(state, false, LayoutInputs::get().paragraphs, false);
}
void BM_LayoutAtlas_Sentence_Sizes40(benchmark::State& state) {
    layoutTexts(state, true, LayoutInputs::get().sentences, true);
}
void BM_LayoutAtlas_Paragraph_Sizes40(benchmark::State& state) {
    layoutTexts(state, true, LayoutInputs::get().paragraphs, true);
}
void BM_LayoutPicture_Sentence_Sizes40(benchmark::State& state) {
    layoutTexts(state, false, LayoutInputs::get().sentences, true);
}
void BM_LayoutPicture_Paragraph_Sizes40(benchmark::State& state) {
    layoutTexts(state, false, LayoutInputs::get().paragraphs, true);
}
BENCHMARK(BM_HarfBuzz_Sentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutAtlas_Sentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutPicture_Sentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HarfBuzz_Paragraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutAtlas_Paragraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutPicture_Paragraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutAtlas_Sentence_Sizes40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutPicture_Sentence_Sizes40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutAtlas_Paragraph_Sizes40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutPicture_Paragraph_Sizes40)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
