// What a test program writes to the case record the test command counts: a case
// that leaves rows out says so beside its outcome, so that it is counted as a skip
// rather than passing as though it had run them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/testing/child_run.h"
#include "engine/foundation/testing/rows_left_out.h"

namespace {

TEST(CaseRecord, ACaseThatLeavesRowsOutIsRecordedAsPartly) {
    if (std::getenv("CASE_RECORD_CHILD")) {
        // Each kind once, however often a row of it is left out.
        engine::testing::leaveRowsOut("a row this machine cannot make");
        engine::testing::leaveRowsOut("a row this machine cannot make");
        engine::testing::leaveRowsOut("another kind");
        return;
    }
    char pattern[] = "/tmp/case_record_XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const engine::testing::ChildRun run =
        engine::testing::runThisTestInAChild({"CASE_RECORD_CHILD=1", std::string("ENGINE_CASE_RECORD=") + pattern});
    EXPECT_TRUE(run.passed()) << run.output;
    EXPECT_NE(run.output.find("rows left out: a row this machine cannot make\n"), std::string::npos) << run.output;
    std::stringstream record;
    record << std::ifstream(pattern).rdbuf();
    ::unlink(pattern);
    EXPECT_EQ(record.str(),
              "passed CaseRecord.ACaseThatLeavesRowsOutIsRecordedAsPartly\n"
              "partly CaseRecord.ACaseThatLeavesRowsOutIsRecordedAsPartly: a row this machine cannot make; "
              "another kind\n");
}

}  // namespace
