/*
 * Copies a font's format 4 character map out of the raw table, then looks characters up in the
 * copies. readCmapSubtable checks each range against the table's size before copying it, so
 * glyphFor needs no table and bounds only its index into the glyph array. The copies stay
 * big-endian and are decoded at each lookup. segCount must keep matching the segment arrays'
 * length.
 */
#include "engine/text/cmap_walk.h"

#include <algorithm>

namespace engine {

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint16_t valueAt(const std::vector<uint8_t>& array, size_t index) { return be16(array.data() + 2 * index); }

// Bytes [offset, offset + count) of the table, or false when they do not all exist.
bool copyRange(const uint8_t* table, size_t size, size_t offset, size_t count, std::vector<uint8_t>& out) {
    // The offset is tested first so that size - offset cannot wrap, as offset + count could.
    if (offset > size || count > size - offset) return false;
    out.assign(table + offset, table + offset + count);
    return true;
}

}  // namespace

std::optional<CmapSubtable> readCmapSubtable(const uint8_t* table, size_t size) {
    if (!table || size < 4) return std::nullopt;
    const uint16_t records = be16(table + 2);
    std::optional<uint32_t> chosen;
    for (size_t k = 0; k < records; ++k) {
        const size_t at = 4 + 8 * k;
        // A record list cut short by the table's end keeps the choice made so far.
        if (at + 8 > size) break;
        const uint16_t platform = be16(table + at);
        const uint16_t encoding = be16(table + at + 2);
        const uint32_t offset = uint32_t(be16(table + at + 4)) << 16 | be16(table + at + 6);
        if (platform == 0) {
            chosen = offset;
            break;
        }
        if (platform == 3 && encoding == 1) chosen = offset;
    }
    if (!chosen) return std::nullopt;

    const size_t p = *chosen;
    if (p > size || size - p < 14 || be16(table + p) != 4) return std::nullopt;
    CmapSubtable s;
    s.length = be16(table + p + 2);
    s.language = be16(table + p + 4);
    s.segCountX2 = be16(table + p + 6);
    s.segCount = s.segCountX2 / 2;
    s.searchRange = be16(table + p + 8);
    s.entrySelector = be16(table + p + 10);
    s.rangeShift = be16(table + p + 12);
    // Whole segments only: an odd count's last byte belongs to no segment.
    const size_t bytes = size_t(s.segCount) * 2;
    const size_t x2 = s.segCountX2;
    // Two reserved bytes follow the end codes, hence 14 for the first array and 16 for the others.
    if (!copyRange(table, size, p + 14, bytes, s.endCodes) ||
        !copyRange(table, size, p + 16 + x2, bytes, s.startCodes) ||
        !copyRange(table, size, p + 16 + 2 * x2, bytes, s.idDeltas) ||
        !copyRange(table, size, p + 16 + 3 * x2, bytes, s.idRangeOffsets)) {
        return std::nullopt;
    }
    const size_t glyphStart = p + 16 + 4 * x2;
    const size_t glyphEnd = std::min(p + s.length, size);
    if (glyphEnd > glyphStart) s.glyphIds.assign(table + glyphStart, table + glyphEnd);
    return s;
}

uint16_t CmapSubtable::glyphFor(uint16_t c) const {
    for (size_t i = 0; i < segCount; ++i) {
        // The first segment ending at or after c decides alone, which relies on ascending end
        // codes.
        if (valueAt(endCodes, i) < c) continue;
        if (valueAt(startCodes, i) > c) return 0;
        const uint16_t delta = valueAt(idDeltas, i);
        const uint16_t rangeOffset = valueAt(idRangeOffsets, i);
        // The sum wraps modulo 65536: c 0x41 with delta 0xFFE0 gives glyph 0x21.
        if (rangeOffset == 0) return uint16_t(c + delta);
        // Index into glyphIds as the font's self-relative offset points, counted
        // from the start of the glyph array.
        const int64_t index = int64_t(rangeOffset / 2) + (c - valueAt(startCodes, i)) + int64_t(i) - segCount;
        // With 3 segments, segment 1, range offset 4 and c two past the start, the index is 2 + 2
        // + 1 - 3 = 2.
        if (index < 0 || size_t(index) >= glyphIds.size() / 2) return 0;
        const uint16_t glyph = valueAt(glyphIds, size_t(index));
        // A zero entry means unmapped, so the delta must not be added to it.
        return glyph == 0 ? 0 : uint16_t(glyph + delta);
    }
    return 0;
}

}  // namespace engine
