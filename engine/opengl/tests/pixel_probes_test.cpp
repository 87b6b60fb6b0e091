// Probes that tell apart what plain colour probes cannot, on both pipelines: the
// alpha channel the blend modes write (every mode at a source alpha below one, so
// the two additive modes differ), fog in its three falloff modes, and text over a
// visible shadow. Expected values are computed here from the blend equations.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/opengl/tests/pipeline_pixels_fixture.h"

namespace engine {
namespace {

using es1_tests::makeSolidTexture;
using es1_tests::SolidTexture;
using namespace pixel_scene;

// Every channel, alpha included, within a tolerance.
::testing::AssertionResult nearRgba(const Pixels& pixels, int x, int y, const Color<float>& expected,
                                    int tolerance = 3) {
    const uint8_t* p = pixels.at(x, y);
    const int want[4] = {channel(expected.r), channel(expected.g), channel(expected.b), channel(expected.a)};
    for (int c = 0; c < 4; ++c)
        if (std::abs(p[c] - want[c]) > tolerance)
            return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): (" << int(p[0]) << ", " << int(p[1])
                                                 << ", " << int(p[2]) << ", " << int(p[3]) << "), expected (" << want[0]
                                                 << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
    return ::testing::AssertionSuccess();
}

class AlphaProbes : public pixel_scene::PipelinePixelsFixture {};
ENGINE_GL_INSTANTIATE(AlphaProbes);

// A red source of alpha 1/4 over a blue destination of alpha 1/2, one quad per
// blend mode; the destination alpha takes the factors too.
TEST_P(AlphaProbes, EveryBlendModeOnColourAndAlpha) {
    const Color<float> source{1, 0, 0, 0.25f}, under{0, 0, 1, 0.5f};
    struct Row {
        const char* name;
        int32_t mode;
        float sourceFactor(float sa) const {
            return mode == MaterialProperties::BlendDefault || mode == MaterialProperties::BlendAdditive ? sa
                   : mode == MaterialProperties::BlendSubtractive                                        ? 1 - sa
                                                                                                         : 1;
        }
        float destinationFactor(float sa) const {
            return mode == MaterialProperties::BlendDefault || mode == MaterialProperties::BlendPremultipliedAlpha
                       ? 1 - sa
                       : 1;
        }
    } rows[] = {{"default", MaterialProperties::BlendDefault},
                {"premultiplied", MaterialProperties::BlendPremultipliedAlpha},
                {"additive", MaterialProperties::BlendAdditive},
                {"additive premultiplied", MaterialProperties::BlendAdditivePremultiplied},
                {"subtractive", MaterialProperties::BlendSubtractive}};
    const int count = int(std::size(rows));
    auto at = [](int i) { return float(i) * 48 - 96; };
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<Material> material = scene.material("default_transparent")->clone();
        ASSERT_TRUE(material);
        material->properties.blendMode = rows[i].mode;
        scene.add(material, at(i), 0, 40, 40, source);
    }
    const Pixels pixels = draw(under);
    for (int i = 0; i < count; ++i) {
        const float s = rows[i].sourceFactor(source.a), d = rows[i].destinationFactor(source.a);
        auto blend = [&](float src, float dst) { return std::min(1.0f, src * s + dst * d); };
        const Color<float> expected{blend(source.r, under.r), blend(source.g, under.g), blend(source.b, under.b),
                                    blend(source.a, under.a)};
        EXPECT_TRUE(nearRgba(pixels, px(at(i)), py(0), expected)) << rows[i].name;
    }
    // Where nothing was drawn the clear colour stays, alpha included.
    EXPECT_TRUE(nearRgba(pixels, px(0), py(100), under));
}

// Eye distance 50: linear fog between 0 and 100 is half; exp with density 0.02
// leaves e^-1 of the colour; exp2 with density 0.03 leaves e^-2.25.
TEST_P(AlphaProbes, FogInEachFalloffMode) {
    struct Row {
        const char* name;
        int32_t mode;
        float density;
        float kept;
    } rows[] = {{"linear", 0, 1, 0.5f}, {"exp", 1, 0.02f, std::exp(-1.0f)}, {"exp2", 2, 0.03f, std::exp(-2.25f)}};
    auto at = [](int i) { return float(i) * 72 - 72; };
    for (int i = 0; i < 3; ++i) {
        RenderItem& item = scene.add("default_opaque_fog", at(i), 0, 48, 48, {1, 0, 0, 1}, -50);
        item.binding->setNamedConstant("fog_falloff_mode", rows[i].mode);
        item.binding->setNamedConstant("fog_density", rows[i].density);
        item.binding->setNamedConstant("fog_distances", Vector2<float>{0, 100});
        item.binding->setNamedConstant("fog_color", Color<float>{0, 0, 1, 1});
    }
    const Pixels pixels = draw({0, 0, 0, 1});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(near(pixels, px(at(i)), py(0), channel(rows[i].kept), 0, channel(1 - rows[i].kept), 4))
            << rows[i].name;
}

// Text over its own shadow (moved by (2, 2) pixels), the shadow alone beside it,
// and the untouched clear colour past both.
TEST_P(AlphaProbes, TextOverAVisibleShadow) {
    TextCase text;
    SolidTexture glyph = makeSolidTexture(uint32_t(std::lround(text.glyphCoverage * 255)), 4, true);
    SolidTexture outline = makeSolidTexture(uint32_t(std::lround(text.outlineCoverage * 255)), 4, true);
    RenderItem& shadowed = scene.add("default_text_shadowed", 64, 0, 64, 64, {1, 1, 1, 1});
    shadowed.binding->setTexture(0, glyph.view);
    shadowed.binding->setTexture(1, outline.view);
    shadowed.binding->setNamedConstant("glyph_color", text.glyph);
    shadowed.binding->setNamedConstant("outline_color", text.outline);
    shadowed.binding->setNamedConstant("shadow_color", Color<float>{0, 0, 0, 0.5f});
    const Pixels pixels = draw(text.clear);
    const Color<float> over = text.text(text.shadow());
    EXPECT_TRUE(near(pixels, px(64), py(0), channel(over.r), channel(over.g), channel(over.b), 4));
    const Color<float> shade = text.shadow();
    EXPECT_TRUE(near(pixels, px(64 + 33), py(0), channel(shade.r), channel(shade.g), channel(shade.b), 4));
    EXPECT_TRUE(near(pixels, px(64 - 33), py(0), 0, 64, 0));
}

}  // namespace
}  // namespace engine
