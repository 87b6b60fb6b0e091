#pragma once
// Glyph atlases: 8-bit coverage images with one cell per character, cut into quads
// when text is drawn. A style with a pre-built atlas packs all of its characters at
// load time; a text in atlas mode packs the characters of its own text. Both grow by
// powers of two until the cells fit, then rasterise each glyph (or its outline)
// into its cell with AGG, whenever the texture that owns the image asks for it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/text/text_style.h"

namespace engine {

class Image;

enum TextRenderType : int32_t {
    RenderTypeGlyph = 0,
    RenderTypeOutline = 1,
};

// Empty pixels around a style atlas glyph: its outline's reach and the padding, on
// both sides.
int32_t styleAtlasMargin(float outlineWidth, int32_t padding);
// A packed cell's record; the texture coordinates span the cell inside its padding.
TextGlyphInfo atlasCellRecord(uint32_t codePoint, const Rect<float>& glyphBounds, const Rect<int>& cell,
                              int32_t padding, Vector2<int> atlasSize);

// Packs the style's characters at the style's size; fills its glyph map and atlas
// size. False, after a log line, when the cells do not fit at the largest size.
bool buildStyleAtlas(TextStyleSharedData& style);
// Draws the style's atlas into `image` (resized to the atlas, 8 bits per pixel).
void renderStyleAtlas(TextStyleSharedData& style, TextRenderType type, Image& image);

// What a text's own atlas is built from and into: the part of a text texture's state
// that the atlas reads and writes.
struct TextAtlasState {
    std::shared_ptr<TextStyleSharedData> style;
    std::vector<uint32_t> text;
    std::vector<uint32_t> atlasCharacters;
    // Pixels on the texture.
    float fontSize = 0.0f;
    // Points; multiplied by the texture scale on the texture.
    float outlineWidth = 0.0f;
    float textureScale = 1.0f;
    int32_t padding = 0;
    TextGlyphMap measuredGlyphs;
    TextGlyphMap atlas;
    Vector2<int> textureSize{0, 0};
    Vector2<int> maxTextureSize{1024, 1024};
};

// Measures the glyphs of the atlas characters (atlas mode) or of the text at the
// text's font size, into the measured-glyph map. Sets the style's size and padding.
void findCharacterSizes(TextAtlasState& text, bool atlasMode);
// Packs the measured characters into the text's own atlas. False when every
// character of the text already has a cell (unless forced) or when they do not fit.
bool buildTextAtlas(TextAtlasState& text, bool force);
// Draws the text's atlas into `image` (resized to the texture size, 8 bits per pixel).
void renderTextAtlas(TextAtlasState& text, TextRenderType type, Image& image);

// One glyph of a text drawn as a single picture: where its cell starts.
struct PictureGlyph {
    uint32_t codePoint = 0;
    Vector2<float> cellMin{};
};
// Draws the glyphs into `image` (already sized, 8 bits per pixel) at the style's
// current size: each glyph's box starts `stroke` inside its cell, and the picture is
// stretched by `aspect` across. Unstretched filled glyphs wholly inside come from
// the style's remembered coverage unless `remember` is false; the pixels are the same.
void renderGlyphPicture(TextStyleSharedData& style, const std::vector<PictureGlyph>& glyphs, float aspect,
                        TextRenderType type, float stroke, Image& image, bool remember = true);

}  // namespace engine
