// Decoding a movie and converting its pictures to 640 x 480 RGBA: through
// FfmpegPlayback (its worker, its three-frame queue, the main thread taking each
// frame) against a plain libavformat + libavcodec + libswscale loop over the same
// file, and the playback's decoder alone. The movie: the test fixture's 1 s of 64 x 48 MJPEG at 25 frames a second.
//
// With its sound: the same movie with its 8 kHz tone, FfmpegPlayback playing the
// sound through the sound kit on a loopback device rendered as fast as the sound
// arrives (the played samples are its clock), against a plain loop that also
// converts the sound to 44.1 kHz float with libswresample.
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/audio/kit/kit.h"
#include "framework/media/ffmpeg_playback.h"
#include "framework/media/testing/movie_fixture.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"

namespace {

// Ten times the fixture's 64 x 48 each way: 3,072 source pixels become 307,200, so scaling is a
// real part of the cost in each benchmark.
constexpr int kWidth = 640, kHeight = 480;

// Written once, removed when the program ends (by its own destructor, so the path
// is still alive while the file goes).
struct TempMovie {
    std::string path;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    ~TempMovie() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The process id in the name keeps two runs at the same time from writing to one file. An
// audioRate of 0 is used for the movie without sound. Failure aborts, since nothing could be
// measured without the file.
std::string writeMovie(const char* name, int audioRate) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("bench_movie_" + std::to_string(::getpid()) + name)).string();
    std::string error;
    fw::media::testing::MovieSpec spec;
    spec.audioRate = audioRate;
    if (!fw::media::testing::writeTestMovie(file, spec, error)) std::abort();
    return file;
}

// The file is written on the first call. Callers ask for the path before their timed loop, so the
// writing is not measured, and the reference stays good until the program's statics are destroyed.
const std::string& moviePath() {
    static const TempMovie movie{writeMovie(".mkv", 0)};
    return movie.path;
}

const std::string& soundMoviePath() {
    static const TempMovie movie{writeMovie("_sound.mkv", 8000)};
    return movie.path;
}

