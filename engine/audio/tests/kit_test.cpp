// The sound kit on the loopback device: mixed samples read back and compared.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <sndfile.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/audio/kit/decoder.h"
#include "engine/audio/testing/audio_fixture.h"
#include "engine/foundation/testing/child_run.h"

namespace engine::audio::testing {
namespace {

using AudioKit = LoopbackKit;

// The same buffer on a plain source of a second loopback device, set up as the
// kit sets up its sources.
std::vector<float> renderPlain(const std::string& path, uint32_t frames) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_TRUE(file);
    if (!file) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);

    ALCcontext* previous = alcGetCurrentContext();
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    const ALCint attributes[] = {ALC_FREQUENCY,
                                 44100,
                                 ALC_HRTF_SOFT,
                                 ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT,
                                 ALC_FALSE,
                                 ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    ALuint buffer = 0;
    ALuint source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(float)),
                 info.samplerate);
    alGenSources(1, &source);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(kBlock, frames - done);
        alcRenderSamplesSOFT(device, out.data() + static_cast<size_t>(done) * 2, static_cast<ALCsizei>(count));
        done += count;
    }
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(previous);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return out;
}

// Frames [from, to) of interleaved stereo.
std::vector<float> slice(const std::vector<float>& stereo, size_t from, size_t to) {
    return {stereo.begin() + static_cast<std::ptrdiff_t>(2 * from),
            stereo.begin() + static_cast<std::ptrdiff_t>(2 * to)};
}

// Blocks rendered (with updates) until the channel stops playing; at most `limit`.
int blocksUntilEnd(LoopbackKit& kit, const kit::Channel& channel, int limit, std::vector<float>* all = nullptr);

TEST_F(AudioKit, RendersWhatAPlainSourceRendersAndGrantsTheChannels) {
    EXPECT_EQ(system->getChannelsGranted(), 256) << log.joined();
    kit::Sound* sine = sound("sine440.wav");
    kit::Channel channel;
    ASSERT_EQ(system->playSound(-1, sine, false, &channel), kit::kOk);
    const std::vector<float> ours = render(22050 + 4096);
    const std::vector<float> plain = renderPlain(fixture("sine440.wav"), 22050 + 4096);
    ASSERT_EQ(ours.size(), plain.size());
    double worst = 0.0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(double(ours[i]) - plain[i]));
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(rms(ours), 0.15);
    // The sound ended with its last sample: the channel is gone.
    bool playing = true;
    EXPECT_EQ(channel.isPlaying(&playing), kit::kErrInvalidHandle);
    EXPECT_FALSE(playing);
}

TEST_F(AudioKit, GroupPauseAndVolumeActDownTheTree) {
    kit::ChannelGroup* master = nullptr;
    kit::ChannelGroup* pool = nullptr;
    ASSERT_EQ(system->createChannelGroup(nullptr, &master), kit::kOk);
    ASSERT_EQ(system->createChannelGroup(nullptr, &pool), kit::kOk);
    ASSERT_EQ(master->addGroup(pool), kit::kOk);
    kit::Channel channel;
    ASSERT_EQ(system->playSound(-1, sound("sine440.wav", kit::kModeLoopNormal), true, &channel), kit::kOk);
    ASSERT_EQ(channel.setChannelGroup(pool), kit::kOk);
    ASSERT_EQ(channel.setPaused(false), kit::kOk);
    render(4410);
    const double full = rms(render(4410));
    ASSERT_GT(full, 0.15);

    // Volume: OpenAL Soft fades a gain change over the next mix, so one block warms up.
    ASSERT_EQ(pool->setVolume(0.5f), kit::kOk);
    render(4410);
    EXPECT_NEAR(rms(render(4410)) / full, 0.5, 0.02);
    ASSERT_EQ(master->setVolume(0.5f), kit::kOk);
    render(4410);
    EXPECT_NEAR(rms(render(4410)) / full, 0.25, 0.02);
    master->setVolume(1.0f);
    pool->setVolume(1.0f);

    // Pause from the root: silent, still playing, and it resumes where it stopped.
    uint32_t before = 0;
    ASSERT_EQ(master->setPaused(true), kit::kOk);
    ASSERT_EQ(channel.getPosition(&before), kit::kOk);
    const std::vector<float> paused = render(44100);
    EXPECT_EQ(peak(paused), 0.0);
    bool playing = false;
    EXPECT_EQ(channel.isPlaying(&playing), kit::kOk);
    EXPECT_TRUE(playing);
    bool own = true;
    channel.getPaused(&own);
    EXPECT_FALSE(own);
    uint32_t during = 0;
    channel.getPosition(&during);
    EXPECT_NEAR(double(during), double(before), kBlock);
    ASSERT_EQ(master->setPaused(false), kit::kOk);
    uint32_t after = 0;
    channel.getPosition(&after);
    EXPECT_NEAR(double(after), double(before), kBlock);
    EXPECT_GT(rms(render(4410)), 0.15);

    // Releasing a group hands its channels to the system's own group: audible again.
    pool->setVolume(0.0f);
    render(4410);
    EXPECT_EQ(peak(render(4410)), 0.0);
    ASSERT_EQ(pool->release(), kit::kOk);
    render(4410);
    EXPECT_GT(rms(render(4410)), 0.15);
}

