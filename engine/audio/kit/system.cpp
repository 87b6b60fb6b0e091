// The kit over OpenAL Soft. Every entry point makes the system's context current
// first: a process may hold more than one system (tests compare against a second
// device), and OpenAL's current context is process-wide.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/kit/decoder.h"
#include "engine/audio/kit/kit.h"
#include "engine/foundation/log.h"

ENGINE_CLASS_IMPL(engine::kit::ChannelGroup, engine::class_base)

namespace engine::kit {
namespace {

// Stream queue: four buffers of kStreamBufferFrames, about 0.75 s at 44.1 kHz.
constexpr int kQueueBuffers = 4;

// Holds plain pointers without owning them: the constructor of System adds itself and the
// destructor takes itself out. Channel handles reach their system through this list, so a handle
// kept after the system was released finds nothing instead of following a dead pointer.
std::vector<System*>& liveSystems() {
    static std::vector<System*> s_systems;
    return s_systems;
}

// Counting starts at 1, because serial 0 belongs to a default-made Channel and `fromSerial`
// answers null for it. A new system gets a fresh number, so handles of a released one do not match
// it.
uint32_t nextSerial() {
    static uint32_t s_serial = 0;
    return ++s_serial;
}

ALenum formatFor(int channels) { return channels == 2 ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32; }

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Atomic, so the clock can be swapped while another thread reads it. `nowSeconds` loads the
// pointer at each call, and a swap takes effect at the next reading.
std::atomic<double (*)()> s_mixClock{&steadySeconds};

double nowSeconds() { return s_mixClock.load()(); }

// ALSA's error handler type; declared here, as the library is only loaded here.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
// Takes the arguments ALSA passes and drops them, which is what keeps its messages off the error
// output.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A machine without a sound card is a normal place to run, and the system says
// so in one line. Unless the user asked for OpenAL Soft's log (ALSOFT_LOGLEVEL),
// its error lines and those of ALSA, which it loads to look for a card, are
// turned off before the first device is asked for. OpenAL Soft reads its log
// level once, at its first call.
void quietenOutputLibraries() {
    // The initialiser of a function-local static runs once per process, so later calls cost
    // nothing and the environment is not touched again. Returning early when ALSOFT_LOGLEVEL is
    // set leaves the ALSA handler alone too.
    static const bool s_done = [] {
        if (std::getenv("ALSOFT_LOGLEVEL")) return true;
        ::setenv("ALSOFT_LOGLEVEL", "0", 0);
        // The same library OpenAL Soft loads, so the handler is the one it meets;
        // kept loaded, so that the handler stays set.
        if (void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL)) {
            using SetHandler = int (*)(AlsaErrorHandler);
            // The symbol is looked up at run time, so the program does not link against ALSA;
            // where the library or the symbol is absent the step is skipped.
            if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
                set(&ignoreAlsaError);
        }
        return true;
    }();
    (void)s_done;
}

}  // namespace

const char* resultText(int32_t code) {
    switch (code) {
        case kOk: return "No errors.";
        case kErrChannelAlloc: return "No free channel: every channel plays something more important.";
        case kErrFileNotFound: return "File not found. ";
        case kErrFormat: return "Unsupported file or audio format. ";
        case kErrInvalidHandle: return "An invalid object handle was used. ";
        case kErrInvalidParam: return "Invalid parameter.";
        case kErrMemory: return "Not enough memory or resources. ";
        case kErrNotInitialized: return "The sound system is not initialised.";
        case kErrOutputInit: return "The audio output could not be opened.";
        default: return "Unknown error.";
    }
}

Result isOtherAudioPlaying(bool* playing) {
    if (!playing) return kErrInvalidParam;
    *playing = false;
    return kOk;
}

Result restartOutput(int /*mode*/) { return kOk; }

// System --------------------------------------------------------------------

System::System() : m_serial(nextSerial()) { liveSystems().push_back(this); }

