// A frame's call error reports: each different one is written the moment it is made,
// the same one again in the frame (byte for byte, its traceback included) is
// counted whatever came between, and each count follows as one line when the
// frame ends, the state closes or Lua panics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua {
namespace {

// One failing function reached from two places: the same words, two tracebacks.
const std::string kFromFirst =
    "test:2: boom\nstack traceback:\n\t[C]: in function 'error'\n\ttest:5: in function <test:5>";
const std::string kFromSecond =
    "test:2: boom\nstack traceback:\n\t[C]: in function 'error'\n\ttest:6: in function <test:6>";

// Two reports of one length whose MurmurHash3 (seed 0) is the same.
const std::string kOneHash[] = {"test:1: failure 004515", "test:1: failure 030005"};

class OnlyTheRunawayReports : public testing::LuaStateTest {
protected:
    void TearDown() override {
        qvlb::endReportRepeats();
        LuaStateTest::TearDown();
    }
};

TEST_F(OnlyTheRunawayReports, TheSameReportInAFrameIsCountedWhateverCameBetween) {
    // "line": a line of the log of another kind (an analytics event); "end": the
    // frame ends.
    struct Row {
        const char* name;
        std::vector<std::string> made;
        std::vector<std::string> written;
    };
    const std::string A = kFromFirst, B = kFromSecond;
    const Row rows[] = {
        // Each count names its caller: the two would read the same otherwise.
        {"one failing function reached from two callers in turn",
         {A, B, A, B, A, B, "end"},
         {A, B, "test:2: boom (2 more times, from test:5: in function <test:5>)",
          "test:2: boom (2 more times, from test:6: in function <test:6>)"}},
        {"a line logged before each",
         {"line", A, "line", A, "line", A, "end"},
         {"line", A, "line", "line", "test:2: boom (2 more times)"}},
        {"another report between", {A, "other", A, "end"}, {A, "other", "test:2: boom (1 more time)"}},
        {"the other caller's once, in the same frame",
         {A, B, A, "end"},
         {A, B, "test:2: boom (1 more time, from test:5: in function <test:5>)"}},
        {"the next frame writes it again", {A, A, "end", A, "end"}, {A, "test:2: boom (1 more time)", A}},
        {"once, no count", {A, "end"}, {A}},
        // Kept by a hash: two reports of one hash are still two.
        {"two reports of one hash",
         {kOneHash[0], kOneHash[1], kOneHash[0], kOneHash[1], "end"},
         {kOneHash[0], kOneHash[1], kOneHash[0] + " (1 more time)", kOneHash[1] + " (1 more time)"}},
    };
    ASSERT_EQ(murmurHash3(kOneHash[0].data(), kOneHash[0].size(), 0),
              murmurHash3(kOneHash[1].data(), kOneHash[1].size(), 0));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        for (const std::string& made : row.made) {
            if (made == "end")
                qvlb::endReportRepeats();
            else if (made == "line")
                dbg::print("line");
            else
                qvlb::reportCallError(made.c_str());
        }
        EXPECT_EQ(log.lines(), row.written);
    }
}

// From scripts: two callers of one failing function, a thousand times each in one
// frame, are two reports with their tracebacks and two counts, each naming its caller.
TEST_F(OnlyTheRunawayReports, OneFailingFunctionFromTwoCallersIsTwoReportsAndTwoCounts) {
    run(R"lua(
        function fail() error('boom') end
        function call(i)
            if i % 2 == 0 then
                (function() fail() end)()
            else
                (function() fail() end)()
            end
        end
    )lua");
    log.clear();
    for (int i = 1; i <= 2000; ++i) {
        lua_getglobal(L, "call");
        lua_pushinteger(L, i);
        qvlb::detail::protectedCall(L, 1);
    }
    qvlb::endReportRepeats();
    ASSERT_EQ(log.lines().size(), 4u) << log.joined().substr(0, 4000);
    EXPECT_THAT(log.lines()[0], ::testing::HasSubstr("test:7: in function <test:7>"));
    EXPECT_THAT(log.lines()[1], ::testing::HasSubstr("test:5: in function <test:5>"));
    EXPECT_EQ(log.lines()[2], "test:2: boom (999 more times, from test:7: in function <test:7>)");
    EXPECT_EQ(log.lines()[3], "test:2: boom (999 more times, from test:5: in function <test:5>)");
}

// A count names where its report's traceback parts from the others of its first line
// (the caller, or further out when the callers share a line), only when another
// kept report of the frame has that first line.
using OnlyItselfNamesTheCaller = OnlyTheRunawayReports;

