#include "engine/text/label_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
// Needs the renderer and pixel formats above. GCC warns that the blur's stack,
// freed when the second pass allocates it anew, is freed again by its destructor
// should that allocation throw; the one call below gives both passes one radius,
// so the second pass keeps the first's stack and frees nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#include <agg_blur.h>
#pragma GCC diagnostic pop
#include <unicode/uchar.h>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/log.h"
#include "engine/foundation/strings.h"
#include "engine/foundation/test_hooks.h"
#include "engine/images/image.h"
#include "engine/localization/lstring.h"
#include "engine/text/text_layout.h"
#include "engine/text/wide_rasterizer.h"

namespace engine {

namespace {

constexpr int kMaxSide = 1024;

// Never emptied while the process runs: labels keep drawing with their fonts.
std::map<URI, LabelFontEntry*>& fontCache() {
    static auto* s_cache = new std::map<URI, LabelFontEntry*>;
    return *s_cache;
}
size_t s_fileReads = 0;
size_t s_fillerCells = 0;

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook = [] {
    testing::addResetHook("labelFontCache", [] {
        for (auto& [uri, entry] : fontCache()) delete entry;
        fontCache().clear();
        s_fileReads = 0;
        s_fillerCells = 0;
    });
    return true;
}();
#endif

std::unique_ptr<LabelFont> loadFont(const URI& uri) {
    if (auto font = LabelFont::byName(uri.path)) return font;
    std::shared_ptr<File> file = Files::instance().getFile(uri, false);
    if (!file || file->getSize() == 0) {
        dbg::print("text: could not load '%s'!", uri.toString().c_str());
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    file->getData(bytes);
    ++s_fileReads;
    if (bytes.empty()) {
        dbg::print("text: could not load '%s'!", uri.toString().c_str());
        return nullptr;
    }
    auto font = LabelFont::fromBytes(std::move(bytes));
    if (!font) dbg::print("text: '%s' is not a font file", uri.toString().c_str());
    return font;
}

using PixFmt = agg::pixfmt_rgba32_pre;

agg::rgba8 premultiplied(const Color<float>& c) {
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    agg::rgba8 out(agg::rgba(unit(c.r), unit(c.g), unit(c.b), unit(c.a)));
    out.premultiply();
    return out;
}

// Source-over of premultiplied RGBA pixels.
void compositeOver(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, dst += 4, src += 4) {
        const unsigned keep = 255 - src[3];
        if (keep == 255) continue;
        for (int c = 0; c < 4; ++c) dst[c] = uint8_t(src[c] + (dst[c] * keep + 127) / 255);
    }
}

}  // namespace

uint16_t LabelFontEntry::glyphFor(uint16_t unit) const { return cmap ? cmap->glyphFor(unit) : font->charIndex(unit); }

const LabelFontEntry::Ink& LabelFontEntry::inkOf(uint16_t glyph) const {
    auto [it, added] = m_ink.try_emplace(glyph, Ink{false, false});
    if (added) {
        // Whether an outline has contours does not hang on the size it is asked at.
        agg::path_storage probe;
        font->appendOutline(glyph, font->unitsPerEm(), 0, 0, probe);
        std::vector<int32_t> advance;
        it->second = {probe.total_vertices() > 0, font->getAdvances(&glyph, 1, advance) && advance[0] != 0};
    }
    return it->second;
}

bool LabelFontEntry::hasOutline(uint16_t glyph) const { return inkOf(glyph).outline; }

bool LabelFontEntry::drawsNothing(uint16_t glyph) const {
    const Ink& ink = inkOf(glyph);
    return !ink.outline && !ink.advance;
}

LabelFontEntry* labelFontEntry(const URI& uri) {
    auto& cache = fontCache();
    if (auto it = cache.find(uri); it != cache.end()) return it->second;
    auto font = loadFont(uri);
    if (!font) return nullptr;
    auto* entry = new LabelFontEntry;
    const std::vector<uint8_t> table = font->copyTable(uint32_t('c') << 24 | 'm' << 16 | 'a' << 8 | 'p');
    entry->cmap = readCmapSubtable(table.data(), table.size());
    entry->font = std::move(font);
    cache.emplace(uri, entry);
    return entry;
}

size_t labelFontFileReads() { return s_fileReads; }

size_t labelFillerCells() { return s_fillerCells; }

LabelUnits labelUnits(const std::string& text, const LabelFontEntry& font) {
    LabelUnits out;
    if (!isValidUtf8(text)) return out;
    localization::CodePointBuffer points;
    localization::decodeUtf8(text, points);
    out.characters = points.size();
    size_t marksOnBase = 0;
    for (uint32_t c : points) {
        char16_t units[2] = {};
        size_t count = 1;
        if (c < 0x10000) {
            units[0] = char16_t(c);
        } else {
            units[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            units[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            count = 2;
        }
        const uint32_t category = U_GET_GC_MASK(UChar32(c));
        if (category & U_GC_M_MASK) {
            if (++marksOnBase > kMaxLabelMarksPerCharacter) {
                ++out.droppedMarks;
                continue;
            }
        } else {
            // A format character that draws nothing (a joiner, a direction mark)
            // between two marks leaves them on the same base; one the font draws,
            // with an advance or an outline, is a base of its own.
            bool invisible =
                (category & U_GC_CF_MASK) && u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
            for (size_t i = 0; i < count && invisible; ++i) invisible = font.drawsNothing(font.glyphFor(units[i]));
            if (!invisible) marksOnBase = 0;
        }
        out.units.append(units, count);
    }
    return out;
}

std::u16string labelUtf16(const std::string& text, const LabelFontEntry& font) { return labelUnits(text, font).units; }

Vector2<float> measureText(size_t unitCount, const TextFormat& format, double advanceSum, const LabelFontEntry& entry) {
    const double k = double(format.text_size) / entry.font->unitsPerEm();
    const double gaps = unitCount > 0 ? double(unitCount - 1) : 0.0;
    const double width = k * advanceSum + gaps * format.extra_text_spacing;
    const double height = std::ceil(k * entry.font->ascent()) - std::floor(k * entry.font->descent());
    return {float(width), float(height)};
}

Vector2<float> measureTextFitting(const LabelFontEntry& entry, TextFormat& f, const uint16_t* glyphs, size_t count) {
    std::vector<int32_t> advances;
    if (!entry.font->getAdvances(glyphs, count, advances)) return {0, 0};
    double sum = 0;
    for (int32_t a : advances) sum += a;

    Vector2<float> s = measureText(count, f, sum, entry);
    if (f.width_constraint <= 0 || s.x <= f.width_constraint) return s;

    TextFormat g = f;
    for (int r = 4; r >= 0 && s.x > f.width_constraint && g.text_size > TextFormat::kMinTextSize; --r) {
        g.setTextSize(g.text_size * (0.7f + 0.2f * r / 4));
        s = measureText(count, g, sum, entry);
    }
    if (s.x >= f.width_constraint || g.text_size <= TextFormat::kMinTextSize) {
        g.text_size = TextFormat::kMinTextSize;
    } else {
        for (int r = 0; r <= 4 && g.text_size > TextFormat::kMinTextSize; ++r) {
            const float previous = g.text_size;
            g.setTextSize(previous * (1.01f + 0.04f * r / 4));
            s = measureText(count, g, sum, entry);
            if (s.x > f.width_constraint) {
                g.text_size = previous;
                break;
            }
        }
    }
    f.setTextSize(g.text_size);
    return measureText(count, f, sum, entry);
}

bool renderTextToImage(Image& image, const std::string& text, const TextFormat& format, float scale) {
    if (!std::isfinite(scale) || scale <= 0) {
        dbg::print("text: not drawing '%s' at scale %g", text.c_str(), double(scale));
        return false;
    }
    // Counted before the font is looked for: a label over the limit needs none.
    const size_t characters =
        isValidUtf8(text) ? size_t(std::count_if(text.begin(), text.end(), [](char b) { return (b & 0xC0) != 0x80; }))
                          : 0;
    if (characters > kMaxTextLength) {
        dbg::print("text: a label of %zu characters is over the limit of %zu; it is not drawn", characters,
                   kMaxTextLength);
        return false;
    }
    LabelFontEntry* entry = labelFontEntry(format.font);
    if (!entry) return false;
    const LabelUnits decoded = labelUnits(text, *entry);
    if (decoded.droppedMarks > 0)
        dbg::print("text: %zu marks past %zu on one character are not drawn (a label of %zu characters)",
                   decoded.droppedMarks, kMaxLabelMarksPerCharacter, decoded.characters);

    TextFormat f = TextFormat::scaledCopy(format, scale);
    const std::u16string& units = decoded.units;
    std::vector<uint16_t> glyphs(units.size());
    for (size_t i = 0; i < units.size(); ++i) glyphs[i] = entry->glyphFor(units[i]);

    Vector2<float> s = measureTextFitting(*entry, f, glyphs.data(), glyphs.size());
    if ((std::ceil(s.x) > kMaxSide || std::ceil(s.y) > kMaxSide) && s.x > 0 && s.y > 0) {
        f = TextFormat::scaledCopy(format, scale * std::min(kMaxSide / s.x, kMaxSide / s.y));
        s = measureTextFitting(*entry, f, glyphs.data(), glyphs.size());
    }
    const float blur = f.hasShadow ? f.shadow_blur_amount : 0;
    if (f.hasShadow) {
        s.x += std::max(std::fabs(f.shadow_offset.x), 2 * blur);
        s.y += std::max(std::fabs(f.shadow_offset.y), 2 * blur);
    }
    const int W = int(std::min(std::ceil(s.x), float(kMaxSide)));
    const int H = int(std::min(std::ceil(s.y), float(kMaxSide)));
    image.resize({W, H}, 32);
    uint8_t* pixels = image.getData();
    if (!pixels) return true;

    // The Part's origin is measured from the top with y down; in rows counted from
    // the bottom the baseline is H minus it. Shadow offsets are y up.
    double x = 0;
    double baseline = H - (H / 2.0 + f.text_size / 4.0 + 1);
    if (f.hasShadow) {
        x = blur - f.shadow_offset.x / 2.0;
        baseline -= f.shadow_offset.y / 2.0;
    }

    agg::rendering_buffer target(pixels, unsigned(W), unsigned(H), W * 4);
    PixFmt targetPixels(target);
    agg::renderer_base<PixFmt> targetRenderer(targetPixels);
    if (f.hasFill) targetRenderer.clear(premultiplied(f.fill_color));

    // The glyphs go into a layer of their own when a shadow is made from them. The
    // layers are kept between calls (main thread only): fresh large buffers cost
    // more in page faults than the drawing.
    static std::vector<uint8_t> layer, shadow;
    agg::rendering_buffer layerBuffer;
    if (f.hasShadow) {
        layer.assign(size_t(W) * H * 4, 0);
        layerBuffer.attach(layer.data(), unsigned(W), unsigned(H), W * 4);
    }
    PixFmt glyphPixels(f.hasShadow ? layerBuffer : target);
    agg::renderer_base<PixFmt> glyphRenderer(glyphPixels);

    std::vector<int32_t> advances;
    if (!entry->font->getAdvances(glyphs.data(), glyphs.size(), advances)) advances.assign(glyphs.size(), 0);
    const double k = double(f.text_size) / entry->font->unitsPerEm();
    const double spacing = f.extra_text_spacing > 0 ? f.extra_text_spacing : 0;
    agg::path_storage path;
    double pen = x;
    // Glyphs without an advance land where the pen stands. Some fonts draw
    // characters that are no marks that way too (Liberation's joiners and tone
    // letters), so the glyphs that draw on one spot are bounded here as the marks
    // are before: past the bound a pile adds only its outlines' cost. A pile is
    // the glyphs without an advance drawn where the pen has not moved (closer than
    // the filler's finest step): extra spacing moves it, and spaced glyphs all draw.
    constexpr double kSameSpot = 1.0 / double(agg::poly_subpixel_scale);
    size_t piled = 0, unpiled = 0;
    double spot = pen;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (advances[i] != 0 || !(pen == spot || std::fabs(pen - spot) < kSameSpot)) {
            piled = 0;
            spot = pen;
        } else if (piled >= kMaxLabelMarksPerCharacter) {
            unpiled += entry->hasOutline(glyphs[i]);
            pen += spacing;
            continue;
        }
        const unsigned before = path.total_vertices();
        entry->font->appendOutline(glyphs[i], f.text_size, pen, baseline, path);
        if (advances[i] == 0 && path.total_vertices() > before) ++piled;
        pen += k * advances[i] + spacing;
    }
    if (unpiled > 0)
        dbg::print("text: %zu glyphs past %zu without an advance on one spot are not drawn (a label of %zu characters)",
                   unpiled, kMaxLabelMarksPerCharacter, decoded.characters);

    // Outlines may lie far off the picture (a shadow's offset, a long stroke) and
    // pile up on one spot: the filler clips and sums so that neither overflows.
    WideRasterizer rasterizer;
    rasterizer.clipBox(0, 0, W, H);
    agg::scanline_u8 scanline;
    agg::conv_curve<agg::path_storage> curves(path);
    rasterizer.addPath(curves);
    agg::render_scanlines_aa_solid(rasterizer, scanline, glyphRenderer, premultiplied(f.text_color));
    if (f.hasOutline && f.outline_size > 0) {
        agg::conv_stroke<agg::conv_curve<agg::path_storage>> stroke(curves);
        stroke.width(f.outline_size);
        rasterizer.reset();
        rasterizer.addPath(stroke);
        agg::render_scanlines_aa_solid(rasterizer, scanline, glyphRenderer, premultiplied(f.outline_color));
    }
    s_fillerCells = rasterizer.cellsMade();

    if (f.hasShadow) {
        // The shadow is the glyph layer's coverage in the shadow colour, moved by the
        // offset (rows count up) and blurred.
        const agg::rgba8 color = premultiplied(f.shadow_color);
        shadow.assign(layer.size(), 0);
        // An offset past the picture's side moves every pixel out of it.
        const int dx = int(std::clamp<double>(std::round(f.shadow_offset.x), -W, W));
        const int dy = int(std::clamp<double>(std::round(f.shadow_offset.y), -H, H));
        for (int row = 0; row < H; ++row) {
            const int toRow = row + dy;
            if (toRow < 0 || toRow >= H) continue;
            for (int col = 0; col < W; ++col) {
                const int toCol = col + dx;
                if (toCol < 0 || toCol >= W) continue;
                const unsigned a = layer[(size_t(row) * W + col) * 4 + 3];
                if (a == 0) continue;
                uint8_t* p = &shadow[(size_t(toRow) * W + toCol) * 4];
                p[0] = uint8_t((color.r * a + 127) / 255);
                p[1] = uint8_t((color.g * a + 127) / 255);
                p[2] = uint8_t((color.b * a + 127) / 255);
                p[3] = uint8_t((color.a * a + 127) / 255);
            }
        }
        // The blur takes radii up to 254.
        const unsigned radius = unsigned(std::min(std::round(double(blur)), 254.0));
        if (radius > 0) {
            agg::rendering_buffer shadowBuffer(shadow.data(), unsigned(W), unsigned(H), W * 4);
            PixFmt shadowPixels(shadowBuffer);
            agg::stack_blur_rgba32(shadowPixels, radius, radius);
        }
        compositeOver(pixels, shadow.data(), size_t(W) * H);
        compositeOver(pixels, layer.data(), size_t(W) * H);
    }
    return true;
}

}  // namespace engine
