/*
 * Plays a local movie with a worker thread that decodes and a main thread that shows pictures when
 * the clock says they are due. open sets up the sound, then starts the worker; decodeLoop fills a
 * picture queue and a sound queue, update takes from the first and readSound, called by the kit,
 * from the second. m_mutex guards both queues and the flags beside them, and taking from either
 * wakes the worker through m_changed. The clock is the sound's played position while there is a
 * channel and the steady clock otherwise, checkSound switching from one to the other. draw uploads
 * the current picture when it is new and draws it through ES 1.1 or 2.0.
 */
#include "framework/media/ffmpeg_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/kit/decoder.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/simple_program.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/system_log.h"

namespace fw::media {
namespace {

constexpr double kTickPeriod = 1.0 / 60;

const char* kVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_texCoord;
varying vec2 v_texCoord;
void main() {
    v_texCoord = a_texCoord;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
)";

// At u_textured 0 the result is black, at 1 the picture. The picture's own alpha is dropped: only
// u_alpha decides how far the view covers what is below.
const char* kFragmentShader = R"(
uniform sampler2D u_texture;
uniform float u_textured;
uniform float u_alpha;
varying vec2 v_texCoord;
void main() {
    vec4 colour = mix(vec4(0.0, 0.0, 0.0, 1.0), texture2D(u_texture, v_texCoord), u_textured);
    gl_FragColor = vec4(colour.rgb, u_alpha);
}
)";

void logLine(const std::string& line) { platform::systemLog(line.c_str()); }

// A chunk off by less than this from its time plays on as it is.
constexpr double kSoundSlackSeconds = 0.02;
// A chunk off by more is taken as a jump in the timestamps, not a gap to fill.
constexpr double kSoundLargestGapSeconds = 1.0;

// Sample frames at `seconds`, kept in a range where no conversion overflows
// whatever times a damaged movie gives.
int64_t framesAt(double seconds, double rate) {
    // Far inside the range of int64_t, and small enough for a double to hold halves, so the
    // rounding below still works at the limit.
    constexpr double kMost = 1e15;
    const double frames = seconds * rate;
    // Written as a negation so that NaN, which fails every comparison, ends here too instead of
    // reaching the cast.
    if (!(frames > -kMost)) return static_cast<int64_t>(-kMost);
    // Rounds to the nearest frame: 1.00001 s at 48000 is 48000.48, which gives 48000.
    return static_cast<int64_t>(std::floor(std::min(frames, kMost) + 0.5));
}

}  // namespace

// The kit's stream reads the decoded sound through this; it lives as long as the
// kit's sound, which the playback releases before it goes.
class FfmpegPlayback::SoundSource final : public engine::kit::Decoder {
public:
    SoundSource(FfmpegPlayback& playback, int channels, int rate) : m_playback(playback) {
        m_inChannels = m_outChannels = channels;
        m_rate = rate;
    }
    // readSound locks m_mutex, which is not recursive, so the playback makes its kit calls without
    // holding it.
    uint64_t read(float* out, uint64_t frames) override { return m_playback.readSound(out, frames); }
    // Chunks are thrown away as they are read, so there is nothing to go back to.
    bool rewind() override { return false; }
    bool exhausted() const override { return m_playback.soundExhausted(); }

private:
    FfmpegPlayback& m_playback;
};

FfmpegPlayback::FfmpegPlayback(Options options) : m_options(std::move(options)) {
    // Kept by serial: the audio system may release its kit before this playback goes.
    if (m_options.sound) m_systemSerial = m_options.sound->getSerial();
    m_options.sound = nullptr;
}

// The order matters: the kit's sound goes first because its source refers to this object, then the
// worker is joined, since destroying a thread that is still joinable ends the program.
FfmpegPlayback::~FfmpegPlayback() {
    releaseSound();
    stopWorker();
    // Both timers' callbacks hold `this`, so neither may outlive it.
    if (m_options.runLoop) {
        if (m_tick) m_options.runLoop->cancel(m_tick);
        if (m_finishTimer) m_options.runLoop->cancel(m_finishTimer);
    }
    releaseGL();
    if (m_current) MovieDecoder::keepPicture(std::move(m_current->rgba));
}

