/*
 * Produces the sound files the tests decode. sineSample is the one signal source: writeSine passes
 * it to libsndfile in interleaved blocks, while writeAacSine passes it to libav encoders whose
 * packets go through drain into an mp4 muxer. The other functions make damaged, random or tagged
 * files. Those that start from a file read it whole into memory, change the bytes and then write,
 * so source and target may be the same path. Nothing is kept between calls except libav's log
 * level, which writeAacSine sets for the whole process.
 */
#include "engine/audio/testing/sound_writer.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

namespace engine::audio::testing {

float sineSample(const Sine& sine, uint64_t frame, int channel) {
    const double phase = 2.0 * M_PI * sine.frequency * static_cast<double>(frame) / sine.rate + 0.5 * channel;
    return static_cast<float>(sine.amplitude * std::sin(phase));
}

bool writeSine(const std::string& path, SoundFormat format, const Sine& sine) {
    SF_INFO info{};
    info.samplerate = sine.rate;
    info.channels = sine.channels;
    switch (format) {
        case SoundFormat::Wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
        case SoundFormat::Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
        case SoundFormat::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
        case SoundFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    }
    // With no handle to ask, sf_strerror(nullptr) gives the text of the last failed open.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "sound writer: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Rounded, not cut: 0.25 s at 22050 Hz is 5512.5 frames and becomes 5513.
    const auto frames = static_cast<uint64_t>(std::llround(sine.seconds * sine.rate));
    std::vector<float> block(4096 * static_cast<size_t>(sine.channels));
    for (uint64_t done = 0; done < frames;) {
        // The last block may be shorter. At 44100 frames ten blocks of 4096 leave 3140.
        const uint64_t count = std::min<uint64_t>(4096, frames - done);
        for (uint64_t i = 0; i < count; ++i)
            for (int c = 0; c < sine.channels; ++c)
                block[i * static_cast<size_t>(sine.channels) + static_cast<size_t>(c)] = sineSample(sine, done + i, c);
        // The writef call counts frames, not single samples, so the channel count must not be
        // multiplied in here.
        sf_writef_float(file, block.data(), static_cast<sf_count_t>(count));
        done += count;
    }
    return sf_close(file) == 0;
}

namespace {

// Owns the codec context only. The stream belongs to the format context and is already gone when
// the destructor runs in writeAacSine, so the destructor must not touch it. An encoder left unused
// keeps a null context, which avcodec_free_context accepts.
struct Encoder {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&codec); }
};

// Sends one frame, then writes out every packet the encoder has ready. A null frame starts the
// flush, after which the encoder takes no more frames. The loop ends both when the encoder wants
// more input and when it is fully flushed, so getting no packet for a frame is not an error.
bool drain(AVFormatContext* format, Encoder& encoder, AVFrame* frame) {
    if (avcodec_send_frame(encoder.codec, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    bool ok = true;
    while (avcodec_receive_packet(encoder.codec, packet) == 0) {
        // The encoder stamps packets in its own time base, but the muxer may pick another for the
        // stream when the header is written. Without the rescale the timing would be wrong.
        av_packet_rescale_ts(packet, encoder.codec->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) ok = false;
    }
    av_packet_free(&packet);
    return ok;
}

}  // namespace

bool writeAacSine(const std::string& path, const Sine& sine, bool withVideo) {
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) < 0) return false;
    // From here on each step runs only while ok holds, so a failure skips the remaining work but
    // still reaches the clean-up at the end.
    bool ok = true;
    Encoder video;
    Encoder audio;
    AVFrame* frame = av_frame_alloc();

    // The video stream is created first and so gets index 0, pushing the audio to index 1. Without
    // video the audio is stream 0.
    if (withVideo) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        video.codec = avcodec_alloc_context3(codec);
        video.codec->width = 64;
        video.codec->height = 64;
        video.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        video.codec->time_base = AVRational{1, 10};
        video.codec->framerate = AVRational{10, 1};
        // Mp4 keeps the codec setup in the file header instead of in the packets. The flag has to
        // be set before avcodec_open2 to take effect.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) video.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        video.stream = avformat_new_stream(format, nullptr);
        ok = ok && avcodec_open2(video.codec, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(video.stream->codecpar, video.codec) >= 0;
        if (ok) video.stream->time_base = video.codec->time_base;
    }
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    audio.codec = avcodec_alloc_context3(aac);
    audio.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio.codec->sample_rate = sine.rate;
    av_channel_layout_default(&audio.codec->ch_layout, sine.channels);
    audio.codec->bit_rate = 96000;
    audio.codec->time_base = AVRational{1, sine.rate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    audio.stream = avformat_new_stream(format, nullptr);
    ok = ok && avcodec_open2(audio.codec, aac, nullptr) >= 0 &&
         avcodec_parameters_from_context(audio.stream->codecpar, audio.codec) >= 0;
    if (ok) audio.stream->time_base = audio.codec->time_base;
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    // All streams must exist with their parameters filled in before the header is written.
    ok = ok && avformat_write_header(format, nullptr) >= 0;

    if (ok && withVideo) {
        // Ten pictures a second, with the product cut to a whole number: 1.25 s gives 12 pictures.
        for (int i = 0; ok && i < static_cast<int>(sine.seconds * 10); ++i) {
            // The encoder may still hold a reference to the previous picture, so each round drops
            // ours and gets a new buffer rather than painting over the old one.
            av_frame_unref(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = 64;
            frame->height = 64;
            ok = av_frame_get_buffer(frame, 0) >= 0;
            for (int plane = 0; ok && plane < 3; ++plane) {
                // In 4:2:0 the two chroma planes have half the size both ways. All planes are
                // square, so rows also serves as the fill width; linesize can be larger because of
                // padding. The grey level steps by 16 per picture and wraps at 256.
                const int rows = plane == 0 ? 64 : 32;
                for (int y = 0; y < rows; ++y)
                    std::fill_n(frame->data[plane] + y * frame->linesize[plane], rows, uint8_t(16 * i + plane * 40));
            }
            frame->pts = i;
            ok = ok && drain(format, video, frame);
        }
        // Pictures the encoder still holds back come out only on this flush.
        ok = ok && drain(format, video, nullptr);
    }

    const auto frames = static_cast<uint64_t>(std::llround(sine.seconds * sine.rate));
    // The encoder sets frame_size when opened and accepts a shorter frame only as the last one.
    // With 1024, 44100 frames make 43 full frames and one of 68.
    const int frameSize = audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
    for (uint64_t done = 0; ok && done < frames;) {
        const int count = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(frameSize), frames - done));
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = sine.rate;
        // The sample count, format and layout must be set before av_frame_get_buffer, which sizes
        // the planes from them.
        frame->nb_samples = count;
        av_channel_layout_copy(&frame->ch_layout, &audio.codec->ch_layout);
        ok = av_frame_get_buffer(frame, 0) >= 0;
        // This format is planar, with one buffer per channel, unlike the interleaved block in
        // writeSine.
        for (int c = 0; ok && c < sine.channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < count; ++i) plane[i] = sineSample(sine, done + static_cast<uint64_t>(i), c);
        }
        // The codec's time base is one sample, so the frame position is the timestamp.
        frame->pts = static_cast<int64_t>(done);
        ok = ok && drain(format, audio, frame);
        done += static_cast<uint64_t>(count);
    }
    ok = ok && drain(format, audio, nullptr);
    // The mp4 index is written here; without it players cannot find the packets.
    ok = ok && av_write_trailer(format) >= 0;
    av_frame_free(&frame);
    // avformat_free_context does not close a file opened with avio_open, so it is closed first.
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    if (!ok) std::fprintf(stderr, "sound writer: %s: cannot write the m4a file\n", path.c_str());
    return ok;
}

