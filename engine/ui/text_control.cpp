/*
 * Turns a localized string, its options and a text style into a textured triangle mesh. setText()
 * and setOptions() store what they are given and, once both have been called, lay the text out in
 * the text texture, rebuild the mesh from its quads and then set size, textures and colours.
 * Changes of colour or shadow alone skip the layout and go straight to the material. The shared
 * state sits in Impl, including a device scale that the two setters keep trying to work out until
 * a usable camera is found. created() has to supply the dynamic mesh before anything can be drawn.
 */
#include "engine/ui/text_control.h"

#include <cmath>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/uri.h"
#include "engine/localization/lstring.h"
#include "engine/renderer/material.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/vertex_description.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/text/text_style.h"
#include "engine/text/text_texture.h"
#include "engine/ui/root_window.h"

ENGINE_CLASS_IMPL(engine::Text, engine::Control)

namespace engine {

namespace {

// Built at the first call and kept for the rest of the run, so callers may hold the reference.
const URI& plainMaterialUri() {
    static const URI s_uri("builtin", "material/default_text");
    return s_uri;
}

const URI& shadowedMaterialUri() {
    static const URI s_uri("builtin", "material/default_text_shadowed");
    return s_uri;
}

bool finite(const Vector2<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Two unset colours are equal, but unset and set differ even when the set colour is the default
// that applyMaterial() would have used anyway.
bool sameColor(const std::optional<Color<float>>& a, const std::optional<Color<float>>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Past the first check both are set or both are unset, so an empty `a` means there is nothing
    // left to compare.
    return !a || (a->r == b->r && a->g == b->g && a->b == b->b && a->a == b->a);
}

// The options whose change needs the text laid out again.
bool layoutDiffers(const TextOptions& a, const TextOptions& b) {
    // The font and outline colours are left out because they reach the screen as material
    // constants. A new option that affects the layout has to be added here, or changing it is
    // stored without a new layout.
    return a.align != b.align || a.height != b.height || a.charSpacing != b.charSpacing ||
           a.lineSpacing != b.lineSpacing || a.tabSpacing != b.tabSpacing || a.wrapping != b.wrapping ||
           a.maxWidth != b.maxWidth || a.maxLines != b.maxLines || a.outlineWidth != b.outlineWidth ||
           a.atlasTexture != b.atlasTexture || a.okToSplitLine != b.okToSplitLine ||
           a.localizationScalingLimit != b.localizationScalingLimit || a.localeScaleToTop != b.localeScaleToTop ||
           a.localeScaleToBottom != b.localeScaleToBottom || a.scaleToStylePoint != b.scaleToStylePoint;
}

// The offset and colour are compared even while the shadow is off; a difference then costs one
// extra applyMaterial() and nothing else.
bool sameFx(const TextFx& a, const TextFx& b) {
    return a.drop_shadow == b.drop_shadow && a.shadow_offset.x == b.shadow_offset.x &&
           a.shadow_offset.y == b.shadow_offset.y && a.shadow_color.r == b.shadow_color.r &&
           a.shadow_color.g == b.shadow_color.g && a.shadow_color.b == b.shadow_color.b &&
           a.shadow_color.a == b.shadow_color.a;
}

}  // namespace

// Everything the control remembers between calls, plus the three steps that turn it into something
// drawable: layOut(), rebuildMesh() and applyMaterial().
struct Text::Impl {
    explicit Impl(Text* owner) : owner(owner) {
        texture = TextTextureResource::fastCastShared(Resources::get().load(URI("builtin", "empty_texttexture")));
    }

    // Measures and lays out the stored text with the stored options.
    void layOut(bool forceRepack) {
        // Uses the texture unchecked, so callers test it first. The mesh still holds the old quads
        // afterwards, which is why each caller goes on to rebuildMesh().
        texture->setText(text, options, deviceScale.x, deviceScale.y);
        texture->update(options, forceRepack);
        ++layouts;
    }
    void rebuildMesh();
    void applyMaterial();

