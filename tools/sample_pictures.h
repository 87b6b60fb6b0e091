#pragma once
// Colours of the pictures make_sample_pictures draws, for the tests that look
// for them.

namespace sample_pictures {

struct Rgb {
    unsigned char r, g, b;
};

// The launch images ("Default.png", 320x480, and "Default-568h.png", 320x568):
// an upper band and a lower band meeting at the middle row.
constexpr Rgb kLaunchTop{236, 112, 40};
constexpr Rgb kLaunchBottom{40, 150, 110};

// The more-games catalogue's pictures: the "new" badge (60x24, a white bar across
// its middle third) and the games' list pictures (300x100, a lighter band along the
// bottom quarter), in the catalogue bundles.
constexpr Rgb kCataloguePlaque{214, 32, 58};
struct CataloguePicture {
    const char* name;
    Rgb colour;
};
constexpr CataloguePicture kCataloguePictures[] = {
    {"arcade_walls", {120, 120, 120}},
    {"skyline_hopper", {52, 110, 220}},
    {"tidal_tiles", {24, 160, 150}},
    {"comet_courier", {150, 80, 190}},
};

}  // namespace sample_pictures
