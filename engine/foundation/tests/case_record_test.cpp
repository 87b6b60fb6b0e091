// What a test program writes to the case record the test command counts: a case
// that skips or leaves rows out names the need it lacks, in the form the skip
// check reads, so that it is allowed only where the machine lacks that need.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/foundation/testing/child_run.h"
#include "engine/foundation/testing/machine_needs.h"

using engine::testing::Need;

namespace {

// A record file of its own, removed at the end.
struct Record {
    std::string path;
    Record() {
        char pattern[] = "/tmp/case_record_XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd >= 0) ::close(fd);
        path = pattern;
    }
    ~Record() { ::unlink(path.c_str()); }
    std::string text() const {
        std::stringstream whole;
        whole << std::ifstream(path).rdbuf();
        return whole.str();
    }
};

engine::testing::ChildRun runWithRecord(const std::string& mode, const Record& record) {
    return engine::testing::runThisTestInAChild({"CASE_RECORD_CHILD=" + mode, "ENGINE_CASE_RECORD=" + record.path});
}

const char* childMode() { return std::getenv("CASE_RECORD_CHILD"); }

// The check's output and exit status.
struct Checked {
    int status = -1;
    std::string output;
};

Checked runCheck(const std::string& arguments, const std::string& answers = "") {
    Checked checked;
    const std::string command =
        "SKIP_NEEDS_ANSWERS='" + answers + "' bash '" ENGINE_CHECK_SKIPS "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return checked;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) checked.output += buffer;
    const int status = ::pclose(pipe);
    checked.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return checked;
}

// Every need the helper names, by walking the enumeration until a value has no name.
std::set<std::string> helperNeeds() {
    std::set<std::string> names;
    for (int i = 0;; ++i) {
        const std::string name = engine::testing::needName(static_cast<Need>(i));
        if (name == "unnamed") return names;
        names.insert(name);
    }
}

TEST(SkipNeedsCaseRecord, RowsLeftOutAreRecordedOnceAKindWithTheNeedsTheyLack) {
    if (childMode()) {
        engine::testing::leaveRowsOut({Need::Root}, "a row of another user's file");
        engine::testing::leaveRowsOut({Need::Root}, "a row of another user's file");
        engine::testing::leaveRowsOut({Need::Root, Need::SecondGroup}, "the group row\nof two lines");
        return;
    }
    Record record;
    const engine::testing::ChildRun run = runWithRecord("rows", record);
    EXPECT_TRUE(run.passed()) << run.output;
    EXPECT_NE(run.output.find("rows left out, as this machine lacks root: a row of another user's file\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(record.text(),
              "passed SkipNeedsCaseRecord.RowsLeftOutAreRecordedOnceAKindWithTheNeedsTheyLack\n"
              "partly SkipNeedsCaseRecord.RowsLeftOutAreRecordedOnceAKindWithTheNeedsTheyLack lacks root: a row of "
              "another user's file\n"
              "partly SkipNeedsCaseRecord.RowsLeftOutAreRecordedOnceAKindWithTheNeedsTheyLack lacks root or "
              "second-group: the group row of two lines\n");
}

TEST(SkipNeedsCaseRecord, ASkipRecordsItsNeedsAndWhyAndAPlainSkipNone) {
    if (const char* mode = childMode()) {
        if (std::string(mode) == "needs")
            ENGINE_SKIP_LACKING(Need::Root, Need::UserNamespaces) << "files cannot be given away\nhere";
        GTEST_SKIP() << "no context";
    }
    const std::string name = "SkipNeedsCaseRecord.ASkipRecordsItsNeedsAndWhyAndAPlainSkipNone";
    for (const auto& [mode, expected] :
         {std::pair<std::string, std::string>{"needs",
                                              "skipped " + name + "\nskip " + name +
                                                  " lacks root or user-namespaces: files cannot be given away here\n"},
          std::pair<std::string, std::string>{"plain", "skipped " + name + "\n"}}) {
        SCOPED_TRACE(mode);
        Record record;
        const engine::testing::ChildRun run = runWithRecord(mode, record);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
        EXPECT_EQ(record.text(), expected);
    }
}

// The helper's needs are the check's, each read from the record as written: rows
// left out for every need pass on a machine that lacks them all, and fail where it
// has any one of them.
TEST(SkipNeedsCaseRecord, TheCheckReadsEachNeedTheHelperWrites) {
    if (childMode()) {
        for (int i = 0; std::string(engine::testing::needName(static_cast<Need>(i))) != "unnamed"; ++i)
            engine::testing::leaveRowsOut({static_cast<Need>(i)}, "a row of its own");
        return;
    }
    const std::set<std::string> needs = helperNeeds();
    const Checked listed = runCheck("--needs");
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::set<std::string> checked;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) checked.insert(line);
    EXPECT_EQ(needs, checked) << listed.output;

    Record record;
    const engine::testing::ChildRun run = runWithRecord("every", record);
    ASSERT_TRUE(run.passed()) << run.output;
    Record log;
    std::string lacking;
    for (const std::string& need : needs) lacking += need + "=no ";
    const Checked allLacking = runCheck("'" + log.path + "' '" + record.path + "'", lacking);
    EXPECT_EQ(allLacking.status, 0) << allLacking.output;
    for (const std::string& need : needs) {
        SCOPED_TRACE(need);
        std::string answers;
        for (const std::string& other : needs) answers += other + (other == need ? "=yes " : "=no ");
        const Checked one = runCheck("'" + log.path + "' '" + record.path + "'", answers);
        EXPECT_EQ(one.status, 1) << one.output;
        EXPECT_NE(one.output.find("left rows out for lack of " + need + ", which this machine has"), std::string::npos)
            << one.output;
    }
}

}  // namespace
