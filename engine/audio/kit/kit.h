#pragma once
// Our sound kit: a system that owns channels, channel groups, sounds and sound
// groups, over OpenAL Soft. A channel is one AL source from a fixed pool, a sound
// is one AL buffer decoded whole, a stream is a decoder feeding a few queued
// buffers that `System::update` refills. Every operation answers a result code.
//
// Channels reach callers as handles (system, slot index, generation), never as
// pointers: a channel whose sound ended, was stopped, stolen or released answers
// kInvalidHandle, so a script may keep one as long as it likes. Groups and sounds
// are objects the system owns until they are released.
//
// The group tree is ours: a channel's gain is its volume times the volumes of its
// group and every ancestor, and it is paused while it or any of those groups is.
// Main thread only; OpenAL Soft mixes on its own thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"

namespace engine::kit {

// The numbers callers and tests rely on are fixed; the others are ours.
enum Result : int32_t {
    kOk = 0,
    kErrChannelAlloc = 10,
    kErrFileNotFound = 23,
    kErrFormat = 25,
    kErrInvalidHandle = 36,
    kErrInvalidParam = 37,
    kErrMemory = 43,
    kErrNotInitialized = 46,
    kErrOutputInit = 60,
};

// The text of a code; anything unknown (and every code above 95) is "Unknown error.".
const char* resultText(int32_t code);

enum class Output {
    // The system's default device; when none opens, the loopback device, mixed by
    // the wall clock in `update` and discarded, so the application runs silent.
    Default,
    // A loopback device that mixes only when `renderSamples` asks: tests read it.
    Loopback,
};

// Sound creation modes; only looping matters to the layer.
enum Mode : uint32_t { kModeDefault = 0, kModeLoopOff = 1, kModeLoopNormal = 2 };

// Frames per stream buffer; a stream queues four.
constexpr uint32_t kStreamBufferFrames = 8192;

// Priorities run from 0 (most important) to 256; new channels get this one.
constexpr int kDefaultPriority = 128;

class System;
class Sound;
class SoundGroup;
class ChannelGroup;

// A generation-checked channel handle; default-made it is no channel.
class Channel {
public:
    Result setChannelGroup(ChannelGroup* group) const;
    Result getChannelGroup(ChannelGroup** group) const;
    Result setPaused(bool paused) const;
    Result getPaused(bool* paused) const;
    // -1 for ever, 0 once, n > 0: n further passes after the current one.
    Result setLoopCount(int count) const;
    Result getLoopCount(int* count) const;
    Result setVolume(float volume) const;
    Result getVolume(float* volume) const;
    // Playback rate in Hz: the sound's own rate plays at its pitch.
    Result setFrequency(float frequency) const;
    Result getFrequency(float* frequency) const;
    Result setPriority(int priority) const;
    Result getPriority(int* priority) const;
    // True while the channel has something left to play, also while it is paused
    // by itself or by a group.
    Result isPlaying(bool* playing) const;
    Result stop() const;
    // Frames played since the sound's start, counted within the current pass.
    Result getPosition(uint32_t* frames) const;
    Result getCurrentSound(Sound** sound) const;

    bool operator==(const Channel&) const = default;

    uint32_t systemSerial = 0;
    uint32_t index = 0;
    uint32_t generation = 0;
};

class ChannelGroup : public class_base {
    ENGINE_CLASS(ChannelGroup)
public:
    // Moves `child` (and its subtree) under this group.
    Result addGroup(ChannelGroup* child);
    Result setPaused(bool paused);
    Result getPaused(bool* paused) const;
    Result setVolume(float volume);
    Result getVolume(float* volume) const;
    Result getParent(ChannelGroup** parent) const;
    Result getNumGroups(int* count) const;
    Result getGroup(int index, ChannelGroup** group) const;
    Result getNumChannels(int* count) const;
    // Children become top-level groups, channels move to the system's own group.
    Result release();

    float effectiveVolume() const;
    bool effectivePaused() const;
    bool isInSubtreeOf(const ChannelGroup* ancestor) const;

private:
    friend class System;
    friend class Channel;
    ChannelGroup(System* system, const char* name);
    ~ChannelGroup() override;

