/*
 * Follows material settings from plain values to render commands, and through the bindings that
 * carry textures and constants. The property tests write a MaterialProperties into a batch and
 * compare the formatted text; the preset and URI tests compare tables of names and values. The
 * binding tests use the recording material, whose bindings keep constants as text, to see what a
 * proxy passes on to its primary and its mirrors. A proxy needs a material before it can make
 * mirrors, so those tests call setMaterial first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/testing/recording_renderer.h"

namespace engine {
namespace {

using renderer::testing::RecordingMaterialBinding;
using renderer::testing::TestSpriteMaterial;

// Each call starts from an empty batch, so the text shows the commands of these properties and
// nothing left from an earlier case.
std::string commandsOf(const MaterialProperties& properties) {
    RenderBatch batch;
    renderer::applyMaterialProperties(batch, properties);
    return renderer::formatRenderBatch(batch);
}

TEST(MaterialProperties, DefaultsWriteTheDefaultCommandSequence) {
    const MaterialProperties p;
    EXPECT_EQ(p.cull, 0);
    EXPECT_FALSE(p.depthWrite);
    EXPECT_EQ(p.depthTest, 3);
    EXPECT_EQ(p.blendMode, 1);
    EXPECT_EQ(p.renderQueue, 200);
    EXPECT_EQ(p.stencilMask, 0xFFFFFFFFu);
    EXPECT_EQ(p.stencilFunc, 7);
    // Cull 0 gives the Disable of capability 3, depth test 3 becomes the DepthState function and
    // turns capability 0 on, and blend mode 1 turns capability 1 on with factors 6 and 7. The
    // default queue and stencil settings write nothing.
    EXPECT_EQ(commandsOf(p),
              "Disable capability=3\n"
              "DepthState write=0 function=3\n"
              "Enable capability=0\n"
              "Enable capability=1\n"
              "BlendFunc source=6 destination=7\n");
}

TEST(MaterialProperties, CommandsForEachSetting) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so an edit must not
        // capture anything.
        void (*edit)(MaterialProperties&);
        const char* expected;
    };
    const Case cases[] = {
        {"no depth test, no blending",
         [](MaterialProperties& p) {
             // With depth test 0 no DepthState is expected at all, only capability 0 switched off;
             // blend mode 0 likewise writes no BlendFunc.
             p.depthTest = 0;
             p.blendMode = 0;
         },
         "Disable capability=3\nDisable capability=0\nDisable capability=1\n"},
        {"back faces culled, depth written",
         [](MaterialProperties& p) {
             // The command's face is the cull code less one: 2 gives face 1 here, and 1 gives face
             // 0 in the next case.
             p.cull = 2;
             p.depthWrite = true;
             p.depthTest = 1;
         },
         "CullFace face=1\nDepthState write=1 function=1\nEnable capability=0\nEnable capability=1\n"
         "BlendFunc source=6 destination=7\n"},
        {"front faces culled", [](MaterialProperties& p) { p.cull = 1; },
         "CullFace face=0\nDepthState write=0 function=3\nEnable capability=0\nEnable capability=1\n"
         "BlendFunc source=6 destination=7\n"},
        {"unknown cull code leaves culling alone", [](MaterialProperties& p) { p.cull = 3; },
         "DepthState write=0 function=3\nEnable capability=0\nEnable capability=1\nBlendFunc source=6 destination=7\n"},
        {"premultiplied", [](MaterialProperties& p) { p.blendMode = 2; }, "BlendFunc source=1 destination=7\n"},
        {"additive", [](MaterialProperties& p) { p.blendMode = 3; }, "BlendFunc source=6 destination=1\n"},
        {"additive premultiplied", [](MaterialProperties& p) { p.blendMode = 4; },
         "BlendFunc source=1 destination=1\n"},
        {"subtractive", [](MaterialProperties& p) { p.blendMode = 5; }, "BlendFunc source=7 destination=1\n"},
        {"custom",
         [](MaterialProperties& p) {
             // Mode 6 takes its factors from blendSource and blendDestination, written unchanged.
             // Modes 1 to 5 are expected to use fixed pairs.
             p.blendMode = 6;
             p.blendSource = 1;
             p.blendDestination = 0;
         },
         "BlendFunc source=1 destination=0\n"},
        {"unknown blend mode enables blending without factors", [](MaterialProperties& p) { p.blendMode = 7; },
         "Enable capability=1\n"},
    };
    for (const Case& c : cases) {
        MaterialProperties p;
        c.edit(p);
        const std::string text = commandsOf(p);
        // Cases name the commands they are about; for blending those are the last lines.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::string(c.expected).size())), c.expected)
            << c.name << "\n"
            << text;
    }
}

TEST(MaterialProperties, CopiesAndPresets) {
    MaterialProperties source;
    source.cull = 2;
    source.stencilFuncReference = 3;
    source.name = "source";
    // The name comes from the first argument and the other settings from the source.
    const MaterialProperties named("named", source);
    EXPECT_EQ(named.name, "named");
    EXPECT_EQ(named.cull, 2);
    EXPECT_EQ(named.stencilFuncReference, 3);

    renderer::defineMaterialPresets();
    using P = renderer::MaterialPreset;
    struct Row {
        P slot;
        const char* name;
        int cull;
        bool depthWrite;
        int depthTest;
        int blendMode;
        int queue;
    };
    const Row rows[] = {
        {P::Background, "default/background", 0, true, 3, 0, 40},
        {P::Opaque, "default/opaque", 2, true, 3, 0, 80},
        {P::OpaqueOverlay, "default/opaque_overlay", 2, false, 0, 0, 240},
        {P::Sky, "default/sky", 0, false, 3, 0, 120},
        {P::Transparent, "default/transparent", 0, false, 3, 1, 200},
        {P::TransparentAdditive, "default/transparent_additive", 0, false, 3, 3, 200},
        {P::TransparentBackfaceCulling, "default/transparent_backface_culling", 2, false, 3, 1, 200},
        {P::TransparentSplitAlphaChannel, "default/default_transparent_splitalphachannel", 0, false, 3, 2, 200},
        {P::TransparentPointSprites, "default/transparent", 0, false, 3, 1, 200},
    };
    for (const Row& row : rows) {
        const MaterialProperties& p = renderer::materialPreset(row.slot);
        // The checks below carry no message of their own, so the trace tells which row failed. Two
        // rows share the name "default/transparent"; the slot tells them apart.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.cull, row.cull);
        EXPECT_EQ(p.depthWrite, row.depthWrite);
        EXPECT_EQ(p.depthTest, row.depthTest);
        EXPECT_EQ(p.blendMode, row.blendMode);
        EXPECT_EQ(p.renderQueue, row.queue);
        EXPECT_EQ(p.stencilFunc, 7);
    }
    // These two presets hold equal values, so only their addresses can show that each slot has its
    // own object.
    EXPECT_NE(&renderer::materialPreset(P::Transparent), &renderer::materialPreset(P::TransparentPointSprites));
    // Must be a copy: a reference would see the redefined preset and compare it with itself.
    const MaterialProperties before = renderer::materialPreset(P::Sky);
    renderer::defineMaterialPresets();
    EXPECT_TRUE(renderer::materialPreset(P::Sky) == before);
}

TEST(MaterialProperties, BuiltinMaterialUris) {
    // The URI's last part joins its words with underscores, while the preset names above have a
    // slash after "default".
    EXPECT_EQ(builtinMaterialUri(BuiltinMaterial::Background).toString(), "builtin://material/default_background");
    EXPECT_EQ(builtinMaterialUri(BuiltinMaterial::TransparentSplitAlphaChannel).toString(),
              "builtin://material/default_transparent_splitalphachannel");
    EXPECT_EQ(builtinMaterialUri(BuiltinMaterial::TransparentBackfaceCullingFog).toString(),
              "builtin://material/default_transparent_backface_culling_fog");
    EXPECT_STREQ(builtinMaterialScriptName(BuiltinMaterial::OpaqueOverlay), "default_opaque_overlay");
}

// GoogleTest builds a new fixture for each test, so materials and captured log lines do not carry
// over from one to the next.
class MaterialPropertiesBindingTest : public ::testing::Test {
protected:
    std::shared_ptr<TestSpriteMaterial> material = std::make_shared<TestSpriteMaterial>();
    std::shared_ptr<TestSpriteMaterial> other = std::make_shared<TestSpriteMaterial>();
    std::shared_ptr<TextureResource> texture0 = std::shared_ptr<TextureResource>(nullptr);
    engine::testing::LogCapture log;

    // The result of the cast is dereferenced unchecked, so pass only bindings that a
    // TestSpriteMaterial created.
    static RecordingMaterialBinding& recorded(const std::shared_ptr<MaterialBinding>& b) {
        return *RecordingMaterialBinding::exactCast(b.get());
    }
};

TEST_F(MaterialPropertiesBindingTest, TextureSlotsAreZeroAndOne) {
    NullMaterialBinding binding(material);
    // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing, so
    // nothing is deleted at the end. Address 8 holds no texture: it may be compared and copied,
    // never dereferenced.
    auto texture = std::shared_ptr<TextureResource>(std::shared_ptr<Resource>(), reinterpret_cast<TextureResource*>(8));
    // Both slots are checked after the two bad numbers, so clamping 2 to 1 or -1 to 0 would fail
    // as well as writing outside the array.
    binding.setTexture(2, texture);
    binding.setTexture(-1, texture);
    EXPECT_FALSE(binding.textures[0]);
    EXPECT_FALSE(binding.textures[1]);
    binding.setTexture(1, texture);
    EXPECT_EQ(binding.textures[1], texture);
    NullMaterialBinding copy(material);
    binding.copyTo(copy);
    EXPECT_EQ(copy.textures[1], texture);
}

TEST_F(MaterialPropertiesBindingTest, ProxyFansOutToPrimaryAndMirrors) {
    MultiMaterialBindingProxy proxy;
    proxy.setMaterial(material, true, false);
    // ASSERT stops the test on failure; going on would index mirrors that do not exist.
    ASSERT_TRUE(proxy.setMirrorCount(3));
    proxy.setNamedConstant("tint", 2);
    proxy.setNamedConstant("scale", 0.5f);
    int reached = 0;
    // The expected texts also show that the argument types survive the proxy: the int arrives as
    // "tint=2" and the float as "scale=0.500000".
    for (auto* b : {&proxy.getPrimary(), &proxy.getMirrors()[0], &proxy.getMirrors()[1], &proxy.getMirrors()[2]}) {
        EXPECT_EQ(recorded(*b).constants, (std::vector<std::string>{"tint=2", "scale=0.500000"}));
        EXPECT_EQ((*b)->material, material);
        ++reached;
    }
    EXPECT_EQ(reached, 4);

    auto texture = std::shared_ptr<TextureResource>(std::shared_ptr<Resource>(), reinterpret_cast<TextureResource*>(8));
    proxy.setTexture(0, texture);
    // The proxy keeps the texture in its own slots besides passing it on.
    EXPECT_EQ(proxy.textures[0], texture);
    EXPECT_EQ(proxy.getPrimary()->textures[0], texture);
    for (auto& mirror : proxy.getMirrors()) EXPECT_EQ(mirror->textures[0], texture);

    // New mirrors start from the primary's settings.
    ASSERT_TRUE(proxy.setMirrorCount(4));
    // Index 3 is the mirror just added. It did not exist when the two constants were set, so it
    // can only have them by copying.
    EXPECT_EQ(recorded(proxy.getMirrors()[3]).constants.size(), 2u);
    EXPECT_EQ(proxy.getMirrors()[3]->textures[0], texture);
    ASSERT_TRUE(proxy.setMirrorCount(1));
    EXPECT_EQ(proxy.getMirrors().size(), 1u);
}

TEST_F(MaterialPropertiesBindingTest, SetMaterialKeepsOrCarriesOverSettings) {
    MultiMaterialBindingProxy proxy;
    proxy.setMaterial(material, true, true);
    proxy.setMirrorCount(2);
    proxy.setNamedConstant("tint", 1);
    // These are copies of the shared pointers, so they keep naming the old bindings even if the
    // proxy replaced its own, and the comparisons below would notice.
    const auto primary = proxy.getPrimary();
    const auto mirror = proxy.getMirrors()[0];
    // Both flags are false, yet the constant must survive: with the material already in place, the
    // call returns without applying them.
    proxy.setMaterial(material, false, false);
    EXPECT_EQ(proxy.getPrimary(), primary) << "the current material changes nothing";
    EXPECT_EQ(proxy.getMirrors()[0], mirror);
    EXPECT_EQ(recorded(primary).constants.size(), 1u);

    auto texture = std::shared_ptr<TextureResource>(std::shared_ptr<Resource>(), reinterpret_cast<TextureResource*>(8));
    proxy.setTexture(1, texture);
    struct Case {
        bool textures, constants;
        size_t expectedConstants;
        bool expectTexture;
    };
    // Each case starts with one texture and one constant set. The first carries both over, the
    // second only the texture, leaving 0 constants, and the third neither.
    for (const Case& c : {Case{true, true, 1, true}, Case{true, false, 0, true}, Case{false, false, 0, false}}) {
        auto next = std::make_shared<TestSpriteMaterial>();
        proxy.setMaterial(next, c.textures, c.constants);
        EXPECT_EQ(proxy.getPrimary()->material, next);
        // setMirrorCount was called once, before the loop; the new material gets its two mirrors
        // without another call.
        EXPECT_EQ(proxy.getMirrors().size(), 2u) << "the mirror count is restored";
        for (auto& m : proxy.getMirrors()) EXPECT_EQ(m->material, next);
        EXPECT_EQ(recorded(proxy.getPrimary()).constants.size(), c.expectedConstants);
        EXPECT_EQ(proxy.getPrimary()->textures[1] == texture, c.expectTexture);
        EXPECT_EQ(proxy.getMirrors()[1]->textures[1] == texture, c.expectTexture);
        // Back to a state with the texture and the constant for the next case.
        proxy.setTexture(1, texture);
        // The recording binding appends instead of replacing, so setting "tint" again while it is
        // still there would leave two lines.
        if (c.expectedConstants == 0) proxy.setNamedConstant("tint", 1);
    }
}

TEST_F(MaterialPropertiesBindingTest, MirrorCountIsBounded) {
    MultiMaterialBindingProxy proxy;
    EXPECT_FALSE(proxy.setMirrorCount(2)) << "no material yet";
    EXPECT_TRUE(log.contains("MultiMaterialBindingProxy::setMirrorCount - ERROR - no material to make mirrors with"));
    proxy.setMaterial(material, true, true);
    // 1u << 30 is 1073741824, the number the log line must show. The refusal leaves the proxy
    // without mirrors, as before the call.
    EXPECT_FALSE(proxy.setMirrorCount(1u << 30));
    EXPECT_TRUE(log.contains("MultiMaterialBindingProxy::setMirrorCount - ERROR - 1073741824 mirrors asked for"));
    EXPECT_TRUE(proxy.getMirrors().empty());
    // The limit itself is still accepted.
    EXPECT_TRUE(proxy.setMirrorCount(MultiMaterialBindingProxy::kMaxMirrors));
    EXPECT_EQ(proxy.getMirrors().size(), MultiMaterialBindingProxy::kMaxMirrors);
}

}  // namespace
}  // namespace engine
