#include "app/application.h"

#include <SDL.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge/bridge_log.h"
#include "app/game_application_controller.h"
#include "app/game_view_controller.h"
#include "app/input_replay.h"
#include "app/launch_screen.h"
#include "app/lifecycle_driver.h"
#include "app/limits.h"
#include "app/screenshot.h"
#include "app/startup.h"
#include "engine/files/named_file.h"
#include "engine/foundation/clock.h"
#include "engine/foundation/log.h"
#include "engine/foundation/running_clock.h"
#include "engine/foundation/waiting.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/opengl/gl_api.h"
#include "engine/storage/store_lock.h"
#include "framework/device_information_addon.h"
#include "framework/factory/addon_factory.h"
#include "framework/gl_view_support.h"
#include "framework/media/ffmpeg_playback.h"
#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/ws/curl_transport.h"
#include "game/kirvolt_engine.h"
#include "platform/os/directories.h"
#include "platform/view/gl_view.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// A turn's period while frames are counted but none is drawn (the display's refresh).
constexpr double kFramePeriod = 1.0 / 60.0;

// The sample bundle of this build, from the directory of the executable.
std::string ownBundleDirectory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / KIRVOLT_BUNDLE_FROM_EXE).lexically_normal().string();
}

bool bundleDirectoryGiven(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--bundle-dir=")) return true;
    return std::getenv("ENGINE_BUNDLE_DIR") != nullptr;
}

// The most bytes the reader of a file a flag names takes.
size_t readLimit(std::string_view flag) {
    if (flag == "--script") return engine::lua::LuaState::kMaxSourceFileBytes;
    if (flag == "--input-replay") return kMaxInputReplayBytes;
    return SIZE_MAX;
}

// Per-frame times after the first frame: update (input, ticks, phases up to the
// render), draw (the render) and the whole frame with present and idle step. The
// marks are frame callbacks that run last before the render and first after it.
// A frame a screen drew on its own over the stopped view has no update or draw of
// the game's: its whole is its turn's.
class FrameTimes {
public:
    void watch(engine::Engine& engine) {
        engine.addFrameCallback(
            3, this, [this](engine::Engine&, float) { updated = Clock::now(); }, std::numeric_limits<int32_t>::max());
        engine.addFrameCallback(
            4, this, [this](engine::Engine&, float) { drawn = Clock::now(); }, std::numeric_limits<int32_t>::min());
    }
    void beginFrame() { begun = updated = drawn = Clock::now(); }
    void endFrame(bool counted) {
        if (!counted) return;
        const Clock::time_point ended = Clock::now();
        update += updated - begun;
        draw += drawn - updated;
        total += ended - begun;
        ++frames;
    }
    void print() const {
        if (frames == 0) return;
        auto ms = [this](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / frames; };
        std::printf("kirvolt: per frame over %llu frames: update %.3f ms, draw %.3f ms, total %.3f ms\n",
                    static_cast<unsigned long long>(frames), ms(update), ms(draw), ms(total));
    }

private:
    Clock::time_point begun, updated, drawn;
    Clock::duration update{}, draw{}, total{};
    uint64_t frames = 0;
};

const char* touchTypeName(int32_t type) {
    switch (type) {
        case engine::input::TouchEvent::TouchStart: return "TouchStart";
        case engine::input::TouchEvent::Touching: return "Touching";
        case engine::input::TouchEvent::TouchEnd: return "TouchEnd";
        case engine::input::TouchEvent::TouchCancelled: return "TouchCancelled";
        default: return "TouchUnknown";
    }
}

// One log line per touch that starts, ends or is cancelled, as the frame hands it
// to the games: first in the frame, before the input is dispatched.
constexpr char kTouchLog = 0;
void logTouches(engine::Engine& engine) {
    engine.addFrameCallback(
        0, &kTouchLog,
        [](engine::Engine& e, float) {
            for (engine::input::InputEvent* event : e.getPendingInputEvents()) {
                auto* touch = engine::input::TouchEvent::fastCast(event);
                if (!touch || touch->type == engine::input::TouchEvent::Touching) continue;
                dbg::print("Input - %s id=%d taps=%d at %.3f,%.3f", touchTypeName(touch->type), touch->getId(),
                           touch->taps, touch->location.x, touch->location.y);
            }
        },
        std::numeric_limits<int32_t>::min());
}

// A frame's update, from its input to its last tick, is where the game's scripts
// run: a first interrupt that finds the run still there a while later says so.
struct ScriptsInFrame {
    std::optional<engine::Waiting> waiting;
    void watch(engine::Engine& engine) {
        engine.addFrameCallback(
            0, this, [this](engine::Engine&, float) { waiting.emplace("the game's scripts in the frame in progress"); },
            std::numeric_limits<int32_t>::min());
        engine.addFrameCallback(
            3, this, [this](engine::Engine&, float) { waiting.reset(); }, std::numeric_limits<int32_t>::max());
    }
};

// Suspends and resumes the engine went through, for the closing line.
struct LifecycleCounts {
    int suspends = 0;
    int resumes = 0;
    void watch(engine::Engine& engine) {
        engine.addSuspendCallback(
            this, [this](engine::Engine&) { dbg::print("KirvoltEngine - suspended (%d)", ++suspends); }, 0);
        engine.addResumeCallback(
            this, [this](engine::Engine&) { dbg::print("KirvoltEngine - resumed (%d)", ++resumes); }, 0);
    }
};

