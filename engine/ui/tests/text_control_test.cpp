// The Text control over the recording renderer: when it lays its text out again and
// when it only changes the material, the mesh it builds from the texture's quads, and
// the device scale it takes from the UI camera. Styles come from the text tests'
// database (DejaVu Sans), textures from the CPU stand-in of the image loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/localization/lstring.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/text_texture.h"
#include "engine/ui/testing/ui_test_kit.h"
#include "engine/ui/text_control.h"

namespace engine::ui_testing {
namespace {

using renderer::testing::RecordingMaterialBinding;
using renderer::testing::TestSpriteMaterial;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixture for the Text control tests. SetUp puts the recording image loader, mesh buffers and
// materials in place before the scene is built, so each text spawned later draws into objects the
// tests can read back. The helpers then look at one text from three sides: its mesh, the constants
// written to its material, and its material's path.
class TextControl : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A failed mount ends SetUp here, and gtest then skips the test body, so no test runs with
        // a null `images` or an unbuilt scene. TearDown still runs.
        ASSERT_TRUE(mountTextDatabase(ENGINE_TEXT_DATABASE, scripts.path()));
        images = &engine::testing::ImageLoaderStub::install();
        buffers.install(Resources::get());
        installRecordingTextMaterials();
        DeviceInfo::instance().set("display.scale", 1.0f);
        // Screen 320 x 480 over a world of 160 x 240: two pixels per unit.
        scene = buildUiScene(engine, {160, 240});
    }
    void TearDown() override {
        // The display scale lives in a process-wide object and outlasts the test. The device scale
        // test ends on a row that sets it to 0, which the next test would otherwise inherit.
        DeviceInfo::instance().set("display.scale", 1.0f);
        UiTest::TearDown();
    }

    Text* spawnText(ActorBase* parent = nullptr) {
        // Spawned with size 0 x 0, so a size above zero later on can only have come from a layout.
        auto* text = spawnWindow<Text>(parent ? parent : scene.root, {0, 0});
        text->setStyle("body");
        return text;
    }
    // A text laid out with `options`.
    Text* shown(const char* utf8, const TextOptions& options = {}) {
        Text* text = spawnText();
        // Text goes in before options: without options it lays out nothing, so the setOptions
        // below makes the first layout. Callers rely on getLayoutCount() being 1 when this
        // returns.
        text->setText(localization::lstring(utf8));
        text->setOptions(options);
        return text;
    }
    static DynamicMeshResource* meshOf(const Text* text) {
        return DynamicMeshResource::fastCast(text->getMesh().get());
    }
    // Returns the live list inside the current binding, not a copy. Tests clear it through this
    // reference so that a later check sees just the writes made since. Call it again after a
    // material switch instead of keeping the reference.
    static std::vector<std::string>& constantsOf(const Text* text) {
        return RecordingMaterialBinding::fastCast(text->getMaterialBinding().get())->constants;
    }
    static std::string materialOf(const Text* text) { return text->getMaterial()->getUri().path; }

    engine::testing::ImageLoaderStub* images = nullptr;
    engine::testing::RecordingMeshBufferLoader buffers;
    UiScene scene;
};

TEST_F(TextControl, CreatedWithTheTextMaterialAnEmptyTriangleMeshAndNoInput) {
    Text* text = spawnText();
    EXPECT_FALSE(text->getReceiveInput());
    EXPECT_EQ(materialOf(text), "material/default_text");
    DynamicMeshResource* mesh = meshOf(text);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->getPrimitiveType(), HardwareMeshBuffer::TriangleList);
    // 20 bytes are five floats of 4 bytes: three for the position and two for the texture
    // coordinates. The mesh test below reads the vertices back in that layout.
    EXPECT_EQ(mesh->getVertexDescription().stride, 20u);
    EXPECT_EQ(mesh->getVertexCount(), 0u);
    EXPECT_EQ(text->getStyle(), "body");
    ASSERT_TRUE(text->getTextTexture());
    // Every control has a text texture of its own.
    EXPECT_NE(spawnText()->getTextTexture(), text->getTextTexture());
}

