// Script code that would outlive what it runs in: finalizers found when the state
// closes, finalizers of a collection on another thread, trees of nested native
// calls into scripts once their outermost entry is past its deadline, and
// finalizers that collect in turn.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua::testing {
// An engine object a script makes and owns, tracked as every engine object is.
class KeptEngineObject : public engine::class_base {
    ENGINE_CLASS(KeptEngineObject)
public:
    ~KeptEngineObject() override { ++s_destroyed; }
    static inline int s_destroyed = 0;
};
}  // namespace engine::lua::testing

ENGINE_CLASS_IMPL(engine::lua::testing::KeptEngineObject, engine::class_base)

namespace engine::lua::testing {
namespace {

using ::testing::HasSubstr;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Room for a loaded machine beyond a short deadline (see script_limits_test.cpp).
constexpr double kSchedulingSlack = 10.0;

// noteThread(): the thread each call came on.
std::vector<std::thread::id> s_threads;
int noteThread(lua_State*) {
    s_threads.push_back(std::this_thread::get_id());
    return 0;
}

// A finalizer that loops, found when the state closes (at the process's exit):
// the close ran outside any entry, so the watchdog never armed, and the process
// hung at full CPU for good.
class FinalizerAtExit : public LuaStateTest {
protected:
    static constexpr double kTimeout = 0.25;
    void SetUp() override {
        LuaStateTest::SetUp();
        LuaState::setScriptTimeout(kTimeout);
        lua_register(L, "noteThread", noteThread);
        s_threads.clear();
    }
};

TEST_F(FinalizerAtExit, LoopingFinalizersAreStoppedAndTheOthersRun) {
    run(R"lua(
        KEEP = newproxy(true)
        getmetatable(KEEP).__gc = function() while true do end end
        ALSO = newproxy(true)
        getmetatable(ALSO).__gc = function() local n = 0 while true do n = n + 1 end end
        PLAIN = newproxy(true)
        getmetatable(PLAIN).__gc = function() noteThread() end
    )lua");
    log.clear();
    const auto start = std::chrono::steady_clock::now();
    LuaState::instance().shutdown();
    // Both loopers share the close's one deadline.
    EXPECT_LT(secondsSince(start), kTimeout + kSchedulingSlack);
    EXPECT_FALSE(LuaState::instance());
    EXPECT_TRUE(log.contains("script timeout")) << log.joined();
    EXPECT_EQ(s_threads.size(), 1u);

    // The next state starts and runs as ever.
    ASSERT_TRUE(LuaState::instance().initialize(true));
    L = LuaState::instance().state;
    EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
}

// A collection stepped on another thread (the engine's present thread, while the
// main thread waits) ran the scripts' finalizers there: script code, and the
// engine objects it reaches, used off the thread they belong to.
class FinalizerOffThread : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        lua_register(L, "noteThread", noteThread);
        s_threads.clear();
    }
    static void collectOnAnotherThread() {
        std::thread([] { LuaState::instance().collectGarbage(); }).join();
    }
};

TEST_F(FinalizerOffThread, FinalizersWaitForTheStateThreadAndRunThereOnceInOrder) {
    run(R"lua(
        order = {}
        for i = 1, 3 do
            local p = newproxy(true)
            getmetatable(p).__gc = function() noteThread() order[#order + 1] = i end
        end
        local failing = newproxy(true)
        getmetatable(failing).__gc = function() error("finalizer failed") end
    )lua");
    log.clear();
    collectOnAnotherThread();
    EXPECT_TRUE(s_threads.empty());
    qvlb::runDeferredDestructions();
    EXPECT_THAT(s_threads, ::testing::Each(std::this_thread::get_id()));
    EXPECT_EQ(s_threads.size(), 3u);
    EXPECT_TRUE(log.contains("finalizer failed")) << log.joined();
    run("table.sort(order) assert(#order == 3 and order[1] == 1 and order[3] == 3)");
    // Run once: the proxies are ordinary garbage now.
    qvlb::runDeferredDestructions();
    LuaState::instance().collectGarbage();
    collectOnAnotherThread();
    qvlb::runDeferredDestructions();
    EXPECT_EQ(s_threads.size(), 3u);

    // On the state's thread a collection runs them at once, as before.
    run("local p = newproxy(true) getmetatable(p).__gc = function() noteThread() end");
    LuaState::instance().collectGarbage();
    EXPECT_EQ(s_threads.size(), 4u);
}

TEST_F(FinalizerOffThread, WhatWaitsRunsWhenTheStateCloses) {
    run("local p = newproxy(true) getmetatable(p).__gc = function() noteThread() end");
    collectOnAnotherThread();
    EXPECT_TRUE(s_threads.empty());
    LuaState::instance().shutdown();
    EXPECT_THAT(s_threads, ::testing::ElementsAre(std::this_thread::get_id()));
}

// The queued finalizers run under one entry: without it each looping one had a
// deadline of its own (and at first none at all, which froze the game), and each
// wrote its own report.
TEST_F(FinalizerOffThread, LoopingQueuedFinalizersShareOneDeadlineAndOneReport) {
    LuaState::setScriptTimeout(0.25);
    run(R"lua(
        for i = 1, 2 do
            local p = newproxy(true)
            getmetatable(p).__gc = function() while true do end end
        end
    )lua");
    collectOnAnotherThread();
    log.clear();
    qvlb::runDeferredDestructions();
    EXPECT_EQ(log.count("script timeout"), 1u) << log.joined();
    // The next entry has a deadline of its own.
    log.clear();
    EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// fanOut(f, g, ...): calls each function in turn, as a native caller of scripts
// (a message dispatch) does: a failure is reported and the next one runs.
int fanOut(lua_State* L) {
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, i);
        qvlb::detail::protectedCall(L, 0);
    }
    return 0;
}

// A tree of nested native calls into scripts: once its outermost entry was past the
// deadline, each nested call raised "script timeout", its native caller reported it
// and went on to the next one, whose script raised again: one report (with its
// traceback) per call of the tree, and a tree that never ended.
class DeadlineTrees : public LuaStateTest {
protected:
    static constexpr double kTimeout = 0.25;
    void SetUp() override {
        LuaStateTest::SetUp();
        LuaState::setScriptTimeout(kTimeout);
        lua_register(L, "fanOut", fanOut);
        s_reports = &reports;
        m_previous = qvlb::setCallErrorReportFunction([](const char* text) { s_reports->push_back(text); });
    }
    void TearDown() override {
        qvlb::setCallErrorReportFunction(m_previous);
        s_reports = nullptr;
        LuaStateTest::TearDown();
    }
    size_t reportedBytes() const {
        size_t bytes = log.joined().size();
        for (const std::string& report : reports) bytes += report.size();
        return bytes;
    }
    std::vector<std::string> reports;
    static inline std::vector<std::string>* s_reports = nullptr;

private:
    qvlb::ReportFunction m_previous = nullptr;
};

TEST_F(DeadlineTrees, ATreePastItsDeadlineEndsWithOneReport) {
    // 2^12 leaves that each spin, at every level a pcall that would go on.
    run(R"lua(
        leaves = 0
        function tree(level)
            if level == 12 then
                leaves = leaves + 1
                while true do end
            end
            local branch = function() pcall(tree, level + 1) end
            fanOut(branch, branch)
        end
    )lua");
    log.clear();
    lua_getglobal(L, "tree");
    lua_pushnumber(L, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qvlb::detail::protectedCall(L, 1));
    EXPECT_LT(secondsSince(start), kTimeout + kSchedulingSlack);
    // The first leaf spins to the deadline; no other starts.
    EXPECT_EQ(lua_tonumber(L, (lua_getglobal(L, "leaves"), -1)), 1);
    lua_pop(L, 1);
    ASSERT_EQ(reports.size(), 1u) << reports.size() << " reports, the second:\n" << reports.at(1);
    EXPECT_THAT(reports[0], HasSubstr("script timeout"));
    EXPECT_LT(reportedBytes(), size_t(100) << 10);

    // The next entry has a deadline of its own.
    EXPECT_TRUE(qvlb::detail::protectedCall(L, (lua_getglobal(L, "fanOut"), 0)));
}