System::~System() {
    auto& live = liveSystems();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// The first half of resolving a channel handle; `lookup` does the second, with index and
// generation. A linear search is enough for the handful of systems a process holds.
System* System::fromSerial(uint32_t serial) {
    if (serial == 0) return nullptr;
    for (System* system : liveSystems())
        if (system->m_serial == serial) return system;
    return nullptr;
}

Result System::create(System** system) {
    if (!system) return kErrInvalidParam;
    *system = new System;
    return kOk;
}

Result System::setOutput(Output output) {
    if (m_initialized) return kErrInvalidParam;
    m_output = output;
    return kOk;
}

Result System::setDSPBufferSize(uint32_t length, int count) {
    if (m_initialized || length == 0 || count <= 0) return kErrInvalidParam;
    m_periodFrames = length;
    m_periodCount = count;
    return kOk;
}

Result System::getDSPBufferSize(uint32_t* length, int* count) const {
    if (length) *length = m_periodFrames;
    if (count) *count = m_periodCount;
    return kOk;
}

// Context switches are process-wide, so the call is made only when another context is current.
// Before `openDevice` succeeded m_context is null and nothing happens.
void System::makeCurrent() const {
    if (m_context && alcGetCurrentContext() != m_context) alcMakeContextCurrent(static_cast<ALCcontext*>(m_context));
}

// Tries the system's device first when the output is Default, and falls through to the loopback
// device when that cannot be opened or gives no context. On success m_device and m_context are
// both set; on failure neither is, and a device opened on the way is closed again.
Result System::openDevice() {
    std::vector<ALCint> attributes;
    // HRTF and the output limiter are switched off so that the mixer neither filters the sounds
    // for headphones nor turns the mix down when it gets loud. The list is left without its
    // closing 0 here, because both branches below still append to it.
    attributes.insert(attributes.end(),
                      {ALC_FREQUENCY, m_sampleRate, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE});
    // The slots do not exist yet, so the wanted number is read from the capacity that `init`
    // reserved just before. `reserve` may give more than was asked for, never less.
    const ALCint sources = static_cast<ALCint>(m_slots.capacity());
    attributes.insert(attributes.end(), {ALC_MONO_SOURCES, sources, ALC_STEREO_SOURCES, 0});

    ALCdevice* device = nullptr;
    quietenOutputLibraries();
    if (m_output == Output::Default) {
        // A copy, because the refresh rate and the closing 0 belong to the real device only. If it
        // fails, the loopback path must still find `attributes` open at the end to add its render
        // format.
        std::vector<ALCint> own = attributes;
        // The period the caller asked for, as a refresh rate of the mixer.
        if (m_periodFrames > 0)
            own.insert(own.end(), {ALC_REFRESH, m_sampleRate / static_cast<ALCint>(m_periodFrames)});
        own.push_back(0);
        device = alcOpenDevice(nullptr);
        if (device) {
            ALCcontext* context = alcCreateContext(device, own.data());
            if (context) {
                m_device = device;
                m_context = context;
                return kOk;
            }
            alcCloseDevice(device);
        }
        dbg::print("audio: no output device, sounds are silent");
        m_fallback = true;
    }
    // Reached for Output::Loopback and for the fallback alike. The extension is asked for on the
    // null device, since no device is open at this point.
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return kErrOutputInit;
    device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) return kErrOutputInit;
    if (!alcIsRenderFormatSupportedSOFT(device, m_sampleRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        alcCloseDevice(device);
        return kErrOutputInit;
    }
    // A loopback context needs its render format named: stereo floats, the layout that
    // `renderSamples` and the discard buffer in `update` count on. The final 0 closes the
    // attribute list.
    attributes.insert(attributes.end(),
                      {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, 0});
    ALCcontext* context = alcCreateContext(device, attributes.data());
    if (!context) {
        alcCloseDevice(device);
        return kErrOutputInit;
    }
    m_device = device;
    m_context = context;
    // The fallback measures elapsed time from here; without it the first `update` would take the
    // whole clock reading as time to mix.
    m_lastRenderTime = nowSeconds();
    return kOk;
}

// Opens the output, then creates sources until the wanted number is reached or the device refuses.
// Fewer than asked is still a success and callers read the real number from `getChannelsGranted`;
// none at all is kErrOutputInit. m_initialized is set last, so the other entry points refuse work
// until the master group and the slots exist.
Result System::init(int maxChannels, uint32_t /*flags*/, void* /*extraDriverData*/) {
    if (m_initialized || maxChannels <= 0 || maxChannels > 4096) return kErrInvalidParam;
    m_slots.reserve(static_cast<size_t>(maxChannels));
    if (Result opened = openDevice(); opened != kOk) return opened;
    makeCurrent();
    // Clears an error left from earlier calls. AL keeps the first error until it is read, and a
    // stale one would make the check after the first `alGenSources` look like a refusal.
    alGetError();
    for (int i = 0; i < maxChannels; ++i) {
        ALuint source = 0;
        alGenSources(1, &source);
        if (alGetError() != AL_NO_ERROR) break;
        // Placed at the listener with no distance falloff, a source plays at its gain alone: a
        // mono sound is neither panned nor attenuated.
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        Slot slot;
        slot.source = source;
        m_slots.push_back(slot);
    }
    if (static_cast<int>(m_slots.size()) < maxChannels)
        dbg::print("sound kit: asked for %d channels, the output grants %d", maxChannels,
                   static_cast<int>(m_slots.size()));
    if (m_slots.empty()) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(static_cast<ALCcontext*>(m_context));
        alcCloseDevice(static_cast<ALCdevice*>(m_device));
        m_context = m_device = nullptr;
        return kErrOutputInit;
    }
    m_master = new ChannelGroup(this, "master");
    // Reserved for the worst case, one entry per slot, so a group change does not allocate while
    // it gathers its sources.
    m_pauseList.reserve(m_slots.size());
    m_playList.reserve(m_slots.size());
    m_initialized = true;
    return kOk;
}

// Counts channels that hold a slot, paused ones included. A sound that has run out still counts
// until `update` or `isPlaying` notices and ends its channel.
int System::getChannelsPlaying() const {
    int count = 0;
    for (const Slot& slot : m_slots) count += slot.active ? 1 : 0;
    return count;
}

// `out` must have room for two floats per frame. Mixing does not refill streams: with full-size
// buffers a stream holds at most 4 x 8192 = 32768 frames, so longer renders have to be split with
// calls to `update` in between. The silent fallback is refused too, because m_output stays Default
// there and `update` does its mixing.
Result System::renderSamples(float* out, uint32_t frames) {
    if (!m_initialized) return kErrNotInitialized;
    if (m_output != Output::Loopback || !out) return kErrInvalidParam;
    makeCurrent();
    alcRenderSamplesSOFT(static_cast<ALCdevice*>(m_device), out, static_cast<ALCsizei>(frames));
    return kOk;
}

Result System::update() {
    if (!m_initialized) return kErrNotInitialized;
    makeCurrent();
    if (m_fallback) {
        // Nothing pulls the silent device: mix what the clock says has passed, so
        // sounds end and streams move on as they would on a real output. A reading
        // behind the last (a clock put back) mixes nothing, and a stall half a second.
        const double now = nowSeconds();
        const double elapsed = std::clamp(now - m_lastRenderTime, 0.0, 0.5);
        m_lastRenderTime = now;
        const auto frames = static_cast<uint32_t>(elapsed * m_sampleRate);
        if (frames > 0) {
            // Two floats per stereo frame. The buffer is a member so that its memory is reused
            // from one update to the next.
            m_discard.resize(static_cast<size_t>(frames) * 2);
            alcRenderSamplesSOFT(static_cast<ALCdevice*>(m_device), m_discard.data(), static_cast<ALCsizei>(frames));
        }
    }
    // `updateSlot` may end a channel in the middle of this loop. That is harmless to the
    // iteration, as ending clears the slot in place and the vector keeps its size.
    for (Slot& slot : m_slots)
        if (slot.active) updateSlot(slot);
    return kOk;
}

void System::applyGain(Slot& slot) {
    const float group = slot.group ? slot.group->effectiveVolume() : 1.0f;
    alSourcef(slot.source, AL_GAIN, std::clamp(slot.volume * group, 0.0f, 1.0f));
}

// Compares the wanted pause state with the one AL was last given and records the new one, so the
// caller must carry out the returned action. Returning it instead of calling AL lets
// `onGroupChanged` gather many sources into one call, while `applyPause` acts on a single source.
System::SourceAction System::pauseAction(Slot& slot) {
    const bool paused = slot.paused || (slot.group && slot.group->effectivePaused());
    if (paused == slot.alPaused) return SourceAction::None;
    slot.alPaused = paused;
    // A channel that was never played has nothing to pause. Its source is still in the initial
    // state and simply stays there until the first Play.
    if (paused) return slot.started ? SourceAction::Pause : SourceAction::None;
    ALint state = AL_INITIAL;
    alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
    // A stopped sound has ended (update reaps it); a stopped stream ran dry and
    // update refills and restarts it, unless it already holds fresh buffers.
    const bool play = state != AL_STOPPED || !slot.started || slot.pendingPlay;
    slot.pendingPlay = false;
    slot.started = true;
    return play ? SourceAction::Play : SourceAction::None;
}

