// Measuring, shaping, line breaking, shrinking, aligning and normalising a text.
#include "engine/text/text_layout.h"

#include <hb.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/foundation/log.h"
#include "engine/localization/lstring.h"
#include "engine/text/text_normalize.h"
#include "engine/text/text_style_private.h"

namespace engine {

namespace {

constexpr uint32_t kTab = 9;
constexpr uint32_t kLineFeed = 10;
constexpr uint32_t kSpace = 32;
// A tab spacing from a script is a count of spaces per tab: beyond this one tab
// would be a page of spaces.
constexpr int32_t kMaxTabSpacing = 64;
// Bounds the shrinking loop in layoutLines: at 0.85 per round, a scale of 1 drops below 0.01 after
// 29 rounds.
constexpr float kMinScalingLimit = 0.01f;
// No option means anything beyond this many points or pixels; keeping them here
// keeps sums over long texts finite.
constexpr float kMaxOptionMagnitude = 1.0e6f;

// Infinity takes the fallback like NaN; a finite number beyond the range is clamped instead, so
// 1e9 becomes 1e6.
float finiteOr(float value, float fallback) {
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, -kMaxOptionMagnitude, kMaxOptionMagnitude);
}

// Drawn by code point, so a ligature glyph could not be drawn: ligatures and
// contextual alternates are off; kerning and mark positioning stay on.
const std::vector<hb_feature_t>& shapingFeatures() {
    // Parsed once, on first use, and shared by all later calls. A length of -1 tells HarfBuzz that
    // the string ends at its null character.
    static const std::vector<hb_feature_t> s_features = [] {
        std::vector<hb_feature_t> features;
        for (const char* text : {"-liga", "-clig", "-dlig", "-calt"}) {
            hb_feature_t feature;
            if (hb_feature_from_string(text, -1, &feature)) features.push_back(feature);
        }
        return features;
    }();
    return s_features;
}

bool isBreakCharacter(const std::vector<uint32_t>& breaks, uint32_t codePoint) {
    return std::find(breaks.begin(), breaks.end(), codePoint) != breaks.end();
}

// Keeps the word's advances as running sums, so breakLines can test a whole word against the limit
// without walking its glyphs.
void appendGlyph(TextWord& word, const ShapedGlyph& glyph) {
    word.glyphs.push_back(glyph);
    word.xAdvance += glyph.xAdvance;
    word.yAdvance += glyph.yAdvance;
}

// An emptied word of an earlier layout, or a new one.
TextWord takeWord(std::vector<TextWord>& spare) {
    // Words in the pool were emptied by recycleWords but still own their glyph storage, which
    // saves an allocation per word.
    if (spare.empty()) return TextWord();
    TextWord word = std::move(spare.back());
    spare.pop_back();
    return word;
}

// An empty word is ignored, so adjacent break characters do not produce empty words. After the
// move `word` is replaced by an empty one, ready for the next glyph; callers can go on appending
// to it.
void appendWord(TextParagraph& paragraph, TextWord& word, std::vector<TextWord>& spare) {
    if (word.glyphs.empty()) return;
    paragraph.push_back(std::move(word));
    word = takeWord(spare);
}

// Empties the words of `paragraphs` into `spare`, keeping their storage.
void recycleWords(std::vector<TextParagraph>& paragraphs, std::vector<TextWord>& spare) {
    for (TextParagraph& paragraph : paragraphs) {
        for (TextWord& word : paragraph) {
            // The sums must go back to zero along with the glyphs, because appendGlyph adds to
            // whatever they hold.
            word.glyphs.clear();
            word.xAdvance = 0.0f;
            word.yAdvance = 0.0f;
            spare.push_back(std::move(word));
        }
        // Empties the paragraph but leaves it in the list; shapeText sets the number of paragraphs
        // afterwards.
        paragraph.clear();
    }
}

// Empties the lines of `text` into its spares, keeping their storage.
void recycleLines(TextLayoutState& text) {
    for (TextLine& line : text.lines) {
        for (auto& run : line.runs) {
            // Runs are pooled apart from lines, since a new layout may spread the same words over
            // a different number of lines.
            run.clear();
            text.spareRuns.push_back(std::move(run));
        }
        line.runs.clear();
        // breakLines adds word advances to this width, so a reused line has to start from zero.
        line.width = 0.0f;
        text.spareLines.push_back(std::move(line));
    }
    text.lines.clear();
}

// What HarfBuzz gives each code point: the advances of the glyphs of its cluster
// and the offsets of the cluster's first glyph. Clusters are single characters, and
// the text was normalised so that each character is one glyph of the font; a
// cluster of more glyphs (a font's own decomposition) is drawn as its character.
struct Shaped {
    // In 1/64 pixel, as HarfBuzz reports them here; shapeText divides by 64. `drawn` stays false
    // for a character that got no glyph, which then has neither a box nor an advance.
    hb_position_t xOffset = 0, yOffset = 0, xAdvance = 0, yAdvance = 0;
    bool drawn = false;
};

// Shaping storage kept between calls: creating a HarfBuzz buffer allocates.
struct ShapingScratch {
    hb_buffer_t* buffer = hb_buffer_create();
    std::vector<Shaped> shaped;
    ~ShapingScratch() { hb_buffer_destroy(buffer); }
};

ShapingScratch& shapingScratch() {
    // One buffer per thread, freed when the thread ends. The returned reference is valid on the
    // calling thread, and its contents last until the next shapeText there.
    thread_local ShapingScratch s_scratch;
    return s_scratch;
}

// The glyph scale: boxes of a pre-built style atlas were measured at the style's own
// size and are scaled to the text's; a text's own glyphs are measured at its size.
float glyphScale(const TextLayoutState& text) {
    // For example, a text at 30 pixels from an atlas measured at 20 is scaled by 1.5. A height of
    // 0 gives scale 0 instead of a division by zero.
    if (!text.usesStyleAtlas) return 1.0f;
    const double engineHeight = text.style->impl().engine.height();
    return engineHeight > 0.0 ? float(double(text.fontSize) / engineHeight) : 0.0f;
}

// Derives the text's pixel sizes from options, style and device scale. With height 24, a texture
// percentage of 1 and device scale 2, the texture scale is 2, the font size 48 and the padding 4.
// Later steps read these fields, so this runs before measuring and shaping.
void computeMetrics(TextLayoutState& text, const TextOptions& options) {
    const TextStyleSharedData::Impl& style = text.style->impl();
    // At least 1, because the outline below is divided by it.
    const float base = std::max(1.0f, float(style.fontSize));
    text.fontSize = options.height > 0.0f ? options.height : base;
    text.usesStyleAtlas = style.prebuiltAtlas;
    // A negative width means that the style decides.
    if (options.outlineWidth >= 0.0f) {
        text.outlineWidth = options.outlineWidth;
    } else {
        const float styleOutline = style.outlineSize && std::isfinite(*style.outlineSize)
                                       ? std::clamp(*style.outlineSize, 0.0f, kMaxOptionMagnitude)
                                       : 0.0f;
        text.outlineWidth = styleOutline;
        // The style's outline belongs to its own font size and grows with the text: width 1 at
        // size 12 becomes 2 at height 24. This must come before the texture scale is multiplied
        // into the font size, or the outline would take on that scale too.
        if (!style.prebuiltAtlas && styleOutline > 0.0f) text.outlineWidth *= text.fontSize / base;
    }
    if (!style.prebuiltAtlas) {
        text.textureScale = options.textSizeOnTexturePercent * text.deviceScale;
        text.fontSize *= text.textureScale;
        text.padding = int32_t(std::clamp(std::floor(2.0f * text.textureScale), 0.0f, kMaxOptionMagnitude));
        // Padding never falls below 2: a texture scale of 0.5 gives 1 and is raised, while 1.6
        // gives 3 and stays.
        if (text.padding < 3) text.padding = 2;
    } else {
        text.textureScale = 1.0f;
        // Applies even when the options gave a width: a text on a pre-built atlas has no outline
        // width of its own.
        text.outlineWidth = 0.0f;
        text.padding = 2;
    }
}

// Each tab as `tabSpacing` spaces; below 1 the tabs stay, with a warning per tab
// when `warn`.
void expandTabs(std::vector<uint32_t>& codePoints, int32_t tabSpacing, bool warn) {
    const size_t tabs = size_t(std::count(codePoints.begin(), codePoints.end(), kTab));
    // Leaves before allocating, as most texts hold no tab.
    if (tabs == 0) return;
    if (tabSpacing < 1) {
        for (size_t i = 0; warn && i < tabs; ++i) {
            dbg::print(
                "Warning: options.m_tab_spacing must be one or greater, or tabs will not be replaced with spaces.");
        }
        return;
    }
    std::vector<uint32_t> expanded;
    // Each tab is replaced, not added to: three characters with one tab at spacing 4 need 3 + 1 *
    // 3 = 6 places.
    expanded.reserve(codePoints.size() + tabs * size_t(tabSpacing - 1));
    for (uint32_t codePoint : codePoints) {
        if (codePoint == kTab) {
            expanded.insert(expanded.end(), size_t(tabSpacing), kSpace);
        } else {
            expanded.push_back(codePoint);
        }
    }
    codePoints = std::move(expanded);
}

// Opens a line, reusing an emptied one if possible. The count already includes the new line and
// the advance is negative, so with an advance of -20 the first line sits at -20 and the second at
// -40. Assigning y also drops vertical advances left over from the line before.
void startLine(TextLayoutState& text, float lineAdvance, float& x, float& y) {
    if (text.spareLines.empty()) {
        text.lines.emplace_back();
    } else {
        text.lines.push_back(std::move(text.spareLines.back()));
        text.spareLines.pop_back();
    }
    x = 0.0f;
    y = float(text.lines.size()) * lineAdvance;
}

}  // namespace

