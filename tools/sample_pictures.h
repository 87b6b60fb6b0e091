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

}  // namespace sample_pictures
