// The twenty builtin fixed-function materials: their settings, the commands
// their drawing functions write, and their pixels on a live ES 1.1 context
// (probes at region centres, small tolerance). Text textures are faked with
// alpha-only textures of one coverage value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/opengl/tests/pixel_scene.h"
#include "engine/resources/resources.h"

namespace engine::es1_tests {

using gl::testing::Pixels;
using gl::testing::RecordingLayer;
using pixel_scene::near;
using pixel_scene::px;
using pixel_scene::py;
using pixel_scene::TextCase;
using Material = OpenGLFixedFunctionMaterial;
using Binding = OpenGLFixedFunctionMaterialBinding;

// Defines the presets and installs the loader on every call, so it also works straight after
// resetProcessWideObjects(). A failed load or a resource of another class comes back as null,
// which callers have to check.
std::shared_ptr<Material> builtin(const std::string& path) {
    renderer::defineMaterialPresets();
    OpenGLFixedFunctionMaterialLoader::instance().install();
    return Material::fastCastShared(Resources::get().load(URI("builtin", "material/" + path)));
}

// ---- Settings ----

TEST(Es1BuiltinMaterials, SettingsOfEveryBuiltin) {
    // One row per builtin. Path and name are separate columns because they don't always
    // correspond: default_pointsprites is expected to carry the name default/transparent.
    struct Row {
        const char* path;
        const char* name;
        int32_t queue;
        int32_t blend;
        bool fog;
        const char* constants;
    } rows[] = {
        {"default_background", "default/background", 40, 0, false, ""},
        {"default_opaque", "default/opaque", 80, 0, false, ""},
        {"default_sky", "default/sky", 120, 0, false, ""},
        {"default_transparent", "default/transparent", 200, 1, false, ""},
        {"default_transparent_additive", "default/transparent_additive", 200, 3, false, ""},
        {"default_transparent_backface_culling", "default/transparent_backface_culling", 200, 1, false, ""},
        {"default_transparent_splitalphachannel", "default/default_transparent_splitalphachannel", 200, 2, false, ""},
        {"default_opaque_overlay", "default/opaque_overlay", 240, 0, false, ""},
        {"default_lines", "default/lines", 200, 1, false, "width:f32 "},
        {"default_lines_smooth", "default/lines_smooth", 200, 1, false,
         "width:f32 stipple_pattern:i32 stipple_factor:i32 "},
        {"default_basic_wireframe", "default/basic_wireframe", 200, 1, false, ""},
        {"default_pointsprites", "default/transparent", 200, 1, false, "attenuation:v3f point_size:f32 "},
        {"default_pointsprites_additive", "default/default_pointsprites_additive", 200, 3, false,
         "attenuation:v3f point_size:f32 "},
        {"default_skyplane", "default/default_skyplane", 120, 0, false, ""},
        {"default_opaque_fog", "default/opaque_fog", 80, 0, true,
         "fog_falloff_mode:i32 fog_density:f32 fog_distances:v2f fog_color:colorf "},
        {"default_transparent_fog", "default/transparent_fog", 200, 1, true,
         "fog_falloff_mode:i32 fog_density:f32 fog_distances:v2f fog_color:colorf "},
        {"default_transparent_additive_fog", "default/transparent_additive_fog", 200, 3, true,
         "fog_falloff_mode:i32 fog_density:f32 fog_distances:v2f fog_color:colorf "},
        {"default_transparent_backface_culling_fog", "default/transparent_backface_culling_fog", 200, 1, true,
         "fog_falloff_mode:i32 fog_density:f32 fog_distances:v2f fog_color:colorf "},
        {"default_text", "default/text", 200, 1, false, "glyph_color:colorf outline_color:colorf "},
        {"default_text_shadowed", "default/text_shadowed", 200, 1, false,
         "glyph_color:colorf outline_color:colorf shadow_color:colorf shadow_offset:v2f "},
    };
    // Fails when a row is added or lost, so the table can't quietly cover fewer materials.
    EXPECT_EQ(std::size(rows), 20u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        auto m = builtin(row.path);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->properties.name, row.name);
        EXPECT_EQ(m->properties.renderQueue, row.queue);
        EXPECT_EQ(m->properties.blendMode, row.blend);
        EXPECT_EQ(m->fogEnabled, row.fog);
        std::string constants;
        // Joins the named constants in their stored order as "name:kind ", each with a trailing
        // space, so order and type are checked along with the name. Slots without a name are
        // passed over.
        for (const auto& c : m->constants)
            if (c.name)
                constants += std::string(c.name) + ":" + FixedFunctionConstant::kindName(c.defaultValue.kind) + " ";
        EXPECT_EQ(constants, row.constants);
    }
    // The overlay has no depth columns in the table, so its depth settings are checked separately.
    auto overlay = builtin("default_opaque_overlay");
    EXPECT_FALSE(overlay->properties.depthWrite);
    EXPECT_EQ(overlay->properties.depthTest, 0);
}

