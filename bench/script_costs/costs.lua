-- The cost of a script callback in a large scene: `count` plain actors (groups of
-- a thousand, as a game lays out a crowd), each calling one Lua function a frame.
-- In mode "tick" the function is the actor's own script "tick"; in mode "action" a
-- LuaAction(0, f) whose f adds the next one, the renewing action of an ordinary
-- game loop; in mode "loop" a LoopAction holding one LuaAction(1/60, f), which at
-- 60 steps a second calls f once a frame and makes nothing. Nothing is drawn.
-- Run by kirvolt in place of the "engine" module:
--   kirvolt --headless --fixed-step=0.0166666667 --frames=N --script=costs.lua
--           --script-arg=COUNT --script-arg=tick|action|loop
-- Given N as a third argument, the game's own tick checks at frame N that every
-- actor's function ran once a frame from frame 10 on and writes "costs: ..." to the
-- log (or raises), which builds with a log show.

local count, mode, frames = ...
count = tonumber(count) or 20000
mode = mode or "tick"
frames = tonumber(frames)
if mode ~= "tick" and mode ~= "action" and mode ~= "loop" then
    error("costs: mode must be \"tick\", \"action\" or \"loop\", not \"" .. tostring(mode) .. "\"")
end

local calls = 0

local function tick(self, actor, dt)
    calls = calls + 1
end

local function renew(actor)
    calls = calls + 1
    actor:addAction(LuaAction(0, renew))
end

local function called(actor)
    calls = calls + 1
end

local function give(actor)
    if mode == "tick" then
        actor.lua = { tick = tick }
    elseif mode == "action" then
        actor:addAction(LuaAction(0, renew))
    else
        local loop = LoopAction()
        loop:addAction(LuaAction(1 / 60, called))
        actor:addAction(loop)
    end
end

local function buildScene(self, engine)
    local game = engine:getRoot():spawn(Game(), { label = "costs" })
    -- The game ticks before its children, and a loop's first call waits for a
    -- whole step: the check counts from frame 10 on.
    local seen, from = 0, 0
    game.lua = {
        tick = function()
            seen = seen + 1
            if seen == 10 then from = calls end
            if frames and seen == frames and frames > 10 then
                local made, expected = calls - from, count * (frames - 10)
                if made ~= expected then
                    error(string.format("costs: %d calls in frames 10 to %d of %d actors, not %d", made, frames, count, expected))
                end
                dbg.print(string.format("costs: %s, %d actors, %d calls in frames 10 to %d", mode, count, made, frames))
            end
        end,
    }
    for g = 1, math.ceil(count / 1000) do
        local group = game:spawn(ActorBase())
        for _ = 1, math.min(1000, count - (g - 1) * 1000) do give(group:spawn(ActorBase())) end
    end
end

return {
    bindEngine = function(engine)
        engine.lua = { created = buildScene }
    end,
}
