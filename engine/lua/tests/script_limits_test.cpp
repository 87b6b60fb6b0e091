// What one script may do to the process and to the scripts after it: run past the
// deadline, exhaust memory, change the shared globals or string metatable, and
// make the pattern matcher recurse or backtrack without end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/lua/lua_private.h"
#include "engine/lua/lua_sandbox.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds on the monotonic clock, for scripts that must busy-wait a wall-clock time.
int wallClock(lua_State* L) {
    lua_pushnumber(L, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    return 1;
}

// A stopped script is back within its deadline and this much more: room for a
// machine under any load (a CI run at load 45 took three times the deadline). The
// tight figure is the benchmark's (bench_lua, BM_Deadline_RunawayStop).
constexpr double kSchedulingSlack = 10.0;

class ScriptDeadline : public LuaStateTest {
protected:
    static constexpr double kTimeout = 0.25;
    static constexpr double kStopped = kTimeout + kSchedulingSlack;
    void SetUp() override {
        LuaStateTest::SetUp();
        LuaState::setScriptTimeout(kTimeout);
        lua_register(L, "wallClock", wallClock);
    }
    // Runs `chunk` as the engine does; answers the seconds it took.
    double timedRun(const char* chunk, bool* ok = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const bool result = LuaState::instance().runString(chunk);
        if (ok) *ok = result;
        return secondsSince(start);
    }
};

TEST_F(ScriptDeadline, RunawayChunksStopAndTheNextScriptRuns) {
    const char* chunks[] = {
        "while true do end",
        "pcall(function() while true do end end)",
        "while true do pcall(function() while true do end end) end",
        "xpcall(function() while true do end end, function(m) return m end)",
        "xpcall(error, function() while true do end end)",
        "coroutine.resume(coroutine.create(function() while true do end end))",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "coroutine.wrap(function() while true do end end)()",
        "while true do local s = string.rep('x', 10) end",
        "local f f = function() return pcall(f) end while true do f() end",
    };
    for (const char* chunk : chunks) {
        log.clear();
        bool ok = true;
        const double seconds = timedRun(chunk, &ok);
        EXPECT_FALSE(ok) << chunk;
        EXPECT_LT(seconds, kStopped) << chunk;
        EXPECT_TRUE(log.contains("script timeout")) << chunk << "\n" << log.joined();
        // The next script runs.
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)")) << "after " << chunk;
    }
}

TEST_F(ScriptDeadline, LoopingFinalizerStopsTheCollectionNotTheEngine) {
    LuaState& state = LuaState::instance();
    ASSERT_TRUE(state.runString(R"lua(
        local p = newproxy(true)
        getmetatable(p).__gc = function() while true do end end
    )lua"));
    log.clear();
    const auto start = std::chrono::steady_clock::now();
    state.collectGarbage();
    EXPECT_LT(secondsSince(start), kStopped);
    EXPECT_TRUE(log.contains("script timeout")) << log.joined();
    EXPECT_TRUE(state.runString("assert(1 + 1 == 2)"));
}

TEST_F(ScriptDeadline, CallbacksAndCallsByNameStop) {
    run("spin = function() while true do end end  object = {tick = spin}");
    lua_getglobal(L, "spin");
    qvlb::Function spin(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_getglobal(L, "object");
    qvlb::Table object(L, luaL_ref(L, LUA_REGISTRYINDEX));
    std::vector<std::string> reports;
    static std::vector<std::string>* s_reports = nullptr;
    s_reports = &reports;
    qvlb::ReportFunction old = qvlb::setCallErrorReportFunction([](const char* text) { s_reports->push_back(text); });

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(spin());
    EXPECT_LT(secondsSince(start), kStopped);
    // Each in a frame of its own: the same report again in one frame is counted.
    qvlb::endReportRepeats();
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qvlb::callMethod(object, "tick", [](lua_State*) { return 0; }));
    EXPECT_LT(secondsSince(start), kStopped);
    // A module that never ends its loading.
    writeScript("spin.lua", "while true do end");
    bool ok = true;
    EXPECT_LT(timedRun("require 'spin'", &ok), kStopped);
    EXPECT_FALSE(ok);

    qvlb::setCallErrorReportFunction(old);
    ASSERT_EQ(reports.size(), 2u);
    for (const std::string& report : reports) EXPECT_THAT(report, HasSubstr("script timeout"));
}

// A native function that calls back into the script, as engine objects do.
int callBack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    qvlb::detail::protectedCall(L, 0);
    return 0;
}

