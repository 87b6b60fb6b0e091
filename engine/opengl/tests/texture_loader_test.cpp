/*
 * Runs the texture loader from file or generator to finished view, and judges it by drawn pixels,
 * logged messages or recorded GL calls. Pictures are encoded in memory, written to a temporary
 * directory behind the "texture" scheme and loaded through the Resources singleton, which hands
 * out views that share one GL texture. A lost context is played through in a fixed order: set the
 * device flag, suspend everything, run the deferred deletions, resume. Files, Resources and
 * DeviceInfo are process-wide, so the live fixture unloads its textures before its directory and
 * context go. The last group needs no context and reads the loader's calls from a recording layer.
 */
#include "engine/opengl/texture_loader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/images/testing/pvr_encoder.h"
#include "engine/images/texture_animation.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/resources/resources.h"

namespace engine::texture_loader_tests {
namespace {

using engine::testing::LogCapture;
using engine::testing::PvrHeader;
using engine::testing::pvrtcHeader;
using gl::testing::Pixels;
using gl::testing::RecordingLayer;

// A refused load comes through as an empty pointer, which the tests that expect a refusal check
// for.
std::shared_ptr<OpenGLTextureInstance> instanceOf(const std::shared_ptr<Resource>& resource) {
    return OpenGLTextureInstance::fastCastShared(resource);
}

// One colour over a whole picture, top row first, `channels` bytes per pixel.
std::vector<uint8_t> solid(int width, int height, std::vector<uint8_t> pixel) {
    // The channel count is the length of `pixel`: solid(2, 2, {1, 2, 3}) gives 4 pixels of 3
    // bytes, 12 in all.
    std::vector<uint8_t> out;
    for (int i = 0; i < width * height; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// PNG keeps its samples exactly, so tests may compare what they read back from these files without
// a tolerance.
std::vector<uint8_t> png(int width, int height, int colorType, const std::vector<uint8_t>& pixels) {
    return engine::testing::encodePng({width, height, colorType, 8, false, {}}, pixels);
}

// JPEG is lossy: colours read back from these files are compared within a few steps per channel,
// even when the picture is one flat colour.
std::vector<uint8_t> jpeg(int width, int height, int components, const std::vector<uint8_t>& pixels) {
    return engine::testing::encodeJpeg({width, height, components, 95, false, true}, pixels);
}

// A writeable "texture" scheme over a temporary directory whose extensionless URIs
// are tried as png, jpg and pvr.
class TextureFiles {
public:
    TextureFiles() {
        // mkdtemp writes the directory's name over the X's, so this has to be a writable array and
        // not a pointer to a literal. When it fails, m_dir stays empty.
        char pattern[] = "/tmp/texture_loader_XXXXXX";
        if (::mkdtemp(pattern)) m_dir = pattern;
        Files::Manifest manifest;
        manifest.addScheme({"texture", m_dir, "rw", false, {"png", "jpg", "pvr"}});
        Files::instance().applyManifest(manifest);
        Resources::get().setAppendExtensions(manifest.schemes);
    }
    // An empty m_dir means that no directory was made, so nothing is removed. The error_code
    // overload keeps a failed removal from throwing out of a destructor.
    ~TextureFiles() {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    // Names may hold directories, as "ui/icons.png" does; these are made on the way. Writing a
    // name again replaces the file, and the stream closes on return, so a load right after the
    // call reads all of it.
    void put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path path = m_dir + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void put(const std::string& name, const std::string& text) const {
        put(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Removing a file that is not there is no failure, and other errors are dropped without a
    // throw.
    void remove(const std::string& name) const {
        std::error_code ec;
        std::filesystem::remove(m_dir + "/" + name, ec);
    }

private:
    std::string m_dir;
};

// Tests on a live ES 1.1 or ES 2.0 context.
class TextureLoader : public gl::testing::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip inside GlTest::SetUp returns only from that function, so it is asked for again
        // here. After a skip m_files stays null and files() must not be called.
        if (IsSkipped()) return;
        m_files = std::make_unique<TextureFiles>();
    }
    void TearDown() override {
        // GL names of the textures the test dropped go while the context is current.
        Resources::get().unloadAll();
        Resources::get().runDeferred();
        // The files go only after the resources loaded from them, and the base class comes last
        // because the deletions above still need its context.
        m_files.reset();
        GlTest::TearDown();
    }
    const TextureFiles& files() const { return *m_files; }

    // Each call gives a view of its own, also for a URI that is loaded already; the GL texture
    // behind the views is then shared. The result is empty when the load is refused.
    std::shared_ptr<OpenGLTextureInstance> load(const char* uri, const ResourceOptions& options = {}) {
        return instanceOf(Resources::get().load(URI(uri), options, nullptr, true));
    }
    // The view drawn over a width x height target as a renderer would: its GL name
    // through its effective texture matrix.
    Pixels draw(const OpenGLTextureInstance& view, int width, int height) {
        beginTarget(width, height);
        // An atlas rectangle or an animation frame reaches the quad only through this matrix. A
        // view without one gives an empty optional, and the null pointer then draws the picture
        // whole.
        const std::optional<Matrix4> matrix = view.getEffectiveTextureMatrix();
        rawQuad().drawTexture(view.glName, matrix ? &*matrix : nullptr);
        return readPixels(0, 0, width, height);
    }
    // Only the flag changes here. The real context stays current, which is why the tests can go on
    // drawing after a "loss", and textures react when they are next suspended.
    void loseContext(bool lost) { DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", lost); }
    // Suspends every resource and runs the deletions, then resumes them.
    void suspendAndResume() {
        Resources& resources = Resources::get();
        resources.suspendAll();
        // Has to come between the two: it deletes the old GL names, so that resuming starts from
        // textures whose name is 0.
        resources.runDeferred();
        resources.resumeAll();
    }

    std::unique_ptr<TextureFiles> m_files;
};

ENGINE_GL_INSTANTIATE(TextureLoader);

// Every channel of a pixel within `tolerance` of the expected RGBA word.
::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance) {
    // Words are RRGGBBAA, so shift 0 is alpha and shift 24 is red. Against 0xC8643280 with
    // tolerance 3, 0xC8663280 passes: green is 102 for 100. The channels are made int first
    // because an unsigned difference would wrap below zero.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = int(actual >> shift & 0xFF);
        const int e = int(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance) {
            char text[64];
            std::snprintf(text, sizeof(text), "%08X is not within %d of %08X", actual, tolerance, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------
// The builtin white texture

TEST_P(TextureLoader, BuiltinWhiteIsOpaqueWhiteAndIsRebuiltAfterAContextLoss) {
    auto white = load("builtin://white");
    ASSERT_TRUE(white);
    EXPECT_EQ(white->getSize(), (Vector2<int>{2, 2}));
    // The record holds the texel format, then mipmaps, then force_power_of_two.
    EXPECT_EQ(white->getOptions(), (TextureOptions{0, false, false}));
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*white, 4, 4), Pixels::filled(4, 4, 0xFFFFFFFF), 0, "white"));

    // The steps of suspendAndResume are written out so that the state between them can be checked:
    // the shared texture has lost its name before anything is resumed.
    loseContext(true);
    Resources::get().suspendAll();
    Resources::get().runDeferred();
    EXPECT_EQ(white->texture->name, 0u);
    Resources::get().resumeAll();
    EXPECT_NE(white->glName, 0u);
    // A view keeps its own copy of the GL name. Resuming has to refresh that copy too, or the view
    // would go on drawing with the deleted name.
    EXPECT_EQ(white->glName, white->texture->name);
    EXPECT_EQ(white->getSize(), (Vector2<int>{2, 2}));
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*white, 4, 4), Pixels::filled(4, 4, 0xFFFFFFFF), 0, "white_resumed"));
}

TEST_P(TextureLoader, WithoutALostContextSuspendAndResumeLeaveTexturesAlone) {
    files().put("grey.png", png(2, 2, PNG_COLOR_TYPE_GRAY, {10, 20, 30, 40}));
    auto view = load("texture://grey");
    ASSERT_TRUE(view);
    const GLuint name = view->glName;
    // False, then a value that is no boolean, which reads as missing.
    loseContext(false);
    for (int round = 0; round < 2; ++round) {
        suspendAndResume();
        EXPECT_EQ(view->texture->name, name);
        EXPECT_EQ(view->glName, name);
        // Takes effect in the second round: the first suspends with false, the second with the
        // string "true", which must not count as a lost context.
        DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", "true");
    }
}

// ---------------------------------------------------------------------------------
// Atlases, instances and animations

// ui/icons is 4x2: "play" the red left half, "stop" the blue right half.
void putIcons(const TextureFiles& files) {
    // Rows of four RGBA pixels, two red and then two blue, 32 bytes in all.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::vector<uint8_t> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
            const auto& p = x < 2 ? red : blue;
            pixels.insert(pixels.end(), p.begin(), p.end());
        }
    }
    files.put("ui/icons.png", png(4, 2, PNG_COLOR_TYPE_RGB_ALPHA, pixels));
    files.put("ui/icons.atlas", std::string(R"({
        "metadata": {"size": {"x": 4, "y": 2}, "scheme": "texture", "base_path": "ui"},
        "textures": {
            "play": {"name": "play", "size": {"x": 2, "y": 2}, "origin": {"x": 0, "y": 0}},
            "stop": {"name": "stop", "size": {"x": 2, "y": 2}, "origin": {"x": 2, "y": 0}}
        }})"));
}

