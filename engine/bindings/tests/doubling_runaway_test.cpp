// Zero-time actions whose callbacks add more of themselves: each callback is short,
// but the frame's pass over them doubles every frame. A frame's script work is held
// to the deadline and to the memory limit as a whole: the callback that runs past
// either stops there with one report naming it, the actor drops its actions, the
// frame's later passes wait, and the runaway's family of lists goes too. Ordinary
// work runs as it did. The deadline rows count the runaway's work by a clock that
// only its callbacks move, so that which callback is stopped does not depend on the
// load of the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/lua/lua_state.h"
#include "engine/lua/testing/script_work_clock.h"
#include "lua_scene_fixture.h"

namespace engine::testing {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// The first line of a report (its traceback follows).
std::string firstLine(const std::string& report) { return report.substr(0, report.find('\n')); }

// `chunk` with each callback's count of itself also counting a millisecond of work.
std::string working(const char* chunk) {
    std::string text = chunk;
    const std::string count = "runs = runs + 1";
    for (size_t at = text.find(count); at != std::string::npos; at = text.find(count, at + count.size()))
        text.insert(at + count.size(), "; work()");
    return text;
}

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
    double number(const char* expression) {
        lua_getglobal(L, expression);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // Frames until the runaway ran `cap` callbacks or `limit` frames went by (a
    // runaway left to double runs past any cap within a few frames); once it was
    // reported the script's "cut" is true, and right after the frame that reported
    // it, before any other, a script finds room for a table of 2^14 entries: what
    // filled the heap went with the runaway at once.
    void framesWhileRunning(int limit = 40, double cap = 1e6) {
        bool cut = false;
        for (int i = 0; i < limit && number("runs") < cap; ++i) {
            frames(1);
            if (!cut && !reports().empty()) {
                cut = true;
                run("cut = true");
                run("room = pcall(function() local t = {} for i = 1, 2^14 do t[i] = i end end) and 1 or 0");
                EXPECT_EQ(number("room"), 1) << "the heap was still full after the frame that cut the runaway";
            }
        }
    }
    // Lines of the log that report a script failure of the chunk "test".
    std::vector<std::string> reports() const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.rfind("test:", 0) == 0) found.push_back(line);
        return found;
    }
};

// A deadline short enough to meet within a few frames, or a memory limit a little
// above what the state holds, so that one of them ends each runaway.
enum class Bound { Deadline, Memory };

