// Draw batching on both pipelines: sprites whose draws leave GL's state alone go
// out as one draw from the streaming buffer, with the pixels of one draw per
// sprite. Each case draws its frame twice, with the batching off and on, and
// compares the two read-backs and the draws GL was asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/foundation/device_info.h"
#include "engine/opengl/command_executor.h"
#include "engine/opengl/draw_batch.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/pipeline_pixels_fixture.h"

namespace engine {
namespace {

using es1_tests::makeTexelTexture;
using es1_tests::SolidTexture;
using gl::testing::CountingLayer;
using namespace pixel_scene;

struct Frame {
    Pixels pixels;
    int draws = 0;
    int flushes = 0;
    // Items whose records the executor passed over as repeats.
    uint64_t repeats = 0;
};

// Pixels that differ, in any channel.
int differing(const Pixels& a, const Pixels& b) {
    int count = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        if (std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0) ++count;
    return count;
}

class SpriteBatching : public PipelinePixelsFixture {
protected:
    void TearDown() override {
        views.clear();
        DeviceInfo::instance().set("opengl.draw_batching", true);
        PipelinePixelsFixture::TearDown();
    }
    // One frame of `write` on a new renderer, batching on or off: its pixels and
    // the draw calls GL was asked for.
    Frame frame(bool batching, const std::function<void(RenderBatch&)>& write) {
        DeviceInfo::instance().set("opengl.draw_batching", batching);
        std::unique_ptr<renderer::Renderer> made = renderer::createRenderer();
        EXPECT_TRUE(made);
        RenderBatch batch;
        write(batch);
        Frame out;
        const uint64_t repeatsBefore = gl::CommandExecutor::repeatedItems();
        {
            CountingLayer counting;
            made->render(batch);
            out.repeats = gl::CommandExecutor::repeatedItems() - repeatsBefore;
            out.draws = counting.count("glDrawElements") + counting.count("glDrawArrays");
            out.flushes = counting.count("glFlush");
        }
        EXPECT_EQ(takeGLErrors(), "");
        out.pixels = readPixels(0, 0, kSize, kSize);
        return out;
    }
    // The scene's frame unbatched and batched: the same pixels.
    Frame compare(const std::function<void(RenderBatch&)>& write) {
        const Frame plain = frame(false, write);
        const Frame batched = frame(true, write);
        EXPECT_EQ(differing(plain.pixels, batched.pixels), 0);
        if (differing(plain.pixels, batched.pixels) != 0) {
            EXPECT_TRUE(gl::testing::imagesMatch(plain.pixels, batched.pixels, 0, "sprite_batching"));
        }
        return batched;
    }
    std::function<void(RenderBatch&)> sceneFrame() {
        return [this](RenderBatch& batch) { scene.write(batch, {0.1f, 0.2f, 0.3f, 1}); };
    }
    // A view of one quarter of `sheet`: a frame of a sprite sheet, drawn through
    // its texture matrix.
    std::shared_ptr<OpenGLTextureInstance> frameOf(const SolidTexture& sheet, int column, int row) {
        auto view = std::make_shared<OpenGLTextureInstance>(nullptr, sheet.texture.get());
        view->filter = TextureResource::Nearest;
        Matrix4 m = Matrix4::identity();
        m.m[0] = m.m[5] = 0.5f;
        m.m[3] = 0.5f * float(column);
        m.m[7] = 0.5f * float(row);
        view->setTextureMatrix(m);
        view->refresh();
        views.push_back(view);
        return view;
    }

    // A view of the whole of `sheet`, without a texture matrix.
    std::shared_ptr<OpenGLTextureInstance> wholeOf(const SolidTexture& sheet) {
        auto view = std::make_shared<OpenGLTextureInstance>(nullptr, sheet.texture.get());
        view->filter = TextureResource::Nearest;
        view->refresh();
        views.push_back(view);
        return view;
    }