namespace {

// An empty file is a success with no bytes; only a failed open gives false.
bool readAll(const std::string& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

bool flipBytes(const std::string& from, const std::string& to, uint32_t seed, int count, size_t start) {
    std::vector<char> bytes;
    // The start offset must lie inside the file, or the range below would have its upper end under
    // its lower one.
    if (!readAll(from, bytes) || bytes.size() <= start) return false;
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> where(start, bytes.size() - 1);
    // The mask is 1 to 255, so a flip always changes the byte it hits. Positions may repeat, so up
    // to count bytes end up different.
    for (int i = 0; i < count; ++i) bytes[where(random)] ^= static_cast<char>(1 + random() % 255);
    return writeAll(to, bytes);
}

bool patchBytes(const std::string& from, const std::string& to, size_t offset, const std::string& patch) {
    std::vector<char> bytes;
    // The patch overwrites and cannot lengthen the file: 4 bytes at offset 8 need at least 12
    // bytes.
    if (!readAll(from, bytes) || bytes.size() < offset + patch.size()) return false;
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return writeAll(to, bytes);
}

bool truncateFile(const std::string& from, const std::string& to, size_t length) {
    std::vector<char> bytes;
    if (!readAll(from, bytes)) return false;
    // A length beyond the end gives a plain copy; without the min, resize would pad with zeros.
    bytes.resize(std::min(length, bytes.size()));
    return writeAll(to, bytes);
}

bool writeRandomBytes(const std::string& path, uint32_t seed, size_t length) {
    std::mt19937 random(seed);
    std::vector<char> bytes(length);
    for (char& byte : bytes) byte = static_cast<char>(random());
    return writeAll(path, bytes);
}

// The size field leaves out the ten header bytes. For 300 padding bytes its last two bytes are 2
// and 44, since 2 * 128 + 44 = 300. tagBytes must stay below 2^28, or the masks drop its upper
// bits.
bool prependId3(const std::string& from, const std::string& to, size_t tagBytes) {
    std::vector<char> body;
    if (!readAll(from, body)) return false;
    // ID3v2.3 header: the size is 28 bits, 7 per byte; the tag is all padding.
    std::vector<char> bytes = {'I',
                               'D',
                               '3',
                               3,
                               0,
                               0,
                               static_cast<char>((tagBytes >> 21) & 0x7f),
                               static_cast<char>((tagBytes >> 14) & 0x7f),
                               static_cast<char>((tagBytes >> 7) & 0x7f),
                               static_cast<char>(tagBytes & 0x7f)};
    bytes.resize(bytes.size() + tagBytes, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return writeAll(to, bytes);
}

}  // namespace engine::audio::testing
