/*
 * Turns one movie into RGBA pictures and interleaved float sound, one piece per call. A file path
 * and a block of memory both end in the same private open step, which probes the container, picks
 * the streams and hands back a decoder only once the video codec has opened. Each call of next()
 * first asks the codecs for finished frames and reads another packet only when they have none. One
 * m_frame serves both streams, so a frame is converted and released before the next is received. A
 * text left in m_error makes every later next() answer Error. Used picture buffers go through one
 * mutex-guarded store shared by all decoders.
 */
#include "framework/media/movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/files/named_file.h"

namespace fw::media {

// A read cursor over bytes it does not own. The I/O context keeps its address as the opaque
// pointer, so it sits on the heap behind m_memory and must outlive m_io. position stays within
// 0..size, so size - position cannot wrap.
struct MovieDecoder::MemorySource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    static int read(void* opaque, uint8_t* buffer, int wanted) {
        auto* source = static_cast<MemorySource*>(opaque);
        const size_t left = source->size - source->position;
        // libavformat expects AVERROR_EOF at the end of the data rather than a count of 0.
        if (left == 0) return AVERROR_EOF;
        const size_t count = std::min(left, static_cast<size_t>(std::max(wanted, 0)));
        std::memcpy(buffer, source->data + source->position, count);
        source->position += count;
        return static_cast<int>(count);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* source = static_cast<MemorySource*>(opaque);
        int64_t base = 0;
        // AVSEEK_FORCE is a hint that may be or-ed into whence; it is masked off so that the plain
        // values match.
        switch (whence & ~AVSEEK_FORCE) {
            // A question, not a move: the size is returned and the position stays where it was.
            case AVSEEK_SIZE: return static_cast<int64_t>(source->size);
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = static_cast<int64_t>(source->position); break;
            case SEEK_END: base = static_cast<int64_t>(source->size); break;
            default: return AVERROR(EINVAL);
        }
        const int64_t target = base + offset;
        // A target equal to size is allowed and makes the next read report the end. With 100
        // bytes, SEEK_END and -10 lands on 90, while SEEK_END and 1 gives 101 and is refused with
        // the position unchanged.
        if (target < 0 || target > static_cast<int64_t>(source->size)) return AVERROR(EINVAL);
        source->position = static_cast<size_t>(target);
        return target;
    }
};

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

constexpr int kIoBufferSize = 32 * 1024;

// Never destroyed: decoders and playbacks held by other statics give their
// pictures back after this file's statics would have gone.
struct KeptPictures {
    std::mutex mutex;
    // All of one size, since keepPicture empties the list before it adds a buffer of another size.
    // Looking at a single element therefore tells the size of the rest.
    std::vector<std::vector<uint8_t>> buffers;
    // The sum of the sizes in buffers; it changes together with the list, under the mutex.
    size_t bytes = 0;
};
KeptPictures& keptPictures() {
    static auto* kept = new KeptPictures;
    return *kept;
}

}  // namespace

std::vector<uint8_t> MovieDecoder::takePicture(size_t bytes) {
    KeptPictures& kept = keptPictures();
    {
        std::lock_guard lock(kept.mutex);
        // The last buffer stands for all of them, and taking it from the back moves no others. A
        // reused buffer still holds its old pixels, while a new one is zeroed, so the caller must
        // write the whole picture.
        if (!kept.buffers.empty() && kept.buffers.back().size() == bytes) {
            std::vector<uint8_t> pixels = std::move(kept.buffers.back());
            kept.buffers.pop_back();
            kept.bytes -= bytes;
            return pixels;
        }
    }
    return std::vector<uint8_t>(bytes);
}

