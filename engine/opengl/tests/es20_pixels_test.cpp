// The ES 2.0 built-in materials on the ES 2 pbuffer: each look probed at region
// centres against values computed here; the same scene drawn by the ES 1.1 and
// the ES 2.0 renderers compared pixel by pixel; a material made with the builder
// from two small GLSL files; and the GL calls of a thousand sprites.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/foundation/device_info.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/opengl_es20_renderer.h"
#include "engine/opengl/opengl_shader_material_builder.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/opengl/tests/es20_builtins_fixture.h"
#include "engine/opengl/tests/pixel_scene.h"

namespace engine {
namespace {

using es1_tests::makeSolidTexture;
using es1_tests::SolidTexture;
using gl::testing::CountingLayer;
using namespace pixel_scene;

class Es20PixelFixture : public engine::testing::Es20BuiltinsFixture {
protected:
    void TearDown() override {
        scene.clear();
        m_renderer.reset();
        Es20BuiltinsFixture::TearDown();
    }
    Pixels draw(const Color<float>& clear = {0, 0, 0, 1}) {
        if (!m_renderer) m_renderer = std::make_unique<renderer::OpenGLES20Renderer>();
        RenderBatch batch;
        scene.write(batch, clear);
        m_renderer->render(batch);
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSize, kSize);
    }
    std::shared_ptr<MeshResource> pointMesh() {
        return scene.manualMesh(HardwareMeshBuffer::PointList, VertexDescription::Vertex, {0, 0, 0}, {0});
    }