    System* m_system;
    ChannelGroup* m_parent = nullptr;
    std::vector<ChannelGroup*> m_children;
    float m_volume = 1.0f;
    bool m_paused = false;
    std::string m_name;
};

class Decoder;

class Sound {
public:
    Result setSoundGroup(SoundGroup* group);
    Result getSoundGroup(SoundGroup** group) const;
    // Stops every channel playing it, then frees it.
    Result release();
    Result getLength(uint32_t* frames) const;
    // Channels after any mix-down (1 or 2) and the native sample rate.
    Result getFormat(int* channels, int* rate) const;
    bool isStream() const { return m_decoder != nullptr; }
    const std::string& getPath() const { return m_path; }

private:
    friend class System;
    friend class Channel;
    friend class SoundGroup;
    Sound(System* system, std::string path, uint32_t mode);
    ~Sound();

    System* m_system;
    std::string m_path;
    uint32_t m_mode;
    SoundGroup* m_group = nullptr;
    int m_channels = 0;
    int m_rate = 0;
    uint32_t m_frames = 0;
    // A sound in memory: one buffer. A stream: its decoder and queue buffers.
    uint32_t m_buffer = 0;
    std::unique_ptr<Decoder> m_decoder;
    // Per buffer: frames held (0 when free) and the pass they belong to. A buffer
    // never spans two passes, so passes queued ahead can be taken back.
    std::vector<uint32_t> m_queueBuffers;
    std::vector<uint32_t> m_queueFrames;
    std::vector<uint32_t> m_queuePass;
    uint32_t m_bufferFrames = kStreamBufferFrames;
    // Buffer indices in queue order.
    std::vector<size_t> m_queueOrder;
    uint32_t m_passIndex = 0;
    uint64_t m_passFrames = 0;
    bool m_atEnd = false;
    bool m_decoderEnded = false;
};

class SoundGroup {
public:
    Result getNumSounds(int* count) const;
    Result getSound(int index, Sound** sound) const;
    // Stops every channel playing one of its sounds.
    Result stop();
    // Its sounds stay, in no group.
    Result release();

private:
    friend class System;
    friend class Sound;
    SoundGroup(System* system, const char* name);
    ~SoundGroup() = default;

    System* m_system;
    std::vector<Sound*> m_sounds;
    std::string m_name;
};

class System {
public:
    static Result create(System** system);

    // Before init: which device to open.
    Result setOutput(Output output);
    // Before init: frames per mixing period (the number of periods is kept for the record).
    Result setDSPBufferSize(uint32_t length, int count);
    Result getDSPBufferSize(uint32_t* length, int* count) const;
    // Opens the output with `maxChannels` sources asked for; `extraDriverData` is unused.
    Result init(int maxChannels, uint32_t flags, void* extraDriverData);
    // Refills streams, counts loops, ends finished channels.
    Result update();

    Result createChannelGroup(const char* name, ChannelGroup** group);
    Result createSoundGroup(const char* name, SoundGroup** group);
    Result getMasterChannelGroup(ChannelGroup** group);
    // Decoded whole into memory.
    Result createSound(const char* path, uint32_t mode, void* extraInfo, Sound** sound);
    // Decoded while it plays; one channel at a time.
    Result createStream(const char* path, uint32_t mode, void* extraInfo, Sound** sound);
    // A stream read from `source` (its format fixed from the start), queued in
    // buffers of `bufferFrames` (at most kStreamBufferFrames); `name` is its path.
    Result createStream(std::unique_ptr<Decoder> source, const char* name, uint32_t mode, uint32_t bufferFrames,
                        Sound** sound);
    // channelIndex -1: any free channel, else the least important busy one.
    Result playSound(int channelIndex, Sound* sound, bool paused, Channel* channel);
    // Frees everything: channels, sounds, groups, then the context and device.
    Result release();

    // Loopback output only: mixes `frames` stereo float frames into `out`.
    Result renderSamples(float* out, uint32_t frames);
    Output getOutput() const { return m_output; }
    // Whether the default device failed and the silent loopback took over.
    bool isFallback() const { return m_fallback; }
    int getSampleRate() const { return m_sampleRate; }
    int getChannelsGranted() const { return static_cast<int>(m_slots.size()); }
    int getChannelsPlaying() const;
    uint32_t getSerial() const { return m_serial; }