// ---- Streams ----

SolidTexture fakeTextureWithName() {
    // A texture without loader or picture, enough for a stream that only mentions its name. In the
    // tests below the first one made shows up as name 1 and the second as name 2, so the order in
    // which they are declared matters.
    SolidTexture out;
    out.texture = std::make_shared<OpenGLTexture>(nullptr);
    out.view = std::make_shared<OpenGLTextureInstance>(nullptr, out.texture.get());
    out.view->refresh();
    return out;
}

// Renders one item with one builtin material and gives the stream as text, without a real context.
// The recording layer is the first member, so it is in place before the material and binding are
// made and outlives them. The item points at other members, so a run has to stay where it was
// built.
struct StreamRun {
    RecordingLayer recording;
    FixedMesh mesh;
    renderer::CameraMatrices camera;
    RenderBatch batch;
    std::shared_ptr<Material> material;
    std::shared_ptr<Binding> binding;
    RenderItem item;

    explicit StreamRun(const char* path) : material(builtin(path)) {
        setPixelCamera(camera, 256, 256);
        binding = Binding::fastCastShared(material->createBinding());
        item.binding = binding.get();
        item.material = material.get();
        item.mesh = &mesh;
    }
    // The lines the run writes after the material state.
    // Each batch counts as executed, so texture parameters stay cached.
    std::string render() {
        batch.lastExecution = RenderBatch::Execution{};
        batch.reset();
        material->render(batch, camera, {&item});
        std::string text = streamLines(batch);
        // The DepthBias line is the last of the material state, and the text after its line end is
        // returned. If there is no such line, both searches give npos, npos + 1 wraps to 0 and the
        // whole text comes back, so a comparison fails with everything in view.
        const size_t start = text.find("DepthBias");
        return text.substr(text.find('\n', start) + 1);
    }
};

// The draw of the fixture mesh, shared by the expected streams. A vertex is 12 bytes of position
// followed by 8 bytes of texture coordinates, which gives the offset 12 and the stride 20.
const char* const kMeshDraw =
    "SetVertexDescription stride=20 vertex<type=6,count=3,offset=0,size=12> "
    "tex_coord<type=6,count=2,offset=12,size=8>\n"
    "BindIndexBuffer name=2\n"
    "BindVertexBuffer name=1\n"
    "DrawElements primitive=5 index_width=2 count=6 offset=0\n";

