// World cameras through whole engine frames on live ES 1.1 and ES 2.0 contexts,
// each with the renderer and built-ins the engine makes for it: a sprite lands
// where its camera puts it, and the offscreen particles pass draws the particle
// layer into a target of a quarter of the viewport and composites it in place.
// Probes at region centres, RGB within a small tolerance; one world unit is one
// pixel of the 256 x 256 surface.
#include <gtest/gtest.h>

#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/world.h"
#include "engine/world/particles/particle_system_component.h"
#include "engine/world/render/render_component.h"
#include "engine/world/tests/world_gl_fixture.h"
#include "engine/world/transform/transform_component.h"

namespace engine::hydra::testing {
namespace {

using gl::testing::centredPixelNear;
using gl::testing::Pixels;

class WorldCameraPixels : public WorldGlTest {
protected:
    GameObject* object(const Vector3<float>& position, uint32_t layers = 1) {
        GameObject* made = scene->createGameObject().get();
        made->setLayers(layers);
        made->getTransform()->local.position = position;
        return made;
    }
    // One unit per pixel over the whole surface, looking down -z from z 100.
    OrthographicCameraComponent* camera() {
        auto* made = object({0, 0, 100})->addComponent<OrthographicCameraComponent>();
        made->worldSize = {float(kSurfaceWidth), float(kSurfaceHeight)};
        return made;
    }
    SpriteRenderComponent* sprite(const Vector3<float>& at, float size, const Color<float>& color,
                                  uint32_t layers = 1) {
        auto* made = object(at, layers)->addComponent<SpriteRenderComponent>();
        made->setScale({size, size, 1});
        made->color = color;
        return made;
    }
};

// A sprite off the centre, seen by a camera that is itself off the centre: its
// middle is where camera and sprite put it, the clear colour all around.
TEST_P(WorldCameraPixels, ASpriteLandsWhereItsCameraPutsIt) {
    OrthographicCameraComponent* eye = camera();
    eye->getOwner()->getTransform()->local.position = {20, 10, 100};
    auto* strategy = DefaultCameraRenderStrategy::exactCast(eye->getRenderStrategy());
    ASSERT_NE(strategy, nullptr);
    strategy->setClearColor({0, 0, 1, 1});
    sprite({60, -30, 0}, 32, {1, 0, 0, 1});
    const Pixels pixels = frame();
    // Screen = world - camera: (40, -40).
    EXPECT_TRUE(centredPixelNear(pixels, 40, -40, 255, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 40 + 12, -40 - 12, 255, 0, 0));
    for (const auto& [x, y] : {std::pair{40 + 20, -40}, {40 - 20, -40}, {40, -40 + 20}, {40, -40 - 20}, {0, 0}})
        EXPECT_TRUE(centredPixelNear(pixels, x, y, 0, 0, 255));
}

// The particle layer goes through a 64 x 64 target (a quarter of the viewport) and
// lands in place over the black of the default pass, in its own colour; a sprite of
// the scene layer is drawn directly.
TEST_P(WorldCameraPixels, OffscreenParticlesCompositeInTheirColourAtAQuarterScale) {
    OrthographicCameraComponent* eye = camera();
    auto* strategy = new MultipassCameraRenderStrategy();
    auto* pass = new OffscreenParticlesRenderPass();
    pass->particlesLayer = 2;
    pass->setRenderTargetScale(0.25f);
    ASSERT_TRUE(strategy->addPass(pass));
    ASSERT_TRUE(strategy->addPass(MultipassCameraRenderStrategy::createDefaultPass()));
    ASSERT_TRUE(eye->setRenderStrategy(strategy));

    // One resting particle 48 units across, yellow, at (-40, 30).
    scene->addComponentSystem(new legacy::ParticleSystemComponentSystem());
    GameObject* emitter = object({-40, 30, 0}, 2);
    auto* particles = emitter->addComponent<legacy::ParticleSystemComponent>();
    ASSERT_NE(particles, nullptr);
    particles->setParticleSize({48, 48});
    particles->setLifetimeRange({100, 100});
    particles->setParticlesPerSpawnRange({1, 1});
    particles->setSpawnFrequencyRange({1000, 1000});
    particles->addColorRange({1, 1, 0, 1});
    auto* render = emitter->getComponent<MeshRenderComponent>();
    ASSERT_NE(render, nullptr);
    render->setMaterial(URI("builtin://material/default_transparent"));
    render->setTexture(URI("builtin://white"));
    sprite({50, -50, 0}, 32, {0, 1, 0, 1});

    frame();
    const Pixels pixels = frame();
    ASSERT_EQ(particles->getParticleCount(), 1u);
    ASSERT_NE(pass->getTarget(), nullptr) << "the offscreen target did not load";
    EXPECT_EQ(pass->getTargetSize(), (Vector2<int>{64, 64}));
    EXPECT_TRUE(centredPixelNear(pixels, -40, 30, 255, 255, 0));
    EXPECT_TRUE(centredPixelNear(pixels, -40 + 16, 30 - 16, 255, 255, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 50, -50, 0, 255, 0));
    for (const auto& [x, y] : {std::pair{-40 + 40, 30}, {-40 - 40, 30}, {-40, 30 + 40}, {0, -100}})
        EXPECT_TRUE(centredPixelNear(pixels, x, y, 0, 0, 0));
}

ENGINE_GL_INSTANTIATE(WorldCameraPixels);

}  // namespace
}  // namespace engine::hydra::testing
