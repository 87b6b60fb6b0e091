/*
 * Turns the raw bytes of a PVR file into a File whose levels give byte ranges inside the buffer,
 * and decodes the top PVRTC level from it. read() takes the header fields first, then settles the
 * pixel type, then splits: uncompressed pictures get a single level sized from their sides, PVRTC
 * ones a chain of levels that must fit their surface and the file. File keeps offsets, not
 * pointers, so decodeTopLevel() has to be given the same bytes again. No state is kept between
 * calls.
 */
#include "engine/images/pvr_file.h"

#include <algorithm>
#include <bit>

#include "engine/foundation/log.h"
#include "engine/images/pvrtc.h"

namespace engine::pvr {
namespace {

constexpr const char* kInvalid = "OpenGLTextureLoader: PVR data is invalid or not latest version";

// Builds the value byte by byte, so neither the host's byte order nor the alignment of `data`
// matters. It checks no bounds: read() first makes sure of 52 bytes, which covers the last field,
// at offset 48.
uint32_t field(const uint8_t* data, size_t offset) {
    const uint8_t* p = data + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Returns the empty result itself, so a failed check can log and leave in one statement. Cube maps
// and unsupported formats bypass it, as they log messages of their own.
std::optional<File> refuse(const std::string& name, const std::string& fault) {
    dbg::print("%s", kInvalid);
    dbg::print("OpenGLTextureLoader::loadPVR - ERROR - '%s': %s", name.c_str(), fault.c_str());
    return std::nullopt;
}

// The uncompressed types: name for the log, bits per pixel.
struct Uncompressed {
    PixelType type;
    const char* name;
    uint32_t bitsPerPixel;
};
constexpr Uncompressed kUncompressed[] = {
    {RGBA4444, "RGBA 4444", 16}, {RGBA8888, "RGBA 8888", 32}, {RGB565, "RGB 565", 16},
    {RGB888, "RGB 888", 24},     {Alpha8, "alpha 8", 8},
};

}  // namespace

std::optional<File> read(const uint8_t* data, size_t size, const std::string& name,
                         const std::optional<Vector2<int>>& maxSize) {
    if (!data || size < kHeaderSize) {
        return refuse(name, std::to_string(size) + " bytes cannot hold the 52-byte header");
    }
    if (field(data, 0) != kHeaderSize) {
        return refuse(name, "header size " + std::to_string(field(data, 0)) + ", not 52");
    }
    const uint32_t flags = field(data, 16);
    if (flags & kFlagCubeMap) {
        dbg::print("OpenGLTextureLoader: PVR cube maps are not supported");
        return std::nullopt;
    }

    File file;
    file.height = field(data, 4);
    file.width = field(data, 8);
    // Without the flag the stored count is ignored, and the file is treated as having its top
    // level only.
    file.mipCount = (flags & kFlagMipMaps) ? field(data, 12) : 0;
    file.surfaceSize = field(data, 20);
    file.hasAlpha = field(data, 40) != 0;
    // A stored count of 0 means one surface.
    file.surfaces = field(data, 48) == 0 ? 1 : field(data, 48);
    const uint32_t bitCount = field(data, 24);
    const uint32_t type = flags & 0xFF;

    if (type == PVRTC2 || type == PVRTC4) {
        file.pixelType = PixelType(type);
        file.bitsPerPixel = type == PVRTC2 ? 2 : 4;
    } else {
        const Uncompressed* found = nullptr;
        for (const Uncompressed& u : kUncompressed) {
            if (u.type == type) found = &u;
        }
        if (!found) {
            dbg::print("OpenGLTextureLoader: PVR loader only supports compressed PVRTC formats");
            return std::nullopt;
        }
        // Just one level is recorded for these types, so further surfaces or mip levels would go
        // unread.
        if (file.surfaces != 1 || file.mipCount >= 1) {
            dbg::print(
                "OpenGLTextureLoader: Cannot load PVR textures in %s format with multiple surfaces or more "
                "than one mipmap level",
                found->name);
            return std::nullopt;
        }
        file.pixelType = found->type;
        file.bitsPerPixel = found->bitsPerPixel;
    }

    const std::string sides = std::to_string(file.width) + "x" + std::to_string(file.height);
    if (file.width == 0 || file.height == 0) return refuse(name, "empty picture " + sides);
    // Widened to 64 bits so that a side above INT_MAX still compares as large instead of turning
    // negative.
    if (maxSize && (int64_t(file.width) > maxSize->x || int64_t(file.height) > maxSize->y)) {
        return refuse(name, sides + " exceeds the device's largest texture " + std::to_string(maxSize->x) + "x" +
                                std::to_string(maxSize->y));
    }
    const uint64_t available = size - kHeaderSize;

    if (!file.compressed()) {
        // Compared in pixels: the byte count of a forged size overflows even 64 bits.
        const uint64_t pixels = uint64_t(file.width) * file.height;
        // Division rounds down: 100 bytes at 24 bits allow 33 pixels, which take 99 bytes. Passing
        // this also keeps the multiplication below from overflowing.
        if (pixels > available * 8 / file.bitsPerPixel) {
            return refuse(name, sides + " pixels at " + std::to_string(file.bitsPerPixel) +
                                    " bits need more than the " + std::to_string(available) + " bytes the file holds");
        }
        const uint64_t bytes = pixels * file.bitsPerPixel / 8;
        file.levels.push_back({file.width, file.height, kHeaderSize, bytes});
        return file;
    }

    // pvrtc::decode refuses other sides, and the bit_width step below gives an exact logarithm
    // only for powers of two.
    if (!std::has_single_bit(file.width) || !std::has_single_bit(file.height)) {
        return refuse(name, "PVRTC sides " + sides + " are not powers of two");
    }
    // The level sizes follow from the bit count: a forged one would make them lie.
    if (bitCount != file.bitsPerPixel) {
        return refuse(
            name, "bit count " + std::to_string(bitCount) + " for PVRTC " + std::to_string(file.bitsPerPixel) + " bpp");
    }
    // Halvings until the longer side is 1: 256x64 gives 9 - 1 = 8, the last level being 1x1.
    const uint32_t maxMips = uint32_t(std::bit_width(std::max(file.width, file.height))) - 1;
    if (file.mipCount > maxMips) {
        return refuse(name, std::to_string(file.mipCount) + " mip levels below " + sides + ", at most " +
                                std::to_string(maxMips));
    }
    uint64_t offset = kHeaderSize;
    uint32_t w = file.width;
    uint32_t h = file.height;
    // Runs mipCount + 1 times, as the count leaves out the top level. Small levels still occupy a
    // minimum size: 8x8 at 4 bpp with 3 mips takes 32 bytes per level, at offsets 52, 84, 116 and
    // 148.
    for (uint32_t level = 0; level <= file.mipCount; ++level) {
        const uint64_t bytes = pvrtc::levelSize(w, h, file.bitsPerPixel);
        file.levels.push_back({w, h, offset, bytes});
        offset += bytes;
        w = std::max<uint32_t>(w / 2, 1);
        h = std::max<uint32_t>(h / 2, 1);
    }
    // Every surface's levels lie inside that surface, and every surface inside the file.
    const uint64_t levelBytes = offset - kHeaderSize;
    // A surface may be larger than its levels need, but not smaller.
    if (levelBytes > file.surfaceSize) {
        return refuse(name, "the levels need " + std::to_string(levelBytes) + " bytes, a surface holds " +
                                std::to_string(file.surfaceSize));
    }
    // Both factors come from 32-bit fields, so the 64-bit product cannot overflow.
    if (uint64_t(file.surfaces) * file.surfaceSize > available) {
        return refuse(name, std::to_string(file.surfaces) + " surfaces of " + std::to_string(file.surfaceSize) +
                                " bytes, the file holds " + std::to_string(available));
    }
    return file;
}

std::vector<uint8_t> decodeTopLevel(const File& file, const uint8_t* data, size_t size) {
    if (!file.compressed() || file.levels.empty()) return {};
    const Level& top = file.levels.front();
    // The offset is tested first, otherwise the subtraction could wrap around.
    if (top.offset > size || top.size > size - top.offset) return {};
    // Four bytes per pixel: 16 times the packed data at 2 bpp, 8 times at 4 bpp, more than the
    // minimum level size.
    std::vector<uint8_t> rgba(size_t(top.width) * top.height * 4);
    if (!pvrtc::decode(data + top.offset, size_t(top.size), top.width, top.height, file.bitsPerPixel, rgba.data())) {
        return {};
    }
    return rgba;
}

}  // namespace engine::pvr
