// "Camera", "OrthographicCamera" and "PerspectiveCamera" from scripts: made,
// configured, converting points, and the conventions' error texts.
#include <gtest/gtest.h>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/scene/camera.h"

namespace engine::testing {
namespace {

// Drives cameras from Lua and checks them on both sides: scripts create them, spawn them under
// root, set their properties and convert points, and C++ then reads the same camera or the text of
// the error raised. Spawning is the turning point, since a camera reads zeros before it and its
// defaults after, and the script stops owning it there. Vectors read from a camera are read-only
// views that follow it and go stale when it is deleted.
class LuaCameras : public LuaSceneTest {};

TEST_F(LuaCameras, NewCamerasReadZeroUntilSpawnedThenTakeTheirDefaults) {
    // The zeros have to be read before spawn(), which sets the defaults: zoom_factor goes from 0
    // to 1 and the clear colour gets an alpha of 1. In the last part a cast to the base class
    // returns the same object, and an exact cast to a sibling class gives nil.
    run(R"lua(
        for _, make in ipairs({ OrthographicCamera, PerspectiveCamera }) do
            local c = make(7)
            assert(c:_isOwned())
            assert(c.viewport_size.x == 0 and c.viewport_size.y == 0 and c.world_size.x == 0)
            assert(c.zoom_factor == 0 and c.render_priority == 0 and c.scene == nil)
            assert(not c.clear_color_on and not c.clear_depth_on and not c.clear_stencil_on)
            assert(not c.render_to_texture_on and c.render_to_texture_target == nil)
            assert(c:getRenderToTextureInstance() == nil)
            root:spawn(c)
            assert(c.zoom_factor == 1 and not c:_isOwned())
            assert(c.clear_color.r == 0 and c.clear_color.a == 1)
        end
        local p = root:spawn(PerspectiveCamera())
        assert(p.fov == 45)
        p.fov = 60
        assert(p.fov == 60 and Camera.fast_cast(p) == p and OrthographicCamera.exact_cast(p) == nil)
    )lua");
}

TEST_F(LuaCameras, ConfigurationReadsBackAndViewsFollowTheCamera) {
    // size is taken before world_size is assigned and still shows the new numbers. Priorities
    // truncate toward zero, so -2.7 gives -2 and not -3. For the conversion, a 320 by 480 world at
    // zoom 2 shows 160 by 240, so (0.5, 0.25) lands at 0.5 * 160 = 80 and 0.25 * 240 = 60;
    // worldToScreen() takes it back.
    run(R"lua(
        local scene = root:spawn(ActorBase())
        local c = root:spawn(OrthographicCamera())
        local size = c.world_size
        c.world_size = v2f(320, 480)
        assert(size.x == 320 and size.y == 480 and size:_isConst())
        c.viewport_offset, c.viewport_size, c.screen_size = v2f(1, 2), v2f(300, 400), v2f(320, 480)
        c.clipping_planes = v2f(-10, 10)
        assert(c.viewport_offset.y == 2 and c.viewport_size.x == 300 and c.clipping_planes.x == -10)
        c.clear_color_on, c.clear_depth_on, c.clear_stencil_on = true, true, true
        c.clear_color = colorf(0.25, 0.5, 0.75, 1)
        assert(c.clear_color_on and c.clear_depth_on and c.clear_stencil_on and c.clear_color.g == 0.5)
        c.render_priority = 2.7
        assert(c.render_priority == 2)
        c.render_priority = -2.7
        assert(c.render_priority == -2)
        c.zoom_factor = 2
        c.scene = scene
        assert(c.scene == scene and c.zoom_factor == 2)
        -- Zoomed in twice over the whole screen: its right edge is a quarter of the
        -- world away.
        c.viewport_offset, c.viewport_size = v2f(0, 0), v2f(320, 480)
        local w = c:screenToWorld(v2f(0.5, 0.25))
        assert(math.abs(w.x - 80) < 1e-3 and math.abs(w.y - 60) < 1e-3 and not w:_isConst(), w.x .. ',' .. w.y)
        local s = c:worldToScreen(v3f(80, 60, 0))
        assert(math.abs(s.x - 0.5) < 1e-4 and math.abs(s.y - 0.25) < 1e-4)
        camera = c
    )lua");
    // The camera was spawned after the scene actor, so it is the last child of root.
    auto* camera = OrthographicCamera::exactCast(engine.getRoot()->getChildren().back());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getWorldSize().y, 480);
    EXPECT_TRUE(camera->getClearColorOn());
    EXPECT_EQ(camera->getRenderPriority(), -2);

    // A view read from a deleted camera goes stale with it.
    run("size = camera.world_size camera:destroy()");
    // A frame is stepped after destroy(), and the view is expected to be stale only from then on.
    // size is a global so that it outlasts its chunk.
    frames(1);
    EXPECT_THAT(errorOf("return size.x"), ::testing::HasSubstr("attempt to use a destroyed"));
}

TEST_F(LuaCameras, WrongArgumentsAndReadOnlyCamerasRaiseTheConventionsErrors) {
    auto* camera = new OrthographicCamera;
    ActorBase::spawn(engine.getRoot(), camera);
    // The const in the pointer type is what makes ccamera read-only in scripts. The camera already
    // hangs under root, so Lua is not given ownership.
    qvlb::pushBound(L, static_cast<const Camera*>(camera), false);
    lua_setglobal(L, "ccamera");
    run("camera = OrthographicCamera() assert(ccamera.zoom_factor == 1 and ccamera:screenToWorld(v2f()).x == 0)");
    // A read-only camera refuses every setter, and also the clear_color getter, which asks for a
    // Camera that is not const. scene cannot be cleared with nil. The last row shows that a view
    // cannot be changed one coordinate at a time: the whole vector has to be assigned to the
    // property.
    expectErrors({
        {"camera.clear_color_on = 1", "bad argument 2 to '<unnamed function>' (bool expected, got number)"},
        {"camera.scene = nil", "bad argument 2 to '<unnamed function>' (engine::ActorBase* expected, got nil)"},
        {"camera.world_size = v3f()", "bad argument 2 to '<unnamed function>' (Vector2<float> expected, got v3f)"},
        {"camera.render_priority = 'high'", "bad argument 2 to '<unnamed function>' (int expected, got string)"},
        {"camera.render_to_texture_target = camera",
         "bad argument 2 to '<unnamed function>' (std::shared_ptr<engine::RenderTarget> expected, got "
         "OrthographicCamera)"},
        {"ccamera.world_size = v2f()",
         "bad argument 1 to '<unnamed function>' (engine::Camera* expected, got const OrthographicCamera)"},
        {"return ccamera.clear_color",
         "bad argument 1 to '<unnamed function>' (engine::Camera* expected, got const OrthographicCamera)"},
        {"camera:screenToWorld(v3f())", "bad argument 2 to 'screenToWorld' (Vector2<float> expected, got v3f)"},
        {"camera.world_size.x = 3", "bad argument 1 to '<unnamed function>' (Vector2<float>* expected, got const v2f)"},
    });
}

}  // namespace
}  // namespace engine::testing
