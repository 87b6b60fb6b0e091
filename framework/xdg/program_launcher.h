#pragma once
// Starts desktop programs (xdg-open, xdg-email) for the services: the program and
// its arguments as one argument vector through posix_spawnp (found on PATH, never
// through a shell, so no argument is ever taken as shell syntax), standard input
// on /dev/null, and each child reaped from the run loop once it has ended. A child
// still running when the launcher goes is left to finish on its own. Main thread
// only.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "framework/runtime/run_loop.h"

namespace fw {

// Spawn attributes that start a program with no signal blocked and the default
// actions: the shell blocks SIGINT, SIGTERM and SIGPIPE in all its threads, which a
// program it starts must not inherit.
class DefaultSignals {
public:
    DefaultSignals();
    ~DefaultSignals();
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

class ProgramLauncher {
public:
    // `loop` reaps the children; it must outlive the launcher.
    explicit ProgramLauncher(RunLoop& loop) : m_loop(loop) {}
    ~ProgramLauncher();
    ProgramLauncher(const ProgramLauncher&) = delete;
    ProgramLauncher& operator=(const ProgramLauncher&) = delete;

    // 0 when the program started, else the error number of the failure (ENOENT:
    // not found on PATH).
    int spawn(const std::vector<std::string>& argv);

    // Programs started and not yet reaped.
    size_t pendingChildren() const { return m_children.size(); }

private:
    void reap();
    void scheduleReaping();

    RunLoop& m_loop;
    std::vector<pid_t> m_children;
    RunLoop::TimerId m_reaper = 0;
};

}  // namespace fw
