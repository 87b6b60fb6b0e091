// Style atlases, text atlases and the glyph measurements they pack.
#include "engine/text/glyph_atlas.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "agg_conv_curve.h"
#include "agg_conv_stroke.h"
#include "agg_conv_transform.h"
#include "agg_gamma_functions.h"
#include "agg_pixfmt_gray.h"
#include "agg_rasterizer_scanline_aa.h"
#include "agg_renderer_base.h"
#include "agg_renderer_scanline.h"
#include "agg_rendering_buffer.h"
#include "agg_scanline_u.h"
#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/text/packer.h"
#include "engine/text/text_style_private.h"

namespace engine {

namespace {

constexpr Vector2<int> kStyleAtlasMax{1024, 1024};

// Cell sizes come from font data: a hostile font's bounds must not overflow the
// packer's integers. Anything this large fails to pack anyway.
int32_t cellSide(int64_t side) { return int32_t(std::clamp<int64_t>(side, 0, INT32_MAX / 4)); }

Rect<float> glyphBounds(const agg::glyph_cache& glyph) {
    return Rect<float>::fromCorners({float(glyph.bounds.x1), float(glyph.bounds.y1)},
                                    {float(glyph.bounds.x2), float(glyph.bounds.y2)});
}

// One byte of coverage per pixel: glyphs or their strokes drawn with value 255 into
// an 8-bit image, each clipped to its own drawing area.
class CoverageRaster {
public:
    // The pixel pointer and size are taken here, so the image must already be sized and have data.
    // At 8 bits per pixel the row stride equals the width. The identity gamma keeps coverage
    // linear.
    explicit CoverageRaster(Image& image)
        : m_buffer(image.getData(), unsigned(image.getSize().x), unsigned(image.getSize().y), image.getSize().x),
          m_pixels(m_buffer),
          m_base(m_pixels) {
        m_rasterizer.gamma(agg::gamma_none());
    }

    // Draws the glyph with its origin moved to (dx, dy) inside the area from (x0, y0)
    // of size (w, h). A stroke width of 0 or less draws the filled glyph.
    // After the move the outline's x is multiplied by `scaleX`.
    void draw(GlyphCache& cache, const agg::glyph_cache& glyph, int x0, int y0, int w, int h, double dx, double dy,
              TextRenderType type, double strokeWidth, bool clearArea, double scaleX = 1.0) {
        // An empty area has no inclusive clip box: with w of 0 its right edge would be x0 - 1,
        // left of its left edge.
        if (w <= 0 || h <= 0) return;
        // The renderer's box names its last pixel, while the rasterizer's below is in outline
        // coordinates and ends at the far edge. With x0 10 and w 5 they are 10 to 14 and 10 to 15.
        m_base.clip_box(x0, y0, x0 + w - 1, y0 + h - 1);
        if (clearArea) m_base.copy_bar(x0, y0, x0 + w - 1, y0 + h - 1, agg::gray8(0));
        m_rasterizer.reset();
        m_rasterizer.clip_box(x0, y0, x0 + w, y0 + h);
        addGlyph(cache, glyph, dx, dy, type, strokeWidth, scaleX);
        // This blends over what is there, so where glyph boxes overlap the coverage adds up
        // instead of the later glyph erasing the earlier.
        agg::render_scanlines_aa_solid(m_rasterizer, m_scanline, m_base, agg::gray8(255, 255));
    }

    // The filled glyph's coverage with its origin at (dx, dy), unclipped, as draw
    // would blend it.
    void record(GlyphCache& cache, const agg::glyph_cache& glyph, double dx, double dy,
                TextStyleSharedData::Impl::GlyphCoverage& out) {
        m_rasterizer.reset();
        m_rasterizer.reset_clipping();
        addGlyph(cache, glyph, dx, dy, RenderTypeGlyph, 0.0, 1.0);
        // A glyph without ink, such as a space, leaves the coverage empty, and blending it later
        // draws nothing.
        if (!m_rasterizer.rewind_scanlines()) return;
        // The scanline sizes its cover array from this range, so it has to be set before the
        // sweep.
        m_scanline.reset(m_rasterizer.min_x(), m_rasterizer.max_x());
        while (m_rasterizer.sweep_scanline(m_scanline)) {
            auto span = m_scanline.begin();
            for (unsigned n = m_scanline.num_spans(); n > 0; --n, ++span) {
                // firstCover is taken before the covers are appended: with 12 covers stored, a
                // span of length 5 gets 12 and the next span gets 17.
                out.spans.push_back({span->x, m_scanline.y(), span->len, uint32_t(out.covers.size())});
                out.covers.insert(out.covers.end(), span->covers, span->covers + span->len);
            }
        }
    }

