// Text texture resources: their loader, the style textures, and a text's own atlas
// or picture.
#include <algorithm>
#include <any>
#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>

#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/images/image.h"
#include "engine/localization/lstring.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/text/text_style_private.h"
#include "engine/text/text_texture_private.h"

using namespace engine;

namespace {

// Serves both as the lower bound for a text's requested texture limits and as the smallest device
// maximum that is believed.
constexpr int32_t kMinTextureSide = 32;
// A text that still does not fit after this many smaller layouts is left as it was:
// a limit below the padding could otherwise never be met.
constexpr int kMaxRelayouts = 40;

// Empty means the device has not been asked yet, which a plain bool could not tell from a false
// answer.
std::optional<bool>& nonPowerOfTwoFlag() {
    static std::optional<bool> s_flag;
    return s_flag;
}

#if ENGINE_TESTING
// Tests switch the device key between cases.
void resetNonPowerOfTwoFlag() { nonPowerOfTwoFlag().reset(); }
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("TextTextureNonPowerOfTwo", &resetNonPowerOfTwoFlag), true);
#endif

// The largest texture side the device takes; the image's own limit without the key.
int32_t deviceMaxTextureSide() {
    const std::optional<int> side = DeviceInfo::instance().getInt("opengl.textures.max_size");
    // A reported maximum of 16 is below kMinTextureSide and is ignored like a missing key. This
    // also keeps the clamp bounds in createTextures in order.
    return side && *side >= kMinTextureSide ? *side : int32_t(Image::kMaxSide);
}

const TextureOptions kAlphaTexture{4, false, false};

// Wraps a drawing callback as an image resource, so the picture is produced by calling the
// generator and not read from a file. The result may be null, which makeStyleTextures checks for.
std::shared_ptr<TextureResource> textureFromGenerator(ImageGenerator generator) {
    auto texture = TextureResource::fastCastShared(
        Resources::get().loadFromData("image", std::any(std::move(generator)), OptionValue(kAlphaTexture)));
    if (texture) texture->setFilter(TextureResource::Linear);
    return texture;
}

// Visits the placements by reference, line by line and run by run, so a visitor may write to them
// as layoutTexture does with the texture cells.
template <class Visit>
void forEachPlacement(TextLayoutState& text, const Visit& visit) {
    for (TextLine& line : text.lines) {
        for (auto& run : line.runs) {
            for (TextGlyphPlacement& placement : run) visit(placement);
        }
    }
}

}  // namespace

namespace engine {

bool limitedNonPowerOfTwoSupported() {
    std::optional<bool>& flag = nonPowerOfTwoFlag();
    // A missing key counts as unsupported. The answer is then kept, so a later change of the key
    // has no effect until the flag is reset.
    if (!flag)
        flag = DeviceInfo::instance().getBool("opengl.textures.limited_non_power_of_two_supported").value_or(false);
    return *flag;
}

}  // namespace engine

TextTextureResourceInstance::TextTextureResourceInstance(ResourceLoader* loader, const URI& uri)
    : TextTextureResource(loader, uri) {}

TextTextureResourceInstance::~TextTextureResourceInstance() = default;

void TextTextureResourceInstance::setStyle(const std::string& name) {
    auto style = TextTextureResource::fastCastShared(TextStyles::load(name));
    // A failed load leaves the previous style and its name in place, so the two still belong
    // together. createTextures uses the name later to find the style's own textures.
    if (!style || !style->getSharedData()) return;
    setSharedData(style->getSharedData());
    m_styleName = name;
}

std::shared_ptr<TextureResource> TextTextureResourceInstance::getTexture(int32_t type) const {
    if (type == RenderTypeGlyph) return m_glyphTexture;
    if (type == RenderTypeOutline) return m_outlineTexture;
    return nullptr;
}

void TextTextureResourceInstance::setSharedData(const std::shared_ptr<TextStyleSharedData>& style) {
    // The dependency on the old style must go before the pointer is overwritten, as nothing here
    // would remember it afterwards.
    if (m_state.style) removeDependency(m_state.style);
    m_state.style = style;
    m_state.measuredFrom = nullptr;
    addDependency(style);
}

void TextTextureResourceInstance::setTexture(int32_t type, const std::shared_ptr<TextureResource>& texture) {
    // Picks the member to replace, or null for a type that has no texture, which then changes
    // nothing.
    std::shared_ptr<TextureResource>* slot = type == RenderTypeGlyph     ? &m_glyphTexture
                                             : type == RenderTypeOutline ? &m_outlineTexture
                                                                         : nullptr;
    if (!slot) return;
    if (*slot) removeDependency(*slot);
    *slot = texture;
    addDependency(texture);
}

