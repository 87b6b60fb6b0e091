/*
 * Checks the glyph atlases that styles prebuild, the ones single texts build for themselves, and
 * pictures drawn directly from a style's glyphs, along with how corrupt fonts fail. The usual path
 * is to get a style by name or from font bytes, render its glyph or outline layer into an 8-bit
 * image, and then compare bytes or look for ink where none belongs. A style has one font engine
 * that its atlas and its texts share, so a size set by one call is still there for the next. Log
 * captures are opened before the call whose lines they check.
 */
#include "engine/text/glyph_atlas.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/foundation/testing/log_capture.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/resources/resources.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/tests/text_fixture.h"
#include "engine/text/text_style_private.h"

namespace engine {
namespace {

using testing::LogCapture;
using StyleAtlas = testing::TextFixture;

// One byte per pixel, so x is also the byte offset in the row; the image must be 8 bits deep.
uint8_t at(const Image& image, int x, int y) { return image.getRow(y)[x]; }

// Turns each byte into one code point with no UTF-8 decoding, so the text must be ASCII.
std::vector<uint32_t> codePoints(const std::string& text) { return std::vector<uint32_t>(text.begin(), text.end()); }

// Every pixel outside the cells' inner areas (the cells less their padding) is 0.
void expectInkInsideCells(const Image& image, const TextGlyphMap& cells, int padding) {
    const Vector2<int> size = image.getSize();
    // A mask with one flag per pixel, indexed row by row. It is not bounds-checked, so the cells
    // must lie inside the image.
    std::vector<bool> inside(size_t(size.x) * size.y, false);
    for (const auto& [codePoint, info] : cells) {
        // Both ends shrink by the padding and the upper one is exclusive: a cell from 10 to 20
        // with padding 2 marks 12 to 17.
        for (int y = int(info.cell.min.y) + padding; y < int(info.cell.max.y) - padding; ++y) {
            for (int x = int(info.cell.min.x) + padding; x < int(info.cell.max.x) - padding; ++x) {
                inside[size_t(y) * size.x + x] = true;
            }
        }
    }
    // Strays are counted and checked once, so a misplaced glyph gives one failure instead of one
    // per pixel.
    int stray = 0;
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            if (!inside[size_t(y) * size.x + x] && at(image, x, y) != 0) ++stray;
        }
    }
    EXPECT_EQ(stray, 0);
}

// The pixel at the centre of a glyph's box inside its cell.
Vector2<int> glyphCentre(const TextStyleSharedData::Impl& style, uint32_t codePoint) {
    const TextGlyphInfo& info = style.glyphMap.at(codePoint);
    // The glyph's box starts after the padding and the outline, rounded up to whole pixels. With
    // padding 2, outline 1.5, a cell at (10, 20) and a box of 9 by 24, the centre is (10 + 2 + 2 +
    // 4, 20 + 2 + 2 + 12) = (18, 36).
    const int reach = int(std::ceil(style.outlineWidth));
    const int x0 = int(info.cell.min.x) + style.padding + reach;
    const int y0 = int(info.cell.min.y) + style.padding + reach;
    return {x0 + int(info.glyphBounds.size.x) / 2, y0 + int(info.glyphBounds.size.y) / 2};
}

// Copies width times height bytes in one run, which fits 8-bit images whose rows lie back to back.
// An image without data gives an empty vector.
std::vector<uint8_t> pixels(const Image& image) {
    const uint8_t* data = image.getData();
    return data ? std::vector<uint8_t>(data, data + size_t(image.getSize().x) * image.getSize().y)
                : std::vector<uint8_t>();
}

int inkCount(const Image& image) {
    const std::vector<uint8_t> all = pixels(image);
    return int(std::count_if(all.begin(), all.end(), [](uint8_t v) { return v != 0; }));
}

