#include "framework/movie_player.h"

#include <algorithm>

#include "framework/application_controller.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/shell_clock.h"

namespace fw {

struct MoviePlayer::Movie {
    uint64_t generation = 0;
    std::string name;
    std::unique_ptr<MoviePlayback> player;
    // The overlay's hold on this player: cleared by the first skip, so later clicks do nothing.
    bool overlay = false;
    bool overlayAnswers = false;
    // The start was announced.
    bool started = false;
    // Finish and state events still reach the player.
    bool observed = false;
    bool stopping = false;
    float alpha = 1;
    RunLoop::TimerId fadeTimer = 0;
    RunLoop::TimerId fadeEndTimer = 0;
};

MoviePlayer::MoviePlayer(Context context)
    : m_context(std::move(context)),
      m_isThreeTwoPlus(m_context.systemMajorVersion > 3 ||
                       (m_context.systemMajorVersion == 3 && m_context.systemMinorVersion > 1)) {
    if (m_context.controller) {
        m_context.controller->registerNotificationForGamePause(kPlayStartNotification);
        m_context.controller->registerNotificationForGameResume(kPlayStopNotification);
    }
    if (m_context.notifications) {
        m_context.notifications->addObserver(
            BaseApplicationController::kGamePausedNotification, [this](const Notification&) { m_gamePaused = true; },
            &m_observerOwner);
        m_context.notifications->addObserver(
            BaseApplicationController::kGameResumedNotification, [this](const Notification&) { m_gamePaused = false; },
            &m_observerOwner);
    }
    setResumeOnApplicationActive(true);
}

MoviePlayer::~MoviePlayer() {
    *m_alive = false;
    if (m_context.notifications) {
        m_context.notifications->removeObservers(&m_observerOwner);
        m_context.notifications->removeObservers(&m_activeOwner);
    }
    if (m_context.controller) {
        m_context.controller->unregisterNotificationForGamePause(kPlayStartNotification);
        m_context.controller->unregisterNotificationForGameResume(kPlayStopNotification);
    }
    if (m_current) cancelFade(*m_current);
}

bool MoviePlayer::hasOverlay() const { return m_current && m_current->overlay; }
MoviePlayback* MoviePlayer::player() const { return m_current ? m_current->player.get() : nullptr; }
const std::string& MoviePlayer::movieName() const {
    static const std::string none;
    return m_current ? m_current->name : none;
}

void MoviePlayer::setResumeOnApplicationActive(bool resume) {
    m_resumeOnApplicationActive = resume;
    if (!m_context.notifications) return;
    m_context.notifications->removeObservers(&m_activeOwner);
    if (resume)
        m_context.notifications->addObserver(
            BaseApplicationController::kApplicationDidBecomeActiveNotification,
            [this](const Notification&) { resumeMovie(); }, &m_activeOwner);
}

void MoviePlayer::resumeMovie() {
    if (m_current && m_current->player && !m_current->stopping) m_current->player->play();
}

void MoviePlayer::playMovie(const std::string& name, const std::string& url, bool animateTransition) {
    if (m_playing) {
        pauseIfPlaying();
        stopMovie(false);
    }
    auto movie = std::make_shared<Movie>();
    movie->generation = ++m_generation;
    movie->name = name;
    movie->observed = true;
    m_animateTransitions = animateTransition;
    movie->player = m_context.makePlayback ? m_context.makePlayback() : nullptr;
    if (!movie->player) return;
    m_current = movie;
    const std::weak_ptr<Movie> weak = movie;
    const std::shared_ptr<bool> alive = m_alive;
    const auto forMovie = [this, weak, alive](void (MoviePlayer::*handler)(const std::shared_ptr<Movie>&)) {
        return [this, weak, alive, handler] {
            if (!*alive) return;
            if (auto held = weak.lock()) (this->*handler)(held);
        };
    };
    MoviePlayback::Events events;
    events.finished = forMovie(&MoviePlayer::moviePlayBackDidFinish);
    if (m_isThreeTwoPlus) events.stateChanged = forMovie(&MoviePlayer::moviePlayStateDidChange);
    events.touched = [this, weak, alive] {
        auto held = weak.lock();
        if (*alive && held && held == m_current) touchOverlay();
    };
    movie->player->setEvents(std::move(events));
    movie->player->setScalingMode(scalingMode);
    const bool opened = movie->player->open(url);

    if (!m_isThreeTwoPlus) {
        m_animateTransitions = false;
        movie->player->setViewShown(opened);
        movie->player->play();
        m_playing = true;
        movie->started = true;
        if (delegate) delegate->moviePlayerDidStartPlayingMovieNamed(*this, name);
        return;
    }
    movie->overlay = true;
    movie->overlayAnswers = true;
    movie->alpha = m_animateTransitions ? 0.0f : 1.0f;
    movie->player->setViewAlpha(movie->alpha);
    movie->player->setViewShown(true);
    const auto start = [this, weak, alive] {
        auto held = weak.lock();
        if (!*alive || !held || held->stopping) return;
        m_playing = false;
        held->player->play();
    };
    if (m_animateTransitions)
        fade(movie, 1.0f, start);
    else
        start();
}

void MoviePlayer::moviePlayStateDidChange(const std::shared_ptr<Movie>& movie) {
    if (movie != m_current || !movie->observed) return;
    if (movie->player->playbackState() != MoviePlayback::kPlaying || m_playing) return;
    m_playing = true;
    movie->started = true;
    if (delegate) delegate->moviePlayerDidStartPlayingMovieNamed(*this, movie->name);
    if (m_context.notifications) m_context.notifications->post(kPlayStartNotification, this);
}

void MoviePlayer::moviePlayBackDidFinish(const std::shared_ptr<Movie>& movie) {
    if (movie != m_current || !movie->observed) return;
    stopMovie(true);
}

void MoviePlayer::touchOverlay() {
    if (m_current && m_current->overlay && m_current->overlayAnswers) stopPrematurely();
}

void MoviePlayer::stopPrematurely() {
    // Only a movie whose own start was announced: the pause may still be an earlier movie's.
    if (!m_gamePaused || !m_current || !m_current->started) return;
    m_current->overlayAnswers = false;
    pauseIfPlaying();
    stopMovie(true);
}

void MoviePlayer::pauseIfPlaying() {
    if (!m_isThreeTwoPlus || !m_current || !m_current->player) return;
    if (m_current->player->playbackState() == MoviePlayback::kPlaying) m_current->player->pause();
}

void MoviePlayer::stopIfPlayingOrPaused(Movie& movie) {
    if (!m_isThreeTwoPlus || !movie.player) return;
    const int state = movie.player->playbackState();
    if (state == MoviePlayback::kPlaying || state == MoviePlayback::kPaused) movie.player->stop();
}

void MoviePlayer::stopMovie(bool animated) {
    if (!m_current || m_current->stopping) return;
    if (m_resumeOnApplicationActive && m_context.notifications) {
        m_context.notifications->removeObservers(&m_activeOwner);
        m_resumeOnApplicationActive = false;
    }
    const std::shared_ptr<Movie> movie = m_current;
    movie->stopping = true;
    if (m_animateTransitions && animated) {
        const std::shared_ptr<bool> alive = m_alive;
        fade(movie, 0.0f, [this, movie, alive] {
            if (*alive) movieStopped(movie);
        });
    } else {
        movieStopped(movie);
    }
}

void MoviePlayer::movieStopped(const std::shared_ptr<Movie>& movie) {
    movie->observed = false;
    stopIfPlayingOrPaused(*movie);
    const std::shared_ptr<bool> alive = m_alive;
    const auto step = [this, movie, alive] {
        if (*alive) continueMovieStopped(movie);
    };
    if (m_context.runLoop)
        m_context.runLoop->after(kStopStepSeconds, step);
    else
        step();
}

void MoviePlayer::continueMovieStopped(const std::shared_ptr<Movie>& movie) {
    if (movie->player) {
        movie->player->setViewShown(false);
        movie->player.reset();
    }
    movie->overlay = false;
    // A movie started meanwhile is left alone, and keeps the game paused: its own
    // stop resumes it.
    const bool current = movie == m_current;
    const bool newerShows = m_current && !current;
    if (current) m_current.reset();
    if (movie->started && delegate) delegate->moviePlayerDidStopPlayingMovieNamed(*this, movie->name);
    if (m_context.notifications && !newerShows) m_context.notifications->post(kPlayStopNotification, this);
    if (current) m_playing = false;
}

void MoviePlayer::fade(const std::shared_ptr<Movie>& movie, float to, std::function<void()> done) {
    if (!m_context.runLoop) {
        movie->alpha = to;
        movie->player->setViewAlpha(to);
        done();
        return;
    }
    RunLoop& loop = *m_context.runLoop;
    cancelFade(*movie);
    const double start = loop.clock().steady();
    const float from = movie->alpha;
    const std::weak_ptr<Movie> weak = movie;
    const std::shared_ptr<bool> alive = m_alive;
    // The steps only move the opacity; the end comes on a timer of its own, exactly on time.
    movie->fadeTimer = loop.every(kFadeFramePeriod, [&loop, weak, alive, start, from, to] {
        auto held = weak.lock();
        if (!*alive || !held || !held->player) return;
        const double progress = std::clamp((loop.clock().steady() - start) / kFadeSeconds, 0.0, 1.0);
        held->alpha = from + (to - from) * static_cast<float>(progress);
        held->player->setViewAlpha(held->alpha);
    });
    movie->fadeEndTimer = loop.after(kFadeSeconds, [this, weak, alive, to, done] {
        auto held = weak.lock();
        if (!*alive || !held) return;
        cancelFade(*held);
        held->alpha = to;
        if (held->player) held->player->setViewAlpha(to);
        done();
    });
}

void MoviePlayer::cancelFade(Movie& movie) {
    if (!m_context.runLoop) return;
    if (movie.fadeTimer) m_context.runLoop->cancel(movie.fadeTimer);
    if (movie.fadeEndTimer) m_context.runLoop->cancel(movie.fadeEndTimer);
    movie.fadeTimer = movie.fadeEndTimer = 0;
}

}  // namespace fw