// Compares the whole stream, so it also fixes the order: the capabilities are enabled before the
// draw and disabled after it, which keeps them from leaking into the next material. The width was
// not set and shows its default of 1.
TEST(Es1BuiltinMaterials, StippledLines) {
    StreamRun run("default_lines_smooth");
    run.binding->setNamedConstant("stipple_pattern", int32_t(0x00FF));
    run.binding->setNamedConstant("stipple_factor", int32_t(2));
    EXPECT_EQ(run.render(), std::string("Enable capability=5\n"
                                        "ModelViewMatrix\n"
                                        "Color rgba=(1 1 1 1)\n"
                                        "Enable capability=4\n"
                                        "LineStipple factor=2 pattern=0x00ff\n"
                                        "LineWidth width=1\n"
                                        "DisableAllTextureUnits\n") +
                                kMeshDraw +
                                "Disable capability=4\n"
                                "Disable capability=5\n"
                                "Disable capability=4\n");
    // Pattern 0: plain lines.
    run.binding->setNamedConstant("stipple_pattern", int32_t(0));
    // The binding keeps its constants from one run to the next. The factor is still 2 here, so it
    // is the pattern of 0 alone that drops the LineStipple command.
    run.binding->setNamedConstant("width", 3.0f);
    // render() starts the batch afresh each time, so calling it twice in a row gives the stream of
    // one run and not of two.
    EXPECT_EQ(run.render().find("LineStipple"), std::string::npos);
    EXPECT_NE(run.render().find("LineWidth width=3\n"), std::string::npos);
}

// Both materials change state that outlives a draw, the wireframe a capability and the sky plane
// the camera matrices, and both must put it back after their last draw.
TEST(Es1BuiltinMaterials, WireframeAndSkyPlaneBracketTheirRuns) {
    StreamRun wire("default_basic_wireframe");
    EXPECT_EQ(wire.render(),
              std::string("Enable capability=6\nLineWidth width=1\nModelViewMatrix\nColor rgba=(1 1 1 1)\n"
                          "DisableAllTextureUnits\n") +
                  kMeshDraw + "Disable capability=6\n");

    StreamRun sky("default_skyplane");
    const std::string text = sky.render();
    // Only the record names are compared here, from DepthBias on; the matrices themselves are read
    // out of the same batch below. The Matrices record appears twice, before and after the draw.
    EXPECT_EQ(streamNames(sky.batch).substr(streamNames(sky.batch).find("DepthBias")),
              "DepthBias\nMatrices\nModelViewMatrix\nColor\nModelViewMatrix\nDisableAllTextureUnits\n"
              "SetVertexDescription\nBindIndexBuffer\nBindVertexBuffer\nDrawElements\nMatrices\n");
    // The first block has identity projections, the last is the camera's own.
    renderer::RenderStreamWalker walker(sky.batch);
    // Walks the batch that render() filled and collects the block of each Matrices record, which
    // has opcode 0. The two expected blocks are the replaced camera and the restored one.
    renderer::RenderRecord record;
    std::vector<renderer::CameraMatricesBlock> blocks;
    while (walker.next(record))
        if (record.opcode == 0) blocks.push_back(renderer::readRecord<render_records::Matrices>(record).block);
    ASSERT_EQ(blocks.size(), 2u);
    const Matrix4 identity = Matrix4::identity();
    // Compared byte for byte, so the projection must be exactly the identity and not merely close
    // to it.
    EXPECT_EQ(std::memcmp(&blocks[0].projection, &identity, sizeof(Matrix4)), 0);
    EXPECT_EQ(std::memcmp(&blocks[0].inverseProjection, &identity, sizeof(Matrix4)), 0);
    // Only the projections are replaced; the view stays that of the camera.
    EXPECT_EQ(std::memcmp(&blocks[0].view, &sky.camera.block.view, sizeof(Matrix4)), 0);
    // The last block must equal the camera's in full, or whatever is drawn after the sky would use
    // the identity projection.
    EXPECT_EQ(std::memcmp(&blocks[1], &sky.camera.block, sizeof blocks[1]), 0);
}