std::optional<std::string> FfmpegPlayback::localPath(const std::string& url, const std::string& bundleDirectory) {
    if (url.empty()) return std::nullopt;
    if (url.rfind("file:", 0) == 0) {
        std::string path = url.substr(5);
        if (path.rfind("//", 0) == 0) {
            path = path.substr(2);
            // Only this machine: "file:///path" or "file://localhost/path".
            if (path.rfind("localhost/", 0) == 0) path = path.substr(9);
            if (path.empty() || path[0] != '/') return std::nullopt;
        }
        return path.empty() ? std::nullopt : std::optional<std::string>(path);
    }
    // Anything with a scheme is not a local path.
    const size_t colon = url.find(':'), slash = url.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return std::nullopt;
    if (url[0] == '/' || bundleDirectory.empty()) return url;
    return bundleDirectory + "/" + url;
}

double FfmpegPlayback::now() const { return m_options.clock ? m_options.clock->steady() : 0; }

// The state decides first: unless playing, the answer is the kept time, so callers that want the
// running time must ask before they change m_state.
double FfmpegPlayback::playbackTime() const {
    if (m_state != kPlaying) return m_pausedTime;
    double seconds = 0;
    // When the channel gives no position the last reading holds, so time does not jump back to 0
    // before checkSound hands over.
    if (m_soundClock) return soundTime(seconds) ? seconds : m_lastSoundTime;
    return now() - m_startedAt;
}

// The kit counts the silence readSound wrote as played too, so frames over rate is movie time:
// 24000 frames at 48000 is 0.5 s. Each good reading is kept in m_lastSoundTime for when the
// channel is gone.
bool FfmpegPlayback::soundTime(double& seconds) const {
    uint32_t frames = 0;
    if (m_channel.getPosition(&frames) != engine::kit::kOk || m_soundRate <= 0) return false;
    seconds = m_lastSoundTime = static_cast<double>(frames) / m_soundRate;
    return true;
}

bool FfmpegPlayback::open(const std::string& url) {
    releaseSound();
    // The worker uses m_decoder without a lock, so it must be joined before the decoder is
    // replaced.
    stopWorker();
    m_name = url;
    std::string error;
    if (const std::optional<std::string> path = localPath(url, m_options.bundleDirectory))
        m_decoder = MovieDecoder::openFile(*path, error);
    else
        error = url + ": only local files play";
    if (!m_decoder) {
        logLine("FfmpegPlayback: cannot play " + error);
        // The caller hears of it as of any end, once it has had its turn.
        if (m_options.runLoop && !m_finishScheduled) {
            // Several failed opens before the run loop's turn still make one report.
            m_finishScheduled = true;
            m_finishTimer = m_options.runLoop->after(0, [this] {
                // The timer has fired; clearing its id first keeps the destructor from cancelling
                // it.
                m_finishTimer = 0;
                finish();
            });
        }
        return false;
    }
    m_decoder->setOutputSize(m_options.outputWidth, m_options.outputHeight);
    m_hasAudio = m_decoder->hasAudio();
    m_pausedTime = 0;
    // stopWorker left this true; a new worker would return at once. No lock is needed here because
    // no worker runs.
    m_quit = false;
    m_decodeEnded = false;
    m_decodeError.clear();
    m_videoEnd = 0;
    // Before the worker starts: this sets the decoder's audio rate and m_soundOn, and the worker
    // drops chunks that arrive while the sound is off.
    startSound();
    m_worker = std::thread([this] { decodeLoop(); });
    return true;
}

