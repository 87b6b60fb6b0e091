#pragma once
// Writes sine-wave sound files for the audio tests, benchmarks and the sample
// bundle: wav, ogg and mp3 through libsndfile, m4a (AAC in mp4, optionally with
// a video stream in front of it) through libavcodec and libavformat.

#include <cstdint>
#include <string>

namespace engine::audio::testing {

enum class SoundFormat { Wav, Ogg, Mp3, Flac };

struct Sine {
    double frequency = 440.0;
    double seconds = 1.0;
    int rate = 44100;
    int channels = 1;
    float amplitude = 0.5f;
};

// The sample of `sine` at frame `frame`, channel `channel` (channels are phase shifted).
float sineSample(const Sine& sine, uint64_t frame, int channel);

// False, with a line on stderr, when the file cannot be written.
bool writeSine(const std::string& path, SoundFormat format, const Sine& sine);
bool writeAacSine(const std::string& path, const Sine& sine, bool withVideo);

// Byte-level damage for the bad-input cases: `count` seeded flips from `from` on,
// and a cut to `length` bytes.
bool flipBytes(const std::string& from, const std::string& to, uint32_t seed, int count, size_t start);
bool patchBytes(const std::string& from, const std::string& to, size_t offset, const std::string& bytes);
bool truncateFile(const std::string& from, const std::string& to, size_t length);
bool writeRandomBytes(const std::string& path, uint32_t seed, size_t length);
// An ID3v2 tag of `tagBytes` padding in front of `from`.
bool prependId3(const std::string& from, const std::string& to, size_t tagBytes);

}  // namespace engine::audio::testing