// SIGINT, SIGTERM and SIGHUP are blocked in every thread from the start of the
// process (holdStopSignals, before any library's initializer; the threads made
// later inherit the mask) and taken by a thread of their own that does nothing else:
// a handler would run on whichever thread the signal lands on and interrupt its work
// (a sound or driver thread's), and SDL would turn the signal into a quit that ends
// the run without its screenshot. The first asks the main loop to end the run after
// the frame in progress; a further one, or any once the run is quitting, ends the
// process at once, whatever the main thread is waiting for (a store's lock another
// process holds, network work a fixed step awaits, a script, a pipe's reader), and
// so does the first one's last bound. SIGHUP (the terminal closed) stops the run as
// SIGTERM does, so that what the quit saves is saved; a run started with it ignored
// (nohup) leaves it so. SIGINT and SIGTERM are taken even when ignored at the start
// (a background job of a script is stopped with `kill -INT`). SIGPIPE is blocked
// too: a write into a FIFO whose reader has gone fails with EPIPE, which the writer
// reports, instead of ending the process.
std::atomic<bool> s_interrupted{false};
std::atomic<bool> s_quitting{false};
// One stop request reaches the process more than once when a program sends it to
// the process and to its group (`timeout`), or passes on one that the whole group
// had (`timeout`, `make`, a shell's trap, a service manager stopping every process
// of a group): what comes this soon after the first interrupt is that one again,
// whatever the signal and whoever sends it, as nobody sends two stops of their own
// this close together. The kernel merges a copy of the same signal anyway when it
// comes before the first is taken. The taker never waits on anything but signals
// (its lines wait for an output that takes them), so that a signal is taken as it
// arrives: copies are judged by when they came.
constexpr std::chrono::milliseconds kPairGap{250};
// An interrupted run that has waited this long on something other than its frames
// says what it waits for, and invites a second stop: not before the pair gap's end,
// so that a stop sent in answer is a second one, not the first again.
constexpr std::chrono::milliseconds kSayWaitAfter{500};
// The first interrupt's deadline is the script deadline: no script call runs past
// it, so that the frame in progress and the quit's callbacks end by then. What the
// quit does after its scripts (its saves, the picture) has this much more; a run
// still there at the end of it (waiting on a store's lock another process holds, a
// FIFO's reader, a slow disk) is ended as a second interrupt ends it.
constexpr std::chrono::seconds kQuitMargin{5};
// How often an interrupted run's signal taker looks at the clock: of a stop with a
// continue (Ctrl-Z and fg, SIGSTOP and SIGCONT), at most this much counts towards
// the bound.
constexpr std::chrono::milliseconds kInterruptedLook{100};
// A look later than its wait by more than this finds the process was stopped with
// no continue to say so (a debugger's pause): only the wait counts then.
constexpr std::chrono::seconds kStoppedMargin{1};
// The status of a run that has made its saves, written its picture and is ending, else -1.
std::atomic<int> s_doneStatus{-1};
// What the main thread does, for the bound's line when it waits on nothing named
// and no script runs: its own work, in native code.
std::atomic<const char*> s_ownWork{"the native work of the start-up"};
// Ends the main loop's wait for window events, so that an interrupt is seen at once.
std::atomic<void (*)()> s_wakeMainLoop{nullptr};
std::atomic<void (*)()> s_interruptTaken{nullptr};
std::atomic<void (*)()> s_pictureDone{nullptr};

// What an interrupted run that has not ended waits for now, as the bound's line
// names it: a wait (engine::Waiting), else a script call, which past its deadline
// is in native code that the deadline cannot stop, else the main thread's own work.
const char* whatTheRunWaitsFor() {
    engine::Waiting::Clock::time_point since;
    if (const char* what = engine::Waiting::now(since)) return what;
    if (engine::lua::ScriptEntry::outermostUnderWay() != 0)
        return "a script's call of native code, which the script deadline cannot stop";
    return s_ownWork.load();
}

// Made once, before any thread: whether SIGHUP was ignored is read at the start.
const sigset_t& interruptSignals() {
    static const sigset_t s_set = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        // Blocked, an ignored signal would be kept for the taker rather than dropped.
        struct sigaction hangup {};
        if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
        return set;
    }();
    return s_set;
}

// A press of the terminal's interrupt key: the tty's SIGINT (SI_KERNEL), sent to
// every process of the foreground group, once for each press. Always one of its own,
// however soon it follows another: a second press ends the run at once. Two presses
// that come before the first is taken (a paste, one write of two) are one signal.
bool pressedAtTerminal(const siginfo_t& info) { return info.si_signo == SIGINT && info.si_code == SI_KERNEL; }