// Every early return leaves m_soundClock false, so the movie plays on the steady clock without
// sound.
void FfmpegPlayback::startSound() {
    engine::kit::System* system = engine::kit::System::fromSerial(m_systemSerial);
    // No output device: the kit said so when it started, and the pictures keep the steady clock.
    if (!m_hasAudio || !system || system->isFallback()) return;
    // Set before audioRate is read below, so that the stream and the decoded chunks agree on the
    // format.
    m_decoder->setAudioRate(system->getSampleRate());
    m_soundChannels = m_decoder->audioChannels();
    m_soundRate = m_decoder->audioRate();
    m_sound.clear();
    m_soundQueued = m_soundEmitted = 0;
    m_lastSoundTime = 0;
    // Must precede the stream: with it off, soundExhausted answers true, and a kit that asks while
    // creating the stream would find it already over.
    m_soundOn = true;
    engine::kit::Sound* sound = nullptr;
    engine::kit::Result result =
        system->createStream(std::make_unique<SoundSource>(*this, m_soundChannels, m_soundRate), m_name.c_str(),
                             engine::kit::kModeLoopOff, kSoundBufferFrames, &sound);
    engine::kit::Channel channel;
    if (result == engine::kit::kOk) {
        // Starts paused, so that the clock stands at 0 until play lets the channel run.
        result = system->playSound(-1, sound, true, &channel);
        // No member holds the sound yet, so releaseSound would not find it later.
        if (result != engine::kit::kOk) sound->release();
    }
    if (result != engine::kit::kOk) {
        logLine("FfmpegPlayback: " + m_name + " plays without its sound: " + engine::kit::resultText(result));
        // From here the worker drops decoded sound instead of piling up chunks that nobody reads.
        m_soundOn = false;
        return;
    }
    // Nothing the game plays takes its channel.
    channel.setPriority(0);
    m_kitSound = sound;
    m_channel = channel;
    m_soundClock = true;
}

void FfmpegPlayback::releaseSound() {
    // The serial lookup tells whether the kit still exists; once it is gone, m_kitSound is not
    // touched.
    if (m_kitSound && engine::kit::System::fromSerial(m_systemSerial)) m_kitSound->release();
    m_kitSound = nullptr;
    m_channel = {};
    m_soundClock = false;
    // Locked only after the kit's release, as a read made inside that call would need the same
    // mutex.
    std::lock_guard lock(m_mutex);
    m_soundOn = false;
    m_sound.clear();
    m_soundQueued = 0;
    // A worker held back by a full sound queue now has only the picture limit to wait for.
    m_changed.notify_all();
}

void FfmpegPlayback::checkSound() {
    if (!m_soundClock) return;
    bool playing = false;
    // Also what refills the stream when the frame loop does not.
    if (m_channel.isPlaying(&playing) == engine::kit::kOk && playing) return;
    // The channel ended (all of it played) or went with the kit: the steady clock
    // carries on from where the sound stood.
    double time = m_lastSoundTime;
    {
        std::lock_guard lock(m_mutex);
        // If everything was played, the clock stands at the end of what was handed out, even when
        // the last reading fell short: 480000 frames at 48000 give 10 s though m_lastSoundTime
        // says 9.98.
        if (soundOver() && m_soundRate > 0) time = std::max(time, static_cast<double>(m_soundEmitted) / m_soundRate);
    }
    releaseSound();
    // Sets the steady clock's zero so that time runs on without a jump: at a reading of 105 with
    // 10 s played it becomes 95. m_pausedTime serves the same purpose when the movie is paused.
    m_startedAt = now() - time;
    m_pausedTime = time;
}

bool FfmpegPlayback::soundOver() const {
    // m_mutex held. Over when nothing more will come and the silence reached the last picture.
    if (!m_soundOn) return true;
    // With pictures ending at 10 s and a rate of 48000, the sound is over only once 480000 frames,
    // silence included, were handed out.
    return m_decodeEnded && m_sound.empty() &&
           static_cast<int64_t>(m_soundEmitted) >= framesAt(m_videoEnd, m_soundRate);
}

