#pragma once
// What make_sample_pictures draws (colours, places and the words' font), for the
// tests that look for it.

namespace sample_pictures {

struct Rgb {
    unsigned char r, g, b;
};

// The launch images ("Default.png", 320x480, and "Default-568h.png", 320x568):
// an upper band and a lower band meeting at the middle row.
constexpr Rgb kLaunchTop{236, 112, 40};
constexpr Rgb kLaunchBottom{40, 150, 110};

// The words on the pictures: a 5x7 bitmap font of the digits, the capital letters,
// "." and "$", drawn in white with each font pixel a square of `scale` pixels and
// one font pixel between letters. Anything else draws as a space.
constexpr Rgb kTextColour{255, 255, 255};
constexpr int kGlyphWidth = 5, kGlyphHeight = 7;
struct Glyph {
    char c;
    // Row by row from the top; bit 4 is the leftmost pixel.
    unsigned char rows[kGlyphHeight];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}},
};

// The glyph of `c` (a small letter as its capital); null for a space or anything unknown.
constexpr const Glyph* glyphOf(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& glyph : kGlyphs)
        if (glyph.c == c) return &glyph;
    return nullptr;
}
// Whether font pixel (column, row) of `c` is set.
constexpr bool glyphPixel(char c, int column, int row) {
    const Glyph* glyph = glyphOf(c);
    return glyph && column >= 0 && column < kGlyphWidth && row >= 0 && row < kGlyphHeight &&
           ((glyph->rows[row] >> (kGlyphWidth - 1 - column)) & 1) != 0;
}
// The width in pixels of `text` at `scale`.
constexpr int textWidth(const char* text, int scale) {
    int n = 0;
    while (text[n]) ++n;
    return n == 0 ? 0 : (n * (kGlyphWidth + 1) - 1) * scale;
}
// Whether pixel (x, y) of a picture lies on a font pixel of `text` drawn from
// (left, top) at `scale`.
constexpr bool onText(const char* text, int left, int top, int scale, int x, int y) {
    if (x < left || y < top) return false;
    const int column = (x - left) / scale, row = (y - top) / scale;
    const int index = column / (kGlyphWidth + 1);
    for (int i = 0; i <= index; ++i)
        if (!text[i]) return false;
    return glyphPixel(text[index], column % (kGlyphWidth + 1), row);
}

// The game classes' digit strip ("digits.png", 256x32): ten cells of 25.6 pixels,
// "0" first, each in its own colour with its digit in white, 4 pixels per font
// pixel, the glyph's left edge kDigitLeft pixels into its cell and its top
// kDigitTop pixels down.
constexpr int kDigitsWidth = 256, kDigitsHeight = 32, kDigitScale = 4;
constexpr float kDigitCell = kDigitsWidth / 10.0f, kDigitLeft = 2.8f;
constexpr int kDigitTop = 2;
constexpr Rgb kDigitColours[10] = {
    {220, 20, 20},  {20, 220, 20}, {20, 20, 220}, {220, 220, 20}, {220, 20, 220},
    {20, 220, 220}, {128, 64, 0},  {0, 128, 64},  {64, 0, 128},   {250, 150, 200},
};

// The more-games catalogue's pictures: the "new" badge (60x24, "NEW" in white at
// scale 2 at kPlaqueText) and the games' list pictures (300x100, a lighter band
// along the bottom quarter, the game's name at scale 3 at kTitleAt and its price
// at scale 2 at kPriceAt), in the catalogue bundles.
constexpr Rgb kCataloguePlaque{214, 32, 58};
constexpr const char* kPlaqueWord = "NEW";
struct TextAt {
    int left, top, scale;
};
constexpr TextAt kPlaqueText{13, 5, 2};
constexpr TextAt kTitleAt{10, 34, 3};
constexpr TextAt kPriceAt{10, 81, 2};
constexpr int kListPictureWidth = 300, kListPictureHeight = 100;
struct CataloguePicture {
    const char* name;
    Rgb colour;
    // As the list shows them: the catalogue's name and its price.
    const char* title;
    const char* price;
};
constexpr CataloguePicture kCataloguePictures[] = {
    {"arcade_walls", {120, 120, 120}, "ARCADE WALLS", "$0.99"},
    {"skyline_hopper", {52, 110, 220}, "SKYLINE HOPPER", "FREE"},
    {"tidal_tiles", {24, 160, 150}, "TIDAL TILES", "$1.99"},
    {"comet_courier", {150, 80, 190}, "COMET COURIER HD", "$2.99"},
};

}  // namespace sample_pictures