// Holds the calling script, outside Lua, until its deadline has passed and the
// watchdog has armed the hook: from then on any entry with that deadline stops at
// its next check, without a wall-clock figure to wait for.
int waitForTheWatchdog(lua_State* L) {
    while (!ScriptEntry::pastDeadline() || lua_gethook(L) == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST_F(ScriptDeadline, NestedEntriesShareTheOutermostDeadline) {
    lua_register(L, "callBack", callBack);
    lua_register(L, "waitForTheWatchdog", waitForTheWatchdog);
    // The nested entry starts after the outer deadline: sharing it, the loop stops
    // within a hook interval (1,000 instructions); a deadline of its own would let it
    // run for another 0.25 s, millions of rounds.
    log.clear();
    timedRun("rounds = 0 waitForTheWatchdog() callBack(function() while true do rounds = rounds + 1 end end)");
    EXPECT_TRUE(log.contains("script timeout")) << log.joined();
    lua_getglobal(L, "rounds");
    EXPECT_LT(lua_tonumber(L, -1), 1000);
    lua_pop(L, 1);
}

// What the thread that takes interrupts reads to tell a script call that has not
// returned (the line an interrupt prints): one number for the outermost call, the
// same through the calls nested in it, another for the next one, none between.
using InterruptPictureScriptCall = LuaStateTest;
std::vector<uint64_t> s_underWay;
int noteUnderWay(lua_State*) {
    s_underWay.push_back(ScriptEntry::outermostUnderWay());
    return 0;
}

TEST_F(InterruptPictureScriptCall, EachOutermostCallHasANumberOfItsOwnUntilItReturns) {
    lua_register(L, "callBack", callBack);
    lua_register(L, "note", noteUnderWay);
    s_underWay.clear();
    EXPECT_EQ(ScriptEntry::outermostUnderWay(), 0u);
    ASSERT_TRUE(LuaState::instance().runString("note() callBack(function() note() end) note()"));
    EXPECT_EQ(ScriptEntry::outermostUnderWay(), 0u);
    ASSERT_TRUE(LuaState::instance().runString("note()"));
    EXPECT_EQ(ScriptEntry::outermostUnderWay(), 0u);
    ASSERT_EQ(s_underWay.size(), 4u);
    EXPECT_NE(s_underWay[0], 0u);
    EXPECT_EQ(s_underWay[1], s_underWay[0]) << "a nested call";
    EXPECT_EQ(s_underWay[2], s_underWay[0]);
    EXPECT_NE(s_underWay[3], 0u);
    EXPECT_NE(s_underWay[3], s_underWay[0]) << "the next call";
}

TEST_F(ScriptDeadline, ChunksThatFinishInTimeAreUnaffected) {
    // A deadline far beyond what the chunks take, so that a busy machine's delays
    // cannot reach it. (That each entry has a deadline of its own shows where a
    // stopped script is followed by one that runs.)
    LuaState::setScriptTimeout(5.0);
    char chunk[128];
    std::snprintf(chunk, sizeof(chunk), "local t = wallClock() while wallClock() - t < %f do end", 0.02);
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        timedRun(chunk, &ok);
        EXPECT_TRUE(ok);
    }
    run("local ok, message = pcall(error, 'plain') assert(not ok and message == 'plain')");
    EXPECT_TRUE(LuaState::instance().runString("local n = 0 for i = 1, 1e5 do n = n + i end assert(n == 5000050000)"));
    EXPECT_THAT(log.joined(), Not(HasSubstr("script timeout")));
}

TEST_F(ScriptDeadline, PatternSearchesStopAtTheDeadline) {
    setPatternStepLimit(LONG_MAX / 2);
    log.clear();
    bool ok = true;
    const double seconds = timedRun("string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", &ok);
    setPatternStepLimit(200'000'000);
    EXPECT_FALSE(ok);
    EXPECT_LT(seconds, kStopped);
    EXPECT_TRUE(log.contains("script timeout")) << log.joined();
}

// The watchdog on a clock of the test's: each wait between two looks moves the
// clock on by the wait and takes a millisecond, so a deadline of seconds passes
// in a few hundred looks, and no test waits for the seconds themselves.
class ScriptDeadlineDefault : public LuaStateTest {
protected:
    static inline std::atomic<uint64_t> s_nanoseconds{0};
    // Far past the deadline the loop is ended by the test, with a message of its
    // own: a deadline that never fires fails the test instead of hanging it.
    static inline std::atomic<uint64_t> s_giveUpAt{UINT64_MAX};
    static inline std::atomic<lua_State*> s_spinning{nullptr};
    static inline std::atomic<bool> s_gaveUp{false};
    // The longest wait between two looks while a runaway ran, in nanoseconds.
    static inline std::atomic<uint64_t> s_longestWait{0};

    static uint64_t now() { return s_nanoseconds.load(); }
    static void sleep(double seconds) {
        const auto step = static_cast<uint64_t>(seconds * 1e9);
        if (s_spinning.load()) {
            uint64_t longest = s_longestWait.load();
            while (step > longest && !s_longestWait.compare_exchange_weak(longest, step)) {
            }
        }
        const uint64_t at = s_nanoseconds.fetch_add(step) + step;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lua_State* spinning = s_spinning.load();
        if (spinning && at >= s_giveUpAt.load() && !s_gaveUp.exchange(true))
            lua_sethook(spinning, giveUp, LUA_MASKCOUNT, 1000);
    }
    static void giveUp(lua_State* L, lua_Debug*) {
        lua_sethook(L, nullptr, 0, 0);
        if (s_spinning.load() == L) luaL_error(L, "the test gave up: no deadline fired");
    }

    // 50 ms: the watchdog's longest wait between two looks.
    static constexpr uint64_t kLongestLook = 50'000'000;

    void SetUp() override {
        LuaStateTest::SetUp();
        // From the monotonic clock's reading on: the watchdog's clock never goes back.
        s_nanoseconds.store(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()));
        detail::setWatchdogClock(&now, &sleep);
    }
    void TearDown() override {
        detail::setWatchdogClock(nullptr, nullptr);
        LuaStateTest::TearDown();
    }

    // Runs `call` (a native entry into a runaway script) under the deadline as it
    // stands; answers the seconds it ran on the watchdog's clock.
    template <class Call>
    double runUntilStopped(Call&& call) {
        const uint64_t start = s_nanoseconds.load();
        s_gaveUp.store(false);
        s_longestWait.store(0);
        s_giveUpAt.store(start + static_cast<uint64_t>(LuaState::getScriptTimeout() * 3e9));
        s_spinning.store(L);
        call();
        s_spinning.store(nullptr);
        s_giveUpAt.store(UINT64_MAX);
        return static_cast<double>(s_nanoseconds.load() - start) / 1e9;
    }
};