TEST_P(TextureLoader, AnAtlasSubTextureLoadsOnlyAfterItsAtlasAndShowsOnlyItsRectangle) {
    putIcons(files());
    // No file is called ui/play; the name comes into being only when loading ui/icons reads the
    // atlas beside it.
    EXPECT_FALSE(load("texture://ui/play"));

    LogCapture log;
    auto icons = load("texture://ui/icons");
    ASSERT_TRUE(icons);
    EXPECT_TRUE(log.contains("OpenGLTextureLoader: Loaded atlas sub-texture 'texture://ui/play'"));
    EXPECT_TRUE(log.contains("OpenGLTextureLoader: Loaded atlas sub-texture 'texture://ui/stop'"));

    // From here on no file is read: the markers stand in the alive map.
    files().remove("ui/icons.png");
    files().remove("ui/icons.atlas");
    auto play = load("texture://ui/play");
    auto stop = load("texture://ui/stop");
    ASSERT_TRUE(play && stop);
    // A sub-texture has no GL texture of its own. It shares the atlas picture's and differs by its
    // marker and the matrix that picks out its rectangle.
    EXPECT_EQ(play->texture, icons->texture);
    EXPECT_EQ(play->glName, icons->glName);
    EXPECT_NE(play->marker, nullptr);
    EXPECT_TRUE(play->usesTextureMatrix);
    // A matrix that reached past the rectangle would bring the other half's colour into the
    // target, so one solid colour in each picture shows that both origin and size are applied.
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*play, 4, 4), Pixels::filled(4, 4, 0xFF0000FF), 0, "atlas_play"));
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*stop, 4, 4), Pixels::filled(4, 4, 0x0000FFFF), 0, "atlas_stop"));
}