TEST_F(DeadlineTrees, AnOrdinaryErrorEndsItsOwnCallOnly) {
    run(R"lua(
        ran = {}
        fanOut(function() ran[#ran + 1] = 1 end,
               function() error("second fails") end,
               function() ran[#ran + 1] = 3 end)
        assert(#ran == 2 and ran[2] == 3)
    )lua");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], HasSubstr("second fails"));
}

// An entry ended early (a refused delivery) unwinds its tree the same way, with its
// own message, through the script's pcall; the next entry runs.
int endEntry(lua_State* L) {
    ScriptEntry::end("deliveries nested too deep");
    return luaL_error(L, "deliveries nested too deep");
}

TEST_F(DeadlineTrees, AnEntryEndedEarlyUnwindsItsTreeWithItsMessage) {
    lua_register(L, "endEntry", endEntry);
    run(R"lua(
        after = 0
        function tree(level)
            if level == 6 then endEntry() end
            local branch = function() pcall(tree, level + 1) after = after + 1 end
            fanOut(branch, branch)
            after = after + 1
        end
    )lua");
    lua_getglobal(L, "tree");
    lua_pushnumber(L, 0);
    EXPECT_FALSE(qvlb::detail::protectedCall(L, 1));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], HasSubstr("deliveries nested too deep"));
    EXPECT_EQ(lua_tonumber(L, (lua_getglobal(L, "after"), -1)), 0);
    lua_pop(L, 1);
    run("after = 1");
    EXPECT_EQ(reports.size(), 1u);
}

// The reports a test has seen. Clearing them begins a new case: the burst of the
// last case's report ends first, as at a frame's end, so that a case that makes
// the report the case before made still has it written.
struct Reports : std::vector<std::string> {
    void clear() {
        qvlb::endReportRepeats();
        std::vector<std::string>::clear();
    }
};

// Call errors of scripts, collected beside the log, and the count of both that
// name a text.
class ReportCounting : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        s_reports = &reports;
        m_previous = qvlb::setCallErrorReportFunction([](const char* text) { s_reports->push_back(text); });
    }
    void TearDown() override {
        qvlb::setCallErrorReportFunction(m_previous);
        s_reports = nullptr;
        LuaStateTest::TearDown();
    }
    size_t reportsOf(const char* text) const {
        size_t count = log.count(text);
        for (const std::string& report : reports) count += report.find(text) != std::string::npos;
        return count;
    }
    std::string everything() const {
        std::string text = log.joined();
        for (const std::string& report : reports) text += "\n[report] " + report;
        return text;
    }
    double global(const char* name) {
        lua_getglobal(L, name);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // Calls the global function `name` as the engine calls a script's callback.
    bool callGlobal(const char* name) {
        lua_getglobal(L, name);
        return qvlb::detail::protectedCall(L, 0);
    }
    Reports reports;
    static inline Reports* s_reports = nullptr;

private:
    qvlb::ReportFunction m_previous = nullptr;
};

// callBack(f): calls f as a native caller of scripts does (a message dispatch), and
// goes on when it fails.
int callBack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    qvlb::detail::protectedCall(L, 0);
    return 0;
}

// keepCallback(f) keeps f as engine objects keep callbacks (on the state's main
// thread); callKeptCallback() calls it as they do.
qvlb::Function s_keptCallback;
int keepCallback(lua_State* L) {
    lua_settop(L, 1);
    s_keptCallback = qvlb::Function(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 0;
}
int callKeptCallback(lua_State*) {
    s_keptCallback();
    return 0;
}
int secondsNow(lua_State* L) {
    lua_pushnumber(L, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    return 1;
}

// A finalizer that makes the next proxy and collects: each level ran on a thread of
// its own that counted Lua's nested native calls from 0, so the bound never tripped
// and the process died of the native stack (SIGSEGV) some 5,000 levels down.
class NestedCollections : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        lua_register(L, "callBack", callBack);
        lua_register(L, "keep", keepCallback);
        lua_register(L, "callKept", callKeptCallback);
        run(R"lua(
            finalized = 0
            -- `collections` collections per finalizer: with two, every level that
            -- went on after an overflow would start the chain again below it.
            function chain(collections)
                local p = newproxy(true)
                getmetatable(p).__gc = function()
                    finalized = finalized + 1
                    for i = 1, collections do
                        chain(collections)
                        collectgarbage()
                    end
                end
            end
        )lua");
        log.clear();
    }
};

TEST_F(NestedCollections, TheChainEndsWithLuasOverflowReportedOnce) {
    struct Row {
        const char* name;
        const char* chunk;
        // The engine's own collection rather than a script's function.
        bool collectedByTheEngine;
    };
    const Row rows[] = {
        {"from a callback", "function tick() chain(1) collectgarbage() after = 1 end", false},
        {"two collections a level", "function tick() chain(2) collectgarbage() after = 1 end", false},
        {"from the engine's collection", "chain(1)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run("finalized = 0 after = 0");
        run(row.chunk);
        log.clear();
        reports.clear();
        if (row.collectedByTheEngine)
            LuaState::instance().collectGarbage();
        else
            EXPECT_FALSE(callGlobal("tick"));
        EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
        EXPECT_EQ(reportsOf("script timeout"), 0u) << everything();
        EXPECT_GT(global("finalized"), 10);
        EXPECT_LT(global("finalized"), 1000);
        // Past an overflow of nested calls the whole tree ends, as at its deadline.
        EXPECT_EQ(global("after"), 0);
        // The next entry runs.
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    }
}

// The chain run inside a coroutine, a native call under pcall, a metamethod or a
// finalizer of its own ended with one bare "C stack overflow" line: the collection
// returned, and the code after it, and the pcall or resume around it, went on as if
// nothing had failed.
TEST_F(NestedCollections, EveryShapeOfTheChainEndsItsTreeWithOneReportWhereItStopped) {
    const char* shapes[] = {
        "coroutine.wrap(function() chain(1) collectgarbage() end)()",
        "answered = coroutine.resume(coroutine.create(function() chain(1) collectgarbage() end))",
        "answered = pcall(callBack, function() chain(1) collectgarbage() end)",
        "callBack(function() answered = pcall(function() chain(1) collectgarbage() end) end)",
        "local p = newproxy(true) getmetatable(p).__index = function() chain(1) collectgarbage() end local _ = p.x",
        "coroutine.wrap(function() local p = newproxy(true) "
        "getmetatable(p).__gc = function() chain(1) collectgarbage() end p = nil collectgarbage() end)()",
    };
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        run(("finalized = 0 after = 0 answered = nil function tick() " + std::string(shape) + " after = 1 end")
                .c_str());
        reports.clear();
        log.clear();
        EXPECT_FALSE(callGlobal("tick"));
        EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
        // Named where the tick stopped.
        EXPECT_THAT(everything(), ::testing::ContainsRegex("test:[0-9]+: C stack overflow")) << everything();
        EXPECT_GT(global("finalized"), 10);
        EXPECT_EQ(global("after"), 0);
        run("assert(answered ~= true)");
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    }
}

// A chain whose every level passes through a callback the engine keeps: the
// finalizer's collection turned hooks off on the main thread, where the callback
// is kept, so it ran on a thread of its own, which counted on from the main
// thread's count (far below, where the first collection began) rather than from
// the finalizer's: each level started afresh and the native stack overflowed
// (SIGSEGV). A coroutine that called back into the engine likewise left its own
// nested calls out of the count.
TEST_F(NestedCollections, TheBoundCountsTheNestedCallsOfEveryThreadOnTheWay) {
    run(R"lua(
        function link()
            local p = newproxy(true)
            getmetatable(p).__gc = function() finalized = finalized + 1 callKept() end
        end
        -- n nested native calls (a metamethod called from a library function), then f
        function deep(n, f)
            if n == 0 then return f() end
            return tostring(setmetatable({}, {__tostring = function() deep(n - 1, f) return "" end}))
        end
    )lua");
    struct Row {
        const char* name;
        const char* kept;
        const char* tick;
        // Levels the bound allows at most: each finalizer level counts a few nested
        // calls; a coroutine level a hundred.
        double mostLevels;
        // Whether the entries around the last level reached the bound; else its own
        // hundred levels did, an ordinary error its caller reports, and the tick
        // goes on.
        bool endsTheTree;
    };
    const Row rows[] = {
        {"finalizer, kept callback", "function() link() collectgarbage() end", "link() collectgarbage()", 100, true},
        {"coroutine, kept callback", "function() finalized = finalized + 1 coroutine.wrap(deep)(100, callKept) end",
         "callKept()", 2, false},
        {"finalizer, coroutine, kept callback",
         "function() coroutine.wrap(function() link() collectgarbage() end)() end", "link() collectgarbage()", 100,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run(("finalized = 0 after = 0 keep(" + std::string(row.kept) + ") function tick() " + row.tick +
             " after = 1 end")
                .c_str());
        reports.clear();
        log.clear();
        EXPECT_EQ(callGlobal("tick"), !row.endsTheTree);
        EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
        EXPECT_GE(global("finalized"), 2);
        EXPECT_LE(global("finalized"), row.mostLevels);
        EXPECT_EQ(global("after"), row.endsTheTree ? 0 : 1);
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    }
    s_keptCallback = qvlb::Function();
}

TEST_F(NestedCollections, AChainStartedAtTheCloseEndsTheCloseWithOneReport) {
    run(R"lua(
        KEEP = newproxy(true)
        getmetatable(KEEP).__gc = function() chain(1) collectgarbage() end
    )lua");
    LuaState::instance().shutdown();
    EXPECT_FALSE(LuaState::instance());
    EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();

    ASSERT_TRUE(LuaState::instance().initialize(true));
    L = LuaState::instance().state;
    EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
}

// A nested call stopped by the deadline returned to its caller as any failed call
// does: the caller's next statements ran, and when the outermost function returned
// before the hook's next look (a thousand instructions later) nobody reported the
// timeout at all.
class SilentNestedTimeout : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        LuaState::setScriptTimeout(0.25);
        lua_register(L, "callBack", callBack);
        lua_register(L, "fanOut", fanOut);
        run("after = 0 function loop() while true do end end");
        log.clear();
    }
};

