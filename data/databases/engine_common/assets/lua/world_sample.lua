-- The sample world scene, run with `kirvolt --module=world_sample`: an
-- entity-component world seen through an orthographic scene camera, over a sky
-- the colour of a clear day, with a row of coloured sprites and a particle fountain
-- drawn through the camera's offscreen particles pass, boxes and balls falling
-- into a container under Box2D physics, a bridge across it that a heavy crate
-- breaks, and the skeleton arm twice: animated, and as a ragdoll that drops onto
-- the container's floor. Each part of the scene is
-- built by a section function of its own, called in order by `build`; later
-- sections add theirs to SECTIONS.

-- Run as a script file (`kirvolt --script=.../world_sample.lua`), the chunk gets
-- the --script-arg values; "physics_debug" turns the physics debug drawing on.
-- Required as a module, it gets its own name and draws none.
local ARGS = { ... }

local M = {}

-- The world is the screen in points, its origin at the centre.
local WORLD_WIDTH, WORLD_HEIGHT = 320, 480
local SKY_COLOR = colorf(0.53, 0.81, 0.92, 1)
-- Object layers: the fountain is on its own, which the offscreen pass draws.
local SCENE_LAYER, PARTICLES_LAYER = 1, 2
local MATERIAL = "builtin://material/default_transparent"
local WHITE = "builtin://white"

-- The sprites' row: centred at screen y 140, 64 points apart.
M.SPRITE_Y = 100
M.SPRITE_SIZE = 48
M.SPRITES = {
    { x = -96, color = colorf(0.9, 0.15, 0.15, 1) },
    { x = -32, color = colorf(0.15, 0.75, 0.2, 1) },
    { x = 32, color = colorf(0.2, 0.3, 0.9, 1) },
    { x = 96, color = colorf(0.7, 0.2, 0.8, 1) },
}
-- The fountain's foot, at screen (160, 400); its particles rise about 100 points.
M.FOUNTAIN_AT = v3f(0, -160, 2)
M.PARTICLE_COLOR = colorf(1, 0.95, 0.3, 1)

local function object(world, position, layer)
    local h = world:createGameObject()
    h.layer = layer or SCENE_LAYER
    h:addComponent(TransformComponent.class_info()).position = position
    return h
end

-- The scene camera, drawing through a multipass strategy: the particles into a
-- target of half the viewport, then everything else with their image in place.
local function buildCamera(scene)
    local h = object(scene.world, v3f(0, 0, 0))
    local camera = h:addComponent(OrthographicCameraComponent.class_info())
    camera.world_size = v2f(WORLD_WIDTH, WORLD_HEIGHT)
    scene.world:setSceneCamera(h)
    local strategy = MultipassCameraRenderStrategy()
    local particles = OffscreenParticlesRenderPass()
    particles.particles_layer = PARTICLES_LAYER
    particles.render_target_scale = 0.5
    particles.upscale_filter = TextureResource.Filter_Linear
    strategy:addPass(particles)
    strategy:addPass(strategy:createDefaultPass())
    camera:setRenderStrategy(strategy)
    scene.camera = camera
end

-- The sky: the default pass clears to black, so a skyplane of the sky's colour
-- fills every point nothing else covers.
local function buildSky(scene)
    local sky = object(scene.world, v3f(0, 0, 0)):addComponent(SkyplaneRenderComponent.class_info())
    sky.texture = WHITE
    sky.color = SKY_COLOR
end

local function buildSprites(scene)
    for _, s in ipairs(M.SPRITES) do
        local sprite = object(scene.world, v3f(s.x, M.SPRITE_Y, 1)):addComponent(SpriteRenderComponent.class_info())
        sprite.size = v2f(M.SPRITE_SIZE, M.SPRITE_SIZE)
        sprite.color = s.color
    end
end