// Fills `out` from the chunks in order, correcting each chunk's place once at its start, and
// returns fewer frames than asked, perhaps 0, when more sound is still to come. m_soundEmitted is
// the write position on the movie's time line, so every frame written, sound or silence, must
// advance it.
uint64_t FfmpegPlayback::readSound(float* out, uint64_t frames) {
    std::lock_guard lock(m_mutex);
    const auto channels = static_cast<uint64_t>(m_soundChannels);
    const auto rate = static_cast<double>(m_soundRate);
    const auto slack = static_cast<int64_t>(kSoundSlackSeconds * rate);
    const auto largestGap = static_cast<int64_t>(kSoundLargestGapSeconds * rate);
    uint64_t done = 0;
    const auto silence = [&](uint64_t count) {
        std::memset(out + done * channels, 0, count * channels * sizeof(float));
        done += count;
        m_soundEmitted += count;
    };
    while (done < frames && m_soundOn) {
        if (!m_sound.empty()) {
            SoundChunk& chunk = m_sound.front();
            const uint64_t length = chunk.samples.size() / channels;
            // Only an unread chunk is checked; once settled, the rest of it follows on without
            // another look at its time.
            if (chunk.timed && chunk.offset == 0) {
                // Positive when the chunk belongs later than the write position. At 48000, a chunk
                // for 2.0 s belongs at frame 96000; with 91200 emitted the gap is 4800 frames,
                // which become silence.
                const int64_t gap = framesAt(chunk.time, rate) - static_cast<int64_t>(m_soundEmitted);
                if (gap > slack && gap <= largestGap) {
                    silence(std::min(static_cast<uint64_t>(gap), frames - done));
                    // The chunk stays timed, because this read may end inside the gap; the next
                    // one works out what is left.
                    continue;
                }
                if (gap < -slack && gap >= -largestGap) {
                    // An overlap is skipped from the chunk's start: 2400 frames late drops its
                    // first 2400. A chunk of only 1024 is dropped whole, its count below being 0
                    // before it is popped.
                    chunk.offset = std::min(static_cast<uint64_t>(-gap), length);
                    // Skipped frames leave the queue as played ones do, or the worker would
                    // believe it still had sound ahead.
                    m_soundQueued -= chunk.offset;
                }
                chunk.timed = false;
            }
            const uint64_t count = std::min(length - chunk.offset, frames - done);
            std::memcpy(out + done * channels, chunk.samples.data() + chunk.offset * channels,
                        count * channels * sizeof(float));
            chunk.offset += count;
            done += count;
            m_soundEmitted += count;
            m_soundQueued -= count;
            if (chunk.offset >= length) m_sound.pop_front();
            continue;
        }
        // Nothing decoded, and the worker cannot bring sound before the pictures
        // move on (it waits for room for them, or it is done): silence carries the
        // clock to the last picture decoded. A worker still asleep but already
        // wanted (what this read took woke it) brings sound: wait for it, or its
        // chunks would come after silence in their place and be dropped.
        if (!m_decodeEnded && (!m_workerWaiting || workerWanted())) break;
        const auto end = static_cast<uint64_t>(std::max<int64_t>(framesAt(m_videoEnd, rate), 0));
        // Also keeps the unsigned subtraction below from wrapping.
        if (end <= m_soundEmitted) break;
        silence(std::min(end - m_soundEmitted, frames - done));
    }
    if (done > 0) m_changed.notify_all();
    return done;
}

uint64_t FfmpegPlayback::soundFramesQueued() const {
    uint32_t played = 0;
    if (m_channel.getPosition(&played) != engine::kit::kOk) return 0;
    std::lock_guard lock(m_mutex);
    // Emitted 8192 and played 2048 leaves 6144. The comparison keeps the unsigned result from
    // wrapping when the position is ahead.
    return m_soundEmitted > played ? m_soundEmitted - played : 0;
}

bool FfmpegPlayback::soundExhausted() const {
    std::lock_guard lock(m_mutex);
    return soundOver();
}

uint64_t FfmpegPlayback::soundFramesDecoded() const {
    std::lock_guard lock(m_mutex);
    return m_soundQueued;
}

size_t FfmpegPlayback::framesQueued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool FfmpegPlayback::decoderWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_workerWaiting;
}