// The lines of the thread that takes interrupts, written as the output takes them
// without waiting: a terminal whose output is stopped (Ctrl-S) or a full pipe takes
// none, and they wait for the next look instead of the thread waiting for them. An
// output that fails (a closed terminal, a pipe without a reader) drops them.
class Lines {
public:
    void say(std::string_view line) {
        endReportRepeats();
        m_pending += line;
        flush();
    }
    // The counts of the frame's repeated script reports that the log has not
    // written yet, where the output has room for them now (their writer waits on
    // the output): before each line, and as the process ends without one.
    void endReportRepeats() {
        if (m_pending.empty() && roomNow()) qvlb::endReportRepeats();
    }
    bool empty() const { return m_pending.empty(); }
    void flush() {
        while (!m_pending.empty()) {
            pollfd output{STDERR_FILENO, POLLOUT, 0};
            if (::poll(&output, 1, 0) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (!(output.revents & POLLOUT)) {
                if (output.revents & (POLLERR | POLLHUP | POLLNVAL)) m_pending.clear();
                return;
            }
            // A line at a time: an output with room takes it whole.
            const size_t end = m_pending.find('\n');
            const size_t size = end == std::string::npos ? m_pending.size() : end + 1;
            const ssize_t written = ::write(STDERR_FILENO, m_pending.data(), size);
            if (written < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (written <= 0) {
                m_pending.clear();
                return;
            }
            m_pending.erase(0, static_cast<size_t>(written));
        }
    }

private:
    static bool roomNow() {
        pollfd output{STDERR_FILENO, POLLOUT, 0};
        return ::poll(&output, 1, 0) == 1 && (output.revents & POLLOUT);
    }

    std::string m_pending;
};

// Once the run has waited kSayWaitAfter for something other than its frames, one
// line naming it: what a wait names (engine::Waiting), else a script call that has
// not returned, on any thread (the start-up's "created", a lifecycle callback, a
// hand-over's callback, a finalizer), seen at looks that far apart.
class WaitNotice {
public:
    // Null while there is nothing to name yet.
    const char* look() {
        const Clock::time_point now = Clock::now();
        engine::Waiting::Clock::time_point since;
        if (const char* what = engine::Waiting::now(since)) return now - since < kSayWaitAfter ? nullptr : what;
        const uint64_t call = engine::lua::ScriptEntry::outermostUnderWay();
        if (call != m_call) {
            m_call = call;
            m_callSeen = now;
            return nullptr;
        }
        if (call == 0 || now - m_callSeen < kSayWaitAfter) return nullptr;
        return "a script that has not returned";
    }

private:
    uint64_t m_call = 0;
    Clock::time_point m_callSeen;
};

// Ends the process now, after `line`, with the status of `signal`.
[[noreturn]] void endNow(Lines& lines, const std::string& line, int signal) {
    lines.say(line);
    // A picture half written beside its file goes; the file keeps the old one.
    removeUnfinishedPicture();
    std::_Exit(128 + signal);
}

void takeInterrupts() {
    // Held already when the program held them first of all, as kirvolt does.
    holdStopSignals();
    static std::once_flag s_taker;
    std::call_once(s_taker, [] {
        std::thread([] {
            // The interrupts, and the continue of a stopped process: held in every
            // thread (holdStopSignals), so that this one takes them.
            sigset_t set = interruptSignals();
            sigaddset(&set, SIGCONT);
            sigset_t continued;
            sigemptyset(&continued);
            sigaddset(&continued, SIGCONT);
            // The first interrupt's deadline, and its last bound, from when it came.
            const double deadline = std::max(engine::lua::LuaState::getScriptTimeout(), 0.0);
            const auto lastBound =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline) + kQuitMargin);
            // Counted on the time the process ran, as the script deadline is: a look
            // that finds a continue (SIGCONT) taken since the last look and comes later
            // than its wait counts the wait alone, the process having been stopped
            // (Ctrl-Z, SIGSTOP) meanwhile; a look that comes more than kStoppedMargin
            // after its wait with none (a debugger's pause) counts the wait alone too.
            // A continue that ended no stop (a supervisor's `kill -CONT`) wakes the
            // look early and so leaves nothing out.
            engine::RunningClock running;
            const auto nanosecondsOf = [](Clock::duration d) {
                return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
            };
            // The time left out for stops that a continue told of, and the reading
            // of the last look.
            Clock::duration stoppedWithContinue{};
            Clock::time_point lastLook(std::chrono::nanoseconds(running.look(engine::RunningClock::monotonic())));
            // `stopped`: the wait, of at most `waited`, took a continue. A continue
            // found after the reading may be of a stop before it or just after it:
            // what passed beyond the wait to that reading, and all of it to the next,
            // taken at once, are left out. So a stop counts a wait at most, and the
            // run's own time is left out only next to one.
            const auto runningNow = [&](bool stopped, Clock::duration waited) {
                const timespec none{0, 0};
                for (;;) {
                    const Clock::time_point reading(
                        std::chrono::nanoseconds(running.look(engine::RunningClock::monotonic())));
                    const bool more = sigtimedwait(&continued, nullptr, &none) == SIGCONT;
                    if ((stopped || more) && reading - lastLook > waited)
                        stoppedWithContinue += reading - lastLook - waited;
                    lastLook = reading;
                    if (!more) return reading - stoppedWithContinue;
                    stopped = true;
                    waited = Clock::duration::zero();
                }
            };
            std::optional<Clock::time_point> firstTaken;
            int firstSignal = 0;
            Lines lines;
            WaitNotice notice;
            bool waitSaid = false;
            auto sayWhatTheRunWaitsFor = [&](Clock::time_point now) {
                if (waitSaid || s_quitting.load()) return;
                const char* what = notice.look();
                // Not within the gap: a stop sent in answer to the line is a second one.
                if (!what || now - *firstTaken < kPairGap) return;
                lines.say(std::string("kirvolt: interrupted while waiting for ") + what +
                          "; a second Ctrl-C or SIGTERM ends the run now\n");
                waitSaid = true;
            };
            Clock::time_point now = runningNow(false, Clock::duration::max());
            for (;;) {
                siginfo_t info{};
                int signal = 0;
                // Interrupted, or with lines the output has not taken, a look every
                // tenth of a second (at what the run waits for until that is said, at
                // the lines, at the clock), and one at the last bound.
                std::optional<Clock::duration> wait;
                if (!lines.empty() || firstTaken) wait = kInterruptedLook;
                if (firstTaken) wait = std::min(*wait, *firstTaken + lastBound - now);
                // A look that comes later than the wait and its margin counts the wait
                // alone: the process was stopped for the rest, all of which is left out.
                const uint64_t waited = wait ? nanosecondsOf(std::max(*wait, Clock::duration::zero())) : 0;
                running.lookWithin(wait ? waited + nanosecondsOf(kStoppedMargin) : 0, waited);
                if (wait) {
                    const int64_t nanoseconds =
                        std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count(), 0);
                    const timespec look{static_cast<time_t>(nanoseconds / 1'000'000'000),
                                        static_cast<long>(nanoseconds % 1'000'000'000)};
                    signal = sigtimedwait(&set, &info, &look);
                } else {
                    signal = sigwaitinfo(&set, &info);
                }
                now = runningNow(signal == SIGCONT,
                                 wait ? std::max(*wait, Clock::duration::zero()) : Clock::duration::max());
                lines.flush();
                if (signal < 0 || signal == SIGCONT) {
                    if (!firstTaken) continue;
                    if (now - *firstTaken >= lastBound) {
                        // The run has done its work (its saves, its picture) and is
                        // ending: it ends with its own status, not as cut short.
                        if (const int done = s_doneStatus.load(); done >= 0) {
                            lines.endReportRepeats();
                            std::_Exit(done);
                        }
                        endNow(lines,
                               "kirvolt: the run has not ended " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(lastBound).count()) +
                                   " s after the interrupt (waiting for " + whatTheRunWaitsFor() + "); ending now\n",
                               firstSignal);
                    }
                    sayWhatTheRunWaitsFor(now);
                    continue;
                }
                if (firstTaken && now - *firstTaken < kPairGap && !pressedAtTerminal(info)) continue;
                const bool quitting = s_quitting.load();
                if (!quitting && !s_interrupted.exchange(true)) {
                    firstTaken = now;
                    firstSignal = signal;
                    // No script call runs past the deadline: the one in progress, the
                    // rest of the frame's, the quit's callbacks and finalizers.
                    engine::lua::LuaState::endScriptsWithin(deadline);
                    if (void (*taken)() = s_interruptTaken.load()) taken();
                    if (void (*wake)() = s_wakeMainLoop.load()) wake();
                    sayWhatTheRunWaitsFor(now);
                    continue;
                }
                endNow(lines,
                       quitting ? "kirvolt: interrupted during the shutdown; ending now\n"
                                : "kirvolt: interrupted again; ending now\n",
                       signal);
            }
        }).detach();
    });
}

// Whether an interrupt has come (once it has, for the rest of the run): the frame
// in progress is then the last one.
bool interrupted() { return s_interrupted.load(); }

// From the quit on nothing takes an interrupt between frames: an interrupt
// then (a second one, or the first of a run that ended by itself) ends the
// process at once, whatever the shutdown is still doing.
void endOnInterruptFromNowOn() { s_quitting.store(true); }

// A recorded touch as the window's primary button would be, for an overlay that
// takes input (the game does not see it).
void replayToOverlay(const ReplayEvent& e, platform::GLView& view, LifecycleDriver& lifecycle) {
    const float scale = view.pointWidth() > 0 ? static_cast<float>(view.pixelWidth()) / view.pointWidth() : 1.0f;
    SDL_Event pointer{};
    const int x = static_cast<int>(e.x * scale), y = static_cast<int>(e.y * scale);
    if (e.kind == ReplayEvent::Move) {
        pointer.type = SDL_MOUSEMOTION;
        pointer.motion.x = x;
        pointer.motion.y = y;
    } else {
        pointer.type = e.kind == ReplayEvent::Begin ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        pointer.button.button = SDL_BUTTON_LEFT;
        pointer.button.clicks = 1;
        pointer.button.x = x;
        pointer.button.y = y;
    }
    view.handleEvent(pointer, lifecycle);
}

// A fixed-step run gives the same turns the same answers: the work in flight on
// every operation queue (the add-ons' web requests, the purchase reports, the
// catalogue's downloads) hands over before the next turn rather than landing at
// whatever turn the network allows, which while the game's frames are stopped
// would be turns later than a drawn frame takes. Bounded by the transport's own
// time-outs; the bound here is real time, which hand-overs waking the wait early
// do not shorten.
static_assert(kQueuedWorkBound.count() > fw::ws::CurlTransport::kTotalTimeout,
              "the transport gives up on a request before the turn stops waiting for it");
void awaitQueuedWork(fw::RunLoop& runLoop) {
    const Clock::time_point deadline = Clock::now() + kQueuedWorkBound;
    const engine::Waiting waiting("network work that a fixed-step turn awaits");
    // An interrupted run ends before this turn: its work need not land at a set turn.
    while (fw::OperationQueue::operationsInFlight() > 0 && Clock::now() < deadline && !interrupted()) {
        runLoop.waitForHandoffs(0.05);
        runLoop.performHandoffs();
    }
}

void replay(const ReplayEvent& e, platform::GLView& view, LifecycleDriver& lifecycle) {
    if (e.isTouch() && view.overlayTakesInput()) return replayToOverlay(e, view, lifecycle);
    switch (e.kind) {
        case ReplayEvent::Begin: view.touchBegan(e.touch, e.x, e.y); break;
        case ReplayEvent::Move: view.touchMoved(e.touch, e.x, e.y); break;
        case ReplayEvent::End: view.touchEnded(e.touch, e.x, e.y, 1); break;
        case ReplayEvent::Cancel: view.touchCancelled(e.touch, e.x, e.y); break;
        case ReplayEvent::Resign: lifecycle.resignActive(); break;
        case ReplayEvent::Background: lifecycle.enterBackground(); break;
        case ReplayEvent::Foreground: lifecycle.enterForeground(); break;
        case ReplayEvent::Active: lifecycle.becomeActive(); break;
        case ReplayEvent::KeyDown:
        case ReplayEvent::KeyUp: {
            // As the window's key event: overlays that take input see it first.
            SDL_Event key{};
            key.type = e.kind == ReplayEvent::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
            key.key.state = e.kind == ReplayEvent::KeyDown ? SDL_PRESSED : SDL_RELEASED;
            key.key.keysym.sym = e.key;
            key.key.keysym.scancode = SDL_GetScancodeFromKey(e.key);
            view.handleEvent(key, lifecycle);
            break;
        }
    }
}

std::unique_ptr<fw::ShellClock> makeClock(const platform::LaunchOptions& options) {
    if (options.fixedStep > 0)
        return std::make_unique<fw::FixedStepShellClock>(
            options.fixedStep, options.wallClock.value_or(fw::VirtualShellClock::kDefaultWallStart));
    if (options.wallClock) return std::make_unique<fw::RealShellClock>(*options.wallClock);
    return std::make_unique<fw::RealShellClock>();
}

// Why a run that asked for a picture has none to write: a window's frame cannot be
// read back once shown, so the last frame is read as it is drawn or not at all.
std::string whyNoLastFrame(const platform::GLView& view, const platform::LaunchOptions& options, bool lastFrameDrawn) {
    if (lastFrameDrawn) return "the last frame could not be read";
    if (view.keptOwnFramePresent() > 0)
        return "a picture presented after the last frame a screen drew over the stopped view was not kept";
    if (options.frames > 0 || options.launchScreenFrames > 0 || interrupted())
        return "the view's frames were stopped when the run ended, and nothing had been drawn over them since";
    return "give --frames=N";
}

}  // namespace