TEST_F(ScriptDeadlineDefault, RunawayScriptsStopAtLongDeadlinesAndTheNextEntryRuns) {
    run("spin = function() while true do end end");
    lua_getglobal(L, "spin");
    qvlb::Function spin(L, luaL_ref(L, LUA_REGISTRYINDEX));
    static std::string s_report;
    qvlb::ReportFunction old = qvlb::setCallErrorReportFunction([](const char* text) { s_report = text; });
    // 0 keeps the default.
    for (double deadline : {0.0, 4.0, 30.0}) {
        if (deadline > 0) LuaState::setScriptTimeout(deadline);
        const double timeout = LuaState::getScriptTimeout();
        SCOPED_TRACE(timeout);
        if (deadline == 0) {
            EXPECT_EQ(timeout, 10.0);
        }

        log.clear();
        bool ok = true;
        double seconds = runUntilStopped([&] { ok = LuaState::instance().runString("while true do end"); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains("script timeout")) << log.joined();
        // Never stopped early.
        EXPECT_GE(seconds, timeout);
        // Nor late by more than two looks on the watchdog's clock (the look before the
        // entry began and the one that finds it overdue), however long the deadline:
        // a game frozen by a runaway gets its frames back within a tenth of a second.
        EXPECT_GT(s_longestWait.load(), 0u);
        EXPECT_LE(s_longestWait.load(), kLongestLook);
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));

        // A callback, as a frame makes them.
        s_report.clear();
        seconds = runUntilStopped([&] { ok = spin(); });
        EXPECT_FALSE(ok);
        EXPECT_THAT(s_report, HasSubstr("script timeout"));
        EXPECT_GE(seconds, timeout);
        EXPECT_LE(s_longestWait.load(), kLongestLook);
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
        // The next deadline's in a frame of its own: the same report again in one
        // frame is counted.
        qvlb::endReportRepeats();
    }
    qvlb::setCallErrorReportFunction(old);
}