// Checks that point sprites draw nothing without a texture, and how the camera's scale enters the
// attenuation.
TEST(Es1BuiltinMaterials, PointSprites) {
    StreamRun run("default_pointsprites");
    // Without a texture only the run's own records remain.
    EXPECT_EQ(run.render(), "Enable capability=7\nModelViewMatrix\nColor rgba=(1 1 1 1)\nDisable capability=7\n");

    SolidTexture texture = makeSolidTexture(0xFFFFFFFFu);
    run.binding->setTexture(0, texture.view);
    run.binding->setNamedConstant("attenuation", Vector3<float>{8, 0.5f, 0.25f});
    run.binding->setNamedConstant("point_size", 16.0f);
    // Only the first attenuation term changes, by the square of the scale: at 2 pixels per unit 8
    // becomes 8 / (2 * 2) = 2, while 0.5 and 0.25 stay. The scale 1e-30 is not zero, but its
    // square is too small for a float and becomes 0, so it belongs with the degenerate cases.
    struct Row {
        float unitsToPixels;
        const char* expected;
    } rows[] = {
        {2, "PointParameters attenuation=(2 0.5 0.25) size=16\n"},
        // A degenerate camera leaves the attenuation as given.
        {0, "PointParameters attenuation=(8 0.5 0.25) size=16\n"},
        {NAN, "PointParameters attenuation=(8 0.5 0.25) size=16\n"},
        {1e-30f, "PointParameters attenuation=(8 0.5 0.25) size=16\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unitsToPixels);
        // Written straight into the camera block, which the next render() reads; the binding stays
        // the same for all rows.
        run.camera.block.worldUnitsToPixels.x = row.unitsToPixels;
        EXPECT_NE(run.render().find(row.expected), std::string::npos) << run.render();
    }
}

TEST(Es1BuiltinMaterials, FogAndSplitAlpha) {
    StreamRun fog("default_transparent_fog");
    fog.binding->setNamedConstant("fog_falloff_mode", int32_t(2));
    fog.binding->setNamedConstant("fog_distances", Vector2<float>{5, 50});
    fog.binding->setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
    // The density was not set and appears with its default of 1; the other values are those given
    // above. The text runs on into the next record, so the place of the fog command just before
    // the texture units is checked too.
    EXPECT_NE(fog.render().find("Fog mode=2 density=1 start=5 end=50 rgba=(0 0 1 1)\nDisableAllTextureUnits\n"),
              std::string::npos);

    StreamRun split("default_transparent_splitalphachannel");
    // Without textures the material writes its matrix and colour but no draw.
    EXPECT_EQ(split.render(), "ModelViewMatrix\nColor rgba=(1 1 1 1)\n");
    SolidTexture colour = fakeTextureWithName(), alpha = fakeTextureWithName();
    split.binding->setTexture(0, colour.view);
    EXPECT_NE(split.render().find("ResetTextureUnits\n"), std::string::npos);
    // The second texture turns the stream into two units. Colour was made first and so has name 1
    // on unit 0, and alpha has name 2 on unit 1.
    split.binding->setTexture(1, alpha.view);
    const std::string text = split.render();
    EXPECT_NE(text.find("TextureUnit unit=0 env=default\nBindTexture name=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TextureUnit unit=1 env=(32003005 02121230)\nBindTexture name=2\n"), std::string::npos) << text;
}

// The text materials choose their passes by the number of texture units: everything in one draw on
// 8 units, outline and glyphs in separate draws on 2. Both materials run on both counts.
TEST(Es1BuiltinMaterials, TextPassesByTextureUnits) {
    for (int units : {8, 2}) {
        SCOPED_TRACE(units);
        // Starts each round with fresh process-wide objects, so nothing set up for the earlier
        // unit count carries over. The key must be set after this and before the materials are
        // loaded.
        engine::testing::resetProcessWideObjects();
        DeviceInfo::instance().set("opengl.textures.num_units", units);
        // Two recording layers nest here. The later one is in front, and the two end in reverse
        // order at the close of the loop body.
        StreamRun text("default_text"), shadowed("default_text_shadowed");
        SolidTexture glyph = fakeTextureWithName(), outline = fakeTextureWithName();
        for (StreamRun* run : {&text, &shadowed}) {
            run->binding->setTexture(0, glyph.view);
            run->binding->setTexture(1, outline.view);
            run->binding->setNamedConstant("glyph_color", Color<float>{1, 0.5f, 0, 1});
        }
        // A shadow of alpha 0 draws exactly like plain text (once both have sent
        // their texture parameters).
        text.render(), shadowed.render();
        EXPECT_EQ(shadowed.render(), text.render());
        const std::string lines = text.render();
        size_t drawCount = 0;
        // Each search goes on one character after the last hit, so every draw is counted once and
        // the loop ends at npos.
        for (size_t at = lines.find("DrawElements"); at != std::string::npos; at = lines.find("DrawElements", at + 1))
            ++drawCount;
        if (units == 8) {
            EXPECT_EQ(drawCount, 1u);
            // One draw takes four units: the outline texture is bound on units 0, 1 and 3 and the
            // glyph texture on unit 2, where the glyph colour 1, 0.5, 0 appears as the constant.
            // The units after 3 are switched off so that none left on by an earlier draw joins in.
            EXPECT_NE(lines.find("TextureUnit unit=0 env=(02001015 02121233 color=1,1,1,1)\nBindTexture name=2\n"
                                 "TextureUnit unit=1 env=(32001045 02120230 color=1,1,1,1)\nBindTexture name=2\n"
                                 "TextureUnit unit=2 env=(32301245 02120200 color=1,0.5,0,1)\nBindTexture name=1\n"
                                 "TextureUnit unit=3 env=(22303115 02121220)\nBindTexture name=2\n"
                                 "DisableTextureUnitsAfter unit=3\n"),
                      std::string::npos)
                << lines;
        } else {
            EXPECT_EQ(drawCount, 2u);
            // The outline (name 2) is drawn first, the glyphs (name 1) over it.
            const size_t outlinePass = lines.find("BindTexture name=2\n");
            const size_t glyphPass = lines.find("BindTexture name=1\n");
            ASSERT_NE(outlinePass, std::string::npos) << lines;
            ASSERT_NE(glyphPass, std::string::npos) << lines;
            EXPECT_LT(outlinePass, glyphPass) << lines;
            EXPECT_NE(lines.find("DrawElements", outlinePass), std::string::npos) << lines;
            // The first draw after binding the outline must come before the glyphs are bound. The
            // order of the binds alone would not show that the outline had a draw of its own.
            EXPECT_LT(lines.find("DrawElements", outlinePass), glyphPass) << lines;
        }
        // With a visible shadow: one more draw, except on two units with an outline texture.
        shadowed.binding->setNamedConstant("shadow_color", Color<float>{0, 0, 0, 0.5f});
        const std::string withShadow = shadowed.render();
        size_t shadowDraws = 0;
        for (size_t at = withShadow.find("DrawElements"); at != std::string::npos;
             at = withShadow.find("DrawElements", at + 1))
            ++shadowDraws;
        // The total is 2 in both rounds, for different reasons: on 8 units one shadow draw and one
        // text draw, on 2 units the outline and glyph draws with no shadow.
        EXPECT_EQ(shadowDraws, 2u);
        // On two units the stream with a shadow must be the same text as the one without; on eight
        // units it must differ.
        EXPECT_EQ(withShadow == lines, units == 2);
    }
}

// ---- Pixels ----

class Es1BuiltinMaterialsPixels : public Es1Test {
protected:
    // Items that share a material, drawn by a single render() call. They are only pointed at; the
    // fixture's deque owns them.
    struct Group {
        std::shared_ptr<Material> material;
        std::vector<RenderItem*> items;
    };

    // Groups go first because they point at the items. The bindings and the renderer go before the
    // base TearDown(), which ends the test's use of the context.
    void TearDown() override {
        groups.clear();
        bindings.clear();
        items.clear();
        m_renderer.reset();
        Es1Test::TearDown();
    }

    // Made on first use and not in SetUp(), so a test can still set device keys such as the number
    // of texture units before the renderer exists.
    renderer::FixedFunctionOpenGLRenderer& renderer() {
        if (!m_renderer) m_renderer = std::make_unique<renderer::FixedFunctionOpenGLRenderer>();
        return *m_renderer;
    }
    std::shared_ptr<MeshResource> mesh(const char* uri = "builtin://sprite") {
        return MeshResource::fastCastShared(Resources::get().load(URI(uri)));
    }
    // A quad of `w` x `h` pixels centred at (x, y) pixels from the surface centre, in
    // a group of its material (groups draw in the order they were first used).
    RenderItem& add(const char* path, float x, float y, float w, float h, const Color<float>& color, float z = 0,
                    std::shared_ptr<MeshResource> itemMesh = {}) {
        auto material = builtin(path);
        EXPECT_TRUE(material) << path;
        auto binding = material->createBinding();
        // An item holds bare pointers to its binding, material and mesh. These lists and the group
        // keep the owners alive until the picture is drawn.
        bindings.push_back(binding);
        meshes.push_back(itemMesh ? itemMesh : mesh());
        items.emplace_back();
        RenderItem& item = items.back();
        item.binding = binding.get();
        item.material = material.get();
        item.mesh = meshes.back().get();
        item.color = color;
        item.modelView = placed(x, y, w, h, z);
        // Taken after the item was appended, so ids start at 1.
        item.actorId = int32_t(items.size());
        // Looks for a group with the same material object. A new group goes to the end, so groups
        // keep the order of first use and items the order in which they were added.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.material == material; });
        if (group == groups.end()) group = groups.insert(groups.end(), Group{material, {}});
        group->items.push_back(&item);
        return item;
    }
    // The cast is not checked. It holds for items made by add(), whose bindings come from
    // fixed-function materials.
    Binding& bindingOf(RenderItem& item) { return static_cast<Binding&>(*item.binding); }

    // One pass over the whole surface: clear, then each group in order, items as added.
    Pixels draw(const Color<float>& clear = {0, 0, 0, 1}) {
        renderer::CameraMatrices camera;
        RenderBatch batch;
        // Opens the pass and clears, so this has to come before the first material writes its
        // commands. Batch and camera are new for each picture.
        openPixelCameraPass(batch, camera, kSurfaceWidth, kSurfaceHeight, clear);
        for (Group& group : groups) group.material->render(batch, camera, group.items);
        renderer().render(batch);
        // Reads the error flags right after rendering, so a rejected GL call fails the test even
        // where the probed pixels happen to be right.
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSurfaceWidth, kSurfaceHeight);
    }

    std::vector<Group> groups;
    std::vector<std::shared_ptr<MaterialBinding>> bindings;
    std::vector<std::shared_ptr<MeshResource>> meshes;
    // A deque because appending leaves existing elements where they are. The references returned
    // by add() and the pointers kept in the groups stay valid; a vector would move its items when
    // it grows.
    std::deque<RenderItem> items;

private:
    std::unique_ptr<renderer::FixedFunctionOpenGLRenderer> m_renderer;
};

