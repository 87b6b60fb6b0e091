-- Resources from a script: a texture loaded with options, one sprite drawn with
-- the default material and one with an additive clone of it, and a triangle fan
-- whose dynamic mesh is filled again every frame.
local scenario = { frames = 0 }

local FAN_CENTRE = v3f(0, -14, 0)
local FAN_RADIUS = 10
local FAN_POINTS = 8

function scenario.start(scene)
    local resources = Resources.get()
    local texture = TextureResource.fast_cast(resources:load('data://grey.png',
        { mipmaps = false, format = TextureResource.Format_RGBA }))
    assert(texture ~= nil, 'data://grey.png did not load as a texture')
    assert(texture.mipmaps == false and texture.format == TextureResource.Format_RGBA)

    local plain = scene:spawn(SpriteActor())
    plain.size = v2f(16, 16)
    plain.location = v3f(-16, 14, 0)
    plain:setTexture(texture)

    local bright = scene:spawn(SpriteActor())
    bright.size = v2f(16, 16)
    bright.location = v3f(16, 14, 0)
    local additive = Material.fast_cast(plain.material_binding:getMaterial()):clone()
    additive[2].blend_mode = Material.BlendMode_Additive
    bright:setMaterial(additive[1])
    bright:setTexture(texture)

    -- A dynamic mesh arrives as "DynamicMeshResource" already.
    local mesh = resources:load(DynamicMeshResource.load_uri)
    mesh:reset(VertexDescription.VertexColor, DynamicMeshResource.TriangleFan, FAN_POINTS + 2)
    local fan = scene:spawn(ActorBase())
    fan:setMesh(mesh)
    fan.material = Material.default_opaque
    fan.lua = {
        tick = function(self, actor, dt)
            local red = colorf(1, 0, 0, 1)
            local none = v3f(0, 0, 1)
            local tex = v2f(0, 0)
            mesh:add(DynamicMeshVertex(FAN_CENTRE, none, red, tex))
            for i = 0, FAN_POINTS do
                local angle = 2 * math.pi * i / FAN_POINTS
                local point = v3f(FAN_CENTRE.x + FAN_RADIUS * math.cos(angle),
                                  FAN_CENTRE.y + FAN_RADIUS * math.sin(angle), 0)
                mesh:add(DynamicMeshVertex(point, none, red, tex))
            end
            mesh:flush()
            scenario.frames = scenario.frames + 1
        end,
    }
end

return scenario