void TextTextureResourceInstance::setText(const localization::lstring& text, const TextOptions& options,
                                          float deviceScale, float deviceAspect) {
    if (!m_state.style) return;
    // The buffer is reused between calls and text is appended to it, so without this the new text
    // would follow the old one.
    m_codePoints.clear();
    text.appendTo(m_codePoints);
    prepareText(m_state, m_codePoints, sanitizedTextOptions(options), deviceScale, deviceAspect);
}

void TextTextureResourceInstance::update(const TextOptions& options, bool forceRepack) {
    if (!m_state.style) return;
    const TextOptions sane = sanitizedTextOptions(options);
    // The count covers one update: layoutTexture raises it across its nested calls, so it must
    // start at zero here and not in createTextures.
    m_relayouts = 0;
    layoutLines(m_state, sane, true);
    alignLines(m_state, sane);
    // This step may shrink the font and lay the lines out again, so the quads are normalised and
    // built only after it.
    createTextures(sane, forceRepack);
    normalizeQuads(m_state, sane);
    buildQuads(m_state, sane);
    // Boxes of a text without extent were never normalised: nothing of it would show,
    // and its quads would stand in pixels, far outside the text's box.
    if (m_state.textWidth == 0.0f || m_state.textHeight == 0.0f) m_state.quads.clear();
}

void TextTextureResourceInstance::makeStyleTextures() {
    // Needs setSharedData to have run first, and does nothing for a style without a pre-built
    // atlas.
    const std::shared_ptr<TextStyleSharedData> style = m_state.style;
    if (!style || !style->impl().prebuiltAtlas) return;
    for (TextRenderType type : {RenderTypeGlyph, RenderTypeOutline}) {
        if (type == RenderTypeOutline && style->impl().outlineWidth == 0.0f) continue;
        // The texture outlives neither the style (its dependency) nor this call's
        // stack; the weak reference keeps the generator safe even so.
        std::weak_ptr<TextStyleSharedData> weak = style;
        auto texture = textureFromGenerator([weak, type](Image& image) {
            if (auto alive = weak.lock()) renderStyleAtlas(*alive, type, image);
        });
        // One texture that could not be made does not stop the other.
        if (!texture) continue;
        setTexture(type, texture);
        texture->addDependency(style);
    }
}

std::shared_ptr<TextureResource> TextTextureResourceInstance::makeTexture(TextRenderType type) {
    // Textures may rebuild their picture after this text is gone: the generator
    // then leaves the image empty.
    std::weak_ptr<TextTextureResourceInstance> weak =
        std::static_pointer_cast<TextTextureResourceInstance>(shared_from_this());
    // The generator reads the layout state when it runs, not when it is made, so a picture rebuilt
    // later shows the layout of that moment.
    return textureFromGenerator([weak, type](Image& image) {
        if (auto alive = weak.lock()) alive->renderGlyphs(type, image);
    });
}

void TextTextureResourceInstance::createTextures(const TextOptions& options, bool forceRepack) {
    // An empty text returns before anything changes, so the textures of the previous text stay
    // set.
    if (m_state.text.empty()) return;
    // Both sides must be positive for the limit to change; otherwise the one already in the state
    // stays. With a device maximum of 2048, a request of 16 by 5000 becomes 32 by 2048.
    if (options.maxTextureSize.x > 0 && options.maxTextureSize.y > 0) {
        const int32_t deviceMax = deviceMaxTextureSide();
        m_state.maxTextureSize = {std::clamp(options.maxTextureSize.x, kMinTextureSide, deviceMax),
                                  std::clamp(options.maxTextureSize.y, kMinTextureSide, deviceMax)};
    }
    // Remembered because renderGlyphs runs later from a generator and gets no options.
    m_atlasMode = options.atlasTexture;

    if (m_state.usesStyleAtlas) {
        if (m_glyphTexture && m_outlineTexture) return;
        // The atlas textures belong to the style's own resource. The text shares them and does not
        // render its own.
        auto style = TextTextureResource::fastCastShared(TextStyles::load(m_styleName));
        if (!style) return;
        if (auto glyphs = style->getTexture(RenderTypeGlyph)) setTexture(RenderTypeGlyph, glyphs);
        if (auto outlines = style->getTexture(RenderTypeOutline)) setTexture(RenderTypeOutline, outlines);
        return;
    }

    if (m_atlasMode) {
        // On false the function leaves without touching the textures set before.
        if (!buildTextAtlas(m_state, forceRepack)) return;
    } else if (!layoutTexture(options)) {
        return;
    }
    auto glyphs = makeTexture(RenderTypeGlyph);
    // Without an outline the slot is set to null, so an outline texture from an earlier layout
    // does not linger.
    auto outlines = m_state.outlineWidth > 0.0f ? makeTexture(RenderTypeOutline) : nullptr;
    setTexture(RenderTypeGlyph, glyphs);
    setTexture(RenderTypeOutline, outlines);
}