int blocksUntilEnd(LoopbackKit& kit, const kit::Channel& channel, int limit, std::vector<float>* all) {
    for (int blocks = 0; blocks < limit; ++blocks) {
        bool playing = false;
        channel.isPlaying(&playing);
        if (!playing) return blocks;
        std::vector<float> block = kit.render(441);
        if (all) all->insert(all->end(), block.begin(), block.end());
    }
    return limit;
}

TEST_F(AudioKit, LoopCountsForSoundsAndStreams) {
    // track0.wav lasts 0.1 s: ten blocks of 10 ms.
    struct Row {
        bool stream;
        int loops;
        int blocks;
    };
    const Row rows[] = {{false, 0, 10}, {false, 2, 30},   {true, 0, 10},
                        {true, 2, 30},  {false, -1, 200}, {true, -1, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.stream ? "stream" : "sound") << " loops " << row.loops);
        kit::Sound* made = row.stream ? stream("track0.wav") : sound("track0.wav");
        kit::Channel channel;
        ASSERT_EQ(system->playSound(-1, made, true, &channel), kit::kOk);
        ASSERT_EQ(channel.setLoopCount(row.loops), kit::kOk);
        int count = 0;
        channel.getLoopCount(&count);
        EXPECT_EQ(count, row.loops);
        channel.setPaused(false);
        std::vector<float> all;
        const int blocks = blocksUntilEnd(*this, channel, 200, &all);
        EXPECT_NEAR(blocks, row.blocks, 1);
        if (row.loops < 0) {
            EXPECT_GT(rms(std::vector<float>(all.end() - 882 * 4, all.end())), 0.15);
            EXPECT_EQ(channel.stop(), kit::kOk);
            EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
        } else {
            // No gap between the passes.
            for (int pass = 0; pass < row.blocks / 10; ++pass) {
                const auto from = all.begin() + pass * 8820 + 882;
                EXPECT_GT(rms(std::vector<float>(from, from + 882 * 6)), 0.15) << "pass " << pass;
            }
        }
        made->release();
    }
}

TEST_F(AudioKit, FrequencyIsPitchAgainstTheNativeRate) {
    struct Row {
        const char* file;
        float frequency;
        int blocks;
    };
    // sine440.wav lasts 0.5 s at 44.1 kHz, rate22050.wav 0.25 s at 22.05 kHz.
    const Row rows[] = {{"sine440.wav", 88200.0f, 25}, {"sine440.wav", 22050.0f, 100}, {"rate22050.wav", 22050.0f, 25}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        kit::Sound* made = sound(row.file);
        kit::Channel channel;
        ASSERT_EQ(system->playSound(-1, made, true, &channel), kit::kOk);
        float frequency = 0.0f;
        channel.getFrequency(&frequency);
        EXPECT_EQ(frequency, row.file[0] == 'r' ? 22050.0f : 44100.0f);
        channel.setFrequency(row.frequency);
        channel.setPaused(false);
        EXPECT_NEAR(blocksUntilEnd(*this, channel, 400), row.blocks, 1);
        made->release();
    }
}

