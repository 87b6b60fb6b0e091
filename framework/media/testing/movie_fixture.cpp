/*
 * Writes small Matroska movies whose every picture is one flat colour that tells its frame number,
 * with an optional tone as sound. frameColour and frameOfColour are the two directions of that
 * code, so a decoded pixel can be traced back to its frame. writeTestMovie encodes picture n and
 * then its stretch of sound, and drains each encoder into the muxer as it goes. The header has to
 * come before the packets, and both encoders are flushed before the trailer. The Writer owns the
 * library objects, so each early return frees them.
 */
#include "framework/media/testing/movie_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cmath>
#include <cstdlib>
#include <memory>

namespace fw::media::testing {

// Red rises and green falls by 10 per frame. Frame 25 gives 250 and 0; frame 26 would wrap round
// to 4 and 246, so the coding holds for frames 0 to 25.
std::array<uint8_t, 3> frameColour(int frame) {
    return {static_cast<uint8_t>(10 * frame), static_cast<uint8_t>(250 - 10 * frame), 128};
}

// Picks the nearest colour, because compression shifts the values a little. Neighbouring frames
// are 20 apart in red and green together, so a total error below 10 still finds the right one: 73
// and 178 are 5 away from frame 7 and 15 from frame 8. Blue is the same in each frame and is left
// out.
int frameOfColour(const uint8_t* rgb) {
    int best = 0, bestDistance = 1 << 30;
    for (int frame = 0; frame <= 25; ++frame) {
        const auto c = frameColour(frame);
        const int distance = std::abs(c[0] - rgb[0]) + std::abs(c[1] - rgb[1]);
        if (distance < bestDistance) best = frame, bestDistance = distance;
    }
    return best;
}

namespace {

struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    double tonePhase = 0;
    ~Writer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            // avformat_free_context does not close the output file, so that is done first, while
            // pb can still be reached.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
    bool drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int status = avcodec_receive_packet(codec, packet);
            // Both mean that nothing is left to write for now: the encoder wants another frame, or
            // it has been flushed to its end.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return false;
            // The muxer may choose its own stream time base when the header is written, so it is
            // read here for each packet. With 1/25 on the encoder and 1/1000 on the stream,
            // timestamp 3 becomes 120.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's reference and leaves it blank, so the same packet can be
            // filled again.
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
    }
};

}  // namespace

