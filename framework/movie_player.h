#pragma once
// Plays one movie at a time full-window over the game, optionally fading it in
// and out over kFadeSeconds, lets the player skip it with a click once it has
// started, pauses the game while it plays and tells a delegate when a movie starts
// and stops. The frames come from a MoviePlayback made for each movie.
//
// The sequence: play makes the player and the overlay that catches clicks; the
// view fades in (or shows at once) and the playback starts; when the playback
// reports playing, the start is announced (delegate, kPlayStartNotification,
// which pauses the game). The end of the movie, or a click while the game is
// paused, fades the view out (when it faded in) and stops the playback; after
// kStopStepSeconds the views go, the delegate hears the stop and
// kPlayStopNotification resumes the game. Systems below version 3.2 take the older
// path: no overlay, no fade, no start notification, the delegate told at once.
//
// Each play is a movie of its own: the last step of a movie that is stopping acts
// on that movie only, so a movie started meanwhile keeps playing and gets its own
// start and stop. The stop notification of a movie replaced meanwhile is not
// posted (it would resume the game under the newer movie); the newer one's stop
// follows, so the game is paused from the first start to the last stop. A click
// skips only a movie whose own start was announced.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/movie_playback.h"
#include "framework/runtime/run_loop.h"

namespace fw {

class BaseApplicationController;
class MoviePlayer;
class NotificationCenter;
class ShellClock;

class MoviePlayerDelegate {
public:
    virtual ~MoviePlayerDelegate() = default;
    virtual void moviePlayerDidStartPlayingMovieNamed(MoviePlayer&, const std::string&) {}
    virtual void moviePlayerDidStopPlayingMovieNamed(MoviePlayer&, const std::string&) {}
};

class MoviePlayer {
public:
    static constexpr const char* kPlayStartNotification = "__qv_movie_play_start";
    static constexpr const char* kPlayStopNotification = "__qv_movie_play_stop";
    static constexpr double kFadeSeconds = 0.9;
    static constexpr double kStopStepSeconds = 0.25;
    // The fade's steps.
    static constexpr double kFadeFramePeriod = 1.0 / 60;

    struct Context {
        NotificationCenter* notifications = nullptr;
        // Pauses the game while a movie plays; null: nothing is paused.
        BaseApplicationController* controller = nullptr;
        RunLoop* runLoop = nullptr;
        // The system version: 3.2 and later take the embedded path.
        unsigned systemMajorVersion = 0;
        unsigned systemMinorVersion = 0;
        std::function<std::unique_ptr<MoviePlayback>()> makePlayback;
    };

    explicit MoviePlayer(Context context);
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    void playMovie(const std::string& name, const std::string& url, bool animateTransition);
    // Skips the current movie while the game is paused.
    void stopPrematurely();
    void resumeMovie();
    void setResumeOnApplicationActive(bool resume);
    bool resumeOnApplicationActive() const { return m_resumeOnApplicationActive; }
    // Given to each new movie; 1 (aspect fit) at first.
    int scalingMode = MoviePlayback::kScaleAspectFit;
    MoviePlayerDelegate* delegate = nullptr;

    // A click on the overlay: skips when the overlay still answers.
    void touchOverlay();
    bool isThreeTwoPlus() const { return m_isThreeTwoPlus; }
    bool isPlaying() const { return m_playing; }
    bool isGamePaused() const { return m_gamePaused; }
    bool hasOverlay() const;
    // The current movie's playback and name; null and empty when none.
    MoviePlayback* player() const;
    const std::string& movieName() const;

private:
    struct Movie;

    void pauseIfPlaying();
    void stopIfPlayingOrPaused(Movie& movie);
    void stopMovie(bool animated);
    void movieStopped(const std::shared_ptr<Movie>& movie);
    void continueMovieStopped(const std::shared_ptr<Movie>& movie);
    void moviePlayBackDidFinish(const std::shared_ptr<Movie>& movie);
    void moviePlayStateDidChange(const std::shared_ptr<Movie>& movie);
    // Fades the movie's view to `to`, then calls `done`.
    void fade(const std::shared_ptr<Movie>& movie, float to, std::function<void()> done);
    void cancelFade(Movie& movie);

    Context m_context;
    bool m_isThreeTwoPlus;
    bool m_resumeOnApplicationActive = false;
    bool m_playing = false;
    bool m_gamePaused = false;
    bool m_animateTransitions = false;
    uint64_t m_generation = 0;
    std::shared_ptr<Movie> m_current;
    // Told that this player went, so timers that fire later do nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    char m_observerOwner = 0;
    char m_activeOwner = 0;
};

}  // namespace fw
