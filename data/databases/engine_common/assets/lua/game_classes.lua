-- The game's own classes in the sample scene, in a main game of their own drawn
-- over the sample game and under the UI layers: walls scrolling at the screen's
-- left and right edges, a ticker at the bottom left counting up every tenth of a
-- second through a LuaAction, and two discs that move toward each other and back,
-- each turning red while it collides with the other.

local M = {}

-- The world is the screen in points, its origin at the centre.
local WORLD_WIDTH, WORLD_HEIGHT = 320, 480
local MATERIAL = "builtin://material/default_transparent"
local WALL_WIDTH, TILE_HEIGHT, WALL_SPEED = 16, 64, 100
local DIGIT_WIDTH, DIGIT_HEIGHT, TICKER_DIGITS = 24, 32, 4
-- Centred in screen points (64, 456): x 16 to 112, y 440 to 472 with four digits.
local TICKER_AT = v3f(64 - WORLD_WIDTH / 2, WORLD_HEIGHT / 2 - 456, 1)
local COUNT_STEP = 0.1
-- The discs' band, screen x 120 to 200 and y 44 to 94: 24 points across, 20
-- apart vertically, so their corners overlap before their discs do.
local DISC_SIZE, DISC_SWING, DISC_GAP = 24, 28, 20
local DISC_Y = WORLD_HEIGHT / 2 - 69
local OWN_COLOR = colorf(1, 1, 1, 1)
local HIT_COLOR = colorf(1, 0.15, 0.15, 1)

local function buildWalls(scene)
    local walls = scene:spawn(Walls(), { material = MATERIAL, texture = "texture://game/stripes", location = v3f(0, 0, 1) })
    walls.texture.wrap = TextureResource.Wrap_Repeat
    walls.world_size = v2f(WORLD_WIDTH, WORLD_HEIGHT)
    walls.tile_size = v2f(WALL_WIDTH, TILE_HEIGHT)
    walls.speed = WALL_SPEED
end

local ticker = nil

local function buildTicker(scene)
    ticker = scene:spawn(Ticker(), { material = MATERIAL, texture = "texture://game/digits", location = TICKER_AT })
    ticker.max_digits = TICKER_DIGITS
    ticker.digit_size = v2f(DIGIT_WIDTH, DIGIT_HEIGHT)
    local loop = LoopAction()
    local step = SequenceAction()
    step:addAction(LuaAction(COUNT_STEP, function(t)
        t.value = t.value + 1
        dbg.print("game_classes: count " .. t.value)
    end))
    loop:addAction(step)
    ticker:addAction(loop)
end

-- Two seconds there and back: the gap between the discs' centres goes from twice
-- the swing to 0 and back.
local function buildDiscs(scene)
    local function disc(x, y)
        local d = scene:spawn(CollidableActor(), { material = MATERIAL, texture = "texture://game/disc",
                                                   location = v3f(x, y, 2) })
        d.size = v2f(DISC_SIZE, DISC_SIZE)
        return d
    end
    local left = disc(-DISC_SWING, DISC_Y + DISC_GAP / 2)
    local right = disc(DISC_SWING, DISC_Y - DISC_GAP / 2)
    local elapsed = 0
    -- Spawned after both discs, so it ticks once both have moved.
    local referee = scene:spawn(ActorBase())
    referee.lua = {
        tick = function(_, _, dt)
            elapsed = elapsed + dt
            local phase = elapsed % 2
            local s = phase < 1 and phase or 2 - phase
            left.location = v3f(-DISC_SWING * (1 - s), DISC_Y + DISC_GAP / 2, 2)
            right.location = v3f(DISC_SWING * (1 - s), DISC_Y - DISC_GAP / 2, 2)
            left.color = left:collides(right) and HIT_COLOR or OWN_COLOR
            right.color = right:collides(left) and HIT_COLOR or OWN_COLOR
        end,
    }
end

-- Moves the ticker up by `points` from its place (0: back to it), to stand clear
-- of a banner along the bottom of the screen.
function M.setBottomInset(points)
    if ticker then ticker.location = v3f(TICKER_AT.x, TICKER_AT.y + points, TICKER_AT.z) end
end

function M.build(engine)
    local game = engine:getRoot():spawn(MainGame(), { label = "game_classes" })
    local scene = game:getOwned(0)
    local camera = game:spawn(OrthographicCamera())
    camera.scene = scene
    camera.world_size = v2f(WORLD_WIDTH, WORLD_HEIGHT)
    camera.clipping_planes = v2f(-100, 100)
    -- Over the sample game's picture, under the UI layers (drawn at -1).
    camera.render_priority = 0
    camera.clear_depth_on = true
    buildWalls(scene)
    buildTicker(scene)
    buildDiscs(scene)
    return game
end

return M
