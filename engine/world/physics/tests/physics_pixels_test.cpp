// Physics debug drawing on live ES 1.1 and ES 2.0 contexts: a debug marker with a
// hit point, drawn through a world camera, is white up to the hit and red after it.
#include <gtest/gtest.h>

#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/tests/world_pixels_fixture.h"

namespace engine::hydra::testing {
namespace {

using gl::testing::centredPixelNear;

class PhysicsDebugDrawPixels : public WorldPixelsTest {};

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
