// A runaway stops only itself, and a heavy frame stops nothing. Ordinary games
// beside one: a director that gives each of 20 enemies its step every frame, the
// steps now and then firing a bullet that loops on its own, and each row's own
// trouble from frame 20 on: one enemy's step that loops for ever, a frame whose
// budget runs out inside the director's call, a loader that spawns a level and
// loads on past the budget or past its own deadline, an actor a runaway once fed,
// twelve loops of 0.9 s each. From the frame after the trouble on, the director
// is called in every frame, every enemy but the runaway steps on, no actor is
// destroyed and every loop runs on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bindings/tests/script_work_scene.h"

namespace engine::testing {
namespace {

using ::testing::EndsWith;

// Enemies, bullets and the checks every row shares. `runaway` names the enemy whose
// step loops for ever from frame `from` on (0: none); a director calls directed()
// in each of its calls.
constexpr const char* kEnemies = R"lua(
    game = root:spawn(Game())
    from, runaway, director = 20, 0, nil
    bullets, bulletLoops, firedAt, fired = {}, {}, {}, 0
    function fire()
        fired = fired + 1
        local n = fired
        local b = game:spawn(ActorBase())
        bullets[n], firedAt[n] = b, frame
        local l = LoopAction()
        l:addAction(LuaAction(0, function() bulletLoops[n] = frame end))
        l:addAction(WaitFrameAction(1))
        b:addAction(l)
    end
    enemies, stepped = {}, {}
    for i = 1, 20 do enemies[i] = game:spawn(ActorBase()); stepped[i] = {} end
    function step(i)
        return function(e)
            stepped[i][frame] = true
            if i == runaway and frame >= from then while true do work() end end
            if (frame + i) % 10 == 0 then fire() end
        end
    end
    function feed() for i, e in ipairs(enemies) do e:addAction(LuaAction(0, step(i))) end end
    directed = {}
    function directs() directed[frame] = true end
    -- Actors that must stay, each with a loop that must run on: the row adds them.
    kept, keptLoops = {}, {}
    function keep(a, loops)
        kept[#kept + 1] = a
        if loops then
            local k = #kept
            local l = LoopAction()
            l:addAction(LuaAction(0, function() keptLoops[k] = frame end))
            l:addAction(WaitFrameAction(1))
            a:addAction(l)
        end
    end
    -- A frame that runs the waiting work first may run a step given in it at once,
    -- and none in the frame after: each enemy steps in all frames but two at most.
    function check(last)
        for f = from + 1, last do
            assert(not director or directed[f], 'the director was not called in frame ' .. f)
        end
        for i = 1, 20 do
            local count = 0
            for f = from + 1, last do if stepped[i][f] then count = count + 1 end end
            assert(i == runaway or not director or (count >= last - from - 2 and (stepped[i][last] or stepped[i][last - 1])),
                   'enemy ' .. i .. ' stepped in ' .. count .. ' frames of ' .. (last - from))
        end
        for n, b in ipairs(bullets) do
            assert(not b:isDestroyed(), 'bullet ' .. n .. ' was destroyed')
            assert(firedAt[n] > last - 3 or bulletLoops[n] >= last - 2, 'the loop of bullet ' .. n .. ' stopped')
        end
        for i, e in ipairs(enemies) do assert(not e:isDestroyed(), 'enemy ' .. i .. ' was destroyed') end
        for k, a in ipairs(kept) do
            assert(not a:isDestroyed(), 'kept actor ' .. k .. ' was destroyed')
            assert(not keptLoops[k] or keptLoops[k] >= last - 2, 'the loop of kept actor ' .. k .. ' stopped')
        end
    end
)lua";

using OnlyItselfOrdinaryGames = ScriptWorkScene;

// Each row builds its own game in one shared script state: the common globals of kEnemies first,
// then the row's chunk on top, 60 numbered frames, the script's own check, and last the reports in
// the log. The first 19 or 20 frames run without trouble, so loops, bullets and the director are
// well under way when it starts. Time is the work clock's, so a row stops at the same call on each
// machine.
TEST_F(OnlyItselfOrdinaryGames, AfterTheTroubleEveryOtherActorWorksOn) {
    const struct {
        // Only names the row in a failure's trace; nothing is chosen by it.
        const char* kind;
        // Runs after kEnemies and may replace its globals, since they are looked up at each call:
        // feed() picks up a wrapped step, and the final call a wrapped check. A chunk has to set
        // the global `director`, or check skips both the director's frames and the enemies' steps.
        // In the first row the wrapper clears waiting[i] before it calls the step: enemy 7's step
        // does not return, so cleared afterwards it would keep the enemy from being fed again.
        const char* chunk;
        // Every report, first lines: a runaway's at each frame it ran from `from` on.
        const char* report;
        // An upper bound, counted from the frames in which the trouble can occur. A runaway active
        // from frame 20 to 60 gives at most 60 - 20 + 1 = 41 reports; the twelve loops start at
        // 21, hence 40. Trouble tied to `frame == from` happens once. The times add up to just
        // past 10 s: 27 * 0.35 + 1.0 = 10.45, 3 * 1 + 9 = 12 and 12 * 0.9 = 10.8, with each single
        // call below its 10 s deadline; only the loader that works 12 s in one tick passes that
        // deadline itself.
        int reportsAtMost;
    } rows[] = {
        {"a director's tick feeds each enemy that waits for no step; one enemy's step loops",
         R"lua(
            runaway = 7
            local waiting = {}
            local base = step
            function step(i) local s = base(i); return function(e) waiting[i] = false; s(e) end end
            director = game:spawn(ActorBase())
            director.lua = {tick = function()
                directs()
                for i, e in ipairs(enemies) do
                    if not waiting[i] then waiting[i] = true; e:addAction(LuaAction(0, step(i))) end
                end
            end}
        )lua",
         "script timeout", 41},
        {"a director's own action feeds every enemy every frame; one enemy's step loops",
         R"lua(
            runaway = 7
            director = game:spawn(ActorBase())
            local function direct(d) directs(); feed(); d:addAction(LuaAction(0, direct)) end
            director:addAction(LuaAction(0, direct))
        )lua",
         "script timeout", 41},
        {"no runaway: 27 workers of 0.35 s, then 1 s of the director's own before it feeds",
         R"lua(
            for w = 1, 27 do
                local worker = game:spawn(ActorBase())
                worker.lua = {tick = function() if frame == from then workFor(0.35) end end}
                keep(worker, true)
            end
            director = game:spawn(ActorBase())
            director.lua = {tick = function() directs(); if frame == from then workFor(1.0) end; feed() end}
        )lua",
         "the frame's script work took its 10 s budget: the ticks and passes left wait for the next frame", 1},
        {"a loader spawns a 500-actor level and loads on past the budget",
         R"lua(
            for w = 1, 3 do
                game:spawn(ActorBase()).lua = {tick = function() if frame == from then workFor(1) end end}
            end
            level = {}
            local function load(a)
                if frame == from then
                    for k = 1, 500 do local l = game:spawn(ActorBase()); level[k] = l; keep(l, true) end
                    workFor(9)
                end
                a:addAction(LuaAction(0, load))
            end
            game:spawn(ActorBase()):addAction(LuaAction(0, load))
            director = game:spawn(ActorBase())
            director.lua = {tick = function()
                directs()
                -- The game's own look at its level.
                for k, a in ipairs(level) do assert(not a:isDestroyed()) end
                feed()
            end}
        )lua",
         "the frame's script work took its 10 s budget: the ticks and passes left wait for the next frame", 1},
        {"a loader spawns a 500-actor level and loads on past its own deadline",
         R"lua(
            level = {}
            local loader = game:spawn(ActorBase())
            loader.lua = {tick = function()
                if frame ~= from then return end
                for k = 1, 500 do local a = game:spawn(ActorBase()); level[k] = a; keep(a, true) end
                workFor(12)
            end}
            director = game:spawn(ActorBase())
            director.lua = {tick = function()
                directs()
                for k, a in ipairs(level) do assert(not a:isDestroyed()) end
                feed()
            end}
        )lua",
         "script timeout", 1},
        {"a runaway once fed an innocent actor, whose own blink renews itself",
         R"lua(
            local innocent = game:spawn(ActorBase())
            keep(innocent, false)
            blinked = {}
            local function blink(a) blinked[frame] = true; a:addAction(LuaAction(0, blink)) end
            innocent:addAction(LuaAction(0, blink))
            game:spawn(ActorBase()).lua = {tick = function()
                if frame == 2 then innocent:addAction(LuaAction(0, function() end)) end
                if frame >= from then while true do work() end end
            end}
            director = game:spawn(ActorBase())
            director.lua = {tick = function() directs(); feed() end}
            local base = check
            function check(last)
                base(last)
                for f = from + 1, last do assert(blinked[f], 'the innocent did not blink in frame ' .. f) end
            end
        )lua",
         "script timeout", 41},
        {"12 actors each loop an action of 0.9 s and a frame's wait",
         R"lua(
            -- Each loop runs its action every other frame, from the first on: the
            -- trouble starts at an odd frame.
            looped, from = {}, 21
            for k = 1, 12 do
                local a = game:spawn(ActorBase())
                keep(a, false)
                local l = LoopAction()
                l:addAction(LuaAction(0, function() if frame >= from then workFor(0.9) end; looped[k] = frame end))
                l:addAction(WaitFrameAction(1))
                a:addAction(l)
            end
            director = game:spawn(ActorBase())
            director.lua = {tick = function() directs(); feed() end}
            local base = check
            function check(last)
                base(last)
                for k = 1, 12 do assert(looped[k] >= last - 2, 'loop ' .. k .. ' stopped') end
            end
        )lua",
         "the frame's script work took its 10 s budget: the ticks and passes left wait for the next frame", 40},
    };
    // The rows share one fixture, so what a row leaves in the globals, the log or the scene would
    // reach the next; the steps at both ends of the body prevent that.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        // SetUp zeroes the counter only once, and timedFrames adds one per frame. Without this the
        // second row would start at frame 61, `frame == from` would not come true and check(60)
        // would look at frames that were not run.
        run("frame = 0");
        // Assigns its globals anew, which also undoes the last row's changes: a wrapped step or
        // check, runaway = 7, from = 21, the old director.
        run(kEnemies);
        // Has to follow kEnemies, as it spawns into `game` and some rows keep the present step or
        // check in a local `base` to wrap it.
        run(row.chunk);
        // Drops the previous row's reports and anything logged while building the scene, so that
        // the count below covers this row's frames alone.
        log.clear();
        // The slowest single frame, not an average: one frame that overruns is enough to fail the
        // bound below.
        const double longest = timedFrames(60);
        // With from = 20 this covers frames 21 to 60: an enemy other than the runaway needs at
        // least 38 steps of 40, one of them in frame 59 or 60, and a loop has to have run in frame
        // 58 or later. Bullets fired from frame 58 on are excused, as their loop may not have run
        // yet. It must come before the game is destroyed, since it asks each actor whether it
        // still lives.
        run("check(60)");
        // Each frame ends within about one deadline past its budget.
        EXPECT_LE(longest, 2 * 10 + 1);
        // Each entry is cut at its first line break, so the text ends with the message and not
        // with a traceback.
        const std::vector<std::string> found = reports();
        // The log is cut to 3000 characters because dozens of reports with their tracebacks would
        // bury the failure.
        EXPECT_LE(found.size(), size_t(row.reportsAtMost)) << log.joined().substr(0, 3000);
        // Compares the end only, as a script's error begins with "test:" and its place in the
        // chunk. An error of another kind therefore fails the row even when the count is within
        // its bound.
        for (const std::string& report : found) EXPECT_THAT(report, EndsWith(row.report));
        // Ends the row's actors, so that a runaway or a slow loop does not go on taking time and
        // reporting in the next row.
        run("game:destroy(); game = nil");
        // A destroyed actor is deleted by the frame that follows, so one has to run before the
        // collection. It is neither numbered nor timed, and what it logs is cleared by the next
        // row.
        frames(1);
        // Frees what the row dropped, up to 500 level actors' worth of closures and handles, as
        // far as no global still holds it.
        run("collectgarbage()");
    }
}

}  // namespace
}  // namespace engine::testing
