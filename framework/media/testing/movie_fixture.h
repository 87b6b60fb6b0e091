#pragma once
// Test movies written with libavformat: MJPEG pictures whose frame n is filled
// with frameColour(n), optionally with a 16-bit PCM sound track, in a Matroska
// file. For the playback's tests, its benchmark and its fuzz target's seeds.

#include <array>
#include <cstdint>
#include <string>

namespace fw::media::testing {

struct MovieSpec {
    int width = 64;
    int height = 48;
    int framesPerSecond = 25;
    int frames = 25;
    // 0: no sound track.
    int audioRate = 8000;
    // The tone is toneHz during frame 0 and rises by toneStep each frame, so
    // the sound says which picture it goes with.
    int toneHz = 440;
    int toneStep = 0;
    // Seconds the sound track starts after the pictures (0: with them).
    double audioDelay = 0;
};

// False with `error` set when the file cannot be written.
bool writeTestMovie(const std::string& path, const MovieSpec& spec, std::string& error);

std::array<uint8_t, 3> frameColour(int frame);
// The frame whose colour is nearest to `rgb`.
int frameOfColour(const uint8_t* rgb);

}  // namespace fw::media::testing
