// The movie player's sequence on the fake clock with scripted playbacks: fades,
// the skip rule, the stop steps, the old path below 3.2, and a movie started while
// another is stopping.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/movie_player.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/testing/scripted_playback.h"

namespace {

using fw::testing::ScriptedPlayback;

// Plays movies through the player on a clock that moves when told to, and checks the order and
// times of what happens. The scripted playbacks, the delegate, the controller's pause hooks and
// two notification observers all append to one trace in the harness, so a single list shows how
// their calls interleave. A script starts a movie, moves time with advance, touches or finishes a
// playback by its number, and the whole trace is then compared. Timed steps run inside advance;
// direct calls act at the clock's current reading.
class PausingController : public fw::BaseApplicationController {
public:
    PausingController(fw::Runtime& runtime, std::vector<std::string>& trace)
        : BaseApplicationController(runtime), trace(trace) {}
    std::vector<std::string>& trace;

protected:
    void pauseGameForNotification(const std::string&) override { trace.push_back("game paused"); }
    void resumeGameForNotification(const std::string&) override { trace.push_back("game resumed"); }
};

// Each line carries the movie's name, so with two movies in play the trace tells whose stop
// arrived: one row expects "delegate stop first" while the second movie is already showing.
struct TracingDelegate : fw::MoviePlayerDelegate {
    explicit TracingDelegate(std::vector<std::string>& trace) : trace(trace) {}
    void moviePlayerDidStartPlayingMovieNamed(fw::MoviePlayer&, const std::string& name) override {
        trace.push_back("delegate start " + name);
    }
    void moviePlayerDidStopPlayingMovieNamed(fw::MoviePlayer&, const std::string& name) override {
        trace.push_back("delegate stop " + name);
    }
    std::vector<std::string>& trace;
};

// Wires one player to its own clock, loop, notification center and controller. The observers and
// the playback factory capture this, so a harness must stay where it was built; scripts take it by
// reference. Members are destroyed in reverse order, which ends the player first, while the trace,
// controller and notifications it uses still exist.
struct Harness {
    explicit Harness(const char* version = "4.0") {
        // Both observers add the clock's reading because these lines carry the timing: with
        // fading, a start at 0.90 and a stop 1.15 s after the click.
        notifications.addObserver(fw::MoviePlayer::kPlayStartNotification,
                                  [this](const fw::Notification&) { trace.push_back("post start" + at()); });
        notifications.addObserver(fw::MoviePlayer::kPlayStopNotification,
                                  [this](const fw::Notification&) { trace.push_back("post stop" + at()); });
        const auto parsed = fw::DeviceInformationAddon::parseSystemVersion(version);
        fw::MoviePlayer::Context context;
        context.notifications = &notifications;
        context.controller = &controller;
        context.runLoop = &loop;
        context.systemMajorVersion = parsed.major;
        context.systemMinorVersion = parsed.minor;
        // Names follow the order of creation, m1 then m2. The raw pointer is noted before
        // ownership passes to the player, so that scripts can still reach the playback.
        context.makePlayback = [this] {
            auto playback = std::make_unique<ScriptedPlayback>("m" + std::to_string(playbacks.size() + 1), trace);
            playbacks.push_back(playback.get());
            return playback;
        };
        player = std::make_unique<fw::MoviePlayer>(std::move(context));
        player->delegate = &delegate;
    }
    // Moves the clock from timer to timer, running each when it is due.
    void advance(double seconds) {
        const double end = clock.steady() + seconds;
        // The slack ends the loop when rounding leaves the clock a hair short of end, and it keeps
        // the clamp's lower bound below its upper one. An overdue timer gives a step of zero; a
        // timer beyond end, or none at all, gives a step to end.
        while (clock.steady() < end - 1e-9) {
            double next = end;
            if (const auto due = loop.nextDueTime()) next = std::clamp(*due, clock.steady(), end);
            clock.advance(next - clock.steady());
            // Running timers after each step lets one timer schedule another that still runs at
            // its own time within the same call. A start due at 0.90 is stamped 0.90 although the
            // script moved from 0.50 to 1.00.
            loop.runDueTimers();
        }
    }
    // The clock's reading, as " @1.25".
    std::string at() const {
        char text[32];
        std::snprintf(text, sizeof text, " @%.2f", clock.steady());
        return text;
    }
    void note(const std::string& line) { trace.push_back(line + at()); }
    // What the platform does when the application becomes active: the controller's
    // handling, then its notice.
    void becomeActive() {
        controller.applicationDidBecomeActive();
        notifications.post(fw::BaseApplicationController::kApplicationDidBecomeActiveNotification);
    }
    // Counts from 1, like the names. A number with no playback makes at() throw, but a pointer is
    // good only until the player lets its playback go, traced as "gone".
    ScriptedPlayback& movie(size_t n) { return *playbacks.at(n - 1); }

