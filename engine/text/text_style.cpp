// Text style shared data, its loader and the TextStyles registry.
#include <hb-ft.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/files/dedaro.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/resources/resources.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/text_style_private.h"

namespace engine {

namespace {

// The shaping faces' FreeType library: the text engine's own, apart from the one
// inside each AGG font engine, made on first use and kept for the process.
FT_Library shapingLibrary() {
    // A failed FT_Init_FreeType is remembered as null and not tried again. openStyleFaces checks
    // for that null and then refuses every style.
    static FT_Library s_library = [] {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
        return library;
    }();
    return s_library;
}

// Empty means not computed yet, so no float value has to be reserved to mark that state.
std::optional<float>& fontScaleHolder() {
    static std::optional<float> s_scale;
    return s_scale;
}

// An entry can outlive its style. The weak pointer has to be locked before use, and an expired
// entry stays until load overwrites it or unload erases it.
std::map<std::string, std::weak_ptr<Resource>>& styleMap() {
    static std::map<std::string, std::weak_ptr<Resource>> s_styles;
    return s_styles;
}

// Returned by reference so that setStyleLoader can assign through it. It is null until then.
ResourceLoader*& styleLoader() {
    static ResourceLoader* s_loader = nullptr;
    return s_loader;
}

#if ENGINE_TESTING
// Tests with different display keys must not depend on which ran first.
void resetTextStyles() {
    fontScaleHolder().reset();
    styleMap().clear();
}
// The comma expression registers the hook during static initialisation. The bool exists only to
// carry that call.
[[maybe_unused]] const bool s_resetHook = (engine::testing::addResetHook("TextStyles", &resetTextStyles), true);
#endif

// Sizes from the database are floats; converting one that is negative, not finite or
// beyond the integer's range is undefined, so they are bounded first.
uint32_t styleSize(float size) {
    // NaN fails both range comparisons, so without the isfinite test it would reach the cast. The
    // cast drops the fraction: 12.9 gives 12, while 5000 was already cut to 4096.
    if (!std::isfinite(size) || size < 0.0f) return 0;
    if (size > 4096.0f) return 4096;
    return static_cast<uint32_t>(size);
}

// An outline from the database that is negative or not finite draws nothing; a huge
// one would overflow the atlas margins.
float outlineWidthOf(std::optional<float> outlineSize, float fontScale) {
    // Zero stands for no outline, for a missing value as well as an unusable one. An outline of 2
    // at a font scale of 1.5 gives 3 pixels.
    if (!outlineSize || !std::isfinite(*outlineSize) || *outlineSize <= 0.0f) return 0.0f;
    return fontScale * std::min(*outlineSize, 4096.0f);
}

// The range D800 to DFFF holds the UTF-16 surrogates, which stand for no character by themselves.
bool isScalarValue(uint32_t codePoint) { return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF); }

}  // namespace

std::string styleNameOf(const URI& uri) {
    const size_t slash = uri.path.find('/');
    // Later slashes stay in the name: "text_styles/menu/title" gives "menu/title". A path that
    // ends at its first slash gives an empty name, which both loaders reject.
    return slash == std::string::npos ? std::string() : uri.path.substr(slash + 1);
}

float computeFontScale() {
    std::optional<float>& scale = fontScaleHolder();
    if (scale) return *scale;
    float value = 1.0f;
    DeviceInfo& info = DeviceInfo::instance();
    // A missing or non-positive display size leaves the factor at 1, so that "display.scale" alone
    // decides the result.
    if (auto size = info.getVector2i("display.size"); size && size->x > 0 && size->y > 0) {
        if (size->x < size->y) {
            value *= float(size->y) * (1.0f / 480.0f);
        } else {
            value *= float(size->x) * (1.0f / 320.0f);
        }
    }
    if (auto displayScale = info.getFloat("display.scale")) value *= *displayScale;
    scale = value;
    return value;
}

// ---------------------------------------------------------------------------------
// Shared data

TextStyleSharedData::Impl::Impl(TextStyleSharedData* owner_) : owner(owner_) {}