    std::vector<std::shared_ptr<OpenGLTextureInstance>> views;
};
ENGINE_GL_INSTANTIATE(SpriteBatching);

// Two by two texels: red, green / blue, white.
SolidTexture makeSheet() {
    return makeTexelTexture(std::vector<uint32_t>{0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu}, {2, 2});
}

TEST_P(SpriteBatching, AThousandSpritesOfOneMaterialAreAHandfulOfDrawsWithTheSamePixels) {
    SolidTexture sheet = makeSheet();
    auto red = frameOf(sheet, 0, 0), white = frameOf(sheet, 1, 1);
    auto sprite = scene.mesh();
    // Overlapping, half transparent, each its own frame of the sheet.
    for (int i = 0; i < 1000; ++i) {
        RenderItem& item = scene.add("default_transparent", float(i % 40) * 6 - 120, float(i / 40) * 9 - 110, 10, 12,
                                     {1, 1, 1, 0.75f}, 0, sprite);
        item.binding->setTexture(0, i % 3 ? red : white);
    }
    const Frame batched = compare(sceneFrame());
    EXPECT_LE(batched.draws, 2);
    // Both frames show, at three quarters over the clear colour: sprite 0 white,
    // sprite 1 red.
    EXPECT_TRUE(near(batched.pixels, px(-120), py(-110), 197, 203, 210, 4));
    EXPECT_TRUE(near(batched.pixels, px(-114), py(-110), 197, 13, 19, 4));
}

TEST_P(SpriteBatching, ABatchThatOverflowsTheStreamingBufferStillDrawsEverySprite) {
    SolidTexture sheet = makeSheet();
    auto green = frameOf(sheet, 1, 0);
    auto sprite = scene.mesh();
    // More vertices than one stream holds on either pipeline (2 x 2 pixels each).
    constexpr int kSprites = 12000;
    for (int i = 0; i < kSprites; ++i) {
        RenderItem& item = scene.add("default_transparent", float(i % 120) * 2 - 120, float(i / 120) * 2 - 100, 2, 2,
                                     {1, 1, 1, 1}, 0, sprite);
        item.binding->setTexture(0, green);
    }
    const Frame batched = compare(sceneFrame());
    // A stream per stream's worth of vertices (at most 40 bytes each, on ES 1.1),
    // and one more for the last run's rest.
    constexpr size_t kMostStreams =
        (size_t(kSprites) * 4 * 40 + gl::DrawBatch::kStreamBytes - 1) / gl::DrawBatch::kStreamBytes;
    EXPECT_GE(batched.draws, 2);
    EXPECT_LE(size_t(batched.draws), kMostStreams + 1);
    EXPECT_EQ(batched.flushes, batched.draws - 1) << "each full stream goes to the GPU as the next one fills";
    EXPECT_TRUE(near(batched.pixels, px(-120), py(-100), 0, 255, 0));
    EXPECT_TRUE(near(batched.pixels, px(118), py(98), 0, 255, 0));
}

// A sprite whose records are those of the sprite before but for its own matrices
// is a repeat: only its matrices and its draw are run. Any other difference
// (another colour, another texture; on ES 1.1 also another frame of the sheet,
// whose texture matrix goes with the bind) has its records run one by one; the
// pixels are the unbatched ones either way.
TEST_P(SpriteBatching, SpritesRepeatingTheRecordsBeforeButForTheirMatricesRunOnlyThose) {
    SolidTexture sheet = makeSheet(), other = makeSheet();
    auto red = frameOf(sheet, 0, 0), white = frameOf(sheet, 1, 1), elsewhere = wholeOf(other);
    auto sprite = scene.mesh();
    constexpr int kSprites = 600;
    const bool frameIsAnItemMatrix = GetParam() == 2;
    int differing = 0;
    for (int i = 0; i < kSprites; ++i) {
        const bool otherFrame = i % 50 == 17, otherColor = i % 50 == 33, otherTexture = i % 100 == 41;
        differing += int(otherFrame && !frameIsAnItemMatrix) + int(otherColor) + int(otherTexture);
        const Color<float> color = otherColor ? Color<float>{1, 0.5f, 0.25f, 0.75f} : Color<float>{1, 1, 1, 0.75f};
        RenderItem& item = scene.add("default_transparent", float(i % 30) * 8 - 120, float(i / 30) * 10 - 100, 9, 11,
                                     color, 0, sprite);
        item.binding->setTexture(0, otherTexture ? elsewhere : otherFrame ? white : red);
    }
    const Frame batched = compare(sceneFrame());
    // The first sprite's records set the pass up and the second's are the first to
    // keep; a differing sprite and the one after it differ from the records before.
    EXPECT_EQ(batched.repeats, uint64_t(kSprites - 2 - 2 * differing));
    EXPECT_TRUE(near(batched.pixels, px(-120), py(-100), 197, 13, 19, 4));
}

// The batching reads a mesh's triangles once for a run of draws of it; a mesh
// whose vertices are rewritten between two frames of one renderer is read again,
// so the second frame shows the new coordinates as an unbatched draw does.
TEST_P(SpriteBatching, AMeshRewrittenBetweenFramesIsReadAgain) {
    SolidTexture sheet = makeSheet();
    auto whole = wholeOf(sheet);
    const std::vector<uint8_t> indices = {0, 1, 2, 0, 2, 3};
    auto quad = [](float u0, float u1) {
        return std::vector<float>{-0.5f, -0.5f, 0, u0, 0, 0.5f,  -0.5f, 0, u1, 0,
                                  0.5f,  0.5f,  0, u1, 1, -0.5f, 0.5f,  0, u0, 1};
    };
    auto mesh =
        scene.manualMesh(HardwareMeshBuffer::TriangleList, VertexDescription::VertexTexCoords, quad(0, 1), indices);
    for (int i = 0; i < 3; ++i)
        scene.add("default_transparent", float(i) * 40 - 40, 0, 36, 36, {1, 1, 1, 1}, 0, mesh)
            .binding->setTexture(0, whole);
    // Filled again as after a lost context: the same buffers, the coordinates
    // mirrored and only one of the two triangles.
    auto refill = [&] {
        auto* manual = static_cast<ManualStaticMeshResource*>(mesh.get());
        const std::vector<float> mirrored = quad(1, 0);
        const std::vector<uint8_t> half = {0, 1, 2, 0, 1, 2};
        manual->dropData();
        manual->setData(HardwareMeshBuffer::TriangleList, VertexDescription::VertexTexCoords, mirrored.data(),
                        mirrored.size() * sizeof(float), half.data(), half.size(), uint32_t(half.size()), 1);
    };

    DeviceInfo::instance().set("opengl.draw_batching", true);
    std::unique_ptr<renderer::Renderer> made = renderer::createRenderer();
    ASSERT_TRUE(made);
    auto render = [&] {
        RenderBatch batch;
        sceneFrame()(batch);
        CountingLayer counting;
        made->render(batch);
        EXPECT_EQ(counting.count("glDrawElements") + counting.count("glDrawArrays"), 1);
        return readPixels(0, 0, kSize, kSize);
    };
    const Pixels before = render();
    refill();
    const Pixels after = render();
    EXPECT_GT(differing(before, after), 0);
    EXPECT_EQ(differing(after, frame(false, sceneFrame()).pixels), 0);
}

using BatchRuns = SpriteBatching;
ENGINE_GL_INSTANTIATE(BatchRuns);

// Each sprite in draw order, over the ones before it: a batch that reordered them
// would show.
TEST_P(BatchRuns, AlternatingMaterialsOrTexturesSplitIntoRunsInDrawOrder) {
    SolidTexture sheet = makeSheet();
    SolidTexture other = makeSheet();
    auto red = frameOf(sheet, 0, 0), blue = frameOf(sheet, 0, 1), elsewhere = frameOf(other, 1, 0);
    struct Sprite {
        const char* material;
        std::shared_ptr<OpenGLTextureInstance> texture;
    };
    const std::vector<Sprite> sprites = {
        {"default_transparent", red},           {"default_transparent", blue},
        {"default_transparent", red},           {"default_transparent", elsewhere},
        {"default_transparent", elsewhere},     {"default_transparent_additive", red},
        {"default_transparent_additive", blue}, {"default_transparent", blue},
    };
    // Runs: three of one texture (two frames of the sheet), two of another, two of
    // another material, one alone.
    constexpr int kRuns = 4;
    auto sprite = scene.mesh();
    std::vector<std::pair<std::shared_ptr<Material>, RenderItem*>> order;
    for (size_t i = 0; i < sprites.size(); ++i) {
        RenderItem& item =
            scene.add(sprites[i].material, float(i) * 14 - 56, float(i % 2) * 6, 40, 40, {1, 1, 1, 0.6f}, 0, sprite);
        item.binding->setTexture(0, sprites[i].texture);
        order.push_back({scene.material(sprites[i].material), &item});
    }
    const Frame batched = compare([&](RenderBatch& batch) {
        renderer::CameraMatrices camera;
        es1_tests::openPixelCameraPass(batch, camera, kSize, kSize, {0.1f, 0.2f, 0.3f, 1});
        for (auto& [material, item] : order) material->render(batch, camera, {item});
    });
    EXPECT_EQ(batched.draws, kRuns);
}

// The fixed-function pipeline bakes each sprite's colour into its vertices; the
// shader pipeline's built-in programs take the colour as a uniform, so a change of
// colour starts a new run there.
TEST_P(BatchRuns, ColoursBakeIntoTheVerticesOrSplitTheRuns) {
    SolidTexture sheet = makeSheet();
    auto white = frameOf(sheet, 1, 1);
    auto sprite = scene.mesh();
    const Color<float> colours[] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    for (size_t i = 0; i < std::size(colours); ++i)
        scene.add("default_transparent", float(i) * 30 - 60, 0, 40, 20, colours[i], 0, sprite)
            .binding->setTexture(0, white);
    const Frame batched = compare(sceneFrame());
    EXPECT_EQ(batched.draws, apiVersion() == 1 ? 1 : 3);
}

// What the batching leaves alone is drawn as before: a draw of lines between
// batched sprites ends their run and starts the next.
TEST_P(BatchRuns, ADrawTheBatchDoesNotTakeEndsTheRun) {
    SolidTexture sheet = makeSheet();
    auto white = frameOf(sheet, 1, 1);
    auto sprite = scene.mesh();
    auto lines =
        scene.manualMesh(HardwareMeshBuffer::LineList, VertexDescription::Vertex, {-100, -50, 0, 100, 50, 0}, {0, 1});
    std::vector<std::pair<std::shared_ptr<Material>, RenderItem*>> order;
    auto add = [&](const char* material, float x, const std::shared_ptr<MeshResource>& mesh) {
        RenderItem& item = scene.add(material, x, 0, 30, 30, {1, 1, 1, 1}, 0, mesh);
        item.binding->setTexture(0, white);
        if (mesh == lines) item.modelView = Matrix4::identity();
        order.push_back({scene.material(material), &item});
    };
    add("default_transparent", -60, sprite);
    add("default_transparent", -30, sprite);
    add("default_transparent", 0, lines);
    add("default_transparent", 30, sprite);
    add("default_transparent", 60, sprite);
    const Frame batched = compare([&](RenderBatch& batch) {
        renderer::CameraMatrices camera;
        es1_tests::openPixelCameraPass(batch, camera, kSize, kSize, {0.1f, 0.2f, 0.3f, 1});
        for (auto& [material, item] : order) material->render(batch, camera, {item});
    });
    EXPECT_EQ(batched.draws, 3);
}

// One material's sprites whose meshes alternate, two by two, between two vertex
// layouts (the coordinates at another offset and stride): each run of two reads
// its own layout, so the pixels are those of one draw per sprite.
TEST_P(BatchRuns, MeshesOfTwoVertexLayoutsAlternate) {
    SolidTexture sheet = makeSheet();
    auto whole = wholeOf(sheet);
    // x, y, z, u, v: the texture as it is.
    auto plain = scene.manualMesh(
        HardwareMeshBuffer::TriangleList, VertexDescription::VertexTexCoords,
        {-0.5f, -0.5f, 0, 0, 0, 0.5f, -0.5f, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1, -0.5f, 0.5f, 0, 0, 1}, {0, 1, 2, 0, 2, 3});
    // x, y, z, a normal, u, v: the texture mirrored, its coordinates eight floats apart.
    auto withNormals = scene.manualMesh(HardwareMeshBuffer::TriangleList,
                                        VertexDescription::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>"),
                                        {-0.5f, -0.5f, 0, 0, 0, 1, 1, 1, 0.5f,  -0.5f, 0, 0, 0, 1, 0, 1,
                                         0.5f,  0.5f,  0, 0, 0, 1, 0, 0, -0.5f, 0.5f,  0, 0, 0, 1, 1, 0},
                                        {0, 1, 2, 0, 2, 3});
    for (int i = 0; i < 8; ++i)
        scene
            .add("default_transparent", float(i) * 14 - 49, float(i % 2) * 10, 12, 12, {1, 1, 1, 1}, 0,
                 i / 2 % 2 ? withNormals : plain)
            .binding->setTexture(0, whole);
    const Frame batched = compare(sceneFrame());
    EXPECT_EQ(batched.draws, 4);
}

// Depth work on both pipelines: GL gets the depth test, and the depth part of a
// clear, only where a pixel can depend on them.
class DepthFreeFrame : public PipelinePixelsFixture {
protected:
    // The GL calls of one frame of `write` on a new renderer, made by a recording
    // layer: nothing reaches the context.
    std::vector<gl::testing::RecordingLayer::Call> calls(const std::function<void(RenderBatch&)>& write) {
        std::unique_ptr<renderer::Renderer> made = renderer::createRenderer();
        RenderBatch batch;
        write(batch);
        gl::testing::RecordingLayer recording(apiVersion());
        made->render(batch);
        return recording.calls();
    }
    // The index of the first call of `name` whose first argument is `first`; -1 when none.
    static int find(const std::vector<gl::testing::RecordingLayer::Call>& calls, const char* name, int64_t first) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (std::strcmp(calls[i].name, name) == 0 && calls[i].arg(0) == first) return int(i);
        return -1;
    }
    static int depthClear(const std::vector<gl::testing::RecordingLayer::Call>& calls) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (std::strcmp(calls[i].name, "glClear") == 0 && (calls[i].arg(0) & GL_DEPTH_BUFFER_BIT)) return int(i);
        return -1;
    }
    // A material of `base` with the depth settings a script would give its clone.
    std::shared_ptr<Material> withDepth(const char* base, int32_t test, bool write) {
        std::shared_ptr<Material> made = scene.material(base)->clone();
        made->properties.depthTest = test;
        made->properties.depthWrite = write;
        return made;
    }
};
ENGINE_GL_INSTANTIATE(DepthFreeFrame);

