// The two decoders behind the kit. libsndfile recognises its formats by their
// headers; what it refuses is offered to libavformat, which is trusted only when
// its probe names the mp4 family, so random bytes never pass as a loose mp3.
#include "engine/audio/kit/decoder.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace engine::kit {

// `out` must hold `count` frames of the output width. When the widths differ, the code below
// relies on at least two input channels and exactly two output channels, which
// SndfileDecoder::open() arranges.
void Decoder::mixDown(const float* in, float* out, uint64_t count) const {
    if (m_inChannels == m_outChannels) {
        std::memcpy(out, in, count * static_cast<uint64_t>(m_inChannels) * sizeof(float));
        return;
    }
    // Channel 0 left, 1 right, every further channel into both at -3 dB; each
    // side is scaled by its total weight so the mix cannot clip harder than its inputs.
    constexpr float kSide = 0.70710678f;
    const int extra = m_inChannels - 2;
    // With six channels, extra is 4 and scale is 1 / (1 + 2.828), about 0.261. If every input is
    // 1.0, each side sums to 3.828 and comes out as 1.0.
    const float scale = 1.0f / (1.0f + kSide * static_cast<float>(extra));
    for (uint64_t i = 0; i < count; ++i) {
        const float* frame = in + i * static_cast<uint64_t>(m_inChannels);
        float shared = 0.0f;
        for (int c = 2; c < m_inChannels; ++c) shared += frame[c];
        shared *= kSide;
        out[2 * i] = (frame[0] + shared) * scale;
        out[2 * i + 1] = (frame[1] + shared) * scale;
    }
}

namespace {

// Reads through libsndfile, which already delivers interleaved floats. Mono and stereo go straight
// into the caller's buffer; wider files pass through m_scratch and mixDown().
class SndfileDecoder final : public Decoder {
public:
    ~SndfileDecoder() override {
        if (m_file) sf_close(m_file);
    }

    bool open(const std::string& path, std::string& why) {
        // Must be zeroed: libsndfile expects the format field to be 0 when a file is opened for
        // reading.
        SF_INFO info{};
        m_file = sf_open(path.c_str(), SFM_READ, &info);
        if (!m_file) {
            // There is no handle after a failed open, so the library is asked with null for the
            // error of its last open.
            why = sf_strerror(nullptr);
            return false;
        }
        // A zero width would reach the division in decodeAll(), and the upper bound limits
        // m_scratch to 1024 * 64 floats. The file is left open here for the destructor to close.
        if (info.channels <= 0 || info.channels > 64 || info.samplerate <= 0) {
            why = "no usable channels or sample rate";
            return false;
        }
        m_inChannels = info.channels;
        // One channel stays one, two stay two, and six become two.
        m_outChannels = std::min(info.channels, 2);
        m_rate = info.samplerate;
        m_framesHint = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
        return true;
    }

    uint64_t read(float* out, uint64_t frames) override {
        if (m_inChannels == m_outChannels) {
            const sf_count_t got = sf_readf_float(m_file, out, static_cast<sf_count_t>(frames));
            return got > 0 ? static_cast<uint64_t>(got) : 0;
        }
        uint64_t done = 0;
        constexpr uint64_t kChunk = 1024;
        // Kept as a member so that later reads reuse the allocation.
        m_scratch.resize(kChunk * static_cast<uint64_t>(m_inChannels));
        while (done < frames) {
            // A request for 2500 frames is read as 1024, 1024 and 452.
            const uint64_t want = std::min(kChunk, frames - done);
            const sf_count_t got = sf_readf_float(m_file, m_scratch.data(), static_cast<sf_count_t>(want));
            // An end or an error stops the loop, and the frames already mixed are still reported.
            if (got <= 0) break;
            mixDown(m_scratch.data(), out + done * static_cast<uint64_t>(m_outChannels), static_cast<uint64_t>(got));
            done += static_cast<uint64_t>(got);
        }
        return done;
    }

    // sf_seek() answers the new position, or -1 on failure, so 0 means success here.
    bool rewind() override { return sf_seek(m_file, 0, SEEK_SET) == 0; }

private:
    SNDFILE* m_file = nullptr;
    std::vector<float> m_scratch;
};

// Data runs from packets through the codec and the converter into m_pending, from which read()
// copies. A codec frame rarely matches the size asked for, so the remainder waits there for the
// next call.
class FfmpegDecoder final : public Decoder {
public:
    ~FfmpegDecoder() override {
        // Each of these calls accepts a pointer that is still null, so the destructor works after
        // open() has stopped at any step.
        swr_free(&m_swr);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
    }

