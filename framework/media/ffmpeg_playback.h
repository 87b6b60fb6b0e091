#pragma once
// The product's movie playback: a MovieDecoder on a worker thread keeps at most
// kMaxQueuedFrames decoded RGBA frames ahead; each main-thread update takes the
// frame due by the playback clock, and draw uploads it to one texture and draws
// it over the whole framebuffer (ES 1.1 or 2.0) as the scaling mode says, black bars
// around it, at the view's opacity.
//
// The sound track plays through the sound kit's streaming source, on the kit's
// own group (not under the game's, so the game's pause leaves it playing), and
// the samples the source has played are the playback clock: the pictures follow
// the sound, and pause, play and stop act on both. The sound runs about 0.3 s
// ahead of what is heard: the kit's queue, and kSoundAheadSeconds decoded beyond
// it (never more than kSoundMostSeconds), the pictures running up to
// kMaxQueuedFramesWithSound ahead to reach it; the source places each chunk by its time, filling gaps
// with silence and dropping overlaps, and carries the clock on with silence to
// the last picture when the sound is over or lags behind. Without a sound track,
// a kit, or an output device (the kit said so once when it started), the clock
// is the shell's steady clock from play on, stopped while paused; a sound that
// stops early (its kit released under it) hands the clock over to the steady
// one where it stood.
//
// Only local files play: a "file:" address or a path (relative ones inside the
// bundle directory); anything else, and every movie the decoder refuses, fails
// open with one log line naming the file and the reason and reports "finished" on
// the run loop's next turn. A decode
// error in the middle ends the movie the same way after the frames already decoded.
// Main thread only, apart from the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/kit/kit.h"
#include "framework/media/movie_decoder.h"
#include "framework/movie_playback.h"
#include "framework/runtime/run_loop.h"

namespace fw {
class ShellClock;
}

namespace fw::media {

class FfmpegPlayback : public MoviePlayback {
public:
    static constexpr size_t kMaxQueuedFrames = 3;
    // Pictures the worker may hold while it looks for the sound.
    static constexpr size_t kMaxQueuedFramesWithSound = 12;
    static constexpr double kSoundAheadSeconds = 0.1;
    static constexpr double kSoundMostSeconds = 0.5;
    // Frames per buffer of the kit's stream: four of them queued, about 0.19 s.
    static constexpr uint32_t kSoundBufferFrames = 2048;

    struct Options {
        // Times the playback and reports "finished"; required.
        RunLoop* runLoop = nullptr;
        const ShellClock* clock = nullptr;
        // Where relative paths are looked up; empty: the working directory.
        std::string bundleDirectory;
        // The size frames are converted to; 0 x 0: the movie's own.
        int outputWidth = 0;
        int outputHeight = 0;
        // The kit the sound track plays through; null: none, the movie is silent.
        engine::kit::System* sound = nullptr;
    };

    explicit FfmpegPlayback(Options options);
    ~FfmpegPlayback() override;

    // The local file an address names; none for anything else.
    static std::optional<std::string> localPath(const std::string& url, const std::string& bundleDirectory);

    bool open(const std::string& url) override;
    void play() override;
    void pause() override;
    void stop() override;
    int playbackState() const override { return m_state; }
    void setScalingMode(int mode) override { m_scalingMode = mode; }
    int scalingMode() const override { return m_scalingMode; }
    void setViewShown(bool shown) override { m_shown = shown; }
    void setViewAlpha(float alpha) override { m_alpha = alpha; }
    bool viewShown() const { return m_shown; }
    float viewAlpha() const { return m_alpha; }