-- Bursts of small squares thrown upwards within 15 degrees of the vertical, falling
-- back under their own weight.
local function buildFountain(scene)
    scene.world:addComponentSystem(ParticleSystemComponentSystem.class_info())
    local h = object(scene.world, M.FOUNTAIN_AT, PARTICLES_LAYER)
    local fountain = h:addComponent(ParticleSystemComponent.class_info())
    fountain.max_particles = 400
    fountain.particle_size = v2f(6, 6)
    fountain.shape = ParticleSystemComponent.Cone
    fountain.cone_angle_range = v2f(75, 105)
    fountain.speed_range = v2f(110, 150)
    fountain.acceleration_range_y = v2f(-90, -70)
    fountain.lifetime_range = v2f(1.0, 1.4)
    fountain.particles_per_spawn_range = v2i(2, 4)
    fountain.spawn_frequency_range = v2f(0.02, 0.04)
    fountain:addColorRange(M.PARTICLE_COLOR)
    local render = h:getComponent(MeshRenderComponent.class_info())
    render.material = MATERIAL
    render.texture = WHITE
    scene.fountain = fountain
end

-- A sprite that a task sequence moves across the screen at screen y 220, tints,
-- and then reports on: the script callback sets TASKS_DONE and leaves a marker
-- sprite where the mover started.
M.TASK_SPRITE_FROM = v3f(-120, 20, 1)
M.TASK_SPRITE_TO = v3f(120, 20, 1)
M.TASK_SPRITE_SIZE = 32
M.TASK_TINT = colorf(1, 0.5, 0, 1)
M.TASK_MARKER_COLOR = colorf(0.1, 0.4, 0.45, 1)

local function buildTasks(scene)
    local h = object(scene.world, M.TASK_SPRITE_FROM)
    local sprite = h:addComponent(SpriteRenderComponent.class_info())
    sprite.size = v2f(M.TASK_SPRITE_SIZE, M.TASK_SPRITE_SIZE)
    sprite.color = colorf(1, 1, 1, 1)
    local sequence = SequenceTask()
    sequence:add(MoveTask(0.3, InterpTask.Smooth, M.TASK_SPRITE_TO))
    sequence:add(SleepTask(0.1))
    sequence:add(ColorTask(0.2, InterpTask.Lerp, M.TASK_TINT))
    sequence:add(LuaTask(0, function(mover)
        TASKS_DONE = true
        local marker = object(scene.world, M.TASK_SPRITE_FROM):addComponent(SpriteRenderComponent.class_info())
        marker.size = v2f(M.TASK_SPRITE_SIZE, M.TASK_SPRITE_SIZE)
        marker.color = M.TASK_MARKER_COLOR
    end))
    h.tasks:add(sequence)
    scene.mover = h
end

-- The arm: the generated skeleton, one unit 20 points, its foot at screen (280,
-- 390), swinging its forearm 60 degrees towards the centre and back every second
-- (skinned on ES 2.0; ES 1.1 draws its rigid hand only). A marker rides on the
-- bone that carries the hand, and a small square flashes from the swing's "peak"
-- to its "end".
M.ARM_AT = v3f(120, -150, 1)
M.ARM_SCALE = 20
M.ARM_COLOR = colorf(0.85, 0.35, 0.1, 1)
M.MARKER_COLOR = colorf(0.1, 0.1, 0.1, 1)
M.FLASH_AT = v3f(120, -40, 1)
M.FLASH_SIZE = 14
M.FLASH_COLOR = colorf(1, 1, 1, 1)