TEST_F(SilentNestedTimeout, TheCallerRaisesAtOnceAndTheOutermostEntryReportsOnce) {
    const char* shapes[] = {
        "callBack(loop)",
        "callBack(function() coroutine.wrap(loop)() end)",
        "callBack(function() pcall(loop) end)",
        "callBack(function() xpcall(error, loop) end)",
        "pcall(callBack, loop)",
        "callBack(function() callBack(loop) after = after + 1 end)",
    };
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        const std::string chunk = std::string("function tick() ") + shape + " after = after + 1 end";
        run(chunk.c_str());
        run("after = 0");
        reports.clear();
        log.clear();
        EXPECT_FALSE(callGlobal("tick"));
        EXPECT_EQ(reportsOf("script timeout"), 1u) << everything();
        EXPECT_EQ(global("after"), 0);
    }
}

TEST_F(SilentNestedTimeout, AnOutermostNativeFunctionThatReturnsStillReportsOnce) {
    // fanOut is native: nothing of the script's is left to raise once the nested
    // call is stopped, and the call the engine made returns normally.
    lua_getglobal(L, "fanOut");
    lua_getglobal(L, "loop");
    lua_getglobal(L, "loop");
    EXPECT_FALSE(qvlb::detail::protectedCall(L, 2));
    EXPECT_EQ(reportsOf("script timeout"), 1u) << everything();
    EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
}

// A finalizer stopped by the deadline, or ending its tree, wrote a report of its own
// and then the entry around it wrote the tree's: two for one failure, and the code
// that collected ran its next statement.
class FinalizerReports : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        LuaState::setScriptTimeout(0.25);
        lua_register(L, "endEntry", endEntry);
        run(R"lua(
            after = 0
            function proxyThat(finalizer)
                local p = newproxy(true)
                getmetatable(p).__gc = finalizer
            end
        )lua");
        log.clear();
    }
};

TEST_F(FinalizerReports, OneFailureInAFinalizerIsReportedOnce) {
    struct Row {
        const char* finalizer;
        const char* message;
    };
    const Row rows[] = {
        {"function() while true do end end", "script timeout"},
        {"function() endEntry() end", "deliveries nested too deep"},
        {"function() error('finalizer failed') end", "finalizer failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.finalizer);
        const std::string chunk =
            std::string("function tick() proxyThat(") + row.finalizer + ") collectgarbage() after = after + 1 end";
        run(chunk.c_str());
        run("after = 0");
        reports.clear();
        log.clear();
        const bool ordinary = std::string(row.message) == "finalizer failed";
        // An ordinary error ends its finalizer only; the others end the tree.
        EXPECT_EQ(callGlobal("tick"), ordinary);
        EXPECT_EQ(reportsOf(row.message), 1u) << everything();
        EXPECT_EQ(global("after"), ordinary ? 1 : 0);

        // The engine's own collection.
        run(("proxyThat(" + std::string(row.finalizer) + ")").c_str());
        reports.clear();
        log.clear();
        LuaState::instance().collectGarbage();
        EXPECT_EQ(reportsOf(row.message), 1u) << everything();
    }
}

// A collection turns hooks off on its thread while a finalizer runs. A callback the
// finalizer made the engine call ran on the main thread, where that collection ran:
// nothing stopped it, and a loop there hung the game for good.
TEST_F(FinalizerReports, ACallbackAFinalizerStartsOnTheCollectingThreadStopsAtTheDeadline) {
    lua_register(L, "keep", keepCallback);
    lua_register(L, "callKept", callKeptCallback);
    lua_register(L, "secondsNow", secondsNow);
    // Spins for far longer than the deadline, but not for ever: unstopped, the test
    // fails instead of hanging.
    run(R"lua(
        keep(function() local t = secondsNow() while secondsNow() - t < 5 do end spunOut = 1 end)
        function tick() proxyThat(function() callKept() end) collectgarbage() after = after + 1 end
    )lua");
    reports.clear();
    log.clear();
    EXPECT_FALSE(callGlobal("tick"));
    EXPECT_EQ(reportsOf("script timeout"), 1u) << everything();
    EXPECT_EQ(global("after"), 0);
    EXPECT_EQ(global("spunOut"), 0);
    s_keptCallback = qvlb::Function();
}

// Lua's bound on nested native calls that the entries around a finalizer or a
// native callback reach ends the tree (the error handler that sends twice); an
// error that only has its words, or Lua's answer for an error handler that keeps
// failing, was taken for it: the tree ended and was reported as an overflow, where
// it is an ordinary error the script caught. So is the bound the finalizer's or
// the callback's own recursion meets.
TEST_F(FinalizerReports, ALookAlikeOfTheBoundIsCaughtAndTheBoundEndsTheTree) {
    lua_register(L, "callBack", callBack);
    run(R"lua(
        function recurse() return tostring(setmetatable({}, {__tostring = recurse})) end
        function callDown() callBack(callDown) end
    )lua");
    struct Row {
        const char* expression;
        // What the protected call answers, when it is caught; null: the bound, which
        // ends the tree.
        const char* caught;
    };
    const Row rows[] = {
        {"pcall(error, 'C stack overflow')", "false C stack overflow"},
        {"pcall(error, 'parser: C stack overflow avoided')", "false parser: C stack overflow avoided"},
        {"xpcall(error, nil)", "false error in error handling"},
        {"xpcall(error, error)", "false error in error handling"},
        {"coroutine.resume(coroutine.create(function() error('C stack overflow', 0) end))", "false C stack overflow"},
        {"pcall(recurse)", "false C stack overflow"},
        {"xpcall(recurse, function(m) return m end)", "false C stack overflow"},
        {"coroutine.resume(coroutine.create(recurse))", "false C stack overflow"},
        {"pcall(callDown)", nullptr},
        {"xpcall(callDown, function(m) return m end)", nullptr},
        {"coroutine.resume(coroutine.create(callDown))", nullptr},
    };
    const char* places[] = {
        "proxyThat(function() CODE end) collectgarbage()",
        "callBack(function() CODE end)",
    };
    for (const char* place : places) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(place) + " / " + row.expression);
            std::string code = place;
            code.replace(code.find("CODE"), 4,
                         std::string("local r = {") + row.expression +
                             "} caught = tostring(r[1]) .. ' ' .. tostring(r[2]) inner = 1");
            run(("caught = nil inner = 0 after = 0 function tick() " + code + " after = 1 end").c_str());
            reports.clear();
            log.clear();
            EXPECT_EQ(callGlobal("tick"), row.caught != nullptr);
            if (row.caught) {
                lua_getglobal(L, "caught");
                EXPECT_STREQ(lua_tostring(L, -1), row.caught);
                lua_pop(L, 1);
                EXPECT_EQ(global("inner"), 1);
                EXPECT_EQ(global("after"), 1);
                EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
            } else {
                EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
                EXPECT_EQ(global("inner"), 0);
                EXPECT_EQ(global("after"), 0);
            }
        }
    }
}

// A finalizer that yielded ended there without a word: nothing resumes it.
TEST_F(FinalizerReports, AFinalizerThatYieldsIsReportedOnceAndTheRestRuns) {
    run("function tick() proxyThat(function() coroutine.yield() yielded = 1 end) collectgarbage() after = 1 end");
    EXPECT_TRUE(callGlobal("tick"));
    EXPECT_EQ(reports.size() + log.lines().size(), 1u) << everything();
    EXPECT_THAT(everything(), ::testing::ContainsRegex("test:1: attempt to yield from a finalizer"));
    EXPECT_EQ(global("after"), 1);
    EXPECT_EQ(global("yielded"), 0);

    // The engine's own collection.
    run("proxyThat(function() coroutine.yield() end)");
    reports.clear();
    log.clear();
    LuaState::instance().collectGarbage();
    EXPECT_EQ(reportsOf("attempt to yield from a finalizer"), 1u) << everything();
}