void MovieDecoder::keepPicture(std::vector<uint8_t>&& pixels) {
    // The buffer is moved into a local first, so the caller's vector ends up empty on every path,
    // including the early returns. Being declared before the lock, the local is also freed after
    // the lock is released.
    std::vector<uint8_t> taken = std::move(pixels);
    pixels.clear();
    const size_t bytes = taken.size();
    // This comes before the size comparison, so a picture too large to keep does not push out the
    // ones already kept. At 4096 x 4096 a picture takes 64 MiB, twice the limit.
    if (bytes == 0 || bytes > kKeptPictureBytes) return;
    KeptPictures& kept = keptPictures();
    // Freed outside the lock.
    std::vector<std::vector<uint8_t>> dropped;
    std::lock_guard lock(kept.mutex);
    if (!kept.buffers.empty() && kept.buffers.front().size() != bytes) {
        dropped.swap(kept.buffers);
        kept.bytes = 0;
    }
    // Either limit can be the one that bites. Pictures of 1920 x 1080 take 8294400 bytes, so four
    // fit in 32 MiB and a fifth is freed; at 1280 x 720 the count of six is reached first.
    if (kept.buffers.size() >= kKeptPictures || kept.bytes + bytes > kKeptPictureBytes) return;
    kept.buffers.push_back(std::move(taken));
    kept.bytes += bytes;
}

size_t MovieDecoder::keptPictureBytes() {
    KeptPictures& kept = keptPictures();
    std::lock_guard lock(kept.mutex);
    return kept.bytes;
}

// Also runs for a decoder whose opening stopped halfway, so members may still be null here; these
// calls accept that.
MovieDecoder::~MovieDecoder() {
    sws_freeContext(m_sws);
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_swrInLayout);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    // The demuxer goes before the I/O context it reads through. The custom I/O flag makes this
    // call leave pb alone, so m_io is still there to be freed below.
    avformat_close_input(&m_format);
    if (m_io) {
        // libavformat may have replaced the buffer handed over in openMemory, so the current one
        // is taken from the context. avio_context_free does not free it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// Returns false so that a bool method can record the reason and leave in one statement. The text
// stays in m_error, which next() checks before doing anything else.
bool MovieDecoder::fail(const std::string& reason) {
    m_error = m_name + ": " + reason;
    return false;
}

void MovieDecoder::quietLibraryLog() {
    // The decoder reports through its own errors; the library's lines would only repeat them.
    static std::once_flag once;
    // The log level belongs to the whole process, so this also silences other users of the library
    // in it.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::unique_ptr<MovieDecoder> MovieDecoder::openFile(const std::string& path, std::string& error) {
    // Only a regular file: the demuxer's open of a FIFO would wait for a writer, and a
    // device may never end.
    if (const std::string problem = engine::readProblem(path); !problem.empty()) {
        error = path + ": " + problem;
        return nullptr;
    }
    std::unique_ptr<MovieDecoder> decoder(new MovieDecoder);
    return open(std::move(decoder), path.c_str(), path, error);
}

std::unique_ptr<MovieDecoder> MovieDecoder::openMemory(const uint8_t* data, size_t size, const std::string& name,
                                                       std::string& error) {
    std::unique_ptr<MovieDecoder> decoder(new MovieDecoder);
    decoder->m_memory = std::make_unique<MemorySource>();
    decoder->m_memory->data = data;
    decoder->m_memory->size = size;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    // The 0 makes the context read-only, hence no write callback. Once the context exists it holds
    // the buffer, and from there on the destructor frees both.
    decoder->m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, decoder->m_memory.get(), &MemorySource::read,
                                                nullptr, &MemorySource::seek)
                           : nullptr;
    if (!decoder->m_io) {
        // No context was made, so the buffer is still owned here; av_free ignores null when the
        // buffer itself was what failed.
        av_free(buffer);
        error = name + ": out of memory";
        return nullptr;
    }
    return open(std::move(decoder), nullptr, name, error);
}

