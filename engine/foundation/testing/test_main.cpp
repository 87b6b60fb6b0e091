// The main of every unit-test program: returns process-wide objects to their
// first-use state after each test, so that the cases of a suite can share one
// process, and records each case's outcome ("passed Suite.Case", "skipped ...",
// "failed ...") in the file ENGINE_CASE_RECORD names, with the need each skip or
// each kind of rows left out lacked ("skip Suite.Case lacks <need>: <why>",
// "partly Suite.Case lacks <need>: <why>"): CTest sees only suites, and the test
// command counts the cases and fails on a skip for a need this machine has.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/machine_needs.h"

namespace {

// The needs of the running case's skip, and its rows left out, each "lacks
// <needs>: <why>".
std::string s_skipLacks;
std::vector<std::string> s_rowsLeftOut;

std::string lacks(std::initializer_list<engine::testing::Need> lacking) {
    std::string text = "lacks";
    const char* between = " ";
    for (engine::testing::Need need : lacking) {
        text += between;
        text += engine::testing::needName(need);
        between = " or ";
    }
    return text;
}

// One line of the record: what it holds ends at the line's end.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string skipMessage(const ::testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped()) return part.message();
    }
    return "";
}

class ResetListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { engine::testing::resetProcessWideObjects(); }
};

class RecordListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const std::string skipLacks = std::move(s_skipLacks);
        const std::vector<std::string> leftOut = std::move(s_rowsLeftOut);
        s_skipLacks.clear();
        s_rowsLeftOut.clear();
        const char* path = std::getenv("ENGINE_CASE_RECORD");
        if (!path || !*path || !info.result()) return;
        const ::testing::TestResult& result = *info.result();
        const char* outcome = result.Skipped() ? "skipped" : result.Failed() ? "failed" : "passed";
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        std::string lines = std::string(outcome) + " " + name + "\n";
        if (result.Skipped() && !skipLacks.empty())
            lines += "skip " + name + " " + skipLacks + ": " + oneLine(skipMessage(result)) + "\n";
        for (const std::string& rows : leftOut) lines += "partly " + name + " " + rows + "\n";
        // One short append: test programs running side by side do not interleave within it.
        if (FILE* file = std::fopen(path, "a")) {
            std::fputs(lines.c_str(), file);
            std::fclose(file);
        }
    }
};

}  // namespace

namespace engine::testing {

const char* needName(Need need) {
    switch (need) {
        case Need::Root: return "root";
        case Need::UserNamespaces: return "user-namespaces";
        case Need::MountNamespace: return "mount-namespace";
        case Need::Display: return "display";
        case Need::Network: return "network";
        case Need::SoftwareRasteriser: return "software-rasteriser";
        case Need::SecondGroup: return "second-group";
    }
    return "unnamed";
}

void leaveRowsOut(std::initializer_list<Need> lacking, const std::string& why) {
    const std::string line = lacks(lacking) + ": " + oneLine(why);
    for (const std::string& kept : s_rowsLeftOut)
        if (kept == line) return;
    std::printf("rows left out, as this machine %s: %s\n", lacks(lacking).c_str(), why.c_str());
    s_rowsLeftOut.push_back(line);
}

const char* noteSkipLacking(std::initializer_list<Need> lacking) {
    s_skipLacks = lacks(lacking);
    return "";
}

}  // namespace engine::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RecordListener);
    return RUN_ALL_TESTS();
}