// Three looping finalizers at the close: the first met the close's deadline and the
// other two were not run, without a word.
TEST_F(FinalizerReports, TheCloseSaysHowManyFinalizersItsDeadlineLeftUnrun) {
    run(R"lua(
        KEEP = {}
        for i = 1, 3 do
            KEEP[i] = newproxy(true)
            getmetatable(KEEP[i]).__gc = function() while true do end end
        end
    )lua");
    LuaState::instance().shutdown();
    EXPECT_EQ(reportsOf("script timeout"), 1u) << everything();
    EXPECT_THAT(everything(), ::testing::ContainsRegex("test:[0-9]+: script timeout \\(2 finalizers were not run\\)"));

    ASSERT_TRUE(LuaState::instance().initialize(true));
    L = LuaState::instance().state;
    EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
}

// nest(code): runs `code` as the engine runs a chunk (LuaState::runString), under
// the logging error function.
int nest(lua_State* L) {
    lua_pushboolean(L, LuaState::instance().runString(luaL_checkstring(L, 1)));
    return 1;
}

// The error function of the state's own protected calls stays silent inside an
// entry that is ending: each nested chunk of a tree would write the timeout again.
class NestedErrorFunction : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        LuaState::setScriptTimeout(0.25);
        lua_register(L, "nest", nest);
    }
};

TEST_F(NestedErrorFunction, ATreeOfNestedChunksReportsItsTimeoutOnce) {
    run(R"lua(
        after = 0
        function level(n)
            if n == 0 then while true do end end
            nest("level(" .. (n - 1) .. ")")
            after = after + 1
        end
        function tick() level(4) end
    )lua");
    log.clear();
    EXPECT_FALSE(callGlobal("tick"));
    EXPECT_EQ(reportsOf("script timeout"), 1u) << everything();
    EXPECT_EQ(global("after"), 0);
}

// A callback's own recursion that met Lua's bound on nested native calls, caught by
// its own pcall, ended the whole tree: the bound met anywhere inside a nested entry
// did. Only what the enclosing entries reached ends it now; the callback's own
// overflow answers false to its pcall, as the same code does in the tick itself
// and in stock Lua.
class OwnOverflowCaught : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        lua_register(L, "callBack", callBack);
        run(R"lua(
            function pcallRecursion() local function f(n) levels = n pcall(f, n + 1) end f(1) return levels end
            function sortRecursion()
                local function cmp(a, b) table.sort({3, 2, 1}, cmp) return a < b end
                return pcall(table.sort, {3, 2, 1}, cmp)
            end
            function indexRecursion()
                local t = setmetatable({}, {__index = function(t, k) return t[k + 1] end})
                return pcall(function() return t[1] end)
            end
            function tostringRecursion()
                local function recurse() return tostring(setmetatable({}, {__tostring = recurse})) end
                return pcall(recurse)
            end
            function coroutineRecursion()
                local function f() coroutine.wrap(f)() end
                return coroutine.resume(coroutine.create(f))
            end
        )lua");
        log.clear();
    }
};

TEST_F(OwnOverflowCaught, ACallbacksOwnRecursionIsCaughtByItsPcallAndAChainsBoundEndsTheTree) {
    struct Row {
        const char* name;
        // Answers false and a message naming the bound when the callback's pcall
        // caught it; pcallRecursion answers how deep it got.
        const char* body;
    };
    const Row rows[] = {
        {"pcall recursion", "local levels = pcallRecursion() answered = levels > 150 and 'caught' or levels"},
        {"sort comparators",
         "local ok, m = sortRecursion() answered = not ok and m:find('C stack overflow') and 'caught'"},
        {"__index functions",
         "local ok, m = indexRecursion() answered = not ok and m:find('C stack overflow') and 'caught'"},
        {"__tostring functions",
         "local ok, m = tostringRecursion() answered = not ok and m:find('C stack overflow') and 'caught'"},
        {"coroutines",
         "local ok, m = coroutineRecursion() answered = not ok and m:find('C stack overflow') and 'caught'"},
    };
    // In the tick itself, in a callback, in a callback's callback, and in a finalizer.
    const char* places[] = {
        "BODY",
        "callBack(function() BODY inner = 1 end)",
        "callBack(function() callBack(function() BODY inner = 1 end) end)",
        "local p = newproxy(true) getmetatable(p).__gc = function() BODY inner = 1 end p = nil collectgarbage()",
    };
    for (const char* place : places) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " / " + place);
            std::string code = place;
            code.replace(code.find("BODY"), 4, row.body);
            run(("answered = nil inner = 0 after = 0 function tick() " + code + " after = 1 end").c_str());
            reports.clear();
            log.clear();
            EXPECT_TRUE(callGlobal("tick")) << everything();
            lua_getglobal(L, "answered");
            EXPECT_STREQ(lua_tostring(L, -1), "caught");
            lua_pop(L, 1);
            EXPECT_EQ(global("after"), 1);
            EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
        }
    }

    // The bound the enclosing entries reach still ends the tree at once, with one
    // report: an xpcall error handler that calls back twice at every level would
    // otherwise go on to its second call at each, two to the power of the levels.
    run(R"lua(
        function level()
            levels = levels + 1
            xpcall(error, function() callBack(level) callBack(level) end)
            after = after + 1
        end
    )lua");
    const char* ticks[] = {"callBack(level)", "pcall(callBack, level)", "level()"};
    for (const char* tick : ticks) {
        SCOPED_TRACE(tick);
        run(("levels = 0 after = 0 function tick() " + std::string(tick) + " after = after + 1 end").c_str());
        reports.clear();
        log.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(callGlobal("tick"));
        EXPECT_LT(secondsSince(start), kSchedulingSlack);
        EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
        EXPECT_EQ(reportsOf("script timeout"), 0u) << everything();
        EXPECT_GT(global("levels"), 10);
        EXPECT_LT(global("levels"), 200);
        EXPECT_EQ(global("after"), 0);
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    }
}

// Where a callback began decides: within 32 levels of the bound it is a link of a
// chain, and the bound its own code meets ends the tree; further up it meets an
// ordinary error that its pcall catches.
TEST_F(OwnOverflowCaught, ACallbackBegunWithinThirtyTwoLevelsOfTheBoundEndsTheTree) {
    run(R"lua(
        -- The pcall levels the tick can nest before Lua refuses one.
        function room()
            local deepest = 0
            local function probe(n) deepest = n pcall(probe, n + 1) end
            probe(0)
            return deepest
        end
        function descend(levels, f) if levels == 0 then return f() end pcall(descend, levels - 1, f) end
        function walk() pcall(walk) end
    )lua");
    struct Row {
        // Levels between the count the callback began at and the bound.
        int levelsShort;
        bool endsTheTree;
    };
    const Row rows[] = {{4, true}, {12, true}, {20, true}, {28, true}, {45, false}, {80, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.levelsShort);
        run(("inner = 0 after = 0 function tick() local d = room() + 1 - " + std::to_string(row.levelsShort) +
             " descend(d, function() callBack(function() walk() inner = 1 end) end) after = 1 end")
                .c_str());
        reports.clear();
        log.clear();
        EXPECT_EQ(callGlobal("tick"), !row.endsTheTree);
        EXPECT_EQ(reportsOf("C stack overflow"), row.endsTheTree ? 1u : 0u) << everything();
        EXPECT_EQ(global("inner"), row.endsTheTree ? 0 : 1);
        EXPECT_EQ(global("after"), row.endsTheTree ? 0 : 1);
        EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
    }
}

// The collector as the frame loop runs it (stopped, stepped between frames), with a
// limit 16 MB above what the state holds: marks a few megabytes apart. LIMIT is the
// limit, for scripts.
class PacedCollections : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        lua_register(L, "callBack", callBack);
        LuaState& state = LuaState::instance();
        state.collectGarbage();
        state.stopGarbageCollector();
        LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(16) << 20));
        // Room for a loaded machine: the heap is filled and collected many times.
        LuaState::setScriptTimeout(60);
        lua_pushnumber(L, static_cast<lua_Number>(LuaState::getMemoryLimit()));
        lua_setglobal(L, "LIMIT");
    }
    void TearDown() override {
        LuaState::instance().restartGarbageCollector();
        ReportCounting::TearDown();
    }
};