TEST_F(StyleAtlas, TitlePacksAsciiAndEachCellHoldsItsGlyph) {
    LogCapture log;
    auto title = loadStyle("title");
    ASSERT_TRUE(title) << log.joined();
    TextStyleSharedData::Impl& d = title->impl();
    EXPECT_TRUE(log.contains("TextStyleSharedDataLoader::load - Packed font size ( " + std::to_string(d.atlasWidth) +
                             ", " + std::to_string(d.atlasHeight) + " )."))
        << log.joined();
    EXPECT_LE(d.atlasWidth, 512);
    EXPECT_LE(d.atlasHeight, 512);
    // Printable ASCII with the space, 0x20 to 0x7E: 126 - 32 + 1 = 95.
    EXPECT_EQ(d.glyphMap.size(), 95u);

    Image glyphs, outlines;
    renderStyleAtlas(*title, RenderTypeGlyph, glyphs);
    renderStyleAtlas(*title, RenderTypeOutline, outlines);
    ASSERT_EQ(glyphs.getSize().x, d.atlasWidth);
    ASSERT_EQ(glyphs.getSize().y, d.atlasHeight);
    // Asserted, not just expected, because the helpers below read one byte per pixel.
    ASSERT_EQ(glyphs.getBitsPerPixel(), 8u);
    expectInkInsideCells(glyphs, d.glyphMap, d.padding);
    expectInkInsideCells(outlines, d.glyphMap, d.padding);

    const Vector2<int> o = glyphCentre(d, 'O');
    EXPECT_EQ(at(glyphs, o.x, o.y), 0) << "'O' is hollow";
    const Vector2<int> stem = glyphCentre(d, 'I');
    // The limits here and on the next line leave room for antialiasing instead of asking for
    // exactly 255 and 0.
    EXPECT_GT(at(glyphs, stem.x, stem.y), 240) << "'I' is solid at its stem";
    EXPECT_LT(at(outlines, stem.x, stem.y), 64) << "the outline only traces the stem's edges";
    // A blank outline layer would pass the checks above, so this one shows that something was
    // drawn.
    EXPECT_GT(inkCount(outlines), 1000);
}

// The title's glyph atlas against the checked-in picture. To regenerate it after an
// intended change: ENGINE_TEXT_UPDATE_GOLDEN=1 build/asan/engine/text/text_tests
// --gtest_filter=StyleAtlas.GlyphAtlasMatchesTheGoldenPicture
TEST_F(StyleAtlas, GlyphAtlasMatchesTheGoldenPicture) {
    auto title = loadStyle("title");
    ASSERT_TRUE(title);
    Image glyphs;
    renderStyleAtlas(*title, RenderTypeGlyph, glyphs);
    testing::expectMatchesGolden(glyphs, "title_glyphs");
}

TEST_F(StyleAtlas, SameBytesWhateverTheCharacterOrder) {
    // The sentence repeats letters and is not sorted; the first style gets it in reading order.
    std::vector<uint32_t> characters = codePoints("The quick brown fox jumps over the lazy dog 0123456789");
    testing::StandaloneStyleSpec spec{32.0f, 1.0f, true, characters, {}};
    auto sorted = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec);
    // A fixed seed, so a failure can be repeated with the same shuffle.
    std::mt19937 random(7);
    std::shuffle(spec.characters.begin(), spec.characters.end(), random);
    auto shuffled = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec);
    ASSERT_TRUE(sorted && shuffled);
    for (TextRenderType type : {RenderTypeGlyph, RenderTypeOutline}) {
        Image a, b;
        renderStyleAtlas(*sorted, type, a);
        renderStyleAtlas(*shuffled, type, b);
        EXPECT_EQ(pixels(a), pixels(b));
    }
    // Equal pictures are not enough: glyphs are found through their cells, so each code point must
    // keep its corner as well.
    for (const auto& [codePoint, info] : sorted->impl().glyphMap) {
        EXPECT_EQ(shuffled->impl().glyphMap.at(codePoint).cell.min.x, info.cell.min.x);
        EXPECT_EQ(shuffled->impl().glyphMap.at(codePoint).cell.min.y, info.cell.min.y);
    }
}

TEST_F(StyleAtlas, CharactersWithoutGlyphsAreSkippedAndRepeatsPackedOnce) {
    LogCapture log;
    // Three entries have no glyph: a private use character, a value just past the last code point
    // 0x10FFFF, and a lone surrogate. With the second 'A' merged into the first, two glyphs
    // remain.
    testing::StandaloneStyleSpec spec{24.0f, std::nullopt, true, {'A', 'A', 0xE000, 0x110000, 0xD800, 'B'}, {}};
    auto style = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec);
    ASSERT_TRUE(style) << log.joined();
    const TextGlyphMap& map = style->impl().glyphMap;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.count('A') && map.count('B'));
    for (const char* code : {"0xe000", "0x110000", "0xd800"}) {
        EXPECT_EQ(log.count(std::string("TextStyleSharedDataLoader::load - Could not load glyph ") + code +
                            " in font 'memory://standalone.ttf'!"),
                  1u)
            << code << "\n"
            << log.joined();
    }
    // No further misses, so neither 'A' nor 'B' was reported. Counted before the next style loads,
    // since that load writes to the same capture.
    EXPECT_EQ(log.count("Could not load glyph"), 3u);

    // The same through the database's style.
    auto gaps = loadStyle("gaps");
    ASSERT_TRUE(gaps);
    EXPECT_EQ(gaps->impl().glyphMap.size(), 2u);
}