TEST_F(DoublingRunaway, WorkThatGrowsEveryFrameEndsWithOneReportNamingTheCallback) {
    const struct {
        const char* kind;
        Bound bound;
        const char* chunk;  // one line: the report names line 1
        const char* words;
    } rows[] = {
        {"each adds two to its actor", Bound::Deadline,
         "local a = game:spawn(ActorBase()); function f() runs = runs + 1; a:addAction(LuaAction(0, f)); "
         "a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))",
         "script timeout"},
        {"each adds two to its actor", Bound::Memory,
         "local a = game:spawn(ActorBase()); function f() runs = runs + 1; a:addAction(LuaAction(0, f)); "
         "a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))",
         "not enough memory"},
        {"each adds three", Bound::Deadline,
         "local a = game:spawn(ActorBase()); function f() runs = runs + 1; for i = 1, 3 do "
         "a:addAction(LuaAction(0, f)) end end; a:addAction(LuaAction(0, f))",
         "script timeout"},
        {"each adds two inside the sequence that runs it", Bound::Deadline,
         "local s = SequenceAction(); game:spawn(ActorBase()):addAction(s); function f() runs = runs + 1; "
         "s:addAction(LuaAction(0, f)); s:addAction(LuaAction(0, f)) end; s:addAction(LuaAction(0, f))",
         "script timeout"},
        {"two actors hand it to each other", Bound::Deadline,
         "local a, b = game:spawn(ActorBase()), game:spawn(ActorBase()); function f() runs = runs + 1; "
         "b:addAction(LuaAction(0, g)); b:addAction(LuaAction(0, g)) end; function g() runs = runs + 1; "
         "a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))",
         "script timeout"},
        {"two actors hand it to each other", Bound::Memory,
         "local a, b = game:spawn(ActorBase()), game:spawn(ActorBase()); function f() runs = runs + 1; "
         "b:addAction(LuaAction(0, g)); b:addAction(LuaAction(0, g)) end; function g() runs = runs + 1; "
         "a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))",
         "not enough memory"},
        {"each gives two new actors one", Bound::Deadline,
         "function f() runs = runs + 1; for i = 1, 2 do game:spawn(ActorBase()):addAction(LuaAction(0, f)) end "
         "end; game:spawn(ActorBase()):addAction(LuaAction(0, f))",
         "script timeout"},
        {"each gives two new actors one", Bound::Memory,
         "function f() runs = runs + 1; for i = 1, 2 do game:spawn(ActorBase()):addAction(LuaAction(0, f)) end "
         "end; game:spawn(ActorBase()):addAction(LuaAction(0, f))",
         "not enough memory"},
        {"each adds itself again and gives a new actor one", Bound::Deadline,
         "function make() local a = game:spawn(ActorBase()); local function f() runs = runs + 1; "
         "a:addAction(LuaAction(0, f)); make() end; a:addAction(LuaAction(0, f)) end; make()",
         "script timeout"},
        {"a coroutine adds two", Bound::Deadline,
         "local a = game:spawn(ActorBase()); function f() runs = runs + 1; coroutine.resume(coroutine.create("
         "function() a:addAction(LuaAction(0, f)); a:addAction(LuaAction(0, f)) end)) end; "
         "a:addAction(LuaAction(0, f))",
         "script timeout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.bound == Bound::Deadline ? ", deadline" : ", memory"));
        run("runs = 0; game = root:spawn(Game())");
        // Actions that add themselves again, on actors walked before and after the
        // runaway's: neither is the runaway's, so both run on once it ended.
        const char* const looping = R"lua(
            local a, w = game:spawn(ActorBase()), which
            local function again() loops[w] = loops[w] + 1; a:addAction(LuaAction(0, again)) end
            a:addAction(LuaAction(0, again))
        )lua";
        run("loops = {0, 0}; which = 1");
        run(looping);
        std::optional<lua::testing::ScriptWorkClock> clock;
        if (row.bound == Bound::Deadline) {
            // A second of the runaway's callbacks, a millisecond each, in a frame.
            clock.emplace(L, 0.001, 0.05);
            lua::LuaState::setScriptTimeout(1);
            lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(16) << 20));
        } else {
            lua::LuaState::setScriptTimeout(0);
            lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(8) << 20));
        }
        log.clear();
        run(row.bound == Bound::Deadline ? working(row.chunk).c_str() : row.chunk);
        run("which = 2");
        run(looping);
        // An actor that makes a little garbage every frame: from the frame after the
        // end on, what the runaway held is collected and it finds its room.
        run(R"lua(
            cut, tight = false, 0
            game:spawn(ActorBase()).lua = { tick = function()
                local ok = pcall(function() local t = {} for i = 1, 2^14 do t[i] = i end end)
                if cut and not ok then tight = tight + 1 end
            end }
        )lua");
        framesWhileRunning();
        const double ended = number("runs");
        run("loopsWhenEnded = {loops[1], loops[2]}");
        // Ended, and no callback of it runs any more.
        frames(5);
        EXPECT_EQ(number("runs"), ended);
        run("assert(loops[1] == loopsWhenEnded[1] + 5 and loops[2] == loopsWhenEnded[2] + 5, "
            "loops[1] - loopsWhenEnded[1] .. ' ' .. loops[2] - loopsWhenEnded[2])");
        EXPECT_EQ(number("tight"), 0) << "a script found the heap full after the end";
        const std::vector<std::string> found = reports();
        ASSERT_EQ(found.size(), 1u) << log.joined().substr(0, 2000);
        EXPECT_THAT(found[0], StartsWith("test:1:"));
        EXPECT_THAT(firstLine(found[0]), EndsWith(row.words));
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        run("game:destroy(); game = nil");
        frames(1);
        run("collectgarbage()");
    }
}

// The frame's script work shares the deadline as a whole: many actors whose one
// callback or tick each stays far within it still cut the frame once together they
// pass it, reported once, naming the callback that used it up; the others wait and
// run in the next frame.
TEST_F(DoublingRunaway, AFramesPassesShareTheDeadline) {
    lua::testing::ScriptWorkClock clock(L, 0.001, 0.001);
    run(R"lua(
        game = root:spawn(Game())
        ran = {}
        local function slow(actor)
            runs = runs + 1
            ran[actor] = (ran[actor] or 0) + 1
            work()
        end
        local function again(actor) slow(actor); actor:addAction(LuaAction(0, again)) end
        for i = 1, 100 do
            game:spawn(ActorBase()):addAction(LuaAction(0, again))
            game:spawn(ActorBase()).lua = {tick = function(self, actor) slow(actor) end}
        end
    )lua");
    lua::LuaState::setScriptTimeout(0.02);
    log.clear();
    frames(1);
    // Twenty milliseconds of work: the twentieth callback is stopped in work().
    EXPECT_EQ(number("runs"), 20);
    std::vector<std::string> found = reports();
    ASSERT_EQ(found.size(), 1u) << log.joined();
    EXPECT_THAT(found[0], StartsWith("test:"));
    EXPECT_THAT(firstLine(found[0]), EndsWith(": script timeout"));
    // Ten actions' callbacks and ten ticks ran, the tenth tick was stopped; every
    // actor ticks or runs its action in the next frame but the tenth tick's, which
    // waits that frame, having cut the one before; none ran more than twice.
    lua::LuaState::setScriptTimeout(10);
    frames(1);
    EXPECT_EQ(number("runs"), 20 + 199);
    run("local n = 0 for _, c in pairs(ran) do n = n + 1 assert(c <= 2) end assert(n == 200, n)");
    EXPECT_EQ(reports().size(), 1u) << log.joined();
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
