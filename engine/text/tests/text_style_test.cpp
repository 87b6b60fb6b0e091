/*
 * Checks text styles from URI parsing through record fields, display scale, padding and outline to
 * the font used for shaping. The display scale is kept per process, so tests that vary it tear
 * down, reset, set up again and set the display before the first load. The lifetime tests drop
 * references in a set order and ask the resource registry what is left. A stub loader counts
 * builds for the name-based registry, and the last test compares shaped widths with a font built
 * directly on FreeType and HarfBuzz.
 */
#include "engine/text/text_style.h"

#include <ft2build.h>
#include FT_ADVANCES_H
#include <gtest/gtest.h>
#include <hb-ft.h>

#include <cmath>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/text/tests/text_fixture.h"
#include "engine/text/text_style_private.h"
#include "engine/text/text_texture.h"

namespace engine {
namespace {

using testing::LogCapture;
using TextStyle = testing::TextFixture;

// The name is what follows the first slash, and the part before it is not checked: "anything/body"
// yields "body". A path without a slash, or with nothing after it, is refused.
TEST_F(TextStyle, StyleNamesFromTheUri) {
    struct Row {
        const char* path;
        // Empty: refused with the parse message.
        const char* name;
    } rows[] = {
        {"text_style_sd/body", "body"},
        {"anything/body", "body"},
        {"text_style_sd/", ""},
        {"body", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // A new capture for each row, so a message logged for an earlier row cannot satisfy this
        // one.
        LogCapture log;
        auto style = TextStyleSharedData::fastCastShared(
            Resources::get().load(URI("builtin", row.path), &TextStyleSharedDataLoader::instance()));
        if (*row.name) {
            ASSERT_TRUE(style) << log.joined();
            EXPECT_EQ(style->impl().styleName, row.name);
        } else {
            EXPECT_FALSE(style);
            EXPECT_TRUE(log.contains(std::string("TextStyleSharedDataLoader::load - Could not parse style name from "
                                                 "URI 'builtin://") +
                                     row.path + "'"))
                << log.joined();
        }
    }
    // Further slashes belong to the name.
    LogCapture log;
    // "more/body" gets past the parser and fails only at the record lookup, hence a different
    // message from the refused rows above.
    EXPECT_FALSE(
        Resources::get().load(URI("builtin", "text_style_sd/more/body"), &TextStyleSharedDataLoader::instance()));
    EXPECT_TRUE(
        log.contains("TextStyleSharedDataLoader::load - No DedaroDB reference for 'builtin://text_style_sd/more/body'"))
        << log.joined();
}

TEST_F(TextStyle, RecordFieldsAndSizes) {
    struct Row {
        const char* style;
        uint32_t fontSize;
    } rows[] = {
        {"body", 24},
        {"fractional", 13},
        // Converting these floats directly would be undefined.
        {"negative", 0},
        {"huge", 4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.style);
        auto style = loadStyle(row.style);
        ASSERT_TRUE(style);
        EXPECT_EQ(style->impl().fontSize, row.fontSize);
        // With no display values set the font scale is 1, so the engine height equals the record
        // size here. The same holds at both clamped ends, 0 and 4096.
        EXPECT_DOUBLE_EQ(style->impl().engine.height(), double(row.fontSize));
    }
    auto title = loadStyle("title");
    ASSERT_TRUE(title);
    const TextStyleSharedData::Impl& d = title->impl();
    EXPECT_EQ(d.fontUri.toString(), "font://DejaVuSans.ttf");
    EXPECT_EQ(d.characters.size(), 95u);
    EXPECT_EQ(d.breakCharacters, (std::vector<uint32_t>{' ', '-'}));
    EXPECT_TRUE(d.prebuiltAtlas);
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(d.outlineSize);
    EXPECT_FLOAT_EQ(*d.outlineSize, 2.0f);
    EXPECT_TRUE(d.engine.hinting());
    EXPECT_EQ(d.engine.resolution(), 72u);
    EXPECT_TRUE(d.shapingFont);
    EXPECT_TRUE(title->hasDependency(d.font.get()));
}

// An empty argument leaves its entry untouched; it does not clear a value set earlier. Call it
// before the first style load, since the scale is settled there.
void setDisplay(std::optional<Vector2<int>> size, std::optional<float> scale) {
    DeviceInfo& info = DeviceInfo::instance();
    if (size) info.set("display.size", *size);
    if (scale) info.set("display.scale", *scale);
}

// The size rows show the divisor depending on orientation: 1024x768 gives 1024 / 320 = 3.2, while
// 768x1024 gives 1024 / 480 = 2.133, not 768 / 320 = 2.4. At 320x480 the size alone would give 1,
// so the display scale of 2 wins. A zero width or a missing size also leaves the display scale in
// force, and with neither value the result is 1.
TEST_F(TextStyle, FontScaleFromTheDisplay) {
    struct Row {
        std::optional<Vector2<int>> size;
        std::optional<float> scale;
        float expected;
    } rows[] = {
        {Vector2<int>{320, 480}, 2.0f, 2.0f},
        {Vector2<int>{1024, 768}, 1.0f, 3.2f},
        {Vector2<int>{768, 1024}, 1.0f, 1024.0f / 480.0f},
        {std::nullopt, 1.5f, 1.5f},
        {Vector2<int>{0, 480}, 2.0f, 2.0f},
        {std::nullopt, std::nullopt, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        // The scale is kept per process: start each row afresh.
        TearDown();
        // The reset sits between TearDown and SetUp so that the new fixture state is built on
        // fresh process-wide objects. Ending each pass after SetUp also leaves gtest's own final
        // TearDown something to match.
        testing::resetProcessWideObjects();
        SetUp();
        setDisplay(row.size, row.scale);
        auto style = loadStyle("body");
        ASSERT_TRUE(style);
        EXPECT_NEAR(style->impl().fontScale, row.expected, 1e-5);
        // The tolerance is one 26.6 fixed-point step: 24 * 2.1333 = 51.2 pixels is 3276.8
        // sixty-fourths, which has no exact representation.
        EXPECT_NEAR(style->impl().engine.height(), 24.0 * row.expected, 1.0 / 64);
    }
}

TEST_F(TextStyle, FontScaleIsFixedAtTheFirstLoad) {
    setDisplay(std::nullopt, 2.0f);
    ASSERT_TRUE(loadStyle("body"));
    // Computed afresh, these values would give 3.2. A different style is loaded so that the result
    // cannot come from the already loaded "body".
    setDisplay(Vector2<int>{1024, 768}, 1.0f);
    auto later = loadStyle("fractional");
    ASSERT_TRUE(later);
    EXPECT_FLOAT_EQ(later->impl().fontScale, 2.0f);
}

// Padding is a whole number that steps from 2 to 3 between scales 1.4 and 1.5. The outline width
// does scale: the outline size 2 of "title" becomes 2 * 1.5 = 3. An unusable outline still lets
// the style load, with width 0 and the same padding.
TEST_F(TextStyle, PaddingAndOutlineWidth) {
    struct Row {
        float scale;
        const char* style;
        int32_t padding;
        float outlineWidth;
    } rows[] = {
        {1.5f, "body", 3, 0.0f},
        {1.4f, "body", 2, 0.0f},
        {1.5f, "title", 3, 3.0f},
        {1.5f, "bad_outline", 3, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.style);
        TearDown();
        testing::resetProcessWideObjects();
        SetUp();
        setDisplay(std::nullopt, row.scale);
        auto style = loadStyle(row.style);
        ASSERT_TRUE(style);
        EXPECT_EQ(style->impl().padding, row.padding);
        EXPECT_FLOAT_EQ(style->impl().outlineWidth, row.outlineWidth);
    }
}

// A missing font file is reported twice, by the font loader and then by the style loader, while an
// unknown style gets only the record message. In each case the URI must not be findable
// afterwards.
TEST_F(TextStyle, StylesThatCannotLoadLeaveNothing) {
    struct Row {
        const char* style;
        std::vector<std::string> messages;
    } rows[] = {
        {"broken", {"TextStyleSharedDataLoader::load - Invalid font for 'builtin://text_style_sd/broken'"}},
        {"missing",
         {"TrueTypeFontResourceLoader::load - Unable to load TTF 'font://missing.ttf'.",
          "TextStyleSharedDataLoader::load - Invalid font for 'builtin://text_style_sd/missing'"}},
        {"nope", {"TextStyleSharedDataLoader::load - No DedaroDB reference for 'builtin://text_style_sd/nope'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.style);
        LogCapture log;
        EXPECT_FALSE(loadStyle(row.style));
        for (const auto& message : row.messages) EXPECT_TRUE(log.contains(message)) << log.joined();
        EXPECT_FALSE(Resources::get().findLoaded(styleUri(row.style)));
    }
}

TEST_F(TextStyle, SameObjectWhileAliveRebuiltAfterAnUnload) {
    LogCapture log;
    auto first = loadStyle("body");
    ASSERT_TRUE(first);
    EXPECT_TRUE(log.contains(
        "TextStyleSharedDataLoader::load - Successfully loaded text style shared data 'builtin://text_style_sd/body'"));
    EXPECT_EQ(loadStyle("body"), first);
    // The handle is copied out before the object goes away. Comparing pointers would prove
    // nothing, as the rebuilt style may land at the same address.
    const int32_t handle = first->getHandle();

    Resources::get().unload(styleUri("body"));
    first.reset();
    auto rebuilt = loadStyle("body");
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt->getHandle(), handle);
}

TEST_F(TextStyle, TheFontLeavesWithTheLastStyle) {
    Resources& resources = Resources::get();
    auto body = loadStyle("body");
    auto fractional = loadStyle("fractional");
    ASSERT_TRUE(body && fractional);
    ASSERT_EQ(body->impl().font, fractional->impl().font) << "one font object for both styles";
    // Held weakly, so that the test itself does not keep the font alive.
    std::weak_ptr<TrueTypeFontResource> font = body->impl().font;
    const URI fontUri("font://DejaVuSans.ttf");

    // Both the registry's entry and the local pointer must go before the purge, or the style would
    // still count as a user of the font.
    resources.unload(styleUri("body"));
    body.reset();
    resources.unloadUnreferencedResources();
    EXPECT_TRUE(resources.findLoaded(fontUri)) << "still used by the other style";

    resources.unload(styleUri("fractional"));
    fractional.reset();
    EXPECT_TRUE(resources.findLoaded(fontUri)) << "kept until the next purge";
    resources.unloadUnreferencedResources();
    EXPECT_FALSE(resources.findLoaded(fontUri));
    EXPECT_TRUE(font.expired());
}

// Stands in for the text-texture loader: one plain resource per "text_styles/" URI.
class StubStyleLoader : public ResourceLoader {
public:
    // Known resources are returned before the counter moves, and "nope" fails before it too, so
    // builds counts only resources really created.
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI&,
                const ResourceOptions&) override {
        if (auto known = lookup(requested)) return {known, true};
        if (requested.path == "text_styles/nope") return {};
        ++builds;
        auto style = std::make_shared<NullResource>(this, requested);
        resources.insertAlive(style);
        return {style, true};
    }
    int builds = 0;
};

TEST_F(TextStyle, RegistryLoadsByNameAndForgetsOnUnload) {
    LogCapture log;
    TextStyles::setStyleLoader(nullptr);
    EXPECT_FALSE(TextStyles::load("body")) << "no style loader installed";

    StubStyleLoader loader;
    TextStyles::setStyleLoader(&loader);
    auto first = TextStyles::load("body");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getUri().toString(), "builtin://text_styles/body");
    EXPECT_EQ(TextStyles::load("body"), first);
    EXPECT_EQ(loader.builds, 1);
    EXPECT_FALSE(TextStyles::load("nope"));

    TextStyles::unload("body");
    EXPECT_TRUE(log.contains("TextStyles::unload - Unloading 'body'"));
    first.reset();
    auto again = TextStyles::load("body");
    ASSERT_TRUE(again);
    // One build for the first load and one after the unload; the repeated load and the failed
    // "nope" added none.
    EXPECT_EQ(loader.builds, 2);
    // The registry was given the address of a local, so another loader is installed before that
    // local goes out of scope.
    TextStyles::setStyleLoader(&TextTextureResourceLoader::instance());
}

// The size operation reaches the shaping font: shaping after a size change matches a
// font made at the new size from scratch, kerning included.
using TextShapingFont = testing::TextFixture;

// Returns the summed advances in pixels; HarfBuzz reports them here in 1/64 pixel. Direction and
// script are guessed from the text, so that call must follow the add and precede shaping. The
// positions belong to the buffer, which is therefore destroyed only after the sum.
float shapedWidth(hb_font_t* font, const char* text) {
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text, -1, 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    float width = 0;
    for (unsigned i = 0; i < count; ++i) width += float(positions[i].x_advance) / 64.0f;
    hb_buffer_destroy(buffer);
    return width;
}

TEST_F(TextShapingFont, SizeChangesReachShaping) {
    auto style = loadStyle("body");
    ASSERT_TRUE(style);
    TextStyleSharedData::Impl& d = style->impl();
    d.setPixelSize(24.0);
    const float at24 = shapedWidth(d.shapingFont, "AV");
    d.setPixelSize(48.0);
    const float at48 = shapedWidth(d.shapingFont, "AV");
    // Had the shaping font kept its old scale, both widths would be equal. The slack of 2/64
    // allows for rounding in the two glyph advances.
    EXPECT_NEAR(at48, 2 * at24, 2.0f / 64);
    EXPECT_DOUBLE_EQ(d.engine.height(), 48.0);

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    const std::string& bytes = testing::dejaVuSansBytes();
    ASSERT_EQ(
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face),
        0);
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so this is 48 pixels. It must
    // precede creating the HarfBuzz font, which takes its scale from the face at that moment.
    ASSERT_EQ(FT_Set_Char_Size(face, 48 * 64, 48 * 64, 72, 72), 0);
    hb_font_t* fresh = hb_ft_font_create(face, nullptr);
    hb_ft_font_set_load_flags(fresh, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
    EXPECT_NEAR(at48, shapedWidth(fresh, "AV"), 1.0f / 64);

    // FreeType returns these advances in 16.16 fixed point, hence the division by 65536. They are
    // per glyph and know nothing of pairs, so a smaller shaped width shows that kerning was
    // applied.
    FT_Fixed advanceA = 0, advanceV = 0;
    FT_Get_Advance(face, FT_Get_Char_Index(face, 'A'), FT_LOAD_NO_HINTING, &advanceA);
    FT_Get_Advance(face, FT_Get_Char_Index(face, 'V'), FT_LOAD_NO_HINTING, &advanceV);
    EXPECT_LT(at48, float(advanceA + advanceV) / 65536.0f) << "kerning narrows AV";

    // The HarfBuzz font was created without a destroy callback and does not own the face, so it
    // goes first, then the face, then the library.
    hb_font_destroy(fresh);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

}  // namespace
}  // namespace engine