TEST_P(Es1BuiltinMaterialsPixels, ClearOpaqueBlendedAndModulatedTexture) {
    add("default_opaque", -64, 64, 64, 64, {1, 0, 0, 1});
    // Half green over the blue clear colour: 0.5 * 255 is about 128 in green, and the same amount
    // of blue is left.
    add("default_transparent", 64, 64, 64, 64, {0, 1, 0, 0.5f});
    SolidTexture yellow = makeSolidTexture(0xFFFF00FFu);
    // Item colour times texture: (0.5, 1, 1) times yellow (1, 1, 0) gives (0.5, 1, 0), probed
    // below as 128, 255, 0.
    RenderItem& textured = add("default_opaque", -64, -64, 64, 64, {0.5f, 1, 1, 1});
    bindingOf(textured).setTexture(0, yellow.view);
    const Pixels pixels = draw({0, 0, 1, 1});
    // The quads reach from 32 to 96 pixels off the centre, so the centre itself still shows the
    // clear colour.
    EXPECT_TRUE(near(pixels, px(0), py(0), 0, 0, 255));
    EXPECT_TRUE(near(pixels, px(-64), py(64), 255, 0, 0));
    EXPECT_TRUE(near(pixels, px(64), py(64), 0, 128, 128));
    EXPECT_TRUE(near(pixels, px(-64), py(-64), 128, 255, 0));
}

