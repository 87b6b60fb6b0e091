#pragma once
// The segment-mapping ('cmap' format 4) character map of a label font, read once
// from the raw table. Every read is checked against the table's length: the
// offsets come from the font, and a truncated or hostile table must not make us
// read past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

struct CmapSubtable {
    uint16_t length = 0;
    uint16_t language = 0;
    uint16_t segCount = 0;
    uint16_t segCountX2 = 0;
    uint16_t searchRange = 0;
    uint16_t entrySelector = 0;
    uint16_t rangeShift = 0;
    // Big-endian 16-bit values, as in the font.
    std::vector<uint8_t> endCodes, startCodes, idDeltas, idRangeOffsets, glyphIds;

    // The glyph of one UTF-16 unit; 0 when unmapped.
    uint16_t glyphFor(uint16_t c) const;
};

// Chooses the platform-0 record (first one wins) or else the last (3, 1) record and
// reads its subtable. Empty when there is no such record, the subtable is not
// format 4, or its header or segment arrays lie past the table's end; a glyph
// array cut short by the table's end is kept as far as it goes.
std::optional<CmapSubtable> readCmapSubtable(const uint8_t* table, size_t size);

}  // namespace engine