void System::applyPause(Slot& slot) {
    switch (pauseAction(slot)) {
        case SourceAction::Pause: alSourcePause(slot.source); break;
        case SourceAction::Play: alSourcePlay(slot.source); break;
        case SourceAction::None: break;
    }
}

// Decides whether AL should wrap around at the end of the pass now playing. With loopCount 2 the
// flag is on while passesDone is 0 or 1 and goes off at 2, so the sound is heard three times.
// Streams return at once: their passes are queued one after another by `refillStream`, and AL
// looping would repeat the queue instead.
void System::applyLooping(Slot& slot) {
    if (slot.sound->isStream()) return;
    const bool again = slot.loopCount < 0 || slot.passesDone < slot.loopCount;
    alSourcei(slot.source, AL_LOOPING, again ? AL_TRUE : AL_FALSE);
}

// Works in two halves: played buffers are unqueued and marked free, then free buffers are filled
// from the decoder and queued. passesDone of a stream therefore counts passes the decoder has
// begun, which may be ahead of what is heard. The loop ends when no buffer is free, the decoder is
// finished, or it has nothing to give yet.
bool System::refillStream(Slot& slot) {
    Sound& sound = *slot.sound;
    ALint processed = 0;
    alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
    // AL hands buffers back in the order they were queued, so the front of m_queueOrder names the
    // one just returned. The two must stay in step, or frames would be credited to the wrong
    // buffer.
    for (ALint i = 0; i < processed && !sound.m_queueOrder.empty(); ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(slot.source, 1, &buffer);
        const size_t b = sound.m_queueOrder.front();
        sound.m_queueOrder.erase(sound.m_queueOrder.begin());
        slot.framesDone += sound.m_queueFrames[b];
        sound.m_queueFrames[b] = 0;
    }
    bool queued = false;
    std::vector<float>& samples = m_scratch;
    // Sized for the largest stereo buffer whatever the stream's own size, since streams of the
    // system share this scratch memory one after another.
    samples.resize(static_cast<size_t>(kStreamBufferFrames) * 2);
    const uint64_t bufferFrames = sound.m_bufferFrames;
    // A source fed while it plays may have nothing yet: the rest waits for the next update.
    bool waiting = false;
    while (!sound.m_decoderEnded && !waiting) {
        const auto free = std::find(sound.m_queueFrames.begin(), sound.m_queueFrames.end(), 0u);
        if (free == sound.m_queueFrames.end()) break;
        const auto b = static_cast<size_t>(free - sound.m_queueFrames.begin());
        // The next pass starts in a buffer of its own. For 10000 frames, a loop count of 1 and
        // 8192-frame buffers, the queue becomes 8192 and 1808 for pass 0, then 8192 and 1808 for
        // pass 1. When the next buffer comes free, passesDone is 1, no pass is left and the
        // decoder is marked ended.
        if (sound.m_atEnd) {
            const bool again = slot.loopCount < 0 || slot.passesDone < slot.loopCount;
            // A pass that gave nothing cannot loop: it would spin here.
            if (!again || sound.m_passFrames == 0 || !sound.m_decoder->rewind()) {
                sound.m_decoderEnded = true;
                break;
            }
            ++slot.passesDone;
            ++sound.m_passIndex;
            sound.m_passFrames = 0;
            sound.m_atEnd = false;
        }
        uint64_t filled = 0;
        while (filled < bufferFrames) {
            const uint64_t got = sound.m_decoder->read(
                samples.data() + filled * static_cast<uint64_t>(sound.m_channels), bufferFrames - filled);
            // Zero frames mean either the end of the pass or a source with nothing ready, and
            // `exhausted` tells them apart. What was read before that is still queued as a short
            // buffer.
            if (got == 0) {
                if (sound.m_decoder->exhausted())
                    sound.m_atEnd = true;
                else
                    waiting = true;
                break;
            }
            filled += got;
        }
        sound.m_passFrames += filled;
        // Happens when a pass ends exactly on a buffer boundary, or when the source has nothing
        // yet. The buffer stays free: after an end the loop comes round to start the next pass,
        // after a wait it leaves.
        if (filled == 0) continue;
        alBufferData(sound.m_queueBuffers[b], formatFor(sound.m_channels), samples.data(),
                     static_cast<ALsizei>(filled * static_cast<uint64_t>(sound.m_channels) * sizeof(float)),
                     sound.m_rate);
        alSourceQueueBuffers(slot.source, 1, &sound.m_queueBuffers[b]);
        sound.m_queueFrames[b] = static_cast<uint32_t>(filled);
        sound.m_queuePass[b] = sound.m_passIndex;
        sound.m_queueOrder.push_back(b);
        queued = true;
    }
    return queued;
}

// The slot's loopCount and passesDone must be set before this call, because the refill at the end
// reads them and may already queue further passes. It does not start the source; that is left to
// the pause logic.
void System::restartStream(Slot& slot) {
    Sound& sound = *slot.sound;
    // Back to the initial state: on a stopped source every buffer counts as processed.
    alSourceRewind(slot.source);
    // Detaches the whole queue at once, which AL permits on a source that is neither playing nor
    // paused. After it the buffers can be filled again, so the bookkeeping below marks them free.
    alSourcei(slot.source, AL_BUFFER, 0);
    std::fill(sound.m_queueFrames.begin(), sound.m_queueFrames.end(), 0u);
    sound.m_queueOrder.clear();
    sound.m_decoderEnded = false;
    sound.m_atEnd = false;
    sound.m_passIndex = 0;
    sound.m_passFrames = 0;
    slot.framesDone = 0;
    // A decoder that cannot seek goes on from where it is (a fresh one is at its start).
    sound.m_decoder->rewind();
    refillStream(slot);
}