int runApplication(int argc, char** argv) { return runApplication(argc, argv, {}); }

void holdStopSignals() {
    sigset_t blocked = interruptSignals();
    sigaddset(&blocked, SIGPIPE);
    // Held, a continue is kept for the thread that takes interrupts, which learns
    // from it that the process was stopped; it continues the process all the same.
    sigaddset(&blocked, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

void setInterruptTakenHook(void (*taken)()) { s_interruptTaken.store(taken); }

void setPictureDoneHook(void (*done)()) { s_pictureDone.store(done); }

int runApplication(int argc, char** argv, const std::function<void(GameApplicationController&)>& beforeLaunch) {
    const Clock::time_point start = Clock::now();
    s_doneStatus.store(-1);
    s_ownWork.store("the native work of the start-up");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before any thread is made, so that every thread inherits the mask.
    takeInterrupts();
    const bool bundleGiven = bundleDirectoryGiven(argc, argv);
    platform::LaunchOptions options;
    if (!parseCommandLine(argc, argv, "kirvolt", options)) return options.help ? 0 : 2;
    // Before anything is read or written under the home: one game per home.
    std::vector<std::string> homeNotices;
    if (const std::string problem = engine::storage::holdHomeDirectory(homeNotices); !problem.empty()) {
        std::fprintf(stderr, "kirvolt: %s\n", problem.c_str());
        return 2;
    }
    for (const std::string& notice : homeNotices) std::fprintf(stderr, "kirvolt: %s\n", notice.c_str());
    // Before any library starts (sound, GL, fonts), and before any thread that reads the environment.
    for (const std::string& line : setAsideRefusedLibraryFolders()) std::fprintf(stderr, "kirvolt: %s\n", line.c_str());
    if (!bundleGiven) platform::setBundleDirectory(ownBundleDirectory());
    if (!checkBundleDirectory("kirvolt")) return 1;

    // Every file a flag names, looked at before anything runs, in the same words:
    // what is read must be a regular file, what is written must take the write, and
    // nothing waits (a FIFO that no process reads is refused).
    std::string error;
    PngTarget screenshot;
    std::unique_ptr<engine::BridgeLog> bridgeLog;
    // A movie's path as the player reads it; an address it does not play, it says so.
    auto localMovie = [](const std::string& path) {
        return fw::media::FfmpegPlayback::localPath(path, platform::bundleDirectory());
    };
    // Before any is opened to write: a file named twice is one the other flag empties or replaces.
    std::vector<engine::NamedUse> uses;
    for (const platform::NamedFile& file : platform::namedFiles(options)) {
        const bool written = file.use == platform::FileUse::Written || file.use == platform::FileUse::WrittenAtEnd;
        if (file.use != platform::FileUse::Movie)
            uses.push_back({file.flag, file.path, written});
        else if (const auto local = localMovie(file.path))
            uses.push_back({file.flag, *local, false});
    }
    if (const std::string twice = engine::sameFileProblem(uses); !twice.empty()) {
        std::fprintf(stderr, "kirvolt: %s\n", twice.c_str());
        return 1;
    }
    for (const platform::NamedFile& file : platform::namedFiles(options)) {
        std::string problem;
        switch (file.use) {
            case platform::FileUse::Read:
                // Within the bound its reader keeps, so that a file too large is refused now, not after the start-up.
                if (const std::string why = engine::readProblem(file.path, readLimit(file.flag)); !why.empty())
                    problem = file.path + ": cannot be read (" + why + ")";
                break;
            case platform::FileUse::Movie:
                if (const auto local = localMovie(file.path))
                    if (const std::string why = engine::readProblem(*local); !why.empty())
                        problem = *local + ": cannot be read (" + why + ")";
                break;
            case platform::FileUse::Written:
                // Opened now and written all through the run.
                bridgeLog = engine::BridgeLog::open(
                    file.path, [] { return kt::KirvoltEngine::get().getFrameCount(); }, problem);
                break;
            case platform::FileUse::WrittenAtEnd:
                // Written after the whole run: a path it could not be written to stops the run now.
                checkPngPath(file.path, screenshot, problem);
                break;
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "kirvolt: %s: %s\n", file.flag, problem.c_str());
            return 1;
        }
    }

    std::vector<ReplayEvent> events;
    if (!options.inputReplayPath.empty() && !loadInputReplay(options.inputReplayPath, events, error)) {
        std::fprintf(stderr, "kirvolt: --input-replay: %s\n", error.c_str());
        return 1;
    }

    // The view stays to the end of the process: closing the EGL display unloads the
    // driver, whose own allocations would then read as leaks in sanitizer builds.
    static platform::GLView& view = *new platform::GLView;
    // The display link, the renderer of --gles with the --msaa level, and the
    // version rules of the device's system version.
    platform::GLViewSetup setup = platform::GLViewSetup::fromOptions(options);
    setup.systemMajorVersion = fw::DeviceInformationAddon::shared().systemMajorVersion();
    setup.systemMinorVersion = fw::DeviceInformationAddon::shared().systemMinorVersion();
    if (!view.open(options, setup)) {
        std::fprintf(stderr, "kirvolt: %s\n", view.error().c_str());
        return 1;
    }
    s_wakeMainLoop.store([] { view.wakeUp(); });
    std::printf("kirvolt: video driver '%s', %dx%d pixels, OpenGL ES %d\n", view.videoDriver().c_str(),
                view.pixelWidth(), view.pixelHeight(), options.glesVersion);
    std::printf("kirvolt: after-present step %s\n", setup.inlinePresent ? "inline" : "on the present thread");
    if (view.isHeadless() && options.frames == 0 && options.launchScreenFrames == 0)
        std::printf("kirvolt: headless without --frames: running until interrupted (%s)\n",
                    sigismember(&interruptSignals(), SIGHUP) == 1
                        ? "SIGINT, SIGTERM or SIGHUP ends the run after the frame in progress"
                        : "SIGINT or SIGTERM ends the run after the frame in progress; SIGHUP is ignored, as it was "
                          "when the run started");

    // With a fixed step every reading of time advances by the step per turn, so
    // that runs with the same flags draw the same frames whatever the machine's speed.
    std::unique_ptr<fw::ShellClock> clock = makeClock(options);
    auto* fixedClock = dynamic_cast<fw::FixedStepShellClock*>(clock.get());
    fw::driveEngineClock(clock.get());
    int status = 0;
    {
        fw::RunLoop runLoop(*clock);
        // Results handed over by other threads end the main loop's wait.
        runLoop.setWakeHandler([] { view.wakeUp(); });
        fw::RunLoopGLViewScheduler scheduler(runLoop);
        view.setScheduler(&scheduler);
        fw::NotificationCenter notifications;
        fw::UserDefaults defaults(fw::UserDefaults::standardPath());
        fw::Runtime runtime{*clock, runLoop, notifications, defaults};
        fw::AddonFactory factory(&runtime);
        // Outlive the engine's use, whose callbacks hold them.
        FrameTimes times;
        LifecycleCounts counts;
        ScriptsInFrame scripts;
        engine::Engine& engine = kt::KirvoltEngine::get();
        counts.watch(engine);
        scripts.watch(engine);
        times.watch(engine);
        logTouches(engine);

        GameApplicationController controller(runtime, factory, view);
        controller.setBridgeLog(bridgeLog.get());
        LifecycleDriver lifecycle(controller);
        if (beforeLaunch) beforeLaunch(controller);
        controller.applicationDidFinishLaunching(options);
        lifecycle.becomeActive();
        // An address the application was started with arrives once it has launched.
        if (!options.openUrl.empty()) {
            const bool handled = controller.handleOpenURL(options.openUrl);
            std::printf("kirvolt: open-url '%s' handled: %s\n", options.openUrl.c_str(), handled ? "YES" : "NO");
        }

        std::vector<uint8_t> lastFrame;
        bool lastFrameDrawn = false;
        // The frames a screen draws on its own while the view's are stopped (a
        // tablet's covering screens), kept as they come: the last of them may be
        // the run's last frame.
        std::vector<uint8_t> ownFrame;
        if (!options.screenshotPath.empty()) view.keepOwnFrames(&ownFrame);
        // A window's last frame before its frames stop (the application in the
        // background), which cannot be read back once shown; a headless surface
        // still holds it at the end.
        std::vector<uint8_t> stopFrame;
        if (!options.screenshotPath.empty() && !view.isHeadless()) view.keepFrameAtStop(&stopFrame);
        size_t nextEvent = 0;
        uint32_t gameTurns = 0;
        uint64_t gameFrames = 0;
        bool scriptChecked = false;
        Clock::time_point firstFrame{};
        // Frames count from the end of the start-up on, whatever screen is up: the
        // start-up card holds the game's screen until it is closed, and a run that
        // counted only the game's frames would wait for a card nothing closes. A run
        // that stops at a launch-screen frame counts the launch screen's instead.
        auto counting = [&] {
            return controller.rootViewControllerInstalled() ||
                   (controller.startupEnded() && options.launchScreenFrames == 0);
        };
        // A screen over the launch screen may stop its frames (the start-up card on
        // a tablet, which draws frames of its own): each turn under it then counts
        // as one of the launch screen's frames, as --frames counts turns, so that a
        // run that stops at a launch-screen frame ends with what covers it.
        auto launchScreenStopped = [&] {
            const LaunchScreen* launch = controller.launchScreen();
            return !counting() && launch && launch->isShowing() && !view.isAnimationStarted();
        };
        uint64_t launchFrames = 0;
        // What other threads handed over and the timers due: none once interrupted,
        // as they may call scripts, and the run ends with the frame in progress.
        auto runLoopUnlessInterrupted = [&] {
            if (interrupted()) return;
            runLoop.performHandoffs();
            runLoop.runDueTimers();
        };
        // While the view's frames are stopped, the turns keep the display's pace in
        // real time, as the frames they stand for would: a pass that wakes sooner (a
        // hand-over, a window's event, a timer) is no turn, so that a screen drawing
        // over the stopped view (a tablet's start-up card) has its turns to draw in.
        std::optional<double> nextStoppedTurn;
        auto turnDue = [&] {
            return clock->isVirtual() || view.isAnimationStarted() || !nextStoppedTurn ||
                   clock->steady() >= *nextStoppedTurn;
        };
        auto turnTaken = [&] {
            nextStoppedTurn.reset();
            if (!view.isAnimationStarted()) nextStoppedTurn = clock->steady() + kFramePeriod;
        };
        // A frame presented in a counted turn, the view's or one a screen drew on its
        // own over the stopped view (a tablet's start-up card), is one of the run's.
        auto framePresented = [&] {
            if (++gameFrames == 1) {
                firstFrame = Clock::now();
                std::printf("kirvolt: first frame presented %.1f ms after start\n",
                            std::chrono::duration<double, std::milli>(firstFrame - start).count());
            }
        };
        // Frames a screen draws on its own come from the run loop's timers, at the
        // end of a pass, which under the stopped view need not be a turn.
        uint64_t ownFramesSeen = 0;
        s_ownWork.store("the native work of the frame in progress");
        for (;;) {
            if (interrupted()) break;
            if (fixedClock) fixedClock->turn();
            if (!view.pollEvents(lifecycle)) break;
            bool done = false;
            // A counted turn whose view drew nothing: its time is that of the frames
            // a screen draws on its own in it.
            bool turnWithoutViewFrame = false;
            // A pass that wakes before the headless display link's tick (a timer, a
            // hand-over) is no game turn.
            if (counting() && view.displayRefreshDue() && turnDue()) {
                if (fixedClock) awaitQueuedWork(runLoop);
                // No frame after an interrupt: the run ends with the one it came in.
                if (interrupted()) break;
                // Game frames: every turn counts, drawn or (frames stopped) not.
                ++gameTurns;
                for (; nextEvent < events.size() && events[nextEvent].frame <= gameTurns; ++nextEvent)
                    replay(events[nextEvent], view, lifecycle);
                const bool last = options.frames > 0 && gameTurns >= static_cast<uint32_t>(options.frames);
                if (last && !options.screenshotPath.empty()) view.captureNextFrame(&lastFrame);
                times.beginFrame();
                const uint64_t drawnBefore = view.drawnFrames();
                view.displayRefresh();
                // A timer or a drawing thread draws from the run loop instead.
                if (view.timerType() != 2) runLoopUnlessInterrupted();
                view.captureNextFrame(nullptr);
                const bool drew = view.drawnFrames() > drawnBefore;
                if (drew) {
                    framePresented();
                    if (last) lastFrameDrawn = true;
                    times.endFrame(gameFrames > 1);
                } else {
                    turnWithoutViewFrame = true;
                }
                turnTaken();
                done = last;
            } else if (!counting()) {
                LaunchScreen* launch = controller.launchScreen();
                const uint64_t before = launch ? launch->framesDrawn() : 0;
                const bool stopped = launchScreenStopped() && turnDue();
                if (stopped) turnTaken();
                const bool last = options.launchScreenFrames > 0 &&
                                  launchFrames + 1 == static_cast<uint64_t>(options.launchScreenFrames);
                if (last && !options.screenshotPath.empty()) view.captureNextFrame(&lastFrame);
                view.displayRefresh();
                if (view.timerType() != 2) runLoopUnlessInterrupted();
                view.captureNextFrame(nullptr);
                const bool drew = launch && launch->framesDrawn() > before;
                // Stopped, the last frame drawn (the covering screen's own) is what the end writes.
                if (drew || stopped) ++launchFrames;
                if (last && drew) lastFrameDrawn = true;
                if (last && (drew || stopped)) done = true;
            }
            if (!done) runLoopUnlessInterrupted();
            if (const uint64_t own = view.ownFramesPresented(); own > ownFramesSeen && counting()) {
                for (uint64_t frame = ownFramesSeen; frame < own; ++frame) framePresented();
                if (turnWithoutViewFrame) times.endFrame(gameFrames > 1);
            }
            ownFramesSeen = view.ownFramesPresented();
            if (!scriptChecked && controller.engineStarted()) {
                scriptChecked = true;
                if (controller.manifestMissing()) {
                    // The start-up only logs it, silently in the shipped build.
                    std::fprintf(stderr, "kirvolt: manifest.json is missing from the bundle.\n");
                    status = 1;
                    done = true;
                } else if (const std::string failure = controller.scriptFailure(); !failure.empty()) {
                    std::fprintf(stderr, "kirvolt: %s\n", failure.c_str());
                    status = 1;
                    done = true;
                }
            }
            if (!done && options.launchScreenFrames > 0 && controller.rootViewControllerInstalled()) {
                std::fprintf(stderr, "kirvolt: the launch screen ended after %d frames\n",
                             static_cast<int>(launchFrames));
                status = 1;
                done = true;
            }
            if (done || interrupted()) break;
            if (clock->isVirtual()) continue;
            // The display link draws at the next pass (the swap waits for the
            // display), or at its next tick when it paces headless.
            const std::optional<double> refresh = view.nextRefreshTime();
            if (refresh && *refresh <= clock->steady()) continue;
            // Nothing to draw now: sleep until the next tick or timer, or the next
            // counted turn while frames or recorded input wait for it, or an event.
            double wait = -1;
            if (const auto due = runLoop.nextDueTime()) wait = std::max(0.0, *due - clock->steady());
            if (refresh) wait = wait < 0 ? *refresh - clock->steady() : std::min(wait, *refresh - clock->steady());
            if (((counting() && (options.frames > 0 || nextEvent < events.size())) ||
                 (options.launchScreenFrames > 0 && launchScreenStopped())) &&
                (wait < 0 || wait > kFramePeriod))
                wait = kFramePeriod;
            if (nextStoppedTurn && !view.isAnimationStarted() && wait > *nextStoppedTurn - clock->steady())
                wait = std::max(0.0, *nextStoppedTurn - clock->steady());
            if (runLoop.hasHandoffs()) wait = 0;
            if (view.isHeadless()) {
                // No window events: only a hand-over ends the wait early.
                runLoop.waitForHandoffs(wait < 0 ? 1.0 : wait);
            } else {
                view.waitForEvents(wait);
            }
        }
        s_ownWork.store("the native work of the quit");
        if (interrupted()) {
            std::printf("kirvolt: interrupted; frame %u is the last\n", gameTurns);
            // The picture: the last frame again, as it was, for a new one would run the
            // scripts again, which may be what the run was stuck in; the launch screen's
            // (plain GL, no script) drawn anew. Frames stopped (a tablet's covering
            // screen draws its own), the end takes the last one kept.
            const LaunchScreen* launch = controller.launchScreen();
            if (!options.screenshotPath.empty() && !lastFrameDrawn && view.isAnimationStarted()) {
                if (launch && launch->isShowing() && view.currentDelegate() == launch) {
                    view.captureNextFrame(&lastFrame);
                    view.drawView();
                    view.captureNextFrame(nullptr);
                    lastFrameDrawn = !view.captureFailed();
                } else {
                    lastFrameDrawn = view.readLastFrameAgain(lastFrame);
                }
            }
        }
        view.keepOwnFrames(nullptr);
        view.keepFrameAtStop(nullptr);
        // Quitting: the application resigns, then terminates. Nothing runs on the
        // main loop after that: a thread still waiting on it is answered false, so
        // that the operations the controller waits for can end.
        endOnInterruptFromNowOn();
        lifecycle.terminate();
        runLoop.shutdown();
        // A drawing thread waiting on the loop has its answer now: it ends here.
        view.setScheduler(nullptr);

        if (gameFrames > 1) {
            const double seconds = std::chrono::duration<double>(Clock::now() - firstFrame).count();
            std::printf("kirvolt: presented %llu frames, %.1f frames per second after the first\n",
                        static_cast<unsigned long long>(gameFrames), static_cast<double>(gameFrames - 1) / seconds);
            times.print();
        }
        std::printf("kirvolt: suspended %d, resumed %d\n", counts.suspends, counts.resumes);
        if (!options.screenshotPath.empty() && status == 0) {
            // A last frame the view did not draw (its frames stopped): the last one
            // presented, when a screen drew it on its own over the stopped view (a
            // tablet's start-up card) or it is a window's frame kept as the frames
            // stopped, and only clears came after it (which show no picture of their
            // own), else what a headless surface still holds.
            const auto take = [&](std::vector<uint8_t>& kept, auto present) {
                if (lastFrameDrawn || kept.empty() || present != view.lastPicturePresent()) return;
                lastFrame = std::move(kept);
                lastFrameDrawn = true;
            };
            take(ownFrame, view.keptOwnFramePresent());
            take(stopFrame, view.frameKeptAtStopPresent());
            if (!lastFrameDrawn && view.isHeadless() && view.presentedFrames() > 0)
                lastFrameDrawn = view.readPixels(lastFrame);
            if (!lastFrameDrawn || lastFrame.empty()) {
                std::fprintf(stderr, "kirvolt: no frame to write to %s (%s)\n", options.screenshotPath.c_str(),
                             whyNoLastFrame(view, options, lastFrameDrawn).c_str());
                status = 1;
            } else if (!writePng(screenshot, view.pixelWidth(), view.pixelHeight(), lastFrame, error)) {
                std::fprintf(stderr, "kirvolt: --screenshot: %s\n", error.c_str());
                status = 1;
            } else {
                std::printf("kirvolt: wrote %s\n", options.screenshotPath.c_str());
            }
        }
        s_ownWork.store("the native work of the run's end");
        if (void (*done)() = s_pictureDone.load()) done();
        // A bridge log that lost lines fails the run as a picture that could not be written does.
        if (bridgeLog && !bridgeLog->failure().empty()) {
            std::fprintf(stderr, "kirvolt: --bridge-log: %s; the lines from then on are missing\n",
                         bridgeLog->failure().c_str());
            status = 1;
        }
        for (const void* owner : {static_cast<const void*>(&times), static_cast<const void*>(&counts),
                                  static_cast<const void*>(&scripts), static_cast<const void*>(&kTouchLog)})
            engine.removeCallbacks(owner);
    }
    fw::driveEngineClock(nullptr);
    engine::gl::setFunctions(&engine::gl::nullFunctions());
    // Only now that every store has saved (the add-ons' stores save as they go, with the
    // controller, after the picture): a save that a slow disk holds past the bound is cut
    // with the bound's line, not taken for a run that is done.
    s_doneStatus.store(status);
    return status;
}

}  // namespace app
