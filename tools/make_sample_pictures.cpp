// make_sample_pictures: draws the sample bundle's sprite sheets at build time (no
// binary files in the repository). Each sheet is a PNG and an ".atlas" beside it:
//
//   make_sample_pictures OUT_DIR PATH:SCALE...
//
// PATH is the sheet's path below OUT_DIR without extension (its last part also
// names the atlas's base path), SCALE the pixels per point (1, 2, ...). A sheet holds
// four 32-point frames in a row: "white", "red", "green" (solid) and "ball" (a white
// disc on clear, whose clear pixels keep the disc's colour so that filtering at its
// rim blends toward white, not black).
//
// Each frame sits in a cell of its own with a border of kPadding pixels that repeats
// the frame's edge pixels: linear filtering at a frame's edge then reads the frame's
// own colours, never a neighbour's.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/screenshot.h"

namespace {

struct Frame {
    const char* name;
    unsigned char r, g, b;
    bool disc;
};
constexpr Frame kFrames[] = {
    {"white", 255, 255, 255, false},
    {"red", 230, 40, 40, false},
    {"green", 40, 200, 60, false},
    {"ball", 255, 255, 255, true},
};
constexpr int kFramePoints = 32;
// Pixels around each frame, at every scale: bilinear filtering without mipmaps
// reaches half a pixel past a frame's edge.
constexpr int kPadding = 2;

// The frame's pixel at (x, y), both inside the frame.
void framePixel(const Frame& frame, int side, int x, int y, uint8_t* p) {
    const float dx = x + 0.5f - side / 2.0f, dy = y + 0.5f - side / 2.0f;
    const bool inside = !frame.disc || std::sqrt(dx * dx + dy * dy) <= side / 2.0f - 1.0f;
    p[0] = frame.r;
    p[1] = frame.g;
    p[2] = frame.b;
    p[3] = inside ? 255 : 0;
}

bool writeSheet(const std::filesystem::path& base, const std::string& basePath, int scale) {
    const int side = kFramePoints * scale;
    const int cell = side + 2 * kPadding;
    const int width = cell * static_cast<int>(std::size(kFrames));
    const int height = cell;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    for (size_t f = 0; f < std::size(kFrames); ++f) {
        // Every pixel of the cell shows the frame pixel nearest to it: the frame
        // itself, its edges extruded into the border.
        for (int y = 0; y < cell; ++y) {
            for (int x = 0; x < cell; ++x) {
                const int fx = std::clamp(x - kPadding, 0, side - 1), fy = std::clamp(y - kPadding, 0, side - 1);
                framePixel(kFrames[f], side, fx, fy, &rgba[(static_cast<size_t>(y) * width + f * cell + x) * 4]);
            }
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(base.parent_path(), ec);
    std::string error;
    if (!app::writePng(base.string() + ".png", width, height, rgba, error)) {
        std::fprintf(stderr, "make_sample_pictures: %s\n", error.c_str());
        return false;
    }
    std::ofstream atlas(base.string() + ".atlas");
    atlas << "{\n    \"metadata\": {\"size\": {\"x\": " << width << ", \"y\": " << height
          << "}, \"scheme\": \"texture\", \"base_path\": \"" << basePath
          << "\", \"coordinate_system\": \"top_left\"},\n    \"textures\": {\n";
    for (size_t f = 0; f < std::size(kFrames); ++f) {
        atlas << "        \"" << kFrames[f].name << "\": {\"name\": \"" << kFrames[f].name
              << "\", \"origin\": {\"x\": " << f * cell + kPadding << ", \"y\": " << kPadding
              << "}, \"size\": {\"x\": " << side
              << ", \"y\": " << side << "}}" << (f + 1 < std::size(kFrames) ? "," : "") << "\n";
    }
    atlas << "    }\n}\n";
    if (!atlas) {
        std::fprintf(stderr, "make_sample_pictures: %s.atlas could not be written\n", base.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_sample_pictures OUT_DIR PATH:SCALE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        const size_t colon = arg.rfind(':');
        const int scale = colon == std::string::npos ? 0 : std::atoi(arg.c_str() + colon + 1);
        if (scale < 1 || scale > 8) {
            std::fprintf(stderr, "make_sample_pictures: bad sheet \"%s\" (expected PATH:SCALE, SCALE 1 to 8)\n",
                         argv[i]);
            return 2;
        }
        const std::string path = arg.substr(0, colon);
        // The texture path after ".../texture/", as the atlas's sub-textures are named.
        const size_t texture = path.find("texture/");
        const std::string basePath = texture == std::string::npos ? path : path.substr(texture + 8);
        if (!writeSheet(std::filesystem::path(argv[1]) / path, basePath, scale)) return 1;
    }
    return 0;
}
