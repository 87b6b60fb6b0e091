// Text controls as pixels: whole engine frames on a headless ES 1.1 context, a UI
// camera of 256 x 128 units on a 256 x 128 pixel screen (one pixel per unit), read
// back. The glyphs, their outlines and their shadows land where the control says
// they are; the whole frame matches a checked-in picture and comes back the same
// after a suspend that destroys the GL objects. Every test runs once with the
// context's texture units and once with two (the two-pass text materials).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/localization/lstring.h"
#include "engine/opengl/draw_batch.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/ui/tests/ui_pixels_fixture.h"
#include "engine/ui/text_control.h"

namespace engine::ui_testing {
namespace {

// Spawns texts into a UI scene, draws whole engine frames and judges them either by classifying
// the pixels read back or by counting the GL calls made meanwhile. The test bodies are methods of
// one fixture, so a derived fixture that changes only the texture unit count runs the same bodies
// again. Screen and camera share the two sizes below, which lets rectangleOf turn a control's
// units into pixels with a shift and a flip of y. Call counts are taken on a frame after the first
// one that shows new texts, because that first one may upload.
constexpr int kWidth = 256;
constexpr int kHeight = 128;
constexpr uint32_t kClear = kBlueClear;

// Pixel classes on the blue background.
bool isRed(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
// The blue background fails this on its third channel, and a blended edge pixel such as (128, 0,
// 127) falls into none of the three classes, so class counts cover solid pixels only.
bool isDark(const uint8_t* p) { return p[0] < 50 && p[1] < 50 && p[2] < 50; }
bool isGreen(const uint8_t* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; }

// Bounds of the pixels of one class; rows counted from the top.
struct Box {
    // Starts inverted so that the first add sets all four bounds. The bounds are inclusive, so a
    // width is right - left + 1; with a count of 0 they mean nothing, so check the count before
    // relying on them.
    int left = kWidth, right = -1, top = kHeight, bottom = -1, count = 0;
    void add(int x, int y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        ++count;
    }
};

// The test gets each pixel both as channel bytes and as a packed word, so a caller can apply a
// colour class or compare exactly with kClear.
template <class Test>
Box boxOf(const gl::testing::Pixels& pixels, Test test) {
    Box box;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (test(pixels.at(x, y), pixels.word(x, y))) box.add(x, y);
    return box;
}

// A control's rectangle in pixels, rows from the top.
struct Rectangle {
    float left, right, top, bottom;
};

// Takes the location as the control's centre, measured from the middle of the screen with y up. A
// 60 x 30 text at (-20, 10) gives left 128 - 20 - 30 = 78, right 138, top 64 - 10 - 15 = 39 and
// bottom 69.
Rectangle rectangleOf(const Text* text) {
    const Vector3<float> at = text->getLocation();
    const Vector2<float> size = text->getSize();
    return {kWidth / 2 + at.x - size.x / 2, kWidth / 2 + at.x + size.x / 2, kHeight / 2 - at.y - size.y / 2,
            kHeight / 2 - at.y + size.y / 2};
}

// The default slack forgives one pixel of rounding at an edge: with right at 138, column 139 still
// passes and 140 does not.
bool inside(const Rectangle& r, int x, int y, float slack = 1) {
    return x >= r.left - slack && x <= r.right + slack && y >= r.top - slack && y <= r.bottom + slack;
}

// Returns an empty picture when the file can't be opened or decoded; callers must check the width
// before reading pixels.
gl::testing::Pixels readPng(const std::string& path) {
    gl::testing::Pixels out;
    png_image image{};
    // libpng's simplified API wants the struct zeroed and its version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Must come before the size is computed, since PNG_IMAGE_SIZE depends on the format: 256 x 128
    // pixels at four bytes each is 131072 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows. On failure a fresh object is returned, so the
    // half-filled buffer in out does not escape.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

void writePng(const std::string& path, const gl::testing::Pixels& pixels) {
    engine::testing::PngSpec spec;
    spec.width = pixels.width;
    spec.height = pixels.height;
    // PNG colour type 6 is RGBA, matching the four bytes per pixel that readPng asks for.
    spec.colorType = 6;
    const std::vector<uint8_t> png = engine::testing::encodePng(spec, pixels.rgba);
    // The temporary stream is closed at the end of this statement, so a readPng that follows sees
    // the whole file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

class TextControlPixels : public UiPixelsTest {
protected:
    // 0 keeps the context's own count.
    virtual int textureUnits() const { return 0; }

    void SetUp() override {
        Es1Test::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // engine would start in a skipped test.
        if (IsSkipped()) return;
        // Has to precede startEngine, which defines the material presets and installs the
        // fixed-function loader.
        if (textureUnits() > 0) DeviceInfo::instance().set("opengl.textures.num_units", textureUnits());
        startEngine({kWidth, kHeight}, {kWidth, kHeight});
        ASSERT_TRUE(mountTextDatabase(ENGINE_TEXT_DATABASE, script.scripts.path()));
    }

    Text* spawnText(const char* utf8, const char* style, const Vector2<float>& at, const TextOptions& options,
                    const TextFx& fx = {}) {
        // The window starts at 0 x 0 and no frame runs before the width check below, so the
        // setters alone must have measured the text.
        auto* text = spawnWindow<Text>(scene.root, {0, 0}, {at.x, at.y, 1});
        text->setStyle(style);
        text->setText(localization::lstring(utf8));
        text->setOptions(options);
        text->setFx(fx);
        EXPECT_GT(text->getSize().x, 0) << utf8;
        return text;
    }
    static TextOptions redAt(float height) {
        TextOptions options;
        options.height = height;
        options.fontColor = Color<float>{1, 0, 0, 1};
        return options;
    }
    // Red with a black outline of 2.
    static TextOptions outlinedRed() {
        TextOptions options = redAt(24);
        options.outlineWidth = 2;
        options.outlineColor = Color<float>{0, 0, 0, 1};
        return options;
    }
    // A green shadow right and below.
    static TextFx greenShadow() {
        TextFx fx;
        fx.drop_shadow = true;
        // Units with y up: two columns to the right and two rows down on the screen.
        fx.shadow_offset = {2, -2};
        fx.shadow_color = {0, 1, 0, 1};
        return fx;
    }

    void redTextLiesInsideItsRectangle();
    void outlineRingsTheGlyphs();
    void steadyFrameUploadsNothing();
    void shadowFallsRightAndBelow();
    void sceneMatchesThePictureAndSurvivesALostContext();
};

class TextControlPixelsTwoUnits : public TextControlPixels {
protected:
    int textureUnits() const override { return 2; }
};

void TextControlPixels::redTextLiesInsideItsRectangle() {
    Text* text = spawnText("Hello", "body", {-20, 10}, redAt(24));
    // At any other scale a unit would not be a pixel and rectangleOf would be wrong.
    ASSERT_EQ(text->getDeviceScale().x, 1.0f);
    const gl::testing::Pixels pixels = frame();
    const Rectangle r = rectangleOf(text);
    int red = 0, outside = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!isRed(pixels.at(x, y))) continue;
            ++red;
            if (!inside(r, x, y)) ++outside;
        }
    }
    // Ink is whatever differs from the clear colour, so it includes the blended edges that isRed
    // rejects and spans the full glyphs.
    const Box ink = boxOf(pixels, [](const uint8_t*, uint32_t word) { return word != kClear; });
    std::printf("text %.1f x %.1f: %d red pixels, %d outside; ink x %d..%d\n", text->getSize().x, text->getSize().y,
                red, outside, ink.left, ink.right);
    EXPECT_GT(red, 100);
    EXPECT_EQ(outside, 0);
    // The +1 is for inclusive bounds; a text 60 wide may have ink 58 to 62 pixels wide.
    EXPECT_NEAR(ink.right - ink.left + 1, text->getSize().x, 2.0f);
}

void TextControlPixels::outlineRingsTheGlyphs() {
    Text* text = spawnText("Hello", "body", {0, 0}, outlinedRed());
    ASSERT_TRUE(text->getMaterialBinding()->textures[1]);
    const gl::testing::Pixels pixels = frame();
    const Box red = boxOf(pixels, [](const uint8_t* p, uint32_t) { return isRed(p); });
    const Box dark = boxOf(pixels, [](const uint8_t* p, uint32_t) { return isDark(p); });
    std::printf("red %d in x %d..%d y %d..%d; dark %d in x %d..%d y %d..%d\n", red.count, red.left, red.right, red.top,
                red.bottom, dark.count, dark.left, dark.right, dark.top, dark.bottom);
    ASSERT_GT(dark.count, 100);
    // The outline lies within the control's rectangle.
    const Rectangle r = rectangleOf(text);
    // Two opposite corners are enough, because every dark pixel lies between them.
    EXPECT_TRUE(inside(r, dark.left, dark.top) && inside(r, dark.right, dark.bottom));
    // The glyphs are drawn over their outlines, which ring them: in one pass over
    // four units and in two passes on two.
    ASSERT_GT(red.count, 50);
    EXPECT_LT(dark.left, red.left);
    EXPECT_GT(dark.right, red.right);
    EXPECT_LT(dark.top, red.top);
    EXPECT_GT(dark.bottom, red.bottom);
}

void TextControlPixels::steadyFrameUploadsNothing() {
    // Texts left alone, among them an outlined, a shadowed and an own-atlas one.
    TextOptions atlas = redAt(24);
    atlas.atlasTexture = true;
    const auto draws = [](const gl::testing::CountingLayer& counts) {
        return counts.count("glDrawArrays") + counts.count("glDrawElements");
    };
    const auto environments = [](const gl::testing::CountingLayer& counts) {
        return counts.count("glTexEnvi") + counts.count("glTexEnvf") + counts.count("glTexEnvfv");
    };
    // Gets the scene's own first-frame work out of the way before the baseline is counted.
    frame();
    int emptyBinds = 0, emptyDraws = 0, emptyEnvironments = 0;
    {
        // The baseline layer ends with this block, before any text is spawned.
        gl::testing::CountingLayer empty;
        frame();
        emptyBinds = empty.count("glBindTexture"), emptyDraws = draws(empty), emptyEnvironments = environments(empty);
    }
    constexpr int kPlain = 6;
    // Rows step down by the text height, from y = 50 to 50 - 16 * 5 = -30.
    for (int i = 0; i < kPlain; ++i) spawnText("Hello", "body", {-64, 50 - 16.0f * i}, redAt(16));
    frame();
    {
        // Over the scene's own: per plain text one texture bind and one draw, and
        // no texture environment.
        gl::testing::CountingLayer counts;
        frame();
        // Subtracting the baseline leaves the texts' share: if the empty scene binds 2 textures,
        // this frame must bind 8.
        EXPECT_EQ(counts.count("glBindTexture") - emptyBinds, kPlain);
        EXPECT_EQ(draws(counts) - emptyDraws, kPlain);
        EXPECT_EQ(environments(counts), emptyEnvironments);
    }
    spawnText("Hello", "body", {64, 40}, outlinedRed());
    spawnText("Hello", "body", {64, 0}, redAt(24), greenShadow());
    spawnText("Atlas", "body", {64, -40}, atlas);
    frame();
    gl::testing::CountingLayer counts;
    // The counter is a running total, so only its growth over the next frame is compared with
    // glBufferData.
    const uint64_t streamed = gl::DrawBatch::streamUploads();
    frame();
    // Generating and deleting names is listed too, which catches objects that are recreated on
    // each frame.
    for (const char* upload : {"glTexImage2D", "glTexSubImage2D", "glCompressedTexImage2D", "glTexParameteri",
                               "glTexParameterf", "glGenerateMipmap", "glGenerateMipmapOES", "glBufferSubData",
                               "glGenTextures", "glGenBuffers", "glDeleteTextures", "glDeleteBuffers"})
        EXPECT_EQ(counts.count(upload), 0) << upload;
    // Only the draw batching streams what it gathered.
    EXPECT_EQ(uint64_t(counts.count("glBufferData")), gl::DrawBatch::streamUploads() - streamed);
    // A lower bound, since an outlined text may take two passes and the scene's own draws are
    // included.
    EXPECT_GE(draws(counts), kPlain + 3);
}

void TextControlPixels::shadowFallsRightAndBelow() {
    Text* text = spawnText("Hello", "body", {0, 0}, redAt(24), greenShadow());
    EXPECT_EQ(text->getMaterial()->getUri().path, "material/default_text_shadowed");
    const gl::testing::Pixels pixels = frame();
    const Box red = boxOf(pixels, [](const uint8_t* p, uint32_t) { return isRed(p); });
    const Box green = boxOf(pixels, [](const uint8_t* p, uint32_t) { return isGreen(p); });
    std::printf("red %d in x %d..%d y %d..%d; shadow %d in x %d..%d y %d..%d\n", red.count, red.left, red.right,
                red.top, red.bottom, green.count, green.left, green.right, green.top, green.bottom);
    ASSERT_GT(red.count, 50);
    ASSERT_GT(green.count, 20);
    // The offset moves edges by 2 pixels, so red ending at column 157 suggests green ending near
    // 159. Asking for 1 leaves room for an edge pixel too blended to count as green.
    EXPECT_GE(green.right - red.right, 1);
    EXPECT_GE(green.bottom - red.bottom, 1);
    EXPECT_GE(green.left - red.left, 1);
}

void TextControlPixels::sceneMatchesThePictureAndSurvivesALostContext() {
    TextOptions white;
    white.height = 24;
    TextOptions atlas = white;
    atlas.atlasTexture = true;
    atlas.fontColor = Color<float>{1, 1, 0, 1};
    const std::vector<Text*> texts = {
        spawnText("Hello", "body", {-64, 36}, redAt(24)),
        spawnText("Hello", "body", {64, 36}, outlinedRed()),
        spawnText("Hello", "body", {-64, 0}, redAt(24), greenShadow()),
        // The style's pre-built atlas.
        spawnText("Title", "title", {64, 0}, white),
        // An atlas of the text's own characters.
        spawnText("Atlas", "body", {0, -38}, atlas),
    };
    // The reference for everything below: the stored picture, the four-unit picture and the frame
    // after resume.
    const gl::testing::Pixels before = frame();
    for (const Text* text : texts) {
        const Rectangle r = rectangleOf(text);
        int ink = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (inside(r, x, y, 0) && before.word(x, y) != kClear) ++ink;
        EXPECT_GT(ink, 100) << "text at " << text->getLocation().x << ", " << text->getLocation().y;
    }

    const std::string golden = std::string(ENGINE_UI_SOURCE_DIR) + "/tests/golden/text_controls" +
                               (textureUnits() == 2 ? "_two_units" : "") + ".png";
    // Writing comes before reading, so an update run compares the frame with the picture it has
    // just written. The two-unit run also reads the four-unit picture, so update both together.
    if (std::getenv("ENGINE_UI_UPDATE_GOLDEN")) writePng(golden, before);
    const gl::testing::Pixels expected = readPng(golden);
    ASSERT_GT(expected.width, 0) << golden;
    EXPECT_TRUE(
        gl::testing::imagesMatch(before, expected, 24, "text_controls_golden_" + std::to_string(textureUnits())));
    if (textureUnits() == 2) {
        // Two passes combine glyph and outline as the four units do: the pictures
        // differ only in the blending of edge pixels.
        const gl::testing::Pixels fourUnits =
            readPng(std::string(ENGINE_UI_SOURCE_DIR) + "/tests/golden/text_controls.png");
        // The loop indexes both pictures with the same x and y, so their sizes must agree first.
        ASSERT_EQ(fourUnits.width, before.width);
        ASSERT_EQ(fourUnits.height, before.height);
        int ink = 0, apart = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t *a = before.at(x, y), *b = fourUnits.at(x, y);
                if (before.word(x, y) != kClear || fourUnits.word(x, y) != kClear) ++ink;
                // Takes the largest difference of the three colour channels, ignoring alpha: (200,
                // 0, 55) against (100, 0, 155) differs by 100 and counts as apart.
                if (std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 96) ++apart;
            }
        }
        std::printf("two units against four: %d of %d inked pixels apart\n", apart, ink);
        // Integer division: 3250 inked pixels allow at most 31 apart.
        EXPECT_LT(apart, ink / 100);
    }

