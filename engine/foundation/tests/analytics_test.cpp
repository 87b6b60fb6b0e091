/*
 * Checks what analytics events report through each kind of table: the text fallback on stdout, the
 * platform table's system log, and a hand-made table that records its calls. A case picks a table
 * with setOps, makes events, sends or drops them, then compares the captured text with exact
 * lines. The fixture captures stdout around each case, while SystemLogLines and Recorder gather
 * what goes elsewhere through static members, as the tables and writers take plain functions. A
 * case that sets no table relies on the text fallback being in force when it starts.
 */
#include "engine/foundation/analytics.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/foundation/testing/log_capture.h"

namespace {

static_assert(!std::is_copy_constructible_v<analytics::Event>);
static_assert(!std::is_copy_assignable_v<analytics::Event>);
static_assert(std::is_nothrow_move_constructible_v<analytics::Event>);

// Captures the platform table's system-log lines while alive (one at a time).
class SystemLogLines {
public:
    // The writer is a plain function with no argument for an object, so it finds this one through
    // s_current. No event may be sent before s_current is set, as collect does not check it for
    // null.
    SystemLogLines() : m_old(analytics::setSystemLogWriter(&SystemLogLines::collect)) { s_current = this; }
    ~SystemLogLines() {
        // The old writer goes back before s_current is cleared, so that collect is no longer
        // installed when the pointer becomes null.
        analytics::setSystemLogWriter(m_old);
        s_current = nullptr;
    }
    std::vector<std::string> lines;

private:
    static void collect(const char* message) { s_current->lines.push_back(message); }
    static inline SystemLogLines* s_current = nullptr;
    analytics::SystemLogWriter m_old;
};

struct Analytics : ::testing::Test {
    void SetUp() override { ::testing::internal::CaptureStdout(); }
    std::string stdoutText() { return ::testing::internal::GetCapturedStdout(); }
    // Googletest allows one stdout capture at a time, so a case that never read its output must
    // still end the capture here, or the next SetUp would abort.
    void TearDown() override {
        if (!captured) stdoutText();
    }
    // Good for one call in a case: reading ends the capture, and the flag keeps TearDown from
    // ending it again.
    std::string takeStdout() {
        captured = true;
        return stdoutText();
    }
    bool captured = false;
};

TEST_F(Analytics, TextFallbackWritesOneLinePerEvent) {
    analytics::Event event("level_end");
    event.add("score", "10");
    event.add("mode", "classic");
    event.send();
    analytics::Event("empty").send();
    EXPECT_EQ(takeStdout(), "Event: level_end, score=10, mode=classic\nEvent: empty\n");
}

TEST_F(Analytics, PlatformTableWritesTheSystemLog) {
    SystemLogLines log;
    analytics::setOps(analytics::getDefaultOps());
    analytics::Event event("level_end");
    event.add("score", "10");
    event.add("mode", "classic");
    event.add("score", "20");  // a repeated key keeps its place, takes the new value
    event.send();
    analytics::Event("SESSION_START").send();
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Analytics: level_end(score=20, mode=classic)", "Analytics: SESSION_START()"}));
    EXPECT_EQ(takeStdout(), "");
}

// Each table in turn: sending twice, adding after sending, dropping unsent,
// moving and overwriting must end each handle exactly once (ASan checks the
// frees and the leaks) and report only sent events.
TEST_F(Analytics, EachEventEndsOnceAndUnsentEventsAreSilent) {
    SystemLogLines log;
    // The cast gives the braced list a single element type, which a bare nullptr beside a table
    // pointer would not.
    for (const analytics::Ops* ops : {static_cast<const analytics::Ops*>(nullptr), analytics::getDefaultOps()}) {
        analytics::setOps(ops);
        {
            analytics::Event dropped("dropped");
            dropped.add("k", "v");
        }
        analytics::Event twice("twice");
        twice.send();
        twice.add("late", "x");
        twice.send();

        analytics::Event moved("moved");
        moved.add("k", "v");
        analytics::Event target(std::move(moved));
        // Neither event may show this parameter: the handle now belongs to target, which reports
        // k=v alone.
        moved.add("lost", "x");
        moved.send();  // the moved-from event has nothing to send
        target.send();

        analytics::Event overwritten("overwritten");
        overwritten = analytics::Event("replacement");  // the old one is dropped unsent
        overwritten.send();
        // Going through a reference avoids the warning compilers give for a plain self-move.
        analytics::Event& self = overwritten;
        overwritten = std::move(self);  // self-assignment keeps the (sent) event
        overwritten.send();
    }
    // The null table's pass fills stdout and the platform table's pass fills the log, so each
    // holds the three sent events once, without "dropped" or "late".
    EXPECT_EQ(takeStdout(), "Event: twice\nEvent: moved, k=v\nEvent: replacement\n");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Analytics: twice()", "Analytics: moved(k=v)", "Analytics: replacement()"}));
}

TEST_F(Analytics, NullTextsAreLeftOutAndOutputGoesOn) {
    SystemLogLines log;
    analytics::Event text(nullptr);
    text.add(nullptr, "v");
    text.add("k", nullptr);
    text.send();
    analytics::Event after("after");
    after.send();
    // Streaming a null char pointer into std::cout sets its error state and silences all later
    // output; this line would then be missing.
    std::cout << "still writing" << std::endl;
    EXPECT_EQ(takeStdout(), "Event: , =v, k=\nEvent: after\nstill writing\n");

    analytics::setOps(analytics::getDefaultOps());
    analytics::Event platformEvent(nullptr);
    // Unlike the fallback, which prints an empty text for a null one, the platform table drops the
    // whole pair, so only kept=1 remains.
    platformEvent.add(nullptr, "v");
    platformEvent.add("k", nullptr);
    platformEvent.add("kept", "1");
    platformEvent.send();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Analytics: (kept=1)"}));
}

// A table whose calls land in one shared list. begin hands out the address of token as the handle,
// and the other two add a "?" when they get a different one back. The list outlives a case, so
// each case clears it first.
struct Recorder {
    static std::vector<std::string> calls;
    static int token;
    static void* begin(const char* name) {
        calls.push_back(std::string("begin ") + name);
        return &token;
    }
    static void setParam(void* handle, const char* key, const char* value) {
        calls.push_back(std::string("set ") + (handle == &token ? "" : "?") + key + "=" + value);
    }
    static void end(void* handle) { calls.push_back(handle == &token ? "end" : "end ?"); }
};
std::vector<std::string> Recorder::calls;
int Recorder::token;

TEST_F(Analytics, EventKeepsTheTableItWasMadeWith) {
    Recorder::calls.clear();
    const analytics::Ops recorder{&Recorder::begin, &Recorder::setParam, &Recorder::end};
    analytics::setOps(&recorder);
    analytics::Event event("e");
    // The table changes between begin and add: the set and end calls must still reach Recorder,
    // whose handle would mean nothing to another table.
    analytics::setOps(nullptr);  // back to the text fallback
    event.add("a", "1");
    event.send();
    {
        analytics::Event dropped("d");  // no cancel in this table: nothing is called
    }
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"begin e", "set a=1", "end"}));
    analytics::Event("text").send();
    EXPECT_EQ(takeStdout(), "Event: text\n");
}