std::unique_ptr<MovieDecoder> MovieDecoder::open(std::unique_ptr<MovieDecoder> decoder, const char* url,
                                                 const std::string& name, std::string& error) {
    quietLibraryLog();
    MovieDecoder& d = *decoder;
    d.m_name = name;
    // Copies the reason into the caller's error before the decoder, and m_error with it, is
    // destroyed on return.
    const auto refuse = [&](const std::string& reason) {
        d.fail(reason);
        error = d.m_error;
        return nullptr;
    };
    d.m_format = avformat_alloc_context();
    if (!d.m_format) return refuse("out of memory");
    if (d.m_io) {
        d.m_format->pb = d.m_io;
        // Marks pb as the caller's, so that libavformat does not close it.
        d.m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* options = nullptr;
    // Data names the file: the demuxer may open nothing but local files.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int status = avformat_open_input(&d.m_format, url, nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, so it is freed on success
    // and on failure alike.
    av_dict_free(&options);
    if (status < 0) {
        // avformat_open_input frees the context when it fails.
        d.m_format = nullptr;
        return refuse("not a movie the demuxer knows (" + avError(status) + ")");
    }
    // Reads ahead into the streams to fill in what the header may lack, such as the frame rate
    // used below.
    status = avformat_find_stream_info(d.m_format, nullptr);
    if (status < 0) return refuse("its streams cannot be read (" + avError(status) + ")");

    d.m_videoStream = av_find_best_stream(d.m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.m_videoStream < 0) return refuse("no video stream");
    AVStream* video = d.m_format->streams[d.m_videoStream];
    const AVCodecParameters* vp = video->codecpar;
    if (vp->width <= 0 || vp->height <= 0) return refuse("the picture has no size");
    if (vp->width > kMaxDimension || vp->height > kMaxDimension)
        return refuse("the picture is " + std::to_string(vp->width) + " x " + std::to_string(vp->height) +
                      ", larger than " + std::to_string(kMaxDimension) + " pixels");
    AVRational rate = video->avg_frame_rate;
    // The average rate is preferred; the stream's base rate stands in when it is unknown. A rate
    // that is not positive is refused because m_frameRate is a divisor in convertVideo and
    // endOrCutShort. A rate of 30000/1001 becomes about 29.97.
    if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return refuse("no frame rate");
    d.m_frameRate = av_q2d(rate);
    d.m_videoTimeBase = av_q2d(video->time_base);

    // The context parameter is a reference to the member, so a context that was allocated but
    // failed to open is still owned by the decoder. For video the destructor frees it; for audio
    // the caller below does.
    const auto openCodec = [&](const AVCodecParameters* parameters, AVCodecContext*& context) -> bool {
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return d.fail(std::string("no decoder for the codec '") + avcodec_get_name(parameters->codec_id) + "'");
        context = avcodec_alloc_context3(codec);
        if (!context) return d.fail("out of memory");
        if (avcodec_parameters_to_context(context, parameters) < 0) return d.fail("bad codec parameters");
        // One thread: the playback has its own worker.
        context->thread_count = 1;
        const int opened = avcodec_open2(context, codec, nullptr);
        if (opened < 0) return d.fail("the decoder does not open (" + avError(opened) + ")");
        return true;
    };
    if (!openCodec(vp, d.m_video)) {
        error = d.m_error;
        return nullptr;
    }
    // Passing the video stream asks for sound related to it, for example from the same program. A
    // negative result just means a silent movie.
    d.m_audioStream = av_find_best_stream(d.m_format, AVMEDIA_TYPE_AUDIO, -1, d.m_videoStream, nullptr, 0);
    if (d.m_audioStream >= 0) {
        AVStream* audio = d.m_format->streams[d.m_audioStream];
        // A movie whose sound cannot be decoded still plays, silent.
        if (!openCodec(audio->codecpar, d.m_audio)) {
            avcodec_free_context(&d.m_audio);
            d.m_audioStream = -1;
            // The reason must go, or the first next() would take it for a failure of the movie.
            // With m_audio null again, hasAudio() and the rest of the code see no sound.
            d.m_error.clear();
        } else {
            d.m_audioTimeBase = av_q2d(audio->time_base);
        }
    }
    d.m_frame = av_frame_alloc();
    d.m_packet = av_packet_alloc();
    if (!d.m_frame || !d.m_packet) return refuse("out of memory");
    return decoder;
}

void MovieDecoder::setOutputSize(int width, int height) {
    m_outWidth = std::clamp(width, 0, kMaxDimension);
    m_outHeight = std::clamp(height, 0, kMaxDimension);
}

// A negative rate becomes 0, the track's own. convertAudio does not compare the output rate when
// it decides whether to make a new converter, which is why the rate has to be set before the first
// chunk.
void MovieDecoder::setAudioRate(int rate) { m_audioRate = std::clamp(rate, 0, 384000); }

// A mono track stays mono and anything wider is mixed down: six channels give 2.
int MovieDecoder::audioChannels() const { return m_audio ? std::clamp(m_audio->ch_layout.nb_channels, 1, 2) : 0; }

int MovieDecoder::audioRate() const {
    if (!m_audio) return 0;
    return m_audioRate > 0 ? m_audioRate : m_audio->sample_rate;
}

int MovieDecoder::width() const { return m_outWidth > 0 ? m_outWidth : m_video->width; }
int MovieDecoder::height() const { return m_outHeight > 0 ? m_outHeight : m_video->height; }

// A false result has two meanings, told apart by drained: still false means the codec wants more
// packets, true means it has ended or failed, and a failure also leaves its reason in m_error. A
// null codec counts as having nothing, which covers silent movies. The frame lands in m_frame, so
// the caller must unref it before the next call.
bool MovieDecoder::receive(AVCodecContext* codec, bool& drained) {
    if (!codec || drained) return false;
    const int status = avcodec_receive_frame(codec, m_frame);
    if (status == 0) return true;
    if (status == AVERROR_EOF)
        drained = true;
    else if (status != AVERROR(EAGAIN)) {
        fail("the decoder failed (" + avError(status) + ")");
        drained = true;
    }
    return false;
}

MovieDecoder::Step MovieDecoder::next(VideoFrame& frame, AudioChunk& audio) {
    if (!m_error.empty()) return Step::Error;
    for (;;) {
        if (receive(m_video, m_videoDrained)) {
            const bool converted = convertVideo(frame);
            av_frame_unref(m_frame);
            return converted ? Step::Video : Step::Error;
        }
        // Checked before the audio is asked, so a text found after the audio call can only come
        // from the sound.
        if (!m_error.empty()) return Step::Error;
        if (receive(m_audio, m_audioDrained)) {
            const bool converted = convertAudio(audio);
            av_frame_unref(m_frame);
            if (converted) return Step::Audio;
            // A chunk that cannot be converted is skipped without an error, and the loop looks for
            // the next piece.
            continue;
        }
        // A sound that fails is dropped; the pictures go on.
        if (m_audio && m_audioDrained && !m_error.empty() && !m_videoDrained) m_error.clear();
        if (!m_error.empty()) return Step::Error;
        if (m_videoDrained && (!m_audio || m_audioDrained)) return endOrCutShort();
        // Reached after the flush when a codec gave neither a frame nor its end. The video is
        // marked done first and the audio on a later pass, so the loop ends after at most two more
        // rounds.
        if (m_demuxEnded) {
            // Flushed and still nothing: a decoder that keeps answering EAGAIN is done.
            if (m_audio && !m_audioDrained && m_videoDrained)
                m_audioDrained = true;
            else if (!m_videoDrained)
                m_videoDrained = true;
            continue;
        }
        const int status = av_read_frame(m_format, m_packet);
        if (status < 0) {
            // The end of the data, or data cut short: flush what the decoders hold.
            if (status != AVERROR_EOF) m_readError = avError(status);
            // Set once, after which no packet is read again; the null packets below switch the
            // codecs to handing out what they still hold. A read error is only remembered, so that
            // the frames before it are still delivered and endOrCutShort reports it last.
            m_demuxEnded = true;
            avcodec_send_packet(m_video, nullptr);
            if (m_audio) avcodec_send_packet(m_audio, nullptr);
            continue;
        }
        // Packets of other streams, such as subtitles or a second sound track, get no target and
        // are dropped. Without sound m_audioStream is -1, which no packet carries.
        AVCodecContext* target = m_packet->stream_index == m_videoStream   ? m_video
                                 : m_packet->stream_index == m_audioStream ? m_audio
                                                                           : nullptr;
        // A stream that has already ended or failed takes no more packets, so after a sound error
        // its packets are read and dropped.
        if (target && !(target == m_video ? m_videoDrained : m_audioDrained)) {
            const int sent = avcodec_send_packet(target, m_packet);
            // Only the video can stop the movie here; a sound packet that is refused is passed
            // over.
            if (sent < 0 && sent != AVERROR(EAGAIN) && target == m_video) {
                av_packet_unref(m_packet);
                fail("the video does not decode (" + avError(sent) + ")");
                return Step::Error;
            }
        }
        // av_read_frame hands over a reference with each packet, which has to be released whether
        // or not the packet was used.
        av_packet_unref(m_packet);
    }
}

MovieDecoder::Step MovieDecoder::endOrCutShort() {
    if (!m_readError.empty()) {
        fail("the data cannot be read to its end (" + m_readError + ")");
        return Step::Error;
    }
    // A file cut short often reads as a clean end: its header still says how long it was.
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
        const double total = static_cast<double>(m_format->duration) / AV_TIME_BASE;
        // The last picture lasts one frame, so its end is what counts. At 25 fps with a stated 10
        // s, a last picture at 9.96 reaches 10.00.
        const double reached = m_videoFrames ? m_lastVideoTime + 1.0 / m_frameRate : 0;
        // The margin of one and a half frames forgives rounding and one missing picture. At 25 fps
        // and 10 s, one missing gives 9.96 + 0.06 = 10.02 and passes; two missing give 9.92 + 0.06
        // = 9.98 and fail.
        if (reached + 1.5 / m_frameRate < total) {
            char text[128];
            std::snprintf(text, sizeof text, "the pictures end at %.2f s of its %.2f s (cut short or damaged)", reached,
                          total);
            fail(text);
            return Step::Error;
        }
    }
    return Step::End;
}

