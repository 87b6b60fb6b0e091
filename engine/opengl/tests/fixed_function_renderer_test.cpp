// The fixed-function executor on a live ES 1.1 context: which commands reach GL
// and how often (counting layer), the device keys it reads, and a large sprite
// batch's call counts.
#include "engine/opengl/fixed_function_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/resources/resources.h"

namespace engine::es1_tests {

using gl::testing::CountingLayer;
using renderer::FixedFunctionOpenGLRenderer;

// Plays command batches through the fixed-function renderer and counts which GL calls come out.
// The renderer remembers state from one render to the next while a batch is emptied between them,
// so expectCalls brings the renderer into a known state with one batch and counts only the second.
// A CountingLayer counts from its construction on, which makes the place where it is declared part
// of each test. Other tests read pixels, the projection matrix or the batch's execution record
// instead, and the last ones cover which renderer the factory creates.
class FixedFunctionRenderer : public Es1Test {};

// The count is exact, not a lower bound; 0 states that the call must not happen.
struct Expect {
    const char* call;
    int count;
};

// Runs `setup` on a new renderer, then counts the calls of `counted`.
void expectCalls(const std::function<void(RenderBatch&)>& setup, const std::function<void(RenderBatch&)>& counted,
                 const std::vector<Expect>& expected) {
    // New for each use, so no state remembered from an earlier row can hide or add a call.
    FixedFunctionOpenGLRenderer renderer;
    RenderBatch batch;
    // Only the setup batch gets matrices. Their loading stays out of the count, so a glLoadMatrixf
    // seen later was caused by the counted commands, such as the bias being turned off.
    batch.pushMatrices(renderer::CameraMatricesBlock{});
    setup(batch);
    renderer.render(batch);
    // Empties the commands but leaves the renderer's remembered state, which is what the second
    // render is measured against.
    batch.reset();
    counted(batch);
    // Created after the setup render so that its calls are left out.
    CountingLayer counting;
    renderer.render(batch);
    for (const Expect& e : expected) EXPECT_EQ(counting.count(e.call), e.count) << e.call;
}

TEST_P(FixedFunctionRenderer, RepeatedStateReachesGlOnlyWhenItChanges) {
    const auto nothing = [](RenderBatch&) {};
    renderer::TextureEnvironment custom;
    // Only has to differ from the default environment, so that going back to it with a null
    // pointer gives the renderer something to restore.
    custom.first = 0x32000114u;
    VertexDescription layout = VertexDescription::VertexTexCoords;
    struct Row {
        const char* name;
        std::function<void(RenderBatch&)> setup, counted;
        std::vector<Expect> expected;
    };
    // The lambdas capture custom and layout by reference, so both must outlive this table. The
    // counts cover the whole second batch: in the last row two enables and one disable give one
    // glEnable and one glDisable, plus one glTexEnvi for each of the two real switches.
    const std::vector<Row> rows = {
        {"two equal viewports",
         nothing,
         [](RenderBatch& b) { b.pushViewport(0, 0, 64, 64), b.pushViewport(0, 0, 64, 64); },
         {{"glViewport", 1}}},
        {"cull face after face culling was enabled",
         [](RenderBatch& b) { b.pushEnable(3); },
         [](RenderBatch& b) { b.pushCullFace(1); },
         {{"glEnable", 0}, {"glCullFace", 1}}},
        // Buffer bindings are forgotten between frames, so both binds are in one.
        {"same array buffer and layout",
         nothing,
         [&](RenderBatch& b) {
             // The first pass has to reach GL even for buffer 0, as the binding is unknown at the
             // start of a frame. The second pass repeats both values and must add nothing.
             for (int i = 0; i < 2; ++i) b.pushVertexDescription(layout), b.pushBindVertexBuffer(0);
         },
         {{"glBindBuffer", 1}, {"glVertexPointer", 1}, {"glEnableClientState", 1}}},
        {"default environment restored once",
         [&](RenderBatch& b) { b.pushTextureUnit(0, &custom); },
         [](RenderBatch& b) { b.pushTextureUnit(0, nullptr), b.pushTextureUnit(0, nullptr); },
         // The mode and the twelve sources and operands.
         {{"glTexEnvi", 13}, {"glEnable", 0}}},
        {"bias off after on reloads the projection",
         [](RenderBatch& b) { b.pushDepthBias(true, 0.5f); },
         [](RenderBatch& b) { b.pushDepthBias(false, 0); },
         {{"glLoadMatrixf", 1}}},
        {"bias off twice reloads nothing",
         [](RenderBatch& b) { b.pushDepthBias(false, 0); },
         [](RenderBatch& b) { b.pushDepthBias(false, 0); },
         {{"glLoadMatrixf", 0}}},
        {"texture matrix reset once",
         nothing,
         [](RenderBatch& b) {
             // The bind with a matrix marks the texture matrix as changed, even though the
             // identity is passed. The first plain bind then loads the identity, and the second
             // finds it already reset.
             b.pushTextureUnit(0, nullptr);
             b.pushBindTextureWithMatrix(0, Matrix4::identity());
             b.pushBindTexture(0);
             b.pushBindTexture(0);
         },
         {{"glLoadIdentity", 1}}},
        {"same colour, blend and depth twice",
         nothing,
         [](RenderBatch& b) {
             for (int i = 0; i < 2; ++i) b.pushColor({1, 0, 0, 1}), b.pushBlendFunc(6, 7), b.pushDepthState(true, 3);
         },
         {{"glColor4f", 1}, {"glBlendFunc", 1}, {"glDepthMask", 1}, {"glDepthFunc", 1}}},
        {"point size cached, attenuation not",
         nothing,
         [](RenderBatch& b) { b.pushPointParameters(1, 0, 0, 4), b.pushPointParameters(1, 0, 0, 4); },
         {{"glPointSize", 1}, {"glPointParameterfv", 2}}},
        {"same fog twice",
         nothing,
         [](RenderBatch& b) {
             for (int i = 0; i < 2; ++i) b.pushFog(0, 1, 2, 3, {0, 0, 0, 1});
         },
         {{"glFogfv", 5}}},
        {"point sprites switch coordinate replacement",
         nothing,
         [](RenderBatch& b) { b.pushEnable(7), b.pushEnable(7), b.pushDisable(7); },
         {{"glEnable", 1}, {"glDisable", 1}, {"glTexEnvi", 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectCalls(row.setup, row.counted, row.expected);
    }
}

TEST_P(FixedFunctionRenderer, ClearsWhenNothingWasDrawn) {
    FixedFunctionOpenGLRenderer renderer;
    renderer.setClearColor({0, 0, 1, 1});
    RenderBatch batch;
    // A viewport command is not a draw, so this batch counts as empty and the renderer has to
    // clear by itself.
    batch.clearIfNothingDrawn = true;
    batch.pushViewport(0, 0, kSurfaceWidth, kSurfaceHeight);
    {
        // The inner scope ends this layer before the pixels are read and before the second one
        // below is made.
        CountingLayer counting;
        renderer.render(batch);
        EXPECT_EQ(counting.count("glClearColor"), 1);
        EXPECT_EQ(counting.count("glClear"), 1);
    }
    // The word is red, green, blue, alpha from the high byte down, so opaque blue {0, 0, 1, 1}
    // reads as 0x0000FFFF.
    EXPECT_EQ(readPixels(128, 128, 1, 1).word(0, 0), 0x0000FFFFu);
    ASSERT_TRUE(batch.lastExecution);
    EXPECT_EQ(batch.lastExecution->drawCalls, 0);

    // A draw of an unknown primitive reaches no GL but counts as drawn.
    batch.reset();
    // Set again after the reset, because a missing glClear proves something only while the flag is
    // on.
    batch.clearIfNothingDrawn = true;
    batch.pushDrawArrays(9, 0, 3);
    CountingLayer counting;
    renderer.render(batch);
    EXPECT_EQ(counting.count("glDrawArrays"), 0);
    EXPECT_EQ(counting.count("glClear"), 0);
    EXPECT_EQ(batch.lastExecution->drawCalls, 1);
}

TEST_P(FixedFunctionRenderer, TextureUnitCountComesFromTheDevice) {
    struct Row {
        std::optional<int> reported;
        int disabled;
    } rows[] = {{std::nullopt, 2}, {16, 8}, {3, 3}};
    // The three rows are the cases of the unit count: with no key the renderer uses 2, a reported
    // 16 is cut to 8, and 3 is taken as it is.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reported ? std::to_string(*row.reported) : "absent");
        // Removes a value left by the previous row, which the absent case depends on. The new
        // value is set after it, and before expectCalls constructs the renderer.
        engine::testing::resetProcessWideObjects();
        if (row.reported) DeviceInfo::instance().set("opengl.textures.num_units", *row.reported);
        expectCalls(
            [](RenderBatch& b) {
                // Turns on all eight units whatever the device reports, so the number of glDisable
                // calls afterwards is limited by the renderer's unit count and not by what was
                // enabled.
                for (int i = 0; i < 8; ++i) b.pushTextureUnit(i, nullptr);
            },
            [](RenderBatch& b) { b.pushDisableAllTextureUnits(); }, {{"glDisable", row.disabled}});
    }
}

// With the bias on and a bias of 0 the smallest term applies.
TEST_P(FixedFunctionRenderer, DepthBiasOfZeroUsesTheSmallestTerm) {
    FixedFunctionOpenGLRenderer renderer;
    renderer::CameraMatrices camera;
    setPixelCamera(camera, 256, 256, 1, 100);
    RenderBatch batch;
    batch.pushMatrices(camera.block);
    batch.pushDepthBias(true, 0);
    batch.pushModelViewMatrix(placed(0, 0, 1, 1, -10));
    renderer.render(batch);
    GLfloat projection[16];
    ENGINE_GL(glGetFloatv, 0x0BA7 /* GL_PROJECTION_MATRIX */, projection);
    // GL returns the matrix column by column and the engine stores it row by row. Row 2, column 3
    // is therefore index 14 in GL but 11 in m, while index 10 lies on the diagonal and is the same
    // in both.
    const float p10 = camera.block.projection.m[10], p14 = camera.block.projection.m[11];
    // The bias goes into element 10 alone, scaled by element 14, which must itself come back
    // unchanged. Had 0 been used as given, element 10 would equal p10.
    EXPECT_FLOAT_EQ(projection[10], p10 - p14 * renderer::kMinDepthBias);
    EXPECT_FLOAT_EQ(projection[14], p14);
}

// Fault mended: a unit index past the arrays is a writer's fault that must not
// reach outside the unit records. Only release builds get past the assertion.
#ifdef NDEBUG
TEST_P(FixedFunctionRenderer, UnitIndexPastTheArraysIsIgnored) {
    FixedFunctionOpenGLRenderer renderer;
    RenderBatch batch;
    // Index 8 is one past the eight unit records and -1 is one before them. Neither these nor
    // capability 9 may lead to a glEnable.
    batch.pushTextureUnit(8, nullptr);
    batch.pushDisableTextureUnit(-1);
    batch.pushEnable(9);
    CountingLayer counting;
    renderer.render(batch);
    EXPECT_EQ(counting.count("glEnable"), 0);
}
#endif

TEST_P(FixedFunctionRenderer, AThousandSpritesOfOneMaterialAndTexture) {
    FixedFunctionOpenGLRenderer renderer;
    auto material = Material::fastCastShared(Resources::get().load(URI("builtin://material/default_transparent")));
    auto mesh = MeshResource::fastCastShared(Resources::get().load(URI("builtin://sprite")));
    ASSERT_TRUE(material && mesh);
    SolidTexture texture = makeSolidTexture(0xFF0000FFu);
    auto binding = material->createBinding();
    binding->setTexture(0, texture.view);

    // Sized once up front, since items keeps pointers into it and growth would invalidate them.
    std::vector<RenderItem> storage(1000);
    std::vector<RenderItem*> items;
    for (size_t i = 0; i < storage.size(); ++i) {
        RenderItem& item = storage[i];
        item.binding = binding.get();
        item.material = material.get();
        item.mesh = mesh.get();
        item.queue = uint8_t(material->properties.renderQueue);
        // A grid of 40 columns and 25 rows, 6 apart with sprites of size 4, so none overlap. i /
        // 40 is an integer division giving the row: sprite 41 is at (-114, -74). Sprite 0 at
        // (-120, -80) falls on pixel (8, 48) when measured from the middle of the 256 by 256 view,
        // which is the pixel read at the end.
        item.modelView = placed(float(i % 40) * 6 - 120, float(i / 40) * 6 - 80, 4, 4);
        item.viewDistance = float(i);
        items.push_back(&item);
    }
    renderer::CameraMatrices camera;
    setPixelCamera(camera, 256, 256);
    RenderBatch batch;
    renderer::CameraPassSetup setup;
    setup.viewportSize = {256, 256};
    setup.clearColorOn = true;
    // Written before the sprites are submitted, because commands run in batch order and a later
    // clear would wipe them.
    renderer::writeCameraPassPrologue(batch, setup);
    RenderQueueSorter(false).submit(batch, camera, items);

    CountingLayer counting;
    renderer.render(batch);
    EXPECT_EQ(counting.count("glBindTexture"), 1);
    EXPECT_LE(counting.count("glBlendFunc"), 1);
    // The thousand draw records go out as one draw: the first sprite's own arrays,
    // the stream's, and the first sprite's again after it.
    EXPECT_EQ(counting.count("glDrawElements"), 1);
    EXPECT_EQ(counting.count("glVertexPointer"), 3);
    // The execution record counts the draw commands of the batch, not the GL calls, so it stays at
    // 1000 although they were joined into one glDrawElements.
    EXPECT_EQ(batch.lastExecution->drawCalls, 1000);
    // Every sprite is red.
    EXPECT_EQ(readPixels(8, 48, 1, 1).word(0, 0), 0xFF0000FFu);
}

TEST_P(FixedFunctionRenderer, CreatedThroughTheRegistryForVersionOne) {
    // Must come before createRenderer, which chooses the renderer by this key.
    DeviceInfo::instance().set("opengl.version.major", 1);
    auto renderer = renderer::createRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->getName(), "FixedFunctionOpenGLRenderer");
    // Nothing in this test loads a material, so a single loader for the path shows that creating
    // the renderer registered the builtins, and did so once.
    EXPECT_TRUE(Resources::get().getBuiltinLoaders("material/default_opaque").size() == 1u);
}

// A TEST_P suite runs only once it is instantiated; this one gets the ES 1 contexts, while the
// factory suite below uses the general macro because it also needs version 2.
ES1_INSTANTIATE(FixedFunctionRenderer);

// The renderer factory on each context: the fixed-function renderer for major
// version 1, the shader renderer for 2.
class Es20RendererFactory : public Es1Test {};

TEST_P(Es20RendererFactory, CreateRendererFollowsTheMajorVersion) {
    // Reports the version of the context the test is running on, so the factory's choice fits the
    // live context.
    DeviceInfo::instance().set("opengl.version.major", apiVersion());
    auto made = renderer::createRenderer();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getName(), apiVersion() == 1 ? "FixedFunctionOpenGLRenderer" : "OpenGLES20Renderer");
    // Creating the shader renderer is what installs the shader loader; on version 1 the flag has
    // to remain false.
    EXPECT_EQ(OpenGLShaderMaterialLoader::instance().installed, apiVersion() == 2);
}

ENGINE_GL_INSTANTIATE(Es20RendererFactory);

}  // namespace engine::es1_tests