// A collection the engine starts inside a call (at a mark, or where a memory error
// was caught) runs the finalizers it finds wherever the call has got to. Deep in a
// tick, a finalizer's own bounded walk met Lua's bound there, and the whole tree
// ended: the tick's next statement never ran. The overflow is that finalizer's
// own, caught by its own pcall as in stock Lua; the tick goes on.
class FinalizerAtAMark : public PacedCollections {
protected:
    void SetUp() override {
        PacedCollections::SetUp();
        run(R"lua(
            -- Walks 40 levels down under pcall, more than the room left near the
            -- bound, and notes a walk cut short.
            function walkForty()
                local deepest = 0
                local function walk(n) deepest = n if n < 40 then pcall(walk, n + 1) end end
                walk(1)
                if deepest < 40 then cutShort = cutShort + 1 end
            end
            -- Proxies whose finalizer walks.
            function makeProxies(n)
                local made = {}
                for i = 1, n do
                    local p = newproxy(true)
                    made[i] = p
                    getmetatable(p).__gc = function()
                        finalized = finalized + 1
                        if atBottom then atTheBottom = atTheBottom + 1 end
                        walkForty()
                    end
                end
                return made
            end
            -- `levels` nested pcalls, then f.
            function descend(levels, f) if levels == 0 then return f() end pcall(descend, levels - 1, f) end
            -- Past a mark: 16 MB of short-lived tables.
            function makeGarbage() for i = 1, 16 * 2^20 / 64 do local t = {i} end end
            -- Holds the proxies until it runs out of memory.
            function fill() local held = makeProxies(20) local t = {} for i = 1, 1e8 do t[i] = {i} end end
        )lua");
        log.clear();
    }
};

TEST_F(FinalizerAtAMark, AFinalizersOwnOverflowIsItsOwnAndTheTickGoesOn) {
    struct Row {
        const char* name;
        // Runs BOTTOM at the bottom of LEVELS nested pcalls.
        const char* tick;
    };
    const Row rows[] = {
        {"the tick", "descend(LEVELS, function() BOTTOM end)"},
        {"a callback", "callBack(function() descend(LEVELS, function() BOTTOM end) end)"},
        {"a coroutine", "coroutine.wrap(function() descend(LEVELS, function() BOTTOM end) end)()"},
    };
    // The collection at a mark, and the one where a memory error was caught.
    const char* bottoms[] = {
        "atBottom = true makeProxies(20) makeGarbage() atBottom = false",
        "atBottom = true pcall(fill) atBottom = false",
    };
    for (const Row& row : rows) {
        for (const char* bottom : bottoms) {
            for (int levels : {100, 150, 170, 185}) {
                SCOPED_TRACE(std::string(row.name) + " / " + bottom + " / " + std::to_string(levels));
                std::string tick = row.tick;
                tick.replace(tick.find("LEVELS"), 6, std::to_string(levels));
                tick.replace(tick.find("BOTTOM"), 6, bottom);
                run(("finalized = 0 atTheBottom = 0 cutShort = 0 after = 0 function tick() " + tick + " after = 1 end")
                        .c_str());
                reports.clear();
                log.clear();
                EXPECT_TRUE(callGlobal("tick")) << everything();
                EXPECT_EQ(global("after"), 1);
                EXPECT_EQ(global("finalized"), 20);
                EXPECT_EQ(global("atTheBottom"), 20);
                // Deep enough, each walk met the bound.
                if (levels >= 170) {
                    EXPECT_EQ(global("cutShort"), 20);
                }
                EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
                LuaState::instance().collectGarbage();
                LuaState::instance().stopGarbageCollector();
            }
        }
    }
}

// The finalizer's own code was its own, but a call into scripts it caused (a
// handler of an object it destroyed, a callback it answered) began near the bound
// and was taken for a link of a chain: the whole tree ended, the tick's next
// statement never ran and one finalizer of 20 ran. The finalizer is the root of
// what it causes: a chain's bound met under it ends that finalizer, whose failure
// is its own, and the tick goes on.
TEST_F(FinalizerAtAMark, WhatAFinalizerCausesEndsAtMostThatFinalizer) {
    lua_register(L, "keep", keepCallback);
    lua_register(L, "callKept", callKeptCallback);
    run(R"lua(
        -- The walk, then a note that the call got through.
        function walkAndNote()
            walkForty()
            callsDone = callsDone + 1
        end
        -- Proxies whose finalizer makes a call of the kind CAUSE.
        function causingProxies(n, cause)
            local made = {}
            for i = 1, n do
                local p = newproxy(true)
                made[i] = p
                getmetatable(p).__gc = function()
                    finalized = finalized + 1
                    cause()
                    finished = finished + 1
                end
            end
            return made
        end
        causes = {
            callback = function() callBack(walkAndNote) end,
            kept = function() keep(walkAndNote) callKept() end,
            coroutine = function() coroutine.wrap(walkAndNote)() end,
            ["callback's coroutine"] = function() callBack(function() coroutine.wrap(walkAndNote)() end) end,
        }
    )lua");
    struct Row {
        const char* cause;
        // Whether a call into scripts begins there (a coroutine is the finalizer's own code).
        bool entry;
    };
    const Row rows[] = {{"callback", true}, {"kept", true}, {"coroutine", false}, {"callback's coroutine", true}};
    for (const Row& row : rows) {
        for (int levels : {100, 170, 185}) {
            SCOPED_TRACE(std::string(row.cause) + " / " + std::to_string(levels));
            run(("finalized = 0 finished = 0 callsDone = 0 cutShort = 0 after = 0 "
                 "function tick() descend(" +
                 std::to_string(levels) + ", function() causingProxies(20, causes[\"" + row.cause +
                 "\"]) makeGarbage() end) after = 1 end")
                    .c_str());
            reports.clear();
            log.clear();
            EXPECT_TRUE(callGlobal("tick")) << everything();
            qvlb::endReportRepeats();
            EXPECT_EQ(global("after"), 1);
            EXPECT_EQ(global("finalized"), 20);
            EXPECT_EQ(reportsOf("script timeout"), 0u) << everything();
            const int failed = static_cast<int>(global("finalized") - global("finished"));
            if (row.entry && levels >= 170) {
                // A call begun within 32 levels of the bound: each finalizer ended
                // where the walk met it, reported as its own failure, in one burst.
                EXPECT_EQ(failed, 20);
                ASSERT_EQ(reports.size(), 2u) << everything();
                EXPECT_THAT(reports[0], ::testing::MatchesRegex("test:[0-9]+: C stack overflow"));
                EXPECT_EQ(reports[1], reports[0] + " (19 more times)");
            } else {
                // Far from it, or the finalizer's own coroutine: the walk's own
                // error, caught by its pcall.
                EXPECT_EQ(failed, 0);
                EXPECT_EQ(global("callsDone"), 20);
                EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
            }
            // The next call runs as ever.
            EXPECT_TRUE(LuaState::instance().runString("assert(1 + 1 == 2)"));
            LuaState::instance().collectGarbage();
            LuaState::instance().stopGarbageCollector();
        }
    }
    s_keptCallback = qvlb::Function();
}

// Ending a finalizer's tree arms the deadline's hook at once; the code the
// finalizer interrupted goes on under the deadline as before.
TEST_F(FinalizerAtAMark, TheCodeAFinalizerInterruptedStillHasItsDeadline) {
    run(R"lua(
        finalized = 0 after = 0
        function tick()
            descend(185, function()
                for i = 1, 3 do
                    getmetatable(newproxy(true)).__gc = function()
                        finalized = finalized + 1
                        callBack(function()
                            local function walk(n) if n < 40 then pcall(walk, n + 1) end end
                            walk(1)
                        end)
                    end
                end
                makeGarbage()
            end)
            after = 1
            while true do end
        end
    )lua");
    LuaState::setScriptTimeout(0.5);
    EXPECT_FALSE(callGlobal("tick"));
    EXPECT_EQ(global("finalized"), 3);
    EXPECT_EQ(global("after"), 1);
    EXPECT_EQ(reportsOf("script timeout"), 1u) << everything();
}

// probeDown(reached): calls itself until Lua refuses, counting the calls begun.
int probeDown(lua_State* L) {
    ++*static_cast<int*>(lua_touserdata(L, 1));
    lua_pushcfunction(L, probeDown);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 0;
}

// deepest(): the levels of nested pcalls the calling code could still go down, as
// a script that calls pcall on itself finds them, measured on a thread of the
// test's own without a message handler: no rule on Lua's bound sees it (a callback
// begun near the bound would take the script's own probe for a chain).
int deepest(lua_State* L) {
    lua_State* probe = lua_newthread(L);
    lua_setlevel(L, probe);
    int reached = 0;
    lua_pushcfunction(probe, probeDown);
    lua_pushlightuserdata(probe, &reached);
    lua_pcall(probe, 1, 0, 0);
    lua_pop(L, 1);
    // The script's first level is a call of its own, counted by none.
    lua_pushinteger(L, reached + 1);
    return 1;
}

