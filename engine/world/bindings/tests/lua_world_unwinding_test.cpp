// Scripts that would run the world's code for ever or on the wrong thread, or lose
// what it made: trees of message handlers past their deadline, their nesting bound
// or the native stack's, finalizers that the engine's after-present collection
// finds off the main thread or that run as the state closes, and handles made at
// the script's memory limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/core/message.h"

namespace engine::hydra::testing {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class WorldDeadlineTrees : public WorldLuaTest {
protected:
    static constexpr double kTimeout = 0.25;
    // Room for a loaded machine beyond a short deadline.
    static constexpr double kSchedulingSlack = 10.0;
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        lua::LuaState::setScriptTimeout(kTimeout);
    }
    size_t reportedBytes() const {
        size_t bytes = log.joined().size();
        for (const std::string& report : callErrors()) bytes += report.size();
        return bytes;
    }
};

// Each level sent twice: the sends refused at the bound each wrote an error with a
// traceback and the tree went on to the next send, two to the power of the bound.
TEST_F(WorldDeadlineTrees, AHandlerSendingTwiceToItsOwnObjectEndsAtTheBound) {
    log.clear();
    const size_t errorsBefore = callErrors().size();
    const auto start = std::chrono::steady_clock::now();
    // The chunk is no entry: the first handler's delivery is the outermost one.
    run(R"lua(
        sends = 0
        o = world:createGameObject()
        o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
            sends = sends + 1
            o:sendMessage({})
            o:sendMessage({})
        end})
        o:sendMessage({})
        o:destroy()
    )lua");
    EXPECT_LT(secondsSince(start), kSchedulingSlack);
    // Down the first branch only.
    EXPECT_EQ(number("sends"), MessageDispatcher::kMaxDepth);
    ASSERT_EQ(callErrors().size(), errorsBefore + 1);
    EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("messages nested deeper than 64 deliveries"));
    EXPECT_LT(reportedBytes(), size_t(100) << 10);
}

// Handlers that broadcast inside broadcasts, three levels of sixty: once the
// outermost entry was past its deadline every handler raised "script timeout", its
// dispatch reported it and went on to the next, whose handler raised again.
TEST_F(WorldDeadlineTrees, ABroadcastTreePastItsDeadlineEndsWithOneReport) {
    run(R"lua(
        leaves = 0
        for i = 1, 60 do
            local o = world:createGameObject()
            o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                local level = message.level or 0
                if level < 3 then
                    world:broadcastMessageToAllGameObjects({level = level + 1})
                else
                    leaves = leaves + 1
                    -- A millisecond a leaf: the tree outlasts the deadline on any machine.
                    local begun = os.clock()
                    while os.clock() - begun < 0.001 do end
                end
            end})
        end
        function tick()
            world:broadcastMessageToAllGameObjects({level = 1})
        end
    )lua");
    log.clear();
    const size_t errorsBefore = callErrors().size();
    lua_getglobal(L, "tick");
    qvlb::Function tick(L, luaL_ref(L, LUA_REGISTRYINDEX));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tick());
    EXPECT_LT(secondsSince(start), kTimeout + kSchedulingSlack);
    ASSERT_EQ(callErrors().size(), errorsBefore + 1);
    EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("script timeout"));
    EXPECT_LT(number("leaves"), 60.0 * 60 * 60);
    EXPECT_LT(reportedBytes(), size_t(100) << 10);
    // The next entry has its own deadline.
    run("assert(1 + 1 == 2)");
}

TEST_F(WorldDeadlineTrees, AnOrdinaryErrorInOneHandlerOfABroadcastLetsTheOthersRun) {
    run(R"lua(
        ran = {}
        for i = 1, 3 do
            local o = world:createGameObject()
            o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                if i == 2 then error("handler two fails") end
                ran[#ran + 1] = i
            end})
        end
        world:broadcastMessageToAllGameObjects({})
        assert(#ran == 2 and ran[1] == 1 and ran[2] == 3)
    )lua");
    ASSERT_EQ(callErrors().size(), 1u);
    EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("handler two fails"));
}

// noteThread(): the thread each finalizer ran on.
std::vector<std::thread::id> s_threads;
int noteThread(lua_State*) {
    s_threads.push_back(std::this_thread::get_id());
    return 0;
}

// The engine steps the collector after each present on the view's present thread,
// while the main thread waits. A script finalizer it found ran there: a world
// object made from it used the world's pool off the thread that made it (an
// assertion in a debug build, a pool used by two threads in a release one).
class WorldFinalizerOffThread : public WorldLuaTest {};