TextOptions sanitizedTextOptions(const TextOptions& options) {
    TextOptions out = options;
    const TextOptions defaults;
    // A limit at or below 0 would let the max-lines loop shrink for hundreds of rounds
    // down to scale 0.
    if (std::isnan(out.localizationScalingLimit) || out.localizationScalingLimit < kMinScalingLimit) {
        // NaN needs its own test, because comparing it with the minimum is false. Negative
        // infinity is raised here as well; positive infinity passes and gets the default below.
        out.localizationScalingLimit = kMinScalingLimit;
    }
    out.localizationScalingLimit = finiteOr(out.localizationScalingLimit, defaults.localizationScalingLimit);
    out.height = finiteOr(out.height, defaults.height);
    out.charSpacing = finiteOr(out.charSpacing, defaults.charSpacing);
    out.lineSpacing = finiteOr(out.lineSpacing, defaults.lineSpacing);
    out.maxWidth = finiteOr(out.maxWidth, defaults.maxWidth);
    out.outlineWidth = finiteOr(out.outlineWidth, defaults.outlineWidth);
    out.textSizeOnTexturePercent = finiteOr(out.textSizeOnTexturePercent, defaults.textSizeOnTexturePercent);
    // Capped from above only. Values below 1 pass through, since expandTabs gives them a meaning
    // of their own.
    out.tabSpacing = std::min(out.tabSpacing, kMaxTabSpacing);
    return out;
}