TEST_F(TextControl, TextBeforeOptionsLaysOutNothingUntilTheFirstOptions) {
    Text* text = spawnText();
    text->setText(localization::lstring("Hello"));
    EXPECT_EQ(text->getLayoutCount(), 0);
    EXPECT_EQ(meshOf(text)->getVertexCount(), 0u);
    EXPECT_TRUE(near(text->getSize(), {0, 0}));

    text->setOptions({});
    EXPECT_EQ(text->getLayoutCount(), 1);
    // A lambda rather than a stored number, because the quads are replaced when the text changes.
    // Six vertices per quad are two separate triangles, with no index sharing.
    const auto quadVertices = [&] { return uint32_t(6 * text->getTextTexture()->getQuads().size()); };
    EXPECT_GT(quadVertices(), 0u);
    EXPECT_EQ(meshOf(text)->getVertexCount(), quadVertices());
    EXPECT_GT(text->getSize().x, 0);
    // Compared exactly, without a tolerance: the control takes over the texture's width unchanged.
    EXPECT_EQ(text->getSize().x, text->getTextTexture()->getSize().x);
    // The options hold no fontColor here, and the constant is still written, as opaque white.
    EXPECT_THAT(constantsOf(text), Contains("glyph_color=color(1.000000,1.000000,1.000000,1.000000)"));
    EXPECT_TRUE(text->getMaterialBinding()->textures[0]);

    // Each later text lays out again.
    text->setText(localization::lstring("Hello, world"));
    EXPECT_EQ(text->getLayoutCount(), 2);
    EXPECT_EQ(meshOf(text)->getVertexCount(), quadVertices());
}

TEST_F(TextControl, MeshHasSixVerticesPerQuadInTriangleOrder) {
    // An atlas text has a quad per glyph.
    TextOptions atlas;
    atlas.atlasTexture = true;
    Text* text = shown("Hi", atlas);
    const std::vector<TextQuad>& quads = text->getTextTexture()->getQuads();
    // Fatal on purpose: the loop below indexes the mesh by quad, so a wrong count has to stop the
    // test before the raw bytes are read. Two quads give 2 * 6 = 12 vertices and 240 bytes.
    ASSERT_EQ(quads.size(), 2u);
    const DynamicMeshResource* mesh = meshOf(text);
    ASSERT_EQ(mesh->getVertexCount(), 12u);
    ASSERT_EQ(mesh->getVertexByteCount(), 12u * 20);
    const auto* floats = reinterpret_cast<const float*>(mesh->getVertexBytes());
    for (size_t q = 0; q < quads.size(); ++q) {
        const TextQuad& quad = quads[q];
        const float x0 = quad.positionMin.x, y0 = quad.positionMin.y, x1 = quad.positionMax.x, y1 = quad.positionMax.y;
        const float s0 = quad.texCoordMin.x, t0 = quad.texCoordMin.y, s1 = quad.texCoordMax.x, t1 = quad.texCoordMax.y;
        // The two triangles share the diagonal from (x1, y0) to (x0, y1) and turn the same way
        // round, so culling would treat both alike. Changing the order of one row can flip its
        // triangle.
        const float expected[6][5] = {{x0, y0, 0, s0, t0}, {x1, y0, 0, s1, t0}, {x0, y1, 0, s0, t1},
                                      {x0, y1, 0, s0, t1}, {x1, y0, 0, s1, t0}, {x1, y1, 0, s1, t1}};
        // Fields are found at (quad * 6 + vertex) * 5 + field. For quad 1, vertex 2, field 3,
        // which is s0, that is (6 + 2) * 5 + 3 = 43.
        for (int v = 0; v < 6; ++v) {
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(floats[(q * 6 + v) * 5 + c], expected[v][c])
                    << "quad " << q << " vertex " << v << " field " << c;
        }
    }
    // The quads span the text's box, which the control's size scales.
    EXPECT_FLOAT_EQ(quads.front().positionMin.x, -0.5f);
    EXPECT_FLOAT_EQ(quads.back().positionMax.x, 0.5f);
}