// Measures the box around all placed glyphs, shrinks the font and starts over if the box exceeds
// the limit, and otherwise picks the texture size and writes each glyph's cell. True means the
// caller still has to make the textures.
bool TextTextureResourceInstance::layoutTexture(const TextOptions& options) {
    TextLayoutState& s = m_state;
    // The box starts inside out, so the first glyph sets all four sides.
    Vector2<float> low{FLT_MAX, FLT_MAX}, high{-FLT_MAX, -FLT_MAX};
    bool any = false;
    forEachPlacement(s, [&](TextGlyphPlacement& placement) {
        auto measured = s.measuredGlyphs.find(placement.codePoint);
        // A placement whose character was not measured takes no room, and it gets no cell further
        // down.
        if (measured == s.measuredGlyphs.end()) return;
        const Vector2<float> size = measured->second.measuredSize;
        const float px = placement.x1 - s.smallestCorner.x;
        const float py = placement.y1 - s.smallestCorner.y;
        low = {std::min(low.x, px), std::min(low.y, py)};
        high = {std::max(high.x, px + size.x), std::max(high.y, py + size.y)};
        any = true;
    });
    if (s.textWidth == 0.0f || s.textHeight == 0.0f || !any) {
        dbg::print("Warning: No characters in text.");
        return false;
    }
    const float padding2 = 2.0f * float(s.padding);
    // Padding counts on both sides, and only the width is stretched by the device aspect. An
    // extent of 100 with a padding of 4 and an aspect of 1 needs 108 pixels.
    float neededWidth = (high.x - low.x) * s.deviceAspect + padding2;
    float neededHeight = (high.y - low.y) + padding2;
    const Vector2<int> maxSize = s.maxTextureSize;

    float scale = 1.0f;
    bool first = true;
    // The scale falls in steps of a tenth: with low.x at 0, a need of 1100 against a limit of 1024
    // becomes 990 at a scale of 0.9. The lower bound on the scale ends the loop when the need is
    // infinite.
    while ((neededWidth > float(maxSize.x) || neededHeight > float(maxSize.y)) && scale > 1.0e-6f) {
        if (first) {
            neededWidth += low.x;
            neededHeight += low.y;
            first = false;
        }
        neededWidth *= 0.9f;
        neededHeight *= 0.9f;
        scale *= 0.9f;
    }
    if (scale < 1.0f) {
        // Shrinking stops after kMaxRelayouts rounds, when the font would fall below one pixel, or
        // when the need is not finite. The previous textures and texture size then remain.
        if (m_relayouts >= kMaxRelayouts || s.fontSize * scale < 1.0f || !std::isfinite(neededWidth) ||
            !std::isfinite(neededHeight)) {
            dbg::print(
                "TextTextureResource: Text does not fit the max texture size (%d, %d); keeping the previous "
                "textures.",
                maxSize.x, maxSize.y);
            return false;
        }
        ++m_relayouts;
        // The factors add up over nested rounds: a font size of 20 at a scale of 0.9 becomes 18,
        // and a second such round makes it 16.2.
        s.fontSize *= scale;
        s.outlineWidth *= scale;
        s.textureScale *= scale;
        dbg::print("TextTextureResource: Texture exceeded max size. Recomputing text formatting for new scale.");
        // The character sizes belong to the old font size, so they are found again before the
        // lines are laid out and aligned from them.
        findCharacterSizes(s, false);
        layoutLines(s, options, false);
        alignLines(s, options);
        // Calls back into layoutTexture with the smaller font. The nested call has already set the
        // textures if it succeeded, so this one returns false to keep the outer createTextures
        // from making them again.
        createTextures(options, false);
        return false;
    }

    Vector2<int> textureSize;
    if (!limitedNonPowerOfTwoSupported()) {
        // Starts at the limit and halves each side while the need is below half of it. From 1024,
        // a need of 300 stops at 512, because 300 is not below 256. The sides are powers of two
        // only if the limit is one.
        textureSize = maxSize;
        while (textureSize.x > 1 && neededWidth < float(textureSize.x / 2)) textureSize.x /= 2;
        while (textureSize.y > 1 && neededHeight < float(textureSize.y / 2)) textureSize.y /= 2;
    } else {
        // Within the maximum here, so the conversion is safe.
        textureSize = {int(std::max(neededWidth, 0.0f)), int(std::max(neededHeight, 0.0f))};
    }

    // Whole-pixel offsets keep the fraction of each glyph's position: a glyph at 10.25 with a
    // corner at 3.4 moves by 4 to 6.25, plus padding. Rounding up can place the leftmost glyph
    // less than a pixel inside the padding.
    const float ox = std::ceil(s.smallestCorner.x);
    const float oy = std::ceil(s.smallestCorner.y);
    const float pad = float(s.padding);
    const float width = float(textureSize.x);
    const float height = float(textureSize.y);
    forEachPlacement(s, [&](TextGlyphPlacement& placement) {
        auto measured = s.measuredGlyphs.find(placement.codePoint);
        if (measured == s.measuredGlyphs.end()) return;
        const Vector2<float> min{placement.x1 - ox + pad, placement.y1 - oy + pad};
        const Vector2<float> max{min.x + measured->second.measuredSize.x, min.y + measured->second.measuredSize.y};
        placement.textureCell = Rect<float>::fromCorners(min, max);
        // Divides by the final texture size, so this pass cannot run before that size is chosen.
        // At a width of 256 and an aspect of 1, a cell starting at 64 gets 0.25.
        placement.texCoordMin = {min.x / width * s.deviceAspect, min.y / height};
        placement.texCoordMax = {max.x / width * s.deviceAspect, max.y / height};
    });
    // Stored only when the layout fits, and renderGlyphs sizes its image from it.
    s.textureSize = textureSize;
    return true;
}