    std::vector<std::string> trace;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults{""};
    fw::Runtime runtime{clock, loop, notifications, defaults};
    PausingController controller{runtime, trace};
    TracingDelegate delegate{trace};
    // Not owned: each lives while the player holds it.
    std::vector<ScriptedPlayback*> playbacks;
    std::unique_ptr<fw::MoviePlayer> player;
};

TEST(MoviePlayerState, TraceTable) {
    struct Row {
        const char* name;
        const char* version;
        std::function<void(Harness&)> script;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"a click during the fade-in does not skip; one after the start does",
         "4.0",
         [](Harness& h) {
             h.player->playMovie("intro", "file:a.mkv", true);
             h.advance(0.5);
             h.note("click");
             h.movie(1).touch();
             h.advance(0.5);
             h.note("click");
             h.movie(1).touch();
             h.movie(1).touch();
             // The second touch adds nothing to the trace. The click at 1.00 leads to a stop
             // posted at 2.15, which is 0.90 s of fading plus the 0.25 s seen without it.
             h.advance(1.5);
         },
         {"m1 scaling 1", "m1 open file:a.mkv", "m1 alpha 0", "m1 shown YES", "click @0.50", "m1 alpha 1", "m1 play",
          "delegate start intro", "post start @0.90", "game paused", "click @1.00", "m1 pause", "m1 alpha 0", "m1 stop",
          "m1 shown NO", "m1 gone", "delegate stop intro", "post stop @2.15", "game resumed"}},
        {"a movie ending by itself fades out, then the delegate hears the stop and the game resumes",
         "4.0",
         [](Harness& h) {
             h.player->playMovie("intro", "file:a.mkv", true);
             h.advance(1.0);
             // A movie that ends by itself leaves out the "m1 pause" and "m1 stop" lines of a
             // click, yet takes the same 1.15 s to its posted stop.
             h.movie(1).finish();
             h.advance(0.5);
             h.note("fading");
             h.advance(1.0);
         },
         {"m1 scaling 1", "m1 open file:a.mkv", "m1 alpha 0", "m1 shown YES", "m1 alpha 1", "m1 play",
          "delegate start intro", "post start @0.90", "game paused", "m1 finished", "fading @1.50", "m1 alpha 0",
          "m1 shown NO", "m1 gone", "delegate stop intro", "post stop @2.15", "game resumed"}},
        {"without fading the stop follows at once plus 0.25 s; scaling mode 2 reaches the playback",
         "4.0",
         [](Harness& h) {
             h.player->scalingMode = 2;
             h.player->playMovie("intro", "file:a.mkv", false);
             h.advance(1.0);
             h.note("click");
             h.movie(1).touch();
             h.advance(0.5);
         },
         {"m1 scaling 2", "m1 open file:a.mkv", "m1 shown YES", "m1 play", "delegate start intro", "post start @0.00",
          "game paused", "click @1.00", "m1 pause", "m1 stop", "m1 shown NO", "m1 gone", "delegate stop intro",
          "post stop @1.25", "game resumed"}},
        {"version 3.1 takes the old path: no overlay, no start notification, the delegate told at once",
         "3.1",
         [](Harness& h) {
             h.player->playMovie("intro", "file:a.mkv", true);
             EXPECT_FALSE(h.player->hasOverlay());
             // The old path ignores this click: no pause or stop line follows. The finish at 1.00
             // is posted 0.25 s later although fading was asked for, and the game is neither
             // paused nor resumed.
             h.movie(1).touch();
             h.advance(1.0);
             h.movie(1).finish();
             h.advance(0.5);
         },
         {"m1 scaling 1", "m1 open file:a.mkv", "m1 shown YES", "m1 play", "delegate start intro", "m1 finished",
          "m1 shown NO", "m1 gone", "delegate stop intro", "post stop @1.25"}},
        {"a second movie 0.1 s after the first's stop keeps playing, the game paused, to its own stop",
         "4.0",
         [](Harness& h) {
             h.player->playMovie("first", "file:a.mkv", false);
             h.advance(0.5);
             h.movie(1).touch();
             h.advance(0.1);
             // The first movie's last step is due at 0.75, and this one starts at 0.60. The first
             // still gets its delegate call but no "post stop". The second is announced at 0.60 +
             // 0.90 = 1.50, finishes at 1.60 and is posted as stopped at 1.60 + 1.15 = 2.75.
             h.player->playMovie("second", "file:b.mkv", true);
             h.advance(0.5);
             h.note(h.player->movieName() + " state " + std::to_string(h.player->player()->playbackState()));
             h.advance(0.5);
             h.movie(2).finish();
             h.advance(1.5);
         },
         {"m1 scaling 1",         "m1 open file:a.mkv",   "m1 shown YES", "m1 play",     "delegate start first",
          "post start @0.00",     "game paused",          "m1 pause",     "m1 stop",     "m2 scaling 1",
          "m2 open file:b.mkv",   "m2 alpha 0",           "m2 shown YES", "m1 shown NO", "m1 gone",
          "delegate stop first",  "second state 0 @1.10", "m2 alpha 1",   "m2 play",     "delegate start second",
          "post start @1.50",     "m2 finished",          "m2 alpha 0",   "m2 shown NO", "m2 gone",
          "delegate stop second", "post stop @2.75",      "game resumed"}},
        {"a paused movie resumes when the application becomes active",
         "4.0",
         [](Harness& h) {
             h.player->playMovie("intro", "file:a.mkv", false);
             h.movie(1).pause();
             h.becomeActive();
             h.player->setResumeOnApplicationActive(false);
             h.movie(1).pause();
             h.becomeActive();
         },
         {"m1 scaling 1", "m1 open file:a.mkv", "m1 shown YES", "m1 play", "delegate start intro", "post start @0.00",
          "game paused", "m1 pause", "m1 play", "m1 pause"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness for each row starts the clock at 0.00 and the names at m1. The trace is
        // compared before the harness goes, so a movie still playing leaves no "gone" line.
        Harness h(row.version);
        row.script(h);
        EXPECT_EQ(h.trace, row.expected);
    }
}

// A movie started in the first one's stop step: the first one's last step does
// not resume the game under it, a click skips it only once its own start was
// announced, and its stop leaves the game running.
TEST(PauseBalance, AMovieStartedWhileTheFirstStopsKeepsTheGamePausedToItsOwnStop) {
    for (const bool fades : {false, true}) {
        SCOPED_TRACE(fades ? "the second fades in" : "the second shows at once");
        Harness h;
        const auto skipped = [&h] { return std::count(h.trace.begin(), h.trace.end(), "m2 pause") > 0; };
        h.player->playMovie("first", "file:a.mkv", false);
        ASSERT_TRUE(h.controller.isGamePaused());
        // Clicked at 0.00, the first movie has its last step at 0.25. The second starts at 0.10,
        // and the check for a paused game is made at 0.30, just past that step.
        h.movie(1).touch();
        h.advance(0.1);
        h.player->playMovie("second", "file:b.mkv", fades);
        if (fades) {
            // The game is still paused for the first movie; the second has not started.
            h.movie(2).touch();
        }
        h.advance(0.2);
        EXPECT_TRUE(h.controller.isGamePaused()) << "the first movie's stop resumed the game under the second";
        if (fades) {
            // Started at 0.10 with fading, the second movie is announced at 1.00, and the clock
            // now reads 1.10. Had the early click counted, it would not be playing.
            h.advance(0.8);
            ASSERT_EQ(h.player->movieName(), "second");
            EXPECT_EQ(h.player->player()->playbackState(), fw::MoviePlayback::kPlaying)
                << "skipped before its own start";
        }
        EXPECT_FALSE(skipped());
        h.movie(2).touch();
        EXPECT_TRUE(skipped()) << "the second movie could not be skipped";
        h.advance(1.5);
        EXPECT_EQ(h.player->player(), nullptr);
        EXPECT_FALSE(h.controller.isGamePaused());
        EXPECT_EQ(std::count(h.trace.begin(), h.trace.end(), "game paused"), 1);
        EXPECT_EQ(std::count(h.trace.begin(), h.trace.end(), "game resumed"), 1);
    }
}

}  // namespace