TEST_F(TextControl, AColourOnlyChangeSetsTheConstantWithoutLayingOut) {
    TextOptions options;
    options.height = 24;
    Text* text = shown("Hello", options);
    ASSERT_EQ(text->getLayoutCount(), 1);
    // The first layout has already written its constants. Clearing them lets ElementsAre below
    // prove that the colour is the single write of the next setOptions.
    constantsOf(text).clear();

    options.fontColor = Color<float>{1, 0, 0, 1};
    // setOptions takes the whole set, so the height of 24 is passed again. Left out, it would
    // count as a changed height and cause a layout.
    text->setOptions(options);
    EXPECT_EQ(text->getLayoutCount(), 1);
    EXPECT_THAT(constantsOf(text), ElementsAre("glyph_color=color(1.000000,0.000000,0.000000,1.000000)"));
    ASSERT_TRUE(text->getOptions().fontColor);

    // The same colour again is no change; removing it is one.
    constantsOf(text).clear();
    text->setOptions(options);
    EXPECT_THAT(constantsOf(text), IsEmpty());
    // An unset colour differs from a set one, so this writes white again instead of leaving the
    // red in the material.
    options.fontColor.reset();
    text->setOptions(options);
    EXPECT_THAT(constantsOf(text), ElementsAre("glyph_color=color(1.000000,1.000000,1.000000,1.000000)"));
    EXPECT_EQ(text->getLayoutCount(), 1);
}

TEST_F(TextControl, TextureOnlyOptionsAreStoredWithoutAnyChange) {
    const struct {
        const char* name;
        void (*change)(TextOptions&);
    } rows[] = {
        {"max_texture_size",
         [](TextOptions& o) {
             o.maxTextureSize = {64, 64};
         }},
        {"text_size_on_texture_percent", [](TextOptions& o) { o.textSizeOnTexturePercent = 0.5f; }},
        {"atlas_extra_characters", [](TextOptions& o) { o.atlasExtraCharacters = "xyz"; }},
    };
    // Each row gets a new text laid out with default options and then changes one field, so a
    // failure points at that field alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Text* text = shown("Hello");
        const Vector2<float> size = text->getSize();
        // Counted after the first layout, so the comparison below catches a texture made by the
        // option change itself.
        const size_t madeTextures = images->made.size();
        constantsOf(text).clear();
        TextOptions options;
        row.change(options);
        text->setOptions(options);
        EXPECT_EQ(text->getLayoutCount(), 1);
        EXPECT_THAT(constantsOf(text), IsEmpty());
        EXPECT_EQ(images->made.size(), madeTextures);
        EXPECT_TRUE(near(text->getSize(), size));
        // Skipping the layout must not mean dropping the value: the options read back have to hold
        // what was written.
        EXPECT_EQ(text->getOptions().maxTextureSize.x, options.maxTextureSize.x);
        EXPECT_EQ(text->getOptions().textSizeOnTexturePercent, options.textSizeOnTexturePercent);
        EXPECT_EQ(text->getOptions().atlasExtraCharacters, options.atlasExtraCharacters);
    }
}

TEST_F(TextControl, EachLayoutOptionLaysOutAgain) {
    const struct {
        const char* name;
        void (*change)(TextOptions&);
    } rows[] = {
        {"align", [](TextOptions& o) { o.align = 2; }},
        {"height", [](TextOptions& o) { o.height = 30; }},
        {"char_spacing", [](TextOptions& o) { o.charSpacing = 1; }},
        {"line_spacing", [](TextOptions& o) { o.lineSpacing = 2; }},
        {"tab_spacing", [](TextOptions& o) { o.tabSpacing = 2; }},
        {"wrapping", [](TextOptions& o) { o.wrapping = 100; }},
        {"max_width", [](TextOptions& o) { o.maxWidth = 100; }},
        {"max_lines", [](TextOptions& o) { o.maxLines = 2; }},
        {"outline_width", [](TextOptions& o) { o.outlineWidth = 2; }},
        {"atlas_texture", [](TextOptions& o) { o.atlasTexture = true; }},
        {"ok_to_split_line", [](TextOptions& o) { o.okToSplitLine = true; }},
        {"localization_scaling_limit", [](TextOptions& o) { o.localizationScalingLimit = 0.75f; }},
        {"locale_scale_to_top", [](TextOptions& o) { o.localeScaleToTop = true; }},
        {"locale_scale_to_bottom", [](TextOptions& o) { o.localeScaleToBottom = true; }},
        {"scale_to_style_point", [](TextOptions& o) { o.scaleToStylePoint = true; }},
    };
    // One text serves all rows, so the layout count keeps growing. The 15 rows add two layouts
    // each, taking it from 1 to 31.
    Text* text = shown("Hello");
    int layouts = text->getLayoutCount();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TextOptions options;
        row.change(options);
        text->setOptions(options);
        EXPECT_EQ(text->getLayoutCount(), ++layouts);
        // Going back to the defaults is itself a change and lays out. It also makes the next row
        // differ from the current options by its own field alone.
        text->setOptions({});
        EXPECT_EQ(text->getLayoutCount(), ++layouts);
    }
}

