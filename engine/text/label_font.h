#pragma once
// The label rasteriser's font layer: fonts by name through fontconfig (exact
// matches and a small alias table, never a substitute), fonts from a file's bytes
// as FreeType memory faces, raw tables, unscaled advances, the horizontal header's
// metrics, and glyph outlines as AGG paths.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <agg_path_storage.h>

namespace engine {

class LabelFont {
public:
    ~LabelFont();
    LabelFont(const LabelFont&) = delete;
    LabelFont& operator=(const LabelFont&) = delete;

    // Null when no installed font has this PostScript name, full name or family
    // (with a "-Bold", "-Italic", "-Light" or "-Medium" suffix as the style), and no
    // alias names one.
    static std::unique_ptr<LabelFont> byName(const std::string& name);
    // Null when FreeType makes no face of the bytes; the bytes live with the font.
    static std::unique_ptr<LabelFont> fromBytes(std::vector<uint8_t> bytes);
    // The file fontconfig resolves `name` to, empty when none: for tests and logs.
    static std::string fileForName(const std::string& name);

    // The raw table with this tag; empty when the font has none.
    std::vector<uint8_t> copyTable(uint32_t tag) const;
    // Advances in font units; false when FreeType cannot give them.
    bool getAdvances(const uint16_t* glyphs, size_t count, std::vector<int32_t>& out) const;
    int unitsPerEm() const;
    // From the horizontal header; the descent is negative.
    int ascent() const;
    int descent() const;
    // The glyph of a character through the font's Unicode character map.
    uint16_t charIndex(uint32_t c) const;
    // Appends the glyph's outline at `size` pixels per em, origin at (x, y), y up.
    // False when the glyph has no outline.
    bool appendOutline(uint16_t glyph, double size, double x, double y, agg::path_storage& path) const;

private:
    LabelFont() = default;
    struct Face;
    std::unique_ptr<Face> m_face;
};

}  // namespace engine
