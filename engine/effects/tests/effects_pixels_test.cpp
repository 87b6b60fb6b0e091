// Particles and effects as pixels: whole engine frames on a headless ES 1.1
// context, a 64 x 64 orthographic camera one world unit per pixel, read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/effects/effect_resource.h"
#include "engine/effects/effect_writer.h"
#include "engine/effects/particle_system.h"
#include "engine/files/files.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/resources/resources.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine::effects::testing {
namespace {

using es1_tests::makeSolidTexture;
using es1_tests::SolidTexture;

constexpr int kView = 64;
constexpr uint32_t kRed = 0xff0000ffu;
constexpr uint32_t kBlue = 0x0000ffffu;

// Serves every "tex" image as one 8 x 8 red texture.
class RedTextureLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        if (!red.texture) red = makeSolidTexture(kRed, 8);
        return {red.view, true};
    }
    SolidTexture red;
};

// An engine made as the shell makes one, a scene and a camera on it that clears
// to blue; frames are stepped by a hand-set clock.
class PixelsTest : public es1_tests::Es1Test {
protected:
    void SetUp() override {
        Es1Test::SetUp();
        if (IsSkipped()) return;
        char pattern[] = "/tmp/effects_pixels_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir = pattern;
        Files::Manifest manifest;
        manifest.addScheme({"data", dir, "rw", false, {}});
        Files::instance().applyManifest(manifest);
        Resources::get().registerExtensionLoader("tex", &textures, 50);

        engine.initialize();
        engine.setScreenSize({kView, kView});
        engine.created();
        ASSERT_TRUE(engine.getRenderer());
        scene = new ActorBase();
        ASSERT_TRUE(ActorBase::spawn(engine.getRoot(), scene));
        auto* camera = new OrthographicCamera();
        ASSERT_TRUE(ActorBase::spawn(engine.getRoot(), camera));
        camera->setScene(scene);
        camera->setWorldSize({kView, kView});
        camera->setScreenSize({kView, kView});
        camera->setViewportSize({kView, kView});
        // Depth n maps to -1 and f to +1 in this projection: a window around z = 0.
        camera->setClippingPlanes({-100, 100});
        camera->setClearColorOn(true);
        camera->setClearColor({0, 0, 1, 1});
    }
    void TearDown() override {
        if (!IsSkipped()) {
            engine.destroy();
            textures.red = {};
            Resources::shutdown();
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        Es1Test::TearDown();
    }
    // One frame `dt` seconds after the last.
    void frame(double dt) {
        clock.advance(dt);
        engine.update();
    }
    gl::testing::Pixels view() { return readPixels(0, 0, kView, kView); }

    engine::testing::ManualClock clock{100.0};
    Engine engine;
    ActorBase* scene = nullptr;
    RedTextureLoader textures;
    std::string dir;
};

class ParticleSystemPixels : public PixelsTest {};
class EffectPlaybackPixels : public PixelsTest {};

TEST_P(ParticleSystemPixels, OneRedParticleOfSizeTenAtTheCentre) {
    auto* system = new ParticleSystem();
    ASSERT_TRUE(ActorBase::spawn(scene, system));
    system->setTexture(0, TextureResource::fastCastShared(Resources::get().load(URI("builtin://white"))));
    system->setColor({1, 0, 0, 1});
    system->setParticleSize({10, 10});
    system->setParticlesPerSpawnRange({1, 1});
    system->setSpawnFrequencyRange({100, 100});
    system->setLifetimeRange({10, 10});
    frame(1.0 / 60);

    const gl::testing::Pixels pixels = view();
    // Inside the 10 x 10 quad centred on (32, 32): red; outside it and at the corners: the clear colour.
    for (auto [x, y] : {std::pair{32, 32}, {28, 28}, {36, 36}, {28, 36}})
        EXPECT_EQ(pixels.word(x, y), kRed) << x << ", " << y;
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {32, 39}, {25, 32}})
        EXPECT_EQ(pixels.word(x, y), kBlue) << x << ", " << y;
}

TEST_P(EffectPlaybackPixels, RedSpriteCrossesTheMiddleProbeHalfWay) {
    // 10 frames at 10 fps: the sprite goes from x = -24 to x = 24 in one second.
    DocumentSpec spec;
    spec.objects.push_back(
        {"sprite", 1, true, "red.tex", {locationKey(0, {-24, 0, 0}), locationKey(10, {24, 0, 0})}, {}});
    std::ofstream(dir + "/move.qfx", std::ios::binary) << writeEffectDocument(spec);
    auto* actor = new EffectActor();
    ASSERT_TRUE(ActorBase::spawn(scene, actor));
    actor->setEffectByURI(URI("data://move.qfx"));
    ASSERT_TRUE(actor->getEffect());
    actor->play();

    struct Probe {
        int frames;                    // 1/60 s frames from the start
        float time;                    // the effect's clock then
        uint32_t left, middle, right;  // x = 8, 32, 56
    };
    const Probe probes[] = {{1, 1.0f / 60, kRed, kBlue, kBlue}, {30, 0.5f, kBlue, kRed, kBlue}};
    int stepped = 0;
    for (const Probe& probe : probes) {
        for (; stepped < probe.frames; ++stepped) frame(1.0 / 60);
        EXPECT_NEAR(actor->getEffect()->getTime(), probe.time, 1e-4f) << "after " << probe.frames << " frames";
        const gl::testing::Pixels pixels = view();
        EXPECT_EQ(pixels.word(8, 32), probe.left) << "after " << probe.frames << " frames";
        EXPECT_EQ(pixels.word(32, 32), probe.middle) << "after " << probe.frames << " frames";
        EXPECT_EQ(pixels.word(56, 32), probe.right) << "after " << probe.frames << " frames";
    }
}

ES1_INSTANTIATE(ParticleSystemPixels);
ES1_INSTANTIATE(EffectPlaybackPixels);

}  // namespace
}  // namespace engine::effects::testing