TEST_F(TextControl, NonFiniteOptionsTakeTheirDefaultsSoRepeatedWritesLayOutOnce) {
    TextOptions options;
    options.height = 24;
    Text* text = shown("Score", options);
    ASSERT_EQ(text->getLayoutCount(), 1);
    TextOptions broken;
    // NaN never compares equal to itself. Stored as it is, it would look like a change on each
    // write and cause 100 layouts in the loop below.
    broken.height = kNaN;
    broken.lineSpacing = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 100; ++i) {
        text->setOptions(broken);
        frame();
    }
    // The second layout comes from the first write, which takes the height from 24 to its default
    // of 0. The other 99 writes, and the frames between them, add none.
    EXPECT_EQ(text->getLayoutCount(), 2);
    EXPECT_EQ(text->getHeight(), 0.0f);
    EXPECT_EQ(text->getLineSpacing(), 1.0f);
    EXPECT_GT(text->getSize().x, 0);
}

TEST_F(TextControl, MatchLocalizedScaleOnlyLowersTheScale) {
    Text* text = shown("Hello");
    ASSERT_EQ(text->getLocalizedScale(), 1.0f);
    // None of these is below the current scale of 1: 1 is equal, 2 is larger, and a comparison
    // with NaN is false.
    for (float scale : {1.0f, 2.0f, kNaN}) {
        text->setMatchLocalizedScale(scale);
        EXPECT_EQ(text->getLayoutCount(), 1) << scale;
    }
    const float width = text->getSize().x;
    text->setMatchLocalizedScale(0.5f);
    EXPECT_EQ(text->getLayoutCount(), 2);
    EXPECT_EQ(text->getLocalizedScale(), 0.5f);
    EXPECT_LT(text->getSize().x, width);

    // Without options nothing is laid out at all.
    Text* bare = spawnText();
    bare->setText(localization::lstring("Hello"));
    // 0.5 did cause a layout above, so the count of 0 here is due to the missing options and not
    // to the value.
    bare->setMatchLocalizedScale(0.5f);
    EXPECT_EQ(bare->getLayoutCount(), 0);
}

TEST_F(TextControl, FxSwitchesTheMaterialOnlyWhenItChanges) {
    Text* text = shown("Hello");
    // Holding the shared pointer keeps the first binding alive across the material switch, so its
    // texture can still be compared with the one in use afterwards.
    const std::shared_ptr<MaterialBinding> binding = text->getMaterialBinding();
    constantsOf(text).clear();
    text->setFx({});
    EXPECT_EQ(text->getMaterialBinding(), binding);
    EXPECT_THAT(constantsOf(text), IsEmpty());

    TextFx fx;
    fx.drop_shadow = true;
    fx.shadow_offset = {2, -2};
    fx.shadow_color = {0, 0, 1, 0.5f};
    text->setFx(fx);
    EXPECT_EQ(materialOf(text), "material/default_text_shadowed");
    // The glyph texture is carried over to the shadowed material. No layout runs here to supply it
    // again, as the count further down shows.
    EXPECT_EQ(text->getMaterialBinding()->textures[0], binding->textures[0]);
    // The glyph colour is written again along with the shadow constants, although it did not
    // change, because the material did. ElementsAre also fixes the order of the three.
    EXPECT_THAT(constantsOf(text), ElementsAre("glyph_color=color(1.000000,1.000000,1.000000,1.000000)",
                                               "shadow_color=color(0.000000,0.000000,1.000000,0.500000)",
                                               "shadow_offset=v2(2.000000,-2.000000)"));
    EXPECT_EQ(text->getLayoutCount(), 1);

    // Off again: the plain material, no shadow constants.
    text->setFx({});
    EXPECT_EQ(materialOf(text), "material/default_text");
    EXPECT_THAT(constantsOf(text), ElementsAre("glyph_color=color(1.000000,1.000000,1.000000,1.000000)"));
}

