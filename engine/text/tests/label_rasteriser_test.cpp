// Text formats, the label font layer, the character map walk, measuring and the
// rasteriser's pixels. Fonts by name come from the pinned fontconfig configuration
// (Liberation and DejaVu only).
#include <gtest/gtest.h>

#include <agg_bounding_rect.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/testing/log_capture.h"
#include "engine/images/image.h"
#include "engine/text/label_rasteriser.h"
#include "engine/text/label_texture.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/tests/text_fixture.h"
#include "engine/text/text_layout.h"
#include "engine/text/wide_rasterizer.h"

namespace engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------- TextFormat

TEST(TextFormat, FieldRules) {
    struct Case {
        const char* name;
        TextFormat format;
        float textSize, outlineSize, widthConstraint, blur;
        bool shadow, outline;
    };
    TextFormat defaults;
    TextFormat small = defaults;
    small.setTextSize(3);
    TextFormat offset = defaults;
    offset.setShadowOffset({3, -2});
    TextFormat outlined = defaults;
    outlined.setOutlineColor({1, 0, 0, 1});
    const Case cases[] = {
        {"default", defaults, 14, 1, 0, 5, false, false},
        {"setTextSize(3)", small, 5, 1, 0, 5, false, false},
        {"fromFont size 2", TextFormat::fromFont(URI("font://X"), 2, {1, 1, 1, 1}), 5, 1, 0, 5, false, false},
        {"scaledCopy 0.5 of size 5", TextFormat::scaledCopy(small, 0.5f), 2.5f, 1, 0, 5, false, false},
        {"shadow_offset turns the shadow on", offset, 14, 1, 0, 5, true, false},
        {"scaledCopy 2 without outline", TextFormat::scaledCopy(defaults, 2), 28, 1, 0, 5, false, false},
        {"scaledCopy 2 with outline", TextFormat::scaledCopy(outlined, 2), 28, 2, 0, 5, false, true},
        {"scaledCopy 2 with shadow", TextFormat::scaledCopy(offset, 2), 28, 1, 0, 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.format.text_size, c.textSize);
        EXPECT_FLOAT_EQ(c.format.outline_size, c.outlineSize);
        EXPECT_FLOAT_EQ(c.format.width_constraint, c.widthConstraint);
        EXPECT_FALSE(c.format.hasWidthConstraint());
        EXPECT_FLOAT_EQ(c.format.shadow_blur_amount, c.blur);
        EXPECT_EQ(c.format.hasShadow, c.shadow);
        EXPECT_EQ(c.format.hasOutline, c.outline);
        EXPECT_FALSE(c.format.hasFill);
        EXPECT_EQ(c.format.shadow_color, (Color<float>{0, 0, 0, 0}));
    }
    EXPECT_EQ(defaults.font.toString(), "font://HelveticaNeue");
    EXPECT_EQ(defaults.text_color, (Color<float>{0, 0, 0, 1}));
    EXPECT_EQ(TextFormat::scaledCopy(offset, 2).shadow_offset, (Vector2<float>{6, -4}));

    TextFormat constrained;
    constrained.setWidthConstraint(100);
    EXPECT_TRUE(constrained.hasWidthConstraint());
    EXPECT_FLOAT_EQ(TextFormat::scaledCopy(constrained, 0.5f).width_constraint, 50);
}

TEST(TextFormat, NonFiniteNumbersCountAsDefaultsAndNegativeSizesAsZero) {
    TextFormat f;
    f.setTextSize(kNaN);
    f.setExtraTextSpacing(kInf);
    f.setWidthConstraint(-kInf);
    f.setShadowOffset({kNaN, 2});
    f.setShadowBlurAmount(-3);
    f.setOutlineSize(kNaN);
    EXPECT_FLOAT_EQ(f.text_size, 14);
    EXPECT_FLOAT_EQ(f.extra_text_spacing, 0);
    EXPECT_FLOAT_EQ(f.width_constraint, 0);
    EXPECT_EQ(f.shadow_offset, (Vector2<float>{0, 2}));
    EXPECT_FLOAT_EQ(f.shadow_blur_amount, 0);
    EXPECT_FLOAT_EQ(f.outline_size, 1);
    f.setOutlineSize(-1);
    EXPECT_FLOAT_EQ(f.outline_size, 0);
    f.removeShadow();
    EXPECT_FALSE(f.hasShadow);
    EXPECT_EQ(f.shadow_offset, (Vector2<float>{0, 2}));
}

// ---------------------------------------------------------------- fonts

class LabelTest : public testing::TextFixture {
protected:
    static const LabelFontEntry& dejaVu() {
        const LabelFontEntry* entry = labelFontEntry(URI("font://DejaVuSans"));
        EXPECT_TRUE(entry);
        return *entry;
    }
    static TextFormat dejaVuFormat(float size) {
        return TextFormat::fromFont(URI("font://DejaVuSans"), size, {0, 0, 0, 1});
    }
};

using LabelFonts = LabelTest;

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST_F(LabelFonts, NamesResolveExactlyOrThroughTheAliasTable) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"HelveticaNeue", "LiberationSans-Regular.ttf"},  // the default format's font
        {"HelveticaNeue-Bold", "LiberationSans-Bold.ttf"},
        {"HelveticaNeue-Italic", "LiberationSans-Italic.ttf"},
        {"HelveticaNeue-Light", "LiberationSans-Regular.ttf"},
        {"HelveticaNeue-Medium", "LiberationSans-Regular.ttf"},
        {"DejaVuSans", "DejaVuSans.ttf"},                     // PostScript name
        {"DejaVu Sans Bold", "DejaVuSans-Bold.ttf"},          // full name
        {"Liberation Sans-Bold", "LiberationSans-Bold.ttf"},  // family with a style suffix
        {"NoSuchFont", ""},                                   // never a substitute
        {"NoSuchFont-Bold", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = LabelFont::fileForName(c.name);
        EXPECT_EQ(path.empty() ? "" : fileName(path), c.file);
    }
}

