/*
 * Runs the audio kit on its loopback output, so tests pull the mixed samples into a buffer and
 * measure them. LoopbackKit drives a bare kit system, while AudioSystemTest drives the engine's
 * Audio object and looks at playlists through it. Time passes only as samples are rendered, block
 * by block with an update after each unless a test stalls it.
 */
#include "engine/audio/testing/audio_fixture.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/files/files.h"

namespace engine::audio::testing {

std::string fixture(const std::string& name) { return std::string(ENGINE_AUDIO_FIXTURE_DIR) + "/" + name; }

// Samples are interleaved, so `channel` is 0 or 1 and the step is 2. For {0.5, 0, -0.5, 0},
// channel 0 sums 0.5 over 2 samples and gives 0.5; channel 1 gives 0. An empty buffer gives 0
// rather than a division by zero.
double rms(const std::vector<float>& stereo, int channel) {
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = static_cast<size_t>(channel); i < stereo.size(); i += 2, ++count) sum += stereo[i] * stereo[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

double peak(const std::vector<float>& stereo) {
    float top = 0.0f;
    for (float sample : stereo) top = std::max(top, std::fabs(sample));
    return top;
}

void LoopbackKit::SetUp() {
    ASSERT_EQ(kit::System::create(&system), kit::kOk);
    ASSERT_EQ(system->setOutput(kit::Output::Loopback), kit::kOk);
    ASSERT_EQ(system->init(256, 0, nullptr), kit::kOk);
}

// Runs even when an assertion in SetUp failed, so the system may be null.
void LoopbackKit::TearDown() {
    if (system) system->release();
    system = nullptr;
}

// Two floats per frame, hence the doubled size and offset. The last block is cut to what remains:
// kBlock + 10 frames render as kBlock, then 10. `stalled` leaves out the updates, to show what the
// mixer does without them.
std::vector<float> LoopbackKit::render(uint32_t frames, bool stalled) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(kBlock, frames - done);
        system->renderSamples(out.data() + static_cast<size_t>(done) * 2, count);
        if (!stalled) system->update();
        done += count;
    }
    return out;
}

kit::Sound* LoopbackKit::sound(const char* name, uint32_t mode) {
    kit::Sound* made = nullptr;
    // An ASSERT macro needs a void function, so a failure is recorded here and the test goes on
    // with whatever `made` holds.
    EXPECT_EQ(system->createSound(fixture(name).c_str(), mode, nullptr, &made), kit::kOk) << name;
    return made;
}

kit::Sound* LoopbackKit::stream(const char* name, uint32_t mode) {
    kit::Sound* made = nullptr;
    EXPECT_EQ(system->createStream(fixture(name).c_str(), mode, nullptr, &made), kit::kOk) << name;
    return made;
}

void AudioSystemTest::SetUp() {
    Files::Manifest manifest;
    manifest.addScheme({"sound", std::string(ENGINE_AUDIO_FIXTURE_DIR), "rw", false, {}});
    // The same directory under a second scheme gives each file two different URIs.
    manifest.addScheme({"other", std::string(ENGINE_AUDIO_FIXTURE_DIR), "rw", false, {}});
    Files::instance().applyManifest(manifest);
    // The output is chosen before startup; the last assertion confirms that the system took it.
    Audio::setOutput(kit::Output::Loopback);
    Audio::get().startup();
    ASSERT_TRUE(Audio::get().getSystem());
    ASSERT_EQ(Audio::get().getSystem()->getOutput(), kit::Output::Loopback);
}

void AudioSystemTest::TearDown() { Audio::shutdown(); }

std::vector<float> AudioSystemTest::run(double seconds) {
    // Fractions of a frame are dropped; 0.5 seconds is 22050 frames.
    const auto frames = static_cast<uint32_t>(seconds * 44100.0);
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(kBlock, frames - done);
        Audio::get().getSystem()->renderSamples(out.data() + static_cast<size_t>(done) * 2, count);
        Audio::get().update(static_cast<float>(count) / 44100.0f);
        done += count;
    }
    return out;
}

// Samples the list after every 10 ms step and records only changes, so a three-track list that
// does not loop can read 0, 1, 2, -1. Idle needs its own value because the index still names a
// track then. A track that restarts at the same index between two samples does not show.
std::vector<int> AudioSystemTest::indices(Playlist& list, double seconds) {
    std::vector<int> seen;
    for (double t = 0; t < seconds; t += 0.01) {
        run(0.01);
        const int index = list.getChannel() == kit::Channel() ? -1 : list.getCurrentIndex();
        if (seen.empty() || seen.back() != index) seen.push_back(index);
    }
    return seen;
}

int AudioSystemTest::loopCount(const Playlist& list) {
    // Differs from the -1 and 0 that trackLoopCount returns, so a call that wrote nothing stands
    // out.
    int count = -2;
    list.getChannel().getLoopCount(&count);
    return count;
}

uint32_t AudioSystemTest::position(const Playlist& list) {
    uint32_t frames = 0;
    list.getChannel().getPosition(&frames);
    return frames;
}

}  // namespace engine::audio::testing