// An interrupted run ends its scripts by the interrupt's deadline: a call under
// way when it passes is stopped there, whatever is left of its own deadline, and one
// that begins after it is stopped at a look of the watchdog. (The watchdog's clock
// runs fifty times faster than a real one here: the bounds leave seconds of it for
// a busy machine.)
using InterruptPictureScriptEnd = ScriptDeadlineDefault;
TEST_F(InterruptPictureScriptEnd, CallsStopAtTheEndWhateverTheirOwnDeadline) {
    constexpr double kOwnDeadline = 600, kEnd = 4, kLaterEnd = 300, kWellBefore = 100;
    LuaState::setScriptTimeout(kOwnDeadline);
    const uint64_t endsAt = s_nanoseconds.load() + static_cast<uint64_t>(kEnd * 1e9);
    LuaState::endScriptsWithin(kEnd);
    // A later end leaves the first.
    LuaState::endScriptsWithin(kLaterEnd);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call == 0 ? "under way when the end passes" : "begun after the end");
        log.clear();
        bool ok = true;
        const uint64_t began = s_nanoseconds.load();
        runUntilStopped([&] { ok = LuaState::instance().runString("while true do end"); });
        const uint64_t stopped = s_nanoseconds.load();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains("script timeout")) << log.joined();
        EXPECT_GE(stopped, endsAt);
        EXPECT_LT(static_cast<double>(stopped - began) / 1e9, kWellBefore);
    }
}

using ScriptMemory = LuaStateTest;

TEST_F(ScriptMemory, CollectingAFullHeapDoesNotEndTheProcess) {
    LuaState& state = LuaState::instance();
    state.stopGarbageCollector();
    ASSERT_TRUE(state.runString("for i = 1, 20000 do local t = {i} end"));
    // Nothing more fits under the limit: what the engine does around the
    // collection's protected call must not need it.
    LuaState::setMemoryLimit(LuaState::getMemoryInUse());
    const size_t full = LuaState::getMemoryInUse();
    state.collectGarbage();
    EXPECT_LT(LuaState::getMemoryInUse(), full);
    for (int i = 0; i < 10; ++i) state.stepGarbageCollector(100);
    state.restartGarbageCollector();
    EXPECT_TRUE(state.runString("local t = {} for i = 1, 100 do t[i] = i end assert(#t == 100)"));
}

TEST_F(ScriptMemory, ExhaustionIsReportedLikeAnyScriptError) {
    LuaState& state = LuaState::instance();
    LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(8) << 20));
    state.stopGarbageCollector();
    log.clear();
    EXPECT_FALSE(state.runString("local t = {} for i = 1, 1e8 do t[i] = {} end"));
    EXPECT_TRUE(log.contains("not enough memory")) << log.joined();
    state.collectGarbage();
    state.restartGarbageCollector();
    EXPECT_TRUE(state.runString("assert(1 + 1 == 2)"));
}

// With the collector stopped and stepped by hand, as the engine runs it, the garbage
// of a script that exhausted the heap used to fill it for about 170 frames, and every
// script failed meanwhile. The entry that reached the limit now ends with a full
// collection: the next script, an unrelated object's callback, has its room.
using ScriptMemoryRecovery = LuaStateTest;
TEST_F(ScriptMemoryRecovery, TheScriptAfterAnExhaustedOneHasItsRoom) {
    LuaState& state = LuaState::instance();
    state.stopGarbageCollector();
    // About a megabyte each: both fit the limit beside each other, none beside the
    // exhausted script's garbage.
    run("other = {tick = function() local t = {} for i = 1, 10000 do t[i] = {i} end return #t end}");
    lua_getglobal(L, "other");
    qvlb::Table other(L, luaL_ref(L, LUA_REGISTRYINDEX));
    LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(8) << 20));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        EXPECT_FALSE(state.runString("local t = {} for i = 1, 1e8 do t[i] = {} end"));
        EXPECT_TRUE(log.contains("not enough memory")) << log.joined();
        EXPECT_TRUE(qvlb::callMethod(other, "tick", [](lua_State*) { return 0; }));
        EXPECT_TRUE(state.runString("local t = {} for i = 1, 10000 do t[i] = {i} end"));
    }
    state.restartGarbageCollector();
}

TEST_F(ScriptMemory, TheEngineKeepsAReserveBetweenEntries) {
    // No garbage left for the collection that follows a refused entry to find.
    LuaState::instance().collectGarbage();
    const size_t inUse = LuaState::getMemoryInUse();
    LuaState::setMemoryLimit(inUse);
    void* engineBlock = LuaState::allocate(nullptr, nullptr, 0, 4096);
    EXPECT_NE(engineBlock, nullptr);
    EXPECT_EQ(LuaState::allocate(nullptr, nullptr, 0, LuaState::kEngineReserve + 1), nullptr);
    {
        ScriptEntry entry;
        EXPECT_EQ(LuaState::allocate(nullptr, nullptr, 0, 16), nullptr);
    }
    LuaState::allocate(nullptr, engineBlock, 4096, 0);
    EXPECT_EQ(LuaState::getMemoryInUse(), inUse);
}

