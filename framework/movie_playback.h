#pragma once
// The player of one movie behind fw::MoviePlayer: it opens a local file, plays,
// pauses and stops it, shows its frames in a view over the game (scaled as the
// scaling mode says, at the view's opacity) and says when its state changed and
// when the movie finished. FfmpegPlayback (framework/media/) is the product's;
// tests use a scripted one. A movie that cannot be opened reports "finished" on
// the run loop's next turn, so the caller's stop sequence runs as after any end.
// Main thread only.

#include <functional>
#include <string>

namespace fw {

class MoviePlayback {
public:
    enum State : int { kStopped = 0, kPlaying = 1, kPaused = 2 };
    enum ScalingMode : int { kScaleNone = 0, kScaleAspectFit = 1, kScaleAspectFill = 2, kScaleFill = 3 };

    struct Events {
        std::function<void()> stateChanged;
        std::function<void()> finished;
        // A click or touch began on the view.
        std::function<void()> touched;
    };

    MoviePlayback() = default;
    virtual ~MoviePlayback() = default;
    MoviePlayback(const MoviePlayback&) = delete;
    MoviePlayback& operator=(const MoviePlayback&) = delete;

    void setEvents(Events events) { m_events = std::move(events); }

    // False (logged with the file and the reason) when the movie cannot be played.
    virtual bool open(const std::string& url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual int playbackState() const = 0;
    virtual void setScalingMode(int mode) = 0;
    virtual int scalingMode() const = 0;
    // The view over the game: shown or not, and its opacity (0 to 1).
    virtual void setViewShown(bool shown) = 0;
    virtual void setViewAlpha(float alpha) = 0;

protected:
    Events m_events;
};

}  // namespace fw
