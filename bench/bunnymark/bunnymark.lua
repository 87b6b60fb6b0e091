-- Bunnymark: `count` textured 26x37 sprites from the bundle's sheet that move in
-- straight lines and bounce at the screen edges. In mode "tick" each sprite's own
-- script table moves it in its "tick"; in mode "loop" one "tick" of the game walks
-- a Lua array of the sprites and moves them all; in mode "actions" native move
-- actions take each along the same kind of path and no script runs per frame.
-- Run by kirvolt in place of the "engine" module:
--   kirvolt --script=bunnymark.lua --script-arg=COUNT --script-arg=tick|loop|actions
--           --script-arg=WIDTH --script-arg=HEIGHT --display-size=WIDTHxHEIGHT
-- The world is the screen in points, its origin at the centre.

local count, mode, width, height = ...
count = tonumber(count) or 1000
mode = mode or "tick"
width = tonumber(width) or 800
height = tonumber(height) or 600
if mode ~= "tick" and mode ~= "loop" and mode ~= "actions" then
    error("bunnymark: mode must be \"tick\", \"loop\" or \"actions\", not \"" .. tostring(mode) .. "\"")
end

local SPRITE_WIDTH, SPRITE_HEIGHT = 26, 37
local TEXTURE = "texture://ui/hud/ball"
local MATERIAL = "builtin://material/default_transparent"
local MIN_SPEED, MAX_SPEED = 50, 250

-- Where the sprites' centres may go.
local minX, maxX = -width / 2 + SPRITE_WIDTH / 2, width / 2 - SPRITE_WIDTH / 2
local minY, maxY = -height / 2 + SPRITE_HEIGHT / 2, height / 2 - SPRITE_HEIGHT / 2

-- One bunny's step: moves `b` and answers its new place.
local function step(b, dt)
    local x, y = b.x + b.vx * dt, b.y + b.vy * dt
    if x < minX then
        x, b.vx = minX + (minX - x), -b.vx
    elseif x > maxX then
        x, b.vx = maxX - (x - maxX), -b.vx
    end
    if y < minY then
        y, b.vy = minY + (minY - y), -b.vy
    elseif y > maxY then
        y, b.vy = maxY - (y - maxY), -b.vy
    end
    b.x, b.y = x, y
    return x, y
end

local function tick(self, actor, dt)
    local x, y = step(self, dt)
    actor.location = v3f(x, y, 0)
end

-- Mode "loop": the game's one tick moves every bunny, as a hand-written game loop
-- would.
local function loopTick(self, actor, dt)
    local bunnies = self.bunnies
    for i = 1, #bunnies do
        local b = bunnies[i]
        local x, y = step(b, dt)
        b.sprite.location = v3f(x, y, 0)
    end
end

-- Along one axis: to the edge ahead, then from edge to edge for ever.
local function bounceAlong(axis, at, low, high, speed)
    local function offset(d)
        return axis == "x" and v3f(d, 0, 0) or v3f(0, d, 0)
    end
    local span = high - low
    local first, back
    if speed > 0 then
        first, back = high - at, -span
    else
        first, back = low - at, span
    end
    local path = SequenceAction()
    path:addAction(MoveOffsetAction(math.max(math.abs(first / speed), 1e-3), InterpAction.Lerp, offset(first)))
    local loop = LoopAction()
    local steps = SequenceAction()
    steps:addAction(MoveOffsetAction(span / math.abs(speed), InterpAction.Lerp, offset(back)))
    steps:addAction(MoveOffsetAction(span / math.abs(speed), InterpAction.Lerp, offset(-back)))
    loop:addAction(steps)
    path:addAction(loop)
    return path
end

local function velocity()
    local v = MIN_SPEED + math.random() * (MAX_SPEED - MIN_SPEED)
    return math.random() < 0.5 and -v or v
end

local function buildScene(self, engine)
    -- The sheet's frames are found by name only while it is loaded.
    self.sheet = Resources.get():load("texture://ui/hud")
    -- The first sprite's texture serves all: a load per sprite would make an
    -- instance per sprite.
    local ball
    local game = engine:getRoot():spawn(Game(), { label = "bunnymark" })
    local scene = game:spawn(ActorBase())
    local camera = game:spawn(OrthographicCamera())
    camera.scene = scene
    camera.world_size = v2f(width, height)
    camera.clipping_planes = v2f(-100, 100)
    camera.clear_color_on = true
    camera.clear_color = colorf(0.125, 0.25, 0.5, 1)
    camera.clear_depth_on = true

    local bunnies = {}
    if mode == "loop" then game.lua = { bunnies = bunnies, tick = loopTick } end

    math.randomseed(1)
    local size = v2f(SPRITE_WIDTH, SPRITE_HEIGHT)
    for _ = 1, count do
        local x = minX + math.random() * (maxX - minX)
        local y = minY + math.random() * (maxY - minY)
        local vx, vy = velocity(), velocity()
        local s = scene:spawn(SpriteActor(), { location = v3f(x, y, 0), material = MATERIAL })
        if ball then
            s:setTexture(ball)
        else
            s.texture = TEXTURE
            ball = s.texture
        end
        s.size = size
        if mode == "tick" then
            s.lua = { x = x, y = y, vx = vx, vy = vy, tick = tick }
        elseif mode == "loop" then
            bunnies[#bunnies + 1] = { sprite = s, x = x, y = y, vx = vx, vy = vy }
        else
            local both = SplitAction()
            both:addAction(bounceAlong("x", x, minX, maxX, vx))
            both:addAction(bounceAlong("y", y, minY, maxY, vy))
            s:addAction(both)
        end
    end
end

return {
    bindEngine = function(engine)
        engine.lua = { created = buildScene }
    end,
}