TEST_F(TextControl, OutlinesGiveTheSecondTextureAndTheOutlineColour) {
    TextOptions options;
    options.outlineWidth = 2;
    options.outlineColor = Color<float>{0, 0, 0, 1};
    Text* text = shown("Hello", options);
    EXPECT_TRUE(text->getMaterialBinding()->textures[1]);
    EXPECT_THAT(constantsOf(text), Contains("outline_color=color(0.000000,0.000000,0.000000,1.000000)"));

    // Without outlines slot 1 is emptied and no outline colour is set.
    constantsOf(text).clear();
    // Dropping the outline width is a layout change, so this goes through a full layout. A texture
    // left in slot 1 would still be bound for a text that has no outline.
    text->setOptions({});
    EXPECT_FALSE(text->getMaterialBinding()->textures[1]);
    EXPECT_THAT(constantsOf(text), ElementsAre("glyph_color=color(1.000000,1.000000,1.000000,1.000000)"));
}

TEST_F(TextControl, ATextWithoutQuadsEmptiesTheMeshAndKeepsTheSize) {
    Text* text = shown("Hello");
    const Vector2<float> size = text->getSize();
    ASSERT_GT(meshOf(text)->getVertexCount(), 0u);
    text->setText(localization::lstring(""));
    // An empty text counts as a layout even though it yields no quads. The size of "Hello" stays,
    // so the control does not collapse to zero.
    EXPECT_EQ(text->getLayoutCount(), 2);
    EXPECT_EQ(meshOf(text)->getVertexCount(), 0u);
    EXPECT_TRUE(near(text->getSize(), size));
}

TEST_F(TextControl, WithoutAStyleTheMeshStaysEmpty) {
    // Spawned directly, since spawnText would already give it the style "body".
    auto* text = spawnWindow<Text>(scene.root, {0, 0});
    text->setStyle("no_such_style");
    text->setText(localization::lstring("Hello"));
    text->setOptions({});
    // An unknown name is not remembered: the style reads as empty, not as the name that was asked
    // for.
    EXPECT_EQ(text->getStyle(), "");
    EXPECT_EQ(meshOf(text)->getVertexCount(), 0u);
    // A style given later shows the text at its next layout.
    text->setStyle("body");
    text->setText(localization::lstring("Hello"));
    EXPECT_GT(meshOf(text)->getVertexCount(), 0u);
}

// In these rows scale.x is the pixels per unit of height, multiplied by "display.scale" when the
// viewport covers the camera's screen. scale.y is the density across divided by the density down.
// For the wide world that is 480 / 240 = 2 and (320 / 320) / 2 = 0.5. For the smaller viewport it
// is 240 / 240 = 1 and (100 / 160) / 1 = 0.625, with the display scale of 3 ignored.
TEST_F(TextControl, DeviceScaleFromTheCameraViewportOrTheDisplayScale) {
    const float nan = kNaN;
    const struct {
        const char* name;
        Vector2<float> world, viewport, cameraScreen;
        float displayScale;
        // The expected return value. When it is false the scale has to read {1, 1}.
        bool ok;
        Vector2<float> scale;
    } rows[] = {
        // Viewport covering the camera's screen: the engine's screen and "display.scale".
        {"full viewport", {160, 240}, {320, 480}, {320, 480}, 1, true, {2, 1}},
        {"full viewport, display scale 2", {160, 240}, {320, 480}, {320, 480}, 2, true, {4, 1}},
        {"wide world", {320, 240}, {320, 480}, {320, 480}, 1, true, {2, 0.5f}},
        // A smaller viewport is used directly; "display.scale" plays no part.
        {"smaller viewport", {160, 240}, {100, 240}, {320, 480}, 3, true, {1, 0.625f}},
        {"empty viewport", {160, 240}, {0, 0}, {320, 480}, 1, false, {1, 1}},
        {"zero world", {0, 240}, {320, 480}, {320, 480}, 1, false, {1, 1}},
        {"negative world", {160, -240}, {320, 480}, {320, 480}, 1, false, {1, 1}},
        {"NaN world", {nan, 240}, {320, 480}, {320, 480}, 1, false, {1, 1}},
        {"infinite world", {160, std::numeric_limits<float>::infinity()}, {320, 480}, {320, 480}, 1, false, {1, 1}},
        {"NaN viewport", {160, 240}, {nan, 480}, {320, 480}, 1, false, {1, 1}},
        {"NaN camera screen", {160, 240}, {320, 480}, {320, nan}, 1, false, {1, 1}},
        {"zero display scale", {160, 240}, {320, 480}, {320, 480}, 0, false, {1, 1}},
    };
    // The same text runs through all rows, so order matters: "empty viewport" follows a row that
    // left {1, 0.625}, and its {1, 1} shows that a failure resets the scale instead of keeping the
    // last good one.
    Text* text = spawnText();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        scene.camera->setWorldSize(row.world);
        scene.camera->setViewportSize(row.viewport);
        scene.camera->setScreenSize(row.cameraScreen);
        DeviceInfo::instance().set("display.scale", row.displayScale);
        // Called directly, so the rows need neither text nor options. It has to come before
        // getDeviceScale, which reads the result it stores.
        EXPECT_EQ(text->calculateTextureDeviceScale(), row.ok);
        EXPECT_TRUE(near(text->getDeviceScale(), row.scale, 1e-5f));
    }
}