TextStyleSharedData::Impl::~Impl() {
    // The order matters: the child font goes before its parent, and both before the face they
    // read. This body runs before the members are destroyed, so the font bytes are still there.
    // Any of the three may be null after a load that stopped half-way.
    if (shapingFont) hb_font_destroy(shapingFont);
    if (faceFont) hb_font_destroy(faceFont);
    if (shapingFace) FT_Done_Face(shapingFace);
}

const agg::glyph_cache* TextStyleSharedData::Impl::glyph(uint32_t codePoint) {
    if (!shapingFace || !isScalarValue(codePoint)) return nullptr;
    // The index is used twice: 0 means the font lacks the character, and below it is compared with
    // the cached glyph's index to notice a slot filled by another code point.
    const FT_UInt index = FT_Get_Char_Index(shapingFace, codePoint);
    if (index == 0) return nullptr;
    const agg::glyph_cache* cached = glyphCache->glyph(codePoint);
    // Another code point with the same low 16 bits took this one's cache slot.
    if (cached && cached->glyph_index != index) return wideGlyph(codePoint);
    return cached;
}

const agg::glyph_cache* TextStyleSharedData::Impl::wideGlyph(uint32_t codePoint) {
    // Stored outlines belong to one state of the font engine. When its stamp has moved on they are
    // dropped, and pointers returned for them earlier become invalid.
    if (engine.change_stamp() != wideGlyphStamp) {
        wideGlyphs.clear();
        wideGlyphStamp = engine.change_stamp();
    }
    // A std::map does not move its entries on insertion, so a returned pointer survives the
    // loading of further wide glyphs at the same size.
    if (auto it = wideGlyphs.find(codePoint); it != wideGlyphs.end()) return &it->second.head;
    // This leaves the glyph inside the engine, and the calls below read its size, outline and
    // advances from there. No other glyph may be prepared in between. A failure adds no entry, so
    // the next request tries again.
    if (!engine.prepare_glyph(codePoint)) return nullptr;
    WideGlyph& glyph = wideGlyphs[codePoint];
    // The buffer must have its final size before the head stores its address, because a later
    // resize could move it.
    glyph.data.resize(engine.data_size());
    engine.write_glyph_to(glyph.data.data());
    glyph.head.glyph_index = engine.glyph_index();
    glyph.head.data = glyph.data.data();
    glyph.head.data_size = engine.data_size();
    glyph.head.data_type = engine.data_type();
    glyph.head.bounds = engine.bounds();
    glyph.head.advance_x = engine.advance_x();
    glyph.head.advance_y = engine.advance_y();
    return &glyph.head;
}

void TextStyleSharedData::Impl::setPixelSize(double pixels) {
    // Kept where the engine's unsigned 26.6 sizes can hold it.
    pixels = std::isfinite(pixels) ? std::clamp(pixels, 0.0, 65535.0) : 0.0;
    // The starting value of -1 lies outside the clamped range, so the first call always goes
    // through, even for a size of 0.
    if (pixels == pixelSize) return;
    pixelSize = pixels;
    // The 32nd distinct size triggers the rebuild: the cache starts empty and the set holds just
    // the new size. Glyph pointers taken from the old cache are invalid from here on.
    if (cachedSizes.insert(pixels).second && cachedSizes.size() >= kCachedSizes) {
        glyphCache.emplace(engine, kCachedSizes);
        cachedSizes = {pixels};
    }
    engine.height(pixels);
    engine.width(pixels);
    if (shapingFace) {
        // The same 26.6 value as the font engine keeps.
        const FT_F26Dot6 size = FT_F26Dot6(unsigned(pixels * 64.0));
        // At 72 dpi one point is one pixel, so 12.5 pixels become 800 units of 1/64 pixel.
        FT_Set_Char_Size(shapingFace, size, size, 72, 72);
    }
    // HarfBuzz caches advances per font until told that the face changed.
    if (faceFont) hb_ft_font_changed(faceFont);
    // The child asks its parent for the rest at the same scale.
    if (shapingFont) {
        int x = 0, y = 0;
        hb_font_get_scale(faceFont, &x, &y);
        hb_font_set_scale(shapingFont, x, y);
        unsigned xPpem = 0, yPpem = 0;
        hb_font_get_ppem(faceFont, &xPpem, &yPpem);
        hb_font_set_ppem(shapingFont, xPpem, yPpem);
        hb_font_set_ptem(shapingFont, hb_font_get_ptem(faceFont));
    }
}

