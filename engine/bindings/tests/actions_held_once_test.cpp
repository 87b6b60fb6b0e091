// Actions an actor runs for as long as a game goes on. A container that no loop
// holds deletes each action it ran to its end, so work that renews itself (an
// action whose function adds the next, a tick that adds one every frame) costs the
// same memory at step 600 as at step 60, as a loop does; loops still run what they
// hold again, and callbacks may clear, destroy or add while the walk lets go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lua/lua_state.h"
#include "engine/scene/scene_pool.h"
#include "lua_scene_fixture.h"

namespace engine::testing {
namespace {

using ::testing::HasSubstr;

class ActionsHeldOnce : public LuaSceneTest {
protected:
    void SetUp() override {
        LuaSceneTest::SetUp();
        run("runs = 0; function count() runs = runs + 1 end");
    }
    void TearDown() override {
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        LuaSceneTest::TearDown();
    }
    double number(const char* global) {
        lua_getglobal(L, global);
        const double n = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return n;
    }
    // What the scene holds after full collections: the script heap, and the blocks
    // of the scene's pool (actors, actions and the arrays of their children). A
    // cycle finalizes the blocks of engine objects, the next frees them; Lua halves a
    // buffer the compiler left at each: collected until it settles.
    struct Held {
        size_t heap;
        size_t blocks;
    };
    Held held() {
        lua::LuaState& state = lua::LuaState::instance();
        size_t heap = 0;
        for (int i = 0; i < 16 && (i < 2 || heap != lua::LuaState::getMemoryInUse()); ++i) {
            heap = lua::LuaState::getMemoryInUse();
            state.collectGarbage();
        }
        return {lua::LuaState::getMemoryInUse(), scene_pool::pool().liveBlocks()};
    }

