// The JPEG decoder on any bytes, in each output form, and the alpha-merge sequence
// (four-byte decode, then a colour decode reusing the pixels): true with a complete
// image or false, never a crash, an exit or an allocation past the size cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/image.h"

namespace {

void check(const engine::Image& image, bool loaded) {
    if (!loaded) return;
    const engine::Vector2<int> size = image.getSize();
    if (size.x > engine::Image::kMaxSide || size.y > engine::Image::kMaxSide) std::abort();
    if (size.x == 0 || size.y == 0) return;
    const uint32_t bits = image.getBitsPerPixel();
    if (bits != 8 && bits != 24 && bits != 32) std::abort();
    const uint8_t* last = image.getRow(size.y - 1);
    if (!last) std::abort();
    volatile uint8_t sink = last[size_t(size.x) * bits / 8 - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::Image native;
    check(native, native.load_jpg(data, size, false, false, false));

    engine::Image merged;
    const bool alpha = merged.load_jpg(data, size, false, false, true);
    check(merged, alpha);
    if (alpha && merged.getData()) {
        // The X bytes the colour decode must leave alone.
        std::vector<uint8_t> before(merged.getData(),
                                    merged.getData() + size_t(merged.getSize().x) * merged.getSize().y * 4);
        const bool colour = merged.load_jpg(data, size, true, true, false);
        check(merged, colour);
        if (colour) {
            for (size_t i = 3; i < before.size(); i += 4) {
                if (merged.getData()[i] != before[i]) std::abort();
            }
        }
    }
    return 0;
}