TEST_F(LabelFonts, BundleFontFileIsReadOnceAndCached) {
    const LabelFontEntry* first = labelFontEntry(URI("counted://DejaVuSans.ttf"));
    ASSERT_TRUE(first);
    EXPECT_EQ(countedReads(), 1);
    EXPECT_TRUE(first->cmap);
    EXPECT_EQ(labelFontEntry(URI("counted://DejaVuSans.ttf")), first);
    EXPECT_EQ(countedReads(), 1);

    Image image;
    EXPECT_TRUE(
        renderTextToImage(image, "Hi", TextFormat::fromFont(URI("font://DejaVuSans.ttf"), 20, {0, 0, 0, 1}), 1.0f));
    EXPECT_GT(image.getSize().x, 0);
    // A font by name reads no file.
    const size_t reads = labelFontFileReads();
    EXPECT_TRUE(labelFontEntry(URI("font://DejaVuSans")));
    EXPECT_EQ(labelFontFileReads(), reads);
}

TEST_F(LabelFonts, UnknownFontLogsOnEveryCallAndReturnsFalse) {
    testing::LogCapture log;
    Image image;
    TextFormat format = TextFormat::fromFont(URI("font://NoSuchFont"), 20, {0, 0, 0, 1});
    EXPECT_FALSE(renderTextToImage(image, "Hi", format, 1.0f));
    EXPECT_FALSE(renderTextToImage(image, "Hi", format, 1.0f));
    EXPECT_EQ(log.count("text: could not load 'font://NoSuchFont'!"), 2u) << log.joined();
}

TEST_F(LabelFonts, FileThatIsNoFontFails) {
    writeScratchFont("not a font at all");
    testing::LogCapture log;
    Image image;
    EXPECT_FALSE(renderTextToImage(image, "Hi", TextFormat::fromFont(URI("scratch://font.ttf"), 20, {}), 1.0f));
    EXPECT_FALSE(labelFontEntry(URI("scratch://font.ttf")));
    EXPECT_TRUE(log.contains("not a font file")) << log.joined();
}

TEST_F(LabelFonts, ScaleThatIsNotPositiveAndFiniteRendersNothing) {
    for (float scale : {0.0f, -1.0f, kNaN, kInf}) {
        testing::LogCapture log;
        Image image;
        EXPECT_FALSE(renderTextToImage(image, "Hi", dejaVuFormat(20), scale)) << scale;
        EXPECT_EQ(image.getData(), nullptr);
        EXPECT_TRUE(log.contains("text: not drawing 'Hi'")) << log.joined();
    }
}

// ---------------------------------------------------------------- character map

// A 'cmap' table with one (3, 1) record and a format-4 subtable of the given
// segments (end, start, delta, rangeOffset) and glyph array.
struct Segment {
    uint16_t end, start, delta, rangeOffset;
};
std::vector<uint8_t> cmapTable(const std::vector<Segment>& segments, const std::vector<uint16_t>& glyphIds) {
    std::vector<uint8_t> t;
    auto put = [&](uint32_t v) {
        t.push_back(uint8_t(v >> 8));
        t.push_back(uint8_t(v));
    };
    put(0), put(1), put(3), put(1), put(0), put(12);
    const uint16_t n = uint16_t(segments.size());
    put(4), put(16 + 8 * n + 2 * glyphIds.size()), put(0), put(2 * n), put(0), put(0), put(0);
    for (const Segment& s : segments) put(s.end);
    put(0);
    for (const Segment& s : segments) put(s.start);
    for (const Segment& s : segments) put(s.delta);
    for (const Segment& s : segments) put(s.rangeOffset);
    for (uint16_t g : glyphIds) put(g);
    return t;
}