TEST_P(TextureLoader, AMissingAtlasIsRememberedSoItIsNotLookedForAgain) {
    files().put("plain.png", png(1, 1, PNG_COLOR_TYPE_GRAY, {7}));
    ASSERT_TRUE(load("texture://plain"));
    // The failed search leaves a NullResource in the map of loaded resources under the atlas's own
    // URI, and later loads find that entry instead of going to the files.
    const std::shared_ptr<Resource> remembered = Resources::get().findLoaded(URI("texture://plain.atlas"));
    ASSERT_TRUE(remembered);
    EXPECT_TRUE(NullResource::exactCast(remembered.get()));
    // An atlas written afterwards is not seen by later loads of the texture.
    putIcons(files());
    ASSERT_TRUE(load("texture://plain"));
    EXPECT_FALSE(load("texture://ui/play"));
}

TEST_P(TextureLoader, TwoLoadsOfOneUriAreIndependentViewsOfOneGLTexture) {
    files().put("pic.png", png(2, 2, PNG_COLOR_TYPE_RGB, solid(2, 2, {1, 2, 3})));
    auto a = load("texture://pic");
    auto b = load("texture://pic");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->texture, b->texture);
    EXPECT_EQ(a->glName, b->glName);
    EXPECT_EQ(a->texture->getUri(), URI("texture://pic"));
    // The texture goes by the URI that was asked for, while sourceURI records the file that was
    // found by trying extensions. The messages about a failed resume name the latter.
    EXPECT_EQ(a->texture->sourceURI, URI("texture://pic.png"));

    // Wrap, filter and matrix belong to the view and not to the shared GL texture: after these
    // changes to `a`, `b` must still have the defaults.
    a->setWrap(TextureResource::Repeat);
    a->setFilter(TextureResource::Nearest);
    Matrix4 scale = Matrix4::identity();
    scale.m[0] = 2;
    a->setTextureMatrix(scale);
    EXPECT_EQ(b->getWrap(), TextureResource::ClampToEdge);
    EXPECT_EQ(b->getFilter(), TextureResource::Linear);
    EXPECT_FALSE(b->getEffectiveTextureMatrix().has_value());
    EXPECT_FLOAT_EQ(a->getEffectiveTextureMatrix()->m[0], 2.0f);
}

// A view per sprite: views carry no name of their own, are tracked one entry each,
// leave the list when purged after their last holder let go, and are refreshed
// from the list after a lost context.
using ValuePoolTextureViews = TextureLoader;
// The alias gives these tests a suite name of their own on the same fixture, and a parameterized
// suite has to be instantiated under its own name.
ENGINE_GL_INSTANTIATE(ValuePoolTextureViews);

TEST_P(ValuePoolTextureViews, ViewsAreNamelessTrackedOnceEachAndRefreshedFromTheList) {
    putIcons(files());
    auto icons = load("texture://ui/icons");
    ASSERT_TRUE(icons);
    Resources& resources = Resources::get();
    // Entries whose holders are already gone would still be counted, so they are cleared first to
    // give the later sums a firm base.
    resources.purgeTracked();
    const size_t tracked = resources.getTrackedCount();
    std::vector<std::shared_ptr<OpenGLTextureInstance>> views;
    for (int i = 0; i < 100; ++i) views.push_back(load("texture://ui/play"));
    EXPECT_EQ(resources.getTrackedCount(), tracked + 100);
    // One view in a hundred is changed; the loop below expects Nearest at index 7 and Linear at
    // the other 99.
    views[7]->setFilter(TextureResource::Nearest);
    for (size_t i = 0; i < views.size(); ++i) {
        ASSERT_TRUE(views[i]);
        EXPECT_EQ(views[i]->getUri(), URI());
        EXPECT_EQ(views[i]->getFilter(), i == 7 ? TextureResource::Nearest : TextureResource::Linear);
    }
    EXPECT_EQ(views[0]->marker->getUri(), URI("texture://ui/play"));

    // Lets go of the 50 even-numbered views. Their entries stay in the list until the purge, after
    // which the 50 odd ones are left on top of the base count.
    for (size_t i = 0; i < views.size(); i += 2) views[i].reset();
    resources.purgeTracked();
    EXPECT_EQ(resources.getTrackedCount(), tracked + 50);
    loseContext(true);
    suspendAndResume();
    loseContext(false);
    // Checked first because a failed resume would leave 0 on both sides of the comparisons below,
    // and they would pass.
    ASSERT_NE(icons->texture->name, 0u);
    for (size_t i = 1; i < views.size(); i += 2) EXPECT_EQ(views[i]->glName, icons->texture->name) << i;
}