// Sets up everything shaping needs: metrics, font-ready code points, atlas characters and measured
// glyphs. The metrics come first because they set usesStyleAtlas, which chooses the source of the
// glyph boxes at the end.
void prepareText(TextLayoutState& text, const std::vector<uint32_t>& codePoints, const TextOptions& options,
                 float deviceScale, float deviceAspect) {
    text.deviceScale =
        std::isfinite(deviceScale) ? std::clamp(deviceScale, -kMaxOptionMagnitude, kMaxOptionMagnitude) : 1.0f;
    text.deviceAspect = std::isfinite(deviceAspect) && deviceAspect != 0.0f
                            ? std::clamp(deviceAspect, -kMaxOptionMagnitude, kMaxOptionMagnitude)
                            : 1.0f;
    computeMetrics(text, options);

    text.text = codePoints;
    // Done before the atlas characters are copied, so the atlas is packed for the same code points
    // the text will draw.
    normalizeForFont(text.text, text.style->impl().shapingFace);
    text.atlasCharacters.clear();
    if (options.atlasTexture) {
        text.atlasCharacters = text.text;
        if (options.atlasExtraCharacters) {
            // Apart from the text: an extra mark must not compose with the text's last letter.
            const size_t textLength = text.atlasCharacters.size();
            localization::lstring(*options.atlasExtraCharacters).appendTo(text.atlasCharacters);
            normalizeForFont(text.atlasCharacters, text.style->impl().shapingFace, textLength);
        }
    }
    expandTabs(text.text, options.tabSpacing, true);
    // The atlas holds what is drawn: the spaces a tab became, not the tab.
    expandTabs(text.atlasCharacters, options.tabSpacing, false);

    if (text.usesStyleAtlas) {
        const TextGlyphMap& styleMap = text.style->impl().glyphMap;
        // Copying the style's map is costly, so it happens only when the text last used a
        // different map. The pointer serves as an identity and is not read through here.
        if (text.measuredFrom != &styleMap) text.measuredGlyphs = styleMap;
        text.measuredFrom = &styleMap;
    } else {
        // Forgets the map's identity, because measuredGlyphs now holds the text's own sizes; a
        // later return to a style atlas then copies the map again.
        text.measuredFrom = nullptr;
        findCharacterSizes(text, options.atlasTexture);
    }
}