// The font engine's cache keys glyphs by 16 bits; DejaVu Sans maps both U+0300
// (combining grave) and U+10300 (Old Italic A), whichever is asked for first.
TEST_F(StyleAtlas, CodePointsBeyond16BitsKeepTheirOwnGlyphs) {
    // A style made for a single code point has nothing else in its engine's cache to collide with,
    // so its bounds serve as the reference. Cut to 16 bits, 0x10300 becomes 0x0300, the key of the
    // grave.
    auto boundsAlone = [](uint32_t codePoint) {
        testing::StandaloneStyleSpec spec{40.0f, std::nullopt, true, {codePoint}, {}};
        auto style = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec);
        EXPECT_TRUE(style);
        // A fatal assertion cannot be used in a lambda that returns a value, so a failed style is
        // reported above and yields an empty box.
        return style ? style->impl().glyphMap.at(codePoint).glyphBounds : Rect<float>{};
    };
    const Rect<float> grave = boundsAlone(0x300);
    const Rect<float> oldItalicA = boundsAlone(0x10300);
    // The comparison below tells the two glyphs apart by height, so it means something only if
    // their heights differ.
    ASSERT_NE(grave.size.y, oldItalicA.size.y);
    // In a mix-up the glyph cached first would be returned for both, so each order puts a
    // different one at risk.
    for (const std::vector<uint32_t>& order :
         {std::vector<uint32_t>{0x300, 0x10300}, std::vector<uint32_t>{0x10300, 0x300}}) {
        testing::StandaloneStyleSpec spec{40.0f, std::nullopt, true, order, {}};
        auto style = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec);
        ASSERT_TRUE(style);
        const TextGlyphMap& map = style->impl().glyphMap;
        EXPECT_EQ(map.at(0x300).glyphBounds.size.y, grave.size.y);
        EXPECT_EQ(map.at(0x10300).glyphBounds.size.y, oldItalicA.size.y);
        EXPECT_EQ(map.at(0x10300).glyphBounds.min.y, oldItalicA.min.y);
    }
}

// With its only character skipped, the style has nothing to pack. That counts as a failed pack,
// not as an empty atlas, and no style comes back.
TEST_F(StyleAtlas, NothingDrawableFailsThePack) {
    LogCapture log;
    testing::StandaloneStyleSpec spec{24.0f, std::nullopt, true, {0xD800}, {}};
    EXPECT_FALSE(testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec));
    EXPECT_TRUE(
        log.contains("TextStyleSharedDataLoader::load - Could not pack glyphs into (1024, 1024) atlas "
                     "texture for font 'memory://standalone.ttf'!"))
        << log.joined();
}

TEST_F(StyleAtlas, RenderingAfterATextChangedTheSizeKeepsTheStyleSize) {
    auto title = loadStyle("title");
    ASSERT_TRUE(title);
    Image before, after;
    renderStyleAtlas(*title, RenderTypeGlyph, before);
    TextAtlasState text;
    text.style = title;
    text.text = text.atlasCharacters = codePoints("Hello");
    text.fontSize = 13.0f;
    // Measures through the style's own engine and leaves it at the text's size.
    findCharacterSizes(text, true);
    // Proves that the size really moved; otherwise the equal pictures below would show nothing
    // about the renderer setting it back.
    EXPECT_DOUBLE_EQ(title->impl().engine.height(), 13.0);
    renderStyleAtlas(*title, RenderTypeGlyph, after);
    EXPECT_EQ(pixels(before), pixels(after));
}

