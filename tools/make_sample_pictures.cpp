// make_sample_pictures: draws the sample bundle's sprite sheets at build time (no
// binary files in the repository). Each sheet is a PNG and an ".atlas" beside it:
//
//   make_sample_pictures OUT_DIR PATH:SCALE...
//   make_sample_pictures --launch-images OUT_DIR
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
//
//   make_sample_pictures OUT_DIR game:DIR
//
// draws the game classes' pictures into OUT_DIR/DIR: "stripes.png" (16×64, two
// 32-row bands), "digits.png" (256×32, the digits 0 to 9 side by side, each in
// white on a cell of its own colour, tools/sample_pictures.h) and "disc.png"
// (32×32, a white disc with transparent corners). None of their colours comes
// near the sample's score line colour.
//
//   make_sample_pictures --launch-images OUT_DIR
//
// draws the launch images "Default.png" (320×480) and "Default-568h.png"
// (320×568): two bands meeting at the middle row (tools/sample_pictures.h).
//
//   make_sample_pictures --email-images OUT_DIR
//
// writes the pictures the game attaches to its e-mails, one per theme:
// "email_classic.jpg", "email_jungle.jpg", "email_pirates.jpg" and
// "email_castle.jpg" (160×120, the theme's colour behind a lighter square).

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
#include "engine/images/testing/image_encoder.h"
#include "tools/sample_pictures.h"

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
              << "}, \"size\": {\"x\": " << side << ", \"y\": " << side << "}}"
              << (f + 1 < std::size(kFrames) ? "," : "") << "\n";
    }
    atlas << "    }\n}\n";
    if (!atlas) {
        std::fprintf(stderr, "make_sample_pictures: %s.atlas could not be written\n", base.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

bool writeRgba(const std::filesystem::path& file, int width, int height, const std::vector<uint8_t>& rgba) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string error;
    if (!app::writePng(file.string(), width, height, rgba, error)) {
        std::fprintf(stderr, "make_sample_pictures: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool writePicture(const std::filesystem::path& file, int width, int height,
                  unsigned char (*color)(int x, int y, int channel)) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) rgba[(static_cast<size_t>(y) * width + x) * 4 + c] = color(x, y, c);
    return writeRgba(file, width, height, rgba);
}

// A pixel of the digit strip: its cell's colour, or white on the cell's digit.
unsigned char digitPixel(int x, int y, int c) {
    using namespace sample_pictures;
    if (c == 3) return 255;
    const int digit = std::min(9, static_cast<int>((x + 0.5f) / kDigitCell));
    // The glyph's pixels in the cell's own frame, from the pixel's centre.
    const float local = x + 0.5f - kDigitCell * digit - kDigitLeft;
    const int column = local < 0 ? -1 : static_cast<int>(local / kDigitScale);
    const int row = (y - kDigitTop) < 0 ? -1 : (y - kDigitTop) / kDigitScale;
    const Rgb& colour = glyphPixel(static_cast<char>('0' + digit), column, row) ? kTextColour : kDigitColours[digit];
    const unsigned char rgb[3] = {colour.r, colour.g, colour.b};
    return rgb[c];
}

bool writeGamePictures(const std::filesystem::path& dir) {
    return writePicture(dir / "stripes.png", 16, 64,
                        [](int, int y, int c) -> unsigned char {
                            static constexpr unsigned char kBands[2][4] = {{60, 30, 120, 255}, {200, 200, 200, 255}};
                            return kBands[y / 32][c];
                        }) &&
           writePicture(dir / "digits.png", sample_pictures::kDigitsWidth, sample_pictures::kDigitsHeight,
                        &digitPixel) &&
           writePicture(dir / "disc.png", 32, 32, [](int x, int y, int c) -> unsigned char {
               const float dx = x + 0.5f - 16, dy = y + 0.5f - 16;
               const bool inside = dx * dx + dy * dy <= 15.0f * 15.0f;
               return inside ? 255 : 0;
           });
}

template <int kHeight>
unsigned char launchColor(int, int y, int c) {
    const sample_pictures::Rgb& band = y < kHeight / 2 ? sample_pictures::kLaunchTop : sample_pictures::kLaunchBottom;
    const unsigned char rgba[4] = {band.r, band.g, band.b, 255};
    return rgba[c];
}

bool writeLaunchImages(const std::filesystem::path& dir) {
    return writePicture(dir / "Default.png", 320, 480, &launchColor<480>) &&
           writePicture(dir / "Default-568h.png", 320, 568, &launchColor<568>);
}

bool writeEmailImages(const std::filesystem::path& dir) {
    struct Theme {
        const char* name;
        unsigned char r, g, b;
    };
    constexpr Theme kThemes[] = {
        {"classic", 40, 70, 160}, {"jungle", 30, 120, 50}, {"pirates", 110, 60, 30}, {"castle", 90, 90, 100}};
    constexpr int kWidth = 160, kHeight = 120;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const Theme& theme : kThemes) {
        std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool square = x >= 40 && x < 120 && y >= 20 && y < 100;
                uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
                p[0] = square ? static_cast<uint8_t>((theme.r + 255) / 2) : theme.r;
                p[1] = square ? static_cast<uint8_t>((theme.g + 255) / 2) : theme.g;
                p[2] = square ? static_cast<uint8_t>((theme.b + 255) / 2) : theme.b;
            }
        }
        engine::testing::JpegSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        const std::vector<uint8_t> jpeg = engine::testing::encodeJpeg(spec, rgb);
        const std::filesystem::path path = dir / (std::string("email_") + theme.name + ".jpg");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        if (jpeg.empty() || !out) {
            std::fprintf(stderr, "make_sample_pictures: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// The catalogue bundles' pictures: the badge in the required bundle's "img", the
// games' list pictures in the optional bundle's "games".
bool writeCataloguePictures(const std::filesystem::path& dir) {
    using namespace sample_pictures;
    const bool plaque = writePicture(
        dir / "QVQuorvaneLibrary_required.bundle/img/new_plaque.png", 60, 24, [](int x, int y, int c) -> unsigned char {
            const TextAt& at = kPlaqueText;
            const Rgb& p = onText(kPlaqueWord, at.left, at.top, at.scale, x, y) ? kTextColour : kCataloguePlaque;
            const unsigned char rgba[4] = {p.r, p.g, p.b, 255};
            return rgba[c];
        });
    if (!plaque) return false;
    for (const CataloguePicture& picture : kCataloguePictures) {
        constexpr int kWidth = kListPictureWidth, kHeight = kListPictureHeight;
        std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = rgba.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
                const bool band = y >= kHeight * 3 / 4;
                p[0] = band ? static_cast<uint8_t>((picture.colour.r + 255) / 2) : picture.colour.r;
                p[1] = band ? static_cast<uint8_t>((picture.colour.g + 255) / 2) : picture.colour.g;
                p[2] = band ? static_cast<uint8_t>((picture.colour.b + 255) / 2) : picture.colour.b;
                p[3] = 255;
                if (onText(picture.title, kTitleAt.left, kTitleAt.top, kTitleAt.scale, x, y) ||
                    onText(picture.price, kPriceAt.left, kPriceAt.top, kPriceAt.scale, x, y)) {
                    p[0] = kTextColour.r;
                    p[1] = kTextColour.g;
                    p[2] = kTextColour.b;
                }
            }
        if (!writeRgba(dir / "QVQuorvaneLibrary_optional.bundle/games" / (std::string(picture.name) + ".png"), kWidth,
                       kHeight, rgba))
            return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--launch-images") == 0) return writeLaunchImages(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--catalogue-images") == 0) return writeCataloguePictures(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--email-images") == 0) return writeEmailImages(argv[2]) ? 0 : 1;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: make_sample_pictures OUT_DIR PATH:SCALE... [game:DIR] | --launch-images OUT_DIR"
                     " | --email-images OUT_DIR | --catalogue-images OUT_DIR\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("game:", 0) == 0) {
            if (!writeGamePictures(std::filesystem::path(argv[1]) / arg.substr(5))) return 1;
            continue;
        }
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