// Native code a script called keeps the reserve while it runs; a script entry
// nested in it (a callback) is held to the limit again, and the section ends with
// its scope, or with the outermost entry when an error jumped past it.
TEST_F(ScriptMemory, ANativeSectionKeepsTheReserveUntilAScriptRunsInIt) {
    LuaState::instance().collectGarbage();
    const size_t inUse = LuaState::getMemoryInUse();
    LuaState::setMemoryLimit(inUse);
    const auto allocates = [](size_t bytes) {
        void* block = LuaState::allocate(nullptr, nullptr, 0, bytes);
        if (block) LuaState::allocate(nullptr, block, bytes, 0);
        return block != nullptr;
    };
    {
        ScriptEntry entry;
        EXPECT_FALSE(allocates(16));
        {
            NativeSection native;
            EXPECT_TRUE(allocates(4096));
            EXPECT_FALSE(allocates(LuaState::kEngineReserve + 1));
            {
                ScriptEntry callback;
                EXPECT_FALSE(allocates(16));
                NativeSection nested;
                EXPECT_TRUE(allocates(16));
            }
            EXPECT_TRUE(allocates(16));
        }
        EXPECT_FALSE(allocates(16));
        // A section whose end an error jumped past: made, never destroyed.
        alignas(NativeSection) unsigned char skipped[sizeof(NativeSection)];
        new (skipped) NativeSection;
        EXPECT_TRUE(allocates(16));
    }
    // The outermost entry's end ended it.
    {
        ScriptEntry entry;
        EXPECT_FALSE(allocates(16));
    }
    EXPECT_EQ(LuaState::getMemoryInUse(), inUse);
    LuaState::setMemoryLimit(size_t(256) << 20);
}

// The frame loop stops the collector and steps it between frames: a call's garbage
// stayed until the call ended, so one that made many short-lived tables, or built a
// string by appending, ran out of memory with almost nothing alive.
class GarbageWithinACall : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        LuaState& state = LuaState::instance();
        state.collectGarbage();
        state.stopGarbageCollector();
        LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(4) << 20));
        // Room for a loaded machine: these calls run for seconds under the sanitizers.
        LuaState::setScriptTimeout(120);
        lua_pushnumber(L, static_cast<lua_Number>(LuaState::getMemoryLimit()));
        lua_setglobal(L, "LIMIT");
    }
    void TearDown() override {
        LuaState::instance().restartGarbageCollector();
        LuaStateTest::TearDown();
    }
};

TEST_F(GarbageWithinACall, ACallMakingFourTimesTheLimitInGarbageEndsNormally) {
    LuaState& state = LuaState::instance();
    // Compiling it passes the mark as its code grows, after the last step that lets
    // Lua collect (a new string): the cycle asked for is still due as the load ends.
    std::string bigChunk = "local x = 0 ";
    for (int i = 0; i < 150000; ++i) bigChunk += "x=x+1 ";
    const std::string calls[] = {
        // A table {i, i} takes more than 64 bytes; never more than 100 alive.
        "local alive = {} for i = 1, 4 * LIMIT / 64 do alive[i % 100 + 1] = {i, i} end",
        // 1,000 appends to a string of 32 KB: some 16 MB of strings in all.
        "local s = '' for i = 1, 1000 do s = s .. string.rep('x', 32) end assert(#s == 32000)",
        "local n = 0 for i = 1, 4 * LIMIT / 64 do local f = function() return i end n = n + f() end",
        // A coroutine's.
        "coroutine.wrap(function() local alive = {} for i = 1, 4 * LIMIT / 64 do alive[i % 100 + 1] = {i, i} end "
        "end)()",
        bigChunk,
    };
    for (const std::string& call : calls) {
        SCOPED_TRACE(call.substr(0, 100));
        log.clear();
        EXPECT_TRUE(state.runString(call.c_str())) << log.joined();
        EXPECT_FALSE(log.contains("not enough memory"));
        EXPECT_LE(LuaState::getMemoryInUse(), LuaState::getMemoryLimit());
        // Between calls the collector keeps the frame loop's pacing: stopped, the
        // garbage of a call that stays below the mark waits for the hand steps.
        const size_t before = LuaState::getMemoryInUse();
        EXPECT_TRUE(state.runString("for i = 1, 5000 do local t = {i, i} end"));
        EXPECT_GT(LuaState::getMemoryInUse(), before + 5000 * 64);
        state.collectGarbage();
        state.stopGarbageCollector();
    }
}