local function buildArm(scene)
    local world = scene.world
    world:addComponentSystem(SkeletonComponentSystem.class_info())
    local h = object(world, M.ARM_AT)
    h:getComponent(TransformComponent.class_info()).scale = v3f(M.ARM_SCALE, M.ARM_SCALE, M.ARM_SCALE)
    -- The skeleton before its render component, which finds it when attached.
    local skeleton = h:addComponent(SkeletonComponent.class_info(),
        { skeleton = "engine://skeletons/arm.gr2", play = { name = "swing", loop = 0, speed = 1 } })
    local render = h:addComponent(SkeletonRenderComponent.class_info())
    render:setTexture(WHITE)
    render.color = M.ARM_COLOR

    local flash = object(world, M.FLASH_AT):addComponent(SpriteRenderComponent.class_info())
    flash.size = v2f(M.FLASH_SIZE, M.FLASH_SIZE)
    flash.color = M.FLASH_COLOR
    flash.hidden = true
    h:addComponent(SkeletonLuaBehavior.class_info(), {
        onAnimationEvent = function(self, message)
            if message.text == "peak" then
                flash.hidden = false
            elseif message.text == "end" then
                flash.hidden = true
            end
        end,
    })

    -- In the arm's own space, so the bone's place needs no scaling.
    local marker = world:createGameObject()
    marker:setOwner(h)
    marker:addComponent(TransformComponent.class_info())
    local dot = marker:addComponent(SpriteRenderComponent.class_info())
    dot.size = v2f(0.3, 0.3)
    dot.inherits_color = false
    dot.color = M.MARKER_COLOR
    marker:addComponent(SkeletonAttachmentComponent.class_info()):setTarget(h, "Lower", v3f(0, 0, 0.1))
    scene.arm, scene.flash = skeleton, flash
end



-- Physics, in metres under a root that scales them to points: a container open at
-- the top across the lower part of the screen, twenty boxes and balls dropped from
-- above the top at seeded places, and a sensor zone on the container's floor whose
-- indicator turns green while anything is inside it.
M.PHYSICS_SCALE = 20
M.PHYSICS_BODIES = require("world_sample_bodies")
M.BOX_COLOR = colorf(1, 0.55, 0.1, 1)
M.BALL_COLOR = colorf(0.85, 0.2, 0.6, 1)
M.WALL_COLOR = colorf(0.3, 0.3, 0.35, 1)
M.ZONE_IDLE_COLOR = colorf(0.6, 0.6, 0.6, 1)
M.ZONE_BUSY_COLOR = colorf(0.1, 0.8, 0.2, 1)
-- The indicator at screen (290, 40), in points.
M.ZONE_INDICATOR_AT = v3f(130, 200, 1)
-- The physics debug drawing over the scene, in Box2D's own units (the root's scale
-- is not applied to it, so it shows the container at 1/20 size around the origin).
M.PHYSICS_DEBUG_DRAW = false
for _, arg in ipairs(ARGS) do
    if arg == "physics_debug" then M.PHYSICS_DEBUG_DRAW = true end
end

-- The same twenty places on every run.
local function seededPlaces(count, seed)
    local state = seed
    local function nextUnit()
        state = (state * 1103515245 + 12345) % 2147483648
        return state / 2147483648
    end
    local places = {}
    for i = 1, count do places[i] = v2f(-6.5 + 13 * nextUnit(), 12.5 + 5.5 * nextUnit()) end
    return places
end

local function physicsSprite(h, size, color)
    local sprite = h:addComponent(SpriteRenderComponent.class_info())
    sprite.size = size
    sprite.color = color
    return sprite
end