TEST_F(AudioKit, TheNextChannelStealsTheLeastImportantOrFails) {
    kit::Sound* sine = sound("sine440.wav", kit::kModeLoopNormal);
    const int granted = system->getChannelsGranted();
    std::vector<kit::Channel> channels(static_cast<size_t>(granted));
    for (kit::Channel& channel : channels) {
        ASSERT_EQ(system->playSound(-1, sine, true, &channel), kit::kOk);
        channel.setPriority(10);
    }
    channels[100].setPriority(200);
    channels[7].setPriority(200);
    kit::Channel first;
    kit::Channel second;
    // Of the two least important, the older goes.
    ASSERT_EQ(system->playSound(-1, sine, true, &first), kit::kOk);
    EXPECT_EQ(first.index, channels[7].index);
    EXPECT_EQ(channels[7].setVolume(0.5f), kit::kErrInvalidHandle);
    EXPECT_EQ(channels[100].setVolume(0.5f), kit::kOk);
    ASSERT_EQ(system->playSound(-1, sine, true, &second), kit::kOk);
    EXPECT_EQ(second.index, channels[100].index);

    // Everything playing matters more than a new channel: it fails cleanly.
    first.setPriority(10);
    second.setPriority(10);
    kit::Channel refused{1, 2, 3};
    EXPECT_EQ(system->playSound(-1, sine, true, &refused), kit::kErrChannelAlloc);
    EXPECT_EQ(refused, kit::Channel());
    EXPECT_EQ(system->getChannelsPlaying(), granted);
    bool playing = false;
    EXPECT_EQ(channels[0].isPlaying(&playing), kit::kOk);
    EXPECT_TRUE(playing);
}

TEST_F(AudioKit, HandlesOfReleasedSoundsAndSystemsAnswerInvalidHandle) {
    kit::Sound* sine = sound("sine440.wav");
    kit::Channel channel;
    ASSERT_EQ(system->playSound(-1, sine, false, &channel), kit::kOk);
    render(2048);
    ASSERT_EQ(sine->release(), kit::kOk);
    bool playing = true;
    float volume = 1.0f;
    int priority = 1;
    EXPECT_EQ(channel.isPlaying(&playing), kit::kErrInvalidHandle);
    EXPECT_FALSE(playing);
    EXPECT_EQ(channel.getVolume(&volume), kit::kErrInvalidHandle);
    EXPECT_EQ(volume, 0.0f);
    EXPECT_EQ(channel.getPriority(&priority), kit::kErrInvalidHandle);
    EXPECT_EQ(channel.setPaused(true), kit::kErrInvalidHandle);
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    EXPECT_EQ(peak(render(2048)), 0.0);

    // A new sound on the same slot does not revive the old handle.
    kit::Channel next;
    ASSERT_EQ(system->playSound(-1, sound("sine440.wav"), true, &next), kit::kOk);
    EXPECT_EQ(next.index, channel.index);
    EXPECT_EQ(channel.stop(), kit::kErrInvalidHandle);
    system->release();
    system = nullptr;
    EXPECT_EQ(next.stop(), kit::kErrInvalidHandle);
    EXPECT_EQ(kit::Channel().stop(), kit::kErrInvalidHandle);
}

TEST_F(AudioKit, AStreamSurvivesAStallBetweenUpdates) {
    kit::Sound* music = stream("stream.ogg");
    kit::Channel channel;
    ASSERT_EQ(system->playSound(-1, music, false, &channel), kit::kOk);
    render(8820);
    uint32_t before = 0;
    channel.getPosition(&before);
    // Two seconds with no update: the queued buffers run dry.
    render(88200, true);
    bool playing = false;
    EXPECT_EQ(channel.isPlaying(&playing), kit::kOk);
    EXPECT_TRUE(playing);
    render(4410);
    const std::vector<float> after = render(8820);
    EXPECT_GT(rms(after), 0.15);
    uint32_t position = 0;
    channel.getPosition(&position);
    EXPECT_GT(position, before + 8820);
    // It still ends: 3 s of stream in about 3.75 s of rendering (the stall's gap added).
    render(44100 * 2);
    EXPECT_EQ(channel.isPlaying(&playing), kit::kErrInvalidHandle);
}