TEST_F(WorldFinalizerOffThread, FinalizersFoundByTheIdleStepRunOnTheMainThread) {
    ASSERT_NE(spawnWorld(), nullptr);
    lua_register(L, "noteThread", noteThread);
    s_threads.clear();
    engine.setLuaGcCyclesPerSecond(50);
    // The idle step takes the collector over first; proxies made from then on are
    // collected only by it.
    std::thread([this] { engine.idleStep(); }).join();
    const int kFrames = 120;
    for (int frame = 0; frame < kFrames; ++frame) {
        run(R"lua(
            local p = newproxy(true)
            getmetatable(p).__gc = function()
                noteThread()
                world:createGameObject().label = "made by a finalizer"
            end
            local garbage = {}
            for i = 1, 200 do garbage[i] = {i} end
        )lua");
        frames(1);
        // The present thread's after-present step.
        std::thread([this] { engine.idleStep(); }).join();
    }
    EXPECT_FALSE(s_threads.empty()) << "the idle steps collected no proxy";
    frames(1);
    EXPECT_THAT(s_threads, ::testing::Each(std::this_thread::get_id()));
    // Every one found is run, on the main thread, once.
    std::thread([] { lua::LuaState::instance().collectGarbage(); }).join();
    frames(1);
    EXPECT_EQ(s_threads.size(), size_t(kFrames));
    EXPECT_THAT(s_threads, ::testing::Each(std::this_thread::get_id()));
    EXPECT_EQ(number("#world:findAllGameObjectsByLabelRegex('made by a finalizer')"), kFrames);
}

// Handles made for the script and then not pushed (the script at its memory limit)
// were lost with the error; LeakSanitizer checks at the end of the run that each
// was released.
class WorldPushFailureLeaks : public WorldLuaTest {
protected:
    int attemptsAtTheLimit(const char* call, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return lua::testing::callsSucceedingAtMemoryLimit(L, call, file, line);
    }
};

TEST_F(WorldPushFailureLeaks, HandleMakersReleaseWhatTheyMadeWhenThePushFails) {
    ASSERT_NE(spawnWorld(), nullptr);
    run("parent = world:createGameObject() parent:spawn() parent:spawn()");
    for (const char* call :
         {"world.createGameObject, world", "world.spawn, world", "parent.spawn, parent", "parent.children, parent"})
        EXPECT_EQ(attemptsAtTheLimit(call), 0) << call;
    run("local n = 0 for child in parent:children() do n = n + 1 end assert(n >= 2)");
}

// Script reports of a tree: the call errors and the log lines that name `text`.
size_t reportsOf(const engine::testing::LogCapture& log, const std::vector<std::string>& callErrors, const char* text) {
    size_t count = log.count(text);
    for (const std::string& report : callErrors) count += report.find(text) != std::string::npos;
    return count;
}

// A tree of handlers under the world's "tick": its reports, and whether the tick's
// statement after the send ran.
class WorldTickTrees : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        run(R"lua(
            after = 0
            function loop() while true do end end
            o = world:createGameObject()
            o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message) handler() end})
            world.lua = {tick = function() if tickOnce then local f = tickOnce tickOnce = nil f() end end}
        )lua");
    }
    // Runs `body` as the world's next "tick" (with `handler` as o's handler) and
    // answers the reports naming `text`.
    size_t tickReports(const std::string& handler, const std::string& body, const char* text) {
        run(("after = 0 handler = function() " + handler + " end tickOnce = function() " + body + " end").c_str());
        log.clear();
        const size_t errorsBefore = callErrors().size();
        steps(1);
        const std::vector<std::string> errors(callErrors().begin() + errorsBefore, callErrors().end());
        return reportsOf(log, errors, text);
    }
    std::string allReports() const {
        std::string text = log.joined();
        for (const std::string& report : callErrors()) text += "\n[report] " + report;
        return text;
    }
};

// A handler stopped by the deadline returned to the tick's send as any failed one
// does: the tick's next statement ran, and the tick returned before the hook looked
// again, so that no "script timeout" was written anywhere.
class WorldSilentNestedTimeout : public WorldTickTrees {
protected:
    void SetUp() override {
        WorldTickTrees::SetUp();
        lua::LuaState::setScriptTimeout(0.25);
    }
};

TEST_F(WorldSilentNestedTimeout, ALoopingHandlerEndsTheTickWithOneReport) {
    const char* handlers[] = {"loop()", "coroutine.wrap(loop)()", "pcall(loop)", "xpcall(error, loop)"};
    const char* ticks[] = {
        "o:sendMessage({}) after = after + 1",
        "local ok = pcall(function() o:sendMessage({}) end) after = after + 1",
        "world:broadcastMessageToAllGameObjects({}) after = after + 1",
    };
    for (const char* handler : handlers) {
        for (const char* tick : ticks) {
            SCOPED_TRACE(std::string(handler) + " / " + tick);
            EXPECT_EQ(tickReports(handler, tick, "script timeout"), 1u) << allReports();
            EXPECT_EQ(number("after"), 0);
        }
    }
    // The next tick has a deadline of its own.
    EXPECT_EQ(tickReports("", "o:sendMessage({}) after = after + 1", "script timeout"), 0u);
    EXPECT_EQ(number("after"), 1);
}