TEST_P(TextureLoader, EachViewPlaysItsOwnCopyOfTheTexturesAnimation) {
    putIcons(files());
    // The frame's offset and size are fractions of the picture: 0.5 of a width of 4 is the two red
    // columns.
    const std::string animation = R"({
        "frames": [{"name": "a", "offset": {"x": 0, "y": 0}, "size": {"x": 0.5, "y": 1}}],
        "animations": [{"name": "run", "key_frames": [{"frame": "a", "duration": 1}]}]})";
    files().put("ui/icons.animation", animation);
    // An animation is found by the texture's own name plus .animation, for a sub-texture as for a
    // file. "stop" gets one here and "play" does not, hence the null expected for it at the end.
    files().put("ui/stop.animation", animation);
    auto first = load("texture://ui/icons");
    auto second = load("texture://ui/icons");
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->animation, nullptr);
    ASSERT_NE(second->animation, nullptr);
    // The views share a texture but not a playing position, so each needs its own animation
    // object.
    EXPECT_NE(first->animation, second->animation);
    EXPECT_TRUE(first->usesTextureMatrix);
    // The left half of the picture: red.
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*first, 4, 4), Pixels::filled(4, 4, 0xFF0000FF), 0, "animated"));

    auto stop = load("texture://ui/stop");
    auto play = load("texture://ui/play");
    ASSERT_TRUE(stop && play);
    EXPECT_NE(stop->animation, nullptr);
    EXPECT_EQ(play->animation, nullptr);
}

// ---------------------------------------------------------------------------------
// JPEG pictures and their alpha companions

TEST_P(TextureLoader, AJpegCompanionIsPreferredAndAnRgbPngCompanionIsOpaque) {
    const std::vector<uint8_t> sky = jpeg(8, 8, 3, solid(8, 8, {200, 100, 50}));
    files().put("sky.jpg", sky);
    // Both companions exist for "sky", with alphas 128 and 32, so the alpha read back tells which
    // one was used.
    files().put("sky_alpha.jpg", jpeg(8, 8, 1, solid(8, 8, {128})));
    files().put("sky_alpha.png", png(8, 8, PNG_COLOR_TYPE_GRAY, solid(8, 8, {32})));
    files().put("sea.jpg", sky);
    files().put("sea_alpha.png", png(8, 8, PNG_COLOR_TYPE_RGB, solid(8, 8, {1, 2, 3})));

    LogCapture log;
    auto withJpeg = load("texture://sky");
    ASSERT_TRUE(withJpeg);
    EXPECT_TRUE(
        log.contains("OpenGLTextureLoader::loadJPG - Loaded alpha channel texture at 'texture://sky_alpha.jpg'"))
        << log.joined();
    EXPECT_EQ(withJpeg->getOptions().format, 0);
    // 200, 100, 50 and the JPEG companion's 128 make 0xC8643280; had the PNG been taken, the last
    // byte would be 0x20.
    EXPECT_TRUE(near(draw(*withJpeg, 8, 8).word(3, 3), 0xC8643280, 3));

    auto withPng = load("texture://sea");
    ASSERT_TRUE(withPng);
    EXPECT_TRUE(log.contains("Loaded alpha channel texture at 'texture://sea_alpha.png'"));
    // The picture still becomes a four-channel texture, format 0. The companion has no alpha
    // channel to give, so the alpha is 255 throughout and its colours 1, 2, 3 are not taken for
    // it.
    EXPECT_EQ(withPng->getOptions().format, 0);
    EXPECT_TRUE(near(draw(*withPng, 8, 8).word(3, 3), 0xC86432FF, 3));
}

// The main picture's 8x8 blocks keep their colours; the companion's quadrants
// have alphas 0, 85, 170 and 255, read exactly at the probe points.
TEST_P(TextureLoader, AJpegShowsItsCompanionsAlphaAtEachProbePoint) {
    std::vector<uint8_t> colours, alphas;
    const uint8_t quadrantAlpha[2][2] = {{0, 85}, {170, 255}};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            colours.insert(colours.end(), {uint8_t(x < 8 ? 240 : 16), uint8_t(y < 8 ? 200 : 40), 120});
            // Integer division picks the quadrant: x 10, y 2 gives quadrantAlpha[0][1], which is
            // 85.
            alphas.push_back(quadrantAlpha[y / 8][x / 8]);
        }
    }
    files().put("flag.jpg", jpeg(16, 16, 3, colours));
    files().put("flag_alpha.png", png(16, 16, PNG_COLOR_TYPE_GRAY, alphas));
    auto flag = load("texture://flag");
    ASSERT_TRUE(flag);
    const Pixels pixels = draw(*flag, 16, 16);
    // Read back top row first, as the files store them.
    for (int y : {2, 5, 10, 13}) {
        for (int x : {2, 5, 10, 13}) {
            // At x 10, y 2 this is 16, 200, 120 and 85, the word 0x10C87855.
            const uint32_t expected = uint32_t(x < 8 ? 240 : 16) << 24 | uint32_t(y < 8 ? 200 : 40) << 16 | 120u << 8 |
                                      quadrantAlpha[y / 8][x / 8];
            // The alpha comes from a PNG and must match to the bit. The colours went through JPEG,
            // so the whole word is compared with a tolerance.
            EXPECT_EQ(pixels.word(x, y) & 0xFF, expected & 0xFF) << x << "," << y;
            EXPECT_TRUE(near(pixels.word(x, y), expected, 3)) << x << "," << y;
        }
    }
}

