-- The end-to-end physics benchmark's scene: COUNT dynamic bodies, boxes and circles
-- in turn, each drawn as a sprite of the bundle's ball, dropped into a static
-- container and left to fall and settle, with no contact callbacks. The world runs
-- 60 fixed steps per second, so under --fixed-step=0.0166666667 one step a frame.
-- Run by kirvolt in place of the "engine" module:
--   kirvolt --script=world_physics.lua --script-arg=COUNT --script-arg=WIDTH --script-arg=HEIGHT
--           --display-size=WIDTHxHEIGHT --fixed-step=0.0166666667
-- Every runner (raw_box2d.cpp, bench/love/world_physics/main.lua) places the same
-- bodies by the same formula: see `place` below.

local count, width, height = ...
count = tonumber(count) or 1000
width = tonumber(width) or 800
height = tonumber(height) or 600

local TEXTURE = "texture://ui/hud/ball"
local MATERIAL = "builtin://material/default_transparent"
-- Metres: the container's floor at y 0, its walls at x -22 and 22, 150 high; the
-- view shows all of it.
local HALF_WIDTH, WALL_HEIGHT = 22, 150
local VIEW_HEIGHT = 155
local SIZE = 0.8

-- The i-th body (0-based): 40 to a row, 1 m apart from (-19.5, 2), each moved by a
-- jitter in [-0.1, 0.1) from a 32-bit LCG (state * 1664525 + 1013904223, seed 1),
-- x's draw before y's. Even bodies are boxes, odd ones circles.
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

local function buildScene(self, engine)
    -- The sheet's frames are found by name only while it is loaded.
    self.sheet = Resources.get():load("texture://ui/hud")
    local world = engine:getRoot():spawn(BasicWorld())
    world:setUpdatesPerSecond(60)
    local cameraObject = world:createGameObject()
    cameraObject:addComponent(TransformComponent.class_info()).position = v3f(0, VIEW_HEIGHT / 2 - 2, 0)
    local camera = cameraObject:addComponent(OrthographicCameraComponent.class_info())
    camera.world_size = v2f(VIEW_HEIGHT * width / height, VIEW_HEIGHT)
    world:setSceneCamera(cameraObject)

    world:addComponentSystem(Box2DComponentSystem.class_info())
    local container = world:createGameObject()
    container:addComponent(TransformComponent.class_info())
    container:addComponent(BasicPhysicsComponent.class_info(), { fixtures = { { shape = "chain", points = {
        v2f(HALF_WIDTH, WALL_HEIGHT), v2f(HALF_WIDTH, 0), v2f(-HALF_WIDTH, 0), v2f(-HALF_WIDTH, WALL_HEIGHT) } } } })

    local box = { body_type = 2, fixtures = { { shape = "box", half_size = v2f(SIZE / 2, SIZE / 2), density = 1,
                                                 friction = 0.2 } } }
    local circle = { body_type = 2, fixtures = { { shape = "circle", radius = SIZE / 2, density = 1, friction = 0.2 } } }
    local size = v2f(SIZE, SIZE)
    for i = 0, count - 1 do
        local x, y = place(i)
        local h = world:createGameObject()
        h:addComponent(TransformComponent.class_info()).position = v3f(x, y, 0)
        h:addComponent(BasicPhysicsComponent.class_info(), i % 2 == 0 and box or circle)
        local sprite = h:addComponent(SpriteRenderComponent.class_info())
        sprite.size = size
        sprite.material = MATERIAL
        sprite.texture = TEXTURE
    end
    self.world = world
end

return {
    bindEngine = function(engine)
        engine.lua = { created = buildScene }
    end,
}
