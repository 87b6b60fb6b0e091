#pragma once
// Shared by the audio tests: the build-time fixture files, a kit system on the
// loopback device, and rendering with an update after every block, as the frame
// loop would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/kit/kit.h"
#include "engine/audio/playlist.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/foundation/uri.h"

namespace engine::audio::testing {

std::string fixture(const std::string& name);

// Frames per rendered block: about 23 ms at 44.1 kHz.
constexpr uint32_t kBlock = 1024;

// Root-mean-square of one channel of interleaved stereo samples.
double rms(const std::vector<float>& stereo, int channel = 0);
double peak(const std::vector<float>& stereo);

class LoopbackKit : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Renders `frames` stereo frames in blocks, calling update after each block
    // unless `stalled`.
    std::vector<float> render(uint32_t frames, bool stalled = false);
    std::vector<float> renderSeconds(double seconds, bool stalled = false) {
        return render(static_cast<uint32_t>(seconds * 44100.0), stalled);
    }
    kit::Sound* sound(const char* name, uint32_t mode = kit::kModeDefault);
    kit::Sound* stream(const char* name, uint32_t mode = kit::kModeDefault);

    kit::System* system = nullptr;
    engine::testing::LogCapture log;
};

// The audio system started on the loopback device, with the fixture directory as
// the file schemes "sound" and "other".
class AudioSystemTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Renders in blocks and runs the audio system's frame step after each.
    std::vector<float> run(double seconds);
    static URI sound(const char* name) { return URI("sound", name); }
    // Runs `seconds` and answers the distinct track indices heard, in order (-1: idle).
    std::vector<int> indices(Playlist& list, double seconds);
    static int loopCount(const Playlist& list);
    static uint32_t position(const Playlist& list);

    engine::testing::LogCapture log;
};

}  // namespace engine::audio::testing
