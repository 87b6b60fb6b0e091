/*
 * Starts programs without waiting for them and collects the ended ones later from the run loop.
 * spawn records each started pid in m_children and makes sure a timer is pending; when it fires,
 * reap drops the children that have ended, and the timer is set again only while some remain.
 */
#include "framework/xdg/program_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace fw {
namespace {

// How often the run loop looks for programs that ended.
constexpr double kReapInterval = 0.25;

}  // namespace

DefaultSignals::DefaultSignals() {
    posix_spawnattr_init(&m_attributes);
    sigset_t none, all;
    // The empty set is the mask the child starts with; the other names the signals put back to
    // their default action.
    sigemptyset(&none);
    sigemptyset(&all);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&all, signal);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    posix_spawnattr_setsigdefault(&m_attributes, &all);
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

DefaultSignals::~DefaultSignals() { posix_spawnattr_destroy(&m_attributes); }

ProgramLauncher::~ProgramLauncher() {
    // The timer's callback holds this, so it must not fire once the launcher is gone.
    if (m_reaper) m_loop.cancel(m_reaper);
    // Those still running are left to finish on their own; the ones that ended go now.
    reap();
}

int ProgramLauncher::spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const DefaultSignals signals;
    const int spawned = posix_spawnp(&pid, args[0], &actions, signals.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return spawned;
    m_children.push_back(pid);
    scheduleReaping();
    return 0;
}

void ProgramLauncher::reap() {
    std::erase_if(m_children, [](pid_t pid) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // Gone, or not ours to wait for any more.
        return done == pid || (done < 0 && errno == ECHILD);
    });
}

void ProgramLauncher::scheduleReaping() {
    if (m_reaper || m_children.empty()) return;
    m_reaper = m_loop.after(kReapInterval, [this] {
        // Cleared first, or scheduleReaping would take the fired timer for a pending one and
        // reaping would stop.
        m_reaper = 0;
        reap();
        scheduleReaping();
    });
}

}  // namespace fw
