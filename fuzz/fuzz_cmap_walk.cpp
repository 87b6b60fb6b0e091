// Raw 'cmap' table bytes through the label rasteriser's character map walk: the
// table is read and characters mapped without reading outside the table. The
// input is held in an exact-size buffer so the address sanitizer sees any overrun.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/text/cmap_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> table(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(table.get(), data, size);
    const auto subtable = engine::readCmapSubtable(size ? table.get() : nullptr, size);
    if (!subtable) return 0;
    // Every segment boundary the table names, and a spread of common characters.
    for (uint32_t c = 0; c < 0x300; c += 7) subtable->glyphFor(uint16_t(c));
    for (size_t i = 0; i < subtable->segCount && i < 512; ++i) {
        const uint8_t* end = subtable->endCodes.data() + 2 * i;
        const uint8_t* start = subtable->startCodes.data() + 2 * i;
        const uint16_t e = uint16_t(end[0] << 8 | end[1]), s = uint16_t(start[0] << 8 | start[1]);
        subtable->glyphFor(s);
        subtable->glyphFor(e);
        subtable->glyphFor(uint16_t(s + (e - s) / 2));
    }
    return 0;
}