// Turns the code points into paragraphs of words with advances in pixels. Shaping covers the whole
// text at once, and the result is then cut at line feeds and break characters. Line breaking needs
// no further shaping, so breakLines can run repeatedly on the same paragraphs.
void shapeText(TextLayoutState& text, const TextOptions& options, std::vector<TextParagraph>& paragraphs) {
    // breakLines only ever lowers this corner, so it has to start at the largest value.
    text.smallestCorner = {FLT_MAX, FLT_MAX};
    recycleWords(paragraphs, text.spareWords);
    // Leaves one empty paragraph, so that back() below is valid even before the first character.
    paragraphs.resize(1);
    TextStyleSharedData::Impl& style = text.style->impl();
    // The font belongs to the style and may still have the size another text set, so it is set
    // before each shaping. A pre-built style is shaped at its own size, and the factor `a` brings
    // the result to the text's.
    style.setPixelSize(text.usesStyleAtlas ? style.stylePixelSize() : double(text.fontSize));
    const float a = glyphScale(text);
    const size_t count = text.text.size();
    if (count == 0) return;

    ShapingScratch& scratch = shapingScratch();
    std::vector<Shaped>& shaped = scratch.shaped;
    // Overwrites all results of the previous text; a character that HarfBuzz returns no glyph for
    // keeps the zero entry.
    shaped.assign(count, Shaped());
    hb_buffer_t* buffer = scratch.buffer;
    hb_buffer_clear_contents(buffer);
    // HarfBuzz numbers clusters by position in this array, which is what lets a cluster index
    // `shaped` and `text.text` below.
    hb_buffer_add_utf32(buffer, text.text.data(), int(count), 0, int(count));
    // Each character its own cluster: a mark gets its own glyph and position instead
    // of being merged into its base.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    // Fills in script and language from the text. The direction was set before and is not guessed.
    hb_buffer_guess_segment_properties(buffer);
    const std::vector<hb_feature_t>& features = shapingFeatures();
    hb_shape(style.shapingFont, buffer, features.data(), unsigned(features.size()));
    unsigned glyphCount = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    for (unsigned i = 0; i < glyphCount; ++i) {
        const uint32_t cluster = infos[i].cluster;
        if (cluster >= count) continue;
        Shaped& s = shaped[cluster];
        // Offsets come from the first glyph of the cluster, while the advances of all its glyphs
        // add up: 640 and 128 make 768, or 12 pixels at scale 1.
        if (!s.drawn) {
            s.xOffset = positions[i].x_offset;
            s.yOffset = positions[i].y_offset;
            s.drawn = true;
        }
        s.xAdvance += positions[i].x_advance;
        s.yAdvance += positions[i].y_advance;
    }
    hb_buffer_clear_contents(buffer);

    const std::vector<uint32_t>& breaks = style.breakCharacters;
    // Character spacing is given in points, so it is scaled to texture pixels and then added to
    // the advance of each drawn character.
    const float spacing = text.textureScale * options.charSpacing;
    std::vector<TextWord>& spare = text.spareWords;
    TextWord word = takeWord(spare);
    for (size_t i = 0; i < count; ++i) {
        const Shaped& s = shaped[i];
        ShapedGlyph glyph;
        glyph.codePoint = text.text[i];
        glyph.drawn = s.drawn;
        if (s.drawn) {
            glyph.xOffset = a * float(s.xOffset) / 64.0f;
            glyph.yOffset = a * float(-s.yOffset) / 64.0f;
            glyph.xAdvance = spacing + a * float(s.xAdvance) / 64.0f;
            glyph.yAdvance = a * float(-s.yAdvance) / 64.0f;
        }
        if (glyph.codePoint == kLineFeed) {
            // The line feed itself enters no word. Two in a row leave an empty paragraph between
            // them, which breakLines turns into a blank line.
            appendWord(paragraphs.back(), word, spare);
            paragraphs.emplace_back();
        } else if (breaks.empty()) {
            // Without break characters each character becomes a word, so a line can wrap anywhere.
            appendWord(paragraphs.back(), word, spare);
            appendGlyph(word, glyph);
        } else if (!isBreakCharacter(breaks, glyph.codePoint)) {
            appendGlyph(word, glyph);
        } else {
            // A break character ends the word before it and forms a word by itself: with the space
            // as break character, "ab cd" becomes "ab", " " and "cd". That lets breakLines drop a
            // space at a line's end.
            appendWord(paragraphs.back(), word, spare);
            appendGlyph(word, glyph);
            appendWord(paragraphs.back(), word, spare);
        }
    }
    appendWord(paragraphs.back(), word, spare);
    // The last word is empty by now, but may own storage taken from the pool; it goes back there.
    if (word.glyphs.capacity() > 0) spare.push_back(std::move(word));
}