TEST_P(TextureLoader, ACompanionOfAnotherSizeIsDroppedAndTheJpegLoadsOpaque) {
    for (int components : {3, 1}) {
        SCOPED_TRACE(components);
        const std::string name = "photo" + std::to_string(components);
        files().put(name + ".jpg", jpeg(8, 8, components, solid(8, 8, std::vector<uint8_t>(size_t(components), 90))));
        // 4x4 against the picture's 8x8. Were the companion used after all, the alpha read below
        // would be 50 and not 255.
        files().put(name + "_alpha.png", png(4, 4, PNG_COLOR_TYPE_GRAY, solid(4, 4, {50})));
        LogCapture log;
        auto photo = load(("texture://" + name).c_str());
        ASSERT_TRUE(photo);
        EXPECT_TRUE(log.contains("OpenGLTextureLoader::loadJPG - ERROR - alpha channel texture for 'texture://" + name +
                                 ".jpg' does not match dimensions, ignoring"))
            << log.joined();
        // The opaque texture keeps the picture's own channels: format 1 for three components, 3
        // for a single grey one.
        EXPECT_EQ(photo->getOptions().format, components == 3 ? 1 : 3);
        EXPECT_EQ(draw(*photo, 8, 8).word(4, 4) & 0xFF, 0xFFu);
    }
}

TEST_P(TextureLoader, ACompanionThatCannotBeDecodedIsIgnored) {
    files().put("cut.jpg", jpeg(8, 8, 3, solid(8, 8, {90, 90, 90})));
    const std::vector<uint8_t> companion = png(8, 8, PNG_COLOR_TYPE_GRAY, solid(8, 8, {50}));
    files().put("cut_alpha.png",
                std::vector<uint8_t>(companion.begin(), companion.begin() + long(companion.size() / 2)));
    auto cut = load("texture://cut");
    ASSERT_TRUE(cut);
    // Format 1 is what a colour JPEG gets without a companion; 0 would mean that an alpha channel
    // had been merged in.
    EXPECT_EQ(cut->getOptions().format, 1);
}

// ---------------------------------------------------------------------------------
// Options and refusals

TEST(TextureLoaderOptions, ParseOptionsReadsInListOrderUntilAWholeRecord) {
    // In these tests format 0 goes with four channels, 1 with three, 3 with grey and 4 with alpha
    // alone; 5 is what parsing gives when no format is named. In the row with a whole record, that
    // record replaces the format 3 read before it and ends the reading, so the mipmaps after it
    // have no effect.
    struct Row {
        const char* what;
        ResourceOptions options;
        TextureOptions expected;
    } rows[] = {
        {"defaults", {}, {5, false, false}},
        {"named values", {{"format", 4}, {"mipmaps", true}, {"force_power_of_two", 1.0f}}, {4, true, true}},
        {"later entries override", {{"format", 4}, {"format", 1}}, {1, false, false}},
        {"a whole record stops the reading",
         {{"format", 3}, {"", TextureOptions{0, false, true}}, {"mipmaps", true}},
         {0, false, true}},
        {"an unnamed value of another kind is skipped", {{"", 7}, {"mipmaps", true}}, {5, true, false}},
        {"other names are ignored", {{"filter", 2}, {"Format", 1}}, {5, false, false}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(OpenGLTextureLoader::parseOptions(r.options), r.expected) << r.what;
    }
}

TEST_P(TextureLoader, TheFormatOptionPicksOrRefusesTheTexelFormat) {
    files().put("grey.png", png(2, 2, PNG_COLOR_TYPE_GRAY, {10, 20, 30, 40}));
    files().put("rgb.png", png(2, 2, PNG_COLOR_TYPE_RGB, solid(2, 2, {1, 2, 3})));
    auto alpha = load("texture://grey", {{"format", 4}});
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->getOptions().format, 4);
    // Spelled with its extension to be another URI than the load above. The same URI would share
    // the texture already made with format 4.
    auto grey = load("texture://grey.png");
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->getOptions().format, 3);

    LogCapture log;
    // A three-channel picture has no alpha to fill format 0 with. The load is refused, not
    // converted, and nothing stays behind under the URI.
    EXPECT_FALSE(load("texture://rgb", {{"format", 0}}));
    EXPECT_TRUE(log.contains("texture: image format does not match texture format!"));
    EXPECT_FALSE(Resources::get().findLoaded(URI("texture://rgb")));
}