    // Takes the frame due by the playback clock; reports the end once every
    // decoded frame has been due.
    void update();
    // Seconds of the movie played.
    double playbackTime() const;
    // The frame taken last (null before the first), and how many were taken.
    const MovieDecoder::VideoFrame* shownFrame() const { return m_current ? &*m_current : nullptr; }
    uint64_t framesShown() const { return m_framesShown; }
    bool hasAudio() const { return m_hasAudio; }
    bool hasFinished() const { return m_finished; }
    // The sound track plays through the kit and its played samples are the clock.
    bool soundIsClock() const { return m_soundClock; }
    // The kit's channel of the sound track (no channel when none).
    engine::kit::Channel soundChannel() const { return m_channel; }
    // Frames handed to the kit and not yet played, and whether the sound has given its last.
    uint64_t soundFramesQueued() const;
    bool soundExhausted() const;
    // Frames of decoded sound waiting for the kit, and decoded pictures not yet due.
    uint64_t soundFramesDecoded() const;
    size_t framesQueued() const;
    // The worker waits for room: it holds all it will until some is taken.
    bool decoderWaiting() const;

    // Draws the view (from its first frame on) into the bound framebuffer of `pixelWidth` x `pixelHeight`
    // (an ES 1.1 or 2.0 context current); nothing while the view is hidden.
    void draw(int pixelWidth, int pixelHeight);
    // Releases the GL objects (the context that made them current).
    void releaseGL();
    // Where the frame lands in a `width` x `height` view for `mode`: x, y, w, h.
    static void frameRect(int mode, int frameWidth, int frameHeight, float width, float height, float out[4]);

private:
    void uploadFrame();
    // Clip-space rectangles: the black bars' and the frame's (null: none yet).
    void drawQuadsES2(const float bars[4], const float* frame);
    void drawQuadsES1(const float bars[4], const float* frame);
    class SoundSource;
    struct SoundChunk {
        std::vector<float> samples;
        size_t offset = 0;
        double time = 0;
        bool timed = false;
    };

    void decodeLoop();
    // Whether the worker should decode on (m_mutex held).
    bool workerWanted() const;
    void stopWorker();
    void startSound();
    void releaseSound();
    // The played position as movie time; false once the channel is gone.
    bool soundTime(double& seconds) const;
    // Hands the clock to the steady one when the channel went.
    void checkSound();
    // Fills `out` for the kit (main thread, inside a kit call).
    uint64_t readSound(float* out, uint64_t frames);
    bool soundOver() const;
    void finish();
    double now() const;

    Options m_options;
    std::unique_ptr<MovieDecoder> m_decoder;
    std::string m_name;
    int m_state = kStopped;
    int m_scalingMode = kScaleAspectFit;
    bool m_shown = false;
    float m_alpha = 1;
    bool m_hasAudio = false;
    bool m_finished = false;
    bool m_finishScheduled = false;
    RunLoop::TimerId m_finishTimer = 0;
    // The playback clock: the steady reading at which the movie's time 0 was, and
    // the movie time kept while paused.
    double m_startedAt = 0;
    double m_pausedTime = 0;
    RunLoop::TimerId m_tick = 0;

    // The worker and what it shares with the main thread.
    std::thread m_worker;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Decoded pictures not yet due; their pixels, and those of each picture
    // shown once the next replaces it, go back to the decoder's kept pictures.
    std::deque<MovieDecoder::VideoFrame> m_queue;
    bool m_decodeEnded = false;
    bool m_quit = false;
    std::string m_decodeError;
    // The worker waits for room.
    bool m_workerWaiting = false;
    // Where the decoded pictures end, in seconds.
    double m_videoEnd = 0;
    // The sound: chunks kept while m_soundOn, frames waiting in them, frames
    // handed to the kit (silence included) and the format the kit takes.
    std::deque<SoundChunk> m_sound;
    bool m_soundOn = false;
    uint64_t m_soundQueued = 0;
    uint64_t m_soundEmitted = 0;
    int m_soundRate = 0;
    int m_soundChannels = 0;

    // The kit's side (main thread): the system by its serial, the stream and its channel.
    uint32_t m_systemSerial = 0;
    engine::kit::Sound* m_kitSound = nullptr;
    engine::kit::Channel m_channel;
    bool m_soundClock = false;
    mutable double m_lastSoundTime = 0;

    std::optional<MovieDecoder::VideoFrame> m_current;
    uint64_t m_framesShown = 0;
    bool m_uploaded = false;
    // GL names.
    unsigned m_texture = 0;
    unsigned m_program = 0;
    int m_textureWidth = 0;
    int m_textureHeight = 0;
};

}  // namespace fw::media