TEST_F(OnlyItselfNamesTheCaller, ACountNamesWhereItsTracebackPartsFromTheOthersOfItsFirstLine) {
    auto report = [](const std::string& head, std::initializer_list<const char*> frames) {
        std::string text = head + "\nstack traceback:";
        for (const char* frame : frames) text += std::string("\n\t") + frame;
        return text;
    };
    const std::string viaSpawn =
        report("g.lua:3: boom", {"[C]: in function 'error'", "g.lua:3: in function 'fail'",
                                 "g.lua:9: in function 'spawn'", "g.lua:20: in function 'tick'"});
    const std::string viaMove =
        report("g.lua:3: boom", {"[C]: in function 'error'", "g.lua:3: in function 'fail'",
                                 "g.lua:12: in function 'move'", "g.lua:20: in function 'tick'"});
    const std::string viaLoad =
        report("g.lua:3: boom", {"[C]: in function 'error'", "g.lua:3: in function 'fail'",
                                 "g.lua:9: in function 'spawn'", "g.lua:31: in function 'load'"});
    const std::string other = report(
        "g.lua:5: bang", {"[C]: in function 'error'", "g.lua:5: in function 'fail'", "g.lua:9: in function 'spawn'"});
    const std::string bare = "g.lua:3: boom";
    struct Row {
        const char* name;
        std::vector<std::string> made;
        std::vector<std::string> counts;
    };
    const Row rows[] = {
        {"three callers",
         {viaSpawn, viaMove,
          report("g.lua:3: boom",
                 {"[C]: in function 'error'", "g.lua:3: in function 'fail'", "g.lua:15: in function 'jump'"}),
          viaSpawn, viaMove},
         {"g.lua:3: boom (1 more time, from g.lua:9: in function 'spawn')",
          "g.lua:3: boom (1 more time, from g.lua:12: in function 'move')"}},
        {"one caller reached from two places: they part further out",
         {viaSpawn, viaLoad, viaSpawn, viaLoad, viaLoad},
         {"g.lua:3: boom (1 more time, from g.lua:20: in function 'tick')",
          "g.lua:3: boom (2 more times, from g.lua:31: in function 'load')"}},
        {"other first lines change nothing",
         {viaSpawn, other, viaSpawn, other},
         {"g.lua:3: boom (1 more time)", "g.lua:5: bang (1 more time)"}},
        {"the same words without a traceback",
         {bare, viaSpawn, bare, viaSpawn},
         {"g.lua:3: boom (1 more time)", "g.lua:3: boom (1 more time, from [C]: in function 'error')"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& made : row.made) qvlb::reportCallError(made.c_str());
        log.clear();
        qvlb::endReportRepeats();
        EXPECT_EQ(log.lines(), row.counts);
    }
}

// What cannot be kept to compare (a report over 2 KB, those past a frame's first
// 256 different ones) is written each time: every report made is written or
// counted, none lost.
TEST_F(OnlyTheRunawayReports, WhatCannotBeKeptIsWrittenEachTime) {
    std::vector<std::string> made;
    for (int i = 0; i < 300; ++i) made.push_back("test:1: failure " + std::to_string(i));
    made.push_back("test:1: " + std::string(3000, 'x'));
    log.clear();
    for (int round = 0; round < 3; ++round)
        for (const std::string& text : made) qvlb::reportCallError(text.c_str());
    qvlb::endReportRepeats();
    std::map<std::string, int> seen;
    for (const std::string& line : log.lines()) {
        const size_t count = line.rfind(" more time");
        if (count == std::string::npos) {
            ++seen[line];
            continue;
        }
        const size_t open = line.rfind(" (", count);
        seen[line.substr(0, open)] += std::stoi(line.substr(open + 2));
    }
    for (const std::string& text : made) EXPECT_EQ(seen[text], 3) << text.substr(0, 40);
    EXPECT_EQ(seen.size(), made.size());
    // The first 256 different ones were kept: two lines each.
    EXPECT_EQ(log.count("test:1: failure 0"), 2u);
    EXPECT_EQ(log.count("test:1: failure 299"), 3u);
}

// The process ends after a panic's line: the counts come before it.
TEST_F(OnlyTheRunawayReports, APanicWritesTheCountsBeforeItsLine) {
    log.clear();
    qvlb::reportCallError(kFromFirst.c_str());
    qvlb::reportCallError(kFromFirst.c_str());
    lua_pushstring(L, "the end");
    LuaState::panic(L);
    lua_pop(L, 1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kFromFirst, "test:2: boom (1 more time)",
                                                     "error: lua error in unprotected environment: the end"}));
}

}  // namespace
}  // namespace engine::lua