// At a rate of 48000: from 24000 queued frames on the worker rests, whatever the pictures; below
// 4800 it goes on until 12 pictures wait; in between, or without sound, until 3 do.
bool FfmpegPlayback::workerWanted() const {
    if (m_soundOn) {
        const auto queued = static_cast<double>(m_soundQueued);
        if (queued >= kSoundMostSeconds * m_soundRate) return false;
        if (queued < kSoundAheadSeconds * m_soundRate && m_queue.size() < kMaxQueuedFramesWithSound) return true;
    }
    return m_queue.size() < kMaxQueuedFrames;
}

void FfmpegPlayback::decodeLoop() {
    MovieDecoder::VideoFrame frame;
    MovieDecoder::AudioChunk audio;
    // The pixels the worker holds go back to the kept pictures however it ends.
    struct GiveBack {
        MovieDecoder::VideoFrame& frame;
        ~GiveBack() { MovieDecoder::keepPicture(std::move(frame.rgba)); }
    } giveBack{frame};
    // The floor of 1 avoids a division by zero for a movie that gives no rate; 25 pictures a
    // second give 0.04 s.
    const double frameDuration = 1.0 / std::max(1.0, m_decoder->frameRate());
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // readSound reads this under the mutex to tell a worker that is stuck for room from
            // one that is busy and may yet bring sound.
            m_workerWaiting = true;
            m_changed.wait(lock, [this] { return m_quit || workerWanted(); });
            m_workerWaiting = false;
            if (m_quit) return;
        }
        // Decoded without the lock, so a slow step does not hold up update or the kit's reads.
        const MovieDecoder::Step step = m_decoder->next(frame, audio);
        std::lock_guard lock(m_mutex);
        if (step == MovieDecoder::Step::Audio) {
            // The kit's stream was created with one fixed format, so a chunk in any other is
            // dropped.
            if (m_soundOn && audio.channels == m_soundChannels && audio.rate == m_soundRate && !audio.samples.empty()) {
                // Counted in sample frames, not floats: 2048 floats in two channels are 1024.
                m_soundQueued += audio.samples.size() / static_cast<size_t>(m_soundChannels);
                m_sound.push_back({std::move(audio.samples), 0, audio.time, audio.timed});
                audio.samples = {};
            }
        } else if (step == MovieDecoder::Step::Video) {
            // The largest end seen, so a picture with an earlier time does not pull it back. At 25
            // a second, one at 9.96 ends at 10.0.
            m_videoEnd = std::max(m_videoEnd, frame.time + frameDuration);
            m_queue.push_back(std::move(frame));
            // The next picture goes into the pixels of one already shown, through the kept pictures.
            frame = {};
        } else if (step == MovieDecoder::Step::End || step == MovieDecoder::Step::Error) {
            if (step == MovieDecoder::Step::Error) m_decodeError = m_decoder->error();
            // Nobody is notified: only the worker waits on m_changed, and update and readSound
            // find the flag on their next call.
            m_decodeEnded = true;
            return;
        }
    }
}

