// The main of every unit-test program: returns process-wide objects to their
// first-use state after each test, so that the cases of a suite can share one
// process, and records each case's outcome ("passed Suite.Case", "skipped ...",
// "failed ...", and "partly Suite.Case: <why>" for one that left rows out) in the
// file ENGINE_CASE_RECORD names: CTest sees only suites, and the test command
// counts the cases and fails on a skip the README does not allow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/rows_left_out.h"

namespace {

// What the running case left out, "; " between kinds.
std::string s_rowsLeftOut;

class ResetListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { engine::testing::resetProcessWideObjects(); }
};

class RecordListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const std::string leftOut = std::move(s_rowsLeftOut);
        s_rowsLeftOut.clear();
        const char* path = std::getenv("ENGINE_CASE_RECORD");
        if (!path || !*path || !info.result()) return;
        const char* outcome = info.result()->Skipped() ? "skipped" : info.result()->Failed() ? "failed" : "passed";
        // One short append per line: test programs running side by side do not interleave within it.
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%s %s.%s\n", outcome, info.test_suite_name(), info.name());
            if (!leftOut.empty())
                std::fprintf(file, "partly %s.%s: %s\n", info.test_suite_name(), info.name(), leftOut.c_str());
            std::fclose(file);
        }
    }
};

}  // namespace

namespace engine::testing {

void leaveRowsOut(const std::string& why) {
    if (s_rowsLeftOut.find(why) != std::string::npos) return;
    std::printf("rows left out: %s\n", why.c_str());
    s_rowsLeftOut += (s_rowsLeftOut.empty() ? "" : "; ") + why;
}

}  // namespace engine::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RecordListener);
    return RUN_ALL_TESTS();
}
