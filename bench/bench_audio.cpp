// The sound kit against plain OpenAL and libsndfile: mixing many channels on the
// loopback device, the per-frame update under a toggling master pause, and
// decoding long files into memory.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/audio/kit/kit.h"
#include "engine/audio/testing/sound_writer.h"

namespace {

using namespace engine;

constexpr uint32_t kBlock = 1024;
// Counted in frames: 10 s at 44100 Hz. Rendering in blocks of 1024 takes 431 blocks, slightly more
// than ten seconds.
constexpr uint32_t kTenSeconds = 441000;

// Inputs written once per machine into the temporary directory.
std::string input(const char* name, audio::testing::SoundFormat format, double seconds, int channels) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    // Only the name is checked, so a changed format, length or channel count needs a new file name
    // to take effect.
    if (!std::filesystem::exists(path)) {
        // Written under another name and renamed when complete, so an interrupted run leaves no
        // half-written file that later runs would take for finished.
        const std::string partial = path + ".partial";
        audio::testing::writeSine(partial, format, audio::testing::Sine{440.0, seconds, 44100, channels, 0.5f});
        std::filesystem::rename(partial, path);
    }
    return path;
}

// Must stay mono: the plain OpenAL baseline sizes its sample array by frames alone and uploads it
// as a mono buffer.
std::string oneSecond() { return input("bench_audio_1s.wav", audio::testing::SoundFormat::Wav, 1.0, 1); }

void BM_MixKit(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    kit::System* system = nullptr;
    kit::System::create(&system);
    system->setOutput(kit::Output::Loopback);
    system->init(256, 0, nullptr);
    kit::Sound* sound = nullptr;
    system->createSound(oneSecond().c_str(), kit::kModeLoopNormal, nullptr, &sound);
    // The sound lasts one second and each iteration renders ten, so it has to loop for the
    // channels to stay busy.
    for (int i = 0; i < channels; ++i) system->playSound(-1, sound, false, nullptr);
    // Two floats per frame, for interleaved stereo.
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kTenSeconds; done += kBlock) {
            system->renderSamples(out.data(), kBlock);
            // The update after each block is part of the timed work; the plain baseline has no
            // counterpart to it.
            system->update();
        }
        benchmark::DoNotOptimize(out.data());
    }
    system->release();
}
BENCHMARK(BM_MixKit)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

// The baseline: the same buffer on plain looping sources of a loopback device.
void BM_MixPlainOpenAL(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    SF_INFO info{};
    SNDFILE* file = sf_open(oneSecond().c_str(), SFM_READ, &info);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // A loopback device plays nothing and mixes only when asked for samples, so the timing does
    // not wait for sound hardware.
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    // HRTF and the output limiter are switched off so that their cost stays out of the mix. The
    // stereo float format must match the buffer given to the render call, and the mono source
    // count covers the largest argument, 256. The list ends with 0.
    const ALCint attributes[] = {ALC_FREQUENCY,
                                 44100,
                                 ALC_HRTF_SOFT,
                                 ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT,
                                 ALC_FALSE,
                                 ALC_MONO_SOURCES,
                                 256,
                                 ALC_STEREO_SOURCES,
                                 0,
                                 ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    // The al calls below act on the current context, so this comes before them.
    alcMakeContextCurrent(context);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(float)),
                 44100);
    std::vector<ALuint> sources(static_cast<size_t>(channels));
    alGenSources(channels, sources.data());
    for (ALuint source : sources) {
        // Relative to the listener and without rolloff, so distance does not change a source's
        // gain.
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(source, AL_LOOPING, AL_TRUE);
        alSourcePlay(source);
    }
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kTenSeconds; done += kBlock)
            alcRenderSamplesSOFT(device, out.data(), static_cast<ALCsizei>(kBlock));
        benchmark::DoNotOptimize(out.data());
    }
    // Sources go first, because a buffer still attached to one cannot be deleted. The context is
    // then released as current, destroyed, and its device closed last.
    alDeleteSources(channels, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
BENCHMARK(BM_MixPlainOpenAL)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

// The frame step with every channel busy while the master pause flips each frame.
void BM_UpdateTogglingMasterPause(benchmark::State& state) {
    kit::System* system = nullptr;
    kit::System::create(&system);
    system->setOutput(kit::Output::Loopback);
    system->init(256, 0, nullptr);
    kit::ChannelGroup* master = nullptr;
    kit::ChannelGroup* pool = nullptr;
    system->createChannelGroup(nullptr, &master);
    system->createChannelGroup(nullptr, &pool);
    // The channels sit in pool, one level below master, so the pause has to reach them through the
    // nested group.
    master->addGroup(pool);
    kit::Sound* sound = nullptr;
    system->createSound(oneSecond().c_str(), kit::kModeLoopNormal, nullptr, &sound);
    // Plays as many channels as the system says it granted, not an assumed 256.
    for (int i = 0; i < system->getChannelsGranted(); ++i) {
        kit::Channel channel;
        system->playSound(-1, sound, false, &channel);
        channel.setChannelGroup(pool);
    }
    bool paused = false;
    // Taken after the set-up, so the counter covers the timed loop only. It is a total over all
    // iterations, not a figure per frame.
    const long before = bench::allocationCount();
    for (auto _ : state) {
        paused = !paused;
        master->setPaused(paused);
        // No samples are rendered in this loop, which leaves the pause and the update as the work
        // measured.
        system->update();
    }
    state.counters["allocations"] = static_cast<double>(bench::allocationCount() - before);
    state.counters["channels"] = system->getChannelsPlaying();
    system->release();
}
BENCHMARK(BM_UpdateTogglingMasterPause)->Unit(benchmark::kMicrosecond);

std::string longFile(int which) {
    return which == 0 ? input("bench_audio_3min.ogg", audio::testing::SoundFormat::Ogg, 180.0, 2)
                      : input("bench_audio_3min.mp3", audio::testing::SoundFormat::Mp3, 180.0, 2);
}

// Arg 0: ogg, 1: mp3.
void BM_DecodeKitCreateSound(benchmark::State& state) {
    // Fetched before the loop, so writing the file on a first run is not timed.
    const std::string path = longFile(static_cast<int>(state.range(0)));
    kit::System* system = nullptr;
    kit::System::create(&system);
    system->setOutput(kit::Output::Loopback);
    system->init(4, 0, nullptr);
    for (auto _ : state) {
        kit::Sound* sound = nullptr;
        if (system->createSound(path.c_str(), 0, nullptr, &sound) != kit::kOk)
            state.SkipWithError("createSound failed");
        // Releasing inside the loop keeps decoded sounds from piling up, and puts the release into
        // the measured time.
        if (sound) sound->release();
    }
    system->release();
}
BENCHMARK(BM_DecodeKitCreateSound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeSndfileAlone(benchmark::State& state) {
    const std::string path = longFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        // Fresh memory each time, as a sound needs.
        std::unique_ptr<float[]> samples(
            new float[static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels)]);
        benchmark::DoNotOptimize(sf_readf_float(file, samples.get(), info.frames));
        sf_close(file);
    }
}
BENCHMARK(BM_DecodeSndfileAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