    bool open(const std::string& path, std::string& why) {
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) {
            why = "not a recognised container";
            return false;
        }
        const char* name = m_format->iformat ? m_format->iformat->name : "";
        // The name is a comma-separated list of the formats one demuxer handles, hence a substring
        // search instead of a comparison.
        if (!std::strstr(name, "mp4") && !std::strstr(name, "mov")) {
            why = "not a recognised audio format";
            return false;
        }
        if (avformat_find_stream_info(m_format, nullptr) < 0) {
            why = "unreadable stream information";
            return false;
        }
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (m_stream < 0 || !codec) {
            why = "no audio stream";
            return false;
        }
        AVStream* stream = m_format->streams[m_stream];
        m_codec = avcodec_alloc_context3(codec);
        if (!m_codec || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0 ||
            avcodec_open2(m_codec, codec, nullptr) < 0) {
            why = "audio codec cannot be opened";
            return false;
        }
        const int inChannels = m_codec->ch_layout.nb_channels;
        if (inChannels <= 0 || inChannels > 64 || m_codec->sample_rate <= 0) {
            why = "no usable channels or sample rate";
            return false;
        }
        AVChannelLayout inLayout{};
        // Some streams give a channel count without an order. The converter needs a real layout,
        // so the default for that count is used, such as stereo for 2.
        if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, inChannels);
        else
            av_channel_layout_copy(&inLayout, &m_codec->ch_layout);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, std::min(inChannels, 2));
        // The rate is the same on both sides, so only sample format and channel layout change.
        // AV_SAMPLE_FMT_FLT is the interleaved float format that read() promises.
        const int made = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_FLT, m_codec->sample_rate, &inLayout,
                                             m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr);
        // The converter has its own copies by now. Releasing these before the check covers the
        // failure path too.
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(m_swr) < 0) {
            why = "sample conversion cannot be set up";
            return false;
        }
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_packet || !m_frame) {
            why = "out of memory";
            return false;
        }
        // Both widths are the output width, because the converter does the mixing down and
        // mixDown() is not used here.
        m_inChannels = m_outChannels = std::min(inChannels, 2);
        m_rate = m_codec->sample_rate;
        // The duration counts time-base units: 2000 units of 1/1000 s at 48000 Hz give 96000
        // frames. An unknown duration is negative in libav, which leaves the hint at 0.
        if (stream->duration > 0)
            m_framesHint =
                static_cast<uint64_t>(av_rescale_q(stream->duration, stream->time_base, AVRational{1, m_rate}));
        return true;
    }

    uint64_t read(float* out, uint64_t frames) override {
        const uint64_t width = static_cast<uint64_t>(m_outChannels);
        uint64_t done = 0;
        while (done < frames) {
            // Refill only when everything has been handed out. With 1024 frames pending and 1500
            // wanted, 1024 are copied, another frame is decoded, 476 are taken from it and the
            // rest stays.
            if (m_pendingPos == m_pending.size()) {
                m_pending.clear();
                m_pendingPos = 0;
                if (!decodeMore()) break;
                continue;
            }
            const uint64_t available = (m_pending.size() - m_pendingPos) / width;
            const uint64_t take = std::min(available, frames - done);
            std::memcpy(out + done * width, m_pending.data() + m_pendingPos, take * width * sizeof(float));
            m_pendingPos += take * width;
            done += take;
        }
        return done;
    }

    bool rewind() override {
        if (av_seek_frame(m_format, m_stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
        // After the end the codec is in draining mode and refuses packets until it is flushed. The
        // leftovers and both flags must be cleared too, or read() would give old samples or
        // nothing at all.
        avcodec_flush_buffers(m_codec);
        m_pending.clear();
        m_pendingPos = 0;
        m_flushing = false;
        m_ended = false;
        return true;
    }

private:
    // Decodes the next frame into m_pending; false at the end or on an error.
    bool decodeMore() {
        // Output is asked for first and a packet is fed only when the codec wants more, since one
        // packet can yield several frames or none.
        while (!m_ended) {
            const int received = avcodec_receive_frame(m_codec, m_frame);
            if (received == 0) {
                const bool converted = convert();
                av_frame_unref(m_frame);
                if (!converted) return false;
                if (!m_pending.empty()) return true;
                continue;
            }
            if (received != AVERROR(EAGAIN)) {
                // The end, or a stream too damaged to go on: what was decoded stays.
                m_ended = true;
                return false;
            }
            // The codec wants input although the null packet has been sent, so nothing more can
            // come. Without this check the loop would go on reading past the end.
            if (m_flushing) {
                m_ended = true;
                return false;
            }
            if (av_read_frame(m_format, m_packet) < 0) {
                // An end or a read error both lead here. The null packet starts draining, so that
                // frames the codec still holds come out before the end is reported.
                m_flushing = true;
                avcodec_send_packet(m_codec, nullptr);
                continue;
            }
            if (m_packet->stream_index == m_stream) {
                // A packet the decoder refuses is skipped; the next may decode.
                avcodec_send_packet(m_codec, m_packet);
            }
            // Needed for packets of other streams as well, since av_read_frame() hands over a
            // reference each time.
            av_packet_unref(m_packet);
        }
        return false;
    }

    bool convert() {
        // This is an upper bound, so the buffer is sized for it and then cut to what arrived: in
        // stereo, a capacity of 1056 and 1024 converted frames give 2112 floats, then 2048.
        const int capacity = swr_get_out_samples(m_swr, m_frame->nb_samples);
        if (capacity <= 0) return true;
        m_pending.resize(static_cast<size_t>(capacity) * static_cast<size_t>(m_outChannels));
        // Interleaved output has a single plane, so one pointer is enough. The input uses
        // extended_data because planar audio with more than eight channels does not fit in the
        // frame's data array.
        auto* target = reinterpret_cast<uint8_t*>(m_pending.data());
        const int got = swr_convert(m_swr, &target, capacity, const_cast<const uint8_t**>(m_frame->extended_data),
                                    m_frame->nb_samples);
        if (got < 0) {
            m_pending.clear();
            return false;
        }
        m_pending.resize(static_cast<size_t>(got) * static_cast<size_t>(m_outChannels));
        return true;
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    std::vector<float> m_pending;
    // Counts floats, not frames, and moves by whole frames only.
    size_t m_pendingPos = 0;
    // Set once the null packet has been sent, while m_ended means no frame will follow. Only
    // rewind() clears either.
    bool m_flushing = false;
    bool m_ended = false;
};

}  // namespace

// `decoder` is emptied first and filled only on success. A missing or non-regular file answers
// kErrFileNotFound; one that is empty or that neither library accepts answers kErrFormat.
Result openDecoder(const std::string& path, std::unique_ptr<Decoder>& decoder, std::string& why) {
    decoder.reset();
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        why = std::strerror(errno ? errno : ENOENT);
        return kErrFileNotFound;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return kErrFileNotFound;
    }
    if (info.st_size == 0) {
        why = "empty file";
        return kErrFormat;
    }
    auto sndfile = std::make_unique<SndfileDecoder>();
    std::string sndfileWhy;
    if (sndfile->open(path, sndfileWhy)) {
        decoder = std::move(sndfile);
        return kOk;
    }
    // The log level belongs to the whole process, so it is set once, before the first libavformat
    // call made here.
    static std::once_flag s_quiet;
    // Our own line names the file; libav's would only repeat it without the name.
    std::call_once(s_quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto ffmpeg = std::make_unique<FfmpegDecoder>();
    std::string ffmpegWhy;
    if (ffmpeg->open(path, ffmpegWhy)) {
        decoder = std::move(ffmpeg);
        return kOk;
    }
    why = sndfileWhy;
    // These texts must match the ones in FfmpegDecoder::open() exactly. A file outside the mp4
    // family reports only libsndfile's reason, while an mp4 without sound also gets "; no audio
    // stream".
    if (ffmpegWhy != "not a recognised container" && ffmpegWhy != "not a recognised audio format")
        why += "; " + ffmpegWhy;
    return kErrFormat;
}

Result decodeAll(Decoder& decoder, DecodedSamples& out, uint64_t maxBytes, std::string& why) {
    const uint64_t width = static_cast<uint64_t>(decoder.channels());
    // At 64 MB, stereo allows 67108864 / 8 = 8388608 frames, about 190 seconds at 44100 Hz.
    // channels() must not be 0.
    const uint64_t maxFrames = maxBytes / (width * sizeof(float));
    out = DecodedSamples();
    auto tooLarge = [&] {
        why = "more than " + std::to_string(maxBytes >> 20) + " MB of samples";
        out = DecodedSamples();
        return kErrMemory;
    };
    // Refuses by the header's count before anything is allocated or decoded; a count that is too
    // low is caught in the loop.
    if (decoder.framesHint() > maxFrames) return tooLarge();
    // One allocation when the header's count is near the truth (mp3 counts are
    // estimates: some slack), never zero-filled, and few large reads: the
    // decoders pay per call.
    uint64_t capacity = std::min(maxFrames + 1, decoder.framesHint() + decoder.framesHint() / 16 + 65536);
    out.samples.reset(new float[capacity * width]);
    for (;;) {
        // A full buffer does not mean the end, so it is doubled up to the cap. Growing before the
        // read also keeps the request above zero, so a read of 0 below can only come from the
        // decoder.
        if (out.frames == capacity) {
            if (capacity > maxFrames) return tooLarge();
            const uint64_t grown = std::min(maxFrames + 1, capacity * 2);
            std::unique_ptr<float[]> larger(new float[grown * width]);
            std::memcpy(larger.get(), out.samples.get(), out.frames * width * sizeof(float));
            out.samples = std::move(larger);
            capacity = grown;
        }
        const uint64_t got = decoder.read(out.samples.get() + out.frames * width, capacity - out.frames);
        out.frames += got;
        // One frame past the limit is enough to know it is exceeded.
        if (out.frames > maxFrames) return tooLarge();
        if (got == 0) break;
    }
    // A file can open properly and still yield no samples; that counts as a format error, not as
    // an empty sound.
    if (out.frames == 0) {
        why = "no audio frames";
        return kErrFormat;
    }
    return kOk;
}

}  // namespace engine::kit
