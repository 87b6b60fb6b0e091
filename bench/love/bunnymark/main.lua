-- Bunnymark for LÖVE 11.4, the same scene as bench/bunnymark/bunnymark.lua in
-- mode "tick": COUNT 26x37 sprites from the sample bundle's sheet (its frame
-- "ball", where the sheet's atlas beside it puts it), each moved and bounced at
-- the window edges by its own Lua tick, drawn one call each. Runs FRAMES frames
-- and prints the mean update, draw and total time per frame after the first frame.
-- Arguments: SHEET_PNG COUNT FRAMES (the window size is conf.lua's).

local SPRITE_WIDTH, SPRITE_HEIGHT = 26, 37
local FRAME = "ball"
local MIN_SPEED, MAX_SPEED = 50, 250
-- As the engine's frame loop: longer steps are cut to this.
local MAX_STEP = 0.04

local sheet, quad, bunnies
local width, height, frames
local minX, maxX, minY, maxY
local scaleX, scaleY, halfX, halfY

local function tick(self, dt)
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
end

local function velocity()
    local v = MIN_SPEED + math.random() * (MAX_SPEED - MIN_SPEED)
    return math.random() < 0.5 and -v or v
end

local function readFile(path, what)
    local file = assert(io.open(path, "rb"), "bunnymark: cannot read the " .. what .. " '" .. path .. "'")
    local bytes = file:read("*a")
    file:close()
    return bytes
end

-- The frame's origin and size in the sheet's pixels (top left), from the atlas
-- (JSON) the bundle keeps beside the sheet.
local function frameOf(atlasPath, name)
    local atlas = readFile(atlasPath, "atlas")
    local number = "%s*(%-?[%d.]+)%s*"
    local pair = "{%s*\"x\"%s*:" .. number .. ",%s*\"y\"%s*:" .. number .. "}"
    local x, y, w, h = atlas:match("\"" .. name .. "\"%s*:%s*{[^{}]-\"origin\"%s*:%s*" .. pair ..
                                   "%s*,%s*\"size\"%s*:%s*" .. pair)
    assert(x, "bunnymark: no frame '" .. name .. "' with an origin and a size in '" .. atlasPath .. "'")
    return tonumber(x), tonumber(y), tonumber(w), tonumber(h)
end

local function load(args)
    local path, count
    path, count, frames = args[1] or "", tonumber(args[2]) or 1000, tonumber(args[3]) or 600
    sheet = love.graphics.newImage(love.filesystem.newFileData(readFile(path, "sheet"), "sheet.png"))
    local x, y, w, h = frameOf(path:gsub("%.png$", "") .. ".atlas", FRAME)
    quad = love.graphics.newQuad(x, y, w, h, sheet:getDimensions())
    scaleX, scaleY, halfX, halfY = SPRITE_WIDTH / w, SPRITE_HEIGHT / h, w / 2, h / 2
    width, height = love.graphics.getDimensions()
    minX, maxX = SPRITE_WIDTH / 2, width - SPRITE_WIDTH / 2
    minY, maxY = SPRITE_HEIGHT / 2, height - SPRITE_HEIGHT / 2
    math.randomseed(1)
    bunnies = {}
    for i = 1, count do
        bunnies[i] = {
            x = minX + math.random() * (maxX - minX),
            y = minY + math.random() * (maxY - minY),
            vx = velocity(), vy = velocity(), tick = tick,
        }
    end
    return frames
end

local function update(dt)
    for i = 1, #bunnies do
        local b = bunnies[i]
        b:tick(dt)
    end
end

local function draw()
    local g = love.graphics
    for i = 1, #bunnies do
        local b = bunnies[i]
        g.draw(sheet, quad, b.x, b.y, 0, scaleX, scaleY, halfX, halfY)
    end
end

love.run = require("timed_run")(load, function() update(math.min(love.timer.step(), MAX_STEP)) end, draw)