bool MovieDecoder::convertVideo(VideoFrame& frame) {
    const int sw = m_frame->width, sh = m_frame->height;
    // The size was checked on opening, but a stream can change it midway, so each frame is checked
    // again.
    if (sw <= 0 || sh <= 0 || sw > kMaxDimension || sh > kMaxDimension)
        return fail("a frame of " + std::to_string(sw) + " x " + std::to_string(sh) + " pixels");
    const int ow = width(), oh = height();
    // The JPEG formats are the plain ones at full range: named so, the converter is made once.
    AVPixelFormat format = static_cast<AVPixelFormat>(m_frame->format);
    bool fullRange = m_frame->color_range == AVCOL_RANGE_JPEG;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P, fullRange = true; break;
        case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P, fullRange = true; break;
        default: break;
    }
    // Compares the format after the renaming above. Making a converter is costly, so it is kept
    // from frame to frame.
    if (!m_sws || sw != m_swsWidth || sh != m_swsHeight || format != static_cast<AVPixelFormat>(m_swsFormat)) {
        sws_freeContext(m_sws);
        m_sws = sws_getContext(sw, sh, format, ow, oh, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_sws) return fail("no conversion from the pixel format of its frames");
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // The same matrix is given for both sides. The first range is the source's, the second is
        // full because the output is RGB; 0 and the two values of 1 << 16 leave brightness,
        // contrast and saturation unchanged.
        sws_setColorspaceDetails(m_sws, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        m_swsWidth = sw;
        m_swsHeight = sh;
        m_swsFormat = format;
    }
    frame.width = ow;
    frame.height = oh;
    // Widened before multiplying, so the product is computed in size_t.
    const size_t bytes = static_cast<size_t>(ow) * oh * 4;
    // A caller that passes the same frame again keeps its buffer and never touches the shared
    // store. Otherwise the old buffer is given back before one of the right size is taken.
    if (frame.rgba.size() != bytes) {
        keepPicture(std::move(frame.rgba));
        frame.rgba = takePicture(bytes);
    }
    uint8_t* planes[4] = {frame.rgba.data(), nullptr, nullptr, nullptr};
    // Packed RGBA is a single plane, so only the first stride counts: 1920 pixels make rows of
    // 7680 bytes with no padding.
    int strides[4] = {ow * 4, 0, 0, 0};
    sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, sh, planes, strides);
    const int64_t pts = m_frame->best_effort_timestamp;
    // Without a timestamp the count of earlier pictures gives the time: the 51st at 25 fps has
    // m_videoFrames at 50 and lands at 2.0 s. The count goes up afterwards, so the first picture
    // is at 0.
    frame.time = pts == AV_NOPTS_VALUE ? static_cast<double>(m_videoFrames) / m_frameRate
                                       : static_cast<double>(pts) * m_videoTimeBase;
    m_lastVideoTime = frame.time;
    ++m_videoFrames;
    return true;
}