    // A live system by its serial, or null.
    static System* fromSerial(uint32_t serial);

    System(const System&) = delete;
    System& operator=(const System&) = delete;

private:
    friend class Channel;
    friend class ChannelGroup;
    friend class Sound;
    friend class SoundGroup;

    struct Slot {
        uint32_t source = 0;
        uint32_t generation = 1;
        bool active = false;
        // alSourcePlay was called since the channel began.
        bool started = false;
        bool paused = false;
        // Pause state as last given to AL, so only changes reach it.
        bool alPaused = true;
        // A stream's source stopped (ran dry) while paused and holds fresh
        // buffers it has not played: they are not to be taken for processed ones.
        bool pendingPlay = false;
        int loopCount = 0;
        int passesDone = 0;
        int priority = kDefaultPriority;
        float volume = 1.0f;
        float frequency = 0.0f;
        int32_t lastOffset = 0;
        // Frames of the current pass already unqueued (streams).
        uint64_t framesDone = 0;
        uint64_t order = 0;
        Sound* sound = nullptr;
        ChannelGroup* group = nullptr;
    };

    System();
    ~System();

    Slot* lookup(const Channel& channel);
    Result createSoundImpl(const char* path, uint32_t mode, bool stream, Sound** sound);
    void makeCurrent() const;
    void applyGain(Slot& slot);
    void applyPause(Slot& slot);
    void applyLooping(Slot& slot);
    // Refills a stream's free buffers; true when something was queued.
    bool refillStream(Slot& slot);
    // Empties a stream's queue and starts its decoder from the beginning.
    void restartStream(Slot& slot);
    // Takes back queued buffers of passes beyond the loop count just set.
    void trimStream(Slot& slot);
    // Ends the channel: stops its source, detaches its sound, bumps the generation.
    void endSlot(Slot& slot);
    // Whether the channel has finished; ends it when it has.
    bool checkFinished(Slot& slot);
    void updateSlot(Slot& slot);
    // Re-applies the gain (unless only the pause changed) and the pause of every
    // channel in the group's subtree.
    void onGroupChanged(ChannelGroup* group, bool gain = true);
    enum class SourceAction { None, Pause, Play };
    // Brings the slot's pause flags up to date; what its source must do.
    SourceAction pauseAction(Slot& slot);
    void stopChannelsOf(const Sound* sound);
    void stopChannelsOfGroup(const SoundGroup* group);
    void forgetGroup(ChannelGroup* group);
    void forgetSound(Sound* sound);
    void forgetSoundGroup(SoundGroup* group);
    Result openDevice();

    uint32_t m_serial;
    Output m_output = Output::Default;
    bool m_fallback = false;
    bool m_initialized = false;
    uint32_t m_periodFrames = 0;
    int m_periodCount = 0;
    int m_sampleRate = 44100;
    void* m_device = nullptr;
    void* m_context = nullptr;
    std::vector<Slot> m_slots;
    uint64_t m_playOrder = 0;
    ChannelGroup* m_master = nullptr;
    std::vector<ChannelGroup*> m_groups;
    std::vector<SoundGroup*> m_soundGroups;
    std::vector<Sound*> m_sounds;
    // Sources to pause and to play after a group change.
    std::vector<uint32_t> m_pauseList;
    std::vector<uint32_t> m_playList;
    // Decoded samples on their way into a stream buffer.
    std::vector<float> m_scratch;
    // Fallback output: mixed by the clock and discarded.
    double m_lastRenderTime = 0.0;
    std::vector<float> m_discard;
};

// Platform calls: whether another application plays audio (never, here), and
// the restart of the audio output after an interruption (nothing to restart).
Result isOtherAudioPlaying(bool* playing);
Result restartOutput(int mode);

#if ENGINE_TESTING
namespace testing {
// The clock, in seconds, by which the silent output mixes; null: the steady clock.
void setMixClock(double (*now)());
}  // namespace testing
#endif

}  // namespace engine::kit
