-- Bunnymark: `count` textured 26x37 sprites from the bundle's sheet that move in
-- straight lines and bounce at the screen edges. In mode "tick" each sprite's own
-- script table moves it in its "tick"; in mode "actions" native move actions take
-- it along the same kind of path and no script runs per frame.
-- Run by kirvolt in place of the "engine" module:
--   kirvolt --script=bunnymark.lua --script-arg=COUNT --script-arg=tick|actions
--           --script-arg=WIDTH --script-arg=HEIGHT --display-size=WIDTHxHEIGHT
-- The world is the screen in points, its origin at the centre.

local count, mode, width, height = ...
count = tonumber(count) or 1000
mode = mode or "tick"
width = tonumber(width) or 800
height = tonumber(height) or 600
if mode ~= "tick" and mode ~= "actions" then
    error("bunnymark: mode must be \"tick\" or \"actions\", not \"" .. tostring(mode) .. "\"")
end

local SPRITE_WIDTH, SPRITE_HEIGHT = 26, 37
local TEXTURE = "texture://ui/hud/ball"
local MATERIAL = "builtin://material/default_transparent"
local MIN_SPEED, MAX_SPEED = 50, 250

-- Where the sprites' centres may go.
local minX, maxX = -width / 2 + SPRITE_WIDTH / 2, width / 2 - SPRITE_WIDTH / 2
local minY, maxY = -height / 2 + SPRITE_HEIGHT / 2, height / 2 - SPRITE_HEIGHT / 2

local function tick(self, actor, dt)
    local x, y = self.x + self.vx * dt, self.y + self.vy * dt
    if x < minX then
        x, self.vx = minX + (minX - x), -self.vx
    elseif x > maxX then
        x, self.vx = maxX - (x - maxX), -self.vx
    end
    if y < minY then
        y, self.vy = minY + (minY - y), -self.vy
    elseif y > maxY then
        y, self.vy = maxY - (y - maxY), -self.vy
    end
    self.x, self.y = x, y
    actor.location = v3f(x, y, 0)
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
    local game = engine:getRoot():spawn(Game(), { label = "bunnymark" })
    local scene = game:spawn(ActorBase())
    local camera = game:spawn(OrthographicCamera())
    camera.scene = scene
    camera.world_size = v2f(width, height)
    camera.clipping_planes = v2f(-100, 100)
    camera.clear_color_on = true
    camera.clear_color = colorf(0.125, 0.25, 0.5, 1)
    camera.clear_depth_on = true

    math.randomseed(1)
    local size = v2f(SPRITE_WIDTH, SPRITE_HEIGHT)
    for _ = 1, count do
        local x = minX + math.random() * (maxX - minX)
        local y = minY + math.random() * (maxY - minY)
        local vx, vy = velocity(), velocity()
        local s = scene:spawn(SpriteActor(), { location = v3f(x, y, 0), material = MATERIAL, texture = TEXTURE })
        s.size = size
        if mode == "tick" then
            s.lua = { x = x, y = y, vx = vx, vy = vy, tick = tick }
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
