// What a stopped call takes: only its own list's work. A shooter beside a runaway
// (a spawner whose action spawns a bullet every frame, each bullet flying on its
// own action) runs on to the end; a callback that caught a refused block and then
// failed for another reason is reported as itself and stops nothing; a tick stuck
// every frame lets the others run every frame. The deadline rows count the
// runaway's work by a clock that only its callbacks move (work()), so that which
// callback is stopped does not depend on the load of the machine.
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

std::string firstLine(const std::string& report) { return report.substr(0, report.find('\n')); }

enum class Bound { Deadline, Memory };

class FrameScriptWork : public LuaSceneTest {
protected:
    void SetUp() override {
        LuaSceneTest::SetUp();
        run("game = root:spawn(Game()); runs = 0");
    }
    void TearDown() override {
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        LuaSceneTest::TearDown();
    }
    // Reports of script failures of the chunks ("test:").
    std::vector<std::string> reports() const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.rfind("test:", 0) == 0) found.push_back(line);
        return found;
    }
    // A second of the runaway's work (a millisecond a work() call) uses a frame's
    // deadline up; or a memory limit a little above what the state holds.
    void bound(Bound bound, std::optional<lua::testing::ScriptWorkClock>& clock, size_t room = size_t(8) << 20) {
        if (bound == Bound::Deadline) {
            clock.emplace(L, 0.001, 0.05);
            lua::LuaState::setScriptTimeout(1);
        } else {
            lua::LuaState::setScriptTimeout(0);
            lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + room);
        }
    }
    // Frames until the runaway was reported (at most `limit`); then, before any
    // other frame, a script finds room in the heap. Answers the frames run.
    int framesUntilReported(int limit = 40) {
        for (int i = 1; i <= limit; ++i) {
            frames(1);
            if (!reports().empty()) {
                run("room = pcall(function() local t = {} for i = 1, 2^14 do t[i] = i end end) and 1 or 0");
                EXPECT_EQ(number("room"), 1) << "the heap was still full after the frame that cut the runaway";
                return i;
            }
        }
        ADD_FAILURE() << "no runaway was reported in " << limit << " frames";
        return limit;
    }
};

// A shooter: its action spawns a bullet once a frame, and each bullet's action
// flies it for 30 frames. Every bullet that lost its action would stay in flight
// for good.
constexpr const char* kShooter = R"lua(
    shots, landed, flying = 0, 0, 0
    shooter = game:spawn(ActorBase())
    local function shoot(s)
        shots = shots + 1
        flying = flying + 1
        local left = 30
        local function fly(bullet)
            left = left - 1
            if left > 0 then bullet:addAction(LuaAction(0, fly)) else flying, landed = flying - 1, landed + 1 end
        end
        game:spawn(ActorBase()):addAction(LuaAction(0, fly))
        s:addAction(LuaAction(0, shoot))
    end
    shooter:addAction(LuaAction(0, shoot))
)lua";

using OnlyTheRunaway = FrameScriptWork;

// Runaways that end, walked before and after a shooter: a callback that loops is
// stopped at its deadline, work that doubles on one actor fails for memory at the
// heap's limit, and the actor drops what it holds. One report names the callback, and the shooter
// shoots every frame (one it waited at most) while every bullet flies its 30
// frames. (Work that multiplies within the budget: multiplying work's tests.)
TEST_F(OnlyTheRunaway, AShooterBesideARunawayShootsOnToTheEnd) {
    const struct {
        const char* kind;
        Bound bound;
        bool first;         // spawned before the shooter
        const char* chunk;  // one line: the report names line 1
        const char* words;
    } rows[] = {
        {"a callback that loops", Bound::Deadline, false,
         "game:spawn(ActorBase()):addAction(LuaAction(0, function() runs = runs + 1 while true do work() end end))",
         "script timeout"},
        {"a callback that loops", Bound::Deadline, true,
         "game:spawn(ActorBase()):addAction(LuaAction(0, function() runs = runs + 1 while true do work() end end))",
         "script timeout"},
        {"each adds two to its actor", Bound::Memory, false,
         "local a = game:spawn(ActorBase()); function f() runs = runs + 1; a:addAction(LuaAction(0, f)); "
         "a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))",
         "not enough memory"},
        {"each adds two to its actor", Bound::Memory, true,
         "local a = game:spawn(ActorBase()); function f() runs = runs + 1; a:addAction(LuaAction(0, f)); "
         "a:addAction(LuaAction(0, f)) end; a:addAction(LuaAction(0, f))",
         "not enough memory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.bound == Bound::Deadline ? ", deadline" : ", memory") +
                     (row.first ? ", before the shooter" : ", after the shooter"));
        run("runs = 0; game = root:spawn(Game())");
        std::optional<lua::testing::ScriptWorkClock> clock;
        bound(row.bound, clock);
        log.clear();
        if (row.first) run(row.chunk);
        run(kShooter);
        if (!row.first) run(row.chunk);
        const int ran = framesUntilReported() + 40;
        const double ended = number("runs");
        frames(40);
        EXPECT_EQ(number("runs"), ended) << "the runaway ran on";
        const std::vector<std::string> found = reports();
        ASSERT_EQ(found.size(), 1u) << log.joined().substr(0, 2000);
        EXPECT_THAT(found[0], StartsWith("test:1:"));
        EXPECT_THAT(firstLine(found[0]), EndsWith(row.words));
        run("hasActions = shooter:hasActions() and 1 or 0");
        EXPECT_EQ(number("hasActions"), 1);
        EXPECT_GE(number("shots"), ran - 1);
        EXPECT_LE(number("flying"), 31) << "bullets lost their actions";
        run("assert(landed + flying == shots)");
        lua::LuaState::setScriptTimeout(10);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        run("game:destroy(); game = nil");
        frames(1);
        run("collectgarbage()");
    }
}