    // Actors and actions live on the scene's pool, where its blocks are counted.
    scene_pool::ScenePoolForTesting onThePool;
};

// Twenty actors each renew their work every frame; what the scene holds at step 600
// is what it held at step 60, and the work ran on every frame between.
TEST_F(ActionsHeldOnce, WorkThatRenewsItselfCostsTheSameAtStep600AsAtStep60) {
    const struct {
        const char* kind;
        const char* chunk;  // each of 20 actors of `game` runs `count` once a frame
    } rows[] = {
        {"a LuaAction(1/60) whose function adds another",
         "local function f(a) count(); a:addAction(LuaAction(1/60, f)) end "
         "for i = 1, 20 do game:spawn(ActorBase()):addAction(LuaAction(1/60, f)) end"},
        {"a zero-time LuaAction whose function adds another",
         "local function f(a) count(); a:addAction(LuaAction(0, f)) end "
         "for i = 1, 20 do game:spawn(ActorBase()):addAction(LuaAction(0, f)) end"},
        {"a tick that adds an action every frame",
         "for i = 1, 20 do game:spawn(ActorBase()).lua = "
         "{ tick = function(self, a) a:addAction(LuaAction(0, count)) end } end"},
        {"a function that adds to the sequence that runs it",
         "for i = 1, 20 do local s = SequenceAction(); game:spawn(ActorBase()):addAction(s) "
         "local function f() count(); s:addAction(LuaAction(1/60, f)) end; s:addAction(LuaAction(1/60, f)) end"},
        {"a function that adds to the split that runs it",
         "for i = 1, 20 do local s = SplitAction(); game:spawn(ActorBase()):addAction(s) "
         "local function f() count(); s:addAction(LuaAction(1/60, f)) end; s:addAction(LuaAction(1/60, f)) end"},
        {"a function that adds a sequence holding the next",
         "local function f(a) count(); local s = SequenceAction(); s:addAction(SleepAction(0)); "
         "s:addAction(LuaAction(1/60, f)); a:addAction(s) end "
         "for i = 1, 20 do f(game:spawn(ActorBase())); runs = runs - 1 end"},
        {"a loop of one LuaAction(1/60), as always",
         "for i = 1, 20 do local l = LoopAction(); l:addAction(LuaAction(1/60, count)); "
         "game:spawn(ActorBase()):addAction(l) end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run("runs = 0; game = root:spawn(Game())");
        run(row.chunk);
        frames(60);
        const double runsAt60 = number("runs");
        const Held at60 = held();
        frames(540);
        EXPECT_EQ(number("runs") - runsAt60, 20 * 540);
        const Held at600 = held();
        // Within what Lua's own tables may keep after a rehash (kept work would cost
        // some 2 MB by step 600).
        EXPECT_LE(at600.heap, at60.heap + (size_t(8) << 10));
        EXPECT_EQ(at600.blocks, at60.blocks);
        run("game:destroy(); game = nil");
        frames(1);
    }
}

// What keeps working: a loop runs what it holds again, at any depth and whenever it
// was added, a counted loop runs its passes before its sequence moves on, and a
// handle a script kept of an action that ran to its end raises instead of reaching
// freed memory. Each row counts the calls over five frames.
TEST_F(ActionsHeldOnce, LoopsRunWhatTheyHoldAgain) {
    const struct {
        const char* kind;
        const char* chunk;  // on the actor `a`
        double runs;
    } rows[] = {
        {"a sequence of two in a loop",
         "local l, s = LoopAction(), SequenceAction(); s:addAction(LuaAction(0, count)); "
         "s:addAction(LuaAction(0, count)); l:addAction(s); a:addAction(l)",
         10},
        {"a sequence in a sequence in a loop, built inside out",
         "local inner, outer, l = SequenceAction(), SequenceAction(), LoopAction(); "
         "inner:addAction(LuaAction(0, count)); outer:addAction(inner); l:addAction(outer); a:addAction(l)",
         5},
        {"a sequence added to a running loop, then given its action",
         "local l, s = LoopAction(), SequenceAction(); a:addAction(l); l:addAction(s); "
         "s:addAction(LuaAction(0, count))",
         5},
        {"a sequence given to a sequence a running loop holds",
         "local l, s, q = LoopAction(), SequenceAction(), SequenceAction(); a:addAction(l); l:addAction(s); "
         "q:addAction(LuaAction(0, count)); s:addAction(q)",
         5},
        {"a split of two in a loop",
         "local l, s = LoopAction(), SplitAction(); s:addAction(LuaAction(0, count)); "
         "s:addAction(LuaAction(0, count)); l:addAction(s); a:addAction(l)",
         10},
        {"three passes of a sequence, then the next action",
         "local f, s = FiniteLoopAction(3), SequenceAction(); s:addAction(LuaAction(0, count)); "
         "s:addAction(LuaAction(0, count)); f:addAction(s); a:addAction(f); "
         "a:addAction(LuaAction(0, function() runs = runs + 100 end))",
         106},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run("runs = 0; a = root:spawn(ActorBase())");
        run(row.chunk);
        frames(5);
        EXPECT_EQ(number("runs"), row.runs);
        run("a:destroy(); a = nil");
        frames(1);
    }
    run(R"lua(
        runs = 0
        a = root:spawn(ActorBase())
        kept = LuaAction(0, count)
        a:addAction(kept)
        a:addAction(SleepAction(1))
    )lua");
    frames(1);
    EXPECT_EQ(number("runs"), 1);
    EXPECT_THAT(errorOf("a:addAction(kept)"), HasSubstr("attempt to use a destroyed engine::actions::LuaAction"));
}

// Callbacks that pull the ground from under a walk that has let go of what it
// passed: they clear the sequence running them and add to it, clear their actor's
// actions, destroy their actor, re-add themselves while they run, or re-add one the
// walk has passed. Nothing freed is touched (the sanitizers watch) and each
// walk goes on as it did.
TEST_F(ActionsHeldOnce, CallbacksThatClearDestroyOrReAddWhileTheWalkLetsGo) {
    const struct {
        const char* kind;
        const char* chunk;  // on the actor `a`
        double runs;
        const char* error;  // what the frames report, or null
    } rows[] = {
        {"clears its own sequence after one passed, then adds to it",
         "local s = SequenceAction(); s:addAction(LuaAction(0, count)); "
         "s:addAction(LuaAction(0, function() count(); s:clearActions(); s:addAction(LuaAction(0, count)) end)); "
         "s:addAction(LuaAction(0, function() runs = runs + 100 end)); a:addAction(s)",
         3, nullptr},
        {"clears its own split after one finished, then adds to it",
         "local s = SplitAction(); s:addAction(LuaAction(0, count)); "
         "s:addAction(LuaAction(0, function() count(); s:clearActions(); s:addAction(LuaAction(0, count)) end)); "
         "s:addAction(LuaAction(0, function() runs = runs + 100 end)); a:addAction(s)",
         3, nullptr},
        {"clears its actor's actions after one passed",
         "a:addAction(LuaAction(0, count)); a:addAction(LuaAction(0, function(actor) count(); "
         "actor:clearActions(); actor:addAction(LuaAction(0, count)) end)); "
         "a:addAction(LuaAction(0, function() runs = runs + 100 end))",
         3, nullptr},
        {"destroys its actor after one passed",
         "local s = SequenceAction(); s:addAction(LuaAction(0, count)); "
         "s:addAction(LuaAction(0, function(actor) count(); actor:destroy() end)); "
         "s:addAction(LuaAction(0, count)); a:addAction(s); a:addAction(DestroyAction(0))",
         3, nullptr},
        {"re-adds itself while it runs, which changes nothing",
         "local me; me = LuaAction(0, function(actor) count(); actor:addAction(me) end); a:addAction(me)", 1, nullptr},
        {"re-adds one the walk has passed",
         "local first = LuaAction(0, count); a:addAction(first); "
         "a:addAction(LuaAction(0, function(actor) count(); actor:addAction(first) end)); "
         "a:addAction(LuaAction(0, count))",
         3, "attempt to use a destroyed engine::actions::LuaAction"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        log.clear();
        run("runs = 0; a = root:spawn(ActorBase())");
        run(row.chunk);
        frames(4);
        EXPECT_EQ(number("runs"), row.runs);
        if (row.error)
            EXPECT_THAT(log.joined(), HasSubstr(row.error));
        else
            EXPECT_FALSE(log.contains("test:")) << log.joined();
        // One row's actor is gone already.
        run("pcall(function() a:destroy() end); a = nil");
        frames(1);
    }
}

// A call that fails for memory: what its list held, and what the call made, is
// collected by the end of that frame, and the registry's array, as long as the
// references that work held, is given back at the next frame; what the call gave
// another actor stays that actor's. An innocent tick runs on throughout.
TEST_F(ActionsHeldOnce, WhatACutRunawayHeldIsFreed) {
    const struct {
        const char* kind;
        const char* chunk;  // one line: reported as line 1
        size_t given;       // heap that stays with what the call gave
    } rows[] = {
        {"each adds two to its actor",
         "local a = game:spawn(ActorBase()); function f() a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f)) "
         "end; a:addAction(LuaAction(0, f))",
         0},
        {"one that gives an actor after it 10,000 actions, then runs out",
         "local a = game:spawn(ActorBase()); b = game:spawn(ActorBase()); a:addAction(LuaAction(0, function() "
         "for i = 1, 10000 do b:addAction(LuaAction(100, count)) end; local t = {}; while true do t[#t + 1] = {} "
         "end end))",
         size_t(4) << 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        run(R"lua(
            runs = 0
            game = root:spawn(Game())
            game:spawn(ActorBase()).lua = { tick = function() count() end }
        )lua");
        frames(2);
        const size_t before = held().heap;
        lua::LuaState::setScriptTimeout(0);
        lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(32) << 20));
        log.clear();
        run(row.chunk);
        for (int i = 0; i < 40 && !log.contains("not enough memory"); ++i) frames(1);
        ASSERT_TRUE(log.contains("test:1:")) << log.joined().substr(0, 2000);
        const size_t atTheCut = lua::LuaState::getMemoryInUse();
        const double ticksAtTheCut = number("runs");
        EXPECT_LT(atTheCut - held().heap, size_t(256) << 10);
        frames(2);
        EXPECT_EQ(number("runs"), ticksAtTheCut + 2);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        EXPECT_LT(held().heap, before + row.given + (size_t(256) << 10));
        if (row.given) run("assert(b:hasActions()); b = nil");
        run("game:destroy(); game = nil");
        frames(1);
    }
}

}  // namespace
}  // namespace engine::testing
