#pragma once
// Decoding by content: libsndfile first (wav, ogg, flac, mp3), then libavformat
// with libavcodec for the mp4 family (m4a with AAC). Output is interleaved float,
// mixed down to stereo when the file has more channels, at the file's own rate.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/kit/kit.h"

namespace engine::kit {

class Decoder {
public:
    virtual ~Decoder() = default;

    // Reads up to `frames` frames of channels() floats each; 0 at the end.
    virtual uint64_t read(float* out, uint64_t frames) = 0;
    // Back to the first frame; false when the source cannot seek.
    virtual bool rewind() = 0;
    // Whether a read that gave nothing is the end. A source fed while it plays
    // (a movie's sound) answers false while more is to come: its stream then
    // waits for the next update instead of ending.
    virtual bool exhausted() const { return true; }

    int channels() const { return m_outChannels; }
    int rate() const { return m_rate; }
    // The header's frame count; 0 when unknown.
    uint64_t framesHint() const { return m_framesHint; }

protected:
    // Mixes `count` frames of `in` (m_inChannels wide) into `out` (channels() wide).
    void mixDown(const float* in, float* out, uint64_t count) const;

    int m_inChannels = 0;
    int m_outChannels = 0;
    int m_rate = 0;
    uint64_t m_framesHint = 0;
};

// Opens `path`; on failure answers the code and leaves `why` saying what is wrong.
Result openDecoder(const std::string& path, std::unique_ptr<Decoder>& decoder, std::string& why);

struct DecodedSamples {
    std::unique_ptr<float[]> samples;
    uint64_t frames = 0;
};

// Decodes the whole file; fails with kErrMemory beyond `maxBytes` of samples.
Result decodeAll(Decoder& decoder, DecodedSamples& out, uint64_t maxBytes, std::string& why);

// Samples a decoded sound may hold: 64 MB.
constexpr uint64_t kMaxDecodedBytes = 64ull << 20;

}  // namespace engine::kit