    // Suspend releases every GL object; resume rebuilds textures from their
    // generators and meshes from their kept vertices.
    DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    engine.suspend();
    engine.resume();
    EXPECT_TRUE(gl::testing::imagesMatch(frame(), before, 0, "text_controls_after_context_loss"));
}

TEST_P(TextControlPixels, RedTextLiesInsideItsRectangle) { redTextLiesInsideItsRectangle(); }
TEST_P(TextControlPixels, OutlineRingsTheGlyphs) { outlineRingsTheGlyphs(); }
TEST_P(TextControlPixels, ShadowFallsRightAndBelow) { shadowFallsRightAndBelow(); }
TEST_P(TextControlPixels, SteadyFrameUploadsNothing) { steadyFrameUploadsNothing(); }
TEST_P(TextControlPixels, SceneMatchesThePictureAndSurvivesALostContext) {
    sceneMatchesThePictureAndSurvivesALostContext();
}

TEST_P(TextControlPixelsTwoUnits, RedTextLiesInsideItsRectangle) { redTextLiesInsideItsRectangle(); }
TEST_P(TextControlPixelsTwoUnits, OutlineRingsTheGlyphs) { outlineRingsTheGlyphs(); }
TEST_P(TextControlPixelsTwoUnits, ShadowFallsRightAndBelow) { shadowFallsRightAndBelow(); }
TEST_P(TextControlPixelsTwoUnits, SteadyFrameUploadsNothing) { steadyFrameUploadsNothing(); }
TEST_P(TextControlPixelsTwoUnits, SceneMatchesThePictureAndSurvivesALostContext) {
    sceneMatchesThePictureAndSurvivesALostContext();
}

// TEST_P bodies run only for an instantiated suite, and the derived fixture is a suite of its own,
// so each needs its line.
ES1_INSTANTIATE(TextControlPixels);
ES1_INSTANTIATE(TextControlPixelsTwoUnits);

}  // namespace
}  // namespace engine::ui_testing
