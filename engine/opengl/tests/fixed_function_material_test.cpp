// Fixed-function materials, their bindings and their loader, read through the
// commands they write (no GL context: textures get names from the recording layer).
#include "engine/opengl/fixed_function_material.h"

#include <gtest/gtest.h>

#include "engine/foundation/events.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/resources/resources.h"

namespace engine::es1_tests {

using engine::testing::LogCapture;
using gl::testing::RecordingLayer;

// Checks the chain from builtin path to written commands without a GL context. loadMaterial
// defines the presets and installs the loader before it asks Resources, and bindingOf then makes a
// binding that carries one item's constants and textures. MaterialRun feeds items to a material's
// render, and the tests compare the text of the resulting batch, or the messages caught by
// LogCapture. Textures take their GL names from the recording layer, so a test that makes some
// creates its RecordingLayer first.
std::shared_ptr<OpenGLFixedFunctionMaterial> loadMaterial(const char* path) {
    renderer::defineMaterialPresets();
    OpenGLFixedFunctionMaterialLoader::instance().install();
    return OpenGLFixedFunctionMaterial::fastCastShared(Resources::get().load(URI("builtin", path)));
}

// The material is dereferenced without a check, so a test that could get null from loadMaterial
// has to assert on it first. createBinding returns the general binding type; the cast gives access
// to value() and textures.
std::shared_ptr<OpenGLFixedFunctionMaterialBinding> bindingOf(const std::shared_ptr<OpenGLFixedFunctionMaterial>& m) {
    return OpenGLFixedFunctionMaterialBinding::fastCastShared(m->createBinding());
}

// A texture view with a GL name from the recording layer and its own handle.
SolidTexture fakeTexture() {
    SolidTexture out;
    out.texture = std::make_shared<OpenGLTexture>(nullptr);
    // The view receives only a raw pointer to the texture, which is why both are returned together
    // in one SolidTexture.
    out.view = std::make_shared<OpenGLTextureInstance>(nullptr, out.texture.get());
    out.view->refresh();
    return out;
}

TEST(FixedFunctionMaterial, NamedConstantsCheckNameAndKind) {
    LogCapture log;
    auto lines = loadMaterial("material/default_lines");
    ASSERT_TRUE(lines);
    auto binding = bindingOf(lines);
    // Drops whatever loading and installing logged, so that the emptiness check below speaks only
    // of the accepted constant.
    log.clear();
    binding->setNamedConstant("width", 3.0f);
    EXPECT_EQ(binding->value("width").f[0], 3.0f);
    EXPECT_TRUE(log.lines().empty()) << log.joined();

    // The argument's C++ type picks the overload, and the name exists, so this tests the kind
    // alone. The rejected 2 must leave the stored 3.0 and its F32 kind as they were, which is
    // checked further down.
    binding->setNamedConstant("width", int32_t(2));
    EXPECT_TRUE(
        log.contains("OpenGLFixedFunctionMaterialBinding::setNamedConstant - 'width' does not expect an 'i32' value"))
        << log.joined();
    binding->setNamedConstant("colour", Color<float>{1, 0, 0, 1});
    EXPECT_TRUE(log.contains("'colour' not a valid constant for material 'default/lines'")) << log.joined();
    EXPECT_EQ(binding->value("width").f[0], 3.0f);
    EXPECT_EQ(binding->value("width").kind, FixedFunctionConstant::F32);

    // The point sprites carry the transparent preset's name.
    auto sprites = bindingOf(loadMaterial("material/default_pointsprites"));
    // The same name was accepted by the lines material above: which names are valid depends on the
    // binding's own material.
    sprites->setNamedConstant("width", 1.0f);
    EXPECT_TRUE(log.contains("'width' not a valid constant for material 'default/transparent'")) << log.joined();
    // Shader vectors are ignored without a word.
    log.clear();
    const float v[4] = {1, 2, 3, 4};
    sprites->setNamedConstant("point_size", v, 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(FixedFunctionMaterial, CopyToCopiesTexturesAndOnlyConstantsTheTargetHas) {
    // Declared first and therefore destroyed last, so the layer is present while the textures and
    // bindings that use its names are made and released.
    RecordingLayer recording;
    LogCapture log;
    auto shadowed = bindingOf(loadMaterial("material/default_text_shadowed"));
    auto plain = bindingOf(loadMaterial("material/default_text"));
    SolidTexture glyph = fakeTexture(), outline = fakeTexture();
    shadowed->setTexture(0, glyph.view);
    shadowed->setTexture(1, outline.view);
    shadowed->setNamedConstant("glyph_color", Color<float>{1, 0, 0, 1});
    shadowed->setNamedConstant("shadow_color", Color<float>{0, 0, 0, 0.5f});
    // The target decides by name what it takes. shadow_offset was not set here and still gives a
    // message, so the copy also offers constants that hold their initial value, not just those
    // that were assigned.
    shadowed->copyTo(*plain);
    EXPECT_EQ(plain->textures[0], glyph.view);
    EXPECT_EQ(plain->textures[1], outline.view);
    EXPECT_EQ(plain->value("glyph_color").color(), (Color<float>{1, 0, 0, 1}));
    EXPECT_TRUE(log.contains("'shadow_color' not a valid constant for material 'default/text'")) << log.joined();
    EXPECT_TRUE(log.contains("'shadow_offset' not a valid constant for material 'default/text'")) << log.joined();
}

// Event handler that runs during install, with the loader passed as the untyped argument. It
// claims the opaque material's URI before the builtin creator is registered for it.
void keepOwnOpaque(void*, void* argument) {
    auto* loader = static_cast<OpenGLFixedFunctionMaterialLoader*>(argument);
    loader->registerBuiltinMaterial(URI("builtin://material/default_opaque"),
                                    [](std::shared_ptr<OpenGLFixedFunctionMaterial>& out) {
                                        // The creator hands its result back through the out
                                        // parameter. The name matches no preset, so the test can
                                        // tell which creator made the material.
                                        MaterialProperties properties;
                                        properties.name = "handler/opaque";
                                        out = std::make_shared<OpenGLFixedFunctionMaterial>(
                                            properties, &OpenGLFixedFunctionMaterialLoader::instance());
                                    });
}

// Needs a loader that is not yet installed when the test starts: install registers only the first
// time, so after an earlier one the log would hold none of the counted messages.
TEST(FixedFunctionMaterial, InstallRunsOnceAndAHandlerRegisteredFirstKeepsItsCreator) {
    auto& event = OpenGLFixedFunctionMaterialLoader::getOnInstallLoadersEvent();
    // Has to be connected before loadMaterial, because that call runs the install which raises the
    // event.
    event.connect(&keepOwnOpaque);
    LogCapture log;
    auto opaque = loadMaterial("material/default_opaque");
    // Disconnected before the first ASSERT, since a failing ASSERT returns from the test and would
    // leave the handler connected for later tests.
    event.disconnect(&keepOwnOpaque);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->properties.name, "handler/opaque");
    EXPECT_EQ(log.count("Registered builtin material"), 20u);
    EXPECT_TRUE(
        log.contains("OpenGLFixedFunctionMaterialLoader - Registered builtin material 'material/default_opaque'"));

    OpenGLFixedFunctionMaterialLoader::instance().install();
    // The log was not cleared in between, so a total still at 20 shows that the second install
    // registered nothing.
    EXPECT_EQ(log.count("Registered builtin material"), 20u);
    // Shared: a second load gives the same object.
    EXPECT_EQ(loadMaterial("material/default_opaque"), opaque);
    EXPECT_EQ(opaque->getUri().toString(), "builtin://material/default_opaque");
    // A path without a creator must give null, not some default material.
    EXPECT_FALSE(Resources::get().load(URI("builtin://material/nothing"), nullptr, true));
}

// A manager made after the install still finds the builtins.
TEST(FixedFunctionMaterial, ANewResourceManagerGetsTheBuiltins) {
    ASSERT_TRUE(loadMaterial("material/default_sky"));
    // Drops the manager that was current during the install; the next Resources::get() makes a new
    // one.
    Resources::shutdown();
    // Asks the new manager directly. Going through loadMaterial would call install again and blur
    // whether the new manager found the builtins by itself.
    auto sky = Material::fastCastShared(Resources::get().load(URI("builtin://material/default_sky")));
    ASSERT_TRUE(sky);
    EXPECT_EQ(sky->properties.name, "default/sky");
}

// Holds all that one render needs: a shared mesh, the camera, the items and the batch. The caller
// sets each item's binding, colour and distance. render() does not reset the batch, so a second
// run appends to the first unless the caller resets it.
struct MaterialRun {
    FixedMesh mesh;
    renderer::CameraMatrices camera;
    std::vector<RenderItem> storage;
    RenderBatch batch;

    explicit MaterialRun(size_t count) : storage(count) { setPixelCamera(camera, 256, 256); }
    void render(Material& material, int sortMode) {
        // Rebuilt on each call in storage order, which is the order the material is given before
        // it sorts. The pointers stay valid because storage gets its size in the constructor and
        // does not grow.
        std::vector<RenderItem*> items;
        for (RenderItem& item : storage) {
            item.material = &material;
            item.mesh = &mesh;
            items.push_back(&item);
        }
        camera.sortMode = sortMode;
        material.render(batch, camera, items);
    }
};

TEST(FixedFunctionMaterial, RunOfThePlainDraw) {
    RecordingLayer recording;
    auto opaque = loadMaterial("material/default_opaque");
    SolidTexture texture = fakeTexture();
    // Shows up in the expected stream as TextureWrap mode=1.
    texture.view->setWrap(TextureResource::Repeat);
    auto binding = bindingOf(opaque);
    binding->setTexture(0, texture.view);
    MaterialRun run(2);
    run.storage[0].binding = binding.get();
    run.storage[0].color = {1, 0.5f, 0.25f, 1};
    // A binding with no texture set. Its item is second in storage yet first in the stream, and it
    // keeps the default colour, so (1 1 1 1) followed by (1 0.5 0.25 1) proves the reordering.
    auto none = bindingOf(opaque);
    run.storage[1].binding = none.get();
    run.render(*opaque, 0);
    // Sorted by texture handle: the item without texture first. Wrap and filter are
    // written once, with the first bind of the texture.
    EXPECT_EQ(streamLines(run.batch),
              "CullFace face=1\n"
              "DepthState write=1 function=3\n"
              "Enable capability=0\n"
              "Disable capability=1\n"
              "Disable capability=8\n"
              "DepthBias on=0 bias=0\n"
              "ModelViewMatrix\n"
              "Color rgba=(1 1 1 1)\n"
              "DisableAllTextureUnits\n"
              "SetVertexDescription stride=20 vertex<type=6,count=3,offset=0,size=12> "
              "tex_coord<type=6,count=2,offset=12,size=8>\n"
              "BindIndexBuffer name=2\n"
              "BindVertexBuffer name=1\n"
              "DrawElements primitive=5 index_width=2 count=6 offset=0\n"
              "ModelViewMatrix\n"
              "Color rgba=(1 0.5 0.25 1)\n"
              "ResetTextureUnits\n"
              "BindTexture name=1\n"
              "TextureWrap mode=1\n"
              "TextureFilter filter=1\n"
              "SetVertexDescription stride=20 vertex<type=6,count=3,offset=0,size=12> "
              "tex_coord<type=6,count=2,offset=12,size=8>\n"
              "BindIndexBuffer name=2\n"
              "BindVertexBuffer name=1\n"
              "DrawElements primitive=5 index_width=2 count=6 offset=0\n");

    // The next run binds the same texture without its parameters...
    run.batch.lastExecution = RenderBatch::Execution{};
    // The execution record assigned just above plays the part of a renderer having run the batch.
    // It must be there before the reset, which takes it as the sign that the texture parameters
    // written so far reached GL.
    run.batch.reset();
    run.render(*opaque, 0);
    EXPECT_EQ(streamNames(run.batch).find("TextureWrap"), std::string::npos);
    // ...until a batch is thrown away unexecuted: its parameters never reached GL.
    run.batch.lastExecution.reset();
    // Now the record is empty at the reset, so the wrap and filter written earlier count as unsent
    // and the next bind has to write them again.
    run.batch.reset();
    run.render(*opaque, 0);
    EXPECT_NE(streamNames(run.batch).find("TextureWrap"), std::string::npos);
    EXPECT_NE(streamNames(run.batch).find("TextureFilter"), std::string::npos);
}

TEST(FixedFunctionMaterial, SortModes) {
    RecordingLayer recording;
    auto transparent = loadMaterial("material/default_transparent");
    SolidTexture a = fakeTexture(), b = fakeTexture();
    // The expected orders below rest on this: A has the lower handle, and its GL name is 1 while
    // B's is 2.
    ASSERT_LT(a.view->textureHandle, b.view->textureHandle);
    auto withA = bindingOf(transparent), withB = bindingOf(transparent);
    withA->setTexture(0, a.view);
    withB->setTexture(0, b.view);
    // binds lists the GL names in draw order. Each item writes its own bind even when the texture
    // repeats, hence three numbers per row.
    struct Row {
        int mode;
        const char* binds;
    } rows[] = {
        {2, "1 2 1"},  // 9 (A), 9 (B), 5 (A)
        {1, "1 1 2"},  // 5 (A), 9 (A), 9 (B)
        {0, "1 1 2"},  // by texture: A, A, B
        {7, "1 2 1"},  // as given
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        MaterialRun run(3);
        run.storage[0].viewDistance = 5, run.storage[0].binding = withA.get();
        // Items 1 and 2 share distance 9 and are given B before A. Modes 1 and 2 must still draw A
        // first, so equal distances are ordered by texture handle: mode 2 gives 9A, 9B, 5A and
        // mode 1 gives 5A, 9A, 9B.
        run.storage[1].viewDistance = 9, run.storage[1].binding = withB.get();
        run.storage[2].viewDistance = 9, run.storage[2].binding = withA.get();
        if (row.mode == 7) std::swap(run.storage[0], run.storage[2]);
        run.render(*transparent, row.mode);
        std::string binds;
        std::istringstream in(streamLines(run.batch));
        std::string line;
        // Keeps only the plain bind records; the space in the prefix shuts out longer command
        // names. "BindTexture name=" has 17 characters, so substr(17) leaves just the number.
        while (std::getline(in, line))
            if (line.rfind("BindTexture ", 0) == 0) binds += (binds.empty() ? "" : " ") + line.substr(17);
        EXPECT_EQ(binds, row.binds);
    }
}

TEST(FixedFunctionMaterial, DepthOffsetFogAndClones) {
    auto fog = loadMaterial("material/default_opaque_fog");
    auto clone = OpenGLFixedFunctionMaterial::fastCastShared(fog->clone());
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->fogEnabled);
    EXPECT_EQ(clone->properties, fog->properties);
    // A clone is not registered under the original's path, so either spelling of an empty URI is
    // accepted.
    EXPECT_TRUE(clone->getUri().toString() == "://" || clone->getUri().path.empty());
    EXPECT_STREQ(clone->constants[3].name, "fog_color");
    // Changed only after the properties were compared, as the clone would no longer equal its
    // source.
    clone->properties.depthOffset = -2.5f;
    // No items at all: the material state is written even for an empty list, which is enough for
    // this check.
    MaterialRun run(0);
    run.render(*clone, 0);
    // The plain opaque stream has Disable capability=8 and DepthBias on=0 here. Fog turns the
    // first into an Enable, and the non-zero offset switches the bias on with its value unchanged.
    EXPECT_NE(streamLines(run.batch).find("Enable capability=8\nDepthBias on=1 bias=-2.5\n"), std::string::npos)
        << streamLines(run.batch);
}

}  // namespace engine::es1_tests