    Scene scene{&es20Builtin};

private:
    std::unique_ptr<renderer::OpenGLES20Renderer> m_renderer;
};

class Es20BuiltinsPixels : public Es20PixelFixture {};
INSTANTIATE_TEST_SUITE_P(ES, Es20BuiltinsPixels, ::testing::Values(2), gl::testing::apiVersionName);

TEST_P(Es20BuiltinsPixels, OpaqueBlendedModulatedAdditiveAndVertexColoured) {
    scene.add("default_opaque", -64, 64, 64, 64, {1, 0, 0, 1});
    scene.add("default_transparent", 64, 64, 64, 64, {0, 1, 0, 0.5f});
    SolidTexture yellow = makeSolidTexture(0xFFFF00FFu);
    RenderItem& textured = scene.add("default_opaque", -64, -64, 64, 64, {0.5f, 1, 1, 1});
    textured.binding->setTexture(0, yellow.view);
    scene.add("default_transparent_additive", 64, -64, 64, 64, {1, 0, 0, 1});
    // Vertex colours (cyan) times the item's colour: texture x vertex colour x global colour.
    const std::vector<float> quad = {-0.5f, 0.5f,  0, 0, 1, 1, 1, -0.5f, -0.5f, 0, 0, 1, 1, 1,
                                     0.5f,  -0.5f, 0, 0, 1, 1, 1, 0.5f,  0.5f,  0, 0, 1, 1, 1};
    auto coloured =
        scene.manualMesh(HardwareMeshBuffer::TriangleList, VertexDescription::VertexColor, quad, {0, 1, 2, 0, 2, 3});
    scene.add("default_opaque", 0, 0, 32, 32, {1, 0.5f, 1, 1}, 0, coloured);
    const Pixels pixels = draw({0, 0, 1, 1});
    EXPECT_TRUE(near(pixels, px(-100), py(100), 0, 0, 255));
    EXPECT_TRUE(near(pixels, px(-64), py(64), 255, 0, 0));
    EXPECT_TRUE(near(pixels, px(64), py(64), 0, 128, 128));
    EXPECT_TRUE(near(pixels, px(-64), py(-64), 128, 255, 0));
    EXPECT_TRUE(near(pixels, px(64), py(-64), 255, 0, 255));
    EXPECT_TRUE(near(pixels, px(0), py(0), 0, 128, 255));
}

TEST_P(Es20BuiltinsPixels, FogSkyPlaneAndSplitAlpha) {
    // Eye distance 50: linear between 0 and 100 gives half fog; exp with density
    // 0.02 gives e^-1 of the colour.
    RenderItem& linear = scene.add("default_opaque_fog", -64, 0, 64, 64, {1, 0, 0, 1}, -50);
    linear.binding->setNamedConstant("fog_distances", Vector2<float>{0, 100});
    linear.binding->setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
    RenderItem& exponential = scene.add("default_opaque_fog", 64, 0, 64, 64, {1, 0, 0, 1}, -50);
    exponential.binding->setNamedConstant("fog_falloff_mode", int32_t(1));
    exponential.binding->setNamedConstant("fog_density", 0.02f);
    exponential.binding->setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
    const float f = std::exp(-1.0f);
    Pixels pixels = draw();
    EXPECT_TRUE(near(pixels, px(-64), py(0), 128, 0, 128, 4));
    EXPECT_TRUE(near(pixels, px(64), py(0), channel(f), 0, channel(1 - f), 4));

    scene.clear();
    SolidTexture sky = makeSolidTexture(0x3366CCFFu);
    RenderItem& plane =
        scene.add("default_skyplane", 500, 500, 7, 7, {1, 1, 1, 1}, 0, scene.mesh("builtin://skyplane_mesh"));
    plane.binding->setTexture(0, sky.view);
    pixels = draw();
    for (auto [x, y] : {std::pair{2, 2}, std::pair{128, 128}, std::pair{253, 253}})
        EXPECT_TRUE(near(pixels, x, y, 0x33, 0x66, 0xCC)) << x << ", " << y;

    scene.clear();
    SolidTexture red = makeSolidTexture(0xFF0000FFu), half = makeSolidTexture(0x80, 4, true);
    RenderItem& split = scene.add("default_transparent_splitalphachannel", 0, 0, 64, 64, {1, 1, 1, 1});
    split.binding->setTexture(0, red.view);
    split.binding->setTexture(1, half.view);
    pixels = draw({0, 0, 1, 1});
    // The preset blends premultiplied: red at alpha 0.5 added over half the blue.
    EXPECT_TRUE(near(pixels, px(0), py(0), 255, 0, 127));
}

TEST_P(Es20BuiltinsPixels, PointSpritesAtTheirPixelSizeAndLinesWithAWidth) {
    SolidTexture green = makeSolidTexture(0x00FF00FFu);
    RenderItem& sprite = scene.add("default_pointsprites", 40, 40, 1, 1, {1, 1, 1, 1}, 0, pointMesh());
    sprite.binding->setTexture(0, green.view);
    sprite.binding->setNamedConstant("point_size", 16.0f);
    // A horizontal line 9 pixels wide through (-80, -40) .. (80, -40).
    auto line =
        scene.manualMesh(HardwareMeshBuffer::LineList, VertexDescription::Vertex, {-80, 0, 0, 80, 0, 0}, {0, 1});
    RenderItem& wide = scene.add("default_lines", 0, -40, 1, 1, {1, 1, 0, 1}, 0, line);
    wide.binding->setNamedConstant("width", 9.0f);
    const Pixels pixels = draw();
    EXPECT_TRUE(near(pixels, px(40), py(40), 0, 255, 0));
    EXPECT_TRUE(near(pixels, px(40 + 6), py(40 - 6), 0, 255, 0));
    EXPECT_TRUE(near(pixels, px(40 + 12), py(40), 0, 0, 0));
    EXPECT_TRUE(near(pixels, px(0), py(-40), 255, 255, 0));
    EXPECT_TRUE(near(pixels, px(0), py(-40 + 3), 255, 255, 0));
    EXPECT_TRUE(near(pixels, px(0), py(-40 + 7), 0, 0, 0));
}

// The built-ins that share their programs with those above and differ in their
// render state, each probed at its centre over a green clear colour.
TEST_P(Es20BuiltinsPixels, TheOtherBuiltinsDrawWithTheirOwnState) {
    SolidTexture red = makeSolidTexture(0xFF0000FFu);
    struct Row {
        const char* name;
        Color<float> color;
        float z;
        int r, g, b;
    };
    // Half fog at eye distance 50 turns red into (0.5, 0, 0.5) before blending.
    const Row rows[] = {
        {"default_background", {1, 0, 0, 1}, 0, 255, 0, 0},
        {"default_sky", {1, 0, 0, 1}, 0, 255, 0, 0},
        {"default_opaque_overlay", {1, 0, 0, 1}, 0, 255, 0, 0},
        {"default_transparent_backface_culling", {0, 0, 1, 0.5f}, 0, 0, 64, 128},
        // No pass: nothing is drawn.
        {"default_basic_wireframe", {1, 0, 0, 1}, 0, 0, 128, 0},
        {"default_transparent_fog", {1, 0, 0, 0.5f}, -50, 64, 64, 64},
        {"default_transparent_backface_culling_fog", {1, 0, 0, 0.5f}, -50, 64, 64, 64},
        {"default_transparent_additive_fog", {1, 0, 0, 0.5f}, -50, 64, 128, 64},
    };
    const int kRows = int(std::size(rows));
    auto at = [](int i) { return float(i % 4) * 56 - 84; };
    auto row = [](int i) { return float(i / 4) * 56 - 84; };
    for (int i = 0; i < kRows; ++i) {
        RenderItem& item = scene.add(rows[i].name, at(i), row(i), 40, 40, rows[i].color, rows[i].z);
        if (rows[i].z != 0) {
            item.binding->setNamedConstant("fog_distances", Vector2<float>{0, 100});
            item.binding->setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
        }
    }
    // Additive points: red added to the green beneath.
    RenderItem& points =
        scene.add("default_pointsprites_additive", at(kRows), row(kRows), 1, 1, {1, 1, 1, 1}, 0, pointMesh());
    points.binding->setTexture(0, red.view);
    points.binding->setNamedConstant("point_size", 16.0f);
    // Smooth lines keep the width of plain lines.
    auto line =
        scene.manualMesh(HardwareMeshBuffer::LineList, VertexDescription::Vertex, {-20, 0, 0, 20, 0, 0}, {0, 1});
    scene.add("default_lines_smooth", at(kRows + 1), row(kRows + 1), 1, 1, {1, 1, 0, 1}, 0, line)
        .binding->setNamedConstant("width", 9.0f);

    const Pixels pixels = draw({0, 0.5f, 0, 1});
    for (int i = 0; i < kRows; ++i)
        EXPECT_TRUE(near(pixels, px(at(i)), py(row(i)), rows[i].r, rows[i].g, rows[i].b, 4)) << rows[i].name;
    EXPECT_TRUE(near(pixels, px(at(kRows)), py(row(kRows)), 255, 128, 0, 4)) << "default_pointsprites_additive";
    EXPECT_TRUE(near(pixels, px(at(kRows + 1)), py(row(kRows + 1) + 3), 255, 255, 0)) << "default_lines_smooth";
}

TEST_P(Es20BuiltinsPixels, TextAndShadowedTextAgainstTheirFormulas) {
    TextCase text;
    SolidTexture glyph = makeSolidTexture(uint32_t(std::lround(text.glyphCoverage * 255)), 4, true);
    SolidTexture outline = makeSolidTexture(uint32_t(std::lround(text.outlineCoverage * 255)), 4, true);
    auto setUp = [&](RenderItem& item) {
        item.binding->setTexture(0, glyph.view);
        item.binding->setTexture(1, outline.view);
        item.binding->setNamedConstant("glyph_color", text.glyph);
        item.binding->setNamedConstant("outline_color", text.outline);
    };
    setUp(scene.add("default_text", -64, 0, 64, 64, {1, 1, 1, 1}));
    RenderItem& shadowed = scene.add(builtin("default_text_shadowed"), 64, 0, 64, 64, {1, 1, 1, 1});
    setUp(shadowed);
    shadowed.binding->setNamedConstant("shadow_color", Color<float>{0, 0, 0, 0.5f});
    const Pixels pixels = draw(text.clear);
    const Color<float> plain = text.text(text.clear);
    EXPECT_TRUE(near(pixels, px(-64), py(0), channel(plain.r), channel(plain.g), channel(plain.b), 4));
    // Over its own shadow (moved by (2, 2) pixels), and the shadow alone beside it.
    const Color<float> over = text.text(text.shadow());
    EXPECT_TRUE(near(pixels, px(64), py(0), channel(over.r), channel(over.g), channel(over.b), 4));
    const Color<float> shade = text.shadow();
    EXPECT_TRUE(near(pixels, px(64 + 33), py(0), channel(shade.r), channel(shade.g), channel(shade.b), 4));
    EXPECT_TRUE(near(pixels, px(64 - 33), py(0), 0, 64, 0));
}

// The GL calls of a steady frame: one program, one texture, one batched draw per
// run of one colour (the global colour is the built-in program's one uniform that
// differs between sprites), a few calls around each; a program that reads camera
// values gets them once a frame, and its sprites, which the batching does not
// take, one matrix and one draw each. Nothing else is called per sprite.
TEST_P(Es20BuiltinsPixels, AThousandSpritesOfOneMaterialAndTexture) {
    SolidTexture red = makeSolidTexture(0xFF0000FFu);
    auto sprite = scene.mesh();
    auto addSprites = [&](const std::shared_ptr<Material>& material) {
        scene.groups.clear();
        scene.items.clear();
        scene.bindings.clear();
        for (int i = 0; i < 1000; ++i) {
            // Ten runs of one colour each.
            const float shade = float(i / 100) / 10.0f;
            RenderItem& item = scene.add(material, float(i % 32) * 8 - 124, float(i / 32) * 8 - 124, 6, 6,
                                         {1, shade, shade, 1}, 0, sprite);
            item.binding->setTexture(0, red.view);
        }
    };
    // Calls of the second of two equal frames, when the first has set up what stays.
    struct Frame {
        std::map<std::string, int> calls;
        int total = 0;
        Pixels pixels;
        int operator[](const char* name) const {
            auto found = calls.find(name);
            return found == calls.end() ? 0 : found->second;
        }
    };
    auto steadyFrame = [&] {
        draw();
        CountingLayer counting;
        Frame frame;
        frame.pixels = draw();
        for (const char* name : {"glUseProgram", "glBindTexture", "glUniformMatrix4fv", "glUniform4fv", "glUniform1i",
                                 "glUniform1f", "glUniform2fv", "glUniform2iv", "glUniform3fv", "glDrawElements",
                                 "glDrawArrays", "glVertexAttribPointer", "glBindBuffer"})
            frame.calls[name] = counting.count(name);
        // Without the read-back of the test.
        frame.total = counting.total() - counting.count("glReadPixels") - counting.count("glPixelStorei");
        return frame;
    };
    // Per sprite that is not batched: one matrix and one draw; a colour only at
    // each of the ten runs.
    constexpr int kPerSprite = 2 * 1000 + 10;
    // Per batched run: its first sprite's colour and matrices, the stream's buffers,
    // arrays and identity matrices, the draw, and the first sprite's state again.
    constexpr int kPerRun = 20;
    // The camera pass, the program's defaults and the layout: a handful, whatever the count.
    constexpr int kPerFrame = 40;

    addSprites(scene.material("default_transparent"));
    const Frame builtin = steadyFrame();
    EXPECT_EQ(builtin["glUseProgram"], 1);
    EXPECT_EQ(builtin["glBindTexture"], 1);
    EXPECT_EQ(builtin["glUniform4fv"], 10);
    EXPECT_EQ(builtin["glUniform1i"], 2);  // the sampler unit and its texture-present flag
    EXPECT_EQ(builtin["glDrawElements"], 10);
    EXPECT_EQ(builtin["glDrawArrays"], 0);
    EXPECT_EQ(builtin["glUniform2iv"] + builtin["glUniform2fv"] + builtin["glUniform3fv"], 0);
    EXPECT_LE(builtin.total, 10 * kPerRun + kPerFrame);
    EXPECT_TRUE(near(builtin.pixels, px(-124), py(-124), 255, 0, 0));

    // The same sprites with a program that reads two camera ratios.
    OpenGLShaderMaterialBuilder builder;
    builder.addRenderPass();
    auto program =
        builder.loadGPUProgram(URI("test://standard_sprite.vert"), {}, URI("test://texture.frag"), {}, false);
    ASSERT_TRUE(program);
    GPUProgramBindingOptions options;
    options.isDefault = true;
    builder.bindGPUProgram(program, 1, options);
    addSprites(builder.commit());
    const Frame standard = steadyFrame();
    EXPECT_EQ(standard["glUseProgram"], 1);
    EXPECT_EQ(standard["glBindTexture"], 1);
    EXPECT_EQ(standard["glUniform2fv"], 2);  // each ratio once
    EXPECT_EQ(standard["glUniformMatrix4fv"], 1000);
    EXPECT_EQ(standard["glDrawElements"], 1000);
    EXPECT_LE(standard.total, kPerSprite + kPerFrame);
    EXPECT_TRUE(near(standard.pixels, px(-124), py(-124), 255, 0, 0));
}

// A material made with the builder from the test's own GLSL files.
TEST_P(Es20BuiltinsPixels, ShaderBuilderMaterialsDrawTheirDefinesAndConstants) {
    struct Row {
        const char* what;
        std::vector<std::string> defines;
        uint8_t r, g, b;
    };
    const Row rows[] = {
        {"RED defined", {"RED"}, 255, 0, 0},
        {"no define: the other colour", {}, 0, 0, 255},
        {"ARRAY: the second vector of the constant", {"ARRAY"}, 0, 255, 0},
    };
    for (const Row& row : rows) {
        OpenGLShaderMaterialBuilder builder;
        EXPECT_EQ(builder.addRenderPass(), 1);
        auto program = builder.loadGPUProgram(URI("test://builder.vert"), {}, URI("test://builder.frag"),
                                              {"", row.defines, false}, false);
        ASSERT_TRUE(program) << row.what;
        GPUProgramBindingOptions options;
        options.isDefault = true;
        builder.bindGPUProgram(program, 1, options);
        {
            auto temporary = std::make_unique<float[]>(8);
            const float values[8] = {1, 1, 1, 1, 0, 1, 0, 1};
            std::copy(values, values + 8, temporary.get());
            builder.addNamedConstant("colors", temporary.get(), 2);
        }
        auto material = builder.commit();
        scene.clear();
        scene.add(material, 0, 0, 64, 64, {1, 1, 1, 1});
        const Pixels pixels = draw();
        EXPECT_TRUE(near(pixels, px(0), py(0), row.r, row.g, row.b)) << row.what;
        EXPECT_TRUE(near(pixels, px(64), py(0), 0, 0, 0)) << row.what;
    }
}

// The built-in scene without text on both renderers, on the same surface.
class CrossPipeline : public Es20PixelFixture {
protected:
    // Everything of the scene is made on, and released from, the current context.
    Pixels drawScene(renderer::Renderer& renderer, Scene& on) {
        Pixels pixels = drawSceneOnce(renderer, on);
        // The textures are gone too: their deletions run on the context that made them.
        Resources::get().unloadAll();
        Resources::get().runDeferred();
        return pixels;
    }
    Pixels drawSceneOnce(renderer::Renderer& renderer, Scene& on) {
        SolidTexture yellow = makeSolidTexture(0xFFFF00FFu), green = makeSolidTexture(0x00FF00FFu);
        SolidTexture red = makeSolidTexture(0xFF0000FFu), half = makeSolidTexture(0x80, 4, true);
        SolidTexture sky = makeSolidTexture(0x203040FFu);
        on.add("default_skyplane", 0, 0, 1, 1, {1, 1, 1, 1}, 0, on.mesh("builtin://skyplane_mesh"))
            .binding->setTexture(0, sky.view);
        on.add("default_opaque", -80, 80, 48, 48, {1, 0, 0, 1});
        on.add("default_opaque", -80, 80, 24, 24, {0, 0, 1, 1}, 10);
        on.add("default_opaque", -80, 20, 48, 48, {0.5f, 1, 1, 1}).binding->setTexture(0, yellow.view);
        on.add("default_transparent", -40, 80, 48, 48, {0, 1, 0, 0.5f});
        on.add("default_transparent_additive", 0, 80, 48, 48, {0.5f, 0, 0.5f, 1});
        RenderItem& fog = on.add("default_opaque_fog", 40, 80, 48, 48, {1, 0, 0, 1}, -50);
        fog.binding->setNamedConstant("fog_distances", Vector2<float>{0, 100});
        fog.binding->setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
        RenderItem& split = on.add("default_transparent_splitalphachannel", 80, 20, 48, 48, {1, 1, 1, 1});
        split.binding->setTexture(0, red.view);
        split.binding->setTexture(1, half.view);
        auto point = on.manualMesh(HardwareMeshBuffer::PointList, VertexDescription::Vertex, {0, 0, 0}, {0});
        RenderItem& sprite = on.add("default_pointsprites", 0, -60, 1, 1, {1, 1, 1, 1}, 0, point);
        sprite.binding->setTexture(0, green.view);
        sprite.binding->setNamedConstant("point_size", 20.0f);
        RenderBatch batch;
        on.write(batch, {0, 0, 0, 1});
        renderer.render(batch);
        EXPECT_EQ(takeGLErrors(), "");
        Pixels pixels = readPixels(0, 0, kSize, kSize);
        on.clear();
        return pixels;
    }
};
INSTANTIATE_TEST_SUITE_P(ES, CrossPipeline, ::testing::Values(2), gl::testing::apiVersionName);

TEST_P(CrossPipeline, BothRenderersDrawTheBuiltinSceneAlike) {
    renderer::OpenGLES20Renderer es20;
    Scene shaders(&es20Builtin);
    const Pixels drawnByShaders = drawScene(es20, shaders);

    if (!switchContext(1)) GTEST_SKIP() << "no OpenGL ES 1.1 context";
    OpenGLFixedFunctionMaterialLoader::instance().install();
    Pixels drawnByFixedFunction;
    {
        renderer::FixedFunctionOpenGLRenderer es11;
        Scene fixed(&es11Builtin);
        drawnByFixedFunction = drawScene(es11, fixed);
    }
    // Back on the test's own context: the harness's leak check at the end of the
    // program expects the ES 2 context current, as after every other test here.
    ASSERT_TRUE(switchContext(2));
    // Within 3 per channel, at most 0.5% of the pixels outside.
    int outside = 0;
    for (size_t i = 0; i < drawnByShaders.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(drawnByShaders.rgba[i + c]) - int(drawnByFixedFunction.rgba[i + c])) > 3) {
                ++outside;
                break;
            }
    const int pixelCount = kSize * kSize;
    std::cout << "pixels outside +-3: " << outside << " of " << pixelCount << "\n";
    EXPECT_LE(outside * 200, pixelCount);
    if (outside * 200 > pixelCount) {
        EXPECT_TRUE(gl::testing::imagesMatch(drawnByShaders, drawnByFixedFunction, 3, "cross_pipeline"));
    }
    // The scene is not empty: the probes of its regions differ from the clear colour.
    EXPECT_TRUE(near(drawnByShaders, px(-80), py(80), 0, 0, 255));
    EXPECT_TRUE(near(drawnByShaders, px(-80 - 18), py(80), 255, 0, 0));
}

}  // namespace
}  // namespace engine
