// The twenty builtin materials of the fixed-function path and their drawing
// functions.
#include <cmath>

#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"

namespace engine::renderer {

namespace {

using Material = OpenGLFixedFunctionMaterial;
using Constant = FixedFunctionConstant;

// The binding's value of a constant the material declares.
const Constant& constant(const RenderItem& item, const char* name) {
    // A fixed-function binding on the item answers first. Without one the material's declared
    // default is used, and a name the material does not declare yields an empty Constant instead
    // of an error.
    if (auto* binding = OpenGLFixedFunctionMaterialBinding::fastCast(item.binding)) return binding->value(name);
    static const Constant kNone;
    const auto* material = Material::fastCast(item.material);
    const int slot = material ? material->findConstant(name) : -1;
    return slot >= 0 ? material->constants[size_t(slot)].defaultValue : kNone;
}

// For passes that tint everything they draw with one colour. Four-unit text does not use it for an
// outlined glyph; there the constants travel in the texture environments.
Color<float> itemColorTimes(const RenderItem& item, const char* name) {
    return multiplyClamped(item.color, constant(item, name).color());
}

TextureEnvironment environment(uint32_t first, uint32_t second) {
    TextureEnvironment e;
    e.first = first;
    e.second = second;
    return e;
}

TextureEnvironment environment(uint32_t first, uint32_t second, const Color<float>& color) {
    TextureEnvironment e = environment(first, second);
    e.setColor(color);
    return e;
}

const TextureEnvironment kSplitUnit1 = environment(0x32003005u, 0x02121230u);
// Row i belongs to texture unit i in drawTextFourUnits. Rows 0 and 1 are combined with the outline
// colour, row 2 with the glyph colour, and row 3 carries no colour, so the rows, colours and
// textures have to be reordered together.
constexpr uint32_t kText[4][2] = {
    {0x02001015u, 0x02121233u}, {0x32001045u, 0x02120230u}, {0x32301245u, 0x02120200u}, {0x22303115u, 0x02121220u}};
// Entry i belongs to unit i of the outlined shadow pass, whose textures are glyph, outline,
// outline. These carry no colour: the shadow's tint is pushed as the current colour.
const TextureEnvironment kShadow[3] = {environment(0x32000114u, 0x02121230u), environment(0x32303205u, 0x02121200u),
                                       environment(0x32202105u, 0x02121230u)};

void unitWithTexture(RenderBatch& batch, int unit, const TextureEnvironment* env, OpenGLTextureInstance& texture) {
    // The bind below names no unit, so the unit has to be pushed before it.
    batch.pushTextureUnit(unit, env);
    bindTextureForFixedFunction(batch, texture);
}

// ---- drawItem functions ----

void drawLines(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    // The width stays set after the draw; whatever draws lines next has to push its own.
    batch.pushLineWidth(constant(item, "width").f[0]);
    drawPlain(batch, item, state);
}

void drawStippledLines(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    const int32_t pattern = constant(item, "stipple_pattern").i;
    // Pattern 0 means solid lines here, whereas GL would draw nothing with an all-zero pattern.
    if (pattern == 0) return drawLines(batch, item, state);
    batch.pushEnable(CapabilityLineStipple);
    // GL's pattern has 16 bits, so higher bits of the constant are cut off: 0x1F0F0 becomes
    // 0xF0F0.
    batch.pushLineStipple(constant(item, "stipple_factor").i, static_cast<uint16_t>(pattern & 0xFFFF));
    drawLines(batch, item, state);
    // Switched off after each item, because a following item with pattern 0 goes straight to
    // drawLines and does not touch the capability.
    batch.pushDisable(CapabilityLineStipple);
}

void drawPointSprites(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    OpenGLTextureInstance* texture = itemTextureView(item, 0);
    // Without a texture the item is not drawn at all; there is no untextured fallback.
    if (!texture) return;
    batch.pushResetTextureUnits();
    bindTextureForFixedFunction(batch, *texture);
    const Vector3<float> a = constant(item, "attenuation").vector3();
    const float r = state.camera ? state.camera->block.worldUnitsToPixels.x : 0.0f;
    // A degenerate camera gives no ratio: the attenuation stays as given.
    float constantTerm = a.x;
    // GL scales a point by the square root of 1 / (constant + linear * d + quadratic * d * d).
    // Dividing the constant term by r * r therefore multiplies the size by r: with attenuation (1,
    // 0, 0), r = 2 and point size 10, the term is 0.25 and the point is 20 pixels wide. The second
    // finiteness test catches an r so small that its square underflows to zero.
    if (std::isfinite(r) && r != 0.0f && std::isfinite(a.x / (r * r))) constantTerm = a.x / (r * r);
    batch.pushPointParameters(constantTerm, a.y, a.z, constant(item, "point_size").f[0]);
    drawMesh(batch, item);
}

void skyPlaneBegin(RenderBatch& batch, FixedFunctionDrawState& state) {
    if (!state.camera) return;
    // Works on a copy, so the camera's own block stays intact for skyPlaneEnd to push back. Both
    // the projection and its inverse are replaced, to keep the pair consistent.
    CameraMatricesBlock block = state.camera->block;
    block.projection = Matrix4::identity();
    block.inverseProjection = Matrix4::identity();
    batch.pushMatrices(block);
}

void skyPlaneEnd(RenderBatch& batch, FixedFunctionDrawState& state) {
    // Tests the same camera as skyPlaneBegin, so matrices are put back exactly when they were
    // replaced.
    if (state.camera) batch.pushMatrices(state.camera->block);
}

void drawSkyPlane(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    // With the projection also identity from skyPlaneBegin, the mesh's positions are clip
    // coordinates as they stand: x and y from -1 to 1 cover the viewport. The item's own transform
    // has no effect.
    batch.pushModelViewMatrix(Matrix4::identity());
    drawPlain(batch, item, state);
}

void drawFog(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    // Sets the fog's parameters only; the material asks for fog through the fogEnabled flag that
    // makeFog sets. They are pushed for each item because a binding can give each its own values.
    const Vector2<float> distances = constant(item, "fog_distances").vector2();
    batch.pushFog(constant(item, "fog_falloff_mode").i, constant(item, "fog_density").f[0], distances.x, distances.y,
                  constant(item, "fog_color").color());
    drawPlain(batch, item, state);
}

void drawSplitAlpha(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    OpenGLTextureInstance* color = itemTextureView(item, 0);
    if (!color) return;
    OpenGLTextureInstance* alpha = itemTextureView(item, 1);
    // A missing alpha texture falls back to ordinary drawing, while a missing colour texture above
    // draws nothing.
    if (!alpha) return drawPlain(batch, item, state);
    // The colour texture goes on unit 0 and the alpha texture on unit 1, so one draw of the mesh
    // reads both.
    unitWithTexture(batch, 0, nullptr, *color);
    unitWithTexture(batch, 1, &kSplitUnit1, *alpha);
    drawMesh(batch, item);
}

// The glyph alone, tinted.
void drawGlyphOnly(RenderBatch& batch, RenderItem& item, OpenGLTextureInstance& glyph) {
    // Both the four-unit and the two-pass text come here when the item has no outline texture.
    // This replaces the current colour, which already includes the item's.
    batch.pushColor(itemColorTimes(item, "glyph_color"));
    batch.pushResetTextureUnits();
    bindTextureForFixedFunction(batch, glyph);
    drawMesh(batch, item);
}

void drawTextFourUnits(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState&) {
    OpenGLTextureInstance* glyph = itemTextureView(item, 0);
    if (!glyph) return;
    OpenGLTextureInstance* outline = itemTextureView(item, 1);
    if (!outline) return drawGlyphOnly(batch, item, *glyph);
    const Color<float> outlineColor = constant(item, "outline_color").color();
    const Color<float> glyphColor = constant(item, "glyph_color").color();
    // Outline and glyph are combined in a single draw, each with its colour in its unit's
    // environment. No colour is pushed on this path, so it relies on the item's colour being
    // current.
    const TextureEnvironment units[4] = {
        environment(kText[0][0], kText[0][1], outlineColor), environment(kText[1][0], kText[1][1], outlineColor),
        environment(kText[2][0], kText[2][1], glyphColor), environment(kText[3][0], kText[3][1])};
    // In unit order, matching the rows of kText: the outline is read on units 0, 1 and 3, the
    // glyph on unit 2.
    OpenGLTextureInstance* textures[4] = {outline, outline, glyph, outline};
    for (int i = 0; i < 4; ++i) unitWithTexture(batch, i, &units[i], *textures[i]);
    // The argument is the last unit in use, so units left on beyond it by another item do not take
    // part.
    batch.pushDisableTextureUnitsAfter(3);
    drawMesh(batch, item);
}

void drawTextTwoPasses(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState&) {
    OpenGLTextureInstance* glyph = itemTextureView(item, 0);
    if (!glyph) return;
    OpenGLTextureInstance* outline = itemTextureView(item, 1);
    if (!outline) return drawGlyphOnly(batch, item, *glyph);
    // Outline first: the glyphs lie over their outlines, as on four units.
    batch.pushResetTextureUnits();
    // Each pass draws the whole mesh with one texture and one tint, so this needs a single texture
    // unit at the cost of a second draw.
    batch.pushColor(itemColorTimes(item, "outline_color"));
    bindTextureForFixedFunction(batch, *outline);
    drawMesh(batch, item);
    batch.pushColor(itemColorTimes(item, "glyph_color"));
    // Replaces the outline on the same unit; the units were reset before the first pass and need
    // no second reset.
    bindTextureForFixedFunction(batch, *glyph);
    drawMesh(batch, item);
}

// S × M, S moving by "shadow_offset" in x and y.
Matrix4 shadowModelView(const RenderItem& item) {
    const Vector2<float> offset = constant(item, "shadow_offset").vector2();
    Matrix4 shift = Matrix4::identity();
    // Elements 3 and 7 are the x and y translation of a row-major matrix.
    shift.m[3] = offset.x;
    shift.m[7] = offset.y;
    Matrix4 out;
    // The shift is the left factor, so it applies after the item's transform and is neither
    // rotated nor scaled by it. An item translated to (10, 5) with offset (2, 2) has its shadow at
    // (12, 7), whatever its scale.
    Matrix4::multiply(out, shift, item.modelView);
    return out;
}

void endShadowPass(RenderBatch& batch, RenderItem& item) {
    drawMesh(batch, item);
    // The text drawn after the shadow pushes no model-view matrix, and outlined four-unit text
    // pushes no colour either. Without these two lines it would appear at the shadow's place, or
    // in the shadow's tint.
    batch.pushColor(item.color);
    batch.pushModelViewMatrix(item.modelView);
}

void drawShadowedTextFourUnits(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    OpenGLTextureInstance* glyph = itemTextureView(item, 0);
    if (!glyph) return;
    // The declared default has alpha 0, so the extra pass is skipped until a shadow colour is
    // given. The shadow comes before the text so that the text lies over it.
    if (constant(item, "shadow_color").f[3] != 0.0f) {
        batch.pushColor(itemColorTimes(item, "shadow_color"));
        // With an outline texture the shadow is formed from glyph and outline together on three
        // units; without one the glyph alone gives its shape.
        if (OpenGLTextureInstance* outline = itemTextureView(item, 1)) {
            OpenGLTextureInstance* textures[3] = {glyph, outline, outline};
            for (int i = 0; i < 3; ++i) unitWithTexture(batch, i, &kShadow[i], *textures[i]);
            // Units 0 to 2 are in use here; drawTextFourUnits sets up its own units afterwards.
            batch.pushDisableTextureUnitsAfter(2);
        } else {
            batch.pushResetTextureUnits();
            bindTextureForFixedFunction(batch, *glyph);
        }
        batch.pushModelViewMatrix(shadowModelView(item));
        endShadowPass(batch, item);
    }
    drawTextFourUnits(batch, item, state);
}

void drawShadowedTextTwoPasses(RenderBatch& batch, RenderItem& item, FixedFunctionDrawState& state) {
    OpenGLTextureInstance* glyph = itemTextureView(item, 0);
    if (!glyph) return;
    // Only glyph-only text gets the shadow pass on this path. An item with an outline texture goes
    // directly to its outline and glyph passes.
    if (constant(item, "shadow_color").f[3] != 0.0f && !itemTextureView(item, 1)) {
        batch.pushColor(itemColorTimes(item, "shadow_color"));
        batch.pushResetTextureUnits();
        bindTextureForFixedFunction(batch, *glyph);
        batch.pushModelViewMatrix(shadowModelView(item));
        endShadowPass(batch, item);
    }
    drawTextTwoPasses(batch, item, state);
}

// ---- The table ----

void enableLineSmooth(RenderBatch& batch, FixedFunctionDrawState&) { batch.pushEnable(CapabilityLineSmooth); }
void disableLineSmooth(RenderBatch& batch, FixedFunctionDrawState&) {
    batch.pushDisable(CapabilityLineSmooth);
    batch.pushDisable(CapabilityLineStipple);
}
void enableWireframe(RenderBatch& batch, FixedFunctionDrawState&) {
    batch.pushEnable(CapabilityWireframe);
    // Line materials leave their last width behind, so the wireframe sets its own.
    batch.pushLineWidth(1.0f);
}
void disableWireframe(RenderBatch& batch, FixedFunctionDrawState&) { batch.pushDisable(CapabilityWireframe); }
void enablePointSprites(RenderBatch& batch, FixedFunctionDrawState&) { batch.pushEnable(CapabilityPointSprite); }
void disablePointSprites(RenderBatch& batch, FixedFunctionDrawState&) { batch.pushDisable(CapabilityPointSprite); }

std::shared_ptr<Material> make(MaterialPreset preset, const char* name = nullptr) {
    MaterialProperties properties = materialPreset(preset);
    // Without a name the preset's own name stays.
    if (name) properties.name = name;
    return std::make_shared<Material>(properties, &OpenGLFixedFunctionMaterialLoader::instance());
}

// Drawing functions find a constant by its name, not its slot, so the spelling must match the
// string they pass to constant(). A mismatch raises no error there: without a binding it just
// reads as an empty value.
void setConstant(Material& m, size_t slot, const char* name, const Constant& value) {
    m.constants[slot] = {name, value};
}

std::shared_ptr<Material> makeLines(const char* name) {
    auto m = make(MaterialPreset::Transparent, name);
    // Takes slot 0; a material that extends this one adds its constants from slot 1.
    setConstant(*m, 0, "width", Constant::ofFloat(1.0f));
    m->drawItem = &drawLines;
    return m;
}

std::shared_ptr<Material> makePointSprites() {
    auto m = make(MaterialPreset::TransparentPointSprites);
    // No falloff with distance: only the constant term is set, which drawPointSprites rescales by
    // the camera.
    setConstant(*m, 0, "attenuation", Constant::ofVector3({1, 0, 0}));
    setConstant(*m, 1, "point_size", Constant::ofFloat(1.0f));
    // The capability is switched on before the material's items and off after them, so the item
    // function itself does not touch it.
    m->preRender = &enablePointSprites;
    m->postRender = &disablePointSprites;
    m->drawItem = &drawPointSprites;
    return m;
}

std::shared_ptr<Material> makeFog(MaterialPreset preset, const char* name) {
    // The preset settles everything but the fog, so the four fog materials share one drawing
    // function and the same defaults.
    auto m = make(preset, name);
    setConstant(*m, 0, "fog_falloff_mode", Constant::ofInt(0));
    setConstant(*m, 1, "fog_density", Constant::ofFloat(1.0f));
    setConstant(*m, 2, "fog_distances", Constant::ofVector2({0, 1}));
    setConstant(*m, 3, "fog_color", Constant::ofColor({0, 0, 0, 0}));
    m->fogEnabled = true;
    m->drawItem = &drawFog;
    return m;
}

std::shared_ptr<Material> makeText(const char* name, bool shadowed) {
    auto m = make(MaterialPreset::Transparent, name);
    setConstant(*m, 0, "glyph_color", Constant::ofColor({1, 1, 1, 1}));
    setConstant(*m, 1, "outline_color", Constant::ofColor({1, 1, 1, 1}));
    // Decided once, when the material is created, and not at each draw. Four units allow outline
    // and glyph in one draw; with fewer, each gets a pass of its own.
    const bool fourUnits = FixedFunctionOpenGLRenderer::textureUnitsFromDevice() >= 4;
    if (shadowed) {
        // Alpha 0 keeps the shadow off by default, so the offset below matters only once a binding
        // supplies a visible colour.
        setConstant(*m, 2, "shadow_color", Constant::ofColor({0, 0, 0, 0}));
        setConstant(*m, 3, "shadow_offset", Constant::ofVector2({2, 2}));
        m->drawItem = fourUnits ? &drawShadowedTextFourUnits : &drawShadowedTextTwoPasses;
    } else {
        m->drawItem = fourUnits ? &drawTextFourUnits : &drawTextTwoPasses;
    }
    return m;
}

// A plain function pointer suffices because the table's lambdas capture nothing.
struct Builtin {
    const char* path;
    std::shared_ptr<Material> (*make)();
};

// The path is what a material is requested by; the name given to make() is a separate property and
// need not match it.
const Builtin kBuiltins[] = {
    {"material/default_background", [] { return make(MaterialPreset::Background); }},
    {"material/default_opaque", [] { return make(MaterialPreset::Opaque); }},
    {"material/default_sky", [] { return make(MaterialPreset::Sky); }},
    {"material/default_transparent", [] { return make(MaterialPreset::Transparent); }},
    {"material/default_transparent_additive", [] { return make(MaterialPreset::TransparentAdditive); }},
    {"material/default_transparent_backface_culling", [] { return make(MaterialPreset::TransparentBackfaceCulling); }},
    {"material/default_transparent_splitalphachannel",
     [] {
         auto m = make(MaterialPreset::TransparentSplitAlphaChannel);
         m->drawItem = &drawSplitAlpha;
         return m;
     }},
    {"material/default_opaque_overlay",
     [] {
         auto m = make(MaterialPreset::Opaque, "default/opaque_overlay");
         m->properties.depthWrite = false;
         m->properties.depthTest = TestNever;
         m->properties.renderQueue = MaterialProperties::QueueOverlay;
         return m;
     }},
    {"material/default_lines", [] { return makeLines("default/lines"); }},
    {"material/default_lines_smooth",
     [] {
         auto m = makeLines("default/lines_smooth");
         // Pattern 0 keeps the lines solid until a binding asks for stippling. Slots 1 and 2
         // follow the width that makeLines put in slot 0.
         setConstant(*m, 1, "stipple_pattern", Constant::ofInt(0));
         setConstant(*m, 2, "stipple_factor", Constant::ofInt(1));
         m->preRender = &enableLineSmooth;
         m->postRender = &disableLineSmooth;
         m->drawItem = &drawStippledLines;
         return m;
     }},
    {"material/default_basic_wireframe",
     [] {
         auto m = make(MaterialPreset::Transparent, "default/basic_wireframe");
         m->preRender = &enableWireframe;
         m->postRender = &disableWireframe;
         return m;
     }},
    {"material/default_pointsprites", [] { return makePointSprites(); }},
    {"material/default_pointsprites_additive",
     [] {
         // Each call builds a new material, so changing the name and blending here leaves the
         // plain point sprites as they are.
         auto m = makePointSprites();
         m->properties.name = "default/default_pointsprites_additive";
         m->properties.blendMode = MaterialProperties::BlendAdditive;
         return m;
     }},
    {"material/default_skyplane",
     [] {
         auto m = make(MaterialPreset::Sky, "default/default_skyplane");
         // Begin and end belong together with drawSkyPlane: the first two swap the projection, the
         // last the model-view matrix, and the mesh needs both to be identity.
         m->preRender = &skyPlaneBegin;
         m->postRender = &skyPlaneEnd;
         m->drawItem = &drawSkyPlane;
         return m;
     }},
    {"material/default_opaque_fog", [] { return makeFog(MaterialPreset::Opaque, "default/opaque_fog"); }},
    {"material/default_transparent_fog",
     [] { return makeFog(MaterialPreset::Transparent, "default/transparent_fog"); }},
    {"material/default_transparent_additive_fog",
     [] { return makeFog(MaterialPreset::TransparentAdditive, "default/transparent_additive_fog"); }},
    {"material/default_transparent_backface_culling_fog",
     [] { return makeFog(MaterialPreset::TransparentBackfaceCulling, "default/transparent_backface_culling_fog"); }},
    {"material/default_text", [] { return makeText("default/text", false); }},
    {"material/default_text_shadowed", [] { return makeText("default/text_shadowed", true); }},
};
// Stops the build when an entry is added or lost without this count being changed too.
static_assert(std::size(kBuiltins) == 20);

}  // namespace

void registerBuiltinFixedFunctionMaterials(OpenGLFixedFunctionMaterialLoader& loader) {
    for (const Builtin& builtin : kBuiltins) {
        // The function pointer is captured by value, so the stored creator does not depend on the
        // loop variable. Materials are made when the loader calls it, which is also when makeText
        // asks for the number of texture units.
        auto creator = builtin.make;
        loader.registerBuiltinMaterial(URI("builtin", builtin.path),
                                       [creator](std::shared_ptr<Material>& out) { out = creator(); });
    }
}

}  // namespace engine::renderer
