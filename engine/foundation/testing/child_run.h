#pragma once
// Runs the current test again in a child process of the same program, for what a
// test must do where its own process cannot (a fresh library state, a namespace,
// a process that must end).

#include <string>
#include <vector>

namespace engine::testing {

struct ChildRun {
    int status = -1;     // as waitpid reports it
    std::string output;  // stdout and stderr together
    // The child ran the test and it passed: an exit status of 0 alone would also
    // follow a child that skipped the test or selected none.
    bool passed() const;
};

// `environment` (NAME=value entries) comes before the parent's own, so it wins.
ChildRun runThisTestInAChild(const std::vector<std::string>& environment);

}  // namespace engine::testing