// Places the words on lines and returns whether the line count is acceptable. It starts from empty
// lines each time, so it can be repeated with another localizedScale, but smallestCorner carries
// over between calls and is the caller's to reset.
bool breakLines(TextLayoutState& text, const TextOptions& options, const std::vector<TextParagraph>& paragraphs,
                bool fitToMaxWidth) {
    recycleLines(text);
    const float a = glyphScale(text);
    const float lineAdvance = -(text.fontSize * options.lineSpacing);
    const int32_t stylePadding = text.style->impl().padding;
    const bool wraps = options.wrapping != 0 || fitToMaxWidth;
    // The limit is in points and becomes texture pixels. Dividing by localizedScale allows for the
    // later shrinking: 100 points at texture scale 2 and localized scale 0.5 give 400 pixels per
    // line.
    const float limit =
        wraps ? (fitToMaxWidth ? options.maxWidth : float(options.wrapping)) * text.textureScale / text.localizedScale
              : 0.0f;
    float x = 0.0f, y = 0.0f;
    for (const TextParagraph& paragraph : paragraphs) {
        if (paragraph.empty()) {
            // A blank line has no runs, but counts towards the height and the line limit.
            startLine(text, lineAdvance, x, y);
            continue;
        }
        bool hasLine = false;
        for (const TextWord& word : paragraph) {
            if (!hasLine) {
                startLine(text, lineAdvance, x, y);
                hasLine = true;
            }
            // The line must already hold a run, so a word wider than the limit is placed on its
            // own line instead of opening lines without end.
            if (wraps && text.lines.back().width + word.xAdvance > limit && !text.lines.back().runs.empty()) {
                // A space that would start the next line is dropped instead.
                if (word.glyphs.front().codePoint == kSpace) continue;
                startLine(text, lineAdvance, x, y);
            }
            TextLine& line = text.lines.back();
            bool hasRun = false;
            for (const ShapedGlyph& glyph : word.glyphs) {
                auto measured = glyph.drawn ? text.measuredGlyphs.find(glyph.codePoint) : text.measuredGlyphs.end();
                // A character without a glyph or a measured box is not placed, yet its advance
                // below still moves the pen.
                if (measured != text.measuredGlyphs.end()) {
                    const TextGlyphInfo& info = measured->second;
                    TextGlyphPlacement placement;
                    placement.codePoint = glyph.codePoint;
                    placement.x1 = x + glyph.xOffset + a * info.glyphBounds.min.x;
                    placement.y1 = y + glyph.yOffset + a * info.glyphBounds.min.y;
                    // The cell less the padding the measure gave it. A text's own measure
                    // keeps that size, so another text's later measure (which resets the
                    // style's padding) cannot change this one's boxes.
                    const Vector2<float> extent = text.usesStyleAtlas
                                                      ? Vector2<float>{info.cell.size.x - 2.0f * float(stylePadding),
                                                                       info.cell.size.y - 2.0f * float(stylePadding)}
                                                      : info.measuredSize;
                    // The extent is scaled like the corner above; for a text with its own measure
                    // the factor is 1.
                    placement.x2 = placement.x1 + a * extent.x;
                    placement.y2 = placement.y1 + a * extent.y;
                    text.smallestCorner.x = std::min(text.smallestCorner.x, placement.x1);
                    text.smallestCorner.y = std::min(text.smallestCorner.y, placement.y1);
                    // A run is opened at the first placed glyph, so no run is ever empty.
                    // normalizeQuads takes front() of a run, and buildQuads would make an inverted
                    // quad from an empty one.
                    if (!hasRun) {
                        if (text.spareRuns.empty()) {
                            line.runs.emplace_back();
                        } else {
                            line.runs.push_back(std::move(text.spareRuns.back()));
                            text.spareRuns.pop_back();
                        }
                        hasRun = true;
                    }
                    line.runs.back().push_back(placement);
                }
                x += glyph.xAdvance;
                y += glyph.yAdvance;
            }
            // The sum of advances, including spaces at the end. It can differ from the extent of
            // the glyph boxes that measureText finds.
            line.width += word.xAdvance;
        }
    }
    if (options.maxLines == 0) return true;
    // Line feeds alone already exceed the maximum, for example three paragraphs with a maximum of
    // two. No smaller scale could help, so the result is true to keep layoutLines from shrinking
    // in vain. A negative maximum is handled alike.
    if (options.maxLines < 0 || size_t(options.maxLines) < paragraphs.size()) {
        dbg::print("Warning: New lines in text is greater than option max lines.");
        return true;
    }
    return text.lines.size() <= size_t(options.maxLines);
}