// Live data, not garbage, meets the limit: a call that keeps what it makes still
// fails, its pcall catches it, and the next call has its room.
TEST_F(GarbageWithinACall, LiveDataStillMeetsTheLimit) {
    LuaState& state = LuaState::instance();
    log.clear();
    EXPECT_FALSE(state.runString("local kept = {} for i = 1, 1e8 do kept[i] = {i} end"));
    EXPECT_TRUE(log.contains("not enough memory")) << log.joined();
    EXPECT_TRUE(state.runString(R"lua(
        local ok, message = pcall(function() local t = {} for i = 1, 1e8 do t[i] = {i} end end)
        assert(not ok and message == "not enough memory", message)
        -- Let go of after the catch, too.
        local held = {}
        ok, message = pcall(function() for i = 1, 1e8 do held[i] = {i} end end)
        assert(not ok and message == "not enough memory", message)
        held = nil
        -- Caught, the call goes on and its garbage is collected as it makes more.
        local alive = {} for i = 1, 2 * LIMIT / 64 do alive[i % 100 + 1] = {i, i} end
    )lua"))
        << log.joined();
}

// The code that caught a memory error needs room before Lua's next safe point
// could collect: the failed call's garbage is collected at the catch, and where
// the catching code still holds what filled the heap, the engine's reserve carries
// it to that point. Each row needs its own of the two.
TEST_F(GarbageWithinACall, TheCodeThatCaughtAMemoryErrorHasRoomAtOnce) {
    LuaState& state = LuaState::instance();
    LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(8) << 20));
    run("function fillWithSmallBlocks() for i = 1, 1e8 do held = {held} end end");
    struct Row {
        const char* name;
        const char* chunk;
    };
    const Row rows[] = {
        {"the failed call's own garbage", R"lua(
            local keep = {} for i = 1, 2^17 do keep[i] = true end
            local ok, message = pcall(function() local t = {} for i = 1, 1e8 do t[i] = {i} end end)
            assert(not ok and message == "not enough memory", message)
            -- 2 MB more in one block, twice the reserve, before anything could collect.
            keep[#keep + 1] = true
        )lua"},
        {"a heap full to its last small block, let go of after the catch", R"lua(
            local ok, message = pcall(fillWithSmallBlocks)
            assert(not ok and message == "not enough memory", message)
            held = nil
            -- One block larger than the failed one's garbage, before Lua's next safe point.
            local alive = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}
        )lua"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        EXPECT_TRUE(state.runString(row.chunk)) << log.joined();
        state.collectGarbage();
        state.stopGarbageCollector();
    }
}

// A deadline that passed inside a native call was enforced a thousand instructions
// later (the armed hook's interval): a loop over slow calls finished every
// statement far past its deadline, then reported a bare "script timeout".
//
// The watchdog runs on a clock of the fixture's that only slow() moves on, 60 ms
// a call, and each call waits until the watchdog has looked at the clock before
// and after it moved: the deadline (0.25 s) passes in the fifth call however
// loaded the machine is.
class DeadlineInNativeCalls : public LuaStateTest {
protected:
    static constexpr uint64_t kSlowCall = 60'000'000;
    static inline std::atomic<uint64_t> s_nanoseconds{0};
    // Waits the watchdog began between two looks.
    static inline std::atomic<uint64_t> s_waits{0};
    static inline int s_slowCalls = 0;

