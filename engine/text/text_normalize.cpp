/*
 * Rewrites code points in place into forms a font is likelier to draw. The text from `from` onward
 * is first composed to NFC; then, when a face is given, a composed character the face has no glyph
 * for is split again if the face has a glyph for each part. ICU works on UTF-16, so runs of scalar
 * values are converted there and back, while other values end a run and pass through unchanged.
 * The caller's vector is replaced only at the end.
 */
#include "engine/text/text_normalize.h"

#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace engine {

namespace {

// Below the first precomposed letter (U+00C0) a character is neither composed with
// another nor made of parts.
constexpr uint32_t kFirstComposite = 0xC0;

bool isScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUtf16(std::vector<UChar>& out, uint32_t c) {
    if (c < 0x10000) {
        out.push_back(UChar(c));
    } else {
        // Above U+FFFF a value takes two units: U+1F600 becomes D83D DE00.
        out.push_back(U16_LEAD(c));
        out.push_back(U16_TRAIL(c));
    }
}

// The NFC of the scalar values [begin, end) of `in`, appended to `out`; on an ICU
// failure the values go as they are.
void composeRun(const uint32_t* begin, const uint32_t* end, std::vector<uint32_t>& out) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    std::vector<UChar> source;
    source.reserve(size_t(end - begin));
    for (const uint32_t* c = begin; c != end; ++c) appendUtf16(source, *c);
    std::vector<UChar> composed(source.size());
    int32_t length = 0;
    if (U_SUCCESS(status))
        length = unorm2_normalize(nfc, source.data(), int32_t(source.size()), composed.data(), int32_t(composed.size()),
                                  &status);
    // NFC can be longer than its source: U+0958 alone becomes U+0915 U+093C, two units for a
    // buffer of one. ICU then returns the length needed, and the status must be reset because ICU
    // calls do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        composed.resize(size_t(length));
        status = U_ZERO_ERROR;
        length = unorm2_normalize(nfc, source.data(), int32_t(source.size()), composed.data(), length, &status);
    }
    if (U_FAILURE(status)) {
        out.insert(out.end(), begin, end);
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(composed.data(), i, length, c);
        out.push_back(uint32_t(c));
    }
}

// FreeType returns index 0 for a character the face's charmap lacks.
bool hasGlyph(FT_Face face, uint32_t c) { return FT_Get_Char_Index(face, c) != 0; }

// The canonical decomposition of `c` when the font has every part of it; empty
// otherwise (no decomposition, or a part missing too).
std::vector<uint32_t> drawableDecomposition(uint32_t c, FT_Face face) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    UChar decomposition[32];
    const int32_t length =
        U_SUCCESS(status) ? unorm2_getDecomposition(nfd, UChar32(c), decomposition, 32, &status) : -1;
    std::vector<uint32_t> parts;
    if (U_FAILURE(status) || length <= 0) return parts;
    for (int32_t i = 0; i < length;) {
        UChar32 part;
        U16_NEXT(decomposition, i, length, part);
        // One missing part rejects the whole split, so the caller keeps the single character.
        if (!hasGlyph(face, uint32_t(part))) return {};
        parts.push_back(uint32_t(part));
    }
    return parts;
}

}  // namespace

void normalizeForFont(std::vector<uint32_t>& codePoints, FT_Face face, size_t from) {
    // A `from` past the end leaves an empty range, which counts as plain, so nothing changes.
    from = std::min(from, codePoints.size());
    const bool plain = std::all_of(codePoints.begin() + std::ptrdiff_t(from), codePoints.end(),
                                   [](uint32_t c) { return c < kFirstComposite; });
    if (plain) return;
    // The prefix is copied untouched, and a combining mark at `from` does not join the character
    // before it.
    std::vector<uint32_t> out(codePoints.begin(), codePoints.begin() + std::ptrdiff_t(from));
    out.reserve(codePoints.size());
    const uint32_t* data = codePoints.data();
    const size_t count = codePoints.size();
    for (size_t i = from; i < count;) {
        if (!isScalar(data[i])) {
            out.push_back(data[i++]);
            continue;
        }
        size_t end = i;
        while (end < count && isScalar(data[end])) ++end;
        composeRun(data + i, data + end, out);
        i = end;
    }
    if (face) {
        std::vector<uint32_t> drawable(out.begin(), out.begin() + std::ptrdiff_t(from));
        drawable.reserve(out.size());
        for (size_t i = from; i < out.size(); ++i) {
            const uint32_t c = out[i];
            std::vector<uint32_t> parts;
            // With no glyph for U+00E9 but glyphs for both parts, it becomes U+0065 U+0301.
            if (c >= kFirstComposite && isScalar(c) && !hasGlyph(face, c)) parts = drawableDecomposition(c, face);
            if (parts.empty())
                drawable.push_back(c);
            else
                drawable.insert(drawable.end(), parts.begin(), parts.end());
        }
        out.swap(drawable);
    }
    // `data` points into `codePoints`, so the swap has to come after the last read through it.
    codePoints.swap(out);
}

}  // namespace engine
