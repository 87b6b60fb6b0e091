// Decoding a movie and converting its pictures to 640 x 480 RGBA: through
// FfmpegPlayback (its worker, its three-frame queue, the main thread taking each
// frame) against a plain libavformat + libavcodec + libswscale loop over the same
// file, and the playback's decoder alone. The movie: the test fixture's 1 s of 64 x 48 MJPEG at 25 frames a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/media/ffmpeg_playback.h"
#include "framework/media/testing/movie_fixture.h"
#include "framework/run_loop.h"
#include "framework/shell_clock.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Written once, removed when the program ends (by its own destructor, so the path
// is still alive while the file goes).
struct TempMovie {
    std::string path;
    ~TempMovie() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& moviePath() {
    static const TempMovie movie{[] {
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("bench_movie_" + std::to_string(::getpid()) + ".mkv"))
                                     .string();
        std::string error;
        fw::media::testing::MovieSpec spec;
        spec.audioRate = 0;
        if (!fw::media::testing::writeTestMovie(file, spec, error)) std::abort();
        return file;
    }()};
    return movie.path;
}

void BM_FfmpegPlaybackDecode(benchmark::State& state) {
    const std::string& path = moviePath();
    uint64_t frames = 0;
    for (auto _ : state) {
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
        while (!playback.hasFinished()) {
            playback.update();
            std::this_thread::yield();
        }
        frames += playback.framesShown();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegPlaybackDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder alone on this thread: what the playback's worker does, without the hand-over.
void BM_MovieDecoderDecode(benchmark::State& state) {
    const std::string& path = moviePath();
    uint64_t frames = 0;
    for (auto _ : state) {
        std::string error;
        auto decoder = fw::media::MovieDecoder::openFile(path, error);
        if (!decoder) std::abort();
        decoder->setOutputSize(kWidth, kHeight);
        fw::media::MovieDecoder::VideoFrame frame;
        fw::media::MovieDecoder::AudioChunk audio;
        while (decoder->next(frame, audio) == fw::media::MovieDecoder::Step::Video) {
            benchmark::DoNotOptimize(frame.rgba.data());
            ++frames;
        }
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecoderDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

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
            if (packet->stream_index == stream) avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            drain();
        }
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
BENCHMARK(BM_PlainLibavDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