TEST_F(Analytics, IncompleteTableIsRefused) {
    engine::testing::LogCapture capture;
    Recorder::calls.clear();
    analytics::Ops incomplete{&Recorder::begin, nullptr, &Recorder::end};
    analytics::setOps(&incomplete);
    EXPECT_TRUE(capture.contains("analytics::setOps: table without begin, setParam or end refused"));
    analytics::Event event("fallback");
    event.add("k", "v");
    event.send();
    // Not even the begin that the refused table does have may be called; the event goes out as
    // text instead.
    EXPECT_TRUE(Recorder::calls.empty());
    EXPECT_EQ(takeStdout(), "Event: fallback, k=v\n");
}

// Nothing of the platform is linked here: the lines go to stderr unless a writer
// plugs in.
using AnalyticsLayering = Analytics;

// The alias gives this case a suite name of its own with the same fixture. No SystemLogLines is
// made here, so the line takes the default way out, and stdout must stay empty.
TEST_F(AnalyticsLayering, WithoutAPlatformLinesGoToStderr) {
    analytics::setOps(analytics::getDefaultOps());
    ::testing::internal::CaptureStderr();
    analytics::Event("unplugged").send();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Analytics: unplugged()\n");
    EXPECT_EQ(takeStdout(), "");
}

}  // namespace