TEST(CmapWalk, HandBuiltSubtables) {
    // Range offsets count from the segment's own slot: 2 x (segCount - i) reaches
    // glyph index 0, so segment 0's 8 starts at index 0 and segment 2's 8 at index 2.
    const std::vector<uint8_t> table =
        cmapTable({{'C', 'A', 0, 8}, {'b', 'a', 0xFFF0, 0}, {'z', 'x', 5, 8}, {0xFFFF, 0xFFFF, 1, 0}}, {7, 0, 9, 100});
    const std::optional<CmapSubtable> s = readCmapSubtable(table.data(), table.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->segCount, 4);
    const struct {
        uint16_t c, glyph;
        const char* why;
    } cases[] = {
        {'A', 7, "through the glyph array"},
        {'B', 0, "a zero in the glyph array stays 0, delta or not"},
        {'C', 9, "third entry"},
        {'@', 0, "before the first segment's start"},
        {'Z', 0, "between segments: the next segment starts above it"},
        {'a', 0x51, "delta 0xFFF0 wraps modulo 65536"},
        {'x', 9 + 5, "non-zero glyph gets the delta"},
        {'y', 100 + 5, "last glyph array entry"},
        {'z', 0, "index past the glyph array gives 0"},
        {0xFFFF, 0, "0xFFFF + 1 wraps to 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(s->glyphFor(c.c), c.glyph);
    }
}

TEST(CmapWalk, RecordChoice) {
    std::vector<uint8_t> table = cmapTable({{'A', 'A', 1, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {});
    // A second record (3, 1) at a bad offset after the good one: the last (3, 1) wins.
    std::vector<uint8_t> two = table;
    two[3] = 2;
    const uint8_t extra[] = {0, 3, 0, 1, 0, 0, 0xFF, 0xFF};
    two.insert(two.begin() + 12, extra, extra + 8);
    two[11] = 20;  // the first record's offset moves by the inserted record
    EXPECT_FALSE(readCmapSubtable(two.data(), two.size())) << "the later (3, 1) record replaces the earlier";
    // A platform-0 record ends the walk at once.
    two[4] = 0;
    two[5] = 0;
    ASSERT_TRUE(readCmapSubtable(two.data(), two.size()));
    EXPECT_EQ(readCmapSubtable(two.data(), two.size())->glyphFor('A'), 'B');
    // No usable record, or a subtable of another format: nothing.
    std::vector<uint8_t> mac = table;
    mac[5] = 1, mac[7] = 0;  // (1, 0)
    EXPECT_FALSE(readCmapSubtable(mac.data(), mac.size()));
    std::vector<uint8_t> format6 = table;
    format6[13] = 6;
    EXPECT_FALSE(readCmapSubtable(format6.data(), format6.size()));
}

std::vector<uint8_t> dejaVuCmap() {
    const std::string& bytes = testing::dejaVuSansBytes();
    auto font = LabelFont::fromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return font ? font->copyTable(uint32_t('c') << 24 | 'm' << 16 | 'a' << 8 | 'p') : std::vector<uint8_t>{};
}

TEST(CmapWalk, EveryTruncationOfARealTableStaysInside) {
    const std::vector<uint8_t> table = dejaVuCmap();
    ASSERT_GT(table.size(), 1000u);
    const std::optional<CmapSubtable> whole = readCmapSubtable(table.data(), table.size());
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->glyphFor('A'), 0);
    size_t parsed = 0;
    for (size_t length = 0; length < table.size(); ++length) {
        // An exact-size heap copy, so the address sanitizer sees any read past its end.
        std::unique_ptr<uint8_t[]> cut(new uint8_t[length + 1]);
        std::memcpy(cut.get(), table.data(), length);
        const std::optional<CmapSubtable> s = readCmapSubtable(length ? cut.get() : nullptr, length);
        if (!s) continue;
        ++parsed;
        for (uint16_t c : {uint16_t('A'), uint16_t(0xE9), uint16_t(0x4E00), uint16_t(0xFFFF)}) {
            const uint16_t g = s->glyphFor(c);
            EXPECT_TRUE(g == 0 || g == whole->glyphFor(c)) << length << " " << c;
        }
    }
    EXPECT_GT(parsed, 0u);
}

using CmapWalkFont = LabelTest;

TEST_F(CmapWalkFont, FallsBackWithoutAFormat4Subtable) {
    // DejaVu Sans with its first record (0, 3 -> format 4) moved to platform 1: the walk
    // then takes the (0, 4) record, whose subtable is format 12.
    std::string bytes = testing::dejaVuSansBytes();
    const uint16_t tables = uint16_t(uint8_t(bytes[4]) << 8 | uint8_t(bytes[5]));
    size_t cmap = 0;
    for (size_t i = 0; i < tables; ++i) {
        if (bytes.compare(12 + 16 * i, 4, "cmap") == 0) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + 12 + 16 * i + 8);
            cmap = size_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        }
    }
    ASSERT_NE(cmap, 0u);
    ASSERT_EQ(bytes[cmap + 5], 0) << "first record's platform";
    bytes[cmap + 5] = 1;
    writeScratchFont(bytes);
    const LabelFontEntry* entry = labelFontEntry(URI("scratch://font.ttf"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->cmap);
    const uint16_t expected = entry->font->charIndex('A');
    EXPECT_NE(expected, 0);
    EXPECT_EQ(entry->glyphFor('A'), expected);
    EXPECT_EQ(entry->glyphFor('A'), dejaVu().glyphFor('A'));
}

// ---------------------------------------------------------------- measuring

using LabelMeasure = LabelTest;

float widthAt(const LabelFontEntry& entry, const std::string& text, float size) {
    TextFormat f = TextFormat::fromFont(URI("font://DejaVuSans"), size, {});
    const std::u16string units = labelUtf16(text, entry);
    std::vector<uint16_t> glyphs;
    for (char16_t u : units) glyphs.push_back(entry.glyphFor(u));
    return measureTextFitting(entry, f, glyphs.data(), glyphs.size()).x;
}

// The text size measureTextFitting settles on for `text` under `constraint`.
float fittedSize(const LabelFontEntry& entry, const std::string& text, float size, float constraint) {
    TextFormat f = TextFormat::fromFont(URI("font://DejaVuSans"), size, {});
    f.setWidthConstraint(constraint);
    const std::u16string units = labelUtf16(text, entry);
    std::vector<uint16_t> glyphs;
    for (char16_t u : units) glyphs.push_back(entry.glyphFor(u));
    measureTextFitting(entry, f, glyphs.data(), glyphs.size());
    return f.text_size;
}

TEST_F(LabelMeasure, WidthConstraintFit) {
    const LabelFontEntry& entry = dejaVu();
    const float w = widthAt(entry, "Hello", 20);
    ASSERT_GT(w, 0);
    EXPECT_FLOAT_EQ(fittedSize(entry, "Hello", 20, 0), 20) << "no constraint";
    EXPECT_FLOAT_EQ(fittedSize(entry, "Hello", 20, w + 1), 20) << "fits already";
    EXPECT_FLOAT_EQ(fittedSize(entry, "Hello, wide world", 20, 10), 5) << "too wide even at 5";
    // 0.95 of the width: 0.9 fits, then 1.01 and 1.02 still fit and 1.03 does not.
    EXPECT_NEAR(fittedSize(entry, "Hello", 20, w * 0.95f), 20 * 0.9f * 1.01f * 1.02f, 1e-3);
    // 0.99: growth goes on through 1.03 (0.955 of the width) and 1.04 overshoots.
    EXPECT_NEAR(fittedSize(entry, "Hello", 20, w * 0.99f), 20 * 0.9f * 1.01f * 1.02f * 1.03f, 1e-3);
}

TEST_F(LabelMeasure, ImageSizes) {
    const LabelFontEntry& entry = dejaVu();
    auto sizeOf = [](const std::string& text, const TextFormat& f) {
        Image image;
        EXPECT_TRUE(renderTextToImage(image, text, f, 1.0f));
        return image.getSize();
    };
    const TextFormat plain = dejaVuFormat(20);
    const Vector2<int> hello = sizeOf("Hello", plain);
    EXPECT_EQ(hello.x, int(std::ceil(widthAt(entry, "Hello", 20))));

    TextFormat shadow = plain;
    shadow.setShadowOffset({3, -2});
    shadow.setShadowColor({0, 0, 0, 1});
    EXPECT_EQ(sizeOf("Hello", shadow), (hello + Vector2<int>{10, 10})) << "2 x blur 5 beats the offsets";

    const Vector2<int> wide = sizeOf(std::string(200, 'W'), dejaVuFormat(100));
    EXPECT_LE(wide.x, 1024);
    EXPECT_GT(wide.x, 1000);

    // Control characters are glyphs like any other: one line.
    EXPECT_EQ(sizeOf("a\nb\tc", plain).y, hello.y);
    EXPECT_EQ(labelUtf16("\xF0\x9F\x98\x80", entry).size(), 2u) << "outside the BMP: two units";
    EXPECT_EQ(entry.glyphFor(labelUtf16("\xF0\x9F\x98\x80", entry)[0]), 0);

    // Invalid UTF-8: no characters, the font's height, no spacing.
    TextFormat spaced = plain;
    spaced.setExtraTextSpacing(3);
    const std::u16string none = labelUtf16("ab\xFF", entry);
    EXPECT_TRUE(none.empty());
    const Vector2<float> s = measureTextFitting(entry, spaced, nullptr, 0);
    EXPECT_EQ(s.x, 0);
    const double k = 20.0 / entry.font->unitsPerEm();
    EXPECT_EQ(s.y, float(std::ceil(k * entry.font->ascent()) - std::floor(k * entry.font->descent())));
    EXPECT_EQ(sizeOf("ab\xFF", spaced).x, 0) << "an empty image";
}

TEST_F(LabelMeasure, SpacingCountsBetweenUtf16Units) {
    const LabelFontEntry& entry = dejaVu();
    TextFormat f = dejaVuFormat(20);
    f.setExtraTextSpacing(4);
    // "é" is two UTF-8 bytes but one unit: no gap. "éé" has one.
    const std::u16string one = labelUtf16("\xC3\xA9", entry), two = labelUtf16("\xC3\xA9\xC3\xA9", entry);
    ASSERT_EQ(one.size(), 1u);
    const uint16_t g = entry.glyphFor(one[0]);
    const uint16_t gg[] = {g, g};
    const float single = measureTextFitting(entry, f, gg, 1).x;
    EXPECT_FLOAT_EQ(measureTextFitting(entry, f, gg, 2).x, 2 * single + 4);
    TextFormat unspaced = dejaVuFormat(20);
    EXPECT_FLOAT_EQ(measureTextFitting(entry, unspaced, gg, 1).x, single);
}

// ---------------------------------------------------------------- pixels

using LabelPixels = LabelTest;

const uint8_t* pixel(const Image& image, int x, int y) { return image.getRow(y) + 4 * x; }

struct Ink {
    double x = 0, y = 0;  // centroid
    int lowestRow = -1;
    int count = 0;
};
// Pixels where `select` holds, with their centroid and lowest row.
template <typename Select>
Ink inkOf(const Image& image, Select select) {
    Ink ink;
    for (int y = 0; y < image.getSize().y; ++y) {
        for (int x = 0; x < image.getSize().x; ++x) {
            if (!select(pixel(image, x, y))) continue;
            ink.x += x + 0.5;
            ink.y += y + 0.5;
            if (ink.lowestRow < 0) ink.lowestRow = y;
            ++ink.count;
        }
    }
    if (ink.count) ink.x /= ink.count, ink.y /= ink.count;
    return ink;
}

TEST_F(LabelPixels, GlyphPlacementReadsUpright) {
    const LabelFontEntry& entry = dejaVu();
    Image image;
    ASSERT_TRUE(renderTextToImage(image, "I", dejaVuFormat(40), 1.0f));
    const int H = image.getSize().y;
    // Where the outline says the stem is.
    agg::path_storage path;
    ASSERT_TRUE(entry.font->appendOutline(entry.glyphFor('I'), 40, 0, 0, path));
    double x1, y1, x2, y2;
    agg::bounding_rect_single(path, 0, &x1, &y1, &x2, &y2);
    const Ink ink = inkOf(image, [](const uint8_t* p) { return p[3] > 128; });
    ASSERT_GT(ink.count, 0);
    EXPECT_NEAR(ink.x, (x1 + x2) / 2, 1.0);
    const double baseline = H - (H / 2.0 + 40 / 4.0 + 1);
    EXPECT_NEAR(ink.lowestRow, baseline, 1.0);
    // Upright: the stem rises from the baseline, so the ink lies above it.
    EXPECT_GT(ink.y, baseline);
}

TEST_F(LabelPixels, OutlineFillAndShadow) {
    {
        TextFormat f = dejaVuFormat(60);
        f.setOutlineColor({1, 0, 0, 1});
        f.setOutlineSize(2);
        Image image;
        ASSERT_TRUE(renderTextToImage(image, "I", f, 1.0f));
        // Along the middle of the stem: the first inked pixel is red, the centre black.
        const Ink stem = inkOf(image, [](const uint8_t* p) { return p[3] > 200; });
        const int row = int(stem.y);
        int left = 0;
        while (left < image.getSize().x && pixel(image, left, row)[3] < 200) ++left;
        ASSERT_LT(left, image.getSize().x);
        EXPECT_GT(pixel(image, left, row)[0], 200) << "red at the edge";
        EXPECT_LT(pixel(image, left, row)[1], 30);
        const uint8_t* centre = pixel(image, int(stem.x), row);
        EXPECT_LT(centre[0], 30) << "black inside";
        EXPECT_EQ(centre[3], 255);
    }
    {
        TextFormat f = dejaVuFormat(20);
        f.setFillColor({0, 0, 1, 1});
        Image image;
        ASSERT_TRUE(renderTextToImage(image, "I", f, 1.0f));
        const uint8_t* corner = pixel(image, 0, 0);
        EXPECT_EQ(corner[0], 0);
        EXPECT_EQ(corner[2], 255);
        EXPECT_EQ(corner[3], 255);
    }
    {
        TextFormat f = dejaVuFormat(40);
        f.setTextColor({0, 1, 0, 1});
        f.setShadowColor({1, 0, 0, 1});
        f.setShadowOffset({3, -2});
        f.setShadowBlurAmount(1);
        Image image;
        ASSERT_TRUE(renderTextToImage(image, "I", f, 1.0f));
        const Ink glyph = inkOf(image, [](const uint8_t* p) { return p[1] > 128; });
        const Ink shadow = inkOf(image, [](const uint8_t* p) { return p[0] > 64 && p[1] < 64; });
        ASSERT_GT(glyph.count, 0);
        ASSERT_GT(shadow.count, 0);
        EXPECT_GT(shadow.x, glyph.x + 1) << "right of the glyph";
        EXPECT_LT(shadow.y, glyph.y - 0.5) << "below the glyph (row 0 at the bottom)";
    }
}

TEST_F(LabelPixels, MissingCharacterDrawsGlyphZeroWithItsAdvance) {
    const LabelFontEntry& entry = dejaVu();
    ASSERT_EQ(entry.glyphFor(0x4E00), 0);
    Image image;
    ASSERT_TRUE(renderTextToImage(image, "\xE4\xB8\x80", dejaVuFormat(40), 1.0f));
    const uint16_t zero = 0;
    std::vector<int32_t> advance;
    ASSERT_TRUE(entry.font->getAdvances(&zero, 1, advance));
    EXPECT_EQ(image.getSize().x, int(std::ceil(40.0 * advance[0] / entry.font->unitsPerEm())));
    EXPECT_GT(inkOf(image, [](const uint8_t* p) { return p[3] > 128; }).count, 0) << "the .notdef box";
}

TEST_F(LabelPixels, FormatsMatchGoldenImages) {
    TextFormat plain = dejaVuFormat(24);
    TextFormat outline = plain;
    outline.setTextColor({1, 1, 1, 1});
    outline.setOutlineColor({0, 0, 0.5f, 1});
    outline.setOutlineSize(2);
    TextFormat fill = plain;
    fill.setFillColor({1, 0.9f, 0.2f, 1});
    fill.setExtraTextSpacing(2);
    TextFormat shadow = plain;
    shadow.setTextColor({1, 0.5f, 0, 1});
    shadow.setShadowColor({0, 0, 0, 0.75f});
    shadow.setShadowOffset({3, -2});
    const struct {
        const char* name;
        const TextFormat& format;
    } cases[] = {{"label_plain", plain}, {"label_outline", outline}, {"label_fill", fill}, {"label_shadow", shadow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        ASSERT_TRUE(renderTextToImage(image, "Label Ag!", c.format, 1.5f));
        testing::expectMatchesGoldenRgba(image, c.name);
    }
}

// ---------------------------------------------------------------- the label's picture

class LabelControl : public LabelTest {
protected:
    void SetUp() override {
        LabelTest::SetUp();
        m_images = &testing::ImageLoaderStub::install();
    }
    testing::ImageLoaderStub* m_images = nullptr;
};

TEST_F(LabelControl, TextureScaleFromScreenAndCamera) {
    const struct {
        Vector2<int> screen;
        float displayScale;
        Vector2<float> world;
        std::optional<float> scale;
    } cases[] = {
        {{320, 480}, 2.0f, {320, 480}, 2.0f},          {{768, 1024}, 1.0f, {320, 480}, (2.4f + 1024.0f / 480) / 2},
        {{0, 480}, 1.0f, {320, 480}, std::nullopt},  // no screen size on the engine
        {{320, 480}, 1.0f, {0, 480}, std::nullopt},  // a zero world size counts as no camera
        {{320, 480}, 1.0f, {320, kInf}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<float> scale = LabelTexture::textureScaleFor(c.screen, c.displayScale, c.world);
        ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.screen.x << " " << c.world.x;
        if (scale) {
            EXPECT_NEAR(*scale, *c.scale, 1e-4);
        }
    }
    EXPECT_NEAR(*LabelTexture::textureScaleFor({768, 1024}, 1.0f, {320, 480}), 2.2667f, 1e-4);
}

TEST_F(LabelControl, SizeFollowsTheImageTimesTheInverseScale) {
    for (float scale : {2.0f, 0.5f, 2.2667f}) {
        LabelTexture label;
        label.setFormat(dejaVuFormat(20));
        label.setTextureScale(scale);
        ASSERT_TRUE(label.setText("Hello"));
        ASSERT_TRUE(label.getTexture());
        auto texture = m_images->made.back().lock();
        ASSERT_TRUE(texture);
        EXPECT_EQ(m_images->keys.back(), "image");
        const Vector2<int> pixels = texture->image.getSize();
        EXPECT_GT(pixels.x, 0);
        EXPECT_FLOAT_EQ(label.getSize().x, pixels.x / scale) << scale;
        EXPECT_FLOAT_EQ(label.getSize().y, pixels.y / scale) << scale;
    }
}

TEST_F(LabelControl, RendersOncePerChangeAndEmptyTextHasNoTexture) {
    LabelTexture label;
    label.setFormat(dejaVuFormat(20));
    const int before = label.getRenderCount();
    EXPECT_EQ(before, 0) << "an empty label makes no texture";
    EXPECT_TRUE(label.setText("Same"));
    EXPECT_FALSE(label.setText("Same"));
    EXPECT_EQ(label.getRenderCount(), 1);
    std::weak_ptr<TextureResource> first = label.getTexture();
    EXPECT_TRUE(label.setText(""));
    EXPECT_FALSE(label.getTexture());
    EXPECT_EQ(label.getSize(), (Vector2<float>{0, 0}));
    EXPECT_TRUE(first.expired()) << "the old texture is let go";

    // A font that cannot be found leaves size (0, 0).
    label.setFormat(TextFormat::fromFont(URI("font://NoSuchFont"), 20, {}));
    label.setText("x");
    EXPECT_EQ(label.getSize(), (Vector2<float>{0, 0}));
}

TEST_F(LabelControl, RegeneratedPictureOutlivesTheLabel) {
    std::shared_ptr<testing::StubTexture> kept;
    {
        LabelTexture label;
        label.setFormat(dejaVuFormat(20));
        label.setText("Lost");
        kept = m_images->made.back().lock();
    }
    ASSERT_TRUE(kept);
    const Vector2<int> size = kept->image.getSize();
    kept->regenerate();  // as after a lost GL context
    EXPECT_EQ(kept->image.getSize(), size);
}

// ---------------------------------------------------------------- what a label cannot place

// A label has no shaping: the marks on one character all land on one spot. Past the
// stream-safe bound they are left out with a line; the filler sums the coverage of
// outlines piled on one pixel without overflowing however many there are, clips
// outlines far off the picture, and a text over the Text control's limit is refused
// with a line as that control refuses it.
class CombiningMarkLabel : public LabelControl {
protected:
    static std::string marks(size_t count, const char* mark = "\xCC\x81") {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += mark;
        return out;
    }
    static size_t inked(const Image& image) {
        size_t n = 0;
        for (int y = 0; y < image.getSize().y; ++y)
            for (int x = 0; x < image.getSize().x; ++x) n += pixel(image, x, y)[3] > 128;
        return n;
    }
};

TEST_F(CombiningMarkLabel, FiftyThousandMarksOnOneLetterDrawWithOneLine) {
    const std::string text = "a" + marks(50000);
    Image image;
    {
        testing::LogCapture log;
        ASSERT_TRUE(renderTextToImage(image, text, dejaVuFormat(20), 2.0f));
        EXPECT_EQ(log.count("text: 49970 marks past 30 on one character are not drawn (a label of 50001 characters)"),
                  1u)
            << log.joined();
        EXPECT_EQ(log.lines().size(), 1u) << log.joined();
    }
    // As "a" with its thirty marks: the ones left out would have added nothing.
    Image thirty;
    ASSERT_TRUE(renderTextToImage(thirty, "a" + marks(30), dejaVuFormat(20), 2.0f));
    EXPECT_EQ(image.getSize(), thirty.getSize());
    EXPECT_GT(inked(image), 0u);
    EXPECT_EQ(inked(image), inked(thirty));

    // Through the label's own texture too, which draws when the texture is made.
    testing::LogCapture log;
    LabelTexture label;
    label.setFormat(dejaVuFormat(20));
    label.setTextureScale(2.0f);
    ASSERT_TRUE(label.setText(text));
    EXPECT_GT(label.getSize().x, 0);
    EXPECT_EQ(log.count("marks past 30 on one character are not drawn"), 1u) << log.joined();
}

TEST_F(CombiningMarkLabel, MarksAreCountedPerCharacter) {
    const struct {
        std::string text;
        size_t units, dropped;
    } rows[] = {
        {"a" + marks(30), 31, 0},
        {"a" + marks(31), 31, 1},
        {"a" + marks(30) + "b" + marks(30), 62, 0},
        // Enclosing marks count as marks, and a run at the very start too.
        {marks(40, "\xE2\x83\x9D"), 30, 10},
        {"x" + marks(20) + marks(20, "\xE2\x83\x9D"), 31, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.size());
        const LabelUnits decoded = labelUnits(row.text, dejaVu());
        EXPECT_EQ(decoded.units.size(), row.units);
        EXPECT_EQ(decoded.droppedMarks, row.dropped);
    }
}

// Marks stack on one base across the invisible format characters between them, so a
// joiner after each mark does not start a new pile; and glyphs that a font draws
// without an advance, marks or not, are bounded on one spot as the marks are.
class MarksAcrossJoiners : public CombiningMarkLabel {
protected:
    static std::string repeat(size_t count, const std::string& unit) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += unit;
        return out;
    }
    static bool samePixels(const Image& a, const Image& b) {
        if (a.getSize() != b.getSize()) return false;
        const size_t rowBytes = size_t(a.getSize().x) * 4;
        for (int y = 0; y < a.getSize().y; ++y)
            if (std::memcmp(a.getRow(y), b.getRow(y), rowBytes) != 0) return false;
        return true;
    }
    static TextFormat liberationFormat(float size) {
        return TextFormat::fromFont(URI("font://LiberationSans"), size, {0, 0, 0, 1});
    }
    static const LabelFontEntry& liberation() {
        const LabelFontEntry* entry = labelFontEntry(URI("font://LiberationSans"));
        EXPECT_TRUE(entry);
        return *entry;
    }
    static uint64_t alphaSum(const Image& image) {
        uint64_t sum = 0;
        for (int y = 0; y < image.getSize().y; ++y)
            for (int x = 0; x < image.getSize().x; ++x) sum += pixel(image, x, y)[3];
        return sum;
    }
    // The widest run of columns without any ink between the first inked column and
    // the last: a gap where glyphs were left out.
    static int widestGap(const Image& image) {
        int widest = 0, run = 0;
        bool started = false;
        for (int x = 0; x < image.getSize().x; ++x) {
            bool ink = false;
            for (int y = 0; y < image.getSize().y && !ink; ++y) ink = pixel(image, x, y)[3] > 0;
            if (ink) {
                if (started) widest = std::max(widest, run);
                started = true;
                run = 0;
            } else {
                ++run;
            }
        }
        return widest;
    }
};

TEST_F(MarksAcrossJoiners, FormatCharactersBetweenMarksKeepTheirBase) {
    const std::string acute = "\xCC\x81", joiner = "\xE2\x80\x8D";
    const std::string softHyphen = "\xC2\xAD", tag = "\xF3\xA0\x80\xA1";
    const struct {
        const char* what;
        std::string text;
        size_t dropped;
        bool inLiberation = false;  // else DejaVu
    } rows[] = {
        // DejaVu draws nothing for these: no outline, no advance.
        {"zero-width joiner", "a" + repeat(32767, acute + joiner), 32737},
        {"non-joiner", "a" + repeat(40, acute + "\xE2\x80\x8C"), 10},
        {"word joiner", "a" + repeat(40, acute + "\xE2\x81\xA0"), 10},
        {"right-to-left mark", "a" + repeat(40, acute + "\xE2\x80\x8F"), 10},
        {"byte order mark", "a" + repeat(40, acute + "\xEF\xBB\xBF"), 10},
        {"several format characters in a row", "a" + repeat(40, acute + joiner + "\xE2\x80\x8E" + joiner), 10},
        {"marks first, then joiners", "a" + marks(30) + repeat(10, joiner + acute), 10},
        // Characters that take a place of their own start a new base.
        {"letters", "a" + repeat(40, acute + "b"), 0},
        {"a space", "a" + repeat(40, acute + " "), 0},
        {"a visible format character", "a" + repeat(40, acute + "\xD8\x80"), 0},
        {"a control", "a" + repeat(40, acute + "\t"), 0},
        {"thirty on each side of a letter", "a" + repeat(30, acute + joiner) + "b" + repeat(30, joiner + acute), 0},
        // So do format characters the font draws: DejaVu's soft hyphen is a hyphen,
        // a tag character it has no glyph for is drawn as missing-glyph boxes, and
        // Liberation draws its joiner (without an advance: bounded on one spot).
        {"a soft hyphen drawn as a hyphen", "a" + repeat(200, acute + softHyphen), 0},
        {"a tag character drawn as boxes", "a" + repeat(40, acute + tag), 0},
        {"a soft hyphen in Liberation", "a" + repeat(40, acute + softHyphen), 0, true},
        {"a joiner Liberation draws", "a" + repeat(40, acute + joiner), 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const LabelUnits decoded = labelUnits(row.text, row.inLiberation ? liberation() : dejaVu());
        EXPECT_EQ(decoded.droppedMarks, row.dropped);
    }

    // Drawn, the pile is "a" with its thirty marks: one line, no mark past them.
    const std::string text = "a" + repeat(32767, acute + joiner);
    Image image;
    {
        testing::LogCapture log;
        ASSERT_TRUE(renderTextToImage(image, text, dejaVuFormat(20), 2.0f));
        EXPECT_EQ(log.count("text: 32737 marks past 30 on one character are not drawn (a label of 65535 characters)"),
                  1u)
            << log.joined();
        EXPECT_EQ(log.lines().size(), 1u) << log.joined();
    }
    Image thirty;
    ASSERT_TRUE(renderTextToImage(thirty, "a" + repeat(30, acute + joiner), dejaVuFormat(20), 2.0f));
    EXPECT_GT(inked(image), 0u);
    EXPECT_TRUE(samePixels(image, thirty));

    // In Liberation, whose joiner is a glyph, the same text is a pile on one spot.
    testing::LogCapture log;
    ASSERT_TRUE(renderTextToImage(image, text, liberationFormat(20), 2.0f));
    EXPECT_EQ(log.count("text: 65504 glyphs past 30 without an advance on one spot are not drawn (a label of 65535 "
                        "characters)"),
              1u)
        << log.joined();
    EXPECT_EQ(log.lines().size(), 1u) << log.joined();
}

// A format character the font draws is a place of its own: an accent after each of
// two hundred soft hyphens or missing-glyph boxes sits on that one, and every accent
// is drawn, the last one too, without a line.
TEST_F(MarksAcrossJoiners, AccentsOnVisibleFormatCharactersAllDraw) {
    const std::string acute = "\xCC\x81";
    for (const std::string& unit : {std::string("\xC2\xAD"), std::string("\xF3\xA0\x81\x81")}) {
        SCOPED_TRACE(unit);
        Image image, lastLeftOut;
        testing::LogCapture log;
        ASSERT_TRUE(renderTextToImage(image, "a" + repeat(200, acute + unit) + "b", dejaVuFormat(10), 1.0f));
        EXPECT_TRUE(log.lines().empty()) << log.joined();
        ASSERT_TRUE(
            renderTextToImage(lastLeftOut, "a" + repeat(199, acute + unit) + unit + "b", dejaVuFormat(10), 1.0f));
        EXPECT_EQ(image.getSize(), lastLeftOut.getSize());
        EXPECT_GT(alphaSum(image), alphaSum(lastLeftOut));
    }
}

// Extra spacing moves the pen after every glyph, so glyphs without an advance no
// longer land on one spot: spaced, every one is drawn side by side and no line is
// written; unspaced (or closer than the filler's finest step), thirty are.
TEST_F(MarksAcrossJoiners, SpacedGlyphsWithoutAnAdvanceAllDraw) {
    const struct {
        const char* what;
        const char* unit;
        size_t count;
        float spacing;
        const char* line;  // null: none
    } rows[] = {
        {"tone letters", "\xEA\x9C\x97", 40, 0,
         "text: 10 glyphs past 30 without an advance on one spot are not drawn (a label of 42 characters)"},
        {"tone letters", "\xEA\x9C\x97", 40, 6, nullptr},
        {"tone letters", "\xEA\x9C\x97", 100, 6, nullptr},
        {"tone letters", "\xEA\x9C\x97", 40, 1e6f, nullptr},
        {"tone letters", "\xEA\x9C\x97", 40, 1e-6f,
         "text: 10 glyphs past 30 without an advance on one spot are not drawn (a label of 42 characters)"},
        {"joiners", "\xE2\x80\x8D", 40, 0,
         "text: 10 glyphs past 30 without an advance on one spot are not drawn (a label of 42 characters)"},
        {"joiners", "\xE2\x80\x8D", 40, 6, nullptr},
        {"joiners", "\xE2\x80\x8D", 100, 6, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " x" + std::to_string(row.count) + " spaced " +
                     std::to_string(row.spacing));
        TextFormat format = liberationFormat(20);
        format.setExtraTextSpacing(row.spacing);
        Image image;
        testing::LogCapture log;
        ASSERT_TRUE(renderTextToImage(image, "x" + repeat(row.count, row.unit) + "y", format, 1.0f));
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
            // Side by side, no glyph's place left blank: the gaps stay below two
            // glyphs' distance apart.
            const int apart = image.getSize().x / int(row.count + 1);
            EXPECT_LT(widestGap(image), 2 * apart) << "glyphs " << apart << " pixels apart";
        }
    }
}

// Liberation draws its joiners and direction marks, and a few tone letters, as
// outlines without an advance: piled on one spot, none past the bound is drawn.
TEST_F(MarksAcrossJoiners, GlyphsWithoutAnAdvanceAreBoundedOnOneSpot) {
    const struct {
        const char* what;
        std::string unit;
    } rows[] = {
        {"zero-width joiner", "\xE2\x80\x8D"},
        {"left-to-right override", "\xE2\x80\xAD"},
        {"modifier tone letter", "\xEA\x9C\x97"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Image image, thirty;
        {
            testing::LogCapture log;
            ASSERT_TRUE(renderTextToImage(image, "a" + repeat(65535, row.unit), liberationFormat(20), 2.0f));
            EXPECT_EQ(log.count("text: 65505 glyphs past 30 without an advance on one spot are not drawn (a label "
                                "of 65536 characters)"),
                      1u)
                << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        }
        ASSERT_TRUE(renderTextToImage(thirty, "a" + repeat(30, row.unit), liberationFormat(20), 2.0f));
        EXPECT_TRUE(samePixels(image, thirty));
    }
    // Each glyph of its own place ends a pile: thirty on each of two letters all draw.
    testing::LogCapture log;
    Image image;
    const std::string joiners = repeat(30, "\xE2\x80\x8D");
    ASSERT_TRUE(renderTextToImage(image, "a" + joiners + "b" + joiners, liberationFormat(20), 2.0f));
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// A 16 by 16 picture that the filler alone draws into, black on clear.
struct FillerCanvas {
    static constexpr int W = 16, H = 16;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(W * H * 4, 0);
    agg::rendering_buffer buffer{pixels.data(), W, H, W * 4};
    agg::pixfmt_rgba32_pre format{buffer};
    agg::renderer_base<agg::pixfmt_rgba32_pre> base{format};

    // `count` squares of 8 by 8 at (4, 4), one on the other.
    static void addSquares(agg::path_storage& path, int count) {
        for (int i = 0; i < count; ++i) {
            path.move_to(4, 4);
            path.line_to(12, 4);
            path.line_to(12, 12);
            path.line_to(4, 12);
            path.close_polygon();
        }
    }
    void fill(WideRasterizer& rasterizer) {
        agg::scanline_u8 scanline;
        agg::render_scanlines_aa_solid(rasterizer, scanline, base, agg::rgba8(0, 0, 0, 255));
    }
    uint8_t alpha(int x, int y) const { return pixels[(size_t(y) * W + x) * 4 + 3]; }
};

// The filler's own bound, without the mark rule: twenty thousand squares on one spot
// (AGG's int sums overflow past about eight thousand), and squares far off the box.
TEST_F(CombiningMarkLabel, PiledAndFarOffOutlinesFillWithoutOverflow) {
    FillerCanvas canvas;
    agg::path_storage path;
    FillerCanvas::addSquares(path, 20000);
    // Reaches in from far off: clipped to the box, it covers the bottom-left corner.
    path.move_to(-1e12, -1e12);
    path.line_to(2, -1e12);
    path.line_to(2, 2);
    path.line_to(-1e12, 2);
    path.close_polygon();
    WideRasterizer rasterizer;
    rasterizer.clipBox(0, 0, FillerCanvas::W, FillerCanvas::H);
    rasterizer.addPath(path);
    canvas.fill(rasterizer);
    EXPECT_EQ(canvas.alpha(8, 8), 255) << "inside the pile";
    EXPECT_EQ(canvas.alpha(4, 8), 255) << "on its left edge";
    EXPECT_EQ(canvas.alpha(3, 8), 0) << "left of it";
    EXPECT_EQ(canvas.alpha(12, 8), 0) << "right of it";
    EXPECT_EQ(canvas.alpha(0, 0), 255) << "the far-off square's corner";
    EXPECT_EQ(canvas.alpha(2, 2), 0);
}

// The filler's work and sums, counted rather than timed. Clipped to the picture, an
// outline costs cells in it and on its edges only; one reaching 1e9 pixels off it,
// filled cell by cell, would make millions. A pile whose coverage sums to 2^31 or
// 2^32 (16,384 or 32,768 squares) stays opaque: summed in 32 bits it would wrap.
class LabelFillerBounds : public CombiningMarkLabel {};

TEST_F(LabelFillerBounds, OutlinesFarOffThePictureCostCellsOfThePictureOnly) {
    TextFormat far = dejaVuFormat(20);
    far.setShadowColor({1, 0, 0, 1});
    far.setShadowOffset({1e9f, -1e9f});
    far.setShadowBlurAmount(1e9f);
    far.setOutlineColor({0, 0, 1, 1});
    far.setOutlineSize(1e9f);
    TextFormat wide = dejaVuFormat(20);
    wide.setOutlineColor({0, 0, 1, 1});
    wide.setOutlineSize(1e9f);
    TextFormat thick = wide;
    thick.setOutlineSize(100);
    // Each bound is about three times what the clipped filler makes.
    const struct {
        const char* what;
        TextFormat format;
        std::string text;
        size_t bound;
    } rows[] = {
        {"a shadow and a stroke 1e9 off a picture of 1024 by 1024", far, "Far", 100000},
        {"a stroke 1e9 wide round a small picture", wide, "Far", 3000},
        {"a stroke 100 wide round it", thick, "Far", 3000},
        {"a text scaled down to 1024 wide", dejaVuFormat(100), std::string(2000, 'W'), 15000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Image image;
        ASSERT_TRUE(renderTextToImage(image, row.text, row.format, 1.0f));
        EXPECT_GT(labelFillerCells(), 0u);
        EXPECT_LE(labelFillerCells(), row.bound);
    }
}

// The count behind labelFillerCells is pinned for a known outline: a square of 8 by
// 8 pixels makes one cell per row on each of its two upright sides, 16 in all, and a
// filler reset between passes (the label's stroke after its glyphs) keeps what the
// passes before it made.
TEST_F(LabelFillerBounds, TheCountKeepsTheCellsOfEveryPass) {
    FillerCanvas canvas;
    agg::path_storage square;
    FillerCanvas::addSquares(square, 1);
    WideRasterizer rasterizer;
    rasterizer.clipBox(0, 0, FillerCanvas::W, FillerCanvas::H);
    auto pass = [&] {
        rasterizer.addPath(square);
        canvas.fill(rasterizer);
    };
    pass();
    EXPECT_EQ(rasterizer.cellsMade(), 16u);
    rasterizer.reset();
    pass();
    EXPECT_EQ(rasterizer.cellsMade(), 32u) << "a reset keeps the count";
    // A path added after a pass starts a new one by itself.
    pass();
    EXPECT_EQ(rasterizer.cellsMade(), 48u);
}

TEST_F(LabelFillerBounds, PilesWhoseCoverageWrapsThirtyTwoBitsStayOpaque) {
    for (const int squares : {16384, 32768}) {
        SCOPED_TRACE(squares);
        FillerCanvas canvas;
        agg::path_storage path;
        FillerCanvas::addSquares(path, squares);
        WideRasterizer rasterizer;
        rasterizer.clipBox(0, 0, FillerCanvas::W, FillerCanvas::H);
        rasterizer.addPath(path);
        canvas.fill(rasterizer);
        EXPECT_EQ(canvas.alpha(8, 8), 255) << "inside the pile";
        EXPECT_EQ(canvas.alpha(4, 8), 255) << "on its left edge";
        EXPECT_EQ(canvas.alpha(3, 8), 0) << "left of it";
        EXPECT_EQ(canvas.alpha(12, 8), 0) << "right of it";
    }
}

TEST_F(CombiningMarkLabel, FarShadowsAndStrokesAndLongTexts) {
    TextFormat far = dejaVuFormat(20);
    far.setShadowColor({1, 0, 0, 1});
    far.setShadowOffset({1e9f, -1e9f});
    far.setShadowBlurAmount(1e9f);
    far.setOutlineColor({0, 0, 1, 1});
    far.setOutlineSize(1e9f);
    Image image;
    ASSERT_TRUE(renderTextToImage(image, "Far", far, 1.0f));
    EXPECT_LE(image.getSize().x, 1024);
    EXPECT_LE(image.getSize().y, 1024);

    // One character over the Text control's limit: refused with a line, as it is there.
    testing::LogCapture log;
    Image refused;
    EXPECT_FALSE(renderTextToImage(refused, std::string(kMaxTextLength + 1, 'i'), dejaVuFormat(20), 1.0f));
    EXPECT_EQ(log.count("text: a label of 65537 characters is over the limit of 65536; it is not drawn"), 1u)
        << log.joined();
    EXPECT_EQ(refused.getSize(), (Vector2<int>{0, 0}));
}

}  // namespace
}  // namespace engine