void FfmpegPlayback::stopWorker() {
    {
        // Set under the mutex, so it cannot fall between the worker's check and its sleep; the
        // wake-up would be missed and the join would never return.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    // Not joinable when no worker was started or it was joined before, so repeated calls do no
    // harm. The mutex must be free here, as the worker needs it to leave.
    if (m_worker.joinable()) m_worker.join();
    for (MovieDecoder::VideoFrame& frame : m_queue) MovieDecoder::keepPicture(std::move(frame.rgba));
    m_queue.clear();
}

void FfmpegPlayback::play() {
    if (!m_decoder || m_finished || m_state == kPlaying) return;
    // Moves the steady clock's zero back by what was already played: paused at 3 s and resumed at
    // a reading of 50, it becomes 47.
    m_startedAt = now() - m_pausedTime;
    m_state = kPlaying;
    if (m_soundClock) m_channel.setPaused(false);
    if (m_options.runLoop && !m_tick) m_tick = m_options.runLoop->every(kTickPeriod, [this] { update(); });
    if (m_events.stateChanged) m_events.stateChanged();
    // Takes the first due picture now, not a tick later. It checks the state again, in case the
    // handler above has paused or stopped the movie.
    update();
}

void FfmpegPlayback::pause() {
    if (m_state != kPlaying) return;
    checkSound();
    // Read while m_state is still kPlaying; afterwards playbackTime would only return the old
    // m_pausedTime.
    m_pausedTime = playbackTime();
    m_state = kPaused;
    if (m_soundClock) m_channel.setPaused(true);
    if (m_tick && m_options.runLoop) m_options.runLoop->cancel(m_tick);
    m_tick = 0;
    if (m_events.stateChanged) m_events.stateChanged();
}

// Drops the sound and the queued pictures but keeps m_current, so draw can still show the last
// picture. "finished" is not reported from here.
void FfmpegPlayback::stop() {
    if (m_state == kStopped) return;
    checkSound();
    m_pausedTime = playbackTime();
    m_state = kStopped;
    if (m_tick && m_options.runLoop) m_options.runLoop->cancel(m_tick);
    m_tick = 0;
    releaseSound();
    stopWorker();
    if (m_events.stateChanged) m_events.stateChanged();
}

void FfmpegPlayback::update() {
    if (m_state != kPlaying) return;
    checkSound();
    // Asked before the lock, since it may call the kit.
    const double time = playbackTime();
    bool ended = false;
    std::string error;
    {
        std::lock_guard lock(m_mutex);
        bool took = false;
        // Takes every due picture and keeps the newest: at 0.09 s, pictures for 0.00, 0.04 and
        // 0.08 are all taken and counted, but only the last is left to upload.
        while (!m_queue.empty() && m_queue.front().time <= time) {
            if (m_current) MovieDecoder::keepPicture(std::move(m_current->rgba));
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_framesShown;
            took = true;
        }
        if (took) {
            m_uploaded = false;
            m_changed.notify_all();
        }
        ended = m_decodeEnded && m_queue.empty();
        error = m_decodeError;
    }
    if (!ended) return;
    // The last frame stays for its own duration.
    const double last = m_current ? m_current->time + 1.0 / std::max(1.0, m_decoder->frameRate()) : 0;
    if (time < last) return;
    if (!error.empty()) logLine("FfmpegPlayback: the movie ends early: " + error);
    m_pausedTime = time;
    m_state = kStopped;
    // The worker has already returned by itself; its thread is joined by a later stopWorker.
    releaseSound();
    if (m_tick && m_options.runLoop) m_options.runLoop->cancel(m_tick);
    m_tick = 0;
    if (m_events.stateChanged) m_events.stateChanged();
    finish();
}

void FfmpegPlayback::finish() {
    if (m_finished) return;
    // Set before the callback, so a call back into the playback cannot report the end twice.
    m_finished = true;
    if (m_events.finished) m_events.finished();
}

// A 1920 x 1080 frame in a 1024 x 768 view: aspect fit scales by 0.533 to 1024 x 576 at (0, 96);
// aspect fill scales by 0.711 to about 1365 x 768 with x near -171, cut at both sides. Any mode
// not named here keeps the frame's own size, centred.
void FfmpegPlayback::frameRect(int mode, int frameWidth, int frameHeight, float width, float height, float out[4]) {
    float w = static_cast<float>(frameWidth), h = static_cast<float>(frameHeight);
    if (mode == kScaleFill) {
        w = width;
        h = height;
    } else if (mode == kScaleAspectFit || mode == kScaleAspectFill) {
        const float sx = width / w, sy = height / h;
        const float scale = mode == kScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        w *= scale;
        h *= scale;
    }
    out[0] = (width - w) / 2;
    out[1] = (height - h) / 2;
    out[2] = w;
    out[3] = h;
}

void FfmpegPlayback::uploadFrame() {
    if (!m_current || m_uploaded) return;
    if (!m_texture) ENGINE_GL(glGenTextures, 1, &m_texture);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, m_texture);
    // Storage is allocated only for a new size; pictures of the same size overwrite it in place.
    if (m_current->width != m_textureWidth || m_current->height != m_textureHeight) {
        // The default minifying filter wants mipmaps, which this texture lacks, and ES 2.0 takes
        // sizes that are not powers of two only with clamped edges.
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, m_current->width, m_current->height, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, m_current->rgba.data());
        m_textureWidth = m_current->width;
        m_textureHeight = m_current->height;
    } else {
        ENGINE_GL(glTexSubImage2D, GL_TEXTURE_2D, 0, 0, 0, m_current->width, m_current->height, GL_RGBA,
                  GL_UNSIGNED_BYTE, m_current->rgba.data());
    }
    m_uploaded = true;
}

