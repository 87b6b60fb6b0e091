// Cameras through whole engine frames on a live ES 1.1 context: the order of two
// screen cameras, a camera drawing into a texture that a sprite shows, and a
// camera switched to its texture between frames. Probes at region centres, RGB
// within a small tolerance; one world unit is one pixel of the 256 x 256 surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/renderer/material.h"
#include "engine/resources/resources.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine::scene_test {
namespace {

using gl::testing::centredPixelNear;
using gl::testing::Pixels;
// The script state the engine's actors call into.
using ScriptState = lua::testing::LuaStateScope;

class SceneCameraPixels : public es1_tests::Es1Test {
protected:
    void SetUp() override {
        Es1Test::SetUp();
        if (IsSkipped()) return;
        script.SetUp();
        renderer::defineMaterialPresets();
        OpenGLFixedFunctionMaterialLoader::instance().install();
        engine = std::make_unique<Engine>();
        engine->initialize();
        engine->setScreenSize({kSurfaceWidth, kSurfaceHeight});
        engine->created();
        ASSERT_NE(engine->getRenderer(), nullptr);
        game = new Game;
        ActorBase::spawn(engine->getRoot(), game);
    }
    void TearDown() override {
        if (engine) {
            engine.reset();
            script.TearDown();
        }
        Es1Test::TearDown();
    }

    // A scene root and a camera of one unit per pixel over the whole surface.
    OrthographicCamera* camera(int32_t priority, ActorBase*& scene) {
        scene = new ActorBase;
        ActorBase::spawn(game, scene);
        auto* c = new OrthographicCamera;
        ActorBase::spawn(game, c);
        c->setScene(scene);
        c->setWorldSize({float(kSurfaceWidth), float(kSurfaceHeight)});
        c->setClippingPlanes({-100, 100});
        c->setRenderPriority(priority);
        return c;
    }
    SpriteActor* sprite(ActorBase* scene, float x, float y, float size, const Color<float>& color) {
        auto* s = new SpriteActor;
        ActorBase::spawn(scene, s);
        s->setMaterial(URI("builtin://material/default_transparent"));
        s->setLocation({x, y, 0});
        s->setSize({size, size});
        s->setColor(color);
        return s;
    }
    Pixels frame() {
        engine->update();
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSurfaceWidth, kSurfaceHeight);
    }

    ScriptState script;
    std::unique_ptr<Engine> engine;
    Game* game = nullptr;
};

// Higher priority draws first, so where the scenes overlap the lower-priority
// camera's sprite is on top, whichever camera was registered first.
TEST_P(SceneCameraPixels, ScreenCamerasDrawInDescendingPriority) {
    struct Row {
        int32_t redPriority, greenPriority;
        int overlap[3];
    } rows[] = {{5, 1, {0, 255, 0}}, {1, 5, {255, 0, 0}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "red " << row.redPriority << ", green " << row.greenPriority);
        ActorBase *redScene, *greenScene;
        OrthographicCamera* red = camera(row.redPriority, redScene);
        OrthographicCamera* green = camera(row.greenPriority, greenScene);
        // The first to draw clears; the other must not, or it would hide the first.
        OrthographicCamera* first = row.redPriority > row.greenPriority ? red : green;
        first->setClearColorOn(true);
        first->setClearColor({0, 0, 1, 1});
        sprite(redScene, -32, 0, 128, {1, 0, 0, 1});
        sprite(greenScene, 32, 0, 128, {0, 1, 0, 1});
        const Pixels pixels = frame();
        EXPECT_TRUE(centredPixelNear(pixels, 0, 0, row.overlap[0], row.overlap[1], row.overlap[2]));
        EXPECT_TRUE(centredPixelNear(pixels, -80, 0, 255, 0, 0));
        EXPECT_TRUE(centredPixelNear(pixels, 80, 0, 0, 255, 0));
        EXPECT_TRUE(centredPixelNear(pixels, 0, 100, 0, 0, 255));
        for (Camera* c : {static_cast<Camera*>(red), static_cast<Camera*>(green)}) c->destroy();
        redScene->destroy();
        greenScene->destroy();
    }
}