// Shapes once, breaks into lines, shrinks until the line limit holds, then measures. With wrapping
// and a line limit the scale is found by the loop here; in the other cases matchLocalizedScale
// derives it from the width when `match` is set.
void layoutLines(TextLayoutState& text, const TextOptions& options, bool match) {
    std::vector<TextParagraph>& paragraphs = text.paragraphs;
    shapeText(text, options, paragraphs);
    // Wrapped texts start from full size, or the scale of an earlier layout would widen the limit
    // in breakLines.
    if (options.wrapping != 0) text.localizedScale = 1.0f;
    const bool fits = breakLines(text, options, paragraphs, false);
    if (options.wrapping != 0 && options.maxLines != 0 && !fits) {
        for (;;) {
            // A smaller scale lets more fit on a line: a limit of 100 pixels becomes about 118
            // after one round and 138 after two, so the number of lines goes down.
            text.localizedScale *= 0.85f;
            if (text.localizedScale < options.localizationScalingLimit) {
                dbg::print("Warning: Enforcing option max lines brings localization scaling below limit; stopping.");
                // The limit wins over the line count; the final pass below breaks at this scale
                // and may leave more lines than asked for.
                text.localizedScale = options.localizationScalingLimit;
                break;
            }
            if (breakLines(text, options, paragraphs, false)) break;
        }
        // Shaping again would give the same paragraphs: only the smallest corner, which
        // every try lowered, starts afresh.
        text.smallestCorner = {FLT_MAX, FLT_MAX};
        // The result is not needed, as the scale is settled; this pass rebuilds the lines and the
        // corner.
        breakLines(text, options, paragraphs, false);
    }
    measureText(text);
    if (match) matchLocalizedScale(text, options);
}

