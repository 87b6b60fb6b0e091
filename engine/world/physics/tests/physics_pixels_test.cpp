// Physics debug drawing on live ES 1.1 and ES 2.0 contexts: a debug marker with a
// hit point, drawn through a world camera, is white up to the hit and red after it.
#include <gtest/gtest.h>

#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/tests/world_gl_fixture.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace {

using gl::testing::centredPixelNear;

class PhysicsDebugDrawPixels : public WorldGlTest {
protected:
    // One unit per pixel over the whole surface, looking down -z from z 100.
    OrthographicCameraComponent* camera() {
        GameObject* object = scene->createGameObject().get();
        object->getTransform()->local.position = {0, 0, 100};
        auto* made = object->addComponent<OrthographicCameraComponent>();
        made->worldSize = {float(kSurfaceWidth), float(kSurfaceHeight)};
        return made;
    }
};

TEST_P(PhysicsDebugDrawPixels, AMarkerIsWhiteToItsHitAndRedAfter) {
    OrthographicCameraComponent* eye = camera();
    auto* strategy = DefaultCameraRenderStrategy::exactCast(eye->getRenderStrategy());
    ASSERT_NE(strategy, nullptr);
    strategy->setClearColor({0, 0, 1, 1});
    auto* physics = static_cast<Box2DComponentSystem*>(scene->addComponentSystem(Box2DComponentSystem::s_classInfo));
    ASSERT_NE(physics, nullptr);
    ASSERT_NE(physics->getDebugSubSystem(), nullptr);
    // A horizontal segment through the middle row, hit at x 0.
    physics->addDebugMarker({-100, 0.5f}, {100, 0.5f}, {0, 0.5f});
    const gl::testing::Pixels pixels = frame();
    EXPECT_TRUE(centredPixelNear(pixels, 50, 0, 255, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, -50, 0, 255, 255, 255));
    EXPECT_TRUE(centredPixelNear(pixels, 50, 30, 0, 0, 255));
}

ENGINE_GL_INSTANTIATE(PhysicsDebugDrawPixels);

}  // namespace
}  // namespace engine::hydra::testing