namespace {

// Answers from the style's map and asks the parent font only on the first request. Asking `font`
// itself would call this function again. Misses are stored too, as 0, so glyph 36 is kept as 37.
// Glyph indices do not depend on the size, so setPixelSize leaves the map alone.
hb_bool_t cachedNominalGlyph(hb_font_t* font, void* fontData, hb_codepoint_t unicode, hb_codepoint_t* glyph, void*) {
    auto& glyphs = static_cast<TextStyleSharedData::Impl*>(fontData)->nominalGlyphs;
    auto found = glyphs.find(unicode);
    if (found == glyphs.end()) {
        hb_codepoint_t index = 0;
        const bool has = hb_font_get_nominal_glyph(hb_font_get_parent(font), unicode, &index);
        found = glyphs.emplace(unicode, has ? index + 1 : 0).first;
    }
    if (found->second == 0) return false;
    *glyph = found->second - 1;
    return true;
}

// One immutable table serves every style, as the style itself arrives through the font data.
// Functions not set here fall through to the parent font.
hb_font_funcs_t* cachedGlyphFuncs() {
    static hb_font_funcs_t* s_funcs = [] {
        hb_font_funcs_t* funcs = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(funcs, cachedNominalGlyph, nullptr, nullptr);
        hb_font_funcs_make_immutable(funcs);
        return funcs;
    }();
    return s_funcs;
}

}  // namespace

bool openStyleFaces(TextStyleSharedData::Impl& style, const std::string& faceName) {
    const TrueTypeFontResource& font = *style.font;
    // With no bytes AGG would open a file of the face's name instead.
    if (font.getLength() == 0) return false;
    if (!style.engine.load_font(faceName.c_str(), 0, agg::glyph_ren_outline,
                                reinterpret_cast<const char*>(font.getData()), long(font.getLength()))) {
        return false;
    }
    FT_Library library = shapingLibrary();
    FT_Face face = nullptr;
    // FreeType reads the buffer in place and makes no copy, so the style has to hold its font
    // resource for as long as the face is open.
    if (!library || FT_New_Memory_Face(library, font.getData(), FT_Long(font.getLength()), 0, &face) != 0) {
        return false;
    }
    style.shapingFace = face;
    return true;
}

