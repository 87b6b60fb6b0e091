// Render components from scripts: sprites made by class, their properties and
// resources by URI (failed ones included), picking with its results and local rays,
// the argument errors, and scripts that remove what a pick found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/renderer/renderer.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/testing/render_resources.h"

namespace engine::hydra::testing {
namespace {

// Gives each test a Lua state with render resources installed, a spawned world and three Lua
// globals to build scenes with: rs, near and sprite. The tests create objects from script, step
// the world where a pick or the render system's node list is to be examined, and then check the
// outcome in Lua or, through spawned, in C++.
class LuaWorldRender : public WorldLuaTest {
protected:
    // The base SetUp comes first because everything after it needs the Lua state, and the
    // resources are installed before any sprite asks for its default mesh, material and texture. A
    // fatal failure here keeps the test body from running.
    void SetUp() override {
        WorldLuaTest::SetUp();
        installRenderResources();
        spawned = spawnWorld();
        ASSERT_NE(spawned, nullptr);
        // These are globals because each run() is a chunk of its own and locals would end with it.
        // near compares the largest difference over the three axes with 1e-5. sprite returns the
        // object's handle first and the component second, so a caller that takes one value gets
        // the handle.
        run(R"lua(
            rs = world:getComponentSystem(RenderComponentSystem.class_info())
            function near(a, b, what)
                local d = math.max(math.abs(a.x - b.x), math.abs(a.y - b.y), math.abs(a.z - b.z))
                assert(d < 1e-5, (what or "") .. ": " .. a.x .. " " .. a.y .. " " .. a.z)
            end
            -- A sprite on a new object at x on `layer`.
            function sprite(x, layer)
                local h = world:createGameObject()
                h.layer = layer or 1
                h:addComponent(TransformComponent.class_info()).position = v3f(x, 0, 0)
                return h, h:addComponent(SpriteRenderComponent.class_info())
            end
        )lua");
    }
    // The same world that scripts know as the global world; this fixture does not delete it.
    World* spawned = nullptr;
};

TEST_F(LuaWorldRender, SpritesAndTheirPropertiesRoundTrip) {
    // The colour parts 1, 0.5, 0.25 and 0.75 are exact in binary floating point, so they can be
    // compared with ==. Billboard mode 17 is 10001 in binary; its low four bits are 0001, which
    // reads back as 1. A size of 3 by 4 appears as the scale (3, 4, 1), so size and scale are two
    // views of one value. setTexture without a unit means unit 0, and changing the material must
    // leave the textures of both units in place.
    run(R"lua(
        assert(RenderComponentSystem.exact_cast(rs) == rs)
        local h, s = sprite(0)
        assert(SpriteRenderComponent.exact_cast(s) == s and MeshRenderComponent.fast_cast(s) == s)
        assert(s.mesh ~= nil and s.material ~= nil and s.texture ~= nil)

        -- Colour and hidden read back what was written; a colour read is a copy.
        s.color = colorf(1, 0.5, 0.25, 0.75)
        local c = s.color
        assert(c.r == 1 and c.g == 0.5 and c.b == 0.25 and c.a == 0.75)
        assert(not pcall(function() c.r = 0 end), "a read colour is read-only")
        assert(s.hidden == false)
        s.hidden = true
        assert(s.hidden == true)
        s.hidden = false
        assert(s.inherits_color == true)
        s.inherits_color = false
        assert(s.inherits_color == false)
        local g = s:getGlobalColor()
        assert(g.g == 0.5 and g:_isOwned())

        -- Billboard modes keep their low four bits.
        assert(RenderComponent.BillboardMode_None == 0 and RenderComponent.BillboardMode_ViewpointAligned == 2)
        s.billboard_mode = RenderComponent.BillboardMode_ViewplaneAligned
        assert(s.billboard_mode == 1)
        s.billboard_mode = 17
        assert(s.billboard_mode == 1)

        -- Scale and size.
        near(s.scale, v3f(1, 1, 1))
        assert(not s:hasScale())
        local size = s.size
        assert(size.x == 1 and size.y == 1)
        s.size = v2f(3, 4)
        near(s.scale, v3f(3, 4, 1))
        s.scale = v3f(2, 2, 2)
        assert(s:hasScale())
        s:clearScale()
        near(s.scale, v3f(1, 1, 1))

        -- Textures by holder and by URI; units 0 and 1; the material by URI keeps them.
        local a = TextureResource.fast_cast(Resources.get():load('builtin://test/a'))
        local b = TextureResource.fast_cast(Resources.get():load('builtin://test/b'))
        s:setTexture(1, b)
        assert(s:getTexture(1) == b)
        s:setTexture(a)
        assert(s:getTexture(0) == a and s.texture == a)
        s.material = 'builtin://material/default_opaque'
        assert(s.material.properties.name == 'material/default_opaque')
        assert(s:getTexture(0) == a and s:getTexture(1) == b)
        s.texture = 'builtin://test/b'
        assert(s.texture == b)
        s:setMaterial(Material.fast_cast(Resources.get():load('builtin://material/default_transparent')))
        assert(s.material.properties.name == 'material/default_transparent')

        -- Debug switches.
        assert(rs.render_aabbs == false and rs.render_aabb_tree == false)
        rs.render_aabbs = true
        rs.render_aabb_tree = true
        assert(rs.render_aabbs and rs.render_aabb_tree)

        -- A skyplane has no texture before its first.
        local sky = world:createGameObject():addComponent(SkyplaneRenderComponent.class_info())
        assert(sky.texture == nil)
        sky.texture = 'builtin://test/sky'
        assert(sky.texture ~= nil)
        sky:setTexture(a)
        assert(sky.texture == a)
    )lua");
}

// A load that fails raises no script error: the assignment succeeds and the property then reads
// nil. The failures are independent of each other, as the texture is still there after the
// material has failed.
TEST_F(LuaWorldRender, FailedLoadsLeaveTheComponentUndrawn) {
    run(R"lua(
        local h, s = sprite(0)
        s.mesh = 'no scheme at all'
        assert(s.mesh == nil)
        s.material = 'builtin://material/none_such'
        assert(s.material == nil and s.texture ~= nil)
        s.texture = 'builtin://test/none_such'
        assert(s.texture == nil)
        local sky = world:createGameObject():addComponent(SkyplaneRenderComponent.class_info())
        sky.texture = 'builtin://test/none_such'
        assert(sky.texture == nil)
    )lua");
    steps(2);
    // The sprite stands at x = 0, in the middle of this ray, so the empty answer comes from its
    // missing resources and not from a ray that passes it by.
    run(R"lua(
        assert(#rs:rayPick(v3f(-5, 0, 0), v3f(5, 0, 0)) == 0, "nothing drawable is picked")
    )lua");
    // The pick alone could hide a leftover entry, so the render system's own node list is checked
    // as well.
    auto* render = spawned->getComponentSystem<RenderComponentSystem>();
    EXPECT_TRUE(render->getMovingNodes().empty());
}

TEST_F(LuaWorldRender, PicksAnswerHandlesAndLocalRays) {
    // Each assignment keeps the first value sprite returns, the handle, and drops the component.
    // The two objects get different layers for the mask checks below.
    run(R"lua(
        ha = sprite(0, 1)
        hb = sprite(3, 2)
    )lua");
    steps(2);
    // Hits come nearest first. A sprite is one unit wide, so the ray along x enters the first at
    // -0.5 and the second, centred on 3, at 2.5; in that object's own space this is 2.5 - 3 = -0.5
    // again. Layer and mask are compared as bits: mask 2 meets layer 2 but not layer 1, -1 has all
    // bits set and finds both, and 0 finds none.
    run(R"lua(
        local hits = rs:rayPick(v3f(-5, 0, 0), v3f(10, 0, 0))
        assert(#hits == 2)
        assert(hits[1]:getGameObject() == ha and hits[2]:getGameObject() == hb)
        assert(hits[1]:_isOwned() and hits[1]:getGameObject():_isOwned())
        local ray = hits[1]:getLocalRay()
        assert(WorldRay.class_info == nil and ray:_isOwned())
        near(ray.origin, v3f(-0.5, 0, 0), "origin")
        near(ray.direction, v3f(1, 0, 0), "direction")
        -- The second, in its own object's space.
        near(hits[2]:getLocalRay().origin, v3f(-0.5, 0, 0), "second origin")

        -- All bits by default, a mask as given, nothing for none.
        assert(#rs:rayPick(v3f(-5, 0, 0), v3f(10, 0, 0), -1) == 2)
        local only = rs:rayPick(v3f(-5, 0, 0), v3f(10, 0, 0), 2)
        assert(#only == 1 and only[1]:getGameObject() == hb)
        assert(next(rs:rayPick(v3f(-5, 0, 0), v3f(10, 0, 0), 0)) == nil)

        -- A ray value of the script's own.
        local r = WorldRay(v3f(1, 2, 3), v3f(0, 0, 1))
        near(r.origin, v3f(1, 2, 3))
        r.direction = v3f(1, 0, 0)
        near(r.direction, v3f(1, 0, 0))
        near(WorldRay().origin, v3f(0, 0, 0))
    )lua");
}

TEST_F(LuaWorldRender, ArgumentErrors) {
    // Globals again, since the expressions below run outside this chunk.
    run(R"lua(
        h, s = sprite(0)
        tex = TextureResource.fast_cast(Resources.get():load('builtin://test/a'))
        sky = world:createGameObject():addComponent(SkyplaneRenderComponent.class_info())
        constSprite = SpriteRenderComponent.fast_cast(RenderComponent.fast_cast(s))
    )lua");
    // The object counts as argument 1, so a texture unit is argument 2. A unit out of range fits
    // an overload and fails on its value, while wrong types or counts fit no overload. Calling
    // s.setTexture with a dot passes the skyplane as the object, and it is no MeshRenderComponent.
    // A number is not converted to a string for texture, and 0/0 is not a number, so it is refused
    // for an enum.
    expectErrors({
        {"s:setTexture(2, tex)", "bad argument 2 to 'setTexture' (texture unit 0 or 1 expected, got 2)"},
        {"s:setTexture(-1, tex)", "bad argument 2 to 'setTexture' (texture unit 0 or 1 expected, got -1)"},
        {"s:getTexture(2)", "bad argument 2 to 'getTexture' (texture unit 0 or 1 expected, got 2)"},
        {"s:getTexture('x')", "bad argument 2 to 'getTexture' (int expected, got string)"},
        {"s:setTexture()", "no matching overloaded function for 'setTexture(SpriteRenderComponent)'"},
        {"s:setTexture(0, 1)",
         "no matching overloaded function for 'setTexture(SpriteRenderComponent, number, number)'"},
        {"s.setTexture(sky, tex)",
         "bad argument 1 to 'setTexture' (engine::hydra::MeshRenderComponent* expected, got SkyplaneRenderComponent)"},
        {"s.hidden = 1", "(bool expected, got number)"},
        {"s.texture = 5", "(std::string expected, got number)"},
        {"s.color = v3f(1, 1, 1)", "(Color<float> expected, got v3f)"},
        {"s.size = v3f(1, 1, 1)", "(Vector2<float> expected, got v3f)"},
        {"s.billboard_mode = 0/0", "(engine::hydra::BillboardMode expected, got number)"},
        {"rs:rayPick(v3f())", "no matching overloaded function for 'rayPick(RenderComponentSystem, v3f)'"},
        {"rs:rayPick(v3f(), v3f(), 'all')",
         "no matching overloaded function for 'rayPick(RenderComponentSystem, v3f, v3f, string)'"},
        {"rs:addDebugVars()", "bad argument 2 to 'addDebugVars' (engine::DebugVarsProvider* expected, got no value)"},
        {"sky:setTexture(1, tex)",
         "bad argument 2 to 'setTexture' (std::shared_ptr<engine::TextureResource> expected, got number)"},
        {"return sky.size", "attempted to access non-readable property 'SkyplaneRenderComponent.size'"},
    });
    // Nothing changed by the refused calls.
    run(R"lua(
        assert(s:getTexture(1) == nil and s.hidden == false and s.billboard_mode == 0)
        rs:addDebugVars(DebugVarsProvider())
    )lua");
}

// The base of the camera strategies: its priority is a signed integer.
TEST_F(LuaWorldRender, RenderablePriority) {
    // The smallest concrete Renderable, with both overrides doing nothing. It has no binding of
    // its own.
    struct Pass : renderer::Renderable {
        bool coversWholeScreen() const override { return false; }
        void render(Engine&, RenderBatch&) override {}
    } pass;
    // The template argument names the bound base class under which the object is handed to Lua.
    pushWorldObject<renderer::Renderable>(L, &pass);
    lua_setglobal(L, "pass");
    // -3.7 becomes -3: the fraction is cut off towards zero, where rounding down would give -4.
    run(R"lua(
        assert(Renderable.fast_cast(pass) == pass and pass.priority == 0)
        pass.priority = -3.7
        assert(pass.priority == -3)
    )lua");
    // Reads the C++ field itself, which shows that the sign survived outside Lua too.
    EXPECT_EQ(pass.renderPriority, -3);
    // A value that is not a number has no integer to be cut to, so it is refused instead of
    // converted.
    expectErrors({{"pass.priority = 0/0", "(int expected, got number)"}});
    // The object lives on this function's stack, while the global would outlast it, so the global
    // is cleared first.
    run("pass = nil");
}

// Removing what a pick found, in the result loop and in the world's own callback
// before the render stages, leaves nothing for the sanitizers to report; results kept
// past the flush answer nil.
TEST_F(LuaWorldRender, ScriptsRemoveWhatAPickFound) {
    // The sprites stand at x = 2, 4, up to 12, all within the ray that ends at 20.
    run(R"lua(
        for i = 1, 6 do sprite(i * 2, 1) end
    )lua");
    steps(2);
    // Even hits lose their whole object, odd ones just the sprite component. In both cases the hit
    // answers an invalid handle at once, before the world steps again, so a hit follows the picked
    // component and not the object, which in the odd cases still exists. kept is a global so that
    // the next chunk can ask the same hits again.
    run(R"lua(
        kept = rs:rayPick(v3f(-5, 0, 0), v3f(20, 0, 0))
        assert(#kept == 6)
        for i, hit in ipairs(kept) do
            local h = hit:getGameObject()
            if i % 2 == 0 then h:destroy() else h:removeComponent(SpriteRenderComponent.class_info()) end
            assert(not hit:getGameObject().valid and hit:getLocalRay() == nil)
        end
    )lua");
    steps(2);
    run(R"lua(
        for _, hit in ipairs(kept) do assert(hit:getLocalRay() == nil) end
        assert(#rs:rayPick(v3f(-5, 0, 0), v3f(20, 0, 0)) == 0)

        -- Every frame the world's callback removes one sprite and destroys another.
        for i = 1, 8 do sprite(i, 1) end
        world.lua = {
            variable_tick = function(self, w)
                local hits = rs:rayPick(v3f(-5, 0, 0), v3f(20, 0, 0))
                if hits[1] then hits[1]:getGameObject():destroy() end
                if hits[2] then hits[2]:getGameObject():removeComponent(SpriteRenderComponent.class_info()) end
            end
        }
    )lua");
    // Two sprites go in each callback, so the eight are used up after four picks. The steps beyond
    // that run the callback with an empty result, which is what its two if checks are for.
    steps(6);
    // The callback runs inside the step, so its errors are found here and not in run().
    EXPECT_TRUE(callErrors().empty()) << callErrors().front();
    // With every sprite destroyed or stripped of its component, the render system must hold no
    // node for them any more.
    auto* render = spawned->getComponentSystem<RenderComponentSystem>();
    EXPECT_TRUE(render->getMovingNodes().empty());
}

}  // namespace
}  // namespace engine::hydra::testing
