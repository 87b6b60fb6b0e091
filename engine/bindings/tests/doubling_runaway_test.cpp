// Zero-time actions whose callbacks add more of themselves, and ticking actors that
// spawn more: each call is short, but the work doubles every frame. It is bounded
// by the frame's budget and by the heap, and reported once a frame at most;
// ordinary work runs as it did. The budget rows count the work by a clock that only
// the scripts' work() moves, so that where a frame's budget runs out does not
// depend on the load of the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bindings/tests/script_work_scene.h"
#include "engine/lua/lua_state.h"

namespace engine::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using OnlyItselfBudget = ScriptWorkScene;

class DoublingRunaway : public LuaSceneTest {
protected:
    void SetUp() override {
        LuaSceneTest::SetUp();
        run("runs = 0; calls = 0; function count() calls = calls + 1 end");
    }
    void TearDown() override {
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        LuaSceneTest::TearDown();
    }
    // Lines of the log that report a script failure of the chunk "test".
    std::vector<std::string> reports() const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.rfind("test:", 0) == 0) found.push_back(line);
        return found;
    }
};

// Work that multiplies, by every way actions and ticks repeat work: bounded in
// every frame by the budget, which ends each frame within about one deadline past
// it, and by the heap, where its calls fail; each distinct report comes at most
// once a frame (its repeats counted), and the frames run to their count.
//
// What becomes of two actions beside it that renew themselves, walked before and
// after it: they run in every frame where the runaway's work is one actor's or
// two's; behind work that spreads to new actors faster than a budget runs it,
// they wait, keeping their work; where what the runaway made and keeps fills
// the heap, their own calls fail for memory too.
enum class Beside { Run, Wait, FailForMemory };
struct MultiplyingRow {
    const char* kind;
    bool memory;  // bounded by a heap a little larger than what the state holds
    Beside beside;
    const char* chunk;
};
constexpr MultiplyingRow kMultiplyingRows[] = {
    {"each adds two to its actor", false, Beside::Run,
     "local a = game:spawn(ActorBase()); function f() work(); a:addAction(LuaAction(0, f)); "
     "a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))"},
    {"each adds two to its actor", true, Beside::Run,
     "local a = game:spawn(ActorBase()); function f() a:addAction(LuaAction(0, f)); "
     "a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))"},
    {"each adds three inside the sequence that runs it", false, Beside::Run,
     "local s = SequenceAction(); game:spawn(ActorBase()):addAction(s); function f() work(); "
     "for i = 1, 3 do s:addAction(LuaAction(0, f)) end end; s:addAction(LuaAction(0, f))"},
    {"two actors hand it to each other", true, Beside::Run,
     "local a, b = game:spawn(ActorBase()), game:spawn(ActorBase()); function f() "
     "b:addAction(LuaAction(0, g)); b:addAction(LuaAction(0, g)) end; function g() "
     "a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))"},
    {"each gives two new actors one", false, Beside::Wait,
     "function f() work(); for i = 1, 2 do game:spawn(ActorBase()):addAction(LuaAction(0, f)) end "
     "end; game:spawn(ActorBase()):addAction(LuaAction(0, f))"},
    {"each gives two new actors one", true, Beside::Run,
     "function f() for i = 1, 2 do game:spawn(ActorBase()):addAction(LuaAction(0, f)) end "
     "end; game:spawn(ActorBase()):addAction(LuaAction(0, f))"},
    {"each adds itself again and gives a new actor one", false, Beside::Wait,
     "function make() local a = game:spawn(ActorBase()); local function f() work(); "
     "a:addAction(LuaAction(0, f)); make() end; a:addAction(LuaAction(0, f)) end; make()"},
    {"a coroutine adds two", true, Beside::Run,
     "local a = game:spawn(ActorBase()); function f() coroutine.resume(coroutine.create("
     "function() a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f)) end)) end; "
     "a:addAction(LuaAction(0, f))"},
    {"ticking actors each spawn two, with a script each", false, Beside::Wait,
     "function triple(self, a) work(); for i = 1, 2 do game:spawn(ActorBase()).lua = "
     "{tick = triple} end end; game:spawn(ActorBase()).lua = {tick = triple}"},
    {"ticking actors each spawn two, with a script each", true, Beside::FailForMemory,
     "function triple(self, a) for i = 1, 2 do game:spawn(ActorBase()).lua = "
     "{tick = triple} end end; game:spawn(ActorBase()).lua = {tick = triple}"},
    {"ticking actors each spawn two, all with one script", true, Beside::FailForMemory,
     "local script = {}; function script.tick(self, a) for i = 1, 2 do "
     "game:spawn(ActorBase()).lua = self end end; game:spawn(ActorBase()).lua = script"},
};