TEST_P(Es1BuiltinMaterialsPixels, DepthTestInBothOrders) {
    // Left: the near quad first; right: the far quad first. The near one wins both times.
    add("default_opaque", -64, 0, 64, 64, {1, 0, 0, 1}, 10);
    // All four quads share one material and so one group, which draws them in the order added. On
    // the left this blue quad comes second and must fail the depth test against the red one; on
    // the right red comes second and must pass.
    add("default_opaque", -64, 0, 64, 64, {0, 0, 1, 1}, -10);
    add("default_opaque", 64, 0, 64, 64, {0, 0, 1, 1}, -10);
    add("default_opaque", 64, 0, 64, 64, {1, 0, 0, 1}, 10);
    const Pixels pixels = draw();
    EXPECT_TRUE(near(pixels, px(-64), py(0), 255, 0, 0));
    EXPECT_TRUE(near(pixels, px(64), py(0), 255, 0, 0));
}

TEST_P(Es1BuiltinMaterialsPixels, LinearFogAtAKnownDepth) {
    // Eye distance 50 between start 0 and end 100: half fog.
    RenderItem& item = add("default_opaque_fog", 0, 0, 64, 64, {1, 0, 0, 1}, -50);
    bindingOf(item).setNamedConstant("fog_distances", Vector2<float>{0, 100});
    bindingOf(item).setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
    const Pixels pixels = draw();
    // The linear fog factor is (end - distance) / (end - start) = (100 - 50) / 100 = 0.5, so half
    // of the red stays and half of the blue fog is added, about 128 each.
    EXPECT_TRUE(near(pixels, px(0), py(0), 128, 0, 128, 4));
}