TEST_P(DepthFreeFrame, SpritesOverAClearedBufferDoNoDepthWork) {
    // The sample scene's frame: the camera clears colour and depth, and the
    // sprites test less-or-equal without writing depth.
    for (int i = 0; i < 20; ++i) scene.add("default_transparent", float(i) * 8 - 80, 0, 12, 12, {1, 0, 0, 0.5f});
    const auto frame = calls([this](RenderBatch& batch) { scene.write(batch, {0, 0, 0, 1}); });
    EXPECT_EQ(find(frame, "glEnable", GL_DEPTH_TEST), -1);
    EXPECT_EQ(depthClear(frame), -1);
    EXPECT_EQ(find(frame, "glClearDepthf", 0) + find(frame, "glClearDepthf", 1), -2);
    EXPECT_NE(find(frame, "glClear", GL_COLOR_BUFFER_BIT), -1);
}

TEST_P(DepthFreeFrame, TheDepthClearWaitsForTheFirstTestThatNeedsIt) {
    scene.add("default_transparent", -40, 0, 40, 40, {1, 0, 0, 0.5f});
    scene.add("default_opaque", 40, 0, 40, 40, {0, 1, 0, 1});
    const auto frame = calls([this](RenderBatch& batch) { scene.write(batch, {0, 0, 0, 1}); });
    const int cleared = depthClear(frame);
    const int enabled = find(frame, "glEnable", GL_DEPTH_TEST);
    ASSERT_NE(cleared, -1);
    ASSERT_NE(enabled, -1);
    // Cleared before the opaque item's test goes on, after the sprite's draw.
    EXPECT_LT(cleared, enabled);
    EXPECT_LT(find(frame, "glDrawElements", GL_TRIANGLES), cleared);
    // And the pixels of both, drawn for real.
    const Pixels pixels = draw({0, 0, 0, 1});
    EXPECT_TRUE(near(pixels, px(-40), py(0), 128, 0, 0));
    EXPECT_TRUE(near(pixels, px(40), py(0), 0, 255, 0));
}