// The decoder runs ahead of the ear, so a lower loop count may come when too many passes are
// queued. Passes are compared by the index stored per buffer, counted from the one at the front of
// the queue.
void System::trimStream(Slot& slot) {
    Sound& sound = *slot.sound;
    if (sound.m_queueOrder.empty()) return;
    const uint32_t current = sound.m_queuePass[sound.m_queueOrder.front()];
    const uint32_t queuedLast = sound.m_queuePass[sound.m_queueOrder.back()];
    // Passes already queued beyond the current one count as loops done.
    if (slot.loopCount < 0) return;
    // With passes 3, 4, 5 and 6 queued and a count of 1, the last wanted pass is 4 and the buffers
    // of 5 and 6 must go. With a count of 5 the last is 8, so the queue stays and passesDone
    // becomes 3, leaving two passes to decode.
    const uint32_t last = current + static_cast<uint32_t>(slot.loopCount);
    if (queuedLast <= last) {
        slot.passesDone = static_cast<int>(queuedLast - current);
        return;
    }
    ALint offset = 0;
    ALint state = AL_INITIAL;
    alGetSourcei(slot.source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
    // A dry stream's queue is all played; the decoder just stops at the pass end.
    if (state == AL_STOPPED) {
        slot.passesDone = slot.loopCount;
        return;
    }
    // A playing source cannot give back unplayed buffers: stop, requeue what
    // stays and carry on from the same sample, all between two mixes.
    alSourceStop(slot.source);
    // The offset and state were read before the stop, since stopping loses both. Clearing
    // AL_BUFFER empties the queue and gives the buffers back with their samples intact, so those
    // that stay are queued again without decoding.
    alSourcei(slot.source, AL_BUFFER, 0);
    std::vector<size_t> keep;
    for (size_t b : sound.m_queueOrder) {
        if (sound.m_queuePass[b] <= last) {
            keep.push_back(b);
            alSourceQueueBuffers(slot.source, 1, &sound.m_queueBuffers[b]);
        } else {
            sound.m_queueFrames[b] = 0;
        }
    }
    sound.m_queueOrder = keep;
    // On a source that is not playing the offset is kept and takes effect at the next play. A
    // paused source is played and paused again at once, to return to the paused state at that
    // position.
    alSourcei(slot.source, AL_SAMPLE_OFFSET, offset);
    if (state == AL_PLAYING || state == AL_PAUSED) alSourcePlay(slot.source);
    if (state == AL_PAUSED) alSourcePause(slot.source);
    // The last pass kept is wholly queued: the decoder has nothing more to give.
    sound.m_passIndex = last;
    sound.m_atEnd = true;
    slot.passesDone = slot.loopCount;
}

// Called by `update` for each active slot and by `isPlaying` for one. A sound in memory has its
// passes counted and ends when its source stops; a stream is refilled first, and a stopped source
// is then either started again or ended. The slot may be inactive on return, with its sound
// pointer cleared.
void System::updateSlot(Slot& slot) {
    Sound& sound = *slot.sound;
    ALint state = AL_INITIAL;
    if (!sound.isStream()) {
        if (!slot.started) return;
        alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
        if (slot.loopCount > 0 && slot.passesDone < slot.loopCount) {
            // Offset readings of 43000 and then 500 mean that a pass was completed. `applyLooping`
            // must follow at once: when the last pass has begun, AL's loop flag has to go off
            // before that pass ends, or the sound would go round again.
            ALint offset = 0;
            alGetSourcei(slot.source, AL_SAMPLE_OFFSET, &offset);
            // The offset only goes back when a pass ended and the next began.
            if (offset < slot.lastOffset) {
                ++slot.passesDone;
                applyLooping(slot);
            }
            slot.lastOffset = offset;
        }
        if (state == AL_STOPPED) endSlot(slot);
        return;
    }
    // On a stopped source every queued buffer counts as processed: the fresh
    // ones of a dry stream waiting for its unpause must stay queued.
    if (!slot.pendingPlay) refillStream(slot);
    alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
    if (state != AL_STOPPED) return;
    ALint queued = 0;
    alGetSourcei(slot.source, AL_BUFFERS_QUEUED, &queued);
    if (queued > 0) {
        // Ran dry because updates stalled: carry on with what was just queued.
        if (slot.alPaused) {
            slot.pendingPlay = true;
        } else {
            alSourcePlay(slot.source);
            slot.pendingPlay = false;
        }
        return;
    }
    // An empty queue alone does not end the channel. While the decoder has not ended, its source
    // may just be waiting for data, and a later update queues it and starts playback again.
    if (sound.m_decoderEnded) endSlot(slot);
}

// The single way a channel ends, whether it finished, was stopped or stolen, or lost its sound.
// The source stops first, as AL refuses a change of buffer while it plays. Detaching the buffers
// matters to the sound as well: AL will not delete a buffer that a source still uses.
void System::endSlot(Slot& slot) {
    alSourceStop(slot.source);
    alSourcei(slot.source, AL_BUFFER, 0);
    alSourcei(slot.source, AL_LOOPING, AL_FALSE);
    if (slot.sound && slot.sound->isStream()) {
        std::fill(slot.sound->m_queueFrames.begin(), slot.sound->m_queueFrames.end(), 0u);
        slot.sound->m_queueOrder.clear();
    }
    slot.active = false;
    slot.started = false;
    slot.alPaused = true;
    slot.pendingPlay = false;
    slot.sound = nullptr;
    slot.group = nullptr;
    // Makes the handles given out for this channel stale. Zero is skipped on wrap-around because a
    // default-made Channel carries generation 0.
    if (++slot.generation == 0) slot.generation = 1;
}

// Expects the handle's serial to have been matched by `fromSerial` already. The pointer refers
// into m_slots, whose size stays fixed between `init` and `release`. An inactive slot is refused
// even when the generation fits.
System::Slot* System::lookup(const Channel& channel) {
    if (channel.index >= m_slots.size()) return nullptr;
    Slot& slot = m_slots[channel.index];
    if (!slot.active || slot.generation != channel.generation) return nullptr;
    return &slot;
}

// Picks a slot, resets it, attaches the sound and lets `applyPause` start it unless it is to begin
// paused. A given channelIndex takes that slot whatever it plays, with no look at priorities; -1
// searches. `channel` is cleared first, so a failed call leaves no old handle in it.
Result System::playSound(int channelIndex, Sound* sound, bool paused, Channel* channel) {
    if (channel) *channel = Channel();
    if (!m_initialized) return kErrNotInitialized;
    if (!sound || sound->m_system != this) return kErrInvalidParam;
    if (channelIndex >= static_cast<int>(m_slots.size()) || channelIndex < -1) return kErrInvalidParam;
    makeCurrent();

    // A stream plays on one channel at a time: starting it again restarts it.
    if (sound->isStream())
        for (Slot& other : m_slots)
            if (other.active && other.sound == sound) endSlot(other);

    Slot* slot = nullptr;
    if (channelIndex >= 0) {
        slot = &m_slots[static_cast<size_t>(channelIndex)];
    } else {
        for (Slot& candidate : m_slots)
            if (!candidate.active) {
                slot = &candidate;
                break;
            }
        if (!slot) {
            // The least important channel goes (the highest priority number, the
            // oldest among equals), unless it matters more than the new one.
            for (Slot& candidate : m_slots)
                if (!slot || candidate.priority > slot->priority ||
                    (candidate.priority == slot->priority && candidate.order < slot->order))
                    slot = &candidate;
            // The new channel counts as priority 128. Among busy channels at 100, 128 and 200 the
            // one at 200 goes; when each is below 128, such as 100, the call fails. An equal 128
            // is given up, so the newer sound wins a tie.
            if (slot->priority < kDefaultPriority) return kErrChannelAlloc;
        }
    }
    if (slot->active) endSlot(*slot);

    slot->active = true;
    slot->started = false;
    // Matches a source that is not playing. With `paused` false, the `applyPause` below sees a
    // difference and starts it; with true it sees none, and the slot waits unstarted.
    slot->alPaused = true;
    slot->paused = paused;
    slot->sound = sound;
    slot->group = m_master;
    slot->volume = 1.0f;
    slot->priority = kDefaultPriority;
    slot->frequency = static_cast<float>(sound->m_rate);
    // A looping mode means endless until `setLoopCount` says otherwise. These counters have to be
    // in place before the sound is attached, as both `restartStream` and `applyLooping` read them.
    slot->loopCount = (sound->m_mode & kModeLoopNormal) ? -1 : 0;
    slot->passesDone = 0;
    slot->lastOffset = 0;
    slot->framesDone = 0;
    slot->order = ++m_playOrder;

    alSourcef(slot->source, AL_PITCH, 1.0f);
    if (sound->isStream()) {
        restartStream(*slot);
    } else {
        alSourcei(slot->source, AL_BUFFER, static_cast<ALint>(sound->m_buffer));
        applyLooping(*slot);
    }
    applyGain(*slot);
    applyPause(*slot);
    // The index is the slot's distance from the start of the vector. The generation is read after
    // `endSlot` may have raised it, so the handle fits the new channel and not the one that was
    // displaced.
    if (channel) *channel = Channel{m_serial, static_cast<uint32_t>(slot - m_slots.data()), slot->generation};
    return kOk;
}

Result System::createSound(const char* path, uint32_t mode, void* /*extraInfo*/, Sound** sound) {
    return createSoundImpl(path, mode, false, sound);
}

Result System::createStream(const char* path, uint32_t mode, void* /*extraInfo*/, Sound** sound) {
    return createSoundImpl(path, mode, true, sound);
}

// Takes ownership of `source`, so the decoder is destroyed when the call fails. Channels and rate
// are read once here and used for each later buffer, which is why the format has to be fixed from
// the start.
Result System::createStream(std::unique_ptr<Decoder> source, const char* name, uint32_t mode, uint32_t bufferFrames,
                            Sound** sound) {
    if (!sound) return kErrInvalidParam;
    *sound = nullptr;
    if (!m_initialized) return kErrNotInitialized;
    if (!source || source->channels() < 1 || source->channels() > 2 || source->rate() <= 0 || bufferFrames == 0 ||
        bufferFrames > kStreamBufferFrames)
        return kErrInvalidParam;
    makeCurrent();
    alGetError();
    Sound* made = new Sound(this, name ? name : "", mode);
    made->m_channels = source->channels();
    made->m_rate = source->rate();
    // A hint above 32 bits is capped instead of wrapping round to a small length.
    made->m_frames = static_cast<uint32_t>(std::min<uint64_t>(source->framesHint(), UINT32_MAX));
    made->m_bufferFrames = bufferFrames;
    made->m_queueBuffers.resize(kQueueBuffers);
    made->m_queueFrames.assign(kQueueBuffers, 0u);
    made->m_queuePass.assign(kQueueBuffers, 0u);
    alGenBuffers(kQueueBuffers, made->m_queueBuffers.data());
    if (alGetError() != AL_NO_ERROR) {
        // No buffer names were made, so the list is emptied before the delete; the destructor
        // would otherwise hand its zeros to `alDeleteBuffers`.
        made->m_queueBuffers.clear();
        delete made;
        dbg::print("sound kit: cannot open '%s': no buffers left", name ? name : "");
        return kErrMemory;
    }
    made->m_decoder = std::move(source);
    m_sounds.push_back(made);
    *sound = made;
    return kOk;
}

// Shared by sounds in memory and streams. The decoder is opened first, so a missing or unreadable
// file is reported before a Sound exists. A stream keeps the decoder; otherwise it is drained into
// one buffer and dropped on return. The Sound joins m_sounds only once it succeeded, and `sound`
// stays null on failure.
Result System::createSoundImpl(const char* path, uint32_t mode, bool stream, Sound** sound) {
    if (!sound) return kErrInvalidParam;
    *sound = nullptr;
    if (!m_initialized) return kErrNotInitialized;
    if (!path) return kErrInvalidParam;
    std::unique_ptr<Decoder> decoder;
    std::string why;
    Result opened = openDecoder(path, decoder, why);
    if (opened != kOk) {
        dbg::print("sound kit: cannot open '%s': %s", path, why.c_str());
        return opened;
    }
    makeCurrent();
    Sound* made = new Sound(this, path, mode);
    made->m_channels = decoder->channels();
    made->m_rate = decoder->rate();
    alGetError();
    Result result = kOk;
    if (stream) {
        made->m_frames = static_cast<uint32_t>(std::min<uint64_t>(decoder->framesHint(), UINT32_MAX));
        made->m_queueBuffers.resize(kQueueBuffers);
        made->m_queueFrames.assign(kQueueBuffers, 0u);
        made->m_queuePass.assign(kQueueBuffers, 0u);
        alGenBuffers(kQueueBuffers, made->m_queueBuffers.data());
        if (alGetError() != AL_NO_ERROR) {
            made->m_queueBuffers.clear();
            dbg::print("sound kit: cannot open '%s': no buffers left", path);
            result = kErrMemory;
        }
        made->m_decoder = std::move(decoder);
    } else {
        DecodedSamples decoded;
        result = decodeAll(*decoder, decoded, kMaxDecodedBytes, why);
        if (result != kOk) {
            dbg::print("sound kit: cannot open '%s': %s", path, why.c_str());
        } else {
            made->m_frames = static_cast<uint32_t>(decoded.frames);
            alGenBuffers(1, &made->m_buffer);
            if (alGetError() == AL_NO_ERROR)
                alBufferData(
                    made->m_buffer, formatFor(made->m_channels), decoded.samples.get(),
                    static_cast<ALsizei>(decoded.frames * static_cast<uint64_t>(made->m_channels) * sizeof(float)),
                    made->m_rate);
            if (alGetError() != AL_NO_ERROR) {
                dbg::print("sound kit: cannot open '%s': no memory for its samples", path);
                result = kErrMemory;
            }
        }
    }
    if (result != kOk) {
        delete made;
        return result;
    }
    m_sounds.push_back(made);
    *sound = made;
    return kOk;
}

// The new group has no parent: it is the root of its own tree and inherits nothing, the master
// group's settings included, until `addGroup` places it. A null name is accepted and stored as
// empty.
Result System::createChannelGroup(const char* name, ChannelGroup** group) {
    if (!group) return kErrInvalidParam;
    *group = nullptr;
    if (!m_initialized) return kErrNotInitialized;
    *group = new ChannelGroup(this, name);
    m_groups.push_back(*group);
    return kOk;
}

Result System::createSoundGroup(const char* name, SoundGroup** group) {
    if (!group) return kErrInvalidParam;
    *group = nullptr;
    if (!m_initialized) return kErrNotInitialized;
    *group = new SoundGroup(this, name);
    m_soundGroups.push_back(*group);
    return kOk;
}

Result System::getMasterChannelGroup(ChannelGroup** group) {
    if (!group) return kErrInvalidParam;
    *group = m_master;
    return m_initialized ? kOk : kErrNotInitialized;
}

// `group` is the top of the changed subtree. Channels are found by walking up from each slot's
// group, so the work grows with the number of slots and the depth of the tree. The lists are
// filled first and handed to AL after the loop.
void System::onGroupChanged(ChannelGroup* group, bool gain) {
    makeCurrent();
    // One call per direction: a master pause reaches every source at once.
    m_pauseList.clear();
    m_playList.clear();
    for (Slot& slot : m_slots) {
        if (!slot.active || !slot.group || !slot.group->isInSubtreeOf(group)) continue;
        if (gain) applyGain(slot);
        switch (pauseAction(slot)) {
            case SourceAction::Pause: m_pauseList.push_back(slot.source); break;
            case SourceAction::Play: m_playList.push_back(slot.source); break;
            case SourceAction::None: break;
        }
    }
    if (!m_pauseList.empty()) alSourcePausev(static_cast<ALsizei>(m_pauseList.size()), m_pauseList.data());
    if (!m_playList.empty()) alSourcePlayv(static_cast<ALsizei>(m_playList.size()), m_playList.data());
}

void System::stopChannelsOf(const Sound* sound) {
    makeCurrent();
    for (Slot& slot : m_slots)
        if (slot.active && slot.sound == sound) endSlot(slot);
}

// Looks at the sound's present group, so a sound moved elsewhere since its channel began is not
// stopped.
void System::stopChannelsOfGroup(const SoundGroup* group) {
    makeCurrent();
    for (Slot& slot : m_slots)
        if (slot.active && slot.sound->m_group == group) endSlot(slot);
}

void System::forgetGroup(ChannelGroup* group) {
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
}

void System::forgetSound(Sound* sound) {
    m_sounds.erase(std::remove(m_sounds.begin(), m_sounds.end(), sound), m_sounds.end());
}

void System::forgetSoundGroup(SoundGroup* group) {
    m_soundGroups.erase(std::remove(m_soundGroups.begin(), m_soundGroups.end(), group), m_soundGroups.end());
}

// The order follows AL's dependencies: channels end so that buffers are detached, sounds delete
// their buffers while the context still lives, then the sources go, and the context before its
// device. A system whose `init` never succeeded has no context and is just deleted. The pointer is
// dead after the call.
Result System::release() {
    if (m_context) {
        makeCurrent();
        for (Slot& slot : m_slots)
            if (slot.active) endSlot(slot);
        while (!m_sounds.empty()) m_sounds.back()->release();
        while (!m_soundGroups.empty()) m_soundGroups.back()->release();
        // Deleted directly and not through their `release`, which would take entries out of
        // m_groups during this loop and reattach children and channels that are going away as
        // well.
        for (ChannelGroup* group : m_groups) delete group;
        m_groups.clear();
        delete m_master;
        m_master = nullptr;
        for (Slot& slot : m_slots) alDeleteSources(1, &slot.source);
        m_slots.clear();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(static_cast<ALCcontext*>(m_context));
        alcCloseDevice(static_cast<ALCdevice*>(m_device));
    }
    delete this;
    return kOk;
}

// Channel -------------------------------------------------------------------

namespace {

// Finds the live slot of a handle, or answers kErrInvalidHandle.
#define KIT_CHANNEL_SLOT(system, slot)                 \
    System* system = System::fromSerial(systemSerial); \
    if (!system) return kErrInvalidHandle;             \
    auto* slot = system->lookup(*this);                \
    if (!slot) return kErrInvalidHandle;               \
    system->makeCurrent()

}  // namespace

Result Channel::setChannelGroup(ChannelGroup* group) const {
    KIT_CHANNEL_SLOT(system, slot);
    if (group && group->m_system != system) return kErrInvalidParam;
    slot->group = group ? group : system->m_master;
    system->applyGain(*slot);
    system->applyPause(*slot);
    return kOk;
}

Result Channel::getChannelGroup(ChannelGroup** group) const {
    // Cleared before the handle is resolved, because the macro returns early on a stale handle and
    // the caller should not read an old pointer. The other getters of Channel do the same.
    if (group) *group = nullptr;
    KIT_CHANNEL_SLOT(system, slot);
    if (group) *group = slot->group;
    return kOk;
}

// Sets the channel's own flag. Clearing it starts the source only when no group above is paused;
// otherwise the flag is kept and playback begins when the group resumes.
Result Channel::setPaused(bool paused) const {
    KIT_CHANNEL_SLOT(system, slot);
    slot->paused = paused;
    system->applyPause(*slot);
    return kOk;
}

Result Channel::getPaused(bool* paused) const {
    if (paused) *paused = false;
    KIT_CHANNEL_SLOT(system, slot);
    if (paused) *paused = slot->paused;
    return kOk;
}

Result Channel::setLoopCount(int count) const {
    KIT_CHANNEL_SLOT(system, slot);
    if (count < -1) count = -1;
    slot->loopCount = count;
    // The count applies from the current pass on, so passes finished earlier are forgotten: a
    // count of 2 set during the fifth pass gives two more after it.
    slot->passesDone = 0;
    Sound& sound = *slot->sound;
    if (sound.isStream() && !slot->started) {
        // Nothing played yet: queue the stream again under the new count.
        system->restartStream(*slot);
    } else if (sound.isStream()) {
        if (sound.m_decoderEnded && count != 0) {
            // More passes wanted after the decoder already stopped: it goes on.
            sound.m_decoderEnded = false;
            sound.m_atEnd = true;
        } else {
            system->trimStream(*slot);
        }
    } else {
        // `updateSlot` refreshes lastOffset only while it counts passes, so after an endless loop
        // the stored value may be old. A stale 30000 against a present 10000 would look like a
        // finished pass and cost one loop.
        ALint offset = 0;
        alGetSourcei(slot->source, AL_SAMPLE_OFFSET, &offset);
        slot->lastOffset = offset;
        system->applyLooping(*slot);
    }
    return kOk;
}

Result Channel::getLoopCount(int* count) const {
    if (count) *count = 0;
    KIT_CHANNEL_SLOT(system, slot);
    if (count) *count = slot->loopCount;
    return kOk;
}

Result Channel::setVolume(float volume) const {
    KIT_CHANNEL_SLOT(system, slot);
    // NaN has to be refused by hand: comparisons with it are false, so the clamp would let it
    // through to the gain.
    if (std::isnan(volume)) return kErrInvalidParam;
    slot->volume = std::clamp(volume, 0.0f, 1.0f);
    system->applyGain(*slot);
    return kOk;
}

Result Channel::getVolume(float* volume) const {
    if (volume) *volume = 0.0f;
    KIT_CHANNEL_SLOT(system, slot);
    if (volume) *volume = slot->volume;
    return kOk;
}

Result Channel::setFrequency(float frequency) const {
    KIT_CHANNEL_SLOT(system, slot);
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // rates.
    if (!(frequency > 0.0f) || std::isinf(frequency)) return kErrInvalidParam;
    // The wanted rate is stored as given, even if the pitch below is capped, and `getFrequency`
    // answers it unchanged. For a 44100 Hz sound, 22050 gives pitch 0.5: half speed and an octave
    // lower.
    slot->frequency = frequency;
    // OpenAL Soft resamples with pitch steps of at most 255.
    const float pitch = std::min(frequency / static_cast<float>(slot->sound->m_rate), 255.0f);
    alSourcef(slot->source, AL_PITCH, pitch);
    return kOk;
}

Result Channel::getFrequency(float* frequency) const {
    if (frequency) *frequency = 0.0f;
    KIT_CHANNEL_SLOT(system, slot);
    if (frequency) *frequency = slot->frequency;
    return kOk;
}

Result Channel::setPriority(int priority) const {
    KIT_CHANNEL_SLOT(system, slot);
    if (priority < 0 || priority > 256) return kErrInvalidParam;
    slot->priority = priority;
    return kOk;
}

Result Channel::getPriority(int* priority) const {
    if (priority) *priority = 0;
    KIT_CHANNEL_SLOT(system, slot);
    if (priority) *priority = slot->priority;
    return kOk;
}

// Brings the channel up to date before answering, so it can end the channel it asks about. That
// call answers kOk with false; the next one on the same handle gets kErrInvalidHandle. Callers
// have to treat both as finished.
Result Channel::isPlaying(bool* playing) const {
    if (playing) *playing = false;
    KIT_CHANNEL_SLOT(system, slot);
    system->updateSlot(*slot);
    if (playing) *playing = slot->active;
    return kOk;
}

Result Channel::stop() const {
    KIT_CHANNEL_SLOT(system, slot);
    system->endSlot(*slot);
    return kOk;
}

Result Channel::getPosition(uint32_t* frames) const {
    if (frames) *frames = 0;
    KIT_CHANNEL_SLOT(system, slot);
    ALint offset = 0;
    alGetSourcei(slot->source, AL_SAMPLE_OFFSET, &offset);
    if (frames) *frames = static_cast<uint32_t>(slot->framesDone + static_cast<uint64_t>(std::max(offset, 0)));
    return kOk;
}

Result Channel::getCurrentSound(Sound** sound) const {
    if (sound) *sound = nullptr;
    KIT_CHANNEL_SLOT(system, slot);
    if (sound) *sound = slot->sound;
    return kOk;
}

#undef KIT_CHANNEL_SLOT

// ChannelGroup --------------------------------------------------------------

ChannelGroup::ChannelGroup(System* system, const char* name) : m_system(system), m_name(name ? name : "") {}

ChannelGroup::~ChannelGroup() = default;

// A group counts as part of its own subtree. `onGroupChanged` relies on this to reach the channels
// directly in the changed group, and `addGroup` relies on the walk to refuse a loop in the tree.
bool ChannelGroup::isInSubtreeOf(const ChannelGroup* ancestor) const {
    for (const ChannelGroup* group = this; group; group = group->m_parent)
        if (group == ancestor) return true;
    return false;
}

float ChannelGroup::effectiveVolume() const {
    float volume = 1.0f;
    for (const ChannelGroup* group = this; group; group = group->m_parent) volume *= group->m_volume;
    return volume;
}

bool ChannelGroup::effectivePaused() const {
    for (const ChannelGroup* group = this; group; group = group->m_parent)
        if (group->m_paused) return true;
    return false;
}

Result ChannelGroup::addGroup(ChannelGroup* child) {
    // The last test refuses a child that is an ancestor of this group. Such a link would close a
    // circle, and the walks up the parents would not end.
    if (!child || child == this || child->m_system != m_system || isInSubtreeOf(child)) return kErrInvalidParam;
    if (child->m_parent) {
        auto& siblings = child->m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->m_parent = this;
    m_children.push_back(child);
    // The child may have gained or lost ancestors, so both gain and pause are worked out again for
    // its whole subtree.
    m_system->onGroupChanged(child);
    return kOk;
}

Result ChannelGroup::setPaused(bool paused) {
    // An unchanged flag returns early and spares the walk over the slots. When it does change,
    // gains are left alone, as pausing does not affect them.
    if (m_paused == paused) return kOk;
    m_paused = paused;
    m_system->onGroupChanged(this, false);
    return kOk;
}

Result ChannelGroup::getPaused(bool* paused) const {
    if (!paused) return kErrInvalidParam;
    *paused = m_paused;
    return kOk;
}

Result ChannelGroup::setVolume(float volume) {
    if (std::isnan(volume)) return kErrInvalidParam;
    m_volume = std::clamp(volume, 0.0f, 1.0f);
    m_system->onGroupChanged(this);
    return kOk;
}

Result ChannelGroup::getVolume(float* volume) const {
    if (!volume) return kErrInvalidParam;
    *volume = m_volume;
    return kOk;
}

Result ChannelGroup::getParent(ChannelGroup** parent) const {
    if (!parent) return kErrInvalidParam;
    *parent = m_parent;
    return kOk;
}

Result ChannelGroup::getNumGroups(int* count) const {
    if (!count) return kErrInvalidParam;
    *count = static_cast<int>(m_children.size());
    return kOk;
}

Result ChannelGroup::getGroup(int index, ChannelGroup** group) const {
    if (!group) return kErrInvalidParam;
    *group = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_children.size()) return kErrInvalidParam;
    *group = m_children[static_cast<size_t>(index)];
    return kOk;
}

Result ChannelGroup::getNumChannels(int* count) const {
    if (!count) return kErrInvalidParam;
    *count = 0;
    // Counts channels placed directly in this group; those in child groups are not included.
    for (const System::Slot& slot : m_system->m_slots) *count += slot.active && slot.group == this ? 1 : 0;
    return kOk;
}

// Unhooks the group from the tree in both directions, moves its channels to the master group, then
// deletes it. The master group itself is refused, since channels without another group fall back
// to it.
Result ChannelGroup::release() {
    if (this == m_system->m_master) return kErrInvalidParam;
    // Must come before the gains are worked out again below, or the children would still multiply
    // in the volume of the group that is going away.
    for (ChannelGroup* child : m_children) child->m_parent = nullptr;
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    System* system = m_system;
    system->makeCurrent();
    for (System::Slot& slot : system->m_slots) {
        if (!slot.active || slot.group != this) continue;
        slot.group = system->m_master;
        system->applyGain(slot);
        system->applyPause(slot);
    }
    // Former children keep their own settings but no longer inherit ours.
    for (ChannelGroup* child : m_children) system->onGroupChanged(child);
    system->forgetGroup(this);
    delete this;
    return kOk;
}

// Sound ---------------------------------------------------------------------

Sound::Sound(System* system, std::string path, uint32_t mode)
    : m_system(system), m_path(std::move(path)), m_mode(mode) {}

// Expects that no source uses the buffers any more, which `release` ensures by ending the channels
// first. The context is made current because buffer names have meaning only on their own device.
Sound::~Sound() {
    m_system->makeCurrent();
    if (m_buffer) alDeleteBuffers(1, &m_buffer);
    if (!m_queueBuffers.empty()) alDeleteBuffers(static_cast<ALsizei>(m_queueBuffers.size()), m_queueBuffers.data());
}

// Leaves the old group before joining the new one, so a sound is listed in one group at most and
// setting the same group twice makes no duplicate; it just moves to the end of the list. Null
// takes it out of its group.
Result Sound::setSoundGroup(SoundGroup* group) {
    if (group && group->m_system != m_system) return kErrInvalidParam;
    if (m_group) {
        auto& sounds = m_group->m_sounds;
        sounds.erase(std::remove(sounds.begin(), sounds.end(), this), sounds.end());
    }
    m_group = group;
    if (group) group->m_sounds.push_back(this);
    return kOk;
}

Result Sound::getSoundGroup(SoundGroup** group) const {
    if (!group) return kErrInvalidParam;
    *group = m_group;
    return kOk;
}

// Channels go first, while the sound is still whole, because `endSlot` resets its stream queue.
// Then the group and the system drop their pointers to it, and the delete comes last.
Result Sound::release() {
    m_system->stopChannelsOf(this);
    setSoundGroup(nullptr);
    m_system->forgetSound(this);
    delete this;
    return kOk;
}

Result Sound::getLength(uint32_t* frames) const {
    if (!frames) return kErrInvalidParam;
    *frames = m_frames;
    return kOk;
}

Result Sound::getFormat(int* channels, int* rate) const {
    if (channels) *channels = m_channels;
    if (rate) *rate = m_rate;
    return kOk;
}

// SoundGroup ----------------------------------------------------------------

SoundGroup::SoundGroup(System* system, const char* name) : m_system(system), m_name(name ? name : "") {}

Result SoundGroup::getNumSounds(int* count) const {
    if (!count) return kErrInvalidParam;
    *count = static_cast<int>(m_sounds.size());
    return kOk;
}

Result SoundGroup::getSound(int index, Sound** sound) const {
    if (!sound) return kErrInvalidParam;
    *sound = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_sounds.size()) return kErrInvalidParam;
    *sound = m_sounds[static_cast<size_t>(index)];
    return kOk;
}

Result SoundGroup::stop() {
    m_system->stopChannelsOfGroup(this);
    return kOk;
}

// Channels playing these sounds carry on. The back pointers are cleared before the delete so that
// a later `setSoundGroup` or `release` of a sound does not reach into the dead group.
Result SoundGroup::release() {
    for (Sound* sound : m_sounds) sound->m_group = nullptr;
    m_sounds.clear();
    m_system->forgetSoundGroup(this);
    delete this;
    return kOk;
}

#if ENGINE_TESTING
namespace testing {
// Readings of two clocks may be far apart, but `update` clamps the first difference after a switch
// to between 0 and half a second.
void setMixClock(double (*now)()) { s_mixClock.store(now ? now : &steadySeconds); }
}  // namespace testing
#endif

}  // namespace engine::kit