TEST_F(StyleAtlas, TextAtlasPacksTheTextsOwnCharacters) {
    auto body = loadStyle("body");
    ASSERT_TRUE(body);
    TextAtlasState text;
    text.style = body;
    text.text = codePoints("Hello, world");
    // The atlas may hold more than the text uses: '!' and '?' are only here. The surrogate added
    // next has no glyph and must be logged and left out.
    text.atlasCharacters = codePoints("Hello, world!?");
    text.atlasCharacters.push_back(0xD800);
    text.fontSize = 30.0f;
    text.outlineWidth = 1.0f;
    text.textureScale = 1.5f;

    LogCapture log;
    findCharacterSizes(text, true);
    EXPECT_EQ(body->impl().padding, 2);
    EXPECT_DOUBLE_EQ(body->impl().engine.height(), 30.0);
    EXPECT_TRUE(log.contains("findCharacterSizes. AGG could not cache glyph"));
    const TextGlyphInfo& h = text.measuredGlyphs.at('H');
    // The outline widens the glyph on both sides and grows with the texture scale: 2 × 1 × 1.5 =
    // 3. A glyph 20.4 wide then measures ceil(23.4) = 24.
    const float extent = 2 * 1.0f * 1.5f;
    EXPECT_EQ(h.measuredSize.x, std::ceil(extent + h.glyphBounds.size.x));
    // The 4 is the padding of 2 on either side, so a measured width of 24 needs a cell 28 wide.
    EXPECT_EQ(h.cell.size.x, h.measuredSize.x + 4);

    ASSERT_TRUE(buildTextAtlas(text, false)) << log.joined();
    EXPECT_TRUE(log.contains("TextTextureResourceInstance::load - Packed font size ( " +
                             std::to_string(text.textureSize.x) + ", " + std::to_string(text.textureSize.y) + " )."));
    EXPECT_EQ(text.padding, 2);
    // H, e, l, o, comma, space, w, r, d, ! and ? make 11.
    EXPECT_EQ(text.atlas.size(), 11u) << "unique characters, the one without a glyph left out";
    // False here means there was nothing to do, while in the test below it means the glyphs found
    // no room. Passing true rebuilds the atlas even when no character is missing.
    EXPECT_FALSE(buildTextAtlas(text, false)) << "every character already has a cell";
    EXPECT_TRUE(buildTextAtlas(text, true));

    for (TextRenderType type : {RenderTypeGlyph, RenderTypeOutline}) {
        Image image;
        renderTextAtlas(text, type, image);
        ASSERT_EQ(image.getSize().x, text.textureSize.x);
        expectInkInsideCells(image, text.atlas, text.padding);
        // An empty layer would pass the stray-ink check, so some ink is asked for too.
        EXPECT_GT(inkCount(image), 100);
    }
}

TEST_F(StyleAtlas, TextAtlasGivesUpAtItsMaximum) {
    auto body = loadStyle("body");
    ASSERT_TRUE(body);
    TextAtlasState text;
    text.style = body;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) text.text.push_back(c);
    text.atlasCharacters = text.text;
    text.fontSize = 40.0f;
    // 64 by 64 is a size that doubling from 32 reaches exactly; 100 by 100 is not, so growth has
    // to stop below it instead of waiting to meet the limit.
    for (Vector2<int> maxSize : {Vector2<int>{64, 64}, Vector2<int>{100, 100}}) {
        text.maxTextureSize = maxSize;
        findCharacterSizes(text, true);
        // A fresh capture for each limit, so the line from the first cannot satisfy the check for
        // the second.
        LogCapture log;
        EXPECT_FALSE(buildTextAtlas(text, true));
        EXPECT_TRUE(
            log.contains("TextTextureResourceInstance::load - Could not pack glyphs into atlas texture for font!"));
    }
}

// Each corrupt font fails the style load with its message, leaving nothing behind.
using CorruptFont = testing::TextFixture;

