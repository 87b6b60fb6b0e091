#pragma once
// A playlist streams its tracks one after another on one channel of its own group
// (under the audio system's playlist group), starting again after the last when
// `loops` is set. Idle: no stream, no channel; playing; paused: the channel paused.
// A track that does not load is logged and skipped, so one broken file does not
// silence the rest.

#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/foundation/uri.h"

namespace engine {

class Playlist : public AudioResource {
    ENGINE_CLASS(Playlist)
public:
    // Made only by Audio::createPlaylist (or a subclass's factory).
    Playlist();
    ~Playlist() override;

    // Moves to the next track once the current one ended.
    void update(float dt) override;
    virtual void add(const URI& uri);
    void releaseKitObjects() override;

    void clear();
    // Starts the current track (or the next one that loads), or resumes after pause.
    void play();
    void pause();
    // Forgets the channel and releases the stream; the index stays.
    void stop();
    // The current track, or an empty URI when there are none.
    URI current() const;
    void setLoops(bool loops) { this->loops = loops; }
    bool getLoops() const { return loops; }
    kit::ChannelGroup* getChannelGroup() const { return channelGroup; }

    const std::vector<URI>& getTracks() const { return tracks; }
    int32_t getCurrentIndex() const { return currentIndex; }
    const kit::Channel& getChannel() const { return channel; }
    bool hasStream() const { return stream != nullptr; }

protected:
    // The loop count of the track being started: every start, by `play` or by
    // `update`, asks here, so a subclass's rule holds for both.
    virtual int trackLoopCount() const;
    // Streams tracks[currentIndex]; false (idle) when it cannot.
    bool startCurrent();

    kit::SoundGroup* soundGroup = nullptr;
    kit::ChannelGroup* channelGroup = nullptr;
    std::vector<URI> tracks;
    int32_t currentIndex = 0;
    kit::Sound* stream = nullptr;
    kit::Channel channel;
    bool loops = true;

private:
    bool hasChannel() const;
    kit::System* m_system = nullptr;
};

}  // namespace engine