class MultiplyingWork : public ScriptWorkScene {
protected:
    // The rows of the budget, or of the heap; of the heap, those of actions or of
    // ticks, which take the longest (entries of their own that run side by side).
    enum class Rows { Budget, HeapActions, HeapTicks };
    void runRows(Rows which) {
        for (const auto& row : kMultiplyingRows) {
            const bool ticks = std::string_view(row.kind).starts_with("ticking");
            if (row.memory != (which != Rows::Budget) || (row.memory && ticks != (which == Rows::HeapTicks))) continue;
            SCOPED_TRACE(std::string(row.kind) + (row.memory ? ", memory" : ", budget"));
            run("game = root:spawn(Game())");
            const char* const looping = R"lua(
                local a, w = game:spawn(ActorBase()), which
                loopers[w] = a
                local function again() loops[w] = loops[w] + 1; a:addAction(LuaAction(0, again)) end
                a:addAction(LuaAction(0, again))
            )lua";
            run("loops, loopers = {0, 0}, {}; which = 1");
            run(looping);
            size_t limit = lua::LuaState::getMemoryLimit();
            if (row.memory) {
                limit = lua::LuaState::getMemoryInUse() + (size_t(8) << 20);
                lua::LuaState::setMemoryLimit(limit);
            }
            log.clear();
            run(row.chunk);
            run("which = 2");
            run(looping);
            // The budget is met from the eighth frame on; the heap by the twentieth, after
            // which five frames show what a full heap does.
            int frameCount = row.memory ? 30 : 14;
            for (int i = 0; i < frameCount; ++i) {
                if (row.memory && frameCount == 30 && log.contains("not enough memory")) frameCount = i + 5;
                const size_t before = log.lines().size();
                // Asserted: a frame past the bound may never end.
                ASSERT_LE(timedFrames(1), 2 * 10 + 1) << "frame " << i;
                // A megabyte of the engine's reserve past the limit at most.
                EXPECT_LE(lua::LuaState::getMemoryInUse(), limit + (size_t(1) << 20)) << "frame " << i;
                // Whole reports: one failing function reached from two places makes two.
                std::vector<std::string> lines(log.lines().begin() + ptrdiff_t(before), log.lines().end());
                std::sort(lines.begin(), lines.end());
                const auto twice = std::adjacent_find(lines.begin(), lines.end());
                EXPECT_EQ(twice, lines.end()) << "a report came twice in frame " << i << ": " << *twice;
            }
            if (row.beside == Beside::Run) {
                lua_pushinteger(L, frameCount - 1);
                lua_setglobal(L, "least");
                run("assert(loops[1] >= least and loops[2] >= least, loops[1] .. ' ' .. loops[2])");
            }
            if (row.beside == Beside::Wait) run("for _, a in ipairs(loopers) do assert(a:hasActions()) end");
            lua::LuaState::setMemoryLimit(size_t(256) << 20);
            run("game:destroy(); game = nil");
            frames(1);
            run("collectgarbage()");
        }
    }
};

TEST_F(MultiplyingWork, IsBoundedInEveryFrameByTheBudget) { runRows(Rows::Budget); }

using MultiplyingWorkAtTheHeap = MultiplyingWork;
using MultiplyingTicksAtTheHeap = MultiplyingWork;

