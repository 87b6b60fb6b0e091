// The PNG decoder on any bytes, both output forms: it returns true with a complete
// image or false, and neither crashes nor allocates past the size cap. Each input is
// decoded once as it is and once with its chunk CRCs made right, so that mutations
// get past the checksums into the chunk and pixel decoding.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/image.h"

namespace {

void check(const engine::Image& image, bool loaded) {
    const engine::Vector2<int> size = image.getSize();
    if (!loaded) return;
    if (size.x <= 0 || size.y <= 0 || size.x > engine::Image::kMaxSide || size.y > engine::Image::kMaxSide) {
        std::abort();
    }
    const uint32_t bits = image.getBitsPerPixel();
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) std::abort();
    // The last row's last byte is readable.
    const uint8_t* last = image.getRow(size.y - 1);
    if (!last) std::abort();
    volatile uint8_t sink = last[size_t(size.x) * bits / 8 - 1];
    (void)sink;
}

// A copy whose chunk CRCs match their chunks, as far as the chunk layout goes.
std::vector<uint8_t> withCrcsFixed(const uint8_t* data, size_t size) {
    std::vector<uint8_t> png(data, data + size);
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length =
            uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const uLong crc = crc32(0, png.data() + at + 4, uInt(length + 4));
        const size_t end = at + 8 + length;
        for (int i = 0; i < 4; ++i) png[end + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at = end + 4;
    }
    return png;
}

void decode(const uint8_t* data, size_t size) {
    for (bool four : {false, true}) {
        engine::Image image;
        const bool loaded = image.load_png(data, size, four);
        check(image, loaded);
        if (loaded && four && image.getBitsPerPixel() != 32) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decode(data, size);
    const std::vector<uint8_t> fixed = withCrcsFixed(data, size);
    if (!fixed.empty()) decode(fixed.data(), fixed.size());
    return 0;
}
