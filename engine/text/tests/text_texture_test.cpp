/*
 * Checks text textures from style lookup to finished picture: loading styles and texts through the
 * resource manager, laying texts out, making their textures, then redrawing or releasing them. The
 * tests get a text from the fixture's makeText, run it through layOut, and read back the layout
 * state, the quads and the images kept by stub textures. The fixture's image loader records the
 * textures it makes, which tells a reused texture from a new one. Where a retry, refusal or
 * success shows in the log, the capture is created before the call being tested.
 */
#include "engine/text/text_texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/localization/lstring.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/text/tests/text_fixture.h"
#include "engine/text/text_style_private.h"

namespace engine {
namespace {

using testing::LogCapture;
using testing::StubTexture;
using TextTextureResourceTest = testing::TextTextureFixture;
using GlyphPicture = testing::TextTextureFixture;

// Gives access to the stub's CPU image and its generator. The result is null for a null texture as
// well as for one of another type, so callers assert it before use.
std::shared_ptr<StubTexture> stub(const std::shared_ptr<TextureResource>& texture) {
    return std::dynamic_pointer_cast<StubTexture>(texture);
}

// Flattens the layout into one list, line by line and run by run, so glyphs keep their drawing
// order. The placements are copies: changing them does not touch the layout.
std::vector<TextGlyphPlacement> placements(const TextLayoutState& state) {
    std::vector<TextGlyphPlacement> out;
    for (const TextLine& line : state.lines) {
        for (const auto& run : line.runs) out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

// What the picture of the text needs across and up, as layoutTexture computes it.
Vector2<float> neededSize(const TextLayoutState& s) {
    // The extremes start inverted, so the first glyph replaces all four. A layout without
    // placements would leave them inverted and give a meaningless size; callers pass texts that
    // have drawn glyphs.
    float lowX = 1e30f, lowY = 1e30f, highX = -1e30f, highY = -1e30f;
    for (const TextGlyphPlacement& p : placements(s)) {
        const Vector2<float> size = s.measuredGlyphs.at(p.codePoint).measuredSize;
        // Cells sit at the box corner relative to the smallest corner.
        lowX = std::min(lowX, p.textureCell.min.x);
        lowY = std::min(lowY, p.textureCell.min.y);
        highX = std::max(highX, p.textureCell.min.x + size.x);
        highY = std::max(highY, p.textureCell.min.y + size.y);
    }
    // Padding counts on both sides of both axes: glyphs spanning 296 pixels with padding 2 need
    // 300.
    return {highX - lowX + 2.0f * float(s.padding), highY - lowY + 2.0f * float(s.padding)};
}

TEST_F(TextTextureResourceTest, EmptyTextTexturesAreFreshAndStylesShared) {
    auto a = Resources::get().load(URI("builtin", "empty_texttexture"));
    auto b = Resources::get().load(URI("builtin", "empty_texttexture"));
    ASSERT_TRUE(TextTextureResource::fastCastShared(a) && TextTextureResource::fastCastShared(b));
    EXPECT_NE(a, b);
    // Two loads give two objects, and neither may stay registered under the URI, or a later load
    // would hand one text's texture to another.
    EXPECT_EQ(Resources::get().findLoaded(URI("builtin", "empty_texttexture")), nullptr);

    auto body = TextStyles::load("body");
    ASSERT_TRUE(TextTextureResource::fastCastShared(body));
    EXPECT_EQ(TextStyles::load("body"), body);
    // Naming the loader explicitly must lead to the same cached object as the lookup by style
    // name.
    EXPECT_EQ(Resources::get().load(URI("builtin", "text_styles/body"), &TextTextureResourceLoader::instance()), body);
    // The text texture holds its style's shared data as a dependency.
    auto shared = TextTextureResource::fastCastShared(body)->getSharedData();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(body->hasDependency(shared.get()));
}

TEST_F(TextTextureResourceTest, StyleUrisThatFailAreRefusedWithTheirMessage) {
    struct Case {
        const char* path;
        const char* message;
    };
    // The first two paths carry no style name and fail while the URI is parsed. The other two have
    // a name and fail one step later, when the style's shared data is requested, hence the
    // different message.
    const Case cases[] = {
        {"text_styles",
         "TextTextureResourceLoader::load - Could not parse style name from URI 'builtin://text_styles'"},
        {"text_styles/",
         "TextTextureResourceLoader::load - Could not parse style name from URI 'builtin://text_styles/'"},
        {"text_styles/missing",
         "TextTextureResourceLoader::load - Could not initialize shared data for 'builtin://text_styles/missing'"},
        {"text_styles/nothing_by_this_name",
         "TextTextureResourceLoader::load - Could not initialize shared data for "
         "'builtin://text_styles/nothing_by_this_name'"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(Resources::get().load(URI("builtin", c.path), &TextTextureResourceLoader::instance())) << c.path;
        EXPECT_TRUE(log.contains(c.message)) << log.joined();
        // A failed load must leave no entry behind that a later lookup could find.
        EXPECT_EQ(Resources::get().findLoaded(URI("builtin", c.path)), nullptr);
    }
    // A text whose style does not load keeps no style and ignores its text.
    auto text = makeText("missing");
    EXPECT_FALSE(text->getSharedData());
    layOut(*text, "Hello", TextOptions());
    EXPECT_TRUE(text->getQuads().empty());
    // No recorded key means the image loader was not asked for a texture at all, rather than asked
    // for an empty one.
    EXPECT_TRUE(m_images->keys.empty());
}

TEST_F(TextTextureResourceTest, PreBuiltStyleMakesAlphaAtlasTexturesTextsShare) {
    LogCapture log;
    auto title = TextTextureResource::fastCastShared(TextStyles::load("title"));
    ASSERT_TRUE(title) << log.joined();
    EXPECT_TRUE(
        log.contains("TextTextureResourceLoader::load - Successfully loaded text style 'builtin://text_styles/title'"));
    auto glyphs = stub(title->getTexture(RenderTypeGlyph));
    auto outlines = stub(title->getTexture(RenderTypeOutline));
    ASSERT_TRUE(glyphs && outlines);
    // One request for the glyph atlas and one for the outline atlas.
    ASSERT_EQ(m_images->keys, (std::vector<std::string>{"image", "image"}));
    for (const ResourceOptions& options : m_images->options) {
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(options[0].name, "");
        ASSERT_TRUE(options[0].value.getIf<TextureOptions>());
        EXPECT_EQ(*options[0].value.getIf<TextureOptions>(), (TextureOptions{4, false, false}));
    }
    EXPECT_EQ(glyphs->getFilter(), TextureResource::Linear);
    EXPECT_TRUE(glyphs->hasDependency(title->getSharedData().get()));
    // The dependencies form a chain: the style's text texture holds the atlas texture, which in
    // turn holds the shared data it is drawn from.
    EXPECT_TRUE(title->hasDependency(glyphs.get()));
    Image expected;
    renderStyleAtlas(*title->getSharedData(), RenderTypeGlyph, expected);
    EXPECT_EQ(glyphs->image.getSize().x, expected.getSize().x);
    // The atlas has one byte per pixel, so width times height bytes cover the whole picture.
    EXPECT_TRUE(std::equal(expected.getData(), expected.getData() + expected.getSize().x * expected.getSize().y,
                           glyphs->image.getData()));

    auto text = makeText("title");
    layOut(*text, "Hi!", TextOptions());
    // Pointer equality is the point here: a text of a pre-built style hands out the style's own
    // textures, not equal copies.
    EXPECT_EQ(text->getTexture(RenderTypeGlyph), glyphs);
    EXPECT_EQ(text->getTexture(RenderTypeOutline), outlines);
    ASSERT_EQ(text->getQuads().size(), 3u);
    const TextGlyphInfo& h = title->getSharedData()->impl().glyphMap.at('H');
    // buildQuads takes the coordinates from the text's copy of the style's glyph map, so they must
    // equal the style's record for the letter.
    EXPECT_EQ(text->getQuads()[0].texCoordMin.x, h.texCoordMin.x);
    EXPECT_EQ(text->getQuads()[0].texCoordMax.y, h.texCoordMax.y);
    EXPECT_EQ(m_images->made.size(), 2u) << "texts of the style make no textures of their own";
    // Updating again adds no further dependencies.
    const size_t dependencies = text->getDependencyCount();
    // Dependencies are added during an update, so repeating it would show a list that grows with
    // every call.
    text->update(TextOptions(), false);
    EXPECT_EQ(text->getDependencyCount(), dependencies);
}

// The picture's size: one text laid out at 300 × 40 pixels by hand.
void pictureOf300By40(TextTextureResourceInstance& text) {
    // Writes the layout state directly instead of calling setText, so the size does not depend on
    // a font. The glyph spans 296 x 36, and padding 2 on each side makes 300 x 40.
    TextLayoutState& s = text.layout();
    s.text = {'A'};
    s.padding = 2;
    s.textWidth = 296;
    s.textHeight = 36;
    s.smallestCorner = {0, 0};
    s.measuredGlyphs.clear();
    s.measuredGlyphs['A'].measuredSize = {296, 36};
    TextGlyphPlacement placement;
    placement.codePoint = 'A';
    placement.x2 = 296;
    placement.y2 = 36;
    // One line holding one run with the single placement; the last number is the line's width.
    s.lines.assign(1, TextLine{{{placement}}, 296});
}

// The device flag is read once per process; each test starts without it.
void expectPictureSize(bool nonPowerOfTwo, Vector2<int> expected) {
    // The flag has to be set before the text is laid out, since the first reading is the one that
    // counts.
    DeviceInfo::instance().set("opengl.textures.limited_non_power_of_two_supported", nonPowerOfTwo);
    auto text = testing::TextTextureFixture::makeText("body");
    pictureOf300By40(*text);
    // Runs the texture step alone on the prepared state. Without the flag 300 grows to 512 and 40
    // to 64; with it both stay as they are.
    ASSERT_TRUE(text->layoutTexture(TextOptions()));
    EXPECT_EQ(text->layout().textureSize.x, expected.x);
    EXPECT_EQ(text->layout().textureSize.y, expected.y);
    const TextGlyphPlacement& p = text->layout().lines[0].runs[0][0];
    EXPECT_FLOAT_EQ(p.textureCell.min.x, 2.0f);
    // The cell ends at 2 + 296 = 298 pixels, and the coordinate divides that by the final texture
    // width: 298 / 512 is about 0.582 and 298 / 300 about 0.993.
    EXPECT_FLOAT_EQ(p.texCoordMax.x, 298.0f / float(expected.x));
}

TEST_F(TextTextureResourceTest, PictureOf300By40IsPaddedToPowersOfTwo) { expectPictureSize(false, {512, 64}); }

TEST_F(TextTextureResourceTest, PictureOf300By40KeepsItsSizeWhereTheDeviceTakesAnySize) {
    expectPictureSize(true, {300, 40});
}

TEST_F(TextTextureResourceTest, PictureWiderThanTheLimitShrinksByTenthsAndLaysOutAgain) {
    // A text that needs between 1024 / 0.81 and 1024 / 0.729 pixels across (about
    // 1300): three rounds of 0.9 bring it within 1024.
    TextOptions roomy;
    // A generous limit keeps the probes at full size, so they measure what the text needs before
    // any shrinking.
    roomy.maxTextureSize = {4096, 4096};
    std::string line;
    Vector2<float> needed{0, 0};
    float fontSize = 0;
    // Adds a word at a time until the text is just wide enough. The window runs from about 1264 to
    // 1405 pixels, so the word that crosses its lower end must add less than about 140 pixels; the
    // two asserts after the loop check that.
    for (const char* word : {"Shrink", "this", "line",    "of",     "text",   "until", "it",       "fits",
                             "into",   "the",  "texture", "limit",  "of",     "one",   "thousand", "and",
                             "twenty", "four", "pixels",  "across", "please", "now",   "or",       "later"}) {
        line += line.empty() ? word : std::string(" ") + word;
        auto probe = makeText("body");
        layOut(*probe, line, roomy);
        needed = neededSize(probe->layout());
        fontSize = probe->layout().fontSize;
        if (needed.x > 1024.0f / 0.81f) break;
    }
    ASSERT_GT(needed.x, 1024.0f / 0.81f);
    ASSERT_LE(needed.x, 1024.0f / 0.729f);
    std::printf("needed %.0f x %.0f pixels at %.0f px\n", needed.x, needed.y, fontSize);

    LogCapture log;
    auto shrunk = makeText("body");
    TextOptions options;
    options.maxTextureSize = {1024, 1024};
    layOut(*shrunk, line, options);
    // The message is expected once although the size drops by three tenth steps: the steps are
    // taken together before the one new layout.
    EXPECT_EQ(log.count("TextTextureResource: Texture exceeded max size. Recomputing text formatting for new scale."),
              1u)
        << log.joined();
    // 0.9 * 0.9 * 0.9 = 0.729, applied to the font size the probe had at full size.
    EXPECT_NEAR(shrunk->layout().fontSize, fontSize * 0.729f, 1e-3f);
    EXPECT_NEAR(shrunk->layout().textureScale, 0.729f, 1e-5f);
    EXPECT_EQ(shrunk->layout().textureSize.x, 1024);
    auto glyphs = stub(shrunk->getTexture(RenderTypeGlyph));
    ASSERT_TRUE(glyphs);
    EXPECT_EQ(glyphs->image.getSize().x, 1024);
}

TEST_F(TextTextureResourceTest, OnlyGlyphAndOutlineTypesHaveTextures) {
    auto text = makeText("body");
    layOut(*text, "Hello", TextOptions());
    EXPECT_TRUE(text->getTexture(RenderTypeGlyph));
    EXPECT_FALSE(text->getTexture(RenderTypeOutline)) << "no outline in body";
    // Numbers outside the two known render types must give null instead of reading past them.
    EXPECT_FALSE(text->getTexture(2));
    EXPECT_FALSE(text->getTexture(-1));

    TextOptions outlined;
    // A width of 0 or more in the options takes precedence over the style's, so a style without an
    // outline still gets one.
    outlined.outlineWidth = 1.5f;
    layOut(*text, "Hello", outlined);
    auto outline = stub(text->getTexture(RenderTypeOutline));
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->getFilter(), TextureResource::Linear);
    // Counts non-zero bytes, as a texture object alone would not show that an outline was drawn
    // into it.
    EXPECT_GT(std::count_if(outline->image.getData(),
                            outline->image.getData() + outline->image.getSize().x * outline->image.getSize().y,
                            [](uint8_t v) { return v != 0; }),
              100);
}

TEST_F(TextTextureResourceTest, AtlasTextKeepsTexturesForAlignmentAndRepacksForHeight) {
    auto text = makeText("body");
    TextOptions options;
    options.atlasTexture = true;
    options.atlasExtraCharacters = "0123456789";
    layOut(*text, "Score: 120", options);
    auto glyphs = text->getTexture(RenderTypeGlyph);
    ASSERT_TRUE(glyphs);
    EXPECT_TRUE(text->atlasMode());
    EXPECT_TRUE(text->layout().atlas.count('9')) << "extra characters are packed too";
    // In atlas mode buildQuads makes a quad per placed glyph, not one per run: "Score: 120" has
    // ten characters.
    EXPECT_EQ(text->getQuads().size(), 10u) << "one quad per character, the space's empty";

    // Alignment moves quad positions but not the packed glyphs, so the same texture must remain in
    // use.
    options.align = int32_t(TextAlign::Center);
    layOut(*text, "Score: 120", options);
    EXPECT_EQ(text->getTexture(RenderTypeGlyph), glyphs);

    // The Text control forces a repack when the height changes.
    options.height = 40;
    layOut(*text, "Score: 120", options, true);
    EXPECT_NE(text->getTexture(RenderTypeGlyph), glyphs);
    // The old atlas must leave the dependency list too, or it would stay alive as long as the
    // text.
    EXPECT_FALSE(text->hasDependency(glyphs.get()));
}

using AtlasSteadyUpdate = TextTextureResourceTest;

// An atlas text set again unchanged (a score counter set every frame) keeps its
// textures: nothing is packed, drawn or made, also when the text holds a character
// the font lacks or a tab in a text without another space.
TEST_F(AtlasSteadyUpdate, EqualUpdatesMakeNoTexture) {
    const char* texts[] = {"Score \xE4\xB8\x80 120", "12\t34", "120"};
    for (const char* utf8 : texts) {
        SCOPED_TRACE(utf8);
        auto text = makeText("body");
        TextOptions options;
        options.atlasTexture = true;
        options.atlasExtraCharacters = "0123456789";
        layOut(*text, utf8, options);
        auto glyphs = text->getTexture(RenderTypeGlyph);
        ASSERT_TRUE(glyphs);
        // Taken after the first layout, whose textures are expected; the difference below covers
        // the repeated updates.
        const size_t made = m_images->made.size();
        // The options stay the same and are passed without forcing, as a per-frame caller would
        // do.
        for (int frame = 0; frame < 3; ++frame) layOut(*text, utf8, options);
        EXPECT_EQ(m_images->made.size() - made, 0u) << "uploads";
        EXPECT_EQ(text->getTexture(RenderTypeGlyph), glyphs);
        EXPECT_FALSE(text->getQuads().empty());
    }
}

TEST_F(TextTextureResourceTest, TinyMaxTextureSizeEndsWithWarningsNotRecursion) {
    const std::string warning =
        "TextTextureResource: Text does not fit the max texture size (32, 32); keeping the previous textures.";
    std::string long_;
    // The phrase has 28 characters, so 40 repeats give a text of 1120.
    for (int i = 0; i < 40; ++i) long_ += "a long text that cannot fit ";
    for (const std::string& line : {std::string("Hello world"), std::string("Hello world, once more"), long_}) {
        LogCapture log;
        auto text = makeText("body");
        TextOptions options;
        options.maxTextureSize = {8, 8};
        layOut(*text, line, options);
        const size_t relayouts = log.count("Texture exceeded max size");
        std::printf("%zu characters: %zu smaller layouts, font size %.3f px, %s\n", line.size(), relayouts,
                    text->layout().fontSize, log.contains(warning) ? "gave up" : "fits");
        // Bounds the retries: a text that cannot fit has to stop after a limited number of smaller
        // layouts.
        EXPECT_LE(relayouts, 40u);
        // The limit was raised to the smallest texture: whatever was made fits it.
        if (auto glyphs = stub(text->getTexture(RenderTypeGlyph))) {
            EXPECT_LE(glyphs->image.getSize().x, 32);
            EXPECT_LE(glyphs->image.getSize().y, 32);
        } else {
            // No texture is acceptable only when the text said that it gave up.
            EXPECT_TRUE(log.contains(warning)) << log.joined();
        }
    }
    // At device scale 20 the padding alone (40 pixels a side) exceeds the limit: no
    // smaller font can ever fit.
    LogCapture log;
    auto text = makeText("body");
    TextOptions options;
    options.maxTextureSize = {8, 8};
    // Sets the text directly because the device scale is the case under test. Padding of 40 on
    // both sides takes 80 pixels, against a limit of 32.
    text->setText(localization::lstring("Hi"), options, 20.0f, 1.0f);
    text->update(options, false);
    std::printf("padding %d: %zu smaller layouts\n", text->layout().padding, log.count("Texture exceeded max size"));
    EXPECT_TRUE(log.contains(warning));
    EXPECT_LE(log.count("Texture exceeded max size"), 40u);
    // Giving up keeps the previous textures, and this text had none.
    EXPECT_FALSE(text->getTexture(RenderTypeGlyph));
}

TEST_F(TextTextureResourceTest, GeneratorOfADestroyedTextLeavesTheImageEmpty) {
    auto text = makeText("body");
    TextOptions options;
    options.outlineWidth = 1.0f;
    layOut(*text, "Gone", options);
    auto glyphs = stub(text->getTexture(RenderTypeGlyph));
    auto outlines = stub(text->getTexture(RenderTypeOutline));
    ASSERT_TRUE(glyphs && outlines);
    ASSERT_TRUE(glyphs->image.getData());
    const Vector2<int> size = glyphs->image.getSize();
    // Calls the generator again, as happens when a texture has to be rebuilt, while the text it
    // draws from still exists.
    glyphs->regenerate();
    EXPECT_EQ(glyphs->image.getSize().x, size.x) << "a live text draws again";

    // The local pointers keep both textures alive beyond their text. Their generators must notice
    // that it is gone: they may neither reach into it nor have kept it alive.
    text.reset();
    glyphs->regenerate();
    outlines->regenerate();
    EXPECT_FALSE(glyphs->image.getData());
    EXPECT_FALSE(outlines->image.getData());
}

TEST_F(TextTextureResourceTest, ReplacedTexturesAreReleased) {
    auto text = makeText("body");
    layOut(*text, "First", TextOptions());
    // Held weakly so that the test does not keep the texture alive itself; it expires once the
    // text drops its last reference.
    std::weak_ptr<TextureResource> first = text->getTexture(RenderTypeGlyph);
    layOut(*text, "Second", TextOptions());
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(text->getDependencyCount(), 2u) << "the style and the glyph texture";
}

// ---------------------------------------------------------------------------------
// The CPU picture

TEST_F(GlyphPicture, HelloInBodyAt24HasEachLetterInItsBox) {
    auto text = makeText("body");
    TextOptions options;
    options.height = 24;
    layOut(*text, "Hello", options);
    auto glyphs = stub(text->getTexture(RenderTypeGlyph));
    ASSERT_TRUE(glyphs);
    const Image& image = glyphs->image;
    ASSERT_EQ(image.getBitsPerPixel(), 8u);
    ASSERT_EQ(image.getSize().x, text->layout().textureSize.x);

    const auto boxes = placements(text->layout());
    ASSERT_EQ(boxes.size(), 5u);
    // Each letter drawn alone shows where its ink is; that ink box must match the
    // cell the layout gave it.
    for (const TextGlyphPlacement& box : boxes) {
        // Has the size of the full picture, so pixel positions in both can be compared directly.
        Image alone;
        alone.resize(image.getSize(), 8);
        // Draws this one glyph at its cell's corner and without an outline, so the ink found below
        // belongs to no other letter.
        renderGlyphPicture(*text->getSharedData(), {{box.codePoint, box.textureCell.min}}, 1.0f, RenderTypeGlyph, 0.0f,
                           alone);
        // The minimum starts high and the maximum at -1. The maxima store x + 1 and y + 1, one
        // past the last inked pixel, to match the far edge of a cell: ink in columns 2 to 9 gives
        // 2 and 10.
        int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
        for (int y = 0; y < alone.getSize().y; ++y) {
            for (int x = 0; x < alone.getSize().x; ++x) {
                if (alone.getRow(y)[x] == 0) continue;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x + 1);
                maxY = std::max(maxY, y + 1);
            }
        }
        SCOPED_TRACE(char(box.codePoint));
        // Still -1 if the glyph left no ink, in which case the comparisons below would mean
        // nothing.
        ASSERT_GE(maxX, 0);
        // One pixel of tolerance allows for cell edges that fall between pixels and for soft glyph
        // edges.
        EXPECT_NEAR(minX, box.textureCell.min.x, 1.0f);
        EXPECT_NEAR(minY, box.textureCell.min.y, 1.0f);
        EXPECT_NEAR(maxX, box.textureCell.max.x, 1.0f);
        EXPECT_NEAR(maxY, box.textureCell.max.y, 1.0f);
    }
    // No ink outside the letters' boxes grown by a pixel.
    int inside = 0;
    // One flag per pixel, row after row, so pixel (x, y) is at y * width + x.
    std::vector<bool> covered(size_t(image.getSize().x) * image.getSize().y, false);
    for (const TextGlyphPlacement& box : boxes) {
        // The start is rounded down and the end up before growing by a pixel: a cell from 2.3 to
        // 10.2 covers rows 1 to 11.
        for (int y = int(box.textureCell.min.y) - 1; y < int(std::ceil(box.textureCell.max.y)) + 1; ++y) {
            for (int x = int(box.textureCell.min.x) - 1; x < int(std::ceil(box.textureCell.max.x)) + 1; ++x) {
                // The grown box can reach over the picture's border, and a negative or too large
                // index must not get to the mask.
                if (x >= 0 && y >= 0 && x < image.getSize().x && y < image.getSize().y) {
                    covered[size_t(y) * image.getSize().x + x] = true;
                }
            }
        }
    }
    for (int y = 0; y < image.getSize().y; ++y) {
        for (int x = 0; x < image.getSize().x; ++x) {
            if (image.getRow(y)[x] != 0) {
                EXPECT_TRUE(covered[size_t(y) * image.getSize().x + x]) << x << "," << y;
                // Counts every inked pixel, covered or not; the expectation above reports the
                // stray ones.
                ++inside;
            }
        }
    }
    // A blank picture would pass the stray ink check, so a minimum of ink is required as well.
    EXPECT_GT(inside, 150);

    testing::expectMatchesGolden(image, "hello_body_24");
}

}  // namespace
}  // namespace engine