// The texture camera has the lowest priority, yet draws before the screen camera
// that shows its texture, and nothing of it reaches the screen directly.
TEST_P(SceneCameraPixels, ATextureCameraDrawsFirstAndASpriteShowsItsTexture) {
    ActorBase *textureScene, *screenScene;
    OrthographicCamera* offscreen = camera(-10, textureScene);
    offscreen->setWorldSize({64, 64});
    offscreen->setViewportSize({64, 64});
    offscreen->setScreenSize({64, 64});
    offscreen->setClearColorOn(true);
    offscreen->setClearColor({0, 0, 1, 1});
    offscreen->setRenderToTextureOn(true);
    ASSERT_NE(offscreen->getRenderToTextureInstance(), nullptr);
    // Yellow over the left half of the texture, blue (the clear) on the right.
    sprite(textureScene, -16, 0, 32, {1, 1, 0, 1})->setSize({32, 64});

    OrthographicCamera* screen = camera(10, screenScene);
    screen->setClearColorOn(true);
    screen->setClearColor({0, 0, 0, 1});
    sprite(screenScene, 0, 0, 128, {1, 1, 1, 1})->setTexture(offscreen->getRenderToTextureInstance());

    const Pixels pixels = frame();
    EXPECT_TRUE(centredPixelNear(pixels, -32, 0, 255, 255, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 32, 0, 0, 0, 255));
    EXPECT_TRUE(centredPixelNear(pixels, -32, 48, 255, 255, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 32, -48, 0, 0, 255));
    // Outside the sprite: the screen camera's clear only.
    EXPECT_TRUE(centredPixelNear(pixels, -100, 100, 0, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 100, -100, 0, 0, 0));
}

// Frame 1: both cameras on the screen. Then the first goes to its texture: the
// screen camera's next frame still lands on the screen (it clears and redraws),
// and the texture holds the first camera's scene.
TEST_P(SceneCameraPixels, RenderToTextureSwitchedOnBetweenFramesLeavesTheScreenCameraOnScreen) {
    ActorBase *movedScene, *screenScene;
    OrthographicCamera* moved = camera(10, movedScene);
    moved->setClearColorOn(true);
    moved->setClearColor({0, 0, 1, 1});
    sprite(movedScene, -64, 0, 64, {1, 0, 0, 1});
    OrthographicCamera* screen = camera(0, screenScene);
    sprite(screenScene, 64, 0, 64, {0, 1, 0, 1});

    Pixels pixels = frame();
    EXPECT_TRUE(centredPixelNear(pixels, -64, 0, 255, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 64, 0, 0, 255, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 0, 100, 0, 0, 255));

    moved->setRenderToTextureOn(true);
    ASSERT_NE(moved->getRenderToTextureInstance(), nullptr);
    screen->setClearColorOn(true);
    screen->setClearColor({0, 0, 0, 1});
    // The whole 256-unit texture shrunk to 64: its red square lands at x -16.
    sprite(screenScene, 0, -80, 64, {1, 1, 1, 1})->setTexture(moved->getRenderToTextureInstance());

    pixels = frame();
    EXPECT_TRUE(centredPixelNear(pixels, -64, 0, 0, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 64, 0, 0, 255, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 0, 100, 0, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, -16, -80, 255, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, 16, -80, 0, 0, 255));

    // A third frame changes nothing.
    pixels = frame();
    EXPECT_TRUE(centredPixelNear(pixels, -64, 0, 0, 0, 0));
    EXPECT_TRUE(centredPixelNear(pixels, -16, -80, 255, 0, 0));
}

ES1_INSTANTIATE(SceneCameraPixels);

}  // namespace
}  // namespace engine::scene_test
