// The PVR reader and the PVRTC decoder on any bytes: the reader refuses or gives
// levels that lie inside the data, and the decoder fills exactly the picture it
// was given. Each input is read once with the device limit of the test harness and
// once without a limit; files that pass are decoded as the loader would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/pvr_file.h"

namespace {

void run(const uint8_t* data, size_t size, const std::optional<engine::Vector2<int>>& maxSize) {
    const auto file = engine::pvr::read(data, size, "fuzz.pvr", maxSize);
    if (!file) return;
    if (file->levels.empty() || file->width == 0 || file->height == 0) std::abort();
    for (const engine::pvr::Level& level : file->levels) {
        if (level.offset > size || level.size > size - level.offset) std::abort();
    }
    if (!file->compressed()) return;
    if (uint64_t(file->surfaces) * file->surfaceSize > size - engine::pvr::kHeaderSize) std::abort();
    const std::vector<uint8_t> rgba = engine::pvr::decodeTopLevel(*file, data, size);
    if (rgba.size() != size_t(file->width) * file->height * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size, engine::Vector2<int>{4096, 4096});
    run(data, size, std::nullopt);
    return 0;
}