TEST_P(Es1BuiltinMaterialsPixels, PointSprites) {
    auto points = ManualStaticMeshResource::fastCastShared(Resources::get().load(URI("builtin://manual_static_mesh")));
    ASSERT_TRUE(points);
    // A single vertex at the origin, so the place of the sprite comes from the item's transform
    // alone.
    const float vertex[3] = {0, 0, 0};
    const uint8_t index = 0;
    points->setData(HardwareMeshBuffer::PointList, VertexDescription::Vertex, vertex, sizeof vertex, &index, 1, 1, 1);
    SolidTexture green = makeSolidTexture(0x00FF00FFu);
    // The item is scaled to 1 by 1, so the 16 pixels across come from point_size and not from the
    // transform.
    RenderItem& sprite = add("default_pointsprites", 40, 40, 1, 1, {1, 1, 1, 1}, 0, points);
    bindingOf(sprite).setTexture(0, green.view);
    bindingOf(sprite).setNamedConstant("point_size", 16.0f);
    const Pixels pixels = draw();
    EXPECT_TRUE(near(pixels, px(40), py(40), 0, 255, 0));
    // A sprite 16 pixels wide reaches 8 pixels from its centre. The probe 6 pixels off in both
    // directions is still inside, which a round point of that size would not cover, and the one 12
    // pixels to the right is outside.
    EXPECT_TRUE(near(pixels, px(40 + 6), py(40 - 6), 0, 255, 0));
    EXPECT_TRUE(near(pixels, px(40 + 12), py(40), 0, 0, 0));
}

TEST_P(Es1BuiltinMaterialsPixels, SplitAlpha) {
    // The colour comes from the first texture and the coverage from the second, an alpha-only
    // texture of 0x80, or 128 of 255.
    SolidTexture red = makeSolidTexture(0xFF0000FFu), half = makeSolidTexture(0x80, 4, true);
    RenderItem& item = add("default_transparent_splitalphachannel", 0, 0, 64, 64, {1, 1, 1, 1});
    bindingOf(item).setTexture(0, red.view);
    bindingOf(item).setTexture(1, half.view);
    // Red is added in full, not scaled by alpha, and gives 255. The blue keeps 1 - 128 / 255 of
    // its value, which is 127.
    const Pixels pixels = draw({0, 0, 1, 1});
    // The preset blends premultiplied: red at alpha 0.5 added over half the blue.
    EXPECT_TRUE(near(pixels, px(0), py(0), 255, 0, 127));
}

