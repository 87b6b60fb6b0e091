/*
 * Decides which addresses may leave the application and passes them to xdg-open. openURL checks
 * the address with mayLeave, then the session with hasDesktop, and starts the program through
 * m_launcher without waiting for it. hasHandlerFor takes another path: runForAnswer starts
 * xdg-mime, reads its output through a pipe and waits for it on the spot, so it needs neither an
 * opener nor the run loop.
 */
#include "framework/xdg/xdg_url_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "framework/xdg/program_launcher.h"
#include "platform/device/launch_options.h"
#include "platform/os/system_log.h"

extern char** environ;

namespace fw {
namespace {

// xdg-mime answers with one desktop file name.
constexpr size_t kMaxAnswerBytes = 4096;
// A query that takes longer than this is stuck (a broken desktop set-up).
constexpr int kQueryTimeoutMs = 2000;

// At most 64 characters of `url` for a log line, control characters shown as '?'.
std::string shown(std::string_view url) {
    std::string text(url.substr(0, 64));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

void logRefusal(std::string_view url) { platform::systemLog(("UrlOpener: refused '" + shown(url) + "'").c_str()); }

// Runs `argv` with stdin and stderr on /dev/null; its stdout, at most
// kMaxAnswerBytes, in `answer`. False when it could not run or did not end in time.
bool runForAnswer(const char* const argv[], std::string& answer) {
    int out[2];
    // Both ends close on exec. The copy that adddup2 puts on descriptor 1 does not carry that
    // flag, so the child keeps just its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const DefaultSignals signals;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, signals.get(), const_cast<char* const*>(argv), environ);
    // The parent's own write end is closed next; while it stayed open, read would never see the
    // end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return false;
    }
    // One fixed deadline for the whole query. Each poll gets only the time left, so a program that
    // keeps writing a little cannot stretch the 2000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
    bool timedOut = false;
    char buffer[512];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{out[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Read to the end so the program is not blocked writing, kept to the bound.
        if (answer.size() < kMaxAnswerBytes)
            answer.append(buffer, std::min(static_cast<size_t>(n), kMaxAnswerBytes - answer.size()));
    }
    ::close(out[0]);
    // A child that ran out of time is killed first, so the wait below can end. It is waited for in
    // either case, or it would remain a zombie: no ProgramLauncher knows this pid.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return !timedOut;
}

}  // namespace

std::string XdgUrlOpener::schemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 32) return {};
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme[0] < 'a' || scheme[0] > 'z') return {};
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-')) return {};
    return scheme;
}

bool XdgUrlOpener::mayLeave(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlBytes) return false;
    // Where char is signed, bytes from 0x80 up are negative. Without the cast they would compare
    // as below 0x20 and be refused as control characters.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    const std::string scheme = schemeOf(url);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool XdgUrlOpener::hasDesktop() {
    if (platform::launchOptions().headless) return false;
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set.
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

bool XdgUrlOpener::canOpenURL(const std::string& url) { return hasHandlerFor(url); }

bool XdgUrlOpener::hasHandlerFor(const std::string& url) {
    if (!hasDesktop()) return false;
    // Any well-formed scheme may be asked about here, also one that mayLeave refuses.
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) return false;
    const std::string type = "x-scheme-handler/" + scheme;
    const char* const argv[] = {"xdg-mime", "query", "default", type.c_str(), nullptr};
    std::string answer;
    if (!runForAnswer(argv, answer)) return false;
    // The exit status plays no part: an answer of nothing but white space means that no program
    // takes the scheme.
    return answer.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool XdgUrlOpener::openURL(const std::string& url) {
    if (!mayLeave(url)) {
        logRefusal(url);
        return false;
    }
    if (!hasDesktop()) {
        platform::systemLog(("UrlOpener: no desktop session to open '" + shown(url) + "'").c_str());
        return false;
    }
    // Success means only that xdg-open started; what it does with the address is not known here.
    if (const int failed = m_launcher.spawn({"xdg-open", url}); failed != 0) {
        platform::systemLog(("UrlOpener: cannot run xdg-open: " + std::string(std::strerror(failed))).c_str());
        return false;
    }
    return true;
}

}  // namespace fw