TEST_P(TextureLoader, BadPicturesGiveNoTextureAndAreNotHandled) {
    const std::vector<uint8_t> goodPng = png(8, 8, PNG_COLOR_TYPE_RGB, solid(8, 8, {1, 2, 3}));
    const std::vector<uint8_t> goodJpeg = jpeg(8, 8, 3, solid(8, 8, {1, 2, 3}));
    files().put("cut.png", std::vector<uint8_t>(goodPng.begin(), goodPng.begin() + long(goodPng.size() / 2)));
    files().put("cut.jpg", std::vector<uint8_t>(goodJpeg.begin(), goodJpeg.begin() + long(goodJpeg.size() / 2)));
    files().put("noise.png", std::string("not a picture at all"));
    files().put("noise.jpg", std::string("\xFF\xD8 not a picture either"));
    files().put("empty.png", std::vector<uint8_t>());
    // The bytes are a good JPEG, so it is the upper-case extension alone that gets this one
    // refused.
    files().put("photo.JPG", goodJpeg);
    LogCapture log;
    for (const char* uri : {"texture://cut.png", "texture://cut.jpg", "texture://noise.png", "texture://noise.jpg",
                            "texture://empty.png", "texture://missing.png", "texture://photo.JPG"}) {
        OpenGLTextureLoader& loader = OpenGLTextureLoader::instance();
        Resources& resources = Resources::get();
        // Asks the loader directly because `handled` is part of its own result, which a load
        // through Resources does not give back.
        const ResourceLoader::Result result = loader.load(resources, resources.getLookup(), URI(uri), URI(uri), {});
        EXPECT_FALSE(result.resource) << uri;
        EXPECT_FALSE(result.handled) << uri;
        EXPECT_FALSE(resources.findLoaded(URI(uri))) << uri;
    }
}

// ---------------------------------------------------------------------------------
// Pictures made in memory

TEST_P(TextureLoader, AGeneratedTextureShowsTheSamePixelsAfterALostContext) {
    int calls = 0;
    // The generator runs again when the texture is resumed, so whatever it captures has to outlive
    // the texture. It must also give the same picture each time for the comparison at the end to
    // hold.
    const OpenGLTexture::Generator generator = [&calls](Image& image) {
        ++calls;
        // 32 bits per pixel, hence the step of 4 bytes in the row below.
        image.resize({3, 2}, 32);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                uint8_t* p = image.getRow(y) + x * 4;
                p[0] = uint8_t(40 * x + 10), p[1] = uint8_t(100 * y + 20), p[2] = 77, p[3] = 255;
            }
        }
    };
    auto label =
        instanceOf(Resources::get().loadFromData("image", generator, OptionValue(TextureOptions{0, false, false})));
    ASSERT_TRUE(label);
    EXPECT_EQ(calls, 1);
    // A generated texture is not to be found by its URI, so no later load can be given it by name.
    EXPECT_FALSE(Resources::get().findLoaded(label->texture->getUri()));
    const Pixels before = draw(*label, 3, 2);

    loseContext(true);
    Resources::get().suspendAll();
    Resources::get().runDeferred();
    EXPECT_EQ(label->texture->name, 0u);
    Resources::get().resumeAll();
    // The first call was the load and the second is the resume: the picture is made anew, not kept
    // in memory.
    EXPECT_EQ(calls, 2);
    EXPECT_NE(label->glName, 0u);
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*label, 3, 2), before, 0, "generated_resumed"));
    // Generated pictures have row 0 at the bottom, while the read-back starts at the top. So
    // word(0, 1), the lower row of two, is image row 0: 10, 20, 77, 255. Image row 1 would have
    // given 120 (0x78) for green.
    EXPECT_EQ(before.word(0, 1), 0x0A144DFFu);
}

TEST_P(TextureLoader, ATextureFromAnImageObjectLoadsButCannotComeBack) {
    auto image = std::make_shared<Image>();
    image->resize({2, 2}, 8);
    Resources& resources = Resources::get();
    // Loaded from the object itself, the texture has neither a source file nor a generator. That
    // the image is still alive when the context is lost does not help it.
    auto view =
        instanceOf(OpenGLTextureLoader::instance().loadFromFile(resources, resources.getLookup(), image, {}).resource);
    ASSERT_TRUE(view);
    // No format was asked for, and the 8-bit image settles it as grey.
    EXPECT_EQ(view->getOptions().format, 3);

    LogCapture log;
    loseContext(true);
    suspendAndResume();
    EXPECT_TRUE(log.contains("OpenGLTextureLoader: unable to resume texture"));
    EXPECT_EQ(view->glName, 0u);
}

