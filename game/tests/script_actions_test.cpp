// LuaAction and LuaMemberAction run by a real engine at a fixed 1/60 s step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lua/lua_state.h"
#include "engine/scene/actor.h"
#include "game/main_game.h"
#include "game/tests/game_scene_fixture.h"

namespace {

class ScriptedTimedAction : public game_test::GameSceneTest {
protected:
    void SetUp() override {
        GameSceneTest::SetUp();
        run("scene = root:spawn(Game()); calls = {}");
    }
};

TEST_F(ScriptedTimedAction, FunctionsAreCalledOncePerRunWithTheTargetAndTheArgument) {
    run(R"lua(
        a = scene:spawn(ActorBase())
        a:addAction(LuaAction(0, function(actor, arg) table.insert(calls, { actor = actor, arg = arg, n = select('#', actor, arg) }) end))
        b = scene:spawn(ActorBase())
        b:addAction(LuaAction(0.05, function(actor, arg) table.insert(calls, { actor = actor, arg = arg }) end, { 7 }))
        c = scene:spawn(ActorBase())
        loops = FiniteLoopAction(3)
        loops:addAction(LuaAction(0, function(actor) table.insert(calls, { actor = actor, loop = true }) end))
        c:addAction(loops)
    )lua");
    frames(1);
    // Duration 0: the first update; the two-argument form passes nil.
    run("assert(#calls == 2, #calls); assert(calls[1].actor == a and calls[1].arg == nil and calls[1].n == 2)");
    run("assert(calls[2].actor == c and calls[2].loop)");
    frames(10);
    run(R"lua(
        local loopCalls, bCalls = 0, 0
        for _, call in ipairs(calls) do
            if call.loop then loopCalls = loopCalls + 1 end
            if call.actor == b then bCalls = bCalls + 1; assert(call.arg[1] == 7) end
        end
        assert(loopCalls == 3, loopCalls)
        assert(bCalls == 1, bCalls)
        assert(not a:hasActions() and not b:hasActions() and not c:hasActions())
    )lua");
}

TEST_F(ScriptedTimedAction, APausedSceneNeverCallsBack) {
    run(R"lua(
        game = root:spawn(MainGame())
        game.paused = true
        local inside = game:getOwned(0):spawn(ActorBase())
        inside:addAction(LuaAction(0.1, function() table.insert(calls, 'inside') end))
        local outside = game:spawn(ActorBase())
        outside:addAction(LuaAction(0.1, function() table.insert(calls, 'outside') end))
    )lua");
    frames(60);
    run("assert(#calls == 1 and calls[1] == 'outside', table.concat(calls, ','))");
    run("game.paused = false");
    frames(10);
    run("assert(#calls == 2 and calls[2] == 'inside')");
}

TEST_F(ScriptedTimedAction, MemberActionsFindMethodsThroughTheMetatable) {
    run(R"lua(
        local Class = {}
        function Class.hit(self, actor, arg) table.insert(calls, { self = self, actor = actor, arg = arg }) end
        a = scene:spawn(ActorBase())
        instance = setmetatable({}, { __index = Class })
        a.lua = instance
        a:addAction(LuaMemberAction(0, "hit", "x"))
        a:addAction(LuaMemberAction(0, "hit"))
        -- A missing method, and an actor without a script table: the run ends quietly.
        a:addAction(LuaMemberAction(0, "missing"))
        bare = scene:spawn(ActorBase())
        bare:addAction(LuaMemberAction(0, "hit"))
    )lua");
    frames(3);
    run(R"lua(
        assert(#calls == 2, #calls)
        assert(calls[1].self == instance and calls[1].actor == a and calls[1].arg == "x")
        assert(calls[2].arg == nil)
        assert(not a:hasActions() and not bare:hasActions())
    )lua");
    EXPECT_FALSE(log.contains("stack traceback")) << log.joined();
}

TEST_F(ScriptedTimedAction, ErrorsAreReportedWithFileAndLineAndStopNothing) {
    writeScript("failing.lua", R"lua(return {
        raise = function() error('boom') end,
        method = function() error('method boom') end,
    })lua");
    run(R"lua(
        local failing = require 'failing'
        a = scene:spawn(ActorBase())
        local s = SequenceAction()
        s:addAction(LuaAction(0, failing.raise))
        s:addAction(LuaAction(0, function() table.insert(calls, 'after') end))
        a:addAction(s)
        b = scene:spawn(ActorBase())
        b.lua = { go = failing.method }
        b:addAction(LuaMemberAction(0, "go"))
        -- The lookup runs the script's __index, inside the protected call.
        c = scene:spawn(ActorBase())
        c.lua = setmetatable({}, { __index = function() error('no index here') end })
        c:addAction(LuaMemberAction(0, "anything"))
    )lua");
    const uint32_t before = engine.getFrameCount();
    frames(3);
    EXPECT_EQ(engine.getFrameCount(), before + 3);
    EXPECT_TRUE(log.contains("failing.lua:2: boom")) << log.joined();
    EXPECT_TRUE(log.contains("failing.lua:3: method boom")) << log.joined();
    EXPECT_TRUE(log.contains("no index here")) << log.joined();
    run("assert(calls[1] == 'after')");
}

TEST_F(ScriptedTimedAction, ACallbackThatDestroysOrClearsItsTargetFinishesClean) {
    run(R"lua(
        a = scene:spawn(ActorBase())
        a:addAction(LuaAction(0, function(actor) actor:destroy() end))
        b = scene:spawn(ActorBase())
        local s = SequenceAction()
        s:addAction(LuaAction(0, function(actor) actor:clearActions() end))
        s:addAction(LuaAction(0, function() table.insert(calls, 'b later') end))
        b:addAction(s)
        b:addAction(LuaMemberAction(0, "go"))
        b.lua = { go = function(self, actor) actor:clearActions(); actor:destroy() end }
    )lua");
    frames(3);
    run("assert(#calls == 0, table.concat(calls, ','))");
    run("assert(not b:hasActions())");
    // a was deleted at the end of its frame: what the script kept of it is stale, and
    // answers only whether it is destroyed.
    run("assert(a:isDestroyed() == true)");
    EXPECT_NE(errorOf("return a.id").find("attempt to use a destroyed"), std::string::npos);
}

// A block a LuaAction's function asks for and the limit refuses is reported with
// the function's line, as any other memory error of a script is.
using LibraryMemoryReportsOfActions = ScriptedTimedAction;
TEST_F(LibraryMemoryReportsOfActions, ARefusedBlockNamesTheActionsLine) {
    run("a = scene:spawn(ActorBase())\n"
        "a:addAction(LuaAction(0, function()\n"
        "    local s = ('x'):rep(2^40)\n"
        "end))");
    frames(1);
    EXPECT_EQ(log.count("not enough memory"), 1u) << log.joined();
    EXPECT_TRUE(log.contains("test:3: not enough memory")) << log.joined();
}

// The same failure from the actions of one frame, each a call of its own, was
// written as many times: it is written once, and its count as the frame ends; the
// next frame's is written again.
TEST_F(LibraryMemoryReportsOfActions, ActionsOfOneFrameThatFailAlikeAreOneReportAndItsCount) {
    run("function fail() error('alike', 0) end\n"
        "a = scene:spawn(ActorBase())\n"
        "for i = 1, 3 do a:addAction(LuaAction(0, fail)) end");
    const auto alike = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (line.rfind("alike", 0) == 0) lines.push_back(line.substr(0, line.find('\n')));
        return lines;
    };
    log.clear();
    frames(1);
    EXPECT_EQ(alike(), (std::vector<std::string>{"alike", "alike (2 more times)"})) << log.joined();
    run("for i = 1, 2 do a:addAction(LuaAction(0, fail)) end");
    log.clear();
    frames(1);
    EXPECT_EQ(alike(), (std::vector<std::string>{"alike", "alike (1 more time)"})) << log.joined();
}