// A handler whose error handler sends twice to its own object met Lua's bound on
// nested native calls some fifty deliveries down, below the delivery bound; the
// script's xpcall caught the overflow, the level went on to its next send, and the
// tree ran on to its deadline.
using ErrorHandlerTrees = WorldTickTrees;

TEST_F(ErrorHandlerTrees, AnOverflowInsideADeliveryEndsTheTreeAtOnce) {
    run(R"lua(
        for i = 1, 2 do
            world:createGameObject():addComponent(LuaBehavior.class_info(),
                {onDynamicMessage = function(self, message) handler() end})
        end
    )lua");
    struct Row {
        const char* handler;
        const char* tick;
    };
    const Row rows[] = {
        {"xpcall(error, function() o:sendMessage({}) o:sendMessage({}) end)", "o:sendMessage({})"},
        {"xpcall(error, function() world:broadcastMessageToAllGameObjects({}) end)",
         "world:broadcastMessageToAllGameObjects({})"},
        // A handler whose error handler fails in turn.
        {"xpcall(error, function() o:sendMessage({}) error('again') end)", "o:sendMessage({})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.handler);
        const std::string tick = std::string(row.tick) + " after = after + 1";
        EXPECT_EQ(tickReports(row.handler, tick, "C stack overflow"), 1u) << allReports();
        EXPECT_EQ(reportsOf(log, callErrors(), "script timeout"), 0u) << allReports();
        EXPECT_EQ(number("after"), 0);
    }
}

// Only Lua's bound that the deliveries around a handler reach ends the tree: an
// error with its words, or Lua's answer for an error handler that keeps failing,
// was taken for it, and the handler that caught it never ran its next statement.
// The bound the handler's own recursion meets is an ordinary error too.
TEST_F(ErrorHandlerTrees, ALookAlikeOfTheBoundIsCaughtInsideADelivery) {
    run("function recurse() return tostring(setmetatable({}, {__tostring = recurse})) end");
    struct Row {
        const char* expression;
        // What the handler's protected call answers; null: the bound, which ends
        // the tree.
        const char* caught;
    };
    const Row rows[] = {
        {"pcall(error, 'C stack overflow')", "false C stack overflow"},
        {"pcall(error, 'parser: C stack overflow avoided')", "false parser: C stack overflow avoided"},
        {"xpcall(error, nil)", "false error in error handling"},
        {"xpcall(error, error)", "false error in error handling"},
        {"coroutine.resume(coroutine.create(function() error('C stack overflow', 0) end))", "false C stack overflow"},
        {"pcall(recurse)", "false C stack overflow"},
        {"xpcall(error, function() o:sendMessage({}) end)", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expression);
        run("caught = nil inner = 0");
        const std::string handler = std::string("local r = {") + row.expression +
                                    "} caught = tostring(r[1]) .. ' ' .. tostring(r[2]) inner = 1";
        const size_t overflows = tickReports(handler, "o:sendMessage({}) after = after + 1", "C stack overflow");
        if (row.caught) {
            EXPECT_EQ(overflows, 0u) << allReports();
            EXPECT_EQ(reportsOf(log, callErrors(), "error in error handling"), 0u) << allReports();
            run(("assert(caught == \"" + std::string(row.caught) + "\", caught)").c_str());
            EXPECT_EQ(number("inner"), 1);
            EXPECT_EQ(number("after"), 1);
        } else {
            EXPECT_EQ(overflows, 1u) << allReports();
            EXPECT_EQ(number("inner"), 0);
            EXPECT_EQ(number("after"), 0);
        }
    }
}

// Finalizers that make the next proxy and collect, through the world's messages: a
// callback a finalizer started ran on a thread of its own counted from the main
// thread's count, so every level started afresh and the native stack overflowed
// (SIGSEGV); run under a pcall, the chain was reported as a bare line and the code
// after it went on.
class WorldNestedCollections : public WorldTickTrees {
protected:
    void SetUp() override {
        WorldTickTrees::SetUp();
        run(R"lua(
            levels = 0
            world.lua = {
                tick = function() if tickOnce then local f = tickOnce tickOnce = nil f() end end,
                receiveMessage = function() if received then received() end end,
            }
            -- A proxy whose finalizer counts a level and sends.
            function link(send)
                local p = newproxy(true)
                getmetatable(p).__gc = function() levels = levels + 1 send() end
            end
            function toWorld() world:sendMessage({}) end
            function toObject() o:sendMessage({}) end
            function chain() link(function() end) collectgarbage() end
        )lua");
    }
};

TEST_F(WorldNestedCollections, EveryChainEndsItsTickWithOneOverflow) {
    struct Row {
        const char* name;
        const char* received;
        const char* handler;
        const char* tick;
    };
    const Row rows[] = {
        {"the world's own messages", "link(toWorld) collectgarbage()", "", "link(toWorld) collectgarbage()"},
        {"an object's messages", "", "link(toObject) collectgarbage()", "link(toObject) collectgarbage()"},
        {"under the tick's pcall", "",
         "local function c() local p = newproxy(true) "
         "getmetatable(p).__gc = function() levels = levels + 1 c() collectgarbage() end end c() collectgarbage()",
         "local ok = pcall(function() o:sendMessage({}) end) answered = ok"},
        {"under the handler's pcall", "",
         "answered = pcall(function() local function c() local p = newproxy(true) "
         "getmetatable(p).__gc = function() levels = levels + 1 c() collectgarbage() end end c() collectgarbage() end)",
         "o:sendMessage({})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run(("levels = 0 answered = nil received = function() " + std::string(row.received) + " end").c_str());
        const std::string tick = std::string(row.tick) + " after = after + 1";
        EXPECT_EQ(tickReports(row.handler, tick, "C stack overflow"), 1u) << allReports();
        EXPECT_EQ(reportsOf(log, callErrors(), "script timeout"), 0u) << allReports();
        EXPECT_GE(number("levels"), 2);
        EXPECT_EQ(number("after"), 0);
        run("assert(answered ~= true)");
    }
    // The next tick runs.
    run("received = nil");
    EXPECT_EQ(tickReports("", "o:sendMessage({}) after = after + 1", "C stack overflow"), 0u);
    EXPECT_EQ(number("after"), 1);
}

// A finalizer run by the tick's collection that timed out, or that ended a tree of
// deliveries at their bound, wrote a report of its own before the tick's, and the
// tick's next statement ran.
class WorldFinalizerReports : public WorldTickTrees {
protected:
    void SetUp() override {
        WorldTickTrees::SetUp();
        lua::LuaState::setScriptTimeout(0.25);
        run(R"lua(
            function proxyThat(finalizer)
                local p = newproxy(true)
                getmetatable(p).__gc = finalizer
            end
        )lua");
    }
};

TEST_F(WorldFinalizerReports, AFinalizerThatEndsItsTreeIsReportedOnce) {
    struct Row {
        const char* finalizer;
        const char* message;
    };
    const Row rows[] = {
        {"loop", "script timeout"},
        {"function() o:sendMessage({}) end", "messages nested deeper than 64 deliveries"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.finalizer);
        const std::string tick = std::string("proxyThat(") + row.finalizer + ") collectgarbage() after = after + 1";
        EXPECT_EQ(tickReports("o:sendMessage({}) o:sendMessage({})", tick, row.message), 1u) << allReports();
        EXPECT_EQ(number("after"), 0);
    }
}

// Lua's close finalizes the userdata there are when it begins, once: what the
// finalizers make meanwhile is freed without its own finalizer, and the engine
// objects and holders behind it leaked.
class WorldCloseMakesNothing : public WorldLuaTest {
protected:
    static int note(lua_State* L) {
        s_notes.push_back(lua_toboolean(L, 1) ? "made" : luaL_optstring(L, 2, "failed"));
        return 0;
    }
    static inline std::vector<std::string> s_notes;
};

TEST_F(WorldCloseMakesNothing, FinalizersAtTheCloseAreRefusedNewEngineObjects) {
    ASSERT_NE(spawnWorld(), nullptr);
    lua_register(L, "note", note);
    s_notes.clear();
    run(R"lua(
        local object = world:createGameObject()
        local makers = {
            function() return URI("a://b") end,
            function() return ResourceGroup("lua") end,
            function() return object:spawn() end,
        }
        KEEP = newproxy(true)
        getmetatable(KEEP).__gc = function()
            for _, make in ipairs(makers) do note(pcall(make)) end
            -- Plain values hold nothing of the engine's.
            note(pcall(v2f, 1, 2))
        end
    )lua");
    // As the run ends.
    engine.destroy();
    ASSERT_EQ(s_notes.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_THAT(s_notes[i], ::testing::HasSubstr("the script state is closing")) << i;
    EXPECT_EQ(s_notes[3], "made");
    // LeakSanitizer checks at the end of the run that nothing was left.
}

}  // namespace
}  // namespace engine::hydra::testing