TEST_P(TextureLoader, FilesComeBackFromTheirSourceAfterALostContext) {
    // Four different colours, so that a flipped or mirrored picture after the resume would show.
    files().put("pic.png", png(2, 2, PNG_COLOR_TYPE_RGB_ALPHA,
                               {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
    auto pic = load("texture://pic", {{"format", 0}});
    ASSERT_TRUE(pic);
    const Pixels before = draw(*pic, 2, 2);
    loseContext(true);
    suspendAndResume();
    EXPECT_NE(pic->glName, 0u);
    EXPECT_TRUE(gl::testing::imagesMatch(draw(*pic, 2, 2), before, 0, "file_resumed"));

    // A source gone meanwhile is logged and leaves the texture without a GL object.
    files().remove("pic.png");
    LogCapture log;
    // The flag is still set from above, so this is a second loss, now with no file to read from.
    suspendAndResume();
    EXPECT_TRUE(log.contains("OpenGLTextureLoader: unable to resume texture 'texture://pic.png'")) << log.joined();
    EXPECT_EQ(pic->glName, 0u);
}

// ---------------------------------------------------------------------------------
// PVR files

// Row 0 of the file is the bottom of the picture.
std::vector<uint8_t> quadrantsPvr() { return engine::testing::pvrtcQuadrants64(); }

TEST_P(TextureLoader, APvrtcTextureDrawnShowsItsFourQuadrants) {
    files().put("quads.pvr", quadrantsPvr());
    // Makes sure the data is decoded in software here: with the key true, the compressed data
    // would go to GL as it is.
    ASSERT_FALSE(DeviceInfo::instance().getBool("opengl.pvrtc_supported").value_or(false));
    auto quads = load("texture://quads");
    ASSERT_TRUE(quads);
    EXPECT_EQ(quads->getSize(), (Vector2<int>{64, 64}));
    const Pixels pixels = draw(*quads, 64, 64);
    // The probes are the middles of the 32x32 quadrants. The read-back counts rows from the top,
    // so y 48 is in the lower half.
    EXPECT_EQ(pixels.word(16, 48), 0xFF0000FFu);  // bottom-left
    EXPECT_EQ(pixels.word(48, 48), 0x00FF00FFu);  // bottom-right
    EXPECT_EQ(pixels.word(16, 16), 0x0000FFFFu);  // top-left
    EXPECT_EQ(pixels.word(48, 16), 0xFFFFFFFFu);  // top-right
}

TEST_P(TextureLoader, UncompressedPvrFilesUploadAsTheyAre) {
    struct Row {
        const char* name;
        uint32_t type;
        // The bytes as they stand in the file, with 16-bit texels low byte first. {0x00, 0xF8} is
        // 0xF800, all five red bits set; {0x0F, 0xF0} is 0xF00F, full red and full alpha. Both are
        // drawn as 0xFF0000FF.
        std::vector<uint8_t> texel;
        uint32_t expected;
    } rows[] = {
        {"rgba8888", 0x12, {10, 20, 30, 40}, 0x0A141E28},
        {"rgb888", 0x15, {10, 20, 30}, 0x0A141EFF},
        {"rgb565", 0x13, {0x00, 0xF8}, 0xFF0000FF},
        {"rgba4444", 0x10, {0x0F, 0xF0}, 0xFF0000FF},
    };
    for (const Row& r : rows) {
        PvrHeader h;
        h.flags = r.type;
        h.width = h.height = 2;
        std::vector<uint8_t> data;
        // Four copies of the texel fill the 2x2 picture.
        for (int i = 0; i < 4; ++i) data.insert(data.end(), r.texel.begin(), r.texel.end());
        files().put(std::string(r.name) + ".pvr", engine::testing::pvrFile(h, data));
        auto view = load(("texture://" + std::string(r.name)).c_str());
        ASSERT_TRUE(view) << r.name;
        EXPECT_EQ(view->getSize(), (Vector2<int>{2, 2})) << r.name;
        EXPECT_TRUE(gl::testing::imagesMatch(draw(*view, 2, 2), Pixels::filled(2, 2, r.expected), 0,
                                             std::string("pvr_") + r.name));
    }
}

TEST_P(TextureLoader, AnInvalidPvrFileIsRefusedAndNotHandled) {
    std::vector<uint8_t> forty(40, 0);
    forty[0] = 52;
    files().put("short.pvr", forty);
    const std::vector<uint8_t> whole = quadrantsPvr();
    // The header is whole and the data one byte short, which is enough for a refusal.
    files().put("cut.pvr", std::vector<uint8_t>(whole.begin(), whole.end() - 1));
    LogCapture log;
    for (const char* uri : {"texture://short.pvr", "texture://cut.pvr"}) {
        OpenGLTextureLoader& loader = OpenGLTextureLoader::instance();
        Resources& resources = Resources::get();
        const ResourceLoader::Result result = loader.load(resources, resources.getLookup(), URI(uri), URI(uri), {});
        EXPECT_FALSE(result.resource || result.handled) << uri;
    }
    // One message for each of the two files.
    EXPECT_EQ(log.count("OpenGLTextureLoader: PVR data is invalid or not latest version"), 2u) << log.joined();
}

// Mesa has no PVRTC: forcing the key true sends the data to GL, which answers
// GL_INVALID_ENUM, and the load is refused instead of showing nothing.
TEST_P(TextureLoader, ADriverThatRefusesTheCompressedUploadRefusesTheLoad) {
    DeviceInfo::instance().set("opengl.pvrtc_supported", true);
    files().put("quads.pvr", quadrantsPvr());
    LogCapture log;
    EXPECT_FALSE(load("texture://quads"));
    EXPECT_TRUE(log.contains("GL_INVALID_ENUM")) << log.joined();
}

// Without a context: the calls on the recording layer.
class TextureLoaderCalls : public ::testing::Test {
protected:
    TextureFiles m_files;
};

TEST_F(TextureLoaderCalls, PvrtcWithHardwareSupportGoesToGLOneCompressedUploadPerLevel) {
    DeviceInfo::instance().set("opengl.pvrtc_supported", true);
    m_files.put("big.pvr",
                engine::testing::pvrFile(pvrtcHeader(0x19, 512, 512, 9, 174848), std::vector<uint8_t>(174848)));
    // There is no context to take GL calls, so the layer has to be in place before the load. Its
    // argument is the API's major version.
    RecordingLayer layer(2);
    auto big = instanceOf(Resources::get().load(URI("texture://big")));
    ASSERT_TRUE(big);
    const std::vector<RecordingLayer::Call> uploads = layer.callsOf("glCompressedTexImage2D");
    ASSERT_EQ(uploads.size(), 10u) << layer.text();
    // Four bits per pixel make half the pixel count in bytes, 512 x 512 / 2 = 131072, down to 32
    // for 8x8. Smaller levels still take 32 each. The ten sizes add up to the 174848 bytes in the
    // file.
    const int64_t sizes[] = {131072, 32768, 8192, 2048, 512, 128, 32, 32, 32, 32};
    for (size_t level = 0; level < uploads.size(); ++level) {
        const int64_t side = int64_t(512 >> level);
        // 3553 is GL_TEXTURE_2D and 35840 is 0x8C00, the opaque PVRTC format at 4 bits per pixel.
        EXPECT_EQ(uploads[level].text(), "glCompressedTexImage2D(3553, " + std::to_string(level) + ", 35840, " +
                                             std::to_string(side) + ", " + std::to_string(side) + ", 0, " +
                                             std::to_string(sizes[level]) + ", ptr)");
    }
    EXPECT_TRUE(layer.callsOf("glTexImage2D").empty());
    // No option asked for mipmaps: the levels in the file switch them on, and the view's filter
    // follows.
    EXPECT_TRUE(big->getOptions().mipmaps);
    EXPECT_EQ(big->getFilter(), TextureResource::LinearMipmapNearest);
    EXPECT_EQ(big->getSize(), (Vector2<int>{512, 512}));
    EXPECT_EQ(big->getAllocatedSize(), (Vector2<int>{512, 512}));
}

TEST_F(TextureLoaderCalls, PvrtcWithAlphaUsesTheRgbaFormatsAtBothRates) {
    DeviceInfo::instance().set("opengl.pvrtc_supported", true);
    // The trailing 0xFF in the header is what announces alpha. o2 leaves it out and gets an opaque
    // format from otherwise the same header as a2.
    m_files.put("a4.pvr", engine::testing::pvrFile(pvrtcHeader(0x19, 8, 8, 0, 32, 0xFF), std::vector<uint8_t>(32)));
    m_files.put("a2.pvr", engine::testing::pvrFile(pvrtcHeader(0x18, 8, 8, 0, 32, 0xFF), std::vector<uint8_t>(32)));
    m_files.put("o2.pvr", engine::testing::pvrFile(pvrtcHeader(0x18, 8, 8, 0, 32), std::vector<uint8_t>(32)));
    RecordingLayer layer(2);
    ASSERT_TRUE(Resources::get().load(URI("texture://a4")));
    ASSERT_TRUE(Resources::get().load(URI("texture://a2")));
    ASSERT_TRUE(Resources::get().load(URI("texture://o2")));
    const auto uploads = layer.callsOf("glCompressedTexImage2D");
    ASSERT_EQ(uploads.size(), 3u);
    // The standard PVRTC values: 0x8C02 is RGBA at 4 bits per pixel, 0x8C03 RGBA at 2, and 0x8C01
    // RGB at 2.
    EXPECT_EQ(uploads[0].arg(2), 0x8C02);
    EXPECT_EQ(uploads[1].arg(2), 0x8C03);
    EXPECT_EQ(uploads[2].arg(2), 0x8C01);
    // 8x8 at 2 bpp counts as 16x8.
    EXPECT_EQ(uploads[2].arg(6), 32);
}

TEST_F(TextureLoaderCalls, PvrtcWithoutHardwareSupportUploadsTheDecodedTopLevel) {
    DeviceInfo::instance().set("opengl.pvrtc_supported", false);
    // With no context to tell the version, it is set by hand to match the recording layer's.
    DeviceInfo::instance().set("opengl.version.major", 2);
    m_files.put("big.pvr",
                engine::testing::pvrFile(pvrtcHeader(0x19, 512, 512, 9, 174848), std::vector<uint8_t>(174848)));
    for (bool mipmaps : {false, true}) {
        RecordingLayer layer(2);
        auto big = instanceOf(Resources::get().load(URI("texture://big"), ResourceOptions{{"mipmaps", mipmaps}}));
        ASSERT_TRUE(big);
        EXPECT_TRUE(layer.callsOf("glCompressedTexImage2D").empty());
        const auto uploads = layer.callsOf("glTexImage2D");
        // The file holds ten levels, yet only the top one is decoded and sent, as RGBA bytes (6408
        // and 5121).
        ASSERT_EQ(uploads.size(), 1u) << layer.text();
        EXPECT_EQ(uploads[0].text(), "glTexImage2D(3553, 0, 6408, 512, 512, 0, 6408, 5121, ptr)");
        EXPECT_EQ(big->getOptions().mipmaps, mipmaps);
        // Without hardware support the option decides on mipmaps, not the file, and GL builds the
        // lower levels from the decoded one.
        EXPECT_EQ(layer.callsOf("glGenerateMipmap").size(), mipmaps ? 1u : 0u);
        // Clears the URI for the next round, which must load the file again with its own options
        // instead of sharing this round's texture.
        Resources::get().unloadAll();
    }
}

}  // namespace
}  // namespace engine::texture_loader_tests