// References a coroutine makes (an action's function and argument, an actor's
// script table and the methods called on it by name) outlive the coroutine: once
// it is dropped and collected, its thread's memory is gone or another thread's,
// and the references must not be pushed, called or released through it: the
// functions run on the main thread.
using CoroutineReferences = ScriptedTimedAction;

TEST_F(CoroutineReferences, ActionsTablesAndMethodsMadeInACollectedCoroutineRunOn) {
    run(R"lua(
        counts = { action = 0, member = 0, tick = 0 }
        local co = coroutine.create(function()
            a = scene:spawn(ActorBase())
            local loop = LoopAction()
            loop:addAction(LuaAction(0.1, function(actor, arg)
                assert(actor == a and arg.tag == 'function')
                assert(coroutine.running() == nil, 'not on the main thread')
                counts.action = counts.action + 1
            end, { tag = 'function' }))
            a:addAction(loop)
            b = scene:spawn(ActorBase())
            b.lua = {
                tick = function(self, actor, dt)
                    assert(actor == b and coroutine.running() == nil, 'not on the main thread')
                    counts.tick = counts.tick + 1
                end,
                hit = function(self, actor, arg)
                    assert(arg.tag == 'member' and coroutine.running() == nil, 'not on the main thread')
                    counts.member = counts.member + 1
                end,
            }
            local loop = LoopAction()
            loop:addAction(LuaMemberAction(0.1, "hit", { tag = 'member' }))
            b:addAction(loop)
            coroutine.yield()
        end)
        assert(coroutine.resume(co))
        -- More suspended coroutines for the collector beside it.
        for i = 1, 50 do coroutine.resume(coroutine.create(function() coroutine.yield() end)) end
    )lua");
    // The coroutine, suspended, is dropped with its chunk; what it left on its
    // stack goes with it.
    engine::lua::LuaState::instance().collectGarbage();
    engine::lua::LuaState::instance().collectGarbage();
    // New coroutines take the collected ones' memory before the actions run: a
    // reference kept with its coroutine would now push and call on one of them.
    run(R"lua(
        threads = {}
        for i = 1, 50 do threads[i] = coroutine.create(function() return i end) end
    )lua");
    frames(100);
    run(R"lua(
        assert(counts.tick == 100, counts.tick)
        -- 100 frames of 1/60 s: a run of 0.1 s ends every six or seven frames.
        assert(counts.action >= 10 and counts.action <= 17, counts.action)
        assert(counts.member >= 10 and counts.member <= 17, counts.member)
    )lua");
    EXPECT_FALSE(log.contains("stack traceback")) << log.joined();
    // The new coroutines were left as they were.
    run(R"lua(
        for i, thread in ipairs(threads) do
            local ok, result = coroutine.resume(thread)
            assert(ok and result == i, i)
        end
        threads = nil
    )lua");
    // The references are released through the main thread too.
    run("a:destroy() b:destroy() a, b = nil, nil");
    frames(1);
    engine::lua::LuaState::instance().collectGarbage();
}

}  // namespace
