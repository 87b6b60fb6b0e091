#pragma once
// PVR texture files in the version 2 layout: a 52-byte header of little-endian
// 32-bit fields, then the pixel data of each surface, each holding its mip levels
// from the largest down. The reader checks everything the upload or the decoder
// will read before anyone reads it: the header is not trusted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"

namespace engine::pvr {

constexpr uint32_t kHeaderSize = 52;

// The pixel types the loader takes (bits 0-7 of the flags).
enum PixelType : uint32_t {
    RGBA4444 = 0x10,
    RGBA8888 = 0x12,
    RGB565 = 0x13,
    RGB888 = 0x15,
    PVRTC2 = 0x18,
    PVRTC4 = 0x19,
    Alpha8 = 0x1B,
};

constexpr uint32_t kFlagMipMaps = 0x100;
constexpr uint32_t kFlagCubeMap = 0x1000;

struct Level {
    uint32_t width = 0;
    uint32_t height = 0;
    // From the start of the file, for the first surface.
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct File {
    PixelType pixelType = RGBA8888;
    uint32_t width = 0;
    uint32_t height = 0;
    // Levels below the top one.
    uint32_t mipCount = 0;
    uint32_t surfaces = 1;
    // Bytes of one surface, all its levels: surface s starts s times this later.
    uint64_t surfaceSize = 0;
    // Bits per pixel: the type's own for uncompressed types, 2 or 4 for PVRTC.
    uint32_t bitsPerPixel = 0;
    // The PVRTC data carries alpha (the alpha mask is not zero).
    bool hasAlpha = false;
    // The top level and, for PVRTC, every mip level of the first surface.
    std::vector<Level> levels;

    bool compressed() const { return pixelType == PVRTC2 || pixelType == PVRTC4; }
};

// Reads and checks the header of a whole file's bytes. Refusals log the loader's
// message (for every fault of the data itself: "OpenGLTextureLoader: PVR data is
// invalid or not latest version") and one line naming `name` and the fault, and
// give nothing. `maxSize` is the largest texture the device takes, when known.
std::optional<File> read(const uint8_t* data, size_t size, const std::string& name,
                         const std::optional<Vector2<int>>& maxSize);

// The top level of a PVRTC file decoded to RGBA, row y at byte 4 * y * width.
// Empty when the file is not PVRTC (read() has checked the rest).
std::vector<uint8_t> decodeTopLevel(const File& file, const uint8_t* data, size_t size);

}  // namespace engine::pvr