    // Blends recorded coverage moved by whole pixels, through the whole image's
    // clip, as draw does.
    void blend(const TextStyleSharedData::Impl::GlyphCoverage& coverage, int moveX, int moveY) {
        // An earlier draw leaves its own area as the clip box, which would cut this glyph off.
        m_base.reset_clipping(true);
        for (const auto& span : coverage.spans)
            m_base.blend_solid_hspan(span.x + moveX, span.y + moveY, span.length, agg::gray8(255, 255),
                                     coverage.covers.data() + span.firstCover);
    }

private:
    // Feeds one outline to the rasterizer through a chain: curves become line segments, x is
    // scaled, and a stroke is added if wanted. add_path pulls the whole chain before it returns,
    // so the converters can be locals.
    void addGlyph(GlyphCache& cache, const agg::glyph_cache& glyph, double dx, double dy, TextRenderType type,
                  double strokeWidth, double scaleX) {
        cache.init_embedded_adaptors(&glyph, dx, dy, 1.0);
        using Curves = agg::conv_curve<GlyphCache::path_adaptor_type>;
        Curves curves(cache.path_adaptor());
        curves.approximation_scale(2.0);
        agg::trans_affine scaling = agg::trans_affine_scaling(scaleX, 1.0);
        agg::conv_transform<Curves> scaled(curves, scaling);
        // The type alone picks stroke or fill. The stroke comes after the scaling, so its width is
        // not stretched: a width of 3 stays 3 at a scaleX of 2, centred on the contour.
        if (type == RenderTypeOutline) {
            agg::conv_stroke<agg::conv_transform<Curves>> stroke(scaled);
            stroke.width(strokeWidth);
            m_rasterizer.add_path(stroke);
        } else {
            m_rasterizer.add_path(scaled);
        }
    }