TEST_F(CorruptFont, EachStyleLoadFailsWithItsMessage) {
    const std::string& font = testing::dejaVuSansBytes();
    // Seeded, so the noise is the same bytes on each run.
    std::mt19937 random(1);
    std::string noise(4096, '\0');
    for (char& c : noise) c = char(random());
    testing::PngSpec spec;
    spec.width = spec.height = 4;
    spec.colorType = PNG_COLOR_TYPE_GRAY;
    // A well-formed picture, so this row covers an intact file of the wrong kind rather than a
    // damaged font.
    const std::vector<uint8_t> png = testing::encodePng(spec, std::vector<uint8_t>(16, 0x80));

    const std::string openFails = "Could not initialize AGG engine with 'builtin://text_style_sd/scratch'.";
    struct Row {
        const char* what;
        std::string bytes;
        std::string message;
    } rows[] = {
        {"zero length", "", openFails},
        {"truncated at 1%", font.substr(0, font.size() / 100), openFails},
        {"truncated at 10%", font.substr(0, font.size() / 10), openFails},
        {"truncated at 50%", font.substr(0, font.size() / 2), openFails},
        {"random bytes", noise, openFails},
        {"a PNG renamed", std::string(png.begin(), png.end()), openFails},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeScratchFont(row.bytes);
        LogCapture log;
        EXPECT_FALSE(loadStyle("scratch"));
        EXPECT_TRUE(log.contains(row.message)) << log.joined();
        // A failed load must not stay in the manager, where a later lookup would find it.
        EXPECT_FALSE(Resources::get().findLoaded(styleUri("scratch")));
        // The next row reads its own bytes.
        Resources::get().unload(URI("scratch://font.ttf"));
        // The rows share one URI and expect the same message, so a font left loaded would answer
        // for the next row without its bytes being read.
        EXPECT_FALSE(Resources::get().findLoaded(URI("scratch://font.ttf")));
    }
}

using ScoreCounterFast = testing::TextFixture;

// Pictures draw filled glyphs from remembered coverage: the same pixels as
// rasterising each glyph where it is, at whole and fractional offsets, for glyphs
// that overlap, for one glyph at two places, at another size, and with glyphs
// partly outside the picture (those are rasterised).
TEST_F(ScoreCounterFast, RememberedGlyphsDrawTheSamePixelsAsRasterised) {
    testing::StandaloneStyleSpec spec{24.0f, std::nullopt, false, codePoints("Score 0123456789"), {}};
    auto style = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), spec);
    ASSERT_TRUE(style);
    struct Row {
        const char* name;
        double size;
        std::vector<PictureGlyph> glyphs;
    };
    // The pictures are 64 by 40. In the last row three glyphs cross the left, right and far
    // vertical edges while '2' lies inside, so one picture mixes both ways of drawing. The '1' at
    // (3.5, 2.5) appears at sizes 24 and 31, so coverage kept for one size must not be used for
    // the other.
    const std::vector<Row> rows = {
        {"whole pixels", 24, {{'S', {2, 3}}, {'c', {20, 3}}, {'4', {34, 5}}}},
        {"fractions", 24, {{'S', {2.25f, 3.5f}}, {'o', {15.7f, 3.125f}}, {'7', {29.999f, 4.01f}}}},
        {"overlapping", 24, {{'8', {5.3f, 2}}, {'0', {9.1f, 2.6f}}, {'8', {12.9f, 3.3f}}}},
        {"one glyph at two places", 24, {{'1', {3.5f, 2.5f}}, {'1', {23.5f, 7.5f}}, {'1', {43.5f, 2.5f}}}},
        {"another size", 31, {{'1', {3.5f, 2.5f}}, {'9', {21.75f, 1.5f}}}},
        {"partly outside", 24, {{'9', {-4.5f, 2}}, {'5', {55.2f, 2}}, {'6', {20.4f, 30.5f}}, {'2', {20.6f, 5}}}},
    };
    // The second round repeats the pictures once the first has drawn every glyph and size, so
    // coverage kept from earlier pictures is tested as well as coverage made on the spot.
    for (int round = 0; round < 2; ++round) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (round ? ", remembered" : ", first"));
            // Both draws take their glyph size from the engine, which still holds the previous
            // row's.
            style->impl().setPixelSize(row.size);
            Image rasterised, remembered;
            for (Image* image : {&rasterised, &remembered}) image->resize({64, 40}, 8);
            // The final false asks for plain rasterising; the next call leaves that argument at
            // its default.
            renderGlyphPicture(*style, row.glyphs, 1.0f, RenderTypeGlyph, 0.0f, rasterised, false);
            renderGlyphPicture(*style, row.glyphs, 1.0f, RenderTypeGlyph, 0.0f, remembered);
            const std::vector<uint8_t> expected = pixels(rasterised);
            // Two blank pictures would compare equal, so the reference must hold some ink.
            EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](uint8_t v) { return v != 0; }), 50);
            EXPECT_EQ(pixels(remembered), expected);
        }
    }
    // If nothing had been remembered, both calls would have rasterised and the comparisons would
    // have passed without testing anything.
    EXPECT_FALSE(style->impl().glyphCoverage.empty());
}

}  // namespace
}  // namespace engine