TEST_P(Es1BuiltinMaterialsPixels, SkyPlaneFillsTheViewport) {
    SolidTexture sky = makeSolidTexture(0x3366CCFFu);
    // Position (500, 500) lies outside the 256 by 256 surface and the size is only 7, so the sky
    // can fill the picture only if the material leaves the item's transform out.
    RenderItem& item = add("default_skyplane", 500, 500, 7, 7, {1, 1, 1, 1}, 0, mesh("builtin://skyplane_mesh"));
    bindingOf(item).setTexture(0, sky.view);
    const Pixels pixels = draw();
    // Two opposite corners and the centre: a plane that is too small or off centre would miss at
    // least one of them.
    for (auto [x, y] : {std::pair{2, 2}, std::pair{128, 128}, std::pair{253, 253}})
        EXPECT_TRUE(near(pixels, x, y, 0x33, 0x66, 0xCC)) << x << ", " << y;
}

// Draws text through the renderer and compares the result with colours worked out on the CPU by
// TextCase, for the single draw and for the two passes.
class Es1BuiltinMaterialsText : public Es1BuiltinMaterialsPixels {
protected:
    void drawText(int units, const char* path) {
        // Has to come before the first call of renderer(), which creates the renderer. The check
        // on numTextureUnits() below makes sure that the count was taken over.
        DeviceInfo::instance().set("opengl.textures.num_units", units);
        TextCase text;
        // Stands in for a glyph texture with the same coverage everywhere, so any pixel of the
        // quad can be probed. Coverage is rounded to a byte: 0.5 would give 127.5 and so 128.
        SolidTexture glyph = makeSolidTexture(uint32_t(std::lround(text.glyphCoverage * 255)), 4, true);
        SolidTexture outline = makeSolidTexture(uint32_t(std::lround(text.outlineCoverage * 255)), 4, true);
        RenderItem& item = add(path, 0, 0, 64, 64, text.item);
        bindingOf(item).setTexture(0, glyph.view);
        bindingOf(item).setTexture(1, outline.view);
        bindingOf(item).setNamedConstant("glyph_color", text.glyph);
        bindingOf(item).setNamedConstant("outline_color", text.outline);
        ASSERT_EQ(renderer().numTextureUnits(), units);
        const Pixels pixels = draw(text.clear);
        // The single draw needs four units, so from 4 on the expected colour is that of one blend
        // over the clear colour. Below that outline and glyphs are blended one after the other,
        // which has its own formula.
        const Color<float> expected = units >= 4 ? text.text(text.clear) : text.twoPasses();
        EXPECT_TRUE(near(pixels, px(0), py(0), int(std::lround(expected.r * 255)), int(std::lround(expected.g * 255)),
                         int(std::lround(expected.b * 255)), 4));
        // Outside the quad the clear colour is untouched.
        EXPECT_TRUE(near(pixels, px(100), py(0), 0, 64, 0));
    }
};

TEST_P(Es1BuiltinMaterialsText, TextOnEightUnits) { drawText(8, "default_text"); }
TEST_P(Es1BuiltinMaterialsText, TextInTwoPasses) { drawText(2, "default_text"); }
// The shadow constants stay at their defaults in this and the next test, and the expected colour
// is that of plain text.
TEST_P(Es1BuiltinMaterialsText, ShadowedTextWithoutShadowOnEightUnits) { drawText(8, "default_text_shadowed"); }
TEST_P(Es1BuiltinMaterialsText, ShadowedTextWithoutShadowInTwoPasses) { drawText(2, "default_text_shadowed"); }

ES1_INSTANTIATE(Es1BuiltinMaterialsPixels);
ES1_INSTANTIATE(Es1BuiltinMaterialsText);

}  // namespace engine::es1_tests
