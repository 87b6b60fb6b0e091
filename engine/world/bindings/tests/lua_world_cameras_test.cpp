// Cameras, strategies, passes and particle emitters from scripts: viewports and the
// screen mappings, the hand-over of strategies and passes (refused ones stay the
// script's), the particle properties as read-only copies, and a camera destroyed
// by the script while the frame is being drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/testing/render_resources.h"

namespace engine::hydra::testing {
namespace {

class LuaWorldCameras : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        installRenderResources();
        spawned = spawnWorld();
        ASSERT_NE(spawned, nullptr);
        run(R"lua(
            function near(a, b, what)
                local d = math.max(math.abs(a.x - b.x), math.abs(a.y - b.y))
                assert(d < 1e-3, (what or "") .. ": " .. a.x .. " " .. a.y)
            end
            function near3(a, b, what)
                near(a, b, what)
                assert(math.abs(a.z - b.z) < 1e-3, (what or "") .. ": z " .. a.z)
            end
            -- An orthographic camera at (x, y, 100) over 320 x 480 world units.
            function camera(x, y)
                local h = world:createGameObject()
                h:addComponent(TransformComponent.class_info()).position = v3f(x or 0, y or 0, 100)
                local c = h:addComponent(OrthographicCameraComponent.class_info())
                c.world_size = v2f(320, 480)
                return c, h
            end
        )lua");
    }
    World* spawned = nullptr;
};

TEST_F(LuaWorldCameras, ViewportsAndScreenMappingsRoundTrip) {
    run(R"lua(
        local c, h = camera(10, 20)
        world:setSceneCamera(h)
        assert(world:getSceneCamera() == c and OrthographicCameraComponent.exact_cast(c) == c)
        c.clipping_planes = v2f(-1, -200)
        near(c.clipping_planes, v2f(-1, -200), "planes")
        -- The whole screen's centre: the ray starts on the near plane (view z = n, as the
        -- orthographic planes are view-space z values) and points into the screen.
        local ray = c:screenToWorldRay(v2f(0, 0))
        assert(WorldRay ~= nil and ray:_isOwned())
        near3(ray.origin, v3f(10, 20, 99), "ray origin")
        near3(ray.direction, v3f(0, 0, -1), "ray direction")
        c.viewport_offset = v2f(40, 60)
        c.viewport_size = v2f(160, 240)
        near(c.viewport_offset, v2f(40, 60), "offset")
        near(c.viewport_size, v2f(160, 240), "size")
        for _, p in ipairs{v2f(0, 0), v2f(-0.2, 0.1), v2f(0.1, -0.1)} do
            local w = c:screenToWorld(p)
            near(c:worldToScreen(w), p, "screen")
            near3(c:screenToWorld(c:worldToScreen(w)), w, "world")
        end
        -- A read vector is a read-only copy.
        local planes = c.clipping_planes
        assert(not pcall(function() planes.x = 5 end))
        c.clipping_planes = v2f(2, 300)
        assert(planes.x == -1)

        local eye = world:createGameObject():addComponent(PerspectiveCameraComponent.class_info())
        assert(eye.field_of_view == 45)
        eye.aspect_ratio = 2
        assert(eye.aspect_ratio == 2)
        eye:resetAspectRatio()
        assert(eye.aspect_ratio ~= 2)
        -- Singular: equal planes give non-finite points, no error.
        eye.clipping_planes = v2f(10, 10)
        local p = eye:screenToWorld(v2f(0.1, 0.1))
        assert(p.x ~= p.x or p.x == math.huge or p.x == -math.huge)
    )lua");
}

// A strategy or a pass has one owner. Giving one that is owned already raises and
// leaves everything as it was; the script keeps what it still owns.
TEST_F(LuaWorldCameras, HandOversKeepOneOwner) {
    run(R"lua(
        a = camera()
        b = camera()
        own = a.render_strategy
        assert(DefaultCameraRenderStrategy.exact_cast(own) == own and not own:_isOwned())
        assert(a:setRenderStrategy(own) == own and a.render_strategy == own)

        multi = MultipassCameraRenderStrategy()
        assert(multi:_isOwned())
        pass = OffscreenParticlesRenderPass()
        pass.render_target_scale = 0.25
        assert(multi:addPass(pass) == pass and not pass:_isOwned())
        multi:addPass(multi:createDefaultPass())
        spare = MultipassCameraRenderStrategy()
    )lua");
    expectErrors({
        {"spare:addPass(pass)", "bad argument 2 to 'addPass' (the pass belongs to a strategy already)"},
        {"a:setRenderStrategy(b.render_strategy)",
         "bad argument 2 to 'setRenderStrategy' (the strategy belongs to another camera)"},
        {"a:setRenderStrategy(nil)",
         "bad argument 2 to 'setRenderStrategy' (engine::hydra::CameraRenderStrategy* expected, got nil)"},
    });
    run(R"lua(
        assert(a.render_strategy == own and b.render_strategy ~= own)
        assert(spare:_isOwned() and multi:_isOwned())
        assert(a:setRenderStrategy(multi) == multi and not multi:_isOwned() and a.render_strategy == multi)
    )lua");
    auto* camera = CameraComponent::fastCast(
        spawned->getObjectManager()->getObjectInSlot(0)->getComponent(CameraComponent::s_classInfo));
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(MultipassCameraRenderStrategy::exactCast(camera->getRenderStrategy()));
    // The replaced strategy is gone and the new one draws (the sanitizers watch).
    steps(2);
}