void TextTextureResourceInstance::renderGlyphs(TextRenderType type, Image& image) {
    TextLayoutState& s = m_state;
    // Without a style or a completed layout the image is left as it was passed in.
    if (!s.style || s.textureSize.x <= 0 || s.textureSize.y <= 0) return;
    image.resize(s.textureSize, 8);
    if (!image.getData()) return;
    if (m_atlasMode) {
        renderTextAtlas(s, type, image);
        return;
    }
    // The style is shared and another text may have set a different size since the layout, so the
    // size is set again before drawing.
    s.style->impl().setPixelSize(double(s.fontSize));
    std::vector<PictureGlyph> glyphs;
    forEachPlacement(s, [&](TextGlyphPlacement& placement) {
        // The corner comes from the cell layoutTexture wrote, so the glyph lands where the texture
        // coordinates point.
        glyphs.push_back({placement.codePoint, placement.textureCell.min});
    });
    renderGlyphPicture(*s.style, glyphs, s.deviceAspect, type, s.outlineWidth * s.textureScale, image);
}

// ---------------------------------------------------------------------------------
// Loader

namespace engine {

TextTextureResourceLoader& TextTextureResourceLoader::instance() {
    static TextTextureResourceLoader* s_instance = new TextTextureResourceLoader;
    return *s_instance;
}

ResourceLoader::Result TextTextureResourceLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                                       const URI& /*file*/, const ResourceOptions& /*options*/) {
    // Answered before the lookup, with a text that has no style. setText and update do nothing on
    // it until a style is set.
    if (requested.scheme == "builtin" && requested.path == "empty_texttexture") {
        auto text = std::make_shared<TextTextureResourceInstance>(this, requested);
        text->onCreated("texttexture");
        resources.track(text);
        return {getExisting(resources, lookup, text), true};
    }
    if (auto known = TextTextureResource::fastCastShared(lookup(requested))) {
        return {getExisting(resources, lookup, known), true};
    }
    const std::string uriText = requested.toString();
    auto text = std::make_shared<TextTextureResourceInstance>(this, requested);
    const std::string name = styleNameOf(requested);
    if (name.empty()) {
        dbg::print("TextTextureResourceLoader::load - Could not parse style name from URI '%s'", uriText.c_str());
        return {};
    }
    // Only the first part of the path changes: "text_styles/title" is requested as
    // "text_style_sd/title". Texts and styles therefore have separate URIs for the same name.
    auto style = TextStyleSharedData::fastCastShared(
        resources.load(URI("builtin", "text_style_sd/" + name), &TextStyleSharedDataLoader::instance()));
    if (!style) {
        dbg::print("TextTextureResourceLoader::load - Could not initialize shared data for '%s'", uriText.c_str());
        return {};
    }
    // Must come before makeStyleTextures, which reads the style from the state.
    text->setSharedData(style);
    if (style->impl().prebuiltAtlas) text->makeStyleTextures();
    // Reached only when the style has loaded, so a failed request leaves no text registered.
    resources.insertAlive(text);
    dbg::print("TextTextureResourceLoader::load - Successfully loaded text style '%s'", uriText.c_str());
    return {getExisting(resources, lookup, text), true};
}

}  // namespace engine
