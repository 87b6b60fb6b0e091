#pragma once
// Text layout: a localized string and its options become positioned glyph boxes.
// The glyphs are measured at the size they will have on the texture, the text is
// shaped with HarfBuzz (left to right only), cut into paragraphs and words, wrapped
// into lines (shrinking the text when a maximum number of lines or a maximum width
// asks for it), aligned, and finally normalised so that the text spans -0.5 to 0.5
// across its size. The state lives in a text texture, which also makes the textures
// the boxes are cut from (text_texture.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/text/glyph_atlas.h"

namespace engine {

enum class TextAlign : int32_t {
    Left = 0,
    Right = 1,
    Center = 2,
};

// Most code points one text lays out. A text takes a few hundred bytes of layout
// (shaping, boxes, quads, mesh) per character on top of its picture; 64 Ki characters
// is pages of text, more than any screen shows, and bounds one text near 32 MB. A
// longer text is refused where it is set.
constexpr size_t kMaxTextLength = size_t(64) << 10;

struct TextOptions {
    // A TextAlign value.
    int32_t align = 0;
    // Points; 0 or less means the style's size.
    float height = 0.0f;
    float charSpacing = 0.0f;
    // A multiple of the font size.
    float lineSpacing = 1.0f;
    int32_t tabSpacing = 4;
    // Points; 0 means no wrapping.
    int32_t wrapping = 0;
    // Points; 0 means none.
    float maxWidth = 0.0f;
    int32_t maxLines = 0;
    // Points; negative means the style's outline.
    float outlineWidth = -1.0f;
    bool atlasTexture = false;
    std::optional<std::string> atlasExtraCharacters;
    // Applies when both are above 0.
    Vector2<int> maxTextureSize{0, 0};
    float textSizeOnTexturePercent = 1.0f;
    bool okToSplitLine = false;
    float localizationScalingLimit = 0.5f;
    bool localeScaleToTop = false;
    bool localeScaleToBottom = false;
    // Read by the Text control only.
    bool scaleToStylePoint = false;
    std::optional<Color<float>> fontColor;
    std::optional<Color<float>> outlineColor;
};

// Options as the layout uses them: values from scripts that would make it run away
// or reach the font engine as NaN are brought into range.
TextOptions sanitizedTextOptions(const TextOptions& options);

struct ShapedGlyph {
    uint32_t codePoint = 0;
    // Pixels, y up.
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    float xAdvance = 0.0f;
    float yAdvance = 0.0f;
    // False for a code point that shaping merged into an earlier one's glyph: it
    // gets no box.
    bool drawn = true;
};

struct TextWord {
    std::vector<ShapedGlyph> glyphs;
    float xAdvance = 0.0f;
    float yAdvance = 0.0f;
};

using TextParagraph = std::vector<TextWord>;

struct TextGlyphPlacement {
    uint32_t codePoint = 0;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    // Filled by the single-picture texture only.
    Rect<float> textureCell{};
    Vector2<float> texCoordMin{};
    Vector2<float> texCoordMax{};
};

struct TextLine {
    // One run per word that placed at least one glyph on the line.
    std::vector<std::vector<TextGlyphPlacement>> runs;
    // The summed advances of the words placed on it.
    float width = 0.0f;
};

struct TextQuad {
    Vector2<float> positionMin{};
    Vector2<float> positionMax{};
    Vector2<float> texCoordMin{};
    Vector2<float> texCoordMax{};
};

// Everything one text's layout reads and writes; a text texture owns it.
struct TextLayoutState : TextAtlasState {
    float deviceScale = 1.0f;
    float deviceAspect = 1.0f;
    bool usesStyleAtlas = false;
    std::vector<TextLine> lines;
    // Pixels until normalised, points after.
    float textWidth = 0.0f;
    float textHeight = 0.0f;
    Vector2<float> smallestCorner{0.0f, 0.0f};
    // Minus the smallest box x of the last measure.
    float negativeSmallestX = 0.0f;
    float localizedScale = 1.0f;
    // 0 means none.
    float matchedLocalizedScale = 0.0f;
    std::vector<TextQuad> quads;
    // The pre-built style map the measured glyphs are a copy of, if any: written once
    // at the style's load, so a later text of the style need not copy it again.
    const TextGlyphMap* measuredFrom = nullptr;
    // Storage kept between layouts, so that a text set every frame allocates nothing:
    // the paragraphs of the last shaping and emptied words, lines and runs.
    std::vector<TextParagraph> paragraphs;
    std::vector<TextWord> spareWords;
    std::vector<TextLine> spareLines;
    std::vector<std::vector<TextGlyphPlacement>> spareRuns;
};

// The text-setting steps: metrics, the text and atlas characters, tabs, glyph
// sizes. Needs `style`; options must be sanitized.
void prepareText(TextLayoutState& text, const std::vector<uint32_t>& codePoints, const TextOptions& options,
                 float deviceScale, float deviceAspect);
// Shapes the text into paragraphs of words; resets the smallest corner.
void shapeText(TextLayoutState& text, const TextOptions& options, std::vector<TextParagraph>& paragraphs);
// Places the words on lines; false when the wrapped text needs more than the
// maximum number of lines.
bool breakLines(TextLayoutState& text, const TextOptions& options, const std::vector<TextParagraph>& paragraphs,
                bool fitToMaxWidth);
// Shapes, breaks (shrinking for the maximum lines), measures and, with `match`,
// matches the localized scale.
void layoutLines(TextLayoutState& text, const TextOptions& options, bool match);
void measureText(TextLayoutState& text);
void matchLocalizedScale(TextLayoutState& text, const TextOptions& options);
void alignLines(TextLayoutState& text, const TextOptions& options);
void normalizeQuads(TextLayoutState& text, const TextOptions& options);
void buildQuads(TextLayoutState& text, const TextOptions& options);

}  // namespace engine
