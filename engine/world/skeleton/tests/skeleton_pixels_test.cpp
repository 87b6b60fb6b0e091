// The sample arm drawn through a world camera on live contexts. One arm unit is 40
// pixels: the tube runs from y −100 to 20 on the 256 × 256 surface, the hand box
// sits 1.15 units above the elbow. At 0.5 s "swing" has turned Lower (the elbow,
// at y −20) by 60 degrees about z: the upper tube stays, the lower tube and the
// hand swing left. ES 2.0 skins the tubes on the GPU; ES 1.1 draws only the rigid
// hand, at the same place.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component.h"
#include "engine/world/skeleton/skeleton_component.h"
#include "engine/world/skeleton/skeleton_render.h"
#include "engine/world/skeleton/skeleton_resource.h"
#include "engine/world/tests/world_gl_fixture.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace {

using gl::testing::Pixels;

constexpr float kUnit = 40;
constexpr float kBaseY = -100;

class SkeletonPixels : public WorldGlTest {
protected:
    void SetUp() override {
        WorldGlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        skeletons =
            static_cast<SkeletonComponentSystem*>(scene->addComponentSystem(SkeletonComponentSystem::s_classInfo));

        GameObject* eye = scene->createGameObject().get();
        eye->getTransform()->local.position = {0, 0, 100};
        auto* camera = eye->addComponent<OrthographicCameraComponent>();
        camera->worldSize = {float(kSurfaceWidth), float(kSurfaceHeight)};
        DefaultCameraRenderStrategy::exactCast(camera->getRenderStrategy())->setClearColor({0, 0, 1, 1});
    }
    void addSchemes(Files::Manifest& manifest) override {
        manifest.addScheme({"skel", std::string(ENGINE_SKELETON_FIXTURES), "rw", false, {}});
    }
    void beforeEngineGoes() override { resource.reset(); }

    // The arm, red, playing "swing" from the clock `time`.
    SkeletonComponent* arm(float time) {
        resource = SkeletonResource::fastCastShared(Resources::get().load(URI("skel://arm.gr2"), nullptr, true));
        EXPECT_TRUE(resource);
        GameObject* object = scene->createGameObject().get();
        object->getTransform()->local.position = {0, kBaseY, 0};
        auto* skeleton = object->addComponent<SkeletonComponent>(resource.get());
        auto* render = object->addComponent<SkeletonRenderComponent>();
        render->setScale({kUnit, kUnit, kUnit});
        render->setTexture(URI("builtin://white"));
        render->color = {1, 0, 0, 1};
        EXPECT_TRUE(skeleton->play("swing"));
        skeleton->getInstance()->setClock(time);
        return skeleton;
    }
    // Rows run top down; y is up from the centre.
    static const uint8_t* pixel(const Pixels& pixels, float x, float y) {
        return pixels.at(kSurfaceWidth / 2 + int(std::lround(x)), kSurfaceHeight / 2 - 1 - int(std::lround(y)));
    }
    static bool red(const Pixels& pixels, float x, float y) {
        const uint8_t* p = pixel(pixels, x, y);
        return p[0] > 100 && p[1] < 60 && p[2] < 60;
    }
    static bool background(const Pixels& pixels, float x, float y) {
        const uint8_t* p = pixel(pixels, x, y);
        return p[0] < 10 && p[1] < 10 && p[2] > 245;
    }
    // A point `d` arm units above the elbow along the lower arm turned by `degrees`.
    static std::pair<float, float> lowerArm(float d, float degrees) {
        const float a = degrees * 3.14159265f / 180;
        return {-d * kUnit * std::sin(a), kBaseY + 2 * kUnit + d * kUnit * std::cos(a)};
    }

    SkeletonComponentSystem* skeletons = nullptr;
    std::shared_ptr<SkeletonResource> resource;
};

TEST_P(SkeletonPixels, TheArmBendsAtTheElbowAtHalfASecond) {
    const bool skinned = apiVersion() == 2;
    engine::testing::LogCapture log;
    SkeletonComponent* skeleton = arm(0);
    // The clock moves one step per frame before the pose is drawn.
    skeleton->getInstance()->setClock(-scene->getDt());
    Pixels rest = frame();
    const auto [handX0, handY0] = lowerArm(1.15f, 0);
    EXPECT_TRUE(red(rest, handX0, handY0)) << "the hand at rest";
    EXPECT_EQ(red(rest, 0, kBaseY + 0.5f * kUnit), skinned) << "the upper tube at rest";
    EXPECT_EQ(red(rest, 0, kBaseY + 2.5f * kUnit), skinned) << "the lower tube at rest";

    skeleton->getInstance()->setClock(0.5f - scene->getDt());
    Pixels bent = frame();
    const auto [handX, handY] = lowerArm(1.15f, 60);
    const auto [lowerX, lowerY] = lowerArm(0.6f, 60);
    EXPECT_TRUE(red(bent, handX, handY)) << "the hand at 0.5 s";
    EXPECT_TRUE(background(bent, handX0, handY0)) << "the hand left its rest place";
    EXPECT_EQ(red(bent, 0, kBaseY + 0.5f * kUnit), skinned) << "the upper tube stays";
    EXPECT_EQ(red(bent, lowerX, lowerY), skinned) << "the lower tube at 0.5 s";
    EXPECT_TRUE(background(bent, 0, kBaseY + 2.7f * kUnit)) << "the lower tube left its rest place";
    if (!skinned) {
        EXPECT_TRUE(log.contains("cannot skin")) << log.joined();
    }
}

ENGINE_GL_INSTANTIATE(SkeletonPixels);

}  // namespace
}  // namespace engine::hydra::testing