// A source fed while it plays: a constant level, handed out as the test allows.
class FedSource final : public kit::Decoder {
public:
    FedSource() {
        m_inChannels = m_outChannels = 1;
        m_rate = 44100;
    }
    uint64_t read(float* out, uint64_t frames) override {
        const uint64_t count = std::min(frames, available);
        std::fill(out, out + count, 0.5f);
        available -= count;
        given += count;
        return count;
    }
    bool rewind() override { return false; }
    bool exhausted() const override { return finished; }

    uint64_t available = 0;
    uint64_t given = 0;
    bool finished = false;
};

TEST_F(AudioKit, AStreamFedWhileItPlaysWaitsForItsSourceAndEndsWhenItIsDone) {
    auto owned = std::make_unique<FedSource>();
    FedSource& source = *owned;
    kit::Sound* fed = nullptr;
    ASSERT_EQ(system->createStream(std::move(owned), "fed", kit::kModeLoopOff, 2048, &fed), kit::kOk);
    EXPECT_EQ(fed->getPath(), "fed");
    kit::Channel channel;
    ASSERT_EQ(system->playSound(-1, fed, false, &channel), kit::kOk);
    // Nothing yet: the channel waits instead of ending.
    EXPECT_LT(peak(render(4410)), 1e-6);
    bool playing = false;
    EXPECT_EQ(channel.isPlaying(&playing), kit::kOk);
    EXPECT_TRUE(playing);

    // 0.1 s arrives: it plays, then the channel waits again.
    source.available = 4410;
    system->update();
    EXPECT_EQ(source.given, 4410u);
    std::vector<float> out = render(8820);
    EXPECT_GT(rms(slice(out, 0, 4000)), 0.2);
    EXPECT_LT(peak(slice(out, 4410 + 64, 8820)), 1e-6);
    uint32_t position = 0;
    channel.getPosition(&position);
    EXPECT_EQ(position, 4410u);
    EXPECT_EQ(channel.isPlaying(&playing), kit::kOk);
    EXPECT_TRUE(playing);

    // More, then the end: the channel plays it out and goes.
    source.available = 3000;
    source.finished = true;
    out = render(4410);
    EXPECT_GT(rms(slice(out, 0, 2900)), 0.2);
    EXPECT_EQ(channel.isPlaying(&playing), kit::kErrInvalidHandle);
    EXPECT_EQ(source.given, 7410u);

    kit::Sound* refused = nullptr;
    EXPECT_EQ(system->createStream(nullptr, "none", 0, 2048, &refused), kit::kErrInvalidParam);
    EXPECT_EQ(system->createStream(std::make_unique<FedSource>(), "big", 0, kit::kStreamBufferFrames + 1, &refused),
              kit::kErrInvalidParam);
    EXPECT_EQ(refused, nullptr);
}

