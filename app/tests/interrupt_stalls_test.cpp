// SIGINT and SIGTERM while the run waits on something else than its frames: network
// work a fixed-step turn awaits, a store's lock that another process holds, a script
// that does not return. The first interrupt ends the run after the frame in progress,
// and ends a network wait so that the frame comes; a second ends the process at once,
// whatever it waits for, with exit status 128 plus the signal's number. kirvolt run
// as a process, from a pseudo-terminal where a person's Ctrl-C is the point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "engine/foundation/testing/machine_needs.h"

using engine::testing::Need;

extern char** environ;

namespace {

using namespace kirvolt_test;

// kirvolt (or `program`, its probe) started from `dir` with --home-dir=home and
// `flags`, `environment` added to its own, its output in run.log there; the process
// is kirvolt itself (the shell execs it).
pid_t startKirvolt(const ScratchDir& dir, const std::string& flags, const std::string& program = KIRVOLT_EXE,
                   const std::string& environment = "") {
    const std::string command = "cd '" + dir.path + "' && exec env -u DISPLAY -u WAYLAND_DISPLAY " + environment +
                                " '" + program + "' --home-dir=home " + flags + " > run.log 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return 0;
    return pid;
}

// Polls until `done` holds, at most `seconds` (a bound, not a timing).
template <class Done>
bool within(double seconds, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The exit status of `pid` once it has ended, -1 while it runs; a signal's death as 128 + it.
int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fixed-step turn holds while the catalogue's download is in flight, against a
// service that never answers, until the transport gives up (10 s). SIGTERM then
// ended the run only after the wait; the turn now stops waiting, and the run ends
// after it with its picture, the download given up by the quit.
TEST(FixedStepNetworkWait, AnInterruptEndsTheTurnTheNetworkHolds) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    ScratchDir dir;
    const pid_t pid = startKirvolt(dir,
                                   "--headless --fixed-step=0.0166666667 --frames=600 --screenshot=shot.png "
                                   "--catalogue-base=https://127.0.0.1:" +
                                       std::to_string(silent.port()));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(within(120, [&] { return silent.connected() || exitStatus(pid) >= 0; })) << "no download came";
    ::kill(pid, SIGTERM);
    int status = -1;
    EXPECT_TRUE(within(300, [&] { return (status = exitStatus(pid)) >= 0; }));
    if (status < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 0) << output;
    const size_t interrupted = output.find("kirvolt: interrupted; frame ");
    const size_t failed = output.find("Library: the catalogue download failed");
    ASSERT_NE(interrupted, std::string::npos) << output;
    ASSERT_NE(failed, std::string::npos) << output;
    EXPECT_LT(interrupted, failed) << "the turn waited for the transport to give up:\n" << output;
    Picture shot;
    EXPECT_TRUE(readPng(dir.path + "/shot.png", shot)) << output;
}

// Makes the home with a first run and takes its store's lock, as another process
// holding it would: answers the descriptor that holds it (below 0, with the failure
// added, when it cannot) and the line of a run that waits for it.
struct HeldStoreLock {
    int held = -1;
    std::string waiting;
};
HeldStoreLock holdStoreLock(const ScratchDir& dir) {
    const ProcessRun first = runHeadless(dir, "--headless --frames=1");
    if (first.status != 0) {
        ADD_FAILURE() << "the first run ended " << first.status << "\n" << first.output;
        return {};
    }
    const std::string lock = dir.path + "/home/Documents/QVGameKit/qvgamekit.plist.lock";
    HeldStoreLock taken{::open(lock.c_str(), O_RDWR | O_CLOEXEC),
                        "StoreLock: '" + lock + "' is held by another process; waiting for it\n"};
    if (taken.held < 0) {
        ADD_FAILURE() << lock << " was not made by the first run";
    } else if (::flock(taken.held, LOCK_EX) != 0) {
        ADD_FAILURE() << lock << " could not be locked";
        ::close(taken.held);
        taken.held = -1;
    }
    return taken;
}

// The README: a second Ctrl-C or SIGTERM ends the process at once, whatever the run
// waits for. A store's lock that another process holds (here the test) stalls the
// start-up, with a line naming it; interrupts were taken only between frames, so
// none ended the stall, and the run went on once the lock was let go.
TEST(ReadmeTruths, ASecondInterruptEndsARunStalledOnAStoreLock) {
    ScratchDir dir;
    const auto [held, waiting] = holdStoreLock(dir);
    ASSERT_GE(held, 0);
    const pid_t pid = startKirvolt(dir, "--headless --frames=5");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(within(120, [&] {
        return fileText(dir.path + "/run.log").find(waiting) != std::string::npos || exitStatus(pid) >= 0;
    })) << fileText(dir.path + "/run.log");
    // Interrupts until the process ends (the first of them only asks the run to end),
    // the lock held all the while; bounded, and let go after the bound.
    int status = -1;
    within(120, [&] {
        if ((status = exitStatus(pid)) >= 0) return true;
        ::kill(pid, SIGTERM);
        return false;
    });
    ::close(held);
    if (status < 0) {
        EXPECT_TRUE(within(300, [&] { return (status = exitStatus(pid)) >= 0; }));
    }
    if (status < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 128 + SIGTERM) << output;
    EXPECT_NE(output.find("kirvolt: interrupted again; ending now\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("first frame presented"), std::string::npos) << "the start-up went on:\n" << output;
}

// `timeout`, and a kill of a process group, send one interrupt twice at once: that
// is one interrupt, which ends the run after the frame with its picture, as the
// kernel's merging of the pair made it when the main loop took signals itself.
TEST(ReadmeTruths, AnInterruptSentTwiceAtOnceIsOne) {
    ScratchDir dir;
    const pid_t pid = startKirvolt(dir, "--headless --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(within(120, [&] {
        return fileText(dir.path + "/run.log").find("first frame presented") != std::string::npos ||
               exitStatus(pid) >= 0;
    })) << fileText(dir.path + "/run.log");
    // Apart enough for the signal thread to take each (the kernel merges a pair that
    // comes before the first is taken), and far inside the second that makes one.
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGTERM);
    int status = -1;
    if (!within(300, [&] { return (status = exitStatus(pid)) >= 0; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("interrupted again"), std::string::npos) << output;
    Picture shot;
    EXPECT_TRUE(readPng(dir.path + "/shot.png", shot)) << output;
}

// A tick that never returns: each call is stopped by the deadline (10 s) with one
// "script timeout" report.
constexpr char kStuckTickScript[] = R"lua(
local function created(self, engine)
    engine:getRoot():spawn(ActorBase()).lua = {tick = function()
        dbg.print("stuck: a tick begins")
        while true do end
    end}
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";
constexpr char kTickBegins[] = "stuck: a tick begins";
constexpr double kScriptDeadline = 10;

// Whether `pid` has ended, left to be waited for.
bool hasEnded(pid_t pid) {
    siginfo_t ended{};
    return ::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
}

// Polls the log of `pid` in `dir` until `part` is in it or the process ends (left
// to be waited for); false when it never came.
bool logShows(const ScratchDir& dir, pid_t pid, const std::string& part) {
    auto shows = [&] { return fileText(dir.path + "/run.log").find(part) != std::string::npos; };
    within(300, [&] { return shows() || hasEnded(pid); });
    return shows();
}

// Waits (bounded) for `pid` to end and answers its status; a run that outlived the
// bound is killed and answers -1.
int endOf(pid_t pid) {
    int status = -1;
    if (!within(300, [&] { return (status = exitStatus(pid)) >= 0; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return status;
}

// One interrupt during a tick that never returns: the tick's deadline stops it, with
// one report, and the run ends with that frame. The next frame was made the last and
// drawn in full, ticking again: a second deadline, a second report, 20 s in all.
TEST(InterruptStuckScript, OneInterruptEndsTheRunWithinTheDeadlineOfTheCallInProgress) {
    ScratchDir dir;
    std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=stuck.lua --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(logShows(dir, pid, kTickBegins)) << fileText(dir.path + "/run.log");
    const auto tickBegan = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    const int status = endOf(pid);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - tickBegan).count();
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(occurrences(output, kTickBegins), 1u) << "a script ran after the interrupt:\n" << output;
    EXPECT_EQ(occurrences(output, "script timeout"), 1u) << output;
    // Before a second call's deadline could have passed.
    EXPECT_LT(took, 2 * kScriptDeadline) << output;
    // The first interrupt says what the run waits for.
    EXPECT_NE(output.find("kirvolt: interrupted while waiting for the game's scripts in the frame in progress; a "
                          "second Ctrl-C or SIGTERM ends the run now\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("kirvolt: interrupted; frame "), std::string::npos) << output;
    Picture shot;
    EXPECT_TRUE(readPng(dir.path + "/shot.png", shot)) << output;
}

// Zero-time actions that each work a while and add two more of themselves, from
// 16,384 at the start: from the first frame on, long before the heap is full, each
// frame's calls take the whole 10 s budget.
constexpr char kDoublingScript[] = R"lua(
local function created(self, engine)
    local a = engine:getRoot():spawn(ActorBase())
    local function f()
        for i = 1, 20000 do end
        a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f))
    end
    for i = 1, 16384 do a:addAction(LuaAction(0, f)) end
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";
constexpr char kBudgetTaken[] = "the frame's script work took its 10 s budget";

// Work that multiplies runs to --frames as any game does: frames that each take the
// budget, and the status and picture of an ordinary end.
TEST(MultiplyingRunEnds, AtItsFrameCount) {
    ScratchDir dir;
    std::ofstream(dir.path + "/doubling.lua") << kDoublingScript;
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=doubling.lua --frames=4 --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    const int status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 0) << output;
    EXPECT_GE(occurrences(output, kBudgetTaken), 1u) << output;
    EXPECT_EQ(output.find("script timeout"), std::string::npos) << output;
    EXPECT_EQ(output.find("not enough memory"), std::string::npos) << output;
    Picture shot;
    EXPECT_TRUE(readPng(dir.path + "/shot.png", shot)) << output;
}

// One interrupt ends it as it ends any game: the frame in progress is the last, and
// the run ends with status 0 and its picture, before its own bound of 15 s.
TEST(MultiplyingRunEndsOnInterrupt, WithOneInterrupt) {
    ScratchDir dir;
    std::ofstream(dir.path + "/doubling.lua") << kDoublingScript;
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=doubling.lua --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(logShows(dir, pid, kBudgetTaken)) << fileText(dir.path + "/run.log");
    ::kill(pid, SIGTERM);
    const int status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("has not ended 15 s after the interrupt"), std::string::npos) << output;
    EXPECT_NE(output.find("kirvolt: interrupted; frame "), std::string::npos) << output;
    Picture shot;
    EXPECT_TRUE(readPng(dir.path + "/shot.png", shot)) << output;
}

// A tick that spends three seconds by the clock, says so, and returns.
constexpr char kLongTickScript[] = R"lua(
local function created(self, engine)
    engine:getRoot():spawn(ActorBase()).lua = {tick = function()
        dbg.print("stuck: a tick begins")
        local began = timer.getTime()
        while timer.getTime() - began < 3 do end
        dbg.print("stuck: three seconds into the tick")
    end}
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";

// The line on what an interrupted run waits for comes once the wait has lasted half a
// second: an interrupt as a tick begins is answered with it long before the tick has
// spent three seconds, which the tick's own line marks (an order, not a time). Said
// only after five seconds, it never came for a wait that ended before.
TEST(InterruptStuckScript, TheWaitIsSaidBeforeTheTickHasSpentThreeSeconds) {
    constexpr char kThreeSeconds[] = "stuck: three seconds into the tick";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        ScratchDir dir;
        std::ofstream(dir.path + "/stuck.lua") << kLongTickScript;
        const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=stuck.lua");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(logShows(dir, pid, kTickBegins)) << fileText(dir.path + "/run.log");
        ::kill(pid, SIGTERM);
        // An interrupt that came once the three seconds were spent tells nothing: another run.
        const bool late = fileText(dir.path + "/run.log").find(kThreeSeconds) != std::string::npos;
        const int status = endOf(pid);
        if (late) continue;
        const std::string output = fileText(dir.path + "/run.log");
        EXPECT_EQ(status, 0) << output;
        const size_t said = output.find(
            "kirvolt: interrupted while waiting for the game's scripts in the frame in progress; a second Ctrl-C or "
            "SIGTERM ends the run now\n");
        ASSERT_NE(said, std::string::npos) << output;
        EXPECT_LT(said, output.find(kThreeSeconds)) << output;
        return;
    }
    ADD_FAILURE() << "every interrupt came after the tick had spent its three seconds";
}

// kirvolt in a pseudo-terminal of its own, the foreground process group there (a
// session leader's group), its output in run.log or on the terminal: the master's
// Ctrl-C reaches it as a terminal's does, from the line discipline, so do Ctrl-S and
// Ctrl-Q (the terminal's output stopped and resumed), and closing the master hangs
// the terminal up.
struct TerminalRun {
    pid_t pid = 0;
    int master = -1;
    // What the terminal showed, as read().
    std::string shown;
    ~TerminalRun() { hangUp(); }
    // Ctrl-C as typed.
    bool interrupt() const { return ::write(master, "\x03", 1) == 1; }
    // Ctrl-C as typed, back once the terminal has sent its signal and the run has
    // taken it: two of one kind that the process has not taken yet are one, so a
    // press sooner after it (a busy machine keeping the run's signal taker from
    // running) would be no press of its own.
    bool interruptTaken() {
        const auto echoes = [this] {
            size_t count = 0;
            for (size_t at = shown.find("^C"); at != std::string::npos; at = shown.find("^C", at + 2)) ++count;
            return count;
        };
        const size_t before = echoes();
        if (!interrupt()) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto running = [this] {
            siginfo_t ended{};
            return !(::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid);
        };
        while (echoes() == before && master >= 0 && running() && std::chrono::steady_clock::now() < end) read(0.01);
        while (running() && interruptPending() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    // Whether a SIGINT waits for the run to take it.
    bool interruptPending() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
        return false;
    }
    bool stopOutput() const { return ::write(master, "\x13", 1) == 1; }
    bool resumeOutput() const { return ::write(master, "\x11", 1) == 1; }
    void hangUp() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // What the terminal shows within `seconds`, or until the process ended (left to
    // be waited for) and shows nothing more.
    void read(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (master >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd terminal{master, POLLIN, 0};
            if (::poll(&terminal, 1, 50) <= 0) continue;
            char bytes[4096];
            const ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n <= 0) return;
            shown.append(bytes, static_cast<size_t>(n));
        }
    }
    // Reads until the terminal has shown `part` (bounded); whether it did.
    bool readUntil(const std::string& part, double seconds = 300) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (shown.find(part) == std::string::npos && std::chrono::steady_clock::now() < end) {
            const size_t before = shown.size();
            read(0.2);
            siginfo_t ended{};
            if (shown.size() == before && ::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid == pid)
                break;
        }
        return shown.find(part) != std::string::npos;
    }
};