// What a script sets on a clone of a material (its "z_test" and "z_write")
// reaches GL: the depth test and its function where they can change a pixel.
TEST_P(DepthFreeFrame, EveryDepthSettingReachesGlWhereItCounts) {
    struct Row {
        int32_t test;
        bool write;
        bool testOn;
        GLenum function;
    } rows[] = {
        {renderer::TestLess, false, true, GL_LESS},
        {renderer::TestLessEqual, false, false, 0},
        {renderer::TestLessEqual, true, true, GL_LEQUAL},
        {renderer::TestAlways, false, false, 0},
        {renderer::TestAlways, true, true, GL_ALWAYS},
        {renderer::TestGreater, false, true, GL_GREATER},
        // Test_Never switches the depth test off.
        {renderer::TestNever, false, false, 0},
        {renderer::TestNever, true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "z_test " << row.test << ", z_write " << row.write);
        scene.clear();
        scene.add(withDepth("default_transparent", row.test, row.write), 0, 0, 40, 40, {1, 0, 0, 1});
        const auto frame = calls([this](RenderBatch& batch) { scene.write(batch, {0, 0, 0, 1}); });
        EXPECT_EQ(find(frame, "glEnable", GL_DEPTH_TEST) != -1, row.testOn);
        if (row.testOn) {
            EXPECT_NE(find(frame, "glDepthFunc", row.function), -1);
            EXPECT_NE(depthClear(frame), -1);
        }
    }
}

}  // namespace
}  // namespace engine