// Stopped (a debugger, Ctrl-Z) inside a callback for longer than the frame has
// left of its deadline, though not past the callback's own: that time is nobody's
// work, nothing is reported and nothing goes.
TEST_F(OnlyTheRunaway, TimeTheProcessSpentStoppedIsNobodysWork) {
    lua::testing::ScriptWorkClock clock(L, 0.001, 0.05);
    lua::LuaState::setScriptTimeout(10);
    run(kShooter);
    run(R"lua(
        busy = game:spawn(ActorBase())
        -- Six seconds of work, then five stopped: eleven of the frame's ten.
        busy:addAction(LuaAction(0, function() for i = 1, 6000 do work() end end))
        busy:addAction(LuaAction(0, function() pause(5) stopped = true end))
        busy:addAction(LuaAction(0, function() after = true end))
    )lua");
    log.clear();
    frames(40);
    EXPECT_TRUE(reports().empty()) << log.joined();
    run("assert(stopped and after)");
    EXPECT_GE(number("shots"), 39);
    run("assert(landed + flying == shots and flying <= 31)");
}

using CaughtRefusal = FrameScriptWork;

// A callback that caught its own refused block and then failed for another reason
// is reported as that failure, with its line; the frame is not cut, the list keeps
// what follows, and the shooter beside it loses nothing.
TEST_F(CaughtRefusal, ThenAnOrdinaryErrorIsReportedAsItself) {
    run(kShooter);
    run(R"lua(
        followed, refused, ticked = 0, 0, 0
        local function hungry()
            local ok = pcall(function() local t = {} for i = 1, 2^22 do t[i] = i end end)
            if not ok then refused = refused + 1 end
            local t = nil
            t.x = 1
        end
        local s = SequenceAction()
        s:addAction(LuaAction(0, hungry))
        s:addAction(LuaAction(0, function() followed = followed + 1 end))
        game:spawn(ActorBase()):addAction(s)
        game:spawn(ActorBase()).lua = {tick = function()
            ticked = ticked + 1
            if ticked == 2 then hungry() end
        end}
    )lua");
    lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse() + (size_t(8) << 20));
    log.clear();
    frames(5);
    EXPECT_EQ(number("refused"), 2);
    EXPECT_EQ(number("followed"), 1) << "the action after the failed one did not run";
    EXPECT_EQ(number("ticked"), 5) << "the tick stopped";
    const std::vector<std::string> found = reports();
    ASSERT_EQ(found.size(), 2u) << log.joined();
    for (const std::string& report : found)
        EXPECT_EQ(firstLine(report), "test:7: attempt to index local 't' (a nil value)");
    EXPECT_GE(number("shots"), 5);
    run("assert(landed + flying == shots)");
}

// A script's own error that only has the words of a memory failure, with no block
// refused, is an ordinary error: reported each frame, and the loop that holds its
// action runs on, where a memory failure would have dropped it.
TEST_F(CaughtRefusal, AScriptsOwnMemoryWordsAreAnOrdinaryError) {
    run(R"lua(
        tried = 0
        local l = LoopAction()
        l:addAction(LuaAction(0, function() tried = tried + 1; error("not enough memory") end))
        l:addAction(WaitFrameAction(1))
        game:spawn(ActorBase()):addAction(l)
    )lua");
    log.clear();
    frames(10);
    EXPECT_EQ(number("tried"), 5);
    ASSERT_EQ(reports().size(), 5u) << log.joined();
    EXPECT_EQ(firstLine(reports()[0]), "test:4: not enough memory");
}

using TickRunaway = FrameScriptWork;

// A tick stuck in a loop every frame is stopped at its deadline each time it runs:
// the next frame runs the ticks and actions it put off first and it last, so that
// they run in every frame rather than never.
TEST_F(TickRunaway, ATickStuckEveryFrameLetsTheOthersRun) {
    lua::testing::ScriptWorkClock clock(L, 0.001, 0.05);
    lua::LuaState::setScriptTimeout(1);
    run(R"lua(
        stuck, others, acts = 0, 0, 0
        game:spawn(ActorBase()).lua = {tick = function() stuck = stuck + 1; while true do work() end end}
        for i = 1, 3 do game:spawn(ActorBase()).lua = {tick = function() others = others + 1 end} end
        local function renew(a) acts = acts + 1; a:addAction(LuaAction(0, renew)) end
        game:spawn(ActorBase()):addAction(LuaAction(0, renew))
    )lua");
    frames(20);
    EXPECT_EQ(number("stuck"), 20);
    // The first frame put them off.
    EXPECT_EQ(number("others"), 3 * 19) << "the ticks after the stuck one did not run every frame";
    EXPECT_EQ(number("acts"), 19);
    ASSERT_EQ(reports().size(), 20u);
    for (const std::string& report : reports()) EXPECT_THAT(firstLine(report), EndsWith("script timeout"));
}

// A large scene of ordinary ticks never meets the bound: 20,000 actors, each
// ticking every frame.
TEST_F(TickRunaway, TwentyThousandOrdinaryTicksRunEveryFrame) {
    run(R"lua(
        ticks = 0
        local script = {tick = function(self, a, dt) ticks = ticks + 1 end}
        for g = 1, 20 do
            local group = game:spawn(ActorBase())
            for i = 1, 1000 do group:spawn(ActorBase()).lua = script end
        end
    )lua");
    log.clear();
    frames(10);
    EXPECT_EQ(number("ticks"), 200000);
    EXPECT_TRUE(reports().empty()) << log.joined();
}

}  // namespace
}  // namespace engine::testing