// `wrapper` (a program that runs kirvolt, as `timeout 600`) is the session leader
// when given, else kirvolt itself. `toTerminal`: its output on the terminal rather
// than in run.log.
void startInTerminal(TerminalRun& run, const ScratchDir& dir, const std::string& flags, const std::string& wrapper = "",
                     bool toTerminal = false) {
    const std::string command = "cd '" + dir.path + "' && exec " + wrapper + " env -u DISPLAY -u WAYLAND_DISPLAY '" +
                                KIRVOLT_EXE "' --home-dir=home " + flags + (toTerminal ? "" : " > run.log 2>&1");
    run.pid = ::forkpty(&run.master, nullptr, nullptr, nullptr);
    if (run.pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

// Status 0, one interrupt that ended the run after its frame, and the picture.
void expectOneInterruptAndThePicture(const ScratchDir& dir, int status, const std::string& output) {
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(occurrences(output, "kirvolt: interrupted; frame "), 1u) << output;
    EXPECT_EQ(output.find("interrupted again"), std::string::npos) << output;
    Picture shot;
    EXPECT_TRUE(readPng(dir.path + "/shot.png", shot)) << output;
}

// Presses of Ctrl-C at a terminal, on a run that waits for something else than its
// frames: a tick that never returns, a store's lock that another process (the test)
// holds. The second ends the process at once, however soon it follows (a tenth of a
// second, inside the gap in which anything else is the first interrupt again), and a
// third finds it gone; the first says what the run waits for at the gap's end, before
// a second that comes later. They were one interrupt
// (less than a second apart): the stuck run waited for the deadline and went on, the
// other waited for the lock as long as it was held.
TEST(RelayedSignalIsOneAtATerminal, ASecondCtrlCEndsAStalledRunAtOnce) {
    struct Stall {
        const char* name;
        const char* waitingFor;
        bool onTheLock;
        int presses;
        double apart;
    };
    constexpr char kTick[] = "the game's scripts in the frame in progress";
    constexpr char kLock[] = "a store's lock that another process holds";
    for (const Stall& stall : {Stall{"a tick that never returns, 0.1 s apart", kTick, false, 2, 0.1},
                               Stall{"a tick that never returns, 0.6 s apart", kTick, false, 2, 0.6},
                               Stall{"a tick that never returns, three 0.05 s apart", kTick, false, 3, 0.05},
                               Stall{"a store's lock, 0.1 s apart", kLock, true, 2, 0.1},
                               Stall{"a store's lock, 0.6 s apart", kLock, true, 2, 0.6}}) {
        SCOPED_TRACE(stall.name);
        ScratchDir dir;
        std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
        int held = -1;
        std::string flags = "--headless --ads=off --script=stuck.lua", stalled = kTickBegins;
        if (stall.onTheLock) {
            HeldStoreLock taken = holdStoreLock(dir);
            ASSERT_GE(taken.held, 0);
            held = taken.held;
            flags = "--headless";
            stalled = std::move(taken.waiting);
        }
        TerminalRun run;
        startInTerminal(run, dir, flags);
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(logShows(dir, run.pid, stalled)) << fileText(dir.path + "/run.log");
        // Long enough into the wait that the first press is answered with what the run waits for.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int press = 0; press < stall.presses; ++press) {
            if (press > 0) std::this_thread::sleep_for(std::chrono::duration<double>(stall.apart));
            const bool written = press + 1 < stall.presses ? run.interruptTaken() : run.interrupt();
            // The third may find the terminal's reader gone.
            if (press < 2) {
                EXPECT_TRUE(written);
            }
        }
        // A run that outlives this goes on once the lock is let go.
        int status = -1;
        within(120, [&] { return (status = exitStatus(run.pid)) >= 0; });
        if (held >= 0) ::close(held);
        if (status < 0) status = endOf(run.pid);
        const std::string output = fileText(dir.path + "/run.log");
        EXPECT_EQ(status, 128 + SIGINT) << output;
        EXPECT_EQ(output.find("script timeout"), std::string::npos) << "the run waited for the deadline:\n" << output;
        const size_t said = output.find(std::string("kirvolt: interrupted while waiting for ") + stall.waitingFor +
                                        "; a second Ctrl-C or SIGTERM ends the run now\n");
        const size_t ended = output.find("kirvolt: interrupted again; ending now\n");
        EXPECT_NE(ended, std::string::npos) << output;
        // A second press inside the gap may come before the line.
        if (stall.apart > 0.25) {
            EXPECT_NE(said, std::string::npos) << output;
            EXPECT_LT(said, ended) << output;
        }
        EXPECT_EQ(occurrences(output, "kirvolt: interrupted again"), 1u) << output;
    }
}

// A burst of one script report, then a tick that never returns: five finalizers
// fail alike.
constexpr char kBurstThenStuckScript[] = R"lua(
local mode = ...
local function created(self, engine)
    local frame = 0
    engine:getRoot():spawn(ActorBase()).lua = {tick = function()
        frame = frame + 1
        if frame < 3 then return end
        for i = 1, 5 do getmetatable(newproxy(true)).__gc = function() error("burst: failed alike", 0) end end
        collectgarbage()
        if mode == "stuck" then while true do end end
    end}
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";

// The same report many times over was held back until the call that made them
// returned: a run stopped meanwhile (its tick stuck, a second Ctrl-C, a kill) never
// wrote it. The first is written at once, the count of the others as the run ends
// by any path that can still write, before the line that says so.
TEST(LibraryMemoryReportsOfAStoppedRun, TheFirstReportIsWrittenAtOnceAndItsCountBeforeTheEnd) {
    constexpr char kReport[] = "burst: failed alike\n";
    constexpr char kCount[] = "burst: failed alike (4 more times)\n";
    // A second Ctrl-C at a terminal.
    {
        ScratchDir dir;
        std::ofstream(dir.path + "/burst.lua") << std::string(kBurstThenStuckScript);
        TerminalRun run;
        startInTerminal(run, dir, "--headless --ads=off --script=burst.lua --script-arg=stuck");
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(logShows(dir, run.pid, kReport)) << fileText(dir.path + "/run.log");
        EXPECT_TRUE(run.interrupt());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(run.interrupt());
        const int status = endOf(run.pid);
        const std::string output = fileText(dir.path + "/run.log");
        EXPECT_EQ(status, 128 + SIGINT) << output;
        EXPECT_EQ(occurrences(output, kReport), 1u) << output;
        const size_t count = output.find(kCount);
        EXPECT_NE(count, std::string::npos) << output;
        EXPECT_LT(output.find(kReport), count) << output;
        EXPECT_LT(count, output.find("kirvolt: interrupted")) << output;
    }
    // A kill: nothing more can be written, and the report is there.
    {
        ScratchDir dir;
        std::ofstream(dir.path + "/burst.lua") << std::string(kBurstThenStuckScript);
        const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=burst.lua --script-arg=stuck");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(logShows(dir, pid, kReport)) << fileText(dir.path + "/run.log");
        ::kill(pid, SIGKILL);
        EXPECT_EQ(endOf(pid), 128 + SIGKILL);
        EXPECT_EQ(occurrences(fileText(dir.path + "/run.log"), kReport), 1u) << fileText(dir.path + "/run.log");
    }
    // The run's own end, in a frame that made a burst: the frame's end writes its count.
    {
        ScratchDir dir;
        std::ofstream(dir.path + "/burst.lua") << std::string(kBurstThenStuckScript);
        const ProcessRun run = runHeadless(dir, "--headless --ads=off --script=burst.lua --frames=4");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_GE(occurrences(run.output, kReport), 1u) << run.output;
        EXPECT_EQ(occurrences(run.output, kCount), occurrences(run.output, kReport)) << run.output;
    }
}

// One Ctrl-C at a terminal reaches every process of the foreground group, and a
// program that runs kirvolt there passes it on as well (`timeout` to kirvolt and to
// its group): one interrupt, which ends the run with status 0 and its picture.
TEST(RelayedSignalIsOneAtATerminal, OneCtrlCThatAWrapperPassesOnIsOne) {
    for (const char* wrapper : {"timeout 600", "timeout -k 60 600"}) {
        SCOPED_TRACE(wrapper);
        ScratchDir dir;
        TerminalRun run;
        startInTerminal(run, dir, "--headless --ads=off --screenshot=shot.png", wrapper);
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(logShows(dir, run.pid, "first frame presented")) << fileText(dir.path + "/run.log");
        EXPECT_TRUE(run.interrupt());
        const int status = endOf(run.pid);
        expectOneInterruptAndThePicture(dir, status, fileText(dir.path + "/run.log"));
    }
}

// One stop request sent to the process group of a program that runs kirvolt, as a
// person's kill of a job, a CI runner's cancel or a service manager stopping a
// control group sends it: kirvolt has it from the sender and, a moment later, from
// the program that passes it on (`timeout` to kirvolt and to its group, a shell's
// trap, as the same signal or another, at once or a tenth of a second later). One
// interrupt, whoever relays it and as whatever signal: the run ends with status 0
// and its picture, run after run. The relayed copy, another sender's, once ended the
// run at once without its picture (130 or 143). A relay that comes late finds the
// run still there only when its quit waits (here on a tick of two seconds, which
// the stop is sent in): a quick run has ended by then, and shows nothing of the gap.
struct Wrapper {
    const char* name;
    // Runs kirvolt.sh (which execs kirvolt) in a session of its own.
    const char* start;
    const char* signal;
    // A relay that waits writes when it passed the stop on into relayed.ns: a run
    // whose relay came later than this after the stop was sent (a loaded machine)
    // tells nothing about the gap, and another is made.
    double relayedWithin = 0;
    // A script the run plays, and the line after which the stop is sent.
    const char* script = nullptr;
    const char* ready = "first frame presented";
};

// Its first tick takes two seconds by the clock.
constexpr char kSlowFirstTickScript[] = R"lua(
local function created(self, engine)
    local slow = true
    engine:getRoot():spawn(ActorBase()).lua = {tick = function()
        if not slow then return end
        slow = false
        dbg.print("slow: the first tick begins")
        local began = timer.getTime()
        while timer.getTime() - began < 2 do end
    end}
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";

void expectAStopSentToTheGroupToEndTheRunWithItsPicture(const Wrapper& wrapper) {
    int judged = 0;
    for (int attempt = 1; attempt <= 6 && judged < 3; ++attempt) {
        SCOPED_TRACE(std::string(wrapper.name) + ", run " + std::to_string(attempt));
        ScratchDir dir;
        // The leak check at a sanitizer build's exit stops every thread, the one that
        // takes signals too, for a good part of a second: a relay that comes then is
        // taken that much later, past the gap, though it was sent within it.
        const std::string leaks =
            wrapper.relayedWithin > 0 ? "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " : "";
        if (wrapper.script) std::ofstream(dir.path + "/game.lua") << wrapper.script;
        std::ofstream(dir.path + "/kirvolt.sh") << "exec env -u DISPLAY -u WAYLAND_DISPLAY " << leaks
                                                << "'" KIRVOLT_EXE
                                                   "' --home-dir=home --headless --ads=off "
                                                   "--screenshot=shot.png"
                                                << (wrapper.script ? " --script=game.lua" : "") << "\n";
        // The session's leader is the background job's process ($!): its group's id.
        const ProcessRun run =
            runCommand("cd '" + dir.path + "' || exit 1; " + wrapper.start +
                       " > run.log 2>&1 & g=$!; for i in $(seq 1 6000); do grep -q '" + wrapper.ready +
                       "' run.log && break; sleep 0.05; done; date +%s%N > sent.ns; kill -" + wrapper.signal +
                       " -$g; wait $g; status=$?; cat run.log; exit $status");
        if (wrapper.relayedWithin > 0) {
            const std::string sent = fileText(dir.path + "/sent.ns"), relayed = fileText(dir.path + "/relayed.ns");
            ASSERT_FALSE(relayed.empty()) << "the trap passed nothing on:\n" << run.output;
            // The stop's time read before it was sent, the relay's after: at least the time between them.
            const double took = (std::stod(relayed) - std::stod(sent)) / 1e9;
            if (took > wrapper.relayedWithin) continue;
        }
        ++judged;
        expectOneInterruptAndThePicture(dir, run.status, run.output);
    }
    EXPECT_EQ(judged, 3) << wrapper.name << ": the relay came too late too often to judge";
}

TEST(RelayedSignalIsOneFromAWrapper, AStopSentToTimeoutsGroupEndsTheRunWithItsPicture) {
    for (const Wrapper& wrapper : {Wrapper{"timeout, SIGINT", "setsid timeout 600 sh kirvolt.sh", "INT"},
                                   Wrapper{"timeout, SIGTERM", "setsid timeout 600 sh kirvolt.sh", "TERM"},
                                   Wrapper{"timeout -k, SIGTERM", "setsid timeout -k 60 600 sh kirvolt.sh", "TERM"}})
        expectAStopSentToTheGroupToEndTheRunWithItsPicture(wrapper);
}

TEST(RelayedSignalIsOneFromATrap, AStopSentToAShellsGroupEndsTheRunWithItsPicture) {
    const Wrapper wrappers[] = {
        {"a shell's trap that passes SIGTERM on",
         "setsid sh -c 'trap \"kill -TERM \\$k\" TERM; sh kirvolt.sh & k=$!; wait $k; wait $k'", "TERM"},
        {"a shell's trap that passes SIGTERM on as SIGINT",
         "setsid sh -c 'trap \"kill -INT \\$k\" TERM; sh kirvolt.sh & k=$!; wait $k; wait $k'", "TERM"},
        {"a shell's trap that passes SIGTERM on a tenth of a second later",
         "setsid sh -c 'trap \"sleep 0.1; kill -TERM \\$k; date +%s%N > relayed.ns\" TERM; sh kirvolt.sh & k=$!; "
         "wait $k; wait $k'",
         "TERM", 0.2},
        {"a shell's trap that passes SIGTERM on a tenth of a second later, to a run whose quit waits on a slow tick",
         "setsid sh -c 'trap \"sleep 0.1; kill -TERM \\$k; date +%s%N > relayed.ns\" TERM; sh kirvolt.sh & k=$!; "
         "wait $k; wait $k'",
         "TERM", 0.2, kSlowFirstTickScript, "slow: the first tick begins"},
    };
    for (const Wrapper& wrapper : wrappers) expectAStopSentToTheGroupToEndTheRunWithItsPicture(wrapper);
}

// A stop of its own that comes after the gap in which anything is the first
// interrupt again (here half a second after the first was taken, which its line
// says), SIGTERM or a kill's SIGINT, ends a run stuck in a tick at once, as a
// second press does, long before the tick's deadline.
TEST(RelayedSignalIsOne, ASecondStopOfItsOwnAfterTheGapEndsTheRunAtOnce) {
    for (const int second : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(second == SIGTERM ? "SIGTERM, then SIGTERM" : "SIGTERM, then SIGINT");
        ScratchDir dir;
        std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
        const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=stuck.lua");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(logShows(dir, pid, kTickBegins)) << fileText(dir.path + "/run.log");
        // Long enough into the tick that the first interrupt's line comes as it is taken.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(logShows(dir, pid, "kirvolt: interrupted while waiting for ")) << fileText(dir.path + "/run.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid, second);
        const int status = endOf(pid);
        const std::string output = fileText(dir.path + "/run.log");
        EXPECT_EQ(status, 128 + second) << output;
        EXPECT_NE(output.find("kirvolt: interrupted again; ending now\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("script timeout"), std::string::npos) << "the run waited for the deadline:\n" << output;
    }
}

// `timeout` sends its signal to the process and then to its group, twice at once
// from one sender (here when its alarm is made to ring, once the run plays or is in
// the stuck tick): one interrupt, which ends the run with status 0; in a tick that
// never returns, with that call's one report.
TEST(RelayedSignalIsOneFromAWrapper, TimeoutsDoubleSendIsOneInterrupt) {
    ScratchDir dir;
    std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
    struct Case {
        const char* flags;
        const char* ringOnceLogged;
    };
    for (const Case& c : {Case{"--headless --ads=off", "first frame presented"},
                          Case{"--headless --ads=off --script=stuck.lua", kTickBegins}}) {
        SCOPED_TRACE(c.flags);
        const ProcessRun run = runCommand(
            "cd '" + dir.path +
            "' || exit 1; timeout --preserve-status -s INT 600 env -u DISPLAY -u WAYLAND_DISPLAY '" +
            KIRVOLT_EXE "' --home-dir=home " + c.flags +
            " > run.log 2>&1 & t=$!; for i in $(seq 1 6000); do grep -q '" + c.ringOnceLogged +
            "' run.log && break; sleep 0.05; done; kill -ALRM $t; wait $t; status=$?; cat run.log; exit $status");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("kirvolt: interrupted; frame "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("interrupted again"), std::string::npos) << run.output;
        EXPECT_LE(occurrences(run.output, "script timeout"), 1u) << run.output;
    }
}

// The terminal closing (SIGHUP, from the kernel to the session's leader, which a
// program that runs kirvolt passes on) stops the run as SIGTERM does: status 0, and
// the picture and every save of the quit made. It ended the process at once (129).
// A run started with SIGHUP ignored (`nohup`) goes on to its last frame.
TEST(RelayedSignalIsOne, AHangupStopsTheRunOnceAndNohupKeepsItGoing) {
    for (const char* wrapper : {"", "timeout 600"}) {
        SCOPED_TRACE(std::string("the terminal closed, leader: ") + (*wrapper ? wrapper : "kirvolt"));
        ScratchDir dir;
        TerminalRun run;
        startInTerminal(run, dir, "--headless --ads=off --screenshot=shot.png", wrapper);
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(logShows(dir, run.pid, "first frame presented")) << fileText(dir.path + "/run.log");
        run.hangUp();
        const int status = endOf(run.pid);
        const std::string output = fileText(dir.path + "/run.log");
        expectOneInterruptAndThePicture(dir, status, output);
        EXPECT_NE(output.find("kirvolt: application will terminate"), std::string::npos) << output;
    }
    SCOPED_TRACE("nohup");
    ScratchDir dir;
    const ProcessRun run =
        runCommand("cd '" + dir.path +
                   "' || exit 1; nohup env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE
                   "' --home-dir=home --headless --ads=off --frames=120 --screenshot=shot.png > run.log 2>&1 & k=$!; "
                   "for i in $(seq 1 6000); do grep -q 'first frame presented' run.log && break; sleep 0.05; done; "
                   "kill -HUP $k; wait $k; status=$?; cat run.log; exit $status");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("interrupted"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kirvolt: presented 120 frames"), std::string::npos) << run.output;
}

// Once one interrupt is taken, the run ends within a bound whatever it waits on: no
// script call runs past the interrupt's deadline (the script deadline, 10 s), and a
// run still there 5 s later is ended as a second interrupt ends it, with a line
// naming what it waited for and the status of the signal. A store's lock that another
// process (here the test) holds, the terminal closing meanwhile, a FIFO whose reader
// never reads the picture: each held the run as long as it lasted. A frame stuck in a
// tick and a quit stuck in "destroy" end with their two reports, the picture and
// status 0, by the deadline. A frame or a quit stuck in native code, no script
// running and nothing waited on, is named as such: its line named no wait at all.
// The next run on the home finds every store whole. Each row waits out the bound:
// the rows are shared among suites, each a test entry of its own.
enum class Holds { StoreLock, StoreLockTerminalClosed, PictureFifo, StuckTickAndDestroy, NativeFrame, NativeQuit };
struct BoundRow {
    const char* name;
    Holds holds;
    int status;
    const char* waitingFor;
};

constexpr char kStuckTickAndDestroy[] = R"lua(
local function created(self, engine)
    engine:getRoot():spawn(ActorBase()).lua = {tick = function()
        dbg.print("stuck: a tick begins")
        while true do end
    end}
end
local function destroy(self, engine)
    dbg.print("stuck: destroy begins")
    while true do end
end
return {bindEngine = function(engine) engine.lua = {created = created, destroy = destroy} end}
)lua";

void expectTheRunEndsWithinItsBound(const BoundRow& row) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    int held = -1;
    std::string flags = "--headless --ads=off --screenshot=shot.png", ready = "first frame presented";
    if (row.holds == Holds::StoreLock || row.holds == Holds::StoreLockTerminalClosed) {
        HeldStoreLock taken = holdStoreLock(dir);
        ASSERT_GE(taken.held, 0);
        held = taken.held;
        ready = std::move(taken.waiting);
    } else if (row.holds == Holds::PictureFifo) {
        ASSERT_EQ(::mkfifo((dir.path + "/shot.png").c_str(), 0600), 0);
        // A reader that never reads, its pipe a page: the picture does not fit.
        held = ::open((dir.path + "/shot.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_GT(::fcntl(held, F_SETPIPE_SZ, 4096), 0);
    } else if (row.holds == Holds::StuckTickAndDestroy) {
        std::ofstream(dir.path + "/stuck.lua") << kStuckTickAndDestroy;
        flags += " --script=stuck.lua";
        ready = kTickBegins;
    } else if (row.holds == Holds::NativeFrame) {
        ready = "probe: the frame stalls in native code";
    }
    TerminalRun run;
    pid_t pid = 0;
    if (row.holds == Holds::StoreLockTerminalClosed) {
        startInTerminal(run, dir, flags);
        pid = run.pid;
    } else if (row.holds == Holds::NativeFrame || row.holds == Holds::NativeQuit) {
        pid = startKirvolt(
            dir, flags, KIRVOLT_PROBE_EXE,
            std::string("KIRVOLT_PROBE_NATIVE_STALL=") + (row.holds == Holds::NativeFrame ? "frame" : "quit"));
    } else {
        pid = startKirvolt(dir, flags);
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(logShows(dir, pid, ready)) << fileText(dir.path + "/run.log");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (row.holds == Holds::StoreLockTerminalClosed)
        run.hangUp();
    else
        ::kill(pid, SIGTERM);
    // What holds the run is let go only once it ended, or long after its bound.
    int status = -1;
    within(120, [&] { return (status = exitStatus(pid)) >= 0; });
    if (held >= 0) ::close(held);
    if (status < 0) status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, row.status) << output;
    EXPECT_EQ(output.find("interrupted again"), std::string::npos) << output;
    if (row.waitingFor) {
        EXPECT_NE(output.find(std::string("kirvolt: the run has not ended 15 s after the interrupt (waiting for ") +
                              row.waitingFor + "); ending now\n"),
                  std::string::npos)
            << output;
    } else {
        EXPECT_EQ(output.find("has not ended"), std::string::npos) << output;
        EXPECT_NE(output.find("stuck: destroy begins"), std::string::npos) << output;
        EXPECT_EQ(occurrences(output, "script timeout"), 2u) << output;
        expectOneInterruptAndThePicture(dir, status, output);
    }
    if (row.holds == Holds::PictureFifo) ::unlink((dir.path + "/shot.png").c_str());
    const ProcessRun next = runHeadless(dir, "--headless --ads=off --frames=1");
    EXPECT_EQ(next.status, 0) << next.output;
    for (const char* damaged : {"damaged", "rejected", "kept as"})
        EXPECT_EQ(next.output.find(damaged), std::string::npos) << next.output;
}

TEST(RelayedSignalIsOneWithinTheBoundOnALock, OneInterruptEndsARunThatWaitsForAStoresLock) {
    constexpr char kLock[] = "a store's lock that another process holds";
    for (const BoundRow& row : {BoundRow{"SIGTERM", Holds::StoreLock, 128 + SIGTERM, kLock},
                                BoundRow{"the terminal closed", Holds::StoreLockTerminalClosed, 128 + SIGHUP, kLock}})
        expectTheRunEndsWithinItsBound(row);
}

TEST(RelayedSignalIsOneWithinTheBound, OneInterruptEndsARunWhosePictureNobodyReads) {
    expectTheRunEndsWithinItsBound({"a FIFO whose reader never reads, as the picture", Holds::PictureFifo,
                                    128 + SIGTERM, "the picture's file to take it"});
}

TEST(RelayedSignalIsOneWithinTheDeadline, OneInterruptEndsARunStuckInATickAndInItsDestroyWithItsPicture) {
    expectTheRunEndsWithinItsBound({"a tick and a destroy that never return", Holds::StuckTickAndDestroy, 0, nullptr});
}

TEST(InterruptBoundInNativeFrame, OneInterruptEndsARunWhoseFrameIsStuckInNativeCodeNamingIt) {
    expectTheRunEndsWithinItsBound({"a frame stuck in native code", Holds::NativeFrame, 128 + SIGTERM,
                                    "the native work of the frame in progress"});
}

TEST(InterruptBoundInNativeQuit, OneInterruptEndsARunWhoseQuitIsStuckInNativeCodeNamingIt) {
    expectTheRunEndsWithinItsBound(
        {"a quit stuck in native code", Holds::NativeQuit, 128 + SIGTERM, "the native work of the quit"});
}

// A run stopped (Ctrl-Z, a debugger) after its interrupt for longer than the bound:
// the time it was stopped does not count, so once continued it ends as it would have,
// with its picture and status 0, rather than being cut short at once.
TEST(RelayedSignalIsOneWithinTheBound, TimeStoppedAfterTheInterruptIsNotCountedTowardsItsBound) {
    ScratchDir dir;
    std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=stuck.lua --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(logShows(dir, pid, kTickBegins)) << fileText(dir.path + "/run.log");
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(17));
    ::kill(pid, SIGCONT);
    const int status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(output.find("has not ended"), std::string::npos) << output;
    expectOneInterruptAndThePicture(dir, status, output);
}

// Stops shorter than a second, each continued, after the interrupt of a run whose
// start-up waits on a store's lock that another process (the test) holds: twelve of
// 0.8 s were counted towards the 15-second bound, missed by the look that had a
// second's margin, and the bound came at 15 s of time in all, 9.6 s of them
// stopped. Each is left out whole: once the lock is let go, 17 s after the
// interrupt, when the run has run for about 7.4 s of them, the run goes on and
// ends as one interrupted in its start-up does, with its picture and status 0.
TEST(StoppedTimeLeftOut, ShortStopsAfterTheInterruptCountTowardsNoBound) {
    ScratchDir dir;
    const auto [held, waiting] = holdStoreLock(dir);
    ASSERT_GE(held, 0);
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(logShows(dir, pid, waiting)) << fileText(dir.path + "/run.log");
    const auto interrupted = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    for (int stop = 0; stop < 12 && !hasEnded(pid); ++stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(pid, SIGCONT);
    }
    // Later is no matter: the run has run for less than the bound however late.
    std::this_thread::sleep_until(interrupted + std::chrono::seconds(17));
    ::close(held);
    const int status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(output.find("has not ended"), std::string::npos) << output;
    expectOneInterruptAndThePicture(dir, status, output);
}

// A continue that ends no stop (a supervisor's SIGCONT, `kill -CONT` of a running
// job) leaves none of the run's time out of the bound: sent every 20 ms after the
// interrupt of a run whose start-up waits on a store's lock that the test holds, the
// run still ends at the bound, with its line, while the continues go on. Each
// continue left out the time since the interrupt taker's last look, so that
// continues ten times a second kept the bound from ever coming.
TEST(StoppedTimeLeftOut, ContinuesWithNoStopLeaveNothingOutOfTheBound) {
    ScratchDir dir;
    const auto [held, waiting] = holdStoreLock(dir);
    ASSERT_GE(held, 0);
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --screenshot=shot.png");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(logShows(dir, pid, waiting)) << fileText(dir.path + "/run.log");
    ::kill(pid, SIGTERM);
    // The bound is 15 s of the run's time: eight times that in all for a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < until) {
        ::kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool endedMeanwhile = hasEnded(pid);
    ::close(held);
    const int status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_TRUE(endedMeanwhile) << "the bound had not come after 120 s of continues\n" << output;
    EXPECT_NE(output.find("kirvolt: the run has not ended 15 s after the interrupt (waiting for "), std::string::npos)
        << "status " << status << "\n"
        << output;
}

// A disk that stops answering during the quit, from the interrupt on (the quit's own
// saves stall) or from the run's picture on (the add-ons' stores save as they go,
// after it): each run outlives its bound. A save after the picture ended the run with
// status 0 and no line, as if all was done; one before it was named as nothing. The
// bound ends the run as cut short, naming the save it cut, and the next run on the
// home finds every store whole.
TEST(HeldHomeOnlySavedBeforeTheEnd, ASaveTheDiskHoldsPastTheBoundIsNamedAndTheRunEndsCutShort) {
    for (const char* from : {"interrupt", "picture"}) {
        SCOPED_TRACE(std::string("saves stall from the ") + from + " on");
        ScratchDir dir;
        const pid_t pid = startKirvolt(dir, "--headless --ads=off --screenshot=shot.png", KIRVOLT_PROBE_EXE,
                                       std::string("KIRVOLT_PROBE_STALL_SAVES=") + from);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(logShows(dir, pid, "first frame presented")) << fileText(dir.path + "/run.log");
        ::kill(pid, SIGTERM);
        const int status = endOf(pid);
        const std::string output = fileText(dir.path + "/run.log");
        EXPECT_EQ(status, 128 + SIGTERM) << output;
        const size_t stalled = output.find("probe: a save stalls before its sync\n");
        EXPECT_NE(stalled, std::string::npos) << output;
        const size_t cut = output.find(
            "kirvolt: the run has not ended 15 s after the interrupt (waiting for a save to '" + dir.path + "/home/");
        EXPECT_NE(cut, std::string::npos) << output;
        if (cut != std::string::npos) {
            const std::string line = output.substr(cut, output.find('\n', cut) - cut);
            EXPECT_TRUE(line.ends_with("'); ending now")) << line;
            EXPECT_LT(stalled, cut) << output;
        }
        if (std::string_view(from) == "picture") {
            EXPECT_LT(output.find("kirvolt: wrote shot.png"), stalled) << output;
        }
        const ProcessRun next = runHeadless(dir, "--headless --ads=off --frames=1");
        EXPECT_EQ(next.status, 0) << next.output;
        for (const char* damaged : {"damaged", "rejected", "kept as"})
            EXPECT_EQ(next.output.find(damaged), std::string::npos) << next.output;
    }
}

// The line that invites a second stop came as the first was taken, inside the gap in
// which any stop is the first one again: a SIGTERM sent in answer to it was that one
// again, and the run waited out its tick's deadline and ended with status 0. The line
// comes at the gap's end at the soonest, so that a stop sent in answer ends the run.
TEST(HeldHomeOnlyStopNotice, AStopSentInAnswerToTheLineEndsTheRunAtOnce) {
    ScratchDir dir;
    std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
    const pid_t pid = startKirvolt(dir, "--headless --ads=off --script=stuck.lua");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(logShows(dir, pid, kTickBegins)) << fileText(dir.path + "/run.log");
    // Long enough into the tick that the line is due as soon as it may come.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(pid, SIGTERM);
    // Answered as soon as the line shows (looked for far more often than logShows looks).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (fileText(dir.path + "/run.log").find("kirvolt: interrupted while waiting for ") == std::string::npos &&
           !hasEnded(pid) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGTERM);
    const int status = endOf(pid);
    const std::string output = fileText(dir.path + "/run.log");
    EXPECT_EQ(status, 128 + SIGTERM) << output;
    const size_t said = output.find(
        "kirvolt: interrupted while waiting for the game's scripts in the frame in progress; "
        "a second Ctrl-C or SIGTERM ends the run now\n");
    EXPECT_NE(said, std::string::npos) << output;
    EXPECT_LT(said, output.find("kirvolt: interrupted again; ending now\n")) << output;
    EXPECT_EQ(output.find("script timeout"), std::string::npos) << "the run waited for the deadline:\n" << output;
}

// The terminal's output stopped (Ctrl-S) while stop requests come: the thread that
// takes them waited on the stopped output to say what the run waits for, and took
// the next one only when the output resumed. So one group SIGTERM through `timeout`
// (kirvolt has it from the sender and from `timeout`) counted as two once the output
// resumed a second later, and a second SIGTERM of its own did not end the run until
// the output resumed. Copies are judged by when they came, and a second interrupt
// ends the process at once, the output stopped or not.
TEST(RelayedSignalIsOneAtATerminal, WithTheTerminalsOutputStoppedOneRequestIsOneAndASecondEndsTheRun) {
    struct Row {
        const char* name;
        const char* wrapper;
        bool second;
    };
    for (const Row& row :
         {Row{"one group SIGTERM through timeout, the output resumed a second later", "timeout 600", false},
          Row{"a second SIGTERM half a second after the first, the output stopped", "", true}}) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        std::ofstream(dir.path + "/stuck.lua") << kStuckTickScript;
        TerminalRun run;
        startInTerminal(run, dir, "--headless --ads=off --script=stuck.lua --screenshot=shot.png", row.wrapper, true);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.readUntil(kTickBegins)) << run.shown;
        // Long enough into the tick that the first interrupt has what the run waits for to say.
        run.read(1);
        ASSERT_TRUE(run.stopOutput());
        run.read(0.3);
        int status = -1;
        if (row.second) {
            // kirvolt is the session's leader: the group's id is its own.
            ::kill(run.pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(run.pid, SIGTERM);
            // Ended while the output is stopped, bounded: it never resumes before.
            within(60, [&] { return (status = exitStatus(run.pid)) >= 0; });
            EXPECT_EQ(status, 128 + SIGTERM) << "the output stopped held the second interrupt";
            ASSERT_TRUE(run.resumeOutput());
            if (status < 0) status = endOf(run.pid);
            run.read(1);
            continue;
        }
        ::kill(-run.pid, SIGTERM);
        run.read(1);
        ASSERT_TRUE(run.resumeOutput());
        while ((status = exitStatus(run.pid)) < 0 && run.readUntil("kirvolt: wrote", 5)) {
        }
        if (status < 0) status = endOf(run.pid);
        run.read(1);
        expectOneInterruptAndThePicture(dir, status, run.shown);
    }
}

// What the start-up line of a run without --frames says stops it is what does: a run
// started with SIGINT ignored (a background job of a script) stops on SIGINT all the
// same (scripts stop such jobs with `kill -INT`), while one started with SIGHUP
// ignored (nohup) leaves it ignored, and its line says so.
TEST(RelayedSignalIsOneAtTheStart, TheStartUpLineNamesWhatStopsTheRun) {
    struct Row {
        const char* name;
        const char* ignored;
        int signal;
        const char* line;
    };
    constexpr char kAll[] =
        "running until interrupted (SIGINT, SIGTERM or SIGHUP ends the run after the frame in progress)\n";
    const Row rows[] = {
        {"nothing ignored, SIGHUP", "", SIGHUP, kAll},
        {"SIGINT ignored at the start, SIGINT", "trap '' INT;", SIGINT, kAll},
        {"SIGHUP ignored at the start, SIGTERM", "trap '' HUP;", SIGTERM,
         "running until interrupted (SIGINT or SIGTERM ends the run after the frame in progress; SIGHUP is "
         "ignored, as it was when the run started)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const ProcessRun run = runCommand(
            "cd '" + dir.path + "' || exit 1; sh -c \"" + row.ignored + " exec env -u DISPLAY -u WAYLAND_DISPLAY '" +
            KIRVOLT_EXE "' --home-dir=home --headless --ads=off --screenshot=shot.png > run.log 2>&1\" & k=$!; " +
            "for i in $(seq 1 6000); do grep -q 'first frame presented' run.log && break; sleep 0.05; done; kill -" +
            std::to_string(row.signal) + " $k; wait $k; status=$?; cat run.log; exit $status");
        EXPECT_NE(run.output.find(std::string("kirvolt: headless without --frames: ") + row.line), std::string::npos)
            << run.output;
        expectOneInterruptAndThePicture(dir, run.status, run.output);
    }
}

// A stop that comes in the first moments of the process, before the run could take
// one (here from a static constructor of the probe, which runs after the libraries'
// initializers and before main), is held until the run takes it: the run then ends
// as soon as the start-up has shown the launch image, with it as the picture and
// status 0, as for any first interrupt; no frame of the game is drawn. The system's
// default action ended the process there, with 128 plus the signal.
TEST(RelayedSignalIsOneAtTheStart, AStopDuringTheStartUpIsTakenOnceTheRunCan) {
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        ScratchDir dir;
        const ProcessRun run = runCommand("cd '" + dir.path + "' && KIRVOLT_PROBE_STOP_IN_STARTUP=" + signal +
                                          " env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_PROBE_EXE
                                          "' --home-dir=home --headless --ads=off --screenshot=shot.png 2>&1");
        EXPECT_NE(run.output.find("kirvolt: interrupted; frame 0 is the last"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("first frame presented"), std::string::npos) << run.output;
        expectOneInterruptAndThePicture(dir, run.status, run.output);
    }
}

// Scripts stuck outside a frame: the start-up's "created", and "suspend" when a
// replayed minimise sends the application to the background. One interrupt says
// what the run waits for, the call's deadline stops it with one report, and the run
// ends with its picture. Only a frame's scripts were named: these waited their ten
// seconds without a word.
TEST(InterruptPicture, AScriptStuckOutsideAFrameIsNamedAndTheRunStillEndsWithAPicture) {
    struct Stuck {
        const char* callback;
        const char* script;
        const char* replay;
    };
    const Stuck rows[] = {
        {"created", R"lua(
local function created(self, engine)
    dbg.print("stuck: created begins")
    while true do end
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua",
         nullptr},
        {"suspend", R"lua(
local function suspend(self, engine)
    dbg.print("stuck: suspend begins")
    while true do end
end
return {bindEngine = function(engine) engine.lua = {created = function() end, suspend = suspend} end}
)lua",
         "3 resign\n4 background\n"},
    };
    for (const Stuck& row : rows) {
        SCOPED_TRACE(row.callback);
        ScratchDir dir;
        std::ofstream(dir.path + "/stuck.lua") << row.script;
        std::string flags = "--headless --ads=off --script=stuck.lua --screenshot=shot.png";
        if (row.replay) {
            std::ofstream(dir.path + "/replay.txt") << row.replay;
            flags += " --input-replay=replay.txt";
        }
        const pid_t pid = startKirvolt(dir, flags);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(logShows(dir, pid, std::string("stuck: ") + row.callback + " begins"))
            << fileText(dir.path + "/run.log");
        ::kill(pid, SIGTERM);
        const int status = endOf(pid);
        const std::string output = fileText(dir.path + "/run.log");
        EXPECT_NE(output.find("kirvolt: interrupted while waiting for a script that has not returned; a second "
                              "Ctrl-C or SIGTERM ends the run now\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(occurrences(output, "script timeout"), 1u) << output;
        expectOneInterruptAndThePicture(dir, status, output);
    }
}

bool haveXvfbRun() { return runCommand("command -v xvfb-run").status == 0; }

// `program` (kirvolt or its probe) in a window of its own X server with `flags`,
// from `dir`; SIGTERM once the log shows `ready`. Its status; the log in run.log.
ProcessRun stoppedInAWindow(const ScratchDir& dir, const std::string& program, const std::string& flags,
                            const std::string& ready, const std::string& environment = "") {
    // Records its pid, which xvfb-run's own does not tell, and becomes the program.
    std::ofstream(dir.path + "/window.sh") << "echo $$ > program.pid; exec env -u WAYLAND_DISPLAY " << environment
                                           << " '" << program << "' --home-dir=home " << flags << "\n";
    return runCommand("cd '" + dir.path +
                      "' || exit 1; xvfb-run -a sh window.sh > run.log 2>&1 & x=$!; for i in $(seq 1 6000); do "
                      "grep -q '" +
                      ready +
                      "' run.log && break; sleep 0.05; done; kill -TERM $(cat program.pid); wait $x; status=$?; "
                      "cat run.log; exit $status");
}

// In a window the last frame cannot be read back once it is shown: the picture an
// interrupt ends the run with is that frame drawn again, as it was, under either
// renderer (headless, the surface still holds it).
TEST(InterruptPictureInAWindow, TheLastFrameIsDrawnAgainForThePicture) {
    if (!haveXvfbRun()) ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    for (const char* gles : {"1", "2"}) {
        SCOPED_TRACE(std::string("--gles=") + gles);
        ScratchDir dir;
        const ProcessRun run = stoppedInAWindow(
            dir, KIRVOLT_EXE, std::string("--ads=off --screenshot=shot.png --gles=") + gles, "first frame presented");
        EXPECT_NE(run.output.find("video driver 'x11'"), std::string::npos) << run.output;
        expectOneInterruptAndThePicture(dir, run.status, run.output);
        Picture shot;
        // The scene's white square at the centre.
        if (readPng(dir.path + "/shot.png", shot)) expectColor(shot, 160, 240, {1, 1, 1, 1});
    }
}

// A window sent to the background stops its frames, and its last frame cannot be
// read back once shown: an interrupt there ended the run with status 1 and no
// picture, where a headless run wrote one. The frame drawn last before the stop is
// kept as the frames stop, and is the picture.
TEST(InterruptPictureInAWindow, AWindowInTheBackgroundEndsWithTheLastFrameDrawn) {
    if (!haveXvfbRun()) ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    for (const char* gles : {"1", "2"}) {
        SCOPED_TRACE(std::string("--gles=") + gles);
        ScratchDir dir;
        std::ofstream(dir.path + "/background.txt") << "3 resign\n4 background\n";
        const ProcessRun run = stoppedInAWindow(
            dir, KIRVOLT_EXE,
            std::string("--ads=off --screenshot=shot.png --input-replay=background.txt --gles=") + gles,
            "application did enter background");
        EXPECT_NE(run.output.find("kirvolt: suspended 1, resumed 0"), std::string::npos) << run.output;
        expectOneInterruptAndThePicture(dir, run.status, run.output);
        Picture shot;
        // The scene's white square at the centre.
        if (readPng(dir.path + "/shot.png", shot)) expectColor(shot, 160, 240, {1, 1, 1, 1});
    }
}

// The run ends with the pass the interrupt came in: a window's event queued with it
// (here the probe's minimising, queued as the interrupt is taken while the main loop
// waits, its frames stopped by a replayed loss of focus) is not taken, and the engine
// is not suspended on the way out. A pass begun for it took it.
TEST(InterruptPictureInAWindow, AWindowEventThatComesWithTheInterruptIsNotTaken) {
    if (!haveXvfbRun()) ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    ScratchDir dir;
    std::ofstream(dir.path + "/resign.txt") << "30 resign\n";
    const ProcessRun run = stoppedInAWindow(dir, KIRVOLT_PROBE_EXE, "--ads=off --input-replay=resign.txt",
                                            "application will resign active", "KIRVOLT_PROBE_MINIMIZE_ON_INTERRUPT=1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("probe: a minimise queued with the interrupt"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kirvolt: interrupted; frame "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("application did enter background"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kirvolt: suspended 0, resumed 0"), std::string::npos) << run.output;
}

}  // namespace
