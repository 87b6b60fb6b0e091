/*
 * Checks how a text becomes lines of placed glyphs: normalising, shaping, wrapping, alignment, and
 * scaling to a width or a number of lines. Many tests make a text texture with makeText and run
 * layOutLines, which stops before the textures so that the boxes can be compared in pixels; others
 * call layOut or update to get quads and pictures. Both leave their result in layout(), which the
 * helpers flatten or measure. setText has to come before the layout steps, because it replaces the
 * tabs and stores the code points they read.
 */
#include "engine/text/text_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/localization/lstring.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/testing/text_corpus.h"
#include "engine/text/tests/text_fixture.h"
#include "engine/text/text_normalize.h"
#include "engine/text/text_style_private.h"

namespace engine {
namespace {

using testing::LogCapture;
using TextLayout = testing::TextTextureFixture;

// Decodes through lstring, as the texts given to setText are, so expected and actual code points
// come from the same decoder.
std::vector<uint32_t> codePoints(const std::string& utf8) {
    std::vector<uint32_t> out;
    localization::lstring(utf8).appendTo(out);
    return out;
}

// Puts the boxes of all lines and runs into one list in stored order. Spaces have boxes too, so an
// index counts them: in "a    b" the b is number 5.
std::vector<TextGlyphPlacement> placements(const TextLayoutState& state) {
    std::vector<TextGlyphPlacement> out;
    for (const TextLine& line : state.lines) {
        for (const auto& run : line.runs) out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

// The pen position a placement was made at: its box less the glyph's own offset.
float baseline(const TextLayoutState& state, const TextGlyphPlacement& placement) {
    return placement.y1 - state.measuredGlyphs.at(placement.codePoint).glyphBounds.min.y;
}

// setText and the layout steps of update that come before the textures: the boxes
// stay in pixels.
void layOutLines(TextTextureResourceInstance& text, const std::string& utf8, const TextOptions& options) {
    text.setText(localization::lstring(utf8), options, 1.0f, 1.0f);
    // setText gets the options as the caller gave them, the two layout steps a sanitised copy.
    const TextOptions sane = sanitizedTextOptions(options);
    // Must run before alignLines, which shifts lines by the widths worked out here.
    layoutLines(text.layout(), sane, true);
    alignLines(text.layout(), sane);
}

// The rows of the layout: each lays a text out and checks what the row is about.
TEST_F(TextLayout, Rows) {
    struct Row {
        const char* name;
        const char* style;
        std::string text;
        // Changes a default set of options, so a row names just what it is about.
        std::function<void(TextOptions&)> options;
        // 0 stands for no matched scale; those rows expect the scale the layout works out itself.
        float matchedScale;
        std::function<void(TextTextureResourceInstance&, const LogCapture&)> check;
    };
    const char* kTabWarning =
        "Warning: options.m_tab_spacing must be one or greater, or tabs will not be replaced with spaces.";
    const char* kWidthWarning =
        "Warning: Enforcing option max width brings localization scaling below limit; stopping.";
    const std::string wide = "Localized words that run long";
    // Measures a text with default options, so that the rows can set limits as fractions of its
    // real width and need no font metrics written into them.
    auto widthOf = [&](const std::string& text) {
        auto probe = makeText("body");
        layOutLines(*probe, text, TextOptions());
        return probe->layout().textWidth;
    };
    const float wideWidth = widthOf(wide);

    const std::vector<Row> rows = {
        {"tab with spacing 4 is four spaces", "body", "a\tb", [](TextOptions&) {}, 0.0f,
         [&](TextTextureResourceInstance& text, const LogCapture& log) {
             EXPECT_EQ(text.layout().text, codePoints("a    b"));
             auto spaced = makeText("body");
             layOutLines(*spaced, "a    b", TextOptions());
             ASSERT_EQ(placements(text.layout()).size(), 6u);
             EXPECT_FLOAT_EQ(placements(text.layout())[5].x1, placements(spaced->layout())[5].x1);
             // A fixed bound besides the comparison with the spaced text, which alone would still
             // pass if both texts lost their spaces in the same way.
             EXPECT_GT(placements(text.layout())[5].x1, 4.0f * 7.0f);
             EXPECT_FALSE(log.contains(kTabWarning));
         }},
        {"tab with spacing 0 is kept with one warning", "body", "a\tb", [](TextOptions& o) { o.tabSpacing = 0; }, 0.0f,
         [&](TextTextureResourceInstance& text, const LogCapture& log) {
             EXPECT_EQ(text.layout().text, (std::vector<uint32_t>{'a', 9, 'b'}));
             EXPECT_EQ(log.count(kTabWarning), 1u);
         }},
        {"empty text has scale 1", "body", "", [](TextOptions& o) { o.maxWidth = 50; }, 0.0f,
         [](TextTextureResourceInstance& text, const LogCapture&) {
             EXPECT_TRUE(placements(text.layout()).empty());
             EXPECT_EQ(text.layout().textWidth, 0.0f);
             EXPECT_EQ(text.layout().textHeight, 0.0f);
             // A width of 0 against the maximum of 50 must leave the scale at 1 and not lead to 50
             // / 0.
             EXPECT_EQ(text.getLocalizedScale(), 1.0f);
         }},
        {"empty text takes the matched scale", "body", "", [](TextOptions&) {}, 0.7f,
         [](TextTextureResourceInstance& text, const LogCapture& log) {
             EXPECT_FLOAT_EQ(text.getLocalizedScale(), 0.7f);
             EXPECT_TRUE(log.contains("Overriding localization scale with matched scale"));
         }},
        {"two line feeds give three lines", "body", "a\n\nb", [](TextOptions&) {}, 0.0f,
         [](TextTextureResourceInstance& text, const LogCapture&) {
             const TextLayoutState& s = text.layout();
             ASSERT_EQ(s.lines.size(), 3u);
             // The empty line has no runs but still takes a full line height, so the text is 3 ×
             // 24 = 72 high.
             EXPECT_TRUE(s.lines[1].runs.empty());
             EXPECT_FLOAT_EQ(s.textHeight, 3.0f * 24.0f);
             // Baselines run downwards as negative numbers, and the first line already lies one
             // line height down, so the third is at -3 × 24.
             EXPECT_FLOAT_EQ(baseline(s, s.lines[2].runs[0][0]), -72.0f);
         }},
        {"wrapping 100, spacing 1.5, size 20: second baseline at -60, overflowing space dropped", "body", "mmmmmmm b",
         [](TextOptions& o) {
             o.wrapping = 100;
             o.lineSpacing = 1.5f;
             o.height = 20;
         },
         0.0f,
         [](TextTextureResourceInstance& text, const LogCapture&) {
             const TextLayoutState& s = text.layout();
             ASSERT_EQ(s.lines.size(), 2u);
             // A line takes height × spacing, 20 × 1.5 = 30 pixels, the first one included.
             EXPECT_FLOAT_EQ(baseline(s, s.lines[0].runs[0][0]), -30.0f);
             ASSERT_EQ(s.lines[1].runs.size(), 1u);
             EXPECT_EQ(s.lines[1].runs[0][0].codePoint, uint32_t('b'));
             EXPECT_FLOAT_EQ(baseline(s, s.lines[1].runs[0][0]), -60.0f);
             // The space neither starts line two nor counts on line one.
             EXPECT_FLOAT_EQ(s.lines[1].runs[0][0].x1, s.measuredGlyphs.at('b').glyphBounds.min.x);
             // The seven letters are one word, which is not cut, so this line stays wider than the
             // wrapping width.
             EXPECT_GT(s.lines[0].width, 100.0f);
             EXPECT_LT(s.lines[0].width, 150.0f);
         }},
        {"max width 100 on a wider text: clamped to the limit with the warning", "body", wide,
         [](TextOptions& o) { o.maxWidth = 100; }, 0.0f,
         [&](TextTextureResourceInstance& text, const LogCapture& log) {
             // Makes sure the row reaches the clamp: the scale that would fit has to be below the
             // default limit of 0.5.
             ASSERT_LT(100.0f / wideWidth, 0.5f) << wideWidth;
             EXPECT_FLOAT_EQ(text.getLocalizedScale(), 0.5f);
             EXPECT_TRUE(log.contains(kWidthWarning));
             // Neither wrapping nor splitting was asked for, so the text stays on one line
             // although at half size it is still wider than 100.
             EXPECT_EQ(text.layout().lines.size(), 1u);
         }},
        {"ok_to_split_line re-wraps at max width / limit before scaling", "body", wide,
         [](TextOptions& o) {
             o.maxWidth = 100;
             o.okToSplitLine = true;
         },
         0.0f,
         [&](TextTextureResourceInstance& text, const LogCapture& log) {
             const TextLayoutState& s = text.layout();
             EXPECT_GT(s.lines.size(), 1u);
             // The wrapping width is 100 / 0.5 = 200. A line's own width may also count a trailing
             // advance, hence the 30 pixels of slack; the text width below gets none.
             for (const TextLine& line : s.lines) EXPECT_LE(line.width, 200.0f + 30.0f);
             EXPECT_LE(s.textWidth, 200.0f);
             // The split text is then scaled to fit: a width of 180 would give 100 / 180, about
             // 0.56. As the width is at most 200, the result cannot drop below 0.5 and no warning
             // is due.
             EXPECT_FLOAT_EQ(text.getLocalizedScale(), 100.0f / s.textWidth);
             EXPECT_FALSE(log.contains(kWidthWarning));
         }},
        {"matched scale 0.3 overrides a computed 0.6", "body", wide,
         [&](TextOptions& o) { o.maxWidth = 0.6f * wideWidth; }, 0.3f,
         [](TextTextureResourceInstance& text, const LogCapture& log) {
             // The smaller of the two scales is used, and a matched scale may go below the limit
             // of 0.5 that clamps a computed one.
             EXPECT_FLOAT_EQ(text.getLocalizedScale(), 0.3f);
             EXPECT_TRUE(log.contains("Overriding localization scale with matched scale"));
         }},
        {"matched scale 0.8 leaves a computed 0.6", "body", wide,
         [&](TextOptions& o) { o.maxWidth = 0.6f * wideWidth; }, 0.8f,
         [](TextTextureResourceInstance& text, const LogCapture& log) {
             // 0.8 is larger than the computed scale and changes nothing. The tolerance covers the
             // rounding of multiplying the width by 0.6 and dividing by it again.
             EXPECT_NEAR(text.getLocalizedScale(), 0.6f, 1e-5f);
             EXPECT_FALSE(log.contains("Overriding"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, made before the text, so that a count of warnings belongs to
        // this row alone.
        LogCapture log;
        auto text = makeText(row.style);
        ASSERT_TRUE(text);
        TextOptions options;
        row.options(options);
        // Set before the layout, because the layout is where it is weighed against the computed
        // scale.
        text->setMatchLocalizedScale(row.matchedScale);
        layOutLines(*text, row.text, options);
        row.check(*text, log);
    }
}

TEST_F(TextLayout, WithoutBreakCharactersEveryCharacterMayStartALine) {
    TextOptions options;
    options.wrapping = 30;
    auto withBreaks = makeText("body");
    layOutLines(*withBreaks, "abcdef", options);
    // Six letters are wider than 30 pixels at this size, as the second half shows by breaking
    // them, so the single line comes from the break rule and not from a text that fits.
    EXPECT_EQ(withBreaks->layout().lines.size(), 1u) << "one word is never cut";

    // Built straight from the font bytes, because the "body" style brings break characters with
    // it.
    auto style = testing::makeStandaloneStyle(testing::dejaVuSansBytes(), {24.0f, std::nullopt, false, {}, {}});
    ASSERT_TRUE(style);
    auto noBreaks = makeText("");
    // Puts the standalone style in place of a named one; makeText only supplies the instance here.
    noBreaks->setSharedData(style);
    layOutLines(*noBreaks, "abcdef", options);
    EXPECT_GE(noBreaks->layout().lines.size(), 3u);
    for (const TextLine& line : noBreaks->layout().lines) EXPECT_LE(line.width, 30.0f + 15.0f);
}

TEST_F(TextLayout, AlignmentOffsetsAgainstTheTextWidth) {
    struct Case {
        TextAlign align;
        float lineWidth;
        float expectedShift;
    };
    const Case cases[] = {
        {TextAlign::Center, 80, 10},
        {TextAlign::Right, 80, 20},
        {TextAlign::Left, 80, 0},
        // Trailing advance beyond the last box: wider than the text, never moved.
        {TextAlign::Right, 120, 0},
        {TextAlign::Center, 120, 0},
    };
    for (const Case& c : cases) {
        TextLayoutState state;
        // The state is filled in by hand, so the numbers depend on alignLines alone and on no
        // font.
        state.textWidth = 100;
        TextLine line;
        line.width = c.lineWidth;
        TextGlyphPlacement placement;
        placement.x1 = 5;
        placement.x2 = 15;
        line.runs.push_back({placement});
        state.lines.push_back(line);
        TextOptions options;
        options.align = int32_t(c.align);
        alignLines(state, options);
        // Centre moves by (100 - 80) / 2 = 10 and right by 100 - 80 = 20. For a line of 120 the
        // difference is negative and counts as 0. Both edges are checked, since a box has to keep
        // its width.
        EXPECT_FLOAT_EQ(state.lines[0].runs[0][0].x1, 5 + c.expectedShift) << int(c.align) << " " << c.lineWidth;
        EXPECT_FLOAT_EQ(state.lines[0].runs[0][0].x2, 15 + c.expectedShift);
    }
}

// A FreeType face of its own, unhinted like the shaping face: the raw advances.
float rawAdvance(uint32_t codePoint, float pixels) {
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    const std::string& bytes = testing::dejaVuSansBytes();
    // FreeType reads from the given memory without copying it, so the bytes have to outlive the
    // face; they are static.
    FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face);
    // Sizes are in 1/64 of a point, and at 72 dots per inch a point is one pixel, so 24 pixels are
    // passed as 1536.
    FT_Set_Char_Size(face, FT_F26Dot6(pixels * 64), FT_F26Dot6(pixels * 64), 72, 72);
    FT_Fixed advance = 0;
    FT_Get_Advance(face, FT_Get_Char_Index(face, codePoint), FT_LOAD_NO_HINTING, &advance);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // The advance comes in 16.16 fixed point, so 65536 is one pixel.
    return float(advance) / 65536.0f;
}

TEST_F(TextLayout, ShapingKernsAtEachTextsOwnSize) {
    auto penDistance = [&](float height) {
        auto text = makeText("body");
        TextOptions options;
        options.height = height;
        text->setText(localization::lstring("AV"), options, 1.0f, 1.0f);
        std::vector<TextParagraph> paragraphs;
        // Shaping alone is run, so the advance is read before lines are laid out.
        shapeText(text->layout(), options, paragraphs);
        EXPECT_EQ(paragraphs.size(), 1u);
        // The first glyph of the first run is the A. The kerning of the pair shows up in its
        // advance, which is the distance from A to V.
        return paragraphs[0][0].glyphs[0].xAdvance;
    };
    const float at24 = penDistance(24);
    const float at48 = penDistance(48);
    // AV is a pair that kerns closer, so at the same size the shaped advance must be below the raw
    // one.
    EXPECT_LT(at48, rawAdvance('A', 48));
    EXPECT_LT(at24, rawAdvance('A', 24));
    EXPECT_NEAR(at48, 2.0f * at24, 1.0f) << "the second text's size reaches the shaping font";
}

TEST_F(TextLayout, LigaturesStayLetters) {
    auto ffi = makeText("body");
    layOutLines(*ffi, "ffi", TextOptions());
    const auto boxes = placements(ffi->layout());
    // One box for each letter shows that no joined glyph took the place of the three.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].codePoint, uint32_t('f'));
    EXPECT_EQ(boxes[2].codePoint, uint32_t('i'));
    EXPECT_LT(boxes[0].x1, boxes[1].x1);
    EXPECT_LT(boxes[1].x1, boxes[2].x1);
}

using CombiningMarks = testing::TextTextureFixture;

// Rows of the picture that hold any ink, top and bottom (image rows), and how many.
struct Ink {
    // In a blank picture first and last stay at -1 and pixels at 0, so the height last - first
    // comes out as 0.
    int first = -1, last = -1, pixels = 0;
};
Ink inkOf(const Image& image) {
    Ink ink;
    const Vector2<int> size = image.getSize();
    for (int y = 0; y < size.y; ++y) {
        const uint8_t* row = image.getRow(y);
        for (int x = 0; x < size.x; ++x) {
            // A faint edge pixel counts as ink like a full one.
            if (!row[x]) continue;
            // Rows are visited in ascending order, so the first hit settles this value while later
            // hits keep moving last.
            if (ink.first < 0) ink.first = y;
            ink.last = y;
            ++ink.pixels;
        }
    }
    return ink;
}

// An accent typed after its letter draws: composed with it where the font has the
// accented letter (the text is normalised to NFC, so "e" + U+0301 is "é"), else as a
// glyph of its own placed over the letter by the font's mark positioning.
TEST_F(CombiningMarks, AnAccentTypedAfterItsLetterDraws) {
    auto composed = makeText("body");
    // The bytes CC 81 are U+0301 in UTF-8, so the text goes in as two code points and must come
    // out as one glyph.
    layOutLines(*composed, "e\xCC\x81", TextOptions());
    const auto one = placements(composed->layout());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].codePoint, 0xE9u);

    // No precomposed q with an acute exists: two glyphs, the mark over the letter.
    auto marked = makeText("body");
    layOutLines(*marked, "q\xCC\x81", TextOptions());
    const auto two = placements(marked->layout());
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].codePoint, uint32_t('q'));
    EXPECT_EQ(two[1].codePoint, 0x301u);
    // This and the next check together say that the two boxes overlap sideways: the mark starts
    // before the right edge of the q and ends after its left edge.
    EXPECT_LT(two[1].x1, two[0].x2);
    EXPECT_GT(two[1].x2, two[0].x1);
    EXPECT_GE(two[1].y1, two[0].y2 - 2.0f) << "the mark sits above the letter";

    // The pictures: the accent adds ink above the letter's own.
    auto picture = [&](const char* utf8) {
        auto text = makeText("body");
        // Uses layOut and not layOutLines, since the picture exists only after update has made the
        // textures.
        layOut(*text, utf8, TextOptions());
        auto texture = std::dynamic_pointer_cast<testing::StubTexture>(text->getTexture(RenderTypeGlyph));
        EXPECT_TRUE(texture) << utf8;
        // After a failed expectation the empty result lets the remaining checks run without
        // touching a null texture.
        return texture ? inkOf(texture->image) : Ink();
    };
    for (auto [plain, accented] : {std::pair{"e", "e\xCC\x81"}, std::pair{"q", "q\xCC\x81"}}) {
        SCOPED_TRACE(accented);
        const Ink letter = picture(plain), both = picture(accented);
        // The margins of 10 pixels and 3 rows keep small differences at the edges of the letter
        // from passing for an accent.
        EXPECT_GT(both.pixels, letter.pixels + 10);
        EXPECT_GT(both.last - both.first, letter.last - letter.first + 3);
    }
}

// What shaping is handed: the NFC of the text, and a character the font lacks in
// the parts of its decomposition when the font has them all (DejaVu Sans has no
// U+06C0 but has U+06D5 and U+0654). Texts below U+00C0 are left as they are.
TEST_F(CombiningMarks, NormalisedForTheFont) {
    auto text = makeText("body");
    ASSERT_TRUE(text);
    // The face of the loaded style, so that what the font lacks is decided on the same face that
    // shaping uses.
    FT_Face face = text->getSharedData()->impl().shapingFace;
    struct Row {
        // Values that are not characters, such as 0xD800 and 0x110000, must pass through unchanged
        // and must not stop the e and its accent between them from composing.
        std::vector<uint32_t> in, out;
    } rows[] = {
        {{'e', 0x301}, {0xE9}},         {{'q', 0x301, 'a', 0x30A}, {'q', 0x301, 0xE5}},
        {{0x6C0}, {0x6D5, 0x654}},      {{'a', 0xD800, 'e', 0x301, 0x110000}, {'a', 0xD800, 0xE9, 0x110000}},
        {{'a', 'b', 9}, {'a', 'b', 9}},
    };
    for (const Row& row : rows) {
        // A copy, because normalizeForFont changes the vector in place.
        std::vector<uint32_t> codePoints = row.in;
        normalizeForFont(codePoints, face);
        EXPECT_EQ(codePoints, row.out);
    }
    // Only the tail from `from`: an extra mark does not compose into the text before it.
    std::vector<uint32_t> tail{'e', 0x301};
    // From index 1 the tail is the mark alone and its letter lies before the boundary, so the pair
    // stays two code points. From index 0 the same pair becomes U+00E9.
    normalizeForFont(tail, face, 1);
    EXPECT_EQ(tail, (std::vector<uint32_t>{'e', 0x301}));
}

// Draws about one code point in three from a pool of awkward ones, such as controls, a surrogate,
// the end of the range and right-to-left letters, and the others from below U+3000. The result can
// hold zero bytes, so its length has to travel with it.
std::string randomText(std::mt19937& random, size_t length) {
    static const uint32_t kPool[] = {'a',   'W',    ' ',    ' ',      '-',     '\n', '\t', 0,     0xE9,
                                     0x301, 0xFFFF, 0xD800, 0x10FFFF, 0x1F600, 'f',  'i',  0x5D0, 0x627};
    localization::CodePointBuffer codePoints;
    for (size_t i = 0; i < length; ++i) {
        codePoints.push_back(random() % 3 == 0 ? kPool[random() % std::size(kPool)] : uint32_t(random() % 0x3000));
    }
    // UTF-8 of whatever came out; ill-formed ones end the decode, which is fine.
    std::string out;
    for (uint32_t c : codePoints) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            // For U+0301 this gives 0xC0 | 0x0C = 0xCC, then 0x80 | 0x01 = 0x81.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Surrogates are not filtered out: 0xD800 leaves as ED A0 80, which is not well-formed
            // UTF-8, so the decoder meets such input too.
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// One draw in three is a special value. The others run from (0 - 50) / 4 = -12.5 to (399 - 50) / 4
// = 87.25 in quarter steps; the cast to int comes before the subtraction, which would wrap if it
// were unsigned.
float randomFloat(std::mt19937& random) {
    static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     -1.0f,
                                     0.0f,
                                     1e30f,
                                     -1e30f,
                                     3e38f,
                                     1e-30f};
    if (random() % 3 == 0) return kSpecial[random() % std::size(kSpecial)];
    return float(int(random() % 400) - 50) / 4.0f;
}

// Besides the special values this gives -20 to 279, so negative sizes and counts turn up as well.
int32_t randomInt(std::mt19937& random) {
    static const int32_t kSpecial[] = {
        0, -1, 1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 1 << 20};
    if (random() % 3 == 0) return kSpecial[random() % std::size(kSpecial)];
    return int32_t(random() % 300) - 20;
}

TEST_F(TextLayout, RandomTextsAndOptionsGiveFiniteQuads) {
    // The seed fixes the sequence, so a failing round can be repeated. Adding or removing a draw
    // shifts the values of everything drawn after it.
    std::mt19937 random(1234);
    // Rounds whose text drew anything: the checks below must have met quads.
    int roundsWithQuads = 0;
    for (int round = 0; round < 120; ++round) {
        TextOptions options;
        // The remainder keeps the sign of the value, so this runs from -3 to 3 and negative
        // alignments are tried as well.
        options.align = randomInt(random) % 4;
        options.height = randomFloat(random);
        options.charSpacing = randomFloat(random);
        options.lineSpacing = randomFloat(random);
        options.tabSpacing = randomInt(random);
        options.wrapping = randomInt(random);
        options.maxWidth = randomFloat(random);
        options.maxLines = randomInt(random) % 8;
        options.outlineWidth = random() % 2 ? randomFloat(random) : -1.0f;
        options.atlasTexture = random() % 3 == 0;
        if (random() % 4 == 0) options.atlasExtraCharacters = randomText(random, 6);
        options.maxTextureSize = {randomInt(random), randomInt(random)};
        options.textSizeOnTexturePercent = random() % 2 ? randomFloat(random) : 1.0f;
        options.okToSplitLine = random() % 2;
        options.localizationScalingLimit = randomFloat(random);
        options.localeScaleToTop = random() % 2;
        options.localeScaleToBottom = random() % 2;
        const std::string utf8 = randomText(random, random() % 60);
        const float deviceScale = random() % 3 ? 1.0f : randomFloat(random);
        const float deviceAspect = random() % 3 ? 1.0f : randomFloat(random);
        SCOPED_TRACE(round);

        auto text = makeText(random() % 3 == 0 ? "title" : "body");
        text->setMatchLocalizedScale(random() % 4 == 0 ? randomFloat(random) : 0.0f);
        {
            // Holds the warnings that odd options cause. It ends before the checks below.
            LogCapture quiet;
            text->setText(localization::lstring(utf8), options, deviceScale, deviceAspect);
            text->update(options, random() % 2);
        }
        if (!text->getQuads().empty()) ++roundsWithQuads;
        for (const TextQuad& quad : text->getQuads()) {
            for (float v : {quad.positionMin.x, quad.positionMin.y, quad.positionMax.x, quad.positionMax.y,
                            quad.texCoordMin.x, quad.texCoordMin.y, quad.texCoordMax.x, quad.texCoordMax.y}) {
                ASSERT_TRUE(std::isfinite(v));
            }
            // Just the left-aligned quads are held to the range from -0.5 to 0.5; the 1e-4 allows
            // for rounding. The finite check above applies to quads of each alignment.
            if (options.align == int32_t(TextAlign::Left)) {
                EXPECT_GE(quad.positionMin.x, -0.5f - 1e-4f);
                EXPECT_LE(quad.positionMax.x, 0.5f + 1e-4f);
            }
        }
        EXPECT_TRUE(std::isfinite(text->getSize().x) && std::isfinite(text->getSize().y));
        EXPECT_TRUE(std::isfinite(text->getLocalizedScale()));
    }
    EXPECT_GE(roundsWithQuads, 40);
}

using WrapBoundary = testing::TextTextureFixture;

// A line wraps only when a word would take it past the wrapping width: a width
// equal to the text's own keeps one line, one point less breaks before the last
// word.
TEST_F(WrapBoundary, AtTheTextsWidthAndOnePointLess) {
    const std::string words = "ab cd";
    auto plain = makeText("body");
    layOutLines(*plain, words, TextOptions());
    ASSERT_EQ(plain->layout().lines.size(), 1u);
    const float width = plain->layout().lines[0].width;
    // The wrapping width is an integer. A fractional width would be cut by the cast, and the row
    // meant to equal the text's width would fall short of it.
    ASSERT_EQ(width, std::round(width)) << "advances are whole pixels at this size";
    struct Row {
        int32_t wrapping;
        size_t lines;
    } rows[] = {{int32_t(width), 1}, {int32_t(width) - 1, 2}, {int32_t(width) + 1, 1}};
    // If the text were 60 wide, 60 and 61 would keep one line and 59 would give two.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wrapping);
        auto text = makeText("body");
        TextOptions options;
        options.wrapping = row.wrapping;
        layOutLines(*text, words, options);
        EXPECT_EQ(text->layout().lines.size(), row.lines);
    }
}

// The glyph cache keeps 32 sizes; texts that cycle through more must neither corrupt
// it nor get glyphs of another size.
TEST_F(TextLayout, FortySizesInTurnKeepTheirOwnGlyphs) {
    // One instance goes through all 80 layouts, so whatever an earlier size left behind could
    // reach a later one.
    auto text = makeText("body");
    std::vector<float> widths;
    // The first round records 40 widths. With 32 sizes kept, at least 8 of them have to be
    // measured again in the second round, and these must give the same result.
    for (int round = 0; round < 2; ++round) {
        for (int size = 10; size < 50; ++size) {
            TextOptions options;
            options.height = float(size);
            layOutLines(*text, "Hello", options);
            if (round == 0) {
                widths.push_back(text->layout().textWidth);
            } else {
                // Compared exactly: the same text at the same size has to repeat its width to the
                // last bit.
                EXPECT_EQ(text->layout().textWidth, widths[size_t(size - 10)]) << size;
            }
        }
    }
    // From 10 to 49 the size grows 4.9 times. The looser factor of 4 leaves room for rounding but
    // fails if glyphs of one size served for all of them.
    EXPECT_GT(widths.back(), 4.0f * widths.front());
}

TEST_F(TextLayout, HugeTabSpacingCountsAs64) {
    auto text = makeText("body");
    TextOptions options;
    options.tabSpacing = std::numeric_limits<int32_t>::max();
    text->setText(localization::lstring("a\tb"), options, 1.0f, 1.0f);
    // One a, 64 spaces and one b. The tab is replaced in setText, so no layout step is needed to
    // see it.
    EXPECT_EQ(text->layout().text.size(), 66u);
}

TEST_F(TextLayout, ScalingLimitAtOrBelowZeroStopsTheMaxLinesLoopAtOnePercent) {
    // NaN needs a case of its own, since comparing it with zero is false both for less and for
    // greater.
    for (float limit : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        LogCapture log;
        auto text = makeText("body");
        TextOptions options;
        // Even at one percent the text needs two lines of 5 / 0.01 pixels.
        options.wrapping = 5;
        options.maxLines = 1;
        options.localizationScalingLimit = limit;
        layOutLines(*text, "many words that never fit on a single line of five points, however small", options);
        // The text does not fit at this scale either, and such limits give the loop no point to
        // stop at, so without a floor it would go on shrinking the text.
        EXPECT_FLOAT_EQ(text->getLocalizedScale(), 0.01f) << limit;
        EXPECT_TRUE(
            log.contains("Warning: Enforcing option max lines brings localization scaling below limit; stopping."));
    }
}

TEST_F(TextLayout, AHundredThousandCodePointsReturn) {
    std::string long_;
    const auto& sentences = testing::textCorpus().sentences;
    // Latin-1 letters take two bytes: some margin over 100,000 code points.
    for (size_t i = 0; long_.size() < 110000; ++i) {
        // Sentences 0, 7, 14 and so on end in a line feed and the others in a space, so the text
        // has many paragraphs that are themselves long enough to wrap.
        long_ += sentences[i % sentences.size()] + (i % 7 == 0 ? "\n" : " ");
    }
    auto text = makeText("body");
    TextOptions options;
    options.wrapping = 400;
    LogCapture quiet;
    layOut(*text, long_, options);
    // Counts decoded code points, whereas the loop above counted bytes.
    EXPECT_GE(text->layout().text.size(), 100000u);
    EXPECT_FALSE(text->getQuads().empty());
    for (const TextQuad& quad : text->getQuads()) {
        ASSERT_TRUE(std::isfinite(quad.positionMin.x) && std::isfinite(quad.positionMax.y));
    }
}

// The bundle's copy of the corpus, one text per line.
std::vector<std::string> bundledTexts(const char* name) {
    std::vector<std::string> texts;
    auto file = Files::instance().getFile(URI("corpus", name));
    // An absent file gives an empty list, so the comparison with the corpus fails and no null is
    // used.
    if (!file) return texts;
    std::string bytes;
    file->getData(bytes);
    size_t start = 0;
    // Each text has to end in a line feed, as make_text_fixtures writes them. Bytes after the last
    // one are dropped: "a\nb" would give only "a".
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        texts.push_back(bytes.substr(start, end - start));
    }
    return texts;
}

TEST_F(TextLayout, CorpusLaysOutInBothModes) {
    const auto& corpus = testing::textCorpus();
    ASSERT_EQ(corpus.uiStrings.size(), 1000u);
    ASSERT_EQ(corpus.sentences.size(), 1000u);
    ASSERT_EQ(corpus.paragraphs.size(), 100u);
    // The files hold what textCorpus() returned when they were generated, so a change to the
    // corpus fails here until they are generated again.
    EXPECT_EQ(bundledTexts("ui_strings.txt"), corpus.uiStrings);
    EXPECT_EQ(bundledTexts("sentences.txt"), corpus.sentences);
    EXPECT_EQ(bundledTexts("paragraphs.txt"), corpus.paragraphs);
    for (const std::string& text : corpus.uiStrings) {
        // The limits are in code points, not bytes: an accented Latin letter takes two bytes in
        // UTF-8.
        const size_t length = codePoints(text).size();
        ASSERT_GE(length, 8u);
        ASSERT_LE(length, 16u);
    }
    for (const char* style : {"title", "body"}) {
        auto text = makeText(style);
        // Takes one sentence in 50, which makes 1000 / 50 = 20 for each style.
        for (size_t i = 0; i < corpus.sentences.size(); i += 50) {
            layOut(*text, corpus.sentences[i], TextOptions());
            ASSERT_FALSE(text->getQuads().empty()) << style << " " << corpus.sentences[i];
            EXPECT_GT(text->getSize().x, 0.0f);
        }
    }
}

}  // namespace
}  // namespace engine