// Finalizers found by a collection at a mark where the code is a few levels short of
// Lua's bound had no room to start there: each failed with a bare "C stack
// overflow" and none ever ran. They wait for room, and run at the next frame,
// once each, with nothing reported.
TEST_F(FinalizerAtAMark, FinalizersWithoutRoomToStartRunAtTheNextFrame) {
    lua_register(L, "deepest", deepest);
    run(R"lua(
        where = {
            tick = function(f) f() end,
            callback = function(f) callBack(f) end,
            coroutine = function(f) coroutine.wrap(f)() end,
            -- A callback begun within 32 levels of the bound: the bound met in its
            -- tree by a chain would end it.
            nearCallback = function(f) descend(deepest() - 20, function() callBack(f) end) end,
        }
    )lua");
    for (const char* place : {"tick", "callback", "coroutine", "nearCallback"}) {
        for (int short_ = 1; short_ <= 6; ++short_) {
            SCOPED_TRACE(std::string(place) + " / " + std::to_string(short_) + " levels short of the bound");
            run(("finalized = 0 atTheBottom = 0 cutShort = 0 after = 0 "
                 "function tick() where." +
                 std::string(place) + "(function() descend(deepest() - " + std::to_string(short_) +
                 ", function() atBottom = true makeProxies(20) makeGarbage() atBottom = false end) end) after = 1 "
                 "end")
                    .c_str());
            reports.clear();
            log.clear();
            EXPECT_TRUE(callGlobal("tick")) << everything();
            EXPECT_EQ(global("after"), 1);
            const double ranThere = global("finalized");
            // The collector's steps between frames, and the next frame.
            LuaState::instance().collectGarbage();
            qvlb::runDeferredDestructions();
            EXPECT_EQ(global("finalized"), 20) << ranThere << " ran where they were found";
            LuaState::instance().collectGarbage();
            qvlb::runDeferredDestructions();
            EXPECT_EQ(global("finalized"), 20);
            qvlb::endReportRepeats();
            EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
            LuaState::instance().stopGarbageCollector();
        }
    }
}

// An engine object whose block Lua collected where the code had one call left:
// Lua refused its own call of the block's __gc, and the object was never destroyed.
struct KeptObject {
    ~KeptObject() { ++s_destroyed; }
    static inline int s_destroyed = 0;
};
qvlb::ClassRecord& s_keptObjectRecord = qvlb::classRecord<KeptObject>;
int newKeptObject(lua_State* L) {
    qvlb::pushObject(L, new KeptObject, &s_keptObjectRecord, true, false);
    return 1;
}

TEST_F(FinalizerAtAMark, EngineObjectsLuaRefusedToFinalizeAreDestroyedAtTheNextFrame) {
    lua_register(L, "deepest", deepest);
    s_keptObjectRecord = qvlb::ClassRecord{};
    qvlb::bindClass(qvlb::globals(L), "KeptObject", &s_keptObjectRecord, nullptr)
        .constructor(&s_keptObjectRecord, newKeptObject);
    run(R"lua(
        function makeObjects() OBJECTS = {} for i = 1, 20 do OBJECTS[i] = KeptObject() end end
    )lua");
    for (int short_ = 1; short_ <= 3; ++short_) {
        SCOPED_TRACE(std::to_string(short_) + " levels short of the bound");
        KeptObject::s_destroyed = 0;
        run(("after = 0 function tick() makeObjects() descend(deepest() - " + std::to_string(short_) +
             ", function() OBJECTS = nil makeGarbage() end) after = 1 end")
                .c_str());
        EXPECT_TRUE(callGlobal("tick")) << everything();
        EXPECT_EQ(global("after"), 1);
        LuaState::instance().collectGarbage();
        qvlb::runDeferredDestructions();
        EXPECT_EQ(KeptObject::s_destroyed, 20);
        LuaState::instance().stopGarbageCollector();
    }
}

// Such an object reached again through the engine before the next frame (a loose
// actor through its child) is the new block's: held, it lives on; handed to the
// engine (a spawn), the engine keeps it; deleted by the engine meanwhile, it is not
// deleted again. At the next frame nothing is deleted under its new owner.
std::vector<KeptEngineObject*> s_keptObjects;
qvlb::ClassRecord& s_keptEngineObjectRecord = qvlb::classRecord<KeptEngineObject>;
int newKeptEngineObject(lua_State* L) {
    s_keptObjects.push_back(new KeptEngineObject);
    qvlb::pushObject(L, s_keptObjects.back(), &s_keptEngineObjectRecord, true, false);
    return 1;
}
int reachAgain(lua_State* L) {
    qvlb::pushObject(L, s_keptObjects.at(static_cast<size_t>(luaL_checkinteger(L, 1)) - 1), &s_keptEngineObjectRecord,
                     false, false);
    return 1;
}
int handOver(lua_State* L) {
    qvlb::releaseObject(L, 1);
    return 0;
}
TEST_F(FinalizerAtAMark, AnObjectReachedAgainWhileItWaitsIsItsNewOwnersOnly) {
    lua_register(L, "deepest", deepest);
    lua_register(L, "reachAgain", reachAgain);
    lua_register(L, "handOver", handOver);
    s_keptEngineObjectRecord = qvlb::ClassRecord{};
    qvlb::bindClass(qvlb::globals(L), "KeptEngineObject", &s_keptEngineObjectRecord, nullptr)
        .constructor(&s_keptEngineObjectRecord, newKeptEngineObject);
    s_keptObjects.clear();
    KeptEngineObject::s_destroyed = 0;
    run(R"lua(
        function tick()
            OBJECTS = {} for i = 1, 20 do OBJECTS[i] = KeptEngineObject() end
            -- Two levels short, each collection's first finalizer call is refused.
            descend(deepest() - 2, function() OBJECTS = nil for i = 1, 25 do pcall(collectgarbage) end end)
        end
    )lua");
    EXPECT_TRUE(callGlobal("tick")) << everything();
    ASSERT_EQ(KeptEngineObject::s_destroyed, 0) << "Lua let their finalizers run: nothing waits";
    run("HELD = {} for i = 1, 10 do HELD[i] = reachAgain(i) end for i = 11, 15 do handOver(reachAgain(i)) end");
    // The last five the engine deletes itself while their blocks wait.
    for (size_t i = 15; i < 20; ++i) delete s_keptObjects[i];
    qvlb::runDeferredDestructions();
    ASSERT_EQ(KeptEngineObject::s_destroyed, 5) << "deleted under their new owners, or deleted twice";
    run("HELD = nil");
    LuaState::instance().collectGarbage();
    qvlb::runDeferredDestructions();
    EXPECT_EQ(KeptEngineObject::s_destroyed, 15);
    for (size_t i = 10; i < 15; ++i) delete s_keptObjects[i];
    EXPECT_EQ(KeptEngineObject::s_destroyed, 20);
    LuaState::instance().stopGarbageCollector();
}

// A finalizer that had no room and, run at the next frame, goes as deep again and
// leaves another one without room, waits each time for the frame after: one a
// frame, not all of them in one.
TEST_F(FinalizerAtAMark, FinalizersThatLeaveMoreWithoutRoomRunOneFrameAtATime) {
    lua_register(L, "deepest", deepest);
    run(R"lua(
        generations = 0
        function renew()
            local p = newproxy(true)
            getmetatable(p).__gc = function()
                generations = generations + 1
                descend(deepest() - 2, function() renew() makeGarbage() end)
            end
        end
        function tick() descend(deepest() - 2, function() renew() makeGarbage() end) end
    )lua");
    EXPECT_TRUE(callGlobal("tick")) << everything();
    EXPECT_EQ(global("generations"), 0);
    for (int frame = 1; frame <= 3; ++frame) {
        qvlb::runDeferredDestructions();
        EXPECT_EQ(global("generations"), frame);
    }
    EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
}

// A script's own collectgarbage() deep in a tick is a link of a chain, as before:
// a finalizer it runs there that meets the bound ends the tree, reported once.
TEST_F(FinalizerAtAMark, AScriptsOwnCollectionThereStillEndsTheTree) {
    run("finalized = 0 atTheBottom = 0 cutShort = 0 after = 0 "
        "function tick() descend(185, function() atBottom = true makeProxies(20) collectgarbage() end) after = 1 end");
    EXPECT_FALSE(callGlobal("tick"));
    EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
    EXPECT_EQ(global("after"), 0);
}

// Garbage made inside a finalizer was left to Lua's own pacing, which collects there
// once the heap has doubled: with live data above half the limit never, so a
// finalizer making short-lived tables failed with "not enough memory", and its
// garbage then filled the heap for the code that had collected, which failed too.
class FinalizerGarbage : public PacedCollections {
protected:
    void SetUp() override {
        PacedCollections::SetUp();
        run(R"lua(
            -- Live data above half the limit: 10 of the 16 MB.
            LIVE = {} for i = 1, 10 * 2^20 / 88 do LIVE[i] = {} end
            -- A proxy whose finalizer runs `body`, noting that it got through.
            function dropProxy(body)
                local p = newproxy(true)
                getmetatable(p).__gc = function() body() finished = finished + 1 end
            end
            -- Short-lived tables: twice the room left beside the live data.
            function makeGarbage() for i = 1, 12 * 2^20 / 64 do local t = {i} end end
            -- What the code after the collection does: a megabyte of its own.
            function goOn() local t = {} for i = 1, 2^14 do t[i] = {i} end after = after + 1 end
        )lua");
        log.clear();
    }
};