    Text* owner;
    std::shared_ptr<TextTextureResource> texture;
    localization::lstring text;
    TextOptions options;
    TextFx fx;
    // Separate flags, because an empty string and default options are valid input and cannot stand
    // for "not given yet".
    bool textSet = false;
    bool optionsSet = false;
    // Stays true once set, so the setters stop working out the scale after the first success.
    bool deviceScaleValid = false;
    // Not a plain pair of x and y scales: x is vertical pixels per UI unit and y is the horizontal
    // density divided by the vertical one, so y is 1 for square pixels.
    Vector2<float> deviceScale{1.0f, 1.0f};
    int layouts = 0;
    // Reused between texts and rebuilds: a score line changes every frame.
    localization::CodePointBuffer codePoints;
    std::vector<float> vertices;
};

Text::Text() : impl(std::make_unique<Impl>(this)) {}

// Defined here and not in the header because destroying the unique_ptr needs the complete Impl.
Text::~Text() = default;

const VertexDescription& Text::meshDescription() { return VertexDescription::VertexTexCoords; }

void Text::created() {
    Control::created();
    // Has to come after the window has been initialized, which switches input on.
    setReceiveInput(false);
    setMaterial(plainMaterialUri());
    auto mesh = DynamicMeshResource::fastCastShared(Resources::get().load(URI("builtin", "dynamic_mesh")));
    if (!mesh) {
        dbg::print("Error! Text::created - no dynamic mesh; the text is not drawn");
        return;
    }
    // Starts with room for no vertices; rebuildMesh() sizes it when the first quads arrive.
    mesh->reset(meshDescription(), HardwareMeshBuffer::TriangleList, 0);
    setMesh(mesh);
}

void Text::setStyle(const std::string& name) {
    if (!impl->texture) return;
    impl->texture->setStyle(name);
    impl->rebuildMesh();
}

const std::string& Text::getStyle() const {
    // Gives the reference something to point at that outlives the call when there is no texture.
    static const std::string s_none;
    return impl->texture ? impl->texture->getStyle() : s_none;
}

bool Text::setText(const localization::lstring& text) {
    impl->codePoints.clear();
    text.appendTo(impl->codePoints);
    // Checked before anything is stored, so a refused text leaves the control exactly as it was. A
    // text of exactly the limit is accepted.
    if (impl->codePoints.size() > kMaxTextLength) {
        dbg::print("Text::setText - ERROR - a text of %zu characters is over the limit of %zu; the text is not changed",
                   impl->codePoints.size(), kMaxTextLength);
        return false;
    }
    // A copy of its own: the caller's string, filled later, would change it unchecked.
    impl->text = localization::lstring(text);
    impl->textSet = true;
    // Tried again with each new text until it succeeds. A failure does not stop the layout, which
    // then runs with the scale (1, 1).
    if (!impl->deviceScaleValid) impl->deviceScaleValid = calculateTextureDeviceScale();
    // Still a success: the text is kept, and the first setOptions() lays it out.
    if (!impl->optionsSet || !impl->texture) return true;
    impl->layOut(false);
    impl->rebuildMesh();
    return true;
}

const localization::lstring& Text::getText() const { return impl->text; }

void Text::setOptions(const TextOptions& given) {
    // A script that writes NaN every frame would otherwise differ every frame.
    const TextOptions options = sanitizedTextOptions(given);
    // A reference to the stored options, so every comparison has to be finished before they are
    // overwritten below; after that `old` shows the new values.
    const TextOptions& old = impl->options;
    // The first options lay the stored text out even when they are the defaults.
    const bool relayout = !impl->optionsSet || layoutDiffers(options, old);
    // Only a new height or outline width forces a repack; other layout changes, such as the
    // alignment or the line spacing, do not.
    const bool repack = options.height != old.height || options.outlineWidth != old.outlineWidth;
    const bool colorsChanged =
        !sameColor(options.fontColor, old.fontColor) || !sameColor(options.outlineColor, old.outlineColor);
    impl->options = options;
    impl->optionsSet = true;
    if (relayout) {
        if (!impl->deviceScaleValid) impl->deviceScaleValid = calculateTextureDeviceScale();
        // The options are already marked as set at this point, so a later setText() does the
        // layout that is skipped here.
        if (!impl->textSet || !impl->texture) return;
        impl->layOut(repack);
        impl->rebuildMesh();
    } else if (colorsChanged) {
        // The branch above needs no such call, since rebuildMesh() ends in applyMaterial()
        // whenever there are quads.
        impl->applyMaterial();
    }
}

const TextOptions& Text::getOptions() const { return impl->options; }
int32_t Text::getAlign() const { return impl->options.align; }
float Text::getHeight() const { return impl->options.height; }
float Text::getLineSpacing() const { return impl->options.lineSpacing; }
int32_t Text::getTabSpacing() const { return impl->options.tabSpacing; }
int32_t Text::getWrapping() const { return impl->options.wrapping; }

float Text::getLocalizedScale() const { return impl->texture ? impl->texture->getLocalizedScale() : 1.0f; }

// To bring texts at 0.8 and 0.6 to one size, pass 0.6 to both: the first is laid out again, the
// second is left alone because 0.6 is not below its own scale.
void Text::setMatchLocalizedScale(float scale) {
    if (!impl->textSet || !impl->optionsSet || !impl->texture) return;
    // NaN is not smaller either.
    if (!(scale < impl->texture->getLocalizedScale())) return;
    impl->texture->setMatchLocalizedScale(scale);
    impl->layOut(true);
    impl->rebuildMesh();
}

void Text::setFx(const TextFx& fx) {
    // Compared before the new effect is stored, and stored before applyMaterial(), which reads it
    // from there.
    const bool same = sameFx(fx, impl->fx);
    impl->fx = fx;
    if (!same) impl->applyMaterial();
}

const TextFx& Text::getFx() const { return impl->fx; }

Vector2<float> Text::getDeviceScale() const { return impl->deviceScale; }

const std::shared_ptr<TextTextureResource>& Text::getTextTexture() const { return impl->texture; }

int Text::getLayoutCount() const { return impl->layouts; }

bool Text::calculateTextureDeviceScale() {
    // Set first so that each failing return below leaves (1, 1) behind.
    impl->deviceScale = {1.0f, 1.0f};
    // Found through the parents, so this fails for a control that is not yet under a root window.
    RootWindow* root = getRootWindow();
    if (!root) {
        dbg::print("Error! Text::calculateTextureDeviceScale - Could not get root window of Text control");
        return false;
    }
    const Engine* engine = getEngine();
    // Without an engine the size is 0 by 0 and ends in the same failure as an engine without a
    // screen.
    const Vector2<int> pixels = engine ? engine->getScreenSize() : Vector2<int>{0, 0};
    if (pixels.x <= 0 || pixels.y <= 0) {
        dbg::print(
            "Error! Text::calculateTextureDeviceScale - The engine has no screen size, Text may not display "
            "correctly");
        return false;
    }
    const Vector2<float> screen{float(pixels.x), float(pixels.y)};
    const Camera* camera = root->getCamera();
    if (!camera) {
        dbg::print(
            "Error! Text::calculateTextureDeviceScale - No UI Camera set on the root window, Text may not "
            "display correctly");
        return false;
    }
    const Vector2<float> world = camera->getWorldSize();
    // Not finite counts as not set: the scale would be NaN or infinite.
    if (!finite(world) || world.x <= 0 || world.y <= 0) {
        dbg::print("Warning Text::calculateTextureDeviceScale - UI camera has no world size set.");
        return false;
    }
    const Vector2<float> viewport = camera->getViewportSize();
    const Vector2<float> cameraScreen = camera->getScreenSize();
    if (!finite(viewport) || !finite(cameraScreen)) {
        dbg::print("Warning Text::calculateTextureDeviceScale - UI camera viewport size is zero.");
        return false;
    }
    Vector2<float> scale;
    // A viewport that covers the camera's whole screen is measured by the engine's screen pixels
    // times the display scale; a smaller one is measured by its own size.
    if (viewport.x >= cameraScreen.x && viewport.y >= cameraScreen.y) {
        const float display = DeviceInfo::instance().getFloat("display.scale").value_or(1.0f);
        // With a screen of 1080 by 1920, a world of 540 by 960 and a display scale of 1, x is 1920
        // / 960 = 2 and y is (1080 / 540) / 2 = 1. A display scale of 2 doubles x to 4 and cancels
        // out of y.
        scale.x = display * screen.y / world.y;
        scale.y = (display * screen.x / world.x) / scale.x;
    } else {
        // Only this branch computes with the viewport, so only here does it have to be positive.
        if (viewport.x <= 0 || viewport.y <= 0) {
            dbg::print("Warning Text::calculateTextureDeviceScale - UI camera viewport size is zero.");
            return false;
        }
        // A viewport of 800 by 300 on a world of 400 by 300 gives x = 300 / 300 = 1 and y = 800 /
        // (1 * 400) = 2: twice as many pixels per unit across as down.
        scale.x = viewport.y / world.y;
        scale.y = viewport.x / (scale.x * world.x);
    }
    // A "display.scale" of 0 or NaN would reach the layout as a zero or NaN size.
    if (!finite(scale) || scale.x <= 0 || scale.y <= 0) {
        dbg::print("Warning Text::calculateTextureDeviceScale - device scale is not usable.");
        return false;
    }
    // Stored after the last check, so layouts never see a half-finished or unusable scale.
    impl->deviceScale = scale;
    return true;
}

void Text::Impl::rebuildMesh() {
    // Each use of `mesh` below is guarded, so a control without a dynamic mesh still gets its size
    // and material.
    auto* mesh = DynamicMeshResource::fastCast(owner->getMesh().get());
    if (mesh) mesh->clear();
    if (!texture || !texture->getSharedData()) return;
    const std::vector<TextQuad>& quads = texture->getQuads();
    if (quads.empty()) {
        // Cleared bytes alone would leave the last upload drawing the old text.
        if (mesh) mesh->flush();
        return;
    }
    if (mesh) {
        // Two triangles of three vertices per quad, with no index buffer: ten glyph quads make 60
        // vertices, which is 300 floats or 1200 bytes.
        const uint32_t count = uint32_t(quads.size() * 6);
        // Reset only when something changed: a counter keeps its quad count for many
        // frames.
        if (mesh->getMaxVertices() != count || mesh->getPrimitiveType() != HardwareMeshBuffer::TriangleList ||
            !(mesh->getVertexDescription() == meshDescription())) {
            mesh->reset(meshDescription(), HardwareMeshBuffer::TriangleList, count);
        }
        // Position (z = 0) and texture coordinates, as the description lays them out;
        // written in one go rather than vertex by vertex.
        vertices.resize(size_t(count) * 5);
        // Taken after the resize, which may move the buffer.
        float* out = vertices.data();
        // Captures `out` by reference and moves it on by one vertex, so the calls below have to
        // run in drawing order.
        auto put = [&out](float x, float y, float s, float t) {
            out[0] = x;
            out[1] = y;
            out[2] = 0;
            out[3] = s;
            out[4] = t;
            out += 5;
        };
        for (const TextQuad& q : quads) {
            const float x0 = q.positionMin.x, y0 = q.positionMin.y, x1 = q.positionMax.x, y1 = q.positionMax.y;
            const float s0 = q.texCoordMin.x, t0 = q.texCoordMin.y, s1 = q.texCoordMax.x, t1 = q.texCoordMax.y;
            // The first three corners form one triangle, the last three the other. They share the
            // diagonal from (x1, y0) to (x0, y1) and run in the same direction, so both face the
            // same way.
            put(x0, y0, s0, t0);
            put(x1, y0, s1, t0);
            put(x0, y1, s0, t1);
            put(x0, y1, s0, t1);
            put(x1, y0, s1, t0);
            put(x1, y1, s1, t1);
        }
        mesh->add(vertices.data(), vertices.size() * sizeof(float));
        mesh->flush();
    }
    applyMaterial();
}

void Text::Impl::applyMaterial() {
    if (!texture) return;
    // Done before the material is looked at, so the control takes the size of the text even when
    // there is no binding to fill.
    owner->setSize(texture->getSize());
    // Unset colours become opaque white glyphs with an opaque black outline.
    const Color<float> glyphColor = options.fontColor.value_or(Color<float>{1, 1, 1, 1});
    const Color<float> outlineColor = options.outlineColor.value_or(Color<float>{0, 0, 0, 1});
    const URI& uri = fx.drop_shadow ? shadowedMaterialUri() : plainMaterialUri();
    const std::shared_ptr<Material>& material = owner->getMaterial();
    if (!material || material->getUri() != uri) owner->setMaterial(uri);
    // Fetched after the possible switch of material, so that the textures and constants go to the
    // binding now in use.
    const std::shared_ptr<MaterialBinding>& binding = owner->getMaterialBinding();
    if (!binding) return;
    const std::shared_ptr<TextureResource> outlines = texture->getTexture(RenderTypeOutline);
    binding->setTexture(0, texture->getTexture(RenderTypeGlyph));
    // Set even when there is no outline texture; only the outline's colour depends on having one.
    binding->setTexture(1, outlines);
    binding->setNamedConstant("glyph_color", glyphColor);
    if (outlines) binding->setNamedConstant("outline_color", outlineColor);
    if (fx.drop_shadow) {
        binding->setNamedConstant("shadow_color", fx.shadow_color);
        binding->setNamedConstant("shadow_offset", fx.shadow_offset);
    }
}

}  // namespace engine