local function buildPhysics(scene)
    local world = scene.world
    world:addComponentSystem(Box2DComponentSystem.class_info())
    local physics = world:getComponentSystem(Box2DComponentSystem.class_info())
    physics.debug_draw = M.PHYSICS_DEBUG_DRAW
    local root = object(world, v3f(0, 0, 0.5))
    root:getComponent(TransformComponent.class_info()).scale = v3f(M.PHYSICS_SCALE, M.PHYSICS_SCALE, 1)
    local function child(x, y)
        local h = world:createGameObject()
        h.layer = SCENE_LAYER
        h:setOwner(root)
        h:addComponent(TransformComponent.class_info()).position = v3f(x, y, 0)
        return h
    end
    local bodies = M.PHYSICS_BODIES

    -- The container: one chain, drawn as a floor and two walls.
    child(0, 0):addComponent(BasicPhysicsComponent.class_info(), bodies.container)
    physicsSprite(child(0, -11.2), v2f(15.6, 0.4), M.WALL_COLOR)
    physicsSprite(child(-7.6, -7.5), v2f(0.4, 7.4), M.WALL_COLOR)
    physicsSprite(child(7.6, -7.5), v2f(0.4, 7.4), M.WALL_COLOR)

    local indicator = object(world, M.ZONE_INDICATOR_AT)
    local light = physicsSprite(indicator, v2f(20, 20), M.ZONE_IDLE_COLOR)
    local zone = child(0, -10.2)
    zone:addComponent(BasicPhysicsComponent.class_info(), bodies.zone)
    local inside = 0
    local function count(delta)
        inside = inside + delta
        light.color = inside > 0 and M.ZONE_BUSY_COLOR or M.ZONE_IDLE_COLOR
    end
    zone:addComponent(Box2DBehavior.class_info(), {
        onTriggerEnter = function() count(1) end,
        onTriggerExit = function() count(-1) end,
        onTriggerCancel = function() count(-1) end,
    })

    for i, at in ipairs(seededPlaces(20, 1)) do
        local h = child(at.x, at.y)
        local ball = i % 2 == 0
        h:addComponent(BasicPhysicsComponent.class_info(), ball and bodies.ball or bodies.crate)
        physicsSprite(h, v2f(0.8, 0.8), ball and M.BALL_COLOR or M.BOX_COLOR)
    end
    scene.physics = physics
    scene.zoneLight = light
    scene.physicsChild = child
end

-- A bridge across the container: eight planks on revolute joints hung between two
-- posts above the walls, sagging in a shallow V. Its middle joint breaks under a
-- heavy crate dropped onto it; the two middle planks carry a Box2DBehavior that
-- lights an indicator when "JointBroke" reaches them.
M.BRIDGE_POSTS = { v2f(-7.4, -3), v2f(7.4, -3) }
M.PLANK_LENGTH = 1.9
M.BRIDGE_BREAK_FORCE = 200
M.PLANK_COLOR = colorf(0.55, 0.4, 0.25, 1)
M.HEAVY_CRATE_AT = v2f(0, -1.5)
M.HEAVY_CRATE_COLOR = colorf(0.25, 0.2, 0.15, 1)
-- The indicator at screen (30, 40), in points.
M.BRIDGE_LIGHT_AT = v3f(-130, 200, 1)
M.BRIDGE_IDLE_COLOR = colorf(0.6, 0.6, 0.6, 1)
M.BRIDGE_BROKEN_COLOR = colorf(0.9, 0.1, 0.1, 1)

local function buildBridge(scene)
    local physics, child, bodies = scene.physics, scene.physicsChild, M.PHYSICS_BODIES
    local left, right = M.BRIDGE_POSTS[1], M.BRIDGE_POSTS[2]
    local leftPost = child(left.x, left.y)
    leftPost:addComponent(BasicPhysicsComponent.class_info(), bodies.post)
    local rightPost = child(right.x, right.y)
    rightPost:addComponent(BasicPhysicsComponent.class_info(), bodies.post)
    physicsSprite(leftPost, v2f(0.4, 0.4), M.WALL_COLOR)
    physicsSprite(rightPost, v2f(0.4, 0.4), M.WALL_COLOR)

    local light = physicsSprite(object(scene.world, M.BRIDGE_LIGHT_AT), v2f(20, 20), M.BRIDGE_IDLE_COLOR)
    local lit = { onJointBroke = function() light.color = M.BRIDGE_BROKEN_COLOR end }

    -- Four planks down from each post to the middle: the V whose arms are as long
    -- as the planks take.
    local half = (right.x - left.x) / 2
    local slope = math.acos(half / (4 * M.PLANK_LENGTH))
    local dx, dy = M.PLANK_LENGTH * math.cos(slope), -M.PLANK_LENGTH * math.sin(slope)
    local previous, joint = leftPost, v2f(left.x, left.y)
    for i = 1, 8 do
        local down = i <= 4
        local from = joint
        joint = v2f(from.x + dx, from.y + (down and dy or -dy))
        local plank = child((from.x + joint.x) / 2, (from.y + joint.y) / 2)
        local body = plank:addComponent(BasicPhysicsComponent.class_info(), bodies.plank)
        body:setTransform(v2f((from.x + joint.x) / 2, (from.y + joint.y) / 2), down and -slope or slope)
        physicsSprite(plank, v2f(M.PLANK_LENGTH, 0.24), M.PLANK_COLOR)
        physics:createJoint { type = "revolute", a = previous, b = plank, anchor = from,
                              break_force = i == 5 and M.BRIDGE_BREAK_FORCE or nil }
        if i == 4 or i == 5 then plank:addComponent(Box2DBehavior.class_info(), lit) end
        previous = plank
    end
    physics:createJoint { type = "revolute", a = previous, b = rightPost, anchor = joint }

    local crate = child(M.HEAVY_CRATE_AT.x, M.HEAVY_CRATE_AT.y)
    crate:addComponent(BasicPhysicsComponent.class_info(), bodies.heavy_crate)
    physicsSprite(crate, v2f(1.2, 1.2), M.HEAVY_CRATE_COLOR)
    scene.bridgeLight = light