TEST_F(FinalizerGarbage, AFinalizersGarbageIsCollectedAsItGoes) {
    struct Row {
        const char* name;
        // Drops `count` proxies that run makeGarbage, then collects somehow.
        const char* tick;
        int count;
    };
    const Row rows[] = {
        {"the tick's collectgarbage()", "dropProxy(makeGarbage) collectgarbage() goOn()", 1},
        {"a callback's", "callBack(function() dropProxy(makeGarbage) collectgarbage() goOn() end)", 1},
        {"a coroutine's", "coroutine.wrap(function() dropProxy(makeGarbage) collectgarbage() goOn() end)()", 1},
        {"a mark's", "dropProxy(makeGarbage) makeGarbage() goOn()", 1},
        {"forty at once", "for i = 1, 40 do dropProxy(makeGarbage) end collectgarbage() goOn()", 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run(("finished = 0 after = 0 function tick() " + std::string(row.tick) + " end").c_str());
        reports.clear();
        log.clear();
        EXPECT_TRUE(callGlobal("tick")) << everything();
        EXPECT_EQ(global("finished"), row.count);
        EXPECT_EQ(global("after"), 1);
        EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
        EXPECT_LE(LuaState::getMemoryInUse(), LuaState::getMemoryLimit());
    }

    // The engine's own collection between frames.
    run("finished = 0 dropProxy(makeGarbage)");
    reports.clear();
    LuaState::instance().collectGarbage();
    EXPECT_EQ(global("finished"), 1);
    EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
}

// A finalizer that holds more than the room fails on its own: its report names
// its line, and the code that collected goes on with its room back.
TEST_F(FinalizerGarbage, AFinalizersFailureIsItsOwn) {
    run(R"lua(
        -- Small blocks: the heap is full to its last one when it fails.
        function hold() local held for i = 1, 1e8 do held = {held} end end
        finished = 0 after = 0
        -- 2 MB that grows by 2 MB more in one block, before anything could collect.
        KEEP = {} for i = 1, 2^17 do KEEP[i] = true end
        function tick() dropProxy(hold) dropProxy(function() end) collectgarbage() KEEP[#KEEP + 1] = true goOn() end
    )lua");
    EXPECT_TRUE(callGlobal("tick")) << everything();
    EXPECT_EQ(global("after"), 1);
    // The other finalizer ran.
    EXPECT_EQ(global("finished"), 1);
    EXPECT_EQ(reportsOf("not enough memory"), 1u) << everything();
    EXPECT_EQ(reportsOf("test:3: not enough memory"), 1u) << everything();
    run("KEEP = nil");
    EXPECT_TRUE(callGlobal("goOn")) << everything();
}

// A block that a library function asks for and the limit refuses was reported as a
// bare "not enough memory", without the file and line that every other report of
// a script's memory error names; and a collection whose finalizers all failed so
// wrote one such line each.
using LibraryMemoryReports = PacedCollections;

TEST_F(LibraryMemoryReports, EachNamesTheCallingLine) {
    struct Row {
        const char* name;
        // Defines tick(); the block is asked for on line 3.
        const char* chunk;
        // Run by the engine's own collection rather than as a tick.
        bool collected;
    };
    const Row rows[] = {
        {"a tick", "function tick()\n    local before = 1\n    local s = ('x'):rep(2 * LIMIT)\nend", false},
        {"a handler",
         "function tick() callBack(function()\n    local before = 1\n    local s = ('x'):rep(2 * LIMIT)\nend) end",
         false},
        {"a coroutine",
         "function tick() coroutine.wrap(function()\n    local before = 1\n    local s = ('x'):rep(2 * LIMIT)\nend)() "
         "end",
         false},
        {"a finalizer of the tick's collection",
         "function tick() local p = newproxy(true) getmetatable(p).__gc = function()\n    local before = 1\n"
         "    local s = ('x'):rep(2 * LIMIT)\nend p = nil collectgarbage() end",
         false},
        {"a finalizer of the engine's collection",
         "local p = newproxy(true) getmetatable(p).__gc = function()\n    local before = 1\n"
         "    local s = ('x'):rep(2 * LIMIT)\nend",
         true},
        {"a block past any size", "function tick()\n    local before = 1\n    local s = ('abc'):rep(1e300)\nend",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run(row.chunk);
        reports.clear();
        log.clear();
        if (row.collected)
            LuaState::instance().collectGarbage();
        else
            callGlobal("tick");
        EXPECT_EQ(reportsOf("not enough memory"), 1u) << everything();
        EXPECT_EQ(reportsOf("test:3: not enough memory"), 1u) << everything();
    }

    // A chunk the engine runs.
    log.clear();
    EXPECT_FALSE(LuaState::instance().runString("local before = 1\n\nlocal s = ('x'):rep(2 * LIMIT)"));
    EXPECT_EQ(reportsOf("[string \"local before = 1...\"]:3: not enough memory"), 1u) << everything();

    // A script's pcall still answers Lua's own words, and nothing is reported.
    reports.clear();
    log.clear();
    run(R"lua(
        local ok, message = pcall(string.rep, 'x', 2 * LIMIT)
        assert(not ok and message == 'not enough memory', message)
        ok, message = pcall(string.rep, 'abc', 1e300)
        assert(not ok and message == 'not enough memory', message)
    )lua");
    EXPECT_TRUE(reports.empty() && log.lines().empty()) << everything();
}

// A block larger than the limit itself leaves nothing that a collection could give
// it: its refusal collects nothing, at the catch or at the call's end, however
// often a script asks for one.
TEST_F(LibraryMemoryReports, ABlockPastTheLimitCostsNoCollection) {
    run("function tick() for i = 1, 20 do pcall(string.rep, 'x', 2 * LIMIT) end\nlocal s = ('x'):rep(2 * LIMIT) end");
    ASSERT_TRUE(LuaState::instance().runString("for i = 1, 10000 do local t = {i} end"));
    const size_t withGarbage = LuaState::getMemoryInUse();
    reports.clear();
    EXPECT_FALSE(callGlobal("tick"));
    EXPECT_EQ(reportsOf("test:2: not enough memory"), 1u) << everything();
    EXPECT_GE(LuaState::getMemoryInUse(), withGarbage);
}

// A burst of the same report was held back until the call the engine made ended:
// a process stopped meanwhile (a hang, a kill, a second interrupt) never wrote it,
// the lines the call logged after it came first, and the same report from the
// actions of one frame (each a call of its own) was written each time. The first
// report is written at once; its repeats, from whatever call, are counted into one
// line before the next other line of the log, or as the frame ends.
class LibraryMemoryReportsInBursts : public PacedCollections {
protected:
    void SetUp() override {
        PacedCollections::SetUp();
        // The engine's own route: every report is a line of the log, in order.
        m_previous = qvlb::setCallErrorReportFunction(&LuaState::reportError);
        lua_register(L, "logLine", [](lua_State* L) {
            dbg::print("%s", luaL_checkstring(L, 1));
            return 0;
        });
        lua_register(L, "linesSoFar", [](lua_State* L) {
            lua_pushinteger(L, static_cast<lua_Integer>(s_log->lines().size()));
            return 1;
        });
        s_log = &log;
    }
    void TearDown() override {
        qvlb::setCallErrorReportFunction(m_previous);
        s_log = nullptr;
        PacedCollections::TearDown();
    }
    // The log's lines, each cut at its first line break (a report's traceback goes).
    std::vector<std::string> firstLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log.lines()) lines.push_back(line.substr(0, line.find('\n')));
        return lines;
    }
    static inline engine::testing::LogCapture* s_log = nullptr;

private:
    qvlb::ReportFunction m_previous = nullptr;
};

TEST_F(LibraryMemoryReportsInBursts, TheFirstIsWrittenAtOnceAndItsRepeatsAsOneCountedLine) {
    run(R"lua(
        function tick()
            for i = 1, 160 do
                local p = newproxy(true)
                getmetatable(p).__gc = function() local s = ('x'):rep(2 * LIMIT) end
            end
            collectgarbage()
            -- Written while the call goes on: a kill now loses nothing.
            writtenInTheCall = linesSoFar()
            for i = 1, 3 do callBack(function() error('first', 0) end) end
            callBack(function() error('second', 0) end)
            for i = 1, 2 do callBack(function() error('first', 0) end) end
            logLine('a line of the script')
            callBack(function() error('first', 0) end)
            after = 1
        end
    )lua");
    log.clear();
    EXPECT_TRUE(callGlobal("tick"));
    EXPECT_EQ(global("after"), 1);
    EXPECT_EQ(global("writtenInTheCall"), 1);
    // The counts wait for the frame's end, whatever came between; one report has no
    // count. The same words from another line (another traceback) are a report of
    // their own.
    const std::vector<std::string> beforeTheEnd = firstLines();
    EXPECT_EQ(beforeTheEnd, (std::vector<std::string>{
                                "test:5: not enough memory",
                                "first",
                                "second",
                                "first",
                                "a line of the script",
                                "first",
                            }));
    qvlb::endReportRepeats();
    qvlb::endReportRepeats();
    std::vector<std::string> atTheEnd = beforeTheEnd;
    // The two counts of "first" name where each came from, or they would read the same.
    for (const char* count :
         {"test:5: not enough memory (159 more times)", "first (2 more times, from test:10: in function <test:10>)",
          "first (1 more time, from test:12: in function <test:12>)"})
        atTheEnd.push_back(count);
    EXPECT_EQ(firstLines(), atTheEnd);
}

TEST_F(LibraryMemoryReportsInBursts, CallsOfOneFrameShareABurstThatEndsWithTheFrame) {
    struct Row {
        const char* name;
        // Defines call(i) for i = 1 to 6, each made by the engine on its own.
        const char* chunk;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"the same failure each time", "function call(i) error('each', 0) end", {"each", "each (5 more times)"}},
        {"two that take turns",
         "function call(i) error(i % 2 == 0 and 'even' or 'odd', 0) end",
         {"odd", "even", "odd (2 more times)", "even (2 more times)"}},
        {"runs of one, then another",
         "function call(i) error(i <= 4 and 'early' or 'late', 0) end",
         {"early", "late", "early (3 more times)", "late (1 more time)"}},
        {"a finalizer in each call",
         "function call(i) getmetatable(newproxy(true)).__gc = function() error('finalized', 0) end "
         "collectgarbage() end",
         {"finalized", "finalized (5 more times)"}},
        // Each is written: none is lost.
        {"the same report, too long to compare",
         "function call(i) getmetatable(newproxy(true)).__gc = function() error(string.rep('long ', 1000), 0) end "
         "collectgarbage() end",
         std::vector<std::string>(6, "long long...")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run(row.chunk);
        log.clear();
        for (int i = 1; i <= 6; ++i) {
            lua_getglobal(L, "call");
            lua_pushinteger(L, i);
            qvlb::detail::protectedCall(L, 1);
        }
        // The frame ends.
        qvlb::endReportRepeats();
        std::vector<std::string> lines = firstLines();
        for (std::string& line : lines)
            if (line.size() > 1000) line = line.substr(0, 9) + "...";
        EXPECT_EQ(lines, row.lines) << log.joined();

        // The next frame's first report is written again.
        log.clear();
        lua_getglobal(L, "call");
        lua_pushinteger(L, 1);
        qvlb::detail::protectedCall(L, 1);
        EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        qvlb::endReportRepeats();
    }
}

// Finalizers that fail alike as the state closes (the game's end): their count is
// written as the close ends, nothing being written after it.
TEST_F(LibraryMemoryReportsInBursts, TheCloseWritesItsFinalizersCount) {
    run("for i = 1, 4 do KEEP = KEEP or {} KEEP[i] = newproxy(true) "
        "getmetatable(KEEP[i]).__gc = function() error('closing alike', 0) end end");
    log.clear();
    LuaState::instance().shutdown();
    EXPECT_EQ(firstLines(), (std::vector<std::string>{"closing alike", "closing alike (3 more times)"}));
    ASSERT_TRUE(LuaState::instance().initialize(true));
    L = LuaState::instance().state;
}

// Finalizers the heap has no room left to start: the refusal gives the code that
// collected the engine's reserve, and they run with it. Held to the limit as a heap
// of live data would hold them, they are named by the line that collected.
TEST_F(LibraryMemoryReports, FinalizersWithoutRoomAreNamedByTheLineThatCollected) {
    lua_register(L, "closeTheLimit", [](lua_State*) {
        LuaState::setMemoryLimit(LuaState::getMemoryInUse());
        return 0;
    });
    const size_t limit = LuaState::getMemoryLimit();
    run(R"lua(
        function tick()
            for i = 1, 3 do getmetatable(newproxy(true)).__gc = function() ran = ran + 1 end end
            closeTheLimit()
            collectgarbage()
        end
    )lua");
    for (bool held : {false, true}) {
        SCOPED_TRACE(held);
        LuaState::instance().collectGarbage();
        run("ran = 0");
        reports.clear();
        detail::holdCollectionsInCalls(held);
        EXPECT_TRUE(callGlobal("tick")) << everything();
        detail::holdCollectionsInCalls(false);
        LuaState::setMemoryLimit(limit);
        qvlb::endReportRepeats();
        EXPECT_EQ(global("ran"), held ? 0 : 3);
        if (held) {
            EXPECT_EQ(reports, (std::vector<std::string>{"test:5: not enough memory",
                                                         "test:5: not enough memory (2 more times)"}))
                << everything();
        } else {
            EXPECT_TRUE(reports.empty()) << everything();
        }
    }
}

// A thread whose count of nested native calls a nested entry replaced by another
// (a callback kept on the main thread, called from deep inside a coroutine) gets
// its own back afterwards: else its later calls start as deep as the coroutine was
// and fail with a spurious "C stack overflow".
using CountGivenBack = NestedCollections;
TEST_F(CountGivenBack, AThreadRunsAgainFromItsOwnCountAfterANestedCallCarriedAnother) {
    run(R"lua(
        function deep(n, f)
            if n == 0 then return f() end
            return tostring(setmetatable({}, {__tostring = function() deep(n - 1, f) return "" end}))
        end
        keep(function() called = called + 1 end)
    )lua");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        run(R"lua(
            called = 0
            function tick()
                coroutine.wrap(function() deep(150, callKept) end)()
                assert(called == 1)
                -- As deep as the main thread went before.
                local ok, message = pcall(deep, 150, function() end)
                assert(ok, message)
                after = 1
            end
        )lua");
        run("after = 0");
        reports.clear();
        log.clear();
        EXPECT_TRUE(callGlobal("tick")) << everything();
        EXPECT_EQ(global("after"), 1);
    }
    s_keptCallback = qvlb::Function();
}

