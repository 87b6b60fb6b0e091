-- The end-to-end physics scene for LÖVE 11.4, as bench/world_physics/world_physics.lua:
-- COUNT dynamic bodies, boxes and circles in turn, placed by the same formula,
-- dropped into a static container (a chain, floor at y 0, walls at x -22 and 22,
-- 150 high), no contact callbacks, each drawn as the sample bundle's ball (the
-- sheet's fourth 32x32 frame) at 0.8 m. One World:update(1/60, 10, 10) a frame;
-- the view shows the whole container. Runs FRAMES frames and prints the mean
-- update, draw and total time per frame after the first frame.
-- Arguments: SHEET_PNG COUNT FRAMES (the window size is conf.lua's).

local FRAME_X, FRAME_SIZE = 96, 32
local HALF_WIDTH, WALL_HEIGHT, VIEW_HEIGHT, SIZE = 22, 150, 155, 0.8

local sheet, quad, world, bodies, frames, pixelsPerMetre, width, height

-- The i-th body's place (0-based): see world_physics.lua.
local lcg = 1
local function jitter()
    lcg = (lcg * 1664525 + 1013904223) % 4294967296
    return (lcg / 4294967296 - 0.5) * 0.2
end
local function place(i)
    local x = -19.5 + (i % 40) + jitter()
    local y = 2 + math.floor(i / 40) + jitter()
    return x, y
end

local function load(args)
    local path, count
    path, count, frames = args[1], tonumber(args[2]) or 1000, tonumber(args[3]) or 600
    local file = assert(io.open(path or "", "rb"), "world_physics: cannot read the sheet '" .. tostring(path) .. "'")
    local bytes = file:read("*a")
    file:close()
    sheet = love.graphics.newImage(love.filesystem.newFileData(bytes, "sheet.png"))
    quad = love.graphics.newQuad(FRAME_X, 0, FRAME_SIZE, FRAME_SIZE, sheet:getDimensions())
    width, height = love.graphics.getDimensions()
    pixelsPerMetre = height / VIEW_HEIGHT

    love.physics.setMeter(1)
    world = love.physics.newWorld(0, -9.8, true)
    local ground = love.physics.newBody(world, 0, 0, "static")
    love.physics.newFixture(ground, love.physics.newChainShape(false,
        HALF_WIDTH, WALL_HEIGHT, HALF_WIDTH, 0, -HALF_WIDTH, 0, -HALF_WIDTH, WALL_HEIGHT))
    local box = love.physics.newRectangleShape(SIZE, SIZE)
    local circle = love.physics.newCircleShape(SIZE / 2)
    bodies = {}
    for i = 0, count - 1 do
        local x, y = place(i)
        local body = love.physics.newBody(world, x, y, "dynamic")
        local fixture = love.physics.newFixture(body, i % 2 == 0 and box or circle, 1)
        fixture:setFriction(0.2)
        bodies[#bodies + 1] = body
    end
    return frames
end

local function update()
    world:update(1 / 60, 10, 10)
end

local function draw()
    local g = love.graphics
    -- Metres to pixels, y up, the container's foot near the bottom.
    g.translate(width / 2, height - 2 * pixelsPerMetre)
    g.scale(pixelsPerMetre, -pixelsPerMetre)
    local scale, half = SIZE / FRAME_SIZE, FRAME_SIZE / 2
    for i = 1, #bodies do
        local b = bodies[i]
        local x, y = b:getPosition()
        g.draw(sheet, quad, x, y, b:getAngle(), scale, scale, half, half)
    end
end

love.run = require("timed_run")(load, update, draw)