// Ranges and sizes read as read-only copies; writing through one raises, and a
// later write to the property leaves an earlier copy as it was.
TEST_F(LuaWorldCameras, ParticleRangesAreReadOnlyCopies) {
    run(R"lua(
        world:addComponentSystem(ParticleSystemComponentSystem.class_info())
        local h = world:createGameObject()
        psc = h:addComponent(ParticleSystemComponent.class_info())
        assert(ParticleSystemComponent.Sphere == 0 and ParticleSystemComponent.Cone == 1)
        assert(h:getComponent(MeshRenderComponent.class_info()) ~= nil)
        psc.speed_range = v2f(1, 2)
        local speed = psc.speed_range
        psc.speed_range = v2f(3, 4)
        assert(speed.x == 1 and speed.y == 2 and psc.speed_range.x == 3)
        psc.particles_per_spawn_range = v2i(2, 5)
        assert(psc.particles_per_spawn_range.y == 5)
        psc.shape = ParticleSystemComponent.Cone
        assert(psc.shape == 1)
        psc.max_particles = 10000000
        assert(psc.max_particles == 65536)
        psc.lifetime_range = v2f(0 / 0, 1)
        psc.spawn_frequency_range = v2f(0.01, 0.01)
        psc.particle_size = v2f(-2, -2)
    )lua");
    EXPECT_THAT(errorOf("psc.speed_range.x = 9"), ::testing::HasSubstr("bad argument 1"));
    steps(3);
    run("assert(psc.speed_range.x == 3)");
}

// How many particles an emitter draws is checked as the script gave it: a negative
// count is refused naming it (-1 was read as 4294967295 and capped to 65536 without
// a word about the -1), a number past the limit is capped with a line naming it, and
// a fraction is cut with one line (3.5 and 65536.5 were cut silently), near the
// limit as anywhere.
class WorldParticleRateMessages : public LuaWorldCameras {};

TEST_F(WorldParticleRateMessages, CountsAreCheckedAndNamedAsGiven) {
    run(R"lua(
        world:addComponentSystem(ParticleSystemComponentSystem.class_info())
        local h = world:createGameObject()
        psc = h:addComponent(ParticleSystemComponent.class_info())
        local render = h:getComponent(MeshRenderComponent.class_info())
        function vertices() return render.mesh:getMaxVertices() end
    )lua");
    log.clear();
    expectErrors({
        {"psc.max_particles = -1", "max_particles: -1 is refused: the count must not be negative"},
        {"psc.max_particles = -0.5", "max_particles: -0.5 is refused: the count must not be negative"},
        {"psc.max_particles = -1e-300", "max_particles: -1e-300 is refused: the count must not be negative"},
        {"psc.max_particles = -2147483648", "max_particles: -2147483648 is refused: the count must not be negative"},
        // Numbers no unsigned int holds are refused as every such parameter refuses them.
        {"psc.max_particles = 0/0", "(unsigned int expected, got number)"},
        {"psc.max_particles = 1/0", "(unsigned int expected, got number)"},
        {"psc.max_particles = -1/0", "(unsigned int expected, got number)"},
        {"psc.max_particles = 2^32", "(unsigned int expected, got number)"},
    });
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_EQ(number("psc.max_particles"), 256);
    EXPECT_EQ(number("vertices()"), 256 * 6);

    const struct {
        const char* count;
        double taken;
        const char* line;  // null: none
    } rows[] = {
        {"3.5", 3, "max_particles: 3.5 particles is cut to the whole number 3"},
        {"'7.25'", 7, "max_particles: 7.25 particles is cut to the whole number 7"},
        {"65535.99999999999", 65535, "max_particles: 65535.99999999999 particles is cut to the whole number 65535"},
        // A fraction near the limit is cut as anywhere; past it the count is lowered.
        {"65536.5", 65536, "max_particles: 65536.5 particles is cut to the whole number 65536"},
        {"65536.00000000001", 65536, "max_particles: 65536.00000000001 particles is cut to the whole number 65536"},
        {"65537.5", 65536, "max_particles: 65537.5 particles is above the limit of 65536; 65536 are drawn"},
        {"65537.00000000001", 65536,
         "max_particles: 65537.00000000001 particles is above the limit of 65536; 65536 are drawn"},
        {"4294967295", 65536, "max_particles: 4294967295 particles is above the limit of 65536; 65536 are drawn"},
        {"65536", 65536, nullptr},
        {"0", 0, nullptr},
        {"-0", 0, nullptr},
        {"300", 300, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        log.clear();
        run((std::string("psc.max_particles = ") + row.count).c_str());
        EXPECT_EQ(number("psc.max_particles"), row.taken);
        EXPECT_EQ(number("vertices()"), row.taken * 6);
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    steps(2);
}

// The script destroys the scene camera's object in "variable_tick", after the
// world's collection for the frame: the frame still draws and nothing dangles.
TEST_F(LuaWorldCameras, ACameraDestroyedFromVariableTickDrawsNoFreedStrategy) {
    run(R"lua(
        local c, h = camera()
        world:setSceneCamera(h)
        local s = world:createGameObject():addComponent(SpriteRenderComponent.class_info())
        victim = h
        world.lua = {
            variable_tick = function(self, w)
                if w.game_frame == 2 then victim:destroy() end
            end
        }
    )lua");
    steps(4);
    EXPECT_TRUE(callErrors().empty());
    run("assert(not victim.valid and world:getSceneCamera() == nil)");
    EXPECT_TRUE(spawned->getComponentSystem<CameraComponentSystem>()->getRecords().empty());
}

}  // namespace
}  // namespace engine::hydra::testing
