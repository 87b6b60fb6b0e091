/*
 * Runs the current test again in a new process of the same executable, and collects its joined
 * stdout and stderr and its wait status. The child enters the same test body, so the caller's
 * environment entries have to tell it that it is the child, or it would spawn another.
 */
#include "engine/foundation/testing/child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace engine::testing {

bool ChildRun::passed() const {
    // The exit code is not enough: a filter that matches no test can also exit with 0, but then
    // the output does not report 1 test passed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

ChildRun runThisTestInAChild(const std::vector<std::string>& environment) {
    ChildRun run;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        run.output = "no test is running";
        return run;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string program = self;
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char* argv[] = {program.data(), filter.data(), nullptr};
    // The caller's entries go first, so a getenv that takes the first match prefers them to
    // inherited ones.
    std::vector<std::string> env = environment;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the dup2 copies lose the
    // flag and stay open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.output = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        run.output = "posix_spawn failed";
        return run;
    }
    char buffer[4096];
    // Reading to the end comes before waitpid: a child that filled the pipe would block while the
    // parent waited for its exit.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

}  // namespace engine::testing