bool MovieDecoder::convertAudio(AudioChunk& audio) {
    // The layout is fixed by the first frame: a track that changes its channels
    // or rate midway is converted from what it says now, to what it said first.
    const int channels = audioChannels();
    const int rate = audioRate();
    // Returns false without calling fail(), so next() drops this chunk and carries on; the other
    // refusals in this method work the same way.
    if (m_frame->sample_rate <= 0 || m_frame->nb_samples <= 0 || m_frame->ch_layout.nb_channels <= 0 || rate <= 0)
        return false;
    if (!m_swr || m_swrInRate != m_frame->sample_rate || m_swrInFormat != m_frame->format ||
        av_channel_layout_compare(&m_swrInLayout, &m_frame->ch_layout) != 0) {
        swr_free(&m_swr);
        AVChannelLayout out{};
        av_channel_layout_default(&out, channels);
        if (swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_FLT, rate, &m_frame->ch_layout,
                                static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            // Leaves m_swr null, so the next frame tries to make a converter again instead of
            // using a half-made one.
            swr_free(&m_swr);
            return false;
        }
        // The layout may own memory, so the old copy is released before the new one is stored for
        // the comparison with the next frame.
        av_channel_layout_uninit(&m_swrInLayout);
        av_channel_layout_copy(&m_swrInLayout, &m_frame->ch_layout);
        m_swrInRate = m_frame->sample_rate;
        m_swrInFormat = m_frame->format;
    }
    // The converter holds back a few samples: what comes out now began that much earlier.
    const double held = static_cast<double>(swr_get_delay(m_swr, rate)) / rate;
    // An upper bound that counts the samples held back as well as the new ones. The vector is
    // sized for it and cut to the real number afterwards: with room for 1100 stereo frames and
    // 1024 delivered, it goes from 2200 floats to 2048.
    const int room = swr_get_out_samples(m_swr, m_frame->nb_samples);
    if (room <= 0) return false;
    audio.channels = channels;
    audio.rate = rate;
    audio.samples.resize(static_cast<size_t>(room) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(audio.samples.data())};
    const int got =
        swr_convert(m_swr, out, room, const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
    // A count of 0 is not a failure: the caller then gets a chunk with no samples.
    if (got < 0) return false;
    audio.samples.resize(static_cast<size_t>(got) * channels);
    const int64_t pts = m_frame->best_effort_timestamp;
    audio.timed = pts != AV_NOPTS_VALUE;
    // held was measured before the conversion, because the call changes it. With 441 samples
    // waiting at 44100 Hz, a frame stamped 1.00 s yields a chunk that starts at 0.99 s.
    audio.time = audio.timed ? static_cast<double>(pts) * m_audioTimeBase - held : 0;
    return true;
}

}  // namespace fw::media
