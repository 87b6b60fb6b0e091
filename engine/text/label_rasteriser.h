#pragma once
// The label rasteriser: draws one line of UTF-8 text in a TextFormat into an RGBA
// image (premultiplied, row 0 at the bottom, the text upright read that way),
// sized to the text. Fonts are looked up by the format's font URI (an installed
// font by name, else a font file) and cached for the life of the process.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/text/cmap_walk.h"
#include "engine/text/label_font.h"
#include "engine/text/text_format.h"

namespace engine {

class Image;

// One per font URI, made on first use and kept while the process runs.
struct LabelFontEntry {
    std::unique_ptr<LabelFont> font;
    // The font's format-4 character map; empty when it has none, and characters map
    // through the font's Unicode character map instead.
    std::optional<CmapSubtable> cmap;

    uint16_t glyphFor(uint16_t unit) const;
    // Whether the glyph has an outline to fill, and whether it draws nothing at all
    // (no outline and no advance); asked once per glyph and kept.
    bool hasOutline(uint16_t glyph) const;
    bool drawsNothing(uint16_t glyph) const;

private:
    struct Ink {
        bool outline;
        bool advance;
    };
    const Ink& inkOf(uint16_t glyph) const;
    mutable std::map<uint16_t, Ink> m_ink;
};

// The cached entry of the URI, made on first use; null (with a log line) when the
// URI names neither an installed font nor a font file.
LabelFontEntry* labelFontEntry(const URI& uri);
// How many font files the cache has read, for tests.
size_t labelFontFileReads();
// The cells the outline filler made for the last label drawn: its work, which tests
// bound by this count rather than by a clock.
size_t labelFillerCells();

// Draws `text` into `image`, resizing it; false when no font could be had, the
// scale is not a positive finite number, or the text has more than kMaxTextLength
// characters (with a line, as the Text control refuses one). Marks past the bound
// on one character are left out with a line, and so are the glyphs past it that
// the font draws without an advance on one spot (the pen not moved between them,
// extra spacing included), marks or not.
bool renderTextToImage(Image& image, const std::string& text, const TextFormat& format, float scale);

// (width, height) of `unitCount` UTF-16 units whose advances sum to `advanceSum`
// font units. The spacing counts between units only.
Vector2<float> measureText(size_t unitCount, const TextFormat& format, double advanceSum, const LabelFontEntry& entry);
// As measureText, after lowering the format's text size to meet its width
// constraint when it has one.
Vector2<float> measureTextFitting(const LabelFontEntry& entry, TextFormat& format, const uint16_t* glyphs,
                                  size_t count);

// Combining marks drawn on one character at most, as many as Unicode's stream-safe
// text lets follow one: a label has no shaping to stack them, so further marks
// only pile their outlines on the same spot.
constexpr size_t kMaxLabelMarksPerCharacter = 30;

struct LabelUnits {
    std::u16string units;
    // Of the whole text, the marks left out among them.
    size_t characters = 0;
    size_t droppedMarks = 0;
};
// The UTF-16 units a label draws of `text` in `font`: none when it is not
// well-formed UTF-8, and no mark past kMaxLabelMarksPerCharacter on one base
// character. The marks of a base are counted across the invisible format
// characters between them (joiners, direction marks) that the font draws nothing
// for; any other character, a format character the font draws (a visible soft
// hyphen, a missing-glyph box) among them, starts a new base.
LabelUnits labelUnits(const std::string& text, const LabelFontEntry& font);
std::u16string labelUtf16(const std::string& text, const LabelFontEntry& font);

}  // namespace engine
