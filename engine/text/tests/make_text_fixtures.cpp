// Writes the PNG that the "broken" test style names as its font.
#include <png.h>

#include <cstdio>
#include <vector>

#include "engine/images/testing/image_encoder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_text_fixtures OUT.png\n");
        return 2;
    }
    engine::testing::PngSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.colorType = PNG_COLOR_TYPE_GRAY;
    const std::vector<uint8_t> png = engine::testing::encodePng(spec, std::vector<uint8_t>(16, 0x80));
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_text_fixtures: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
