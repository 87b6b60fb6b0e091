#pragma once
// The shared data's fields, for the text engine's own files (atlases, layout, text
// textures) and tests. Includes AGG, FreeType and HarfBuzz.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "agg_font_cache_manager.h"
#include "agg_font_freetype.h"
#include "engine/foundation/uri.h"
#include "engine/text/text_style.h"
#include "engine/text/truetype_font.h"

namespace engine {

using FontEngine = agg::font_engine_freetype_int32;
using GlyphCache = agg::font_cache_manager<FontEngine>;

// Members are destroyed bottom to top: the shaping font, the second face, the glyph
// cache and the font engine all go before the font bytes they read.
struct TextStyleSharedData::Impl {
    static constexpr unsigned kCachedSizes = 32;

    explicit Impl(TextStyleSharedData* owner);
    ~Impl();

    // The glyph of a code point at the current size, or null when the font has none:
    // code points that are no Unicode scalar values, and those the character map
    // lacks (the font engine would otherwise hand out the missing-glyph outline).
    const agg::glyph_cache* glyph(uint32_t codePoint);
    // Sets the pixel size of the font engine, of the shaping face and of the shaping
    // font in one step; nothing happens when the size is unchanged.
    void setPixelSize(double pixels);
    // A glyph loaded by the font engine itself, outside its cache.
    const agg::glyph_cache* wideGlyph(uint32_t codePoint);
    // The style's own size: font size × font scale.
    double stylePixelSize() const { return double(fontSize) * double(fontScale); }

    TextStyleSharedData* owner;
    std::shared_ptr<TrueTypeFontResource> font;
    std::string styleName;
    URI fontUri;
    uint32_t fontSize = 0;
    std::vector<uint32_t> characters;
    std::vector<uint32_t> breakCharacters;
    std::optional<float> outlineSize;
    bool prebuiltAtlas = false;
    TextGlyphMap glyphMap;
    int32_t atlasWidth = 0;
    int32_t atlasHeight = 0;
    int32_t padding = 0;
    float outlineWidth = 0.0f;
    float fontScale = 1.0f;
    FontEngine engine{32};
    // Rebuilt by setPixelSize before it would hold more sizes than it has slots: AGG
    // drops its oldest size with an overlapping memcpy.
    std::optional<GlyphCache> glyphCache{std::in_place, engine, kCachedSizes};
    std::set<double> cachedSizes;
    // Glyphs AGG's cache cannot hold: it keys glyphs by the low 16 bits of the code
    // point, so U+10300 would find U+0300's glyph. Valid for one engine size.
    struct WideGlyph {
        agg::glyph_cache head;
        std::vector<agg::int8u> data;
    };
    std::map<uint32_t, WideGlyph> wideGlyphs;
    int wideGlyphStamp = -1;
    // The face HarfBuzz shapes on: the same bytes, opened on the text engine's own
    // FreeType library.
    FT_Face shapingFace = nullptr;
    // HarfBuzz's font on the shaping face, and the font shaping uses: a child of it
    // that remembers the face's glyph of each code point, as the character map
    // lookup would otherwise cost every glyph of every layout.
    hb_font_t* faceFont = nullptr;
    hb_font_t* shapingFont = nullptr;
    // Glyph + 1 by code point; 0 when the face has none.
    std::unordered_map<uint32_t, uint32_t> nominalGlyphs;
    // The size last set by setPixelSize; negative before the first.
    double pixelSize = -1.0;

    // Filled glyphs as text pictures draw them: the coverage spans of a glyph at a
    // size and a fraction of a pixel's offset. A whole-pixel move of an outline
    // moves its coverage by the same pixels to the bit, so a score counter's digits
    // are rasterised once, not every update.
    struct CoverageKey {
        double size;
        uint32_t codePoint;
        double fractionX, fractionY;
        bool operator==(const CoverageKey&) const = default;
    };
    struct CoverageKeyHash {
        size_t operator()(const CoverageKey& key) const;
    };
    struct CoverageSpan {
        int32_t x, y, length;
        uint32_t firstCover;
    };
    struct GlyphCoverage {
        std::vector<CoverageSpan> spans;
        std::vector<uint8_t> covers;
    };
    // Bounded: emptied when it reaches kCoverageEntries.
    static constexpr size_t kCoverageEntries = 1024;
    std::unordered_map<CoverageKey, GlyphCoverage, CoverageKeyHash> glyphCoverage;
};

// Opens the AGG face and the shaping face on the style's font bytes. False when
// FreeType cannot read them (or there are none).
bool openStyleFaces(TextStyleSharedData::Impl& style, const std::string& faceName);

// The loader's steps once the style's record is copied and its font held: opens the
// faces, scales and sets the size, padding and outline, builds the pre-built atlas
// and makes the shaping font. False after a log line naming `uriText`.
bool prepareStyle(TextStyleSharedData& style, const std::string& uriText);

}  // namespace engine