TEST_F(TextControl, WithoutRootWindowOrCameraItLaysOutAtScaleOneAndRetries) {
    // Not under a root window: a child of the game, not of its window tree.
    auto* loose = new Text;
    ActorBase::spawn(scene.game, loose);
    loose->setStyle("body");
    loose->setText(localization::lstring("Hello"));
    loose->setOptions({});
    // Finding no root window costs the device scale but not the layout: the text is still measured
    // and gets a size.
    EXPECT_EQ(loose->getLayoutCount(), 1);
    EXPECT_TRUE(near(loose->getDeviceScale(), {1, 1}));
    // The width at scale 1, kept as the reference for the text laid out at scale 2 below.
    const float looseWidth = loose->getSize().x;
    EXPECT_GT(looseWidth, 0);
    EXPECT_TRUE(log.contains("Could not get root window of Text control"));

    // Under the root window whose camera is gone, then back.
    scene.root->setCamera(nullptr);
    Text* text = spawnText();
    text->setText(localization::lstring("Hello"));
    text->setOptions({});
    EXPECT_TRUE(near(text->getDeviceScale(), {1, 1}));
    EXPECT_TRUE(log.contains("No UI Camera set on the root window"));
    scene.root->setCamera(scene.camera);
    // The same string again still lays out, and that layout is what looks for the camera a second
    // time.
    text->setText(localization::lstring("Hello"));
    EXPECT_TRUE(near(text->getDeviceScale(), {2, 1}));
    // The size stays in UI units whatever the density.
    EXPECT_NEAR(text->getSize().x, looseWidth, looseWidth * 0.1f);

    // Once found, the scale stays: a camera that goes later changes nothing.
    scene.root->setCamera(nullptr);
    // Compare the fallback above: a scale of 1 from a failed search is tried again at the next
    // layout, while one that was found is kept.
    text->setText(localization::lstring("Hello!"));
    EXPECT_TRUE(near(text->getDeviceScale(), {2, 1}));
}

TEST_F(TextControl, SetStyleRebuildsFromTheCurrentQuads) {
    Text* text = shown("Hello");
    // The mesh is emptied directly, without telling the control, so vertices seen after setStyle
    // can only have been put there by setStyle.
    meshOf(text)->clear();
    meshOf(text)->flush();
    ASSERT_EQ(meshOf(text)->getVertexCount(), 0u);
    text->setStyle("body");
    // The quads are still those of the first layout, and the unchanged layout count confirms that
    // the mesh was refilled from them without measuring the text again.
    EXPECT_EQ(meshOf(text)->getVertexCount(), 6 * text->getTextTexture()->getQuads().size());
    EXPECT_EQ(text->getLayoutCount(), 1);
}

}  // namespace
}  // namespace engine::ui_testing
