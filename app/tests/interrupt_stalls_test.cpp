// SIGINT and SIGTERM while the run waits on something else than its frames: network
// work a fixed-step turn awaits, a store's lock that another process holds. The first
// interrupt ends the run after the frame in progress, and ends a network wait so that
// the frame comes; a second ends the process at once, whatever it waits for, with
// exit status 128 plus the signal's number. kirvolt run as a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/kirvolt_process.h"

extern char** environ;

namespace {

using namespace kirvolt_test;

// kirvolt started from `dir` with --home-dir=home and `flags`, its output in
// run.log there; the process is kirvolt itself (the shell execs it).
pid_t startKirvolt(const ScratchDir& dir, const std::string& flags) {
    const std::string command = "cd '" + dir.path +
                                "' && exec env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir=home " +
                                flags + " > run.log 2>&1";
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

// The README: a second Ctrl-C or SIGTERM ends the process at once, whatever the run
// waits for. A store's lock that another process holds (here the test) stalls the
// start-up, with a line naming it; interrupts were taken only between frames, so
// none ended the stall, and the run went on once the lock was let go.
TEST(ReadmeTruths, ASecondInterruptEndsARunStalledOnAStoreLock) {
    ScratchDir dir;
    const ProcessRun first = runHeadless(dir, "--headless --frames=1");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string lock = dir.path + "/home/Documents/QVGameKit/qvgamekit.plist.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << lock << " was not made by the first run";
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t pid = startKirvolt(dir, "--headless --frames=5");
    ASSERT_GT(pid, 0);
    const std::string waiting = "StoreLock: '" + lock + "' is held by another process; waiting for it\n";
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

}  // namespace