bool writeTestMovie(const std::string& path, const MovieSpec& spec, std::string& error) {
    Writer w;
    const auto failed = [&](const char* what) {
        error = path + ": " + what;
        return false;
    };
    if (avformat_alloc_output_context2(&w.format, nullptr, "matroska", path.c_str()) < 0) return failed("no muxer");
    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!mjpeg) return failed("no MJPEG encoder");
    AVStream* videoStream = avformat_new_stream(w.format, nullptr);
    w.video = avcodec_alloc_context3(mjpeg);
    w.video->width = spec.width;
    w.video->height = spec.height;
    w.video->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // One tick per picture, which lets the frame number serve as the timestamp below.
    w.video->time_base = {1, spec.framesPerSecond};
    w.video->framerate = {spec.framesPerSecond, 1};
    // Together with the QSCALE flag this asks for a fixed quantiser of 2, a fine one, which keeps
    // the colours close to what was drawn.
    w.video->global_quality = FF_QP2LAMBDA * 2;
    w.video->flags |= AV_CODEC_FLAG_QSCALE;
    if (avcodec_open2(w.video, mjpeg, nullptr) < 0) return failed("the MJPEG encoder does not open");
    avcodec_parameters_from_context(videoStream->codecpar, w.video);
    videoStream->time_base = w.video->time_base;
    videoStream->avg_frame_rate = w.video->framerate;

    AVStream* audioStream = nullptr;
    // A rate of 0 gives a movie without sound; w.audio then stays null and the later audio steps
    // are skipped.
    if (spec.audioRate > 0) {
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        audioStream = avformat_new_stream(w.format, nullptr);
        w.audio = avcodec_alloc_context3(pcm);
        w.audio->sample_fmt = AV_SAMPLE_FMT_S16;
        w.audio->sample_rate = spec.audioRate;
        av_channel_layout_default(&w.audio->ch_layout, 1);
        w.audio->time_base = {1, spec.audioRate};
        if (avcodec_open2(w.audio, pcm, nullptr) < 0) return failed("the PCM encoder does not open");
        avcodec_parameters_from_context(audioStream->codecpar, w.audio);
        audioStream->time_base = w.audio->time_base;
    }
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return failed("cannot be written");
    // Needs the streams with their codec parameters and an open file, so it follows both.
    if (avformat_write_header(w.format, nullptr) < 0) return failed("the header cannot be written");

    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    // framesPerSecond must not be 0. The division rounds down: 44100 at 25 fps gives 1764 samples,
    // at 24 fps 1837 instead of 1837.5. The timestamps below use the same number, so the blocks
    // still join without gaps.
    const int audioPerFrame = spec.audioRate / spec.framesPerSecond;
    for (int n = 0; n < spec.frames; ++n) {
        // The pictures: every pixel of frame n in its colour (full-range YUV, as JPEG has it).
        av_frame_unref(w.frame);
        w.frame->format = AV_PIX_FMT_YUVJ420P;
        w.frame->width = spec.width;
        w.frame->height = spec.height;
        if (av_frame_get_buffer(w.frame, 0) < 0) return failed("out of memory");
        const auto c = frameColour(n);
        const double r = c[0], g = c[1], b = c[2];
        const auto clampByte = [](double v) {
            return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
        };
        // Frame 0 is 0, 250, 128 in RGB, which comes out as 161, 109 and 13 in Y, U and V.
        const uint8_t y = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
        const uint8_t u = clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        const uint8_t v = clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
        for (int row = 0; row < spec.height; ++row)
            std::fill_n(w.frame->data[0] + row * w.frame->linesize[0], spec.width, y);
        // The colour planes have half the size each way, rounded up so that an odd edge is
        // covered: 5 rows need 3. Rows are stepped by linesize, which may be wider than the
        // picture.
        for (int row = 0; row < (spec.height + 1) / 2; ++row) {
            std::fill_n(w.frame->data[1] + row * w.frame->linesize[1], (spec.width + 1) / 2, u);
            std::fill_n(w.frame->data[2] + row * w.frame->linesize[2], (spec.width + 1) / 2, v);
        }
        w.frame->pts = n;
        if (avcodec_send_frame(w.video, w.frame) < 0 || !w.drain(w.video, videoStream))
            return failed("encoding failed");
        if (w.audio) {
            // The same frame now serves the sound. Unref drops its hold on the picture and resets
            // the fields, which must be set before av_frame_get_buffer can size the new buffer.
            av_frame_unref(w.frame);
            w.frame->format = AV_SAMPLE_FMT_S16;
            w.frame->sample_rate = spec.audioRate;
            av_channel_layout_default(&w.frame->ch_layout, 1);
            w.frame->nb_samples = audioPerFrame;
            if (av_frame_get_buffer(w.frame, 0) < 0) return failed("out of memory");
            auto* samples = reinterpret_cast<int16_t*>(w.frame->data[0]);
            // The phase runs on across frames: a step in pitch, no click.
            const double hz = spec.toneHz + static_cast<double>(spec.toneStep) * n;
            for (int i = 0; i < audioPerFrame; ++i) {
                samples[i] = static_cast<int16_t>(8000 * std::sin(w.tonePhase));
                // Advances by the share of a cycle that one sample covers: 441 Hz at 44100 Hz
                // takes 100 samples per cycle. Keeping the phase in the Writer carries it over to
                // the next block.
                w.tonePhase += 2 * M_PI * hz / spec.audioRate;
            }
            // Counted in samples, as the audio time base is one over the rate. For n = 3 with 1764
            // samples per picture and a delay of 0.1 s at 44100 Hz, this is 5292 + 4410 = 9702.
            w.frame->pts = static_cast<int64_t>(n) * audioPerFrame +
                           static_cast<int64_t>(std::lround(spec.audioDelay * spec.audioRate));
            if (avcodec_send_frame(w.audio, w.frame) < 0 || !w.drain(w.audio, audioStream))
                return failed("encoding the sound failed");
        }
    }
    // A null frame tells the encoder that no more will come, so the drain after it runs to the
    // encoder's end and collects any packets held back.
    avcodec_send_frame(w.video, nullptr);
    if (!w.drain(w.video, videoStream)) return failed("encoding failed");
    if (w.audio) {
        avcodec_send_frame(w.audio, nullptr);
        if (!w.drain(w.audio, audioStream)) return failed("encoding the sound failed");
    }
    // Comes after the last packet, as it writes out what the muxer still holds and completes the
    // file. The file itself is closed when the Writer goes out of scope.
    if (av_write_trailer(w.format) < 0) return failed("the trailer cannot be written");
    return true;
}

}  // namespace fw::media::testing
