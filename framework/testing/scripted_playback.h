#pragma once
// A movie playback for tests: no file is read and nothing is drawn. play, pause
// and stop change the state at once and report it; the test ends the movie with
// finish() and clicks the view with touch(). Every call is written to `trace` as
// "<name> open URL", "<name> play", "<name> scaling N", "<name> shown YES|NO",
// "<name> alpha A" (alpha only when it reaches 0 or 1).

#include <string>
#include <vector>

#include "framework/movie_playback.h"

namespace fw::testing {

class ScriptedPlayback : public MoviePlayback {
public:
    ScriptedPlayback(std::string name, std::vector<std::string>& trace) : name(std::move(name)), trace(trace) {}
    ~ScriptedPlayback() override;

    bool open(const std::string& url) override;
    void play() override { setState(kPlaying, "play"); }
    void pause() override { setState(kPaused, "pause"); }
    void stop() override { setState(kStopped, "stop"); }
    int playbackState() const override { return state; }
    void setScalingMode(int mode) override;
    int scalingMode() const override { return scaling; }
    void setViewShown(bool shown) override;
    void setViewAlpha(float alpha) override;

    // The movie ended by itself.
    void finish();
    void touch();

    std::string name;
    std::vector<std::string>& trace;
    bool opens = true;
    int state = kStopped;
    int scaling = -1;
    bool shown = false;
    float alpha = 1;

private:
    void setState(int next, const char* call);
};

}  // namespace fw::testing
