#pragma once
// What a text becomes before it is shaped: its canonical composition (NFC), so that
// an accent typed as a separate combining character draws as the accented letter
// the font has; then each character the font lacks but whose canonical
// decomposition it has in full is written as that decomposition (a base and its
// marks), so that every glyph shaping makes stands for one character of the text.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <vector>

namespace engine {

// In place. Code points that are no Unicode scalar values are kept as they are; a
// text entirely below U+00C0 (nothing to compose or decompose) is left untouched
// without a copy.
// Only the code points from `from` on take part; those before stay as they are.
void normalizeForFont(std::vector<uint32_t>& codePoints, FT_Face face, size_t from = 0);

}  // namespace engine
