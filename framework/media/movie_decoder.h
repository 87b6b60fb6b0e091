#pragma once
// Demuxing and decoding one movie with libavformat and libavcodec: its video
// frames converted to RGBA by libswscale (at the movie's size or one asked for),
// its first audio track by libswresample to interleaved float, mono or stereo, at
// the track's rate or one asked for. Only local files are read: a
// file path, or bytes in memory through a custom I/O context (the fuzz target's
// way in), never a network address (the demuxer's protocols are limited to
// "file"). Opening refuses, with an error naming the file and the reason, what
// cannot play: an unknown container, no video stream, a codec the library lacks,
// a picture wider or taller than kMaxDimension, no frame rate. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace fw::media {

class MovieDecoder {
public:
    static constexpr int kMaxDimension = 4096;
    static constexpr int kAudioRate = 44100;

    struct VideoFrame {
        int width = 0;
        int height = 0;
        // width x height RGBA, rows from the top.
        std::vector<uint8_t> rgba;
        // Seconds from the movie's start.
        double time = 0;
    };
    struct AudioChunk {
        // Interleaved, `channels` per frame, at `rate`.
        std::vector<float> samples;
        int channels = 0;
        int rate = 0;
        // Seconds from the movie's start of the first sample; without `timed` the
        // chunk simply follows the one before.
        double time = 0;
        bool timed = false;
    };
    enum class Step { Video, Audio, End, Error };

    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // Null, with `error` set ("<name>: <reason>"), when the movie cannot play.
    static std::unique_ptr<MovieDecoder> openFile(const std::string& path, std::string& error);
    // Reads `data` (kept by the caller for the decoder's life); `name` names it in errors.
    static std::unique_ptr<MovieDecoder> openMemory(const uint8_t* data, size_t size, const std::string& name,
                                                    std::string& error);

    // The size frames are converted to; 0 x 0: the movie's own.
    void setOutputSize(int width, int height);
    int width() const;
    int height() const;
    double frameRate() const { return m_frameRate; }
    bool hasAudio() const { return m_audio != nullptr; }
    // The rate sound is converted to; 0: the track's own. Before the first chunk.
    void setAudioRate(int rate);
    // Channels and rate of the chunks (1 or 2, rate as set or the track's); 0 without sound.
    int audioChannels() const;
    int audioRate() const;

    // Decodes until one video frame or audio chunk is ready (into `frame` or
    // `audio`), the movie ends, or an error stops it (error() says which).
    // A frame whose pixels are not of the size converted to gives them back to
    // the kept pictures and takes kept ones of the right size, if any.
    Step next(VideoFrame& frame, AudioChunk& audio);
    const std::string& error() const { return m_error; }

    // Picture buffers kept across decoders (any thread), so that the next movie
    // of the same size writes into memory already touched: a fresh buffer costs
    // a page fault per page on first write. Only one size is kept (a buffer of
    // another size replaces them all), at most kKeptPictures of them and
    // kKeptPictureBytes in all.
    static constexpr size_t kKeptPictures = 6;
    static constexpr size_t kKeptPictureBytes = size_t(32) << 20;
    // Pixels of `bytes` bytes: a kept buffer of that size, else a new one.
    static std::vector<uint8_t> takePicture(size_t bytes);
    // Keeps `pixels` for a later takePicture, or frees them when the limits say so.
    static void keepPicture(std::vector<uint8_t>&& pixels);
    static size_t keptPictureBytes();

private:
    struct MemorySource;
    MovieDecoder() = default;
    static std::unique_ptr<MovieDecoder> open(std::unique_ptr<MovieDecoder> decoder, const char* url,
                                              const std::string& name, std::string& error);
    static void quietLibraryLog();
    bool fail(const std::string& reason);
    Step endOrCutShort();
    bool convertVideo(VideoFrame& frame);
    bool convertAudio(AudioChunk& audio);
    // The packets of one stream go to its decoder; true when a frame came out.
    bool receive(AVCodecContext* codec, bool& drained);

    std::string m_name;
    std::string m_error;
    std::unique_ptr<MemorySource> m_memory;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    int m_videoStream = -1;
    int m_audioStream = -1;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    int m_swsWidth = 0;
    int m_swsHeight = 0;
    int m_swsFormat = -1;
    SwrContext* m_swr = nullptr;
    // What the converter was made for.
    AVChannelLayout m_swrInLayout{};
    int m_swrInRate = 0;
    int m_swrInFormat = -1;
    int m_outWidth = 0;
    int m_outHeight = 0;
    int m_audioRate = 0;
    double m_frameRate = 0;
    double m_videoTimeBase = 0;
    double m_audioTimeBase = 0;
    bool m_demuxEnded = false;
    std::string m_readError;
    uint64_t m_videoFrames = 0;
    double m_lastVideoTime = 0;
    bool m_videoDrained = false;
    bool m_audioDrained = false;
};

}  // namespace fw::media