TEST_F(MultiplyingWorkAtTheHeap, IsBoundedByTheHeap) { runRows(Rows::HeapActions); }
TEST_F(MultiplyingTicksAtTheHeap, AreBoundedByTheHeap) { runRows(Rows::HeapTicks); }

// The frame's calls share the budget as a whole: many actors whose one callback or
// tick each stays far within the deadline make the frame's later ticks and passes
// wait once together they pass it; none is stopped, and the next frame runs those
// that waited first.
TEST_F(OnlyItselfBudget, AFramesCallsShareTheBudget) {
    run(R"lua(
        game = root:spawn(Game())
        ran = {}
        local function slow(actor)
            ran[actor] = (ran[actor] or 0) + 1
            work()
        end
        local function again(actor) slow(actor); actor:addAction(LuaAction(0, again)) end
        for i = 1, 150 do
            game:spawn(ActorBase()):addAction(LuaAction(0, again))
            game:spawn(ActorBase()).lua = {tick = function(self, actor) slow(actor) end}
        end
    )lua");
    log.clear();
    timedFrames(1);
    // Ten seconds of work, a twentieth each: 200 calls, then the rest waits.
    run("n = 0 for _, c in pairs(ran) do n = n + c end");
    EXPECT_EQ(number("n"), 200);
    ASSERT_EQ(reports().size(), 1u) << log.joined();
    EXPECT_THAT(reports()[0], StartsWith("the frame's script work took its 10 s budget"));
    // The hundred that waited run first in the next frame, then a hundred of the
    // first frame's.
    timedFrames(1);
    run("n, twice = 0, 0 for _, c in pairs(ran) do n = n + 1; if c == 2 then twice = twice + 1 end end");
    EXPECT_EQ(number("n"), 300);
    EXPECT_EQ(number("twice"), 100);
    for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("script timeout")));
}

// What a game does every frame runs as it did: a sequence of 10,000 zero-time
// actions built beforehand runs through in one update, an action that adds itself
// again runs once a frame, a loop runs, work that grows by one callback each frame
// runs all of it, and a callback that catches its own memory error goes on.
TEST_F(DoublingRunaway, OrdinaryWorkRunsAsBefore) {
    run(R"lua(
        game = root:spawn(Game())
        local s = SequenceAction()
        for i = 1, 10000 do s:addAction(LuaAction(0, count)) end
        game:spawn(ActorBase()):addAction(s)
        again = 0
        local a = game:spawn(ActorBase())
        local function readd() again = again + 1; a:addAction(LuaAction(0, readd)) end
        a:addAction(LuaAction(0, readd))
        looped = 0
        local loop = LoopAction()
        loop:addAction(LuaAction(0, function() looped = looped + 1 end))
        game:spawn(ActorBase()):addAction(loop)
        grown = 0
        local growing = game:spawn(ActorBase())
        local function keep() grown = grown + 1; growing:addAction(LuaAction(0, keep)) end
        growing.lua = { tick = function() growing:addAction(LuaAction(0, keep)) end }
        caught = 0
        local b = game:spawn(ActorBase())
        local function hungry()
            local ok = pcall(function() local t = {} for i = 1, 2^22 do t[i] = i end end)
            if not ok then caught = caught + 1 end
            b:addAction(LuaAction(0, hungry))
        end
        b:addAction(LuaAction(0, hungry))
    )lua");
    lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(16) << 20));
    log.clear();
    frames(1);
    EXPECT_EQ(number("calls"), 10000);
    frames(59);
    EXPECT_EQ(number("again"), 60);
    EXPECT_EQ(number("looped"), 60);
    EXPECT_EQ(number("caught"), 60);
    // One more every frame: 0 + 1 + ... + 59.
    EXPECT_EQ(number("grown"), 59 * 60 / 2);
    EXPECT_TRUE(reports().empty()) << log.joined();
}

}  // namespace
}  // namespace engine::testing