    // The order of these three matters: members are initialised as declared, and the pixel format
    // refers to the buffer and the base renderer to the pixel format.
    agg::rendering_buffer m_buffer;
    agg::pixfmt_gray8 m_pixels;
    agg::renderer_base<agg::pixfmt_gray8> m_base;
    agg::rasterizer_scanline_aa<> m_rasterizer;
    agg::scanline_u8 m_scanline;
};

// The outline's reach beyond the glyph, in whole pixels.
uint32_t outlineReach(float outlineWidth) { return outlineWidth > 0.0f ? uint32_t(std::ceil(outlineWidth)) : 0u; }

}  // namespace

// The reach is rounded up before doubling: an outline of 1.5 with padding 2 gives 2 * 2 + 2 * 2 =
// 8.
int32_t styleAtlasMargin(float outlineWidth, int32_t padding) {
    return 2 * int32_t(outlineReach(outlineWidth)) + 2 * padding;
}

// The cell keeps its padding, while the texture coordinates leave it out. For a cell from x 32 to
// 52 with padding 2 in an atlas 256 wide, they run from 34/256 to 50/256. The atlas size is a
// divisor and must be positive.
TextGlyphInfo atlasCellRecord(uint32_t codePoint, const Rect<float>& glyphBounds, const Rect<int>& cell,
                              int32_t padding, Vector2<int> atlasSize) {
    TextGlyphInfo info;
    info.codePoint = codePoint;
    info.glyphBounds = glyphBounds;
    info.cell =
        Rect<float>::fromCorners({float(cell.min.x), float(cell.min.y)}, {float(cell.max.x), float(cell.max.y)});
    const float w = float(atlasSize.x);
    const float h = float(atlasSize.y);
    info.texCoordMin = {float(padding + cell.min.x) / w, float(padding + cell.min.y) / h};
    info.texCoordMax = {float(cell.max.x - padding) / w, float(cell.max.y - padding) / h};
    return info;
}

// Works in two passes, because texture coordinates need the final atlas size: the first adds a
// cell per character, the second records where each landed. A character without a glyph is logged
// and left out, and the build can still succeed. On failure the glyph map and atlas size stay as
// they were.
bool buildStyleAtlas(TextStyleSharedData& styleData) {
    TextStyleSharedData::Impl& style = styleData.impl();
    // Glyph bounds depend on the current size, so it is set before the first glyph is fetched.
    style.setPixelSize(style.stylePixelSize());
    const std::string fontName = style.fontUri.toString();
    const int64_t margin = styleAtlasMargin(style.outlineWidth, style.padding);

    packer_shelf packer({32, 32});
    uint64_t totalArea = 0;
    for (uint32_t codePoint : style.characters) {
        // A repeated character shares one cell, and its area must be counted once.
        if (packer.contains(codePoint)) continue;
        const agg::glyph_cache* glyph = style.glyph(codePoint);
        if (!glyph) {
            dbg::print("TextStyleSharedDataLoader::load - Could not load glyph 0x%x in font '%s'!", codePoint,
                       fontName.c_str());
            continue;
        }
        // Widening before the subtraction keeps extreme bounds from overflowing. Bounds from 1 to
        // 11 with a margin of 8 give a side of 18.
        const int32_t w = cellSide(int64_t(glyph->bounds.x2) - glyph->bounds.x1 + margin);
        const int32_t h = cellSide(int64_t(glyph->bounds.y2) - glyph->bounds.y1 + margin);
        packer.add(codePoint, w, h);
        // Two sides at cellSide's limit multiply to about 2^58, so the area needs 64 bits.
        totalArea += uint64_t(w) * uint64_t(h);
    }

    const std::optional<Vector2<int>> size = packGrowing(packer, totalArea, kStyleAtlasMax);
    if (!size) {
        const Vector2<int> tried = packer.getAreaSize();
        dbg::print("TextStyleSharedDataLoader::load - Could not pack glyphs into (%d, %d) atlas texture for font '%s'!",
                   tried.x, tried.y, fontName.c_str());
        return false;
    }
    dbg::print("TextStyleSharedDataLoader::load - Packed font size ( %d, %d ).", size->x, size->y);
    style.atlasWidth = size->x;
    style.atlasHeight = size->y;

    for (uint32_t codePoint : style.characters) {
        // Skips repeats, and also leaves any entry that was in the map before this call unchanged.
        if (style.glyphMap.count(codePoint)) continue;
        const std::optional<Rect<int>> cell = packer.find(codePoint);
        if (!cell) continue;
        const agg::glyph_cache* glyph = style.glyph(codePoint);
        if (!glyph) continue;
        style.glyphMap.emplace(codePoint, atlasCellRecord(codePoint, glyphBounds(*glyph), *cell, style.padding, *size));
    }
    return true;
}

void renderStyleAtlas(TextStyleSharedData& styleData, TextRenderType type, Image& image) {
    TextStyleSharedData::Impl& style = styleData.impl();
    image.resize({style.atlasWidth, style.atlasHeight}, 8);
    if (!image.getData()) return;
    // Texts measured since the load left their own size on the engine.
    style.setPixelSize(style.stylePixelSize());
    const int reach = int(outlineReach(style.outlineWidth));
    CoverageRaster raster(image);
    for (const auto& [codePoint, info] : style.glyphMap) {
        const agg::glyph_cache* glyph = style.glyph(codePoint);
        if (!glyph) continue;
        // The drawing area is the cell without its padding. Its size below repeats the sum from
        // buildStyleAtlas less that padding, so the two must change together.
        const int x0 = int(info.cell.min.x) + style.padding;
        const int y0 = int(info.cell.min.y) + style.padding;
        const int w = 2 * reach + glyph->bounds.x2 - glyph->bounds.x1;
        const int h = 2 * reach + glyph->bounds.y2 - glyph->bounds.y1;
        // The origin is placed so that the glyph's left bound lands at x0 + reach. With x0 34,
        // reach 2 and a left bound of -1, dx is 37 and the bound falls on 36.
        raster.draw(*style.glyphCache, *glyph, x0, y0, w, h, double(x0 + reach - glyph->bounds.x1),
                    double(y0 + reach - glyph->bounds.y1), type, style.outlineWidth, true);
    }
}

// Fills the map that buildTextAtlas and renderTextAtlas take sizes from, so it has to run before
// them and again when the font size, outline or texture scale changes.
void findCharacterSizes(TextAtlasState& text, bool atlasMode) {
    if (!text.style) return;
    TextStyleSharedData::Impl& style = text.style->impl();
    style.setPixelSize(double(text.fontSize));
    // buildTextAtlas copies this padding from the shared style, so no other text may be measured
    // with a different mode between the two calls.
    style.padding = atlasMode ? 2 : 0;
    text.measuredGlyphs.clear();
    const float extent = 2.0f * text.outlineWidth * text.textureScale;
    // The border is the padding of 2 on both sides.
    const float border = atlasMode ? 4.0f : 0.0f;
    for (uint32_t codePoint : atlasMode ? text.atlasCharacters : text.text) {
        if (text.measuredGlyphs.count(codePoint)) continue;
        const agg::glyph_cache* glyph = style.glyph(codePoint);
        if (!glyph) {
            dbg::print(
                "ERROR: TextTextureResource::TextTextureResourceImpl::findCharacterSizes. AGG could not cache glyph");
            // The missing entry is the mark of a character without a glyph: buildTextAtlas does
            // not wait for a cell for it.
            continue;
        }
        TextGlyphInfo info;
        info.codePoint = codePoint;
        info.glyphBounds = glyphBounds(*glyph);
        // The outline is included here: width 1.5 at texture scale 2 gives an extent of 6, so a
        // glyph 10 wide measures 16 and its cell is 20.
        const float w = std::ceil(extent + float(glyph->bounds.x2 - glyph->bounds.x1));
        const float h = std::ceil(extent + float(glyph->bounds.y2 - glyph->bounds.y1));
        info.measuredSize = {w, h};
        // Centred on zero, this cell carries a size only; its place in an atlas is set later, in a
        // separate record.
        info.cell = Rect<float>::fromSizeAndCenter({w + border, h + border}, {0.0f, 0.0f});
        text.measuredGlyphs.emplace(codePoint, info);
    }
}

// False covers both nothing to do and a failed pack. After a failed pack the atlas is left empty,
// so the next unforced call tries again if the text has a measured character.
bool buildTextAtlas(TextAtlasState& text, bool force) {
    if (!text.style) return false;
    // A character without a glyph is never in the atlas: only those with one count,
    // or every update of such a text would pack, draw and upload the atlas anew.
    if (!force && std::all_of(text.text.begin(), text.text.end(), [&](uint32_t codePoint) {
            return text.atlas.count(codePoint) != 0 || text.measuredGlyphs.count(codePoint) == 0;
        })) {
        // An empty text also ends here, since all_of holds for an empty range.
        return false;
    }
    TextStyleSharedData::Impl& style = text.style->impl();
    text.atlas.clear();
    text.padding = style.padding;
    const int64_t padding = text.padding;

    packer_shelf packer({32, 32});
    uint64_t totalArea = 0;
    for (uint32_t codePoint : text.atlasCharacters) {
        if (packer.contains(codePoint) || !style.glyph(codePoint)) continue;
        auto measured = text.measuredGlyphs.find(codePoint);
        if (measured == text.measuredGlyphs.end()) continue;
        // The measured size already contains the outline, so only the padding is added: 16 becomes
        // 20 with a padding of 2.
        const int32_t w = cellSide(2 * padding + int64_t(std::ceil(measured->second.measuredSize.x)));
        const int32_t h = cellSide(2 * padding + int64_t(std::ceil(measured->second.measuredSize.y)));
        packer.add(codePoint, w, h);
        totalArea += uint64_t(w) * uint64_t(h);
    }

    const std::optional<Vector2<int>> size = packGrowing(packer, totalArea, text.maxTextureSize);
    if (!size) {
        dbg::print("TextTextureResourceInstance::load - Could not pack glyphs into atlas texture for font!");
        return false;
    }
    dbg::print("TextTextureResourceInstance::load - Packed font size ( %d, %d ).", size->x, size->y);
    text.textureSize = *size;
    for (uint32_t codePoint : text.atlasCharacters) {
        if (text.atlas.count(codePoint)) continue;
        const std::optional<Rect<int>> cell = packer.find(codePoint);
        if (!cell) continue;
        // Only characters with a measurement were added to the packer, so at() finds an entry for
        // each one that has a cell.
        text.atlas.emplace(codePoint, atlasCellRecord(codePoint, text.measuredGlyphs.at(codePoint).glyphBounds, *cell,
                                                      text.padding, *size));
    }
    return true;
}

void renderTextAtlas(TextAtlasState& text, TextRenderType type, Image& image) {
    // A zero size means that no atlas has been packed yet.
    if (!text.style || text.textureSize.x == 0 || text.textureSize.y == 0) return;
    image.resize(text.textureSize, 8);
    if (!image.getData()) return;
    TextStyleSharedData::Impl& style = text.style->impl();
    // The style is shared, and another text or the style's own atlas may have set a different size
    // since the measuring.
    style.setPixelSize(double(text.fontSize));
    const float stroke = text.outlineWidth * text.textureScale;
    CoverageRaster raster(image);
    for (const auto& [codePoint, info] : text.atlas) {
        const agg::glyph_cache* glyph = style.glyph(codePoint);
        auto measured = text.measuredGlyphs.find(codePoint);
        if (!glyph || measured == text.measuredGlyphs.end()) continue;
        const int x0 = int(info.cell.min.x) + text.padding;
        const int y0 = int(info.cell.min.y) + text.padding;
        const int w = int(std::ceil(measured->second.measuredSize.x));
        const int h = int(std::ceil(measured->second.measuredSize.y));
        // The stroke is not rounded here, so glyphs can start between pixels: x0 34, stroke 1.5
        // and a left bound of -1 give dx 36.5 and a left edge at 35.5. The offset is the same for
        // both types, which keeps a fill and its outline aligned.
        raster.draw(*style.glyphCache, *glyph, x0, y0, w, h, double(x0) + stroke - glyph->bounds.x1,
                    double(y0) + stroke - glyph->bounds.y1, type, stroke, false);
    }
}

size_t TextStyleSharedData::Impl::CoverageKeyHash::operator()(const CoverageKey& key) const {
    const std::hash<double> h;
    // The different shifts keep equal fractions from cancelling: without them, the hashes of 0.5
    // and 0.5 would XOR to zero.
    return h(key.size) ^ (size_t(key.codePoint) * 0x9E3779B97F4A7C15ull) ^ (h(key.fractionX) << 1) ^
           (h(key.fractionY) << 2);
}

// Draws at the size the style has now, so the caller sets that first. A glyph that qualifies is
// rasterised once per size and subpixel position, then blended at whole-pixel offsets; the others
// are drawn directly.
void renderGlyphPicture(TextStyleSharedData& styleData, const std::vector<PictureGlyph>& glyphs, float aspect,
                        TextRenderType type, float stroke, Image& image, bool remember) {
    if (!image.getData()) return;
    TextStyleSharedData::Impl& style = styleData.impl();
    const Vector2<int> size = image.getSize();
    CoverageRaster raster(image);
    // Unstretched filled glyphs only: a stretch or a stroke rounds differently at
    // another place.
    const bool remembered = remember && aspect == 1.0f && type != RenderTypeOutline;
    for (const PictureGlyph& placed : glyphs) {
        const agg::glyph_cache* glyph = style.glyph(placed.codePoint);
        if (!glyph) continue;
        const double dx = double(placed.cellMin.x) + stroke - glyph->bounds.x1;
        const double dy = double(placed.cellMin.y) + stroke - glyph->bounds.y1;
        // Only a glyph wholly inside the picture: draw clips the others.
        if (remembered && dx + glyph->bounds.x1 >= 0 && dy + glyph->bounds.y1 >= 0 && dx + glyph->bounds.x2 <= size.x &&
            dy + glyph->bounds.y2 <= size.y) {
            // floor rather than a cast keeps the fraction in [0, 1) for negative positions too: dx
            // -0.25 splits into -1 and 0.75, and 36.25 into 36 and 0.25.
            const double wholeX = std::floor(dx), wholeY = std::floor(dy);
            const TextStyleSharedData::Impl::CoverageKey key{style.pixelSize, placed.codePoint, dx - wholeX,
                                                             dy - wholeY};
            auto found = style.glyphCoverage.find(key);
            if (found == style.glyphCoverage.end()) {
                // The store is emptied as a whole when full, and before the insertion, so that
                // found stays valid for the blend below.
                if (style.glyphCoverage.size() >= TextStyleSharedData::Impl::kCoverageEntries)
                    style.glyphCoverage.clear();
                found = style.glyphCoverage.emplace(key, TextStyleSharedData::Impl::GlyphCoverage()).first;
                // Recorded at the fraction alone, so the entry serves every whole-pixel position.
                raster.record(*style.glyphCache, *glyph, key.fractionX, key.fractionY, found->second);
            }
            raster.blend(found->second, int(wholeX), int(wholeY));
            continue;
        }
        // The area is the whole picture and is not cleared, as that would erase the glyphs already
        // drawn. The aspect applies after the move, so positions stretch too: with aspect 2 and dx
        // 10, outline x 3 lands at 26.
        raster.draw(*style.glyphCache, *glyph, 0, 0, size.x, size.y, dx, dy, type, stroke, false, aspect);
    }
}

}  // namespace engine