// OpenAL Soft reads its backend list once per process: the check runs again in a
// child process where no backend exists, so no real device is ever opened.
TEST_F(AudioKit, FallsBackToASilentLoopbackWhenNoDeviceOpens) {
    if (!std::getenv("ENGINE_AUDIO_FALLBACK_CHILD")) {
        const engine::testing::ChildRun child =
            engine::testing::runThisTestInAChild({"ALSOFT_DRIVERS=none", "ENGINE_AUDIO_FALLBACK_CHILD=1"});
        EXPECT_TRUE(child.passed()) << "child status " << child.status << "\n" << child.output;
        return;
    }
    kit::System* fallback = nullptr;
    ASSERT_EQ(kit::System::create(&fallback), kit::kOk);
    ASSERT_EQ(fallback->init(256, 0, nullptr), kit::kOk);
    EXPECT_TRUE(fallback->isFallback());
    EXPECT_EQ(log.count("audio: no output device, sounds are silent"), 1u) << log.joined();
    // Mixed by the clock: a 0.1 s sound ends after 0.1 s of updates.
    kit::Sound* made = nullptr;
    ASSERT_EQ(fallback->createSound(fixture("track0.wav").c_str(), 0, nullptr, &made), kit::kOk);
    kit::Channel channel;
    ASSERT_EQ(fallback->playSound(-1, made, false, &channel), kit::kOk);
    bool playing = false;
    for (int i = 0; i < 20; ++i) {
        fallback->update();
        usleep(10000);
    }
    fallback->update();
    EXPECT_EQ(channel.isPlaying(&playing), kit::kErrInvalidHandle);
    EXPECT_EQ(fallback->renderSamples(nullptr, 0), kit::kErrInvalidParam);
    fallback->release();
}

// The silent output mixes by the clock's step since its last update: a reading
// behind the last (a clock put back) is a step of nothing, where it was taken as a
// wrapped count of frames (34 GB asked for, a sanitizer's limit set here so that it
// fails at once); the sound waits, and ends once its length has passed after the
// new reading.
double s_mixNow = 0;

TEST_F(AudioKit, ASilentOutputsClockPutBackMixesNothing) {
    if (!std::getenv("ENGINE_AUDIO_FALLBACK_CHILD")) {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const engine::testing::ChildRun child = engine::testing::runThisTestInAChild(
            {"ALSOFT_DRIVERS=none", "ENGINE_AUDIO_FALLBACK_CHILD=1",
             std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":max_allocation_size_mb=1024",
             // The case is this one's: the child records none.
             "ENGINE_CASE_RECORD="});
        EXPECT_TRUE(child.passed()) << "child status " << child.status << "\n" << child.output;
        return;
    }
    s_mixNow = 1000;
    kit::testing::setMixClock([] { return s_mixNow; });
    kit::System* fallback = nullptr;
    ASSERT_EQ(kit::System::create(&fallback), kit::kOk);
    ASSERT_EQ(fallback->init(256, 0, nullptr), kit::kOk);
    ASSERT_TRUE(fallback->isFallback());
    kit::Sound* made = nullptr;
    ASSERT_EQ(fallback->createSound(fixture("track0.wav").c_str(), 0, nullptr, &made), kit::kOk);
    kit::Channel channel;
    ASSERT_EQ(fallback->playSound(-1, made, false, &channel), kit::kOk);
    bool playing = false;
    // {the clock's reading, whether the 0.1 s sound still plays after the update}
    const struct {
        double now;
        bool playing;
    } steps[] = {{1000.03, true}, {990, true}, {990.05, true}, {990.2, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.now);
        s_mixNow = step.now;
        EXPECT_EQ(fallback->update(), kit::kOk);
        EXPECT_EQ(channel.isPlaying(&playing), step.playing ? kit::kOk : kit::kErrInvalidHandle);
    }
    fallback->release();
    kit::testing::setMixClock(nullptr);
}

TEST_F(AudioKit, ResultTexts) {
    EXPECT_STREQ(kit::resultText(0), "No errors.");
    EXPECT_STREQ(kit::resultText(23), "File not found. ");
    EXPECT_STREQ(kit::resultText(25), "Unsupported file or audio format. ");
    EXPECT_STREQ(kit::resultText(36), "An invalid object handle was used. ");
    EXPECT_STREQ(kit::resultText(43), "Not enough memory or resources. ");
    EXPECT_STREQ(kit::resultText(96), "Unknown error.");
    EXPECT_STREQ(kit::resultText(-5), "Unknown error.");
    bool other = true;
    EXPECT_EQ(kit::isOtherAudioPlaying(&other), kit::kOk);
    EXPECT_FALSE(other);
    EXPECT_EQ(kit::restartOutput(1), kit::kOk);
}

}  // namespace
}  // namespace engine::audio::testing