void FfmpegPlayback::draw(int pixelWidth, int pixelHeight) {
    // Nothing before the first frame: a movie that never plays leaves the screen as it was.
    if (!m_shown || !m_current || pixelWidth <= 0 || pixelHeight <= 0) return;
    const bool es1 = engine::gl::api().apiVersion == 1;
    // Linked on the first draw, when a context is current; after a failure the next draw tries
    // again.
    if (!es1 && !m_program) {
        m_program = engine::gl::linkSimpleProgram(kVertexShader, kFragmentShader, {"a_position", "a_texCoord"},
                                                  "FfmpegPlayback");
        if (!m_program) return;
    }
    uploadFrame();
    ENGINE_GL(glViewport, 0, 0, pixelWidth, pixelHeight);
    ENGINE_GL(glDisable, GL_DEPTH_TEST);
    ENGINE_GL(glDisable, GL_SCISSOR_TEST);
    ENGINE_GL(glDisable, GL_CULL_FACE);
    ENGINE_GL(glEnable, GL_BLEND);
    ENGINE_GL(glBlendFunc, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The quads come from client memory; with a buffer bound, their pointers would be read as
    // offsets into it.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glActiveTexture, GL_TEXTURE0);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, m_texture);
    // Clip-space rectangles (x, y, w, h): the bars cover the whole view in black.
    float frame[4] = {0, 0, 0, 0};
    if (m_current) {
        float rect[4];
        const float w = static_cast<float>(pixelWidth), h = static_cast<float>(pixelHeight);
        frameRect(m_scalingMode, m_current->width, m_current->height, w, h, rect);
        // From pixels with y down to clip space with y up; the texture's row 0 is the top.
        frame[0] = rect[0] / w * 2 - 1;
        // The rectangle's lower edge, as y turns over. For the 1024 x 576 frame at (0, 96) in 1024
        // x 768: x -1, y 1 - 672 / 768 * 2 = -0.75, width 2, height 1.5.
        frame[1] = 1 - (rect[1] + rect[3]) / h * 2;
        frame[2] = rect[2] / w * 2;
        frame[3] = rect[3] / h * 2;
    }
    const float bars[4] = {-1, -1, 2, 2};
    if (es1)
        drawQuadsES1(bars, m_current ? frame : nullptr);
    else
        drawQuadsES2(bars, m_current ? frame : nullptr);
}

namespace {

// A unit quad as a strip: positions, then texture coordinates with row 0 at the top.
void unitQuad(const float rect[4], float positions[8]) {
    // Lower left, upper left, lower right, upper right: the order in which a strip of four makes
    // two triangles that fill the rectangle.
    const float corners[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        positions[2 * i] = rect[0] + corners[2 * i] * rect[2];
        positions[2 * i + 1] = rect[1] + corners[2 * i + 1] * rect[3];
    }
}
// Matches the corners above one by one; the lower ones get 1, the picture's last row.
constexpr float kQuadTexCoords[8] = {0, 1, 0, 0, 1, 1, 1, 0};

}  // namespace

void FfmpegPlayback::drawQuadsES2(const float bars[4], const float* frame) {
    ENGINE_GL(glUseProgram, m_program);
    // Index 0 is the position and 1 the texture coordinate, the order in which draw names them to
    // linkSimpleProgram.
    ENGINE_GL(glEnableVertexAttribArray, 0);
    ENGINE_GL(glEnableVertexAttribArray, 1);
    ENGINE_GL(glUniform1i, ENGINE_GL(glGetUniformLocation, m_program, "u_texture"), 0);
    ENGINE_GL(glUniform1f, ENGINE_GL(glGetUniformLocation, m_program, "u_alpha"), m_alpha);
    const GLint texturedLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_textured");
    float positions[8];
    ENGINE_GL(glVertexAttribPointer, 1, 2, GL_FLOAT, GL_FALSE, 0, kQuadTexCoords);
    unitQuad(bars, positions);
    ENGINE_GL(glVertexAttribPointer, 0, 2, GL_FLOAT, GL_FALSE, 0, positions);
    ENGINE_GL(glUniform1f, texturedLocation, 0.0f);
    ENGINE_GL(glDrawArrays, GL_TRIANGLE_STRIP, 0, 4);
    if (frame) {
        // The array can be reused because glDrawArrays has already read the client memory for the
        // bars.
        unitQuad(frame, positions);
        ENGINE_GL(glVertexAttribPointer, 0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        ENGINE_GL(glUniform1f, texturedLocation, 1.0f);
        ENGINE_GL(glDrawArrays, GL_TRIANGLE_STRIP, 0, 4);
    }
    // The pointers lead into this function's stack, so no later draw may find the arrays enabled.
    ENGINE_GL(glDisableVertexAttribArray, 0);
    ENGINE_GL(glDisableVertexAttribArray, 1);
}

void FfmpegPlayback::drawQuadsES1(const float bars[4], const float* frame) {
    // With both matrices at identity the fixed pipeline takes the clip-space positions unchanged,
    // as the vertex shader does.
    ENGINE_GL(glMatrixMode, GL_PROJECTION);
    ENGINE_GL(glLoadIdentity);
    ENGINE_GL(glMatrixMode, GL_MODELVIEW);
    ENGINE_GL(glLoadIdentity);
    ENGINE_GL(glEnableClientState, GL_VERTEX_ARRAY);
    // An enabled colour array would override the glColor4f calls that carry the black and the
    // opacity.
    ENGINE_GL(glDisableClientState, GL_COLOR_ARRAY);
    ENGINE_GL(glDisableClientState, GL_NORMAL_ARRAY);
    float positions[8];
    unitQuad(bars, positions);
    ENGINE_GL(glDisable, GL_TEXTURE_2D);
    ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
    ENGINE_GL(glColor4f, 0.0f, 0.0f, 0.0f, m_alpha);
    ENGINE_GL(glVertexPointer, 2, GL_FLOAT, 0, positions);
    ENGINE_GL(glDrawArrays, GL_TRIANGLE_STRIP, 0, 4);
    if (frame) {
        unitQuad(frame, positions);
        ENGINE_GL(glEnable, GL_TEXTURE_2D);
        // Multiplies the texture by the current colour, so white at m_alpha keeps the picture's
        // colours and applies the view's opacity.
        ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        ENGINE_GL(glEnableClientState, GL_TEXTURE_COORD_ARRAY);
        ENGINE_GL(glTexCoordPointer, 2, GL_FLOAT, 0, kQuadTexCoords);
        ENGINE_GL(glColor4f, 1.0f, 1.0f, 1.0f, m_alpha);
        ENGINE_GL(glVertexPointer, 2, GL_FLOAT, 0, positions);
        ENGINE_GL(glDrawArrays, GL_TRIANGLE_STRIP, 0, 4);
        ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
        ENGINE_GL(glDisable, GL_TEXTURE_2D);
    }
    ENGINE_GL(glDisableClientState, GL_VERTEX_ARRAY);
    // The current colour outlasts this call and would tint or fade whatever is drawn next.
    ENGINE_GL(glColor4f, 1.0f, 1.0f, 1.0f, 1.0f);
}

void FfmpegPlayback::releaseGL() {
    if (m_texture) engine::gl::deleteObject(engine::gl::ObjectKind::Texture, m_texture);
    if (m_program) engine::gl::deleteObject(engine::gl::ObjectKind::Program, m_program);
    // Everything is reset so that a later draw can start again: the zero size makes uploadFrame
    // allocate storage for the new texture, and the cleared flag sends m_current once more.
    m_texture = m_program = 0;
    m_textureWidth = m_textureHeight = 0;
    m_uploaded = false;
}

}  // namespace fw::media