// Each iteration covers a playback's whole life: opening the file, decoding, handing over the
// frames and tearing down.
void BM_FfmpegPlaybackDecode(benchmark::State& state) {
    const std::string& path = moviePath();
    uint64_t frames = 0;
    for (auto _ : state) {
        // The playback gets pointers to the loop and the clock. Declared after them, it is
        // destroyed before them.
        fw::TestShellClock clock;
        fw::RunLoop loop{clock};
        fw::media::FfmpegPlayback::Options options;
        options.runLoop = &loop;
        options.clock = &clock;
        options.outputWidth = kWidth;
        options.outputHeight = kHeight;
        fw::media::FfmpegPlayback playback(options);
        if (!playback.open(path)) std::abort();
        playback.play();
        // Every frame is due at once: the main thread takes them as the worker makes them.
        clock.advance(1000);
        // update runs on this thread while the worker decodes; the yield lets the worker have the
        // core when the two share one. The clock is not moved again, as the one jump covers the
        // whole movie.
        while (!playback.hasFinished()) {
            playback.update();
            std::this_thread::yield();
        }
        // The playback is new in each iteration, so its count starts afresh and is added to the
        // total.
        frames += playback.framesShown();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// The decoding happens on the worker, which this thread's CPU time would miss. Real time covers
// both, and the frames rate is divided by it.
BENCHMARK(BM_FfmpegPlaybackDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder alone on this thread: what the playback's worker does, without the hand-over.
void BM_MovieDecoderDecode(benchmark::State& state) {
    const std::string& path = moviePath();
    uint64_t frames = 0;
    // Opening the file is timed here too, as in the playback benchmark, so the difference between
    // them is the hand-over and not the setup.
    for (auto _ : state) {
        std::string error;
        auto decoder = fw::media::MovieDecoder::openFile(path, error);
        if (!decoder) std::abort();
        decoder->setOutputSize(kWidth, kHeight);
        fw::media::MovieDecoder::VideoFrame frame;
        fw::media::MovieDecoder::AudioChunk audio;
        // Stops at the first step that is not a picture. That is right only for the movie without
        // sound; with sound, the first Audio step would end the loop early.
        while (decoder->next(frame, audio) == fw::media::MovieDecoder::Step::Video) {
            benchmark::DoNotOptimize(frame.rgba.data());
            ++frames;
        }
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecoderDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder alone with the sound converted as the playback asks for it.
void BM_MovieDecoderWithSound(benchmark::State& state) {
    const std::string& path = soundMoviePath();
    uint64_t frames = 0;
    for (auto _ : state) {
        std::string error;
        auto decoder = fw::media::MovieDecoder::openFile(path, error);
        if (!decoder) std::abort();
        decoder->setOutputSize(kWidth, kHeight);
        // The same 44,100 Hz as the plain loop converts to, so both resample the 8 kHz tone by the
        // same ratio.
        decoder->setAudioRate(44100);
        fw::media::MovieDecoder::VideoFrame frame;
        fw::media::MovieDecoder::AudioChunk audio;
        for (;;) {
            const fw::media::MovieDecoder::Step step = decoder->next(frame, audio);
            if (step == fw::media::MovieDecoder::Step::Video) {
                benchmark::DoNotOptimize(frame.rgba.data());
                ++frames;
            } else if (step == fw::media::MovieDecoder::Step::Audio) {
                benchmark::DoNotOptimize(audio.samples.data());
            } else {
                // Reached for any step other than a picture or sound, so the end of the movie and
                // a failure both leave the loop.
                break;
            }
        }
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecoderWithSound)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sound system is made once, outside the timing, and shared by the iterations; only the
// playback on it is made anew.
void BM_FfmpegPlaybackWithSound(benchmark::State& state) {
    const std::string& path = soundMoviePath();
    engine::kit::System* system = nullptr;
    // The order matters: the output is chosen before init, and a failing call keeps the later ones
    // from running, so a system that was not created is never used.
    if (engine::kit::System::create(&system) != engine::kit::kOk ||
        system->setOutput(engine::kit::Output::Loopback) != engine::kit::kOk ||
        system->init(32, 0, nullptr) != engine::kit::kOk)
        std::abort();
    constexpr uint32_t kBlock = 1024;
    // Two floats for each of the 1,024 frames of a block, 2,048 in all.
    std::vector<float> mixed(kBlock * 2);
    uint64_t frames = 0;
    for (auto _ : state) {
        fw::TestShellClock clock;
        fw::RunLoop loop{clock};
        fw::media::FfmpegPlayback::Options options;
        options.runLoop = &loop;
        options.clock = &clock;
        options.outputWidth = kWidth;
        options.outputHeight = kHeight;
        options.sound = system;
        fw::media::FfmpegPlayback playback(options);
        // If the sound did not drive the clock, the loop below would measure another path, so the
        // run aborts instead.
        if (!playback.open(path) || !playback.soundIsClock()) std::abort();
        playback.play();
        // The output takes the sound as soon as the kit holds a block of it, and
        // yields while it does not, as the picture-only loop does: a 100 us nap
        // measured the wake-ups (a fifth of a virtual core here), not the playback.
        while (!playback.hasFinished()) {
            playback.update();
            // Waits only while the sound is the clock, less than a block is queued and more is
            // still to come. With 300 frames left and the sound exhausted it renders anyway;
            // without that last test it would yield forever on a block that never fills.
            if (playback.soundIsClock() && playback.soundFramesQueued() < kBlock && !playback.soundExhausted()) {
                std::this_thread::yield();
                continue;
            }
            system->renderSamples(mixed.data(), kBlock);
            // Once the sound is over the steady clock finishes the last picture.
            if (!playback.soundIsClock()) clock.advance(1.0);
        }
        frames += playback.framesShown();
    }
    // Each playback ended with its iteration, so none still uses the system when it is released.
    system->release();
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegPlaybackWithSound)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the playback does with the sound, on one thread: every picture to RGBA and
// every chunk of sound to 44.1 kHz float.
void BM_PlainLibavDecodeWithSound(benchmark::State& state) {
    const std::string& path = soundMoviePath();
    uint64_t frames = 0;
    // One picture of 640 x 480 x 4 = 1,228,800 bytes, allocated outside the timing and overwritten
    // by each frame.
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    std::vector<float> sound;
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) std::abort();
        avformat_find_stream_info(format, nullptr);
        const int videoStream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // Passing the video stream as the related one makes libavformat prefer sound that belongs
        // with that picture.
        const int audioStream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, videoStream, nullptr, 0);
        if (videoStream < 0 || audioStream < 0) std::abort();
        // Returns a context the caller must free. The thread count has to be set before
        // avcodec_open2 to take effect; one thread keeps this a single-threaded baseline.
        const auto openCodec = [&](int stream) {
            const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
            AVCodecContext* context = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
            context->thread_count = 1;
            avcodec_open2(context, codec, nullptr);
            return context;
        };
        AVCodecContext* video = openCodec(videoStream);
        AVCodecContext* audio = openCodec(audioStream);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        SwrContext* swr = nullptr;
        // A packet may yield no frame or several, so this receives until the decoder has nothing
        // ready. Emptying it after each packet also leaves it room for the next one.
        const auto drainVideo = [&] {
            while (avcodec_receive_frame(video, frame) == 0) {
                AVPixelFormat pixels = static_cast<AVPixelFormat>(frame->format);
                // The J format is the deprecated way of saying full-range 4:2:0. The plain format
                // has the same memory layout, and the range is passed separately below.
                if (pixels == AV_PIX_FMT_YUVJ420P) pixels = AV_PIX_FMT_YUV420P;
                // Made at the first frame, when size and format are known, and reused after that.
                // This holds only while later frames keep both.
                if (!sws) {
                    sws = sws_getContext(frame->width, frame->height, pixels, kWidth, kHeight, AV_PIX_FMT_RGBA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
                    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
                    // The two 1s mark source and target as full range. Brightness 0 leaves levels
                    // alone, and 1 << 16 is 1.0 in 16.16 fixed point, so contrast and saturation
                    // stay unchanged.
                    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
                }
                // RGBA is packed, so only the first plane is used, with rows of 640 x 4 = 2,560
                // bytes.
                uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
                int strides[4] = {kWidth * 4, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                benchmark::DoNotOptimize(rgba.data());
                ++frames;
            }
        };
        const auto drainAudio = [&] {
            while (avcodec_receive_frame(audio, frame) == 0) {
                // Like the scaler, the resampler waits for the first frame to learn the source's
                // layout, sample format and rate. The target is one channel of packed float.
                if (!swr) {
                    AVChannelLayout out{};
                    av_channel_layout_default(&out, 1);
                    swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, 44100, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                    swr_init(swr);
                }
                // An upper bound that also counts samples the resampler holds back: 1,000 samples
                // at 8 kHz become about 5,513 at 44.1 kHz. Fewer may be written, so the end of the
                // vector need not hold sound.
                const int room = swr_get_out_samples(swr, frame->nb_samples);
                sound.resize(static_cast<size_t>(room));
                uint8_t* out[1] = {reinterpret_cast<uint8_t*>(sound.data())};
                // extended_data has a pointer for each channel even when a planar format has more
                // channels than the data array has places.
                swr_convert(swr, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                benchmark::DoNotOptimize(sound.data());
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == videoStream) {
                avcodec_send_packet(video, packet);
                drainVideo();
            } else if (packet->stream_index == audioStream) {
                avcodec_send_packet(audio, packet);
                drainAudio();
            }
            // av_read_frame hands over a reference with each packet. It is dropped here for
            // packets of other streams too, or their data would leak.
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that the input has ended, so it gives out frames it
        // still holds. Without it, delayed ones would be missing from the count.
        avcodec_send_packet(video, nullptr);
        drainVideo();
        avcodec_send_packet(audio, nullptr);
        drainAudio();
        // The contexts were created in this iteration and are freed in it, so the teardown is
        // timed as it is for the playback. The scaler and resampler may still be null if no frame
        // came, which both calls accept.
        swr_free(&swr);
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLibavDecodeWithSound)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work as BM_FfmpegPlaybackDecode without a worker, queue or clock: this thread reads,
// decodes and converts in turn.
void BM_PlainLibavDecode(benchmark::State& state) {
    const std::string& path = moviePath();
    uint64_t frames = 0;
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) std::abort();
        avformat_find_stream_info(format, nullptr);
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
        // Keeps libavcodec from spreading the decoding over several threads, which would hide the
        // cost of the work itself.
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        const auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                AVPixelFormat pixels = static_cast<AVPixelFormat>(frame->format);
                if (pixels == AV_PIX_FMT_YUVJ420P) pixels = AV_PIX_FMT_YUV420P;
                if (!sws) {
                    sws = sws_getContext(frame->width, frame->height, pixels, kWidth, kHeight, AV_PIX_FMT_RGBA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
                    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
                    // Must match the settings of the loop with sound, or the two baselines would
                    // do different colour work.
                    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
                }
                uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
                int strides[4] = {kWidth * 4, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                benchmark::DoNotOptimize(rgba.data());
                ++frames;
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            // Packets of other streams are skipped. The drain below still runs for them and ends
            // at once, as the decoder was emptied after the packet before.
            if (packet->stream_index == stream) avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            drain();
        }
        // Ends the input, so the drain after it collects what the decoder still holds.
        avcodec_send_packet(context, nullptr);
        drain();
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// Measured in real time like the playback runs, so the frames rates compare directly.
BENCHMARK(BM_PlainLibavDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