// Measures the laid out text in texture pixels. The width spans the glyph boxes, while the height
// counts whole lines of the font size.
void measureText(TextLayoutState& text) {
    text.textWidth = 0.0f;
    text.textHeight = 0.0f;
    text.negativeSmallestX = 0.0f;
    float minX = FLT_MAX, maxX = -FLT_MAX;
    bool any = false;
    for (const TextLine& line : text.lines) {
        for (const auto& run : line.runs) {
            for (const TextGlyphPlacement& placement : run) {
                minX = std::min(minX, placement.x1);
                maxX = std::max(maxX, placement.x2);
                any = true;
            }
        }
    }
    // A text with nothing placed keeps all sizes at zero, which the later steps test for before
    // dividing.
    if (!any) return;
    text.textWidth = std::clamp(maxX - minX, 0.0f, FLT_MAX);
    // Blank lines count as well: three lines at 20 pixels are 60 high, even if the middle one is
    // empty.
    text.textHeight = text.fontSize * float(text.lines.size());
    // Added to an x position, this brings the leftmost glyph edge to 0.
    text.negativeSmallestX = -minX;
}

void matchLocalizedScale(TextLayoutState& text, const TextOptions& options) {
    // In this case the loop in layoutLines has already chosen the scale.
    if (options.wrapping != 0 && options.maxLines != 0) return;
    if (text.textWidth == 0.0f || options.maxWidth == 0.0f || !(text.textureScale > 0.0f) || !(text.textWidth > 0.0f)) {
        text.localizedScale = 1.0f;
    } else {
        // Compares in points: a width of 400 pixels at texture scale 2 is 200 points, so a maximum
        // of 100 gives a ratio of 0.5.
        float ratio = options.maxWidth / (text.textWidth / text.textureScale);
        if (ratio > 1.0f) {
            text.localizedScale = 1.0f;
            return;
        }
        // Shrinking alone would go below the limit, so the text is split instead. Continuing the
        // example with a limit of 0.8, lines may be 100 * 2 / 0.8 = 250 pixels wide; a line that
        // fills this gives a new ratio of 0.8.
        if (ratio < options.localizationScalingLimit && options.okToSplitLine) {
            std::vector<TextParagraph> paragraphs;
            // Shaping again also resets smallestCorner, which still holds the corner of the
            // unsplit lines.
            shapeText(text, options, paragraphs);
            // Set before breaking, because breakLines divides its limit by this scale.
            text.localizedScale = options.localizationScalingLimit;
            breakLines(text, options, paragraphs, true);
            measureText(text);
            ratio = options.maxWidth / (text.textWidth / text.textureScale);
        }
        text.localizedScale = ratio;
        // Written as a negated comparison so that NaN also ends at the limit.
        if (!(text.localizedScale >= options.localizationScalingLimit)) {
            dbg::print("Warning: Enforcing option max width brings localization scaling below limit; stopping.");
            text.localizedScale = options.localizationScalingLimit;
        }
    }
    // The matched scale can lower the result but not raise it; 0 or less means there is none.
    if (text.matchedLocalizedScale > 0.0f && text.matchedLocalizedScale < text.localizedScale) {
        dbg::print("Overriding localization scale with matched scale");
        text.localizedScale = text.matchedLocalizedScale;
    }
}

// Moves each line within the text's width. With a text 200 wide and a line of 120, right alignment
// shifts by 80 and centring by 40; other values leave the line at the left. This works in pixels,
// so it belongs before normalizeQuads.
void alignLines(TextLayoutState& text, const TextOptions& options) {
    for (TextLine& line : text.lines) {
        float offset = 0.0f;
        if (options.align == int32_t(TextAlign::Right)) {
            // A line's advances can exceed the width of the glyph boxes, and the floor at 0 keeps
            // such a line from moving left.
            offset = std::max(0.0f, text.textWidth - line.width);
        } else if (options.align == int32_t(TextAlign::Center)) {
            offset = std::max(0.0f, (text.textWidth - line.width) / 2.0f);
        }
        if (offset == 0.0f) continue;
        for (auto& run : line.runs) {
            for (TextGlyphPlacement& placement : run) {
                placement.x1 += offset;
                placement.x2 += offset;
            }
        }
    }
}