bool prepareStyle(TextStyleSharedData& style, const std::string& uriText) {
    TextStyleSharedData::Impl& d = style.impl();
    if (!openStyleFaces(d, uriText)) {
        dbg::print("TextStyleSharedDataLoader::load - Could not initialize AGG engine with '%s'.", uriText.c_str());
        return false;
    }

    // The scale has to be known before stylePixelSize multiplies by it: a font size of 20 at a
    // scale of 2 is set as 40 pixels.
    d.fontScale = computeFontScale();
    d.engine.resolution(72);
    d.engine.hinting(true);
    d.setPixelSize(d.stylePixelSize());

    // The fraction is dropped: a font scale of 1.6 gives 3.2 and so a padding of 3 pixels.
    d.padding = int32_t(unsigned(std::clamp(2.0f * d.fontScale, 0.0f, 4096.0f)));
    d.outlineWidth = outlineWidthOf(d.outlineSize, d.fontScale);

    if (d.prebuiltAtlas && !buildStyleAtlas(style)) return false;

    // Created after setPixelSize, so it takes its scale from a face that already has its size.
    // With no destroy callback it does not own the face, which Impl's destructor closes.
    d.faceFont = hb_ft_font_create(d.shapingFace, nullptr);
    if (!d.faceFont) {
        dbg::print("TextStyleSharedDataLoader::load - Could not intialize Harfbuzz font with '%s'.", uriText.c_str());
        return false;
    }
    hb_ft_font_set_load_flags(d.faceFont, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
    d.shapingFont = hb_font_create_sub_font(d.faceFont);
    // The font keeps the address of the Impl, which stays put because the shared data holds it by
    // unique_ptr.
    hb_font_set_funcs(d.shapingFont, cachedGlyphFuncs(), &d, nullptr);

    return true;
}

TextStyleSharedData::TextStyleSharedData(ResourceLoader* loader, const URI& uri)
    : Resource(loader, uri), m_impl(std::make_unique<Impl>(this)) {}

TextStyleSharedData::~TextStyleSharedData() = default;

// ---------------------------------------------------------------------------------
// Loader

TextStyleSharedDataLoader& TextStyleSharedDataLoader::instance() {
    // The instance is never deleted, so loader pointers held by resources stay valid while the
    // process shuts down.
    static TextStyleSharedDataLoader* s_instance = new TextStyleSharedDataLoader;
    return *s_instance;
}

ResourceLoader::Result TextStyleSharedDataLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                                       const URI& /*file*/, const ResourceOptions& /*options*/) {
    if (auto known = TextStyleSharedData::fastCastShared(lookup(requested))) {
        return {getExisting(resources, lookup, known), true};
    }
    const std::string uriText = requested.toString();
    auto style = std::make_shared<TextStyleSharedData>(this, requested);
    TextStyleSharedData::Impl& d = style->impl();

    d.styleName = styleNameOf(requested);
    if (d.styleName.empty()) {
        dbg::print("TextStyleSharedDataLoader::load - Could not parse style name from URI '%s'", uriText.c_str());
        return {};
    }

    const DedaroTextStyle record = Dedaro::get().getTextStyle(d.styleName);
    if (!record.found) {
        dbg::print("TextStyleSharedDataLoader::load - No DedaroDB reference for '%s'", uriText.c_str());
        return {};
    }
    d.fontUri = URI(std::string(record.font));
    d.fontSize = styleSize(record.size);
    d.outlineSize = record.field6Value;
    d.prebuiltAtlas = record.field7Flag;
    d.characters.assign(record.characters.begin(), record.characters.end());
    d.breakCharacters.assign(record.languageCharacters.begin(), record.languageCharacters.end());

    // A resource that loads but is no TrueType font ends in the same failure as one that does not
    // load.
    d.font = TrueTypeFontResource::fastCastShared(resources.load(d.fontUri));
    if (!d.font) {
        dbg::print("TextStyleSharedDataLoader::load - Invalid font for '%s'", uriText.c_str());
        return {};
    }
    style->addDependency(d.font);

    // Every failure returns before insertAlive, so a half-prepared style is never registered and
    // is destroyed with the local pointer.
    if (!prepareStyle(*style, uriText)) return {};

    dbg::print("TextStyleSharedDataLoader::load - Successfully loaded text style shared data '%s'", uriText.c_str());
    resources.insertAlive(style);
    return {getExisting(resources, lookup, style), true};
}

// ---------------------------------------------------------------------------------
// Registry

std::shared_ptr<Resource> TextStyles::load(const std::string& name) {
    auto& styles = styleMap();
    if (auto it = styles.find(name); it != styles.end()) {
        // An expired entry falls through to a fresh load, which replaces it below.
        if (auto alive = it->second.lock()) return alive;
    }
    ResourceLoader* loader = styleLoader();
    if (!loader) {
        dbg::print("TextStyles::load - No text style loader installed for '%s'", name.c_str());
        return nullptr;
    }
    auto style = Resources::get().load(URI("builtin", "text_styles/" + name), loader);
    if (!style) return nullptr;
    styles[name] = style;
    return style;
}

void TextStyles::unload(const std::string& name) {
    Resources::get().unload(URI("builtin", "text_styles/" + name));
    // Texts may still hold the old style. With the name gone, the next load asks the resource
    // manager instead of returning that object from this map.
    styleMap().erase(name);
    dbg::print("TextStyles::unload - Unloading '%s'", name.c_str());
}

void TextStyles::setStyleLoader(ResourceLoader* loader) { styleLoader() = loader; }

}  // namespace engine