// Reports of a tree that ended named the line the outermost code went on to (the
// statement after the call that was stopped), or no line at all (the close's
// overflow, a memory error nothing caught): each names where the script was
// stopped.
class ReportsNameTheLine : public ReportCounting {
protected:
    void SetUp() override {
        ReportCounting::SetUp();
        LuaState::setScriptTimeout(0.25);
        lua_register(L, "callBack", callBack);
    }
};

TEST_F(ReportsNameTheLine, EachReportNamesWhereTheScriptWasStopped) {
    struct Row {
        const char* name;
        const char* chunk;
        const char* report;
    };
    const Row rows[] = {
        {"a timeout in a callback", R"lua(
function tick()
    callBack(spin)
    after = 1
end
function spin() while true do local x = 1 end end
)lua",
         "test:6: script timeout"},
        {"an overflow in a chain of callbacks", R"lua(
function tick()
    callBack(level)
    after = 1
end
function level()
    xpcall(error, function()
        callBack(level) end)
end)lua",
         "test:7: C stack overflow"},
        {"memory a callback could not have", R"lua(
function tick()
    callBack(fill)
    after = 1
end
function fill()
    local t = {}
    for i = 1, 1e8 do t[i] = {} end
end)lua",
         "test:8: not enough memory"},
    };
    LuaState::setMemoryLimit(LuaState::getMemoryInUse() + (size_t(8) << 20));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filling the heap takes a while on a loaded machine.
        LuaState::setScriptTimeout(std::strstr(row.report, "memory") ? 60.0 : 0.25);
        run(row.chunk);
        run("after = 0");
        reports.clear();
        log.clear();
        callGlobal("tick");
        const std::string word = std::strstr(row.report, " ") + 1;
        EXPECT_EQ(reportsOf(word.c_str()), 1u) << everything();
        EXPECT_EQ(reportsOf(row.report), 1u) << everything();
    }
}

TEST_F(ReportsNameTheLine, AnOverflowAtTheCloseNamesTheFinalizersLine) {
    run(R"lua(
function chain()
    local p = newproxy(true)
    getmetatable(p).__gc = function()
        chain() collectgarbage() end
end
KEEP = newproxy(true)
getmetatable(KEEP).__gc = function() chain() collectgarbage() end
)lua");
    LuaState::instance().shutdown();
    EXPECT_EQ(reportsOf("C stack overflow"), 1u) << everything();
    EXPECT_EQ(reportsOf("test:5: C stack overflow"), 1u) << everything();
    ASSERT_TRUE(LuaState::instance().initialize(true));
    L = LuaState::instance().state;
}

}  // namespace
}  // namespace engine::lua::testing