// Maps the boxes to a unit square around the origin. With glyphs from x = 4 to 104 the width is
// 100 and dx is -54, giving -0.5 and 0.5. It changes the placements in place, so it may run once
// per layout.
void normalizeQuads(TextLayoutState& text, const TextOptions& options) {
    // Either size is a divisor below; an empty text has no boxes to map.
    if (text.textWidth == 0.0f || text.textHeight == 0.0f) return;
    const float dx = text.negativeSmallestX - text.textWidth / 2.0f;
    const float dy = text.textHeight / 2.0f;
    const float ls = text.localizedScale;
    for (TextLine& line : text.lines) {
        for (auto& run : line.runs) {
            for (TextGlyphPlacement& placement : run) {
                placement.x1 = (placement.x1 + dx) / text.textWidth;
                placement.x2 = (placement.x2 + dx) / text.textWidth;
                placement.y1 = (placement.y1 + dy) / text.textHeight;
                placement.y2 = (placement.y2 + dy) / text.textHeight;
            }
        }
        // A shrunk single-line text keeps its lines at the top or the bottom of the
        // box it would have had at full size.
        if (ls < 1.0f && options.wrapping == 0 && !line.runs.empty() &&
            (options.localeScaleToTop || options.localeScaleToBottom)) {
            // The shift is in units of the shrunk box: with y1 at -0.5 and a scale of 0.5, c is
            // -0.5 and the top option moves the line by +0.5. If both options are set, the top one
            // decides.
            const float c = line.runs.front().front().y1 * (1.0f - ls) / ls;
            const float shift = options.localeScaleToTop ? -c : c;
            for (auto& run : line.runs) {
                for (TextGlyphPlacement& placement : run) {
                    placement.y1 += shift;
                    placement.y2 += shift;
                }
            }
        }
    }
    // A texture scale of 0 leaves the sizes in pixels rather than dividing by it.
    const float scale = text.textureScale > 0.0f ? text.textureScale : 1.0f;
    // Converted last, because the loop above divides by the sizes in pixels. 400 pixels at texture
    // scale 2 and localized scale 0.5 end up as 100 points.
    text.textWidth = text.textWidth / scale * ls;
    text.textHeight = text.textHeight / scale * ls;
}

// Makes the quads to draw from the finished placements: one per glyph when the glyphs come from an
// atlas, one per run when the whole text has its own picture.
void buildQuads(TextLayoutState& text, const TextOptions& options) {
    text.quads.clear();
    if (options.atlasTexture || text.usesStyleAtlas) {
        const TextGlyphMap& records = text.usesStyleAtlas ? text.measuredGlyphs : text.atlas;
        for (const TextLine& line : text.lines) {
            for (const auto& run : line.runs) {
                for (const TextGlyphPlacement& placement : run) {
                    auto record = records.find(placement.codePoint);
                    // A character the atlas has no record for is skipped, so there can be fewer
                    // quads than placements.
                    if (record == records.end()) continue;
                    text.quads.push_back({{placement.x1, placement.y1},
                                          {placement.x2, placement.y2},
                                          record->second.texCoordMin,
                                          record->second.texCoordMax});
                }
            }
        }
        return;
    }
    for (const TextLine& line : text.lines) {
        for (const auto& run : line.runs) {
            // Starts inverted, so the first glyph sets all four edges; breakLines guarantees at
            // least one glyph per run.
            TextQuad quad{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}, {}, {}};
            for (const TextGlyphPlacement& placement : run) {
                // Each edge takes its texture coordinate from the glyph that sets it, so position
                // and picture stay in step even if the lowest and the leftmost glyph are different
                // ones.
                if (placement.x1 < quad.positionMin.x) {
                    quad.positionMin.x = placement.x1;
                    quad.texCoordMin.x = placement.texCoordMin.x;
                }
                if (placement.y1 < quad.positionMin.y) {
                    quad.positionMin.y = placement.y1;
                    quad.texCoordMin.y = placement.texCoordMin.y;
                }
                if (placement.x2 > quad.positionMax.x) {
                    quad.positionMax.x = placement.x2;
                    quad.texCoordMax.x = placement.texCoordMax.x;
                }
                if (placement.y2 > quad.positionMax.y) {
                    quad.positionMax.y = placement.y2;
                    quad.texCoordMax.y = placement.texCoordMax.y;
                }
            }
            text.quads.push_back(quad);
        }
    }
}

}  // namespace engine