end

-- The arm again, as a ragdoll: its three bones bound to the three bodies of a
-- composite linked by revolute joints at the elbow and the wrist's bone, dropped
-- tilted into the left of the container, where it falls over and lies on the floor.
M.RAGDOLL_AT = v2f(-4.5, -7.2)
M.RAGDOLL_ANGLE = 1.2
M.RAGDOLL_COLOR = colorf(0.2, 0.35, 0.85, 1)

local function buildRagdoll(scene)
    local world, physics = scene.world, scene.physics
    world:addComponentSystemTypeMapping(physics, Box2DSkeletonRagdollComponent.class_info())
    local at, angle = M.RAGDOLL_AT, M.RAGDOLL_ANGLE
    local h = scene.physicsChild(at.x, at.y)
    h:addComponent(SkeletonComponent.class_info(), { skeleton = "engine://skeletons/arm.gr2" })
    local render = h:addComponent(SkeletonRenderComponent.class_info())
    render:setTexture(WHITE)
    render.color = M.RAGDOLL_COLOR
    local composite = h:addComponent(CompositePhysicsComponent.class_info(), M.PHYSICS_BODIES.ragdoll_arm)
    composite:setTransform(at, angle)
    local bones = {}
    composite:forEachBody(function(b) bones[#bones + 1] = b end)
    -- A point `up` units along the arm from its foot.
    local function along(up) return v2f(at.x - up * math.sin(angle), at.y + up * math.cos(angle)) end
    physics:createJoint { type = "revolute", a = bones[1], b = bones[2], anchor = along(1),
                          lower_angle = -1.6, upper_angle = 1.6 }
    physics:createJoint { type = "revolute", a = bones[2], b = bones[3], anchor = along(2),
                          lower_angle = -1.6, upper_angle = 1.6 }
    local ragdoll = h:addComponent(Box2DSkeletonRagdollComponent.class_info())
    ragdoll:addBone("Root", bones[1])
    ragdoll:addBone("Upper", bones[2])
    ragdoll:addBone("Lower", bones[3])
    scene.ragdoll = ragdoll
end

M.SECTIONS = { buildCamera, buildSky, buildSprites, buildFountain, buildTasks, buildArm, buildPhysics, buildBridge,
               buildRagdoll }

-- The world under the engine's root, then each section in order; answers the
-- scene table the sections filled.
function M.build(engine)
    local scene = { world = engine:getRoot():spawn(BasicWorld()) }
    for _, section in ipairs(M.SECTIONS) do section(scene) end
    return scene
end

function M.bindEngine(engine, product)
    engine.lua = {
        product = product,
        created = function(self, e) self.scene = M.build(e) end,
    }
end

return M