    static uint64_t now() { return s_nanoseconds.load(); }
    static void sleep(double) {
        s_waits.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Returns once a look that began after the call has ended.
    static void waitForALook() {
        const uint64_t seen = s_waits.load();
        while (s_waits.load() < seen + 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // slow(): a native call that takes a while (a picture decode).
    static int slowCall(lua_State*) {
        ++s_slowCalls;
        waitForALook();
        s_nanoseconds.fetch_add(kSlowCall);
        waitForALook();
        return 0;
    }

    void SetUp() override {
        LuaStateTest::SetUp();
        s_nanoseconds.store(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()));
        detail::setWatchdogClock(&now, &sleep);
        LuaState::setScriptTimeout(0.25);
        lua_register(L, "slow", slowCall);
    }
    void TearDown() override {
        detail::setWatchdogClock(nullptr, nullptr);
        LuaStateTest::TearDown();
    }
};

TEST_F(DeadlineInNativeCalls, ALoopOverASlowCallStopsAtTheFirstInstructionAfterTheDeadline) {
    const char* chunks[] = {
        "n = 0\nfor i = 1, 60 do\n    slow()\n    n = n + 1\nend\n",
        "n = 0\ncoroutine.wrap(function() for i = 1, 60 do\n    slow()\n    n = n + 1\nend end)()\n",
        "n = 0\npcall(function() for i = 1, 60 do\n    slow()\n    n = n + 1\nend end)\n",
    };
    for (const char* chunk : chunks) {
        SCOPED_TRACE(chunk);
        run("n = 0");
        s_slowCalls = 0;
        log.clear();
        EXPECT_FALSE(LuaState::instance().runString(chunk));
        EXPECT_EQ(s_slowCalls, 5);
        // Not one statement after the call that passed the deadline.
        lua_getglobal(L, "n");
        EXPECT_EQ(lua_tointeger(L, -1), s_slowCalls - 1);
        lua_pop(L, 1);
        EXPECT_EQ(log.count("script timeout"), 1u) << log.joined();
        EXPECT_TRUE(log.contains("\"]:4: script timeout")) << log.joined();
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    }
}

using ScriptIsolation = LuaStateTest;

TEST_F(ScriptIsolation, SharedGlobalsAndStringMetatableCannotBeReplaced) {
    LuaState& state = LuaState::instance();
    struct Case {
        const char* chunk;
        const char* error;
    } cases[] = {
        {"setfenv(0, {})", "'setfenv' cannot change the environment of the main thread"},
        {"setfenv('0', {})", "'setfenv' cannot change the environment of the main thread"},
        {"coroutine.wrap(function() local f = setfenv f(0, {}) end)() setfenv(0, {})",
         "'setfenv' cannot change the environment of the main thread"},
        {"setfenv(require, {})", "'setfenv' cannot change environment of given object"},
        {"setfenv(string.find, {})", "'setfenv' cannot change environment of given object"},
        {"pcall(setfenv, 1, {}) error(select(2, pcall(setfenv, 1, {})))",
         "'setfenv' cannot change environment of given object"},
        {"setfenv(-1, {})", "level must be non-negative"},
        {"setfenv(50, {})", "invalid level"},
        {"getmetatable('').__index = {}", "attempt to index a boolean value"},
        {"rawset(getmetatable(''), '__index', {})", "table expected"},
        {"setmetatable('', {})", "table expected"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_FALSE(state.runString(c.chunk)) << c.chunk;
        EXPECT_TRUE(log.contains(c.error)) << c.chunk << "\n" << log.joined();
        EXPECT_TRUE(
            state.runString("assert(string.upper('a') == 'A' and ('b'):upper() == 'B' and type(print) == "
                            "'function' and getmetatable('') == false)"))
            << "after " << c.chunk;
    }
}

TEST_F(ScriptIsolation, ScriptsStillSetTheirOwnFunctionsEnvironments) {
    run(R"lua(
        local function f() setfenv(1, {y = 7}) return y end
        assert(f() == 7)
        local function g() return z end
        assert(setfenv(g, {z = 3}) == g and g() == 3)
        local function h() return setfenv(2, {w = 9}) end
        local function k() h() return w end
        assert(k() == 9)
        assert(getfenv(0) == _G)
    )lua");
}

// A coroutine's level 0 is its own globals: setting them is allowed (the official
// test scripts do it), changes nothing outside the coroutine, and the main thread
// stays refused. It used to be refused everywhere.
using CoroutineEnvironment = LuaStateTest;
TEST_F(CoroutineEnvironment, ACoroutineSetsItsOwnGlobalsAndNoOneElsesChange) {
    run(R"lua(
        local mine = {marker = 'inside', assert = assert, getfenv = getfenv}
        local co = coroutine.create(function()
            setfenv(0, mine)
            assert(getfenv(0) == mine)
            coroutine.yield(getfenv(0))
            -- A chunk loaded in the coroutine gets its globals.
            return loadstring("return marker")
        end)
        local ok, seen = coroutine.resume(co)
        assert(ok and seen == mine, tostring(seen))
        assert(getfenv(0) == _G and marker == nil)
        local ok2, later = coroutine.resume(co)
        assert(ok2, tostring(later))
        assert(later() == 'inside')
        local wrapped = coroutine.wrap(function() setfenv(0, {}) return 1 end)
        assert(wrapped() == 1)
        assert(type(print) == 'function' and getfenv(0) == _G)
    )lua");
    EXPECT_THAT(errorOf("setfenv(0, {})"), HasSubstr("cannot change the environment of the main thread"));
}

// Stock Lua's string functions, for the answers an ordinary search must match.
class ScriptStringLibrary : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        stock = luaL_newstate();
        luaL_openlibs(stock);
    }
    void TearDown() override {
        lua_close(stock);
        LuaStateTest::TearDown();
    }
    // The results of `expression` in `state`, joined with ",", or "error: ...".
    static std::string evaluate(lua_State* state, const std::string& expression) {
        const std::string chunk =
            "local r = {pcall(function() return " + expression +
            " end)} "
            "if not r[1] then return 'error: ' .. tostring(r[2]) end "
            "for i = 2, #r do r[i - 1] = tostring(r[i]) end r[#r] = nil return table.concat(r, ',')";
        const int top = lua_gettop(state);
        std::string result = "(did not run)";
        if (luaL_loadstring(state, chunk.c_str()) == 0 && lua_pcall(state, 0, 1, 0) == 0) {
            size_t length = 0;
            const char* text = lua_tolstring(state, -1, &length);
            result.assign(text, length);
        }
        lua_settop(state, top);
        return result;
    }
    lua_State* stock = nullptr;
};

TEST_F(ScriptStringLibrary, GfindIsGmatch) {
    run(R"lua(
        assert(string.gfind == string.gmatch)
        local words = {}
        for w in string.gfind("one two three", "%a+") do words[#words + 1] = w end
        assert(table.concat(words, ",") == "one,two,three")
    )lua");
}

TEST_F(ScriptStringLibrary, OrdinarySearchesGiveStockAnswers) {
    const char* setup =
        "A250 = string.rep('a', 250) P250 = string.rep('a?', 250) "
        "NOB = string.rep('xyz', 1064) .. 'x' "
        "BRACKETS = string.rep('[tag] text [', 40) .. string.rep('word ', 600) .. '[end]' "
        "A1000 = string.rep('a', 1000) P5000 = string.rep('a-', 5000)";
    run(setup);
    ASSERT_EQ(luaL_dostring(stock, setup), 0);
    const char* expressions[] = {
        "string.find(A250, P250)",
        "string.match(A250, '^' .. P250 .. '$')",
        "#NOB, string.find(NOB, '.-b')",
        "string.find(NOB, '.-z', 3000)",
        "#BRACKETS, string.gsub(BRACKETS, '%[(.-)%]', '<%1>')",
        "string.gsub(A1000, P5000, '-')",
        "string.gsub('hello world', '(o)', '[%1]')",
        "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
        "string.find('a+b', '+', 1, true)",
        "string.gsub('abc', '%w', '%%%0')",
        "string.find('THE (quick) fox', '%((%a+)%)')",
        "string.match('  trim  ', '^%s*(.-)%s*$')",
        "string.gsub('abc', '', '-')",
        "string.find('abc', '[b-', 1)",
        "string.find('abc', '%', 1)",
        "string.rep('x', 3):gsub('x', {x = 'y'})",
    };
    for (const char* expression : expressions) {
        const std::string expected = evaluate(stock, expression);
        EXPECT_EQ(evaluate(L, expression), expected) << expression;
    }
    // The cases that stock Lua answers slowly but in time must not be refused.
    EXPECT_THAT(evaluate(L, "#NOB, string.find(NOB, '.-b')"), Not(HasSubstr("error")));
}

TEST_F(ScriptStringLibrary, DeepPatternsFailCleanlyThroughEveryFunction) {
    run("S = string.rep('a', 150000) P = string.rep('a?', 150000)");
    const char* calls[] = {
        "string.find(S, P)",    "string.match(S, P)",    "string.gmatch(S, P)()",
        "string.gfind(S, P)()", "string.gsub(S, P, '')",
    };
    for (const char* call : calls) {
        EXPECT_THAT(errorOf(call), HasSubstr("pattern too complex")) << call;
    }
    run("assert(string.find('abc', 'b') == 2)");
}

// Where the sandbox's matcher answers differently from stock Lua 5.1 on purpose.
TEST_F(ScriptStringLibrary, StockFaultsStayMended) {
    // Stock stops the pattern at the first "\0" and matches "a"; here it is matched whole.
    run(R"lua(
        assert(string.match("a\0b", "a\0c") == nil)
        local first, last = string.find("xa\0b", "a\0.")
        assert(first == 2 and last == 4)
        -- Stock inserts the NUL byte after the string; here a lone "%" stands for itself.
        assert(string.gsub("x", "x", "%") == "%")
    )lua");
    EXPECT_EQ(evaluate(stock, "string.match('a\\0b', 'a\\0c')"), "a");
}

}  // namespace
}  // namespace engine::lua::testing
